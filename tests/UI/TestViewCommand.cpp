// View commands on described trees: binding order, the actions of one run in their order,
// conditions, fixed and forwarded arguments, failures that stop the run, and unbinding under the
// trigger a command was bound under.
#include "ViewLayerTestSupport.h"

namespace qrv::viewtest
{
namespace
{

// Supplies the shared trigger: press runs mouse-press on a view and returns the error of the run,
// or null when all its commands succeeded. Paths given to view start below "ui", so "root.v" is
// the object "ui.root.v".
class ViewCommand : public ViewTreeTest
{
protected:
    CError* press(const char* path, CAttrMap* args = nullptr)
    {
        // Stands in when no arguments are passed, because runEvent takes a map by reference; it
        // must live until the call returns.
        CAttrMap empty;
        return view(path)->runEvent(CString("mouse-press"), args != nullptr ? *args : empty);
    }
};

TEST_F(ViewCommand, ActionsRunInOrderOnTheirTargets)
{
    // The target list of c1 names the view itself, its parent, an object that does not exist and
    // the window; the doubled space adds no target. Targets are resolved from the view, so "^" is
    // root.p. The parameter path is resolved from the command, so there "^" is the view and
    // "^.params" is the command's sibling.
    ASSERT_EQ(load(rootView(
                  "<test:view name=\"p\">"
                  "  <test:view name=\"v\">"
                  "    <ui:view-state name=\"s\" state-name=\"lit\" state-attrs=\"caption\" caption=\"Lit\"/>"
                  "    <core:object name=\"params\" popup-tag=\"ui:menu\">"
                  "      <ui:param-data name=\"p1\" attr=\"index\" value=\"3\"/>"
                  "      <ui:param-data name=\"p2\" attr=\"label\" value=\"two words\"/>"
                  "    </core:object>"
                  "    <ui:view-command name=\"c1\" on-event=\"mouse-press\" run-event=\"ping\" "
                  "        run-event-target=\". ^  nothing ui.win\" run-event-params=\"^.params\" "
                  "        run-event-forward-params=\"x missing\" set-state=\"lit\" state-target=\".\" "
                  "        set-attr=\"caption2\" set-attr-value=\"v2\" set-attr-target=\"^\" "
                  "        toggle-attr=\"flag\" toggle-attr-target=\"\"/>"
                  "    <ui:view-command name=\"c2\" on-event=\"mouse-press\" toggle-attr=\"flag2\" "
                  "        toggle-attr-target=\"no.such.object\" set-state=\"x\" state-target=\"ui.win\"/>"
                  "  </test:view>"
                  "</test:view>")),
              "");
    // Only x is both listed for forwarding and present. y is present but not listed, so it is
    // dropped; "missing" is listed but not present, so it is skipped without an error.
    CAttrMap args;
    args.set(CString("x"), CAttrValue::ofDouble(12.5));
    args.set(CString("y"), CAttrValue::ofInt(4));
    ASSERT_EQ(press("root.p.v", &args), nullptr) << "";
    // The fixed part joins the attribute on the params object itself with the attr and value pairs
    // of its children; the forwarded x is added to them.
    const std::string fixed = "index=3,label=two words,popup-tag=ui:menu,x=12.5000";
    EXPECT_EQ(calls().lines,
              (std::vector<std::string>{"ping ui.root.p.v [" + fixed + "]", "ping ui.root.p [" + fixed + "]",
                                        "ping ui.win [" + fixed + "]"}));
    const std::vector<std::string> log = logLines();
    // An unresolved target is logged and passed over, and the window named after it still gets the
    // event. The line is searched for because c2 has an unresolved target too.
    EXPECT_NE(
        std::find(log.begin(), log.end(), "Target not found: 'nothing' (command mouse-press) // ui.root.p.v"),
        log.end());
    CTestView* v = view("root.p.v");
    EXPECT_TRUE(v->isStateActive(CString("lit")));
    EXPECT_EQ(utf8(v->getAttrString("caption")), "Lit");
    EXPECT_EQ(utf8(view("root.p")->getAttrString("caption2")), "v2");
    // An absent switch toggles to the integer 1; an empty or unresolved target is the view itself.
    CAttrValue* flag = qrvAttrMapFind(v->attributes(), "flag");
    // The pointer is checked with ASSERT because the lines below read through it.
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->type, kAttrInt);
    EXPECT_EQ(flag->intForm, 1);
    EXPECT_EQ(v->getAttrInt("flag2"), 1);
    // The second press finds flag at 1 and turns it to 0. It passes no arguments, and x is gone
    // from the last line: forwarded values must not stay behind in the fixed parameters from one
    // run to the next.
    ASSERT_EQ(press("root.p.v"), nullptr);
    EXPECT_EQ(v->getAttrInt("flag"), 0);
    EXPECT_EQ(calls().lines.back(), "ping ui.win [index=3,label=two words,popup-tag=ui:menu]");
}

TEST_F(ViewCommand, ConditionsSkipCommandsAndAnimationsHoldThem)
{
    // c1 needs hover on, c2 needs it off, and c3 has no condition. The first press therefore pings
    // through c2 alone, while c3 shows that it ran by setting "done".
    ASSERT_EQ(load(rootView(
                  "<test:view name=\"v\" opacity=\"0\">"
                  "  <ui:view-state name=\"h\" state-name=\"hover\" state-attrs=\"opacity\" opacity=\"1\" "
                  "      duration=\"1\"/>"
                  "  <ui:view-command name=\"c1\" on-event=\"mouse-press\" condition-state-set=\"hover\" "
                  "      run-event=\"ping\" run-event-target=\".\"/>"
                  "  <ui:view-command name=\"c2\" on-event=\"mouse-press\" condition-state-unset=\"hover\" "
                  "      run-event=\"ping\" run-event-target=\"ui.win\"/>"
                  "  <ui:view-command name=\"c3\" on-event=\"mouse-press\" run-event-target=\"\" "
                  "      run-event=\"ping\" set-attr=\"done\" set-attr-value=\"yes\"/>"
                  "</test:view>")),
              "");
    render(0.01);
    calls().lines.clear();
    ASSERT_EQ(press("root.v"), nullptr);
    EXPECT_EQ(calls().lines, std::vector<std::string>{"ping ui.win []"});
    EXPECT_EQ(utf8(view("root.v")->getAttrString("done")), "yes");

    calls().lines.clear();
    // The fade starts at time 1 and lasts 1, so the press right after setState falls inside it. c2
    // is skipped because hover is already on, and c1 because the animation of that state is not
    // finished, so nobody is pinged.
    setTime(1.0);
    ASSERT_EQ(view("root.v")->setState(CString("hover")), nullptr);
    ASSERT_EQ(press("root.v"), nullptr);
    EXPECT_TRUE(calls().lines.empty()); // hover on, but its fade still runs
    // Takes the clock past the end of the fade, after which the condition of c1 holds.
    render(2.5);
    ASSERT_EQ(press("root.v"), nullptr);
    EXPECT_EQ(calls().lines, std::vector<std::string>{"ping ui.root.v []"});
}

TEST_F(ViewCommand, FailureStopsTheRun)
{
    // Each trigger covers one kind of failure. mouse-press fails in the receiver, mouse-release
    // names an event the receiver does not know, and mouse-cancel has a parameter object whose
    // child is not a parameter.
    ASSERT_EQ(
        load(rootView("<test:view name=\"v\">"
                      "  <ui:view-command name=\"c1\" on-event=\"mouse-press\" run-event=\"fail\" "
                      "      run-event-target=\".\" set-attr=\"after\" set-attr-value=\"1\"/>"
                      "  <ui:view-command name=\"c2\" on-event=\"mouse-press\" run-event=\"ping\" "
                      "      run-event-target=\".\"/>"
                      "  <ui:view-command name=\"c3\" on-event=\"mouse-release\" run-event=\"no-such-event\" "
                      "      run-event-target=\".\"/>"
                      "  <core:object name=\"bad\"><core:object name=\"x\"/></core:object>"
                      "  <ui:view-command name=\"c4\" on-event=\"mouse-cancel\" run-event=\"ping\" "
                      "      run-event-target=\"nothing\" run-event-params=\"^.bad\"/>"
                      "</test:view>")),
        "");
    const std::string error = allLines(press("root.v"));
    // The message comes first and the places the error passed through follow, so the start and the
    // source name are checked separately.
    EXPECT_EQ(error.rfind("event failed\n", 0), 0u) << error;
    EXPECT_NE(error.find("UI/CViewBaseState"), std::string::npos) << error;
    // Neither the ping of c2 nor the set-attr of c1 itself happens: the failure ends the current
    // command as well as the ones after it.
    EXPECT_EQ(calls().lines, std::vector<std::string>{"fail ui.root.v"});
    EXPECT_EQ(utf8(view("root.v")->getAttrString("after")), "");

    CAttrMap none;
    EXPECT_EQ(firstLine(view("root.v")->runEvent(CString("mouse-release"), none)),
              "Unknown event 'no-such-event'.");
    // The fixed arguments are checked even when the receiver is missing.
    EXPECT_EQ(firstLine(view("root.v")->runEvent(CString("mouse-cancel"))),
              "Unexpected tag 'core:object', expected <param>.");
    // A trigger without commands.
    EXPECT_EQ(view("root.v")->runCommand(CString("popup-result"), nullptr), nullptr);
}

TEST_F(ViewCommand, CommandsRunInBindingOrderAndUnbindWhenDetached)
{
    // The first command targets the window and the second the view, so the order of the two lines
    // gives the order of the commands.
    ASSERT_EQ(load(rootView("<test:view name=\"v\">"
                            "  <ui:view-command name=\"first\" on-event=\"mouse-press\" run-event=\"ping\" "
                            "      run-event-target=\"ui.win\"/>"
                            "  <ui:view-command name=\"second\" on-event=\"mouse-press\" run-event=\"ping\" "
                            "      run-event-target=\".\"/>"
                            "</test:view>")),
              "");
    ASSERT_NE(dynamic_cast<CViewCommand*>(root->findObject(CString("ui.root.v.first"))), nullptr);
    ASSERT_EQ(press("root.v"), nullptr);
    EXPECT_EQ(calls().lines, (std::vector<std::string>{"ping ui.win []", "ping ui.root.v []"}));
    // Destroying the command must also take it out of the view's list for the trigger; the second
    // command stays bound and still runs.
    root->findObject(CString("ui.root.v.first"))->destroy();
    calls().lines.clear();
    ASSERT_EQ(press("root.v"), nullptr);
    EXPECT_EQ(calls().lines, std::vector<std::string>{"ping ui.root.v []"});
}

// A command whose "on-event" changed after binding is unbound under the trigger it was bound under:
// running the old trigger afterwards must not reach the freed command.
TEST_F(ViewCommand, ChangedOnEventStillUnbindsTheBoundTrigger)
{
    ASSERT_EQ(load(rootView("<test:view name=\"v\">"
                            "  <ui:view-command name=\"cmd\" on-event=\"mouse-press\" run-event=\"ping\" "
                            "      run-event-target=\".\"/>"
                            "</test:view>")),
              "");
    auto* command = dynamic_cast<CViewCommand*>(root->findObject(CString("ui.root.v.cmd")));
    ASSERT_NE(command, nullptr);
    // Changes the attribute only: the binding keeps the trigger it was made with, which is what
    // boundTrigger reports.
    ASSERT_EQ(command->setAttributeText(CString("on-event"), CString("mouse-release"), true), nullptr);
    EXPECT_EQ(utf8(command->boundTrigger()), "mouse-press");
    command->destroy();
    SViewStateData* d = view("root.v")->stateData();
    ASSERT_NE(d, nullptr);
    // It was the only command for this trigger, so the whole map entry goes with it.
    EXPECT_EQ(d->commandMap.find(CString("mouse-press")), nullptr);
    EXPECT_EQ(press("root.v"), nullptr);
    EXPECT_TRUE(calls().lines.empty());
}

TEST_F(ViewCommand, CommandUnderANonViewFailsItsInit)
{
    // Commands are bound on their parent, so a parent that is not a view makes the load fail.
    EXPECT_EQ(load(rootView("") + "<core:object name=\"box\"><ui:view-command name=\"c\" on-event=\"x\"/>"
                                  "</core:object>"),
              "Parent object is not a view.");
}

} // namespace
} // namespace qrv::viewtest
