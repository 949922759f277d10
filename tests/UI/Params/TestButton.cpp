// The button on the product's instance in a headless window: toggles bound to the bypass parameter,
// the look table, list buttons with their popup and stepping, the shared-attribute toggle, the
// template fragment and the OK button on the manual clock.
#include <unistd.h>

#include <cstdio>

#include "Core/CSharedAttribute.h"
#include "Other/CImageSet.h"
#include "UI/CIntervalTimer.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CButtonOK.h"
#include "ControlWindowSupport.h"

namespace uitest
{
namespace
{

// Path of the bypass parameter. The tests read it with audioValue, change it with setAudio, and
// give it to controls as "ui.bypass-bridge" through bridgeXml.
const char* const kBypass = "plugin.modMain.bypass-enable";

/// The children of the button template: its view states, shadows and label.
std::string templateChildren()
{
    // Cuts out the text between the opening and closing ui:button-base tags of the template. The
    // search for the closing angle bracket starts at the tag itself, so the template's attributes
    // are skipped and button() can write its own. This relies on no attribute value of that tag
    // holding such a bracket.
    const std::string t = templatesOf(QRV_BUTTON_TEMPLATES);
    const size_t open = t.find("<ui:button-base");
    const size_t begin = t.find('>', open) + 1;
    const size_t end = t.find("</ui:button-base>");
    return t.substr(begin, end - begin);
}

/// A button of the template's look at (x, y), 60 x 24, with extra attributes and children.
std::string button(const std::string& name, int x, int y, const std::string& attrs = "",
                   const std::string& children = "", const char* tag = "ui:button-base")
{
    // The extra children come after the template's own, so a test can add parameter handles and
    // commands without losing the label and shadows. With overlay placement, x and y are window
    // pixels: a button at (10, 10) covers 10 to 70 across and 10 to 34 down, which is why the
    // tests click at (20, 20).
    return std::string("<") + tag + " name=\"" + name + "\" placement=\"overlay\" outer-border=\"L" +
           std::to_string(x) + " T" + std::to_string(y) +
           "\" width=\"60\" height=\"24\" is-x-button-allowed=\"true\" " + attrs + ">" + templateChildren() +
           children + "</" + tag + ">";
}

// Builds a command child that reacts to one event of its button. The name comes from the event, so
// two commands for the same event in one button would share a name.
std::string command(const std::string& on, const std::string& what)
{
    // A command that runs an event needs a target; one that sets or toggles an attribute is left
    // as it is. So "toggle-attr" gets nothing added, "run-event" alone gets the target ".", and
    // recordResults keeps its own "ui.rec". Searching for "run-event=" with the equals sign keeps
    // "run-event-params" from matching.
    const bool targeted =
        what.find("run-event=") == std::string::npos || what.find("run-event-target") != std::string::npos;
    return "<ui:view-command name=\"c-" + on + "\" on-event=\"" + on + "\" " + what +
           (targeted ? "" : " run-event-target=\".\"") + "/>";
}

/// Records the "popup-result" of a button in the listener "ui.rec".
std::string recordResults()
{
    // Forwarding "index" is what lets the tests read the chosen item from the listener's
    // lastIndex. They preset that field to -2, so -2 after an action means that no result arrived.
    return command("popup-result", "run-event=\"seen\" run-event-target=\"ui.rec\" "
                                   "run-event-forward-params=\"index combine-changes\"");
}

// Supplies the two templates a list button looks up by tag: the value list named in its
// "dynlist-value-list-tag", and the popup window named by "popup-tag" in openList.
std::string listTemplates()
{
    return "<template name=\"ui:dynlist-value-list\"><ui:dynlist-value-list/></template>"
           "<template name=\"ui:win-test-list\"><ui:view is-root-view=\"true\" width=\"60\" height=\"40\" "
           "is-popup-window=\"true\" window-alignment=\"bottom\">" +
           windowRendererXml(true) + "</ui:view></template>";
}

// Short access to the controls under "main", plus wrappers that turn errors into text. An empty
// string from run() or set() means success, so a failed comparison prints the message itself.
class ButtonTest : public ControlWindowHarness
{
protected:
    CButton* b(const std::string& name) { return at<CButton>("main." + name); }
    CListener* rec() { return at<CListener>("rec"); }
    // Replaces the contents of a value list and pumps, so that the button bound to it has caught
    // up before the caller checks it. A failed ASSERT in here leaves this helper but not the
    // calling test.
    void setItems(const std::vector<std::string>& items, const char* list = "items")
    {
        CStringList l;
        for (const std::string& s : items)
            qrvStringListAdd(l, CString(s.c_str()));
        ASSERT_EQ(at<CValueList>(list)->setValues(l), nullptr);
        pump();
    }
    // Runs an event directly on an object, without pointer input. With no arguments given, an
    // empty local map stands in, since runEvent takes a map by reference.
    std::string run(CObject* object, const char* event, CAttrMap* arguments = nullptr)
    {
        CAttrMap none;
        return firstLine(object->runEvent(CString(event), arguments != nullptr ? *arguments : none));
    }
    std::string set(CObject* object, const char* attr, const char* text)
    {
        return firstLine(object->setAttributeText(CString(attr), CString(text), true));
    }
    // The count is cumulative. To show that an action sent nothing, take a reading before it and
    // compare afterwards.
    size_t changeMessages() { return Tap::get().count("ui> change-param"); }
};

// Checks the mapping from tag to class, then builds a button from the "ui:button" template at run
// time. That one gets no attributes from button(), so the values read back come from the template.
TEST_F(ButtonTest, EachTagBuildsItsClassAndTheTemplateCarriesItsValues)
{
    openWindow(button("plain", 0, 0) + button("ok", 70, 0, "", "", "ui:button-ok"));
    ASSERT_NE(b("plain"), nullptr);
    EXPECT_NE(at<CButtonOK>("main.ok"), nullptr);

    CButton* made = nullptr;
    ASSERT_EQ(firstLine(at<CView>("main")->createChild(&made, CString("ui:button"), CString("made"), true)),
              "");
    ASSERT_NE(made, nullptr);
    for (const auto& [attr, value] :
         std::vector<std::pair<const char*, const char*>>{{"placement", "inline"},
                                                          {"width", "compact"},
                                                          {"height", "24"},
                                                          {"is-x-button-allowed", "true"},
                                                          {"pic-alignment-h", "left"},
                                                          {"text-alignment", "center"},
                                                          {"inner-border", "LR5"}})
        EXPECT_EQ(utf8(made->getAttrStringC(attr)), value) << attr;
    EXPECT_NE(made->findChild(CString("shadow-light")), nullptr);
    EXPECT_NE(made->findChild(CString("shadow-hard")), nullptr);
    CObject* label = made->findChild(CString("label"));
    ASSERT_NE(label, nullptr);
    // The title is set on the button and read from its label child, which shows that the template
    // links the two.
    EXPECT_EQ(set(made, "title", "Go"), "");
    EXPECT_EQ(utf8(label->getAttrString("title")), "Go");
    // An active button hides its hard shadow through the shared attribute.
    EXPECT_EQ(set(made, "is-active", "true"), "");
    // Two steps are checked: the button first raises its own "is-shadow-hidden", and the shadow
    // child then takes that over as "is-hidden".
    EXPECT_EQ(made->getAttrInt("is-shadow-hidden"), 1);
    EXPECT_EQ(made->findChild(CString("shadow-hard"))->getAttrInt("is-hidden"), 1);
}

// Follows one change in both directions. A click toggles "is-active", and the parameter handle
// turns that into a single gesture with one history entry. A change from the audio side then has
// to reach the button without causing another message, which would otherwise echo back and forth.
TEST_F(ButtonTest, BypassToggleWritesOnceAndFollowsTheAudioSideWithoutWritingBack)
{
    openWindow(button("bypass", 10, 10, "",
                      "<ui:ui-param name=\"ui-param-activity\" bridge=\"ui.bypass-bridge\"/>" +
                          command("mouse-release", "toggle-attr=\"is-active\"")),
               bridgeXml("bypass-bridge", kBypass));
    CButton* toggle = b("bypass");
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->disabled());
    const size_t historyBefore = history().size();
    ASSERT_EQ(audioValue(kBypass, 0), 0.0);

