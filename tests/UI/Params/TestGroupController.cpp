// The group selector, the group copy and reset controller over the product's per-group parameters,
// the min-max range and the UI parameter converter, and the creator rows of every tag.
#include "UI/CMinMax.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueList.h"
#include "UI/Controls/CParamGroupController.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// These fourteen names serve twice: as bridge names in the editor and, after kModule, as parameter
// paths on the audio side. Adding or removing a name also changes the 14 links expected of the
// "copies" controller further down.
const char* const kPerGroup[] = {"xover-type",   "xover-freq",   "xover-gain", "valve-pregain", "valve-fx",
                                 "valve-bypass", "dgtl-pregain", "dgtl-fx",    "dgtl-bypass",   "dgtl-mode",
                                 "drymix",       "outgain",      "outmute",    "band-count"};

// The text goes into the attribute unescaped, so it must hold no quotes, ampersands or angle
// brackets.
std::string para(const std::string& v)
{
    return "<ui:textview-p><content value=\"" + v + "\"/></ui:textview-p>";
}

class SelectorTest : public UIParamHarness
{
protected:
    // The bridge is built in both cases; withParam only decides whether the selector gets a
    // ui-param-group child tied to it. With the child the group follows the parameter, without it
    // the group is whatever setGroup last stored.
    CParamGroupSelector* openSelector(const std::string& items, bool withParam)
    {
        openEditor(bridgeXml("groupsel-bridge", "plugin.modMain.groupsel") +
                   "<test:listener name=\"w\" listen=\"ui.sel\" events=\"group-change\"/>"
                   "<ui:param-group-selector name=\"sel\" interface-client=\"ui.interface-client\" "
                   "active-groups-list=\".list\"><ui:value-list-manual name=\"list\">" +
                   items + "</ui:value-list-manual>" +
                   (withParam ? "<ui:ui-param name=\"ui-param-group\" bridge=\"ui.groupsel-bridge\"/>" : "") +
                   "</ui:param-group-selector>");
        return at<CParamGroupSelector>("sel");
    }
    CListener* watcher() { return at<CListener>("w"); }
};

