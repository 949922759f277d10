#pragma once
// The main thread's event loop as the framework sees it, and the timers that follow whichever loop
// is attached.
#include <cstdint>
#include <functional>
#include <memory>

namespace qrv::plat
{

/// The event loop of the thread that runs the editor (the host's UI thread, or a headless loop).
/// Timers and descriptor watches belong to the owner thread; post() may be called from any thread.
class RunLoop
{
public:
    using TimerId = uint64_t;
    using WatchId = uint64_t;

    virtual ~RunLoop() = default;

    /// Calls onTick every intervalSeconds until removed; 0 when the interval is not positive.
    /// Owner thread.
    virtual TimerId addTimer(double intervalSeconds, std::function<void()> onTick) = 0;
    /// Unknown ids are ignored; a timer may remove itself from its tick. Owner thread.
    virtual void removeTimer(TimerId id) = 0;
    /// Calls onReady(fd) while fd is readable or hung up. 0 for a negative fd. Owner thread.
    virtual WatchId watchFd(int fd, std::function<void(int)> onReady) = 0;
    virtual void unwatchFd(WatchId id) = 0;
    /// Queues a task for the owner thread; tasks run in the order they were posted. Never blocks.
    /// Any thread; false only when no memory is left.
    virtual bool post(std::function<void()> task) = 0;
    virtual bool isOwnerThread() const = 0;

    using AfterId = uint64_t;
    /// Calls run on the owner thread after every timer tick, ready descriptor and batch of posts the
    /// loop serves, so a connection whose library reads ahead can serve what it already holds.
    /// With a positive atMostEverySeconds the hooks also run that often while none of the loop's
    /// timers ticks at least as often, without a wake-up of their own otherwise.
    /// 0 when the loop cannot (the caller must poll instead). Owner thread.
    virtual AfterId addAfterHandlers(std::function<void()> /*run*/, double /*atMostEverySeconds*/ = 0)
    {
        return 0;
    }
    /// Unknown ids are ignored; may be called from the hook itself. Owner thread.
    virtual void removeAfterHandlers(AfterId /*id*/) {}
};

/// The loop that framework timers use, or null. Main thread.
RunLoop* attachedRunLoop();
/// Makes a loop the attached one and registers every started timer with it.
void attachRunLoop(RunLoop* loop);
/// When the loop is the attached one: takes every timer off it (they stay started and are registered
/// again when a loop is attached) and leaves no loop attached.
void detachRunLoop(RunLoop* loop);
/// Posts a task to the attached loop; false when no loop is attached or the loop refused it.
/// Any thread: the loop cannot be detached (or destroyed) while the task is handed over.
bool postToAttachedRunLoop(std::function<void()> task);

/// A repeating timer of the main thread that lives without a loop: started before a loop is
/// attached, it is registered when one is; destroyed or stopped any way, it leaves its loop.
/// The tick runs on the loop's thread and may stop or destroy its own timer. Main thread.
class RunLoopTimer
{
public:
    explicit RunLoopTimer(std::function<void()> onTick);
    ~RunLoopTimer();

    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    /// Starts, or restarts with a new interval; a non-positive interval stops the timer.
    void start(double intervalSeconds);
    void stop();

    bool isStarted() const;
    /// True while a loop holds a registration of this timer.
    bool isRegistered() const;
    double interval() const;

private:
    friend struct TimerRegistryAccess;

    std::shared_ptr<std::function<void()>> m_onTick;
    double m_interval = 0;
    bool m_started = false;
    RunLoop* m_loop = nullptr;
    RunLoop::TimerId m_id = 0;
};

} // namespace qrv::plat