    // Press and release inside the button; the release runs the bound toggle command.
    click(20, 20);
    EXPECT_TRUE(toggle->active());
    EXPECT_TRUE(toggle->isStateActive(CString("active")));
    EXPECT_EQ(audioValue(kBypass, 0), 1.0);
    EXPECT_EQ(history().size(), historyBefore + 1);
    EXPECT_EQ(instance->begins, 1);
    EXPECT_EQ(instance->ends, 1);

    // Baseline for the way back: after the audio side reports 0, the message count, the history
    // and the number of begun gestures must be unchanged.
    const size_t sent = changeMessages();
    setAudio(kBypass, {0.0});
    pump();
    EXPECT_FALSE(toggle->active());
    EXPECT_FALSE(toggle->isStateActive(CString("active")));
    EXPECT_EQ(toggle->getAttrInt("is-active"), 0);
    EXPECT_EQ(changeMessages(), sent);
    EXPECT_EQ(history().size(), historyBefore + 1);
    EXPECT_EQ(instance->begins, 1);
}

// The button is on when the value rounds to something other than zero, with halves going away from
// zero. So 0.5 and -0.5 both switch it on, while 0.4 and -0.4 leave it off. The row for -0.5 also
// shows that a negative value counts as on.
TEST_F(ButtonTest, ParameterValuesRoundToTheOnState)
{
    openWindow(
        button("t", 10, 10, "",
               "<ui:ui-param name=\"ui-param-activity\" is-simple-attr=\"true\" simple-min-value=\"-1\" "
               "simple-max-value=\"1\"/>"));
    CButton* t = b("t");
    ASSERT_NE(t, nullptr);
    CUIParam* param = at<CUIParam>("main.t.ui-param-activity");
    ASSERT_NE(param, nullptr);
    for (const auto& [value, on] : std::vector<std::pair<double, bool>>{
             {0.4, false}, {0.5, true}, {0.0, false}, {-0.5, true}, {-0.4, false}})
    {
        // The handle's own range is -1..1: write the normalized position of the value.
        SUIParamValues v;
        // Maps -1..1 onto 0..1: the value -0.5 is written as 0.25, 0.4 as 0.7 and 0.5 as 0.75.
        v[0] = (value + 1.0) / 2.0;
        param->setNormValues(0, -1, v);
        // A handle on its own attribute does not announce changes; deliver one as a bridge would.
        ASSERT_EQ(t->handleUIParam(param, 0, 1), nullptr);
        EXPECT_EQ(t->active(), on) << value;
        EXPECT_EQ(t->isStateActive(CString("active")), on) << value;
    }
}

// Separates three things that are easily mixed up: the stored "is-active", the visual state
// "active" and the hidden shadow. The listener on "plain" counts how often the visual state is
// announced.
TEST_F(ButtonTest, LookOfActiveInverseAndCheckbox)
{
    openWindow(button("plain", 0, 0) + button("inverse", 0, 30, "is-inverse=\"true\"") +
                   button("checkbox", 0, 60, "is-checkbox=\"true\""),
               "<test:listener name=\"rec\" listen=\"ui.main.plain\" events=\"state-changed\"/>");
    // An inverse button that is off already shows the active look as soon as the window is open,
    // before anything is set.
    EXPECT_TRUE(b("inverse")->isStateActive(CString("active")));
    struct Case
    {
        const char* name;
        bool active;
        bool shownActive;
        int shadowHidden;
    };
    // The shadow follows the stored value, not the look: "inverse" when off looks active but keeps
    // its shadow, and when on looks inactive and hides it. A checkbox keeps its shadow in both
    // states.
    for (const Case& c : {Case{"plain", true, true, 1}, Case{"plain", false, false, 0},
                          Case{"inverse", false, true, 0}, Case{"inverse", true, false, 1},
                          Case{"checkbox", true, true, 0}, Case{"checkbox", false, false, 0}})
    {
        EXPECT_EQ(set(b(c.name), "is-active", c.active ? "1" : "0"), "");
        EXPECT_EQ(b(c.name)->isStateActive(CString("active")), c.shownActive) << c.name << c.active;
        EXPECT_EQ(b(c.name)->getAttrInt("is-shadow-hidden"), c.shadowHidden) << c.name << c.active;
    }
    // plain went on, then off: two events; the same value again sends none.
    EXPECT_EQ(rec()->events, 2);
    // Setting the value it already has must not count as a change, so the total stays at two.
    EXPECT_EQ(set(b("plain"), "is-active", "0"), "");
    EXPECT_EQ(rec()->events, 2);
    // A style without shadows hides them whatever the state.
    EXPECT_EQ(set(b("checkbox"), "ui-style-shadow-hidden", "1"), "");
    EXPECT_EQ(b("checkbox")->getAttrInt("is-shadow-hidden"), 1);
}

// Covers hover and pushed states, right clicks with and without permission, and a button inside a
// disabled parent.
TEST_F(ButtonTest, PointerStatesAndRightClicks)
{
    // "left" and "right" bind the same right-press command and differ in "is-right-click-allowed",
    // so "seen-r" tells whether the event was let through. "left" spans x from 10 to 70 and
    // "right" from 80 to 140, hence the clicks at 20 and 90.
    openWindow(
        button("left", 10, 10, "",
               command("mouse-press-r", "set-attr=\"seen-r\" set-attr-value=\"1\"") +
                   command("mouse-enter", "toggle-attr=\"enters\"")) +
        button("right", 80, 10, "is-right-click-allowed=\"true\"",
               command("mouse-press-r", "set-attr=\"seen-r\" set-attr-value=\"1\"")) +
        "<ui:view name=\"off\" placement=\"overlay\" outer-border=\"T50\" width=\"200\" height=\"40\" "
        "is-disabled=\"true\">" +
        button("inner", 10, 5, "", command("mouse-enter", "set-attr=\"entered\" set-attr-value=\"1\"")) +
        "</ui:view>");
    CButton* left = b("left");
    ASSERT_NE(left, nullptr);
    moveTo(20, 20);
    EXPECT_TRUE(left->isStateActive(CString("hover")));
    // Press and release are injected separately here, because click() would leave no moment to
    // look at the pushed state. The hard shadow is hidden while the button is held, although
    // "is-active" is not set.
    system->injectMouseButton(*window, 1, true, pt(20, 20));
    pump();
    EXPECT_TRUE(left->isPressed());
    EXPECT_TRUE(left->isStateActive(CString("pushed")));
    EXPECT_EQ(left->getAttrInt("is-shadow-hidden"), 1);
    system->injectMouseButton(*window, 1, false, pt(20, 20));
    pump();
    EXPECT_FALSE(left->isPressed());
    EXPECT_FALSE(left->isStateActive(CString("pushed")));
    EXPECT_EQ(left->getAttrInt("is-shadow-hidden"), 0);

    click(20, 20, 3);
    EXPECT_EQ(left->getAttrInt("seen-r"), 0);
    click(90, 20, 3);
    EXPECT_EQ(b("right")->getAttrInt("seen-r"), 1);

    CButton* inner = at<CButton>("main.off.inner");
    ASSERT_NE(inner, nullptr);
    // "inner" lies at (10, 5) inside a view that starts at y = 50, so it covers y from 55 to 79
    // and the point (20, 60) is on it. Being disabled through its parent, it must neither show
    // hover nor run its enter command.
    moveTo(20, 60);
    EXPECT_FALSE(inner->isStateActive(CString("hover")));
    EXPECT_EQ(inner->getAttrInt("entered"), 0);
}

// Two separate questions are asked of a list button: is there anything to choose from, and is the
// shown title a real value?
TEST_F(ButtonTest, ListStateFromItemsAndTitle)
{
    openWindow(
        button("list", 10, 10, "item-list=\"ui.items\" dynlist-value-list-tag=\"ui:dynlist-value-list\""),
        listTemplates() + "<ui:value-list-manual name=\"items\"/>");
    CButton* list = b("list");
    ASSERT_NE(list, nullptr);
    struct Case
    {
        std::vector<std::string> items;
        const char* title;
        int undefined;
        bool disabled;
    };
    // A list whose one entry is "---" counts as empty, just like a list with no entries, and
    // disables the button. With real items, the titles "?" and "---" mark the value as undefined
    // but the button stays usable. One real item is enough to keep it enabled.
    for (const Case& c : {Case{{"---"}, "", 1, true}, Case{{}, "", 1, true}, Case{{"a", "b"}, "?", 1, false},
                          Case{{"a", "b"}, "---", 1, false}, Case{{"a"}, "a", 0, false}})
    {
        // The title goes in first, so that the refresh caused by setItems sees both parts of the
        // row. In between, the button holds the new title with the items of the row before.
        EXPECT_EQ(set(list, "title", c.title), "");
        setItems(c.items);
        EXPECT_EQ(list->getAttrInt("is-value-undefined"), c.undefined) << c.items.size() << c.title;
        EXPECT_EQ(list->disabled(), c.disabled) << c.items.size() << c.title;
        EXPECT_EQ(list->getAttrInt("is-item-list-empty"), c.disabled ? 1 : 0);
    }
}

// Adds a list button wired for popup, stepping and result recording, so that tests can drive it
// with real pointer input.
class ListButtonTest : public ButtonTest
{
protected:
    // Opens the window with one list button at (10, 10). The first and last arguments set up the
    // window's settings for the wheel on lists; `attrs` goes to the button itself.
    void openList(bool wheelOnLists = true, const std::string& attrs = "", bool withSettings = true)
    {
        // The bypass handle is there as a witness: the button shows "active" while its popup is
        // open, and the tests check that this look does not reach the parameter. "popup-params" is
        // a child of the button and a sibling of the commands, which is why they reach it as
        // "^.popup-params".
        const std::string list = button(
            "list", 10, 10,
            "item-list=\"ui.items\" dynlist-value-list-tag=\"ui:dynlist-value-list\" " + attrs,
            "<ui:ui-param name=\"ui-param-activity\" bridge=\"ui.bypass-bridge\"/>"
            "<core:object name=\"popup-params\" popup-tag=\"ui:win-test-list\"/>" +
                command("mouse-press", "run-event=\"popup-toggle-check-press\" "
                                       "run-event-params=\"^.popup-params\"") +
                command("mouse-release", "run-event=\"popup-toggle-check-release\"") +
                command("mouse-cancel", "run-event=\"popup-toggle\" run-event-params=\"^.popup-params\"") +
                command("mouse-xbutton-release", "toggle-attr=\"x-seen\"") + recordResults());
        openWindow(list,
                   listTemplates() + bridgeXml("bypass-bridge", kBypass) +
                       "<test:listener name=\"rec\"/><ui:value-list-manual name=\"items\"/>",
                   200, 100, wheelOnLists, withSettings);
    }
    // One notch of the wheel over the list button, sent as a press and release of button 4 (up) or
    // 5 (down). The pointer is moved there first so that the button is the one under it.
    void wheel(bool up)
    {
        system->injectMouseMove(*window, pt(20, 20));
        system->injectMouseButton(*window, up ? 4 : 5, true, pt(20, 20));
        system->injectMouseButton(*window, up ? 4 : 5, false, pt(20, 20));
        pump();
    }
    CWindowSharedData* shared() { return at<CWindowSharedData>("window-shared-data"); }
};

// With one or two items a click picks a value directly and no popup appears; from three items on,
// the press opens the list.
TEST_F(ListButtonTest, OneTwoAndThreeItems)
{
    openList();
    CButton* list = b("list");
    ASSERT_NE(list, nullptr);
    // A single item is reported again as index 0. With two items the click picks the other one: 1
    // gives 0, and 0 gives 1. If the other one is marked "[N/A]", there is nothing to switch to
    // and the recorder keeps its -2.
    for (const auto& [items, selected, expected] :
         std::vector<std::tuple<std::vector<std::string>, int, int>>{
             {{"a"}, 0, 0}, {{"a", "b"}, 1, 0}, {{"a", "b"}, 0, 1}, {{"a", "[N/A]b"}, 0, -2}})
    {
        setItems(items);
        ASSERT_EQ(list->setAttrInt(CString("selected-item"), selected, true), nullptr);
        rec()->lastIndex = -2;
        click(20, 20);
        EXPECT_EQ(rec()->lastIndex, expected) << items.size() << " " << selected;
        EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    }

    // Three items: the press opens the list, which shows "active" but leaves the parameter alone.
    setItems({"a", "b", "c"});
    const size_t sent = changeMessages();
    const size_t historyBefore = history().size();
    rec()->lastIndex = -2;
    system->injectMouseMove(*window, pt(20, 20));
    system->injectMouseButton(*window, 1, true, pt(20, 20));
    // Checked before the release and before pumping, so the popup has to open during the press
    // itself. The button then shows "active" in place of "pushed" and no longer counts as pressed.
    ASSERT_NE(shared()->getPopupWindow(), nullptr);
    EXPECT_TRUE(list->isStateActive(CString("active")));
    EXPECT_FALSE(list->isPressed());
    EXPECT_FALSE(list->isStateActive(CString("pushed")));
    system->injectMouseButton(*window, 1, false, pt(20, 20));
    pump();
    // The release that belongs to the opening press must not pick an item.
    EXPECT_EQ(rec()->lastIndex, -2);
    // A second press does not open another list.
    CWindowRenderer* popup = shared()->getPopupWindow();
    // Sent as an event, because the point is the check inside the handler: an open popup stays the
    // same window.
    EXPECT_EQ(run(list, "popup-toggle-check-press"), "");
    EXPECT_EQ(shared()->getPopupWindow(), popup);
    // While a list is open, the toggle closes it, and it needs no popup parameters for that.
    EXPECT_EQ(run(list, "popup-toggle", nullptr), "");
    pump();
    EXPECT_EQ(shared()->getPopupWindow(), nullptr);
    EXPECT_FALSE(list->isStateActive(CString("active")));
    // Opening and closing the list switched the button's active look on and off; the value, the
    // messages and the history show that none of it was written to the bound parameter.
    EXPECT_EQ(audioValue(kBypass, 0), 0.0);
    EXPECT_EQ(changeMessages(), sent);
    EXPECT_EQ(history().size(), historyBefore);
}

// Stepping moves through the list in a circle and passes over items marked "[N/A]".
TEST_F(ListButtonTest, WheelAndExtraButtonsStepOverUnavailableItems)
{
    openList();
    CButton* list = b("list");
    ASSERT_NE(list, nullptr);
    setItems({"a", "[N/A]b", "c", "d"});
    struct Case
    {
        int selected;
        int xButton; // X button number: 4/5 wheel, 8 back, 9 forward
        int expected;
    };
    // Buttons 4 and 8 step back, 5 and 9 step forward. From 0 a step forward passes the
    // unavailable item 1 and reports 2; from 0 a step back wraps round to 3; from 2 back skips 1
    // and reports 0; from 3 forward wraps to 0.
    for (const Case& c : {Case{0, 5, 2}, Case{0, 4, 3}, Case{2, 8, 0}, Case{3, 9, 0}, Case{2, 9, 3}})
    {
        ASSERT_EQ(list->setAttrInt(CString("selected-item"), c.selected, true), nullptr);
        rec()->lastIndex = -2;
        system->injectMouseMove(*window, pt(20, 20));
        system->injectMouseButton(*window, c.xButton, true, pt(20, 20));
        system->injectMouseButton(*window, c.xButton, false, pt(20, 20));
        pump();
        EXPECT_EQ(rec()->lastIndex, c.expected) << c.selected << " " << c.xButton;
    }

    // A missing or non-numeric delta counts as a turn up.
    ASSERT_EQ(list->setAttrInt(CString("selected-item"), 0, true), nullptr);
    // The three forms are no delta, a delta of zero and a text. The selection is set once before
    // the loop, yet each form reports 3: stepping reports the new index and leaves "selected-item"
    // to whoever receives the result.
    for (int form = 0; form < 3; ++form)
    {
        CAttrMap args;
        if (form == 1) qrvAttrStore(*qrvAttrMapGet(args, "delta"), CAttrValue::ofDouble(0.0));
        if (form == 2) qrvAttrStore(*qrvAttrMapGet(args, "delta"), CAttrValue::ofString(CString("up")));
        rec()->lastIndex = -2;
        EXPECT_EQ(run(list, "mouse-wheel", &args), "");
        EXPECT_EQ(rec()->lastIndex, 3) << form;
    }

    // Nothing selectable besides the current item, or nothing at all: no result.
    for (const std::vector<std::string>& items :
         {std::vector<std::string>{"a", "[N/A]b"}, std::vector<std::string>{"[N/A]a", "[N/A]b"}})
    {
        setItems(items);
        rec()->lastIndex = -2;
        // The selection is still 0 here. Finding no other item to step to is not an error: the
        // call returns null and sends no result, unlike a click on a one-item list, which reports
        // its item again.
        EXPECT_EQ(list->stepSelection(1, true), nullptr);
        EXPECT_EQ(rec()->lastIndex, -2);
    }
}

// The wheel can be off for three reasons: the setting, the button's own attribute, or no settings
// object in the window. In none of them may a turn produce a result.
TEST_F(ListButtonTest, WheelSwitchedOffDoesNothing)
{
    struct Case
    {
        bool wheelOnLists;
        const char* attrs;
        bool withSettings;
        int xSeen; // the bound command of mouse-xbutton-release after one X button click
    };
    // "x-seen" is toggled, so 1 means that the command ran once. It runs when stepping is off
    // through the setting or for lack of settings, but not when the button itself disables the
    // wheel.
    for (const Case& c : {Case{false, "", true, 1}, Case{true, "is-mouse-wheel-disabled=\"true\"", true, 0},
                          Case{true, "", false, 1}})
    {
        openList(c.wheelOnLists, c.attrs, c.withSettings);
        setItems({"a", "b", "c"});
        rec()->lastIndex = -2;
        wheel(true);
        EXPECT_EQ(rec()->lastIndex, -2) << c.attrs << c.wheelOnLists << c.withSettings;
        // A wheel turn also arrives as a button press and release, but it must not run the command
        // bound to the X buttons.
        EXPECT_EQ(b("list")->getAttrInt("x-seen"), 0);
        system->injectMouseButton(*window, 8, true, pt(20, 20));
        system->injectMouseButton(*window, 8, false, pt(20, 20));
        pump();
        EXPECT_EQ(b("list")->getAttrInt("x-seen"), c.xSeen) << c.attrs;
        // Each row opens its own editor, so this one is closed before the next is made.
        closeEditor(editors.back());
    }
}

// The button holds no value of its own here: the release runs the toggle event, which flips the
// attribute named by "shared-attribute".
TEST_F(ButtonTest, SharedAttributeToggleInvertsTheSetting)
{
    openWindow(button("flag", 10, 10, "shared-attribute=\"ui.flag\"",
                      command("mouse-release", "run-event=\"shared-attr-toggle\"")),
               "<core:shared-attribute name=\"flag\" attribute=\"value\" data-name=\"button-test-flag\" "
               "storage-type=\"local\" def-value=\"false\"/>");
    CObject* flag = at<CObject>("flag");
    ASSERT_NE(flag, nullptr);
    // The starting value is read and not assumed, so the test does not depend on what is stored
    // under that name. The second click puts it back as it was found.
    const bool before = flag->getAttrBool("value");
    click(20, 20);
    EXPECT_EQ(flag->getAttrBool("value"), !before);
    click(20, 20);
    EXPECT_EQ(flag->getAttrBool("value"), before);
}

// Writes a small image set to disk, loads it through the window's XML, and checks the size and
// position of the picture in three buttons.
TEST_F(ButtonTest, PictureModeSizesAndAlignsItsImage)
{
    // Two one-layer images: 0 is 10 x 6, 1 is 14 x 8.
    CImageSet set;
    for (const auto& [index, w, h] : std::vector<std::tuple<int, int, int>>{{0, 10, 6}, {1, 14, 8}})
    {
        auto* image = qrvNew<CImage>();
        ASSERT_TRUE(set.setImage(index, image));
        // One byte per pixel, as the depth of 8 passed below requires: 60 bytes for the first
        // image and 112 for the second.
        std::vector<uint8_t> px(size_t(w * h), 200);
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 8);
        ASSERT_TRUE(image->layers.add(layer));
    }
    // The process id keeps test runs going on at the same time from writing to the same file.
    const std::string path = ::testing::TempDir() + "button-pic-" + std::to_string(::getpid()) + ".set";
    CString file;
    qrvStringFromUtf8(file, path.c_str());
    ASSERT_EQ(set.save(file), nullptr);
    // "compact" takes its size from image 1. "aligned" names no index and "centred" gives one that
    // is not a number; both end up with image 0.
    openWindow("<ui:button-base name=\"compact\" placement=\"overlay\" outer-border=\"L10 T10\" "
               "width=\"compact\" height=\"compact\" is-picture=\"true\" image-set=\"ui.pic\" "
               "image-set-index=\"1\"/>"
               "<ui:button-base name=\"aligned\" placement=\"overlay\" outer-border=\"L50 T10\" width=\"40\" "
               "height=\"20\" is-picture=\"true\" image-set=\"ui.pic\" pic-alignment-h=\"right\" "
               "pic-alignment-v=\"bottom\"/>"
               "<ui:button-base name=\"centred\" placement=\"overlay\" outer-border=\"L100 T10\" "
               "width=\"40\" height=\"20\" is-picture=\"true\" image-set=\"ui.pic\" "
               "pic-alignment-h=\"center\" pic-alignment-v=\"center\" image-set-index=\"one\"/>",
               "<imageset name=\"pic\" file=\"" + path + "\"/>");
    // The window is open by now and has found the file, so it can be deleted before the checks and
    // is not left behind when one of them fails.
    std::remove(path.c_str());
    CButton* compact = b("compact");
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->getAttrDouble("compact-width"), 14.0);
    EXPECT_EQ(compact->getAttrDouble("compact-height"), 8.0);
    EXPECT_EQ(compact->viewArea()->totalRect().width, 14.0);
    EXPECT_EQ(compact->viewArea()->totalRect().height, 8.0);
    struct Case
    {
        const char* name;
        int x, y;
    };
    // Image 0 is 10 x 6 in a 40 x 20 button. Right and bottom alignment leave 40 - 10 = 30 and 20
    // - 6 = 14 before it; centring halves these to 15 and 7. The compact button fits its image, so
    // the picture starts at the button's corner.
    for (const Case& c :
         {Case{"compact", 10, 10}, Case{"aligned", 50 + 30, 10 + 14}, Case{"centred", 100 + 15, 10 + 7}})
    {
        EXPECT_EQ(b(c.name)->picturePosition().x, c.x) << c.name;
        EXPECT_EQ(b(c.name)->picturePosition().y, c.y) << c.name;
    }
    EXPECT_EQ(b("centred")->imageIndex(), 0);
    EXPECT_TRUE(compact->prepareDraw());
}

