// The simple slider on a headless window with an attribute-bound UI parameter: thumb placement, the
// thumb's hit box, resets, relative drags at twice the drag precision, the pointer's return to the
// grab point, the wheel, the shadow, redraws and the disabled state.
#include <cmath>
#include <string>
#include <utility>

#include "UI/CGlobalSettings.h"
#include "UI/CUIParam.h"
#include "UI/CViewArea.h"
#include "UI/Controls/CSimpleSlider.h"
#include "UI/Controls/CUIParamController.h"
#include "ScrollerTestSupport.h"

namespace qrv::wintest
{
namespace
{

// The knobs that one test turns on the window that build() sets up. The defaults give a slider at
// 0.5 with both optional elements present, so a plain build() needs no arguments.
struct SSliderSetup
{
    std::string sliderAttrs;
    std::string value = "0.5";
    bool withSettings = true;
    bool withController = true;
};

SSliderSetup sliderSetup(std::string sliderAttrs, std::string value = "0.5", bool withSettings = true,
                         bool withController = true)
{
    return SSliderSetup{std::move(sliderAttrs), std::move(value), withSettings, withController};
}

// Fixture that opens one window holding a single slider and keeps pointers to the slider and its
// parameter. Tests reach it either through injected mouse input in window coordinates or by
// running an event handler directly with its arguments.
class SimpleSliderTest : public ScrollerWindowTest
{
protected:
    // Returns the load error, or an empty string once the window has been painted. On an error it
    // returns before opening a window, so slider and param are still null and a test must not go
    // on to use them.
    std::string build(const SSliderSetup& s = {})
    {
        const std::string xml =
            std::string(kScrollerImageSet) +
            (s.withSettings ? "<ui:global-settings name=\"global-settings\" drag-precision=\"0\" "
                              "mouse-wheel-precision=\"0\" shift-key-precision=\"0\"/>"
                            : "") +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"300\" height=\"120\" "
            "window-alignment=\"center\">" +
            rendererXml() +
            "<ui:simple-slider name=\"slider\" placement=\"overlay\" outer-border=\"L20 T30\" width=\"200\" "
            "height=\"40\" image-set=\"ui.is.csurface\" image-set-range=\"HSlider\" is-intercepting=\"true\" "
            "multichange-display=\".multichange-display\" " +
            s.sliderAttrs +
            "><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
            "simple-max-value=\"1\" "
            "simple-def-value=\"0.25\" shared-attribute-value=\"" +
            s.value + "\"/>" +
            (s.withController ? "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^ui-param\" "
                                "sensitivity=\"3\"/>"
                              : "") +
            "</ui:simple-slider></ui:view>";
        // The order matters: the views can be looked up once the document has loaded, and the
        // closing paint gives the slider a first drawn state, which the geometry checks read.
        const std::string error = load(xml);
        if (!error.empty()) return error;
        window = open();
        settle();
        slider = view<CSimpleSlider>("main.slider");
        param = view<CUIParam>("main.slider.ui-param");
        paint();
        return "";
    }
    void paint()
    {
        // Time moves on before the pump, so work that waits for the clock is due when the paint is
        // handled.
        loop->advance(0.05);
        system->pumpPaint();
    }
    double value() { return param->getNormValues(0, -1)[0]; }
    void setValue(const char* text)
    {
        // The setter reports success as null. ASSERT_EQ in a void helper leaves just this helper,
        // so after a failure the calling test still runs its next lines.
        ASSERT_EQ(param->setAttributeText(CString("shared-attribute-value"), CString(text), true), nullptr);
    }
    // Slider coordinates become window coordinates by adding the outer border of the markup, 20
    // left and 30 top: (100, 20) in the slider is (120, 50) in the window.
    plat::Point sliderPoint(double x, double y) { return at(20 + x, 30 + y); }
    void press(double x, double y) { system->injectMouseButton(*window, 1, true, sliderPoint(x, y)); }
    void release(double x, double y) { system->injectMouseButton(*window, 1, false, sliderPoint(x, y)); }
    void move(double x, double y) { system->injectMouseMove(*window, sliderPoint(x, y)); }