TEST_F(SelectorTest, TheParameterChoosesAmongTheListedGroups)
{
    // Item numbers count from one and group indices from zero, so this list offers indices 0 and 2
    // and leaves 1 out.
    CParamGroupSelector* sel = openSelector(para("A;1") + para("C;3"), true);
    ASSERT_TRUE(sel->isActive);
    CParamBridge* bridge = at<CParamBridge>("groupsel-bridge");
    SUIParamValues v;
    // A fractional value still picks a group: 2.4 gives index 2, which is listed as "C;3".
    v[0] = 2.4;
    bridge->setValues(0, 0, v);
    pump();
    EXPECT_EQ(sel->getGroup(), 2);
    EXPECT_EQ(watcher()->lastIndex, 2);
    // Sending the same value again must not raise another group-change, so the count is kept
    // before the repeat.
    const int events = watcher()->events;
    bridge->setValues(0, 0, v);
    pump();
    EXPECT_EQ(watcher()->events, events);
    // Index 1 is not in the list, so the selector shows the first listed group, index 0, instead.
    v[0] = 1.0;
    bridge->setValues(0, 0, v);
    pump();
    EXPECT_EQ(sel->getGroup(), 0);
    EXPECT_EQ(watcher()->lastIndex, 0);
    // A choice made through the selector is one undoable change.
    const size_t before = history().size();
    ASSERT_EQ(sel->setGroup(2), nullptr);
    pump();
    EXPECT_EQ(history().size(), before + 1);
    // The choice travels back to the audio side as the plain group index, 2.0, not as the
    // one-based number in the item text.
    EXPECT_DOUBLE_EQ(audioValue("plugin.modMain.groupsel", 0), 2.0);
    EXPECT_EQ(sel->getGroup(), 2);
    // A count of zero shows that the undo step opened for the choice has also been closed.
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

TEST_F(SelectorTest, WithoutAParameterTheFixedIndexIsPublishedOnce)
{
    CParamGroupSelector* sel = openSelector(para("a;1") + para("b;2") + para("c;3") + para("d;4"), false);
    // With no parameter and no setGroup call yet, the group is -1, meaning none is shown.
    EXPECT_EQ(sel->getGroup(), -1);
    ASSERT_EQ(sel->setGroup(3), nullptr);
    EXPECT_EQ(watcher()->lastIndex, 3);
    EXPECT_EQ(watcher()->events, 1);
    // Setting the index already held succeeds but publishes nothing, so the event count stays at
    // 1.
    ASSERT_EQ(sel->setGroup(3), nullptr);
    EXPECT_EQ(watcher()->events, 1);
    // A group the list does not name falls back to the first listed one.
    ASSERT_EQ(sel->setGroup(6), nullptr);
    EXPECT_EQ(watcher()->lastIndex, 0);
}

TEST_F(SelectorTest, ItemTextsNameGroups)
{
    // The last ';' splits label from number, and the number is lowered by one: "a;b;2" gives label
    // "a;b" and group 1. An empty number gives -1, while a text with no ';' is all label and gives
    // group 0.
    for (const auto& [item, group, label] :
         std::vector<std::tuple<const char*, int32_t, const char*>>{{"Left;1", 0, "Left"},
                                                                    {"x;3", 2, "x"},
                                                                    {"odd;", -1, "odd"},
                                                                    {"plain", 0, "plain"},
                                                                    {"a;b;2", 1, "a;b"}})
    {
        EXPECT_EQ(CParamGroupSelector::parseItemGroup(CString(item)), group) << item;
        EXPECT_EQ(utf8(CParamGroupSelector::getItemLabel(CString(item))), label) << item;
    }
    // Two items naming group 2 yield index 1 once, and "r;" names no group, so it adds nothing to
    // the active list.
    CParamGroupSelector* sel = openSelector(para("p;2") + para("q;2") + para("r;"), false);
    std::vector<uint32_t> groups;
    sel->getActiveGroups(groups);
    EXPECT_EQ(groups, std::vector<uint32_t>{1});
}

class GroupControllerTest : public UIParamHarness
{
protected:
    // Builds one bridge for each name, a selector with neither list nor parameter, and four
    // controllers sharing that selector. They differ in title and in how their items reach
    // bridges: directly, through another controller, or both.
    void SetUp() override
    {
        UIParamHarness::SetUp();
        std::string xml;
        std::string items;
        for (const char* name : kPerGroup)
        {
            xml += bridgeXml(name, std::string(kModule) + name);
            // Each item ties the main controller to one bridge, so its copy and reset cover the
            // whole name table.
            items += "<core:object name=\"item\" bridge=\"ui." + std::string(name) + "\"/>";
        }
        xml +=
            "<ui:param-group-selector name=\"groupsel\" interface-client=\"ui.interface-client\"/>"
            "<ui:param-group-controller name=\"param-group-controller\" "
            "interface-client=\"ui.interface-client\" "
            "group-selector=\"ui.groupsel\" title=\"\">" +
            items +
            "</ui:param-group-controller>"
            "<ui:param-group-controller name=\"colors\" interface-client=\"ui.interface-client\" "
            "group-selector=\"ui.groupsel\" title=\"UI color\">"
            "<core:object name=\"item\" bridge=\"ui.outgain\" object=\"ui.param-group-controller\"/>"
            "</ui:param-group-controller>"
            "<ui:param-group-controller name=\"copies\" interface-client=\"ui.interface-client\" "
            "group-selector=\"ui.groupsel\"><core:object name=\"item\" object=\"ui.param-group-controller\"/>"
            "<core:object name=\"item\" object=\"ui.later\"/></ui:param-group-controller>"
            "<ui:param-group-controller name=\"later\" interface-client=\"ui.interface-client\" "
            "group-selector=\"ui.groupsel\"><core:object name=\"item\" bridge=\"ui.drymix\"/>"
            "</ui:param-group-controller>";
        openEditor(xml);
        controller = at<CParamGroupController>("param-group-controller");
        selector = at<CParamGroupSelector>("groupsel");
        ASSERT_NE(controller, nullptr);
        // Copy and reset act on the shown group, and this selector has no parameter to choose one,
        // so index 0 is set by hand.
        ASSERT_EQ(selector->setGroup(0), nullptr);
        // Group 3 (index 2) holds values away from the defaults.
        for (const char* name : kPerGroup)
        {
            CParamBridge* b = at<CParamBridge>(name);
            ASSERT_NE(b->info(), nullptr) << name;
            SUIParamValues v;
            // Index 0 gets the same normalized 0.75 as index 2, in both elements, so that a later
            // reset of the shown group has something to change.
            v[0] = 0.75;
            for (int32_t group : {0, 2})
            {
                b->setNormValues(group, 0, v);
                b->setNormValues(group, 1, v);
            }
        }
        // The tests read values from the audio side, so the writes must be delivered before a test
        // body starts.
        pump();
    }

    // Sends the event with the source group as item text, so "Third;3" means index 2. The target
    // is the selector's shown group. A null result means no error; it does not mean that something
    // was copied.
    CError* copy(CParamGroupController* c, const char* text)
    {
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "text"), CAttrValue::ofString(CString(text)));
        return c->runEvent(CString("copy-group-from"), args);
    }
    // Reads the audio side rather than the bridge, so a test must pump after a change before
    // calling this.
    double value(const char* name, uint32_t group, uint32_t element = 0)
    {
        return audioValue(std::string(kModule) + name, group, element);
    }
    // The default of group 0, element 0 stands for the parameter in the reset checks.
    double def(const char* name) { return at<CParamBridge>(name)->getDefaultValue(0, 0); }

    CParamGroupController* controller = nullptr;
    CParamGroupSelector* selector = nullptr;
};

