// Control arrays over the product's routing parameters: the number of objects, values and value
// titles with their error state, popup choices and default toggles as single undo entries.
#include "UI/CControlArray.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CValueListAudio.h"
#include "ControlTestSupport.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

using Strings = std::vector<std::string>;

const char* const kOutRouting = "plugin.modMain.io-params.out-routing";
const char* const kOutMute = "plugin.modMain.modPelorix.outmute";

// The value is pasted into the markup as it stands, so it must not hold a quote, an ampersand or
// an angle bracket.
std::string p(const std::string& value)
{
    return "<ui:textview-p><content value=\"" + value + "\"/></ui:textview-p>";
}

// Each test opens an editor through open(), acts on the array by an event, an attribute or a
// parameter write, and calls pump() before it reads anything that travels between the array and a
// parameter. Changes made directly on the array, such as setObjectCount(), are read back without a
// pump.
class ControlArrayTest : public UIParamHarness
{
protected:
    /// A root view holding the lists "outs" (numbered items) and "titles", and the array "arr" with
    /// `attrs` and `children`.
    CControlArray* open(const std::string& attrs, const std::string& children = "",
                        std::string* error = nullptr, const std::string& titles = "")
    {
        // The item template puts the clickable view one level down and names it through
        // object-state-path, so states land on the child "button" and not on the object itself;
        // errors() looks there for that reason. In "outs" the position of an item equals the
        // number behind its separator, so an index and a value read the same in these tests.
        openEditor("<template name=\"test:item\"><ui:view object-state-path=\".button\"><ui:view "
                   "name=\"button\"/></ui:view></template>" +
                       bridgeXml("routing", kOutRouting) + bridgeXml("bands", kBands) +
                       bridgeXml("mute", kOutMute) + viewSupportXml() +
                       "<test:listener name=\"pr\"/>"
                       "<ui:view name=\"root\" is-root-view=\"true\" width=\"400\" height=\"100\">"
                       "<ui:value-list-manual name=\"outs\" separator-char=\";\">" +
                       p("---;0") + p("OUT1;1") + p("OUT2;2") + p("[N/A]OUT3;3") +
                       "</ui:value-list-manual>"
                       "<ui:value-list-manual name=\"titles\">" +
                       titles +
                       "</ui:value-list-manual>"
                       "<ui:control-array name=\"arr\" interface-client=\"ui.interface-client\" "
                       "object-tag=\"test:item\" unknown-value-char=\"?\" "
                       "dynlist-value-list-tag=\"ui:dynlist-value-list\" " +
                       attrs + ">" + children + "</ui:control-array></ui:view>",
                   true, error);
        return at<CControlArray>("root.arr");
    }
    // Four objects bound to the routing parameter through a child with the name "ui-param-values";
    // `attrs` adds the options under test.
    CControlArray* routingArray(const std::string& attrs = "")
    {
        return open("object-count=\"4\" object-value-list=\"^outs\" " + attrs,
                    "<ui:ui-param name=\"ui-param-values\" bridge=\"ui.routing\"/>");
    }
    static Strings attr(CControlArray* a, const char* name)
    {
        Strings out;
        for (CView* o : a->objects())
            out.push_back(utf8(o->getAttrStringC(name)));
        return out;
    }
    // Gives one letter per object, "E" when its button has the state "error". An object whose
    // ".button" is not found also reads as "-".
    static Strings errors(CControlArray* a)
    {
        Strings out;
        for (CView* o : a->objects())
        {
            auto* button = dynamic_cast<CView*>(o->findObject(CString(".button")));
            out.push_back(button != nullptr && button->isStateActive(CString("error")) ? "E" : "-");
        }
        return out;
    }
    // Sends the event that reports a popup choice straight to the array, with no popup opened.
    // `source` is the full path of the object the choice is for, `index` the chosen row, and
    // `combine` asks for combined changes. A null result means success.
    CError* popup(const std::string& source, int index, bool combine = false)
    {
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "source"), CAttrValue::ofString(CString(source.c_str())));
        qrvAttrStore(*qrvAttrMapGet(args, "index"), CAttrValue::ofInt(index));
        qrvAttrStore(*qrvAttrMapGet(args, "combine-changes"), CAttrValue::ofBool(combine));
        return at<CObject>("root.arr")->runEvent(CString("popup-result"), args);
    }
    CError* toggle(int index)
    {
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "object-index"), CAttrValue::ofInt(index));
        return at<CObject>("root.arr")->runEvent(CString("toggle-default-value"), args);
    }
    // Reads the first four elements, the ones a four-object array shows, even where a test sets
    // eight.
    std::vector<double> routing()
    {
        std::vector<double> out;
        for (uint32_t e = 0; e < 4; ++e)
            out.push_back(audioValue(kOutRouting, 0, e));
        return out;
    }
};

