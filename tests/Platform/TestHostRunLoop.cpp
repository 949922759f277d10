// The host's run loop as the framework's, under the small VST3 host's IRunLoop.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Host/HostRunLoop.h"
#include "host/HostContext.h"

using namespace qrv::plat;

namespace
{

// Gives each test a host of its own. Calling runOnce() makes one pass of the host's loop by hand,
// so a test decides when timers, descriptors and posts are served.
class HostRunLoopTest : public ::testing::Test
{
protected:
    // The attached loop is shared beyond the fixture, so one left behind by a test that stopped
    // early must not reach the next test.
    void TearDown() override { detachRunLoop(attachedRunLoop()); }
    qrv::host::CHostContext host;
    qrv::host::CHostContext* context = &host;
};

} // namespace

TEST_F(HostRunLoopTest, TimersAndWatchesBecomeTheHostsHandlers)
{
    auto loop = std::make_unique<HostRunLoop>(context);
    ASSERT_TRUE(loop->isValid());
    EXPECT_EQ(context->eventHandlerCount(), 1u) << "the loop's own wake-up descriptor";
    std::vector<std::string> log;
    const auto a = loop->addTimer(0.025, [&] { log.push_back("a"); });
    // Declared ahead of addTimer so that the tick can capture it by reference and read the id
    // assigned after the call returns.
    RunLoop::TimerId b = 0;
    b = loop->addTimer(0.5,
                       [&]
                       {
                           log.push_back("b");
                           loop->removeTimer(b); // a tick may remove its own timer
                       });
    // An interval of 0 is refused with id 0, and the host's timer count stays at two.
    EXPECT_EQ(loop->addTimer(0, [] {}), 0u);
    EXPECT_EQ(context->timerCount(), 2u);
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int ready = 0;
    const auto watch = loop->watchFd(fd,
                                     [&](int f)
                                     {
                                         uint64_t v;
                                         // Reading resets the eventfd's counter. Without it the
                                         // descriptor would stay readable and the next pass would
                                         // call this handler again.
                                         EXPECT_EQ(read(f, &v, sizeof v), ssize_t(sizeof v));
                                         ++ready;
                                     });
    // One pass ticks both timers although their intervals differ, so the test does not wait for
    // real time. The second timer is gone afterwards.
    context->runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(context->timerCount(), 1u);
    EXPECT_EQ(ready, 0);
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    context->runOnce();
    EXPECT_EQ(ready, 1);
    // The first timer ticked in both passes and the second only in the first, which makes three.
    EXPECT_EQ(log.size(), 3u);
    loop->unwatchFd(watch);
    loop->removeTimer(a);
    EXPECT_EQ(context->timerCount(), 0u);
    // What is left is the loop's own wake-up descriptor.
    EXPECT_EQ(context->eventHandlerCount(), 1u);
    for (int i = 0; i < 3; ++i)
        context->runOnce(); // retired handlers are freed on later passes
    // Counted after the clean-up passes, so that the difference below comes from destroying the
    // loop alone.
    const auto refs = context->referenceCount();
    loop.reset();
    EXPECT_EQ(context->eventHandlerCount(), 0u);
    EXPECT_EQ(context->referenceCount(), refs - 1) << "the loop lets go of the host's loop";
    close(fd);
}

