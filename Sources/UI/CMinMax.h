#pragma once
// An invisible value range for the views that draw scales: two ends from attributes, or following
// the display range of one UI parameter or the values of two.
#include <cstdint>

#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:min-max". Attributes "min", "max", "scale-power" (handled), "is-log" (read by init);
/// optional child handles "ui-param-min", "ui-param-max", "ui-param-param-min-max". Raises
/// "min-max-ready" once after its children exist and "min-max-update" on every change of the range.
///
/// Threads: main thread only; no locks.
class CMinMax : public CObject, public CUIParamUpdateHandler
{
public:
    CMinMax() = default;
    ~CMinMax() override = default;

    CError* init() override;
    CError* initChilds() override;
    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    virtual CError* attrMin(CAttrValue& value);
    virtual CError* attrMax(CAttrValue& value);
    virtual CError* attrScalePower(CAttrValue& value);

    CError* updateFromUIParams();

    bool isLog = false;
    bool minActive = false;
    bool maxActive = false;
    bool rangeActive = false;
    double min = 0.0;
    double max = 0.0;
    double scalePower = 0.0;
    CUIParam* minParam = nullptr;
    CUIParam* maxParam = nullptr;
    CUIParam* rangeParam = nullptr;

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* setField(double& field, CAttrValue& value);
    void setActive(CUIParam* uiParam, bool active);
};

} // namespace qrv