TEST_F(GroupControllerTest, CopyingAGroupIsOneEntryAndLeavesSingleGroupParametersAlone)
{
    for (const char* name : kPerGroup)
    {
        CParamBridge* b = at<CParamBridge>(name);
        SUIParamValues v;
        v[0] = 0.1;
        // The source group moves to 0.1 while the shown group keeps 0.75, so the two can only
        // match afterwards if the copy ran. Single-group parameters are skipped because they have
        // no third group to write.
        if (!b->isSingleGroup()) b->setNormValues(2, 0, v);
    }
    pump();
    // Filled in table order, so that entry i belongs to kPerGroup[i] in the loop below.
    std::vector<double> single;
    for (const char* name : kPerGroup)
        single.push_back(value(name, 0));
    // Counted after the pump, so nothing the preparing writes may add is mistaken for the copy's
    // own entry.
    const size_t before = history().size();
    ASSERT_EQ(copy(controller, "Third;3"), nullptr);
    pump();
    ASSERT_EQ(history().size(), before + 1);
    // The entry text counts groups from one: source index 2 and shown index 0 read as "3 to 1".
    EXPECT_EQ(history().back(), "Group 3 to 1 copy");
    for (size_t i = 0; i < std::size(kPerGroup); ++i)
    {
        const char* name = kPerGroup[i];
        SCOPED_TRACE(name);
        if (at<CParamBridge>(name)->isSingleGroup())
        {
            // Such a parameter has one value shared by the groups, so a copy between groups must
            // leave it as it was.
            EXPECT_DOUBLE_EQ(value(name, 0), single[i]);
        }
        else
        {
            EXPECT_DOUBLE_EQ(value(name, 0), value(name, 2));
            EXPECT_DOUBLE_EQ(value(name, 0, 1), value(name, 2, 1));
        }
    }
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

TEST_F(GroupControllerTest, TextsThatNameNoOtherGroupDoNothing)
{
    // The tap keeps messages from the setup, so it is emptied to count only what these copies
    // send.
    Tap::get().lines.clear();
    // "0" and "-1" lie below the one-based numbering, "1" and "x;1" name the group already shown,
    // and the others hold no usable number. Each returns no error, and no undo step is begun.
    for (const char* text : {"0", "-1", "", "abc", "1", "x;1", "x;"})
        ASSERT_EQ(copy(controller, text), nullptr) << text;
    EXPECT_EQ(Tap::get().count("ui> create-undo-data"), 0u);
    // A text without ';' is read whole; "0x2" is hexadecimal.
    const size_t before = history().size();
    // Hexadecimal 2 is group 2, index 1, which differs from the shown index 0, so this copy does
    // take place.
    ASSERT_EQ(copy(controller, "0x2"), nullptr);
    pump();
    EXPECT_EQ(history().size(), before + 1);
    EXPECT_EQ(history().back(), "Group 2 to 1 copy");
}

TEST_F(GroupControllerTest, ResettingTheShownGroupResetsEverythingInOneEntry)
{
    // A record of index 2 before the reset, used to show that a group not on display keeps its
    // values.
    std::vector<double> third;
    for (const char* name : kPerGroup)
        third.push_back(value(name, 2));
    const size_t before = history().size();
    ASSERT_EQ(controller->runEvent(CString("reset-group")), nullptr);
    pump();
    ASSERT_EQ(history().size(), before + 1);
    // This controller's title is empty, so the entry uses the word "Group" with the one-based
    // number of the shown group.
    EXPECT_EQ(history().back(), "Group 1 reset");
    for (size_t i = 0; i < std::size(kPerGroup); ++i)
    {
        const char* name = kPerGroup[i];
        SCOPED_TRACE(name);
        // Single-group parameters reset their only group.
        EXPECT_DOUBLE_EQ(value(name, 0), def(name));
        if (!at<CParamBridge>(name)->isSingleGroup())
        {
            EXPECT_DOUBLE_EQ(value(name, 2), third[i]);
        }
    }
}

TEST_F(GroupControllerTest, NoShownGroupMeansNoCopyNoResetAndNoEntry)
{
    // Undoes the choice made in SetUp: -1 is accepted as "no group" and is not replaced by a
    // fallback.
    ASSERT_EQ(selector->setGroup(-1), nullptr);
    EXPECT_EQ(selector->getGroup(), -1);
    Tap::get().lines.clear();
    const size_t before = history().size();
    ASSERT_EQ(copy(controller, "3"), nullptr);
    ASSERT_EQ(controller->runEvent(CString("reset-group")), nullptr);
    CAttrMap any;
    // A group-change carrying index 2 is also handed straight to the controller; it must not set
    // off a copy or reset.
    qrvAttrStore(*qrvAttrMapGet(any, "index"), CAttrValue::ofInt(2));
    ASSERT_EQ(controller->runEvent(CString("group-change"), any), nullptr);
    pump();
    // The counts are unsigned and cannot cancel out, so a sum of zero means none of the three
    // messages was sent.
    EXPECT_EQ(Tap::get().count("ui> create-undo-data") + Tap::get().count("ui> reset-param") +
                  Tap::get().count("ui> change-param"),
              0u);
    EXPECT_EQ(history().size(), before);
    // The shown group still holds the value from SetUp, which confirms on the audio side that no
    // reset happened.
    EXPECT_NE(value("outgain", 0), def("outgain"));
}

TEST_F(GroupControllerTest, TitlesAndListsOfOtherControllers)
{
    CParamGroupController* colors = at<CParamGroupController>("colors");
    // Its item names both a bridge and another controller. The single link shows that the bridge
    // is used and the other controller's list is not added.
    ASSERT_EQ(colors->bridgeLinks().size(), 1u);
    // An item naming only a controller brings in that controller's links, here the fourteen of the
    // main one. The "later" controller, declared after this one and listing drymix, does not make
    // a fifteenth.
    EXPECT_EQ(at<CParamGroupController>("copies")->bridgeLinks().size(), 14u);
    ASSERT_EQ(copy(colors, "3"), nullptr);
    ASSERT_EQ(colors->runEvent(CString("reset-group")), nullptr);
    pump();
    // The copy was run first and the reset second, so they are the last two entries in that order.
    // A title is appended in brackets to a copy entry, but replaces "Group" in a reset entry.
    const std::vector<std::string> h = history();
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[h.size() - 2], "Group 3 to 1 copy (UI color)");
    EXPECT_EQ(h.back(), "UI color (1) reset");
}

