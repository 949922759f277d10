// The colour picker on a small colour-editor tree: loading a colour into the controls, the pending
// marks written at the timer's ticks, the field and strip positions, typed tones, switch colours.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "../ColourTestSupport.h"
#include "../ViewTestPalette.h"
#include "../WindowRendererTestSupport.h"
#include "UI/CTextView.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CColorPicker.h"
#include "UI/Controls/CPicture.h"
#include "UI/Controls/CSimpleViews.h"

namespace qrvtest
{
namespace
{

// Colours: list item 0 is the heading, then Panel (tone), Level (brightness, contrast, opacity),
// Switch (an on/off switch), Flag (e without b), Narrow (an empty brightness range).
const std::string kColours =
    "<core:object name=\"group-title\" title=\"Colours\"/>" +
    colourXml("Panel",
              "title=\"Panel\" tone=\"f6edce\" editable-features=\"tco\" editable-brightness-min=\"-25\" "
              "editable-brightness-max=\"25\"") +
    colourXml("Level",
              "title=\"Level\" tone=\"808080\" brightness=\"10.4\" contrast=\"0.3\" opacity=\"0.6\" "
              "editable-features=\"bco\" editable-brightness-min=\"-25\" editable-brightness-max=\"25\"") +
    colourXml("Switch",
              "title=\"Switch\" brightness=\"60\" editable-features=\"be\" editable-brightness-min=\"-5\" "
              "editable-brightness-max=\"60\"") +
    colourXml("Flag",
              "title=\"Flag\" brightness=\"0\" editable-features=\"eo\" editable-brightness-min=\"-5\" "
              "editable-brightness-max=\"60\"") +
    colourXml("Narrow",
              "title=\"Narrow\" brightness=\"3\" editable-features=\"b\" editable-brightness-min=\"5\" "
              "editable-brightness-max=\"5\"");

/// The row of a slider: a view that holds the slider's UI parameter.
class CTestSliderRow : public CView, public CUIParamUpdateHandler
{
};

// The parameter runs from 0 to 1 whatever it controls; the picker converts between this position
// and the colour's own range. The brightness, contrast and opacity rows share this text.
const std::string kSlider = "<ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
                            "simple-max-value=\"1\"/>";

// Paths with a leading dot are resolved from the picker, so the controls it names must stay below
// it under these names. The update timer is a plain object that never fires by itself, which
// leaves every tick to the test. ColorPickerMouseTest patches this text by exact match, so a
// change to the frames, the selectors or the picker's first attributes needs the same change
// there.
const std::string kEditor =
    "<ui:view name=\"editor\" is-root-view=\"true\" width=\"600\" height=\"400\">"
    "<ui:color-picker name=\"picker\" placement=\"full\" brightness-param=\".rows.brightness.ui-param\" "
    "color-fill=\".grad-frame.grad.color-fill\" color-list=\"ui.palette.color-list\" "
    "color-list-object=\".list\" "
    "color-readout=\".rows.tone.readout\" contrast-param=\".rows.contrast.ui-param\" "
    "edit-group-brightness=\".rows.brightness\" edit-group-contrast=\".rows.contrast\" "
    "edit-group-enabled=\".rows.enabled\" edit-group-opacity=\".rows.opacity\" "
    "edit-group-tone=\".rows.tone\" "
    "enabled-checkbox=\".rows.enabled.button\" grad=\".grad-frame.grad\" "
    "grad-selector=\".grad-frame.grad.selector\" "
    "opacity-param=\".rows.opacity.ui-param\" spec=\".spec-frame.spec\" "
    "spec-selector=\".spec-frame.spec.selector\" "
    "update-timer=\".update-timer\">"
    "<core:object name=\"update-timer\"/>"
    "<ui:textview name=\"list\" text-source=\"ui.palette.color-list\" separator-char=\";\" "
    "is-paragraph-selectable=\"true\" selected-paragraph=\"1\" width=\"100\" height=\"100\"/>"
    "<ui:view name=\"grad-frame\" width=\"256\" height=\"256\"><ui:picture name=\"grad\" placement=\"full\">"
    "<ui:color-fill name=\"color-fill\" placement=\"full\"/>"
    "<ui:picture name=\"selector\" placement=\"overlay\" width=\"30\" height=\"30\"/></ui:picture></ui:view>"
    "<ui:view name=\"spec-frame\" width=\"32\" height=\"256\"><ui:picture name=\"spec\" placement=\"full\">"
    "<ui:picture name=\"selector\" placement=\"overlay\" width=\"32\" height=\"512\"/></ui:picture></ui:view>"
    "<ui:view name=\"rows\" width=\"100\" height=\"100\">"
    "<test:slider-row name=\"brightness\">" +
    kSlider +
    "</test:slider-row>"
    "<test:slider-row name=\"contrast\">" +
    kSlider +
    "</test:slider-row>"
    "<test:slider-row name=\"opacity\">" +
    kSlider +
    "</test:slider-row>"
    "<ui:view name=\"enabled\"><ui:view name=\"button\"/></ui:view>"
    "<ui:view name=\"tone\"><ui:view name=\"readout\"/></ui:view>"
    "</ui:view></ui:color-picker></ui:view>";

// Runs the picker without a window: the tests change a control, post the event that control would
// send, and read the colour back. The palette is loaded and its scheme applied before the editor,
// so the colours are ready when the picker first loads one.
class ColorPickerTest : public ColourTreeTest
{
protected:
    void SetUp() override
    {
        static const qrvCreatorEntry table[] = {
            {"test:slider-row", qrvCreateView<CTestSliderRow>, CView::classSetup},
            {"", nullptr, nullptr},
        };
        // The comma expression turns the registration into a static's initialiser, so it runs once
        // per process however many tests use the fixture. It has to come before the editor is
        // loaded, since that text uses "test:slider-row".
        static const bool registered = (qrvRegisterCreatorTable(table), true);
        (void)registered;
        ColourTreeTest::SetUp();
        // Written out here instead of calling loadPalette because "ui" must also hold the
        // window-shared-data object.
        ASSERT_EQ(load("<core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<ui:dynamic-palette name=\"palette\" color-list=\".color-list\">"
                       "<ui:value-list-manual name=\"color-list\"/>" +
                       kColours + "</ui:dynamic-palette></core:object>"),
                  "");
        // The scheme's first notification: every colour takes its defaults and is ready.
        const uint32_t words[2] = {1, 0};
        ASSERT_EQ(palette()->applyScheme(reinterpret_cast<const uint8_t*>(words), 8), nullptr);
        ASSERT_EQ(load(kEditor), "");
        picker = dynamic_cast<CColorPicker*>(root->findObject(CString("editor.picker")));
        ASSERT_NE(picker, nullptr);
    }
    // The path has to exist: text() and slider() use the result without checking it.
    CObject* at(const char* path) { return picker->findObject(CString(path)); }
    double attr(const char* colour, const char* name) { return color(colour)->getAttrDoubleC(name); }
    std::string text(const char* path, const char* name) { return utf8(at(path)->getAttrStringC(name)); }
    // Returns the position from 0 to 1, not the colour's value; brightness 0 in a range of -25 to
    // 25 reads as 0.5.
    double slider(const char* row)
    {
        return at((std::string(".rows.") + row + ".ui-param").c_str())
            ->getAttrDoubleC("shared-attribute-value");
    }
    /// A slider moved by the user: its value, then its "value-changed".
    void moveSlider(const char* row, double v)
    {
        CObject* param = at((std::string(".rows.") + row + ".ui-param").c_str());
        ASSERT_EQ(param->setAttrDouble(CString("shared-attribute-value"), v, true), nullptr);
        ASSERT_EQ(param->postEvent(CString("value-changed"), false), nullptr);
    }
    // Sets the wrapper's field directly and then posts the event, so even a paragraph that does
    // not exist, such as 42, reaches the picker. A failed ASSERT in here leaves only this helper,
    // and the calling test goes on.
    void select(int32_t paragraph)
    {
        auto* list = dynamic_cast<CTextView*>(at(".list"));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list->textWrapper, nullptr);
        list->textWrapper->selectedParagraph = paragraph;
        ASSERT_EQ(list->postEvent(CString("selected-paragraph-changed"), false), nullptr);
    }
    // Stands in for the timer. Slider, switch and pointer edits only set pending marks, and this
    // is the step that writes them to the colour.
    void tick() { ASSERT_EQ(at(".update-timer")->postEvent(CString("tick"), false), nullptr); }
    // Like typing into the readout: the title changes first, because the handler of "text-changed"
    // reads the new text from there.
    void type(const char* tone)
    {
        ASSERT_EQ(at(".rows.tone.readout")->setAttributeText(CString("title"), CString(tone), true), nullptr);
        ASSERT_EQ(at(".rows.tone.readout")->postEvent(CString("text-changed"), false), nullptr);
    }
    std::string colourTone(const char* colour) { return utf8(color(colour)->getAttrStringC("tone")); }

