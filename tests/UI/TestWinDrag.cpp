// The window drag frame on a headless pop-up window: exact moves, disabled dragging, constraining
// on release and the end of a drag on "mouse-cancel".
#include "Platform/HeadlessWindow.h"
#include "UI/Controls/CWinDrag.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

class WinDragTest : public WindowTest
{
protected:
    void load(bool draggable)
    {
        const std::string xml =
            std::string("<ui:window-drag name=\"pop\" is-root-view=\"true\" width=\"100\" height=\"50\" "
                        "window-alignment=\"center\" is-window-draggable=\"") +
            (draggable ? "true" : "false") + "\">" + rendererXml() +
            "<ui:view-command name=\"p\" on-event=\"mouse-press\" toggle-attr=\"pressed\"/>"
            "<ui:view-command name=\"r\" on-event=\"mouse-release\" toggle-attr=\"released\"/>"
            "</ui:window-drag>";
        ASSERT_EQ(WindowTest::load(xml), "");
        window = open("pop");
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(run(renderer("pop"), "update-window-bounds", nullptr), "");
        window->setFrame(plat::Rect{300, 200, 100, 50});
        ASSERT_EQ(firstLine(renderer("pop")->updateActualPosition(false)), "");
        drag = view<CWinDrag>("pop");
        ASSERT_NE(drag, nullptr);
    }
    std::string mouse(const char* event, double x, double y)
    {
        shared()->hidInfo.x = shared()->hidInfo.dragX = x;
        shared()->hidInfo.y = shared()->hidInfo.dragY = y;
        CAttrMap a = args({{"x", CAttrValue::ofDouble(x)}, {"y", CAttrValue::ofDouble(y)}});
        return run(drag, event, &a);
    }
    plat::HeadlessWindow* window = nullptr;
    CWinDrag* drag = nullptr;
};

} // namespace

TEST_F(WinDragTest, MovesTheWindowExactlyAsFarAsThePointer)
{
    load(true);
    ASSERT_EQ(mouse("mouse-press", 337, 211), "");
    EXPECT_TRUE(drag->dragging);
    EXPECT_TRUE(drag->getAttrBool("pressed"));
    ASSERT_EQ(mouse("mouse-move", 367, 201), ""); // 30 right, 10 up
    EXPECT_EQ(window->frame().x, 330);
    EXPECT_EQ(window->frame().y, 190);
    ASSERT_EQ(mouse("mouse-move", 347, 221), "");
    EXPECT_EQ(window->frame().x, 310);
    EXPECT_EQ(window->frame().y, 210);
    ASSERT_EQ(mouse("mouse-release", 347, 221), "");
    EXPECT_FALSE(drag->dragging);
    EXPECT_TRUE(drag->getAttrBool("released"));
    ASSERT_EQ(mouse("mouse-move", 400, 300), ""); // idle: nothing moves
    EXPECT_EQ(window->frame().x, 310);
}

TEST_F(WinDragTest, ReleaseKeepsTheWindowOnScreen)
{
    load(true);
    ASSERT_EQ(mouse("mouse-press", 310, 210), "");
    // Most of the window beyond the right edge of the second screen (1440 + 1920 wide).
    ASSERT_EQ(mouse("mouse-move", 3350, 210), "");
    EXPECT_EQ(window->frame().x, 3340);
    ASSERT_EQ(mouse("mouse-release", 3350, 210), "");
    EXPECT_EQ(window->frame().x, 3360 - 100); // "constrain-window" brought it back
}

TEST_F(WinDragTest, ReleaseBringsBackAWindowWhoseCornerLiesAboveEveryScreen)
{
    load(true);
    ASSERT_EQ(mouse("mouse-press", 310, 210), "");
    ASSERT_EQ(mouse("mouse-move", 410, -40), "");
    EXPECT_EQ(window->frame().y, -50);
    ASSERT_EQ(mouse("mouse-release", 410, -40), "");
    EXPECT_EQ(window->frame().x, 400);
    EXPECT_EQ(window->frame().y, 25); // below the first screen's menu bar
}

TEST_F(WinDragTest, DisabledDragStillRunsItsCommands)
{
    load(false);
    ASSERT_EQ(mouse("mouse-press", 310, 210), "");
    EXPECT_FALSE(drag->dragging);
    EXPECT_TRUE(drag->getAttrBool("pressed"));
    ASSERT_EQ(mouse("mouse-move", 350, 250), "");
    EXPECT_EQ(window->frame().x, 300);
    ASSERT_EQ(mouse("mouse-release", 350, 250), "");
    EXPECT_TRUE(drag->getAttrBool("released"));
}

TEST_F(WinDragTest, CancelEndsTheDragLikeARelease)
{
    load(true);
    ASSERT_EQ(mouse("mouse-press", 310, 210), "");
    ASSERT_EQ(run(drag, "mouse-cancel"), "");
    EXPECT_FALSE(drag->dragging);
    ASSERT_EQ(mouse("mouse-move", 350, 250), "");
    EXPECT_EQ(window->frame().x, 300); // no button held: the window stays
}
