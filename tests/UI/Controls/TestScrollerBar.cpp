// The scroller bar on a headless window: the model (clamps, negligible changes, the minimum thumb,
// the ratio modes, "shown", snapshots), its link to the scrolled view and UI parameters, pointer input
// and timed scrolling on a manual clock, and the class record.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "UI/CUIParam.h"
#include "UI/CUpdateTimer.h"
#include "UI/CViewArea.h"
#include "ScrollerTestSupport.h"

namespace qrv::wintest
{
namespace
{

// The parts of the test window that vary between tests. The strings are pasted unchanged into the
// XML, so attributes need their own quotes and children have to be complete elements.
struct SListSetup
{
    double listHeight = 200;
    // A quarter of the content is visible, which on the default 200 units gives a thumb of 50,
    // above the minimum length of 40.
    std::string listAttrs = "ratio-y=\"0.25\"";
    std::string barAttrs;
    std::string barChildren;
    std::string rootAttrs;
    std::string containerChildren;
};

// Leaves the container's children empty. The test with arrow buttons fills that member in
// afterwards.
SListSetup listSetup(double height, std::string listAttrs, std::string barAttrs = "",
                     std::string barChildren = "", std::string rootAttrs = "")
{
    return SListSetup{
        height, std::move(listAttrs), std::move(barAttrs), std::move(barChildren), std::move(rootAttrs), ""};
}

class ScrollerBarTest : public ScrollerWindowTest
{
protected:
    // Loads the window, opens it and looks up the bar and the view it scrolls. The bar's track is
    // as long as the list is high, so with the default height of 200 an offset of 0.1 equals 20
    // units in all the pointer tests.
    void build(const SListSetup& s = {})
    {
        // A popup root gets a renderer with an extra "deactivate-timer". Whether the root is a
        // popup is read from the attribute text itself, so a test just has to pass
        // "is-popup-window".
        const std::string xml =
            std::string(kScrollerImageSet) + "<ui:global-settings name=\"global-settings\"/>" +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"300\" height=\"260\" "
            "window-alignment=\"center\" " +
            s.rootAttrs + ">" +
            (s.rootAttrs.find("is-popup-window") == std::string::npos
                 ? rendererXml()
                 : rendererXml("",
                               "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>")) +
            "<ui:view name=\"list\" placement=\"overlay\" outer-border=\"L20 T30\" width=\"200\" height=\"" +
            std::to_string(int(s.listHeight)) + "\" is-scrollable=\"true\" " + s.listAttrs + ">" +
            scrollerContainer(true, s.barAttrs, s.barChildren, s.containerChildren) + "</ui:view></ui:view>";
        ASSERT_EQ(load(xml), "");
        window = open();
        ASSERT_NE(window, nullptr);
        settle();
        bar = view<CScrollerBar>("main.list.scroller-v.bar");
        list = view<CView>("main.list");
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(list, nullptr);
    }
    // Reads the view's own variables and not the bar's copy, so a test can tell whether a change
    // really reached the scrolled view.
    double listOffset() { return list->viewArea()->var(CViewArea::kOffY); }
    double listRatio() { return list->viewArea()->var(CViewArea::kRatioY); }
    /// Window point of a point in the bar's view coordinates.
    plat::Point barPoint(double x, double y)
    {
        // Asked for on each call, because the bar's rectangle moves when its container changes its
        // width.
        const SViewAreaRect& r = bar->viewArea()->totalRect();
        return at(r.x + x, r.y + y);
    }
    // Moves the pointer first, so the bar knows which part is under it by the time the button goes
    // down. Button 1 is the left one and 3 the right one.
    void press(double x, double y, int button = 1)
    {
        system->injectMouseMove(*window, barPoint(x, y));
        system->injectMouseButton(*window, button, true, barPoint(x, y));
    }
    void release(double x, double y, int button = 1)
    {
        system->injectMouseButton(*window, button, false, barPoint(x, y));
    }
    void move(double x, double y) { system->injectMouseMove(*window, barPoint(x, y)); }
    /// Moves the clock and runs the timers due on the way.
    void wait(double seconds) { loop->advance(seconds); }

    CScrollerBar* bar = nullptr;
    CView* list = nullptr;
};

// The container, the thumb and the part rectangles all follow from the ratio: 0.25 of 200 is a
// thumb of 50, and since the ratio is below 1 there is something to scroll and the container is
// shown.
TEST_F(ScrollerBarTest, FollowsTheScrolledViewAndShowsItsContainer)
{
    build();
    EXPECT_EQ(bar->ratio, 0.25);
    EXPECT_EQ(bar->offset, 0.0);
    EXPECT_EQ(bar->length(), 200.0);
    // Within the first second "shown" switches at once: the container is 22 wide now.
    EXPECT_TRUE(view<CView>("main.list.scroller-v")->isStateActive(CString("shown")));
    EXPECT_EQ(bar->viewArea()->totalRect().width, 22.0);
    // The thumb covers the real window: a quarter of the track at the top.
    EXPECT_EQ(bar->thumbPos, 0.0);
    // Equal to the ratio, because 50 units is more than the minimum thumb of 40. Shorter windows
    // get an enlarged thumb and the two values part.
    EXPECT_EQ(bar->thumbLength, 0.25);
    EXPECT_EQ(bar->partRects[0].y, 0.0);
    EXPECT_EQ(bar->partRects[0].height, 50.0);
    // Parts 1 and 2 of a plain bar have no length and are never hit.
    EXPECT_EQ(bar->partRects[1].height, 0.0);
    EXPECT_EQ(bar->partRects[2].height, 0.0);

    // The view scrolls on its own: the bar follows on its "update-scroller".
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 0.5, true), nullptr);
    ASSERT_EQ(firstLine(list->updateScroller()), "");
    // The attribute was written past the bar, which picks up the new offset through
    // updateScroller. On the track 0.5 * 200 = 100.
    EXPECT_EQ(bar->offset, 0.5);
    EXPECT_EQ(bar->partRects[0].y, 100.0);
}

