#pragma once
// Copies the value of a UI parameter into an attribute of another object, as an integer or a number.
#include "Core/CObject.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:ui-param-converter". Attributes "is-ignore-negative", "is-integer" (read by init), "target",
/// "attr", "incr" (read on each change); one child handle. Every change of the handle writes.
///
/// Threads: main thread only.
class CUIParamConverter : public CObject, public CUIParamUpdateHandler
{
public:
    CUIParamConverter() = default;
    ~CUIParamConverter() override = default;

    CError* init() override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;

    bool isIgnoreNegative = false;
    bool isInteger = false;

    static CObject* create();
    static void classSetup(CClassRecord* record);
};

} // namespace qrv
