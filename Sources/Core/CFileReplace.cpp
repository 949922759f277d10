/*
 * Replaces a file by writing a temporary sibling and renaming it over the target. A process-wide
 * counter keeps the temporary names apart, and the steps run in a fixed order, each only if the
 * one before succeeded.
 */
#include "Core/CFileReplace.h"

#include <atomic>
#include <unistd.h>

#include "Core/CSystem.h"

namespace qrv
{
namespace
{
constexpr const char* kFileReplaceSource = "Core/CFileReplace";

// Temporary files of concurrent replacements in one process must not meet.
std::atomic<uint64_t> g_tempSerial{0};
} // namespace

CString qrvTemporarySibling(const CString& fileName)
{
    const CString path = qrvStringReplaceChar(fileName, '\\', '/');
    // With "/data/a.txt", slash is 5, and process 123 with serial 1 gives
    // "/data/.a.txt.123-1.tmp". Without a slash it stays -1, so the folder part is empty and the
    // whole name follows the dot.
    int32_t slash = -1;
    for (int32_t i = path.length() - 1; i >= 0 && slash < 0; --i)
        if (path.charAt(i) == '/') slash = i;
    CString temp = qrvStringMid(path, 0, slash + 1);
    qrvStringAppendChar(temp, '.');
    qrvStringAppend(temp, qrvStringMid(path, slash + 1));
    qrvStringAppendChar(temp, '.');
    qrvStringAppend(temp, qrvStringFromInt64(int64_t(getpid())));
    qrvStringAppendChar(temp, '-');
    qrvStringAppend(temp, qrvStringFromInt64(int64_t(g_tempSerial.fetch_add(1) + 1)));
    qrvStringAppendC(temp, ".tmp");
    return temp;
}

CError* qrvReplaceFile(const CString& fileName, const std::function<CError*(CFileWriter&)>& write)
{
    const CString temp = qrvTemporarySibling(fileName);
    CFileWriter file;
    if (CError* e = file.open(temp, false))
        return qrvMakeError(e, kFileReplaceSource, __LINE__, fileName, qrvEmptyString);
    CError* e = write(file);
    // On the storage device before the rename, so that a crash leaves the old file or the new one.
    if (e == nullptr) e = file.flush();
    // Closed before the rename, so that an error reported only by the close still keeps the old
    // file in place.
    if (e == nullptr) e = file.close();
    if (e == nullptr && !CSystem::renameFile(temp, fileName))
    {
        e = qrvMakeError(nullptr, kFileReplaceSource, __LINE__, qrvEmptyString,
                         "@qrvstr_CFileReplace_replaceFile_RenameError Unable to replace file '%1'.",
                         fileName);
    }
    if (e != nullptr)
    {
        // Succeeds at once if the file was closed already. Its error is dropped so that the first
        // failure is the one returned.
        qrvFreeError(file.close());
        CSystem::deleteFile(temp);
        return qrvMakeError(e, kFileReplaceSource, __LINE__, fileName, qrvEmptyString);
    }
    return nullptr;
}

} // namespace qrv
