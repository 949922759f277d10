// The undo group of gestures over several handles: titles, empty gestures, merging and clean-up on
// the product's undo history.
#include "UI/CUIParamUndoGroup.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Fixture with one editor holding several handles, on which the tests run an undo group directly,
// without a controller. gain0 and gain1 share one bridge but select different channel groups, so a
// title can be checked for one parameter in two groups.
class UndoGroupTest : public UIParamHarness
{
protected:
    void SetUp() override
    {
        UIParamHarness::SetUp();
        std::string xml;
        for (const char* name : {"outgain", "valve-fx", "xover-freq", "xover-type"})
            xml += bridgeXml(name, std::string(kModule) + name);
        xml += "<test:owner name=\"owner\">"
               "<ui:ui-param name=\"gain0\" bridge=\"ui.outgain\"/>"
               "<ui:ui-param name=\"gain1\" bridge=\"ui.outgain\" group-selector=\"1\"/>"
               "<ui:ui-param name=\"fx0\" bridge=\"ui.valve-fx\"/>"
               "<ui:ui-param name=\"freq\" bridge=\"ui.xover-freq\"/>"
               "<ui:ui-param name=\"xtype\" bridge=\"ui.xover-type\"/>"
               "</test:owner>";
        openEditor(xml);
    }
    CUIParam* handle(const std::string& name) { return at<CUIParam>("owner." + name); }

    /// One gesture as a controller runs it: every handle joins the group and sets a value.
    void gesture(CUIParamUndoGroup& group, const std::vector<std::pair<std::string, double>>& edits)
    {
        for (const auto& [name, norm] : edits)
        {
            CUIParam* p = handle(name);
            // Joining comes before the change is opened: addParam() puts the group's undo id on
            // the handle's bridge, and the change has to run under that id.
            group.addParam(p);
            p->openChangeGroup(0, -1, nullptr, true);
            SUIParamValues v;
            v[0] = norm;
            p->setNormValues(0, -1, v);
            p->endChange(true);
        }
    }
};

TEST_F(UndoGroupTest, TitlesNameTheChangedParametersAndTheirGroups)
{
    struct Case
    {
        std::vector<std::pair<std::string, double>> edits;
        std::string given;
        std::string title;
    };
    // The cases share one instance, so the values differ from case to case to make each gesture a
    // real change. Without a given title the first parameter's name is used; a given one replaces
    // the name but keeps the group numbers, as in "Both (1)". Frequency and type carry no number.
    const Case cases[] = {
        {{{"gain0", 0.9}}, "", "Out Gain change (1)"},
        {{{"freq", 0.3}, {"xtype", 0.3}}, "", "X-over Freq change"},
        {{{"gain0", 0.2}, {"fx0", 0.2}}, "Both", "Both (1)"},
        {{{"gain0", 0.8}, {"fx0", 0.8}}, "", "Out Gain change (1)"},
        {{{"freq", 0.6}, {"xtype", 0.6}}, "Pair", "Pair"},
        {{{"gain0", 0.4}, {"gain1", 0.4}}, "", "Out Gain change (1) (2)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        CUIParamUndoGroup group;
        group.init(client());
        gesture(group, c.edits);
        // Taken after the gesture but before finish(), which is the step that adds the entry.
        const size_t before = history().size();
        group.finish(CString(c.given.c_str()));
        pump();
        ASSERT_EQ(history().size(), before + 1);
        EXPECT_EQ(history().back(), c.title);
        // finish() leaves the group ready for the next gesture: no handles, but a new undo id
        // already prepared. That id counts as pending until close() gives it up, hence the 0
        // further down.
        EXPECT_TRUE(group.params().empty());
        EXPECT_TRUE(group.noGroupSuffix());
        EXPECT_NE(group.undoId(), -1);
        group.close();
        pump();
        EXPECT_EQ(base->getPendingUndoCount(), 0);
    }
}

// A gesture that also moves its parameter in other channel groups (as a multi-change display has
// it) names every group it wrote, and only those.
TEST_F(UndoGroupTest, TitlesNameEveryGroupTheGestureWrote)
{
    struct Case
    {
        std::vector<int32_t> alsoGroups;
        std::string title;
    };
    // Groups given as 3, 2 appear as (3) (4): the title lists them in ascending order, counted
    // from 1.
    const Case cases[] = {
        {{2}, "Out Gain change (1) (3)"},
        {{3, 2}, "Out Gain change (1) (3) (4)"},
        {{}, "Out Gain change (1)"},
    };
    double norm = 0.2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        CUIParamUndoGroup group;
        group.init(client());
        CUIParam* p = handle("gain0");
        group.addParam(p);
        // The extra groups are announced when the change is opened; the loop below then writes to
        // each of them.
        p->openChangeGroup(0, -1, &c.alsoGroups, true);
        SUIParamValues v;
        // Goes up by 0.1 per case, from 0.3 to 0.5, so no case repeats the value before it.
        v[0] = norm += 0.1;
        p->setNormValues(0, -1, v);
        for (const int32_t g : c.alsoGroups)
            p->setNormValues(0, g, v);
        p->endChange(true);
        group.finish(CString());
        pump();
        EXPECT_EQ(history().back(), c.title);
        group.close();
        pump();
    }
}

