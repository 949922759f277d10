// The state switch on bridges of the product's parameters: the condition parser and its messages,
// evaluation with rounding, the default union, the order of states, state-tag rebuilds, changes
// before the switch is started, bridges named relative to the switch, and changes dispatched
// together: applied once, with one layout pass for the views they hide.
#include "UI/CStateSwitch.h"
#include "ControlWindowSupport.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Drives a state switch from audio values and reads back what it does to other objects. A test
// builds an editor from markup with `open` or `openWindow`, sets parameter values, lets them reach
// the editor through `gain`, `pump` or a direct connector poll, then checks attributes, rebuilt
// objects or view areas. The order matters: a value set on the audio side is seen by the switch
// only after such a pump or poll. Objects are looked up by path after a change, since a state tag
// may have replaced them. The view tests at the end use a real window to check layout and hover.
class StateSwitchTest : public UIParamHarness
{
protected:
    /// A bridge "ui.g" on the out gain, a plain object "ui.box" and a switch "ui.sw".
    CObject* open(const std::string& switchAttrs, const std::string& states, std::string* error = nullptr,
                  const std::string& extra = "")
    {
        // `extra` goes in ahead of the switch, so templates, holders and further bridges precede
        // the states that name them. Without an `error` pointer the caller cannot read a failure
        // text.
        return openEditor(bridgeXml("g", kOutGain) + "<core:object name=\"box\"/>" + extra +
                              "<ui:state-switch name=\"sw\" " + switchAttrs + ">" + states +
                              "</ui:state-switch>",
                          true, error);
    }
    static std::string state(const std::string& cond, const std::string& attrs,
                             const std::string& target = "ui.box")
    {
        // `cond` and `attrs` are pasted in unescaped. A condition that joins two terms therefore
        // has to be written with the XML entity for the ampersand, and `attrs` must be complete
        // name and value pairs.
        return "<ui:state-data if=\"" + cond + "\" state-target=\"" + target + "\" " + attrs + "/>";
    }
    std::string boxAttr(const char* name)
    {
        CAttrValue* v = qrvAttrMapFind(ui(".box")->attributes(), name);
        return v == nullptr ? "<none>" : utf8(qrvAttrGetString(*v));
    }
    void gain(const std::vector<double>& values)
    {
        // The values are those of consecutive elements of group 0: {5.0, 3.0} puts 5.0 in element
        // 0 and 3.0 in element 1. The pump makes the switch's answer readable as soon as this
        // returns.
        setAudio(kOutGain, values, 0);
        pump();
    }
};

TEST_F(StateSwitchTest, ParserErrorsCarryTheirTexts)
{
    struct Case
    {
        const char* switchAttrs;
        std::string states;
        const char* message;
    };
    // The first seven rows fail on the condition, the last two on the attributes of the state. A
    // bare "1" needs a bridge from the switch itself, which is why the second row has none and the
    // third supplies one. The messages quote the condition after XML decoding, so the escaped
    // ampersands come back as '&&'.
    const Case cases[] = {
        {"", state("ui.g=b=1", "state-attrs=\"m\" m=\"1\""), "Invalid 'if' attribute syntax."},
        {"", state("1", "state-attrs=\"m\" m=\"1\""), "Default bridge name is not set."},
        {"bridge=\"ui.g\"", state("a=", "state-attrs=\"m\" m=\"1\""), "Invalid integer value 'a'"},
        {"", state("ui.g=!", "state-attrs=\"m\" m=\"1\""), "Value list cannot be empty: 'ui.g=!'"},
        {"", state("ui.g=1 !2", "state-attrs=\"m\" m=\"1\""),
         "The '!' sign is only allowed before the list of "
         "values: '1 !2'"},
        {"", state("|||", "state-attrs=\"m\" m=\"1\""), "Condition group list cannot be empty: '|||'"},
        {"", state("ui.g=1|&amp;&amp;", "state-attrs=\"m\" m=\"1\""), "Condition list cannot be empty: '&&'"},
        {"", state("ui.g=1", "state-attrs=\"if\""),
         "Reserved attribute name specified in "
         "state-attrs "
         "in ui.sw.s"},
        {"", state("ui.g=1", ""),
         "Both state-attrs and state-tag are empty in "
         "ui.sw.s"},
    };
    for (const Case& c : cases)
    {
        std::string states = c.states;
        // The first blank follows the element's tag name, so the name attribute lands there. The
        // last two messages need it: they identify the state as ui.sw.s.
        states.insert(states.find(' '), " name=\"s\"");
        std::string error;
        CObject* editor = open(c.switchAttrs, states, &error);
        // Only a part of the error is compared, so text around the message does not matter.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.states << " gave " << error;
        // Closed inside the loop because the next case builds objects with the same names.
        closeEditor(editor);
    }
}

