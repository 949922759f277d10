/*
 * Forwards each mouse event to as many as two receivers and does nothing else with it. Each
 * handler only picks a row of kMouseEvents and hands it to notify, which runs the event on the
 * parent first and on the target second. The handlers do not call their CView versions. init has
 * to run before the first event, because it sets parentReceiver, fills eventNames and attaches
 * targetLink.
 */
#include "UI/Controls/CMouseMoveNotifier.h"

namespace qrv
{
namespace
{

struct SMouseEventName
{
    const char* event;
    const char* attribute;
};

// Indexed by EMouseEvent, so the rows must stay in the order of that enum; a swapped row would
// still compile and send the wrong event. The bound is kEventCount, so a forgotten row would leave
// null names at the end instead of failing to build.
constexpr SMouseEventName kMouseEvents[CMouseMoveNotifier::kEventCount] = {
    {"mouse-cancel", "mouse-cancel-event"},
    {"mouse-cancel-r", "mouse-cancel-r-event"},
    {"mouse-enter", "mouse-enter-event"},
    {"mouse-enter-top", "mouse-enter-top-event"},
    {"mouse-exit", "mouse-exit-event"},
    {"mouse-exit-top", "mouse-exit-top-event"},
    {"mouse-top-exit", "mouse-top-exit-event"},
    {"mouse-move", "mouse-move-event"},
    {"mouse-press", "mouse-press-event"},
    {"mouse-press-r", "mouse-press-r-event"},
    {"mouse-release", "mouse-release-event"},
    {"mouse-release-r", "mouse-release-r-event"},
    {"mouse-wheel", "mouse-wheel-event"},
    {"mouse-xbutton-press", "mouse-xbutton-press-event"},
    {"mouse-xbutton-release", "mouse-xbutton-release-event"},
};

// Handlers that receive no argument map pass null down to here, which selects the runEvent
// overload without arguments.
CError* runOn(CObject* receiver, const CString& name, CAttrMap* arguments)
{
    return arguments != nullptr ? receiver->runEvent(name, *arguments) : receiver->runEvent(name);
}

} // namespace

CObject* CMouseMoveNotifier::create()
{
    return qrvCreateView<CMouseMoveNotifier>();
}

CError* CMouseMoveNotifier::init()
{
    if (CError* error = CView::init()) return QRV_PASS_ERROR(error, getFullName());
    // Decided once, at init; a null pointer switches the parent step in notify off.
    parentReceiver = getAttrBool("is-send-to-parent") ? parent() : nullptr;
    for (int32_t i = 0; i < kEventCount; ++i)
        eventNames[i] = getAttrStringC(kMouseEvents[i].attribute);
    // Only attached here; notify looks the target up at each event that has a name for it.
    targetLink.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("target-view"));
    return nullptr;
}

// With kPress the parent gets "mouse-press", while the target gets the name stored in the
// attribute "mouse-press-event". `which` indexes both arrays unchecked, so it must be from 0 to
// kEventCount - 1.
CError* CMouseMoveNotifier::notify(int32_t which, CAttrMap* arguments)
{
    // An error from the parent ends the call, and the target then does not get the event.
    if (parentReceiver != nullptr)
        if (CError* error = runOn(parentReceiver, CString(kMouseEvents[which].event), arguments))
            return QRV_PASS_ERROR(error, getFullName());
    // An empty name means the target does not take this event, so the lookup is skipped. A target
    // that is not found is no error either: the event is dropped.
    if (eventNames[which].isEmpty()) return nullptr;
    CView* target = targetLink.find();
    if (target == nullptr) return nullptr;
    if (CError* error = runOn(target, eventNames[which], arguments))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// The view's own commands and hover state stay out on purpose: the notifier only stands in for others.
CError* CMouseMoveNotifier::onMouseCancel()
{
    return notify(kCancel, nullptr);
}
CError* CMouseMoveNotifier::onMouseCancelR()
{
    return notify(kCancelR, nullptr);
}
CError* CMouseMoveNotifier::onMouseEnter()
{
    return notify(kEnter, nullptr);
}
CError* CMouseMoveNotifier::onMouseEnterTop()
{
    return notify(kEnterTop, nullptr);
}
CError* CMouseMoveNotifier::onMouseExit()
{
    return notify(kExit, nullptr);
}
CError* CMouseMoveNotifier::onMouseExitTop()
{
    return notify(kExitTop, nullptr);
}
// Not the same event as onMouseExitTop: this one sends the "mouse-top-exit" row, that one
// "mouse-exit-top".
CError* CMouseMoveNotifier::onMouseTopExit()
{
    return notify(kTopExit, nullptr);
}
CError* CMouseMoveNotifier::onMouseMove(CAttrMap& arguments)
{
    return notify(kMove, &arguments);
}
CError* CMouseMoveNotifier::onMousePress(CAttrMap& arguments)
{
    return notify(kPress, &arguments);
}
CError* CMouseMoveNotifier::onMousePressR(CAttrMap& arguments)
{
    return notify(kPressR, &arguments);
}
CError* CMouseMoveNotifier::onMouseRelease(CAttrMap& arguments)
{
    return notify(kRelease, &arguments);
}
CError* CMouseMoveNotifier::onMouseReleaseR(CAttrMap& arguments)
{
    return notify(kReleaseR, &arguments);
}
CError* CMouseMoveNotifier::onMouseWheel(CAttrMap& arguments)
{
    return notify(kWheel, &arguments);
}
CError* CMouseMoveNotifier::onMouseXbuttonPress(CAttrMap& arguments)
{
    return notify(kXbuttonPress, &arguments);
}
CError* CMouseMoveNotifier::onMouseXbuttonRelease(CAttrMap& arguments)
{
    return notify(kXbuttonRelease, &arguments);
}

} // namespace qrv
