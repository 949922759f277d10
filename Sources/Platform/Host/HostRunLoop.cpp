#include "Platform/Host/HostRunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"

using namespace Steinberg;

namespace qrv::plat
{

namespace
{

uint32_t toHostMs(double seconds)
{
    return uint32_t(std::min(std::max(std::floor(seconds * 1000.0 + 0.5), 1.0), 4.0e9));
}

} // namespace

/// One host-side handler: a timer or a descriptor watch. Reference counted for the host.
class HostRunLoop::Handler final : public Linux::ITimerHandler, public Linux::IEventHandler
{
public:
    std::function<void()> onTick;
    std::function<void(int)> onReady;
    bool active = true;
    bool isTimer = false;
    uint32_t intervalMs = 0;

    void PLUGIN_API onTimer() override
    {
        if (!active || !onTick) return;
        // The tick may remove its own timer: keep what it runs alive for the call.
        std::function<void()> run = onTick;
        addRef();
        run();
        release();
    }
    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override
    {
        if (!active || !onReady) return;
        std::function<void(int)> run = onReady;
        addRef();
        run(fd);
        release();
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid))
        {
            addRef();
            *obj = static_cast<Linux::IEventHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<uint32> m_refs{1};
};

HostRunLoop::HostRunLoop(Linux::IRunLoop* host)
    : m_host(host), m_owner(std::this_thread::get_id()), m_alive(std::make_shared<bool>(true))
{
    if (m_host == nullptr) return;
    m_host->addRef();
    m_eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_eventFd < 0) return;
    auto* watch = new (std::nothrow) Handler;
    if (watch == nullptr) return;
    watch->onReady = [this, alive = std::weak_ptr<bool>(m_alive)](int)
    {
        runPosts();
        if (!alive.expired()) runAfterHandlers();
    };
    if (m_host->registerEventHandler(watch, m_eventFd) != kResultOk)
    {
        watch->release();
        return;
    }
    m_postWatch = watch;
}

HostRunLoop::~HostRunLoop()
{
    m_alive.reset();
    detachRunLoop(this);
    if (m_host != nullptr)
    {
        for (auto& [id, h] : m_timers)
            retire(h);
        for (auto& [id, h] : m_watches)
            retire(h);
        if (m_afterTimer != nullptr) retire(m_afterTimer);
        if (m_postWatch != nullptr) retire(m_postWatch);
    }
    m_timers.clear();
    m_watches.clear();
    m_after.clear();
    m_afterTimer = nullptr;
    m_postWatch = nullptr;
    freeAllRetired();
    m_posts.clear();
    if (m_eventFd >= 0) close(m_eventFd);
    if (m_host != nullptr) m_host->release();
}

void HostRunLoop::setContentScale(double scale)
{
    m_contentScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

RunLoop::TimerId HostRunLoop::addTimer(double intervalSeconds, std::function<void()> onTick)
{
    if (m_host == nullptr || !(intervalSeconds > 0) || !onTick) return 0;
    // The host counts whole milliseconds; shorter intervals tick as often as it allows.
    const uint32_t ms = toHostMs(intervalSeconds);
    // What a tick posts (bridged timer events, paints) runs as soon as the tick returns, in the same
    // turn of the host's loop, instead of waking it once more through the descriptor.
    Handler* timer = registerTimer(ms, [this, alive = std::weak_ptr<bool>(m_alive), tick = std::move(onTick)]
    {
        tick();
        if (alive.expired()) return;
        runPostsAfterTick();
        if (!alive.expired()) runAfterHandlers();
    });
    if (timer == nullptr) return 0;
    const TimerId id = m_nextId++;
    m_timers[id] = timer;
    m_afterTimerStale = true;
    return id;
}

HostRunLoop::Handler* HostRunLoop::registerTimer(uint32_t ms, std::function<void()> onTick)
{
    auto* timer = new (std::nothrow) Handler;
    if (timer == nullptr) return nullptr;
    timer->onTick = std::move(onTick);
    timer->isTimer = true;
    timer->intervalMs = ms;
    if (m_host->registerTimer(timer, Linux::TimerInterval(ms)) != kResultOk)
    {
        timer->release();
        return nullptr;
    }
    return timer;
}

void HostRunLoop::removeTimer(TimerId id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end()) return;
    Handler* timer = it->second;
    m_timers.erase(it);
    m_afterTimerStale = true;
    retire(timer);
}

RunLoop::WatchId HostRunLoop::watchFd(int fd, std::function<void(int)> onReady)
{
    if (m_host == nullptr || fd < 0 || !onReady) return 0;
    auto* watch = new (std::nothrow) Handler;
    if (watch == nullptr) return 0;
    watch->onReady = [this, alive = std::weak_ptr<bool>(m_alive), ready = std::move(onReady)](int readyFd)
    {
        ready(readyFd);
        if (!alive.expired()) runAfterHandlers();
    };
    if (m_host->registerEventHandler(watch, fd) != kResultOk)
    {
        watch->release();
        return 0;
    }
    const WatchId id = m_nextId++;
    m_watches[id] = watch;
    return id;
}

