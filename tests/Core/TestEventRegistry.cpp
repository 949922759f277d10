#include "ObjectTestSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "Core/CNotifyServer.h"

using namespace qrvtest;

namespace
{

/// A recorder whose "act" event also runs a test-supplied action.
class CActor : public CRecorder
{
public:
    static std::function<CError*(CObject*)>& action()
    {
        static std::function<CError*(CObject*)> a;
        return a;
    }
    static CError* onAct(CObject* o, CAttrMap& args)
    {
        CAttrValue* event = qrvAttrMapFind(args, "event-name");
        trace().push_back("act " + utf8(o->getFullName()) +
                          (event ? " " + utf8(qrvAttrGetString(*event)) : ""));
        return action() ? action()(o) : nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CRecorder::setup(record);
        *qrvClassEventMapGet(record->eventHandlers, "act") = SEventEntry{nullptr, onAct, 1};
    }
};

void registerActor()
{
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {{"test:actor", qrvCreateObject<CActor>, CActor::setup},
                                                {"", nullptr, nullptr}};
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

std::string textOf(CAttrMap& map, const char* key)
{
    CAttrValue* v = qrvAttrMapFind(map, key);
    return v != nullptr ? utf8(qrvAttrGetString(*v)) : "<none>";
}

// root (registry)
//   ui (owns a test bridge, this thread)
//     s (sender), l0, l1, l2 (actors)
//   loose (no bridge above it)
class EventTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        registerActor();
        CActor::action() = nullptr;
        ui = static_cast<CBridgeOwner*>(add(root, "ui", "test:bridge-owner"));
        s = add(ui, "s", "test:actor");
        for (int i = 0; i < 3; ++i)
            l[i] = add(ui, "l", "test:actor");
        loose = add(root, "loose", "test:actor");
        byAddress.assign(l, l + 3);
        std::sort(byAddress.begin(), byAddress.end());
    }
    void TearDown() override
    {
        CActor::action() = nullptr;
        TreeTest::TearDown();
    }
    std::vector<std::string> actsInAddressOrder(const char* event)
    {
        std::vector<std::string> out;
        for (CObject* o : byAddress)
            out.push_back("act " + utf8(o->getFullName()) + " " + event);
        return out;
    }
    /// Every object listens to "first" and "second" and the first call raises "second" once: the
    /// inner drain runs what is left of the first event (with the inner map), then its own.
    void expectTheInnerDrainToTakeOver(std::vector<CObject*> objects)
    {
        std::sort(objects.begin(), objects.end());
        for (CObject* o : objects)
        {
            o->listenObject(CString("ui.s"), CString("first"), CString("act"));
            o->listenObject(CString("ui.s"), CString("second"), CString("act"));
        }
        bool raised = false;
        CActor::action() = [&](CObject*) -> CError*
        {
            if (raised) return nullptr;
            raised = true;
            return s->postEvent(CString("second"), false);
        };
        ASSERT_EQ(s->postEvent(CString("first"), false), nullptr);
        CActor::action() = nullptr;
        std::vector<std::string> expected = {"act " + utf8(objects[0]->getFullName()) + " first"};
        for (size_t i = 1; i < objects.size(); ++i)
            expected.push_back("act " + utf8(objects[i]->getFullName()) + " second");
        for (CObject* o : objects)
            expected.push_back("act " + utf8(o->getFullName()) + " second");
        EXPECT_EQ(trace(), expected);
        EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
    }
    SEventSender* senderEntry(const char* name)
    {
        auto* node = root->eventRegistry()->senders.find(name);
        return node != nullptr ? node->value : nullptr;
    }

    CBridgeOwner* ui = nullptr;
    CObject* s = nullptr;
    CObject* l[3] = {};
    CObject* loose = nullptr;
    std::vector<CObject*> byAddress;
};

} // namespace

