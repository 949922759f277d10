/*
 * Holds a min/max range and a scale power, and posts "min-max-update" when one of them changes.
 * Values arrive by two routes: attribute handlers write a single field through setField, while
 * attached UI parameters drive updateFromUIParams, which recomputes both bounds together.
 * Activation callbacks and parameter changes lead to that same recomputation. Parameters must be
 * attached before their activation can have an effect, because they are recognised by pointer.
 */
#include "UI/CMinMax.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CParamBridge.h"
#include "UI/CUIParam.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

// The handler is a template argument, so each attribute gets its own plain function for the class
// record. The static_cast requires that the object really is a CMinMax.
template <CError* (CMinMax::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CMinMax*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

} // namespace

CObject* CMinMax::create()
{
    return qrvCreateObject<CMinMax>();
}

void CMinMax::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("min")) = attrThunk<&CMinMax::attrMin>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("max")) = attrThunk<&CMinMax::attrMax>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("scale-power")) = attrThunk<&CMinMax::attrScalePower>;
}

CError* CMinMax::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    isLog = getAttrBool("is-log");
    return nullptr;
}

CError* CMinMax::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    // Posted only once the base class has initialised the children without error.
    if (CError* error = postEvent(CString("min-max-ready"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// The name alone picks the role; other names are ignored, and a later parameter of the same name
// replaces the earlier one.
void CMinMax::attachUIParam(CUIParam* uiParam)
{
    const CString name = uiParam->getName();
    if (name == "ui-param-min")
        minParam = uiParam;
    else if (name == "ui-param-max")
        maxParam = uiParam;
    else if (name == "ui-param-param-min-max")
        rangeParam = uiParam;
}

void CMinMax::setActive(CUIParam* uiParam, bool active)
{
    // Needed because an unattached role is also null, so a null argument would match it below.
    if (uiParam == nullptr) return;
    if (uiParam == minParam)
        minActive = active;
    else if (uiParam == maxParam)
        maxActive = active;
    else if (uiParam == rangeParam)
        rangeActive = active;
    else
        return;
    // The activation callbacks return nothing, so an error ends here in the log.
    if (CError* error = updateFromUIParams()) qrvLogAndFreeError(QRV_PASS_ERROR(error, getFullName()));
}

void CMinMax::onUIParamActivated(CUIParam* uiParam)
{
    setActive(uiParam, true);
}

void CMinMax::onUIParamDeactivated(CUIParam* uiParam)
{
    setActive(uiParam, false);
}

CError* CMinMax::onUIParamChanged(CUIParam*, int32_t, int32_t)
{
    if (CError* error = updateFromUIParams()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CMinMax::setField(double& field, CAttrValue& value)
{
    const double v = qrvAttrGetDouble(value);
    if (qrvIsSameDouble(field, v)) return nullptr;
    // Stored before the event is posted, so a handler reading the field sees the new value.
    field = v;
    if (CError* error = postEvent(CString("min-max-update"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CMinMax::attrMin(CAttrValue& value)
{
    return setField(min, value);
}

CError* CMinMax::attrMax(CAttrValue& value)
{
    return setField(max, value);
}

CError* CMinMax::attrScalePower(CAttrValue& value)
{
    return setField(scalePower, value);
}

// A range parameter takes precedence over the min and max pair. With neither a range parameter nor
// a complete pair, the bounds set by attributes stay. Attached but inactive parameters give 0..0:
// a previous -60..12 becomes 0..0 and is announced.
CError* CMinMax::updateFromUIParams()
{
    // An activity check may call back into this update; settle the flags before reading values.
    for (CUIParam* uiParam : {rangeParam, minParam, maxParam})
        if (uiParam != nullptr) uiParam->checkActive();
    double lo = 0.0;
    double hi = 0.0;
    if (rangeParam != nullptr)
    {
        CParamBridge* bridge = rangeParam->bridge();
        if (rangeActive && bridge != nullptr)
        {
            // Normalised 0.0 and 1.0 are the ends of the parameter's travel, so a bridge mapping
            // them to -60 and 12 yields the range -60..12.
            lo = bridge->toDisplayValue(0, 0.0);
            hi = bridge->toDisplayValue(0, 1.0);
        }
    }
    else if (minParam != nullptr && maxParam != nullptr)
    {
        if (minActive && maxActive)
        {
            // Each bound is the parameter's current first value, converted by its own mapping.
            lo = minParam->toDisplayValue(0, minParam->getNormValues(0, -1)[0]);
            hi = maxParam->toDisplayValue(0, maxParam->getNormValues(0, -1)[0]);
        }
    }
    else
        return nullptr;
    // Both bounds are compared and then stored before the single event, so handlers never see a
    // new min beside an old max, and an unchanged range posts nothing.
    if (qrvIsSameDouble(lo, min) && qrvIsSameDouble(hi, max)) return nullptr;
    min = lo;
    max = hi;
    if (CError* error = postEvent(CString("min-max-update"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
