#include "Core/CWorkerThreadPool.h"

#include "Core/CLog.h"

namespace qrv
{
namespace
{
const char* const kSource = "Core/CWorkerThreadPool";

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

void spinLock(plat::CUnfairLock& lock)
{
    while (!lock.tryLock())
        plat::cpuRelax();
}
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
    spinLock(m_pool->m_spinLock);
    m_busy = 1;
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
    spinLock(m_spinLock);
    worker.m_busy = 0;
    if (m_waiting)
    {
        m_waiting = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_signal = 1;
        }
        m_condition.notify_one();
    }
    // Nothing of the pool is touched after this: the owner may destroy it at once.
    m_spinLock.unlock();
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
                return qrvMakeError(nullptr, kSource, __LINE__, qrvEmptyString,
                                    "@qrvstr_CWorkerThreadPool_addTask_OutOfMemory Out of memory.");
            }
            if (CError* error = thread->runThread(false))
            {
                qrvDelete(thread);
                delete task;
                return qrvMakeError(error, kSource, __LINE__, qrvEmptyString, qrvEmptyString);
            }
        }
    }

    if (!m_threads.add(thread))
    {
        std::lock_guard<std::recursive_mutex> guard(idle.mutex);
        thread->m_next = idle.head;
        idle.head = thread;
        delete task;
        return qrvMakeError(nullptr, kSource, __LINE__, qrvEmptyString,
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
        spinLock(m_spinLock);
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
            if (failFast) return qrvMakeError(found, kSource, __LINE__, qrvEmptyString, qrvEmptyString);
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