TEST_F(EventTest, RunEventByName)
{
    CAttrMap args;
    qrvAttrSetFromText(*qrvAttrMapGet(args, "k"), CString("v"));
    ASSERT_EQ(s->runEvent(CString("ping"), args), nullptr); // handler without arguments ignores the map
    ASSERT_EQ(s->runEvent(CString("echo")), nullptr);       // handler with arguments gets an empty map
    ASSERT_EQ(s->runEvent(CString("echo"), args), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping ui.s", "echo ui.s", "echo ui.s k=v"}));

    CError* e = s->runEvent(CString("nope"));
    EXPECT_EQ(errorLines(e)[0], "Unknown event 'nope'.");
    EXPECT_NE(errorLines(e)[1].find(" // ui.s"), std::string::npos);
    qrvFreeError(e);
    e = s->runEvent(CString("boom"));
    EXPECT_EQ(errorLines(e).size(), 3u);
    EXPECT_EQ(errorLines(e)[0], "boom");
    qrvFreeError(e);
}

TEST_F(EventTest, ListenersOnTheRaisingThreadRunAfterTheWalkInAddressOrder)
{
    for (CObject* o : l)
        o->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    CAttrMap args;
    ASSERT_EQ(s->postEventArgs(CString("changed"), args, false), nullptr);
    EXPECT_EQ(trace(), actsInAddressOrder("changed"));
    EXPECT_EQ(textOf(args, "sender"), "ui.s");
    EXPECT_EQ(textOf(args, "event-name"), "changed");
    EXPECT_EQ(textOf(args, "listener"), "<none>"); // only bridged listeners leave these
    EXPECT_TRUE(ui->bridge.posted.empty());
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
}

TEST_F(EventTest, EventsWithoutListeners)
{
    CAttrMap args;
    ASSERT_EQ(l[0]->postEventArgs(CString("changed"), args, false), nullptr);
    EXPECT_EQ(args.count(), 0); // nobody listens to this sender

    l[1]->listenObject(CString("ui.s"), CString("other"), CString("act"));
    ASSERT_EQ(s->postEventArgs(CString("changed"), args, false), nullptr);
    EXPECT_EQ(args.count(), 2);
    EXPECT_TRUE(trace().empty());

    // An object outside any bridge never receives dispatched events.
    loose->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    ASSERT_EQ(s->postEvent(CString("changed"), true), nullptr);
    EXPECT_TRUE(trace().empty());
    EXPECT_TRUE(ui->bridge.posted.empty());
}

TEST_F(EventTest, RegistrationRules)
{
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("ping")); // the first stays
    {
        LogCapture log;
        l[1]->listenObject(CString("ui.s"), CString("changed"), CString("nope"));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"Event handler 'nope' not found in listenObject(). // ui.l#1"}));
    }
    EXPECT_EQ(l[1]->listenRegistrations().count(), 0);
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"act ui.l changed"}));

    // Unregistering the last listener removes the sender entry; registering again makes it anew.
    EXPECT_NE(senderEntry("ui.s"), nullptr);
    l[0]->unlistenObject(CString("ui.s"), CString("changed"));
    EXPECT_EQ(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(l[0]->listenRegistrations().count(), 0);
    l[0]->unlistenObject(CString("ui.s"), CString("changed")); // again: nothing to do
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    ASSERT_NE(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(senderEntry("ui.s")->useCount.load(), 1u);

    // Destroying a listener unlistens everything it registered.
    l[0]->destroy();
    EXPECT_EQ(senderEntry("ui.s"), nullptr);
    trace().clear();
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    EXPECT_TRUE(trace().empty());
}

TEST_F(EventTest, AnArgumentMapKeptBetweenPostsCarriesEachPostsNames)
{
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    l[0]->listenObject(CString("ui.s"), CString("moved"), CString("act"));
    l[1]->listenObject(CString("ui.l"), CString("changed"), CString("act"));
    CAttrMap args;
    struct Post
    {
        CObject* sender;
        const char* event;
        const char* senderName;
    };
    const Post posts[] = {{s, "changed", "ui.s"},
                          {s, "changed", "ui.s"},
                          {l[0], "changed", "ui.l"},
                          {s, "moved", "ui.s"},
                          {l[0], "changed", "ui.l"}};
    for (const Post& post : posts)
    {
        trace().clear();
        ASSERT_EQ(post.sender->postEventArgs(CString(post.event), args, false), nullptr);
        EXPECT_EQ(textOf(args, "sender"), post.senderName);
        EXPECT_EQ(textOf(args, "event-name"), post.event);
        EXPECT_EQ(trace().size(), 1u) << post.senderName << " " << post.event;
    }
    // A name held as another form of value is set again, not taken as already there.
    qrvAttrStore(*qrvAttrMapGet(args, "sender"), CAttrValue::ofInt(7));
    ASSERT_EQ(s->postEventArgs(CString("changed"), args, false), nullptr);
    EXPECT_EQ(textOf(args, "sender"), "ui.s");

    // Dispatches hand back every use they took: only the registrations remain.
    EXPECT_EQ(senderEntry("ui.s")->useCount.load(), 2u);
    EXPECT_EQ(senderEntry("ui.l")->useCount.load(), 1u);
    l[1]->unlistenObject(CString("ui.l"), CString("changed"));
    EXPECT_EQ(senderEntry("ui.l"), nullptr);
}

TEST_F(EventTest, AHandlerThatUnregistersALaterListenerPreventsItsCall)
{
    for (CObject* o : l)
        o->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    CObject* first = byAddress[0];
    CObject* victim = byAddress[1];
    CActor::action() = [&](CObject* o) -> CError*
    {
        if (o == first) victim->unlistenObject(CString("ui.s"), CString("changed"));
        return nullptr;
    };
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"act " + utf8(first->getFullName()) + " changed",
                                                 "act " + utf8(byAddress[2]->getFullName()) + " changed"}));
}

