// The dynamic palette: look-ups, scheme data, the colour list and the palette cache.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "../Core/TestEnv.h"
#include "ColourTestSupport.h"
#include "Core/CAppData.h"
#include "Core/CCompressedData.h"
#include "Core/CResources.h"
#include "UI/CDynList.h"
#include "UI/CValueList.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Record id used both to store and to read the palette cache. setCache() and cache() have to pass
// the same one, or the tests would look at a different record from the one they wrote.
const uint32_t kAdat = qrvRecordId("adat");

// One entry of a scheme as the tests write it. The fields keep the order brightness, contrast,
// opacity throughout, so initialisers such as {"Panel", 9.0, 0.25, 0.75, 0xFF0000} can be read by
// position.
struct SScheme
{
    std::string name;
    double brightness, contrast, opacity;
    // Red, green and blue from the high byte down: 0xFF0000 reads back from a colour as the text
    // "ff0000".
    uint32_t tone;
};

// Builds scheme data for applyScheme(): a 4-byte version, then for each entry its name, three
// doubles (24 bytes) and three tones (12 bytes), then a 4-byte zero. With no entries that leaves 8
// bytes, the version and the closing zero. The checks are EXPECT rather than ASSERT because a
// function that returns a value cannot use the fatal kind.
std::vector<uint8_t> schemeBytes(uint32_t version, const std::vector<SScheme>& entries, bool endMark = true)
{
    CWriteSeqBuffer buffer;
    EXPECT_EQ(buffer.write(&version, 4), nullptr);
    for (const SScheme& e : entries)
    {
        const double values[3] = {e.brightness, e.contrast, e.opacity};
        // An entry has room for three tones. The tests set only the first and fill the other two
        // with kNoTone, so that the block keeps its full 12 bytes.
        const uint32_t tones[3] = {e.tone, kNoTone, kNoTone};
        EXPECT_EQ(buffer.writeString(CString(e.name.c_str())), nullptr);
        EXPECT_EQ(buffer.write(values, 24), nullptr);
        EXPECT_EQ(buffer.write(tones, 12), nullptr);
    }
    const uint32_t zero = 0;
    // The zero stands where the next entry's name would begin, which is how the list is closed.
    // Passing false leaves the data open-ended.
    if (endMark)
    {
        EXPECT_EQ(buffer.write(&zero, 4), nullptr);
    }
    CArray<uint8_t> block;
    EXPECT_TRUE(buffer.copyTo(block));
    // Copied into a vector so that the tests can compare, cut and change the bytes freely; the
    // block itself ends with this function.
    return std::vector<uint8_t>(block.data(), block.data() + block.count());
}

// A small palette in the shape of the editor's: a heading, base colours, copies, a gradient colour,
// a colour without editable features and one that takes its defaults from another.
const std::string kPaletteXml =
    "<core:object name=\"group-title\" title=\"Base colors\"/>" +
    colourXml("Border", "title=\"Window border\" tone=\"303030\" editable-features=\"tco\"") +
    colourXml("Panel", "title=\"Panel\" tone=\"454545\" is-hoverable=\"true\" hover-brightness=\"6\" "
                       "editable-features=\"tco\"") +
    colourXml("Action", "title=\"Action\" tone=\"d0d0d0\" editable-features=\"tco\"",
              "<ui:dynamic-color name=\"Button\" palette=\"ui.palette\" is-copy-parent-color=\"true\"/>") +
    colourXml(
        "Alarm", "gradient-size=\"16\" tone=\"ff0000\" tone2=\"000000\"",
        "<ui:dynamic-color name=\"Alarm_Active\" palette=\"ui.palette\" is-copy-parent-color=\"true\"/>") +
    colourXml("Default", "tone=\"808080\"") +
    colourXml("PanelText",
              "title=\"Panel text\" tone=\"e0e0e0\" brightness=\"3\" editable-features=\"btco\"") +
    colourXml("SimpleFrame", "title=\"Frame\" tone=\"101010\" copy-default-from=\"PanelText\" "
                             "editable-features=\"btco\"");

// Fixture that gives each test a fresh tree, opened data stores and an empty palette cache. The
// stores outlive the tree: a palette writes its cache when the tree closes, so a test can close
// only the tree through ColourTreeTest, open it again and find what was written.
class Palette : public ColourTreeTest
{
protected:
    void SetUp() override
    {
        ColourTreeTest::SetUp();
        // The static makes the resource table go into the map once per process, although SetUp
        // runs for each test. The result is kept, so a failed load is reported by every test and
        // not just by the first.
        static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        EXPECT_TRUE(loaded);
        // Fatal on purpose: without the stores the cache line below has nothing to write to.
        ASSERT_TRUE(qrvAppDataStoresInit(CString("Qorvant"), CString("Audio Plug-Ins"),
                                         CString("PelorixColourTest")));
        // An empty record means that no ramps come from a cache until a test closes a palette or
        // stores bytes itself.
        setCache({});
    }
    // The order matters. Closing the tree may write the cache, so the stores must still be open
    // then; the folder goes last, when nothing uses it any more.
    void TearDown() override
    {
        ColourTreeTest::TearDown();
        qrvAppDataStoresDone();
        std::filesystem::remove_all(folder);
    }
    // Replaces the stored cache record with the given bytes, whole or damaged. A palette reads it
    // when it is next loaded, so a test has to open the tree again afterwards to see the effect.
    void setCache(const std::vector<uint8_t>& bytes)
    {
        CArray<uint8_t> block;
        for (uint8_t b : bytes)
            block.add(b);
        qrvAppDataLocal()->setData(CString("ui-palette-cache"), block, nullptr, kAdat);
    }
    // Returns a copy of the stored record. After a change in the palette it is up to date only
    // once the tree has been closed.
    std::vector<uint8_t> cache()
    {
        CArray<uint8_t> block;
        qrvAppDataLocal()->getData(CString("ui-palette-cache"), block, kAdat, false);
        return std::vector<uint8_t>(block.data(), block.data() + block.count());
    }
    // Null means that the scheme was applied. Otherwise the caller owns the error and has to
    // release it with qrvFreeError().
    CError* apply(const std::vector<uint8_t>& bytes)
    {
        return palette()->applyScheme(bytes.data(), int32_t(bytes.size()));
    }
    // Reads an attribute as text from the colour at a dotted path such as "Base.Child". The path
    // must name an existing colour, as the result of color() is used without a check.
    std::string attr(const char* path, const char* name)
    {
        return qrvStringToUtf8(color(path)->getAttrStringC(name));
    }
    /// Closes the editor's tree (the palette writes its cache) and opens it again.
    void reopen()
    {
        // Calls the base class versions by name. The fixture's own TearDown and SetUp would close
        // the stores, remove the folder and empty the cache, which is just what has to survive
        // here.
        ColourTreeTest::TearDown();
        ColourTreeTest::SetUp();
        ASSERT_EQ(loadPalette(kPaletteXml), "");
    }

