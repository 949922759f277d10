// Dynamic colours: tones, gradients, change detection, positions, the record's stream form.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ColourTestSupport.h"
#include "Core/CMemoryReader.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// The tests compare whole records by these bytes, which cover the parameters as well as the ramps.
std::vector<uint8_t> saved(const CDynamicColorData& data)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(data.save(buffer), nullptr);
    CArray<uint8_t> block;
    EXPECT_TRUE(buffer.copyTo(block));
    return std::vector<uint8_t>(block.data(), block.data() + block.count());
}

} // namespace

TEST(DynamicColorTone, TextsAsTable)
{
    const struct
    {
        const char* text;
        uint32_t tone;
    } cases[] = {{"FFA443", 0xFFA443}, {"ffa443", 0xFFA443}, {"#ffa443", kNoTone}, {"0xffa443", kNoTone},
                 {"", kNoTone},        {"00ff00", 0x00FF00}, {"12 34", kNoTone},   {"123456789", kNoTone}};
    // A tone is plain hex digits in either case. A leading "#" or "0x", a space inside, nine
    // digits or no text at all give kNoTone instead of an error.
    for (const auto& c : cases)
        EXPECT_EQ(qrvParseTone(CString(c.text)), c.tone) << c.text;
    // The digits follow the value from its high byte to its low one, so 0x00FF00A4 reads "ff00a4".
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(0x00FF00A4)), "ff00a4");
    // Every digit in place, leading zeros kept, bits above the blue-green-red bytes ignored.
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(0x00123456)), "123456");
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(0x00ABCDEF)), "abcdef");
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(0x000A0B0C)), "0a0b0c");
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(0x7F000001)), "000001");
    // kNoTone has to be recognised as a whole value, before the upper bits are cut off. Its empty
    // text parses back to kNoTone, as the table shows.
    EXPECT_EQ(qrvStringToUtf8(qrvColorToHex(kNoTone)), "");
}

TEST(DynamicColorTone, HoverNamesLeadBackToTheirColourName)
{
    const struct
    {
        const char* hover;
        const char* name; // null: no colour has this hover name
    } cases[] = {{"Border_Hover", "Border"},
                 {"Custom1_ActiveHover", "Custom1_Active"},
                 {"_Edge__Hover", "_Edge_"},
                 {"Two__PartsHover", "Two__Parts"},
                 {"A_B_Hover", "A_B_"}, // two runs and a trailing separator
                 {"_Hover", "_"},
                 {"BorderHover", nullptr}, // a name of one run takes "_Hover"
                 {"A_B_CHover", "A_B_C"},
                 {"A__Hover", "A_"},
                 {"Border_hover", nullptr},
                 {"Border_Hove", nullptr},
                 {"over", nullptr},
                 {"", nullptr}};
    // A name with exactly one run of characters between separators takes "_Hover", and other names
    // take just "Hover". So "A__Hover" leads to "A_", which has one run, while "_Hover" leads to
    // "_", which has none. The ending must match in case too.
    for (const auto& c : cases)
    {
        // The starting text shows that a failed look-up leaves the output as it was.
        CString name("unchanged");
        const bool found = qrvColorNameOfHover(CString(c.hover), name);
        EXPECT_EQ(found, c.name != nullptr) << c.hover;
        EXPECT_EQ(qrvStringToUtf8(name), c.name != nullptr ? c.name : "unchanged") << c.hover;
    }
}

