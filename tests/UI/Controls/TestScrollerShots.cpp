// Pictures for a person to look at (./run shots): scroller bars at several ratios and the simple
// sliders in their looks, painted headless at window scales 1 and 2 into build/shots/controls-*.png.
#include <filesystem>
#include <string>

#include "UI/Controls/CSimpleSlider.h"
#include "ScrollerTestSupport.h"
#include "tests/UI/SurfacePng.h"

namespace qrv::wintest
{
namespace
{

// Builds two overlays with the same rectangle: a painted backdrop named "bg-" plus the name, then
// the scrollable view whose container holds the bars. The scroll text goes in as raw attributes
// (ratio and offset), so it must be well-formed attribute text.
std::string list(const std::string& name, int x, int y, int w, int h, const char* scroll, bool vertical)
{
    return "<test:paint-view name=\"bg-" + name + "\" placement=\"overlay\" outer-border=\"L" +
           std::to_string(x) + " T" + std::to_string(y) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\" tone=\"60\"/><ui:view name=\"" + name +
           "\" placement=\"overlay\" outer-border=\"L" + std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
           "\" is-scrollable=\"true\" " + scroll + ">" + scrollerContainer(vertical, "") + "</ui:view>";
}

// The value sits in a parameter child with range 0 to 1, and the controller beside it points at
// that parameter by a relative path. attrs lands inside the opening tag, so it can only add
// attributes, not children.
std::string slider(const std::string& name, int x, int y, const char* value, const char* attrs = "")
{
    return "<ui:simple-slider name=\"" + name + "\" placement=\"overlay\" outer-border=\"L" +
           std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"160\" height=\"40\" image-set=\"ui.is.csurface\" image-set-range=\"HSlider\" " +
           attrs +
           "><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
           "simple-max-value=\"1\" "
           "shared-attribute-value=\"" +
           value +
           "\"/><ui:ui-param-controller name=\"ui-param-controller\" "
           "ui-param=\"^ui-param\"/></ui:simple-slider>";
}

class ScrollerShots : public ScrollerWindowTest
{
protected:
    void open(const std::string& content, int w, int h, const char* scale)
    {
        // A test calls this once for each scale, but the framework sets the fixture up only once
        // per test. Tearing down and setting up again gives the second scale a fresh system and no
        // window left from the first.
        TearDown();
        SetUp();
        const std::string xml = std::string(kScrollerImageSet) +
                                "<ui:global-settings name=\"global-settings\"/><ui:view name=\"main\" "
                                "is-root-view=\"true\" width=\"" +
                                std::to_string(w) + "\" height=\"" + std::to_string(h) +
                                "\" window-alignment=\"center\">" + rendererXml() +
                                "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"" +
                                std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" tone=\"30\"/>" +
                                content + "</ui:view>";
        ASSERT_EQ(load(xml, std::string("VisualScale=\"") + scale + "\""), "");
        // The palette is itself a view of the loaded tree, so it can be filled only after load. It
        // is filled before the window opens, so the first paint already finds its colours.
        auto* palette = view<qrvtest::CViewTestPalette>("palette");
        palette->add("ScrollerBar", 120, 130, 150);
        palette->add("ScrollerBarEdge", 200, 210, 230);
        palette->add("ScrollerBar_Hilite", 255, 230, 114);
        palette->add("ScrollerBarEdge_Hilite", 255, 250, 220);
        palette->add("CSSliderBarPit", 20, 20, 20);
        palette->add("Shadow", 0, 0, 0, 0.6);
        palette->add("CSSliderBar", 200, 200, 200);
        palette->add("CSSliderBar_Hover", 255, 230, 114);
        // The qualifier is required: the four-argument open of this class hides the inherited one.
        window = WindowTest::open();
        ASSERT_NE(window, nullptr);
        settle();
    }
    // Lets the window settle, moves the loop's time on, paints, and only then reads the
    // framebuffer. State set by a test must therefore be in place before the call. "sliders-s2"
    // ends up as controls-sliders-s2.png.
    void write(const std::string& file)
    {
        settle();
        loop->advance(0.1);
        system->pumpPaint();
        plat::CHeadlessSurface& surface = window->framebuffer();
        const std::string path = std::string(QRV_SHOTS_DIR) + "/controls-" + file + ".png";
        // An expectation rather than an assertion, so one picture that can't be written does not
        // stop the others.
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
};

TEST_F(ScrollerShots, BarsAtSeveralRatios)
{
    for (const char* scale : {"1", "2"})
    {
        SCOPED_TRACE(scale);
        // Vertical: half, a fifth, the minimum thumb (ratio 0.05) scrolled to the middle, hovered.
        std::string content = list("half", 10, 10, 70, 200, "ratio-y=\"0.5\" offset-y=\"0.25\"", true) +
                              list("fifth", 90, 10, 70, 200, "ratio-y=\"0.2\" offset-y=\"0.6\"", true) +
                              list("min", 170, 10, 70, 200, "ratio-y=\"0.05\" offset-y=\"0.5\"", true) +
                              list("hover", 250, 10, 70, 200, "ratio-y=\"0.3\" offset-y=\"0.1\"", true) +
                              list("wide", 10, 220, 310, 60, "ratio-x=\"0.3\" offset-x=\"0.4\"", false);
        open(content, 330, 290, scale);
        auto* hovered = view<CScrollerBar>("main.hover.scroller-v.bar");
        ASSERT_NE(hovered, nullptr);
        // No pointer moves in this test, so the hover state is set by hand. A plain field write
        // asks for no repaint, hence the invalidate that follows.
        hovered->hoverPart = 0;
        hovered->invalidate();
        // The thumb length is a fraction of the track. A ratio of 0.05 on a track of 200 would
        // give 10, so the minimum of 40 applies and the expected value is 40 / 200 = 0.2.
        EXPECT_EQ(view<CScrollerBar>("main.min.scroller-v.bar")->thumbLength, 40.0 / 200.0);
        write(std::string("scrollers-s") + scale);
    }
}

TEST_F(ScrollerShots, SlidersInTheirLooks)
{
    for (const char* scale : {"1", "2"})
    {
        SCOPED_TRACE(scale);
        // Two columns at x 10 and 190 hold sliders 160 wide, and rows 45 apart hold sliders 40
        // high. The last one ends at (350, 140), inside the 360 x 150 view.
        const std::string content = slider("zero", 10, 10, "0") + slider("half", 10, 55, "0.5") +
                                    slider("one", 10, 100, "1") + slider("hover", 190, 10, "0.5") +
                                    slider("drag", 190, 55, "0.5") +
                                    slider("noshadow", 190, 100, "0.5", "ui-style-shadow-hidden=\"true\"");
        open(content, 360, 150, scale);
        auto* hover = view<CSimpleSlider>("main.hover");
        hover->isThumbHovered = true;
        hover->invalidate();
        auto* drag = view<CSimpleSlider>("main.drag");
        const double s = std::stod(scale);
        // The press is in the slider's own coordinates but in scaled pixels. The middle of a 160 x
        // 40 slider is (80, 20) at scale 1 and (160, 40) at scale 2, which is where a value of 0.5
        // puts the thumb.
        CAttrMap press = args({{"x", CAttrValue::ofDouble(80 * s)}, {"y", CAttrValue::ofDouble(20 * s)}});
        ASSERT_EQ(run(drag, "mouse-press", &press), "");
        EXPECT_TRUE(drag->isDragging());
        // The picture has to be taken between press and release, because it is meant to show the
        // slider while it is dragged.
        write(std::string("sliders-s") + scale);
        CAttrMap none;
        ASSERT_EQ(run(drag, "mouse-release", &none), "");
    }
}

} // namespace
} // namespace qrv::wintest