    CColorPicker* picker = nullptr;
};

} // namespace

TEST_F(ColorPickerTest, OpeningLoadsTheSelectedColourAndWritesNothing)
{
    // Paragraph 1 is Panel.
    EXPECT_EQ(utf8(picker->targetColor.resolvedName()), "ui.palette.Panel");
    EXPECT_EQ(text(".rows.tone.readout", "title"), "f6edce");
    // Loading fills the same controls that the user edits. If that left a mark set, the next tick
    // would write the loaded values back into the colour.
    EXPECT_FALSE(picker->isBrightnessPending || picker->isContrastPending || picker->isEnabledPending ||
                 picker->isOpacityPending || picker->isTonePending);
    // Level's brightness 10.4 is no whole number: a tick after loading must not round it.
    select(2);
    // Position in the range -25 to 25: 35.4 / 50 = 0.708.
    EXPECT_NEAR(slider("brightness"), (10.4 + 25) / 50, 1e-12);
    // The contrast slider runs backwards, 1 - 0.3 = 0.7, while opacity is passed through
    // unchanged.
    EXPECT_DOUBLE_EQ(slider("contrast"), 0.7);
    EXPECT_DOUBLE_EQ(slider("opacity"), 0.6);
    tick();
    EXPECT_DOUBLE_EQ(attr("Level", "brightness"), 10.4);
    EXPECT_EQ(colourTone("Level"), "808080");
    // A grey loads as hue 0, saturation 0, value 128/255.
    EXPECT_DOUBLE_EQ(picker->saturation, 0.0);
    EXPECT_NEAR(picker->value, 128.0 / 255.0, 1e-12);
    // hueColor is the pure hue without saturation or value, so a grey with hue 0 still gives full
    // red.
    EXPECT_EQ(std::vector<double>(picker->hueColor, picker->hueColor + 3), (std::vector<double>{1, 0, 0}));
}