class RangeAndConverterTest : public UIParamHarness
{
};

TEST_F(RangeAndConverterTest, MinMaxFollowsAttributesAndParameters)
{
    openEditor(bridgeXml("gain", std::string(kModule) + "xover-gain") +
               bridgeXml("fx", std::string(kModule) + "valve-fx") +
               "<test:listener name=\"w\" listen=\"ui.m\" events=\"min-max-update,min-max-ready\"/>"
               "<ui:min-max name=\"m\" min=\"-54\" max=\"6\" is-log=\"false\" scale-power=\"1.0\"/>"
               "<ui:min-max name=\"r\"><ui:ui-param name=\"ui-param-param-min-max\" "
               "bridge=\"ui.gain\"/></ui:min-max>"
               "<ui:min-max name=\"two\"><ui:ui-param name=\"ui-param-min\" bridge=\"ui.fx\"/>"
               "<ui:ui-param name=\"ui-param-max\" bridge=\"ui.fx\" element=\"1\"/></ui:min-max>");
    CMinMax* m = at<CMinMax>("m");
    EXPECT_DOUBLE_EQ(m->min, -54.0);
    EXPECT_DOUBLE_EQ(m->max, 6.0);
    EXPECT_DOUBLE_EQ(m->scalePower, 1.0);
    // Writing -54 over -54 must stay silent and moving to -48 must raise one event, so the count
    // is taken after loading.
    const int events = at<CListener>("w")->events;
    ASSERT_EQ(m->setAttrDouble(CString("min"), -54.0, true), nullptr);
    EXPECT_EQ(at<CListener>("w")->events, events);
    ASSERT_EQ(m->setAttrDouble(CString("min"), -48.0, true), nullptr);
    EXPECT_EQ(at<CListener>("w")->events, events + 1);

    CMinMax* r = at<CMinMax>("r");
    EXPECT_TRUE(r->rangeActive);
    // With a ui-param-param-min-max child, both ends come from the parameter's own range, here -6
    // to 6.
    EXPECT_NEAR(r->min, -6.0, 1e-9);
    EXPECT_NEAR(r->max, 6.0, 1e-9);
    // Clearing the bridge name unlinks the parameter, which switches the range off and returns
    // both ends to 0 instead of keeping the old ones.
    ASSERT_EQ(
        at<CUIParam>("r.ui-param-param-min-max")->setAttributeText(CString("bridge"), CString(""), true),
        nullptr);
    EXPECT_FALSE(r->rangeActive);
    EXPECT_DOUBLE_EQ(r->min, 0.0);
    EXPECT_DOUBLE_EQ(r->max, 0.0);

    CMinMax* two = at<CMinMax>("two");
    CParamBridge* fx = at<CParamBridge>("fx");
    SUIParamValues v;
    // One parameter feeds both ends: element 0 drives the minimum and element 1 the maximum.
    v[0] = 0.2;
    fx->setValues(0, 0, v);
    v[0] = 0.9;
    fx->setValues(0, 1, v);
    // The range holds display values, so the expected number goes from plain to normalized to
    // display before it is compared.
    EXPECT_NEAR(two->min, fx->toDisplayValue(0, fx->toNormalized(0, 0.2)), 1e-9);
    EXPECT_NEAR(two->max, fx->toDisplayValue(0, fx->toNormalized(0, 0.9)), 1e-9);
    // Element -1 makes the maximum's link unusable. Both ends then fall to 0, although the
    // minimum's link is still intact.
    ASSERT_EQ(at<CUIParam>("two.ui-param-max")->setAttrInt(CString("element"), -1, true), nullptr);
    at<CUIParam>("two.ui-param-max")->checkActive();
    EXPECT_DOUBLE_EQ(two->min, 0.0);
    EXPECT_DOUBLE_EQ(two->max, 0.0);
}