// ---- OK button ------------------------------------------------------------------------------------

class OkButtonTest : public ButtonTest
{
protected:
    // Swaps the interval timer's clock for the manual one and keeps the old one, so that timeouts
    // depend on render() and not on real time.
    void SetUp() override
    {
        ButtonTest::SetUp();
        previous = CIntervalTimer::setClock(&clock);
    }
    // The base class is torn down first, so whatever it does to timers still runs on the manual
    // clock; the former clock comes back after that.
    void TearDown() override
    {
        ButtonTest::TearDown();
        CIntervalTimer::setClock(previous);
    }
    // Opens one OK button titled "Copy". The timeout is in seconds, as text. Only
    // "ui:interval-timer" is defined as a template, so another `timerTag` makes the creation of
    // the timer fail.
    void openOk(const char* timeout, const char* timerTag = "ui:interval-timer")
    {
        openWindow(button("copy", 10, 10,
                          std::string("title=\"Copy\" ok-title=\"OK\" ok-title-timeout=\"") + timeout +
                              "\" timer-tag=\"" + timerTag + "\"",
                          "", "ui:button-ok"),
                   "<template name=\"ui:interval-timer\"><ui:interval-timer/></template>");
        ok = at<CButtonOK>("main.copy");
        ASSERT_NE(ok, nullptr);
    }
    /// One render of the window after `seconds`.
    void render(double seconds)
    {
        // Time moves on before the render event is posted, so that this same render can notice a
        // timeout that has just passed.
        clock.advanceNanos(int64_t(seconds * 1e9));
        CAttrMap none;
        ASSERT_EQ(firstLine(at<CObject>("main.window-renderer")->postEvent(CString("render"), false)), "");
        pump();
    }
    std::string title() { return utf8(ok->getAttrString("title")); }
    // Returned as text because the width may be the word "compact" as well as a number; tests that
    // expect a number convert it.
    std::string width() { return utf8(ok->getAttrString("width")); }

