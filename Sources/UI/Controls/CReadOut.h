#pragma once
// The readout: a text view showing one element of a UI parameter, taking typed values and passing
// pointer drags and wheel steps to its drag and wheel controller.
#include <cstdint>

#include "Core/CString.h"
#include "UI/CTextView.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CClassRecord;
class CUIParam;
class CUIParamController;

/// Tag "ui:readout". Creates its children from run-time templates: "ui-param" (on "bridge" or
/// "shared-attribute"), optionally "ui-param-def" (on "bridge-def"; its text stands in while the main
/// parameter has none) and "ui-param-controller". A typed value is one change group; the shown text
/// follows when the parameter reports the change. Main thread only.
class CReadOut : public CTextView, public CUIParamUpdateHandler
{
public:
    using CTextView::operator new;
    using CTextView::operator delete;

    CReadOut();
    ~CReadOut() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* onTextChanged() override;

    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    /// The mixin's change notification: fetches and shows the text.
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;

    virtual CError* attrElement(CAttrValue& value);

    CError* setElement(int32_t index);
    CError* updateDisabledState();
    CError* updateText();

    int32_t element() const noexcept { return m_element; }
    const CString& valueText() const noexcept { return m_valueText; }
    CUIParam* uiParam() const noexcept { return m_uiParam; }
    CUIParam* defaultUIParam() const noexcept { return m_defaultUIParam; }
    CUIParamController* controller() const noexcept { return m_controller; }
    bool isSharedAttributeMode() const noexcept { return m_sharedAttributeMode; }
    bool isDragDisabled() const noexcept { return m_dragDisabled; }

private:
    CError* wrapError(CError* error, int32_t line);
    CString paramText(CUIParam* param);

    CString m_valueText;
    int32_t m_element = 0;
    bool m_sharedAttributeMode = false;
    bool m_dragDisabled = false;
    CUIParam* m_uiParam = nullptr;
    CUIParam* m_defaultUIParam = nullptr;
    CUIParamController* m_controller = nullptr;
};

} // namespace qrv
