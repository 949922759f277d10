// The button-row selectors in a headless window: rows built from the run-time templates, the active
// button, clicks through the buttons' own commands, rebuilds, the shared-attribute and frame-rate
// kinds writing their setting only on a choice, and the class records of the five selector classes.
#include <set>

#include "Core/CClassRecord.h"
#include "Core/CSharedAttribute.h"
#include "UI/CUpdateTimer.h"
#include "UI/Controls/CSelectorFPS.h"
#include "UI/Controls/CSelectorSharedAttr.h"
#include "SelectorTestSupport.h"

namespace qrv::wintest
{
namespace
{

/// A selector row at (0, y), 400 x 24, its buttons 60 wide, with the attributes every selector of the
/// product sets.
std::string selectorXml(const char* tag, const char* name, int y, const std::string& attrs)
{
    // The four tag attributes name the templates from which the row makes its buttons and their
    // children. The caller's attrs come last and must not repeat an attribute already given here,
    // since XML allows each name only once per element.
    return std::string("<") + tag + " name=\"" + name + "\" placement=\"overlay\" outer-border=\"L0 T" +
           std::to_string(y) +
           "\" width=\"400\" height=\"24\" run-event-params-tag=\"ui:run-event-params\" "
           "param-data-tag=\"ui:param\" view-command-tag=\"ui:view-command\" button-tag=\"ui:button\" "
           "button-width=\"60\" active-button=\"-1\" " +
           attrs + "/>";
}

// The name serves both as the object's name and as the attribute it stores. That is why the
// bindings below read the same word twice, once at the end of the path and once as the attribute.
std::string sharedAttrXml(const char* name, const char* storage, const char* def)
{
    return std::string("<core:shared-attribute name=\"") + name + "\" attribute=\"" + name +
           "\" storage-type=\"" + storage + "\" def-value=\"" + def + "\"/>";
}

/// The product's settings objects: frame rate, phase mode and oversampling level.
const std::string kData = "<core:object name=\"global-data\">" +
                          sharedAttrXml("frames-per-second", "global", "40") +
                          "</core:object><core:object name=\"local-data\">" +
                          sharedAttrXml("lp-oversampling-enable", "local", "0") +
                          "</core:object><core:object name=\"group-data\">" +
                          sharedAttrXml("oversampling-level", "group", "1") + "</core:object>";

class SelectorRowTest : public SelectorTest
{
protected:
    CSelector* sel(const char* name) { return view<CSelector>((std::string("main.") + name).c_str()); }
    // Reads one attribute from each current button, in row order. It goes through buttons() and
    // not children(), because after a rebuild the children still include the hidden old buttons.
    static std::vector<std::string> attrs(CSelector* s, const char* attr)
    {
        std::vector<std::string> out;
        for (CView* b : s->buttons())
            out.push_back(utf8(b->getAttrStringC(attr)));
        return out;
    }
    static std::vector<int> activeFlags(CSelector* s)
    {
        std::vector<int> out;
        for (CView* b : s->buttons())
            out.push_back(b->getAttrIntC("is-active"));
        return out;
    }
    // The expected flags for a row of n buttons: only(1, 3) is {0, 1, 0}. An index outside the row
    // gives all zeros, so -1 stands for no active button, and n = 0 gives an empty list.
    static std::vector<int> only(int index, int n)
    {
        std::vector<int> out(size_t(n), 0);
        if (index >= 0 && index < n) out[size_t(index)] = 1;
        return out;
    }
};

TEST_F(SelectorRowTest, ButtonsAreMadeFromTheTemplatesWithTitlesCutAtTheLastSeparator)
{
    // Three rows differ in where their titles come from: a list with a separator, the same list
    // without one, and a count of 3 whose title list does not exist.
    ASSERT_EQ(
        build(selectorXml("ui:selector-shared-attr", "cut", 0,
                          "button-title-list=\"ui.items\" separator-char=\";\" button-color=\"Red\"") +
                  selectorXml("ui:selector-shared-attr", "whole", 30, "button-title-list=\"ui.items\"") +
                  selectorXml("ui:selector-shared-attr", "counted", 60,
                              "button-title-list=\"ui.missing\" button-count=\"3\" "
                              "is-right-click-allowed=\"true\""),
              valueListXml("items", {"80%;0.8", "a;b;c"})),
        "");
    // The cut is made at the last separator, so "a;b;c" shows "a;b" while real-title keeps the
    // whole text. Without a separator both are equal. With no list to read, each of the three
    // counted buttons is titled "?".
    const struct
    {
        const char* selector;
        std::vector<std::string> titles;
        std::vector<std::string> realTitles;
        std::vector<std::string> names;
    } cases[] = {
        {"cut", {"80%", "a;b"}, {"80%;0.8", "a;b;c"}, {"button0", "button1"}},
        {"whole", {"80%;0.8", "a;b;c"}, {"80%;0.8", "a;b;c"}, {"button0", "button1"}},
        {"counted", {"?", "?", "?"}, {"?", "?", "?"}, {"button0", "button1", "button2"}},
    };
    for (const auto& c : cases)
    {
        CSelector* s = sel(c.selector);
        ASSERT_NE(s, nullptr) << c.selector;
        EXPECT_EQ(attrs(s, "title"), c.titles) << c.selector;
        EXPECT_EQ(attrs(s, "real-title"), c.realTitles) << c.selector;
        std::vector<std::string> names;
        for (CView* b : s->buttons())
        {
            names.push_back(utf8(b->getName()));
            EXPECT_EQ(b->parent(), s);
            EXPECT_EQ(utf8(b->getAttrStringC("placement")), "left");
            EXPECT_EQ(b->getAttrIntC("width"), 60);
        }
        EXPECT_EQ(names, c.names) << c.selector;
    }
    EXPECT_EQ(utf8(sel("cut")->buttons()[0]->getAttrStringC("color")), "Red");
    EXPECT_EQ(sel("counted")->buttons()[0]->getAttrIntC("is-right-click-allowed"), 1);
    // The right-click flag was given only to the "counted" row, so a button of another row must
    // read 0.
    EXPECT_EQ(sel("cut")->buttons()[0]->getAttrIntC("is-right-click-allowed"), 0);

    // Each button: one parameter object carrying its index, and seven commands onto the selector.
    CView* second = sel("cut")->buttons()[1];
    CObject* param = second->findObject(CString(".run-event-params.param"));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(utf8(param->tag()), "ui:param-data");
    EXPECT_EQ(utf8(param->getAttrStringC("attr")), "index");
    EXPECT_EQ(param->getAttrIntC("value"), 1);
    // Each row holds the command's child name, the button event it listens for, and the selector
    // event it runs in answer.
    const std::vector<std::vector<std::string>> commands = {
        {"cmd-release", "mouse-release", "button-released"},
        {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
        {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
        {"cmd-release-r", "mouse-release-r", "button-released-r"},
        {"cmd-enter", "mouse-enter", "button-enter"},
        {"cmd-exit", "mouse-exit", "button-exit"},
        {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
    };
    for (const auto& c : commands)
    {
        CObject* command = second->findChild(CString(c[0].c_str()));
        ASSERT_NE(command, nullptr) << c[0];
        EXPECT_EQ(utf8(command->getAttrStringC("on-event")), c[1]);
        EXPECT_EQ(utf8(command->getAttrStringC("run-event")), c[2]);
        EXPECT_EQ(utf8(command->getAttrStringC("run-event-target")), "ui.main.cut");
        // All commands of one button share its parameter object, which is how the selector learns
        // the index of the button that sent the event. Only the xbutton command also forwards an
        // argument of the original event.
        EXPECT_EQ(utf8(command->getAttrStringC("run-event-params")), "ui.main.cut.button1.run-event-params");
        EXPECT_EQ(utf8(command->getAttrStringC("run-event-forward-params")),
                  c[0] == "cmd-xbutton" ? "xbutton" : "");
    }
}

TEST_F(SelectorRowTest, ActiveButtonMarksAtMostOneButton)
{
    ASSERT_EQ(build(selectorXml("ui:selector-shared-attr", "s", 0, "button-count=\"3\"") +
                    selectorXml("ui:selector-shared-attr", "absurd", 30, "button-count=\"100000000\"")),
              "");
    // An absurd count makes a row of the most buttons a row may have, not a hang.
    EXPECT_EQ(sel("absurd")->buttonCount(), CSelector::kMaxButtons);
    CSelector* s = sel("s");
    // The cases run on one selector, so each starts from the state the one before it left. Index 3
    // is the first beyond a row of three, and it follows 2 to show that a bad index clears the
    // active button instead of leaving the old one. After 0, -7 does the same from the negative
    // side.
    const struct
    {
        int requested;
        int active;
    } cases[] = {{1, 1}, {-1, -1}, {2, 2}, {3, -1}, {0, 0}, {-7, -1}};
    for (const auto& c : cases)
    {
        // An empty first line means that the call returned no error.
        ASSERT_EQ(firstLine(s->setAttrInt(CString("active-button"), c.requested, true)), "");
        EXPECT_EQ(s->activeIndex(), c.active) << c.requested;
        EXPECT_EQ(activeFlags(s), only(c.active, 3)) << c.requested;
    }
}

TEST_F(SelectorRowTest, ClickRunsTheButtonsReleaseCommandAndWritesOnce)
{
    // The row names its setting twice: shared-attribute is where a choice is written, and the
    // value binding brings the stored number back. With value-incr at 0 the button index equals
    // the stored number, so the default "0" makes the first button active.
    ASSERT_EQ(build(selectorXml("ui:selector-shared-attr", "phase", 0,
                                "button-title-list=\"ui.phase-titles\" shared-attribute=\"ui.local-data.lp-"
                                "oversampling-enable\" value=\"{*/ui.local-data.lp-oversampling-enable "
                                "lp-oversampling-enable}\" value-incr=\"0\""),
                    kData + valueListXml("phase-titles", {"Min-Phase", "Lin-Phase"})),
              "");
    // The counter is attached after the build, so it counts only what happens from here on.
    CWriteCounter writes;
    writes.watch(qrvAppDataLocal(), "lp-oversampling-enable");
    plat::HeadlessWindow* window = open();
    ASSERT_NE(window, nullptr);
    CSelector* s = sel("phase");
    EXPECT_EQ(s->activeIndex(), 0);

    // Buttons are 60 wide from the left edge, so the second covers x 60 to 120 and 90 is its
    // middle; 12 is half of the row's height of 24.
    click(window, 90, 12);
    EXPECT_EQ(s->activeIndex(), 1);
    EXPECT_EQ(activeFlags(s), only(1, 2));
    EXPECT_EQ(stored(qrvAppDataLocal(), "lp-oversampling-enable"), "1");
    EXPECT_EQ(writes.writes.load(), 1);
    // The stored value came back through "value" without another write; the active button again
    // changes nothing.
    EXPECT_EQ(s->getAttrIntC("value"), 1);
    click(window, 90, 12);
    EXPECT_EQ(writes.writes.load(), 1);

    // x = 30 is the middle of the first button. Going back to it is a real change, so it adds the
    // second write.
    click(window, 30, 12);
    EXPECT_EQ(stored(qrvAppDataLocal(), "lp-oversampling-enable"), "0");
    EXPECT_EQ(writes.writes.load(), 2);
    EXPECT_EQ(activeFlags(s), only(0, 2));
}

TEST_F(SelectorRowTest, RebuildHidesOldButtonsUntilTheBridgeDestroysThem)
{
    ASSERT_EQ(build(selectorXml("ui:selector-shared-attr", "s", 0, "button-title-list=\"ui.items\""),
                    valueListXml("items", {"A", "B"})),
              "");
    CSelector* s = sel("s");
    // The pointers are copied because the rebuild replaces the row's own list.
    std::vector<CView*> old(s->buttons().begin(), s->buttons().end());
    ASSERT_EQ(old.size(), 2u);
    setItems("items", {"A", "B", "C"});
    ASSERT_EQ(s->buttonCount(), 3);
    for (CView* b : old)
        EXPECT_EQ(b->getAttrIntC("is-hidden"), 1);
    // The two old buttons are hidden but still children, next to the three new ones: 2 + 3 = 5.
    EXPECT_EQ(s->children().count(), 5);
    // The new buttons answer at once, though their names are taken by the hidden ones.
    ASSERT_EQ(run(s->buttons()[2], "mouse-release"), "");
    EXPECT_EQ(s->activeIndex(), 2);
    // The old buttons are destroyed when the loop runs, so the pointers in old must not be used
    // after this line. The child count then drops from 5 to 3.
    loop->runUntilIdle();
    EXPECT_EQ(s->children().count(), 3);
    for (CView* b : s->buttons())
        EXPECT_EQ(b->parent(), s);
    EXPECT_EQ(attrs(s, "title"), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(SelectorRowTest, RebuildKeepsTheActiveButtonOnlyWhileItsValuePartStays)
{
    // This row has a shared attribute but no value binding. The active button therefore changes
    // only through the attribute set below and through rebuilds, while a write to the setting
    // would still be counted.
    ASSERT_EQ(build(selectorXml("ui:selector-shared-attr", "s", 0,
                                "button-title-list=\"ui.items\" separator-char=\";\" shared-attribute=\"ui."
                                "local-data.lp-oversampling-enable\" value-incr=\"0\""),
                    kData + valueListXml("items", {"A;1", "B;2", "C;3"})),
              "");
    CWriteCounter writes;
    writes.watch(qrvAppDataLocal(), "lp-oversampling-enable");
    CSelector* s = sel("s");
    // Each case replaces the list {A;1, B;2, C;3} while index 1 is active, so the part that must
    // stay is "2". In the first case all titles change but that part is still "2", and the button
    // stays active.
    const struct
    {
        std::vector<std::string> items;
        int active;
    } cases[] = {
        {{"X;1", "Y;2", "Z;3"}, 1},        // same text after the separator
        {{"A;1", "B;9", "C;3"}, 0},        // changed: the first button, without notification
        {{"A;1", "B;2", "C;3", "D;4"}, 1}, // grown after the active one
        {{"A;1"}, 0},                      // shorter than the old active index
        {{}, -1},                          // nothing left
    };
    for (const auto& c : cases)
    {
        // The starting list and active index are restored for each case, so the order of the cases
        // does not matter.
        setItems("items", {"A;1", "B;2", "C;3"});
        ASSERT_EQ(firstLine(s->setAttrInt(CString("active-button"), 1, true)), "");
        ASSERT_EQ(s->activeIndex(), 1);
        setItems("items", c.items);
        EXPECT_EQ(s->activeIndex(), c.active) << c.items.size();
        // The flags on the new buttons must agree with the index. For the empty list both sides
        // are empty.
        EXPECT_EQ(activeFlags(s), only(c.active, int(c.items.size()))) << c.items.size();
    }
    // Neither the rebuilds nor setting the active button from code may store anything; only a
    // user's choice does.
    EXPECT_EQ(writes.writes.load(), 0);
}

TEST_F(SelectorRowTest, SharedAttributeSelectorsFollowTheStoredValueWithoutWriting)
{
    // The rows differ in value-incr, the offset between index and stored number: stored = index +
    // value-incr. At -1 the titles 1X to 8X stand for -1 to 2; at 0 index and number are equal.
    // The third row points at a setting that does not exist.
    ASSERT_EQ(
        build(selectorXml("ui:selector-shared-attr", "os", 0,
                          "button-title-list=\"ui.os-titles\" shared-attribute=\"ui.group-data.oversampling-"
                          "level\" value=\"{*/ui.group-data.oversampling-level oversampling-level}\" "
                          "value-incr=\"-1\"") +
                  selectorXml("ui:selector-shared-attr", "phase", 30,
                              "button-title-list=\"ui.phase-titles\" shared-attribute=\"ui.local-data.lp-"
                              "oversampling-enable\" value=\"{*/ui.local-data.lp-oversampling-enable "
                              "lp-oversampling-enable}\" value-incr=\"0\"") +
                  selectorXml("ui:selector-shared-attr", "loose", 60,
                              "button-count=\"2\" shared-attribute=\"ui.nothing\""),
              kData + valueListXml("os-titles", {"1X", "2X", "4X", "8X"}) +
                  valueListXml("phase-titles", {"Min-Phase", "Lin-Phase"})),
        "");
    CWriteCounter writes;
    writes.watch(qrvAppDataGroup(), "oversampling-level");
    CSelector* os = sel("os");
    EXPECT_EQ(os->activeIndex(), 2) << "the default 1 shows 4X";
    // Each index is the stored number plus 1. The number 3 would need index 4, past the four
    // titles, so no button is active. The last case returns to 1, which makes index 2 active again
    // and lets the choice of index 3 below count as a change.
    const struct
    {
        const char* value;
        int active;
    } cases[] = {{"-1", 0}, {"0", 1}, {"2", 3}, {"3", -1}, {"1", 2}};
    for (const auto& c : cases)
    {
        store(qrvAppDataGroup(), "oversampling-level", c.value);
        EXPECT_EQ(os->activeIndex(), c.active) << c.value;
    }
    EXPECT_EQ(writes.writes.load(), 5) << "only the test's own writes";

    // The event is sent straight to the selector with the index as its argument, as a button's
    // release command would do. Index 3 with an offset of -1 is stored as 2.
    ASSERT_EQ(runWith(os, "button-released", {{"index", CAttrValue::ofInt(3)}}), "");
    EXPECT_EQ(stored(qrvAppDataGroup(), "oversampling-level"), "2");
    // The loop runs so that anything still queued by the write has its effect. The count of 6
    // afterwards (5 from the cases and 1 from the choice) shows that the returning value is not
    // stored again.
    loop->runUntilIdle();
    EXPECT_EQ(os->activeIndex(), 3);
    EXPECT_EQ(writes.writes.load(), 6);

    CSelector* phase = sel("phase");
    store(qrvAppDataLocal(), "lp-oversampling-enable", "1");
    EXPECT_EQ(phase->activeIndex(), 1);
    // The index is given as text here, and the handler must accept it as it does an integer.
    ASSERT_EQ(runWith(phase, "button-released", {{"index", CAttrValue::ofString(CString("0"))}}), "");
    EXPECT_EQ(stored(qrvAppDataLocal(), "lp-oversampling-enable"), "0");

    // Without a resolvable setting the buttons still switch.
    CSelector* loose = sel("loose");
    ASSERT_EQ(runWith(loose, "button-released", {{"index", CAttrValue::ofInt(1)}}), "");
    EXPECT_EQ(loose->activeIndex(), 1);
    // A missing or unreadable index selects nothing.
    ASSERT_EQ(run(loose, "button-released"), "");
    EXPECT_EQ(loose->activeIndex(), -1);
}

TEST_F(SelectorRowTest, FrameRateChoiceReachesEveryBoundTimerAndRenderer)
{
    // The same binding is given to a free-standing timer and to the renderer's own timer, so one
    // stored setting has to reach both.
    const std::string fps = "fps=\"{*/ui.global-data.frames-per-second frames-per-second}\"";
    std::string content =
        selectorXml("ui:selector-fps", "rate", 0,
                    "button-title-list=\"ui.rates\" shared-attribute=\"ui.global-data.frames-per-"
                    "second\" value=\"{*/ui.global-data.frames-per-second frames-per-second}\"") +
        "<ui:update-timer name=\"viz-timer\" " + fps + "/>";
    std::string xml = kData + valueListXml("rates", {"20", "30", "40", "50", "60", "72"});
    // The page is loaded by hand because this test needs its own window renderer, with a render
    // timer bound to the setting. The templates, settings and title list come before the view that
    // refers to them.
    ASSERT_EQ(load(templatesOf(QRV_UI_BUTTON_TEMPLATES) + templatesOf(QRV_UI_SELECTOR_TEMPLATES) + xml +
                   "<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"120\" "
                   "window-alignment=\"center\"><ui:window-renderer name=\"window-renderer\" "
                   "is-main-window=\"true\"><ui:update-timer name=\"render-timer\" " +
                   fps +
                   " order-asc=\"1000\"/><ui:interval-timer name=\"update-actual-pos-timer\" "
                   "interval=\"0.3\"/></ui:window-renderer>" +
                   content + "</ui:view>"),
              "");
    CWriteCounter writes;
    writes.watch(qrvAppDataGlobal(), "frames-per-second");
    CSelector* rate = sel("rate");
    auto* timer = view<CUpdateTimer>("main.viz-timer");
    ASSERT_NE(timer, nullptr);
    // The default rate of 40 is the third title, index 2. The timer interval is in whole
    // milliseconds: 1000 / 40 = 25.
    EXPECT_EQ(rate->activeIndex(), 2);
    EXPECT_EQ(timer->interval(), 25u);

    // This selector compares the stored rate with the button titles and not with an index. 45 has
    // no title, so no button is active; 72 is the sixth title and 20 the first.
    const struct
    {
        const char* value;
        int active;
    } cases[] = {{"45", -1}, {"72", 5}, {"20", 0}};
    for (const auto& c : cases)
    {
        store(qrvAppDataGlobal(), "frames-per-second", c.value);
        EXPECT_EQ(rate->activeIndex(), c.active) << c.value;
    }
    EXPECT_EQ(writes.writes.load(), 3);

    // Index 1 is the title "30", and the title's number is what gets stored. This is the fourth
    // write, after the three made by the test itself.
    ASSERT_EQ(runWith(rate, "button-released", {{"index", CAttrValue::ofInt(1)}}), "");
    EXPECT_EQ(stored(qrvAppDataGlobal(), "frames-per-second"), "30");
    EXPECT_EQ(writes.writes.load(), 4);
    loop->runUntilIdle();
    EXPECT_EQ(rate->activeIndex(), 1);
    // 1000 / 30 is 33.3, which is cut to 33. The renderer's timer must show the same interval.
    EXPECT_EQ(timer->interval(), 33u);
    ASSERT_NE(renderer()->renderTimer(), nullptr);
    EXPECT_EQ(renderer()->renderTimer()->interval(), 33u);
    // The chosen button again: nothing is stored.
    ASSERT_EQ(runWith(rate, "button-released", {{"index", CAttrValue::ofInt(1)}}), "");
    EXPECT_EQ(writes.writes.load(), 4);
}

// ---------------------------------------------------------------------------------------------------
// Class records.

std::set<std::string> keys(const CTreeMap<CString, SEventEntry>& map)
{
    // Collects the names in a set, so the comparisons below do not depend on the order of the map.
    std::set<std::string> out;
    for (const auto& node : map)
        out.insert(utf8(node.key));
    return out;
}

// The same for attribute handlers, whose map has another value type and so needs its own overload.
std::set<std::string> keys(const CTreeMap<CString, AttrHandler>& map)
{
    std::set<std::string> out;
    for (const auto& node : map)
        out.insert(utf8(node.key));
    return out;
}

TEST(SelectorClassRecords, EachTagAddsExactlyItsNamesToTheViewsOnes)
{
    // This test has no fixture to register the classes, so it does it itself; the lookups below
    // depend on it.
    registerWindowCreators();
    // The lookup gives null for an unknown tag, so it is checked before value is read. The
    // assertion after it then reports a missing tag in place of a crash.
    const SCreatorInfo* viewInfo = qrvCreatorMap().find(CString("ui:view")) != nullptr
                                       ? &qrvCreatorMap().find(CString("ui:view"))->value
                                       : nullptr;
    ASSERT_NE(viewInfo, nullptr);
    const std::set<std::string> baseEvents = keys(viewInfo->record->eventHandlers);
    const std::set<std::string> baseAttrs = keys(viewInfo->record->attrHandlers);
    // The two button-row selectors have these events in common, whatever kind of setting they
    // write.
    const std::set<std::string> selectorEvents = {
        "button-released",  "button-enter",      "button-exit",    "button-cancelled-r",
        "button-pressed-r", "button-released-r", "button-xbutton", "rebuild-buttons"};
    const struct
    {
        const char* tag;
        std::set<std::string> events;
        std::set<std::string> attrs;
    } cases[] = {
        {"ui:selector-fps", selectorEvents, {"active-button", "value"}},
        {"ui:selector-shared-attr", selectorEvents, {"active-button", "value"}},
        {"ui:selector-group-minimal2", {"update", "update-hint"}, {}},
        {"ui:selector-scale", {"select-scale"}, {"scale", "scale2", "scale-usesr"}},
    };
    // Each record also holds the names of the plain view. Those are taken out first, and what is
    // left must match the table exactly, so an extra name fails as well as a missing one.
    for (const auto& c : cases)
    {
        auto* node = qrvCreatorMap().find(CString(c.tag));
        ASSERT_NE(node, nullptr) << c.tag;
        std::set<std::string> events;
        for (const std::string& e : keys(node->value.record->eventHandlers))
            if (baseEvents.count(e) == 0) events.insert(e);
        std::set<std::string> attributes;
        for (const std::string& a : keys(node->value.record->attrHandlers))
            if (baseAttrs.count(a) == 0) attributes.insert(a);
        EXPECT_EQ(events, c.events) << c.tag;
        EXPECT_EQ(attributes, c.attrs) << c.tag;
        // The subtraction above can't notice a view event that the record has lost. The total
        // does: it must be the view's events plus the added ones.
        EXPECT_EQ(keys(node->value.record->eventHandlers).size(), baseEvents.size() + c.events.size())
            << c.tag;
    }
    // Which events take their argument map.
    auto* fps = qrvCreatorMap().find(CString("ui:selector-fps"));
    // button-released needs its arguments because the index arrives in them, while rebuild-buttons
    // works from the selector's own attributes.
    EXPECT_EQ(fps->value.record->eventHandlers.find(CString("button-released"))->value.takesArguments, 1);
    EXPECT_EQ(fps->value.record->eventHandlers.find(CString("rebuild-buttons"))->value.takesArguments, 0);
    auto* scale = qrvCreatorMap().find(CString("ui:selector-scale"));
    EXPECT_EQ(scale->value.record->eventHandlers.find(CString("select-scale"))->value.takesArguments, 1);
}

TEST_F(SelectorRowTest, HandlerErrorsNameTheClassAndUnknownEventsFail)
{
    ASSERT_EQ(build(selectorXml("ui:selector-fps", "s", 0, "button-count=\"1\"")), "");
    CSelector* s = sel("s");
    EXPECT_EQ(run(s, "no-such-event"), "Unknown event 'no-such-event'.");
    // Setting an unknown template name is no error in itself. The template is looked up only when
    // the buttons are rebuilt.
    ASSERT_EQ(firstLine(s->setAttributeText(CString("button-tag"), CString("ui:no-template"), true)), "");
    // The error object is kept here, since the test needs the full text with its trace lines and
    // not just the message.
    CError* error = s->runEvent(CString("rebuild-buttons"));
    ASSERT_NE(error, nullptr);
    CString text;
    qrvTakeErrorText(error, text, true);
    const std::string all = utf8(text);
    // The message is the first line of the text; the lines after it tell where the error passed
    // through.
    EXPECT_EQ(all.substr(0, all.find('\n')), "Run-time template 'ui:no-template' does not exist.");
    size_t headerLines = 0;
    // Counts the trace lines that start with the selector's header. The search includes the line
    // break, so only line starts match, and the open bracket keeps longer class names such as
    // CSelectorFPS out. Going on from at + 1 steps past the match just found.
    for (size_t at = all.find("\nUI/Controls/CSelector("); at != std::string::npos;
         at = all.find("\nUI/Controls/CSelector(", at + 1))
        ++headerLines;
    // The class must appear once, even if the error passes through more than one of its methods on
    // the way out.
    EXPECT_EQ(headerLines, 1u) << all;
}

} // namespace
} // namespace qrv::wintest