TEST_F(ColorPickerTest, SlidersWriteAtTheNextTick)
{
    select(2);
    // Brightness is -25 + 50 * slider, rounded to a whole number with halves going away from zero:
    // 0.51 gives 0.5 and so 1, 0.49 gives -0.5 and so -1. The order matters: each row must write
    // something other than what the attribute holds by then, or the check before the tick fails.
    const struct
    {
        const char* row;
        double slider;
        const char* attribute;
        double written;
    } cases[] = {
        {"brightness", 0.5, "brightness", 0},   {"brightness", 0.51, "brightness", 1},
        {"brightness", 0.49, "brightness", -1}, {"contrast", 0.2, "contrast", 0.8},
        {"opacity", 0.25, "opacity", 0.25},
    };
    for (const auto& c : cases)
    {
        moveSlider(c.row, c.slider);
        EXPECT_NE(attr("Level", c.attribute), c.written) << "nothing before the tick";
        tick();
        EXPECT_NEAR(attr("Level", c.attribute), c.written, 1e-12) << c.row << " " << c.slider;
    }
    // An edit followed by another colour before the tick: contrast is dropped, the new colour is left as is.
    moveSlider("contrast", 0.9);
    // The edit would have written 1 - 0.9 = 0.1. Selecting another colour discards the mark, so
    // Level keeps the 0.8 from the table above and Panel its 0.5.
    select(1);
    tick();
    EXPECT_DOUBLE_EQ(attr("Level", "contrast"), 0.8);
    EXPECT_DOUBLE_EQ(attr("Panel", "contrast"), 0.5);
}

