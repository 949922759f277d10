/*
 * Manages one file descriptor on behalf of the stream classes: its name, position, size,
 * whole-file lock, truncation and hand-over. A derived open calls prepareOpen, which closes the
 * old file and stores the new name, and then sets m_fd itself; from then on m_fd below zero means
 * closed. Failures come back as error objects that the caller owns, with the platform's error
 * number in the text where a system call failed. Locking and unlocking both work from position 0,
 * so they move the file position on the way.
 */
#include "Core/CFileBase.h"

#include "Core/CLog.h"
#include "Platform/PlatFile.h"

namespace qrv
{
namespace
{
constexpr const char* kFileBaseSource = "Core/CFileBase";

CError* fileError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kFileBaseSource, line, qrvEmptyString, qrvEmptyString);
}

// Starts a new error with no inner one. The name argument fills %1, a2 and a3 fill %2 and %3; the
// lock time-out passes its seconds in the place of the name.
CError* fileFailure(int32_t line, const char* message, const CString& name,
                    const CString& a2 = qrvEmptyString, const CString& a3 = qrvEmptyString)
{
    return qrvMakeError(nullptr, kFileBaseSource, line, qrvEmptyString, message, name, a2, a3);
}

// Reads the platform's last error, so call it before any other system call can replace that
// number.
CString errorText()
{
    return qrvStringFromInt(plat::lastError());
}
} // namespace

CFileBase::~CFileBase()
{
    if (CError* e = close()) qrvLogAndFreeError(e);
}

// On success m_fd is -1, which the derived open relies on to tell whether its own attempt worked.
// When the close fails, the old name and mode stay.
CError* CFileBase::prepareOpen(const CString& name, bool writable, const char* source)
{
    if (CError* e = close()) return qrvMakeError(e, source, __LINE__, qrvEmptyString, qrvEmptyString);
    m_name = qrvStringReplaceChar(name, '\\', '/');
    m_writable = writable;
    m_locked = false;
    return nullptr;
}

CError* CFileBase::close()
{
    if (m_fd < 0)
    {
        // A failed open leaves its name behind without a descriptor; this clears it.
        m_name = CString();
        return nullptr;
    }
    if (m_locked)
    {
        // Cleared before the steps that can fail, so a second close after a failed unlock goes
        // straight on to the descriptor.
        m_locked = false;
        // The lock covers the file from 0 on; the release must start there too.
        if (CError* e = setPosition(0)) return fileError(e, __LINE__);
        if (plat::fileUnlock(m_fd) == -1)
            return fileFailure(__LINE__,
                               "@qrvstr_CFileBase_close_UnlockError Unable to unlock file '%1' (error %2).",
                               m_name, errorText());
    }
    // The member is reset before the call, so a failing close is not tried again on a number the
    // system may have given to another file. The name stays until afterwards because the message
    // needs it.
    const int fd = m_fd;
    m_fd = -1;
    if (plat::fileClose(fd) == -1)
        return fileFailure(__LINE__,
                           "@qrvstr_CFileBase_open_CloseError Unable to close file '%1' (error %2).", m_name,
                           errorText());
    m_name = CString();
    return nullptr;
}

CError* CFileBase::getPosition(int64_t& position)
{
    const int64_t p = plat::fileSeek(m_fd, 0, plat::FileSeek::Current);
    if (p == -1)
        return fileFailure(
            __LINE__, "@qrvstr_CFileBase_getPosition_PosError Unable to get file's '%1' position (error %2).",
            m_name, errorText());
    position = p;
    return nullptr;
}

CError* CFileBase::setPosition(int64_t position)
{
    if (plat::fileSeek(m_fd, position, plat::FileSeek::Set) == -1)
        return fileFailure(
            __LINE__,
            "@qrvstr_CFileBase_setPosition_PosError Unable to set file's '%1' position to %2 (error %3).",
            m_name, qrvStringFromInt64(position), errorText());
    return nullptr;
}

CError* CFileBase::getSize(int64_t& size)
{
    // Measures by seeking to the end and back: at position 10 of a 50-byte file, here is 10, end
    // is 50, and the last seek returns to 10. size is written only when all three seeks succeed.
    const int64_t here = plat::fileSeek(m_fd, 0, plat::FileSeek::Current);
    const int64_t end = here == -1 ? -1 : plat::fileSeek(m_fd, 0, plat::FileSeek::End);
    if (end == -1 || plat::fileSeek(m_fd, here, plat::FileSeek::Set) == -1)
        return fileFailure(
            __LINE__, "@qrvstr_CFileBase_getSize_FileSizeError Unable to get file's '%1' size (error %2).",
            m_name, errorText());
    size = end;
    return nullptr;
}

