/*
 * Collects the colours of flagged children into an ordered map once the base has built its
 * children, then serves that map as list 0.
 */
#include "UI/CColorSwatch.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

CObject* CColorSwatch::create()
{
    return qrvCreateObject<CColorSwatch>();
}

void CColorSwatch::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CColorSwatch::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    for (int32_t i = 0; i < children().count(); ++i)
    {
        CObject* child = children()[i];
        if (!child->getAttrBool("is-color")) continue;
        // A later child with the same index replaces the earlier colour.
        colors[child->getAttrInt("index")] = child->getAttrString("color");
    }
    return nullptr;
}

CError* CColorSwatch::getListItems(int32_t listId, CStringList& items)
{
    qrvStringListClear(items);
    if (listId != 0) return nullptr;
    // Items ascend by key but are numbered by position: keys 0, 2 and 5 become items 0, 1 and 2.
    for (const auto& entry : colors)
        if (qrvStringListAdd(items, entry.second) == nullptr)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CColorSwatch_getListItems_OutOfMemory Out of memory.");
    return nullptr;
}

} // namespace qrv
