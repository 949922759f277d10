/*
 * Runs posted tasks, descriptor callbacks and timers on the calling thread, in that order within
 * each round. runUntilIdle repeats rounds until one finds nothing to do; run sleeps in poll
 * between such bursts, and advance moves a manual clock instead of sleeping. post and quit write
 * to an eventfd that is polled with the watched descriptors, which ends the sleep.
 */
#include "Platform/HeadlessRunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

namespace qrv::plat
{

// The member clock is not constructed yet at this call, so the other constructor may store its
// address but not read the time.
HeadlessRunLoop::HeadlessRunLoop() : HeadlessRunLoop(m_ownClock) {}

HeadlessRunLoop::HeadlessRunLoop(RunLoopClock& clock)
    : m_clock(&clock), m_owner(std::this_thread::get_id()), m_eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

HeadlessRunLoop::~HeadlessRunLoop()
{
    detachRunLoop(this);
    m_posts.clear();
    if (m_eventFd >= 0) close(m_eventFd);
}

RunLoop::TimerId HeadlessRunLoop::addTimer(double intervalSeconds, std::function<void()> onTick)
{
    const int64_t interval = secondsToNanos(intervalSeconds);
    if (interval <= 0 || !onTick) return 0;
    const TimerId id = m_nextId++;
    const int64_t now = m_clock->nowNanos();
    Timer& timer = m_timers[id];
    timer.interval = interval;
    // Compared by subtraction, since adding first could overflow; a timer too far ahead sticks to
    // the largest time.
    timer.due = interval > INT64_MAX - now ? INT64_MAX : now + interval;
    timer.onTick = std::make_shared<std::function<void()>>(std::move(onTick));
    return id;
}

void HeadlessRunLoop::removeTimer(TimerId id)
{
    m_timers.erase(id);
}

RunLoop::WatchId HeadlessRunLoop::watchFd(int fd, std::function<void(int)> onReady)
{
    if (fd < 0 || !onReady) return 0;
    const WatchId id = m_nextId++;
    m_watches[id] = Watch{fd, std::make_shared<std::function<void(int)>>(std::move(onReady))};
    return id;
}

void HeadlessRunLoop::unwatchFd(WatchId id)
{
    m_watches.erase(id);
}

bool HeadlessRunLoop::post(std::function<void()> task)
{
    if (!m_posts.push(std::move(task))) return false;
    wakeUp();
    return true;
}

bool HeadlessRunLoop::isOwnerThread() const
{
    return std::this_thread::get_id() == m_owner;
}

void HeadlessRunLoop::wakeUp()
{
    // The counter saturating (EAGAIN) still leaves the descriptor readable.
    const uint64_t one = 1;
    if (m_eventFd >= 0) (void)!write(m_eventFd, &one, sizeof one);
}

void HeadlessRunLoop::clearWakeUp()
{
    uint64_t value = 0;
    if (m_eventFd >= 0) (void)!read(m_eventFd, &value, sizeof value);
}

int HeadlessRunLoop::runPosts()
{
    // Cleared before the list is taken. The other way round, a post arriving in between would lose
    // its wake-up and could wait through the next sleep.
    clearWakeUp();
    PostList::Node* ordered = m_posts.takeInOrder();
    int count = 0;
    while (ordered != nullptr)
    {
        PostList::Node* next = ordered->next;
        if (ordered->task) ordered->task();
        delete ordered;
        ordered = next;
        ++count;
    }
    return count;
}

int HeadlessRunLoop::runReadyFds(int timeoutMillis)
{
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    fds.reserve(m_watches.size() + 1);
    for (const auto& [id, watch] : m_watches)
    {
        fds.push_back(pollfd{watch.fd, POLLIN, 0});
        ids.push_back(id);
    }
    // Added last and without an entry in ids, so the loop below passes it by; runPosts drains it.
    if (m_eventFd >= 0) fds.push_back(pollfd{m_eventFd, POLLIN, 0});
    if (fds.empty()) return 0;
    if (poll(fds.data(), fds.size(), timeoutMillis) <= 0) return 0;

    int count = 0;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Hang-ups and errors are reported without being asked for, so they reach the callback
        // too.
        if (fds[i].revents == 0) continue;
        auto it = m_watches.find(ids[i]); // an earlier callback may have removed it
        if (it == m_watches.end()) continue;
        if (fds[i].revents & POLLNVAL)
        {
            // A closed descriptor can never become ready again.
            m_watches.erase(it);
            continue;
        }
        // A copy of the shared pointer keeps the function alive if the callback removes its own
        // watch.
        auto onReady = it->second.onReady;
        (*onReady)(fds[i].fd);
        ++count;
    }
    return count;
}