TEST(DynamicColorData, SixteenStepGradientAndMissingToneAsWhite)
{
    CDynamicColorData data(16, false);
    // The arguments are the three tones, then brightness, contrast, opacity and hover brightness.
    // The reference takes its last three in another order: contrast, opacity, brightness.
    ASSERT_TRUE(data.compute(0xFF0000, 0x000000, kNoTone, 0.0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampBytes(data.ramps[0]), referenceRamp(255, 0, 0, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampBytes(data.ramps[15]), referenceRamp(0, 0, 0, 0.5, 1.0, 0.0));
    // Step 8 of 16 lies 8/15 of the way from red to black, and 255 * 7 / 15 is exactly 119.
    EXPECT_EQ(rampBytes(data.ramps[8]), referenceRamp(119, 0, 0, 0.5, 1.0, 0.0));

    CDynamicColorData white(1, true);
    ASSERT_TRUE(white.compute(kNoTone, kNoTone, kNoTone, 2.0, 0.4, 0.5, 6.0));
    EXPECT_EQ(rampBytes(white.ramps[0]), referenceRamp(255, 255, 255, 0.4, 0.5, 2.0));
    // The hover brightness is added to the normal one: 2.0 + 6.0 gives 8.0.
    EXPECT_EQ(rampBytes(white.hoverRamp), referenceRamp(255, 255, 255, 0.4, 0.5, 8.0));
}

TEST(DynamicColorData, ThreeTonesInThreeStepsAreExactlyTheTones)
{
    CDynamicColorData data(3, true);
    // Three steps lie at 0, 0.5 and 1 of the gradient, just where the three tones are, so no step
    // is a mixture.
    ASSERT_TRUE(data.compute(0x102030, 0x405060, 0x708090, 0.0, 0.5, 1.0, 4.0));
    EXPECT_EQ(rampBytes(data.ramps[0]), referenceRamp(0x10, 0x20, 0x30, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampBytes(data.ramps[1]), referenceRamp(0x40, 0x50, 0x60, 0.5, 1.0, 0.0));
    EXPECT_EQ(rampBytes(data.ramps[2]), referenceRamp(0x70, 0x80, 0x90, 0.5, 1.0, 0.0));
    // The hover ramp follows the base tone, never the gradient.
    EXPECT_EQ(rampBytes(data.hoverRamp), referenceRamp(0x10, 0x20, 0x30, 0.5, 1.0, 4.0));
}

TEST(DynamicColorData, UnchangedParametersRebuildNothing)
{
    CDynamicColorData data(2, true);
    ASSERT_TRUE(data.compute(0x808080, kNoTone, kNoTone, 1.0, 0.5, 1.0, 6.0));
    // The counters show whether a ramp was really rebuilt, which equal bytes alone could not tell.
    const int32_t counter = data.ramps[0]->changeCounter;
    const int32_t hoverCounter = data.hoverRamp->changeCounter;
    // compute returns false when every parameter equals the last one used, and then leaves both
    // the gradient and the hover ramp alone.
    EXPECT_FALSE(data.compute(0x808080, kNoTone, kNoTone, 1.0, 0.5, 1.0, 6.0));
    EXPECT_EQ(data.ramps[0]->changeCounter, counter);
    EXPECT_EQ(data.hoverRamp->changeCounter, hoverCounter);
    // A difference of one in the lowest digit of the tone is enough to rebuild.
    EXPECT_TRUE(data.compute(0x808081, kNoTone, kNoTone, 1.0, 0.5, 1.0, 6.0));
    EXPECT_NE(data.ramps[0]->changeCounter, counter);
}

TEST(DynamicColorData, SaveLoadSaveGivesTheSameBytes)
{
    for (const bool hover : {false, true})
    {
        CDynamicColorData data(3, hover);
        ASSERT_TRUE(data.compute(0x336699, 0x000000, 0xFFFFFF, 3.0, 0.3, 0.9, 6.0));
        const std::vector<uint8_t> first = saved(data);
        // A record is 48 bytes, then 776 for each ramp, one byte, and 776 more when there is a
        // hover ramp. Three ramps make 2377 bytes without it and 3153 with it.
        ASSERT_EQ(first.size(), 48u + 3u * 776u + 1u + (hover ? 776u : 0u));
        // This object starts with no ramps and no hover ramp, so both must come from the record
        // and not from the constructor.
        CDynamicColorData loaded(0, false);
        CMemoryReader reader(first.data(), int32_t(first.size()));
        ASSERT_EQ(loaded.load(reader), nullptr);
        EXPECT_EQ(saved(loaded), first);
        EXPECT_EQ(loaded.hasHoverRamp(), hover);
        // A loaded record knows its parameters: the same values rebuild nothing.
        EXPECT_FALSE(loaded.compute(0x336699, 0x000000, 0xFFFFFF, 3.0, 0.3, 0.9, 6.0));
    }
}

TEST(DynamicColorData, DamagedRecordsLeaveTheRecordUntouched)
{
    CDynamicColorData source(2, true);
    ASSERT_TRUE(source.compute(0x336699, kNoTone, kNoTone, 0.0, 0.5, 1.0, 6.0));
    const std::vector<uint8_t> good = saved(source);

    // The target differs from the source in ramp count, hover ramp and tone, so even a partly
    // loaded record would show up in its saved bytes.
    CDynamicColorData target(1, false);
    ASSERT_TRUE(target.compute(0x123456, kNoTone, kNoTone, 0.0, 0.5, 1.0, 0.0));
    const std::vector<uint8_t> before = saved(target);
    // The address is kept too. A ramp replaced by an equal one would pass the comparison of bytes
    // but leave holders of the old pointer behind.
    const CColor* ramp = target.ramps[0];

    // Every truncation fails and changes nothing.
    for (size_t n = 0; n < good.size(); ++n)
    {
        CMemoryReader reader(good.data(), int32_t(n));
        CError* e = target.load(reader);
        EXPECT_NE(e, nullptr) << n;
        // load hands its error to the caller, so each refused record has an error to free here.
        qrvFreeError(e);
    }
    // Absurd ramp counts are refused before anything is allocated.
    for (const uint32_t count : {kMaxColorRamps + 1, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        // Each count goes into a fresh copy of the good record, so the count is the only thing
        // wrong with it.
        std::vector<uint8_t> bad = good;
        // The ramp count sits in bytes 44 to 47, just ahead of the first ramp.
        std::memcpy(bad.data() + 44, &count, 4);
        CMemoryReader reader(bad.data(), int32_t(bad.size()));
        CError* e = target.load(reader);
        EXPECT_NE(e, nullptr) << count;
        qrvFreeError(e);
    }
    EXPECT_EQ(saved(target), before);
    EXPECT_EQ(target.ramps[0], ramp);
}

TEST_F(ColourTreeTest, InitErrorsAsTable)
{
    const struct
    {
        std::string xml;
        const char* message;
    } cases[] = {
        {colourXml("A", "editable-features=\"tc+x\""), "Invalid characters in editable-features attribute."},
        {colourXml("B", "gradient-size=\"0\""), "Gradient size not defined."},
        {colourXml("C", "is-copy-parent-color=\"true\""), "Parent dynamic color not found."},
    };
    for (const auto& c : cases)
    {
        // Each case needs an empty tree, since the palette of the case before would still be in
        // this one.
        TearDown();
        SetUp();
        const std::string errors = loadPalette(c.xml);
        // Only part of the text is looked for, because the report can hold more than the message.
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

TEST_F(ColourTreeTest, EditableFeaturesHoverNamesAndCopyParent)
{
    // A minus takes a feature away again: "tco-o" turns on tone, contrast and opacity and then
    // drops opacity, which leaves tone and contrast. An empty text allows nothing. Custom1_Active
    // may have a gradient size of 0, an error for other colours, because it is a copy.
    ASSERT_EQ(loadPalette(colourXml("Border", "editable-features=\"tco-o\"") +
                          colourXml("Panel", "editable-features=\"bco\"") +
                          colourXml("Custom1", "editable-features=\"\"",
                                    "<ui:dynamic-color name=\"Custom1_Active\" palette=\"ui.palette\" "
                                    "gradient-size=\"0\" is-copy-parent-color=\"true\"/>") +
                          colourXml("_Edge_", "") + colourXml("Two__Parts", "")),
              "");
    const struct
    {
        const char* path;
        bool b, c, o, t;
        const char* hover;
    } cases[] = {{"Border", false, true, false, true, "Border_Hover"},
                 {"Panel", true, true, true, false, "Panel_Hover"},
                 {"Custom1", false, false, false, false, "Custom1_Hover"},
                 {"Custom1.Custom1_Active", false, false, false, false, "Custom1_ActiveHover"},
                 // Empty parts do not count: one part between separators, two parts around a double one.
                 {"_Edge_", false, false, false, false, "_Edge__Hover"},
                 {"Two__Parts", false, false, false, false, "Two__PartsHover"}};
    for (const auto& c : cases)
    {
        CDynamicColor* col = color(c.path);
        ASSERT_NE(col, nullptr) << c.path;
        EXPECT_EQ(col->editBrightness, c.b) << c.path;
        EXPECT_EQ(col->editContrast, c.c) << c.path;
        EXPECT_EQ(col->editOpacity, c.o) << c.path;
        EXPECT_EQ(col->editTone, c.t) << c.path;
        EXPECT_EQ(qrvStringToUtf8(col->hoverName), c.hover);
    }
    // The copy ignores its gradient size and leads to its parent's ramps.
    EXPECT_EQ(color("Custom1.Custom1_Active")->colorData, nullptr);
    // The map holds the parent itself under the name of the copy, so a look-up by name never meets
    // the copy.
    EXPECT_EQ(palette()->colorMap.at(CString("Custom1_Active")), color("Custom1"));
    // The pointers are compared, so the copy shares its parent's ramp and does not hold an equal
    // one of its own.
    EXPECT_EQ(color("Custom1.Custom1_Active")->getColor(0.0), color("Custom1")->getColor(0.0));
}

TEST_F(ColourTreeTest, AttributeChangesAfterTheFirstRecompute)
{
    ASSERT_EQ(loadPalette(colourXml("Alarm", "gradient-size=\"16\" tone=\"ff0000\" tone2=\"000000\"") +
                          colourXml("One", "tone=\"00ff00\"")),
              "");
    CDynamicPalette* p = palette();
    CDynamicColor* alarm = color("Alarm");
    // No scheme parameter: nothing computed yet, and a tone change before the first recompute does nothing.
    EXPECT_FALSE(alarm->isReady);
    ASSERT_EQ(alarm->setAttributeText(CString("tone"), CString("0000ff"), true), nullptr);
    // An empty table shows that the ramp exists but has not been computed.
    EXPECT_EQ(alarm->colorData->ramps[0]->table(), nullptr);

    const uint32_t version2 = 2;
    // The scheme is just its four-byte version number and brings no colour values, so the colours
    // are computed from their attributes.
    ASSERT_EQ(p->applyScheme(reinterpret_cast<const uint8_t*>(&version2), 4), nullptr);
    EXPECT_TRUE(alarm->isReady);
    // The ramp is blue and not the red it was loaded with: the early tone change was kept, though
    // nothing was computed at the time.
    EXPECT_EQ(rampBytes(alarm->colorData->ramps[0]), referenceRamp(0, 0, 255, 0.5, 1.0, 0.0));

    // Setting an attribute to its value rebuilds nothing and tells the palette nothing.
    p->isCacheDirty = false;
    const int32_t counter = alarm->colorData->ramps[0]->changeCounter;
    ASSERT_EQ(alarm->setAttributeText(CString("tone"), CString("0000ff"), true), nullptr);
    // 0.5 is the contrast already in use, as the reference ramp above shows, so this call changes
    // nothing either.
    ASSERT_EQ(alarm->setAttrDouble(CString("contrast"), 0.5, true), nullptr);
    EXPECT_EQ(alarm->colorData->ramps[0]->changeCounter, counter);
    EXPECT_FALSE(p->isCacheDirty);
    // A real change rebuilds the ramp at once and also marks the palette's cache as out of date.
    ASSERT_EQ(alarm->setAttrDouble(CString("contrast"), 0.6, true), nullptr);
    EXPECT_NE(alarm->colorData->ramps[0]->changeCounter, counter);
    EXPECT_TRUE(p->isCacheDirty);

    // Positions: rounded to a step, out of range gives the first.
    CDynamicColor* one = color("One");
    // With a single ramp, even position 1.0 gives step 0.
    EXPECT_EQ(one->getColor(1.0), one->colorData->ramps[0]);
    EXPECT_EQ(alarm->getColor(1.0), alarm->colorData->ramps[15]);
    // With 16 ramps the position is scaled by 15, and 0.5 * 15 = 7.5 rounds up to step 8.
    EXPECT_EQ(alarm->getColor(0.5), alarm->colorData->ramps[8]);
    // A position above 1 does not stop at the last step but goes back to the first, as do negative
    // ones. NaN fails every ordered comparison, so a range check has to be written so that it
    // lands there too.
    EXPECT_EQ(alarm->getColor(2.0), alarm->colorData->ramps[0]);
    EXPECT_EQ(alarm->getColor(-1.0), alarm->colorData->ramps[0]);
    EXPECT_EQ(alarm->getColor(std::nan("")), alarm->colorData->ramps[0]);
    // Alarm is not hoverable and has no hover ramp, so the normal ramp at the same position is
    // returned.
    EXPECT_EQ(alarm->getHoverColor(1.0), alarm->colorData->ramps[15]);

    // Enabled means a brightness above 0.
    const struct
    {
        double brightness;
        bool enabled;
    } cases[] = {{60.0, true}, {-5.0, false}, {0.0, false}, {0.5, true}};
    // The order takes the colour from on to off and back to on. Exactly 0 counts as off, and 0.5
    // shows that fractions are not cut down to 0.
    for (const auto& c : cases)
    {
        ASSERT_EQ(one->setAttrDouble(CString("brightness"), c.brightness, true), nullptr);
        EXPECT_EQ(one->isEnabled, c.enabled) << c.brightness;
    }
}

TEST_F(ColourTreeTest, EveryAttributeReadLandsInItsOwnField)
{
    // Distinct values throughout, beside names that differ from the read ones by a character.
    ASSERT_EQ(loadPalette(colourXml("Full", "brightness=\"3\" contrast=\"0.25\" opacity=\"0.75\" tone=\"102030\" "
                                            "tone2=\"405060\" tone3=\"708090\" tone4=\"a0b0c0\" "
                                            "hover-brightness=\"7\" copy-default-from=\"Plain\" "
                                            "editable-features=\"bt\" editable-brightness-min=\"-11\" "
                                            "editable-brightness-max=\"22\" editable-brightness-mid=\"5\" "
                                            "gradient-size=\"3\" is-hoverable=\"true\" opacityx=\"0.1\"") +
                          colourXml("Plain", "")),
              "");
    CDynamicColor* full = color("Full");
    // The default fields hold what the attributes said, before any scheme or other colour has a
    // part in it.
    EXPECT_EQ(full->defaultBrightness, 3.0);
    EXPECT_EQ(full->defaultContrast, 0.25);
    // The neighbouring "opacityx" of 0.1 must not end up here.
    EXPECT_EQ(full->defaultOpacity, 0.75);
    EXPECT_EQ(full->defaultTone, 0x102030u);
    EXPECT_EQ(full->defaultTone2, 0x405060u);
    EXPECT_EQ(full->defaultTone3, 0x708090u);
    EXPECT_EQ(full->editableBrightnessMin, -11.0);
    EXPECT_EQ(full->editableBrightnessMax, 22.0);
    EXPECT_EQ(qrvStringToUtf8(full->copyDefaultFrom), "Plain");
    // "bt" allows brightness and tone only, which later decides the values taken over from Plain.
    EXPECT_TRUE(full->editBrightness && full->editTone && !full->editContrast && !full->editOpacity);
    ASSERT_EQ(full->colorData->rampCount(), 3);
    EXPECT_TRUE(full->colorData->hasHoverRamp());
    CDynamicColor* plain = color("Plain");
    // A colour without these attributes starts with no tone, limits of 0 and no hover ramp.
    EXPECT_EQ(plain->defaultTone, kNoTone);
    EXPECT_EQ(plain->editableBrightnessMin, 0.0);
    EXPECT_FALSE(plain->colorData->hasHoverRamp());

    const uint32_t version2 = 2;
    ASSERT_EQ(palette()->applyScheme(reinterpret_cast<const uint8_t*>(&version2), 4), nullptr);
    // Plain's values are the source of Full's editable brightness and tone.
    const CDynamicColorData& data = *full->colorData;
    EXPECT_EQ(data.brightness, 0.0);
    // Contrast and opacity are not editable in Full, so it keeps its own values and does not take
    // Plain's.
    EXPECT_EQ(data.contrast, 0.25);
    EXPECT_EQ(data.opacity, 0.75);
    EXPECT_EQ(data.hoverBrightness, 7.0);
    // Plain has no tone, and that absence is taken over as well, in place of Full's own 0x102030.
    // The second and third tones are not part of the copied set and stay.
    EXPECT_EQ(data.tone, kNoTone);
    EXPECT_EQ(data.tone2, 0x405060u);
    EXPECT_EQ(data.tone3, 0x708090u);
    // A brightness set directly afterwards wins over the one copied from Plain, and being above 0
    // it enables the colour.
    ASSERT_EQ(full->setAttrDouble(CString("brightness"), 4.0, true), nullptr);
    EXPECT_EQ(full->colorData->brightness, 4.0);
    EXPECT_TRUE(full->isEnabled);
}

TEST_F(ColourTreeTest, NestedColoursResolveTheirOwnPalette)
{
    const std::string other = "<ui:dynamic-palette name=\"other\" color-list=\".color-list\">"
                              "<ui:value-list-manual name=\"color-list\"/></ui:dynamic-palette>";
    // A colour under a colour naming another palette joins that one.
    ASSERT_EQ(load("<core:object name=\"ui\">" + other +
                   "<ui:dynamic-palette name=\"palette\" color-list=\".color-list\">"
                   "<ui:value-list-manual name=\"color-list\"/>" +
                   colourXml("Outer", "", colourXml("Inner", "palette=\"ui.other\"") +
                                              colourXml("Same", "", colourXml("Deep", "palette=\"ui.other\""))) +
                   "</ui:dynamic-palette></core:object>"),
              "");
    auto* second = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.other")));
    ASSERT_NE(second, nullptr);
    // Outer and Same belong to the palette around them, while the colours inside them go by their
    // own text and not by the palette of their parent.
    EXPECT_EQ(color("Outer")->palette, palette());
    EXPECT_EQ(color("Outer.Same")->palette, palette());
    EXPECT_EQ(color("Outer.Inner")->palette, second);
    EXPECT_EQ(color("Outer.Same.Deep")->palette, second);
    // Joining also decides the map: Inner is registered with the other palette and is absent from
    // the one it is nested in.
    EXPECT_EQ(second->colorMap.count(CString("Inner")), 1u);
    EXPECT_EQ(second->colorMap.count(CString("Deep")), 1u);
    EXPECT_EQ(palette()->colorMap.count(CString("Inner")), 0u);

    // A path relative to the colour leads elsewhere from its child, even written alike.
    TearDown();
    SetUp();
    const std::string errors =
        loadPalette(colourXml("Outer", "palette=\"^\"", colourXml("Inner", "palette=\"^\"")));
    // "^" means the parent of the object that carries it. For Outer that is the palette, but for
    // Inner it is Outer, a colour, so the same text fails there.
    EXPECT_NE(errors.find("of incompatible type"), std::string::npos) << errors;
}

TEST_F(ColourTreeTest, ColoursUnderAPaletteJoinThePaletteTheirTextNames)
{
    // The parent palette is taken only when the text names it; any other text is looked up.
    const struct
    {
        const char* text;
        const char* joined; // null: the look-up fails
    } cases[] = {{"ui.palette", "ui.palette"},
                 {"ui.other", "ui.other"},
                 {"^", "ui.palette"},
                 {"ui.palette.color-list", nullptr},
                 {"ui.palettes", nullptr}};
    // Two of the texts start with the whole path of the parent palette, "ui.palette", and still
    // must not be taken for it. Comparing only the beginning would accept both.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        const std::string errors =
            load("<core:object name=\"ui\"><ui:dynamic-palette name=\"other\" color-list=\".color-list\">"
                 "<ui:value-list-manual name=\"color-list\"/></ui:dynamic-palette>"
                 "<ui:dynamic-palette name=\"palette\" color-list=\".color-list\">"
                 "<ui:value-list-manual name=\"color-list\"/>" +
                 colourXml("Top", std::string("palette=\"") + c.text + "\"") +
                 "</ui:dynamic-palette></core:object>");
        // A failed look-up leaves no joined palette to examine, so these cases end with the load
        // error.
        if (c.joined == nullptr)
        {
            EXPECT_NE(errors, "");
            continue;
        }
        ASSERT_EQ(errors, "");
        auto* joined = dynamic_cast<CDynamicPalette*>(root->findObject(CString(c.joined)));
        ASSERT_NE(joined, nullptr);
        ASSERT_NE(color("Top"), nullptr);
        EXPECT_EQ(color("Top")->palette, joined);
        EXPECT_EQ(joined->colorMap.count(CString("Top")), 1u);
        // The surrounding palette has the colour in its map only when it is the one joined, so
        // "ui.other" leaves a count of 0 here.
        EXPECT_EQ(palette()->colorMap.count(CString("Top")), joined == palette() ? 1u : 0u);
    }
}

TEST_F(ColourTreeTest, ANameRegisteredTwiceKeepsTheLaterColourAndLateColoursJoinAtOnce)
{
    // Copies lend their name to their parent: two parents with a copy of one name register it twice.
    const auto copy = [](const std::string& name)
    {
        return "<ui:dynamic-color name=\"" + name +
               "\" palette=\"ui.palette\" gradient-size=\"0\" is-copy-parent-color=\"true\"/>";
    };
    // Enough names, sharing long prefixes, that they are sorted in more than one run.
    std::string many;
    std::vector<std::string> manyNames;
    // The numbers run down from 39 and the prefixes alternate, giving "ScrollerBarNeutral39",
    // "Sc38", "ScrollerBarNeutral37" and so on: 40 different names that arrive out of order.
    for (int i = 0; i < 40; ++i)
    {
        manyNames.push_back((i % 2 == 0 ? "ScrollerBarNeutral" : "Sc") + std::to_string(39 - i));
        many += colourXml(manyNames.back(), "");
    }
    const struct
    {
        const char* first;
        const char* second;
    } orders[] = {{"A", "B"}, {"B", "A"}};
    // Both orders of the parents are tried, so that the later one is decided by loading and not by
    // the alphabet.
    for (const auto& o : orders)
    {
        SCOPED_TRACE(o.first);
        TearDown();
        SetUp();
        // The plain colour "X" and "Y" come in between and after the copies of the same names.
        ASSERT_EQ(loadPalette(colourXml(o.first, "", copy("X") + copy("Y")) + many +
                              colourXml("C", "", colourXml("X", "")) + colourXml(o.second, "", copy("X")) +
                              colourXml("Y", "")),
                  "");
        // X is registered three times: by the copy in the first parent, by the plain colour under
        // C, and by the copy in the second parent. The last one stays, and the map then leads to
        // that parent. Y ends with its plain colour, which loads after the copy.
        EXPECT_EQ(palette()->colorMap.at(CString("X")), color(o.second));
        EXPECT_EQ(palette()->colorMap.at(CString("Y")), color("Y"));
        std::vector<std::string> names = {"A", "B", "C", "X", "Y"};
        names.insert(names.end(), manyNames.begin(), manyNames.end());
        std::sort(names.begin(), names.end());
        std::vector<std::string> keys;
        for (const auto& entry : palette()->colorMap)
            keys.push_back(qrvStringToUtf8(entry.first));
        // Repeated names appear once, and the map runs through its keys in the same order as the
        // sorted texts.
        EXPECT_EQ(keys, names);
        // The right keys are not enough: each name must also still lead to its own colour after
        // sorting.
        for (const std::string& name : manyNames)
            EXPECT_EQ(palette()->colorMap.at(CString(name.c_str())), color(name)) << name;

        // A colour made once the palette is running is in its map when its own load returns.
        ASSERT_EQ(load(colourXml("Late", "")), "");
        // Late is found at the root and not inside the palette, so a colour need not be a child of
        // the palette to be in its map.
        auto* late = dynamic_cast<CDynamicColor*>(root->findObject(CString("Late")));
        ASSERT_NE(late, nullptr);
        ASSERT_EQ(palette()->colorMap.count(CString("Late")), 1u);
        EXPECT_EQ(palette()->colorMap.at(CString("Late")), late);
    }
}