TEST_F(HostRunLoopTest, PostsFromAnyThreadRunInOrderOnTheOwner)
{
    HostRunLoop loop(context);
    EXPECT_TRUE(loop.isOwnerThread());
    std::vector<int> order;
    std::thread::id ranOn;
    std::thread poster(
        [&]
        {
            EXPECT_FALSE(loop.isOwnerThread());
            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE(loop.post(
                    [&, i]
                    {
                        order.push_back(i);
                        ranOn = std::this_thread::get_id();
                    }));
        });
    // Joining first means all hundred posts are queued before the host's pass, and that order is
    // no longer shared between running threads.
    poster.join();
    EXPECT_TRUE(order.empty()) << "nothing runs inside post";
    context->runOnce();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(HostRunLoopTest, FrameworkTimersFollowTheAttachedHostLoop)
{
    int ticks = 0;
    RunLoopTimer timer([&] { ++ticks; });
    // Started while no loop is attached; the timer waits and registers itself once attachRunLoop()
    // is called.
    timer.start(1.0 / 40);
    {
        HostRunLoop loop(context);
        attachRunLoop(&loop);
        EXPECT_TRUE(timer.isRegistered());
        context->runOnce();
        EXPECT_EQ(ticks, 1);
        EXPECT_TRUE(postToAttachedRunLoop([&] { ticks += 10; }));
        context->runOnce();
        // One tick from the first pass, one from the second, and 10 from the posted function.
        EXPECT_EQ(ticks, 12);
    }
    // The loop detached itself and left nothing behind in the host.
    EXPECT_EQ(attachedRunLoop(), nullptr);
    EXPECT_FALSE(timer.isRegistered());
    EXPECT_EQ(context->timerCount(), 0u);
    EXPECT_EQ(context->eventHandlerCount(), 0u);
}

TEST_F(HostRunLoopTest, WithoutAHostLoopNothingIsRegistered)
{
    HostRunLoop loop(nullptr);
    EXPECT_FALSE(loop.isValid());
    // Without a host the loop refuses work, with false or id 0, instead of queueing what could not
    // run.
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_EQ(loop.addTimer(1, [] {}), 0u);
    // 0 is not taken as a scale, so the value stays at 1.
    loop.setContentScale(0);
    EXPECT_EQ(loop.contentScale(), 1.0);
    loop.setContentScale(2);
    EXPECT_EQ(loop.contentScale(), 2.0);
}

TEST_F(HostRunLoopTest, WhatATickPostsRunsWhenTheTickReturnsWithoutWakingTheHostAgain)
{
    // Held by pointer so that a tick can destroy the loop from inside its own call.
    auto loop = std::make_unique<HostRunLoop>(context);
    std::vector<std::string> log;
    bool destroy = false;
    loop->addTimer(0.025,
                   [&]
                   {
                       // Posted before the tick writes its own entry, yet logged after it: a post
                       // waits until the running handler has returned.
                       loop->post([&] { log.push_back("posted"); });
                       log.push_back("tick");
                       // A tick may destroy the loop: its posts are dropped and the loop is not touched.
                       if (destroy) loop.reset();
                   });
    // The timer alone runs: the loop's descriptor is not left readable for the post.
    EXPECT_EQ(context->runOnce(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "posted"}));
    EXPECT_EQ(context->runOnce(), 1);
    EXPECT_EQ(log.size(), 4u);
    destroy = true;
    context->runOnce();
    EXPECT_EQ(loop, nullptr);
    // Two passes left four entries and the last tick adds one. Its post was dropped together with
    // the loop.
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), "tick");
    EXPECT_EQ(context->timerCount(), 0u);
    EXPECT_EQ(context->eventHandlerCount(), 0u);
}

TEST_F(HostRunLoopTest, EveryAfterHandlerHookRunsInOrderHoweverManyThereAre)
{
    // Counts on both sides of what a pass keeps on the stack; the first hook takes the last off.
    for (const size_t count : {size_t(1), size_t(2), size_t(4), size_t(5), size_t(9)})
    {
        auto loop = std::make_unique<HostRunLoop>(context);
        std::vector<size_t> ran;
        std::vector<RunLoop::AfterId> ids(count, 0);
        for (size_t i = 0; i < count; ++i)
            ids[i] = loop->addAfterHandlers(
                [&, i]
                {
                    ran.push_back(i);
                    if (i == 0 && count > 1) loop->removeAfterHandlers(ids[count - 1]);
                });
        std::vector<size_t> expected;
        // Expects every index but the last, since the first hook removes that one before its turn:
        // five hooks give 0 to 3. A single hook removes nothing, so 0 stays expected.
        for (size_t i = 0; i + 1 < count || (count == 1 && i == 0); ++i)
            expected.push_back(i);
        // On the second pass the first hook removes an id that is already gone, which must change
        // nothing.
        for (int pass = 0; pass < 2; ++pass)
        {
            ran.clear();
            // The hooks follow other handlers, so an empty post gives the pass something to run.
            ASSERT_TRUE(loop->post([] {}));
            context->runOnce();
            EXPECT_EQ(ran, expected) << count << " hooks, pass " << pass;
        }
    }
}