TEST_F(RangeAndConverterTest, ReadyIsRaisedOnceAfterTheChildren)
{
    // The listener stands before the min-max because the ready event is raised while the editor
    // opens and would be over by the time the test could attach one.
    openEditor(
        "<test:listener name=\"w\" listen=\"ui.m\" events=\"min-max-ready\"/><ui:min-max name=\"m\"/>");
    EXPECT_EQ(at<CListener>("w")->events, 1);
}

TEST_F(RangeAndConverterTest, TheConverterWritesEveryChangeToItsTarget)
{
    struct Case
    {
        // An expected value of "untouched" is a marker, not a number: it means the converter must
        // not write at all.
        std::string attrs;
        std::string value;
        std::string expected;
    };
    // Integers round halves away from zero, so 1.5 gives 2 and -0.5 gives -1. The increment is
    // added to the value: 1 with 0.25 gives 1.25. Ignoring negatives takes effect only for
    // integers, so -0.5 passes through in the fourth case.
    const Case cases[] = {
        {"is-integer=\"true\" incr=\"0\"", "1.5", "2"},
        {"is-integer=\"true\" incr=\"0\"", "-0.5", "-1"},
        {"is-integer=\"true\" incr=\"0\" is-ignore-negative=\"true\"", "-0.5", "untouched"},
        {"is-integer=\"false\" incr=\"0\" is-ignore-negative=\"true\"", "-0.5", "-0.5"},
        {"is-integer=\"true\" incr=\"1\"", "0", "1"},
        {"is-integer=\"false\" incr=\"0.25\"", "1", "1.25"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attrs + " " + c.value);
        openEditor("<core:object name=\"target\" shown=\"untouched\"/>"
                   "<ui:ui-param-converter name=\"conv\" target=\"ui.target\" attr=\"shown\" " +
                   c.attrs +
                   "><ui:ui-param name=\"ui-param\" is-simple-attr=\"true\"/></ui:ui-param-converter>");
        CObject* target = ui(".target");
        ASSERT_EQ(target->setAttributeText(CString("shown"), CString("untouched"), true), nullptr);
        ASSERT_EQ(at<CUIParam>("conv.ui-param")->setAttrText(CString(c.value.c_str()), true), nullptr);
        // Numbers are compared through std::to_string on both sides, so "2" and a stored 2.0 both
        // become "2.000000" and the stored text format does not matter.
        const auto shown = [&]
        {
            return c.expected == "untouched" ? utf8(target->getAttrString("shown"))
                                             : std::to_string(target->getAttrDouble("shown"));
        };
        const std::string expected =
            c.expected == "untouched" ? c.expected : std::to_string(std::stod(c.expected));
        EXPECT_EQ(shown(), expected);
        // The same result is written again after the target changed.
        ASSERT_EQ(target->setAttributeText(CString("shown"), CString("other"), true), nullptr);
        ASSERT_EQ(at<CUIParam>("conv.ui-param")->setAttrText(CString(c.value.c_str()), true), nullptr);
        // A skipped value leaves "other" in place, so only the cases that write are checked again.
        if (c.expected != "untouched")
        {
            EXPECT_EQ(shown(), expected);
        }
        // Each case opens its own editor with the same object names, so this one is closed before
        // the next.
        closeEditor(editors.back());
    }
    // A missing target is the lookup error, handed back through the handle's first notification.
    std::string error;
    openEditor("<ui:ui-param-converter name=\"conv\" attr=\"shown\"><ui:ui-param name=\"ui-param\" "
               "is-simple-attr=\"true\"/></ui:ui-param-converter>",
               true, &error);
    EXPECT_EQ(error, "Object name attribute 'target' cannot be empty at ui.conv.");
}

