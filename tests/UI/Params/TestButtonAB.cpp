// The A/B button on the product's instance: a click swaps the states on the audio side through the
// plug-in control, the reported state is shown without being sent back, the copy button follows,
// and the letters move while the button is pressed.
#include "UI/CPluginControl.h"
#include "UI/Controls/CButtonAB.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

// State parameter of the A/B pair: 0 stands for A and 1 for B, as the tests below read and write
// it.
const char* const kAbState = "plugin.modMain.ab-state";

// The button under test. It finds its companion through "copy-button-path" as a sibling named
// "ab-copy", and its letters as "labels.a" and "labels.b". The labels are click-through, so a
// press on a letter still reaches the button.
std::string abButton()
{
    return "<ui:button-ab name=\"ab\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"36\" "
           "height=\"24\" "
           "is-picture=\"true\" copy-button-path=\"^ab-copy\">"
           "<ui:ui-param name=\"ui-param-ab-state\" bridge=\"ui.ab-state-bridge\"/>"
           "<ui:view name=\"labels\" placement=\"overlay\" width=\"100%\" height=\"100%\" "
           "is-click-through=\"true\">"
           "<ui:caption name=\"a\" title=\"A\" is-click-through=\"true\"/><ui:caption name=\"b\" title=\"B\" "
           "is-click-through=\"true\"/></ui:view>"
           "<ui:view-state name=\"state-b\" state-name=\"b-state\" state-attrs=\"image-set-range\" "
           "image-set-range=\"B\"/></ui:button-ab>";
}

// A plain button whose two titles change places in "b-state". Reading "title-a" therefore shows
// whether the state has really been applied, beyond the flag being set.
std::string copyButton()
{
    return "<ui:button-base name=\"ab-copy\" placement=\"overlay\" outer-border=\"L60 T10\" width=\"36\" "
           "height=\"24\" title-a=\"A\" title-b=\"B\"><ui:view-state name=\"state-b\" state-name=\"b-state\" "
           "state-attrs=\"title-a title-b\" title-a=\"B\" title-b=\"A\"/></ui:button-base>";
}

// Opens the A/B button with the bridge and the plug-in control it works through, and reads states
// and attributes by path.
class ButtonABTest : public ControlWindowHarness
{
protected:
    // Without the copy button, a test can add it later and see whether it catches up.
    void open(bool withCopy = true)
    {
        openWindow(abButton() + (withCopy ? copyButton() : ""),
                   bridgeXml("ab-state-bridge", kAbState) +
                       "<ui:plugin-control name=\"plugin-control\" interface-client=\"ui.interface-client\" "
                       "param-registry=\"plugin.param-registry\"/>",
                   200, 60);
        ab = at<CButtonAB>("main.ab");
        ASSERT_NE(ab, nullptr);
        pump();
    }
    bool bState(const char* path) { return at<CView>(path)->isStateActive(CString("b-state")); }
    std::string attr(const char* path, const char* name)
    {
        return utf8(at<CObject>(path)->getAttrStringC(name));
    }
    // Counts the swap requests sent by the interface, so a state that was merely reported can be
    // told from one the user asked for.
    size_t swaps() { return Tap::get().count("ui> exchange-shadow-preset"); }

    CButtonAB* ab = nullptr;
};