TEST_F(EventTest, HandlersRunWithoutTheSendersMutex)
{
    // A handler that raises an event of another object takes that sender's mutex; were its own
    // sender's still held, a reverse path elsewhere would invert the two.
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    int taken = -1;
    CActor::action() = [&](CObject*) -> CError*
    {
        std::recursive_mutex& mutex = senderEntry("ui.s")->mutex;
        std::thread other(
            [&]
            {
                taken = mutex.try_lock() ? 1 : 0;
                if (taken == 1) mutex.unlock();
            });
        other.join();
        return nullptr;
    };
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
}

TEST_F(EventTest, AHandlerRaisingAnotherEventOfTheSameSender)
{
    expectTheInnerDrainToTakeOver(byAddress);
}

TEST_F(EventTest, CallsLeftByAnInnerDispatchRunInTheOuterDrain)
{
    // The outer drain has taken its last call when the inner dispatch queues two and stops at the
    // first one's error: the one left behind still runs (with the outer map) before the outer
    // dispatch returns.
    l[0]->listenObject(CString("ui.s"), CString("first"), CString("act"));
    l[1]->listenObject(CString("ui.s"), CString("second"), CString("act"));
    l[2]->listenObject(CString("ui.s"), CString("second"), CString("act"));
    CObject* failing = std::min(l[1], l[2]);
    CObject* left = std::max(l[1], l[2]);
    CActor::action() = [&](CObject* o) -> CError*
    {
        if (o == l[0])
        {
            CError* inner = s->postEvent(CString("second"), false);
            EXPECT_NE(inner, nullptr);
            qrvFreeError(inner);
            return nullptr;
        }
        return o == failing ? qrvMakeError(nullptr, "test", 3, qrvEmptyString, "inner failed") : nullptr;
    };
    ASSERT_EQ(s->postEvent(CString("first"), false), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"act " + utf8(l[0]->getFullName()) + " first",
                                                 "act " + utf8(failing->getFullName()) + " second",
                                                 "act " + utf8(left->getFullName()) + " first"}));
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
}

