#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Core/CChangeNotify.h"

using namespace qrv;

namespace
{
class CountingListener : public CUpdateListener
{
public:
    ~CountingListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override
    {
        ++calls;
        lastSender = update != nullptr ? update->sender : nullptr;
        if (action) action(this);
    }
    std::atomic<int> calls{0};
    const void* lastSender = nullptr;
    std::function<void(CountingListener*)> action;
};

// Derives listener IDs from keys the way a store maps names to IDs.
class ScaledNotifier : public CUpdateNotifier
{
public:
    uint64_t getNotifyId(uint64_t key) override { return key * 10; }
};

// Threads that each send `notes` notifications for id 1; the caller joins them.
std::vector<std::thread> startNotifying(CUpdateNotifier& notifier, int threads, int notes)
{
    std::vector<std::thread> started;
    for (int t = 0; t < threads; ++t)
        started.emplace_back(
            [&notifier, notes]
            {
                SUpdateRecord update{nullptr, 1};
                for (int i = 0; i < notes; ++i)
                    notifier.notify(&update);
            });
    return started;
}
} // namespace

TEST(ChangeNotify, StripeHashKnownValuesAndSpread)
{
    const struct
    {
        uintptr_t address;
        int stripe;
    } cases[] = {{0x10, 36}, {0x1000, 17}, {0x55d0c0de1000, 25}, {0x7ffd12345670, 59}, {UINTPTR_MAX, 63}};
    for (const auto& c : cases)
        EXPECT_EQ(qrvNotifierStripe(reinterpret_cast<const void*>(c.address)), c.stripe) << c.address;

    // Neighbouring objects spread over every stripe.
    std::set<int> seen;
    for (uintptr_t p = 0x7f0000000000; p < 0x7f0000000000 + 64 * 64 * 16; p += 16)
        seen.insert(qrvNotifierStripe(reinterpret_cast<const void*>(p)));
    EXPECT_EQ(seen.size(), 64u);
}

TEST(ChangeNotify, NotifyCallsTheListenersOfTheRecordsId)
{
    CUpdateNotifier notifier;
    CountingListener a, b, other, zero;
    a.setNotifier(&notifier, 5);
    b.setNotifier(&notifier, 5);
    other.setNotifier(&notifier, 6);

    int owner = 0;
    SUpdateRecord update{&owner, 5};
    notifier.notify(&update);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(other.calls, 0);
    EXPECT_EQ(a.lastSender, &owner);

    // No listeners under the ID, or no record and nobody under 0: nothing happens.
    SUpdateRecord none{nullptr, 99};
    notifier.notify(&none);
    notifier.notify(nullptr);
    EXPECT_EQ(a.calls + b.calls + other.calls, 2);

    zero.setNotifier(&notifier, 0);
    notifier.notify(nullptr);
    EXPECT_EQ(zero.calls, 1);
}

TEST(ChangeNotify, AttachDetachAndReattach)
{
    ScaledNotifier notifier;
    CountingListener listener;
    listener.setNotifier(&notifier, 3);
    EXPECT_EQ(listener.listenerId(), 30u);
    listener.setNotifier(&notifier, 3); // same notifier and key: registered once, same ID
    EXPECT_EQ(notifier.listenerCount(30), 1);
    EXPECT_EQ(notifier.idCount(), 1);

    listener.setNotifier(&notifier, 4);
    EXPECT_EQ(notifier.listenerCount(30), 0);
    EXPECT_EQ(notifier.listenerCount(40), 1);
    EXPECT_EQ(notifier.idCount(), 1); // the empty ID is gone

    listener.setNotifier(nullptr, 0);
    EXPECT_EQ(listener.notifier(), nullptr);
    EXPECT_EQ(notifier.idCount(), 0);

    // Something that is no live notifier is remembered but never called into.
    alignas(16) static char notANotifier[sizeof(CUpdateNotifier)];
    auto* fake = reinterpret_cast<CUpdateNotifier*>(notANotifier);
    EXPECT_FALSE(qrvIsLiveNotifier(fake));
    listener.setNotifier(fake, 1);
    EXPECT_EQ(listener.notifier(), fake);
    listener.setNotifier(&notifier, 1);
    EXPECT_EQ(notifier.listenerCount(10), 1);
}

TEST(ChangeNotify, NotifierAndListenersDieInEitherOrder)
{
    auto listenerFirst = std::make_unique<CountingListener>();
    auto survivor = std::make_unique<CountingListener>();
    {
        CUpdateNotifier notifier;
        EXPECT_TRUE(qrvIsLiveNotifier(&notifier));
        listenerFirst->setNotifier(&notifier, 1);
        survivor->setNotifier(&notifier, 1);
        listenerFirst.reset();
        EXPECT_EQ(notifier.listenerCount(1), 1);
        survivor.reset();
        EXPECT_EQ(notifier.idCount(), 0);
    }

    auto late = std::make_unique<CountingListener>();
    auto notifier = std::make_unique<CUpdateNotifier>();
    const void* address = notifier.get();
    late->setNotifier(notifier.get(), 2);
    notifier.reset();
    EXPECT_FALSE(qrvIsLiveNotifier(address));
    EXPECT_EQ(late->notifier(), nullptr);
    late.reset(); // does not touch the freed notifier
}

