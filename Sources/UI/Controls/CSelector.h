#pragma once
// A row of buttons built from run-time templates, one per item of a title list, with at most one of
// them marked active.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CValueList;

/// The common base of the button-row selectors; it has no creator tag of its own. The buttons, their
/// parameter objects and their seven commands are made from the templates named by "button-tag",
/// "run-event-params-tag", "param-data-tag" and "view-command-tag"; the commands turn each button's
/// mouse events into "button-..." events on the selector that carry the button's "index". A rebuild
/// (the title list's "values-changed", or "rebuild-buttons") hides the old buttons at once and lets
/// the event bridge destroy them later, so a rebuild started from a button's own handler is safe.
///
/// Only `setActiveButton` with notify set (a click) may make a subclass write its setting.
///
/// Threads: main thread only; no locks.
class CSelector : public CView
{
public:
    /// "button-count" beyond this is taken as this many: the row is a handful of buttons.
    static constexpr int32_t kMaxButtons = 256;

    CSelector() = default;
    ~CSelector() override = default;

    CError* initChilds() override;
    void release() override;

    virtual CError* refreshActiveButton();
    /// Marks the button at index active (none when index is outside the row); nothing when the index
    /// is already the active one. Subclasses write their setting here when notify is set.
    virtual CError* setActiveButton(int32_t index, bool notify);
    virtual CError* attrActiveButton(CAttrValue& value);
    virtual CError* onButtonEnter(CAttrMap& arguments);
    virtual CError* onButtonExit(CAttrMap& arguments);
    virtual CError* onButtonCancelledR(CAttrMap& arguments);
    virtual CError* onButtonPressedR(CAttrMap& arguments);
    virtual CError* onButtonReleased(CAttrMap& arguments);
    virtual CError* onButtonReleasedR(CAttrMap& arguments);
    virtual CError* onButtonXbutton(CAttrMap& arguments);
    virtual CError* onRebuildButtons();
    /// After a rebuild: keeps the active index when its button still has the same text after the last
    /// separator, else makes the first button active without notification.
    virtual CError* restoreActiveButton(const CString& previousTitle);

    CError* rebuildButtons();

    int32_t activeIndex() const noexcept { return m_activeIndex; }
    const CArray<CView*>& buttons() const noexcept { return m_buttons; }
    int32_t buttonCount() const noexcept { return m_buttons.count(); }
    const CString& separator() const noexcept { return m_separator; }

    /// The view's setup, then "active-button" and the button events.
    static void classSetup(CClassRecord* record);

protected:
    CError* wrapError(CError* error, int32_t line);

    /// -2 until the first selection, -1 when no button is active.
    int32_t m_activeIndex = -2;
    CArray<CView*> m_buttons;
    CTarget<CValueList*> m_titleList;
    CString m_separator;

private:
    CError* makeButton(int32_t index, const CAttrMap& shared, const CStringList& titles, int32_t titleCount);
};

/// Saturating int32 sum and difference: attribute values may be anything.
int32_t qrvSelectorAdd(int32_t a, int32_t b) noexcept;
int32_t qrvSelectorSub(int32_t a, int32_t b) noexcept;

} // namespace qrv
