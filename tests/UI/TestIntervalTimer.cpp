// The interval timer: where it listens, what it logs, and when it ticks on a manual clock.
#include "Platform/RunLoopClock.h"
#include "UI/CIntervalTimer.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// The fixture puts a manual clock in place of the timer's shared one, so a test decides how much
// time passes between renders.
class IntervalTimerTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        timerClock.setNanos(1'000'000'000);
        // setClock hands back the clock it replaces, which is kept so that TearDown can restore
        // it.
        previous = CIntervalTimer::setClock(&timerClock);
    }
    void TearDown() override
    {
        // The shared pointer is put back while timerClock still exists; it would otherwise outlive
        // the fixture and point at a destroyed member.
        CIntervalTimer::setClock(previous);
        WindowTest::TearDown();
    }
    int countLog(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : logLines())
            n += line == text ? 1 : 0;
        return n;
    }
    plat::ManualClock timerClock;
    const plat::RunLoopClock* previous = nullptr;
};

} // namespace

TEST_F(IntervalTimerTest, ListensToItsWindowOrLogsOnce)
{
    // Three placings are loaded: a timer in a view under the window's root view, one in a root
    // view without a window, and one whose parent is a plain object.
    ASSERT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"50\" "
                   "window-alignment=\"center\">" +
                   rendererXml() +
                   "<ui:view name=\"v\"><ui:interval-timer name=\"t\" interval=\"0.3\"/></ui:view></ui:view>"
                   "<ui:view name=\"loose\" is-root-view=\"true\"><ui:interval-timer name=\"t\"/></ui:view>"
                   "<core:object name=\"plain\"><ui:interval-timer name=\"t\"/></core:object>"),
              "");
    auto* withWindow = view<CIntervalTimer>("main.v.t");
    auto* loose = view<CIntervalTimer>("loose.t");
    auto* plain = view<CIntervalTimer>("plain.t");
    ASSERT_NE(withWindow, nullptr);
    ASSERT_NE(loose, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(withWindow->listenRegistrations().empty());
    EXPECT_TRUE(loose->listenRegistrations().empty());
    EXPECT_TRUE(plain->listenRegistrations().empty());
    // Lines are compared whole, path included. A view without a window logs once, while a parent
    // that is no view stays silent.
    EXPECT_EQ(countLog("No parent CView for the interval timer! // ui.loose.t"), 1);
    EXPECT_EQ(countLog("No parent CView for the interval timer! // ui.plain.t"), 0);
    EXPECT_EQ(withWindow->interval, 0.3);
}

TEST_F(IntervalTimerTest, TicksAtTheFirstRenderAfterItsInterval)
{
    ASSERT_EQ(load("<core:object name=\"o\"><ui:interval-timer name=\"t\" interval=\"0.3\"/>"
                   "<ui:interval-timer name=\"every\" interval=\"0\"/>"
                   "<ui:interval-timer name=\"nan\" interval=\"soon\"/></core:object>"),
              "");
    auto* t = view<CIntervalTimer>("o.t");
    auto* every = view<CIntervalTimer>("o.every");
    ASSERT_NE(t, nullptr);
    // Text that is not a number reads as interval 0.
    EXPECT_EQ(view<CIntervalTimer>("o.nan")->interval, 0.0);
    // Renders at 40 per second: 0.3 s is reached at the twelfth; lateness is not carried over.
    std::vector<int> ticks;
    uint64_t last = t->lastTickTime;
    int everyTicks = 0;
    for (int frame = 1; frame <= 30; ++frame)
    {
        // Frame 5 lasts 35 ms instead of 25. After frame 11 the elapsed time is 285 ms, after
        // frame 12 it is 310 ms, so the tick comes at 12. Counting restarts there: frame 23 is at
        // 275 ms and frame 24 at exactly 300 ms, which already counts as reached.
        timerClock.advanceNanos(25'000'000 + (frame == 5 ? 10'000'000 : 0));
        const uint64_t before = every->lastTickTime;
        ASSERT_EQ(firstLine(t->onUpdateTimer()), "");
        ASSERT_EQ(firstLine(every->onUpdateTimer()), "");
        // With interval 0 each render ticks, and since the clock moves every frame, each tick
        // shows as a new lastTickTime.
        everyTicks += every->lastTickTime != before ? 1 : 0;
        if (t->lastTickTime != last) ticks.push_back(frame);
        last = t->lastTickTime;
    }
    EXPECT_EQ(ticks, (std::vector<int>{12, 24}));
    EXPECT_EQ(everyTicks, 30);
}
