#include "Core/CWorkerThreadPool.h"

#include <chrono>

#include "Core/CLog.h"

namespace qrv
{
namespace
{
const char* const kWorkerThreadPoolSource = "Core/CWorkerThreadPool";

// The process-wide list of parked workers, last parked first.
struct IdleThreadList
{
    std::recursive_mutex mutex;
    CPersistentThread* head = nullptr;

    IdleThreadList()
    {
        // The name registry must outlive the parked workers: their destructors remove their names.
        qrvThreadNamesInit();
    }
    // At unload the parked workers are stopped and deleted with the list.
    ~IdleThreadList()
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        qrvDelete(head);
        head = nullptr;
    }
};

IdleThreadList& idleThreads()
{
    static IdleThreadList list;
    return list;
}

// How long the owner watches its workers before it sleeps: workers about to finish are met for less
// than a sleep and a wake-up cost.
constexpr auto kWaitSpin = std::chrono::microseconds(20);
} // namespace

// --- CPersistentThread ----------------------------------------------------------------------------

CPersistentThread::CPersistentThread() : CPersistentThreadBase(CString("worker-thread")) {}

CPersistentThread::~CPersistentThread()
{
    // The chain is unlinked before it is deleted, so a long chain does not recurse.
    CPersistentThread* next = m_next;
    m_next = nullptr;
    while (next != nullptr)
    {
        CPersistentThread* after = next->m_next;
        next->m_next = nullptr;
        qrvDelete(next);
        next = after;
    }
    delete m_task;
    m_task = nullptr;
    stop();
}

void CPersistentThread::startTask()
{
    if (m_pool == nullptr) return; // parked: no pool to report to
    m_pool->m_spinLock.lock();
    if (m_busy == 0)
    {
        m_busy = 1;
        m_pool->m_running.fetch_add(1, std::memory_order_relaxed);
    }
    m_pool->m_spinLock.unlock();
    wake();
}

CError* CPersistentThread::run()
{
    for (;;)
    {
        if (!waitForGo()) return nullptr;
        CWorkerThreadPool* pool = m_pool;
        if (pool == nullptr) continue;
        if (m_task != nullptr) m_task->error = m_task->run();
        pool->taskDone(*this);
    }
}

// --- CWorkerThreadPool ----------------------------------------------------------------------------

CWorkerThreadPool::~CWorkerThreadPool()
{
    release();
}

void CWorkerThreadPool::taskDone(CPersistentThread& worker)
{
    const bool failed = worker.m_task != nullptr && worker.m_task->error != nullptr;
    m_spinLock.lock();
    if (worker.m_busy != 0)
    {
        worker.m_busy = 0;
        m_running.fetch_sub(1, std::memory_order_release);
    }
    const int32_t running = m_running.load(std::memory_order_relaxed);
    // The sleeping owner is woken once, by the last worker or by the first that failed.
    const bool signal = m_waiting != 0 && (running == 0 || failed);
    if (signal) m_waiting = 0;
    m_spinLock.unlock();
    // Without a signal nothing of the pool is touched after the unlock: the owner may destroy it at
    // once. With one the owner sleeps until it holds the mutex, so the pool outlives the notify.
    if (!signal) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signal = 1;
    m_condition.notify_one();
}

CError* CWorkerThreadPool::addTask(CWorkerThread* task)
{
    if (task == nullptr) return nullptr;
    IdleThreadList& idle = idleThreads();
    CPersistentThread* thread = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(idle.mutex);
        thread = idle.head;
        if (thread != nullptr)
        {
            idle.head = thread->m_next;
            thread->m_next = nullptr;
        }
        else
        {
            thread = qrvNew<CPersistentThread>();
            if (thread == nullptr)
            {
                delete task;
                return qrvMakeError(nullptr, kWorkerThreadPoolSource, __LINE__, qrvEmptyString,
                                    "@qrvstr_CWorkerThreadPool_addTask_OutOfMemory Out of memory.");
            }
            if (CError* error = thread->runThread(false))
            {
                qrvDelete(thread);
                delete task;
                return qrvMakeError(error, kWorkerThreadPoolSource, __LINE__, qrvEmptyString, qrvEmptyString);
            }
        }
    }

    if (!m_threads.add(thread))
    {
        std::lock_guard<std::recursive_mutex> guard(idle.mutex);
        thread->m_next = idle.head;
        idle.head = thread;
        delete task;
        return qrvMakeError(nullptr, kWorkerThreadPoolSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CWorkerThreadPool_addTask_OutOfMemory Out of memory.");
    }
    task->worker = thread;
    thread->m_pool = this;
    delete thread->m_task;
    thread->m_task = task;
    return nullptr;
}

CError* CWorkerThreadPool::wait(bool failFast)
{
    for (;;)
    {
        if (m_running.load(std::memory_order_relaxed) != 0)
        {
            const auto until = std::chrono::steady_clock::now() + kWaitSpin;
            do
            {
                for (int i = 0; i < 64 && m_running.load(std::memory_order_relaxed) != 0; ++i)
                    plat::cpuRelax();
            } while (m_running.load(std::memory_order_relaxed) != 0 &&
                     std::chrono::steady_clock::now() < until);
        }
        m_spinLock.lock();
        int32_t count = m_threads.count();
        CError* found = nullptr;
        for (int32_t i = 0; i < m_threads.count() && found == nullptr; ++i)
        {
            CPersistentThread* thread = m_threads[i];
            if (thread->m_busy) continue;
            --count;
            CWorkerThread* task = thread->m_task;
            if (task != nullptr && task->error != nullptr)
            {
                found = task->error;
                task->error = nullptr;
            }
        }
        if (found != nullptr)
        {
            m_spinLock.unlock();
            if (failFast)
                return qrvMakeError(found, kWorkerThreadPoolSource, __LINE__, qrvEmptyString, qrvEmptyString);
            // Logged outside the spin lock; the scan starts again.
            qrvLogAndFreeError(found);
            continue;
        }
        if (count == 0)
        {
            m_waiting = 0;
            m_spinLock.unlock();
            return nullptr;
        }
        m_waiting = 1;
        m_spinLock.unlock();

        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signal != 0; });
        m_signal = 0;
    }
}

void CWorkerThreadPool::release()
{
    (void)wait(false);
    IdleThreadList& idle = idleThreads();
    for (CPersistentThread* thread : m_threads)
    {
        delete thread->m_task;
        thread->m_task = nullptr;
        thread->m_pool = nullptr;
        std::lock_guard<std::recursive_mutex> guard(idle.mutex);
        thread->m_next = idle.head;
        idle.head = thread;
    }
    m_threads.clear();
}

void CWorkerThreadPool::freeIdleThreads()
{
    IdleThreadList& idle = idleThreads();
    std::lock_guard<std::recursive_mutex> guard(idle.mutex);
    CPersistentThread* head = idle.head;
    idle.head = nullptr;
    qrvDelete(head);
}

void CWorkerThreadPool::initFreeList()
{
    (void)idleThreads();
}

int32_t CWorkerThreadPool::idleThreadCount()
{
    IdleThreadList& idle = idleThreads();
    std::lock_guard<std::recursive_mutex> guard(idle.mutex);
    int32_t n = 0;
    for (CPersistentThread* t = idle.head; t != nullptr; t = t->m_next)
        ++n;
    return n;
}

} // namespace qrv
