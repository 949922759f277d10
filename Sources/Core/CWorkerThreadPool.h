#pragma once
// Reusable worker threads and the short-lived pool through which one thread hands them tasks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CThread.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CPersistentThread;
class CWorkerThreadPool;

/// One task of a pool pass. Created with new (pool blocks); the worker that runs it owns it from
/// CWorkerThreadPool::addTask on. run() is called on the worker thread.
class CWorkerThread : public CQrvMemAllocator
{
public:
    /// The record that the last run returned; taken out by CWorkerThreadPool::wait.
    CError* error = nullptr;
    /// The persistent thread that runs this task.
    CPersistentThread* worker = nullptr;

    virtual CError* run() = 0;
};

/// A thread that can be handed a task and started again and again.
class CPersistentThreadBase : public CThread
{
public:
    using CThread::CThread;
    virtual void startTask() = 0;
};

/// A worker that waits for go, runs its task, reports to its pool and waits again; it never ends by
/// itself. Between passes it is parked on the process-wide free list. The pool's owner thread calls
/// startTask(); the fields are handed over by the pool under the free-list mutex or the pool lock.
class CPersistentThread final : public CPersistentThreadBase
{
public:
    CPersistentThread();
    /// Deletes the threads chained behind it and its task, then stops and joins its own thread.
    ~CPersistentThread() override;

    void startTask() override;

protected:
    CError* run() override;

private:
    friend class CWorkerThreadPool;

    CPersistentThread* m_next = nullptr;
    CWorkerThreadPool* m_pool = nullptr;
    CWorkerThread* m_task = nullptr;
    uint8_t m_busy = 0;
};

/// Hands tasks to persistent workers for one pass and waits for them. Lives on its owner's stack;
/// every operation except the workers' reports belongs to the owner thread:
///   addTask per task, startTask on every thread, own share of the work, wait(true), destroy.
class CWorkerThreadPool
{
public:
    CWorkerThreadPool() = default;
    /// Waits for every worker (their errors are logged) and parks them on the free list.
    ~CWorkerThreadPool();

    CWorkerThreadPool(const CWorkerThreadPool&) = delete;
    CWorkerThreadPool& operator=(const CWorkerThreadPool&) = delete;

    /// Takes an idle worker (most recently parked first) or starts a new one, and gives it the task.
    /// The task is owned by the pool's worker from now on; when no worker can be had it is deleted.
    CError* addTask(CWorkerThread* task);
    /// Waits until every worker is idle. With failFast the first error found on an idle worker is
    /// returned at once (the others keep running); without it errors are logged and none is returned.
    CError* wait(bool failFast);
    /// wait(false), then parks every worker on the free list without its task; the pool is empty.
    void release();

    int32_t threadCount() const noexcept { return m_threads.count(); }
    CPersistentThread* thread(int32_t index) const noexcept { return m_threads[index]; }

    /// Deletes every idle worker of the process-wide free list (instances and editors do this when
    /// they go). Any thread.
    static void freeIdleThreads();
    /// Builds the free list now (start-up order; otherwise on first use). Unloading stops and deletes
    /// the parked workers (freeIdleThreads).
    static void initFreeList();
    /// Number of parked workers. Any thread.
    static int32_t idleThreadCount();

private:
    friend class CPersistentThread;

    /// Called by a worker when its task has returned.
    void taskDone(CPersistentThread& worker);

    plat::CUnfairLock m_spinLock;
    /// Workers started and not yet done; changed under m_spinLock, watched without it.
    std::atomic<int32_t> m_running{0};
    CArray<CPersistentThread*> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint8_t m_signal = 0;
    uint8_t m_waiting = 0;
};

} // namespace qrv
