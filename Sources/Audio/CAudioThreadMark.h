#pragma once
// The thread-local mark of the thread that runs audio blocks, and the lock wrappers of the parameter
// layer that count mutex acquisitions made while the mark is set. Tests use the count to show that
// the per-block path takes no mutex; the product pays one thread-local read per lock.
#include <cstdint>
#include <mutex>

namespace qrv
{

/// True while the calling thread is marked as running audio blocks.
bool qrvIsAudioThread() noexcept;
/// Sets or clears the calling thread's mark; returns the previous state.
bool qrvSetAudioThread(bool on) noexcept;
/// Mutexes of the parameter layer locked by the calling thread while it was marked.
uint64_t qrvAudioThreadMutexCount() noexcept;

/// Marks the calling thread for the life of the object, then restores the previous state.
class CAudioThreadScope
{
public:
    CAudioThreadScope() noexcept : m_previous(qrvSetAudioThread(true)) {}
    ~CAudioThreadScope() { qrvSetAudioThread(m_previous); }
    CAudioThreadScope(const CAudioThreadScope&) = delete;
    CAudioThreadScope& operator=(const CAudioThreadScope&) = delete;

private:
    bool m_previous;
};

/// Locks a mutex of the parameter layer (parameter value and registry mutexes, the collector's
/// mutex), counting the acquisition when the thread is marked.
void qrvAudioMutexLock(std::recursive_mutex& mutex);

/// Scoped form of qrvAudioMutexLock.
class CAudioMutexGuard
{
public:
    explicit CAudioMutexGuard(std::recursive_mutex& mutex) : m_mutex(mutex) { qrvAudioMutexLock(mutex); }
    ~CAudioMutexGuard() { m_mutex.unlock(); }
    CAudioMutexGuard(const CAudioMutexGuard&) = delete;
    CAudioMutexGuard& operator=(const CAudioMutexGuard&) = delete;

private:
    std::recursive_mutex& m_mutex;
};

} // namespace qrv
