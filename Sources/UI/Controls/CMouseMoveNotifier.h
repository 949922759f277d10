#pragma once
// An invisible view that passes the mouse events it receives on to its parent and, under other
// names, to a target view.
#include "Core/CTarget.h"
#include "UI/CView.h"

namespace qrv
{

/// Tag "ui:mouse-move-notifier". Every mouse event goes first, under its own name, to the parent
/// (when "is-send-to-parent" is set), then under the name of its "<event>-event" attribute to the
/// view named by "target-view". The notifier's own commands and hover state never run. Main thread.
class CMouseMoveNotifier : public CView
{
public:
    static CObject* create();

    CError* init() override;

    CError* onMouseCancel() override;
    CError* onMouseCancelR() override;
    CError* onMouseEnter() override;
    CError* onMouseEnterTop() override;
    CError* onMouseExit() override;
    CError* onMouseExitTop() override;
    CError* onMouseTopExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMousePressR(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* onMouseXbuttonPress(CAttrMap& arguments) override;
    CError* onMouseXbuttonRelease(CAttrMap& arguments) override;

    enum EMouseEvent : int32_t
    {
        kCancel,
        kCancelR,
        kEnter,
        kEnterTop,
        kExit,
        kExitTop,
        kTopExit,
        kMove,
        kPress,
        kPressR,
        kRelease,
        kReleaseR,
        kWheel,
        kXbuttonPress,
        kXbuttonRelease,
        kEventCount
    };

    CString eventNames[kEventCount];
    CObject* parentReceiver = nullptr;
    CTarget<CView*> targetLink;

private:
    /// Runs event `which` on the parent and the target; null arguments: none are passed.
    CError* notify(int32_t which, CAttrMap* arguments);
};

} // namespace qrv
