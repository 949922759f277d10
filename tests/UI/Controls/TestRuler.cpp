// The ruler on a headless window: init checks, orientation and pixel range, hairline pixels for every
// placement, the hint, stepping, layout requests, labels (captions and readouts) and range readouts.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cmath>
#include <string>

#include "Core/CResources.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/Controls/CReadOut.h"
#include "UI/CViewAreaGraph.h"
#include "UI/Controls/CRuler.h"
#include "UI/Controls/CRulerArea.h"
#include "UI/CViewColorTable.h"
#include "UI/Resources/CFontObject.h"
#include "../TemplatesText.h"
#include "../WindowRendererTestSupport.h"
#include "tests/UI/SurfacePng.h"

namespace qrv::wintest
{

using qrvtest::templatesOf;

namespace
{

// The ruler refers to this font as "ui.fnt", so the fixture windows and the shot windows both
// place it at the top level of their tree, ahead of the root view.
constexpr const char* kFont = "<font name=\"fnt\"><core:object name=\"regular\" is-font-style=\"true\" "
                              "file=\"../../../Gfx/Fonts/micro-sm.fnt\"/></font>";

/// A panel (overlay at 60,40, 100 x 201) holding the ruler docked at one side and the ruled view
/// filling the rest; a range of -20..0 dB, 10 px per dB on a vertical ruler.
struct SRulerSetup
{
    // Besides docking the ruler, the side decides which size attribute is written: "height" for
    // left and right, "width" for any other value, always 100% along the ruled view.
    std::string placement = "left";
    // Written after the default attributes of the ruler element, so it has to be well-formed
    // attribute text.
    std::string rulerAttrs;
    // Elements placed inside the ruler after its label area, such as readout views or the
    // templates for label readouts.
    std::string rulerChildren;
    std::string extra;
    // The side along the ruler is 201 px because the pixel range runs from 0 to size - 1: 200 px
    // for 20 dB gives 10 px per dB. Tests with a horizontal ruler swap the numbers to keep this.
    std::string panelSize = "width=\"100\" height=\"201\"";
};

// Builds the whole window as markup text. The ruler comes before the meter in the panel, so it
// takes its 30 px first and the meter fills what is left, 70 px of the 100 for a ruler at the
// left. Tests that need a broken or different attribute edit the returned text instead of adding
// more parameters here.
std::string rulerWindow(const SRulerSetup& setup)
{
    return std::string("<ui:min-max name=\"range\" min=\"-20\" max=\"0\" scale-power=\"1\"/>") + kFont +
           "<ui:value-list-manual name=\"routing\"/><ui:value-list-manual name=\"titles\"/>"
           "<ui:view name=\"main\" is-root-view=\"true\" width=\"300\" height=\"340\" "
           "window-alignment=\"center\">" +
           rendererXml() +
           "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"300\" height=\"340\" tone=\"20\"/>"
           "<ui:view name=\"panel\" placement=\"overlay\" outer-border=\"L60 T40\" " +
           setup.panelSize + "><ui:ruler name=\"ruler\" placement=\"" + setup.placement + "\" " +
           (setup.placement == "left" || setup.placement == "right" ? "height" : "width") +
           "=\"100%\" ruled-view=\"ui.main.panel.meter\" min-max=\"ui.range\" hairline-lengths=\"4 5 6 8\" "
           "ruler-size=\"30\" label-size=\"13\" label-shift=\"12\" label-format=\"%.0f\" "
           "ruler-stepping=\"1/5/10\" is-hide-overlapping-labels=\"true\" is-show-hairlines=\"true\" "
           "is-show-labels=\"true\" color=\"RulerLabel\" font-name=\"ui.fnt\" "
           "label-area-path=\".label-area\" " +
           setup.rulerAttrs +
           "><ui:ruler-area name=\"label-area\" text-color=\"Text\" placement=\"window-overlay\" "
           "is-decorative=\"true\" is-click-through=\"true\"/>" +
           setup.rulerChildren +
           "</ui:ruler><test:paint-view name=\"meter\" placement=\"full\" width=\"100%\" height=\"100%\" "
           "tone=\"0\"/></ui:view>" +
           setup.extra + "</ui:view>";
}

class RulerTest : public WindowTest
{
protected:
    // Many tests call TearDown and SetUp again within one body to get a fresh window for each
    // case, so this runs several times per test. The static initialiser keeps the resource table
    // from being added more than once per process.
    void SetUp() override
    {
        WindowTest::SetUp();
        // The fonts are embedded resources of the test executable.
        static const bool resources = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        (void)resources;
    }
    // Loads the window without opening it and returns the error text, empty on success. Tests fill
    // lists and palette colours between this call and open(), so that the first layout and paint
    // already see them.
    std::string build(const SRulerSetup& setup, std::string_view rootAttrs = "")
    {
        return load(rulerWindow(setup), rootAttrs);
    }
    // Looked up by path at each call. A pointer taken from here belongs to the current window and
    // must be fetched again after TearDown and SetUp.
    CRuler* ruler() { return view<CRuler>("main.panel.ruler"); }
    CRulerArea* labelArea() { return view<CRulerArea>("main.panel.ruler.label-area"); }
    // The reference for nearly all expected positions: they are written as offsets from this
    // rectangle, not as fixed window coordinates.
    SViewAreaRect meterRect() { return view("main.panel.meter")->viewArea()->totalRect(); }
    CValueList* list(const char* name) { return view<CValueList>(name); }
    void setItems(const char* name, std::initializer_list<const char*> items)
    {
        CStringList values;
        for (const char* item : items)
            qrvStringListAdd(values, CString(item));
        // A fatal assertion in a void helper returns from the helper alone. The test that called
        // it goes on, with the failure recorded.
        ASSERT_NE(list(name), nullptr) << name;
        ASSERT_EQ(firstLine(list(name)->setValues(values)), "");
    }
    /// Runs the queued layout work.
    void layout() { EXPECT_EQ(firstLine(view<CView>("main")->updateViewArea()), ""); }

