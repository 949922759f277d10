// A value list presented as a dynamic list: numbers after the separator, updates, and binding.
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "UI/CDynListValueList.h"
#include "UI/CValueList.h"
#include "ViewTestSupport.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// The value is pasted into the markup unescaped, so it must not contain quotes or other markup
// characters.
std::string item(const std::string& value)
{
    return "<ui:textview-p><content value=\"" + value + "\"/></ui:textview-p>";
}

class DynListValueListTest : public ViewTreeTest
{
protected:
    /// A value list "lists.vl" with the given items and separator, and its dynamic list "lists.dl".
    CDynListValueList* build(const std::string& separator, const std::string& items)
    {
        // The dynamic list names its source by the path "lists.vl", and the value list stands
        // ahead of it in the same parent.
        const std::string error =
            loadViews("<core:object name=\"lists\"><ui:value-list-manual name=\"vl\" separator-char=\"" +
                      separator + "\">" + items +
                      "</ui:value-list-manual><ui:dynlist-value-list name=\"dl\" value-list=\"lists.vl\"/>"
                      "</core:object>");
        EXPECT_EQ(error, "");
        return view<CDynListValueList>("lists.dl");
    }
    static std::vector<std::string> texts(const CStringList& list)
    {
        std::vector<std::string> out;
        for (const CString* s : list)
            out.push_back(qrvStringToUtf8(*s));
        return out;
    }
};

TEST_F(DynListValueListTest, NumbersFollowTheLastSeparator)
{
    CDynListValueList* list =
        build(";", item("Low;1") + item("A;B;3") + item("Plain") + item("x") + item("Low;x"));
    ASSERT_NE(list, nullptr);
    CStringList items;
    ASSERT_EQ(list->getListItems(0, items), nullptr);
    EXPECT_EQ(texts(items), (std::vector<std::string>{"Low", "A;B", "Plain", "x", "Low"}));
    // A text without a separator, or with no number after it, takes its own index: "Plain" gets 2,
    // "x" gets 3 and "Low;x" gets 4, though the last still loses its ";x". "A;B;3" is split at the
    // last separator only, into "A;B" and 3.
    const int32_t numbers[] = {1, 3, 2, 3, 4};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(list->getItemValue(0, i), numbers[i]) << i;
    // Items 1 and 3 both have the number 3, one from its text and one from its index. The first is
    // found.
    EXPECT_EQ(list->findItemByValue(0, 3), 1);
}

