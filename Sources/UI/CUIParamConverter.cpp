/*
 * Forwards a changed UI parameter value to an attribute of another object. The two flags are read
 * when init runs, while target, attribute name and increment are looked up again on each change.
 * What gets written is the increment plus the first value of the changed element.
 */
#include "UI/CUIParamConverter.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/UINumbers.h"

namespace qrv
{

CObject* CUIParamConverter::create()
{
    return qrvCreateObject<CUIParamConverter>();
}

void CUIParamConverter::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CUIParamConverter::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    isIgnoreNegative = getAttrBool("is-ignore-negative");
    isInteger = getAttrBool("is-integer");
    return nullptr;
}

CError* CUIParamConverter::onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t)
{
    CObject* target = nullptr;
    if (CError* error = findObjectByAttr<CObject>(&target, CString("target"), true))
        return QRV_PASS_ERROR(error, getFullName());
    if (target == nullptr) return nullptr;
    const double v = uiParam->getValues(elementOffset, -1)[0];
    const CString attr = getAttrString("attr");
    CError* error = nullptr;
    if (isInteger)
    {
        // Summed in 64 bits so the clamp sees the true result: increment 1 on 2147483647 gives
        // 2147483648, written as 2147483647.
        const int64_t n = int64_t(getAttrInt("incr")) + qrvRoundHalfAway(v);
        // Tests the sum: increment -5 with value 3 gives -2, and the target keeps its old value.
        if (isIgnoreNegative && n < 0) return nullptr;
        const int32_t clamped =
            n > 2147483647 ? 2147483647 : (n < -2147483647 - 1 ? -2147483647 - 1 : int32_t(n));
        error = target->setAttrInt(attr, clamped, true);
    }
    else
        error = target->setAttrDouble(attr, getAttrDouble("incr") + v, true);
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