// Gives the two states different contents, so that each swap can be seen in a real parameter as
// well as in the button.
TEST_F(ButtonABTest, TwoClicksSwapTwiceAndEndInA)
{
    open();
    ASSERT_NE(at<CParamBridge>("ab-state-bridge")->info(), nullptr);
    // Value 1 is copied to the other state and the live one is then set to 2. So A holds 2 and B
    // holds 1: the first click must make 1 live, the second 2 again.
    setAudio(kBands, {1});
    pump();
    ASSERT_EQ(firstLine(at<CObject>("plugin-control")->runEvent(CString("on-copy"))), "");
    setAudio(kBands, {2});
    pump();
    EXPECT_TRUE(ab->isStateA());
    // The letter of the live state has the colour "Selection", the other one "ButtonAB"; a click
    // exchanges them.
    EXPECT_EQ(attr("main.ab.labels.a", "color"), "Selection");

    click(20, 20);
    EXPECT_FALSE(ab->isStateA());
    EXPECT_EQ(swaps(), 1u);
    EXPECT_EQ(audioValue(kBands, 0), 1.0); // B's state is live
    EXPECT_EQ(audioValue(kAbState, 0), 1.0);
    EXPECT_TRUE(bState("main.ab"));
    EXPECT_TRUE(bState("main.ab-copy"));
    EXPECT_EQ(attr("main.ab-copy", "title-a"), "B");
    EXPECT_EQ(attr("main.ab.labels.a", "color"), "ButtonAB");
    EXPECT_EQ(attr("main.ab.labels.b", "color"), "Selection");

    click(20, 20);
    EXPECT_TRUE(ab->isStateA());
    EXPECT_EQ(swaps(), 2u);
    EXPECT_EQ(audioValue(kBands, 0), 2.0);
    EXPECT_EQ(audioValue(kAbState, 0), 0.0);
    EXPECT_FALSE(bState("main.ab"));
    EXPECT_FALSE(bState("main.ab-copy"));
    EXPECT_EQ(attr("main.ab-copy", "title-a"), "A");

    // The right button does not swap.
    click(20, 20, 3);
    EXPECT_EQ(swaps(), 2u);
}

// A state coming from the audio side must change the look of both buttons without a swap request
// or parameter message, since either would answer a report with a new change.
TEST_F(ButtonABTest, ReportedStateIsShownWithoutBeingSentBack)
{
    open();
    struct Case
    {
        double value;
        bool stateA;
    };
    // The value 1 comes twice, so a repeated report must leave the state at B and not toggle it.
    for (const Case& c : {Case{1.0, false}, Case{1.0, false}, Case{0.0, true}})
    {
        setAudio(kAbState, {c.value});
        pump();
        EXPECT_EQ(ab->isStateA(), c.stateA) << c.value;
        EXPECT_EQ(bState("main.ab-copy"), !c.stateA);
    }
    EXPECT_EQ(swaps(), 0u);
    EXPECT_EQ(Tap::get().count("ui> change-param"), 0u);
}

// The A/B button is already in B when its companion is created, so no further state change will
// come to inform the new button. It must take over the current state once it is ready.
TEST_F(ButtonABTest, CopyButtonMadeLaterCatchesUpWhenReady)
{
    open(false);
    setAudio(kAbState, {1.0});
    pump();
    EXPECT_FALSE(ab->isStateA());
    CObject* copy = nullptr;
    CAttrMap map;
    qrvAttrSetFromText(*qrvAttrMapGet(map, "placement"), CString("overlay"));
    ASSERT_EQ(firstLine(at<CView>("main")->createChild(&copy, CString("ui:button"), CString("ab-copy"), true,
                                                       &map)),
              "");
    pump();
    EXPECT_TRUE(bState("main.ab-copy"));
}

// While held, both letters get a border of 1 at the left and top and -1 at the right and bottom,
// which shifts them without changing their size. The release must clear the border again.
TEST_F(ButtonABTest, PressedLookMovesBothLetters)
{
    open();
    system->injectMouseMove(*window, pt(20, 20));
    system->injectMouseButton(*window, 1, true, pt(20, 20));
    pump();
    EXPECT_EQ(attr("main.ab.labels.a", "outer-border"), "LT1 BR-1");
    EXPECT_EQ(attr("main.ab.labels.b", "outer-border"), "LT1 BR-1");
    system->injectMouseButton(*window, 1, false, pt(20, 20));
    pump();
    EXPECT_EQ(attr("main.ab.labels.a", "outer-border"), "");
    EXPECT_EQ(attr("main.ab.labels.b", "outer-border"), "");
}

// The window has neither a plug-in control nor the copy button. The error is collected in a string
// because opening is expected to fail, and its text must name the control that could not be found.
TEST_F(ButtonABTest, MissingPartsStopInitialisation)
{
    std::string error;
    openEditor(viewSupportXml() +
                   "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"50\">" + abButton() +
                   "</ui:view>",
               true, &error);
    EXPECT_NE(error.find("ui.plugin-control"), std::string::npos) << error;
}

} // namespace
} // namespace uitest