    // The process id keeps test processes that run at the same time out of each other's folder. It
    // must stay declared before configEnv, whose initialiser reads it, because members are
    // initialised in declaration order.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qrv-colour-" + std::to_string(getpid()));
    // Being a member, the override is in place before SetUp opens the stores and lasts until after
    // TearDown.
    qrv::test::EnvOverride configEnv{"XDG_CONFIG_HOME", folder.string()};
};

} // namespace

// The state right after loading, with an empty cache and no scheme applied: look-ups must still
// give a usable table, filled with a placeholder grey.
TEST_F(Palette, WithoutCacheOrSchemeNothingIsReadyAndRampsAreGrey)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    for (const char* name : {"Border", "Panel", "Action", "Alarm"})
        EXPECT_FALSE(color(name)->isReady) << name;
    const CColor* panel = palette()->findColor(CString("Panel"), 0.0);
    ASSERT_NE(panel->table(), nullptr);
    // All 256 entries must hold the same grey. ASSERT stops at the first wrong one instead of
    // reporting each of them.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(rampEntry(panel, i), (std::vector<int>{64, 64, 64})) << i;
    // Filling in the placeholder must not count as a change of the colour, so the counter still
    // has its first value.
    EXPECT_EQ(panel->changeCounter, 0);
}

// Walks through the ways a name can be resolved: a colour's own name, a copy's name, a hover name
// and a name that nothing answers to. Comparing pointers shows which ramp was chosen, not just
// that its bytes look right.
TEST_F(Palette, FindColorCases)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    CDynamicPalette* p = palette();
    // A scheme without entries is enough to have the ramps computed from the values in the XML.
    ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
    // Border is not hoverable, so its hover name falls back to the normal ramp. Panel is, and the
    // next line gets its separate hover ramp.
    EXPECT_EQ(p->findColor(CString("Border_Hover"), 0.0), color("Border")->colorData->ramps[0]);
    EXPECT_EQ(p->findColor(CString("Panel_Hover"), 0.0), color("Panel")->colorData->hoverRamp);
    EXPECT_EQ(p->findColor(CString("Button"), 0.0), color("Action")->colorData->ramps[0]);
    // Alarm_Active only lends Alarm another name. Alarm has 16 ramps, so position 1.0 picks the
    // last, index 15.
    EXPECT_EQ(p->findColor(CString("Alarm_Active"), 1.0), color("Alarm")->colorData->ramps[15]);

    // The log has to exist before the look-up, otherwise the message about the missing colour
    // would not be caught.
    CViewTestLog log;
    const CColor* missing = p->findColor(CString("NoSuchColour"), 0.0);
    // A failed look-up returns the palette's own fallback object and never null, so callers can
    // use the result directly. Its ramp is a plain grey of 69 (0x45) at contrast 0.5, full opacity
    // and no brightness.
    EXPECT_EQ(missing, &p->fallbackColor);
    EXPECT_EQ(rampBytes(missing), referenceRamp(69, 69, 69, 0.5, 1.0, 0.0));
    bool logged = false;
    for (const std::string& line : log.lines())
        logged |= line.find("Color not found: 'NoSuchColour' // ui.palette") != std::string::npos;
    EXPECT_TRUE(logged);

    // Hover names are told from colour names only by the count of runs between separators.
    TearDown();
    // A complete restart, stores and cache included, because a different palette follows and
    // nothing of the first may leak into it.
    SetUp();
    ASSERT_EQ(loadPalette(colourXml("A", "is-hoverable=\"true\"") +
                          colourXml("A_B", "is-hoverable=\"true\"") +
                          colourXml("A_", "is-hoverable=\"true\"") + colourXml("AHover", "")),
              "");
    // The earlier pointer went away with the old tree, so the palette has to be fetched again.
    p = palette();
    ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
    // In these three the name splits into two runs and the colour is what remains without the
    // hover ending: "A_BHover" gives A and BHover and leads to A_B, while "A__Hover" leads to A_
    // and not to A.
    EXPECT_EQ(p->findColor(CString("A_Hover"), 0.0), color("A")->colorData->hoverRamp);
    EXPECT_EQ(p->findColor(CString("A_BHover"), 0.0), color("A_B")->colorData->hoverRamp);
    EXPECT_EQ(p->findColor(CString("A__Hover"), 0.0), color("A_")->colorData->hoverRamp);
    // A colour's own name comes first, even when it reads as a hover name.
    EXPECT_EQ(p->findColor(CString("AHover"), 0.0), color("AHover")->colorData->ramps[0]);
    // Three runs, A, B and Hover, so this is not taken as a hover name, even though A_B exists and
    // is hoverable.
    EXPECT_EQ(p->findColor(CString("A_B_Hover"), 0.0), &p->fallbackColor);
    // Two runs again, so the name leads to AHover. That colour has no hover ramp, so its normal
    // one is returned.
    EXPECT_EQ(p->findColor(CString("AHover_Hover"), 0.0), color("AHover")->colorData->ramps[0]);
}

// One scheme with four kinds of entry: an editable colour, one without editable features, a name
// the palette does not know and the name of a copy. Each feature letter (b, t, c, o) lets the
// scheme set one value: brightness, tone, contrast or opacity.
TEST_F(Palette, SchemeDataAppliesEditableFeaturesOnly)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    // "Unknown" belongs to no colour. It must be passed over without an error and without stopping
    // the entries after it, which is why Button comes last.
    ASSERT_EQ(apply(schemeBytes(1, {{"Panel", 9.0, 0.25, 0.75, 0xFF0000},
                                    {"Default", 5.0, 0.1, 0.1, 0x00FF00},
                                    {"Unknown", 1.0, 1.0, 1.0, 0x0000FF},
                                    {"Button", 0.0, 0.3, 0.5, 0x123456}})),
              nullptr);
    // Panel's features are t, c and o: its brightness stays.
    EXPECT_EQ(attr("Panel", "tone"), "ff0000");
    EXPECT_DOUBLE_EQ(color("Panel")->getAttrDouble("contrast"), 0.25);
    EXPECT_DOUBLE_EQ(color("Panel")->getAttrDouble("opacity"), 0.75);
    EXPECT_DOUBLE_EQ(color("Panel")->getAttrDouble("brightness"), 0.0);
    // The ramp must be built from what the colour really holds: tone 255, 0, 0 with contrast 0.25
    // and opacity 0.75, but brightness 0 and not the 9 in the scheme.
    EXPECT_EQ(rampBytes(color("Panel")->colorData->ramps[0]), referenceRamp(255, 0, 0, 0.25, 0.75, 0.0));
    // A colour without editable features changes nothing; a copy's name reaches its parent.
    EXPECT_EQ(attr("Default", "tone"), "808080");
    EXPECT_EQ(attr("Action", "tone"), "123456");
    // The flag is raised only during an apply. Left on, it would make the palette look busy to all
    // later edits.
    EXPECT_FALSE(palette()->isRecomputing);
}