    /// The along coordinates of the packed hairline points of a level.
    std::vector<int32_t> along(int32_t level)
    {
        std::vector<int32_t> out;
        const auto* node = ruler()->hairlinePoints.find(level);
        // A level without hairlines has no node in the map, so it gives an empty list and not a
        // failure.
        if (node == nullptr) return out;
        for (uint64_t p : node->value)
            out.push_back(ruler()->vertical != 0 ? CRuler::pointY(p) : CRuler::pointX(p));
        return out;
    }
    // Texts in the order of the area's records, which is not the order on screen: the two ends of
    // the scale come first, then the labels of the steps. A hidden caption keeps its place and
    // shows as an empty string.
    std::vector<std::string> captionTexts()
    {
        std::vector<std::string> out;
        for (const CCaptionLayout* c : labelArea()->captions)
            out.push_back(utf8(c->text));
        return out;
    }
};

// A step is three values. A missing or empty middle value takes the first one, so "1/2" becomes 1,
// 1, 2 and "1e-1//2" becomes 0.1, 0.1, 2. Text that is no number reads as 0, a comma works as a
// decimal point, and blanks separate steps.
TEST(RulerStepping, ParseTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<std::array<double, 3>> steps; // a fraction shows as a negative number
    } cases[] = {
        {"", true, {}},
        {"1/2", true, {{1, 1, 2}}},
        {"1/1/2", true, {{1, 1, 2}}},
        {"1/2/3/4", false, {}},
        {"5", false, {}},
        {"1/2 5", false, {}},
        {"50%/100%/200%", true, {{-0.5, -1.0, -2.0}}},
        {"abc/1/2", true, {{0, 1, 2}}},
        {"0%/1/2", true, {{-0.0, 1, 2}}},
        {"0,5/1/3", true, {{0.5, 1, 3}}},
        {"  0.5/1/3    1/3/6 ", true, {{0.5, 1, 3}, {1, 3, 6}}},
        {"1e-1//2", true, {{0.1, 0.1, 2}}},
    };
    for (const Case& c : cases)
    {
        // A new scale for each case, so steps parsed from the previous text cannot be counted
        // here.
        SRulerScale scale;
        EXPECT_EQ(CRuler::parseRulerStepping(CString(c.text), scale), c.ok) << c.text;
        // A rejected text leaves no steps at all: "1/2 5" starts with a valid group, yet the count
        // must be 0. The assertion is fatal because the loop below indexes the expected list by
        // the parsed count.
        ASSERT_EQ(scale.steps.count(), int32_t(c.steps.size())) << c.text;
        for (int32_t i = 0; i < scale.steps.count(); ++i)
            for (int32_t part = 0; part < 3; ++part)
            {
                const double want = c.steps[size_t(i)][size_t(part)];
                const SRulerStep& got = scale.steps[i];
                // The sign bit is needed for "0%": it is written as -0.0 in the table, which is
                // not less than zero but must still count as a percentage.
                const bool percent = want < 0.0 || std::signbit(want);
                EXPECT_EQ(got.isPercent[part] != 0, percent) << c.text << " " << part;
                // A percentage is stored as a positive fraction and negated for the comparison:
                // "50%" gives a fraction of 0.5, compared as -0.5.
                EXPECT_DOUBLE_EQ(percent ? -got.fraction[part] : got.step[part], want)
                    << c.text << " " << part;
                // Each part fills one of the two fields, the step or the fraction, and the other
                // one stays zero.
                EXPECT_EQ(percent ? got.step[part] : got.fraction[part], 0.0) << c.text;
            }
    }
}

// The first half replaces one default attribute with a bad value and expects the load to report
// it. The second half sets attributes on a loaded ruler, where the same kind of problem comes back
// as the result of the setter.
TEST_F(RulerTest, InitChecksLengthsAndTheHandlersTheirValues)
{
    struct Case
    {
        const char* attrs;
        const char* message;
    } cases[] = {
        {"hairline-lengths=\"4 5 6\"", "Invalid 'hairline-lengths' value."},
        {"hairline-lengths=\"\"", "Invalid 'hairline-lengths' value."},
        {"ruler-stepping=\"1/2/3/4\"", "Invalid ruler-stepping format."},
        {"font-name=\"ui.nothing\"", "Font 'ui.nothing' not found."},
        {"label-format=\"%s\"", "Invalid 'label-format' value '%s'."},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        // A later attribute of the same name wins in the compiled tree.
        std::string xml = rulerWindow(setup);
        const std::string name = std::string(c.attrs).substr(0, std::string(c.attrs).find('='));
        // The leading space and the trailing =" make this match a whole attribute name and not the
        // end of a longer one.
        const size_t at = xml.find(" " + name + "=\"");
        ASSERT_NE(at, std::string::npos) << name;
        // Erases from the leading space to the closing quote. The inner find gives the opening
        // quote, the outer one starts just behind it and gives the closing quote, and the + 1
        // includes that quote in the length.
        xml.erase(at, xml.find('"', xml.find('"', at) + 1) - at + 1);
        // Ten is the length of "<ui:ruler " with its blank, so the bad attribute becomes the first
        // one of the element. The blank also keeps "<ui:ruler-area" from matching.
        xml.insert(xml.find("<ui:ruler ") + 10, std::string(c.attrs) + " ");
        EXPECT_NE(load(xml).find(c.message), std::string::npos) << c.attrs << ": " << load(xml);
    }
    TearDown();
    SetUp();
    SRulerSetup setup;
    setup.rulerAttrs = "";
    std::string xml = rulerWindow(setup);
    // Lengths are rounded to whole pixels, halves upward: 8.5 is stored as 9.
    xml.replace(xml.find("4 5 6 8"), 7, "4 5 6 8.5");
    ASSERT_EQ(load(xml), "");
    EXPECT_EQ(std::vector<int32_t>(ruler()->hairlineLengths.begin(), ruler()->hairlineLengths.end()),
              (std::vector<int32_t>{4, 5, 6, 9}));
    EXPECT_EQ(firstLine(ruler()->setAttributeText(CString("font-name"), CString(""), true)),
              "Attribute 'font-name' is empty");
    // A rejected format keeps the old one.
    EXPECT_NE(firstLine(ruler()->setAttributeText(CString("label-format"), CString("%d"), true)), "");
    // The setter checks the new format before storing it, so after the refused "%d" the ruler can
    // still format its labels with "%.0f".
    EXPECT_EQ(ruler()->scale.labelFormat, "%.0f");
    // Text around the number is allowed, as long as the conversion itself is accepted.
    EXPECT_EQ(firstLine(ruler()->setAttributeText(CString("label-format"), CString("%.1f dB"), true)), "");
    EXPECT_EQ(ruler()->scale.labelFormat, "%.1f dB");
}

// Without a range from the meter, the ruler derives its pixel range from the clip rectangle of the
// ruled view. The start is the pixel of the maximum and the end that of the minimum, so a vertical
// ruler runs from 0 down to height - 1 and a horizontal one from width - 1 back to 0.
TEST_F(RulerTest, AlignmentOrientationAndDefaultPixelRange)
{
    struct Case
    {
        const char* placement;
        const char* align;
        bool vertical;
    } cases[] = {
        {"left", "right", true},
        {"right", "left", true},
        {"bottom", "center", false},
        {"top", "Left", false},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        setup.placement = c.placement;
        setup.rulerAttrs = std::string("label-text-align=\"") + c.align + "\"";
        // Swaps the panel's sides so that the side along the ruler is again the one with 201 px.
        if (!c.vertical) setup.panelSize = "width=\"201\" height=\"100\"";
        ASSERT_EQ(build(setup), "") << c.placement;
        open();
        CRuler* r = ruler();
        EXPECT_EQ(r->vertical != 0, c.vertical) << c.placement;
        const std::string align = c.align;
        // The comparison is case-sensitive: "Left" in the last case is not "left", so the expected
        // alignment is 0, the same as for "center".
        EXPECT_EQ(r->labelAlignment, align == "left" ? -1 : align == "right" ? 1 : 0) << c.align;
        const SViewAreaRect clip = view("main.panel.meter")->viewArea()->clipRect();
        const SViewAreaRect own = r->viewArea()->totalRect();
        if (c.vertical)
        {
            EXPECT_EQ(r->scale.start, 0.0);
            EXPECT_EQ(r->scale.end, clip.height - 1.0);
            EXPECT_EQ(own.width, 30.0) << c.placement;
        }
        else
        {
            // For a ruled width of 201 the maximum lies at 200, the rightmost pixel, and the
            // minimum at 0.
            EXPECT_EQ(r->scale.start, clip.width - 1.0);
            EXPECT_EQ(r->scale.end, 0.0);
            EXPECT_EQ(own.height, 30.0) << c.placement;
        }
    }
    // Maxed: no thickness of its own.
    TearDown();
    SetUp();
    SRulerSetup setup;
    setup.rulerAttrs = "is-maxed=\"true\" hover-update-timer=\"ui.main.window-renderer.render-timer\"";
    ASSERT_EQ(build(setup), "");
    open();
    // The maxed ruler takes no room from the panel, so the meter gets the full 100 px, where the
    // docked ruler would leave it 70.
    EXPECT_EQ(ruler()->viewArea()->totalRect().width, 0.0);
    EXPECT_EQ(meterRect().width, 100.0);
}

TEST_F(RulerTest, HairlinePixelsForEveryPlacementInwardAndOutward)
{
    // Level 0 (4 px) at -1 dB; level 3 (8 px) at the maximum. Inward, a level-0 hairline starts at
    // the gap next to the ruled view; outward it ends at the outer line of the level-3 hairlines.
    struct Case
    {
        const char* placement;
        bool inward;
        // For the left side the longest hairlines cover offsets 4 to 11, behind the 3 px gap.
        // Inward, a 4 px hairline starts at the gap and covers 4 to 7; outward, it ends with the
        // longest ones and covers 8 to 11. At the top both ranges lie one pixel nearer to the
        // view.
        int first, last; // across offsets from the edge, outward positive
    } cases[] = {
        // Offset 1 is the first pixel outside the ruled view; the gap is 3 px.
        {"left", true, 4, 7}, {"left", false, 8, 11}, {"right", true, 4, 7},  {"right", false, 8, 11},
        {"top", true, 3, 6},  {"top", false, 7, 10},  {"bottom", true, 4, 7}, {"bottom", false, 8, 11},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        setup.placement = c.placement;
        const bool vertical = std::string(c.placement) == "left" || std::string(c.placement) == "right";
        if (!vertical) setup.panelSize = "width=\"201\" height=\"100\"";
        setup.rulerAttrs = c.inward ? "is-hairline-inward=\"true\"" : "";
        ASSERT_EQ(build(setup), "");
        // The colour has to be in the palette before the window paints. 200 is far from the
        // background tone of 20, so one pixel value tells a hairline from no hairline.
        view<qrvtest::CViewTestPalette>("palette")->add("RulerLabel", 200, 200, 200);
        plat::HeadlessWindow* window = open();
        ASSERT_NE(window, nullptr);
        system->pumpPaint();
        const SViewAreaRect m = meterRect();
        const int X = int(m.x), Y = int(m.y), W = int(m.width), H = int(m.height);
        // -1 dB: 10 px from the maximum (vertical: below the top; horizontal: left of the right end).
        const int along = vertical ? Y + 10 : X + W - 1 - 10;
        // Turns an offset into a pixel for the side under test. The offset grows away from the
        // ruled view on each side, so 1 is X - 1 at the left and X + W at the right, and one table
        // of offsets serves all four placements.
        auto pixel = [&](int offset)
        {
            const std::string p = c.placement;
            if (p == "left") return pixelAt(window, X - offset, along);
            if (p == "right") return pixelAt(window, X + W - 1 + offset, along);
            if (p == "top") return pixelAt(window, along, Y - offset);
            return pixelAt(window, along, Y + H - 1 + offset);
        };
        const std::string what = std::string(c.placement) + (c.inward ? " inward" : " outward");
        // The pixels just before and just after the hairline must be background. Together with the
        // loop this fixes the length at exactly 4 px, not merely at 4 or more.
        EXPECT_EQ(pixel(c.first - 1), 20) << what;
        for (int o = c.first; o <= c.last; ++o)
            EXPECT_EQ(pixel(o), 200) << what << " at " << o;
        EXPECT_EQ(pixel(c.last + 1), 20) << what;
    }
}

TEST_F(RulerTest, HairlinesOutsideTheRuledViewAreSkippedOnesOnItsEdgeKept)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    open();
    CRuler* r = ruler();
    const SViewAreaRect m = meterRect();
    ASSERT_EQ(m.height, 201.0);
    // The meter takes the pixel range over: the minimum exactly on the bottom edge is drawn, half a
    // pixel further it is not.
    for (const auto& [end, drawn] : {std::pair{201.0, true}, std::pair{201.5, false}})
    {
        r->scale.start = 0.0;
        r->scale.end = end;
        // Marks the range as given from outside. Layout then keeps the start and end written
        // above; otherwise it would derive them from the size of the ruled view again.
        r->rangeSet = 1;
        r->requestLayout();
        layout();
        // Level 3 holds the fixed lines at the two ends of the scale, so the minimum is looked for
        // here and not among the stepped levels.
        const std::vector<int32_t> level3 = along(3);
        const bool found = std::find(level3.begin(), level3.end(), int32_t(m.y + 201)) != level3.end();
        EXPECT_EQ(found, drawn) << end;
        EXPECT_EQ(r->scale.end, end) << "the range stays the meter's";
    }
    // Fine hairlines have no coordinates; the others come level by level.
    CArray<double> coords;
    // Level 0 is left out of the result. Level 1 comes first, so the first coordinate must equal
    // the first along value of that level.
    EXPECT_EQ(size_t(r->getHairlineCoords(coords)), along(1).size() + along(2).size() + along(3).size());
    ASSERT_GT(coords.count(), 0);
    EXPECT_EQ(int32_t(std::lround(coords[0])), along(1)[0]);
}