TEST_F(ColorPickerTest, FieldAndStripPositionsMakeTheTone)
{
    const double third = (1.0 - 1.0 / 3.0) * 256.0; // strip y of hue 1/3, pure green
    // The strip gives hue = 1 - y / 256; the field gives saturation = x / 256 and value = 1 - y /
    // 256. In the last row saturation 0.5 leaves green and blue at 127.5, which rounds to 0x80.
    const struct
    {
        double stripY, fieldX, fieldY;
        const char* tone;
    } cases[] = {
        {third, 256, 0, "00ff00"},   // top-right corner: the pure hue
        {third, 100, 256, "000000"}, // value 0 at any saturation
        {40, 0, 0, "ffffff"},        // saturation 0, value 1
        {0, 128, 0, "ff8080"},       // red, half saturated
    };
    for (const auto& c : cases)
    {
        picker->setHueFromStrip(c.stripY);
        picker->setFieldPosition(c.fieldX, c.fieldY);
        // The position setters are called directly here, without the pointer handling, so the test
        // sets the mark that makes the tick write the tone.
        picker->isTonePending = true;
        tick();
        EXPECT_EQ(colourTone("Panel"), c.tone) << c.stripY << " " << c.fieldX << " " << c.fieldY;
        EXPECT_EQ(text(".rows.tone.readout", "title"), c.tone);
        EXPECT_FALSE(picker->isTonePending);
    }
    // The field limits positions beyond its edges.
    picker->setFieldPosition(-40, 900);
    // x = -40 is limited to saturation 0, and y = 900 to the bottom edge, value 0.
    EXPECT_EQ(std::make_pair(picker->saturation, picker->value), std::make_pair(0.0, 0.0));
    picker->setFieldPosition(700, -3);
    EXPECT_EQ(std::make_pair(picker->saturation, picker->value), std::make_pair(1.0, 1.0));
    // Above the strip's top is hue 1, at or below its bottom hue 0: both fill pure red.
    auto* fill = dynamic_cast<CColorFill*>(at(".grad-frame.grad.color-fill"));
    ASSERT_NE(fill, nullptr);
    for (double y : {-10.0, 256.0, 300.0})
    {
        picker->setHueFromStrip(y);
        // Entry 255 is the last of the ramp's 256 entries, where the fill shows the hue at full
        // strength.
        EXPECT_EQ(rampEntry(&fill->fill, 255), (std::vector<int>{255, 0, 0})) << y;
    }
}

