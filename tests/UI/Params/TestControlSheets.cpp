// Sheets to look at: every button kind in its states painted by the window's renderer at window
// scales 1 and 2, written as PNGs to build/sheets. The test checks that the states draw differently.
#include <filesystem>

#include "Platform/PlatBitmap.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/CControlArray.h"
#include "UI/CValueList.h"
#include "UI/Controls/CMultiChangeDisplay.h"
#include "UI/Controls/CUIParamController.h"
#include "ControlWindowSupport.h"
#include "tests/UI/ViewTestPalette.h"
#include "tests/UI/SurfacePng.h"

namespace uitest
{
namespace
{

// One row of the sheet. The name serves as view name, as title and, for "hover", "pushed" and
// "error", as the state that the test sets by hand, which is why those rows carry no attributes.
struct SSheetButton
{
    const char* name;
    const char* attrs;
};

// One row each: the look and what makes it.
const SSheetButton kButtons[] = {
    {"normal", ""},
    {"hover", ""},
    {"pushed", ""},
    {"active", "is-active=\"true\""},
    {"inverse", "is-inverse=\"true\""},
    {"checkbox", "is-checkbox=\"true\" is-active=\"true\""},
    {"disabled", "is-disabled=\"true\""},
    {"error", ""},
    {"picture", "is-picture=\"true\" image-set=\"shared::is.checkbox\" width=\"compact\" height=\"compact\""},
    {"list", "title=\"---\""},
};

// The sheet is assembled as text: parseAttrs() and stateChildren() take the button template apart,
// buttonAttrs() puts it together again with other values, and sheetXml() stacks the results. After
// the window opens, colours must be set and refreshed before painting; mean() and countColor()
// then read the framebuffer.
class ControlSheetTest : public ControlWindowHarness
{
protected:
    /// `name="value"` pairs in order of appearance.
    static std::vector<std::pair<std::string, std::string>> parseAttrs(const std::string& text)
    {
        std::vector<std::pair<std::string, std::string>> out;
        size_t at = 0;
        // Looks for each equals sign followed by a quote, then takes the name back to the space
        // before it and the value up to the next quote. In a="1" bc="x y" the first hit at 1 gives
        // a and 1, the second at 8 gives bc and x y.
        while ((at = text.find("=\"", at)) != std::string::npos)
        {
            // A space is the one separator recognised before a name; with none found, the name
            // starts at the beginning of the text.
            const size_t nameStart =
                text.find_last_of(' ', at) == std::string::npos ? 0 : text.find_last_of(' ', at) + 1;
            // Each value must have its closing quote, because both the length of the value and the
            // place where the search goes on are computed from it.
            const size_t close = text.find('"', at + 2);
            out.emplace_back(text.substr(nameStart, at - nameStart), text.substr(at + 2, close - at - 2));
            at = close + 1;
        }
        return out;
    }
    /// The template's own button attributes with the sheet's values over them.
    static std::string buttonAttrs(const std::string& overrides)
    {
        const std::string t = templatesOf(QRV_BUTTON_TEMPLATES);
        // The attributes are taken from the end of the tag name to the next closing angle bracket,
        // so no value in the template's tag may contain that character. The first button-base in
        // the template text is the one used.
        const size_t open = t.find("<ui:button-base") + std::string("<ui:button-base").size();
        auto attrs = parseAttrs(t.substr(open, t.find('>', open) - open));
        // Known names are changed in place and new ones are appended. Since an appended name is
        // found again by later pairs, the last of several equal names wins: the picture row's
        // compact width replaces the 90 given before it.
        for (const auto& [name, value] : parseAttrs(overrides))
        {
            bool replaced = false;
            for (auto& a : attrs)
                if (a.first == name) a.second = value, replaced = true;
            if (!replaced) attrs.emplace_back(name, value);
        }
        std::string out;
        // Each pair starts with a space, so the result can follow a tag name or another attribute
        // directly.
        for (const auto& [name, value] : attrs)
            out += " " + name + "=\"" + value + "\"";
        return out;
    }
    std::string sheetXml()
    {
        std::string xml;
        // Rows are 32 units apart. Ten buttons fill 8 to 328, the OK button sits at 328 and the
        // readouts at 360, 386 and 412. The window height in the test is computed from row counts,
        // so added rows need it raised as well.
        int y = 8;
        for (const SSheetButton& b : kButtons)
        {
            const std::string title =
                // A picture button shows its image alone; the list its own "---".
                std::string(b.name) == "list" || std::string(b.name) == "picture"
                    ? ""
                    : std::string(" title=\"") + b.name + "\"";
            // The row's own attributes come last in the text handed to buttonAttrs(), which lets
            // them override the position, width, images and title set for all rows.
            xml += std::string("<ui:button-base name=\"") + b.name + "\"" +
                   buttonAttrs("placement=\"overlay\" outer-border=\"L12 T" + std::to_string(y) +
                               "\" width=\"90\" image-set=\"shared::is.button\" "
                               "ui-style-shadow-hidden=\"false\"" +
                               title + " " + b.attrs) +
                   ">" + stateChildren() + "</ui:button-base>";
            y += 32;
        }
        // The OK button borrows the plain button's attributes and children, and adds its second
        // title and the timer template that the test registers.
        xml += "<ui:button-ok name=\"ok\"" +
               buttonAttrs("placement=\"overlay\" outer-border=\"L12 T" + std::to_string(y) +
                           "\" width=\"90\" image-set=\"shared::is.button\" ui-style-shadow-hidden=\"false\" "
                           "title=\"Copy\" ok-title=\"OK\" ok-title-timeout=\"0.8\" "
                           "timer-tag=\"ui:interval-timer\"") +
               ">" + stateChildren() + "</ui:button-ok>";
        // Readouts: a parameter's text, the default text, a disabled one without an element.
        y += 32;
        for (const auto& [name, attrs] : std::vector<std::pair<std::string, std::string>>{
                 {"readout", "bridge=\"ui.gain\""},
                 {"readout-default", "default-value=\"(none)\""},
                 {"readout-off", "bridge=\"ui.gain\" element=\"-1\" default-value=\"off\""}})
        {
            xml += "<ui:readout name=\"" + name + "\" placement=\"overlay\" outer-border=\"L12 T" +
                   std::to_string(y) +
                   "\" width=\"90\" height=\"20\" font-name=\"shared::font.compact\" text-color=\"Text\" "
                   "text-alignment=\"center\" ui-param-tag=\"ui:ui-param\" " +
                   attrs + "/>";
            y += 26;
        }
        return xml;
    }
    /// The template's states, shadows and label.
    static std::string stateChildren()
    {
        const std::string t = templatesOf(QRV_BUTTON_TEMPLATES);
        const size_t open = t.find("<ui:button-base");
        // The first closing bracket after the tag ends its attributes; everything from there to
        // the first closing button tag is the content. A button nested in the template would cut
        // this short.
        const size_t begin = t.find('>', open) + 1;
        return t.substr(begin, t.find("</ui:button-base>") - begin);
    }
    void paletteColors()
    {
        auto* palette = at<qrvtest::CViewTestPalette>("palette");
        // A fatal assertion returns from this function alone and needs it to return nothing; the
        // calling test goes on after a failure here.
        ASSERT_NE(palette, nullptr);
        // Shaded, so that the frames' tones (the pushed frame's darker body) show.
        palette->addShaded("Button", 70, 110, 170);
        palette->addShaded("Button_Active", 230, 150, 40);
        palette->addShaded("Button_Hover", 110, 160, 230);
        palette->addShaded("Button_Error", 220, 50, 50);
        palette->add("Disabled", 120, 120, 120);
        // The disabled button's check counts pixels of exactly this grey, so the numbers here and
        // there must change together. It must also stay different from the frame's "Disabled"
        // grey, or the frame would be counted as text.
        palette->add("DisabledText", 160, 160, 160);
        palette->add("Panel", 40, 44, 52);
        palette->add("Text", 240, 240, 240);
        palette->add("Shadow", 0, 0, 0, 0.6);
        palette->add("ShadowLight", 255, 255, 255, 0.5);
    }
    /// The views took their colours at load; they look them up again.
    void refreshColors(CObject* object)
    {
        CAttrMap none;
        // Objects that are not views take no colours, but they are still walked through, since
        // views may sit below them.
        if (dynamic_cast<CView*>(object) != nullptr)
        {
            // Comparing the error's first line with an empty text means that a failure prints the
            // message and not a bare pointer.
            ASSERT_EQ(firstLine(object->runEvent(CString("dynamic-palette-updated"), none)), "");
        }
        for (int32_t i = 0; i < object->children().count(); ++i)
            refreshColors(object->children()[i]);
    }
    /// How many of a view's pixels have exactly this colour.
    int countColor(CView* view, int red, int green, int blue)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        // The rectangle is already in framebuffer pixels, window scale included, so it is used
        // without multiplying.
        const SViewAreaRect& r = view->viewArea()->totalRect();
        int n = 0;
        // Edges are cut to whole pixels and not clipped to the surface: the view has to lie inside
        // the window, as the pixel index is formed from these coordinates directly.
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x)
            {
                // Four bytes per pixel, row after row: in a surface 114 wide the pixel at x 3, y 2
                // starts at byte (2 * 114 + 3) * 4 = 924.
                const uint8_t* p =
                    &surface.framebuffer()[(size_t(y) * size_t(surface.width()) + size_t(x)) * 4];
                // The match is exact, so pixels blended at the edges of letters do not count, and
                // the fourth byte is ignored.
                if (p[0] == red && p[1] == green && p[2] == blue) ++n;
            }
        return n;
    }
    /// Mean grey of a button's pixels in the framebuffer.
    double mean(CView* button, double scale)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        const SViewAreaRect& r = button->viewArea()->totalRect();
        double sum = 0;
        int n = 0;
        for (int y = int(r.y); y < int(r.y + r.height); ++y)
            for (int x = int(r.x); x < int(r.x + r.width); ++x)
            {
                const size_t at = (size_t(y) * size_t(surface.width()) + size_t(x)) * 4;
                // The three channels are added and not divided by three, so the result runs from 0
                // to 765: a plain 70, 110, 170 area gives 350. Limits used with mean() are on that
                // scale.
                sum +=
                    surface.framebuffer()[at] + surface.framebuffer()[at + 1] + surface.framebuffer()[at + 2];
                ++n;
            }
        (void)scale;
        // A view without area gives 0, which lets a comparison with 0 also catch a view that was
        // not laid out.
        return n > 0 ? sum / n : 0.0;
    }
};