// The offset is limited to 0..1 - ratio, here 0..0.75, and the view receives the clamped value,
// not the one asked for.
TEST_F(ScrollerBarTest, OffsetClampsAndNegligibleChanges)
{
    build();
    struct SCase
    {
        double value;
        double expected;
    };
    // The order matters: NaN is ignored, so the last case expects the 0.4 that the case before it
    // left behind.
    const SCase cases[] = {{-0.3, 0.0}, {0.9, 0.75}, {0.4, 0.4}, {std::nan(""), 0.4}};
    for (const SCase& c : cases)
    {
        ASSERT_EQ(firstLine(bar->setOffset(true, true, c.value)), "");
        EXPECT_EQ(bar->offset, c.expected) << c.value;
        EXPECT_EQ(listOffset(), c.expected) << c.value;
    }
    // A change within DBL_EPSILON writes nothing to the scrolled view.
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 0.3, true), nullptr);
    // The view was moved to 0.3 behind the bar's back while the bar still holds 0.4. Setting 0.4
    // again counts as no change, so the 0.3 surviving in the view proves that nothing was written.
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.4 * (1 + 1e-16))), "");
    EXPECT_EQ(listOffset(), 0.3);
    EXPECT_EQ(bar->offset, 0.4);
}

// Each mode keeps another point of the window fixed: 0 its centre, +1 its end, -1 its start. In
// the first case the centre is 0.25, the ratio is raised to 0.05 and the offset becomes 0.25 -
// 0.025 = 0.225, while the thumb of 0.2 sits around the same centre at 0.15.
TEST_F(ScrollerBarTest, RatioModesAndTheMinimumThumb)
{
    // 200 long at scale 1: the minimum thumb is 40 / 200 = 0.2 of the track.
    struct SCase
    {
        const char* name;
        double offset, ratio; // start
        int mode;
        double value;
        // The window (offset, ratio) and the displayed thumb (thumbPos, thumbLength) are listed
        // apart because they differ as soon as the ratio falls below the minimum thumb.
        double offsetAfter, ratioAfter, thumbPos, thumbLength;
    };
    const SCase cases[] = {
        {"below the minimum ratio", 0.0, 0.5, 0, 0.01, 0.225, 0.05, 0.15, 0.2},
        {"above 1", 0.0, 0.5, 0, 3.0, 0.0, 1.0, 0.0, 1.0},
        {"mode 0 around the centre", 0.2, 0.4, 0, 0.6, 0.1, 0.6, 0.1, 0.6},
        {"mode 0 beyond 1 - r + 0.01", 0.7, 0.3, 0, 0.5, 0.5, 0.5, 0.5, 0.5},
        {"mode 0 within 0.01 clamps", 0.6, 0.4, 0, 0.41, 0.59, 0.41, 0.59, 0.41},
        {"mode +1 moves the start", 0.4, 0.3, 1, 0.5, 0.2, 0.5, 0.2, 0.5},
        {"mode +1 stops at 0", 0.1, 0.3, 1, 0.5, 0.0, 0.4, 0.0, 0.4},
        {"mode -1 moves the end", 0.2, 0.3, -1, 0.5, 0.2, 0.5, 0.2, 0.5},
        {"mode -1 past 1 - offset", 0.6, 0.3, -1, 0.9, 0.6, 0.4, 0.6, 0.4},
        {"mode -1 small keeps the thumb", 0.3, 0.3, -1, 0.1, 0.3, 0.1, 0.3, 0.2},
        {"other modes keep ratio and thumb", 0.2, 0.3, 7, 0.5, 0.2, 0.3, 0.2, 0.3},
    };
    // The minimum ratio of 0.05 is what the request for 0.01 runs into. It is well below the
    // minimum thumb of 0.2, so the two limits show separately.
    build(listSetup(200, "ratio-y=\"0.25\" min-ratio-y=\"0.05\""));
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its start through the view and updateScroller instead of setRatio, so it
        // does not depend on the mode under test or on the case before.
        ASSERT_EQ(list->setAttrDouble(CString("ratio-y"), c.ratio, true), nullptr);
        ASSERT_EQ(list->setAttrDouble(CString("offset-y"), c.offset, true), nullptr);
        ASSERT_EQ(firstLine(list->updateScroller()), "");
        // The start has to be in place first. Otherwise a wrong result below could come from the
        // setup and not from the mode.
        ASSERT_NEAR(bar->offset, c.offset, 1e-12);
        ASSERT_NEAR(bar->ratio, c.ratio, 1e-12);
        ASSERT_EQ(firstLine(bar->setRatio(c.mode, true, c.value)), "");
        EXPECT_NEAR(bar->offset, c.offsetAfter, 1e-12);
        EXPECT_NEAR(bar->ratio, c.ratioAfter, 1e-12);
        EXPECT_NEAR(bar->thumbPos, c.thumbPos, 1e-12);
        EXPECT_NEAR(bar->thumbLength, c.thumbLength, 1e-12);
        // The scrolled view received both.
        EXPECT_NEAR(listRatio(), bar->ratio, 1e-12);
        EXPECT_NEAR(listOffset(), bar->offset, 1e-12);
    }
}

