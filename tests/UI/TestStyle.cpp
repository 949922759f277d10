// The style: its outputs over every combination of the three features and three switches.
#include "ColourTestSupport.h"
#include "UI/CStyle.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// The tests build a small tree with a palette of three feature colours and a style, switch the
// features through their brightness and the rest through attributes of the style, and read back
// what the style derives. A feature is on while its brightness is above 0. Changes to the palette
// are followed by updateStyle before the outputs are read, whereas the style's own switches also
// take effect by themselves.
std::string feature(const char* name)
{
    return colourXml(name, "brightness=\"60\" editable-features=\"be\" editable-brightness-min=\"-5\" "
                           "editable-brightness-max=\"60\"");
}

class Style : public ColourTreeTest
{
protected:
    // A fatal failure in here makes the test framework skip the test body, so the tests can use
    // style without a null check.
    void SetUp() override
    {
        ColourTreeTest::SetUp();
        ASSERT_EQ(load("<core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<ui:dynamic-palette name=\"palette\" color-list=\".color-list\">"
                       "<ui:value-list-manual name=\"color-list\"/>" +
                       feature("FlatPanels") + feature("LargerPanelBorder") + feature("MeterInnerBorder") +
                       "</ui:dynamic-palette><ui:style name=\"style\"/></core:object>"),
                  "");
        style = dynamic_cast<CStyle*>(root->findObject(CString("ui.style")));
        ASSERT_NE(style, nullptr);
    }
    std::string text(const char* name) { return qrvStringToUtf8(style->getAttrStringC(name)); }
    CStyle* style = nullptr;
};

} // namespace

TEST_F(Style, OutputsOverEveryCombination)
{
    // Six independent booleans give 64 combinations, one bit each. For example bits = 37 is 1 + 4
    // + 32: flat panels, meter border and textures are on, the trace reads 101001, and the texture
    // opacity is expected to be 0.75.
    for (int bits = 0; bits < 64; ++bits)
    {
        const bool f = bits & 1, l = bits & 2, m = bits & 4, s = bits & 8, p = bits & 16, t = bits & 32;
        // A brightness of exactly 0 counts as off.
        ASSERT_EQ(color("FlatPanels")->setAttrDouble(CString("brightness"), f ? 60.0 : 0.0, true), nullptr);
        // The lowest useful value, 1, stands for on and the negative minimum for off, so the
        // threshold is tried from both sides along with the exact 0 above.
        ASSERT_EQ(color("LargerPanelBorder")->setAttrDouble(CString("brightness"), l ? 1.0 : -5.0, true),
                  nullptr);
        ASSERT_EQ(color("MeterInnerBorder")->setAttrDouble(CString("brightness"), m ? 60.0 : -5.0, true),
                  nullptr);
        ASSERT_EQ(style->setAttrInt(CString("ui-shadows"), s ? 1 : 0, true), nullptr);
        ASSERT_EQ(style->setAttrInt(CString("ui-spotlight"), p ? 1 : 0, true), nullptr);
        ASSERT_EQ(style->setAttrInt(CString("ui-textures"), t ? 1 : 0, true), nullptr);
        ASSERT_EQ(style->updateStyle(), nullptr);
        SCOPED_TRACE("F L M S P T = " + std::to_string(f) + std::to_string(l) + std::to_string(m) +
                     std::to_string(s) + std::to_string(p) + std::to_string(t));
        EXPECT_EQ(text("title-frame-spread"), l ? "0.25" : "1");
        EXPECT_EQ(text("title-frame-caption-border"), l ? "B4" : "B5.5");
        EXPECT_EQ(text("title-frame-spread-overlays"), l ? "-1.75" : "-1");
        EXPECT_EQ(text("meter-inner-border"), m ? "1" : "0");
        EXPECT_EQ(text("meter-inner-border-spread"), m ? "3" : "2");
        EXPECT_EQ(text("meter-inner-border-spread2"), m ? "5" : "4");
        EXPECT_EQ(style->getAttrInt("is-global-light-hidden"), p ? 0 : 1);
        EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), s ? 0 : 1);
        // Flat panels win over the spotlight: with f set the gradient is gone whatever p says, and
        // only without f does p choose between 0.66 and 1.
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), f ? 0.0 : p ? 0.66 : 1.0);
        EXPECT_DOUBLE_EQ(style->getAttrDouble("scroller-shadow-opacity"), s ? 0.33 : 0.0);
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity"),
                         t ? (f ? 0.75 : 1.0) : (f ? 0.0 : 0.33));
        EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-texture-opacity-bg"), t ? 1.0 : 0.0);
        EXPECT_EQ(text("panel-color"), t || f ? "Panel" : "RealisticPanel");
        EXPECT_EQ(text("panel-gradient-color"), t ? "PanelGradient" : "RealisticPanelGradient");
    }
}

TEST_F(Style, SwitchesRederiveAndAMissingFeatureIsFlat)
{
    // No updateStyle follows, because setting the switch has to derive the outputs again by
    // itself.
    ASSERT_EQ(style->setAttrInt(CString("ui-shadows"), 1, true), nullptr);
    EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), 0);
    ASSERT_EQ(style->setAttrInt(CString("ui-shadows"), 0, true), nullptr);
    EXPECT_EQ(style->getAttrInt("is-shadow-hidden"), 1);
    EXPECT_DOUBLE_EQ(style->getAttrDouble("scroller-shadow-opacity"), 0.0);

    CObject* flat = root->findObject(CString("ui.palette.FlatPanels"));
    ASSERT_NE(flat, nullptr);
    // The feature is first turned off while it still exists. That gives the realistic panel, so
    // the change to "Panel" after the colour is destroyed can only come from its absence.
    ASSERT_EQ(flat->setAttrDouble(CString("brightness"), -5.0, true), nullptr);
    ASSERT_EQ(style->updateStyle(), nullptr);
    EXPECT_EQ(text("panel-color"), "RealisticPanel");
    // The pointer is dead after this call, and updateStyle has to cope with a palette that no
    // longer holds the colour.
    flat->destroy();
    ASSERT_EQ(style->updateStyle(), nullptr);
    EXPECT_EQ(text("panel-color"), "Panel");
    EXPECT_DOUBLE_EQ(style->getAttrDouble("overlay-gradient-opacity"), 0.0);
}