CError* CFileBase::lock(bool& locked)
{
    locked = false;
    int64_t position = 0;
    if (CError* e = getPosition(position)) return fileError(e, __LINE__);
    // The lock reaches from the current position on; taken from 0 it covers the whole file.
    if (position > 0)
    {
        if (CError* e = setPosition(0)) return fileError(e, __LINE__);
    }
    if (plat::fileTryLock(m_fd) == 0)
    {
        m_locked = true;
        locked = true;
    }
    else
    {
        // Saved at once, because the seek that restores the position could overwrite it.
        const int error = plat::lastError();
        if (!plat::isLockBusy(error))
        {
            // The lock error is the one to report, so an error from restoring the position is
            // dropped.
            if (position > 0) qrvFreeError(setPosition(position));
            return fileFailure(__LINE__,
                               "@qrvstr_CFileBase_lock_LockError Unable to lock file '%1' (error %2).",
                               m_name, qrvStringFromInt(error));
        }
    }
    // Reached both with the lock taken and with it held elsewhere. If this seek fails after the
    // lock was taken, the error returns with locked already true, and close still releases the
    // lock.
    if (position > 0)
    {
        if (CError* e = setPosition(position)) return fileError(e, __LINE__);
    }
    return nullptr;
}

CError* CFileBase::lock(bool& locked, int32_t timeoutMs, int32_t intervalMs)
{
    if (timeoutMs == 0) return lock(locked);
    const uint64_t start = plat::monotonicRawNanoseconds();
    for (;;)
    {
        if (CError* e = lock(locked)) return e;
        if (locked) return nullptr;
        // The time is checked only after a failed attempt, so there is at least one attempt and
        // the wait can overrun by about an interval: with 1000 and 300 ms, attempts fall near 0,
        // 300, 600, 900 and 1200, and the last one reports the time-out.
        if (timeoutMs > 0)
        {
            const double elapsed = double(plat::monotonicRawNanoseconds() - start) * 1e-9;
            if (elapsed >= double(timeoutMs) * 0.001)
                return fileFailure(__LINE__, "@qrvstr_CFileBase_lock Lock wait timeout after %1 seconds.",
                                   qrvFormatFixed(timeoutMs, 3));
        }
        if (intervalMs > 0)
            plat::sleepMilliseconds(intervalMs);
        else
            plat::yieldThread();
    }
}

CError* CFileBase::truncate()
{
    if (!m_writable)
        return fileFailure(
            __LINE__,
            "@qrvstr_CFileBase_truncate_NotWritableError Unable to truncate file '%1' - file is not "
            "writable.",
            m_name);
    int64_t position = 0;
    if (CError* e = getPosition(position)) return fileError(e, __LINE__);
    if (plat::fileTruncate(m_fd, position) == -1)
        return fileFailure(
            __LINE__, "@qrvstr_CFileBase_truncate_TruncateError Unable to truncate file '%1' (error %2).",
            m_name, errorText());
    return nullptr;
}

CError* CFileBase::inherit(CFileBase& other)
{
    if (other.m_fd < 0)
        return qrvMakeError(
            nullptr, kFileBaseSource, __LINE__, qrvEmptyString,
            "@qrvstr_CFileBase_inherit_InheritNotOpenError Unable to inherit file - file not open.");
    if (!other.m_writable)
        return fileFailure(
            __LINE__,
            "@qrvstr_CFileBase_inherit_InheritNotWritableError Unable to inherit file '%1' - file is not "
            "writable.",
            other.m_name);
    // Must come before the close below, which would otherwise close the very descriptor being
    // handed over.
    if (&other == this) return nullptr;
    // Our own descriptor would be lost otherwise.
    if (CError* e = close()) return fileError(e, __LINE__);
    m_fd = other.m_fd;
    // Ownership moves here; otherwise the destructor of other would close the descriptor this
    // object now uses.
    other.m_fd = -1;
    m_writable = true;
    m_locked = other.m_locked;
    m_name = std::move(other.m_name);
    other.m_name = CString();
    // The new owner starts at the beginning, wherever other stood. If the seek fails, this object
    // still keeps the descriptor.
    if (CError* e = setPosition(0)) return fileError(e, __LINE__);
    return nullptr;
}

} // namespace qrv