TEST_F(ColorPickerTest, TypedTonesApplyAtOnceAndMoveTheMarksOnTheNextLoad)
{
    // Panel's f6edce has saturation 0.16 and value 0.96.
    const double saturation = picker->saturation;
    // Saturation is (largest - smallest) / largest channel: (246 - 206) / 246, about 0.163.
    EXPECT_NEAR(saturation, (0xf6 - 0xce) / double(0xf6), 1e-12);
    type("00ff00");
    // No tick is needed: "text-changed" writes the tone itself.
    EXPECT_EQ(colourTone("Panel"), "00ff00");
    EXPECT_DOUBLE_EQ(picker->saturation, saturation) << "the marks wait for the next load";
    // This event makes the picker load its colour again, and only then do hue, saturation and
    // value follow the typed tone.
    ASSERT_EQ(palette()->postEvent(CString("palette-updated-from-param"), false), nullptr);
    EXPECT_EQ(std::vector<double>(picker->hueColor, picker->hueColor + 3), (std::vector<double>{0, 1, 0}));
    EXPECT_DOUBLE_EQ(picker->saturation, 1.0);
    EXPECT_DOUBLE_EQ(picker->value, 1.0);
    // The strip's mark: its middle (256 below its top) on hue 1/3, 170.67 below the strip's top;
    // the field's mark 15 units up and left of the top-right corner.
    auto* editor = dynamic_cast<CView*>(root->findObject(CString("editor")));
    ASSERT_NE(editor, nullptr);
    // The rectangles compared below come from the layout, so it has to run after the marks have
    // moved.
    ASSERT_EQ(editor->updateViewArea(), nullptr);
    // Position of a mark's top-left corner relative to the top-left corner of the view it lies on.
    auto offset = [&](const char* mark, const char* owner)
    {
        const SViewAreaRect& m = dynamic_cast<CView*>(at(mark))->viewArea()->totalRect();
        const SViewAreaRect& o = dynamic_cast<CView*>(at(owner))->viewArea()->totalRect();
        return std::make_pair(m.x - o.x, m.y - o.y);
    };
    // 170.67 - 256 = -85.33, which the layout places at the whole number -85.
    EXPECT_EQ(offset(".spec-frame.spec.selector", ".spec-frame.spec"), std::make_pair(0.0, -85.0));
    // The mark is 30 by 30, so centring it on (256, 0) puts its corner at (241, -15).
    EXPECT_EQ(offset(".grad-frame.grad.selector", ".grad-frame.grad"), std::make_pair(241.0, -15.0));
    // Text that is no tone leaves everything where it is.
    type("zz");
    // The text itself does reach the colour's tone attribute unchecked; it is the marks that stay.
    EXPECT_EQ(colourTone("Panel"), "zz");
    // The readout still holds "zz", which gives no colour, so the values from 00ff00 remain.
    picker->syncSelectorsFromReadout();
    EXPECT_DOUBLE_EQ(picker->saturation, 1.0);
}

TEST_F(ColorPickerTest, ColoursWithoutTheToneHideTheField)
{
    select(2); // Level: brightness, contrast, opacity
    // Without "t" among the editable features the field, the strip and the tone row are faded out
    // by opacity, while the field's mark and the unused switch row are hidden.
    EXPECT_EQ(text(".grad-frame.grad", "opacity"), "0");
    EXPECT_EQ(text(".spec-frame.spec", "opacity"), "0");
    EXPECT_EQ(text(".grad-frame.grad.selector", "is-hidden"), "1");
    EXPECT_EQ(text(".rows.tone", "opacity"), "0");
    EXPECT_EQ(text(".rows.brightness", "is-hidden"), "0");
    EXPECT_EQ(text(".rows.enabled", "is-hidden"), "1");
    // The readout still sends its event, so the picker has to check the feature itself before it
    // writes.
    type("123456");
    EXPECT_EQ(colourTone("Level"), "808080");
    // A mark forced on from outside is no way round that check: the tick also tests for the tone
    // feature.
    picker->isTonePending = true;
    tick();
    EXPECT_EQ(colourTone("Level"), "808080");
}