// Version 2 data puts the colours back to their defaults, whatever its entries say. The first
// apply uses version 1 to move both colours away from those defaults, since otherwise the reset
// could not be seen.
TEST_F(Palette, VersionTwoResetsToDefaultsAndCopyDefaultFrom)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    ASSERT_EQ(apply(schemeBytes(
                  1, {{"Border", 0.0, 0.2, 0.2, 0xABCDEF}, {"SimpleFrame", 7.0, 0.2, 0.2, 0xABCDEF}})),
              nullptr);
    EXPECT_EQ(attr("Border", "tone"), "abcdef");
    // The entry repeats exactly what Border holds now, so the tone 303030 checked next can only
    // come from the reset.
    ASSERT_EQ(apply(schemeBytes(2, {{"Border", 0.0, 0.2, 0.2, 0xABCDEF}})), nullptr);
    EXPECT_EQ(attr("Border", "tone"), "303030");
    EXPECT_DOUBLE_EQ(color("Border")->getAttrDouble("contrast"), 0.5);
    // SimpleFrame takes PanelText's current values.
    EXPECT_EQ(attr("SimpleFrame", "tone"), "e0e0e0");
    // The 7.0 from the first scheme gives way to the 3 that PanelText holds. In the same way the
    // tone becomes e0e0e0 and not SimpleFrame's own 101010, because copy-default-from comes before
    // its own default.
    EXPECT_DOUBLE_EQ(color("SimpleFrame")->getAttrDouble("brightness"), 3.0);
}

// A scheme must be read completely before any of it is applied. If entries were applied as they
// are read, a cut inside the second one would already have changed Border.
TEST_F(Palette, DamagedSchemeAppliesNothingAndLeavesColoursReady)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    ASSERT_EQ(apply(schemeBytes(1, {{"Border", 0.0, 0.2, 0.2, 0xABCDEF}})), nullptr);
    // Both entries differ from what the colours hold, so even a partly applied scheme would show
    // up in the checks below.
    const std::vector<uint8_t> good =
        schemeBytes(1, {{"Border", 0.0, 0.5, 1.0, 0x111111}, {"Panel", 0.0, 0.5, 1.0, 0x222222}});
    // Tries each shorter length in turn, from no bytes at all up to two bytes less than the whole.
    for (size_t n = 0; n + 1 < good.size(); ++n)
    {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        CError* e = apply(cut);
        EXPECT_NE(e, nullptr) << n;
        // A failed apply hands its error to the caller. Freeing it here keeps the loop from
        // leaking one for every length.
        qrvFreeError(e);
        ASSERT_EQ(attr("Border", "tone"), "abcdef") << n;
        ASSERT_EQ(attr("Panel", "tone"), "454545") << n;
        // An apply that fails has to clean up like one that succeeds: the flag is down again and
        // the colours stay ready.
        ASSERT_FALSE(palette()->isRecomputing);
        ASSERT_TRUE(color("Border")->isReady);
    }
    // Colours still follow edits afterwards.
    palette()->isCacheDirty = false;
    // The dirty flag was cleared just before, so only this edit can raise it again. It shows that
    // the palette still reacts to its colours after all the failed applies.
    ASSERT_EQ(color("Border")->setAttributeText(CString("tone"), CString("ff0000"), true), nullptr);
    EXPECT_TRUE(palette()->isCacheDirty);
}

// The list is built from the palette's children in their order. A colour gets a row only when it
// has an editable feature, and a group title gets one as a heading.
TEST_F(Palette, ColourListBeginsWithTheHeading)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    auto* list = dynamic_cast<CValueList*>(root->findObject(CString("ui.palette.color-list")));
    ASSERT_NE(list, nullptr);
    const CStringList& items = list->titles();
    // Fatal, because the checks below index into the list.
    ASSERT_GE(items.count(), 4);
    // The heading is marked as not available and has invisible images on both sides, while a
    // colour row has its image, its title and, after a semicolon, its name.
    EXPECT_EQ(qrvStringToUtf8(*items[0]),
              "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]");
    EXPECT_EQ(qrvStringToUtf8(*items[1]), "[IMG=is.button#Color:Border] Window border;Border");
    // Alarm and Default have no editable feature.
    EXPECT_EQ(items.count(), 6);
    // Neither text gets a mark: the first begins with the HR image, and the second has the mark
    // already and must not get it twice.
    EXPECT_EQ(qrvStringToUtf8(qrvMarkUnavailable(CString("[IMG=is.button#HR:Action]"))),
              "[IMG=is.button#HR:Action]");
    EXPECT_EQ(qrvStringToUtf8(qrvMarkUnavailable(CString("[N/A]x"))), "[N/A]x");
}

TEST_F(Palette, ColourListTextsAroundTheInlineLengthAndWithWideTitles)
{
    // Each text is sized before it is written: names and titles on both sides of the inline
    // buffer's length, an empty title and titles beyond 8 bits must all come out whole.
    struct SCase
    {
        const char* name;
        const char* title;
    };
    // Short and long names and titles are mixed so that each part can be the one that goes beyond
    // the inline room. The escapes are UTF-8, including characters of three bytes that do not fit
    // in 8 bits.
    const SCase cases[] = {
        {"A", "T"},
        {"Abcde", ""},
        {"Name_Of_Twenty_Six_Letters", "Title"},
        {"A_Name_Well_Beyond_The_Inline_Room", "A title well beyond the inline room of a text"},
        {"Wide", "Sch\xc3\xa9ma \xe2\x86\x92 \xe2\x9c\x93"},
        {"Wide_Name_Beyond_The_Inline_Room_Too", "\xe2\x9c\x93"},
    };
    std::string xml;
    for (const SCase& c : cases)
        xml += colourXml(c.name,
                         std::string("title=\"") + c.title + "\" tone=\"101010\" editable-features=\"t\"");
    ASSERT_EQ(loadPalette(xml), "");
    auto* list = dynamic_cast<CValueList*>(root->findObject(CString("ui.palette.color-list")));
    ASSERT_NE(list, nullptr);
    const CStringList& items = list->titles();
    // There is no heading in this palette, so rows and cases match one to one. The loop relies on
    // that when it uses the same index for both.
    ASSERT_EQ(items.count(), int32_t(std::size(cases)));
    for (int32_t i = 0; i < items.count(); ++i)
    {
        const SCase& c = cases[i];
        // The separators stay even when the title is empty: the second case gives
        // "[IMG=is.button#Color:Abcde] ;Abcde".
        EXPECT_EQ(qrvStringToUtf8(*items[i]),
                  std::string("[IMG=is.button#Color:") + c.name + "] " + c.title + ";" + c.name);
    }
}