    CButtonOK* ok = nullptr;
    const plat::RunLoopClock* previous = nullptr;
};

// The timeout of 0.8 s runs from the first show. The second show comes at 0.5 s; at 0.7 s the
// title is still "OK", and at 0.9 s it is back to "Copy". Had the second call restarted the timer,
// "OK" would have stayed until 1.3 s.
TEST_F(OkButtonTest, ShowsOnceAndRestoresAtTheFirstTimeout)
{
    openOk("0.8");
    EXPECT_EQ(run(ok, "show-ok-title"), "");
    EXPECT_EQ(title(), "OK");
    EXPECT_EQ(std::stod(width()), 60.0);
    EXPECT_NE(ok->findChild(CString("ok-wait-timer")), nullptr);
    render(0.5);
    EXPECT_EQ(run(ok, "show-ok-title"), "");
    render(0.2);
    EXPECT_EQ(title(), "OK");
    render(0.2);
    EXPECT_EQ(title(), "Copy");
    EXPECT_EQ(std::stod(width()), 60.0);
    EXPECT_FALSE(ok->isOkShown());
    // The timer exists as a child just while the title is shown. Once it is gone, a later render
    // has nothing left to restore.
    EXPECT_EQ(ok->findChild(CString("ok-wait-timer")), nullptr);
    render(1.0);
    EXPECT_EQ(title(), "Copy");
}

