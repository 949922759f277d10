// The drag state: limits, Shift, the pointer, cursor hiding and warping, linked drags, tablet mode,
// on a headless window.
#include <cmath>

#include "Other/CSectorMapView.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDragInfo.h"
#include "UI/CGlobalSettings.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

TEST(DragLimits, ApplyTable)
{
    // One x-axis element: start value, limits set up by a step, then raw deltas and what follows.
    struct Step
    {
        // The raw movement goes in through deltaX, and applyElement overwrites that field with the
        // movement it lets through.
        double delta;
        double expectDelta;
        double expectValue;
    };
    struct Case
    {
        const char* name;
        int mode; // 0 hard [0, 100], 1 soft [0, 100] from rectangles, 2 overflow at the start value
        double start;
        std::vector<Step> steps;
    };
    // In the first case the raw position runs 130, 135, 115, 95 while the value stays at 100 until
    // raw is back inside. The step that re-enters then counts in full from the held value, giving
    // 100 - 20 = 80 and not 95. Soft limits hold the value too, but pass the whole delta on and
    // respond to the first step back: 100 - 30 = 70.
    const std::vector<Case> cases = {
        {"hard: clipped, held while raw is out, then the full step",
         0,
         90,
         {{40, 10, 100}, {5, 0, 100}, {-20, 0, 100}, {-20, -20, 80}}},
        {"hard: low side", 0, 5, {{-10, -5, 0}, {-3, 0, 0}, {4, 0, 0}, {10, 10, 10}}},
        {"soft: value clamped, delta kept", 1, 90, {{40, 40, 100}, {-30, -30, 70}}},
        {"overflow high: held above, down at once", 2, 1.05, {{0.5, 0.5, 1.05}, {-0.2, -0.2, 0.85}}},
        {"overflow low", 2, -0.5, {{-1, -1, -0.5}, {0.25, 0.25, -0.25}}},
    };
    for (const Case& c : cases)
    {
        CDragInfo drag;
        CDragElement& e = drag.first();
        e.valueX = c.start;
        // The raw position starts level with the value; under hard limits the two part once a step
        // is clipped.
        e.rawX = c.start;
        if (c.mode == 0) drag.setLimits(0, 100);
        if (c.mode == 1) drag.setLimitsFromRects(SRectD{0, 0, 100, 10}, SRectD{0, 0, 0, 0});
        if (c.mode == 2) drag.setOverflow();
        // The steps of a case share one element, so each starts from the value and raw position
        // the last one left.
        for (const Step& s : c.steps)
        {
            e.deltaX = s.delta;
            drag.applyElement(e);
            EXPECT_NEAR(e.deltaX, s.expectDelta, 1e-12) << c.name;
            EXPECT_NEAR(e.valueX, s.expectValue, 1e-12) << c.name;
        }
    }
}

TEST(DragLimits, RectanglesKeepBOverlappingA)
{
    CDragInfo drag;
    drag.setLimitsFromRects(SRectD{10, 20, 100, 50}, SRectD{30, 40, 8, 6});
    // B may move until it just touches A. Its right edge, 38, reaches A's left edge, 10, after
    // -28; its left edge, 30, reaches A's right edge, 110, after +80. In y the limits are -26 and
    // 30 in the same way.
    EXPECT_EQ(drag.lowX, 10 - 30 - 8);
    EXPECT_EQ(drag.lowY, 20 - 40 - 6);
    EXPECT_EQ(drag.highX, 110 - 30);
    EXPECT_EQ(drag.highY, 70 - 40);
    EXPECT_EQ(drag.isHardLimits, 0);
    drag.setLimits(-1, 1); // hard limits replace them on the drag's axis only
    EXPECT_EQ(drag.isHardLimits, 1);
    EXPECT_EQ(drag.hasLowY, 0);
    EXPECT_EQ(drag.lowX, -1);
}