// With a ratio of 0.1 the thumb is enlarged to 0.2 and can't simply sit at the offset. It moves by
// half the offset's change and is then shifted so that it still covers the real window.
TEST_F(ScrollerBarTest, EnlargedThumbMovesAtHalfSpeedUntilPushed)
{
    build(listSetup(200, "ratio-y=\"0.1\""));
    ASSERT_EQ(bar->thumbLength, 0.2);
    ASSERT_EQ(bar->thumbPos, 0.0);
    // Offset, then the displayed thumb's start: half the window's movement until the window's end
    // meets the thumb's end, then pushed along; back down the window's start pulls it.
    const double steps[][2] = {{0.1, 0.05}, {0.3, 0.2}, {0.5, 0.4}, {0.45, 0.375}, {0.2, 0.2}, {0.0, 0.0}};
    // The steps build on each other, since the thumb's place depends on where it was. From 0.1 to
    // 0.3 half the change gives 0.15, whose end of 0.35 misses the window's end of 0.4, so the
    // thumb is pushed to 0.2. From 0.45 to 0.2 it would be at 0.25 and is pulled back to 0.2.
    for (const auto& s : steps)
    {
        ASSERT_EQ(firstLine(bar->setOffset(true, true, s[0])), "");
        EXPECT_NEAR(bar->thumbPos, s[1], 1e-12) << s[0];
        // The rule behind the movement: the displayed thumb begins at or before the window and, as
        // the next check says, ends at or after it.
        EXPECT_LE(bar->thumbPos, bar->offset + 1e-12);
        EXPECT_GE(bar->thumbPos + bar->thumbLength, bar->offset + bar->ratio - 1e-12);
    }
}

// The minimum thumb of 40 is longer than the track of 30, so the length is capped at 1. The thumb
// then has no room to move, although the offset and the ratio keep working.
TEST_F(ScrollerBarTest, ShortBarShowsAFullThumb)
{
    build(listSetup(30, "ratio-y=\"0.25\""));
    EXPECT_EQ(bar->ratio, 0.25);
    EXPECT_EQ(bar->thumbLength, 1.0);
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.5)), "");
    EXPECT_EQ(bar->thumbPos, 0.0);
}

// A ratio of 1 leaves nothing to scroll and takes "shown" off the container; any smaller ratio
// sets it again. The test goes through both ways of switching.
TEST_F(ScrollerBarTest, ShownSwitchesInstantlyFirstAndAnimatedLater)
{
    build();
    CView* container = view<CView>("main.list.scroller-v");
    ASSERT_EQ(firstLine(bar->setRatio(0, true, 1.0)), "");
    EXPECT_FALSE(container->isStateActive(CString("shown")));
    settle();
    EXPECT_EQ(container->getAttrDouble("width"), 0.0) << "instant in the first second";
    // A second later the same switch morphs over the state's 0.06 s.
    clock.advanceNanos(plat::secondsToNanos(1.5));
    // The clock is moved past the first second since opening before the ratio changes again,
    // because the choice between an instant and an animated switch is made at that moment.
    loop->runUntilIdle();
    ASSERT_EQ(firstLine(bar->setRatio(0, true, 0.5)), "");
    EXPECT_TRUE(container->isStateActive(CString("shown")));
    // Read right after the switch: the state is already active, but the width has not reached its
    // target. Waiting 0.2 s is more than the 0.06 s the morph takes.
    EXPECT_LT(container->getAttrDouble("width"), 22.0);
    wait(0.2);
    EXPECT_EQ(container->getAttrDouble("width"), 22.0);
}

// The bar keeps a second pair of offset and ratio. The first switch stores the current pair and
// shows the other, which starts as the full view (0 and 1); the second switch brings the stored
// pair back.
TEST_F(ScrollerBarTest, SnapshotsSwitchBetweenTwoViews)
{
    build(listSetup(200, "ratio-y=\"0.25\"", "is-snapshots-enabled=\"true\""));
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.5)), "");
    ASSERT_EQ(run(bar, "switch-snapshot"), "");
    EXPECT_EQ(listOffset(), 0.0);
    EXPECT_EQ(listRatio(), 1.0);
    EXPECT_EQ(bar->ratio, 1.0);
    ASSERT_EQ(run(bar, "switch-snapshot"), "");
    EXPECT_EQ(listOffset(), 0.5);
    EXPECT_EQ(listRatio(), 0.25);
    EXPECT_EQ(bar->offset, 0.5);
    EXPECT_EQ(bar->ratio, 0.25);
}

// Snapshots are off unless the attribute enables them. The event is still answered without an
// error, it just leaves the view as it was.
TEST_F(ScrollerBarTest, SwitchSnapshotDoesNothingWhenDisabled)
{
    build();
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.5)), "");
    ASSERT_EQ(run(bar, "switch-snapshot"), "");
    EXPECT_EQ(listOffset(), 0.5);
    EXPECT_EQ(listRatio(), 0.25);
}