// The channel names are joined with ", " and put in place of a single %s, and an empty list gives
// "N/A". A hint with no %s or with two of them stays as it is, and an item that itself reads "%s"
// changes nothing about that.
TEST_F(RulerTest, HintNamesTheRoutedChannels)
{
    struct Case
    {
        const char* hint;
        std::initializer_list<const char*> items;
        const char* expected;
    } cases[] = {
        {"Channels on the level meter: %s", {"L", "R"}, "Channels on the level meter: L, R"},
        {"Channels on the level meter: %s", {}, "Channels on the level meter: N/A"},
        {"%s and %s", {"%s"}, "%s and %s"},
        {"No channels here", {"L"}, "No channels here"},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        setup.rulerAttrs =
            std::string("is-export-channels-to-hint=\"true\" audio-routing-labels=\"ui.routing\" hint=\"") +
            c.hint + "\"";
        ASSERT_EQ(build(setup), "");
        setItems("routing", c.items);
        // Read without opening the window: the hint does not wait for a layout pass.
        EXPECT_EQ(utf8(ruler()->getAttrString("hint")), c.expected) << c.hint;
    }
}

TEST_F(RulerTest, HandlersQueueOneLayoutPassPerEvent)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    open();
    CRuler* r = ruler();
    CViewAreaGraph* graph = r->viewArea()->graph();
    const int32_t levels = r->hairlinePoints.count();
    ASSERT_GT(levels, 1);
    // Three changes in a row, two attributes and one event, each of which asks for a layout. They
    // must share one queue entry.
    ASSERT_EQ(firstLine(r->setAttributeText(CString("ruler-stepping"), CString(""), true)), "");
    ASSERT_EQ(firstLine(r->setAttributeText(CString("label-size"), CString("20"), true)), "");
    // Works through the event handler, the way a change outside the ruler would reach it.
    ASSERT_EQ(run(r, "update-ruler"), "");
    // Nothing laid out yet, and the ruler waits once in the queue.
    EXPECT_EQ(r->hairlinePoints.count(), levels);
    const std::vector<CViewArea*> queued = graph->queuedAreas(kQueueArrange);
    // A second entry would lay the ruler out twice in the same pass.
    EXPECT_EQ(std::count(queued.begin(), queued.end(), r->viewArea()), 1);
    layout();
    EXPECT_EQ(r->hairlinePoints.count(), 1) << "an empty stepping leaves the fixed lines";
    EXPECT_EQ(r->scale.labelSize, 20.0);
    // The threshold comes from the label size at init: 13 * 1.6 = 20.8. If it followed the new
    // size of 20, it would be 32 and other steps could be chosen.
    EXPECT_EQ(r->scale.stepThreshold, 13.0 * 1.6) << "the threshold keeps its init value";
}

