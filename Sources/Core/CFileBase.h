#pragma once
// The common part of the framework's file streams: the descriptor, its name, locking and hand-over.
#include <cstdint>

#include "Core/CError.h"
#include "Core/CPosStream.h"
#include "Core/CString.h"

namespace qrv
{

/// A POSIX descriptor with the name it was opened under (backslashes turned into slashes; the %1 of
/// every message), advisory whole-file locking against other processes, truncation and the hand-over of
/// an open descriptor to another object. Unbuffered: every transfer is one system call. Gives the
/// position and size operations to the stream side of the file classes through the shared virtual base.
/// Closed when destroyed (a failing close is logged). One thread at a time; no mutex.
class CFileBase : public virtual CPosStream
{
public:
    CFileBase() noexcept = default;
    ~CFileBase() override;
    CFileBase(const CFileBase&) = delete;
    CFileBase& operator=(const CFileBase&) = delete;

    /// Releases the lock, closes the descriptor and clears the name. A closed object succeeds at once.
    CError* close();

    CError* getPosition(int64_t& position) override;
    CError* setPosition(int64_t position) override;
    /// The size in bytes; the position is unchanged.
    CError* getSize(int64_t& size) override;

    /// One attempt at the whole-file lock. Held elsewhere: locked = false and no error. The position is
    /// left where it was.
    CError* lock(bool& locked);
    /// Attempts until locked, an error or the time-out (ms; 0 one attempt, negative for ever), sleeping
    /// the interval (ms; 0 or less yields) between attempts.
    CError* lock(bool& locked, int32_t timeoutMs, int32_t intervalMs);
    /// Cuts the file at the current position; needs a writable descriptor.
    CError* truncate();
    /// Takes over the open, writable descriptor of other (with its name and lock); other is left
    /// closed. An open descriptor of this object is closed first.
    CError* inherit(CFileBase& other);

    int descriptor() const noexcept { return m_fd; }
    const CString& name() const noexcept { return m_name; }
    bool isWritable() const noexcept { return m_writable; }
    bool isLocked() const noexcept { return m_locked; }

protected:
    /// Closes and stores the name for a new open; the error of the close is returned wrapped.
    CError* prepareOpen(const CString& name, bool writable, const char* source);

    int m_fd = -1;
    CString m_name;
    bool m_writable = false;
    bool m_locked = false;
};

} // namespace qrv