TEST_F(ControlArrayTest, ObjectsFollowTheirCount)
{
    CControlArray* a = open("object-count=\"0\"", "", nullptr, p("A") + p("B"));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->objects().empty());
    // Grow: titles from the title list, then the unknown-value text.
    ASSERT_EQ(a->setAttributeText(CString("object-title-list"), CString("^titles"), true), nullptr);
    // Three objects but two titles: the third falls back to the unknown-value-char. The index
    // attribute counts from 1 while the object names count from 0.
    ASSERT_EQ(a->setObjectCount(3), nullptr);
    EXPECT_EQ(attr(a, "object-title"), (Strings{"A", "B", "?"}));
    EXPECT_EQ(attr(a, "object-index-incr"), (Strings{"1", "2", "3"}));
    Strings names;
    for (CView* o : a->objects())
        names.push_back(utf8(o->getName()));
    EXPECT_EQ(names, (Strings{"object0", "object1", "object2"}));
    // Setting the count it already has must keep the same views, so the pointers are compared and
    // not just the size.
    const std::vector<CView*> before = a->objects();
    ASSERT_EQ(a->setObjectCount(3), nullptr);
    EXPECT_EQ(a->objects(), before);

    // Shrink: hidden at once, destroyed after the event.
    ASSERT_EQ(a->setObjectCount(5), nullptr);
    // These copies outlive the array's own list: after the shrink to 2, entries 2 to 4 are gone
    // from objects() but can still be read until pump() destroys them.
    const std::vector<CView*> five = a->objects();
    ASSERT_EQ(a->setObjectCount(2), nullptr);
    ASSERT_EQ(a->objects().size(), 2u);
    for (size_t i = 2; i < 5; ++i)
        EXPECT_EQ(five[i]->getAttrInt("is-hidden"), 1) << i;
    EXPECT_NE(a->findChild(CString("object4")), nullptr);
    // From here the removed views are looked up by name, because five[2] to five[4] now dangle.
    pump();
    EXPECT_EQ(a->findChild(CString("object4")), nullptr);
    EXPECT_EQ(a->findChild(CString("object2")), nullptr);

    // Counts from outside are clamped.
    ASSERT_EQ(a->setObjectCount(1 << 30), nullptr);
    // A count of 1 << 30 ends at kMaxObjects and -7 ends at 0; neither is reported as an error.
    EXPECT_EQ(int(a->objects().size()), CControlArray::kMaxObjects);
    ASSERT_EQ(a->setObjectCount(-7), nullptr);
    EXPECT_TRUE(a->objects().empty());
}

TEST_F(ControlArrayTest, ACountParameterOrATitleListDrivesTheNumber)
{
    CControlArray* a =
        open("object-count=\"3\"", "<ui:ui-param name=\"ui-param-count\" bridge=\"ui.bands\"/>");
    EXPECT_EQ(a->objects().size(), 2u); // the band count, not "object-count"
    // The number follows the parameter after creation too: the value 1 takes the array from two
    // objects to one.
    setAudio(kBands, {1.0});
    pump();
    EXPECT_EQ(a->objects().size(), 1u);

    // The title list wins over object-count: two titles make two objects although 5 is asked for.
    a = open("object-title-list=\"^titles\" object-count=\"5\"", "", nullptr, p("A") + p("B"));
    EXPECT_EQ(attr(a, "object-title"), (Strings{"A", "B"}));
    CStringList three;
    for (const char* t : {"X", "Y", "Z"})
        qrvStringListAdd(three, CString(t));
    // Replacing the list's values changes titles and number at once, from two to three, with no
    // pump in between.
    ASSERT_EQ(at<CValueList>("root.titles")->setValues(three), nullptr);
    EXPECT_EQ(attr(a, "object-title"), (Strings{"X", "Y", "Z"}));
}

