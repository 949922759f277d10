// The editor's colour scheme as shipped: Resources/Palette.xml loaded the way the editor's description
// includes it, checked against the colour set it must provide.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "../Core/TestEnv.h"
#include "ColourTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "UI/CValueList.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Builds the palette from the shipped resource below a small "ui" object and checks its names, its
// computed ramps and the cache it leaves behind. SetUp opens the data stores in a temporary
// folder, empties the cache and loads the palette; a test then applies a scheme, which makes the
// colours compute, and reads ramps by name. Closing a dirty palette writes the cache, and the next
// load starts from it, so the order of emptying, loading, applying and closing decides what a test
// sees. Expected counts and tones follow the shipped description and must change with it.
const uint32_t kAdatId = qrvRecordId("adat");

// A file that cannot be opened gives an empty string and no error here; the include reader turns
// that into its "missing" message. Binary mode keeps the bytes as they are on disk.
std::string readResource(const std::string& name)
{
    std::ifstream in(std::string(QRV_RESOURCES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PaletteTree : public ColourTreeTest
{
protected:
    void SetUp() override
    {
        ColourTreeTest::SetUp();
        // The stores must be open before setCache uses them and before the palette loads.
        ASSERT_TRUE(qrvAppDataStoresInit(CString("Qorvant"), CString("Audio Plug-Ins"),
                                         CString("PelorixPaletteTreeTest")));
        setCache({});
        loadEditorPalette();
    }
    /// The editor's palette built below "ui" as the editor's description includes it.
    void loadEditorPalette()
    {
        treec::TreeIncludeReader reader = [](const std::string& name, std::string& text, std::string& error)
        {
            text = readResource(name);
            if (text.empty()) error = "missing";
            return !text.empty();
        };
        std::vector<std::string> errors;
        // The compiled bytes go into a container of the fixture, so they outlive this call.
        std::vector<uint8_t>& bytes = kept.emplace_back();
        // The scheme parameter's bridge stands in for the editor's; nothing here reaches the audio side.
        const std::string xml =
            "<tree><core:object name=\"ui\"><ui:param-bridge name=\"uicolor-palette-bridge\"/>"
            "<include file=\"Palette.xml\"/></core:object></tree>";
        ASSERT_TRUE(treec::CTreeCompiler::compile(xml, "editor.xml", bytes, errors, nullptr, &reader))
            << (errors.empty() ? "" : errors.front());
        CError* e = loadCompiled(root, bytes);
        // The text is copied out before the error is freed, so the assertion below can still print
        // it.
        const std::vector<std::string> lines = viewErrorLines(e);
        qrvFreeError(e);
        ASSERT_TRUE(lines.empty()) << lines.front();
        ASSERT_NE(palette(), nullptr);
    }
    void TearDown() override
    {
        // The tree goes first because a dirty palette writes its cache while closing and needs the
        // stores open. The folder is removed last, once the stores are done with it.
        ColourTreeTest::TearDown();
        qrvAppDataStoresDone();
        std::filesystem::remove_all(folder);
    }
    void setCache(const std::vector<uint8_t>& bytes)
    {
        CArray<uint8_t> block;
        for (uint8_t b : bytes)
            block.add(b);
        // Stored under the same name and id that cache() reads with; a change to one must be made
        // in the other.
        qrvAppDataLocal()->setData(CString("ui-palette-cache"), block, nullptr, kAdatId);
    }
    std::vector<uint8_t> cache()
    {
        CArray<uint8_t> block;
        qrvAppDataLocal()->getData(CString("ui-palette-cache"), block, kAdatId, false);
        return std::vector<uint8_t>(block.data(), block.data() + block.count());
    }
    /// Closes the editor's tree (the palette writes its cache when dirty).
    void close()
    {
        // Only the base class's steps run here, so the stores stay open and keep the cache. The
        // new tree has no palette until loadEditorPalette is called.
        ColourTreeTest::TearDown();
        ColourTreeTest::SetUp();
    }
    /// Applies a version-1 scheme without entries: every editable colour takes its tree default.
    void applyDefaults()
    {
        // The version, then a zero where the first name's length would stand, which marks the end:
        // 8 bytes in all.
        const uint32_t words[2] = {1, 0};
        ASSERT_EQ(palette()->applyScheme(reinterpret_cast<const uint8_t*>(words), 8), nullptr);
    }
    // Position 0.0 picks the first ramp; a gradient colour has further ones up to position 1.0.
    const CColor* find(const char* name) { return palette()->findColor(CString(name), 0.0); }
    // An unknown name does not give null but the palette's fallback colour, so only the address
    // tells whether a name was found.
    bool resolves(const char* name) { return find(name) != &palette()->fallbackColor; }

    // The process id keeps test processes that run at the same time out of each other's folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qrv-palette-tree-" + std::to_string(getpid()));
    // Declared after folder because members are initialised in that order and this one reads it.
    // As a member it is in place before SetUp opens the stores.
    qrv::test::EnvOverride configEnv{"XDG_CONFIG_HOME", folder.string()};
};

// Walks the whole tree depth first, a colour before those nested in it, and looks below objects
// that are not colours too. The start object itself is not added, and out is appended to without
// being cleared.
void collectColours(CObject* o, std::vector<CDynamicColor*>& out)
{
    for (int32_t i = 0; i < o->children().count(); ++i)
    {
        CObject* child = o->children()[i];
        if (auto* colour = dynamic_cast<CDynamicColor*>(child)) out.push_back(colour);
        collectColours(child, out);
    }
}

// Both ends are included: "BackPlate", 1, 2, "_Active" gives BackPlate1_Active and
// BackPlate2_Active.
std::vector<std::string> numbered(const std::string& prefix, int first, int last,
                                  const std::string& suffix = "")
{
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
        out.push_back(prefix + std::to_string(i) + suffix);
    return out;
}

} // namespace

TEST_F(PaletteTree, CountsOfTheColourSet)
{
    std::vector<CDynamicColor*> colours;
    collectColours(palette(), colours);
    std::set<std::string> names;
    int computing = 0;
    int editable = 0;
    for (CDynamicColor* c : colours)
    {
        names.insert(utf8(c->name));
        // A colour that copies its parent has no ramp of its own, so only the others count as
        // computing.
        computing += c->isCopyParentColor ? 0 : 1;
        editable += c->isEditable() ? 1 : 0;
    }
    EXPECT_EQ(colours.size(), 270u);
    // Fewer names than objects: 270 - 252 = 18 objects repeat a name already in use, so a name
    // alone does not identify an object.
    EXPECT_EQ(names.size(), 252u);
    EXPECT_EQ(computing, 155);
    // Nine group headings and one item per editable colour.
    EXPECT_EQ(editable, 90);
    auto* list = dynamic_cast<CValueList*>(root->findObject(CString("ui.palette.color-list")));
    ASSERT_NE(list, nullptr);
    // 9 headings + 90 editable colours = 99 items.
    ASSERT_EQ(list->count(), 99);
    EXPECT_EQ(utf8(list->value(0)),
              "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]");
    // In a colour's item the text to show stands before the semicolon and the colour's name after
    // it. A heading, as in item 0, has no such name.
    EXPECT_EQ(utf8(list->value(1)), "[IMG=is.button#Color:Border] Window border;Border");
}

TEST_F(PaletteTree, EveryNamedColourAndHoverTwinResolves)
{
    std::vector<std::string> names = {
        // Base colours by group.
        "Border", "Background", "Panel", "PanelText", "TitleFrame", "TitleFrameText", "SimpleFrame",
        "PanelTexture", "ListItemMarker", "WindowTitle", "WindowTitleText", "WoodPanel", "HintPanel",
        "HintPanelText", "SpotlightColor", "Shadow", "Default", "Invisible", "Action", "ActionText",
        "ActionKnob", "ActionAlt", "ActionAltText", "ActionError", "OfflineRender_Active1", "ActionErrorText",
        "Selection", "SelectionText", "RulerLabel", "RulerLabelText", "RulerLabelSpecText", "CSBackground",
        "CSPoint", "CSPointMod", "CSPointNumText", "CSPointOff", "CSReadoutsText", "GraphCurrentLines",
        "GraphCurrentAltLines", "GraphWeightedLines", "Line", "GraphSummaryAltLines", "GraphLines",
        "CrosshairLine", "MaxFrequencyLine", "Indicator", "KnobText", "LevelMeterZone1", "LevelMeterZone2",
        "LevelMeterZone3", "LevelMeterPeak", "LevelMeterPeakRed", "LevelMeterGraph", "LevelMeterWaveform",
        "LevelMeterWaveform2", "LevelMeterThreshold", "Disabled", "DisabledText", "HoveredControl",
        "PanelBorderBrightness", "MeterBorder", "HoveredParagraph", "KnobHoverGlow", "CustomColorActive",
        "SpectrumLineOpacity", "SpectrumFillOpacity", "SpectrumSecondaryOpacity", "UnderlaySliderOpacity",
        "CSReadoutDescrText", "FlatPanels", "LargerPanelBorder", "MeterInnerBorder",
        // Derived colours of their own.
        "DisabledTransparent", "PanelBorder", "PanelGradient", "RealisticPanel", "RealisticPanelGradient",
        "ScrollerBarNeutral_Hilite", "ScrollerBarNeutralBG", "WindowBlocker", "ShadowLight",
        "ButtonABTextInactive", "CSSliderBar", "ScrollerBarEdge_Hilite", "ButtonUnderlay_Active",
        "CSSliderBarUnderlay", "Alarm", "OfflineRender_Active", "Button_ActiveHover",
        "ButtonABIndicator_Hover", "ScrollerBar_Hilite", "CSPointUnderlay", "CSSelectBG",
        "CSReadoutsGreyText", "CSSegmentUnderlay"};
    // The numbered families add 5 + 5 + 16 + 16 + 9 + 9 = 60 names to the list above.
    for (const auto& group : {numbered("BackPlate", 1, 5), numbered("BackPlate", 1, 5, "_Active"),
                              numbered("CustomSpec", 1, 16), numbered("CustomSpec", 1, 16, "_Active"),
                              numbered("Custom", 1, 9), numbered("Custom", 1, 9, "_Active")})
        names.insert(names.end(), group.begin(), group.end());
    for (const std::string& name : names)
    {
        EXPECT_TRUE(resolves(name.c_str())) << name;
        CDynamicColor* c = nullptr;
        std::vector<CDynamicColor*> colours;
        collectColours(palette(), colours);
        // There is no break, so the last object with the name is kept, which matches the rule that
        // a later registration holds.
        for (CDynamicColor* candidate : colours)
            if (utf8(candidate->name) == name) c = candidate;
        ASSERT_NE(c, nullptr) << name;
        // Resolving is not enough, since a copy would resolve as well; these names must compute a
        // ramp of their own.
        EXPECT_FALSE(c->isCopyParentColor) << name;
        // A colour without a hover ramp passes too, because its hover name then answers with its
        // ordinary ramp.
        EXPECT_TRUE(resolves(utf8(c->hoverName).c_str())) << name;
    }
}

TEST_F(PaletteTree, CopiesLeadToTheirParents)
{
    struct SCopy
    {
        std::vector<std::string> copies;
        const char* parent;
    };
    const std::vector<SCopy> table = {
        {{"LevelMeter"}, "Border"},
        {{"CSSliderBarPit", "KnobLabels", "ScrollerBarNeutral"}, "Panel"},
        {{"KnobCaption", "KnobLabelsText", "RealisticPanelText"}, "PanelText"},
        {{"Button", "ButtonAB", "Bypass", "Checkbox", "Checkbox_Active", "ComplexButton",
          "ComplexButton_Active", "HIDIcon", "OfflineRender", "ScrollerButton"},
         "Action"},
        // Registered under PanelText first and ActionText later: the later registration holds.
        {numbered("Custom", 1, 9, "Text"), "ActionText"},
        {numbered("Custom", 1, 9, "Text_Active"), "ActionText"},
        {{"ButtonText", "ButtonABText", "BypassText", "ComplexButtonText", "ComplexButtonText_Active",
          "OfflineRenderText", "ScrollerButtonGlyph"},
         "ActionText"},
        {{"ScrollerBarEdge", "ScrollerBarNeutralEdge", "Knob"}, "ActionKnob"},
        {{"ScrollerBarNeutralEdge_Hilite"}, "ScrollerBarEdge_Hilite"},
        {{"ButtonUnderlay", "HIDIcon[2]"}, "ActionAlt"},
        {{"ButtonUnderlayText", "ButtonUnderlayText_Active"}, "ActionAltText"},
        {{"Alarm_Active", "Alarm_Error", "Bypass_Active"}, "Alarm"},
        {{"Button_Error", "ComplexButton_ActiveError", "ComplexButton_Error", "CSPointNum", "CSReadouts",
          "CSReadoutsGrey", "RulerLabelSpec"},
         "ActionError"},
        {numbered("Custom", 1, 9, "_Error"), "ActionError"},
        {{"AlarmText", "AlarmText_Active", "AlarmText_Error", "ButtonText_Error", "BypassText_Active",
          "ComplexButtonText_ActiveError", "ComplexButtonText_Error", "OfflineRenderText_Active"},
         "ActionErrorText"},
        {numbered("Custom", 1, 9, "Text_Error"), "ActionErrorText"},
        {{"Button_Active", "ButtonABIndicator", "CheckboxTick", "CheckboxTick_Active", "CSSelectLine",
          "ScrollerBar"},
         "Selection"},
        {{"ButtonText_Active"}, "SelectionText"},
        {{"CSSegment", "GraphSummaryLines", "LevelMeterGraph2"}, "Line"},
        {{"KnobIndicator"}, "Indicator"},
    };
    for (const SCopy& row : table)
        for (const std::string& copy : row.copies)
        {
            // Two unknown names would both give the fallback colour and compare equal below, so
            // the copy has to be shown to resolve first.
            EXPECT_TRUE(resolves(copy.c_str())) << copy;
            // Addresses are compared and not bytes: the copy must hand out the parent's very ramp,
            // and an equal ramp of its own would fail.
            EXPECT_EQ(find(copy.c_str()), find(row.parent)) << copy << " -> " << row.parent;
        }
}

TEST_F(PaletteTree, DefaultsReachTheRampsThroughLiveValues)
{
    // Without a scheme the colours have not computed, so the defaults are applied before a ramp is
    // read.
    applyDefaults();
    struct SRamp
    {
        const char* name;
        uint32_t tone;
        double contrast, opacity, brightness;
    };
    // Tones, settings and modifier values as the colour set fixes them; the palette gives brightness 0,
    // contrast 0.5 and opacity 1, "cmods" hover 6, custom-active 15, panel border 0.
    const SRamp table[] = {
        {"Border", 0x3f3e2b, 0.5, 1.0, 0},
        {"WindowTitle", 0xeed977, 0.7, 1.0, 5},
        {"SpotlightColor", 0xfff8d8, 0.5, 0.33, 0},
        {"Default", 0x454545, 0.5, 1.0, 0},
        {"Invisible", 0x454545, 0.5, 0.0, 0},
        {"SimpleFrame", 0x000000, 0.5, 1.0, 0}, // copy-default-from PanelText
        {"PanelTexture", 0xf6edce, 0.5, 0.5, 0},
        {"Disabled", 0xf6edce, 0.6, 1.0, -20},
        {"HoveredParagraph", 0xf6edce, 0.5, 0.8, 15},
        {"WindowBlocker", 0xf6edce, 0.7, 0.5, -60},
        {"PanelBorder", 0xf6edce, 0.5, 1.0, 0},
        {"ScrollerBarNeutral_Hilite", 0xf6edce, 0.5, 1.0, 6},
        {"BackPlate3_Active", 0x702eff, 0.5, 0.27, 15},
        {"Custom9_Active", 0xd9d8c6, 0.5, 1.0, 15},
        {"CustomSpec16_Active", 0x7940f6, 0.5, 1.0, 15},
        {"CSSliderBarUnderlay", 0xbecfff, 0.5, 0.7, 0},
        {"CSReadoutsGreyText", 0xffffff, 0.5, 0.5, 0},
        {"RulerLabel", 0x000000, 1.0, 1.0, 0},
        {"FlatPanels", 0x454545, 0.5, 1.0, 60},
        {"OfflineRender_Active", 0x00ff00, 0.5, 1.0, 0},
    };
    for (const SRamp& row : table)
    {
        // The expected brightness is often not the colour's own. ScrollerBarNeutral_Hilite gets 6
        // from the hover value and Custom9_Active gets 15 from the custom-active value, so a wrong
        // link between colours shows up as wrong bytes.
        const std::vector<uint8_t> want = referenceRamp(row.tone, row.contrast, row.opacity, row.brightness);
        EXPECT_EQ(rampBytes(find(row.name)), want) << row.name;
    }
    // The two gradient colours run from their tone to black in 16 steps.
    EXPECT_EQ(rampBytes(palette()->findColor(CString("Alarm"), 1.0)), referenceRamp(0, 0, 0, 0.5, 1.0, 0));
    EXPECT_EQ(rampBytes(palette()->findColor(CString("OfflineRender_Active"), 1.0)),
              referenceRamp(0, 0, 0, 0.5, 1.0, 0));
    // Hoverable colours have a hover ramp six L* units brighter, the others answer with their ramp.
    EXPECT_EQ(rampBytes(find("Panel_Hover")), referenceRamp(0xf6, 0xed, 0xce, 0.5, 1.0, 6));
    // The same address is expected: with no hover ramp of its own, the hover name leads to the
    // plain ramp.
    EXPECT_EQ(find("Background_Hover"), find("Background"));
    CDynamicColor* flat = color("FlatPanels");
    ASSERT_NE(flat, nullptr);
    // This colour can be switched on and off and its brightness edited, but its tone is not open
    // to editing.
    EXPECT_TRUE(flat->isEnabled && flat->editBrightness && flat->editEnable && !flat->editTone);
    EXPECT_FALSE(color("LargerPanelBorder")->isEnabled);
}

TEST_F(PaletteTree, ModifierColoursFeedEveryColourThatReadsThem)
{
    applyDefaults();
    struct SModifier
    {
        const char* modifier;
        const char* attribute;
        double value;
        const char* reader;
        uint32_t tone;
        double contrast, opacity, brightness;
    };
    // Each row sets one attribute on a modifier colour and then reads a different colour. The tone
    // and the values after it describe the reader, not the modifier.
    const SModifier table[] = {
        {"HoveredControl", "brightness", 10, "ScrollerBar_Hilite", 0xffe672, 0.5, 1.0, 10},
        {"PanelBorderBrightness", "brightness", -7, "PanelBorder", 0xf6edce, 0.5, 1.0, -7},
        {"CustomColorActive", "brightness", 20, "Custom4_Active", 0x838cff, 0.5, 1.0, 20},
        {"UnderlaySliderOpacity", "opacity", 0.4, "CSSliderBarUnderlay", 0xbecfff, 0.5, 0.4, 0},
        {"CSReadoutDescrText", "opacity", 0.25, "CSReadoutsGreyText", 0xffffff, 0.5, 0.25, 0},
    };
    // The rows share one palette and nothing is set back, so earlier changes stay in force. The
    // check after the loop depends on this, as HoveredControl must still be at 10.
    for (const SModifier& row : table)
    {
        palette()->beginEdit();
        ASSERT_EQ(color(row.modifier)->setAttrDouble(CString(row.attribute), row.value, true), nullptr);
        // The reader's ramp is compared only after the edit has ended without an error.
        ASSERT_EQ(palette()->endEdit(), nullptr);
        EXPECT_EQ(rampBytes(find(row.reader)),
                  referenceRamp(row.tone, row.contrast, row.opacity, row.brightness))
            << row.modifier;
    }
    // The hover modifier also moves every hover ramp.
    EXPECT_EQ(rampBytes(find("Action_Hover")), referenceRamp(0xff, 0xf8, 0xd8, 0.5, 1.0, 10));
}

TEST_F(PaletteTree, CacheBytesRepeatAndACachedOpenBuildsNoRamp)
{
    // Two headless runs from no cache write the same bytes.
    std::vector<std::vector<uint8_t>> runs;
    for (int run = 0; run < 2; ++run)
    {
        // The first run uses the palette that SetUp loaded with an empty cache. The second has to
        // restore that start by hand, or it would open with the cache just written by the first.
        if (run > 0)
        {
            close();
            setCache({});
            loadEditorPalette();
        }
        applyDefaults();
        // The cache is written on closing, so it can be read only after this call.
        close();
        runs.push_back(cache());
    }
    // More than the 8-byte header, so there are entries to compare.
    ASSERT_GT(runs[0].size(), 8u);
    EXPECT_EQ(runs[0], runs[1]);
    // Version 2 and one entry per computing colour.
    uint32_t head[2];
    // A byte vector is not a pair of 32-bit words, so the header is copied out instead of being
    // read through a cast pointer.
    std::memcpy(head, runs[0].data(), 8);
    EXPECT_EQ(head[0], 2u);
    EXPECT_EQ(head[1], 155u);

    // Opening with that cache: the first recompute changes no ramp.
    loadEditorPalette();
    std::vector<CDynamicColor*> colours;
    collectColours(palette(), colours);
    // Both passes go through the same list of colours in the same order, so equal positions in
    // before and after belong to the same ramp.
    std::vector<int32_t> before;
    for (CDynamicColor* c : colours)
        if (!c->isCopyParentColor)
            for (CColor* ramp : c->colorData->ramps)
                before.push_back(ramp->changeCounter);
    applyDefaults();
    std::vector<int32_t> after;
    for (CDynamicColor* c : colours)
        if (!c->isCopyParentColor)
            for (CColor* ramp : c->colorData->ramps)
                after.push_back(ramp->changeCounter);
    // Equal counters mean that applying the defaults found each cached ramp already right and
    // rebuilt none.
    EXPECT_EQ(before, after);
    // The palette also stays clean, so it has no new cache to write when it closes.
    EXPECT_FALSE(palette()->isCacheDirty);
}

namespace
{

TEST_F(PaletteTree, ACacheWrittenBeforeAnySchemeArrivedReadsBack)
{
    // No scheme arrived, so no colour computed; one look-up gives its ramp a placeholder table. A
    // damaged cache read at open leaves the palette dirty like this.
    ASSERT_NE(find("Action"), nullptr);
    // Without the mark, closing would not write a cache at all.
    palette()->isCacheDirty = true;
    close();
    const std::vector<uint8_t> written = cache();
    // A bare header is enough here: the number of entries may be anything below 155, even none.
    ASSERT_GE(written.size(), 8u);
    uint32_t head[2];
    std::memcpy(head, written.data(), 8);
    EXPECT_EQ(head[0], 2u);
    EXPECT_LT(head[1], 155u) << "colours without ramp tables are left out";

    loadEditorPalette();
    // Called directly so that its result can be checked; a cache with fewer entries than colours
    // must still read without an error.
    CError* e = palette()->loadCache();
    EXPECT_EQ(e, nullptr) << (e != nullptr ? viewErrorLines(e).front() : "");
    qrvFreeError(e);
    // Once the scheme arrives, the next close writes every colour.
    applyDefaults();
    close();
    // The vector returned by cache() lives until the end of this statement, so its bytes are
    // copied in time.
    std::memcpy(head, cache().data(), 8);
    // The full count shows that the short cache was replaced and not kept.
    EXPECT_EQ(head[1], 155u);
}

} // namespace

namespace
{

struct SSchemeRow
{
    const char* name;
    double brightness, contrast, opacity;
    uint32_t tone;
};

// Writes the version, then for each row the name's length, the name without its terminator, three
// doubles and three tones, and at last a zero length as the end mark. "Panel" takes 4 + 5 + 24 +
// 12 = 45 bytes. No rows give the same 8 bytes as applyDefaults, and a row with an empty name
// would look like the end mark.
std::vector<uint8_t> schemeData(const std::vector<SSchemeRow>& rows)
{
    std::vector<uint8_t> out;
    auto put = [&out](const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint32_t version = 1;
    put(&version, 4);
    for (const SSchemeRow& row : rows)
    {
        const uint32_t length = uint32_t(std::strlen(row.name));
        // The order in the data is brightness, contrast, opacity, as in the row's own fields.
        const double values[3] = {row.brightness, row.contrast, row.opacity};
        // The rows set a single tone; the other two places are filled with kNoTone but still have
        // to be written.
        const uint32_t tones[3] = {row.tone, kNoTone, kNoTone};
        put(&length, 4);
        put(row.name, length);
        put(values, 24);
        put(tones, 12);
    }
    const uint32_t endMark = 0;
    put(&endMark, 4);
    return out;
}

// Every colour object's values and every ramp it computes or lends, and the modifier values.
std::vector<std::string> paletteState(CDynamicPalette* palette)
{
    std::vector<CDynamicColor*> colours;
    collectColours(palette, colours);
    std::vector<std::string> lines;
    for (CDynamicColor* c : colours)
    {
        // The full name is used because the short one may belong to several objects.
        std::string line = utf8(c->getFullName());
        for (const char* attr :
             {"brightness", "contrast", "opacity", "tone", "tone2", "tone3", "hover-brightness"})
            line += std::string(" ") + attr + "=" + utf8(c->getAttrStringC(attr));
        line += c->isEnabled ? " enabled" : " disabled";
        lines.push_back(line);
    }
    // This map also holds the names of copies, so ramps that a colour lends are recorded under
    // each name that leads to them.
    for (const auto& entry : palette->colorMap)
    {
        CDynamicColor* owner = entry.second;
        // Climbs from a copy to the nearest colour that computes, and stops early if the parent is
        // not a colour.
        while (owner->isCopyParentColor && dynamic_cast<CDynamicColor*>(owner->parent()) != nullptr)
            owner = static_cast<CDynamicColor*>(owner->parent());
        CDynamicColorData* data = owner->colorData;
        if (data == nullptr) continue;
        std::string line = utf8(entry.first) + ":";
        for (int32_t i = 0; i < data->rampCount(); ++i)
        {
            // The ramps are spread evenly from 0.0 to 1.0: with three of them the positions are 0,
            // 0.5 and 1. A single ramp is read at 0.0, which also avoids a division by zero.
            const CColor* ramp = palette->findColor(
                entry.first, data->rampCount() > 1 ? double(i) / (data->rampCount() - 1) : 0.0);
            // Each byte becomes two letters from a to p, high half first, so 0x3f gives "dp". The
            // comma keeps both steps inside the loop, which has no braces.
            for (uint8_t b : rampBytes(ramp))
                line += char('a' + (b >> 4)), line += char('a' + (b & 15));
            line += "|";
        }
        lines.push_back(line);
    }
    for (CDynamicColor* c : colours)
    {
        // The hover ramps are read in a pass of their own, by hover name.
        std::string line = utf8(c->hoverName) + ":";
        for (uint8_t b : rampBytes(palette->findColor(c->hoverName, 0.0)))
            line += char('a' + (b >> 4)), line += char('a' + (b & 15));
        lines.push_back(line);
    }
    CObject* cmods = palette->findChild(CString("cmods"));
    for (const char* attr : {"cs-readout-descr-text-opacity", "custom-color-active-brightness",
                             "hover-brightness", "panel-border-brightness", "underlay-slider-opacity"})
        lines.push_back(std::string("cmods ") + attr + "=" + utf8(cmods->getAttrStringC(attr)));
    return lines;
}

} // namespace

TEST_F(PaletteTree, ACachedOpenGivesEveryColourOfAnUncachedOne)
{
    // Schemes that move base colours, colours other colours follow and modifier colours; the cache
    // may have been written for any scheme.
    const std::vector<SSchemeRow> defaults;
    // The numbers are brightness, contrast, opacity and tone. Panel and Action are colours that
    // others copy, while HoveredControl and UnderlaySliderOpacity are modifiers, so the effects
    // reach far beyond the six rows.
    const std::vector<SSchemeRow> edited = {
        {"Panel", 3, 0.45, 0.9, 0x203040},
        {"HoveredControl", 11, 0.5, 1, 0xffffff},
        {"UnderlaySliderOpacity", 0, 0.5, 0.3, 0xffffff},
        {"Border", -4, 0.6, 1, 0x102030},
        {"Background", 0, 0.35, 1, 0xb3ad8f},
        {"Action", 2, 0.41, 1, 0xd0d0d0},
    };
    const std::vector<SSchemeRow> other = {
        {"Panel", -3, 0.5, 1, 0xf6edce},
        {"PanelBorderBrightness", -9, 0.5, 1, 0xffffff},
        {"CustomColorActive", 25, 0.5, 1, 0xffffff},
        {"FlatPanels", 20, 0.5, 1, 0x454545},
    };
    // The only scheme value of a colour whose other values follow the palette live.
    const std::vector<SSchemeRow> single = {{"PanelTexture", 4, 0.35, 0.45, 0x405060}};
    const std::vector<const std::vector<SSchemeRow>*> schemes = {&defaults, &edited, &other, &single};
    // With null the palette opens without a cache. Otherwise a palette is first loaded, given the
    // scheme in cachedFor and closed, which leaves the cache for the real open.
    auto open = [this](const std::vector<uint8_t>* cachedFor, const std::vector<uint8_t>& scheme)
    {
        close();
        // This must follow the close, because closing the previous palette may write a cache that
        // would otherwise be used here.
        setCache({});
        if (cachedFor != nullptr)
        {
            loadEditorPalette();
            EXPECT_EQ(palette()->applyScheme(cachedFor->data(), int32_t(cachedFor->size())), nullptr);
            close();
        }
        loadEditorPalette();
        EXPECT_EQ(palette()->applyScheme(scheme.data(), int32_t(scheme.size())), nullptr);
        // Applied twice: the second application starts from computed colours, as a notification does.
        std::vector<std::string> state = paletteState(palette());
        EXPECT_EQ(palette()->applyScheme(scheme.data(), int32_t(scheme.size())), nullptr);
        // Applying the same scheme again must change nothing, whichever cache the palette opened
        // with.
        EXPECT_EQ(paletteState(palette()), state);
        return state;
    };
    for (size_t s = 0; s < schemes.size(); ++s)
    {
        const std::vector<uint8_t> data = schemeData(*schemes[s]);
        // The result without a cache is the reference for the four cached opens that follow.
        const std::vector<std::string> uncached = open(nullptr, data);
        // Every pairing is tried: 4 where the cache fits the scheme and 12 where it was written
        // for another one.
        for (size_t c = 0; c < schemes.size(); ++c)
        {
            const std::vector<uint8_t> cacheData = schemeData(*schemes[c]);
            const std::vector<std::string> cached = open(&cacheData, data);
            // The sizes must match before the loop, which reads both lists by the same index.
            ASSERT_EQ(cached.size(), uncached.size());
            for (size_t i = 0; i < cached.size(); ++i)
                EXPECT_EQ(cached[i], uncached[i]) << "scheme " << s << ", cache written for scheme " << c;
        }
    }
}
