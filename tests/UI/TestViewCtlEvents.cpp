// The control-event layer: the input switches, the events that run their bound commands, the hover
// state kept by mouse-enter and mouse-exit, and releasing the key focus.
#include "ViewLayerTestSupport.h"

namespace qrv::viewtest
{
namespace
{

class ViewCtlEvents : public ViewTreeTest
{
};

TEST_F(ViewCtlEvents, SwitchesAreReadAtInitAndClickThroughFollowsItsAttribute)
{
    // Both "true" and "1" switch a flag on. v uses the plural spelling of the hover attribute and
    // w the singular one, so the pair shows which name is read.
    ASSERT_EQ(load(rootView("<test:view name=\"v\" is-click-through=\"true\" is-focusable=\"1\" "
                            "    is-intercepting=\"true\" is-intercepting-allow-childs=\"true\" "
                            "    is-intercepting-hover-others=\"true\"/>"
                            "<test:view name=\"w\" is-intercepting-hover-other=\"true\"/>")),
              "");
    CTestView* v = view("root.v");
    EXPECT_TRUE(v->clickThrough());
    EXPECT_TRUE(v->focusable());
    EXPECT_TRUE(v->intercepting());
    EXPECT_TRUE(v->interceptingAllowChilds());
    // The attribute's name is singular; the plural names nothing.
    EXPECT_FALSE(v->interceptingHoverOther());
    EXPECT_TRUE(view("root.w")->interceptingHoverOther());

    EXPECT_EQ(v->setAttributeText(CString("is-click-through"), CString("false"), true), nullptr);
    EXPECT_FALSE(v->clickThrough());
    // The switch is already off here, so this shows only that an unknown word does not turn it on.
    EXPECT_EQ(v->setAttributeText(CString("is-click-through"), CString("maybe"), true), nullptr);
    EXPECT_FALSE(v->clickThrough());
    EXPECT_EQ(v->setAttributeText(CString("is-click-through"), CString("1"), true), nullptr);
    EXPECT_TRUE(v->clickThrough());
    // Unlike click-through, this switch keeps the value read at init: changing the attribute later
    // has no effect on it.
    EXPECT_EQ(v->setAttributeText(CString("is-intercepting"), CString("false"), true), nullptr);
    EXPECT_TRUE(v->intercepting());
}

TEST_F(ViewCtlEvents, EventsRunTheirCommandsAndSwitchHover)
{
    // Binds one command to each of the 19 triggers, named c0 to c18, also to those whose events
    // run nothing. A row with runs set to false thus shows that the event ignores a bound command,
    // not that there was none to run. All commands ping the window, so each one also writes its
    // own trigger into "last" to tell them apart.
    std::string commands;
    const char* const triggers[] = {"blur",
                                    "focus",
                                    "key-press",
                                    "key-release",
                                    "mouse-cancel",
                                    "mouse-cancel-r",
                                    "mouse-enter",
                                    "mouse-enter-top",
                                    "mouse-exit",
                                    "mouse-exit-top",
                                    "mouse-top-exit",
                                    "mouse-move",
                                    "mouse-press",
                                    "mouse-press-r",
                                    "mouse-release",
                                    "mouse-release-r",
                                    "mouse-wheel",
                                    "mouse-xbutton-press",
                                    "mouse-xbutton-release"};
    int n = 0;
    for (const char* trigger : triggers)
        commands += "<ui:view-command name=\"c" + std::to_string(n++) + "\" on-event=\"" + trigger +
                    "\" run-event=\"ping\" run-event-target=\"ui.win\" run-event-forward-params=\"x y\" "
                    "set-attr=\"last\" set-attr-value=\"" +
                    trigger + "\"/>";
    ASSERT_EQ(load(rootView("<test:view name=\"v\">" + commands + "</test:view>")), "");
    CTestView* v = view("root.v");
    struct Case
    {
        const char* event;
        bool runs;
    };
    // The rows share one view and run in order: mouse-enter has to come before mouse-exit, or the
    // check that hover went off would pass without hover ever having been on.
    const Case cases[] = {
        {"blur", false},
        {"focus", false},
        {"key-press", false},
        {"key-release", false},
        {"mouse-cancel", true},
        {"mouse-cancel-r", true},
        {"mouse-enter", true},
        {"mouse-enter-top", false},
        {"mouse-exit", true},
        {"mouse-exit-top", false},
        {"mouse-top-exit", false},
        {"mouse-move", true},
        {"mouse-press", true},
        {"mouse-press-r", true},
        {"mouse-release", true},
        {"mouse-release-r", true},
        {"mouse-wheel", false},
        {"mouse-xbutton-press", false},
        {"mouse-xbutton-release", false},
    };
    for (const Case& c : cases)
    {
        // Emptied for each row, so that the comparison sees the calls of this event alone.
        calls().lines.clear();
        CAttrMap args;
        args.set(CString("x"), CAttrValue::ofDouble(3.0));
        args.set(CString("y"), CAttrValue::ofDouble(4.5));
        // Events that run no command still have to be known and succeed, so a null result is
        // expected for every row.
        ASSERT_EQ(v->runEvent(CString(c.event), args), nullptr) << c.event;
        // Holds the expected argument text, not a yes or no. The cancel events and those starting
        // with "mouse-e", which are enter and exit, run their commands without arguments although
        // x and y were passed in; the other running events hand both on. For rows that run nothing
        // the text is not used.
        const std::string takesArgs = std::string(c.event).rfind("mouse-cancel", 0) == 0 ||
                                              std::string(c.event).rfind("mouse-e", 0) == 0
                                          ? "[]"
                                          : "[x=3.0000,y=4.5000]";
        if (c.runs)
        {
            EXPECT_EQ(calls().lines, std::vector<std::string>{"ping ui.win " + takesArgs}) << c.event;
            // The ping line reads the same for several events; this shows that the command of the
            // right trigger ran.
            EXPECT_EQ(utf8(v->getAttrString("last")), c.event);
        }
        else
        {
            EXPECT_TRUE(calls().lines.empty()) << c.event;
        }
        if (std::string(c.event) == "mouse-enter")
        {
            EXPECT_TRUE(v->isStateActive(CString("hover")));
        }
        if (std::string(c.event) == "mouse-exit")
        {
            EXPECT_FALSE(v->isStateActive(CString("hover")));
        }
    }
    // By name without arguments: the forwarded parameters are simply absent.
    calls().lines.clear();
    // The commands list x and y for forwarding, but a listed parameter that was not passed is no
    // error.
    ASSERT_EQ(v->runEvent(CString("mouse-press")), nullptr);
    EXPECT_EQ(calls().lines, std::vector<std::string>{"ping ui.win []"});
}

TEST_F(ViewCtlEvents, FailingEnterCommandsLeaveHoverOff)
{
    // The command on mouse-exit runs only while hover is on. It can fire at all only because exit
    // runs its commands first and switches the state off afterwards.
    ASSERT_EQ(load(rootView("<test:view name=\"v\">"
                            "  <ui:view-command name=\"c\" on-event=\"mouse-enter\" run-event=\"fail\" "
                            "      run-event-target=\".\"/>"
                            "  <ui:view-command name=\"d\" on-event=\"mouse-exit\" run-event=\"fail\" "
                            "      run-event-target=\".\" condition-state-set=\"hover\"/>"
                            "</test:view>")),
              "");
    CTestView* v = view("root.v");
    // Enter also runs its commands before it touches the state, so their error returns early and
    // hover is never set.
    const std::string error = allLines(v->runEvent(CString("mouse-enter")));
    EXPECT_EQ(error.rfind("event failed\n", 0), 0u) << error;
    EXPECT_NE(error.find("UI/CViewBaseCtlEvents"), std::string::npos) << error;
    EXPECT_FALSE(v->isStateActive(CString("hover")));

    // Hover set by hand: a failing exit command keeps it on.
    ASSERT_EQ(v->setState(CString("hover")), nullptr);
    // The error shows that the condition on hover still held when the exit command ran.
    EXPECT_EQ(firstLine(v->runEvent(CString("mouse-exit"))), "event failed");
    EXPECT_TRUE(v->isStateActive(CString("hover")));
}

TEST_F(ViewCtlEvents, ReleaseFocusRunsFocusLostOnTheWindow)
{
    ASSERT_EQ(load(rootView("<test:view name=\"v\"/>")), "");
    // The view has no window attribute of its own; the window is found through the root view, and
    // focus-lost runs there, not on the view.
    ASSERT_EQ(view("root.v")->releaseFocus(), nullptr);
    EXPECT_EQ(calls().lines, std::vector<std::string>{"focus-lost ui.win"});
    calls().lines.clear();
    // Points the root at a window that does not exist. The next call follows the changed
    // attribute, finds no window and returns without an error, having run nothing.
    ASSERT_EQ(view("root")->setAttributeText(CString("window"), CString("ui.gone"), true), nullptr);
    ASSERT_EQ(view("root.v")->releaseFocus(), nullptr);
    EXPECT_TRUE(calls().lines.empty());
}

} // namespace
} // namespace qrv::viewtest
