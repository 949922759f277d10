// The default operations of the dynamic-list interface.
#include <gtest/gtest.h>

#include "Core/CError.h"
#include "UI/CDynList.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

/// A list that only supplies its items, and counts the requests.
class CCountingList : public CDynListObject
{
public:
    CError* getListItems(int32_t listId, CStringList& items) override
    {
        ids.push_back(listId);
        items.add(new CString("a"));
        if (fail) return qrvMakeError(nullptr, CString("test"), 1, qrvEmptyString, CString("list failed"));
        return nullptr;
    }
    std::vector<int32_t> ids;
    bool fail = false;
};

TEST(DynList, DefaultOperations)
{
    CCountingList& list = *new CCountingList();
    EXPECT_EQ(list.getSelectedIndex(kDynListRoot), -1);
    EXPECT_EQ(list.getSubListId(kDynListRoot), 0);
    EXPECT_EQ(list.getSubListId(0), -1);
    EXPECT_EQ(list.getSubListId(7), -1);

    CAttrMap attrs;
    qrvAttrStore(*qrvAttrMapGet(attrs, "stale"), CAttrValue::ofString(CString("x")));
    EXPECT_EQ(list.getListAttrs(kDynListRoot, 0, attrs), nullptr);
    EXPECT_TRUE(attrs.empty());

    list.refreshList(3);
    list.fail = true;
    list.refreshList(4); // the error is dropped, not leaked (checked under the sanitizers)
    EXPECT_EQ(list.ids, (std::vector<int32_t>{3, 4}));
    list.destroy();
}

} // namespace
} // namespace qrvtest