TEST_F(RangeAndConverterTest, EveryTagBuildsItsClass)
{
    // The second argument is a null pointer that only carries the expected type; it is never
    // dereferenced.
    const auto makes = [](const char* tag, auto* typed)
    {
        using T = std::remove_pointer_t<decltype(typed)>;
        const SCreatorInfo* info = qrvFindCreator(CString(tag));
        // An unknown tag, or a row without a create function, counts as a failure instead of
        // crashing the test.
        if (info == nullptr || info->create == nullptr) return false;
        CObject* object = info->create();
        // The type is checked before the delete, since the object is gone afterwards. A class
        // derived from the expected one would pass too.
        const bool ok = dynamic_cast<T*>(object) != nullptr;
        delete object;
        return ok;
    };
    EXPECT_TRUE(makes("ui:ui-param", static_cast<CUIParam*>(nullptr)));
    EXPECT_TRUE(makes("ui:param-bridge", static_cast<CParamBridge*>(nullptr)));
    EXPECT_TRUE(makes("ui:ui-param-converter", static_cast<CUIParamConverter*>(nullptr)));
    EXPECT_TRUE(makes("ui:min-max", static_cast<CMinMax*>(nullptr)));
    EXPECT_TRUE(makes("ui:param-group-selector", static_cast<CParamGroupSelector*>(nullptr)));
    EXPECT_TRUE(makes("ui:value-list-manual", static_cast<CValueList*>(nullptr)));
    EXPECT_TRUE(makes("ui:param-group-controller", static_cast<CParamGroupController*>(nullptr)));
}

} // namespace
} // namespace uitest