// When the cache already holds the ramps a scheme asks for, applying it must leave every ramp
// alone. The change counters show this, as equal bytes alone would not tell a kept ramp from one
// that was computed again.
TEST_F(Palette, CacheHitRebuildsNothing)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    const std::vector<uint8_t> scheme = schemeBytes(1, {{"Panel", 0.0, 0.4, 1.0, 0x456789}});
    ASSERT_EQ(apply(scheme), nullptr);
    // Taken as a copy of the bytes, since the ramp itself goes away when the tree is reopened.
    const std::vector<uint8_t> panelRamp = rampBytes(color("Panel")->colorData->ramps[0]);
    reopen();
    const std::vector<uint8_t> stored = cache();
    // The first 8 bytes are the version and the number of records, so anything longer holds at
    // least some record data.
    ASSERT_GT(stored.size(), 8u);
    // The low byte of the format version comes first in the record.
    EXPECT_EQ(stored[0], 2);
    // Before any recompute the cached ramps are handed out.
    EXPECT_EQ(rampBytes(palette()->findColor(CString("Panel"), 0.0)), panelRamp);
    // Remembers each ramp's counter under the colour's name and the ramp's index, for example
    // "Alarm0" to "Alarm15" for the 16 ramps of Alarm.
    std::map<std::string, int32_t> counters;
    for (auto& entry : palette()->colorDataMap)
        for (size_t i = 0; i < entry.second->ramps.size(); ++i)
            counters[qrvStringToUtf8(entry.first) + std::to_string(i)] =
                entry.second->ramps[i]->changeCounter;
    ASSERT_EQ(apply(scheme), nullptr);
    for (auto& entry : palette()->colorDataMap)
        for (size_t i = 0; i < entry.second->ramps.size(); ++i)
            EXPECT_EQ(entry.second->ramps[i]->changeCounter,
                      counters[qrvStringToUtf8(entry.first) + std::to_string(i)])
                << qrvStringToUtf8(entry.first);
    // Nothing was computed, so there is nothing to save either. A flag raised here would cause a
    // needless write at every close.
    EXPECT_FALSE(palette()->isCacheDirty);
    // Closing unchanged writes nothing new.
    reopen();
    EXPECT_EQ(cache(), stored);
}

// Each damaged record must act like an empty cache: the palette still loads, shows the
// placeholder, and replaces the record once it has computed its ramps.
TEST_F(Palette, OtherCacheVersionsAreIgnoredAndDamageIsDropped)
{
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
    reopen();
    const std::vector<uint8_t> good = cache();
    ASSERT_GT(good.size(), 8u);

    std::vector<uint8_t> version1 = good;
    // Only the version byte changes. The rest stays well formed, so a palette that ignored the
    // version would read it without trouble.
    version1[0] = 1;
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> hugeCount = good;
    // Bytes 4 to 7 hold the record count, which becomes 0xFFFFFFFF here. The reader must not trust
    // that number when it reserves memory or loops.
    hugeCount[4] = hugeCount[5] = hugeCount[6] = hugeCount[7] = 0xFF;
    for (const auto& damaged : {version1, truncated, hugeCount})
    {
        // Stored while a tree is still open. That tree has computed nothing since it was opened,
        // so closing it below does not write over the damaged bytes.
        setCache(damaged);
        CViewTestLog log;
        ColourTreeTest::TearDown();
        ColourTreeTest::SetUp();
        ASSERT_EQ(loadPalette(kPaletteXml), "");
        // Nothing usable came from the cache: the look-up gives the grey placeholder.
        EXPECT_EQ(rampEntry(palette()->findColor(CString("Border"), 0.0), 255),
                  (std::vector<int>{64, 64, 64}));
        // The same scheme that produced the good record, so the one written at close can be
        // compared with it byte for byte.
        ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
        ColourTreeTest::TearDown();
        ColourTreeTest::SetUp();
        // Rewritten at close once something was computed.
        EXPECT_EQ(cache(), good);
    }
}

// Colours get their records once all of the palette's children are made, in one walk along the
// cached ones: each must still end up with the record of its own name and shape.
TEST_F(Palette, EachColourGetsTheRecordOfItsNameAndShapeBesideCachedOnes)
{
    // Makes a colour with the given number of ramps, with a hover ramp if asked, and with child
    // colours nested inside. Ramp count and hover ramp together are the shape that a cached record
    // has to match.
    const auto sized = [](const std::string& name, int size, bool hover = false, const std::string& kids = "")
    {
        return colourXml(
            name, "gradient-size=\"" + std::to_string(size) + "\"" + (hover ? " is-hoverable=\"true\"" : ""),
            kids);
    };
    // These five are the records that will be in the cache. The names leave gaps on purpose, so
    // that later ones can fall before, between and after them.
    ASSERT_EQ(
        loadPalette(sized("B", 1) + sized("D", 3) + sized("F", 1, true) + sized("H", 2) + sized("Zz", 1)),
        "");
    ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
    const std::vector<uint8_t> cachedF = rampBytes(color("F")->colorData->ramps[0]);
    const std::vector<uint8_t> cachedH = rampBytes(color("H")->colorData->ramps[1]);
    // Only the tree is closed, which writes the five records. The stores stay open for the next
    // palette to read them.
    ColourTreeTest::TearDown();
    ColourTreeTest::SetUp();

    // New names before, between and after the cached ones; D comes back in another shape; a copy's
    // name has no record; two colours of one name share theirs.
    const std::string copy =
        "<ui:dynamic-color name=\"C\" palette=\"ui.palette\" is-copy-parent-color=\"true\"/>";
    // H comes first although its name sorts late, so the order in the XML differs from the order
    // of the cached records. A walk that relied on the XML order would hand out the wrong ones.
    ASSERT_EQ(loadPalette(sized("H", 2, false, copy) + sized("A", 1) + sized("D", 5) + sized("E", 1, true) +
                          sized("F", 1, true) + sized("P1", 1, false, sized("G", 4)) +
                          sized("P2", 1, false, sized("G", 4)) + sized("Zb", 2) + sized("Zzz", 1)),
              "");
    CDynamicPalette* p = palette();
    std::vector<std::string> keys;
    for (const auto& entry : p->colorDataMap)
        keys.push_back(qrvStringToUtf8(entry.first));
    // The map is sorted by name and holds twelve records: the five cached ones and seven new. B
    // and Zz stay although no colour has those names now, G appears once for its two colours, and
    // C is missing because it is a copy.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"A", "B", "D", "E", "F", "G", "H", "P1", "P2", "Zb", "Zz", "Zzz"}));
    // The path finds the colour and the name finds its record. They differ for P1.G and P2.G,
    // which must both point to the one record called G.
    const struct
    {
        const char* path;
        const char* name;
        int ramps;
        bool hover;
    } rows[] = {{"A", "A", 1, false},    {"D", "D", 5, false},   {"E", "E", 1, true},
                {"F", "F", 1, true},     {"H", "H", 2, false},   {"P1.G", "G", 4, false},
                {"P2.G", "G", 4, false}, {"Zb", "Zb", 2, false}, {"Zzz", "Zzz", 1, false}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.path);
        CDynamicColor* c = color(row.path);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->colorData, nullptr);
        // Compares the pointers, so an equal but separate record would fail. That is what makes
        // P1.G and P2.G share theirs.
        EXPECT_EQ(c->colorData, p->colorDataMap.at(CString(row.name)));
        EXPECT_EQ(c->colorData->rampCount(), row.ramps);
        EXPECT_EQ(c->colorData->hasHoverRamp(), row.hover);
    }
    EXPECT_EQ(color("H.C")->colorData, nullptr);
    // Records of the same shape keep their cached ramps; D's new shape starts without tables.
    EXPECT_EQ(rampBytes(color("F")->colorData->ramps[0]), cachedF);
    EXPECT_EQ(rampBytes(color("H")->colorData->ramps[1]), cachedH);
    // The cached D had 3 ramps and the new one has 5, so the old tables cannot be used. No scheme
    // has been applied since the reload, and index 4 is still empty.
    EXPECT_TRUE(rampBytes(color("D")->colorData->ramps[4]).empty());
    // C has no record of its own and answers with the ramps of its parent H. Position 1.0 picks
    // the last of the two, index 1.
    EXPECT_EQ(rampBytes(p->findColor(CString("C"), 1.0)), cachedH);
}

