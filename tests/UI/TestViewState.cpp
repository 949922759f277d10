// View states on described trees: declaration and its errors, colour-state composition, restoring
// the base values, value morphs on the eased curve, the queued crossfade and "state-ready", all timed
// by the window's "render" on a manual clock.
#include <cmath>

#include "ViewLayerTestSupport.h"

namespace qrv::viewtest
{
namespace
{

// Fixture for view states on trees built from XML text. Each test loads a tree, expecting an empty
// error text, then switches states on a view. Time moves only through setTime, which sets the
// clock alone, and render, which sets it and lets running morphs step. Times are absolute seconds,
// so a test that starts a morph at 1.0 must render at 1.0 plus the elapsed time.
class ViewState : public ViewTreeTest
{
protected:
    SViewStateData* data(const char* path) { return view(path)->stateData(); }
    // Looks up the view's registrations, keyed first by the sender's name and then by the event.
    // Tests use it to see that a view hears the window's "render" just as long as something is
    // morphing.
    bool listensToWindow(const char* path)
    {
        auto* node = view(path)->listenRegistrations().find(CString("ui.win"));
        return node != nullptr && node->value.find(CString("render")) != nullptr;
    }
    // Half a sine wave moved into 0..1: 0 gives 0, 0.5 gives 0.5, 1 gives 1. It is flat at both
    // ends, so 0.25 gives only about 0.146.
    static double eased(double x) { return (std::sin(x * M_PI - M_PI / 2) + 1) / 2; }
};

TEST_F(ViewState, OpacityMorphFollowsTheEasedCurveAndEndsWithStateReady)
{
    ASSERT_EQ(
        load(rootView("<test:view name=\"v\" opacity=\"0\">"
                      "  <ui:view-state name=\"s\" state-name=\"on\" state-attrs=\"opacity\" opacity=\"1\" "
                      "                 duration=\"0.2\"/>"
                      "  <ui:view-command name=\"ready\" on-event=\"state-ready\" run-event=\"ping\" "
                      "                   run-event-target=\".\"/>"
                      "</test:view>")),
        "");
    render(0.01); // ends the zero-length morph of the initial apply
    // The initial apply can already have logged a "ping"; clearing here makes the later count of 1
    // belong to this morph alone.
    calls().lines.clear();
    CTestView* v = view("root.v");
    // The clock must stand at 1.0 before setState, because the morph takes its start time from it
    // and the samples below are offsets from 1.0.
    setTime(1.0);
    ASSERT_EQ(v->setState(CString("on")), nullptr);
    EXPECT_DOUBLE_EQ(v->opacity(), 0.0);
    EXPECT_TRUE(listensToWindow("root.v"));
    // With a duration of 0.2 these are 0.25, 0.5 and 0.75 of the way.
    const double samples[] = {0.05, 0.1, 0.15};
    for (double dt : samples)
    {
        render(1.0 + dt);
        EXPECT_NEAR(v->opacity(), eased(dt / 0.2), 1e-9) << dt;
    }
    // The view still shows the last sample, eased(0.75) = (sin(pi/4) + 1) / 2. Writing it as a
    // literal checks the curve without relying on the helper.
    EXPECT_NEAR(v->opacity(), 0.8535533905932737, 1e-9);
    EXPECT_FALSE(calls().has("ping ui.root.v []"));
    // The end is at 1.2, so this render lies past it. The value must land exactly on the target,
    // the event fires once, and the view stops listening to the window.
    render(1.25);
    EXPECT_DOUBLE_EQ(v->opacity(), 1.0);
    EXPECT_EQ(calls().count("ping ui.root.v []"), 1);
    EXPECT_FALSE(listensToWindow("root.v"));

    // Decreasing values are not animated: the first step writes the target.
    setTime(2.0);
    // No render follows, so the 0 read next was written by unsetState itself.
    ASSERT_EQ(v->unsetState(CString("on")), nullptr);
    EXPECT_DOUBLE_EQ(v->opacity(), 0.0);
}

TEST_F(ViewState, PercentMorphsAndMixedForms)
{
    ASSERT_EQ(load(rootView(
                  "<test:view name=\"v\" width=\"50%\" height=\"10\">"
                  "  <ui:view-state name=\"half\" state-name=\"half\" state-attrs=\"width\" width=\"100%\" "
                  "                 duration=\"1\"/>"
                  "  <ui:view-state name=\"fixed\" state-name=\"fixed\" state-attrs=\"height\" "
                  "                 height=\"40%\" duration=\"1\"/>"
                  "  <ui:view-state name=\"endless\" state-name=\"endless\" state-attrs=\"opacity\" "
                  "                 opacity=\"0.5\" duration=\"1e999\"/>"
                  "</test:view>",
                  "width=\"200\" height=\"200\"")),
              "");
    render(0.01);
    CTestView* v = view("root.v");
    setTime(1.0);
    ASSERT_EQ(v->setState(CString("half")), nullptr);
    // Half of the one second has passed and eased(0.5) is 0.5, so the width is 50 + (100 - 50) *
    // 0.5 = 75. It is written back as percent text with four decimals, which keeps the area in
    // ratio form during the morph.
    render(1.5);
    EXPECT_EQ(utf8(v->getAttrString("width")), "75.0000%");
    EXPECT_EQ(v->viewArea()->widthKind(), CViewArea::kSizeRatio);

    // "10" and "40%" cannot be blended: the target is written at once, in its own form.
    ASSERT_EQ(v->setState(CString("fixed")), nullptr);
    EXPECT_EQ(utf8(v->getAttrString("height")), "40%");
    EXPECT_EQ(v->viewArea()->heightKind(), CViewArea::kSizeRatio);
    // Morph slots are picked by index: 2 goes with height here, 0 with opacity below.
    EXPECT_EQ(v->stateData()->morphs[2].finished, 1);

    // A duration that is no finite number does not keep the morph running for ever. (The last active
    // state in name order gives the durations, so it is the only one.)
    ASSERT_EQ(v->unsetState(CString("half fixed"), true), nullptr);
    // 1e999 is beyond the range of a double. The next render, just 0.1 s later, must finish the
    // morph on its target of 0.5.
    ASSERT_EQ(v->setState(CString("endless")), nullptr);
    render(1.6);
    EXPECT_EQ(v->stateData()->morphs[0].finished, 1);
    EXPECT_DOUBLE_EQ(v->opacity(), 0.5);
}

TEST_F(ViewState, ColorStatesComposeInNameOrder)
{
    ASSERT_EQ(load(rootView("<test:view name=\"a\" has-view-states=\"true\">"
                            "  <ui:view-state name=\"s1\" state-name=\"active\" state-attrs=\"color-state\" "
                            "                 color-state=\"Active\"/>"
                            "  <ui:view-state name=\"s2\" state-name=\"hover\" state-attrs=\"color-state\" "
                            "                 color-state=\"Hover\"/>"
                            "</test:view>"
                            "<test:view name=\"b\" color-state=\"Base\">"
                            "  <ui:view-state name=\"s1\" state-name=\"focus\" state-attrs=\"color-state\" "
                            "                 color-state=\"/Hover\"/>"
                            "  <ui:view-state name=\"s2\" state-name=\"hover\" state-attrs=\"color-state\" "
                            "                 color-state=\"/Hover\"/>"
                            "  <ui:view-state name=\"s3\" state-name=\"sel\" state-attrs=\"color-state\" "
                            "                 color-state=\"Sel\"/>"
                            "</test:view>")),
              "");
    // One row: the view, the states to switch on, and the key and composed colour state expected
    // afterwards. The key is the active names joined by blanks; the colour state starts from the
    // view's own and goes through the active states in name order, so "sel" on b gives "Base" +
    // "Sel".
    struct Case
    {
        const char* view;
        const char* states;
        const char* key;
        const char* colorState;
    };
    const Case cases[] = {
        {"root.a", "active hover", "active hover", "ActiveHover"},
        {"root.a", "hover", "hover", "Hover"},
        {"root.b", "", "", "Base"},
        {"root.b", "sel", "sel", "BaseSel"},
        {"root.b", "focus hover", "focus hover", "Hover"},
        // "/Hover" replaces what the states before it produced; later states append.
        {"root.b", "focus sel", "focus sel", "HoverSel"},
    };
    for (const Case& c : cases)
    {
        CTestView* v = view(c.view);
        // setState adds to the names already active, so the set is emptied directly to keep a row
        // from inheriting the states of the row before.
        v->stateData()->activeStates.clear();
        ASSERT_EQ(v->setState(CString(c.states), true), nullptr);
        // An empty text names no state, so this row also goes through unsetState, with a name that
        // is not active.
        if (c.states[0] == 0)
        {
            ASSERT_EQ(v->unsetState(CString("x"), true), nullptr);
        }
        render(0.01);
        EXPECT_EQ(utf8(v->stateData()->from.stateKey), c.key) << c.view << " " << c.states;
        EXPECT_EQ(utf8(v->stateData()->from.colorState), c.colorState) << c.view << " " << c.states;
    }
}

TEST_F(ViewState, UnsettingEveryStateRestoresTheBaseValues)
{
    ASSERT_EQ(
        load(rootView("<test:view name=\"v\" caption=\"base\" count=\"3\">"
                      "  <ui:view-state name=\"x\" state-name=\"x\" state-attrs=\"caption count extra  \" "
                      "                 caption=\"X\" count=\"7\" extra=\"e\"/>"
                      "  <ui:view-state name=\"y\" state-name=\"y\" state-attrs=\"caption\" caption=\"Y\"/>"
                      "</test:view>")),
        "");
    CTestView* v = view("root.v");
    ASSERT_EQ(v->setState(CString("x y")), nullptr);
    // The later state in name order wins.
    EXPECT_EQ(utf8(v->getAttrString("caption")), "Y");
    EXPECT_EQ(v->getAttrInt("count"), 7);
    EXPECT_EQ(utf8(v->getAttrString("extra")), "e");
    // Doubled and trailing blanks name nothing.
    EXPECT_EQ(qrvAttrMapFind(v->attributes(), ""), nullptr);
    // The names are given in the opposite order to setState; the result does not depend on it.
    // "extra" had no value on the view before the states, so it reads back empty rather than as
    // "e".
    ASSERT_EQ(v->unsetState(CString("y x")), nullptr);
    EXPECT_EQ(utf8(v->getAttrString("caption")), "base");
    EXPECT_EQ(v->getAttrInt("count"), 3);
    EXPECT_EQ(utf8(v->getAttrString("extra")), "");

    // toggleState: the whole text is never one active name, so several names are all set.
    ASSERT_EQ(v->setState(CString("x")), nullptr);
    ASSERT_EQ(v->toggleState(CString("x y")), nullptr);
    EXPECT_TRUE(v->isStateActive(CString("x")));
    EXPECT_TRUE(v->isStateActive(CString("y")));
    // A single name that is active is switched off, in contrast to the list above.
    ASSERT_EQ(v->toggleState(CString("y")), nullptr);
    EXPECT_FALSE(v->isStateActive(CString("y")));

    // The events by name take the argument "state".
    CAttrMap args;
    args.set(CString("state"), CAttrValue::ofString(CString("y")));
    ASSERT_EQ(v->runEvent(CString("set-state"), args), nullptr);
    EXPECT_EQ(utf8(v->getAttrString("caption")), "Y");
    // State x is still active from the toggles, so caption falls back to its "X" and not to
    // "base".
    ASSERT_EQ(v->runEvent(CString("unset-state"), args), nullptr);
    EXPECT_EQ(utf8(v->getAttrString("caption")), "X");
}

TEST_F(ViewState, ViewsWithoutStateDataIgnoreSwitches)
{
    // The view has neither has-view-states nor a declared state, so no state data is created.
    // Switching must then succeed without an error and must not create the data as a side effect.
    ASSERT_EQ(load(rootView("<test:view name=\"v\"/>")), "");
    CTestView* v = view("root.v");
    EXPECT_EQ(v->setState(CString("a")), nullptr);
    EXPECT_EQ(v->unsetState(CString("a")), nullptr);
    EXPECT_EQ(v->toggleState(CString("a")), nullptr);
    EXPECT_EQ(v->runCommand(CString("mouse-press"), nullptr), nullptr);
    EXPECT_EQ(v->stateData(), nullptr);
    CViewBaseState* root = view("root");
    EXPECT_EQ(root->stateData(), nullptr);
}

TEST_F(ViewState, CrossfadeRequestWaitsForTheRunningOne)
{
    ASSERT_EQ(load(rootView("<test:view name=\"v\" has-view-states=\"true\">"
                            "  <ui:view-state name=\"a\" state-name=\"a\" state-attrs=\"color-state\" "
                            "                 color-state=\"A\" morph-duration=\"1\"/>"
                            "  <ui:view-state name=\"b\" state-name=\"b\" state-attrs=\"color-state\" "
                            "                 color-state=\"B\" morph-duration=\"1\"/>"
                            "  <ui:view-command name=\"ready\" on-event=\"state-ready\" run-event=\"ping\" "
                            "                   run-event-target=\".\"/>"
                            "</test:view>")),
              "");
    // The initial look equals the shown one: "state-ready" at once, nothing to animate.
    EXPECT_EQ(calls().count("ping ui.root.v []"), 1);
    calls().lines.clear();
    CTestView* v = view("root.v");
    SViewStateData* d = v->stateData();

    ASSERT_EQ(v->setState(CString("a")), nullptr);
    setTime(0.3);
    ASSERT_EQ(v->setState(CString("b")), nullptr);
    // While the fade to "a" runs, the new request is parked in next and to stays untouched;
    // replacing to would make the picture jump.
    EXPECT_EQ(utf8(d->to.stateKey), "a");
    EXPECT_EQ(utf8(d->next.stateKey), "a b");
    EXPECT_EQ(utf8(d->next.colorState), "AB");
    // No render happened at 0.3, so setState itself brought the progress up to date, to about
    // 0.206.
    EXPECT_NEAR(d->progress, eased(0.3), 1e-12);

    render(0.5);
    EXPECT_EQ(utf8(d->from.stateKey), "");
    EXPECT_EQ(utf8(d->to.stateKey), "a");
    EXPECT_NEAR(d->progress, 0.5, 1e-12);
    // At 0.99 of the one second the eased progress is about 0.9998, which already counts as
    // finished. The parked look moves into to and its fade starts at 0.99, which is why 1.49 below
    // is exactly halfway.
    render(0.99);
    EXPECT_EQ(utf8(d->from.stateKey), "a");
    EXPECT_EQ(utf8(d->to.stateKey), "a b");
    EXPECT_EQ(d->progress, 0.0);
    render(1.49);
    EXPECT_NEAR(d->progress, 0.5, 1e-12);
    EXPECT_EQ(d->colorMorphRunning, 1);
    // The second fade has arrived, but "state-ready" is not sent yet; the render at 2.05 ends the
    // morph, sends it and drops the registration.
    render(2.0);
    EXPECT_EQ(utf8(d->from.colorState), "AB");
    EXPECT_FALSE(calls().has("ping ui.root.v []"));
    render(2.05);
    EXPECT_EQ(d->colorMorphRunning, 0);
    EXPECT_EQ(calls().count("ping ui.root.v []"), 1);
    EXPECT_FALSE(listensToWindow("root.v"));

    // An undeclared name still changes the key: a crossfade between two equal looks.
    ASSERT_EQ(v->setState(CString("ghost")), nullptr);
    EXPECT_EQ(d->colorMorphRunning, 1);
    EXPECT_EQ(utf8(d->to.stateKey), "a b ghost");
    EXPECT_EQ(utf8(d->to.colorState), utf8(d->from.colorState));
}

TEST_F(ViewState, DeclarationErrors)
{
    struct Case
    {
        const char* stateXml;
        const char* error;
    };
    const Case cases[] = {
        {"<ui:view-state name=\"s\" state-name=\"x\"/>", "The state-attrs attribute is empty in ui.root.v.s"},
        {"<ui:view-state name=\"s\" state-name=\"x\" state-attrs=\"caption duration\"/>",
         "Reserved attribute name specified in state-attrs in "
         "ui.root.v.s"},
        {"<ui:view-state name=\"s\" state-attrs=\"caption\"/>", "State name is empty."},
    };
    for (const Case& c : cases)
    {
        // Every case needs a fresh tree. The calls stay paired: the framework has run SetUp before
        // the body and runs TearDown after the last SetUp here.
        TearDown();
        SetUp();
        EXPECT_EQ(load(rootView("<test:view name=\"v\">" + std::string(c.stateXml) + "</test:view>")),
                  c.error);
    }
    TearDown();
    SetUp();
    // The box stands beside the root view, so the state's parent is a plain object.
    EXPECT_EQ(load(rootView("") + "<core:object name=\"box\"><ui:view-state name=\"s\" state-name=\"x\" "
                                  "state-attrs=\"a\"/></core:object>"),
              "Parent object is not a view.");
}

TEST_F(ViewState, StateUnregistersUnderTheNameItRegistered)
{
    ASSERT_EQ(
        load(rootView("<test:view name=\"v\">"
                      "  <ui:view-state name=\"s\" state-name=\"on\" state-attrs=\"caption\" caption=\"On\"/>"
                      "</test:view>")),
        "");
    auto* state = dynamic_cast<CViewState*>(root->findObject(CString("ui.root.v.s")));
    ASSERT_NE(state, nullptr);
    SViewStateData* d = view("root.v")->stateData();
    ASSERT_NE(d->declaredStates.find(CString("on")), nullptr);
    ASSERT_EQ(view("root.v")->setState(CString("on")), nullptr);
    // The attribute changes after the state has registered as "on". Destroying it must remove the
    // entry under "on"; looking up "renamed" would leave an entry for a destroyed state.
    ASSERT_EQ(state->setAttributeText(CString("state-name"), CString("renamed"), true), nullptr);
    state->destroy();
    EXPECT_EQ(d->declaredStates.find(CString("on")), nullptr);
    // The name stays active, now undeclared.
    EXPECT_TRUE(view("root.v")->isStateActive(CString("on")));
    // Another switch makes the view work out its attributes again. "on" no longer supplies a
    // caption and the view had none of its own, so the text becomes empty.
    ASSERT_EQ(view("root.v")->setState(CString("other")), nullptr);
    EXPECT_EQ(utf8(view("root.v")->getAttrString("caption")), "");
}

} // namespace
} // namespace qrv::viewtest
