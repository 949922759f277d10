#pragma once
// The host's event loop (a VST3 host's IRunLoop on Linux) as the framework's run loop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/PostList.h"
#include "Platform/RunLoop.h"

namespace Steinberg::Linux
{
class IRunLoop;
}

namespace qrv::plat
{

/// Timers and descriptor watches become the host's timer and event handlers; posts from any thread
/// go through a lock-free list that an eventfd, watched by the host, announces. The owner is the
/// constructing thread (the host's UI thread). Handlers that the host may still call after they were
/// unregistered do nothing, and are freed on a later turn. Destroying the loop unregisters
/// everything, detaches the loop and drops unrun posts.
class HostRunLoop final : public RunLoop
{
public:
    /// Holds a reference to the host's loop while alive.
    explicit HostRunLoop(Steinberg::Linux::IRunLoop* host);
    ~HostRunLoop() override;

    HostRunLoop(const HostRunLoop&) = delete;
    HostRunLoop& operator=(const HostRunLoop&) = delete;

    /// False when the host refused the loop's own descriptor (posts then fail).
    bool isValid() const noexcept { return m_postWatch != nullptr; }

    TimerId addTimer(double intervalSeconds, std::function<void()> onTick) override;
    void removeTimer(TimerId id) override;
    WatchId watchFd(int fd, std::function<void(int)> onReady) override;
    void unwatchFd(WatchId id) override;
    bool post(std::function<void()> task) override;
    bool isOwnerThread() const override;
    AfterId addAfterHandlers(std::function<void()> run, double atMostEverySeconds = 0) override;
    void removeAfterHandlers(AfterId id) override;

    /// The host's content scale (device pixels per point), 1.0 until the host tells one.
    double contentScale() const noexcept { return m_contentScale; }
    /// Non-finite or non-positive scales mean 1.0.
    void setContentScale(double scale);

    class Handler;

private:
    void runPosts();
    /// After a timer's tick on the owner thread: runs what was posted, without freeing retired
    /// handlers.
    void runPostsAfterTick();
    /// A timer handler registered with the host at `ms`; null when it could not be.
    Handler* registerTimer(uint32_t ms, std::function<void()> onTick);
    void retire(Handler* handler);
    void freeRetired();
    void freeAllRetired();
    void wake();
    /// Runs the after-handler hooks; each may remove hooks or destroy the loop.
    void runAfterHandlers();
    /// Keeps the hooks' own timer registered exactly while a hook asks for a bound that no timer of
    /// the loop meets.
    void updateAfterTimer();

    struct SAfter
    {
        std::shared_ptr<std::function<void()>> run;
        uint32_t everyMs = 0;
    };

    Steinberg::Linux::IRunLoop* m_host;
    std::thread::id m_owner;
    int m_eventFd = -1;
    Handler* m_postWatch = nullptr;
    PostList m_posts;
    std::map<uint64_t, Handler*> m_timers;
    std::map<uint64_t, Handler*> m_watches;
    std::map<uint64_t, SAfter> m_after;
    /// Runs the hooks when no other timer does it often enough; not one of m_timers.
    Handler* m_afterTimer = nullptr;
    uint32_t m_afterTimerMs = 0;
    /// Timers came or went since the hooks' timer was last checked.
    bool m_afterTimerStale = false;
    std::vector<Handler*> m_retired;
    std::vector<Handler*> m_retiredEarlier;
    uint64_t m_nextId = 1;
    double m_contentScale = 1.0;
    /// Gone with the loop: a tick that destroyed it touches nothing more.
    std::shared_ptr<bool> m_alive;
};

} // namespace qrv::plat