int HeadlessRunLoop::runDueTimers()
{
    const int64_t now = m_clock->nowNanos();
    // Due timers in order of due time; ties in order of creation.
    std::vector<std::pair<int64_t, TimerId>> due;
    // Ids are collected first because a tick may add or remove timers, which could upset a walk
    // over m_timers.
    for (const auto& [id, timer] : m_timers)
        if (timer.due <= now) due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());

    int count = 0;
    for (const auto& entry : due)
    {
        auto it = m_timers.find(entry.second);
        if (it == m_timers.end()) continue;
        Timer& timer = it->second;
        // A loop that fell behind ticks once and goes on from now instead of catching up.
        timer.due = timer.interval > INT64_MAX - timer.due ? INT64_MAX : timer.due + timer.interval;
        // With interval 10 and due 100, a run at 105 gives 110 and keeps the beat, while a run at
        // 135 gives 145.
        if (timer.due <= now) timer.due = timer.interval > INT64_MAX - now ? INT64_MAX : now + timer.interval;
        auto onTick = timer.onTick; // the tick may remove its own timer
        (*onTick)();
        ++count;
    }
    return count;
}

int HeadlessRunLoop::runUntilIdle()
{
    int total = 0;
    // The bound ends the loop even when a task keeps posting itself again.
    for (int round = 0; round < kMaxRounds; ++round)
    {
        const int ran = runPosts() + runReadyFds(0) + runDueTimers();
        if (ran == 0) break;
        total += ran;
    }
    return total;
}

// Gives -1 without timers and 0 when one is already due.
int64_t HeadlessRunLoop::nanosToNextTimer() const
{
    if (m_timers.empty()) return -1;
    int64_t earliest = INT64_MAX;
    for (const auto& [id, timer] : m_timers)
        earliest = std::min(earliest, timer.due);
    const int64_t now = m_clock->nowNanos();
    return earliest <= now ? 0 : earliest - now;
}

bool HeadlessRunLoop::advance(double seconds)
{
    auto* manual = dynamic_cast<ManualClock*>(m_clock);
    if (manual == nullptr) return false;
    const int64_t step = secondsToNanos(seconds);
    const int64_t start = manual->nowNanos();
    const int64_t target = step > INT64_MAX - start ? INT64_MAX : start + step;
    runUntilIdle();
    for (;;)
    {
        const int64_t wait = nanosToNextTimer();
        if (wait < 0 || wait > target - manual->nowNanos()) break;
        // The clock stops at each due time on the way, so ticks see their own time: advancing 25
        // ms with a 10 ms timer stops at 10 and 20, then ends at 25.
        manual->setNanos(manual->nowNanos() + wait);
        runUntilIdle();
    }
    manual->setNanos(target);
    runUntilIdle();
    return true;
}

void HeadlessRunLoop::run()
{
    // A quit() that came before run() still counts; run() consumes it when it returns.
    for (;;)
    {
        runUntilIdle();
        if (m_quit.exchange(false, std::memory_order_acq_rel)) break;
        const int64_t wait = nanosToNextTimer();
        int timeout = -1;
        if (wait >= 0)
        {
            // Rounded up, so a wait of 1 ns becomes 1 ms; rounded down it would be 0 and the loop
            // would spin until the timer is due. Longer waits are cut into sleeps of a minute,
            // which also keeps the value within int.
            const int64_t millis = (wait + 999999) / 1000000;
            timeout = millis > 60000 ? 60000 : int(millis);
        }
        runReadyFds(timeout);
    }
}

void HeadlessRunLoop::quit()
{
    // Set before the wake-up, so that the woken loop finds the flag.
    m_quit.store(true, std::memory_order_release);
    wakeUp();
}

} // namespace qrv::plat