namespace
{

// Counts the palette's "dynamic-palette-updated".
class CPaletteListener : public CObject
{
public:
    // Subscribes in three steps: the palette raises its event, this object receives it as
    // "count-update", and setup() has bound that name to onUpdate().
    CError* init() override
    {
        if (CError* e = CObject::init()) return e;
        listenObject(CString("ui.palette"), CString("dynamic-palette-updated"), CString("count-update"));
        return nullptr;
    }
    // Handlers are plain static functions that get the object as an argument. The cast holds
    // because setup() puts this handler into the record of this class.
    static CError* onUpdate(CObject* o)
    {
        ++static_cast<CPaletteListener*>(o)->updates;
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        // The base class fills the record first, and the extra handler is added on top of it.
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("count-update")) =
            SEventEntry{onUpdate, nullptr, 0};
    }
    int updates = 0;
};

// Counts the runs of its handler of "level".
class CLevelCounter : public CObject
{
public:
    // Counts the calls and ignores the value, so a set that leaves the value as it was is counted
    // too whenever the handler is run for it.
    static CError* onLevel(CObject* o, CAttrValue&)
    {
        ++static_cast<CLevelCounter*>(o)->runs;
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        // The map may have no place for the attribute, in which case null comes back and the
        // handler is not installed. The counter would then stay at 0.
        if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("level")))
            *handler = onLevel;
    }
    int runs = 0;
};

/// The test classes of this file, registered once.
void registerPaletteTestClasses()
{
    // Pairs each element name with the function that creates the object and the one that sets up
    // its class. This has to be registered before a test loads XML with these names.
    static const qrvCreatorEntry table[] = {
        {"test:palette-listener", qrvCreateObject<CPaletteListener>, CPaletteListener::setup},
        {"test:level-counter", qrvCreateObject<CLevelCounter>, CLevelCounter::setup},
        {"", nullptr, nullptr},
    };
    // The comma expression makes the call and then yields true. As it initialises a static, it
    // runs on the first call only, so several tests of one process can call this function.
    static const bool registered = (qrvRegisterCreatorTable(table), true);
    (void)registered;
}

} // namespace

// Counts how often the palette announces a change: once for a whole scheme, once for each single
// edit, and once for a group of edits between beginEdit() and endEdit().
TEST_F(Palette, OneEditOneUpdate)
{
    registerPaletteTestClasses();
    ASSERT_EQ(loadPalette(kPaletteXml), "");
    ASSERT_EQ(load("<test:palette-listener name=\"listener\"/>"), "");
    auto* listener = dynamic_cast<CPaletteListener*>(root->findObject(CString("listener")));
    ASSERT_NE(listener, nullptr);
    ASSERT_EQ(apply(schemeBytes(1, {})), nullptr);
    // One announcement for the whole apply, however many colours were computed.
    EXPECT_EQ(listener->updates, 1);

    // Without a scope every changed colour announces itself.
    ASSERT_EQ(color("Border")->setAttributeText(CString("tone"), CString("010101"), true), nullptr);
    ASSERT_EQ(color("Panel")->setAttributeText(CString("tone"), CString("020202"), true), nullptr);
    EXPECT_EQ(listener->updates, 3);

    // One edit that changes several colours is announced once, when its outermost scope closes.
    CDynamicPalette* p = palette();
    p->beginEdit();
    // The scopes nest. The inner endEdit() below closes only its own level, so the change to
    // Border is held back together with the next two.
    p->beginEdit();
    ASSERT_EQ(color("Border")->setAttributeText(CString("tone"), CString("030303"), true), nullptr);
    ASSERT_EQ(p->endEdit(), nullptr);
    ASSERT_EQ(color("Panel")->setAttributeText(CString("tone"), CString("040404"), true), nullptr);
    ASSERT_EQ(color("Action")->setAttributeText(CString("tone"), CString("050505"), true), nullptr);
    // Three colours have changed by now, but the outer scope is still open and the count stays at
    // 3.
    EXPECT_EQ(listener->updates, 3);
    ASSERT_EQ(p->endEdit(), nullptr);
    EXPECT_EQ(listener->updates, 4);
    // A scope in which nothing changed announces nothing.
    p->beginEdit();
    // Closing a scope is not a reason to announce by itself; only a change made inside it is.
    ASSERT_EQ(p->endEdit(), nullptr);
    EXPECT_EQ(listener->updates, 4);
}

// Colours that the scheme does not name get their defaults after its entries. Setting Base to its
// default has to pass the value on even when Base holds it already, or Child would keep the
// scheme's values.
TEST_F(Palette, ASourceSetAgainToItsOwnValueStillPassesItToAFollowerTheSchemeSet)
{
    // Child follows Base live, and the scheme names only Child: Base's default, set after the
    // scheme's entries, takes Child's values back, even though Base itself keeps them.
    ASSERT_EQ(loadPalette(
                  colourXml("Base", "tone=\"304050\" brightness=\"2\" editable-features=\"bt\"",
                            colourXml("Child", "palette=\"ui.palette\" tone=\"{*/^ tone}\" "
                                               "brightness=\"{*/^ brightness}\" editable-features=\"bt\""))),
              "");
    const std::vector<uint8_t> scheme = schemeBytes(1, {{"Child", 7.0, 0.5, 1.0, 0x112233}});
    // The second round starts from values that an apply has set rather than from those parsed from
    // the XML, and must end the same way.
    for (int round = 0; round < 2; ++round) // the tree's values, then the ones a recompute set
    {
        ASSERT_EQ(apply(scheme), nullptr);
        EXPECT_EQ(attr("Base.Child", "tone"), "304050") << round;
        EXPECT_DOUBLE_EQ(color("Base.Child")->getAttrDouble("brightness"), 2.0) << round;
        EXPECT_EQ(rampBytes(color("Base.Child")->colorData->ramps[0]),
                  referenceRamp(0x30, 0x40, 0x50, 0.5, 1.0, 2.0))
            << round;
    }
}