TEST_F(EventTest, ARemovalWhileCallsAreTakenSkipsOnlyTheRemovedListener)
{
    // The calls of a dispatch are taken together and run one by one: a listener removed after that,
    // on this thread or another, still loses its call; one that removes itself as the last of them
    // keeps the others' bookkeeping intact for a dispatch it raises next.
    for (CObject* o : l)
    {
        o->listenObject(CString("ui.s"), CString("changed"), CString("act"));
        o->listenObject(CString("ui.s"), CString("other"), CString("act"));
    }
    struct SCase
    {
        const char* what;
        bool otherThread;
    };
    for (const SCase& c : {SCase{"this thread", false}, SCase{"another thread", true}})
    {
        SCOPED_TRACE(c.what);
        trace().clear();
        CObject* first = byAddress[0];
        CObject* victim = byAddress[1];
        CActor::action() = [&](CObject* o) -> CError*
        {
            if (o != first) return nullptr;
            auto unlisten = [&] { victim->unlistenObject(CString("ui.s"), CString("changed")); };
            if (c.otherThread)
                std::thread(unlisten).join();
            else
                unlisten();
            return nullptr;
        };
        ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
        EXPECT_EQ(trace(),
                  (std::vector<std::string>{"act " + utf8(first->getFullName()) + " changed",
                                            "act " + utf8(byAddress[2]->getFullName()) + " changed"}));
        EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
        victim->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    }

    trace().clear();
    CObject* last = byAddress[2];
    bool raised = false;
    CActor::action() = [&](CObject* o) -> CError*
    {
        if (o != last || raised) return nullptr;
        raised = true;
        o->unlistenObject(CString("ui.s"), CString("changed"));
        // The drain still holds the three calls by their places in the queue.
        EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 3);
        return s->postEvent(CString("other"), false);
    };
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    std::vector<std::string> expected = actsInAddressOrder("changed");
    for (const auto& line : actsInAddressOrder("other"))
        expected.push_back(line);
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
}

TEST_F(EventTest, MoreListenersThanOneBatchRunOnceEachInQueueOrder)
{
    // Forty listeners: more than a drain takes at once, also when an inner dispatch takes over what
    // the outer one has not run.
    std::vector<CObject*> many(l, l + 3);
    for (int i = 0; i < 37; ++i)
        many.push_back(add(ui, "m", "test:actor"));
    expectTheInnerDrainToTakeOver(many);

    trace().clear();
    std::sort(many.begin(), many.end());
    ASSERT_EQ(s->postEvent(CString("first"), false), nullptr);
    std::vector<std::string> expected;
    for (CObject* o : many)
        expected.push_back("act " + utf8(o->getFullName()) + " first");
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
}

TEST_F(EventTest, ForcedEventsGoThroughTheBridge)
{
    l[0]->listenObject(CString("ui.s"), CString("tick"), CString("act"));
    l[1]->listenObject(CString("ui.s"), CString("tick"), CString("echo"));
    ASSERT_EQ(s->postEvent(CString("tick"), true), nullptr);
    EXPECT_TRUE(trace().empty());
    ASSERT_EQ(ui->bridge.posted.size(), 2u);
    for (auto& posted : ui->bridge.posted)
    {
        EXPECT_EQ(textOf(posted, "sender"), "ui.s");
        EXPECT_EQ(textOf(posted, "event-name"), "tick");
        const std::string listener = textOf(posted, "listener");
        CObject* target = listener == "ui.l" ? l[0] : l[1];
        EXPECT_EQ(textOf(posted, "listener-proc"), target == l[0] ? "act" : "echo");
        CAttrValue* id = qrvAttrMapFind(posted, "listener-id");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->type, kAttrInt);
        EXPECT_EQ(uint32_t(id->intForm), target->listenerId());
    }
}

TEST_F(EventTest, ListenersOfAnotherThreadGetTheEventThroughTheirBridge)
{
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    CError* e = nullptr;
    std::thread other([&] { e = s->postEvent(CString("changed"), false); });
    other.join();
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(trace().empty());
    ASSERT_EQ(ui->bridge.posted.size(), 1u);
    EXPECT_EQ(textOf(ui->bridge.posted[0], "listener"), "ui.l");
}

