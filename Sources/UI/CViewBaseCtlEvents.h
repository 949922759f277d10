#pragma once
// Third layer of every view: the input-routing switches and the nineteen control events.
#include <cstdint>

#include "Core/CAttrValue.h"
#include "UI/CViewBaseState.h"

namespace qrv
{

class CClassRecord;
class CError;

/// The control-event layer. The window renderer and the window shared data run the control events
/// on views by name; the base bodies run the view commands bound to the event's name and keep the
/// "hover" state. Controls override the operations.
///
/// Threads: main thread (events from other threads arrive through the event bridge).
class CViewBaseCtlEvents : public CViewBaseState
{
public:
    CViewBaseCtlEvents();
    ~CViewBaseCtlEvents() override;

    /// Reads the five input switches after the lower layers' init.
    CError* init() override;

    virtual CError* attrIsClickThrough(CAttrValue& value);
    virtual CError* onBlur();
    virtual CError* onFocus(CAttrMap& arguments);
    virtual CError* onKeyPress(CAttrMap& arguments);
    virtual CError* onKeyRelease(CAttrMap& arguments);
    virtual CError* onMouseCancel();
    virtual CError* onMouseCancelR();
    virtual CError* onMouseEnter();
    virtual CError* onMouseEnterTop();
    virtual CError* onMouseExit();
    virtual CError* onMouseExitTop();
    virtual CError* onMouseTopExit();
    virtual CError* onMouseMove(CAttrMap& arguments);
    virtual CError* onMousePress(CAttrMap& arguments);
    virtual CError* onMousePressR(CAttrMap& arguments);
    virtual CError* onMouseRelease(CAttrMap& arguments);
    virtual CError* onMouseReleaseR(CAttrMap& arguments);
    virtual CError* onMouseWheel(CAttrMap& arguments);
    virtual CError* onMouseXbuttonPress(CAttrMap& arguments);
    virtual CError* onMouseXbuttonRelease(CAttrMap& arguments);

    /// Runs "focus-lost" on the window named by the root view's "window" attribute, when it exists.
    CError* releaseFocus();

    /// The lower layers' entries, "is-click-through" and the nineteen control events.
    static void classSetup(CClassRecord* record);

    bool clickThrough() const noexcept { return m_isClickThrough; }
    bool focusable() const noexcept { return m_isFocusable; }
    bool intercepting() const noexcept { return m_isIntercepting; }
    bool interceptingAllowChilds() const noexcept { return m_isInterceptingAllowChilds; }
    bool interceptingHoverOther() const noexcept { return m_isInterceptingHoverOther; }

private:
    CError* runBound(const char* trigger, CAttrMap* arguments);

    bool m_isClickThrough = false;
    bool m_isFocusable = false;
    bool m_isIntercepting = false;
    bool m_isInterceptingAllowChilds = false;
    bool m_isInterceptingHoverOther = false;
};

} // namespace qrv
