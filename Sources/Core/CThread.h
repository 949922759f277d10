#pragma once
// The framework's own threads: a POSIX thread with a go/stop handshake, and the process-wide
// registry of thread names.
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

/// A joinable POSIX thread that runs run() once per start. Whoever wants the thread to do something
/// sets its go flag (wake()); the body waits for it with waitForGo(), which also reports a stop
/// request. The thread is idle after construction and after stop(), and can be started again.
///
/// runThread(), stop() and the destructor belong to the controlling thread. A subclass must call
/// stop() in its own destructor before its fields go, because run() may still be using them.
class CThread : public CCheckedObject
{
public:
    CThread();
    explicit CThread(const CString& name);
    ~CThread() override;

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    /// Starts the thread; with realtime, round-robin scheduling at the highest priority is asked
    /// for, and a system that refuses it gets a thread with normal scheduling instead.
    CError* runThread(bool realtime);
    /// Asks the thread to end and joins it; nothing when it is not running. Called on the thread
    /// itself it only asks: the thread is joined by the next stop() from another thread.
    void stop();
    /// Sets the go flag and wakes the thread. Any thread.
    void wake();
    /// Blocks until the go flag is set, clears it; false when a stop was requested. Thread body only.
    bool waitForGo();

    bool isRunning() const noexcept { return m_running != 0; }
    const CString& name() const noexcept { return m_name; }
    pthread_t handle() const noexcept { return m_handle; }

protected:
    /// The thread body; its error record is logged when it returns one.
    virtual CError* run() = 0;

    /// True once a stop was asked for; read by bodies that wait on their own.
    bool stopRequested();

private:
    static void* threadEntry(void* self);
    void stopThread(bool destroying);

    std::mutex m_goMutex;
    std::condition_variable m_goCondition;
    uint8_t m_go = 0;
    pthread_t m_handle{};
    pthread_attr_t m_attributes{};
    uint8_t m_running = 0;
    uint8_t m_stopRequested = 0;
    CString m_name;
};

/// Builds the thread-name registry now (start-up calls it in its place in the load order; otherwise
/// it is built on first use).
void qrvThreadNamesInit();
/// Forgets every name (unload, after the parked workers are gone).
void qrvThreadNamesDone() noexcept;
/// Records the name of a thread (insert or replace). Any thread.
void qrvSetThreadName(pthread_t handle, const CString& name);
/// Forgets the name of a thread. Any thread.
void qrvRemoveThreadName(pthread_t handle);
/// A copy of the recorded name, or the empty string. Any thread.
CString qrvGetThreadName(pthread_t handle);

} // namespace qrv
