/*
 * Gives list sources their default answers, a cache of item records per list id, and the shared
 * list marks. Lookups of flags and numbers read the cache; when a list id has no entry,
 * refreshList runs getListItems, during which a list class can fill records through cacheItem. A
 * list that records nothing gets no entry and is asked again at each such lookup.
 */
#include "UI/CDynList.h"

#include "Core/CError.h"
#include "Core/CStartupSteps.h"
#include "Core/CString.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

const char* const kDynListSource = "Sources/UI/CDynList";

SListMarks gListMarks;
CString* gUnavailableMark = nullptr;
CString* gRuleLine = nullptr;

void buildListMarks()
{
    gUnavailableMark = new (std::nothrow) CString("[N/A]");
    gRuleLine = new (std::nothrow) CString("[IMG=is.button#HR:Action]");
    gListMarks.unavailable = gUnavailableMark;
    gListMarks.ruleLine = gRuleLine;
}

void freeListMarks()
{
    // The published pointers are reset before the strings are deleted, so qrvListMarks never hands
    // out a dangling one.
    gListMarks = SListMarks{};
    delete gUnavailableMark;
    delete gRuleLine;
    gUnavailableMark = nullptr;
    gRuleLine = nullptr;
}

} // namespace

QRV_STARTUP_STEP(qrvStepListMarks, kStepListMarks, "list marks", buildListMarks, freeListMarks);

const SListMarks& qrvListMarks() noexcept
{
    return gListMarks;
}

CString qrvMarkUnavailable(const CString& text, bool strip)
{
    static const CString mark("[N/A]");
    // Only one leading mark is removed: "[N/A][N/A]Lead" becomes "[N/A]Lead".
    if (strip) return qrvStringStartsWith(text, mark) ? qrvStringMid(text, mark.length()) : text;
    if (!qrvIsSelectableItemText(text)) return text;
    return qrvStringConcat(mark, text);
}

int32_t CDynList::getSelectedIndex(int32_t)
{
    return -1;
}

CError* CDynList::getListAttrs(int32_t, int32_t, CAttrMap& attributes)
{
    attributes.clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t listId, int32_t)
{
    return listId == kDynListRoot ? 0 : -1;
}

void CDynList::refreshList(int32_t listId)
{
    CStringList items;
    // Only the list's side effects matter here; its error has nowhere to go.
    qrvFreeError(getListItems(listId, items));
}

SDynListItem* CDynList::cacheItem(int32_t listId, int32_t item)
{
    if (item < 0) return nullptr;
    // The lookup creates the entry, so hasCache is true from here on, even if growing fails.
    CArray<SDynListItem>& cache = m_itemCache[listId];
    // Gaps are filled with default records: asking for item 3 of an empty cache also creates 0 to
    // 2, with number -1 and available.
    while (cache.count() <= item)
    {
        if (!cache.add(SDynListItem{})) return nullptr;
    }
    return &cache[item];
}

void CDynList::dropCache(int32_t listId)
{
    m_itemCache.erase(listId);
}

bool CDynList::isItemUnavailable(int32_t listId, int32_t item)
{
    if (!hasCache(listId)) refreshList(listId);
    auto found = m_itemCache.find(listId);
    // The refresh may have left no entry or fewer records than items, so both are checked.
    if (found == m_itemCache.end() || item < 0 || item >= found->second.count()) return false;
    return found->second[item].unavailable;
}

CString CDynList::getItemText(int32_t listId, int32_t item, bool refetch)
{
    // Dropping first keeps records of the former contents from surviving the new fetch.
    if (refetch) dropCache(listId);
    CStringList items;
    qrvFreeError(getListItems(listId, items));
    if (item < 0 || item >= items.count()) return CString();
    return *items[item];
}

int32_t CDynList::getItemValue(int32_t listId, int32_t item)
{
    if (!hasCache(listId)) refreshList(listId);
    auto found = m_itemCache.find(listId);
    if (found == m_itemCache.end() || item < 0 || item >= found->second.count()) return -1;
    return found->second[item].number;
}

int32_t CDynList::findItemByValue(int32_t listId, int32_t value)
{
    if (!hasCache(listId)) refreshList(listId);
    auto found = m_itemCache.find(listId);
    if (found == m_itemCache.end()) return -1;
    for (int32_t i = 0; i < found->second.count(); ++i)
    {
        // Records without a number hold -1, so searching for -1 finds the first of those.
        if (found->second[i].number == value) return i;
    }
    return -1;
}

CDynListObject::~CDynListObject() = default;

CError* CDynListObject::notifyListUpdated()
{
    // Cleared before the event is posted, so that listeners reading the list do not meet old
    // records.
    clearCache();
    CAttrMap arguments;
    CError* error = postEventArgs(CString("dynamic-list-updated"), arguments, false);
    if (error != nullptr) return qrvMakeError(error, kDynListSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace qrv
