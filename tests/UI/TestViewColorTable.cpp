// The view colour table: palette names per slot, index and colour state, the lazy rebuild, raw
// ramps, disabled ramps and the out-of-range look-ups.
#include <gtest/gtest.h>

#include "UI/CViewColorTable.h"
#include "ViewTestPalette.h"

namespace qrvtest
{
namespace
{

// The table serves as its own root, so the palette set on it is also the one its rebuild reads.
class ViewColorTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.rootColors = &table;
        table.setPalette(&palette);
        table.setColorName(CString("Panel"));
    }
    // The palette member is only a reference to a heap object, so destroying the fixture would not
    // free it.
    void TearDown() override { palette.destroy(); }

    CViewTestPalette& palette = *new CViewTestPalette();
    CViewColorTable table{CString("root.view")};
};

TEST_F(ViewColorTableTest, ConstructionDefaults)
{
    CViewColorTable fresh(CString("root.knob"));
    EXPECT_EQ(qrvStringToUtf8(fresh.contextName), "root.knob");
    EXPECT_EQ(qrvStringToUtf8(fresh.firstDisabledName), "Disabled");
    EXPECT_EQ(qrvStringToUtf8(fresh.secondDisabledName), "DisabledText");
    ASSERT_EQ(fresh.colorStates.size(), 1u);
    EXPECT_TRUE(fresh.colorStates[0].isEmpty());
    EXPECT_EQ(fresh.currentState, 0);
    EXPECT_EQ(fresh.slotNames.size(), 1u);
    EXPECT_EQ(fresh.indexNames.size(), 1u);
    EXPECT_TRUE(fresh.needsRebuild);
}

TEST_F(ViewColorTableTest, PaletteNamesPerSlotAndStateStateMajor)
{
    table.setSlotName(1, CString("Text"));
    // The leading slash drops the colour name: the look-up is "Knob", where "Text" becomes
    // "PanelText".
    table.setSlotName(2, CString("/Knob"));
    const int32_t hover = table.findOrAddState(CString("hover"));
    EXPECT_EQ(hover, 1);
    palette.add("PanelText", 1, 2, 3);
    palette.add("Knob_hover", 4, 5, 6);
    table.update();
    // Index names first (one empty name), then slots, then the two disabled ramps.
    const std::vector<std::string> expected = {"Panel",    "Panel_hover", "Panel",           "PanelText",
                                               "Knob",     "Panel_hover", "PanelText_hover", "Knob_hover",
                                               "Disabled", "DisabledText"};
    EXPECT_EQ(palette.lookups, expected);
    // Three slots in two states, state by state: slot 2 of state 1 is entry 1 * 3 + 2 = 5, the
    // last one.
    ASSERT_EQ(table.slotColors.size(), 6u);
    EXPECT_EQ(table.getColorIn(1, 0), palette.color("PanelText"));
    EXPECT_EQ(table.getColorIn(2, 1), palette.color("Knob_hover"));
    table.selectState(CString("hover"));
    EXPECT_EQ(table.getColor(2), palette.color("Knob_hover"));
}

TEST_F(ViewColorTableTest, RebuildsOnlyAfterAChange)
{
    table.update();
    const size_t first = palette.lookups.size();
    table.update();
    // Both setters get the value already held, so neither may ask for a rebuild.
    table.setSlotName(0, CString(""));
    table.setColorName(CString("Panel"));
    table.update();
    EXPECT_EQ(palette.lookups.size(), first) << "unchanged names keep the table";

    table.setColorName(CString("Button"));
    EXPECT_TRUE(table.needsRebuild);
    // The look-up itself does the pending rebuild, so a caller need not call update first; the new
    // name is the first one asked after the change.
    table.getColor(0);
    EXPECT_FALSE(table.needsRebuild);
    EXPECT_EQ(palette.lookups[first], "Button");

    // A new palette of the root colours is noticed without the flag.
    CViewTestPalette& other = *new CViewTestPalette();
    CViewColorTable child(CString("root.child"));
    child.rootColors = &table;
    child.update();
    EXPECT_EQ(child.palette, &palette);
    // Assigned directly, so no setter can raise a flag: the child has to compare its remembered
    // palette with the root's on each update.
    table.palette = &other;
    child.update();
    EXPECT_EQ(child.palette, &other);
    EXPECT_FALSE(other.lookups.empty());
    other.destroy();
}