// The arguments are in the bar's own coordinates: x = 11 is the middle of its width of 22, and y =
// 20 lies on the thumb, which covers 0 to 50.
TEST_F(ScrollerBarTest, DoubleClickSwitchesSnapshotsUnlessPanning)
{
    build(listSetup(200, "ratio-y=\"0.25\"", "is-snapshots-enabled=\"true\""));
    // On the thumb: a double click switches and grabs nothing; with "is-pan" it is a plain press.
    CAttrMap dbl = args({{"x", CAttrValue::ofDouble(11)},
                         {"y", CAttrValue::ofDouble(20)},
                         {"is-double-click", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(bar, "mouse-press", &dbl), "");
    // -1 means that no part is held. The switch uses up the press, so the pointer does not drag
    // the thumb that has just become full length.
    EXPECT_EQ(bar->pressedPart, -1);
    EXPECT_EQ(bar->ratio, 1.0);
    CAttrMap up;
    ASSERT_EQ(run(bar, "mouse-release", &up), "");
    // Goes back to the ratio of 0.25 first, so that the second press meets the same thumb as the
    // first one did.
    ASSERT_EQ(run(bar, "switch-snapshot"), "");
    ASSERT_EQ(bar->ratio, 0.25);
    CAttrMap panned = args({{"x", CAttrValue::ofDouble(11)},
                            {"y", CAttrValue::ofDouble(20)},
                            {"is-double-click", CAttrValue::ofInt(1)},
                            {"is-pan", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(bar, "mouse-press", &panned), "");
    EXPECT_EQ(bar->pressedPart, 0);
    EXPECT_EQ(bar->ratio, 0.25);
    ASSERT_EQ(run(bar, "mouse-release", &panned), "");
}

// The bar links to parameters found among its children by name, one for the offset and one for the
// ratio. Changes run both ways: setOffset writes the parameter, and a changed parameter writes
// both the view and the bar.
TEST_F(ScrollerBarTest, UIParametersMirrorAndDriveTheView)
{
    const std::string params =
        "<ui:ui-param name=\"ui-param-offset\" is-simple-attr=\"true\" simple-min-value=\"0\" "
        "simple-max-value=\"1\"/><ui:ui-param name=\"ui-param-ratio\" is-simple-attr=\"true\" "
        "simple-min-value=\"0\" simple-max-value=\"1\" shared-attribute-value=\"0.25\"/>";
    build(listSetup(200, "ratio-y=\"0.25\"", "", params));
    CUIParam* offsetParam = view<CUIParam>("main.list.scroller-v.bar.ui-param-offset");
    CUIParam* ratioParam = view<CUIParam>("main.list.scroller-v.bar.ui-param-ratio");
    ASSERT_NE(offsetParam, nullptr);
    ASSERT_TRUE(bar->isActive);
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.4)), "");
    EXPECT_NEAR(offsetParam->getNormValues(0, -1)[0], 0.4, 1e-9);
    // A parameter that changes moves the view and the bar.
    ASSERT_EQ(ratioParam->setAttributeText(CString("shared-attribute-value"), CString("0.5"), true), nullptr);
    EXPECT_NEAR(listRatio(), 0.5, 1e-9);
    EXPECT_NEAR(bar->ratio, 0.5, 1e-9);
    // A notice for a range of elements is ignored.
    SUIParamChange range;
    range.elementCount = 1;
    range.uiParam = ratioParam;
    // The view is put back to 0.25 while the parameter still holds 0.5. If the notice were acted
    // on, the view would jump to 0.5 again.
    ASSERT_EQ(list->setAttrDouble(CString("ratio-y"), 0.25, true), nullptr);
    ASSERT_EQ(firstLine(bar->onUIParamIdChanged(range)), "");
    EXPECT_NEAR(listRatio(), 0.25, 1e-9);
}

// A page is 0.9 of the visible part: 0.9 * 0.25 = 0.225. The press scrolls one page at once,
// holds, and then repeats until the window covers the pressed place, 180 / 200 = 0.9.
TEST_F(ScrollerBarTest, PagingJumpsAtOnceThenRepeatsUntilTheWindowCoversThePoint)
{
    build();
    // A press at 180 of 200: below the thumb (0..50).
    press(11, 180);
    EXPECT_NEAR(bar->offset, 0.9 * 0.25, 1e-12);
    EXPECT_TRUE(bar->fastScrollActive);
    wait(0.15);
    EXPECT_NEAR(bar->offset, 0.225, 1e-12) << "holds 0.2 s first";
    wait(0.1);
    EXPECT_NEAR(bar->offset, 0.45, 1e-12);
    wait(0.14);
    EXPECT_NEAR(bar->offset, 0.675, 1e-12);
    // The window [0.675, 0.925] covers 0.9 now: scrolling waits, still active.
    wait(1.0);
    EXPECT_NEAR(bar->offset, 0.675, 1e-12);
    EXPECT_TRUE(bar->fastScrollActive);
    // Moving the pointer above the thumb reverses it.
    move(11, 20);
    // The pointer is now at 20 / 200 = 0.1, above the window, so the direction turns without a new
    // press.
    wait(0.2);
    EXPECT_LT(bar->offset, 0.675);
    const double reached = bar->offset;
    release(11, 20);
    EXPECT_FALSE(bar->fastScrollActive);
    wait(1.0);
    EXPECT_EQ(bar->offset, reached);
}

// Timed scrolling has several sources, and each has its own end: "scroll-stop" for line scrolling,
// the release or "mouse-cancel" for paging.
TEST_F(ScrollerBarTest, WhichReleaseStopsTimedScrolling)
{
    build();
    // Line scrolling from an arrow: 0.1 screen at once, then a tenth of a screen per tick.
    CAttrMap down = args({{"delta", CAttrValue::ofDouble(1)}});
    ASSERT_EQ(run(bar, "scroll-start", &down), "");
    // A tenth of the visible part: 0.1 * 0.25 = 0.025. Like paging, the first step comes at once
    // and the repetition follows after the hold of 0.2 s.
    EXPECT_NEAR(bar->offset, 0.025, 1e-12);
    wait(0.2);
    EXPECT_NEAR(bar->offset, 0.025, 1e-12);
    wait(0.1);
    EXPECT_GT(bar->offset, 0.05);
    // The right button's release does not stop it; "scroll-stop" does.
    press(11, 100, 3);
    release(11, 100, 3);
    EXPECT_TRUE(bar->fastScrollActive);
    ASSERT_EQ(run(bar, "scroll-stop"), "");
    const double stopped = bar->offset;
    wait(0.5);
    EXPECT_EQ(bar->offset, stopped);

    // A page press released outside the bar (the bar gets "mouse-cancel") stops too.
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 0.0, true), nullptr);
    ASSERT_EQ(firstLine(list->updateScroller()), "");
    // The view was reset to the top just before, so 190 lies below the thumb and the press starts
    // paging instead of a drag.
    press(11, 190);
    ASSERT_TRUE(bar->fastScrollActive);
    ASSERT_EQ(run(bar, "mouse-cancel"), "");
    EXPECT_FALSE(bar->fastScrollActive);
    const double cancelled = bar->offset;
    wait(1.0);
    EXPECT_EQ(bar->offset, cancelled);
}

