/*
 * Checks how timers with the same interval share one group and one system timer on the run loop. A
 * test gives its timers a rate, advances the loop and compares the senders a probe noted, which
 * ticked() returns and clears. Within a group, order-asc decides first and joining order second.
 * Timers may rest, fail or be destroyed in the middle of a pass, and a group that runs out of
 * timers takes its system timer off the loop. The last fixture uses a bridge that stores its
 * posts, so that a pass can be seen before it is delivered.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "UpdateTimerTestSupport.h"

using namespace qrvtest;

namespace
{

// root
//   ui (standard event bridge)
//     window-shared-data (timer groups)
//     timers and probes
class UpdateTimerTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        registerUITimerCreators();
        shared = static_cast<CTestTimerRegistry*>(add(ui, "window-shared-data", "test:timer-registry"));
        probe = add(ui, "probe", "test:probe");
    }

    // order-asc is set before init() runs. The timer comes back in no group: it joins one when a
    // test sets fps or interval.
    CUpdateTimer* timer(const char* name, int order = 0)
    {
        CObject* t = nullptr;
        CError* e = ui->addChild(CString("ui:update-timer"), CString(name), &t);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
        setText(t, "order-asc", std::to_string(order).c_str());
        for (auto step : {&CObject::init, &CObject::createChildren, &CObject::initChilds})
            qrvFreeError((t->*step)());
        probe->listenObject(t->getFullName(), CString("tick"), CString("note"));
        return static_cast<CUpdateTimer*>(t);
    }

    // Clearing the notes lets each check see just the ticks since the last one.
    std::vector<std::string> ticked()
    {
        std::vector<std::string> out;
        for (const Note& n : notes())
            out.push_back(n.sender);
        notes().clear();
        return out;
    }

    CTestTimerRegistry* shared = nullptr;
    CObject* probe = nullptr;
};

} // namespace

TEST_F(UpdateTimerTest, RateAndIntervalGiveWholeMilliseconds)
{
    struct Case
    {
        const char* attribute;
        const char* value;
        uint32_t ms;
    };
    const Case cases[] = {
        {"fps", "40", 25},     {"fps", "0", 1000000},   {"fps", "-3", 1000000},    {"fps", "2000", 1},
        {"fps", "30", 33},     {"fps", "abc", 1000000}, {"interval", "0.0004", 1}, {"interval", "0.0125", 13},
        {"interval", "-1", 1}, {"interval", "2", 2000},
    };
    // One timer goes through all rows, so fps and interval replace each other and the last one
    // written counts. 1000 / 30 = 33.3 gives 33, and 0.0125 s = 12.5 ms gives 13. Results below 1
    // ms become 1, and an fps that is zero, negative or no number gives 1000000 ms.
    CUpdateTimer* t = timer("t");
    EXPECT_EQ(t->interval(), CUpdateTimer::kNoInterval);
    for (const Case& c : cases)
    {
        setText(t, c.attribute, c.value);
        EXPECT_EQ(t->interval(), c.ms) << c.attribute << "=" << c.value;
        CUpdateTimerGroup* group = shared->groups.findGroup(c.ms);
        ASSERT_NE(group, nullptr) << c.attribute << "=" << c.value;
        EXPECT_EQ(group->getAttrInt("interval"), int32_t(c.ms));
        // The timer left its previous group, which went with it.
        EXPECT_EQ(shared->groups.groups().count(), 1);
    }
}

TEST_F(UpdateTimerTest, TicksInAscendingOrderJoinOrderWithinAnOrderFromTheBridge)
{
    // render joins first but ticks last, as 1000 sorts after 0; first and second tie and keep the
    // order they joined in.
    CUpdateTimer* render = timer("render", 1000);
    CUpdateTimer* first = timer("first", 0);
    CUpdateTimer* second = timer("second", 0);
    for (CUpdateTimer* t : {render, first, second})
        setText(t, "fps", "40");
    ASSERT_EQ(shared->groups.groups().count(), 1);
    CObject* systemTimer = shared->groups.findGroup(25)->findChild(CString("system-timer"));
    ASSERT_NE(systemTimer, nullptr);
    EXPECT_DOUBLE_EQ(systemTimer->getAttrDouble("interval"), 0.025);

    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.first", "ui.second", "ui.render"}));
    // The same rate again moves nothing.
    setText(first, "fps", "40");
    loop->advance(0.025);
    // Leaving and joining again would have put ui.first behind ui.second.
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.first", "ui.second", "ui.render"}));
    // A new interval moves the timer to a group of its own.
    setText(second, "interval", "0.05");
    EXPECT_EQ(shared->groups.groups().count(), 2);
    // In 50 ms the 25 ms group passes twice and the 50 ms group once. Which of them goes first at
    // the shared moment is left open, so ui.second is taken out before the order is compared.
    loop->advance(0.05);
    std::vector<std::string> all = ticked();
    std::vector<std::string> ofFirstGroup;
    for (const std::string& name : all)
        if (name != "ui.second") ofFirstGroup.push_back(name);
    EXPECT_EQ(ofFirstGroup, (std::vector<std::string>{"ui.first", "ui.render", "ui.first", "ui.render"}));
    EXPECT_EQ(all.size() - ofFirstGroup.size(), 1u);
}

TEST_F(UpdateTimerTest, LastTimerOfAnIntervalTakesItsGroupAndSystemTimer)
{
    CUpdateTimer* a = timer("a");
    CUpdateTimer* b = timer("b");
    setText(a, "fps", "10");
    setText(b, "fps", "10");
    CUpdateTimerGroup* group = shared->groups.findGroup(100);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(loop->timerCount(), 1);
    a->destroy();
    // The same pointer shows that the group went on with b and was not built anew.
    EXPECT_EQ(shared->groups.findGroup(100), group);
    b->destroy();
    EXPECT_EQ(shared->groups.findGroup(100), nullptr);
    EXPECT_EQ(shared->findChild(CString("group-timer")), nullptr);
    EXPECT_EQ(loop->timerCount(), 0);
    loop->advance(0.5);
    EXPECT_TRUE(ticked().empty());
}

TEST_F(UpdateTimerTest, RestingTimersArePassedOverAndAllRestingStopsTheSystemTimerUntilOneWakes)
{
    CUpdateTimer* render = timer("render", 1000);
    CUpdateTimer* a = timer("a");
    CUpdateTimer* b = timer("b");
    for (CUpdateTimer* t : {render, a, b})
        setText(t, "fps", "40");
    CUpdateTimerGroup* group = shared->groups.findGroup(25);
    ASSERT_NE(group, nullptr);

    a->setResting(true);
    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.b", "ui.render"}));
    EXPECT_EQ(loop->timerCount(), 1);

    // Every timer resting: one pass finds nothing to tick and the loop loses the group's timer.
    b->setResting(true);
    render->setResting(true);
    loop->advance(0.025);
    EXPECT_TRUE(ticked().empty());
    EXPECT_TRUE(group->isAsleep());
    EXPECT_EQ(loop->timerCount(), 0);
    loop->advance(0.1);
    EXPECT_TRUE(ticked().empty());

    // A waking timer keeps its place among the others and ticks one interval later.
    a->setResting(false);
    // b is still resting and stays out of the list. The first waking starts the system timer; the
    // second must not add another, hence the count of 1.
    render->setResting(false);
    EXPECT_FALSE(group->isAsleep());
    EXPECT_EQ(loop->timerCount(), 1);
    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.a", "ui.render"}));

    // An awake timer joining a sleeping group wakes it.
    a->setResting(true);
    render->setResting(true);
    loop->advance(0.025);
    ASSERT_TRUE(group->isAsleep());
    CUpdateTimer* c = timer("c");
    setText(c, "fps", "40");
    EXPECT_EQ(loop->timerCount(), 1);
    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.c"}));
    // A resting timer that joins does not.
    c->destroy();
    // Without c the rest are all at rest, so one more pass puts the group to sleep; it lives on
    // because those timers still belong to it.
    loop->advance(0.025);
    ASSERT_TRUE(group->isAsleep());
    CUpdateTimer* d = timer("d");
    // Resting has to come before the rate: setting fps joins the group, and an awake timer would
    // wake it.
    d->setResting(true);
    setText(d, "fps", "40");
    EXPECT_TRUE(group->isAsleep());
    EXPECT_EQ(loop->timerCount(), 0);
}

TEST_F(UpdateTimerTest, FailingTickEndsThePassAndIsLogged)
{
    CUpdateTimer* a = timer("a");
    CUpdateTimer* b = timer("b");
    // Its handler for ui.a's tick fails, which must keep the pass from reaching b.
    CObject* failing = add(ui, "failing", "test:probe");
    failing->listenObject(CString("ui.a"), CString("tick"), CString("boom"));
    setText(a, "fps", "40");
    setText(b, "fps", "40");
    LogCapture log;
    loop->advance(0.025);
    // "b" waits for the next pass.
    for (const std::string& name : ticked())
        EXPECT_EQ(name, "ui.a");
    // The loop above also accepts no tick at all, since the failing listener may be served before
    // the probe.
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line == "boom";
    EXPECT_TRUE(logged);
    failing->unlistenObject(CString("ui.a"), CString("tick"));
    loop->advance(0.025);
    // The registry may still hand "a"'s interrupted delivery to the probe first; "b" ticks once.
    const std::vector<std::string> second = ticked();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), "ui.b");
    EXPECT_EQ(std::count(second.begin(), second.end(), "ui.b"), 1);
}

namespace
{

// A tick listener that destroys the objects named by its "victims" attribute.
class CDestroyer : public CRecorder
{
public:
    // Names are looked up one at a time while the tick is delivered, so a name whose object has
    // already gone is skipped.
    static CError* onKill(CObject* o)
    {
        CStringList names;
        qrvStringSplit(o->getAttrStringC("victims"), names, ' ', true, true);
        for (CString* name : names)
            if (CObject* victim = o->findObject(*name)) victim->destroy();
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CRecorder::setup(record);
        *qrvClassEventMapGet(record->eventHandlers, "kill") = SEventEntry{onKill, nullptr, 0};
    }
};

} // namespace

TEST_F(UpdateTimerTest, TimersLeavingDuringAPassDoNotTickAndAnEmptiedGroupGoesLater)
{
    static const qrvCreatorEntry table[] = {
        {"test:destroyer", qrvCreateObject<CDestroyer>, CDestroyer::setup},
        {"", nullptr, nullptr},
    };
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;

    CUpdateTimer* a = timer("a");
    CUpdateTimer* b = timer("b");
    CUpdateTimer* c = timer("c");
    for (CUpdateTimer* t : {a, b, c})
        setText(t, "fps", "40");
    // b dies in a's tick before its own turn comes; c must still tick, so the pass has to cope
    // with a group that shrinks under it.
    CObject* killer = add(ui, "killer", "test:destroyer");
    setText(killer, "victims", "ui.b");
    killer->listenObject(CString("ui.a"), CString("tick"), CString("kill"));
    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.a", "ui.c"}));

    // The tick of the group's last timers destroys them all: the group outlives its pass.
    setText(killer, "victims", "ui.a ui.c");
    // a is destroyed by a listener of its own tick, and c with it before its turn, so one tick is
    // noted.
    loop->advance(0.025);
    EXPECT_EQ(ticked(), (std::vector<std::string>{"ui.a"}));
    // The lookup has let go of the group by the end of the advance; the object itself is looked
    // for after the loop has run out of work.
    EXPECT_EQ(shared->groups.findGroup(25), nullptr);
    loop->runUntilIdle();
    EXPECT_EQ(shared->findChild(CString("group-timer")), nullptr);
    EXPECT_EQ(loop->timerCount(), 0);
}

namespace
{

// root
//   ui (a bridge that keeps what it is given)
//     window-shared-data
class UpdateTimerBridgeTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        registerUITimerCreators();
        loop = std::make_unique<qrv::plat::HeadlessRunLoop>(clock);
        qrv::plat::attachRunLoop(loop.get());
        ui = static_cast<CBridgeOwner*>(add(root, "ui", "test:bridge-owner"));
        shared = static_cast<CTestTimerRegistry*>(add(ui, "window-shared-data", "test:timer-registry"));
    }
    void TearDown() override
    {
        // The tree goes first, while its timers can still leave the attached loop; then the loop
        // is detached and freed.
        TreeTest::TearDown();
        root = nullptr;
        qrv::plat::attachRunLoop(nullptr);
        loop.reset();
    }

    // Declared before the loop that is built on it, so it is destroyed after it.
    qrv::plat::ManualClock clock;
    std::unique_ptr<qrv::plat::HeadlessRunLoop> loop;
    CBridgeOwner* ui = nullptr;
    CTestTimerRegistry* shared = nullptr;
};

} // namespace

TEST_F(UpdateTimerBridgeTest, APassRunsFromTheBridgeNeverInsideTheSystemTimer)
{
    CObject* t = add(ui, "t", "ui:update-timer");
    CObject* listener = add(ui, "l");
    listener->listenObject(CString("ui.t"), CString("tick"), CString("ping"));
    setText(t, "fps", "40");
    trace().clear();
    // The interval is over, yet no listener has run: the system timer has merely left a post on
    // the bridge.
    loop->advance(0.025);
    EXPECT_TRUE(trace().empty());
    ASSERT_EQ(ui->bridge.posted.size(), 1u);
    CAttrMap& posted = ui->bridge.posted[0];
    EXPECT_EQ(utf8(qrvAttrGetString(*qrvAttrMapGet(posted, "listener-proc"))), "system-timer-tick");
    // Delivered, the pass ticks the timer's listener at once.
    CObject* group = root->findObject(qrvAttrGetString(*qrvAttrMapGet(posted, "listener")));
    // The post names its receiver, so the test plays the bridge and runs the event on that object
    // with the stored arguments.
    ASSERT_NE(group, nullptr);
    CError* e = group->runEvent(CString("system-timer-tick"), posted);
    EXPECT_EQ(e, nullptr);
    qrvFreeError(e);
    EXPECT_EQ(trace(), (std::vector<std::string>{"ping ui.l"}));
}
