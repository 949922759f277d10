// A sheet to look at: both knob kinds from the product's image sets at five values, hovered with
// their labels, disabled, every pointer colour of the swatch, and the A/B button in A and B, at window
// scales 1 and 2, written as PNGs to build/sheets. The test checks that the values draw differently.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "UI/Controls/CButtonAB.h"
#include "KnobTestSupport.h"
#include "tests/UI/ViewTestPalette.h"
#include "tests/UI/SurfacePng.h"

namespace uitest
{
namespace
{

// Builds windows full of knobs and A/B buttons on a headless surface and judges them by their
// pixels. A test opens a window, adds its knobs, fills the palette, announces it through the view
// tree, lays the tree out and then paints. After that the framebuffer can be averaged per view or
// saved as a PNG. The second test also goes round the framebuffer: it draws a knob's layers onto
// its own canvas, where spill outside the view stays visible. Colours have to be added before the
// refresh, and layout has to come before anything reads a view's rectangle.
class KnobSheetTest : public KnobHarness
{
protected:
    // Needs an object named "palette" in the open window. The fatal check leaves only this helper,
    // so a caller carries on without the colours after a failure.
    void colors()
    {
        auto* palette = at<qrvtest::CViewTestPalette>("palette");
        ASSERT_NE(palette, nullptr);
        const std::vector<std::tuple<const char*, int, int, int>> c = {
            {"Knob", 150, 150, 160},          {"Indicator", 253, 214, 36}, {"RulerLabelText", 200, 200, 200},
            {"KnobHoverGlow", 255, 255, 255}, {"KnobLabels", 30, 30, 36},  {"KnobLabelsText", 230, 230, 230},
            {"KnobText", 255, 255, 255},      {"Custom1", 255, 164, 67},   {"Custom2", 90, 200, 120},
            {"Custom3", 80, 160, 255},        {"Custom4", 230, 90, 200},   {"Custom5", 240, 220, 80},
            {"Custom6", 120, 240, 240},       {"Custom7", 250, 80, 80},    {"Custom8", 190, 190, 190},
            {"ButtonAB", 120, 120, 130},      {"Selection", 255, 200, 60}, {"Disabled", 90, 90, 90},
            {"DisabledText", 120, 120, 120},  {"Text", 240, 240, 240}};
        for (const auto& [name, r, g, b] : c)
            palette->add(name, r, g, b);
    }
    // Goes depth first, a parent before its children. A failed event ends that level and skips the
    // children below it, while the siblings are still visited.
    void refresh(CObject* object)
    {
        CAttrMap none;
        // Objects that are not views get no event, but the walk still goes through them to reach
        // views underneath.
        if (dynamic_cast<CView*>(object) != nullptr)
        {
            ASSERT_EQ(firstLine(object->runEvent(CString("dynamic-palette-updated"), none)), "");
        }
        for (int32_t i = 0; i < object->children().count(); ++i)
            refresh(object->children()[i]);
    }
    // Runs two full frames. The invalidate stands inside the loop so that the second pass has the
    // whole main view to draw again, not just what the first one left over.
    void paint()
    {
        CAttrMap none;
        for (int pass = 0; pass < 2; ++pass)
        {
            at<CView>("main")->invalidate();
            ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("render-timer"), none)),
                      "");
            system->pumpPaint();
        }
    }
    // Averages the sum of the first three bytes of each pixel, so the result runs from 0 to 765;
    // bytes 10, 20, 30 count as 60. The rectangle is not clipped, so the view must lie inside the
    // surface and be laid out already.
    double mean(CView* view)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        const SViewAreaRect& r = view->viewArea()->totalRect();
        double sum = 0;
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x)
            {
                // Four bytes per pixel and rows without padding: on a surface 620 wide, x 3 and y
                // 2 give (2 * 620 + 3) * 4 = 4972.
                const size_t i = (size_t(y) * size_t(surface.width()) + size_t(x)) * 4;
                sum += surface.framebuffer()[i] + surface.framebuffer()[i + 1] + surface.framebuffer()[i + 2];
                ++n;
            }
        // A view without area yields 0 instead of a division by zero.
        return n > 0 ? sum / n : 0.0;
    }
    // A failed write is reported with its path but does not stop the test, so the remaining steps
    // and the other scale still run.
    void write(const char* name)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        const std::string path = std::string(QRV_SHEETS_DIR) + "/" + name;
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
};

