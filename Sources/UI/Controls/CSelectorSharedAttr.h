#pragma once
// A button-row selector bound to a stored integer setting: button i stands for i + "value-incr".
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace qrv
{

class CClassRecord;
class CSharedAttribute;

/// Tag "ui:selector-shared-attr". Writes "shared-attribute" only on a click that changes the active
/// button; learns every change of the setting, its own included, through its "value" attribute,
/// which the description binds to the shared attribute, so nothing echoes back.
///
/// Threads: main thread only; no locks.
class CSelectorSharedAttr : public CSelector
{
public:
    CSelectorSharedAttr() = default;
    ~CSelectorSharedAttr() override = default;

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    CError* setActiveButton(int32_t index, bool notify) override;
    virtual CError* attrValue(CAttrValue& value);

    int32_t valueOffset() const noexcept { return m_valueOffset; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CTarget<CSharedAttribute*> m_sharedAttribute;
    /// "value-incr", read once by init.
    int32_t m_valueOffset = 0;
};

} // namespace qrv
