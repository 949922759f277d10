// The window list and modal blocking, closing and opening, popups, the view under the mouse, the
// hover chain, hints and the key focus.
#include <cmath>

#include "Core/CLog.h"
#include "Other/CSectorMap.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CView.h"
#include "UI/CWindowCloser.h"
#include "UI/CWindowOpener.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// A handler that keeps asking for a new hover update from inside the update could otherwise
// replay for ever.
constexpr int32_t kMaxHoverReplays = 32;

// Gives null for an empty name, a name that no longer resolves and an object of another class
// alike, so callers need a single null check.
template <class T> T* resolveAs(CObject* from, const CString& name)
{
    if (name.isEmpty()) return nullptr;
    return dynamic_cast<T*>(from->findObject(name));
}

/// The view or one of its parent views is disabled.
bool isDisabledChain(CView* view)
{
    // Starts with the view itself, then climbs, so one disabled ancestor disables everything below
    // it.
    for (CViewBasePlacement* v = view; v != nullptr; v = v->parentView())
        if (v->disabled()) return true;
    return false;
}

CView* windowViewOf(CWindowRenderer* window)
{
    // Accepts null so that the result of a failed lookup can be passed straight in.
    return window != nullptr ? window->rootView() : nullptr;
}

bool listContains(const CStringList& list, const CString& name)
{
    for (const CString* entry : list)
        if (*entry == name) return true;
    return false;
}

} // namespace

CError* CWindowSharedData::resolveWindows(CArray<CWindowRenderer*>& windows)
{
    windows.clear();
    for (int32_t i = 0; i < windowNames.count();)
    {
        // A reference into the list, so it is used for the log before the entry is removed.
        const CString& name = *windowNames[i];
        CObject* found = findObject(name);
        if (found == nullptr)
        {
            // A window that went without removing itself: drop it, or every later call would fail.
            qrvLogWithContext("Window no longer exists; removed from the window list", name);
            // The index stays put after a removal because the next name moves into this slot.
            qrvStringArrayRemoveAt(windowNames, i);
            continue;
        }
        CWindowRenderer* window = nullptr;
        // The object exists, so a failure here means it is not a window. That is reported instead
        // of dropped, and the caller's array may then be partly filled.
        if (CError* error = findObjectChecked(&window, name)) return QRV_PASS_ERROR(error, getFullName());
        if (!windows.add(window)) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory."));
        ++i;
    }
    return nullptr;
}