TEST_F(ControlSheetTest, ButtonStatesAtScalesOneAndTwo)
{
    for (const bool retina : {false, true})
    {
        // The width 114 is a margin of 12, the 90 of a button and 12 again. The interval timer is
        // registered as a template because the OK button names it as its timer-tag.
        openWindow(sheetXml(),
                   "<template name=\"ui:interval-timer\"><ui:interval-timer/></template>" +
                       bridgeXml("gain", "plugin.modMain.modPelorix.xover-gain"),
                   114, 8 + 32 * 12 + 26 * 3, true, true, retina);
        paletteColors();
        // The palette is filled after the views were loaded, so without this step they would be
        // painted with the colours they looked up earlier.
        refreshColors(at<CView>("main"));
        // These states normally come from the mouse or from a value; here they are set directly,
        // before the layout and the first paint.
        for (const char* state : {"hover", "pushed", "error"})
            ASSERT_EQ(at<CButton>(std::string("main.") + state)->setState(CString(state)), nullptr);
        CAttrMap none;
        // Sent before painting, so that the sheet catches the button in its confirming state.
        ASSERT_EQ(firstLine(at<CButtonOK>("main.ok")->runEvent(CString("show-ok-title"), none)), "");
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        // The first paint settles the window's scale; the second paints everything at it.
        for (int pass = 0; pass < 2; ++pass)
        {
            // The whole view is marked dirty in both passes; the timer event is sent by hand, so
            // painting does not depend on real time passing.
            at<CView>("main")->invalidate();
            ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("render-timer"), none)),
                      "");
            system->pumpPaint();
        }

        const double scale = retina ? 2.0 : 1.0;
        // The template's label covers its button and the hard shadow spreads beyond it.
        const SViewAreaRect& button = at<CButton>("main.normal")->viewArea()->totalRect();
        const SViewAreaRect& label = at<CView>("main.normal.label")->viewArea()->totalRect();
        const SViewAreaRect& shadow = at<CView>("main.normal.shadow-hard")->viewArea()->totalRect();
        EXPECT_EQ(label.width, button.width);
        EXPECT_EQ(label.height, button.height);
        // The shadow grows by 22 layout units in total, which is 22 pixels at scale 1 and 44 at
        // scale 2. The rectangles already contain the scale, hence the factor here.
        EXPECT_DOUBLE_EQ(shadow.width, button.width + 22 * scale);
        EXPECT_DOUBLE_EQ(shadow.height, button.height + 22 * scale);

        const double normal = mean(at<CButton>("main.normal"), scale);
        // Any difference in the mean is enough for these states. The remaining rows are on the
        // sheet for the eye and are not compared.
        for (const char* other : {"hover", "active", "inverse", "error"})
            EXPECT_NE(mean(at<CButton>(std::string("main.") + other), scale), normal)
                << other << " " << scale;
        // The pushed state draws the frames of its own range, whose body is darker.
        EXPECT_LT(mean(at<CButton>("main.pushed"), scale), normal - 10.0) << scale;
        // A disabled button's title is drawn in the text's disabled colour over the frame's.
        EXPECT_GT(countColor(at<CButton>("main.disabled"), 160, 160, 160), 10) << scale;

        plat::CHeadlessSurface& surface = window->framebuffer();
        const std::string path =
            std::string(QRV_SHEETS_DIR) + (retina ? "/buttons-s2.png" : "/buttons-s1.png");
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
        // Closed last in the round: the rectangles and the surface above are references into this
        // window.
        closeEditor(editors.back());
    }
}