// Runs a series of schemes on one palette, each step starting from what the last one left. Two
// rules decide every result: entries apply in the scheme's order, and a set of Base flows down to
// Child and Grand at once.
TEST_F(Palette, SchemesAppliedAgainChangedAndRevertedReachEveryFollower)
{
    registerPaletteTestClasses();
    // Base feeds Child (not editable) live, Child feeds Grand, and Copy lends Child its name: a set
    // of Base takes back what the scheme or an edit gave Grand, two links down.
    const std::string follow =
        "tone=\"{*/^ tone}\" brightness=\"{*/^ brightness}\" contrast=\"{*/^ contrast}\"";
    ASSERT_EQ(loadPalette(colourXml(
                  "Base", "tone=\"304050\" brightness=\"2\" contrast=\"0.5\" editable-features=\"btc\"",
                  colourXml("Child", follow,
                            colourXml("Grand", follow + " editable-features=\"btc\"") +
                                "<ui:dynamic-color name=\"Copy\" palette=\"ui.palette\" "
                                "is-copy-parent-color=\"true\"/>"))),
              "");
    ASSERT_EQ(load("<test:palette-listener name=\"listener\"/>"), "");
    auto* listener = dynamic_cast<CPaletteListener*>(root->findObject(CString("listener")));
    ASSERT_NE(listener, nullptr);

    const SScheme grand{"Grand", 7.0, 0.25, 1.0, 0x112233};
    const SScheme base{"Base", 5.0, 0.25, 1.0, 0xAABBCC};
    const std::vector<uint8_t> grandThenBase = schemeBytes(1, {grand, base});
    const std::vector<uint8_t> baseThenGrand = schemeBytes(1, {base, grand});
    const std::vector<uint8_t> grandOnly = schemeBytes(1, {grand});
    const std::vector<uint8_t> baseOnly = schemeBytes(1, {base});
    const std::vector<uint8_t> none = schemeBytes(1, {});
    struct SLook
    {
        uint32_t tone;
        double brightness, contrast;
    };
    // The three sets of values a colour can end up with. They differ enough that a mix of old and
    // new values would be noticed.
    const SLook fromScheme{0xAABBCC, 5.0, 0.25};
    const SLook grandScheme{0x112233, 7.0, 0.25};
    const SLook defaults{0x304050, 2.0, 0.5};
    struct SStep
    {
        const char* what;
        const std::vector<uint8_t>* scheme;
        // Null when the step has no edit by hand. Otherwise the tone is set before the scheme is
        // applied, so that the apply has something to take back.
        const char* grandEdit; // a tone set on Grand by hand first
        SLook base, grand;     // Child and Copy look as Base does
    };
    // In "Grand then Base" the later set of Base overwrites Grand with aabbcc, while in "Base then
    // Grand" Grand's own 112233 comes last and stays. In "Base only" Grand has no entry, so it
    // goes back to its default 304050 after Base has passed on its value.
    const SStep steps[] = {
        {"Grand then Base", &grandThenBase, nullptr, fromScheme, fromScheme},
        {"Grand then Base again", &grandThenBase, nullptr, fromScheme, fromScheme},
        {"Base then Grand", &baseThenGrand, nullptr, fromScheme, grandScheme},
        {"Grand only: Base's defaults take it back", &grandOnly, nullptr, defaults, defaults},
        {"Grand only again", &grandOnly, nullptr, defaults, defaults},
        {"Grand edited, then no entry", &none, "010203", defaults, defaults},
        {"Base only", &baseOnly, nullptr, fromScheme, defaults},
        {"Grand edited, then Grand then Base", &grandThenBase, "040506", fromScheme, fromScheme},
        {"reverted to no entry", &none, nullptr, defaults, defaults},
    };
    // Running total of expected announcements. It goes up by one for each hand edit and by one for
    // each apply, so both a missing and a doubled announcement fail at the step that caused it.
    int updates = 0;
    for (const SStep& step : steps)
    {
        if (step.grandEdit != nullptr)
        {
            ASSERT_EQ(color("Base.Child.Grand")->setAttributeText(CString("tone"), CString(step.grandEdit), true),
                      nullptr);
            // Makes sure the edit really took hold. Otherwise the check after the apply could pass
            // without anything having been taken back.
            ASSERT_EQ(attr("Base.Child.Grand", "tone"), step.grandEdit) << step.what;
            EXPECT_EQ(listener->updates, ++updates) << step.what;
        }
        ASSERT_EQ(apply(*step.scheme), nullptr) << step.what;
        EXPECT_EQ(listener->updates, ++updates) << step.what;
        const std::pair<const char*, SLook> expected[] = {
            {"Base", step.base}, {"Base.Child", step.base}, {"Base.Child.Grand", step.grand}};
        for (const auto& [path, look] : expected)
        {
            CDynamicColor* c = color(path);
            const std::string where = std::string(step.what) + ": " + path;
            // Compared as numbers, so the check does not depend on how the tone is written as
            // text.
            EXPECT_EQ(qrvParseTone(c->getAttrString("tone")), look.tone) << where;
            EXPECT_DOUBLE_EQ(c->getAttrDouble("brightness"), look.brightness) << where;
            EXPECT_DOUBLE_EQ(c->getAttrDouble("contrast"), look.contrast) << where;
            EXPECT_TRUE(c->isReady) << where;
            const std::vector<uint8_t> ramp = referenceRamp(look.tone, look.contrast, 1.0, look.brightness);
            // color() takes a path but findColor() takes a bare name, so the part after the last
            // dot is used: "Base.Child.Grand" becomes "Grand", and "Base" stays as it is.
            const char* name = std::strrchr(path, '.') != nullptr ? std::strrchr(path, '.') + 1 : path;
            EXPECT_EQ(rampBytes(palette()->findColor(CString(name), 0.0)), ramp) << where;
            if (c == color("Base.Child"))
            {
                // Copy has no ramps of its own, so its name must give exactly the ramp of Child,
                // also after Child has changed only by following Base.
                EXPECT_EQ(rampBytes(palette()->findColor(CString("Copy"), 0.0)), ramp) << where;
            }
        }
    }
}