TEST_F(EventTest, UsesTakenAndHandedBackOnManyThreadsBalance)
{
    // Dispatches on two threads while a third keeps adding and removing the only listener (one
    // outside any bridge, so nothing is delivered): every use comes back and the entry goes with the
    // last registration, never earlier.
    (void)s->getFullName();
    (void)loose->getFullName();
    constexpr int kRounds = 20000;
    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};
    auto post = [&]
    {
        while (!stop.load())
            if (CError* e = s->postEvent(CString("changed"), false))
            {
                qrvFreeError(e);
                ++errors;
            }
    };
    std::thread a(post), b(post);
    // A poster that keeps the entry between dispatches: its use holds the entry through the churn.
    std::thread kept(
        [&]
        {
            SEventSenderKeep keep;
            CEventRegistry* registry = s->eventRegistry();
            const CString name = s->getFullName();
            CAttrMap args;
            while (!stop.load())
                if (CError* e = qrvEventRegistryDispatch(registry, name, CString("changed"), args, false,
                                                         nullptr, nullptr, &keep))
                {
                    qrvFreeError(e);
                    ++errors;
                }
            qrvEventRegistryDropSender(keep);
        });
    std::thread churn(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                loose->listenObject(CString("ui.s"), CString("changed"), CString("act"));
                loose->unlistenObject(CString("ui.s"), CString("changed"));
            }
            loose->listenObject(CString("ui.s"), CString("changed"), CString("act"));
            stop = true;
        });
    churn.join();
    a.join();
    b.join();
    kept.join();
    EXPECT_EQ(errors.load(), 0);
    ASSERT_NE(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(senderEntry("ui.s")->useCount.load(), 1u);
    loose->unlistenObject(CString("ui.s"), CString("changed"));
    EXPECT_EQ(senderEntry("ui.s"), nullptr);
}

TEST_F(EventTest, ABridgeErrorEndsTheWalkAndQueuedCallsWaitForTheNextDrain)
{
    // An owner made on another thread: its listeners are reached through its bridge.
    CBridgeOwner* other = nullptr;
    std::thread([&] { other = static_cast<CBridgeOwner*>(add(root, "other", "test:bridge-owner")); }).join();
    ASSERT_NE(other, nullptr);
    for (CObject* o : l)
        o->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    other->listenObject(CString("ui.s"), CString("changed"), CString("echo"));
    other->bridge.failNext = true;
    const auto before =
        std::count_if(byAddress.begin(), byAddress.end(), [&](CObject* o) { return o < other; });

    CError* e = s->postEvent(CString("changed"), false);
    ASSERT_NE(e, nullptr);
    const auto lines = errorLines(e);
    EXPECT_EQ(lines[0], "post failed");
    EXPECT_NE(lines.back().find(" // ui.s"), std::string::npos);
    qrvFreeError(e);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), before);

    // The next dispatch of the sender on this thread runs the calls left behind, then its own.
    other->unlistenObject(CString("ui.s"), CString("changed"));
    ASSERT_EQ(s->postEvent(CString("again"), false), nullptr);
    EXPECT_EQ(trace().size(), size_t(before));
    ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
    EXPECT_EQ(trace().size(), size_t(before) + 3);
    for (const auto& line : trace())
        EXPECT_EQ(line.rfind("act ui.l", 0), 0u) << line;
}

TEST_F(EventTest, HandlerErrorsComeBackWithTheSendersRecord)
{
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("boom"));
    l[1]->listenObject(CString("ui.s"), CString("changed"), CString("boom"));
    CError* e = s->postEvent(CString("changed"), false);
    ASSERT_NE(e, nullptr);
    const auto lines = errorLines(e);
    // The handler's own record, then the sender's: no runEvent record for a directly run call.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "boom");
    EXPECT_EQ(lines[1], "test( 2 )");
    EXPECT_NE(lines[2].find(" // ui.s"), std::string::npos);
    qrvFreeError(e);
    // The drain ended at the error; the second call runs with the next dispatch.
    e = s->postEvent(CString("unrelated"), false);
    ASSERT_NE(e, nullptr);
    qrvFreeError(e);
    EXPECT_EQ(s->postEvent(CString("unrelated"), false), nullptr);
}