TEST_F(ColorPickerTest, SwitchColours)
{
    select(3); // Switch: b and e, brightness 60
    // With both "b" and "e" the colour is edited as a switch: the checkbox row replaces the
    // brightness slider.
    EXPECT_EQ(text(".rows.brightness", "is-hidden"), "1");
    EXPECT_EQ(text(".rows.enabled", "is-hidden"), "0");
    EXPECT_EQ(text(".rows.enabled", "opacity"), "1");
    // Brightness 60 is the top of this colour's range, which counts as on. The state goes to the
    // button as "is-active" and to its row as "checked".
    EXPECT_EQ(text(".rows.enabled.button", "is-active"), "1");
    EXPECT_EQ(text(".rows.enabled", "checked"), "1");
    CObject* button = at(".rows.enabled.button");
    // The button's state is set before the event because the picker reads it from there; the tick
    // then writes the result.
    auto toggle = [&](int on)
    {
        ASSERT_EQ(button->setAttrInt(CString("is-active"), on, true), nullptr);
        ASSERT_EQ(button->postEvent(CString("state-changed"), false), nullptr);
        tick();
    };
    toggle(0);
    // Off writes the bottom of the editable range and on writes the top, -5 and 60 here, with
    // nothing between.
    EXPECT_DOUBLE_EQ(attr("Switch", "brightness"), -5);
    toggle(1);
    EXPECT_DOUBLE_EQ(attr("Switch", "brightness"), 60);
    // A brightness slider event does not touch a switch.
    moveSlider("brightness", 0.1);
    tick();
    EXPECT_DOUBLE_EQ(attr("Switch", "brightness"), 60);

    select(4); // Flag: e without b
    // "e" has no effect without "b": the row is faded out, and toggling the button leaves the
    // brightness at 0 although the range would allow 60.
    EXPECT_EQ(text(".rows.enabled", "opacity"), "0");
    toggle(1);
    EXPECT_DOUBLE_EQ(attr("Flag", "brightness"), 0);
}

TEST_F(ColorPickerTest, EmptyBrightnessRangeAndHeadings)
{
    select(5); // Narrow: range 5..5, brightness 3
    // Maximum and minimum are equal, so the usual (value - min) / (max - min) would divide by
    // zero; the slider shows 0 instead.
    EXPECT_DOUBLE_EQ(slider("brightness"), 0.0);
    moveSlider("brightness", 0.8);
    tick();
    // 5 + 0.8 * 0 = 5: every slider position gives the only allowed value, which replaces the 3
    // that lay outside the range.
    EXPECT_DOUBLE_EQ(attr("Narrow", "brightness"), 5);
    // The heading selects nothing: Narrow stays bound and edited.
    select(0);
    EXPECT_EQ(utf8(picker->targetColor.resolvedName()), "ui.palette.Narrow");
    // The list holds items 0 to 5, so 42 lies past its end and is ignored just like the heading.
    select(42);
    EXPECT_EQ(utf8(picker->targetColor.resolvedName()), "ui.palette.Narrow");
}

TEST_F(ColorPickerTest, UnboundTargetLogsOnce)
{
    picker->targetColor.clear();
    // No object has this path, so the target resolves to null while the picker still has a binding
    // to look up.
    picker->targetColor.attach(picker, CString("ui.palette.Gone"), CString(), nullptr, CString());
    // Two marks show how far the tick gets: the tone step comes first, logs the missing target and
    // ends the tick before the brightness step.
    picker->isTonePending = picker->isBrightnessPending = true;
    CViewTestLog log;
    tick();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "target null // editor.picker");
    // The step that logged is done; the marks after it stay for the next tick.
    EXPECT_TRUE(picker->isBrightnessPending);
}

} // namespace qrvtest

// ---------------------------------------------------------------------------------------------------
// The pointer, through a headless window: presses and drags in the field and the strip.

