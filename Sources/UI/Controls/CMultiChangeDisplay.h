#pragma once
// The panel that floats above a control while an edit reaches several channel groups: one item per
// active group with the group's label and the element's value text there.
#include <cstdint>
#include <vector>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace qrv
{

class CClassRecord;
class CUIParamController;

/// Tag "ui:multichange-display". Attributes "element", "offset-y" (kept, not applied as an offset),
/// "owner-path", "ui-param-controller-path", "multichange-item-tag", "active-audio-groups". Its owner
/// control calls setShown and updateItems; while shown, the controller changes the listed groups too.
/// Items live in the child view "items" and are reused; surplus ones are hidden at once and released
/// after the current event.
///
/// Threads: main thread only.
class CMultiChangeDisplay : public CFrame
{
public:
    CMultiChangeDisplay() = default;
    ~CMultiChangeDisplay() override = default;

    CError* init() override;
    void release() override;
    CError* attrOffsetY(CAttrValue& value) override;
    virtual CError* attrElement(CAttrValue& value);

    CError* setShown(bool show);
    CError* updateItems();
    CError* getAffectedGroups(CStringList& labels, CStringList& values);

    bool isShown() const noexcept { return m_isShown; }
    int32_t element() const noexcept { return m_element; }
    /// The live item views, in list order.
    const std::vector<CObject*>& items() const noexcept { return m_items; }
    double offsetY() const noexcept { return m_offsetY; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    int32_t m_element = 0;
    bool m_isShown = false;
    double m_offsetY = 0.0;
    std::vector<CObject*> m_items;
    int32_t m_nextItem = 0;
    CTarget<CView*> m_owner;
    CTarget<CUIParamController*> m_controller;
};

} // namespace qrv
