#pragma once
// POSIX file calls of the platform layer: descriptors, positions, advisory locks and the clocks and
// sleeps that a lock wait needs. Each call returns what the system call returns (-1 on failure, with
// the reason in lastError()); nothing here allocates or logs. Any thread.
#include <cstddef>
#include <cstdint>

namespace qrv::plat
{

enum class FileOpenMode
{
    Read,            // read only
    ReadWriteCreate, // read and write, created when missing, never truncated
    WriteAppend,     // write only, created when missing, every write at the end
    WriteTruncate,   // write only, created when missing, cut to zero length
};

enum class FileSeek
{
    Set,
    Current,
    End,
};

/// Error numbers that the layers above report themselves.
extern const int kErrorNotFound;         // no such file
extern const int kErrorPermissionDenied; // access refused

/// The error number of the calling thread's last failed call.
int lastError() noexcept;

/// Opens a path (UTF-8); new files get the permissions 0644. The descriptor is closed on exec.
int fileOpen(const char* path, FileOpenMode mode) noexcept;
/// A new descriptor for the same open file (closed on exec).
int fileDuplicate(int fd) noexcept;
int fileClose(int fd) noexcept;
int64_t fileRead(int fd, void* buffer, size_t n) noexcept;
int64_t fileWrite(int fd, const void* buffer, size_t n) noexcept;
int64_t fileSeek(int fd, int64_t offset, FileSeek whence) noexcept;
int fileTruncate(int fd, int64_t length) noexcept;
int fileSync(int fd) noexcept;

/// One attempt at the advisory lock from the current position to the end and beyond.
int fileTryLock(int fd) noexcept;
/// Releases the lock from the current position to the end and beyond.
int fileUnlock(int fd) noexcept;
/// True when a failed lock attempt means that another process holds the lock.
bool isLockBusy(int error) noexcept;

/// True for a path that does not depend on the current folder.
bool isAbsolutePath(const char* path) noexcept;

/// The raw monotonic clock in nanoseconds.
uint64_t monotonicRawNanoseconds() noexcept;
void sleepMilliseconds(int32_t ms) noexcept;
void yieldThread() noexcept;

} // namespace qrv::plat