TEST_F(ControlArrayTest, ValuesAndTitlesWithTheErrorState)
{
    CControlArray* a = routingArray("value-separator-char=\";\"");
    // The value 7 matches no item of "outs", so the fourth object gets the value -1, the unknown
    // text and the error state. The value 0 is a proper choice here, the item titled "---".
    setAudio(kOutRouting, {1, 2, 0, 7});
    pump();
    EXPECT_EQ(attr(a, "object-value"), (Strings{"1", "2", "0", "-1"}));
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT1", "OUT2", "---", "?"}));
    EXPECT_EQ(errors(a), (Strings{"-", "-", "-", "E"}));
    // The value 3 picks "[N/A]OUT3;3": the marker in front and the separator with its number are
    // both removed, and the item counts as known, so no error appears.
    setAudio(kOutRouting, {3, 2, 0, 1});
    pump();
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT3", "OUT2", "---", "OUT1"})); // "[N/A]" dropped
    EXPECT_EQ(errors(a), (Strings{"-", "-", "-", "-"}));

    // Disabled above the array: empty titles, error states left alone; enabling shows them again.
    setAudio(kOutRouting, {7, 2, 0, 1});
    pump();
    // The flag is set on the root view, which shows that the array reacts to a disabled ancestor
    // and not just to its own attribute.
    ASSERT_EQ(at<CObject>("root")->setAttrInt(CString("is-disabled"), 1, true), nullptr);
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"", "", "", ""}));
    // Object 0 goes from the unknown 7 to the valid 1 while disabled. Its error stays until the
    // array is enabled, when title and state are worked out again from the current value.
    setAudio(kOutRouting, {1, 2, 0, 1});
    pump();
    EXPECT_EQ(errors(a), (Strings{"E", "-", "-", "-"}));
    ASSERT_EQ(at<CObject>("root")->setAttrInt(CString("is-disabled"), 0, true), nullptr);
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT1", "OUT2", "---", "OUT1"}));
    EXPECT_EQ(errors(a), (Strings{"-", "-", "-", "-"}));
}

TEST_F(ControlArrayTest, ValuesWithoutParameterOrListAndAboveAMinimum)
{
    // With neither a parameter nor a list there is nothing to resolve, so both objects show the
    // unknown text and the error state.
    CControlArray* a = open("object-count=\"2\"");
    EXPECT_EQ(attr(a, "object-value"), (Strings{"-1", "-1"}));
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"?", "?"}));
    EXPECT_EQ(errors(a), (Strings{"E", "E"}));

    // Band count: minimum 1, value 2.
    a = open("object-count=\"1\"", "<ui:ui-param name=\"ui-param-values\" bridge=\"ui.bands\"/>");
    // The object value is the distance from the parameter's minimum: 2 - 1 = 1.
    EXPECT_EQ(attr(a, "object-value"), (Strings{"1"}));
    a = open("object-count=\"1\" object-value-list=\"^outs\"",
             "<ui:ui-param name=\"ui-param-values\" bridge=\"ui.bands\"/>");
    // The offset value is also what selects the title, so a band count of 2 shows "OUT1" and not
    // "OUT2".
    EXPECT_EQ(attr(a, "object-value"), (Strings{"1"}));
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT1"}));
}

TEST_F(ControlArrayTest, RawTitleAtCreationStrippedByTheNextPass)
{
    openEditor(bridgeXml("routing", kOutRouting) + viewSupportXml() +
               "<template name=\"test:item\"><ui:view/></template>"
               "<ui:view name=\"root\" is-root-view=\"true\" width=\"400\" height=\"100\">"
               "<ui:value-list-manual name=\"plain\">" +
               p("[N/A]Off;7") + p("[IMG=is.button#HR:Action]") +
               "</ui:value-list-manual>"
               "<ui:control-array name=\"arr\" object-tag=\"test:item\" unknown-value-char=\"?\" "
               "value-separator-char=\";\" is-attr-mode=\"true\" object-value=\"0\" object-count=\"1\" "
               "object-value-list=\"^plain\" dynlist-value-list-tag=\"ui:dynlist-value-list\"/></ui:view>");
    auto* a = at<CControlArray>("root.arr");
    ASSERT_NE(a, nullptr);
    // The first title is the list item's full text, with marker and number still in it; the update
    // event then reduces "[N/A]Off;7" to "Off".
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"[N/A]Off;7"}));
    ASSERT_EQ(a->runEvent(CString("object-value-list-update")), nullptr);
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"Off"}));
    // In attribute mode object-value selects the item, here the second one. Of its text only the
    // leading "[IMG=" is removed, so the closing bracket remains in the expected title.
    ASSERT_EQ(a->setAttrInt(CString("object-value"), 1, true), nullptr);
    ASSERT_EQ(a->updateObjectValues(), nullptr);
    EXPECT_EQ(attr(a, "object-value-title"), (Strings{"is.button#HR:Action]"}));
}