// The arrows do not scroll by themselves. While held they make the bar scroll by lines, and they
// have to stop it both when the button is released on them and when the pointer leaves them.
TEST_F(ScrollerBarTest, ArrowButtonsScrollWhileHeldAndStopOnReleaseOrLeave)
{
    SListSetup setup = listSetup(200, "ratio-y=\"0.25\"");
    // -1 scrolls towards the start and 1 towards the end. The two arrows take 40 units off the
    // track, hence the length of 160 below.
    setup.containerChildren =
        scrollerArrow("button-prev", "top", -1) + scrollerArrow("button-next", "bottom", 1);
    build(setup);
    CView* next = view<CView>("main.list.scroller-v.button-next");
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(bar->length(), 160.0);
    const SViewAreaRect& r = next->viewArea()->totalRect();
    const plat::Point on = at(r.x + 11, r.y + 10);
    struct SCase
    {
        const char* name;
        bool leave; // leave the arrow instead of releasing on it
    };
    for (const SCase c : {SCase{"release", false}, SCase{"leave", true}})
    {
        SCOPED_TRACE(c.name);
        system->injectMouseMove(*window, on);
        // The second case goes on from the offset the first one reached, so all checks are
        // relative to this value.
        const double before = bar->offset;
        system->injectMouseButton(*window, 1, true, on);
        EXPECT_NEAR(bar->offset, before + 0.025, 1e-12) << "0.1 screen at once";
        wait(0.5);
        EXPECT_GT(bar->offset, before + 0.1);
        if (c.leave)
            system->injectMouseMove(*window, at(r.x - 60, r.y - 60));
        else
            system->injectMouseButton(*window, 1, false, on);
        EXPECT_FALSE(bar->fastScrollActive);
        const double stopped = bar->offset;
        wait(0.5);
        EXPECT_EQ(bar->offset, stopped);
        // The pointer has left with the button still down. Releasing it here keeps the injected
        // button state balanced.
        if (c.leave) system->injectMouseButton(*window, 1, false, at(r.x - 60, r.y - 60));
    }
}

// A step of zero or less, or a tick rate of zero or less, would mean a division by zero or a
// scroll that does not advance. Such settings keep timed scrolling from starting, including the
// first immediate step.
TEST_F(ScrollerBarTest, BadTimingSettingsStartNothing)
{
    struct SCase
    {
        const char* attrs;
        // Chooses the way in: a page press on the track, or line scrolling through "scroll-start".
        bool page;
    };
    const SCase cases[] = {{"scroll-step-size=\"0\"", true},
                           {"scroll-step-size=\"0\"", false},
                           {"scroll-step-size=\"-0.1\"", false},
                           {"scroll-fast-fps=\"0\"", true},
                           {"scroll-fast-fps=\"-8\"", true}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.attrs);
        // The settings are attributes read from the XML, so each case needs a new window. The
        // fixture is taken down and set up again by hand because the framework does this once per
        // test.
        TearDown();
        SetUp();
        build(listSetup(200, "ratio-y=\"0.25\"", c.attrs));
        if (c.page)
            press(11, 180);
        else
        {
            CAttrMap down = args({{"delta", CAttrValue::ofDouble(1)}});
            ASSERT_EQ(run(bar, "scroll-start", &down), "");
        }
        EXPECT_FALSE(bar->fastScrollActive);
        wait(1.0);
        // Not even the first step was made, so the settings are checked before any movement.
        EXPECT_EQ(bar->offset, 0.0);
        // Guards against an infinite or NaN step left over from dividing by the tick rate.
        EXPECT_TRUE(std::isfinite(bar->fastScrollStep));
    }
    // A step size that does not convert reads 0 at run time too.
    ASSERT_EQ(bar->setAttributeText(CString("scroll-step-size"), CString("x"), true), nullptr);
    EXPECT_EQ(bar->scrollStepSize, 0.0);
}