TEST_F(StateSwitchTest, ValuesRoundHalfAwayFromZeroAndTheDefaultIsTheUnionOfStatesWithoutCondition)
{
    // The first two conditions are bare values and use the switch's own bridge. The third names
    // its bridge, and the [1] makes it look at element 1. The last two states have no condition;
    // together they form the default, which holds when none of the others does.
    open("bridge=\"ui.g\"", state("2", "state-attrs=\"m\" m=\"two\"") +
                                state("-2", "state-attrs=\"m\" m=\"minus\"") +
                                state("ui.g=0|ui.g[1]=3", "state-attrs=\"m\" m=\"zero-or-3\"") +
                                state("", "state-attrs=\"m d\" m=\"none\" d=\"first\"") +
                                state("", "state-attrs=\"d\" d=\"second\""));
    struct Case
    {
        std::vector<double> values;
        const char* m;
    };
    // Worked through: 1.5 rounds to 2 and -1.5 to -2, away from zero; 0.49 rounds to 0. With 5 in
    // element 0 the result hangs on element 1, where 2.6 becomes 3 and matches, while 2.4 becomes
    // 2 and leaves the default.
    const Case cases[] = {
        {{1.5, 0.0}, "two"},       {{-1.5, 0.0}, "minus"},    {{0.49, 1.0}, "zero-or-3"},
        {{5.0, 3.0}, "zero-or-3"}, {{5.0, 2.6}, "zero-or-3"}, {{5.0, 2.4}, "none"},
    };
    for (const Case& c : cases)
    {
        gain(c.values);
        EXPECT_EQ(boxAttr("m"), c.m) << c.values[0] << " " << c.values[1];
    }
    // Both default states set d. In their union the later one overrides the earlier, while m from
    // the first is kept.
    EXPECT_EQ(boxAttr("d"), "second");
}

TEST_F(StateSwitchTest, NegationsAndTheLaterStateWins)
{
    // The two signs in "!=!1" do not cancel out: the term means "not 1", otherwise the second
    // state could not hold at 4. The values after "=" are alternatives separated by a blank.
    open("", state("ui.g != 7", "state-attrs=\"m\" m=\"not-seven\"") +
                 state("ui.g!=!1 &amp; ui.g=3 4", "state-attrs=\"m n\" m=\"three-or-four\" n=\"x\"") +
                 state("", "state-attrs=\"m\" m=\"none\""));
    // At 7 the first state is ruled out, and the second fails because 7 is neither 3 nor 4.
    gain({7.0});
    EXPECT_EQ(boxAttr("m"), "none");
    gain({1.0});
    EXPECT_EQ(boxAttr("m"), "not-seven");
    // Both conditional states hold at 4 and both set m. The one declared later decides.
    gain({4.0});
    EXPECT_EQ(boxAttr("m"), "three-or-four");
    EXPECT_EQ(boxAttr("n"), "x");
}

TEST_F(StateSwitchTest, ChangesBeforeTheStartChangeNothing)
{
    open("", state("ui.g=7", "state-attrs=\"m\" m=\"seven\"") + state("", "state-attrs=\"m\" m=\"other\""));
    auto* sw = at<CStateSwitch>("sw");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(boxAttr("m"), "other");
    // The state is saved so that the switch can be put back exactly as it was once the early
    // change has gone by.
    const int32_t started = sw->state();
    sw->setState(kObjectChildrenInitialised);
    gain({7.0});
    EXPECT_EQ(boxAttr("m"), "other");
    sw->setState(started);
    // 6.8 differs from the 7.0 already stored but rounds to 7, so it is a new change that the
    // restarted switch has to pick up.
    gain({6.8});
    EXPECT_EQ(boxAttr("m"), "seven");
}