namespace qrvtest
{
namespace
{

// Puts the same editor into a headless window and drives it with injected pointer input, so that
// hit testing and dragging take part. The editor text is patched to place the field and the strip
// at known window points, which the tests use as offsets.
class ColorPickerMouseTest : public qrv::wintest::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        registerCreators();
        // A deque that grows at its end leaves references to earlier elements valid, and being
        // static it keeps each test's compiled bytes until the process ends.
        static std::deque<std::vector<uint8_t>> kept;
        std::vector<uint8_t>& bytes = kept.emplace_back();
        // The field at window (100, 50), the strip at (400, 50); both click-through, the picker intercepts.
        std::string editor = kEditor;
        // Adds the window attribute to the root view's tag and the renderer as its first child,
        // ahead of the picker.
        editor.replace(
            editor.find("<ui:view name=\"editor\" is-root-view=\"true\" width=\"600\" height=\"400\">"),
            std::string("<ui:view name=\"editor\" is-root-view=\"true\" width=\"600\" height=\"400\">")
                .size(),
            "<ui:view name=\"editor\" is-root-view=\"true\" width=\"600\" height=\"400\" "
            "window-alignment=\"center\">" +
                qrv::wintest::rendererXml());
        replace(editor, "placement=\"full\" brightness-param",
                "placement=\"overlay\" width=\"600\" height=\"400\" "
                "is-intercepting=\"true\" brightness-param");
        // The border offsets put the field's corner at (100, 50), and its fixed size of 256 makes
        // one window unit 1/256 of saturation or value.
        replace(editor,
                "<ui:view name=\"grad-frame\" width=\"256\" height=\"256\"><ui:picture name=\"grad\" "
                "placement=\"full\">",
                "<ui:view name=\"grad-frame\" placement=\"overlay\" outer-border=\"L100 T50\" width=\"256\" "
                "height=\"256\" is-click-through=\"true\"><ui:picture name=\"grad\" placement=\"overlay\" "
                "width=\"256\" height=\"256\" "
                "is-click-through=\"true\">");
        replace(editor,
                "<ui:view name=\"spec-frame\" width=\"32\" height=\"256\"><ui:picture name=\"spec\" "
                "placement=\"full\">",
                "<ui:view name=\"spec-frame\" placement=\"overlay\" outer-border=\"L400 T50\" width=\"32\" "
                "height=\"256\" is-click-through=\"true\"><ui:picture name=\"spec\" placement=\"overlay\" "
                "width=\"32\" height=\"256\" "
                "is-click-through=\"true\">");
        // The views over the field and the strip let the pointer through to the picker.
        replace(editor, "<ui:color-fill name=\"color-fill\" placement=\"full\"/>",
                "<ui:color-fill name=\"color-fill\" placement=\"full\" is-click-through=\"true\"/>");
        // replace() changes the first match only. The inserted attribute breaks that match, so the
        // second pass finds the other selector.
        for (int i = 0; i < 2; ++i)
            replace(editor, "<ui:picture name=\"selector\" placement=\"overlay\"",
                    "<ui:picture name=\"selector\" is-click-through=\"true\" placement=\"overlay\"");
        // Everything is one tree under "ui", so the picker's "ui.palette" paths resolve as in the
        // other fixture, but the picker itself is found at "ui.editor.picker".
        const std::string xml = "<tree><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data "
                                "name=\"window-shared-data\"/><ui:dynamic-palette name=\"palette\" "
                                "color-list=\".color-list\"><ui:value-list-manual name=\"color-list\"/>" +
                                kColours + "</ui:dynamic-palette>" + editor + "</ui:ui-event-bridge></tree>";
        ASSERT_EQ(compileTree(xml, "picker-window.xml", bytes), "");
        // The palette's colours are named from "ui.palette" while the editor sits under "ui".
        ASSERT_EQ(firstLine(loadCompiled(root, bytes)), "");
        auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
        ASSERT_NE(palette, nullptr);
        const uint32_t words[2] = {1, 0};
        // Unlike in ColorPickerTest, the picker already exists when the scheme is applied and has
        // to bind to a colour that becomes ready later.
        ASSERT_EQ(palette->applyScheme(reinterpret_cast<const uint8_t*>(words), 8), nullptr);
        picker = dynamic_cast<CColorPicker*>(root->findObject(CString("ui.editor.picker")));
        ASSERT_NE(picker, nullptr);
        window = open("editor");
        ASSERT_NE(window, nullptr);
        system->pumpPaint();
    }
    // Repeats the registration of ColorPickerTest with its own table and static, so tests of this
    // fixture also work when run alone.
    static void registerCreators()
    {
        static const qrvCreatorEntry table[] = {
            {"test:slider-row", qrvCreateView<CTestSliderRow>, CView::classSetup},
            {"", nullptr, nullptr},
        };
        static const bool registered = (qrvRegisterCreatorTable(table), true);
        (void)registered;
    }
    // Changes the first occurrence only, and fails the test if the text is absent, so an edit to
    // kEditor cannot silently turn a patch into nothing.
    static void replace(std::string& text, const std::string& from, const std::string& to)
    {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    // Turns a point of the window into the screen point that the injected events expect, by adding
    // the frame's origin.
    plat::Point at(double x, double y) const
    {
        const plat::Rect f = window->frame();
        return plat::Point{f.x + x, f.y + y};
    }
    void press(double x, double y) { system->injectMouseButton(*window, 1, true, at(x, y)); }
    void move(double x, double y) { system->injectMouseMove(*window, at(x, y)); }
    void release(double x, double y) { system->injectMouseButton(*window, 1, false, at(x, y)); }

    CColorPicker* picker = nullptr;
    plat::HeadlessWindow* window = nullptr;
};

} // namespace

