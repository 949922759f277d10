#include "UI/CDynList.h"

#include "Core/CError.h"

namespace qrv
{

int32_t CDynList::getSelectedIndex(int32_t)
{
    return -1;
}

CError* CDynList::getListAttrs(int32_t, int32_t, CAttrMap& attributes)
{
    attributes.clear();
    return nullptr;
}

int32_t CDynList::getSubListId(int32_t listId)
{
    return listId == kDynListRoot ? 0 : -1;
}

void CDynList::refreshList(int32_t listId)
{
    CStringList items;
    // Only the list's side effects matter here; its error has nowhere to go.
    qrvFreeError(getListItems(listId, items));
}

CDynListObject::~CDynListObject() = default;

} // namespace qrv