TEST_F(StateSwitchTest, RelativeBridgeNamesEvaluate)
{
    open("", state("^g=1", "state-attrs=\"m\" m=\"one\"") + state("", "state-attrs=\"m\" m=\"other\""));
    auto* sw = at<CStateSwitch>("sw");
    ASSERT_NE(sw, nullptr);
    // The map is keyed by the resolved full name, so "^g" written in the condition is found under
    // "ui.g".
    EXPECT_EQ(sw->uiParams.count("ui.g"), 1u);
    gain({1.0});
    EXPECT_EQ(boxAttr("m"), "one");
    gain({0.0});
    EXPECT_EQ(boxAttr("m"), "other");
}

TEST_F(StateSwitchTest, AStateTagRebuildsTheTargetsAndSkipsMissingOnes)
{
    const std::string templates = "<template name=\"t-a\"><core:object kind=\"a\"/></template>"
                                  "<template name=\"t-b\"><core:object kind=\"b\"/></template>"
                                  "<core:object name=\"holder\"><core:object name=\"w\" kind=\"original\"/>"
                                  "</core:object>";
    // The first state has no target of its own and falls back on the switch's list, in which
    // ui.gone does not exist. The second names its target and also sets an attribute on the object
    // it has just rebuilt.
    open("target=\"ui.holder.w ui.gone\"",
         "<ui:state-data if=\"ui.g=7\" state-tag=\"t-a\"/>"
         "<ui:state-data if=\"ui.g=8\" state-tag=\"t-b\" state-target=\"ui.holder.w\" state-attrs=\"extra\" "
         "extra=\"yes\"/>",
         nullptr, templates);
    // Looks the object up anew at each call. A rebuild replaces it, so a pointer kept from before
    // would no longer be valid.
    auto kind = [&]
    {
        CObject* w = ui(".holder.w");
        return w == nullptr ? std::string("<gone>") : utf8(w->getAttrString("kind"));
    };
    EXPECT_EQ(kind(), "original");
    gain({7.0});
    EXPECT_EQ(kind(), "a");
    gain({8.0});
    EXPECT_EQ(kind(), "b");
    // The attribute is on the new object, which shows that attributes are applied after the
    // rebuild, not to the object it replaced.
    EXPECT_EQ(utf8(ui(".holder.w")->getAttrString("extra")), "yes");
    EXPECT_EQ(utf8(at<CStateSwitch>("sw")->currentStateTag), "t-b");
    // No state holds and the default has no tag: the targets stay as they are.
    gain({0.0});
    EXPECT_EQ(kind(), "b");
}