TEST_F(EventTest, AKeptSenderEntryFollowsItsNameAndRegistry)
{
    SEventSenderKeep keep;
    CAttrMap args;
    auto post = [&](const char* sender)
    {
        return qrvEventRegistryDispatch(root->eventRegistry(), CString(sender), CString("changed"), args,
                                        false, nullptr, nullptr, &keep);
    };
    // Nobody listening: nothing is kept or touched; the entry a listener makes is then kept, and
    // stays for the keep when the listener goes.
    ASSERT_EQ(post("ui.s"), nullptr);
    EXPECT_EQ(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(args.count(), 0);
    l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    ASSERT_EQ(post("ui.s"), nullptr);
    EXPECT_EQ(senderEntry("ui.s")->useCount.load(), 2u);
    l[0]->unlistenObject(CString("ui.s"), CString("changed"));
    ASSERT_EQ(post("ui.s"), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"act ui.l changed"}));
    ASSERT_NE(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(senderEntry("ui.s")->useCount.load(), 1u);
    // A listener added again is found through the kept entry.
    l[2]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
    ASSERT_EQ(post("ui.s"), nullptr);
    EXPECT_EQ(trace().back(), "act ui.l#2 changed");
    l[2]->unlistenObject(CString("ui.s"), CString("changed"));

    // Another name: the old entry is let go, the new one's listeners get the event.
    l[1]->listenObject(CString("ui.l#1"), CString("changed"), CString("act"));
    ASSERT_EQ(post("ui.l#1"), nullptr);
    EXPECT_EQ(senderEntry("ui.s"), nullptr);
    EXPECT_EQ(trace().back(), "act ui.l#1 changed");
    EXPECT_EQ(senderEntry("ui.l#1")->useCount.load(), 2u);

    // Another registry: the first one's entry is let go; a registry destroyed under a keep is not
    // touched when the keep goes.
    CEventRegistry* other = qrvEventRegistryInit();
    qrvEventRegistryAddListener(other, l[1], CString("act"), CString("ui.l#1"), CString("changed"),
                                SEventEntry{nullptr, CActor::onAct, 1});
    ASSERT_EQ(qrvEventRegistryDispatch(other, CString("ui.l#1"), CString("changed"), args, false, nullptr,
                                       nullptr, &keep),
              nullptr);
    EXPECT_EQ(senderEntry("ui.l#1")->useCount.load(), 1u);
    EXPECT_EQ(trace().size(), 4u);
    EXPECT_EQ(keep.registry, other);
    qrvEventRegistryDestroy(other);
    qrvEventRegistryDropSender(keep);
    EXPECT_EQ(keep.sender, nullptr);
    ASSERT_EQ(post("ui.l#1"), nullptr);
    EXPECT_EQ(trace().size(), 5u);
    qrvEventRegistryDropSender(keep);
    EXPECT_EQ(senderEntry("ui.l#1")->useCount.load(), 1u);
}

TEST_F(EventTest, RegistryIdsAndTheNotifyServer)
{
    CEventRegistry* first = qrvEventRegistryInit();
    CEventRegistry* second = qrvEventRegistryInit();
    EXPECT_EQ(second->id, first->id + 1);
    EXPECT_EQ(qrvEventRegistryFind(first->id), first);
    EXPECT_EQ(qrvEventRegistryFind(second->id), second);
    const int32_t gone = second->id;
    qrvEventRegistryDestroy(first);
    qrvEventRegistryDestroy(second);
    EXPECT_EQ(qrvEventRegistryFind(gone), nullptr);

    l[0]->listenObject(CString("dialog"), CString("done"), CString("act"));
    CAttrMap args;
    EXPECT_EQ(qrvNotifyServer().start(CString("Maker Product")), nullptr);
    EXPECT_EQ(qrvNotifyServer().notify(gone, CString("dialog"), CString("done"), args), nullptr);
    EXPECT_EQ(args.count(), 0);
    EXPECT_EQ(qrvNotifyServer().notify(s->getEventRegistryId(), CString("dialog"), CString("done"), args),
              nullptr);
    EXPECT_TRUE(trace().empty()); // always forced through the bridge
    ASSERT_EQ(ui->bridge.posted.size(), 1u);
    EXPECT_EQ(textOf(ui->bridge.posted[0], "sender"), "dialog");
    EXPECT_EQ(textOf(ui->bridge.posted[0], "listener-proc"), "act");
    const uint32_t n = qrvNotifyServer().takeRequestNumber();
    EXPECT_EQ(qrvNotifyServer().takeRequestNumber(), n + 1);
}