// While "OK" is shown, a compact button gets a fixed width, so it does not change size with the
// shorter title. The word "compact" has to come back afterwards, not the number.
TEST_F(OkButtonTest, CompactWidthIsFrozenAndComesBack)
{
    openOk("0");
    ASSERT_EQ(set(ok, "width", "compact"), "");
    // Lays the button out with its compact width first, so there is a current width to hold on to.
    ASSERT_EQ(firstLine(at<CView>("main")->updateViewArea()), "");
    EXPECT_EQ(run(ok, "show-ok-title"), "");
    EXPECT_EQ(title(), "OK");
    EXPECT_NE(width(), "compact");
    // With a timeout of 0 the next render restores the button, even though the clock has not
    // moved.
    render(0.0);
    EXPECT_EQ(title(), "Copy");
    EXPECT_EQ(width(), "compact");
}

// The timer cannot be made, so nothing would ever end the "OK" display. The event must therefore
// report the error and undo the title and width itself.
TEST_F(OkButtonTest, MissingTimerTemplateRestoresTitleAndWidth)
{
    openOk("0.8", "ui:no-such-timer");
    const std::string error = run(ok, "show-ok-title");
    EXPECT_NE(error.find("Run-time template 'ui:no-such-timer' does not exist."), std::string::npos) << error;
    EXPECT_EQ(title(), "Copy");
    EXPECT_EQ(std::stod(width()), 60.0);
    EXPECT_FALSE(ok->isOkShown());
    // A later hide restores the same texts: "OK" never becomes the saved title.
    EXPECT_EQ(run(ok, "hide-ok-title"), "");
    EXPECT_EQ(title(), "Copy");
}

} // namespace
} // namespace uitest
