/*
 * Drives the queued timer through a run loop that the tests step with advance, so tick times can
 * be compared exactly. A test makes a timer, sets its rate through the fps or interval attribute
 * and lets probe objects listen to its tick; tickTimes then reads the notes they left. The loop's
 * own timer count is compared with isInstalled, because the two can differ while no loop is
 * attached.
 */
#include "BridgeTestSupport.h"

#include <functional>
#include <string>

using namespace qrvtest;

namespace
{

constexpr int64_t kMs = 1000000;

/// A loop that refuses every timer, as a host may.
class RefusingLoop final : public qrv::plat::RunLoop
{
public:
    // Id 0 means that no timer was made; the timer object turns it into the error seen by whoever
    // set the attribute.
    TimerId addTimer(double, std::function<void()>) override { return 0; }
    void removeTimer(TimerId) override {}
    WatchId watchFd(int, std::function<void(int)>) override { return 0; }
    void unwatchFd(WatchId) override {}
    bool post(std::function<void()>) override { return false; }
    bool isOwnerThread() const override { return true; }
};

class TimerTest : public BridgeTest
{
protected:
    CTimerQueued* addTimer(const char* name = "timer")
    {
        return static_cast<CTimerQueued*>(add(ui, name, "core:timer"));
    }
    void set(CObject* o, const char* name, const char* text)
    {
        // The returned error belongs to the caller, so its text has to be read before it is freed.
        CError* e = o->setAttributeText(CString(name), CString(text), true);
        EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        qrvFreeError(e);
    }
    std::vector<int64_t> tickTimes() const
    {
        std::vector<int64_t> out;
        for (const Note& n : notes())
            out.push_back(n.nanos);
        return out;
    }
};

} // namespace

TEST_F(TimerTest, At40FpsTicksEvery25msToEveryListenerOnTheMainThread)
{
    CTimerQueued* timer = addTimer();
    CObject* p = add(ui, "p", "test:probe");
    CObject* failing = add(ui, "f", "test:probe");
    p->listenObject(CString("ui.timer"), CString("tick"), CString("note"));
    failing->listenObject(CString("ui.timer"), CString("tick"), CString("boom"));
    set(timer, "fps", "40");
    EXPECT_DOUBLE_EQ(timer->interval(), 0.025);

    LogCapture log;
    // Each round stops 1 ms short of the due time and then reaches it. The four rounds give ticks
    // at 25, 50, 75 and 100 ms, and the single step after them gives four more.
    for (int i = 0; i < 4; ++i)
    {
        loop->advance(0.024);
        loop->advance(0.001);
    }
    loop->advance(0.1); // one long step still ticks at each due time
    EXPECT_EQ(tickTimes(), (std::vector<int64_t>{25 * kMs, 50 * kMs, 75 * kMs, 100 * kMs, 125 * kMs,
                                                 150 * kMs, 175 * kMs, 200 * kMs}));
    for (const Note& n : notes())
    {
        EXPECT_EQ(n.thread, std::this_thread::get_id());
        EXPECT_EQ(n.sender, "ui.timer");
    }
    // The failing listener's errors are logged and do not stop the timer.
    int booms = 0;
    for (const std::string& line : log.lines())
        booms += line == "boom";
    EXPECT_EQ(booms, 8);
}

TEST_F(TimerTest, IntervalFromFpsOrInterval)
{
    struct Case
    {
        const char* attribute;
        const char* value;
        double interval;
    };
    // The interval is 1 / fps but at least 0.001 s: 5000 would give 0.0002 and is raised. An fps
    // that is zero, negative or not a number gives 1000 s, while a zero or negative interval gives
    // the 0.001 s minimum. High precision leaves the interval at 0, which means no timer in the
    // loop.
    const Case cases[] = {
        {"fps", "40", 0.025},          {"fps", "5000", 0.001},   {"fps", "0", 1000},
        {"fps", "-3", 1000},           {"fps", "fast", 1000},    {"interval", "0", 0.001},
        {"interval", "-2", 0.001},     {"interval", "0.3", 0.3}, {"is-high-precision", "true", 0},
        {"is-high-precision", "1", 0},
    };
    for (const Case& c : cases)
    {
        CTimerQueued* timer = addTimer("t");
        set(timer, c.attribute, c.value);
        EXPECT_DOUBLE_EQ(timer->interval(), c.interval) << c.attribute << "=" << c.value;
        const bool wanted = c.interval > 0;
        EXPECT_EQ(timer->isInstalled(), wanted) << c.attribute << "=" << c.value;
        EXPECT_EQ(loop->timerCount(), wanted ? 1 : 0) << c.attribute << "=" << c.value;
        // Each case needs a fresh timer and a loop count that starts from zero.
        timer->destroy();
    }
}