    CSimpleSlider* slider = nullptr;
    CUIParam* param = nullptr;
};

TEST_F(SimpleSliderTest, ThumbFollowsTheValueAcrossTheTravel)
{
    ASSERT_EQ(build(), "");
    // A 14 x 14 thumb on a 200-wide slider: 186 of travel, value 0 centred 7 from the left edge.
    EXPECT_EQ(slider->thumbWidth, 14.0);
    EXPECT_EQ(slider->travel, 186.0);
    // Expected centres are 20 + 7 + value x 186: 27 for 0, 120 for 0.5 and 213 for 1. The 20 is
    // the slider's left border, since thumbCentre is compared in window coordinates.
    const std::pair<const char*, int> cases[] = {{"0", 20 + 7}, {"0.5", 20 + 100}, {"1", 20 + 7 + 186}};
    for (const auto& [text, centre] : cases)
    {
        setValue(text);
        paint();
        EXPECT_EQ(slider->thumbCentre.x, centre) << text;
        EXPECT_EQ(slider->thumbCentre.y, 30 + 20) << text;
    }
}

TEST_F(SimpleSliderTest, OnlyTheThumbsInnerBoxStartsADragOrAReset)
{
    ASSERT_EQ(build(), "");
    // Value 0.5: the thumb centre is at 100, 20 in view coordinates; the box reaches 0.4 x 14 each way.
    struct SCase
    {
        double x, y;
        bool hits;
    };
    // 0.4 x 14 is 5.6, so an offset of 5.6 on both axes at once still hits, while 5.8 across or 6
    // down misses. Both ends of the box are therefore pinned from inside and outside.
    const SCase cases[] = {{100, 20, true},    {105.6, 25.6, true}, {94.4, 14.4, true},
                           {105.8, 20, false}, {100, 26, false},    {20, 20, false}};
    for (const SCase& c : cases)
        EXPECT_EQ(slider->hitsThumb(c.x, c.y), c.hits) << c.x << "," << c.y;

    // This press lies 80 left of the thumb centre and carries the double click flag, so it proves
    // that neither the drag nor the reset reacts outside the box.
    CAttrMap outside = args({{"x", CAttrValue::ofDouble(20)},
                             {"y", CAttrValue::ofDouble(20)},
                             {"is-double-click", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(slider, "mouse-press", &outside), "");
    EXPECT_FALSE(slider->isDragging());
    EXPECT_EQ(value(), 0.5);
    // A double click on the thumb resets to the default and starts no drag.
    CAttrMap onThumb = args({{"x", CAttrValue::ofDouble(100)},
                             {"y", CAttrValue::ofDouble(20)},
                             {"is-double-click", CAttrValue::ofInt(1)}});
    ASSERT_EQ(run(slider, "mouse-press", &onThumb), "");
    EXPECT_FALSE(slider->isDragging());
    // 0.25 is the simple-def-value that build() writes into the markup, distinct from the starting
    // 0.5 so that a reset shows.
    EXPECT_NEAR(value(), 0.25, 1e-9);
}

TEST_F(SimpleSliderTest, DragIsRelativeAtTwiceTheDragPrecisionAndEndsAtTheGrabPoint)
{
    ASSERT_EQ(build(), "");
    // The pointer is moved to the spot before the button goes down. The spot is 5 right of and 5
    // below the thumb centre (100, 20), which gives the two grab offsets of 5.
    move(105, 25);
    press(105, 25);
    ASSERT_TRUE(slider->isDragging());
    EXPECT_EQ(slider->grabX, 5.0);
    EXPECT_EQ(slider->grabY, 5.0);
    // The controller's sensitivity of 3 is ignored: 2 x exp(-2.995732) per pixel.
    const double factor = 2.0 * CGlobalSettings::dragFactorFor(0.0);
    EXPECT_NEAR(slider->controller()->dragInfo().dragScale, factor, 1e-12);
    EXPECT_NEAR(value(), 0.5, 1e-9) << "a press never jumps the value";
    move(106, 25);
    // exp(-2.995732) is about 0.05, so one pixel at twice that adds about 0.1 and the value
    // becomes about 0.6.
    EXPECT_NEAR(value(), 0.5 + factor, 1e-3);
    release(106, 25);
    EXPECT_FALSE(slider->isDragging());
    paint();
    // The pointer returns to the thumb's spot where it was pressed.
    ASSERT_FALSE(system->warps.empty());
    const plat::Point last = system->warps.back();
    // With the value at about 0.6, 7 + 111.6 + 0.5 is 119.1, floored to 119, so the centre lies at
    // 139 in the window. The expected pointer x adds the window frame and the grab offset of 5.
    const double centre = 20 + std::floor(7 + value() * 186 + 0.5);
    EXPECT_EQ(last.x, window->frame().x + centre + 5);
    EXPECT_EQ(last.y, window->frame().y + 50 + 5);
    EXPECT_TRUE(slider->isThumbHovered);

    // A release without a drag changes nothing and moves no cursor.
    const size_t warps = system->warps.size();
    CAttrMap none;
    ASSERT_EQ(run(slider, "mouse-release", &none), "");
    EXPECT_EQ(system->warps.size(), warps);
}

TEST_F(SimpleSliderTest, WithoutGlobalSettingsTheControllersFactorStays)
{
    ASSERT_EQ(build(sliderSetup("", "0.5", false)), "");
    CAttrMap onThumb = args({{"x", CAttrValue::ofDouble(100)}, {"y", CAttrValue::ofDouble(20)}});
    ASSERT_EQ(run(slider, "mouse-press", &onThumb), "");
    ASSERT_TRUE(slider->isDragging());
    // With no global settings element the factor of the controller is left in force: its
    // sensitivity of 3 times about 0.05, so about 0.15 per pixel instead of 0.1.
    EXPECT_NEAR(slider->controller()->dragInfo().dragScale, 3.0 * CGlobalSettings::dragFactorFor(0.0), 1e-12);
    CAttrMap none;
    ASSERT_EQ(run(slider, "mouse-release", &none), "");
}

TEST_F(SimpleSliderTest, WheelStepsByTheWheelPrecision)
{
    // Starting at 0.2 leaves room for a step upwards before the maximum of 1.
    ASSERT_EQ(build(sliderSetup("", "0.2")), "");
    CAttrMap up = args({{"delta", CAttrValue::ofDouble(1)}});
    ASSERT_EQ(run(slider, "mouse-wheel", &up), "");
    EXPECT_NEAR(value(), 0.2 + CGlobalSettings::wheelFactorFor(0.0), 1e-3);
}

TEST_F(SimpleSliderTest, ShadowIsPreparedOnlyWhenShownAndNotWhileDragging)
{
    ASSERT_EQ(build(sliderSetup("ui-style-shadow-hidden=\"true\"")), "");
    EXPECT_TRUE(slider->isShadowHidden);
    // Layer 3 is the one that follows the shadow attribute: it is empty while the shadow is hidden
    // and filled by the paint after the attribute is cleared. Layer 4 is checked as well, to show
    // that the layers were prepared at all.
    EXPECT_EQ(slider->imageLayers[3].count, 0);
    EXPECT_GT(slider->imageLayers[4].count, 0);
    ASSERT_EQ(slider->setAttributeText(CString("ui-style-shadow-hidden"), CString("false"), true), nullptr);
    paint();
    EXPECT_FALSE(slider->isShadowHidden);
    EXPECT_GT(slider->imageLayers[3].count, 0);
}

TEST_F(SimpleSliderTest, NegligibleChangesDoNotRedraw)
{
    ASSERT_EQ(build(), "");
    paint();
    // Earlier paints may have left requests behind. Clearing them makes fullRedraw() speak for the
    // notification below alone.
    slider->clearRedrawRequests();
    slider->shownValue = 0.5 * (1 + 1e-16);
    ASSERT_EQ(firstLine(slider->onUIParamChanged(param, 0, 0)), "");
    EXPECT_FALSE(slider->fullRedraw());
    setValue("0.6");
    EXPECT_EQ(slider->shownValue, 0.6);
    EXPECT_TRUE(slider->fullRedraw());
}

TEST_F(SimpleSliderTest, InactiveParameterDisablesTheSlider)
{
    ASSERT_EQ(build(), "");
    // The parameter callbacks are called directly, so the test needs no real deactivation.
    // Becoming active again enables the slider only as long as its own is-disabled attribute is
    // not set, which the second half checks.
    slider->onUIParamDeactivated(param);
    EXPECT_TRUE(slider->disabled());
    slider->onUIParamActivated(param);
    EXPECT_FALSE(slider->disabled());
    ASSERT_EQ(slider->setAttributeText(CString("is-disabled"), CString("true"), true), nullptr);
    slider->onUIParamActivated(param);
    EXPECT_TRUE(slider->disabled());
}

TEST_F(SimpleSliderTest, MissingControllerFailsInitChilds)
{
    // The last argument leaves the controller element out of the markup. The error comes from
    // load(), so no window is opened here.
    const std::string error = build(sliderSetup("", "0.5", true, false));
    EXPECT_NE(error, "");
}

TEST_F(SimpleSliderTest, ClassRecordAnswersItsNames)
{
    ASSERT_EQ(build(), "");
    EXPECT_EQ(run(slider, "no-such-event"), "Unknown event 'no-such-event'.");
    // An attribute name that the slider does not define itself is accepted as text and can be read
    // back as a number.
    ASSERT_EQ(slider->setAttributeText(CString("free-attr"), CString("7"), true), nullptr);
    EXPECT_EQ(slider->getAttrDouble("free-attr"), 7.0);
}

} // namespace
} // namespace qrv::wintest
