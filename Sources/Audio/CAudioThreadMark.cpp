/*
 * Holds a mark and a counter for each thread; a marked thread counts every qrvAudioMutexLock call,
 * repeated locks of one mutex included, before it may wait.
 */
#include "Audio/CAudioThreadMark.h"

namespace qrv
{

namespace
{
thread_local bool t_audioThread = false;
thread_local uint64_t t_mutexCount = 0;
} // namespace

bool qrvIsAudioThread() noexcept
{
    return t_audioThread;
}

bool qrvSetAudioThread(bool on) noexcept
{
    const bool previous = t_audioThread;
    t_audioThread = on;
    return previous;
}

uint64_t qrvAudioThreadMutexCount() noexcept
{
    return t_mutexCount;
}

void qrvAudioMutexLock(std::recursive_mutex& mutex)
{
    if (t_audioThread) ++t_mutexCount;
    mutex.lock();
}

} // namespace qrv