// The scheme holds exactly the values Base has, so skipping it as already applied would be
// tempting. That would be wrong as soon as a follower has been changed, and each case changes just
// one attribute to show it.
TEST_F(Palette, ASchemeBaseHoldsAlreadyStillTakesBackEachFollowerEditedByHand)
{
    // Child follows Base under the same names, under another name (opacity from contrast) and twice
    // from one (brightness and hover-brightness); Grand follows Child. One follower attribute edited by
    // hand is enough for Base's own values to be set again, and that set reaches it.
    const std::string child = "tone=\"{*/^ tone}\" brightness=\"{*/^ brightness}\" "
                              "hover-brightness=\"{*/^ brightness}\" opacity=\"{*/^ contrast}\"";
    // Grand takes its opacity from Child's opacity, which in turn comes from Base's contrast. A
    // value therefore crosses two links and changes its name on the way.
    const std::string grand = "tone=\"{*/^ tone}\" brightness=\"{*/^ brightness}\" opacity=\"{*/^ opacity}\"";
    ASSERT_EQ(loadPalette(colourXml("Base",
                                    "tone=\"304050\" brightness=\"2\" contrast=\"0.5\" opacity=\"1\" "
                                    "editable-features=\"btco\"",
                                    colourXml("Child", child, colourXml("Grand", grand)))),
              "");
    const std::vector<uint8_t> scheme = schemeBytes(1, {{"Base", 2.0, 0.5, 1.0, 0x304050}});
    // Brings everything into the state in which Base and all followers agree with the scheme. From
    // there on only the hand edits make a difference.
    ASSERT_EQ(apply(scheme), nullptr);
    struct SCase
    {
        const char* path;
        const char* name;
        const char* edit;
        const char* restored;
    };
    // The restored opacity is 0.5, the contrast of Base, and not the opacity of 1 that Base has
    // itself.
    const SCase cases[] = {
        {"Base.Child", "tone", "010203", "304050"},
        {"Base.Child", "brightness", "9", "2"},
        {"Base.Child", "hover-brightness", "9", "2"},
        {"Base.Child", "opacity", "0.25", "0.5"},
        {"Base.Child.Grand", "opacity", "0.25", "0.5"},
        {"Base.Child.Grand", "tone", "010203", "304050"},
    };
    for (const SCase& c : cases)
    {
        ASSERT_EQ(color(c.path)->setAttributeText(CString(c.name), CString(c.edit), true), nullptr);
        ASSERT_EQ(attr(c.path, c.name), c.edit) << c.path << " " << c.name;
        ASSERT_EQ(apply(scheme), nullptr);
        // Tones are compared as text. The other values are compared as numbers, since 2 might be
        // written in more than one way.
        if (std::string(c.name) == "tone")
        {
            EXPECT_EQ(attr(c.path, c.name), c.restored) << c.path;
        }
        else
        {
            EXPECT_DOUBLE_EQ(color(c.path)->getAttrDoubleC(c.name), std::stod(c.restored))
                << c.path << " " << c.name;
        }
    }
}

namespace
{
/// "Base" with two copies that take its name, so one scheme reaches it three times.
std::string baseWithTwoCopies(const char* baseAttributes)
{
    return colourXml(
        "Base", baseAttributes,
        "<ui:dynamic-color name=\"CopyA\" palette=\"ui.palette\" is-copy-parent-color=\"true\"/>"
        "<ui:dynamic-color name=\"CopyB\" palette=\"ui.palette\" is-copy-parent-color=\"true\"/>");
}

/// One scheme that reaches Base under its own name, then under CopyA's and CopyB's: CopyB's values are
/// the ones expected afterwards.
struct SCopiesCase
{
    const char* what;
    SScheme base, copyA, copyB;

    // Puts the right name on each of the three entries, so the same values can be used in any
    // place. It works on copies and leaves the members as they are. The order Base, CopyA, CopyB
    // is what the tests rely on, because the last entry has to win.
    std::vector<uint8_t> scheme() const
    {
        std::vector<SScheme> entries{base, copyA, copyB};
        entries[0].name = "Base";
        entries[1].name = "CopyA";
        entries[2].name = "CopyB";
        return schemeBytes(1, entries);
    }
};
} // namespace

TEST_F(Palette, AColourNamedUnderItsCopiesTakesEachSchemeValueInTurn)
{
    // Base lends its name to two copies, so one scheme reaches it three times. A value it holds, then
    // another, then the first again: every turn counts and the last one stays.
    ASSERT_EQ(loadPalette(baseWithTwoCopies(
                  "tone=\"304050\" contrast=\"0.5\" opacity=\"1\" editable-features=\"tco\"")),
              "");
    const SScheme held{"", 0.0, 0.5, 1.0, 0x304050};
    const SScheme other{"", 0.0, 0.25, 1.0, 0x112233};
    // The cases build on each other: the first leaves Base at the held values, the second at the
    // other ones, and the third begins from there. Their order must not change.
    const SCopiesCase cases[] = {
        {"held, other, held", held, other, held},
        {"held twice, then other", held, held, other},
        {"now holding the other: held, changed, held", other, held, other},
        {"the same three times", other, other, other},
    };
    for (const SCopiesCase& c : cases)
    {
        ASSERT_EQ(apply(c.scheme()), nullptr) << c.what;
        EXPECT_EQ(qrvParseTone(color("Base")->getAttrString("tone")), c.copyB.tone) << c.what;
        EXPECT_DOUBLE_EQ(color("Base")->getAttrDouble("contrast"), c.copyB.contrast) << c.what;
        // Looked up as CopyA but expected to look like CopyB's entry: all three names lead to the
        // one colour, which keeps only the last values it was given.
        EXPECT_EQ(rampBytes(palette()->findColor(CString("CopyA"), 0.0)),
                  referenceRamp(c.copyB.tone, c.copyB.contrast, 1.0, 0.0))
            << c.what;
    }
}

TEST_F(Palette, AColourNamedUnderItsCopiesTellsApartToneTextsOfTheSameLength)
{
    // Tones with letters reach the colour as texts, not numbers: what was found for one text must not
    // answer for another of the same length.
    ASSERT_EQ(loadPalette(baseWithTwoCopies("tone=\"a0b0c0\" editable-features=\"t\"")), "");
    // Both tones become texts of six characters that differ only in the last one, a0b0c0 and
    // a0b0c1. Comparing by length or by a part of the text would mix them up.
    const SScheme held{"", 0.0, 0.5, 1.0, 0xa0b0c0};
    const SScheme other{"", 0.0, 0.5, 1.0, 0xa0b0c1};
    const SCopiesCase cases[] = {
        {"held twice, then the other", held, held, other},
        {"now holding the other: twice, then held", other, other, held},
        {"held, the other, held", held, other, held},
    };
    for (const SCopiesCase& c : cases)
    {
        ASSERT_EQ(apply(c.scheme()), nullptr) << c.what;
        const uint32_t tone = c.copyB.tone;
        // The colour gives its tone back as text, so the expected number goes through
        // qrvColorToHex(): 0xa0b0c1 is expected as "a0b0c1".
        EXPECT_EQ(attr("Base", "tone"), qrvStringToUtf8(qrvColorToHex(tone))) << c.what;
        EXPECT_EQ(rampBytes(palette()->findColor(CString("CopyA"), 0.0)), referenceRamp(tone, 0.5, 1.0, 0.0))
            << c.what;
    }
}