TEST_F(RulerTest, SteppingParameterWithoutTextFallsBackToTheAttribute)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    open();
    CRuler* r = ruler();
    // An inactive parameter has no value text: the "ruler-stepping" attribute steps the scale again.
    CObject* param = CUIParam::create();
    ASSERT_NE(param, nullptr);
    // Emptied by hand, so that steps found afterwards can only come from the handler.
    r->scale.steps.clear();
    SUIParamChange change;
    change.uiParam = static_cast<CUIParam*>(param);
    // The handler compares this id with the ruler's own stepping id before it does anything, so it
    // must match here.
    change.id = uint32_t(r->steppingParamId);
    EXPECT_EQ(firstLine(r->onUIParamIdChanged(change)), "");
    // The attribute still holds "1/5/10": one step, whose label part is 10.
    ASSERT_EQ(r->scale.steps.count(), 1);
    EXPECT_EQ(r->scale.steps[0].step[kRulerStepLabel], 10.0);
    const std::vector<CViewArea*> queued = r->viewArea()->graph()->queuedAreas(kQueueArrange);
    EXPECT_EQ(std::count(queued.begin(), queued.end(), r->viewArea()), 1);
    // A parameter of another id changes nothing.
    r->scale.steps.clear();
    change.id = 99;
    EXPECT_EQ(firstLine(r->onUIParamIdChanged(change)), "");
    EXPECT_EQ(r->scale.steps.count(), 0);
    // The parameter was created by the test and is in no window tree, so the test has to destroy
    // it.
    param->destroy();
}

TEST_F(RulerTest, AMissingLabelAreaSkipsOnlyTheCaptions)
{
    std::string xml = rulerWindow(SRulerSetup{});
    const std::string link = "label-area-path=\".label-area\" ";
    // Removes the link and leaves the area element in place. The area can therefore still be
    // looked up below, to show that it received no captions.
    xml.erase(xml.find(link), link.size());
    ASSERT_EQ(load(xml), "");
    open();
    CRuler* r = ruler();
    // The labels 0, -5, -10, -15 and -20 are still computed, and the hairlines still drawn. The
    // unresolved area ends only the caption step, and leaves a line in the log.
    EXPECT_EQ(r->scale.labels.count(), 5);
    EXPECT_GT(r->hairlinePoints.count(), 0);
    EXPECT_EQ(labelArea()->captions.count(), 0);
    const std::vector<std::string> log = logLines();
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l)
                           { return l.find("NULL pointer usage detected!") != std::string::npos; }),
              log.end());
}

