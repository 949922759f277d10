// The drag and wheel controller on a headless window: pointer movement in window pixels, the cursor
// hidden once and put back for relative gestures, never for absolute ones or in tablet mode.
#include "Platform/HeadlessWindow.h"
#include "UI/CUIParam.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CUIParamController.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// Each gesture is driven by the controller's own calls on a loaded knob, while the window system
// records what happens to the cursor.
class ControllerCursorTest : public WindowTest
{
protected:
    // Builds the window around one vertical controller bound to a 0 to 1 parameter that starts at
    // 0.5; settingsAttrs is spliced into the global settings, so it brings its own quotes.
    void load(const std::string& settingsAttrs)
    {
        const std::string xml =
            "<ui:global-settings name=\"global-settings\" drag-precision=\"0\" " + settingsAttrs +
            "/><ui:view name=\"main\" is-root-view=\"true\" width=\"200\" height=\"100\" "
            "window-alignment=\"center\">" +
            rendererXml() +
            "<ui:view name=\"knob\" width=\"40\" height=\"40\">"
            "<ui:ui-param-converter name=\"conv\" target=\"^\" attr=\"test-value\">"
            "<ui:ui-param name=\"p\" is-simple-attr=\"true\" simple-min-value=\"0\" simple-max-value=\"1\" "
            "shared-attribute-value=\"0.5\"/></ui:ui-param-converter>"
            "<ui:ui-param-controller name=\"ctl\" ui-param=\"^conv.p\" is-vertical=\"true\" "
            "interface-client=\"\"/></ui:view></ui:view>";
        ASSERT_EQ(WindowTest::load(xml), "");
        window = open();
        ASSERT_NE(window, nullptr);
        // The frame spans x 100 to 300 and y 200 to 300, so the gesture's start at 150, 250 lies
        // inside it.
        window->setFrame(plat::Rect{100, 200, 200, 100});
        ASSERT_EQ(firstLine(renderer()->updateActualPosition(true)), "");
        ctl = view<CUIParamController>("main.knob.ctl");
        ASSERT_NE(ctl, nullptr);
    }
    // Writes both pairs of coordinates straight into the shared input state; no window event is
    // sent.
    void pointer(double x, double y)
    {
        shared()->hidInfo.x = shared()->hidInfo.dragX = x;
        shared()->hidInfo.y = shared()->hidInfo.dragY = y;
    }
    plat::HeadlessWindow* window = nullptr;
    CUIParamController* ctl = nullptr;
};

TEST_F(ControllerCursorTest, RelativeGesturesHideTheCursorOnceAndPutItBack)
{
    struct Case
    {
        const char* settings;
        int mode;
        std::vector<int> cursorCalls;
        size_t warps;
    };
    const Case cases[] = {
        {"", 1, {1, -1}, 1},
        {"", 0, {1, -1}, 1},
        {"", 2, {}, 0},
        {"tablet-mode=\"true\"", 1, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.settings) + " mode " + std::to_string(c.mode));
        // gtest has already run SetUp once, so that tree is torn down first; each case then starts
        // without the cursor calls and warps of the one before.
        TearDown();
        SetUp();
        load(c.settings);
        pointer(150, 250);
        ctl->beginDrag(c.mode, 0, 1, nullptr, false, false);
        ASSERT_TRUE(ctl->isGestureActive());
        // y runs from 249 down to 246, which is upwards: mode 1 ends at 0.5 + 4 * 0.05 = 0.7,
        // while mode 0 stays at 0.5.
        for (int i = 1; i <= 4; ++i)
        {
            pointer(150, 250 - i);
            if (c.mode == 2)
                ctl->setAbsoluteValue(0.25);
            else
                ctl->dragTo(false, false, false);
        }
        // Four pixels up at 0.05 per pixel.
        EXPECT_NEAR(ctl->getElementValue(0), c.mode == 1 ? 0.7 : (c.mode == 2 ? 0.25 : 0.5), 1e-9);
        ctl->endDrag();
        EXPECT_FALSE(ctl->isGestureActive());
        // Four dragTo calls add nothing to the one pair of 1 and -1.
        EXPECT_EQ(system->cursorCalls, c.cursorCalls);
        EXPECT_EQ(system->warps.size(), c.warps);
        // warps[0] needs an entry to exist; the target is the start of the drag, not its last
        // point 150, 246.
        if (c.warps == 1)
        {
            EXPECT_EQ(system->warps[0], (plat::Point{150, 250}));
        }
        EXPECT_EQ(shared()->hidInfo.cursorHideCount, 0);
    }
}

} // namespace
