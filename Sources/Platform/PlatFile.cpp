/*
 * Wraps the POSIX calls for files, advisory locks, clock and sleep one to one, adding no state of
 * its own. Callers must loop over short reads and writes themselves, and fetch lastError() right
 * after a failure, before another call overwrites errno.
 */
#include "Platform/PlatFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace qrv::plat
{

const int kErrorNotFound = ENOENT;
const int kErrorPermissionDenied = EACCES;

int lastError() noexcept
{
    return errno;
}

int fileOpen(const char* path, FileOpenMode mode) noexcept
{
    int flags = O_CLOEXEC;
    switch (mode)
    {
    case FileOpenMode::Read:
        flags |= O_RDONLY;
        break;
    case FileOpenMode::ReadWriteCreate:
        flags |= O_RDWR | O_CREAT;
        break;
    case FileOpenMode::WriteAppend:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    case FileOpenMode::WriteTruncate:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    }
    // The permissions matter only when O_CREAT makes the file, and the process's umask still
    // narrows them.
    return ::open(path, flags, 0644);
}

// The duplicate shares its file position with the original, so a seek on one moves both.
int fileDuplicate(int fd) noexcept
{
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Closing any descriptor of a file drops the process's lockf locks on it, even those taken through
// another descriptor.
int fileClose(int fd) noexcept
{
    return ::close(fd);
}

int64_t fileRead(int fd, void* buffer, size_t n) noexcept
{
    return ::read(fd, buffer, n);
}

int64_t fileWrite(int fd, const void* buffer, size_t n) noexcept
{
    return ::write(fd, buffer, n);
}

int64_t fileSeek(int fd, int64_t offset, FileSeek whence) noexcept
{
    const int w = whence == FileSeek::Set ? SEEK_SET : (whence == FileSeek::Current ? SEEK_CUR : SEEK_END);
    return ::lseek(fd, off_t(offset), w);
}

int fileTruncate(int fd, int64_t length) noexcept
{
    return ::ftruncate(fd, off_t(length));
}

int fileSync(int fd) noexcept
{
    return ::fsync(fd);
}

// Needs a descriptor open for writing. The range starts at the current position, so seek back to
// the same place before unlocking.
int fileTryLock(int fd) noexcept
{
    return ::lockf(fd, F_TLOCK, 0);
}

int fileUnlock(int fd) noexcept
{
    return ::lockf(fd, F_ULOCK, 0);
}

bool isLockBusy(int error) noexcept
{
    // The system may report a lock held elsewhere with either number.
    return error == EAGAIN || error == EACCES;
}

bool isAbsolutePath(const char* path) noexcept
{
    return path != nullptr && path[0] == '/';
}

uint64_t monotonicRawNanoseconds() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

void sleepMilliseconds(int32_t ms) noexcept
{
    if (ms <= 0) return;
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so each retry sleeps only the
    // remainder.
    while (::nanosleep(&ts, &ts) == -1 && errno == EINTR)
    {
    }
}

void yieldThread() noexcept
{
    ::sched_yield();
}

} // namespace qrv::plat
