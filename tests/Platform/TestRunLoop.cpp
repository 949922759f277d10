/*
 * Checks the timers, posted tasks and descriptor watches of HeadlessRunLoop, and how RunLoopTimer
 * objects follow the attached loop. Timer tests mostly step a ManualClock with advance(), which
 * makes due times exact; the others use the real clock with runUntilIdle() or run(). A
 * RunLoopTimer registers with whichever loop attachRunLoop() has set, while addTimer(), watchFd()
 * and post() act on one loop directly. The attached loop is state shared between tests, so the
 * fixture clears it after each.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/HeadlessRunLoop.h"

using namespace qrv::plat;

namespace
{
// Nanoseconds in a millisecond, since the clock is read in nanoseconds.
constexpr int64_t kMs = 1000000;

// Every test leaves no loop attached, whatever it did.
class RunLoopTest : public ::testing::Test
{
protected:
    // Runs after the test body's locals are gone. A destroyed loop has already detached itself, so
    // the argument can be null here.
    void TearDown() override { detachRunLoop(attachedRunLoop()); }
};
} // namespace

TEST_F(RunLoopTest, TimerAt40FpsTicksEvery25ms)
{
    ManualClock clock;
    HeadlessRunLoop loop(clock);
    std::vector<int64_t> ticks;
    RunLoopTimer timer([&] { ticks.push_back(clock.nowNanos()); });
    timer.start(1.0 / 40);
    attachRunLoop(&loop);

    for (int i = 1; i <= 4; ++i)
    {
        // The first step stops short of the due time and the second reaches it: after turn i the
        // clock stands at i * 25 ms.
        ASSERT_TRUE(loop.advance(0.010));
        ASSERT_TRUE(loop.advance(0.015));
        EXPECT_EQ(ticks.size(), size_t(i));
    }
    ASSERT_TRUE(loop.advance(0.1)); // one large step still ticks at each due time
    // The 100 ms step holds four more due times, 125, 150, 175 and 200 ms, and the clock shows
    // each of them while its tick runs.
    ASSERT_EQ(ticks.size(), 8u);
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], int64_t(i + 1) * 25 * kMs);

    HeadlessRunLoop realClock;
    // Only a loop with a manual clock can be stepped; on the real clock the call is refused.
    EXPECT_FALSE(realClock.advance(0.1));
}

TEST_F(RunLoopTest, TimersWaitForALoopAndFollowTheAttachedOne)
{
    ManualClock clock;
    int ticks = 0;
    RunLoopTimer early([&] { ++ticks; });
    early.start(0.01);
    EXPECT_TRUE(early.isStarted());
    EXPECT_FALSE(early.isRegistered()); // no loop yet

    auto first = std::make_unique<HeadlessRunLoop>(clock);
    attachRunLoop(first.get());
    EXPECT_TRUE(early.isRegistered());
    EXPECT_EQ(first->timerCount(), 1);
    first->advance(0.01);
    EXPECT_EQ(ticks, 1);

    // Destroying the loop takes the timer off it; the next loop gets it again.
    first.reset();
    EXPECT_EQ(attachedRunLoop(), nullptr);
    EXPECT_FALSE(early.isRegistered());
    HeadlessRunLoop second(clock);
    attachRunLoop(&second);
    EXPECT_EQ(second.timerCount(), 1);
    // Both loops share the clock, which already stands at 10 ms, so this step reaches 20 ms and
    // brings one tick.
    second.advance(0.01);
    EXPECT_EQ(ticks, 2);

    early.start(0.02); // restart: still one registration
    EXPECT_EQ(second.timerCount(), 1);
    early.start(0); // a non-positive interval stops it
    EXPECT_FALSE(early.isStarted());
    EXPECT_EQ(second.timerCount(), 0);
}

TEST_F(RunLoopTest, TimerDestroyedAnyWayLeavesItsLoop)
{
    ManualClock clock;
    HeadlessRunLoop loop(clock);
    attachRunLoop(&loop);

    auto plain = std::make_unique<RunLoopTimer>([] {});
    plain->start(0.01);
    auto stopped = std::make_unique<RunLoopTimer>([] {});
    stopped->start(0.01);
    stopped->stop();
    // The stopped timer is off the loop although its object lives on; the one left is destroyed
    // while still running.
    EXPECT_EQ(loop.timerCount(), 1);
    plain.reset();
    EXPECT_EQ(loop.timerCount(), 0);

    // A timer that destroys itself from its own tick, and one that stops itself.
    int selfTicks = 0;
    std::unique_ptr<RunLoopTimer> self;
    self = std::make_unique<RunLoopTimer>(
        [&]
        {
            ++selfTicks;
            // Destroys the timer whose callback is running, so nothing of the timer may be used
            // after this, and the loop must not go back to it.
            self.reset();
        });
    self->start(0.01);
    // Captured by reference and read only on a tick, so it can be set after the timer is built.
    RunLoopTimer* stopper = nullptr;
    RunLoopTimer stopsItself([&] { stopper->stop(); });
    stopper = &stopsItself;
    stopsItself.start(0.01);
    EXPECT_EQ(loop.timerCount(), 2);
    // 50 ms would hold five ticks of each 10 ms timer; both must be gone after their first.
    loop.advance(0.05);
    EXPECT_EQ(selfTicks, 1);
    EXPECT_EQ(self, nullptr);
    EXPECT_FALSE(stopsItself.isStarted());
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST_F(RunLoopTest, LoopTimersInDueOrderAndRemovedDuringDispatch)
{
    ManualClock clock;
    HeadlessRunLoop loop(clock);
    std::vector<char> order;
    // The first callback captures this by reference and uses it at 20 ms, long after the second
    // addTimer() has filled it in.
    RunLoop::TimerId slow = 0;
    // Ties run in order of creation: a's tick at 20 ms comes before b's and removes it.
    loop.addTimer(0.01,
                  [&]
                  {
                      order.push_back('a');
                      if (clock.nowNanos() == 20 * kMs) loop.removeTimer(slow);
                  });
    slow = loop.addTimer(0.02, [&] { order.push_back('b'); });
    loop.addTimer(0.015, [&] { order.push_back('c'); });
    // Id 0 means that no timer was made, here because the interval is not positive.
    EXPECT_EQ(loop.addTimer(0, [] {}), 0u);
    EXPECT_EQ(loop.addTimer(-1, [] {}), 0u);
    loop.advance(0.03);
    // a at 10 ms, c at 15, a at 20 (which removes b, due at the same moment), then a and c
    // together at 30, with a first because it was created first.
    EXPECT_EQ(std::string(order.begin(), order.end()), "acaac");
    loop.removeTimer(12345); // unknown: ignored
}

TEST_F(RunLoopTest, PostsFromOtherThreadsRunOnTheOwnerInOrder)
{
    HeadlessRunLoop loop;
    EXPECT_TRUE(loop.isOwnerThread());
    constexpr int kThreads = 4, kPosts = 1000;
    // Needs no lock: the workers only post, and the tasks that append run on the owner after the
    // workers have been joined.
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offOwner{0};
    std::atomic<bool> workerIsOwner{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                if (loop.isOwnerThread()) workerIsOwner = true;
                for (int i = 0; i < kPosts; ++i)
                    ASSERT_TRUE(loop.post(
                        [&, t, i]
                        {
                            if (!loop.isOwnerThread()) ++offOwner;
                            seen[t].push_back(i);
                        }));
            });
    for (auto& th : threads)
        th.join();
    // The return value counts the tasks run: all 4000 have been waiting until now.
    EXPECT_EQ(loop.runUntilIdle(), kThreads * kPosts);
    EXPECT_FALSE(workerIsOwner);
    EXPECT_EQ(offOwner, 0);
    // Order is checked within each posting thread; between threads none is expected.
    for (const auto& s : seen)
    {
        ASSERT_EQ(s.size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i)
            EXPECT_EQ(s[i], i);
    }

    // A task posted from a task runs in the same pass; pending posts are dropped with the loop.
    int chained = 0;
    loop.post([&] { loop.post([&] { ++chained; }); });
    loop.runUntilIdle();
    EXPECT_EQ(chained, 1);
    // chained is declared after the loop and so ends before it; running this task while the loop
    // is destroyed would write to a dead variable.
    loop.post([&] { ++chained; });
}

TEST_F(RunLoopTest, DescriptorWatches)
{
    HeadlessRunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    const RunLoop::WatchId watch = loop.watchFd(fds[0],
                                                [&](int fd)
                                                {
                                                    char buffer[16];
                                                    const ssize_t n = read(fd, buffer, sizeof buffer);
                                                    if (n > 0) received.append(buffer, size_t(n));
                                                });
    // A negative descriptor is refused with id 0.
    EXPECT_EQ(loop.watchFd(-1, [](int) {}), 0u);
    EXPECT_EQ(loop.runUntilIdle(), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    EXPECT_EQ(loop.runUntilIdle(), 1);
    EXPECT_EQ(received, "abc");

    loop.unwatchFd(watch);
    // With the watch removed, this byte stays unread in the pipe and received does not change.
    ASSERT_EQ(write(fds[1], "d", 1), 1);
    loop.runUntilIdle();
    EXPECT_EQ(received, "abc");

    // A descriptor closed while watched is dropped instead of spinning the loop.
    loop.watchFd(fds[0], [](int) {});
    close(fds[0]);
    close(fds[1]);
    loop.runUntilIdle();
    EXPECT_EQ(loop.watchCount(), 0);
}

TEST_F(RunLoopTest, RealPollLoopWakesForPostsDescriptorsAndTimers)
{
    HeadlessRunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<std::string> events;
    int ticks = 0;
    RunLoop::TimerId timer = 0;
    loop.watchFd(fds[0],
                 [&](int fd)
                 {
                     char c = 0;
                     if (read(fd, &c, 1) == 1) events.push_back(std::string("fd:") + c);
                     // A timer on the real clock ends the loop after three ticks.
                     timer = loop.addTimer(0.001,
                                           [&]
                                           {
                                               if (++ticks < 3) return;
                                               events.push_back("ticks");
                                               loop.removeTimer(timer);
                                               loop.quit();
                                           });
                 });
    std::thread worker(
        [&]
        {
            loop.post([&] { events.push_back("post"); });
            ASSERT_EQ(write(fds[1], "x", 1), 1);
        });
    loop.run();
    worker.join();
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(events.size(), 3u);
    // The post and the descriptor event may come in either order, so only the last entry is fixed.
    EXPECT_EQ(events[2], "ticks");

    // A quit that comes before run() is not lost.
    std::thread quitter([&] { loop.quit(); });
    // Joined first so that the quit surely comes before run(). If it were forgotten, nothing would
    // end run() and the test would hang.
    quitter.join();
    loop.run();
}