TEST(ChangeNotify, CallbacksMayDetachOrDestroyTheirListener)
{
    CUpdateNotifier notifier;
    std::vector<std::unique_ptr<CountingListener>> listeners;
    for (int i = 0; i < 6; ++i)
    {
        listeners.push_back(std::make_unique<CountingListener>());
        listeners.back()->setNotifier(&notifier, 7);
    }
    listeners[1]->action = [](CountingListener* self) { self->setNotifier(nullptr, 0); };
    std::atomic<int> destroyedCalls{0};
    CountingListener* doomed = listeners[3].release();
    doomed->action = [&](CountingListener* self)
    {
        destroyedCalls = self->calls.load();
        delete self;
    };
    // One listener removes another one that may come later in the walk.
    CountingListener* victim = listeners[5].get();
    listeners[0]->action = [victim](CountingListener*) { victim->setNotifier(nullptr, 0); };

    SUpdateRecord update{nullptr, 7};
    notifier.notify(&update);
    EXPECT_EQ(destroyedCalls, 1);
    EXPECT_EQ(listeners[0]->calls, 1);
    EXPECT_EQ(listeners[1]->calls, 1);
    EXPECT_EQ(listeners[2]->calls, 1);
    EXPECT_EQ(listeners[4]->calls, 1);
    // The victim was called only if it came before listener 0 in the walk.
    EXPECT_LE(listeners[5]->calls, 1);
    EXPECT_EQ(notifier.listenerCount(7), 3);

    notifier.notify(&update);
    EXPECT_EQ(listeners[1]->calls, 1);
    EXPECT_EQ(listeners[2]->calls, 2);
}