CError* CWindowSharedData::addWindow(CWindowRenderer* window)
{
    if (window == nullptr) return nullptr;
    if (qrvStringListAdd(windowNames, window->getFullName()) == nullptr)
        return QRV_ERROR(nullptr, getFullName(), CString("Out of memory."));
    // The new window may be modal itself or may have to be blocked by one that is already open, so
    // the blocking of all windows is worked out again.
    if (CError* error = updateModalState()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWindowSharedData::removeWindow(CWindowRenderer* window)
{
    if (window == nullptr) return nullptr;
    const CString& name = window->getFullName();
    for (int32_t i = 0; i < windowNames.count(); ++i)
    {
        if (*windowNames[i] == name)
        {
            qrvStringArrayRemoveAt(windowNames, i);
            break;
        }
    }
    // Must follow the removal from the list: if the window was the modal one, the others are
    // unblocked here because it no longer takes part.
    if (CError* error = updateModalState()) return QRV_PASS_ERROR(error, getFullName());
    // Compares the resolved object, not the name, so the window has to be findable in the tree
    // still when it is removed.
    if (resolveAs<CWindowRenderer>(this, mainWindowName) == window)
    {
        mainWindowName = CString();
        // A stand-alone main window would end the application here; a plug-in never ends its host,
        // and the editor window is always hosted, so nothing is terminated.
    }
    return nullptr;
}

CError* CWindowSharedData::updateModalState()
{
    CArray<CWindowRenderer*> windows;
    if (CError* error = resolveWindows(windows)) return QRV_PASS_ERROR(error, getFullName());

    CView* modalView = nullptr;
    for (CWindowRenderer* window : windows)
    {
        CView* view = windowViewOf(window);
        // With several modal windows the one latest in the list wins.
        if (view != nullptr && view->getAttrBool("is-modal-window")) modalView = view;
    }
    for (CWindowRenderer* window : windows)
    {
        CView* view = windowViewOf(window);
        if (view == nullptr) continue;
        int32_t blocked = 0;
        // Windows named within the modal one stay usable, so a modal dialog can open windows of
        // its own. With a main window, a modal dialog and a list opened inside that dialog, just
        // the main window gets 1.
        if (modalView != nullptr && view != modalView && !view->isNameWithin(modalView->getFullName()))
            blocked = 1;
        // Written for unblocked windows too, as 0; this is what releases them once the modal
        // window has gone.
        if (CError* error = view->setAttrInt(CString("is-blocked"), blocked, true))
            return QRV_PASS_ERROR(error, getFullName());
    }
    if (modalView == nullptr) return nullptr;
    // The mouse may rest over a window that has just been blocked, so its hint and hover state are
    // cleared. Without a modal window both are left alone.
    if (CError* error = setHintSource(nullptr, nullptr)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = updateHoverChain(nullptr)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWindowSharedData::closeWindow(CWindowRenderer* window)
{
    if (window == nullptr) return nullptr;
    CWindowCloser* closer = closerLink.getChecked();
    if (closer == nullptr)
        return QRV_ERROR(nullptr, getFullName(), CString("Unable to find window closer object."));
    CView* target = windowViewOf(window);
    // Copied, so the comparisons below do not depend on the view's own string. Without a root view
    // nothing is queued, but the queue is still started.
    const CString targetName = target != nullptr ? target->getFullName() : CString();

    // Resolve every listed window before anything is queued.
    CArray<CWindowRenderer*> windows;
    if (CError* error = resolveWindows(windows)) return QRV_PASS_ERROR(error, getFullName());

    const uint32_t queue = closer->createQueue(window->getFullName());
    // Modal windows are queued first, then the rest, each group from the latest listed to the
    // earliest. Closing a main window listed before its panel and its modal dialog queues dialog,
    // panel, main window.
    for (int pass = 0; pass < 2; ++pass)
    {
        const bool wantModal = pass == 0;
        for (int32_t i = windows.count() - 1; i >= 0; --i)
        {
            CView* view = windowViewOf(windows[i]);
            if (view == nullptr || target == nullptr) continue;
            // Takes the window itself and those named within it; unrelated windows of the editor
            // stay open.
            if (view != target && !view->isNameWithin(targetName)) continue;
            if (view->getAttrBool("is-modal-window") != wantModal) continue;
            closer->addWindow(queue, view->getFullName());
        }
    }
    if (CError* error = closer->startQueue(queue)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWindowSharedData::openWindow(const CString& owner, const CString& templateTag,
                                      const CString& childName, const CAttrMap& attributes,
                                      const CString& furtherName, bool flag)
{
    CWindowOpener* opener = openerLink.getChecked();
    if (opener == nullptr)
        return QRV_ERROR(nullptr, getFullName(), CString("Unable to find window opener object."));
    if (CError* error = opener->open(owner, templateTag, childName, attributes, furtherName, flag))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CWindowSharedData::setMainWindow(CWindowRenderer* window)
{
    // Only the name is kept, so the window may go at any time; getMainWindow then gives null.
    // Passing null forgets it.
    mainWindowName = window != nullptr ? window->getFullName() : CString();
}

CWindowRenderer* CWindowSharedData::getMainWindow()
{
    return resolveAs<CWindowRenderer>(this, mainWindowName);
}

void CWindowSharedData::setPopup(CObject* opener, CWindowRenderer* popup)
{
    // Opener and popup are stored independently, and null clears the name concerned. Passing null
    // for both ends the popup state.
    popupOpenerName = opener != nullptr ? opener->getFullName() : CString();
    popupWindowName = popup != nullptr ? popup->getFullName() : CString();
}

CWindowRenderer* CWindowSharedData::getPopupWindow()
{
    return resolveAs<CWindowRenderer>(this, popupWindowName);
}

CView* CWindowSharedData::getPopupWindowView()
{
    return windowViewOf(getPopupWindow());
}

void CWindowSharedData::setLastClickedWindow(CWindowRenderer* window)
{
    lastClickedWindowName = window != nullptr ? window->getFullName() : CString();
}

void CWindowSharedData::setCaptureView(CView* view)
{
    captureViewName = view != nullptr ? view->getFullName() : CString();
}

void CWindowSharedData::setPressedView(CView* view)
{
    pressedViewName = view != nullptr ? view->getFullName() : CString();
}

CView* CWindowSharedData::findViewAtMouse(CWindowRenderer* window, bool hintMode, bool skipClickThrough)
{
    CView* hit = nullptr;
    CView* hint = nullptr;
    // The hint is searched for just in hint mode; otherwise the null pointer spares that part of
    // the search.
    findViewsAtMouse(window, skipClickThrough, hit, hintMode ? &hint : nullptr);
    return hintMode ? hint : hit;
}

void CWindowSharedData::findViewsAtMouse(CWindowRenderer* window, bool skipClickThrough, CView*& hit,
                                         CView** hint)
{
    // Cleared first, so each early return below means that no view was found.
    hit = nullptr;
    if (hint != nullptr) *hint = nullptr;
    const double mx = hidInfo.x;
    const double my = hidInfo.y;
    double rect[4] = {0, 0, 0, 0};
    CWindowRenderer* chosen = nullptr;
    // A popup under the mouse wins over the window passed in, and its blocked state is not looked
    // at. Outside its rectangle the search falls back to that window.
    if (CWindowRenderer* popup = getPopupWindow())
    {
        popup->getWindowRect(rect);
        // The rectangle is x, y, width, height in the same coordinates as the mouse. The far edges
        // are exclusive: with x = 100 and width 50, 100 is inside and 150 is not.
        if (mx >= rect[0] && mx < rect[0] + rect[2] && my >= rect[1] && my < rect[1] + rect[3])
            chosen = popup;
    }
    if (chosen == nullptr)
    {
        if (window == nullptr) return;
        CView* view = windowViewOf(window);
        // A blocked window offers no view at all, which keeps hover and hints off everything
        // behind a modal window.
        if (view == nullptr || view->getAttrBool("is-blocked")) return;
        chosen = window;
        chosen->getWindowRect(rect);
    }
    CView* view = windowViewOf(chosen);
    CSectorMap* map = chosen->sectorMap();
    if (view == nullptr || map == nullptr || view->viewArea() == nullptr) return;
    const CViewArea& area = *view->viewArea();
    const double ws = area.windowScale();
    // The four kIb values are insets from the window's edges; windowScale brings them into the
    // units of the window rectangle.
    const double left = area.var(CViewArea::kIbL) * ws;
    const double top = area.var(CViewArea::kIbT) * ws;
    const double right = area.var(CViewArea::kIbR) * ws;
    const double bottom = area.var(CViewArea::kIbB) * ws;
    // The edges themselves count as outside. With x = 100, width 400 and insets of 8 on both
    // sides, mx must lie strictly between 108 and 492. Views in the inset border are thus never
    // reported.
    if (!(rect[0] + left < mx && mx < rect[0] + rect[2] - right && rect[1] + top < my &&
          my < rect[1] + rect[3] - bottom))
        return;
    const double s = area.pixelScale();
    CSectorMapView* hitView = nullptr;
    CSectorMapView* hintView = nullptr;
    // The map works in pixels from the window's corner: mx = 150 in a window at x = 100 with a
    // pixel scale of 2 becomes 100.
    map->findViewsAt(skipClickThrough, (mx - rect[0]) * s, (my - rect[1]) * s, hitView,
                     hint != nullptr ? &hintView : nullptr);
    hit = dynamic_cast<CView*>(hitView);
    if (hint != nullptr) *hint = dynamic_cast<CView*>(hintView);
}

CError* CWindowSharedData::updateHoverChain(CView* top)
{
    // Event handlers run below can move the hover again. Such a call is just noted, and the
    // running update replays it at its end; of several requests the last one counts.
    if (isHoverUpdating)
    {
        isHoverPending = true;
        pendingHoverName = top != nullptr ? top->getFullName() : CString();
        return nullptr;
    }
    for (int32_t replay = 0;; ++replay)
    {
        if (top == nullptr && hoverChain.empty()) return nullptr;
        if (!hoverChain.empty() && resolveAs<CView>(this, *hoverChain[0]) == top) return nullptr;
        isHoverUpdating = true;
        CView* previousTop = hoverChain.empty() ? nullptr : resolveAs<CView>(this, *hoverChain[0]);

        // The new chain runs from the top view up to the root. Names found in the old chain are
        // taken out of it, so what remains there has been left. Moving from a button to a knob in
        // the same panel gives the chain knob, panel, window, with the knob to enter and the
        // button to exit.
        CStringList newChain;
        CArray<CView*> enterList;
        for (CView* v = top; v != nullptr; v = v->parentView())
        {
            const CString& name = v->getFullName();
            qrvStringListAdd(newChain, name);
            bool wasHovered = false;
            for (int32_t i = 0; i < hoverChain.count(); ++i)
            {
                if (*hoverChain[i] == name)
                {
                    qrvStringArrayRemoveAt(hoverChain, i);
                    wasHovered = true;
                    break;
                }
            }
            // A disabled view joins the chain without a mouse-enter. As it then counts as hovered,
            // enabling it later sends none either until the mouse has left and come back.
            if (!wasHovered && !isDisabledChain(v)) enterList.add(v);
        }
        CArray<CObject*> exitList;
        for (const CString* name : hoverChain)
        {
            CObject* object = findObject(*name);
            // An object that has gone gets no exit event.
            if (object == nullptr) continue;
            bool onEnter = false;
            for (int32_t i = 0; i < enterList.count(); ++i)
            {
                // If a leftover name resolves to an object that is also about to be entered, the
                // object is taken off that list and gets neither event.
                if (enterList[i] == object)
                {
                    enterList.removeAt(i);
                    onEnter = true;
                    break;
                }
            }
            if (!onEnter) exitList.add(object);
        }
        // Set before any event runs, so handlers already see the new chain.
        hoverChain = std::move(newChain);

        CError* error = nullptr;
        // Exits go out before enters, and the first error stops all events that follow.
        for (CObject* object : exitList)
            if (error == nullptr) error = object->runEvent(CString("mouse-exit"));
        for (CView* view : enterList)
            if (error == nullptr) error = view->runEvent(CString("mouse-enter"));
        if (error == nullptr)
        {
            // Copy: a handler may change the chain.
            CStringList names;
            for (const CString* name : hoverChain)
                qrvStringListAdd(names, *name);
            // Each view below the top in rank, whether newly entered or not, is told that it is
            // not the topmost one. Names are resolved one by one, so a view removed by an earlier
            // handler is skipped.
            for (const CString* name : names)
            {
                CView* view = resolveAs<CView>(this, *name);
                if (view == nullptr || view == top) continue;
                if ((error = view->runEvent(CString("mouse-top-exit"))) != nullptr) break;
            }
        }
        // A different event from mouse-top-exit, despite the similar name. For the button-to-knob
        // move the full order is: button mouse-exit, knob mouse-enter, panel and window
        // mouse-top-exit, button mouse-exit-top, knob mouse-enter-top.
        if (error == nullptr && previousTop != top)
        {
            if (previousTop != nullptr) error = previousTop->runEvent(CString("mouse-exit-top"));
            if (error == nullptr && top != nullptr) error = top->runEvent(CString("mouse-enter-top"));
        }
        // Reset before the error check; if it stayed set, every later call would merely be noted
        // and hovering would stop.
        isHoverUpdating = false;
        if (error != nullptr)
        {
            // A request noted during a failed update is dropped, so it cannot surface in a later,
            // unrelated one.
            isHoverPending = false;
            return QRV_PASS_ERROR(error, getFullName());
        }
        if (!isHoverPending) return nullptr;
        isHoverPending = false;
        // The first round is replay 0, so at most 33 rounds run before a further request is
        // dropped.
        if (replay >= kMaxHoverReplays)
        {
            qrvLogWithContext("Hover update asked again too often; request dropped", getFullName());
            return nullptr;
        }
        // The view was noted by name because it may have gone since; it then counts as null,
        // meaning nothing is hovered.
        top = resolveAs<CView>(this, pendingHoverName);
    }
}

CError* CWindowSharedData::setHintSource(CView* view, CWindowRenderer* window)
{
    CView* current = resolveAs<CView>(this, hintViewName);
    // An unchanged source returns without rewriting the text, so a view whose hint attribute
    // changes while it is the source needs a direct setHintView call.
    if (current == view) return nullptr;
    hintViewName = view != nullptr ? view->getFullName() : CString();
    if (window == nullptr && view != nullptr) window = view->getWindowRenderer();
    // Clearing the hint passes neither view nor window; the last window used is then the one still
    // showing the old text. With no window at all, the new name is kept but nothing is displayed.
    if (window == nullptr) window = resolveAs<CWindowRenderer>(this, hintWindowName);
    if (window == nullptr) return nullptr;
    hintWindowName = window->getFullName();
    if (CError* error = setHintView()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWindowSharedData::setHintView()
{
    CWindowRenderer* window = resolveAs<CWindowRenderer>(this, hintWindowName);
    CView* windowView = windowViewOf(window);
    // No window to show the hint in is a normal state, unlike a window without its status object,
    // which is an error below.
    if (windowView == nullptr) return nullptr;
    CString path(".");
    qrvStringAppend(path, windowView->getAttrString("window-status-path"));
    CObject* status = windowView->findObject(path);
    if (status == nullptr)
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CWindowSharedData_setHintView_NoWinStatus Unable to find window status "
                    "object."));
    CString text;
    // The nearest view with a hint text supplies it, so a parent's hint covers children that have
    // none. If no view has one, or the source has gone, the empty text clears the title.
    for (CView* v = resolveAs<CView>(this, hintViewName); v != nullptr; v = v->parentView())
    {
        const CString& hint = v->getAttrString("hint");
        if (!hint.isEmpty())
        {
            text = hint;
            break;
        }
    }
    if (CError* error = status->setAttributeText(CString("title"), text, true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWindowSharedData::setKeyFocus(CView* view, bool isTab)
{
    CView* oldView = resolveAs<CView>(this, keyFocusName);
    // Setting the focus where it already is sends no events, whatever isTab says.
    if (oldView == view) return nullptr;

    bool sendBlur = false;
    // The old side is handled just while its window is still listed and the view still resolves.
    // Clearing has to come before the new window is set below, or it could undo that when both are
    // in the same window.
    if (!keyFocusWindowName.isEmpty() && listContains(windowNames, keyFocusWindowName) && oldView != nullptr)
    {
        if (CWindowRenderer* oldWindow = resolveAs<CWindowRenderer>(this, keyFocusWindowName))
            qrvFocusClear(qrvKeyFocusHolder, oldWindow);
        // Noted now but sent later, once the new names are in place. A view that is disabled, or
        // has a disabled parent, gets no blur.
        sendBlur = !isDisabledChain(oldView);
    }
    // A view that cannot take the focus still takes it away from the old one; the result is then
    // no focused view.
    const bool takes = view != nullptr && view->focusable() && !isDisabledChain(view);
    CWindowRenderer* newWindow = view != nullptr ? view->getWindowRenderer() : nullptr;
    if (takes)
    {
        keyFocusName = view->getFullName();
        if (newWindow != nullptr)
        {
            qrvFocusSet(qrvKeyFocusHolder, newWindow);
            keyFocusWindowName = newWindow->getFullName();
        }
        else
        {
            keyFocusWindowName = CString();
        }
    }
    else
    {
        keyFocusName = CString();
        // The window of a refused view is remembered although no view has the focus; with a null
        // view this name is cleared too.
        keyFocusWindowName = newWindow != nullptr ? newWindow->getFullName() : CString();
    }
    // Both names are already updated, so a blur handler that asks for the focus sees the new
    // state. Blur comes before focus, and if it fails the focus event is not sent, while the names
    // stay changed.
    if (sendBlur)
        if (CError* error = oldView->runEvent(CString("blur"))) return QRV_PASS_ERROR(error, getFullName());
    if (takes)
    {
        CAttrMap args;
        // Tells the handler whether the focus came by tabbing, as 1 or 0. If the entry cannot be
        // made, the event still runs, without this argument.
        if (CAttrValue* v = qrvAttrMapGet(args, "is-tab")) qrvAttrStore(*v, CAttrValue::ofInt(isTab ? 1 : 0));
        if (CError* error = view->runEvent(CString("focus"), args))
            return QRV_PASS_ERROR(error, getFullName());
    }
    return nullptr;
}

} // namespace qrv
