/*
 * Writes to a file given by absolute path, or to the standard output or error of the process. open
 * picks the target from the name and leaves a descriptor in m_fd; write and flush then act on it
 * directly, with no buffer in between. Every stream is marked writable, which the base needs for
 * truncate and inherit.
 */
#include "Core/CFileWriter.h"

#include <string>

#include "Platform/PlatFile.h"

namespace qrv
{
namespace
{
constexpr const char* kFileWriterSource = "Core/CFileWriter";
constexpr int kStdoutDescriptor = 1;
constexpr int kStderrDescriptor = 2;
} // namespace

CError* CFileWriter::open(const CString& name, bool append)
{
    if (CError* e = prepareOpen(name, true, kFileWriterSource)) return e;
    int error = 0;
    // "*" selects standard output and "*e" standard error; -1 means an ordinary path. Decided
    // before m_name is replaced by the name used in messages.
    const int standard = m_name == "*" ? kStdoutDescriptor : (m_name == "*e" ? kStderrDescriptor : -1);
    if (standard >= 0)
    {
        m_name = CString(standard == kStdoutDescriptor ? "stdout" : "stderr");
        // A duplicate, so that closing this object leaves the process's own descriptor open.
        m_fd = plat::fileDuplicate(standard);
        if (m_fd == -1) error = plat::lastError();
    }
    else
    {
        const std::string path = qrvStringToUtf8(m_name);
        if (!plat::isAbsolutePath(path.c_str()))
        {
            error = plat::kErrorNotFound;
        }
        else
        {
            m_fd = plat::fileOpen(path.c_str(), append ? plat::FileOpenMode::WriteAppend
                                                       : plat::FileOpenMode::WriteTruncate);
            if (m_fd == -1) error = plat::lastError();
        }
    }
    if (m_fd != -1) return nullptr;
    return qrvMakeError(nullptr, kFileWriterSource, __LINE__, qrvEmptyString,
                        "@qrvstr_CFileWriter_open_OpenError Unable to open file '%1' for %2 (error %3).",
                        m_name, CString(append ? "appending" : "rewriting"), qrvStringFromInt(error));
}

CError* CFileWriter::write(const void* buffer, int32_t n)
{
    if (n <= 0) return nullptr;
    const int64_t written = plat::fileWrite(m_fd, buffer, size_t(n));
    if (written == -1)
    {
        return qrvMakeError(nullptr, kFileWriterSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CFileWriter_write_WriteError Unable to write to file '%1' (error %2).",
                            m_name, qrvStringFromInt(plat::lastError()));
    }
    // A partial write is an error and is not continued: with 4096 bytes required and 1000 written,
    // those 1000 stay in the file, so repeating the whole call would store them twice.
    if (written != n)
    {
        return qrvMakeError(
            nullptr, kFileWriterSource, __LINE__, qrvEmptyString,
            "@qrvstr_CFileWriter_write_WriteErrorCount Unable to write to file '%1' (required %2 "
            "bytes, written %3 bytes).",
            m_name, qrvStringFromInt(n), qrvStringFromInt64(written));
    }
    return nullptr;
}

CError* CFileWriter::flush()
{
    // Nothing is held back in this object; the call asks the system to bring data it has already
    // accepted to the device.
    if (plat::fileSync(m_fd) == -1)
    {
        return qrvMakeError(
            nullptr, kFileWriterSource, __LINE__, qrvEmptyString,
            "@qrvstr_CFileWriter_flush_FlushError Unable to flush data to file '%1' (error %2).", m_name,
            qrvStringFromInt(plat::lastError()));
    }
    return nullptr;
}

} // namespace qrv
