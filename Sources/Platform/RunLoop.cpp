/*
 * Keeps one registry of the attached run loop and the started timers, so that a timer can outlast
 * any loop. Starting a timer lists it and registers it if a loop is attached; attaching or
 * detaching a loop walks that list and moves the registrations. One mutex guards the list and the
 * timers' state, and the loop is called with it held. The tick itself takes no lock, so it may
 * start or stop timers.
 */
#include "Platform/RunLoop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qrv::plat
{

struct TimerRegistryAccess
{
    std::mutex mutex;
    RunLoop* loop = nullptr;
    std::vector<RunLoopTimer*> started;

    static TimerRegistryAccess& get()
    {
        static TimerRegistryAccess registry;
        return registry;
    }

    // The registry mutex is held: loops never call back from addTimer or removeTimer.
    void registerTimer(RunLoopTimer& timer)
    {
        // A timer already on a loop is skipped, so callers that want a new interval or loop must
        // unregister it first.
        if (loop == nullptr || timer.m_loop != nullptr) return;
        std::weak_ptr<std::function<void()>> tick = timer.m_onTick;
        // The tick is kept alive while it runs, even when it destroys its own timer.
        timer.m_id = loop->addTimer(timer.m_interval,
                                    [tick]
                                    {
                                        if (auto f = tick.lock()) (*f)();
                                    });
        // An id of 0 means the loop refused: the timer stays started but unregistered, and the
        // next attach or start tries again.
        if (timer.m_id != 0) timer.m_loop = loop;
    }

    void unregisterTimer(RunLoopTimer& timer)
    {
        if (timer.m_loop == nullptr) return;
        timer.m_loop->removeTimer(timer.m_id);
        timer.m_loop = nullptr;
        timer.m_id = 0;
    }
};

RunLoop* attachedRunLoop()
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return registry.loop;
}

void attachRunLoop(RunLoop* loop)
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // Attaching the same loop again leaves the running registrations untouched.
    if (registry.loop == loop) return;
    for (RunLoopTimer* timer : registry.started)
        registry.unregisterTimer(*timer);
    registry.loop = loop;
    for (RunLoopTimer* timer : registry.started)
        registry.registerTimer(*timer);
}

void detachRunLoop(RunLoop* loop)
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // A loop that has already been replaced must not take down its successor's timers.
    if (loop == nullptr || registry.loop != loop) return;
    for (RunLoopTimer* timer : registry.started)
        registry.unregisterTimer(*timer);
    registry.loop = nullptr;
}

bool postToAttachedRunLoop(std::function<void()> task)
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // The mutex is not recursive, so post must queue the task: run right here, a task that starts
    // a timer would lock it again.
    return registry.loop != nullptr && registry.loop->post(std::move(task));
}

RunLoopTimer::RunLoopTimer(std::function<void()> onTick)
    : m_onTick(std::make_shared<std::function<void()>>(std::move(onTick)))
{
}

RunLoopTimer::~RunLoopTimer()
{
    // The registry holds raw pointers, so the timer must leave it before its members go.
    stop();
}

void RunLoopTimer::start(double intervalSeconds)
{
    // Written as a negation so that NaN stops the timer too. stop() locks the mutex itself, hence
    // the call before the guard.
    if (!(intervalSeconds > 0))
    {
        stop();
        return;
    }
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.unregisterTimer(*this);
    m_interval = intervalSeconds;
    // One list entry per timer, however often it is restarted.
    if (!m_started)
    {
        registry.started.push_back(this);
        m_started = true;
    }
    registry.registerTimer(*this);
}

void RunLoopTimer::stop()
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.unregisterTimer(*this);
    if (!m_started) return;
    m_started = false;
    auto& started = registry.started;
    started.erase(std::remove(started.begin(), started.end(), this), started.end());
}

bool RunLoopTimer::isStarted() const
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return m_started;
}

bool RunLoopTimer::isRegistered() const
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return m_loop != nullptr;
}

double RunLoopTimer::interval() const
{
    TimerRegistryAccess& registry = TimerRegistryAccess::get();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return m_interval;
}

} // namespace qrv::plat