TEST_F(ColorPickerMouseTest, FieldDragStaysInsideAndStripSetsTheHue)
{
    ASSERT_EQ(utf8(picker->targetColor.resolvedName()), "ui.palette.Panel");
    // The pointer goes to (128, 64) within the field, so saturation is 128 / 256 = 0.5 and value
    // is 1 - 64 / 256 = 0.75.
    move(100 + 128, 50 + 64);
    press(100 + 128, 50 + 64);
    EXPECT_TRUE(picker->isDraggingField);
    EXPECT_DOUBLE_EQ(picker->saturation, 0.5);
    EXPECT_DOUBLE_EQ(picker->value, 0.75);
    EXPECT_TRUE(picker->isTonePending);
    // Beyond the top-right corner the mark stays on the edge.
    move(100 + 400, 50 - 30);
    // The point is (400, -30) from the field's corner, outside on both axes. The drag begun by the
    // press goes on there, and the position is limited to (256, 0).
    EXPECT_DOUBLE_EQ(picker->saturation, 1.0);
    EXPECT_DOUBLE_EQ(picker->value, 1.0);
    release(100 + 400, 50 - 30);
    EXPECT_FALSE(picker->isDraggingField);

    move(400 + 16, 50 + 64);
    // 64 below the strip's top gives hue 1 - 64 / 256 = 0.75; the x position within the strip has
    // no effect.
    press(400 + 16, 50 + 64);
    EXPECT_TRUE(picker->isDraggingStrip);
    double hue[3];
    qrvHueToRgb(hue, 0.75);
    EXPECT_EQ(std::vector<double>(picker->hueColor, picker->hueColor + 3), std::vector<double>(hue, hue + 3));
    release(400 + 16, 50 + 64);
    // No tick has run since the first press, so this one writes the tone that both drags made
    // together: saturation and value from the field, hue from the strip.
    ASSERT_EQ(root->findObject(CString("ui.editor.picker.update-timer"))->postEvent(CString("tick"), false),
              nullptr);
    // Hue 0.75 at full saturation and value: (0.5, 0, 1).
    EXPECT_EQ(utf8(root->findObject(CString("ui.palette.Panel"))->getAttrStringC("tone")), "8000ff");
}

TEST_F(ColorPickerMouseTest, PressesWithoutTheToneFeatureAreTakenWithoutEffect)
{
    auto* list = dynamic_cast<CTextView*>(root->findObject(CString("ui.editor.picker.list")));
    ASSERT_NE(list, nullptr);
    // Changes the selection after the window has opened on Panel, so the picker has to go by the
    // features of the colour bound now.
    list->textWrapper->selectedParagraph = 2; // Level: no tone
    ASSERT_EQ(list->postEvent(CString("selected-paragraph-changed"), false), nullptr);
    // Kept for comparison: with the tone feature, the press at x = 200 in the field would set the
    // saturation to 200 / 256, about 0.78.
    const double saturation = picker->saturation;
    move(100 + 200, 50 + 10);
    press(100 + 200, 50 + 10);
    EXPECT_FALSE(picker->isDraggingField);
    EXPECT_FALSE(picker->isTonePending);
    EXPECT_DOUBLE_EQ(picker->saturation, saturation);
    release(100 + 200, 50 + 10);
}

} // namespace qrvtest
