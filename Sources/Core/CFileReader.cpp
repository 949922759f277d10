/*
 * Opens a file by absolute path and reads from it, either an exact number of bytes or as many as
 * one call delivers. open goes through prepareOpen of the base, which leaves m_fd at -1; each
 * refusal or failure keeps it there and ends in the same error. The reads and skip share the
 * descriptor's position, so each continues where the last one stopped.
 */
#include "Core/CFileReader.h"

#include <string>

#include "Platform/PlatFile.h"

namespace qrv
{
namespace
{
constexpr const char* kFileReaderSource = "Core/CFileReader";

// Takes the error number as a plain value, so it is fetched before any string is built for the
// message.
CError* readError(int32_t line, const CString& name, int32_t n, int error)
{
    return qrvMakeError(
        nullptr, kFileReaderSource, line, qrvEmptyString,
        "@qrvstr_CFileReader_read_ReadError Error reading from file '%1', required %2 bytes (error %3).",
        name, qrvStringFromInt(n), qrvStringFromInt(error));
}
} // namespace

CError* CFileReader::open(const CString& name, bool forWriting)
{
    if (CError* e = prepareOpen(name, forWriting, kFileReaderSource)) return e;
    int error = 0;
    // Compared after prepareOpen, so the stored name can be replaced by a readable one for the
    // message.
    if (m_name == "*")
    {
        // The host's standard input is never ours to read or close.
        m_name = CString("stdin");
        error = plat::kErrorPermissionDenied;
    }
    else
    {
        const std::string path = qrvStringToUtf8(m_name);
        if (!plat::isAbsolutePath(path.c_str()))
        {
            // Refused without a system call, so a relative name such as "logs/a.txt" reports not
            // found even if it exists in the current folder.
            error = plat::kErrorNotFound;
        }
        else
        {
            m_fd = plat::fileOpen(path.c_str(), forWriting ? plat::FileOpenMode::ReadWriteCreate
                                                           : plat::FileOpenMode::Read);
            if (m_fd == -1) error = plat::lastError();
        }
    }
    if (m_fd != -1) return nullptr;
    return qrvMakeError(nullptr, kFileReaderSource, __LINE__, qrvEmptyString,
                        "@qrvstr_CFileReader_open_OpenError Unable to open file '%1' for reading (error %2).",
                        m_name, qrvStringFromInt(error));
}

CError* CFileReader::skip(int32_t offset)
{
    if (plat::fileSeek(m_fd, offset, plat::FileSeek::Current) == -1)
    {
        return qrvMakeError(
            nullptr, kFileReaderSource, __LINE__, qrvEmptyString,
            "@qrvstr_CFileReader_skip_PosError Unable to increment file's '%1' position by %2 (error "
            "%3).",
            m_name, qrvStringFromInt(offset), qrvStringFromInt(plat::lastError()));
    }
    return nullptr;
}

CError* CFileReader::read(void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    const int64_t got = plat::fileRead(m_fd, buffer, size_t(n));
    if (got == -1) return readError(__LINE__, m_name, n, plat::lastError());
    // A short count is not retried: asking for 8 bytes with 3 left gives an error naming 8 and 3,
    // and the position has moved on by 3.
    if (got != n)
    {
        return qrvMakeError(
            nullptr, kFileReaderSource, __LINE__, qrvEmptyString,
            "@qrvstr_CFileReader_read_ReadBeyondEnd Unable to read from file '%1' (required %2 bytes, "
            "read %3 bytes).",
            m_name, qrvStringFromInt(n), qrvStringFromInt64(got));
    }
    return nullptr;
}

CError* CFileReader::readPartial(void* buffer, int32_t& n)
{
    if (n <= 0) return nullptr;
    const int64_t got = plat::fileRead(m_fd, buffer, size_t(n));
    if (got == -1) return readError(__LINE__, m_name, n, plat::lastError());
    // The cast cannot overflow, since got is at most the n asked for. On an error n keeps its old
    // value.
    n = int32_t(got);
    return nullptr;
}

} // namespace qrv
