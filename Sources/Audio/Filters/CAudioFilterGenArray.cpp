/*
 * Resolves a filter module's index to a generator. Each item first checks its parent and finds its
 * generator, then the array files the items by index, and getGen() reads the filed slots.
 */
#include "Audio/Filters/CAudioFilterGenArray.h"

#include "Core/CError.h"

namespace qrv
{

CError* CAudioFilterGenArrayItem::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    if (dynamic_cast<CAudioFilterGenArray*>(parent()) == nullptr)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterGenArrayItem_init_InvalidParent CAudioFilterGenArray class "
                         "parent expected.");
    if (CError* e = findObjectByAttr<CAudioFilterGen>(&gen, CString("fltgen"), true))
        return QRV_PASS_ERROR(e, getFullName());
    index = getAttrInt("index");
    return nullptr;
}

CError* CAudioFilterGenArray::initChilds()
{
    if (CError* e = CObject::initChilds()) return QRV_PASS_ERROR(e, getFullName());
    // The items' own index must be set by now. Of two items with the same index, the later child
    // takes the slot.
    for (CObject* child : children())
    {
        auto* item = dynamic_cast<CAudioFilterGenArrayItem*>(child);
        if (item == nullptr || item->index < 0) continue;
        // Grows only as far as needed: indices 0 and 3 give four slots, with 1 and 2 empty.
        if (item->index >= items.count() && !items.setCount(item->index + 1))
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CAudioFilterGenArray_initChilds_OutOfMemory Out of memory.");
        items[item->index] = item;
    }
    return nullptr;
}

CAudioFilterGen* CAudioFilterGenArray::getGen(int32_t index) const noexcept
{
    if (index < 0 || index >= items.count() || items[index] == nullptr) return nullptr;
    return items[index]->gen;
}

} // namespace qrv
