#include "Core/CThread.h"

#include <sched.h>

#include "Core/CSystem.h"
#include "Core/CTreeMap.h"

namespace qrv
{
namespace
{
const char* const kThreadSource = "Core/CThread";

struct ThreadNameRegistry
{
    plat::CUnfairLock lock;
    CTreeMap<uint64_t, CString> names;
};

ThreadNameRegistry& nameRegistry()
{
    static ThreadNameRegistry registry;
    return registry;
}

uint64_t keyOf(pthread_t handle)
{
    return uint64_t(handle);
}

// The system's unfair lock is taken by spinning on its try-lock.
void spinLock(plat::CUnfairLock& lock)
{
    while (!lock.tryLock())
        plat::cpuRelax();
}

bool initAttributes(pthread_attr_t& attributes, bool realtime)
{
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (realtime)
    {
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_RR);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setschedparam(&attributes, &param);
        pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    }
    return true;
}
} // namespace

void qrvThreadNamesInit()
{
    (void)nameRegistry();
}

void qrvThreadNamesDone() noexcept
{
    ThreadNameRegistry& registry = nameRegistry();
    spinLock(registry.lock);
    registry.names.clear();
    registry.lock.unlock();
}

void qrvSetThreadName(pthread_t handle, const CString& name)
{
    ThreadNameRegistry& registry = nameRegistry();
    spinLock(registry.lock);
    registry.names.set(keyOf(handle), name);
    registry.lock.unlock();
}

void qrvRemoveThreadName(pthread_t handle)
{
    ThreadNameRegistry& registry = nameRegistry();
    spinLock(registry.lock);
    registry.names.remove(keyOf(handle));
    registry.lock.unlock();
}

CString qrvGetThreadName(pthread_t handle)
{
    ThreadNameRegistry& registry = nameRegistry();
    spinLock(registry.lock);
    CString name;
    if (auto* node = registry.names.find(keyOf(handle))) name = node->value;
    registry.lock.unlock();
    return name;
}

CThread::CThread() = default;

CThread::CThread(const CString& name) : m_name(name) {}

CThread::~CThread()
{
    stopThread(true);
}

CError* CThread::runThread(bool realtime)
{
    if (m_running)
        return qrvMakeError(nullptr, kThreadSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CThread_runThread_AlreadyRunning Thread is already running.");
    m_running = 1;
    // Held until we are done with the object: the new thread takes it before its body runs, and
    // a body may stop and delete its own object at once. The unlock is our last touch.
    std::unique_lock<std::mutex> startGate(m_goMutex);
    m_stopRequested = 0;
    m_go = 0;

    if (!initAttributes(m_attributes, realtime))
    {
        m_running = 0;
        return qrvMakeError(
            nullptr, kThreadSource, __LINE__, qrvEmptyString,
            "@qrvstr_CThread_runThread_createThreadAttrsError Error creating thread attributes.");
    }
    int result = pthread_create(&m_handle, &m_attributes, &CThread::threadEntry, this);
    if (result != 0 && realtime)
    {
        // Real-time scheduling needs a privilege that hosts rarely grant: run without it.
        pthread_attr_destroy(&m_attributes);
        if (!initAttributes(m_attributes, false))
        {
            m_running = 0;
            return qrvMakeError(nullptr, kThreadSource, __LINE__, qrvEmptyString,
                                "@qrvstr_CThread_runThread_createThreadAttrsError Error creating thread "
                                "attributes.");
        }
        result = pthread_create(&m_handle, &m_attributes, &CThread::threadEntry, this);
    }
    if (result != 0)
    {
        m_running = 0;
        pthread_attr_destroy(&m_attributes);
        return qrvMakeError(nullptr, kThreadSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CThread_runThread_createThreadError Error creating thread.");
    }
    if (!m_name.isEmpty()) qrvSetThreadName(m_handle, m_name);
    return nullptr;
}

void CThread::stop()
{
    stopThread(false);
}

void CThread::stopThread(bool destroying)
{
    if (!m_running) return;
    {
        std::lock_guard<std::mutex> guard(m_goMutex);
        m_stopRequested = 1;
        m_go = 1;
    }
    m_goCondition.notify_all();

    if (pthread_equal(pthread_self(), m_handle))
    {
        // A thread cannot join itself. When it destroys its own object it is detached so that the
        // system reclaims it when the body returns; otherwise the next stop() joins it.
        if (!destroying) return;
        pthread_detach(m_handle);
    }
    else
    {
        pthread_join(m_handle, nullptr);
    }
    pthread_attr_destroy(&m_attributes);
    if (!m_name.isEmpty()) qrvRemoveThreadName(m_handle);
    m_running = 0;
}

void CThread::wake()
{
    {
        std::lock_guard<std::mutex> guard(m_goMutex);
        m_go = 1;
    }
    m_goCondition.notify_all();
}

bool CThread::waitForGo()
{
    std::unique_lock<std::mutex> lock(m_goMutex);
    m_goCondition.wait(lock, [this] { return m_go != 0; });
    m_go = 0;
    return m_stopRequested == 0;
}

bool CThread::stopRequested()
{
    std::lock_guard<std::mutex> guard(m_goMutex);
    return m_stopRequested != 0;
}

void* CThread::threadEntry(void* self)
{
    auto* thread = static_cast<CThread*>(self);
    {
        // Wait until runThread has finished with the object (the handle, the name's entry).
        std::lock_guard<std::mutex> startGate(thread->m_goMutex);
    }
    CError* error = thread->run();
    if (error != nullptr) CSystem::showErrorMessage(error);
    return nullptr;
}

} // namespace qrv