TEST_F(TimerTest, TheLastOfFpsAndIntervalDecidesAndOnlyAChangeRestartsTheTimer)
{
    CTimerQueued* timer = addTimer();
    CObject* p = add(ui, "p", "test:probe");
    p->listenObject(CString("ui.timer"), CString("tick"), CString("note"));
    set(timer, "fps", "40");
    loop->advance(0.020);
    set(timer, "fps", "40.0"); // the same interval: the tick is not pushed back
    set(timer, "interval", "0.025");
    // Only 5 ms are left of the first interval. Had either of the two settings restarted the timer
    // at 20 ms, the tick would come at 45 ms instead of 25.
    loop->advance(0.005);
    EXPECT_EQ(tickTimes(), (std::vector<int64_t>{25 * kMs}));

    loop->advance(0.010);
    set(timer, "interval", "0.05"); // restarted: the next tick one full new interval later
    // The change happens at 35 ms, so the next tick is due at 35 + 50 = 85; this step ends at 95,
    // before the one at 135.
    loop->advance(0.060);
    EXPECT_EQ(tickTimes(), (std::vector<int64_t>{25 * kMs, 85 * kMs}));
    EXPECT_EQ(loop->timerCount(), 1);
}

TEST_F(TimerTest, AFreshTimerNeverTicks)
{
    CTimerQueued* timer = addTimer();
    CObject* p = add(ui, "p", "test:probe");
    p->listenObject(CString("ui.timer"), CString("tick"), CString("note"));
    // Five times the 1000 s that a bad fps gives, so a timer started with that interval would be
    // noticed.
    loop->advance(5000);
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_EQ(loop->timerCount(), 0);
    EXPECT_TRUE(notes().empty());
}

TEST_F(TimerTest, ADestroyedTimerLeavesTheLoopWhicheverWayItGoes)
{
    const std::vector<std::pair<const char*, std::function<void(CTimerQueued*)>>> ways = {
        {"destroy", [](CTimerQueued* t) { t->destroy(); }},
        {"release and delete",
         [](CTimerQueued* t)
         {
             t->release();
             // Deleting by hand needs the detach first, or the parent would keep a pointer to the
             // deleted child.
             t->detachFromParent();
             delete t;
         }},
        {"delete without release",
         [](CTimerQueued* t)
         {
             t->detachFromParent();
             delete t;
         }},
        {"stopTimer", [](CTimerQueued* t) { t->stopTimer(); }},
        {"parent destroyed", [this](CTimerQueued* t) { t->parent()->destroy(); }},
    };
    for (const auto& [way, end] : ways)
    {
        CObject* holder = add(ui, "holder", "test:plain");
        CTimerQueued* timer = static_cast<CTimerQueued*>(add(holder, "timer", "core:timer"));
        set(timer, "fps", "100");
        // Without a timer in the loop beforehand, the zero count after the end would prove
        // nothing.
        ASSERT_EQ(loop->timerCount(), 1) << way;
        end(timer);
        EXPECT_EQ(loop->timerCount(), 0) << way;
        loop->advance(0.05); // nothing left to fire into freed memory
        // The holder is looked up by name because the last way has already destroyed it and the
        // pointer would dangle. Removing it also frees the name for the next round.
        if (ui->findChild(CString("holder")) != nullptr) ui->findChild(CString("holder"))->destroy();
    }
}

TEST_F(TimerTest, ATimerSetBeforeALoopExistsTicksOnceOneIsAttached)
{
    qrv::plat::detachRunLoop(loop.get());
    CTimerQueued* timer = addTimer();
    CObject* p = add(ui, "p", "test:probe");
    p->listenObject(CString("ui.timer"), CString("tick"), CString("note"));
    set(timer, "fps", "40");
    // Installed means here that the timer wants to run; the loop learns of it on attaching.
    EXPECT_TRUE(timer->isInstalled());
    EXPECT_EQ(loop->timerCount(), 0);

    qrv::plat::attachRunLoop(loop.get());
    EXPECT_EQ(loop->timerCount(), 1);
    loop->advance(0.050);
    EXPECT_EQ(tickTimes(), (std::vector<int64_t>{25 * kMs, 50 * kMs}));
}

TEST_F(TimerTest, ALoopThatRefusesTheTimerIsReportedToWhoeverSetTheAttribute)
{
    RefusingLoop refusing;
    qrv::plat::attachRunLoop(&refusing);
    CTimerQueued* timer = addTimer();
    CError* e = timer->setAttributeText(CString("fps"), CString("40"), true);
    ASSERT_NE(e, nullptr);
    const std::vector<std::string> lines = errorLines(e);
    qrvFreeError(e);
    EXPECT_EQ(lines[0], "Timer creation error -1.");
    EXPECT_NE(lines[1].find("// ui.timer"), std::string::npos);
    EXPECT_FALSE(timer->isInstalled());
    EXPECT_DOUBLE_EQ(timer->interval(), 0.025); // kept: a later change installs again

    // Replaces the refusing loop, a local that ends with this test, before the timer is installed
    // again.
    qrv::plat::attachRunLoop(loop.get());
    set(timer, "interval", "0.5");
    EXPECT_TRUE(timer->isInstalled());
    EXPECT_EQ(loop->timerCount(), 1);
}