namespace
{

// Fixture with a headless 200 by 100 window holding one 40 by 40 view. Tests call load() first,
// then set the pointer and drive the drag by hand.
class DragTest : public WindowTest
{
protected:
    void load(std::string_view settingsAttrs, bool withSettings = true)
    {
        std::string xml;
        if (withSettings)
            xml = "<ui:global-settings name=\"global-settings\" " + std::string(settingsAttrs) + "/>";
        xml += "<ui:view name=\"main\" is-root-view=\"true\" width=\"200\" height=\"100\" "
               "window-alignment=\"center\">" +
               rendererXml() + "<ui:view name=\"knob\" width=\"40\" height=\"40\"/></ui:view>";
        ASSERT_EQ(WindowTest::load(xml), "");
        window = open();
        ASSERT_NE(window, nullptr);
        // Puts the window's corner at global (100, 200), so a pointer at (150, 250) is (50, 50) in
        // the window. The renderer then has to take over the new position before a drag converts
        // points.
        window->setFrame(plat::Rect{100, 200, 200, 100});
        ASSERT_EQ(firstLine(renderer()->updateActualPosition(true)), "");
        knob = view<CView>("main.knob");
        ASSERT_NE(knob, nullptr);
    }
    /// Moves the pointer as a mouse event does (global points).
    void pointer(double x, double y)
    {
        // Only stores the position; a drag notices it at its next updateDrag().
        shared()->hidInfo.x = shared()->hidInfo.dragX = x;
        shared()->hidInfo.y = shared()->hidInfo.dragY = y;
    }
    plat::HeadlessWindow* window = nullptr;
    CView* knob = nullptr;
};

} // namespace

TEST_F(DragTest, PointerInWindowPixelsWithShiftAndElementScale)
{
    load("shift-key-precision=\"1\"");
    pointer(150, 250);
    CDragInfo drag;
    drag.beginDrag(knob, nullptr, true, false, false);
    EXPECT_EQ(drag.startX, 50);
    EXPECT_EQ(drag.startY, 50);
    EXPECT_EQ(drag.dragScale, 1.0);
    EXPECT_TRUE(shared()->hidInfo.hasUpdateHandler(&drag));
    drag.first().scaleY = 2.0;
    pointer(150, 300); // 50 down with Shift: one tenth, times the element scale
    drag.updateDrag(true, true);
    // 50 pixels / 10 * 2 = 10.
    EXPECT_DOUBLE_EQ(drag.first().deltaY, 10.0);
    EXPECT_DOUBLE_EQ(drag.first().valueY, 10.0);
    // Deltas count from the previous update, so y gives 0 now although the pointer is still 50
    // below the start. With Shift released the 10 pixels in x count in full.
    pointer(160, 300);
    drag.updateDrag(false, true);
    EXPECT_DOUBLE_EQ(drag.first().deltaX, 10.0);
    EXPECT_DOUBLE_EQ(drag.first().deltaY, 0.0);
    // The distance uses plain pointer pixels, without the Shift factor or the element scale.
    EXPECT_DOUBLE_EQ(drag.getDistanceFromStart(), std::hypot(10.0, 50.0));
    drag.endDrag();
    EXPECT_FALSE(shared()->hidInfo.hasUpdateHandler(&drag));
    EXPECT_EQ(drag.elements.count(), 1);
}