// Joining sets the undo id on the bridge even though no value follows, so finish() has to take it
// off again.
TEST_F(UndoGroupTest, AGestureThatChangesNothingLeavesNoEntry)
{
    CUIParamUndoGroup group;
    group.init(client());
    group.addParam(handle("gain0"));
    // Adding the same handle twice keeps a single entry.
    group.addParam(handle("gain0"));
    EXPECT_EQ(group.params().size(), 1u);
    EXPECT_EQ(handle("gain0")->bridge()->undoId(), group.undoId());
    const size_t before = history().size();
    Tap::get().lines.clear();
    group.finish(CString("Nothing"));
    pump();
    EXPECT_EQ(history().size(), before);
    // An unused id is removed and never submitted, even though a title was given.
    EXPECT_EQ(Tap::get().count("ui> remove-undo-data"), 1u);
    EXPECT_EQ(Tap::get().count("ui> submit-undo-data"), 0u);
    EXPECT_EQ(handle("gain0")->bridge()->undoId(), -1);
    // The one still pending is the id that finish() prepared for the next gesture.
    EXPECT_EQ(base->getPendingUndoCount(), 1);
}

// restart() ends the running gesture and prepares the next. The second gesture on the same
// parameter joins the line of the first, so the history grows by one in total while the instance
// ends at the later value, 0.6.
TEST_F(UndoGroupTest, RestartedGesturesOnOneParameterMergeIntoOneLine)
{
    CUIParamUndoGroup group;
    group.init(client());
    group.restart();
    const size_t before = history().size();
    gesture(group, {{"fx0", 0.3}});
    group.restart();
    pump();
    ASSERT_EQ(history().size(), before + 1);
    gesture(group, {{"fx0", 0.6}});
    group.restart();
    pump();
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Valve FX change (1)");
    EXPECT_NEAR(audioValue(std::string(kModule) + "valve-fx", 0, 0), 0.6, 1e-9);
}

// The inner block ends the group's life without a call to close(), so its destructor has to give
// up the last id.
TEST_F(UndoGroupTest, ResetAndOwnersEndLeaveNothingPendingAndNoClientDoesNothing)
{
    {
        CUIParamUndoGroup group;
        group.init(client());
        gesture(group, {{"gain0", 0.1}});
        const size_t before = history().size();
        group.reset();
        pump();
        EXPECT_EQ(history().size(), before);
        EXPECT_TRUE(group.params().empty());
        // reset() drops the gesture without an entry but, like finish(), leaves one id prepared.
        EXPECT_EQ(base->getPendingUndoCount(), 1);
    }
    pump();
    EXPECT_EQ(base->getPendingUndoCount(), 0);
    Tap::get().lines.clear();
    CUIParamUndoGroup idle;
    // Without a client the calls do nothing: no handle is kept, no id is taken and nothing is
    // logged.
    idle.init(nullptr);
    idle.addParam(handle("gain0"));
    idle.finish(CString("x"));
    idle.restart();
    idle.reset();
    EXPECT_TRUE(idle.params().empty());
    EXPECT_EQ(idle.undoId(), -1);
    EXPECT_TRUE(Tap::get().lines.empty());
}

} // namespace
} // namespace uitest