// Steps that never move along the scale, or move by a tiny amount, could keep a stepping loop
// running without end. That the pass returns at all is half of the test; the other half is that
// only the fixed lines remain, one level in the map.
TEST_F(RulerTest, RunawayStepsFinishTheLayoutPass)
{
    for (const char* stepping : {"0/0/0", "-1/-2/-3", "1e-300/1e-300/1e-300", "0%/0%/0%"})
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        std::string xml = rulerWindow(setup);
        xml.replace(xml.find("1/5/10"), 6, stepping);
        ASSERT_EQ(load(xml), "") << stepping;
        open();
        EXPECT_EQ(ruler()->hairlinePoints.count(), 1) << stepping;
    }
    // Line-count mode with nothing visible.
    SRulerSetup setup;
    setup.rulerAttrs = "line-count=\"9\"";
    TearDown();
    SetUp();
    ASSERT_EQ(build(setup), "");
    open();
    CRuler* r = ruler();
    // The ruled view covers pixels 0 to 200, so a range from 5000 to 6000 puts every line outside
    // it. The line-count mode must then end with no labels.
    r->scale.start = 5000;
    r->scale.end = 6000;
    r->rangeSet = 1;
    r->requestLayout();
    layout();
    EXPECT_EQ(r->scale.labels.count(), 0);
}

TEST_F(RulerTest, CaptionsSnapToHairlinesAndTheAreaHoldsOnePerLabel)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    open();
    CRuler* r = ruler();
    const SViewAreaRect m = meterRect();
    // The maximum and the minimum come first, then the label step of 10, then the remaining marks
    // of the step of 5. The index used below for "-10" follows from this order.
    EXPECT_EQ(captionTexts(), (std::vector<std::string>{"0", "-20", "-10", "-5", "-15"}));
    CRulerArea* area = labelArea();
    ASSERT_EQ(area->captions.count(), 5);
    const CCaptionLayout& minus10 = *area->captions[2];
    // Left of the meter: x = X - shift - size; centred on the mark: y = v - floor(6.5).
    EXPECT_EQ(minus10.areaX, m.x - 12 - 30);
    EXPECT_EQ(minus10.areaY, m.y + 100 - 6);
    EXPECT_EQ(minus10.areaWidth, 30.0);
    EXPECT_EQ(minus10.areaHeight, 13.0);
    EXPECT_EQ(minus10.alignH, 0);
    EXPECT_EQ(minus10.alignV, 0);
    EXPECT_EQ(minus10.rightSideGap, 2.0);
    EXPECT_GT(minus10.textWidth, 0.0);
    // The area covers every label box.
    const SViewAreaRect bounds = area->viewArea()->totalRect();
    EXPECT_EQ(bounds.x, m.x - 42);
    EXPECT_EQ(bounds.y, m.y - 6);
    EXPECT_EQ(bounds.width, 30.0);
    // The first box starts 6 px above the meter and the last one ends at 200 - 6 + 13 = 207, so
    // the height is 213.
    EXPECT_EQ(bounds.height, 200 + 13.0);

    // Fewer labels: the surplus records go from the front, hidden labels keep theirs.
    const CCaptionLayout* last = area->captions[4];
    ASSERT_EQ(firstLine(r->setAttributeText(CString("ruler-stepping"), CString(""), true)), "");
    layout();
    ASSERT_EQ(area->captions.count(), 2);
    // Compares addresses: with three records taken from the front, the former fifth is now the
    // second. It is the same object with a new text, no longer "-15" but "-20".
    EXPECT_EQ(area->captions[1], last);
    EXPECT_EQ(captionTexts(), (std::vector<std::string>{"0", "-20"}));

    // A label that snaps outside the ruled view is hidden but keeps its record.
    r->scale.start = -50;
    // The maximum now maps to -50, above the meter, and the minimum to 190, which is still inside
    // it.
    r->scale.end = 190;
    r->rangeSet = 1;
    r->requestLayout();
    layout();
    ASSERT_EQ(area->captions.count(), 2);
    EXPECT_EQ(captionTexts()[0], "") << "the maximum lies above the meter";
    EXPECT_EQ(captionTexts()[1], "-20");
}

// A label takes the position of the nearest hairline, so its text always stands at a drawn mark.
// The captions are checked through their top edge, which is the snapped position less 6, half of
// the 13 px box rounded down.
TEST_F(RulerTest, LabelsSnapToTheNearestHairlineTiesToTheLowerLevel)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    open();
    CRuler* r = ruler();
    const SViewAreaRect m = meterRect();
    const SViewAreaRect clip = view("main.panel.meter")->viewArea()->clipRect();
    // Stepping 5/5/10: -5 and -15 dB (50, 150) on levels 0 and 1, -10 dB (100) on level 2.
    ASSERT_EQ(firstLine(r->setAttributeText(CString("ruler-stepping"), CString("5/5/10"), true)), "");
    layout();
    struct Case
    {
        double position, snapped;
    } cases[] = {
        {47.0, 50.0},   {75.0, 50.0}, // a tie: the lower level is met first
        {125.0, 150.0},               // the same the other way round
        {103.0, 100.0}, {500.0, 200.0},
    };
    for (const Case& c : cases)
    {
        // Replaces the computed labels with a single one at the position under test. A layout pass
        // would rebuild the list, so updateLabels is called directly.
        r->scale.labels.clear();
        SRulerLabel label;
        label.position = c.position;
        label.text = CString("x");
        qrvRulerLabelListAdd(r->scale.labels, label);
        ASSERT_EQ(firstLine(r->updateLabels(m, clip, 1.0)), "");
        ASSERT_EQ(labelArea()->captions.count(), 1);
        EXPECT_EQ(labelArea()->captions[0]->areaY, m.y + c.snapped - 6) << c.position;
    }
}

