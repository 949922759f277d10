/*
 * Runs a chain of filter generators on one spec, handing each its own rescaled copy of the
 * caller's values. An item's init resolves its generator and parses its two lists, the parent's
 * initChilds gathers the item children, and generate walks them in that order. The caller's values
 * are only read, so each item scales from them and not from the result of the item before.
 */
#include "Audio/Filters/CAudioFilterSerialGen.h"

#include <cmath>

#include "Core/CError.h"

namespace qrv
{

CError* CAudioFilterSerialGenItem::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    if (CError* e = findObjectByAttr<CAudioFilterGen>(&gen, CString("fltgen"), true))
        return QRV_PASS_ERROR(e, getFullName());
    adjust.clear();
    adjustPow.clear();
    if (!qrvFilterParseList(getAttrString("adjust"), adjust, 1.0) ||
        !qrvFilterParseList(getAttrString("adjust-pow"), adjustPow, 1.0))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterSerialGenItem_init_OutOfMemory Out of memory.");
    return nullptr;
}

CError* CAudioFilterSerialGen::initChilds()
{
    if (CError* e = CObject::initChilds()) return QRV_PASS_ERROR(e, getFullName());
    // Without this a second run would list each child twice, and generate would run its generator
    // twice.
    items.clear();
    for (CObject* child : children())
        if (auto* item = dynamic_cast<CAudioFilterSerialGenItem*>(child))
            if (!items.add(item))
                return QRV_ERROR(nullptr, getFullName(),
                                 "@qrvstr_CAudioFilterSerialGen_initChilds_OutOfMemory Out of memory.");
    return nullptr;
}

void CAudioFilterSerialGen::generate(SAudioFilterSpec* spec, const SAudioFilterParams* params,
                                     CAudioBufferPool* context, double sampleRate) const
{
    const int32_t n = params != nullptr && params->values != nullptr ? params->count : 0;
    // Eight values live inline, so the usual designs allocate nothing here.
    CSmallArray<double> temp;
    if (!temp.resize(n)) return;
    for (const CAudioFilterSerialGenItem* item : items)
    {
        if (item->gen == nullptr) continue;
        // temp is shared by the items but refilled at all n positions, so no scaling carries over
        // from the previous item.
        for (int32_t i = 0; i < n; ++i)
        {
            const double factor = i < item->adjust.count() ? item->adjust[i] : 1.0;
            const double power = i < item->adjustPow.count() ? item->adjustPow[i] : 1.0;
            // The power comes before the factor: value 4 with power 0.5 and factor 3 gives 2 x 3 =
            // 6.
            temp.data()[i] = std::pow(params->values[i], power) * factor;
        }
        const SAudioFilterParams adjusted{params != nullptr ? params->names : nullptr, temp.data(), n,
                                          params != nullptr ? params->extra : nullptr};
        item->gen->generate(spec, &adjusted, context, sampleRate);
    }
}

} // namespace qrv