void HostRunLoop::unwatchFd(WatchId id)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end()) return;
    Handler* watch = it->second;
    m_watches.erase(it);
    retire(watch);
}

bool HostRunLoop::post(std::function<void()> task)
{
    if (m_postWatch == nullptr) return false;
    if (!m_posts.push(std::move(task))) return false;
    wake();
    return true;
}

bool HostRunLoop::isOwnerThread() const
{
    return std::this_thread::get_id() == m_owner;
}

RunLoop::AfterId HostRunLoop::addAfterHandlers(std::function<void()> run, double atMostEverySeconds)
{
    if (m_host == nullptr || !run) return 0;
    auto hook = std::make_shared<std::function<void()>>(std::move(run));
    const AfterId id = m_nextId++;
    m_after[id] = SAfter{std::move(hook), atMostEverySeconds > 0 ? toHostMs(atMostEverySeconds) : 0};
    updateAfterTimer();
    return id;
}

void HostRunLoop::removeAfterHandlers(AfterId id)
{
    if (m_after.erase(id) != 0) updateAfterTimer();
}

void HostRunLoop::updateAfterTimer()
{
    m_afterTimerStale = false;
    uint32_t want = 0;
    for (const auto& [id, hook] : m_after)
        if (hook.everyMs != 0 && (want == 0 || hook.everyMs < want)) want = hook.everyMs;
    for (const auto& [id, timer] : m_timers)
        if (want != 0 && timer->intervalMs <= want) want = 0;
    if (want == m_afterTimerMs) return;
    if (m_afterTimer != nullptr) retire(m_afterTimer);
    m_afterTimer = nullptr;
    m_afterTimerMs = 0;
    if (want == 0 || m_host == nullptr) return;
    Handler* timer = registerTimer(want, [this, alive = std::weak_ptr<bool>(m_alive)]
    {
        runPostsAfterTick();
        if (!alive.expired()) runAfterHandlers();
    });
    if (timer == nullptr) return;
    m_afterTimer = timer;
    m_afterTimerMs = want;
}

void HostRunLoop::runAfterHandlers()
{
    // Timers that came or went are weighed once per pass, not at each change: a timer restarted
    // with a new interval leaves and joins at once.
    if (m_afterTimerStale) updateAfterTimer();
    if (m_after.empty()) return;
    std::weak_ptr<bool> alive = m_alive;
    using Hook = std::shared_ptr<std::function<void()>>;
    // The usual few hooks are held on the stack: this runs after every pass of the loop.
    constexpr size_t kInline = 4;
    std::array<Hook, kInline> inlineHooks;
    std::vector<Hook> moreHooks;
    Hook* hooks = inlineHooks.data();
    const size_t count = m_after.size();
    if (count > kInline)
    {
        moreHooks.resize(count);
        hooks = moreHooks.data();
    }
    size_t n = 0;
    for (const auto& [id, hook] : m_after)
        hooks[n++] = hook.run;
    for (size_t i = 0; i < n; ++i)
    {
        // A hook removed by an earlier one is no longer held by the map.
        if (hooks[i].use_count() < 2) continue;
        (*hooks[i])();
        if (alive.expired()) return;
    }
}

namespace
{

/// Runs and frees a list of posted tasks in order. Nothing of the loop is used here: a task may
/// destroy the loop.
void runTasks(PostList::Node* ordered)
{
    while (ordered != nullptr)
    {
        PostList::Node* next = ordered->next;
        std::function<void()> task = std::move(ordered->task);
        delete ordered;
        ordered = next;
        if (task) task();
    }
}

} // namespace

void HostRunLoop::runPosts()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_eventFd, &count, sizeof count);
    freeRetired();
    runTasks(m_posts.takeInOrder());
}

void HostRunLoop::runPostsAfterTick()
{
    if (m_postWatch == nullptr || m_posts.empty()) return;
    // The wake is taken only when it stands for posts alone: retired handlers wait for a pass of
    // the post handler, which must not run inside the host's timer pass.
    if (m_retired.empty() && m_retiredEarlier.empty())
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(m_eventFd, &count, sizeof count);
    }
    runTasks(m_posts.takeInOrder());
}

void HostRunLoop::retire(Handler* handler)
{
    handler->active = false;
    if (handler->isTimer)
        m_host->unregisterTimer(handler);
    else
        m_host->unregisterEventHandler(handler);
    handler->onTick = nullptr;
    handler->onReady = nullptr;
    m_retired.push_back(handler);
    if (m_postWatch != nullptr && handler != m_postWatch) wake();
}

void HostRunLoop::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_eventFd, &one, sizeof one);
}

// A host may hold a copy of its handler list for the pass it is in and still call a handler that was
// unregistered during that pass: a retired handler is freed two passes of the post handler later.
void HostRunLoop::freeRetired()
{
    for (Handler* h : m_retiredEarlier)
        h->release();
    m_retiredEarlier.clear();
    m_retiredEarlier.swap(m_retired);
    if (!m_retiredEarlier.empty() && m_postWatch != nullptr) wake();
}

void HostRunLoop::freeAllRetired()
{
    freeRetired();
    freeRetired();
}

} // namespace qrv::plat