TEST_F(ViewColorTableTest, GradientPhaseForSlotsZeroForDisabled)
{
    table.setGradientPhase(0.25);
    table.update();
    // One index name, one slot and the two disabled ramps, in that order, give four look-ups.
    ASSERT_EQ(palette.phases.size(), 4u);
    EXPECT_EQ(palette.phases[0], 0.25);
    EXPECT_EQ(palette.phases[1], 0.25);
    EXPECT_EQ(palette.phases[2], 0.0);
    EXPECT_EQ(palette.phases[3], 0.0);
}

TEST_F(ViewColorTableTest, RawIndexAndDisabledNames)
{
    CColor raw;
    viewTestFlatRamp(raw, 9, 9, 9);
    // Setting index 2 grows the list from one name to three. The look-up returns this same
    // pointer, not a copy, so the ramp must outlive its use through the table.
    table.setRawColor(2, &raw);
    // With a single argument, the name applies to both disabled ramps.
    table.setDisabledNames(CString("Grey"));
    palette.add("Grey", 7, 7, 7);
    table.update();
    ASSERT_EQ(table.indexNames.size(), 3u);
    EXPECT_EQ(qrvStringToUtf8(table.indexNames[2]), "RAW");
    EXPECT_EQ(qrvColorListGet(&table, 2), &raw);
    EXPECT_EQ(table.firstDisabled, palette.color("Grey"));
    EXPECT_EQ(table.secondDisabled, palette.color("Grey"));
    // "RAW" only marks the index; treated as an ordinary name it would be looked up as "PanelRAW".
    for (const std::string& name : palette.lookups)
        EXPECT_NE(name, "PanelRAW");
}

TEST_F(ViewColorTableTest, OutOfRangeLookupsLogAndFallBack)
{
    table.setSlotName(1, CString("Text"));
    table.findOrAddState(CString("a"));
    table.findOrAddState(CString("b"));
    table.update();
    ASSERT_EQ(table.slotColors.size(), 6u);
    CViewTestLog log;
    // Two slots in three states make six entries, so 2 would still fall inside the array, on slot
    // 0 of the next state. The check therefore has to use the slot count, not the array size.
    EXPECT_EQ(table.getColor(2), &palette.fallbackColor);
    EXPECT_EQ(table.getColor(-1), &palette.fallbackColor);
    EXPECT_EQ(qrvColorListGet(&table, 1), &palette.fallbackColor);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 tests for a prefix, so the text after the slashes is left open.
    EXPECT_EQ(lines[0].rfind("WRONG SLOT INDEX 2 (state 0) // ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("WRONG SLOT INDEX -1 (state 0)", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "WRONG COLOR INDEX 1");
}

TEST_F(ViewColorTableTest, MissingRootColoursOrPalette)
{
    CViewColorTable orphan(CString("x"));
    {
        CViewTestLog log;
        orphan.update();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"RootColors IS NULL"});
    }
    // Without root colours the update gives up early and keeps the flag, so a later update tries
    // again.
    EXPECT_TRUE(orphan.needsRebuild);
    EXPECT_TRUE(orphan.slotColors.empty());

    CViewColorTable root(CString("r"));
    root.rootColors = &root;
    {
        CViewTestLog log;
        root.update();
        EXPECT_EQ(log.lines(), std::vector<std::string>{"PALETTE IS NULL"});
    }
    // With a root but no palette the flag is cleared although nothing was built.
    EXPECT_FALSE(root.needsRebuild);
    EXPECT_TRUE(root.slotColors.empty());
    CViewTestLog log;
    // The fallback colour belongs to the palette, so without one the result is null and callers
    // must expect that.
    EXPECT_EQ(root.getColor(0), nullptr);
}

} // namespace
} // namespace qrvtest