// An item holds a long and a short form, separated by ";". The choice is made for all labels
// together: with "1;a" and "Left;L" the first label shows "a" as well, although "1" alone is
// accepted in the case before.
TEST_F(RulerTest, ChannelLabelsChooseLongOrShortForms)
{
    struct Case
    {
        const char* placement;
        std::initializer_list<const char*> items;
        std::vector<std::string> expected;
    } cases[] = {
        {"bottom", {"1;a", "2;b"}, {"1", "2"}},
        {"bottom", {"1;a", "Left;L"}, {"a", "L"}},
        {"left", {"1;a", "2;b"}, {"1", "2"}},
        {"left", {"1;a", "12;b"}, {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        TearDown();
        SetUp();
        SRulerSetup setup;
        setup.placement = c.placement;
        if (std::string(c.placement) == "bottom") setup.panelSize = "width=\"201\" height=\"100\"";
        setup.rulerAttrs = "is-labels-linear=\"true\" is-use-in-channel-labels=\"true\" titles=\"ui.titles\"";
        ASSERT_EQ(build(setup), "");
        // The list is filled before open(), so the labels are there from the first layout.
        setItems("titles", c.items);
        open();
        layout();
        EXPECT_EQ(captionTexts(), c.expected) << c.placement;
    }
    // Without channel labels a text with ";" always shows its short form.
    TearDown();
    SetUp();
    SRulerSetup setup;
    setup.placement = "bottom";
    setup.panelSize = "width=\"201\" height=\"100\"";
    setup.rulerAttrs = "is-labels-linear=\"true\" titles=\"ui.titles\"";
    ASSERT_EQ(build(setup), "");
    // "Plain" has no short form and is shown whole.
    setItems("titles", {"1;a", "Plain"});
    open();
    layout();
    EXPECT_EQ(captionTexts(), (std::vector<std::string>{"a", "Plain"}));
}

TEST_F(RulerTest, RangeReadoutsShowOnHoverOrWithAnOpenEditBox)
{
    SRulerSetup setup;
    // Each view serves twice, as the readout of one end and as its title view. The ruler positions
    // it, and also listens to the edit box events it posts.
    setup.rulerAttrs = "readout-max=\".rmax\" readout-min=\".rmin\" readout-max-title=\".rmax\" "
                       "readout-min-title=\".rmin\"";
    setup.rulerChildren =
        "<test:paint-view name=\"rmax\" placement=\"window-overlay\" height=\"13\" tone=\"90\"/>"
        "<test:paint-view name=\"rmin\" placement=\"window-overlay\" height=\"13\" tone=\"90\"/>";
    ASSERT_EQ(build(setup), "");
    open();
    CRuler* r = ruler();
    CView* rmax = view<CView>("main.panel.ruler.rmax");
    CView* rmin = view<CView>("main.panel.ruler.rmin");
    ASSERT_NE(rmax, nullptr);
    EXPECT_EQ(rmax->opacity(), 0.0);
    EXPECT_EQ(rmin->opacity(), 0.0);
    const SViewAreaRect m = meterRect();
    const SViewAreaRect own = r->viewArea()->clipRect();
    // At the labels of the scale's ends, relative to the ruler's clip origin.
    EXPECT_EQ(rmax->viewArea()->var(CViewArea::kObL), m.x - 42 - own.x);
    EXPECT_EQ(rmax->viewArea()->var(CViewArea::kObT), m.y - 6 - own.y);
    // The minimum lies at pixel 200, so its readout sits 200 px below that of the maximum, again 6
    // px above its mark.
    EXPECT_EQ(rmin->viewArea()->var(CViewArea::kObT), m.y + 200 - 6 - own.y);

    // The event alone does not change the opacity: the ruler applies it in the layout pass, so
    // each step here runs layout() before checking.
    ASSERT_EQ(run(r, "mouse-enter"), "");
    layout();
    EXPECT_EQ(rmax->opacity(), 1.0);
    EXPECT_EQ(rmin->opacity(), 1.0);
    ASSERT_EQ(run(r, "mouse-exit"), "");
    layout();
    EXPECT_EQ(rmax->opacity(), 0.0);

    // The title views' edit boxes.
    ASSERT_EQ(firstLine(rmin->postEvent(CString("editbox-shown"), false)), "");
    // A posted event waits in the loop. It has to be delivered before the layout, or the pass
    // would still see the old state.
    loop->runUntilIdle();
    layout();
    // The mouse left before this, so the open edit box is the only thing that keeps the readouts
    // visible. Both are shown, although only the minimum's box was opened.
    EXPECT_EQ(r->editBox, 1);
    EXPECT_EQ(rmax->opacity(), 1.0);
    ASSERT_EQ(firstLine(rmin->postEvent(CString("editbox-hidden"), false)), "");
    loop->runUntilIdle();
    layout();
    EXPECT_EQ(rmin->opacity(), 0.0);
}

// In this mode each label is a view built from the template with the given tag, and the label area
// gets no captions. The ruler passes on the text, the index, the tab group and the alignment as
// attributes of that view.
TEST_F(RulerTest, ReadoutLabelsAreChildrenThatKeepTheirLastTitle)
{
    SRulerSetup setup;
    setup.rulerAttrs = "is-label-readout=\"true\" label-readout-tag=\"test:ruler-readout\" tab-group=\"tg\"";
    setup.rulerChildren = "<template name=\"test:ruler-readout\"><test:paint-view tone=\"90\"/></template>";
    ASSERT_EQ(build(setup), "");
    open();
    CRuler* r = ruler();
    ASSERT_EQ(r->labelReadouts.count(), 5);
    EXPECT_EQ(labelArea()->captions.count(), 0);
    // Readouts come in the same order as captions: the two ends first, then -10. The pointer stays
    // usable after the labels shrink, because the views are kept.
    CView* third = r->labelReadouts[2];
    EXPECT_EQ(utf8(third->getAttrString("title")), "-10");
    EXPECT_EQ(third->getAttrInt("element"), 2);
    EXPECT_EQ(utf8(third->getAttrString("tab-group")), "tg");
    EXPECT_EQ(utf8(third->getAttrString("text-alignment-v")), "center");
    EXPECT_EQ(third->opacity(), 1.0);
    EXPECT_EQ(third->viewArea()->totalRect().height, 13.0);

    ASSERT_EQ(firstLine(r->setAttributeText(CString("ruler-stepping"), CString(""), true)), "");
    layout();
    ASSERT_EQ(r->labelReadouts.count(), 5) << "readouts are never destroyed";
    // Only two labels remain, so the third readout is hidden through its opacity. Its title is
    // left alone, and the view is ready for use when more labels come back.
    EXPECT_EQ(third->opacity(), 0.0);
    EXPECT_EQ(utf8(third->getAttrString("title")), "-10");
}

TEST_F(RulerTest, TheProductsReadoutTemplateShowsTheLabelTexts)
{
    const std::string templates = templatesOf(QRV_RULER_TEMPLATES);
    ASSERT_NE(templates.find("ui:ruler-readout"), std::string::npos);
    SRulerSetup setup;
    setup.rulerAttrs = "is-label-readout=\"true\" label-readout-tag=\"ui:ruler-readout\"";
    setup.rulerChildren = templates;
    // The template names its font in the shared tree.
    static std::vector<uint8_t> sharedBytes;
    ASSERT_EQ(qrvtest::compileTree("<tree><core:object name=\"font\"><font name=\"micro-sm\"><core:object "
                                   "name=\"regular\" is-font-style=\"true\" "
                                   "file=\"../../../Gfx/Fonts/micro-sm.fnt\"/></font></core:object></tree>",
                                   "ruler-shared.xml", sharedBytes),
              "");
    // A separate root that stands in for the application's shared tree, with just the font the
    // template asks for.
    CObject* sharedRoot = new CObject();
    sharedRoot->initAsRoot(qrvEventRegistryInit());
    ASSERT_EQ(firstLine(qrvtest::loadCompiled(sharedRoot, sharedBytes)), "");
    // Undoes the swap on every way out, including the early return of a failed assertion. The
    // global is put back before the object is destroyed, so it never points to a dead root.
    struct SRestore
    {
        CObject* previous;
        CObject* shared;
        ~SRestore()
        {
            qrvSharedObject = previous;
            shared->destroy();
        }
    } restore{qrvSharedObject, sharedRoot};
    // Must come before build(), since the template resolves its font in the shared tree.
    qrvSharedObject = sharedRoot;
    ASSERT_EQ(build(setup), "");
    open();
    layout();
    CRuler* r = ruler();
    ASSERT_EQ(r->labelReadouts.count(), 5);
    // The index is that of "-10". The cast checks that the template makes a real readout control
    // and not some other view.
    CReadOut* minus10 = dynamic_cast<CReadOut*>(r->labelReadouts[2]);
    ASSERT_NE(minus10, nullptr);
    EXPECT_EQ(utf8(minus10->getAttrString("title")), "-10");
    EXPECT_EQ(minus10->opacity(), 1.0);
    const SViewAreaRect box = minus10->viewArea()->totalRect();
    const SViewAreaRect m = meterRect();
    // The same box as a caption would have: 12 px shift plus 30 px ruler size to the left of the
    // meter, centred on the mark at 100.
    EXPECT_EQ(box.x, m.x - 42);
    EXPECT_EQ(box.y, m.y + 100 - 6);
    EXPECT_EQ(box.width, 30.0);
    EXPECT_EQ(box.height, 13.0);
}

TEST_F(RulerTest, MaxedLabelsStayWhileAtMostThreeTenthsStickOut)
{
    SRulerSetup setup;
    setup.rulerAttrs = "is-maxed=\"true\" hover-update-timer=\"ui.main.window-renderer.render-timer\" "
                       "is-label-readout=\"true\" label-readout-tag=\"test:ruler-readout\"";
    setup.rulerChildren = "<template name=\"test:ruler-readout\"><test:paint-view tone=\"90\"/></template>";
    ASSERT_EQ(build(setup), "");
    open();
    CRuler* r = ruler();
    // Boxes 13 px high centred on their marks: the maximum's box starts 6 px above the clip (6/13 >
    // 0.3); a label 3 px lower sticks out 3 px (< 3.9) and stays.
    struct Case
    {
        double start;
        double opacity;
    } cases[] = {{0.0, 0.0}, {3.0, 1.0}, {2.0, 0.0}};
    // The start is the mark of the maximum, so it moves the first label. At 2 the box starts 4 px
    // above the clip, just over the limit of 0.3 * 13 = 3.9, and is hidden; at 3 it is 3 px and
    // stays.
    for (const Case& c : cases)
    {
        r->scale.start = c.start;
        r->scale.end = 200.0;
        r->rangeSet = 1;
        r->requestLayout();
        layout();
        ASSERT_GE(r->labelReadouts.count(), 1);
        EXPECT_EQ(r->labelReadouts[0]->opacity(), c.opacity) << c.start;
    }
}

// Attribute values are given for a scale of 1. At 2 the ruler of 30 becomes 60 px thick and the
// label box of 13 becomes 26 px high, and each caption carries the scale for its own drawing.
TEST_F(RulerTest, WindowScaleScalesThicknessHairlinesAndLabelBoxes)
{
    ASSERT_EQ(build(SRulerSetup{}, "VisualScale=\"2\""), "");
    open();
    CRuler* r = ruler();
    EXPECT_EQ(r->scale.windowScale, 2.0);
    EXPECT_EQ(r->viewArea()->totalRect().width, 60.0);
    ASSERT_GT(labelArea()->captions.count(), 0);
    EXPECT_EQ(labelArea()->captions[0]->areaHeight, 26.0);
    EXPECT_EQ(labelArea()->captions[0]->windowScale, 2.0);
}

TEST_F(RulerTest, RulerAreaPreparesUntilACaptionWithoutFont)
{
    ASSERT_EQ(build(SRulerSetup{}), "");
    CRulerArea* area = labelArea();
    open();
    // No labels: nothing to draw, and ready.
    ruler()->showLabels = 0;
    // Writing the field directly asks for no layout, unlike setting an attribute, so the test has
    // to request one.
    ruler()->requestLayout();
    layout();
    ASSERT_EQ(area->captions.count(), 0);
    EXPECT_TRUE(area->prepareDraw());
    ruler()->showLabels = 1;
    ruler()->requestLayout();
    layout();
    ASSERT_GE(area->captions.count(), 3);
    // The text colour attribute of the area becomes the first slot of its colour table.
    EXPECT_EQ(utf8(area->colorTable()->slotNames[0]), "Text");
    CFontObject* font = area->captions[0]->font;
    ASSERT_NE(font, nullptr);
    area->captions[1]->font = nullptr;
    // Cleared so that glyphs found here later would show that preparation went on past the caption
    // without a font.
    area->captions[2]->glyphDraws.clear();
    // Captions are prepared in order and the first one without a font ends the call with false.
    // The one before it has its glyphs, the one after it is untouched.
    EXPECT_FALSE(area->prepareDraw());
    EXPECT_GT(area->captions[0]->glyphDraws.count(), 0);
    EXPECT_EQ(area->captions[2]->glyphDraws.count(), 0) << "not prepared after the failing caption";
}

} // namespace
} // namespace qrv::wintest