// Each column i pairs a parameter with an element index and gets values[i]. The same pairs feed
// both knob rows, so a column shows one value in two image sets.
TEST_F(KnobSheetTest, KnobsAndTheABButtonAtScalesOneAndTwo)
{
    // Five values on five percent elements.
    const std::vector<std::pair<const char*, int>> params = {
        {"valve-fx", 0}, {"valve-fx", 1}, {"dgtl-fx", 0}, {"dgtl-fx", 1}, {"drymix", 0}};
    const double values[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    // Everything is rebuilt for each scale, because the scale is an argument of opening the
    // window.
    for (const bool retina : {false, true})
    {
        SCOPED_TRACE(retina);
        const std::string ab =
            "<ui:button-ab name=\"ab\" placement=\"overlay\" outer-border=\"L10 T370\" width=\"36\" "
            "height=\"24\" "
            "is-picture=\"true\" image-set=\"shared::is.buttonab\" color=\"ButtonAB\" "
            "copy-button-path=\"^ab2\">"
            "<ui:view name=\"labels\" placement=\"overlay\" width=\"100%\" height=\"100%\" "
            "is-click-through=\"true\">"
            "<ui:caption name=\"a\" title=\"A\" font-name=\"shared::font.compact\" placement=\"left\" "
            "width=\"18\" "
            "text-alignment=\"center\" is-click-through=\"true\"/><ui:caption name=\"b\" title=\"B\" "
            "font-name=\"shared::font.compact\" placement=\"right\" width=\"18\" text-alignment=\"center\" "
            "is-click-through=\"true\"/></ui:view><ui:view-state name=\"state-b\" state-name=\"b-state\" "
            "state-attrs=\"image-set-range\" image-set-range=\"B\"/></ui:button-ab>";
        // The knobs below also use ui.valve-fx, which is not added here and so has to come with
        // knobSupport.
        std::string extra = bridgeXml("dgtl-fx", param("dgtl-fx")) + bridgeXml("drymix", param("drymix"));
        openWindow(
            ab + "<ui:button-ab name=\"abb\" placement=\"overlay\" outer-border=\"L60 T370\" width=\"36\" "
                 "height=\"24\" is-picture=\"true\" image-set=\"shared::is.buttonab\" color=\"ButtonAB\">"
                 "<ui:view name=\"labels\" is-click-through=\"true\"><ui:caption name=\"a\" title=\"A\"/>"
                 "<ui:caption name=\"b\" title=\"B\"/></ui:view><ui:view-state name=\"state-b\" "
                 "state-name=\"b-state\" state-attrs=\"image-set-range\" "
                 "image-set-range=\"B\"/></ui:button-ab>",
            knobSupport(extra), 620, 410, true, true, retina);
        std::vector<CKnob*> row2, row4;
        // Columns start at x = 10, 90, 170, 250 and 330, which leaves the space from 430 on for
        // the hovered and disabled knobs.
        for (int i = 0; i < 5; ++i)
        {
            const std::string bridge = std::string("ui.") + params[size_t(i)].first;
            const std::string element = std::to_string(params[size_t(i)].second);
            row2.push_back(addKnob("k2-" + std::to_string(i), 10 + 80 * i, 40,
                                   {{"bridge", bridge}, {"element", element}, {"is-knob-labels", "0"}}));
            row4.push_back(addKnob("k4-" + std::to_string(i), 10 + 80 * i, 120,
                                   {{"bridge", bridge},
                                    {"element", element},
                                    {"image-set", "shared::is.knob4"},
                                    {"is-knob-labels", "0"}}));
        }
        // No is-knob-labels here, unlike the rows: the hover is meant to bring the labels out.
        CKnob* hovered2 = addKnob("hover2", 430, 40, {{"bridge", "ui.valve-fx"}});
        CKnob* hovered4 =
            addKnob("hover4", 510, 40, {{"bridge", "ui.valve-fx"}, {"image-set", "shared::is.knob4"}});
        CKnob* disabled = addKnob("off", 430, 120, {{"bridge", "ui.valve-fx"}, {"element", "-1"}});
        // One knob per colour index 0 to 7. The step of 75 puts the last at x = 535, still inside
        // the 620 wide window.
        for (int i = 0; i < 8; ++i)
            addKnob("pc-" + std::to_string(i), 10 + 75 * i, 280,
                    {{"bridge", "ui.valve-fx"},
                     {"image-set", "shared::is.knob4"},
                     {"color-index", std::to_string(i)},
                     {"is-use-knob-pointer-color", "true"},
                     {"is-knob-labels", "0"}});
        colors();
        // Writes both elements at once, with 0.5 for the one not under test. For valve-fx, i = 0
        // writes {0.0, 0.5} and i = 1 then overwrites it with {0.5, 0.25}, so column 0 has lost
        // its 0.0.
        for (int i = 0; i < 5; ++i)
            setAudio(param(params[size_t(i)].first), params[size_t(i)].second == 0
                                                         ? std::vector<double>{values[i], 0.5}
                                                         : std::vector<double>{0.5, values[i]});
        // Puts back both valve-fx values together. dgtl-fx needs no such step: its element 0 is
        // meant to be 0.5, which is also the filler that i = 3 writes.
        setAudio(param("valve-fx"), {0.0, 0.25});
        pump();
        // Comes after the last knob is added, since the walk reaches only views that are in the
        // tree by now.
        refresh(at<CView>("main"));
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        // Hover two knobs: glow up, labels out.
        at<CWindowSharedData>("window-shared-data")->frameTime = 1.0;
        move(hovered2, 0, 0);
        // The clock is set by hand: one second passes between the hover and the next frame, enough
        // for the glow to be complete at exactly 1.0.
        at<CWindowSharedData>("window-shared-data")->frameTime = 2.0;
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->postEvent(CString("render"), false)), "");
        pump();
        EXPECT_EQ(hovered2->glowLevel(), 1.0);
        // The second A/B button in B.
        ASSERT_EQ(at<CButtonAB>("main.abb")->setStateA(false, false), nullptr);
        (void)hovered4;
        (void)disabled;
        // The hover and the switch to B came after the first layout, so the tree is laid out again
        // before painting.
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        paint();
        // Compares with column 0 only, the one at value 0.0; columns 1 to 4 are not compared with
        // one another.
        for (int i = 1; i < 5; ++i)
        {
            EXPECT_NE(mean(row2[size_t(i)]), mean(row2[0])) << i;
            EXPECT_NE(mean(row4[size_t(i)]), mean(row4[0])) << i;
        }
        write(retina ? "knobs-s2.png" : "knobs-s1.png");
        // Closes this scale's window before the next pass opens its own.
        closeEditor(editors.back());
    }
}