// ---------------------------------------------------------------------------------------------------
// UI parameter sheets: a multi-change display over a control for three groups, and a routing matrix
// of control arrays with an object in "error", enabled and disabled.

class ParamSheetTest : public ControlSheetTest
{
protected:
    /// A button of the product's look made from the button template's states.
    static std::string buttonXml(const std::string& attrs)
    {
        // The caller's attributes stand beside the fixed ones in the same tag, so they must not
        // repeat a name such as color or image-set; unlike buttonAttrs(), nothing is merged here.
        return "<ui:button-base " + attrs +
               " image-set=\"shared::is.button\" color=\"Button\" has-view-states=\"true\" "
               "has-borders=\"true\" has-center=\"true\" ui-style-shadow-hidden=\"true\">" +
               stateChildren() + "</ui:button-base>";
    }
    /// A panel behind everything, so that every pixel of the sheet is painted.
    static std::string backdropXml(int width, int height)
    {
        // Made click-through and decorative so that it adds paint but takes no part in input.
        // Callers put it first in the window and give it the window's own size.
        return "<ui:frame-base name=\"backdrop\" placement=\"overlay\" width=\"" + std::to_string(width) +
               "\" height=\"" + std::to_string(height) +
               "\" image-set=\"shared::is.framex1\" color=\"Panel\" has-borders=\"true\" has-center=\"true\" "
               "is-decorative=\"true\" is-click-through=\"true\"/>";
    }
    static std::string paragraph(const std::string& value)
    {
        return "<ui:textview-p><content value=\"" + value + "\"/></ui:textview-p>";
    }
    void paint()
    {
        paletteColors();
        auto* palette = at<qrvtest::CViewTestPalette>("palette");
        // This colour is added before the refresh below, as the views look their colours up there
        // and not while painting.
        palette->add("MultiChange", 210, 200, 120);
        refreshColors(at<CView>("main"));
        CAttrMap none;
        ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
        // The first pass places views made since the window opened; the second paints them.
        for (int pass = 0; pass < 2; ++pass)
        {
            at<CView>("main")->invalidate();
            ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->runEvent(CString("render-timer"), none)),
                      "");
            system->pumpPaint();
            // Work queued by a paint pass is run before the next one, so the second pass shows its
            // result.
            pump();
        }
    }
    void writeSheet(const std::string& name)
    {
        plat::CHeadlessSurface& surface = window->framebuffer();
        const std::string path = std::string(QRV_SHEETS_DIR) + "/" + name;
        EXPECT_TRUE(qrvtest::writeSurfacePng(surface, path)) << path;
    }
};