namespace qrv::wintest
{
namespace
{

/// One panel of a shot: a ruler docked at one side of a ruled view of the given size.
std::string shotPanel(const std::string& name, int x, int y, int w, int h, const std::string& placement,
                      const std::string& range, const std::string& rulerAttrs)
{
    const bool vertical = placement == "left" || placement == "right";
    // The thickness is read back from the attribute text, because the panel has to be that much
    // larger for the ruled view to keep the size w x h. Two values are known here: 14, and 30 for
    // everything else, so a new ruler size needs a change at this line.
    const int size = rulerAttrs.find("ruler-size=\"14\"") != std::string::npos ? 14 : 30;
    const int pw = vertical ? w + size : w;
    const int ph = vertical ? h : h + size;
    // The range element is written beside the panel and not in it, hence the two kinds of path:
    // "^.meter" finds the ruler's sibling, "^^." goes one level further up to where the range
    // stands. The name prefix keeps the ranges of several panels in one window apart.
    return "<ui:min-max name=\"" + name + "-range\" " + range + "/>" + "<ui:view name=\"" + name +
           "\" placement=\"overlay\" outer-border=\"L" + std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"" + std::to_string(pw) + "\" height=\"" + std::to_string(ph) +
           "\"><ui:ruler name=\"ruler\" placement=\"" + placement + "\" " + (vertical ? "height" : "width") +
           "=\"100%\" ruled-view=\"^.meter\" min-max=\"^^." + name +
           "-range\" hairline-lengths=\"4 5 6 8\" " +
           (rulerAttrs.find("label-size") == std::string::npos ? "label-size=\"13\" " : "") +
           "color=\"RulerLabel\" "
           "font-name=\"ui.fnt\" label-area-path=\".label-area\" is-show-hairlines=\"true\" "
           "is-show-labels=\"true\" is-hide-overlapping-labels=\"true\" " +
           rulerAttrs +
           "><ui:ruler-area name=\"label-area\" text-color=\"Text\" placement=\"window-overlay\" "
           "is-decorative=\"true\" is-click-through=\"true\"/></ui:ruler><test:paint-view name=\"meter\" "
           "placement=\"full\" width=\"100%\" height=\"100%\" tone=\"45\"/></ui:view>";
}

class RulerShots : public RulerTest
{
protected:
    /// Paints the window and writes it to build/shots; the hairline colour must show somewhere.
    void shoot(const std::string& panels, int w, int h, const std::string& file,
               const std::string& rootAttrs = "")
    {
        // One test takes several shots, and each needs its own window and palette.
        TearDown();
        SetUp();
        const std::string xml = std::string(kFont) +
                                "<ui:value-list-manual name=\"ch2\"/><ui:value-list-manual name=\"ch8\"/>"
                                "<ui:view name=\"main\" is-root-view=\"true\" width=\"" +
                                std::to_string(w) + "\" height=\"" + std::to_string(h) +
                                "\" window-alignment=\"center\">" + rendererXml() +
                                "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"" +
                                std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" tone=\"24\"/>" +
                                panels + "</ui:view>";
        ASSERT_EQ(load(xml, rootAttrs), "") << file;
        auto* palette = view<qrvtest::CViewTestPalette>("palette");
        // The count below looks for 150, so this value must differ from the other tones in the
        // picture: 24 for the background, 45 for the meters and 225 for the text.
        palette->add("RulerLabel", 150, 150, 150);
        palette->add("Text", 225, 225, 225);
        // Both lists are filled for every shot, whether or not a panel refers to them.
        setItems("ch2", {"Left;L", "Right;R"});
        setItems("ch8", {"Left;L", "Right;R", "Centre;C", "LFE;F", "Side left;SL", "Side right;SR",
                         "Rear left;RL", "Rear right;RR"});
        plat::HeadlessWindow* window = open();
        ASSERT_NE(window, nullptr);
        layout();
        system->pumpPaint();
        plat::CHeadlessSurface& surface = window->framebuffer();
        int hairline = 0;
        // Four bytes per pixel, of which the first is compared. That is enough because the
        // hairline colour is a grey with equal parts.
        for (size_t i = 0; i < surface.framebuffer().size(); i += 4)
            hairline += surface.framebuffer()[i] == 150 ? 1 : 0;
        EXPECT_GT(hairline, 0) << file;
        const std::string path = std::string(QRV_SHOTS_DIR) + "/rulers-" + file + ".png";
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
};

TEST_F(RulerShots, ValueChannelAndLogarithmicRulers)
{
    // Three steps from fine to coarse, so that the heights below can lead to different choices.
    // "a" has 66 dB on 100 px, about 1.5 px per dB, where labels 3 dB apart would be 4.5 px apart
    // and overlap; "c" has the same range on 440 px, about 6.7 px per dB.
    const std::string value =
        "ruler-size=\"30\" ruler-stepping=\"0.5/1/3 1/3/6 3/6/12\" label-format=\"%.0f\" "
        "label-shift=\"12\" "
        "label-text-align=\"right\" is-hairline-inward=\"true\"";
    // The value ruler at three heights over the meter ranges, at each window scale.
    const std::pair<const char*, const char*> scales[] = {{"1", "s1"}, {"1.5", "s1.5"}, {"2", "s2"}};
    for (const auto& [visual, name] : scales)
    {
        std::string panels;
        panels += shotPanel("a", 50, 20, 24, 100, "left", "min=\"-60\" max=\"6\" scale-power=\"1\"", value);
        panels += shotPanel("b", 150, 20, 24, 220, "left", "min=\"-48\" max=\"0\" scale-power=\"1\"", value);
        panels += shotPanel("c", 250, 20, 24, 440, "left", "min=\"-60\" max=\"6\" scale-power=\"1\"", value);
        shoot(panels, 300, 480, std::string("value-") + name, std::string("VisualScale=\"") + visual + "\"");
    }
    // Channel rulers with 2 and 8 labels: long forms where they fit, short ones where not.
    const std::string channels =
        "is-labels-linear=\"true\" is-use-in-channel-labels=\"true\" label-shift=\"1\" "
        "label-text-align=\"center\" ruler-size=\"14\" titles=\"ui.";
    // The same lists on a wide and a narrow view: two labels on 300 and on 40 px, eight on 420 and
    // on 140 px.
    std::string panels;
    panels += shotPanel("w2", 20, 20, 300, 40, "bottom", "min=\"0\" max=\"1\"", channels + "ch2\"");
    panels += shotPanel("n2", 20, 110, 40, 40, "bottom", "min=\"0\" max=\"1\"", channels + "ch2\"");
    panels += shotPanel("w8", 20, 200, 420, 40, "bottom", "min=\"0\" max=\"1\"", channels + "ch8\"");
    panels += shotPanel("n8", 20, 290, 140, 40, "bottom", "min=\"0\" max=\"1\"", channels + "ch8\"");
    shoot(panels, 460, 360, "channels");
    // A logarithmic ruler from 20 to 20000.
    shoot(shotPanel("log", 20, 20, 420, 40, "bottom",
                    "min=\"20\" max=\"20000\" is-log=\"true\" scale-power=\"1\"",
                    "ruler-size=\"30\" ruler-stepping=\"1/1/1\" label-format=\"%.0f\" label-shift=\"2\" "
                    // A horizontal ruler's label box is as wide as its label size: room for "10k".
                    "label-size=\"26\" "
                    "label-text-align=\"center\""),
          460, 110, "log");
}

} // namespace
} // namespace qrv::wintest