class NoRegistryTest : public TreeTest
{
protected:
    bool withRegistry() const override { return false; }
};

TEST_F(NoRegistryTest, TreesWithoutARegistryDispatchNothing)
{
    CObject* s = add(root, "s", "test:recorder");
    CObject* l = add(root, "l", "test:recorder");
    EXPECT_EQ(l->listenerId(), kNoListenerId);
    l->listenObject(CString("s"), CString("changed"), CString("ping"));
    EXPECT_EQ(l->listenRegistrations().count(), 1); // recorded, so release can undo it
    CAttrMap args;
    EXPECT_EQ(s->postEventArgs(CString("changed"), args, false), nullptr);
    EXPECT_EQ(s->postEvent(CString("changed"), true), nullptr);
    EXPECT_EQ(args.count(), 0);
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(s->getEventRegistryId(), -1);
    std::thread::id owner;
    CObjectEventBridge* bridge = nullptr;
    EXPECT_EQ(s->getEventBridge(owner, bridge), nullptr);
    EXPECT_EQ(bridge, nullptr);
}

TEST_F(EventTest, SendBridgeEventNeverRunsInsideTheCall)
{
    CAttrMap args;
    l[0]->sendBridgeEvent(CString("someone"), CString("act"), args);
    EXPECT_TRUE(trace().empty());
    ASSERT_EQ(ui->bridge.posted.size(), 1u);
    CAttrMap& request = ui->bridge.posted[0];
    EXPECT_EQ(textOf(request, "sender"), "someone");
    EXPECT_EQ(textOf(request, "listener"), "ui.l");
    EXPECT_EQ(textOf(request, "listener-proc"), "act");
    EXPECT_EQ(uint32_t(qrvAttrMapFind(request, "listener-id")->intForm), l[0]->listenerId());

    // Outside any bridge nothing happens; a failed post goes to the log.
    loose->sendBridgeEvent(CString(""), CString("act"), args);
    LogCapture log;
    ui->bridge.failNext = true;
    l[0]->sendBridgeEvent(CString(""), CString("act"), args);
    EXPECT_EQ(ui->bridge.posted.size(), 1u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "post failed");
}

TEST_F(EventTest, ReleaseChildBridgedDestroysLaterOnTheParentsBridge)
{
    CObject* child = add(l[1], "child", "test:recorder");
    trace().clear();
    child->sendReleaseChildBridged();
    EXPECT_EQ(l[1]->children().count(), 1); // still alive after the call
    ASSERT_EQ(ui->bridge.posted.size(), 1u);
    CAttrMap request = ui->bridge.posted[0];
    EXPECT_EQ(textOf(request, "sender"), "ui.l#1.child");
    EXPECT_EQ(textOf(request, "listener"), "ui.l#1");
    EXPECT_EQ(textOf(request, "listener-proc"), "release-child-bridged");

    // What the owner thread does with the request.
    CObject* listener = ui->findObject(CString(textOf(request, "listener").c_str()));
    ASSERT_EQ(listener, l[1]);
    ASSERT_EQ(listener->runEvent(CString(textOf(request, "listener-proc").c_str()), request), nullptr);
    EXPECT_EQ(l[1]->children().count(), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"release ui.l#1.child", "delete ui.l#1.child"}));
    // Delivered twice: the object is gone, nothing happens.
    EXPECT_EQ(listener->runEvent(CString("release-child-bridged"), request), nullptr);
}