TEST_F(ControlArrayTest, APopupChoiceIsOneUndoEntry)
{
    // One popup choice with its options; `after` holds the four routing elements expected when
    // each case starts from 1, 2, 0, 0.
    struct Case
    {
        const char* name;
        std::string attrs;
        std::string source;
        int index;
        bool combine;
        std::vector<double> after;
    };
    // With unique values, the object that held the chosen value falls back to 0: giving object 2
    // the value 2 turns 1, 2, 0, 0 into 1, 0, 2, 0. That is two changed elements and still one
    // undo entry. With updates disabled the choice leaves the parameter as it was.
    const Case cases[] = {
        {"plain", "", "ui.root.arr.object2", 1, false, {1, 2, 1, 0}},
        {"unique values", "is-unique-values-only=\"true\"", "ui.root.arr.object2", 2, false, {1, 0, 2, 0}},
        {"unique values combined",
         "is-unique-values-only=\"true\"",
         "ui.root.arr.object3",
         1,
         true,
         {0, 2, 0, 1}},
        {"a source naming nothing acts on object 0", "", "", 2, false, {2, 2, 0, 0}},
        {"values update disabled",
         "is-disable-values-update=\"true\"",
         "ui.root.arr.object1",
         0,
         false,
         {1, 2, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setAudio(kOutRouting, {1, 2, 0, 0, 0, 0, 0, 0});
        routingArray(c.attrs);
        // Counted after the editor is open, so that the comparison below covers the popup choice
        // alone.
        const size_t entries = history().size();
        ASSERT_EQ(popup(c.source, c.index, c.combine), nullptr);
        pump();
        EXPECT_EQ(routing(), c.after);
        // An unchanged parameter must leave the history as it was, so the expected growth is
        // derived from the result and not listed per case.
        const bool changed = routing() != std::vector<double>{1, 2, 0, 0};
        EXPECT_EQ(history().size(), entries + (changed ? 1 : 0));
        closeEditor(editors.back());
    }
}

TEST_F(ControlArrayTest, PopupEdgeCases)
{
    setAudio(kOutRouting, {1, 2, 0, 0, 0, 0, 0, 0});
    CControlArray* a = routingArray();
    // A negative object-index marks an object that stands for no element: the choice of 0 is
    // accepted without an error, yet element 1 keeps its 2.
    ASSERT_EQ(a->objects()[1]->setAttrInt(CString("object-index"), -1, true), nullptr);
    ASSERT_EQ(popup("ui.root.arr.object1", 0), nullptr);
    pump();
    EXPECT_EQ(routing(), (std::vector<double>{1, 2, 0, 0}));

    // No value list bound: the index is the value.
    open("object-count=\"2\"", "<ui:ui-param name=\"ui-param-values\" bridge=\"ui.routing\"/>");
    // With no list to translate it, row 5 is written to the parameter as the value 5.
    ASSERT_EQ(popup("ui.root.arr.object1", 5), nullptr);
    pump();
    EXPECT_EQ(audioValue(kOutRouting, 0, 1), 5.0);
}

TEST_F(ControlArrayTest, AttributeModeStoresTheItemIndex)
{
    // The command passes each "popup-result" event of the array on to the listener, whose counter
    // then tells how often the event ran.
    const std::string forward = "<ui:view-command name=\"c\" on-event=\"popup-result\" run-event=\"seen\" "
                                "run-event-target=\"ui.pr\" run-event-forward-params=\"index object-value "
                                "object-value-string\"/>";
    for (bool twice : {false, true})
    {
        CControlArray* a = open(std::string("is-attr-mode=\"true\" object-value=\"-1\" object-count=\"1\" "
                                            "object-value-list=\"^outs\" value-separator-char=\";\"") +
                                    (twice ? " is-call-popup-result=\"true\"" : ""),
                                forward);
        auto* listener = at<CListener>("pr");
        ASSERT_EQ(popup("ui.root.arr.object0", 2), nullptr);
        // There is no parameter in this mode: the chosen row itself is kept in the array's
        // attribute.
        EXPECT_EQ(a->getAttrInt("object-value"), 2);
        EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT2"}));
        // The choice sent by the test counts once; is-call-popup-result makes the array raise the
        // event a second time.
        EXPECT_EQ(listener->events, twice ? 2 : 1);

        // The text is matched against the title without its number: "OUT1" finds the item "OUT1;1"
        // at index 1.
        CAttrMap byText;
        qrvAttrStore(*qrvAttrMapGet(byText, "string"), CAttrValue::ofString(CString("OUT1")));
        ASSERT_EQ(a->runEvent(CString("set-object-value-by-string"), byText), nullptr);
        EXPECT_EQ(a->getAttrInt("object-value"), 1);
        EXPECT_EQ(attr(a, "object-value-title"), (Strings{"OUT1"}));
        closeEditor(editors.back());
    }
}

TEST_F(ControlArrayTest, ToggleToDefaultRestoresWhatItPutAside)
{
    // Defaults differ by element: 1 for element 0, 2 for element 1. Element 0 therefore starts
    // away from its default and element 1 on it.
    setAudio(kOutRouting, {5, 2, 0, 0, 0, 0, 0, 0});
    routingArray();
    const size_t entries = history().size();
    ASSERT_EQ(toggle(0), nullptr); // 5 -> default 1, 5 put aside
    pump();
    EXPECT_EQ(audioValue(kOutRouting, 0, 0), 1.0);
    EXPECT_EQ(history().size(), entries + 1);
    ASSERT_EQ(toggle(0), nullptr); // at default: back to 5
    pump();
    EXPECT_EQ(audioValue(kOutRouting, 0, 0), 5.0);
    ASSERT_EQ(toggle(1), nullptr); // at default 2, nothing aside: stays
    pump();
    EXPECT_EQ(audioValue(kOutRouting, 0, 1), 2.0);
    // Indexes outside the array are ignored and give no error.
    for (int bad : {-1, 1 << 30})
        EXPECT_EQ(toggle(bad), nullptr);

    // On a parameter the host automates the toggle is one complete host edit.
    setAudio(kOutMute, {1, 0});
    open("object-count=\"2\"", "<ui:ui-param name=\"ui-param-values\" bridge=\"ui.mute\"/>");
    // Earlier edits may have been counted already, so the test compares against this number and
    // not against zero.
    const int begins = instance->begins;
    ASSERT_EQ(toggle(0), nullptr);
    pump();
    EXPECT_EQ(audioValue(kOutMute, 0, 0), 0.0);
    EXPECT_EQ(instance->begins, begins + 1);
    // Every edit begun must also be ended; an edit left open would make the two counters differ.
    EXPECT_EQ(instance->ends, instance->begins);
    EXPECT_GE(instance->performs, 1);
}

TEST_F(ControlArrayTest, EditorsComingAndGoingLeaveNothingPending)
{
    for (int i = 0; i < 20; ++i)
    {
        routingArray();
        // The choice asks for combined changes, the case in which an undo entry could be left
        // waiting when its editor closes. The count after all rounds must be zero.
        ASSERT_EQ(popup("ui.root.arr.object0", 1, true), nullptr);
        pump();
        closeEditor(editors.back());
    }
    pump();
    EXPECT_EQ(base->getPendingUndoCount(), 0);
}

TEST_F(ControlArrayTest, AnEmptyObjectTagFailsInit)
{
    std::string error;
    openEditor(viewSupportXml() +
                   "<ui:view name=\"root\" is-root-view=\"true\"><ui:control-array name=\"arr\" "
                   "object-tag=\"\"/></ui:view>",
               true, &error);
    // The message is searched for and not compared whole, so text around it does not matter.
    EXPECT_NE(error.find("Object tag not defined."), std::string::npos) << error;
}

TEST_F(ControlArrayTest, DescriptionsBuildTheClassesOfTheTags)
{
    open("object-count=\"1\"", "", nullptr);
    openEditor(bridgeXml("group-names-bridge", "plugin.modMain.io-params.group-names") +
               "<ui:value-list name=\"l\" mode=\"audio-groups\" ui-param-tag=\"ui:ui-param\"/>");
    // The cast proves the class: the tag "ui:value-list" with the mode "audio-groups" must give
    // the audio variant of the list.
    EXPECT_NE(dynamic_cast<CValueListAudio*>(ui(".l")), nullptr);
    // The first editor is still open beside the second, so its array is reached through
    // editors.front().
    EXPECT_NE(dynamic_cast<CControlArray*>(editors.front()->findObject(CString("ui.root.arr"))), nullptr);
}

} // namespace
} // namespace uitest