// Takes the layers of a frame straight from the knob instead of reading the window, because in the
// window a spill would be mixed with whatever lies next to the knob.
TEST_F(KnobSheetTest, KnobsDrawWholeInTheirContainerAboveTheReadout)
{
    for (const double scale : {1.0, 1.5, 2.0})
    {
        SCOPED_TRACE(scale);
        openWindow("", knobSupport(), 200, 100);
        // The scale goes in as text, 1.5 as "1.500000", and the event below then makes the window
        // take it up.
        ASSERT_EQ(editors.back()->setAttributeText(CString("VisualScale"),
                                                   CString(std::to_string(scale).c_str()), true),
                  nullptr);
        CAttrMap mode;
        qrvAttrStore(*qrvAttrMapGet(mode, "mode"), CAttrValue::ofInt(2));
        ASSERT_EQ(
            firstLine(at<CObject>("main.window-renderer")->runEvent(CString("update-window-scale"), mode)),
            "");
        // Full scale with the zero hairline (a range from -12 to 48 dB), and the glow up on kind 2.
        CKnob* kinds[] = {addKnob("k2", 10, 10, {{"bridge", "ui.valve-pregain"}, {"is-knob-labels", "0"}}),
                          addKnob("k4", 110, 10,
                                  {{"bridge", "ui.valve-pregain"},
                                   {"image-set", "shared::is.knob4"},
                                   {"is-knob-labels", "0"}})};
        colors();
        refresh(at<CView>("main"));
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        SUIParamValues top;
        top[0] = 1.0;
        // Sets the normalised value 1.0 through the first knob only. Both knobs share the bridge,
        // so after the pump the second must show it too, which the loop checks.
        kinds[0]->uiParam()->setNormValues(0, -1, top);
        pump();
        at<CWindowSharedData>("window-shared-data")->frameTime = 1.0;
        move(kinds[0], 0, 0);
        at<CWindowSharedData>("window-shared-data")->frameTime = 2.0;
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->postEvent(CString("render"), false)), "");
        pump();
        paint();
        for (CKnob* knob : kinds)
        {
            SCOPED_TRACE(knob->imageKind());
            ASSERT_EQ(knob->value(), 1.0);
            // Fatal, since a knob with too few layers could pass the bounds checks below simply by
            // drawing less.
            ASSERT_GE(knob->layerList().size(), 5u);
            EXPECT_NE(knob->zeroHairlinePosition().x, 0);
            const SViewAreaRect v = knob->lastTotal();
            // Without a readout the top falls back to 0, and the check below then fails, as it
            // expects 60 units under the view's top: 90 pixels at scale 1.5.
            const double readoutTop =
                knob->findObject(CString(".readout")) != nullptr
                    ? dynamic_cast<CView*>(knob->findObject(CString(".readout")))->lastTotal().y
                    : 0.0;
            EXPECT_EQ(readoutTop, v.y + 60 * scale);
            // The frame's layers onto a grey canvas with room around the view: every changed pixel
            // must lie inside the view and above the readout.
            const int m = 40, w = int(v.width) + 2 * m, h = int(v.height) + 2 * m;
            CLinearBitmap canvas;
            ASSERT_EQ(canvas.resize(w, h, true), nullptr);
            // Filled row by row through pixelAt, so nothing is assumed about the distance between
            // rows.
            for (int y = 0; y < h; ++y)
                std::memset(canvas.pixelAt(0, y), 128, size_t(w) * 4);
            // Moves layers from window to canvas coordinates. With the view at x = 10, a layer at
            // x = 10 lands on 10 - (10 - 40) = 40, the margin. The clip is the whole canvas, so
            // spill is kept and can be found.
            for (const SKnobLayer& l : knob->layerList())
                canvas.drawLayer(*l.draw, l.x - (int(v.x) - m), l.y - (int(v.y) - m), SRect{0, 0, w, h});
            // Starts as an empty box, turned inside out, so the first changed pixel sets all four
            // sides; x1 still at -1 means nothing was drawn.
            int x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // The fourth byte is not looked at, and a drawn pixel that ends up exactly 128
                    // grey counts as untouched.
                    const uint8_t* p = canvas.pixelAt(x, y);
                    if (p[0] == 128 && p[1] == 128 && p[2] == 128) continue;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
            ASSERT_GE(x1, 0) << "nothing drawn";
            EXPECT_GE(x0, m);
            EXPECT_GE(y0, m);
            EXPECT_LT(x1, m + int(v.width));
            // y1 is the last changed row itself, hence the strict comparison: at scale 1 the
            // readout begins at row 100 of the canvas and the dial may reach row 99.
            EXPECT_LT(y1, m + int(readoutTop - v.y));
            // The dial is centred where the knob takes its centre.
            EXPECT_LE(std::fabs((x0 + x1 + 1) / 2.0 - m - v.width * 0.5), 1.5 * scale);
            // The shadow picture under the dial fits the container too.
            auto* picture = dynamic_cast<CView*>(knob->findObject(CString(".picture")));
            ASSERT_NE(picture, nullptr);
            double pw = 0, ph = 0;
            picture->getImageSize(0, true, pw, ph, true);
            // A picture without an image would pass the two upper limits, so its width has to be
            // above zero first.
            EXPECT_GT(pw, 0.0);
            EXPECT_LE(pw, v.width);
            EXPECT_LE(ph, v.height);
        }
        closeEditor(editors.back());
    }
}

} // namespace
} // namespace uitest