TEST_F(ParamSheetTest, MultiChangeDisplayOverAControlForThreeGroups)
{
    for (const bool retina : {false, true})
    {
        // The control sits near the left edge, so the panel above it is clamped into the window.
        const std::string item =
            "<template name=\"sheet:multichange-item\">" +
            buttonXml("placement=\"left\" outer-border=\"LR2\" width=\"34\" height=\"18\"") + "</template>";
        // The display and the parameter controller point to one and the same value list, the
        // display's child, so filling that list informs both. The panel is 134 wide over a control
        // spanning 10 to 80: centring it there would put its left edge at 45 - 67 = -22, outside
        // the window.
        openWindow(
            backdropXml(160, 100) +
                "<ui:view name=\"control\" placement=\"overlay\" outer-border=\"L10 T64\" width=\"70\" "
                "height=\"28\">" +
                buttonXml("name=\"knob\" placement=\"overlay\" width=\"70\" height=\"28\"") +
                "<test:owner name=\"owner\"><ui:ui-param name=\"ui-param\" bridge=\"ui.b\"/></test:owner>"
                "<ui:ui-param-controller name=\"ui-param-controller\" ui-param=\"^owner.ui-param\" "
                "active-audio-groups=\"^multichange-display.active-audio-groups\"/>"
                "<ui:multichange-display name=\"multichange-display\" placement=\"overlay\" width=\"134\" "
                "height=\"38\" inner-border=\"10\" image-set=\"shared::is.multichange\" "
                "color=\"MultiChange\" has-borders=\"true\" has-center=\"true\" opacity=\"0.0\" "
                "is-click-through=\"true\" z-index=\"topmost 20\" unclip-level=\"-1\" owner-path=\"^\" "
                "ui-param-controller-path=\"^ui-param-controller\" "
                "multichange-item-tag=\"sheet:multichange-item\" "
                "active-audio-groups=\".active-audio-groups\" offset-y=\"-50\"><ui:view-state "
                "name=\"state-show\" state-name=\"show\" state-attrs=\"opacity\" opacity=\"1.0\"/>"
                "<ui:value-list-manual name=\"active-audio-groups\"/>"
                "<ui:view name=\"items\" placement=\"overlay\" outer-border=\"L8 T10\" width=\"118\" "
                "height=\"18\"/>"
                "</ui:multichange-display>"
                "</ui:view>",
            item + bridgeXml("b", std::string(kModule) + "valve-fx"), 160, 100, true, true, retina);
        auto* display = at<CMultiChangeDisplay>("main.control.multichange-display");
        ASSERT_NE(display, nullptr);
        CStringList groups;
        for (const char* g : {"1;1", "2;2", "3;3"})
            qrvStringListAdd(groups, CString(g));
        // The groups are entered by hand in place of a real selection; three entries are what
        // makes the controller multi-group and gives the display three items.
        ASSERT_EQ(at<CValueList>("main.control.multichange-display.active-audio-groups")->setValues(groups),
                  nullptr);
        // The panel starts with opacity 0.0 and gets 1.0 from its "show" state, so it has to be
        // shown before anything of it can appear on the sheet.
        ASSERT_EQ(display->setShown(true), nullptr);
        ASSERT_EQ(display->updateItems(), nullptr);
        ASSERT_EQ(display->items().size(), 3u);
        EXPECT_TRUE(at<CUIParamController>("main.control.ui-param-controller")->isMultiGroup());
        paint();

        const double scale = retina ? 2.0 : 1.0;
        const SViewAreaRect& panel = display->viewArea()->totalRect();
        const SViewAreaRect& knob = at<CView>("main.control.knob")->viewArea()->totalRect();
        // Above the control, pushed right to the window's left edge, three items side by side in it.
        EXPECT_LT(panel.y + panel.height, knob.y + 1);
        EXPECT_EQ(panel.x, 0.0);
        // Starting below zero lets the first item pass even at x 0; after that each item must
        // begin further right than the one before it.
        double lastX = -1;
        for (CObject* o : display->items())
        {
            const SViewAreaRect& r = static_cast<CView*>(o)->viewArea()->totalRect();
            EXPECT_GT(r.x, lastX);
            EXPECT_GE(r.y, panel.y);
            // Three items of 34 with 2 on each side take 114 of the 118 units that their container
            // offers, so all must end inside the panel.
            EXPECT_LE(r.x + r.width, panel.x + panel.width);
            lastX = r.x;
            EXPECT_NE(mean(static_cast<CView*>(o), scale), 0.0);
        }
        // The value 0 would mean an area that is empty or entirely black, so this catches a
        // control that was not painted.
        EXPECT_NE(mean(at<CView>("main.control.knob"), scale), 0.0);
        writeSheet(retina ? "multichange-s2.png" : "multichange-s1.png");
        closeEditor(editors.back());
    }
}