// Along the track 40 units are 40 / 200 = 0.2 of the content. The thumb stops at both ends however
// far the pointer goes.
TEST_F(ScrollerBarTest, ThumbDragStaysInTheTrack)
{
    build();
    press(11, 25); // on the thumb
    ASSERT_EQ(bar->pressedPart, 0);
    EXPECT_FALSE(bar->fastScrollActive);
    move(11, 65);
    EXPECT_NEAR(bar->offset, 0.2, 1e-12);
    // Far below the track and back up: the thumb stops at the end and follows at once on return.
    move(11, 900);
    // The largest offset, 1 - 0.25. The distance by which the pointer overshoots is not saved up,
    // or the way back would first have to use it up.
    EXPECT_NEAR(bar->offset, 0.75, 1e-12);
    EXPECT_NEAR(bar->thumbPos + bar->thumbLength, 1.0, 1e-12);
    move(11, -700);
    EXPECT_EQ(bar->offset, 0.0);
    EXPECT_EQ(bar->thumbPos, 0.0);
    release(11, -700);
    // The release is handled although the pointer is far outside the bar, and it gives the bar
    // back to its view.
    EXPECT_EQ(bar->pressedPart, -1);
    // While no part is pressed the bar follows its view again.
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 0.5, true), nullptr);
    ASSERT_EQ(firstLine(list->updateScroller()), "");
    EXPECT_EQ(bar->offset, 0.5);
}

// A drag owns the position. If the bar took over the view's offset in the middle of it, the thumb
// would jump away from under the pointer.
TEST_F(ScrollerBarTest, UpdatesAreIgnoredWhileAPartIsPressed)
{
    build();
    press(11, 25);
    ASSERT_EQ(list->setAttrDouble(CString("offset-y"), 0.5, true), nullptr);
    ASSERT_EQ(firstLine(list->updateScroller()), "");
    // The view is at 0.5 by now; the bar still shows the offset it had when the thumb was pressed.
    EXPECT_EQ(bar->offset, 0.0);
    release(11, 25);
}

// One wheel unit moves by half the visible part, 0.5 * 0.25 = 0.125, and a positive delta goes
// towards the start. From 0.5 one unit up gives 0.375, and two units down give 0.625.
TEST_F(ScrollerBarTest, WheelMovesHalfTheVisibleHeight)
{
    build();
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.5)), "");
    CAttrMap up = args({{"delta", CAttrValue::ofDouble(1)},
                        {"x", CAttrValue::ofDouble(11)},
                        {"y", CAttrValue::ofDouble(5)}});
    ASSERT_EQ(run(bar, "mouse-wheel", &up), "");
    EXPECT_NEAR(bar->offset, 0.375, 1e-12);
    EXPECT_NEAR(listOffset(), 0.375, 1e-12);
    // Left without coordinates on purpose: the bar scrolls without a pointer position too.
    CAttrMap down = args({{"delta", CAttrValue::ofDouble(-2)}});
    ASSERT_EQ(run(bar, "mouse-wheel", &down), "");
    EXPECT_NEAR(bar->offset, 0.625, 1e-12);
    // Nothing while a part is pressed.
    press(11, 130);
    // At an offset of 0.625 the thumb covers 125 to 175, so 130 is on it. This has to hold, or the
    // wheel check below would be made without a held part.
    ASSERT_EQ(bar->pressedPart, 0);
    ASSERT_EQ(run(bar, "mouse-wheel", &up), "");
    EXPECT_NEAR(bar->offset, 0.625, 1e-12);
    release(11, 130);
}