TEST_F(Palette, AValueADoublerPassesOnReachesItsTargetsTheirFollowersAndHandlers)
{
    // As the editor's colour modifiers: Base's brightness reaches "mods" through a doubler, and Lit
    // follows mods live. Glow's reaches "counter", whose handler of the copy must run at every set.
    registerPaletteTestClasses();
    // Pattern for a doubler that is placed inside a colour and follows that colour's brightness.
    // The two gaps take the name of the target in the palette and the attribute to set there.
    const char* doubled =
        "<core:attr-doubler value=\"{*/^ brightness}\" target=\"ui.palette.%s\" attr=\"%s\"/>";
    char toMods[160], toCounter[160];
    std::snprintf(toMods, sizeof toMods, doubled, "mods", "hover");
    std::snprintf(toCounter, sizeof toCounter, doubled, "counter", "level");
    // Everything starts at 6, the value of the first step, so that step checks an apply in which
    // no value differs.
    ASSERT_EQ(
        loadPalette("<core:object name=\"mods\" hover=\"6\"/>"
                    "<test:level-counter name=\"counter\" level=\"6\"/>" +
                    colourXml("Base", "tone=\"304050\" brightness=\"6\" editable-features=\"b\"", toMods) +
                    colourXml("Glow", "tone=\"304050\" brightness=\"6\" editable-features=\"b\"", toCounter) +
                    colourXml("Lit", "tone=\"102030\" brightness=\"{*/ui.palette.mods hover}\"")),
        "");
    CObject* mods = root->findObject(CString("ui.palette.mods"));
    auto* counter = dynamic_cast<CLevelCounter*>(root->findObject(CString("ui.palette.counter")));
    ASSERT_NE(mods, nullptr);
    ASSERT_NE(counter, nullptr);
    struct SStep
    {
        const char* what;
        // Null in the steps without a hand edit, in which case name and edit are null as well and
        // must not be used.
        CObject* edited; // given `edit` under `name` by hand first
        const char* name;
        const char* edit;
        double brightness; // of the scheme, which everything ends up holding
    };
    // After the second step the scheme stays at 9, and each edit sets one link of the chain to 2:
    // the doubler's target, the follower of that target, or the counter. Base and Glow hold 9 all
    // the while, yet the 9 must arrive again.
    const SStep steps[] = {
        {"held everywhere", nullptr, nullptr, nullptr, 6.0},
        {"another value", nullptr, nullptr, nullptr, 9.0},
        {"the target edited", mods, "hover", "2", 9.0},
        {"the target's follower edited", color("Lit"), "brightness", "2", 9.0},
        {"the handler's target edited", counter, "level", "2", 9.0},
        {"held again", nullptr, nullptr, nullptr, 9.0},
    };
    for (const SStep& step : steps)
    {
        if (step.edited != nullptr)
        {
            ASSERT_EQ(step.edited->setAttributeText(CString(step.name), CString(step.edit), true), nullptr);
            ASSERT_DOUBLE_EQ(step.edited->getAttrDoubleC(step.name), std::stod(step.edit)) << step.what;
        }
        // Read after the hand edit, so that a run caused by the edit itself is not taken for one
        // caused by the scheme.
        const int runs = counter->runs;
        const double b = step.brightness;
        ASSERT_EQ(apply(schemeBytes(1, {{"Base", b, 0.5, 1.0, 0x304050}, {"Glow", b, 0.5, 1.0, 0x304050}})),
                  nullptr)
            << step.what;
        EXPECT_DOUBLE_EQ(mods->getAttrDoubleC("hover"), b) << step.what;
        EXPECT_DOUBLE_EQ(counter->getAttrDoubleC("level"), b) << step.what;
        // Asks for at least one more run and not for an exact number. This includes the steps in
        // which the counter already holds the value.
        EXPECT_GT(counter->runs, runs) << step.what;
        EXPECT_DOUBLE_EQ(color("Lit")->getAttrDoubleC("brightness"), b) << step.what;
        EXPECT_EQ(rampBytes(palette()->findColor(CString("Lit"), 0.0)),
                  referenceRamp(0x10, 0x20, 0x30, 0.5, 1.0, b))
            << step.what;
    }
}

// A doubler hands on text with four decimals, so 0.12345 arrives as 0.1235. Source and target
// therefore differ for good, and an apply that compares them must not take the unrounded number
// for the target's value.
TEST_F(Palette, ADoublerPassesOnItsFourDecimalTextOfASchemeNumber)
{
    // Base and "mods" hold the scheme's number as it is; the doubler passes on its rounded text,
    // which "mods" and its follower must end up reading, also when the apply is run again.
    ASSERT_EQ(
        loadPalette("<core:object name=\"mods\" hover=\"0.12345\"/>" +
                    colourXml("Base", "tone=\"304050\" brightness=\"0.12345\" editable-features=\"b\"",
                              "<core:attr-doubler value=\"{*/^ brightness}\" target=\"ui.palette.mods\" "
                              "attr=\"hover\"/>") +
                    colourXml("Lit", "tone=\"102030\" brightness=\"{*/ui.palette.mods hover}\"")),
        "");
    CObject* mods = root->findObject(CString("ui.palette.mods"));
    ASSERT_NE(mods, nullptr);
    // In the first round "mods" still has the 0.12345 of the XML, in the second the 0.1235 of the
    // doubler. Both rounds must end with the rounded value.
    for (const char* what : {"first apply", "applied again"})
    {
        ASSERT_EQ(apply(schemeBytes(1, {{"Base", 0.12345, 0.5, 1.0, 0x304050}})), nullptr) << what;
        EXPECT_DOUBLE_EQ(color("Base")->getAttrDoubleC("brightness"), 0.12345) << what;
        EXPECT_DOUBLE_EQ(mods->getAttrDoubleC("hover"), 0.1235) << what;
        EXPECT_DOUBLE_EQ(color("Lit")->getAttrDoubleC("brightness"), 0.1235) << what;
        // The ramp of Lit must be computed from the rounded 0.1235 as well, so that the attribute
        // and the table agree.
        EXPECT_EQ(rampBytes(palette()->findColor(CString("Lit"), 0.0)),
                  referenceRamp(0x10, 0x20, 0x30, 0.5, 1.0, 0.1235))
            << what;
    }
}