TEST_F(StateSwitchTest, ChangesDispatchedTogetherApplyOnceTheStatesOfTheLastValues)
{
    const std::string mute = "plugin.modMain.modPelorix.outmute";
    const std::string templates = "<template name=\"t-a\"><core:object kind=\"a\"/></template>"
                                  "<template name=\"t-b\"><core:object kind=\"b\"/></template>"
                                  "<core:object name=\"holder\"><core:object name=\"w\" kind=\"original\"/>"
                                  "</core:object>";
    // The tag "t-b" holds while exactly one of the two values is 1.
    open("target=\"ui.holder.w\"",
         state("ui.g=1 &amp; ui.h=0|ui.g=0 &amp; ui.h=1", "state-tag=\"t-b\" state-attrs=\"m\" m=\"one\"") +
             "<ui:state-data state-tag=\"t-a\" state-target=\"ui.box\" state-attrs=\"m\" m=\"none\"/>",
         nullptr, bridgeXml("h", mute) + templates);
    auto* sw = at<CStateSwitch>("sw");
    ASSERT_NE(sw, nullptr);
    // Not pumped by itself: the pump inside `gain` delivers both zeros, which match neither group
    // of the condition and so select the default.
    setAudio(mute, {0.0});
    gain({0.0});
    CObject* first = ui(".holder.w");
    ASSERT_NE(first, nullptr);
    // The tag rebuilt the switch's own target although the state names ui.box as its state-target.
    // That target receives only the attributes.
    ASSERT_EQ(utf8(first->getAttrString("kind")), "a");
    // A rebuilt target may come back at the same address: a mark tells them apart.
    ASSERT_EQ(first->setAttributeText(CString("mark"), CString("kept"), true), nullptr);
    // Both values reach the editor in one poll: in either order the tag would go to "t-b" and back
    // between them. Applied once at the end, the target is not rebuilt at all.
    setAudio(kOutGain, {1.0});
    // No pump between the two writes, so both are still waiting when the poll runs. Taken one by
    // one they would pass from 0 and 0 through 1 and 0, which selects "t-b", to 1 and 1, which
    // selects the default again.
    setAudio(mute, {1.0});
    auto* connector = dynamic_cast<CTapConnector*>(ui(".interface-client-connector"));
    ASSERT_NE(connector, nullptr);
    // The qualified call runs this class's own poll directly, bypassing any override further down.
    // One call is one dispatch.
    ASSERT_EQ(connector->CParamInterfaceClientConnectorUni::poll(), nullptr);
    ASSERT_NE(ui(".holder.w"), nullptr);
    EXPECT_EQ(utf8(ui(".holder.w")->getAttrString("mark")), "kept");
    EXPECT_EQ(boxAttr("m"), "none");
    EXPECT_EQ(utf8(sw->currentStateTag), "t-a");
    // A batch that ends in the other state applies it.
    setAudio(kOutGain, {0.0});
    // The values end at 0 and 1, which satisfies the second group of the condition.
    setAudio(mute, {1.0});
    ASSERT_EQ(connector->CParamInterfaceClientConnectorUni::poll(), nullptr);
    ASSERT_NE(ui(".holder.w"), nullptr);
    EXPECT_EQ(utf8(ui(".holder.w")->getAttrString("kind")), "b");
    EXPECT_EQ(boxAttr("m"), "one");
    // A change outside any dispatch applies at once.
    ASSERT_EQ(sw->uiParams.count("ui.g"), 1u);
    // This takes the values from 0 and 1 to 1 and 1, so the default applies. The checks follow
    // without a pump or poll, which proves the change was applied inside this call.
    sw->uiParams["ui.g"]->setValueFromText(0, CString("1"), 0);
    EXPECT_EQ(utf8(ui(".holder.w")->getAttrString("kind")), "a");
    EXPECT_EQ(boxAttr("m"), "none");
}

} // namespace
} // namespace uitest