// With "is-pan" the place of the press does not matter: y = 190 is far below the thumb (0 to 50),
// yet the thumb is grabbed and no paging starts.
TEST_F(ScrollerBarTest, PanGrabsTheThumbAnywhereAndRestoresTheCursorEveryTenthMove)
{
    build();
    CAttrMap pressArgs = args({{"x", CAttrValue::ofDouble(11)},
                               {"y", CAttrValue::ofDouble(190)},
                               {"is-pan", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(bar, "mouse-press", &pressArgs), "");
    EXPECT_EQ(bar->pressedPart, 0);
    EXPECT_EQ(bar->hoverPart, 0);
    EXPECT_FALSE(bar->fastScrollActive);
    EXPECT_TRUE(bar->cursorHiddenByDrag);
    // Counted from here on, so that cursor moves made by the press itself do not enter the total.
    const size_t warpsBefore = system->warps.size();
    // Each move carries the same point, so the distance cannot be what triggers the cursor's
    // return; the number of moves does, twice in twenty.
    for (int i = 1; i <= 20; ++i)
    {
        CAttrMap m = args({{"x", CAttrValue::ofDouble(11)},
                           {"y", CAttrValue::ofDouble(190)},
                           {"is-pan", CAttrValue::ofInt(1)}});
        ASSERT_EQ(run(bar, "mouse-move", &m), "");
        EXPECT_EQ(bar->hoverPart, 0) << "the hover does not follow";
    }
    EXPECT_EQ(system->warps.size() - warpsBefore, 2u);
    CAttrMap up = args({{"is-pan", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(bar, "mouse-release", &up), "");
    // During the pan the hover was pinned to the thumb. The release clears it, since the pointer
    // need not be over any part.
    EXPECT_EQ(bar->hoverPart, -1);
}

// In a popup a drag can begin with a move: a button already held when the pointer comes over the
// thumb takes hold of it. Such a drag leaves the cursor visible and ends when the pointer leaves
// the bar, because the press never belonged to it.
TEST_F(ScrollerBarTest, MoveStartedDragInAPopup)
{
    build(listSetup(200, "ratio-y=\"0.25\"", "", "", "is-popup-window=\"true\""));
    // The left button went down elsewhere; the move reaches the bar over its thumb.
    CAttrMap m1 = args({{"x", CAttrValue::ofDouble(11)},
                        {"y", CAttrValue::ofDouble(20)},
                        {"button", CAttrValue::ofInt(76)}});
    ASSERT_EQ(run(bar, "mouse-move", &m1), "");
    EXPECT_TRUE(bar->moveStartedDrag);
    EXPECT_EQ(bar->pressedPart, 0);
    EXPECT_FALSE(bar->cursorHiddenByDrag);
    ASSERT_EQ(run(bar, "mouse-exit"), "");
    EXPECT_FALSE(bar->moveStartedDrag);
    EXPECT_EQ(bar->pressedPart, -1);
}

// A resizeable bar puts a handle at each end of the thumb: part 2 at the start and part 1 at the
// end, with part 0 in between. The handles take their length from the thumb, so they do not
// lengthen it.
TEST_F(ScrollerBarTest, ResizeableBarHandlesAndRightDrag)
{
    build(listSetup(200, "ratio-y=\"0.5\"", "is-resizeable=\"true\""));
    wait(0.1); // a resizeable bar's container grows in from init
    settle();
    ASSERT_EQ(bar->ratio, 0.5);
    // Handles take 0.6 of their images' 6 units along the bar: 4 at each end of the thumb.
    EXPECT_EQ(bar->partRects[2].height, 4.0);
    EXPECT_EQ(bar->partRects[1].height, 4.0);
    EXPECT_EQ(bar->partRects[0].y, 4.0);
    // The window of 0.5 covers 100 of 200 units, less the two handles of 4.
    EXPECT_EQ(bar->partRects[0].height, 100.0 - 8.0);
    // Right-drag of the thumb up by 20 of 200: the ratio grows by 0.1 around the centre.
    ASSERT_EQ(firstLine(bar->setOffset(true, true, 0.2)), "");
    // At an offset of 0.2 the thumb covers 40 to 140, so 80 is between the handles and the right
    // button takes the thumb itself.
    press(11, 80, 3);
    ASSERT_EQ(bar->pressedPart, 0);
    system->injectMouseMove(*window, barPoint(11, 60));
    EXPECT_NEAR(bar->ratio, 0.6, 1e-9);
    // The centre stays at 0.2 + 0.25 = 0.45, so the new start is 0.45 - 0.3 = 0.15.
    EXPECT_NEAR(bar->offset, 0.15, 1e-9);
    release(11, 60, 3);
    // "change-ratio-by" works on resizeable bars.
    CAttrMap by = args({{"delta", CAttrValue::ofDouble(-0.2)}});
    ASSERT_EQ(run(bar, "change-ratio-by", &by), "");
    EXPECT_NEAR(bar->ratio, 0.4, 1e-9);
    // The wheel changes the ratio by 0.1 a unit.
    CAttrMap w = args({{"delta", CAttrValue::ofDouble(1)}});
    // The same event that scrolls a plain bar changes the ratio here, from 0.4 by 0.1 for one
    // unit.
    ASSERT_EQ(run(bar, "mouse-wheel", &w), "");
    EXPECT_NEAR(bar->ratio, 0.5, 1e-9);
}

// When the thumb is too short for both handles, one point can belong to two zones, and the hit
// test has to choose one. The start handle, part 2, is preferred.
TEST_F(ScrollerBarTest, OverlappingHandleZonesBelongToTheStartHandle)
{
    build(listSetup(200, "ratio-y=\"0.05\"", "is-resizeable=\"true\""));
    wait(0.1);
    settle();
    // Handle zones of 4 at each end overlap on a thumb of 6 (forced below the minimum).
    bar->thumbLength = 0.03;
    // The part rectangles are derived from the thumb, so they have to be laid out again before the
    // press is tested against them.
    bar->layoutParts();
    const double y = bar->partRects[1].y + 1;
    // Makes sure that the chosen point really lies in both zones. Without the overlap the press
    // would prove nothing about the preference.
    ASSERT_TRUE(bar->partRects[2].y <= y && y < bar->partRects[2].y + bar->partRects[2].height);
    press(11, y);
    EXPECT_EQ(bar->pressedPart, 2);
    release(11, y);
}

// Events and attributes are looked up by name. An unknown event gives an error text, while an
// unknown attribute is accepted and stored like any other value.
TEST_F(ScrollerBarTest, ClassRecordAnswersItsNames)
{
    build();
    for (const char* e :
         {"scroll-stop", "scroll-timer", "scrolled-view-changed", "switch-snapshot", "update-scroller"})
        EXPECT_EQ(run(bar, e), "") << e;
    EXPECT_EQ(run(bar, "no-such-event"), "Unknown event 'no-such-event'.");
    // Another attribute only stores its value.
    ASSERT_EQ(bar->setAttributeText(CString("free-attr"), CString("7"), true), nullptr);
    EXPECT_EQ(bar->getAttrDouble("free-attr"), 7.0);
    ASSERT_EQ(bar->setAttributeText(CString("scroll-step-size"), CString("0.25"), true), nullptr);
    // A known name updates the member as well, so code that reads the field sees the new value at
    // once.
    EXPECT_EQ(bar->scrollStepSize, 0.25);
}

// Neither the scrolled view nor the timer can be found. The calls still return without an error,
// the bar keeps its starting values of 0 and 1, and the failed lookup is reported through the log.
TEST_F(ScrollerBarTest, MissingScrolledViewAndTimerDoNothing)
{
    const std::string xml =
        std::string(kScrollerImageSet) +
        "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"100\" "
        "window-alignment=\"center\">" +
        rendererXml() +
        "<ui:view name=\"box\" width=\"22\" height=\"100\" scrolled-view=\"^nothing\">"
        "<ui:scroller-bar name=\"bar\" width=\"100%\" height=\"100%\" is-vertical=\"true\" "
        "scroll-step-size=\"0.1\" scroll-timer=\".none\"/></ui:view></ui:view>";
    ASSERT_EQ(load(xml), "");
    window = open();
    // A local pointer, because this test loads its own small window and not the one from build.
    auto* lone = view<CScrollerBar>("main.box.bar");
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(firstLine(lone->setOffset(true, true, 0.5)), "");
    EXPECT_EQ(firstLine(lone->setRatio(0, true, 0.5)), "");
    EXPECT_EQ(lone->offset, 0.0);
    EXPECT_EQ(lone->ratio, 1.0);
    CAttrMap down = args({{"delta", CAttrValue::ofDouble(1)}});
    EXPECT_EQ(run(lone, "scroll-start", &down), "");
    // Without a timer there is nothing to repeat the step, so scrolling is not marked as active.
    EXPECT_FALSE(lone->fastScrollActive);
    bool logged = false;
    // Searches all log lines, since other messages may come before or after the one that matters.
    for (const std::string& line : logLines())
        logged = logged || line.find("Target object not found") != std::string::npos;
    EXPECT_TRUE(logged);
}

} // namespace
} // namespace qrv::wintest

namespace qrv::wintest
{
namespace
{

// Puts the bar beside a text view instead of a plain view with a fixed ratio. The ratio now comes
// from the length of the text, so the tests cover the whole way from the title through the layout
// to the bar and back.
class ScrollerTextViewTest : public ScrollerWindowTest
{
protected:
    void SetUp() override
    {
        ScrollerWindowTest::SetUp();
        const std::string xml =
            std::string(kScrollerImageSet) +
            "<font name=\"fnt\"><core:object name=\"regular\" is-font-style=\"true\" "
            "file=\"../../../Gfx/Fonts/micro-sm.fnt\"/></font><ui:global-settings name=\"global-settings\"/>"
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"300\" height=\"200\" "
            "window-alignment=\"center\">" +
            rendererXml() +
            "<ui:textview name=\"text\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"200\" "
            "height=\"100\" "
            "is-scrollable=\"true\" is-read-only=\"true\" font-name=\"ui.fnt\" title=\"one line\">" +
            scrollerContainer(true, "") + "</ui:textview></ui:view>";
        ASSERT_EQ(load(xml), "");
        window = open();
        ASSERT_NE(window, nullptr);
        settle();
        text = view<CView>("main.text");
        bar = view<CScrollerBar>("main.text.scroller-v.bar");
        ASSERT_NE(bar, nullptr);
    }
    // Replaces the title with n short lines and waits for the window to settle, because the ratio
    // is read after the text has been laid out again.
    void setLines(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "line " + std::to_string(i) + "\n";
        CString title;
        qrvStringFromUtf8(title, s.c_str());
        ASSERT_EQ(text->setAttributeText(CString("title"), title, true), nullptr);
        settle();
        settle();
    }

    CView* text = nullptr;
    CScrollerBar* bar = nullptr;
};

// One line fits, so the ratio is 1 and the bar stays hidden. More lines shrink the ratio, and the
// drag at the end runs the other way, from the bar to the text.
TEST_F(ScrollerTextViewTest, GrowingTextMovesTheBarAndADragMovesTheText)
{
    EXPECT_EQ(bar->ratio, 1.0);
    EXPECT_FALSE(view<CView>("main.text.scroller-v")->isStateActive(CString("shown")));
    setLines(20);
    const double twenty = bar->ratio;
    EXPECT_LT(twenty, 1.0);
    EXPECT_TRUE(view<CView>("main.text.scroller-v")->isStateActive(CString("shown")));
    // The track is 100 units long here, so the minimum thumb of 40 is 0.4 of it and hides the true
    // ratio if that is smaller.
    EXPECT_EQ(bar->thumbLength, std::max(twenty, 40.0 / 100.0));
    setLines(60);
    EXPECT_LT(bar->ratio, twenty);
    // Compared exactly and not with a tolerance: the bar holds the view's own number, not one
    // worked out again.
    EXPECT_EQ(bar->ratio, text->viewArea()->var(CViewArea::kRatioY));
    // The text view told the bar its line height as the step of line scrolling.
    EXPECT_GT(bar->scrollStepSize, 0.0);

    // Dragging the thumb down by 10 pixels scrolls the text by a tenth of its content.
    const SViewAreaRect& r = bar->viewArea()->totalRect();
    // Five units below the top is on the thumb, because the text is still at its start.
    const plat::Point grab = at(r.x + 11, r.y + 5);
    system->injectMouseMove(*window, grab);
    system->injectMouseButton(*window, 1, true, grab);
    ASSERT_EQ(bar->pressedPart, 0);
    system->injectMouseMove(*window, at(r.x + 11, r.y + 15));
    // The offset follows the pointer's way divided by the track length, so an enlarged thumb does
    // not change the speed at which the text scrolls.
    EXPECT_NEAR(text->viewArea()->var(CViewArea::kOffY), 10.0 / r.height, 1e-9);
    system->injectMouseButton(*window, 1, false, at(r.x + 11, r.y + 15));
    // A thumb drag that hid the cursor shows it again.
    int hidden = 0;
    // Adds up the recorded calls, so that each hiding of the cursor has to be matched by a
    // showing, whatever their number.
    for (int c : system->cursorCalls)
        hidden += c;
    EXPECT_EQ(hidden, 0);
}

} // namespace
} // namespace qrv::wintest
