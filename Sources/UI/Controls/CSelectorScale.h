#pragma once
// The interface-scale drop-down: shows the current scale as a percentage on its button and stores a
// chosen scale, telling the editor's windows before and after the change.
#include <cstdint>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CButton;
class CClassRecord;
class CSharedAttribute;

/// Tag "ui:selector-scale". Reads "scale" (or "scale2" while the second-scale switch is on, which
/// nothing in the product sets), writes "shared-attribute" (or "shared-attribute2") only when the
/// user picks an item ("select-scale", text "title;value") or "scale-usesr" changes. A scale that is
/// not finite and above zero, or that would be stored as 0.0000, is refused: nothing is written and
/// no window is told. Without a "VisualScale" on the root every window that is not closing gets
/// "update-window-scale" with mode 1 before the write and mode 2 after it.
///
/// Threads: main thread only; no locks.
class CSelectorScale : public CView
{
public:
    CSelectorScale() = default;
    ~CSelectorScale() override = default;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    virtual CError* attrScale(CAttrValue& value);
    virtual CError* attrScale2(CAttrValue& value);
    virtual CError* attrScaleUsesr(CAttrValue& value);
    virtual CError* onSelectScale(CAttrMap& arguments);

    /// Shows the scale in use on the drop-down button and selects the matching list item.
    CError* updateDropdown();
    /// Stores a scale as a text with four decimals and informs the windows.
    CError* applyScale(double scale);

    bool isSecondScale() const noexcept { return m_secondScale; }
    /// Test hook: makes "scale2" and "shared-attribute2" the pair in use.
    void setSecondScale(bool on) noexcept { m_secondScale = on; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);
    CError* tellWindows(int32_t mode);

    CTarget<CButton*> m_dropdown;
    bool m_secondScale = false;
    CTarget<CSharedAttribute*> m_sharedAttribute;
    CTarget<CSharedAttribute*> m_sharedAttribute2;
};

/// The stored text of a scale: scale x 10000 rounded half away from zero, with four decimals
/// ("1.2500"); false when the scale is refused (not finite, not above 0, rounds to 0 or is absurd).
bool qrvScaleToText(double scale, CString& text);

} // namespace qrv