TEST_F(HostRunLoopTest, AfterHandlerHooksRunAfterTicksReadyDescriptorsAndPosts)
{
    auto loop = std::make_unique<HostRunLoop>(context);
    std::vector<std::string> log;
    // Filled in after the first hook is added; that hook reads it by reference when it runs.
    RunLoop::AfterId second = 0;
    bool dropSecond = false;
    const auto first = loop->addAfterHandlers(
        [&]
        {
            log.push_back("after");
            // A hook may take another off before its turn in the same pass.
            if (dropSecond) loop->removeAfterHandlers(second);
        });
    second = loop->addAfterHandlers([&] { log.push_back("second"); });
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(loop->addAfterHandlers(nullptr), 0u);

    const auto timer = loop->addTimer(0.025, [&] { log.push_back("tick"); });
    context->runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"tick", "after", "second"}));
    loop->removeTimer(timer);
    for (int i = 0; i < 3; ++i)
        context->runOnce(); // retired handlers freed; their passes run the hooks too
    log.clear();

    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const auto watch = loop->watchFd(fd,
                                     [&](int f)
                                     {
                                         uint64_t v;
                                         EXPECT_EQ(read(f, &v, sizeof v), ssize_t(sizeof v));
                                         log.push_back("ready");
                                     });
    const uint64_t one = 1;
    ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
    // From here the first hook takes the second off in the middle of a pass, so it is missing from
    // this log and the later ones.
    dropSecond = true;
    context->runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "after"}));
    log.clear();

    loop->removeAfterHandlers(12345); // unknown ids are ignored
    ASSERT_TRUE(loop->post([&] { log.push_back("posted"); }));
    context->runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"posted", "after"}));
    log.clear();

    // Nothing runs once its hook is removed, and a loop without a host offers none.
    loop->removeAfterHandlers(first);
    ASSERT_TRUE(loop->post([&] { log.push_back("posted"); }));
    context->runOnce();
    EXPECT_EQ(log, (std::vector<std::string>{"posted"}));
    EXPECT_EQ(HostRunLoop(nullptr).addAfterHandlers([] {}), 0u);
    // The watch and the loop go before the descriptor is closed, so the host is not left polling a
    // number that is closed or reused.
    loop->unwatchFd(watch);
    loop.reset();
    close(fd);
}

// A bounded hook has to run at least as often as its interval says. A loop timer with an interval
// no longer than that does the job with its ticks; otherwise the loop registers a timer of its
// own. The host's timer count tells which case holds.
TEST_F(HostRunLoopTest, BoundedHooksHaveATimerOnlyWhileNoTimerOfTheLoopTicksOftenEnough)
{
    auto loop = std::make_unique<HostRunLoop>(context);
    int unbounded = 0, bounded = 0;
    const auto plain = loop->addAfterHandlers([&] { ++unbounded; });
    EXPECT_EQ(context->timerCount(), 0u) << "a hook without a bound waits for other handlers";
    const auto hook = loop->addAfterHandlers([&] { ++bounded; }, 0.1);
    ASSERT_NE(hook, 0u);
    EXPECT_EQ(context->timerCount(), 1u);
    context->runOnce();
    EXPECT_EQ(bounded, 1) << "the hooks' own timer runs them";
    // The hooks' timer serves the unbounded hook as well, because a pass runs both.
    EXPECT_EQ(unbounded, 1);

    // A slower timer does not meet the bound; one as fast does, from its first tick on.
    const auto slow = loop->addTimer(0.5, [] {});
    context->runOnce();
    // 0.5 is longer than the bound of 0.1, so the hooks' timer stays beside the slow one.
    EXPECT_EQ(context->timerCount(), 2u);
    const auto fast = loop->addTimer(0.1, [] {});
    context->runOnce();
    // The count is the same as before, but the fast timer has taken the place of the hooks' own.
    EXPECT_EQ(context->timerCount(), 2u) << "the slow timer and the fast one";

    // The fast one gone, the next pass (the one its removal wakes) brings the hooks' timer back.
    loop->removeTimer(fast);
    context->runOnce();
    EXPECT_EQ(context->timerCount(), 2u) << "the slow timer and the hooks' own";
    bounded = 0;
    context->runOnce();
    // At least one rather than exactly one, since the slow timer may tick in this pass too.
    EXPECT_GE(bounded, 1);

    loop->removeAfterHandlers(hook);
    // The timer goes with the last bounded hook at once, without waiting for a pass.
    EXPECT_EQ(context->timerCount(), 1u) << "no bounded hook, no timer of its own";
    loop->removeAfterHandlers(plain);
    loop->removeTimer(slow);
    for (int i = 0; i < 3; ++i)
        context->runOnce();
    EXPECT_EQ(context->timerCount(), 0u);
    loop.reset();
    EXPECT_EQ(context->eventHandlerCount(), 0u);

    // A loop destroyed while its hooks' timer runs leaves nothing behind.
    loop = std::make_unique<HostRunLoop>(context);
    loop->addAfterHandlers([] {}, 0.1);
    EXPECT_EQ(context->timerCount(), 1u);
    // No pass runs in between, so the destructor itself has to unregister the hooks' timer.
    loop.reset();
    EXPECT_EQ(context->timerCount(), 0u);
}