TEST_F(ParamSheetTest, RoutingMatrixEnabledAndDisabled)
{
    for (const bool retina : {false, true})
    {
        const std::string cell =
            "<template name=\"sheet:routing-cell\">" +
            buttonXml("placement=\"left\" outer-border=\"LR1\" width=\"22\" height=\"16\"") + "</template>";
        std::string groups =
            "<ui:value-list-manual name=\"groups\" separator-char=\";\">" + paragraph("---;0");
        // Titles G1 to G4 carry their numbers behind the separator; with "---;0" the known values
        // are 0 to 4.
        for (int g = 1; g <= 4; ++g)
            groups += paragraph("G" + std::to_string(g) + ";" + std::to_string(g));
        groups += "</ui:value-list-manual>";
        std::string blocks;
        int y = 8;
        // Two equal blocks over the same two parameters. The second is disabled later, so a
        // difference between matching cells comes from that alone.
        for (const char* block : {"on", "off"})
        {
            blocks += std::string("<ui:view name=\"") + block +
                      "\" placement=\"overlay\" outer-border=\"L8 T" + std::to_string(y) +
                      "\" width=\"200\" height=\"44\">";
            int row = 0;
            for (const char* array : {"in", "out"})
            {
                // The list sits beside the blocks, two levels above an array, hence the double
                // caret in its path. Eight cells of 22 with 1 on each side need 192 of the 200
                // units, and two rows 22 apart fit the block's height of 44.
                blocks +=
                    std::string("<ui:control-array name=\"") + array +
                    "\" placement=\"overlay\" outer-border=\"T" + std::to_string(row * 22) +
                    "\" width=\"200\" height=\"18\" interface-client=\"ui.interface-client\" "
                    "object-tag=\"sheet:routing-cell\" object-count=\"8\" object-value-list=\"^^groups\" "
                    "unknown-value-char=\"?\" value-separator-char=\";\" "
                    "dynlist-value-list-tag=\"ui:dynlist-value-list\"><ui:ui-param "
                    "name=\"ui-param-values\" bridge=\"ui." +
                    array + "-routing\"/></ui:control-array>";
                ++row;
            }
            blocks += "</ui:view>";
            y += 52;
        }
        openWindow(backdropXml(216, 112) + groups + blocks,
                   cell + bridgeXml("in-routing", "plugin.modMain.io-params.in-routing") +
                       bridgeXml("out-routing", "plugin.modMain.io-params.out-routing"),
                   216, 112, true, true, retina);
        // Input 7 names a group the list does not have.
        setAudio("plugin.modMain.io-params.in-routing", {1, 2, 3, 4, 1, 2, 9, 0});
        setAudio("plugin.modMain.io-params.out-routing", {1, 2, 0, 0, 3, 4, 0, 0});
        // The values must reach the cells before the block is disabled, because a disabled array
        // leaves its error states as they are and empties its titles.
        pump();
        ASSERT_EQ(at<CObject>("main.off")->setAttrInt(CString("is-disabled"), 1, true), nullptr);
        paint();

        const double scale = retina ? 2.0 : 1.0;
        // Fetches a cell of an array such as "on.in"; the index counts from 0 and must stay below
        // 8. The checks inside are the non-fatal kind, since a function that returns a value
        // cannot use the fatal ones.
        auto cellOf = [&](const char* path, size_t i)
        {
            CControlArray* a = at<CControlArray>(std::string("main.") + path);
            EXPECT_NE(a, nullptr);
            EXPECT_EQ(a->objects().size(), 8u);
            return a->objects()[i];
        };
        EXPECT_TRUE(cellOf("on.in", 6)->isStateActive(CString("error")));
        EXPECT_FALSE(cellOf("on.in", 5)->isStateActive(CString("error")));
        // Cell 5 shows group 2, a known value, and serves as the reference for both comparisons.
        const double normal = mean(cellOf("on.in", 5), scale);
        EXPECT_NE(mean(cellOf("on.in", 6), scale), normal);  // error
        // The same cell with the same value in the other block, so the difference measured is the
        // disabled look.
        EXPECT_NE(mean(cellOf("off.in", 5), scale), normal); // disabled
        writeSheet(retina ? "routing-s2.png" : "routing-s1.png");
        closeEditor(editors.back());
    }
}

} // namespace
} // namespace uitest