TEST_F(DragTest, CursorHiddenOnceShownOnceAndWarpedBack)
{
    load("");
    pointer(150, 250);
    CDragInfo drag;
    // The last two flags ask for the cursor to be hidden and to be warped back to the start at the
    // end.
    drag.beginDrag(knob, nullptr, false, true, true);
    EXPECT_TRUE(system->cursorCalls.empty()); // hidden by the first update only
    for (int i = 1; i <= 3; ++i)
    {
        pointer(150 + 10 * i, 250);
        drag.updateDrag(false, false);
    }
    // The log holds 1 for a hide and -1 for a show, so three updates must leave a single 1.
    EXPECT_EQ(system->cursorCalls, (std::vector<int>{1}));
    EXPECT_EQ(shared()->hidInfo.cursorHideCount, 1);
    drag.endDrag();
    EXPECT_EQ(system->cursorCalls, (std::vector<int>{1, -1}));
    ASSERT_EQ(system->warps.size(), 1u);
    EXPECT_EQ(system->warps[0], (plat::Point{150, 250}));
    EXPECT_EQ(shared()->hidInfo.cursorHideCount, 0);

    // Without warping back the hidden cursor is still shown exactly once.
    CDragInfo plain;
    plain.beginDrag(knob, nullptr, false, true, false);
    pointer(170, 250);
    plain.updateDrag(false, false);
    plain.endDrag();
    // A second end must not show the cursor again; an extra -1 would upset the balance of hides
    // and shows.
    plain.endDrag();
    EXPECT_EQ(system->cursorCalls, (std::vector<int>{1, -1, 1, -1}));
    EXPECT_EQ(system->warps.size(), 1u);
}

TEST_F(DragTest, TabletModeNeverHidesOrMovesTheCursor)
{
    load("tablet-mode=\"true\"");
    pointer(150, 250);
    CDragInfo drag;
    drag.beginDrag(knob, nullptr, false, true, true);
    pointer(180, 250);
    drag.updateDrag(false, false);
    // The cursor calls are also made directly, since tablet mode has to stop them as well as the
    // hiding and warping done by the drag itself.
    drag.restoreCursor();
    drag.wrapCursor();
    drag.moveCursorToRectCenter(SRectD{0, 0, 40, 40});
    drag.endDrag();
    EXPECT_TRUE(system->cursorCalls.empty());
    EXPECT_TRUE(system->warps.empty());
}

TEST_F(DragTest, ProgramMoveIsNoMovementAndLinkedDragsFollow)
{
    load("");
    pointer(150, 250);
    CDragInfo leader;
    CDragInfo follower;
    leader.beginDrag(knob, nullptr, false, false, false);
    follower.beginDrag(knob, &leader, false, false, false);
    EXPECT_EQ(follower.startX, leader.startX);

    // The renderer's "move-mouse-cursor" re-anchors every running drag.
    CAttrMap to = args({{"x", CAttrValue::ofDouble(190)}, {"y", CAttrValue::ofDouble(260)}});
    ASSERT_EQ(run(renderer(), "move-mouse-cursor", &to), "");
    // The pointer went from 150 to 190 in x, yet the first update after the program's move reports
    // no movement.
    leader.updateDrag(false, false);
    EXPECT_EQ(leader.first().deltaX, 0.0);
    EXPECT_EQ(leader.first().deltaY, 0.0);

    // Seven pixels from the new anchor at 190, not 47 from the start; the follower gets the same
    // delta when updated after its leader.
    pointer(197, 260);
    leader.updateDrag(false, false);
    follower.updateDrag(false, false);
    EXPECT_EQ(leader.first().deltaX, 7.0);
    EXPECT_EQ(follower.first().deltaX, 7.0);
    EXPECT_EQ(follower.first().valueX, 7.0);
    EXPECT_EQ(follower.anchorX, leader.anchorX);
    follower.endDrag();
    leader.endDrag();
    EXPECT_TRUE(shared()->hidInfo.updateHandlers.empty());
}

TEST_F(DragTest, WithoutGlobalSettingsShiftIsThePrecisionZeroFactor)
{
    load("", false);
    pointer(150, 250);
    CDragInfo drag;
    drag.beginDrag(knob, nullptr, false, true, false);
    pointer(165, 250);
    // Shift still slows the drag without the settings object, but divides by 1.5 instead of the 10
    // used with precision 1.
    drag.updateDrag(true, false);
    EXPECT_DOUBLE_EQ(drag.first().deltaX, 10.0);           // 15 / 1.5
    EXPECT_EQ(system->cursorCalls, (std::vector<int>{1})); // tablet mode counts as off
    drag.endDrag();
}
