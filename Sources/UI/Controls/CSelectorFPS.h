#pragma once
// A button-row selector whose number titles are stored themselves: the editor's frame rate.
#include "Core/CTarget.h"
#include "UI/Controls/CSelector.h"

namespace qrv
{

class CClassRecord;
class CSharedAttribute;

/// Tag "ui:selector-fps". Button titles are numbers; "value" activates the first button whose title
/// reads as that number (none when no title does), and a click stores the chosen title's text.
///
/// Threads: main thread only; no locks.
class CSelectorFPS : public CSelector
{
public:
    CSelectorFPS() = default;
    ~CSelectorFPS() override = default;

    CError* initChilds() override;
    void release() override;
    CError* setActiveButton(int32_t index, bool notify) override;
    virtual CError* attrValue(CAttrValue& value);

    /// Activates the button whose title matches "value", without notification.
    CError* syncActiveButton();

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CTarget<CSharedAttribute*> m_sharedAttribute;
};

} // namespace qrv
