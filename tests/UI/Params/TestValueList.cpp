// Value lists built from compiled descriptions: paragraphs, separators, capacity, rebuild events.
#include "UI/CValueList.h"
#include "UIParamHarness.h"

namespace uitest
{
namespace
{

// Opens a value list from a small XML description, reads its items back as plain strings and
// checks them together with the number of events the list sent. Each list() call adds an editor,
// and lookups go to the newest one, so a test closes the old editor before it builds a second
// list.
class ValueListTest : public UIParamHarness
{
protected:
    /// A list "l" after a listener "w" counting its "values-changed" and "value-list-ready".
    CValueList* list(const std::string& attrs, const std::string& children)
    {
        // Both listeners stand before the list, so they are registered by the time it is built and
        // its first events are counted. That is why tests find one change right after opening.
        openEditor("<test:listener name=\"w\" listen=\"ui.l\" events=\"values-changed\"/>"
                   "<test:listener name=\"r\" listen=\"ui.l\" events=\"value-list-ready\"/>"
                   "<ui:value-list-manual name=\"l\" " +
                   attrs + ">" + children + "</ui:value-list-manual>");
        return at<CValueList>("l");
    }
    static std::string p(const std::string& value)
    {
        return "<ui:textview-p><content value=\"" + value + "\"/></ui:textview-p>";
    }
    int changes() { return at<CListener>("w")->events; }
    static std::vector<std::string> titles(CValueList* l)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < l->count(); ++i)
            out.push_back(utf8(l->title(i)));
        return out;
    }
    static std::vector<std::string> values(CValueList* l)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < l->count(); ++i)
            out.push_back(utf8(l->value(i)));
        return out;
    }
    using Strings = std::vector<std::string>;
};

TEST_F(ValueListTest, TitlesAreCutBeforeTheLastSeparator)
{
    CValueList* l = list("separator-char=\";\"", p("Linear;0") + p("a;b;c") + p("plain"));
    EXPECT_EQ(titles(l), (Strings{"Linear", "a;b", "plain"}));
    EXPECT_EQ(values(l), (Strings{"Linear;0", "a;b;c", "plain"}));
    EXPECT_EQ(changes(), 1);
    EXPECT_EQ(at<CListener>("r")->events, 1);
    closeEditor(editors.back());
    l = list("separator-char=\"\"", p("Linear;0"));
    EXPECT_EQ(titles(l), values(l));
}

TEST_F(ValueListTest, ParagraphsJoinTextsAndLineBreaks)
{
    // Loose content joins the paragraph after it: "lead " and "first" become one item. The line
    // break stays inside its item as [BR], the unknown element and the empty paragraph add
    // nothing, and loose content at the end becomes an item of its own.
    CValueList* l =
        list("", "<content value=\"lead \"/><ui:textview-p content=\"first\"/>"
                 "<ui:textview-p><content value=\"one\"/><ui:textview-br/><content value=\"two\"/>"
                 "</ui:textview-p><other value=\"skipped\"/><ui:textview-p/>"
                 "<content value=\"tail\"/>");
    EXPECT_EQ(values(l), (Strings{"lead first", "one[BR]two", "tail"}));
}

TEST_F(ValueListTest, TheEmptyValueAndManualItemsCountBeforeTheCapacity)
{
    CValueList* l =
        list("add-empty-value=\"true\" is-add-manual-items=\"true\" max-capacity=\"3\"", p("a") + p("b"));
    EXPECT_EQ(values(l), (Strings{"---", "a", "b"}));
    EXPECT_EQ(l->manualCount(), 3);
    closeEditor(editors.back());
    // Without the manual-items flag only "---" counts as manual, so three of the four paragraphs
    // fit on top of it: 1 + 3 = 4 items.
    l = list("add-empty-value=\"true\" max-capacity=\"3\"", p("a") + p("b") + p("c") + p("d"));
    EXPECT_EQ(values(l), (Strings{"---", "a", "b", "c"}));
    EXPECT_EQ(l->manualCount(), 1);
    // Same value: nothing; a new one rebuilds at once; 0 or below keeps every item.
    for (const auto& [capacity, count, events] :
         std::vector<std::tuple<int, int, int>>{{3, 4, 0}, {0, 5, 1}, {-2, 5, 0}, {2, 3, 1}})
    {
        // The rows build on each other. Capacity 0 brings back "d" for five items; -2 is a new
        // value but yields the same five, so no event; 2 leaves "---", "a" and "b".
        const int before = changes();
        ASSERT_EQ(l->setAttrInt(CString("max-capacity"), capacity, true), nullptr);
        EXPECT_EQ(l->count(), count) << capacity;
        EXPECT_EQ(changes() - before, events) << capacity;
    }
}

TEST_F(ValueListTest, RebuildsAnnounceOnlyRealChangesAndSetValuesAlways)
{
    CValueList* l = list("", p("x") + p("y"));
    EXPECT_EQ(changes(), 1);
    ASSERT_EQ(l->runEvent(CString("update-values")), nullptr);
    EXPECT_EQ(changes(), 1);
    CStringList same;
    qrvStringListAdd(same, CString("x"));
    qrvStringListAdd(same, CString("y"));
    ASSERT_EQ(l->setValues(same), nullptr);
    EXPECT_EQ(changes(), 2);
    ASSERT_EQ(l->setValues(same), nullptr);
    EXPECT_EQ(changes(), 3);
    CStringList swapped;
    qrvStringListAdd(swapped, CString("y"));
    qrvStringListAdd(swapped, CString("x"));
    ASSERT_EQ(l->setValues(swapped), nullptr);
    // A rebuild back to the paragraphs' order is a change.
    ASSERT_EQ(l->runEvent(CString("update-values")), nullptr);
    // One event from the first build, three from setValues, one from the last rebuild; the first
    // update-values found the same items and sent none.
    EXPECT_EQ(changes(), 5);
    EXPECT_EQ(values(l), (Strings{"x", "y"}));
    EXPECT_EQ(at<CListener>("r")->events, 1);
}

TEST_F(ValueListTest, SelectableItemTexts)
{
    // A lone image tag or a leading [N/A] bars selection. Text after the tag lifts the first rule,
    // and a space before the marker lifts the second.
    for (const auto& [text, selectable] :
         std::vector<std::pair<const char*, bool>>{{"Item", true},
                                                   {"", true},
                                                   {"[IMG=is.button#HR:Action]", false},
                                                   {"[IMG=is.button#HR:Action] more", true},
                                                   {"[N/A]Gone", false},
                                                   {" [N/A]", true}})
        EXPECT_EQ(qrvIsSelectableItemText(CString(text)), selectable) << text;
}

} // namespace
} // namespace uitest