TEST_F(EventTest, TheCheckForListenersFollowsEveryRegistrationAndRemoval)
{
    CEventRegistry* registry = root->eventRegistry();
    auto heard = [&](const char* event) { return registry->mayDispatch(CString("ui.s"), CString(event)); };
    auto onOtherThread = [](const std::function<void()>& step) { std::thread(step).join(); };
    // A listener of another event of the sender does not make this one heard.
    l[2]->listenObject(CString("ui.s"), CString("other"), CString("act"));
    // Listeners come and go between posts, here and on another thread; each post reaches exactly those
    // registered then, and the check says no only when there are none.
    const struct
    {
        const char* step;
        std::function<void()> change;
        std::vector<CObject*> listening;
    } steps[] = {
        {"none yet", [] {}, {}},
        {"l0 listens",
         [&] { l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act")); },
         {l[0]}},
        {"l1 listens elsewhere",
         [&]
         { onOtherThread([&] { l[1]->listenObject(CString("ui.s"), CString("changed"), CString("act")); }); },
         {l[0], l[1]}},
        {"l0 leaves", [&] { l[0]->unlistenObject(CString("ui.s"), CString("changed")); }, {l[1]}},
        {"l1 leaves elsewhere",
         [&] { onOtherThread([&] { l[1]->unlistenObject(CString("ui.s"), CString("changed")); }); },
         {}},
        {"l0 again, then destroyed",
         [&]
         {
             l[0]->listenObject(CString("ui.s"), CString("changed"), CString("act"));
             ASSERT_TRUE(heard("changed"));
             l[0]->destroy();
         },
         {}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.step);
        step.change();
        EXPECT_EQ(heard("changed"), !step.listening.empty());
        trace().clear();
        ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
        std::vector<CObject*> sorted = step.listening;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> expected;
        for (CObject* o : sorted)
            expected.push_back("act " + utf8(o->getFullName()) + " changed");
        EXPECT_EQ(trace(), expected);
    }
    EXPECT_TRUE(heard("other"));
    EXPECT_FALSE(heard("changed"));
}

TEST_F(EventTest, TheCheckTakesNamesAsTheirCompareDoes)
{
    // Names equal to "ui.s" for the sender map: the same characters at 32 bits, and a longer text that
    // reads as "ui.s" up to its zero character. Listening under either is listening to ui.s.
    CString wide("ui.s");
    ASSERT_TRUE(qrvStringWiden(wide, wide.length()));
    CString zero("ui.s");
    qrvStringAppendChar(zero, '\0');
    qrvStringAppendC(zero, "tail");
    CString longName("ui.sender-with-a-long-name");
    CString longWide = longName;
    ASSERT_TRUE(qrvStringWiden(longWide, longWide.length()));
    for (const CString* name : {&wide, &zero})
    {
        ASSERT_TRUE(*name == CString("ui.s"));
        l[0]->listenObject(*name, CString("changed"), CString("act"));
        EXPECT_TRUE(root->eventRegistry()->mayDispatch(CString("ui.s"), CString("changed")));
        trace().clear();
        ASSERT_EQ(s->postEvent(CString("changed"), false), nullptr);
        EXPECT_EQ(trace(), (std::vector<std::string>{"act " + utf8(l[0]->getFullName()) + " changed"}));
        l[0]->unlistenObject(*name, CString("changed"));
        EXPECT_FALSE(root->eventRegistry()->mayDispatch(CString("ui.s"), CString("changed")));
    }
    l[1]->listenObject(longWide, CString("changed"), CString("act"));
    EXPECT_TRUE(root->eventRegistry()->mayDispatch(longName, CString("changed")));
}

TEST_F(EventTest, APostNobodyHearsStillRunsTheCallsThatWait)
{
    // The first listener's handler posts an event nobody listens to: the other calls of the outer
    // dispatch run inside that post, before the handler goes on, as any dispatch of the sender runs them.
    for (CObject* o : l)
        o->listenObject(CString("ui.s"), CString("first"), CString("act"));
    bool raised = false;
    CActor::action() = [&](CObject*) -> CError*
    {
        if (raised) return nullptr;
        raised = true;
        CError* e = s->postEvent(CString("unheard"), false);
        trace().push_back("posted");
        return e;
    };
    ASSERT_EQ(s->postEvent(CString("first"), false), nullptr);
    // The inner dispatch runs them with its own map, as it does for an event with listeners.
    std::vector<std::string> expected = actsInAddressOrder("unheard");
    expected[0] = "act " + utf8(byAddress[0]->getFullName()) + " first";
    expected.push_back("posted");
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(senderEntry("ui.s")->pendingCalls.count(), 0);
    EXPECT_EQ(root->eventRegistry()->queuedSenders.load(), 0);
}