TEST(ChangeNotify, AWalkCallsWhoeverIsAttachedWhenItGetsThere)
{
    // The walk goes in address order, which for the elements of one array is their index order.
    // Listeners 0-3 start attached under ID 7; the actor's callback changes the set once.
    using Action = std::function<void(CountingListener*, CUpdateNotifier&)>;
    const struct
    {
        const char* what;
        int actor;
        Action action;
        int expected[5];
    } cases[] = {
        {"removes a later one",
         0,
         [](CountingListener* l, CUpdateNotifier&) { l[2].setNotifier(nullptr, 0); },
         {1, 1, 0, 1, 0}},
        {"removes itself and a later one",
         1,
         [](CountingListener* l, CUpdateNotifier&)
         {
             l[1].setNotifier(nullptr, 0);
             l[3].setNotifier(nullptr, 0);
         },
         {1, 1, 1, 0, 0}},
        {"removes every listener, its ID goes",
         0,
         [](CountingListener* l, CUpdateNotifier&)
         {
             for (int i = 0; i < 4; ++i)
                 l[i].setNotifier(nullptr, 0);
         },
         {1, 0, 0, 0, 0}},
        {"attaches a later one",
         1,
         [](CountingListener* l, CUpdateNotifier& n) { l[4].setNotifier(&n, 7); },
         {1, 1, 1, 1, 1}},
        {"leaves and comes back",
         1,
         [](CountingListener* l, CUpdateNotifier& n)
         {
             l[1].setNotifier(nullptr, 0);
             l[1].setNotifier(&n, 7);
         },
         {1, 1, 1, 1, 0}},
        {"moves a later one to another ID and an earlier one past it",
         2,
         [](CountingListener* l, CUpdateNotifier& n)
         {
             l[3].setNotifier(&n, 8);
             l[0].setNotifier(nullptr, 0);
             l[0].setNotifier(&n, 7);
         },
         {1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases)
    {
        CUpdateNotifier notifier;
        CountingListener listeners[5];
        for (int i = 0; i < 4; ++i)
            listeners[i].setNotifier(&notifier, 7);
        listeners[c.actor].action = [&](CountingListener*) { c.action(listeners, notifier); };
        SUpdateRecord update{nullptr, 7};
        notifier.notify(&update);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(listeners[i].calls, c.expected[i]) << c.what << ", listener " << i;
    }
}

TEST(ChangeNotify, NotificationsReachListenersAcrossThreads)
{
    CUpdateNotifier notifier;
    CountingListener listener;
    std::atomic<int> threadsSeen{0};
    std::mutex seenMutex;
    std::set<std::thread::id> seen;
    listener.action = [&](CountingListener*)
    {
        std::lock_guard<std::mutex> guard(seenMutex);
        if (seen.insert(std::this_thread::get_id()).second) ++threadsSeen;
    };
    listener.setNotifier(&notifier, 1);

    constexpr int kThreads = 4, kNotes = 500;
    std::vector<std::thread> threads = startNotifying(notifier, kThreads, kNotes);
    // Meanwhile other listeners come and go under the same ID.
    for (int i = 0; i < 200; ++i)
    {
        CountingListener passing;
        passing.setNotifier(&notifier, 1);
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(listener.calls, kThreads * kNotes);
    EXPECT_EQ(threadsSeen, kThreads);
}

TEST(ChangeNotify, NotifierAndListenersDestroyedConcurrently)
{
    for (int round = 0; round < 300; ++round)
    {
        auto* notifier = new CUpdateNotifier;
        std::vector<CountingListener*> listeners(32);
        for (auto*& l : listeners)
        {
            l = new CountingListener;
            l->setNotifier(notifier, 1);
        }
        std::atomic<bool> go{false};
        std::thread killer(
            [&]
            {
                while (!go.load())
                {
                }
                for (auto* l : listeners)
                    delete l;
            });
        go = true;
        delete notifier;
        killer.join();
    }
}

TEST(ChangeNotify, CallbacksAttachListenersThatAnotherThreadAttachesToo)
{
    // A callback (inside a notification) and another thread both move the same listener on and off
    // the notifier. Holding the notifier's mutex during callbacks took the listener's mutex after
    // it here, and the other thread takes them the other way round.
    CUpdateNotifier notifier;
    CountingListener trigger, moved;
    trigger.action = [&](CountingListener*) { moved.setNotifier(&notifier, 2); };
    trigger.setNotifier(&notifier, 1);

    std::atomic<bool> done{false};
    std::thread mover(
        [&]
        {
            while (!done.load())
            {
                moved.setNotifier(&notifier, 3);
                moved.setNotifier(nullptr, 0);
            }
        });
    SUpdateRecord update{nullptr, 1};
    for (int i = 0; i < 2000; ++i)
        notifier.notify(&update);
    done = true;
    mover.join();
    EXPECT_EQ(trigger.calls, 2000);
    EXPECT_LE(notifier.listenerCount(2) + notifier.listenerCount(3), 1);
}

TEST(ChangeNotify, LeavingWaitsForTheListenersCallbackOnAnotherThread)
{
    // The callback runs with no lock of the notifier held; a listener destroyed meanwhile on another
    // thread must not be gone before its callback has returned.
    std::atomic<bool> entered{false}, deleting{false}, returned{false};
    struct SlowListener : CUpdateListener
    {
        SlowListener(std::atomic<bool>& e, std::atomic<bool>& d, std::atomic<bool>& r)
            : entered(e), deleting(d), returned(r)
        {
        }
        ~SlowListener() override { setNotifier(nullptr, 0); }
        void onUpdate(const SUpdateRecord*) override
        {
            entered = true;
            while (!deleting.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)listenerId(); // takes the listener's own mutex, as callbacks may
            returned = true;
        }
        std::atomic<bool>& entered;
        std::atomic<bool>& deleting;
        std::atomic<bool>& returned;
    };
    CUpdateNotifier notifier;
    auto* listener = new SlowListener(entered, deleting, returned);
    listener->setNotifier(&notifier, 1);
    std::thread notifying(
        [&]
        {
            SUpdateRecord update{nullptr, 1};
            notifier.notify(&update);
        });
    while (!entered.load())
        std::this_thread::yield();
    deleting = true;
    delete listener;
    EXPECT_TRUE(returned.load());
    notifying.join();
    EXPECT_EQ(notifier.idCount(), 0);
}

TEST(ChangeNotify, OneWalkOfANotifierAtATimeEvenAfterACallbackNotifiedItAgain)
{
    // Callbacks of ID 1 notify ID 2 of the same notifier on their own thread, then stay a while:
    // the nested walk must neither wait for itself nor let another thread's walk in when it ends.
    CUpdateNotifier notifier;
    CountingListener outer, inner;
    std::atomic<int> walking{0};
    std::atomic<int> overlaps{0};
    std::atomic<std::thread::id> walker{};
    inner.action = [&](CountingListener*)
    {
        if (walker.load() != std::this_thread::get_id()) ++overlaps;
    };
    outer.action = [&](CountingListener*)
    {
        if (walking.fetch_add(1) != 0) ++overlaps;
        walker = std::this_thread::get_id();
        SUpdateRecord nested{nullptr, 2};
        notifier.notify(&nested);
        // Long enough for the other threads to queue up behind the walk and sleep.
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        if (walker.load() != std::this_thread::get_id()) ++overlaps;
        walking.fetch_sub(1);
    };
    outer.setNotifier(&notifier, 1);
    inner.setNotifier(&notifier, 2);

    constexpr int kThreads = 4, kNotes = 300;
    std::vector<std::thread> threads = startNotifying(notifier, kThreads, kNotes);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(outer.calls, kThreads * kNotes);
    EXPECT_EQ(inner.calls, kThreads * kNotes);
    EXPECT_EQ(overlaps, 0);
}
