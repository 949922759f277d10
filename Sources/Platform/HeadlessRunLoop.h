#pragma once
// A run loop without a host: tests step it by hand on a manual clock, the command-line host runs it
// as a real poll loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "Platform/PostList.h"
#include "Platform/RunLoop.h"
#include "Platform/RunLoopClock.h"

namespace qrv::plat
{

/// Timers on an injectable clock, descriptor watches through poll(), and cross-thread posts on a
/// lock-free list that an eventfd announces. The owner is the constructing thread; post() and
/// quit() may be called from any thread. Destroying the loop detaches it and drops unrun posts.
class HeadlessRunLoop final : public RunLoop
{
public:
    /// On the monotonic clock.
    HeadlessRunLoop();
    /// On the given clock, which must outlive the loop.
    explicit HeadlessRunLoop(RunLoopClock& clock);
    ~HeadlessRunLoop() override;

    HeadlessRunLoop(const HeadlessRunLoop&) = delete;
    HeadlessRunLoop& operator=(const HeadlessRunLoop&) = delete;

    TimerId addTimer(double intervalSeconds, std::function<void()> onTick) override;
    void removeTimer(TimerId id) override;
    WatchId watchFd(int fd, std::function<void(int)> onReady) override;
    void unwatchFd(WatchId id) override;
    bool post(std::function<void()> task) override;
    bool isOwnerThread() const override;

    /// Runs posted tasks, ready descriptors and due timers until nothing is left to do at the
    /// clock's present time (at most kMaxRounds passes); returns how many callbacks ran. Owner.
    int runUntilIdle();
    /// Moves a ManualClock forward, stopping at every timer's due time on the way so that each
    /// tick runs at its own time; posts and descriptors are served at each stop. False (nothing
    /// done) when the clock is not a ManualClock. Owner.
    bool advance(double seconds);
    /// Serves the loop, sleeping in poll() between events, until quit(). Owner.
    void run();
    /// Ends run() after the callback in progress. Any thread.
    void quit();

    int timerCount() const { return int(m_timers.size()); }
    int watchCount() const { return int(m_watches.size()); }
    /// Nanoseconds until the earliest timer is due (0 when overdue), or -1 without timers. Owner.
    int64_t nanosToNextTimer() const;

    static constexpr int kMaxRounds = 1000;

private:
    struct Timer
    {
        int64_t interval = 0;
        int64_t due = 0;
        std::shared_ptr<std::function<void()>> onTick;
    };
    struct Watch
    {
        int fd = -1;
        std::shared_ptr<std::function<void(int)>> onReady;
    };
    int runPosts();
    int runReadyFds(int timeoutMillis);
    int runDueTimers();
    void wakeUp();
    void clearWakeUp();

    RunLoopClock* m_clock;
    MonotonicClock m_ownClock;
    std::thread::id m_owner;
    int m_eventFd = -1;
    PostList m_posts;
    std::atomic<bool> m_quit{false};
    std::map<TimerId, Timer> m_timers;
    std::map<WatchId, Watch> m_watches;
    uint64_t m_nextId = 1;
};

} // namespace qrv::plat
