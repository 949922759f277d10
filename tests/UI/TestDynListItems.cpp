// The item cache of dynamic lists (numbers, unavailable flags) and the list marks.
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "UI/CDynList.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

/// Items "a", "b", "c" numbered 10, 20, 10; item 1 unavailable. Counts its fetches.
class CNumberedList : public CDynListObject
{
public:
    CError* getListItems(int32_t listId, CStringList& items) override
    {
        ++fetches;
        const char* texts[] = {"a", "b", "c"};
        const int32_t numbers[] = {10, 20, 10};
        for (int32_t i = 0; i < 3; ++i)
        {
            qrvStringListAdd(items, CString(texts[i]));
            // The number and the flag go into the cache under the same list id and index as the
            // text, so a single fetch answers later questions about either. Item 2 repeats the 10
            // of item 0, which gives the search by value two candidates.
            SDynListItem* item = cacheItem(listId, i);
            item->number = numbers[i];
            item->unavailable = i == 1;
        }
        return nullptr;
    }
    int32_t fetches = 0;
};

TEST(DynListItems, CacheFillsOnFirstQueryOnly)
{
    CNumberedList list;
    EXPECT_FALSE(list.isItemUnavailable(0, 0));
    EXPECT_EQ(list.fetches, 1);
    EXPECT_TRUE(list.isItemUnavailable(0, 1));
    // Index 7 lies past the three items and reads as available. It starts no second fetch either,
    // as the count of 1 further down shows.
    EXPECT_FALSE(list.isItemUnavailable(0, 7));
    EXPECT_EQ(list.getItemValue(0, 1), 20);
    EXPECT_EQ(list.getItemValue(0, 3), -1);
    EXPECT_EQ(list.findItemByValue(0, 10), 0); // the first of two
    EXPECT_EQ(list.findItemByValue(0, 30), -1);
    EXPECT_EQ(list.fetches, 1);
    EXPECT_EQ(list.getItemValue(5, 2), 10); // another list id has its own cache
    EXPECT_EQ(list.fetches, 2);
    list.dropCache(0);
    EXPECT_FALSE(list.hasCache(0));
    EXPECT_TRUE(list.hasCache(5));
}

TEST(DynListItems, AnnouncingAnUpdateEmptiesEveryCache)
{
    CNumberedList list;
    list.refreshList(0);
    list.refreshList(3);
    // Lists 0 and 3 are both filled first, so the checks below cover more than the cache of one
    // id.
    EXPECT_EQ(list.notifyListUpdated(), nullptr);
    EXPECT_FALSE(list.hasCache(0));
    EXPECT_FALSE(list.hasCache(3));
}

TEST(DynListItems, ItemText)
{
    CNumberedList list;
    EXPECT_EQ(list.getItemText(0, 2, false), "c");
    // One past the end and -1 both give an empty text instead of an error.
    EXPECT_TRUE(list.getItemText(0, 3, true).isEmpty());
    EXPECT_TRUE(list.getItemText(0, -1, false).isEmpty());
}

TEST(DynListItems, MarkUnavailable)
{
    struct SCase
    {
        const char* text;
        bool strip;
        const char* expected;
    } const cases[] = {
        {"Item", false, "[N/A]Item"},
        {"[N/A]Item", false, "[N/A]Item"},
        {"[IMG=is.button#HR:Action]", false, "[IMG=is.button#HR:Action]"},
        {"[N/A]Item", true, "Item"},
        {"Item", true, "Item"},
    };
    // Without strip the mark goes on once, so a marked text comes back as it was, and the rule
    // line stays bare. With strip the mark is removed if it is there.
    for (const SCase& c : cases)
        EXPECT_EQ(qrvMarkUnavailable(CString(c.text), c.strip), c.expected) << c.text;
}

} // namespace
} // namespace qrvtest