TEST_F(DynListValueListTest, EmptySeparatorNeverSplits)
{
    CDynListValueList* list = build("", item("Low;1"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getItemText(0, 0, true), "Low;1");
    // With nothing split off there is no number to read, so the item falls back on its index, 0.
    EXPECT_EQ(list->getItemValue(0, 0), 0);
}

TEST_F(DynListValueListTest, NewValuesEmptyTheCache)
{
    CDynListValueList* list = build(";", item("Low;1"));
    ASSERT_NE(list, nullptr);
    // Fills the cache, so that its emptying can be seen below.
    list->refreshList(0);
    ASSERT_TRUE(list->hasCache(0));
    CStringList values;
    qrvStringListAdd(values, CString("High;9"));
    // The values change on the value list and the dynamic list hears of it within this call: no
    // loop runs before the cache is found empty. The next query then fetches the 9.
    ASSERT_EQ(view<CValueList>("lists.vl")->setValues(values), nullptr);
    EXPECT_FALSE(list->hasCache(0));
    EXPECT_EQ(list->getItemValue(0, 0), 9);
}

TEST_F(DynListValueListTest, ResolveFollowsADynamicListAndReportsAMissingOne)
{
    build(";", item("Low;1"));
    ASSERT_EQ(loadViews("<core:object name=\"owner\" item-list=\"lists.dl\" missing=\"lists.none\"/>"), "");
    CObject* owner = root->findObject(CString("owner"));
    ASSERT_NE(owner, nullptr);
    CTarget<CDynListObject*> link;
    ASSERT_EQ(CDynListValueList::resolveDynList(owner, link, CString("item-list"), CString(), false),
              nullptr);
    EXPECT_EQ(link.find(), view<CDynListObject>("lists.dl"));
    // The attribute already names a dynamic list, so the link leads straight to it and no object
    // is added under the owner.
    EXPECT_EQ(owner->children().count(), 0);

    // The last argument decides what a name that leads nowhere does: false returns null quietly,
    // true returns an error naming the attribute, the path and the owner.
    CTarget<CDynListObject*> missing;
    EXPECT_EQ(CDynListValueList::resolveDynList(owner, missing, CString("missing"), CString(), false),
              nullptr);
    CError* error = CDynListValueList::resolveDynList(owner, missing, CString("missing"), CString(), true);
    ASSERT_NE(error, nullptr);
    CString text;
    // The error is handed over here and must not be used afterwards.
    qrvTakeErrorText(error, text, false);
    EXPECT_EQ(text,
              "Name attribute 'missing' refers to invalid dynamic/value list 'lists.none' (in 'owner').\n");
}

TEST_F(DynListValueListTest, ChangeLogPutsRulesOnlyBetweenEntries)
{
    ASSERT_EQ(loadViews("<core:object name=\"whatsnew-27\" version=\"2.7\" date=\"22-may-2025\">"
                        "<core:object name=\"notes\"><core:object name=\"a\" value=\"First\"/>"
                        "<core:object name=\"b\" value=\"Second\"/></core:object></core:object>"
                        "<core:object name=\"other\"/>"
                        "<core:object name=\"whatsnew-26\" version=\"2.6\"/>"
                        "<ui:dynlist-whats-new name=\"log\"/>"),
              "");
    CDynListWhatsNew* log = view<CDynListWhatsNew>("log");
    ASSERT_NE(log, nullptr);
    // The log looks for its entries under the shared object, so root takes that place during the
    // call. The check in between is an EXPECT, which does not return on failure, so the old object
    // is put back in either case.
    CObject* saved = qrvSharedObject;
    qrvSharedObject = root;
    CStringList items;
    qrvStringListAdd(items, CString("stale"));
    EXPECT_EQ(log->getListItems(0, items), nullptr);
    qrvSharedObject = saved;
    // The stale item is gone, so the list is emptied before it is filled. "other" does not count
    // as an entry, the rule stands between the two versions and not after the last, and a missing
    // date leaves the comma and space behind.
    EXPECT_EQ(texts(items), (std::vector<std::string>{
                                "[B]Version 2.7, 22-may-2025[/B]",
                                "[IMG=is.button#DynListCircle:ListItemMarker] First",
                                "[IMG=is.button#DynListCircle:ListItemMarker] Second",
                                "[IMG=is.button#HR:Action]",
                                "[B]Version 2.6, [/B]",
                            }));
}

TEST_F(DynListValueListTest, ChangeLogWithHiddenRulesKeepsEverythingElse)
{
    ASSERT_EQ(
        loadViews("<core:object name=\"whatsnew-27\" version=\"2.7\" date=\"22-may-2025\">"
                  "<core:object name=\"notes\"><core:object name=\"a\" value=\"First\"/></core:object>"
                  "</core:object><core:object name=\"whatsnew-26\" version=\"2.6\" date=\"1-may-2025\"/>"
                  "<ui:dynlist-whats-new name=\"log\" is-rule-line-hidden=\"true\"/>"),
        "");
    CDynListWhatsNew* log = view<CDynListWhatsNew>("log");
    ASSERT_NE(log, nullptr);
    CObject* saved = qrvSharedObject;
    qrvSharedObject = root;
    CStringList items;
    EXPECT_EQ(log->getListItems(0, items), nullptr);
    qrvSharedObject = saved;
    // Compared with the test above, only the rule line drops out. Headings and notes keep their
    // order.
    EXPECT_EQ(texts(items), (std::vector<std::string>{
                                "[B]Version 2.7, 22-may-2025[/B]",
                                "[IMG=is.button#DynListCircle:ListItemMarker] First",
                                "[B]Version 2.6, 1-may-2025[/B]",
                            }));
}

} // namespace
} // namespace qrvtest