namespace uitest
{
namespace
{

TEST_F(StateSwitchTest, ATrailingBlankInStateAttrsAddsAnEmptyName)
{
    open("", state("", "state-attrs=\"m \" m=\"set\""));
    EXPECT_EQ(boxAttr("m"), "set");
    auto* sw = at<CStateSwitch>("sw");
    ASSERT_NE(sw, nullptr);
    // The blank splits the list into "m" and an empty name. The state has no attribute under that
    // name, so the entry exists with type none instead of being dropped.
    CAttrValue* empty = qrvAttrMapFind(sw->defaultState.targetAttrs["ui.box"], "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, kAttrNone);
}

class StateSwitchViewTest : public ControlWindowHarness
{
};

TEST_F(StateSwitchViewTest, ViewsHiddenByOneBatchAreLaidOutOnceWhenItEnds)
{
    const std::string mute = "plugin.modMain.modPelorix.outmute";
    auto box = [](const char* name) {
        return std::string("<ui:view name=\"") + name +
               "\" placement=\"inline\" width=\"20\" height=\"10\"/>";
    };
    // Two switches, each hiding its own view of a row: the last view moves for each.
    auto hider = [](const char* name, const char* bridge, const char* target)
    {
        // The default state has to set is-hidden back to 0 explicitly, as leaving a state does not
        // by itself restore what it changed.
        return std::string("<ui:state-switch name=\"") + name + "\"><ui:state-data if=\"" + bridge +
               "=1\" state-target=\"" + target +
               "\" state-attrs=\"is-hidden\" is-hidden=\"1\"/>"
               "<ui:state-data state-target=\"" +
               target +
               "\" state-attrs=\"is-hidden\" is-hidden=\"0\"/>"
               "</ui:state-switch>";
    };
    openWindow(box("a") + box("c") + box("d") + hider("sa", "ui.g", "ui.main.a") +
                   hider("sc", "ui.h", "ui.main.c"),
               bridgeXml("g", kOutGain) + bridgeXml("h", mute) +
                   "<test:listener name=\"rec\" listen=\"ui.main.d\" events=\"view-area-update\"/>");
    // Starts with both views shown, whatever the parameters held before.
    setAudio(mute, {0.0});
    setAudio(kOutGain, {0.0});
    pump();
    auto* d = at<CView>("main.d");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->runEvent(CString("request-view-area-updates")), nullptr);
    // Three widths of 20 make a row of 60 centred on 100: it starts at 70, and the third view
    // stands at 110.
    ASSERT_EQ(d->viewArea()->totalRect().x, 110.0); // the row is centred
    auto* rec = at<CListener>("rec");
    ASSERT_NE(rec, nullptr);
    // Drains the events still queued from opening, so the count taken next is a firm base.
    loop->runUntilIdle();
    const int before = rec->events;

    setAudio(kOutGain, {1.0});
    setAudio(mute, {1.0});
    auto* connector = dynamic_cast<CTapConnector*>(ui(".interface-client-connector"));
    ASSERT_NE(connector, nullptr);
    ASSERT_EQ(connector->CParamInterfaceClientConnectorUni::poll(), nullptr);
    EXPECT_FALSE(at<CView>("main.a")->viewArea()->isVisible());
    EXPECT_FALSE(at<CView>("main.c")->viewArea()->isVisible());
    // With d alone the row is 20 wide and starts at 90. Hiding just one view would have left d at
    // 100, a position the listener must not be told about.
    EXPECT_EQ(d->viewArea()->totalRect().x, 90.0);
    loop->runUntilIdle();
    EXPECT_EQ(rec->events, before + 1);

    // Outside a dispatch a view is laid out at once.
    ASSERT_EQ(at<CView>("main.a")->setAttributeText(CString("is-hidden"), CString("0"), true), nullptr);
    // The row is now 40 wide and starts at 80, with d in second place at 100. Read before the loop
    // runs, so the layout was done within the attribute call.
    EXPECT_EQ(d->viewArea()->totalRect().x, 100.0);
    loop->runUntilIdle();
    EXPECT_EQ(rec->events, before + 2);
}

TEST_F(StateSwitchViewTest, AViewShownUnderTheMouseByABatchTakesTheHoverWhenItEnds)
{
    openWindow("<ui:view name=\"a\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"40\" "
               "height=\"40\" is-hidden=\"1\"/>"
               "<ui:state-switch name=\"sa\"><ui:state-data if=\"ui.g=1\" state-target=\"ui.main.a\" "
               "state-attrs=\"is-hidden\" is-hidden=\"0\"/><ui:state-data state-target=\"ui.main.a\" "
               "state-attrs=\"is-hidden\" is-hidden=\"1\"/></ui:state-switch>",
               bridgeXml("g", kOutGain));
    setAudio(kOutGain, {0.0});
    pump();
    // The point lies inside the area of the hidden view, which spans 10 to 50 both ways. While
    // that view is hidden the hover goes to its parent.
    system->injectMouseMove(*window, pt(20, 20));
    pump();
    auto* shared = at<CWindowSharedData>("window-shared-data");
    ASSERT_NE(shared, nullptr);
    ASSERT_FALSE(shared->hoverChain.empty());
    ASSERT_EQ(utf8(*shared->hoverChain[0]), "ui.main");

    setAudio(kOutGain, {1.0});
    auto* connector = dynamic_cast<CTapConnector*>(ui(".interface-client-connector"));
    ASSERT_NE(connector, nullptr);
    // No mouse event follows, so the new hover can only come from the end of this dispatch.
    ASSERT_EQ(connector->CParamInterfaceClientConnectorUni::poll(), nullptr);
    EXPECT_TRUE(at<CView>("main.a")->viewArea()->isVisible());
    ASSERT_FALSE(shared->hoverChain.empty());
    EXPECT_EQ(utf8(*shared->hoverChain[0]), "ui.main.a");
}

} // namespace
} // namespace uitest
