#pragma once
// The dynamic-list interface that list views read their items through, and the object base of
// the list classes of the editor's description.
#include <cstdint>
#include <map>

#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qrv
{

class CString;

/// The root list id; sub-lists have ids of their own.
constexpr int32_t kDynListRoot = -1;

/// What a list records about one item while it produces its items.
struct SDynListItem
{
    int32_t number = -1;
    bool unavailable = false;
};

/// A source of list items with an item cache per list id. Main thread.
class CDynList
{
public:
    virtual ~CDynList() = default;

    /// Index of the selected item; -1 when nothing is selected.
    virtual int32_t getSelectedIndex(int32_t listId);
    /// Attributes of one item; the default leaves the map empty.
    virtual CError* getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes);
    /// The sub-list opened by an item of a list: 0 for the root list, else -1 (none).
    virtual int32_t getSubListId(int32_t listId, int32_t item = 0);
    /// The item texts of a list; every list class supplies them.
    virtual CError* getListItems(int32_t listId, CStringList& items) = 0;
    /// Asks for the items again and discards them (so that a list may refresh caches); an error of
    /// getListItems is dropped.
    virtual void refreshList(int32_t listId);

    /// The unavailable flag of an item; a list id without a cache entry is fetched first.
    bool isItemUnavailable(int32_t listId, int32_t item);
    /// The text of an item (fetched anew; with refetch the cache is dropped first); empty when out
    /// of range.
    CString getItemText(int32_t listId, int32_t item, bool refetch);
    /// The number of an item, -1 when it has none; a list id without a cache entry is fetched first.
    int32_t getItemValue(int32_t listId, int32_t item);
    /// Index of the first item whose number is value; -1 when none.
    int32_t findItemByValue(int32_t listId, int32_t value);

    /// The cache record of an item, grown on demand; null when out of memory or item < 0.
    SDynListItem* cacheItem(int32_t listId, int32_t item);
    /// Drops the cache of one list id.
    void dropCache(int32_t listId);
    /// Drops every list id's cache.
    void clearCache() noexcept { m_itemCache.clear(); }
    bool hasCache(int32_t listId) const { return m_itemCache.count(listId) != 0; }

private:
    std::map<int32_t, CArray<SDynListItem>> m_itemCache;
};

/// An object with the list interface: the base of the list classes that the description creates.
class CDynListObject : public CObject, public CDynList
{
public:
    using CObject::operator new;
    using CObject::operator delete;

    CDynListObject() = default;
    ~CDynListObject() override;

    /// Empties the item cache and posts "dynamic-list-updated" to the list's listeners.
    CError* notifyListUpdated();
};

/// The unavailable mark "[N/A]" and the rule line, built at load (kStepListMarks).
struct SListMarks
{
    const CString* unavailable = nullptr;
    const CString* ruleLine = nullptr;
};
/// The list marks; valid between the load steps' build and teardown.
const SListMarks& qrvListMarks() noexcept;
/// With strip false: "[N/A]" + text for a selectable text, else the text unchanged. With strip
/// true: the text without a leading "[N/A]".
CString qrvMarkUnavailable(const CString& text, bool strip = false);

} // namespace qrv
