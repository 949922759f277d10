// The window renderer's mouse, keyboard, focus and auto-click handlers.
#include "Core/CError.h"
#include "UI/CHIDInfo.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

// Stands for "no button held" in shared->pressedButton. onMouseMove copies that field into its
// event, so after a normal release a view reads button as 63, the code of '?', rather than 0.
constexpr int32_t kNoButton = '?';

// Copies the named value only when the source has it, so the receiving view can still tell an
// absent argument from one set to zero.
void copyArg(CAttrMap& to, const CAttrMap& from, const char* name)
{
    if (CAttrValue* v = qrvAttrMapFind(from, name)) setArg(to, name, *v);
}

// Shared state keeps views by name, and handlers look the name up again for each event instead of
// holding pointers between events. An empty name, or one that resolves to something other than a
// view, gives null.
CView* viewNamed(CObject* from, const CString& name)
{
    return name.isEmpty() ? nullptr : dynamic_cast<CView*>(from->findObject(name));
}

// a is b, or lies inside b.
bool isSameOrWithin(CView* a, CView* b)
{
    // The argument order matters: a is the inner view, b the outer. A null on either side gives
    // false, so callers can pass the results of failed lookups directly.
    return a != nullptr && b != nullptr && (a == b || a->isNameWithin(b->getFullName()));
}

bool isClickThrough(CView* view)
{
    return view->isClickThrough();
}

CWindowRenderer::TextViewTest& textViewTest()
{
    // One test serves all windows, because the static lives in the function. Returning a reference
    // lets setTextViewTest replace it in place.
    static CWindowRenderer::TextViewTest test = nullptr;
    return test;
}

} // namespace

// Returns the previous test so that a caller can put it back later. With a null test,
// onMouseButton treats no view as a text view, and a right press then moves key focus like a left
// one.
CWindowRenderer::TextViewTest CWindowRenderer::setTextViewTest(TextViewTest test)
{
    TextViewTest previous = textViewTest();
    textViewTest() = test;
    return previous;
}

// Turns the shared mouse position into view coordinates: subtract the window origin, multiply by
// the scale, then subtract the view's own offset. With the mouse at x 300, the window at 100, a
// scale of 2 and a view offset of 50, x is (300 - 100) * 2 - 50 = 350. The result stays 0, 0 when
// there is no shared data or the view has no window.
void CWindowRenderer::viewLocalPoint(CView* view, double& x, double& y)
{
    x = y = 0.0;
    CWindowSharedData* shared = m_sharedData.find();
    CWindowRenderer* window = view->getWindowRenderer();
    if (shared == nullptr || window == nullptr) return;
    // The origin must be current before it is subtracted below. This method has no error result,
    // so a failure is logged and the conversion goes on with the position at hand.
    qrvLogAndFreeError(window->updateActualPosition(true));
    double p = 1.0, q = 1.0, s = 1.0;
    window->getScale(p, q, s);
    double left = 0.0, top = 0.0;
    if (view->viewArea() != nullptr)
    {
        left = view->viewArea()->totalRect().x;
        top = view->viewArea()->totalRect().y;
    }
    x = (shared->hidInfo.x - window->m_actualX) * p - left;
    y = (shared->hidInfo.y - window->m_actualY) * p - top;
}

// Handles press and release in one pass: update the held button, choose a target view, settle the
// popup and the earlier press, then send the event. Shared state changes before the event runs, so
// a handler already sees the new press or release.
CError* CWindowRenderer::onMouseButton(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    shared->hidInfo.setFromMouseEvent(arguments, false);
    int32_t button = argInt(arguments, "button");
    const bool down = argBool(arguments, "is-button-down");
    if (down)
    {
        // Kept until the next press, because the release reads it to decide which button it
        // belongs to.
        shared->isRightClickSimulated = argBool(arguments, "is-right-click-simulated");
        if (CError* error = updateActualPosition(false)) return wrap(error, __LINE__);
        // A second press of the button already held means its release never arrived, so the old
        // press is forgotten and this one counts as new. A press of a different button is ignored
        // while the first is held.
        if (shared->pressedButton == button) shared->pressedButton = kNoButton;
        if (shared->pressedButton != kNoButton) return nullptr;
        shared->pressedButton = button;
    }
    else
    {
        // A simulated right click can be pressed as 'R' but released as 'L'. Renaming the release
        // lets it match the stored button; otherwise it would be dropped below and 'R' would stay
        // held.
        if (button == 'L' && shared->isRightClickSimulated) button = 'R';
        if (CError* error = updateActualPosition(false)) return wrap(error, __LINE__);
        if (shared->pressedButton != button)
        {
            // An unmatched release sends no event. If no button is held, it still drops a leftover
            // capture, so later moves don't keep going to that view.
            if (shared->pressedButton == kNoButton) shared->setCaptureView(nullptr);
            return nullptr;
        }
        shared->pressedButton = kNoButton;
    }

    CView* hit = shared->findViewAtMouse(this, false, true);
    CView* capture = viewNamed(this, shared->captureViewName);
    CView* pressed = viewNamed(this, shared->pressedViewName);
    CObject* opener = shared->popupOpenerName.isEmpty() ? nullptr : findObject(shared->popupOpenerName);
    auto* openerView = dynamic_cast<CView*>(opener);
    CView* popupRoot = shared->getPopupWindowView();

    CView* target = nullptr;
    // A capturing view takes the event wherever the mouse is. If it allows children, a hit inside
    // it goes to that child, a hit elsewhere goes back to the capturing view, and no hit at all
    // leaves no target.
    if (capture != nullptr)
    {
        if (!capture->interceptingAllowChilds())
            target = capture;
        else if (hit == nullptr)
            target = nullptr;
        else
            target = isSameOrWithin(hit, capture) ? hit : capture;
    }
    else
    {
        if (down && argBool(arguments, "is-double-click"))
        {
            CView* v = shared->findViewAtMouse(this, false, false);
            if (v != nullptr)
            {
                // The attribute holds the name of an object, looked up from the view under the
                // mouse, that takes the screenshot. The press then continues as usual.
                const CString path = v->getAttrString("is-screenshot-on-double-click");
                if (!path.isEmpty())
                    if (CObject* shooter = v->findObject(path))
                        if (CError* error = shooter->runEvent(CString("take-screenshot")))
                            return wrap(error, __LINE__);
            }
        }
        target = hit;
        // Click-through views hand the event to their parent. If the chain runs out, the press
        // landed on nothing and closes an open popup.
        while (target != nullptr && isClickThrough(target))
            target = target->parentView();
        if (target == nullptr && down && popupRoot != nullptr)
            if (CError* error = popupRoot->runEvent(CString("close-window"))) return wrap(error, __LINE__);
    }

    const bool popupOpen = popupRoot != nullptr && opener != nullptr;
    if (!down)
    {
        // Capture ends with the release, but the target was chosen above, so the capturing view
        // still receives this release.
        shared->setCaptureView(nullptr);
        if (pressed != nullptr)
        {
            if (target != pressed)
            {
                // Pressing the opener, dragging into its popup and releasing there is one gesture,
                // so the opener gets no cancel. Other releases away from the pressed view tell it
                // that the press was abandoned, unless it is disabled.
                const bool intoPopup =
                    popupOpen && pressed == openerView && isSameOrWithin(target, popupRoot);
                if (!intoPopup && !qrvViewDisabledOrInside(pressed))
                    if (CError* error =
                            pressed->runEvent(CString(button == 'L' ? "mouse-cancel" : "mouse-cancel-r")))
                        return wrap(error, __LINE__);
            }
            shared->setPressedView(nullptr);
        }
        // Releasing on the opener while its popup is open ends here, so the opener gets no
        // mouse-release for the click that left the popup showing. The attribute turns this off.
        if (popupOpen && target != nullptr && target == openerView &&
            !openerView->getAttrBool("is-drop-down-behavior-disabled"))
            return nullptr;
    }
    if (target == nullptr) return nullptr;
    // With no popup open, a release on a descendant of the pressed view counts for the pressed
    // view, provided both roots carry the same window attribute. A press on a row's edge released
    // over its label thus releases the row.
    if (!down && !popupOpen && pressed != nullptr && pressed != target && isSameOrWithin(target, pressed) &&
        pressed->rootView() != nullptr && target->rootView() != nullptr &&
        pressed->rootView()->getAttrString("window") == target->rootView()->getAttrString("window"))
        target = pressed;
    // A press outside the popup closes it and still goes on to its target, so one click both
    // dismisses the popup and acts on what lies beneath. The opener counts as outside too.
    if (down && popupOpen && !isSameOrWithin(target, popupRoot))
        if (CError* error = popupRoot->runEvent(CString("close-window"))) return wrap(error, __LINE__);
    // Presses go through. A release needs the view that was pressed, or the drag from opener into
    // popup described above.
    const bool deliver =
        target == pressed || down ||
        (popupOpen && isSameOrWithin(pressed, openerView) && isSameOrWithin(target, popupRoot));
    if (!deliver) return nullptr;
    // The target can belong to another window than this one, for example a popup, so its own
    // window is the one asked whether it is blocked.
    CWindowRenderer* window = target->getWindowRenderer();
    if (window == nullptr || window->isBlocked()) return nullptr;

    CAttrMap event;
    double x = 0, y = 0;
    viewLocalPoint(target, x, y);
    setArg(event, "x", CAttrValue::ofDouble(x));
    setArg(event, "y", CAttrValue::ofDouble(y));
    copyArg(event, arguments, "is-alt");
    copyArg(event, arguments, "is-ctrl");
    copyArg(event, arguments, "is-shift");
    const char* name = nullptr;
    if (down)
    {
        // Recorded before the event runs and even for a disabled target, so that the matching
        // release can be compared with it.
        shared->setPressedView(target);
        const bool isTextView = textViewTest() != nullptr && textViewTest()(target);
        // A right press on a text view leaves key focus where it is. Presses handled by a helper
        // window never move focus.
        if ((button == 'L' || (button == 'R' && !isTextView)) && !m_helper)
            if (CError* error = shared->setKeyFocus(target, false)) return wrap(error, __LINE__);
        shared->setLastClickedWindow(this);
        if (target->intercepting()) shared->setCaptureView(target);
        copyArg(event, arguments, "is-double-click");
        name = button == 'L' ? "mouse-press" : "mouse-press-r";
    }
    else
    {
        name = button == 'L' ? "mouse-release" : "mouse-release-r";
    }
    const int32_t xbutton = argInt(arguments, "xbutton");
    // Extra buttons share the press and release bookkeeping above; here only the event name is
    // replaced and their own flags are added.
    if (xbutton > 0)
    {
        setArg(event, "xbutton", CAttrValue::ofInt(xbutton));
        copyArg(event, arguments, "is-xbutton1");
        copyArg(event, arguments, "is-xbutton2");
        name = argBool(arguments, "is-button-down") ? "mouse-xbutton-press" : "mouse-xbutton-release";
    }
    // Checked this late on purpose: a disabled view receives no event, but focus, capture and the
    // pressed view have already been updated.
    if (qrvViewDisabledOrInside(target)) return nullptr;
    if (CError* error = target->runEvent(CString(name), event)) return wrap(error, __LINE__);
    // The handler may have changed the layout under a mouse that did not move. The area is
    // refreshed first, then hover and hint are looked up again, since no move event would correct
    // them.
    if (CError* error = target->updateViewArea()) return wrap(error, __LINE__);
    CView* hover = shared->findViewAtMouse(this, false, false);
    if (hover != target)
        if (CError* error = shared->updateHoverChain(hover)) return wrap(error, __LINE__);
    CView* hint = shared->findViewAtMouse(this, true, false);
    if (hint != target)
    {
        if (CError* error = shared->setHintSource(hint, nullptr)) return wrap(error, __LINE__);
        // With the flag cleared, onMouseExit does nothing for this window until a later move sets
        // it again.
        window->m_mouseInside = false;
    }
    return nullptr;
}

// Chooses a target much as onMouseButton does, then sends it either a wheel or a move event and
// brings hover and hint up to date. onMouseWheel comes through here as well.
CError* CWindowRenderer::onMouseMove(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    m_mouseMoved = true;
    shared->hidInfo.setFromMouseEvent(arguments, false);
    if (CError* error = updateActualPosition(false)) return wrap(error, __LINE__);
    CView* capture = viewNamed(this, shared->captureViewName);
    CView* hit = nullptr;
    CView* hintView = nullptr;
    shared->findViewsAtMouse(this, false, hit, &hintView);
    CView* hoverTop = nullptr;
    CView* target = nullptr;
    if (capture == nullptr)
    {
        target = hit;
        if (target == nullptr) return onMouseExit();
    }
    else
    {
        // Some capturing views let the view under the mouse follow along. That view, or its first
        // non-decorative ancestor, gets the move in addition to the target.
        if (capture->interceptingHoverOther() && hit != nullptr)
        {
            hoverTop = hit;
            while (hoverTop != nullptr && hoverTop->decorative())
                hoverTop = hoverTop->parentView();
        }
        // onMouseExit returns early while a view holds capture, so in this case the move is simply
        // dropped and hover stays as it was.
        if (capture->interceptingAllowChilds() && hit == nullptr) return onMouseExit();
        if (capture->interceptingAllowChilds() && isSameOrWithin(hit, capture))
            target = hit;
        else
        {
            target = capture;
            // With the cursor hidden, the hint comes from the capturing view instead of whatever
            // lies under the invisible pointer.
            if (shared->hidInfo.isCursorHidden) hintView = capture;
        }
    }
    while (target != nullptr && target->decorative())
        target = target->parentView();
    if (target == nullptr) return nullptr;
    CWindowRenderer* window = target->getWindowRenderer();
    if (window != nullptr && window->isBlocked()) return nullptr;
    CWindowRenderer* popupWindow = shared->getPopupWindow();
    auto* openerView = dynamic_cast<CView*>(
        shared->popupOpenerName.isEmpty() ? nullptr : findObject(shared->popupOpenerName));
    // While a popup is open and the mouse is outside both it and its opener, hover and hint are
    // refreshed before the event. This happens even during capture, when the hover update at the
    // end is skipped.
    if (popupWindow != nullptr && window != popupWindow && !isSameOrWithin(target, openerView))
    {
        if (CError* error = shared->updateHoverChain(hoverTop != nullptr ? hoverTop : target))
            return wrap(error, __LINE__);
        if (CError* error = shared->setHintSource(hintView, nullptr)) return wrap(error, __LINE__);
    }
    if (window == nullptr) return nullptr;
    // Arms onMouseExit, which ignores windows whose flag is not set.
    window->m_mouseInside = true;
    if (!qrvViewDisabledOrInside(target))
    {
        CAttrMap event;
        double x = 0, y = 0;
        viewLocalPoint(target, x, y);
        setArg(event, "x", CAttrValue::ofDouble(x));
        setArg(event, "y", CAttrValue::ofDouble(y));
        setArg(event, "button", CAttrValue::ofInt(shared->pressedButton));
        for (const char* name : {"is-button-l", "is-button-r", "is-alt", "is-ctrl", "is-shift"})
            copyArg(event, arguments, name);
        const int32_t delta = argInt(arguments, "delta");
        if (delta != 0)
        {
            // Only the direction is passed on, so a delta of 120 becomes 1 and -240 becomes -1. A
            // wheel event replaces the move event rather than adding to it.
            setArg(event, "delta", CAttrValue::ofInt(delta > 0 ? 1 : -1));
            if (CError* error = target->runEvent(CString("mouse-wheel"), event)) return wrap(error, __LINE__);
        }
        else
        {
            if (CError* error = target->runEvent(CString("mouse-move"), event)) return wrap(error, __LINE__);
            if (hoverTop != nullptr && hoverTop != target)
                if (CError* error = hoverTop->runEvent(CString("mouse-move"), event))
                    return wrap(error, __LINE__);
        }
    }
    // Hover stays frozen during capture, so dragging across other views does not highlight them.
    if (capture == nullptr)
        if (CError* error = shared->updateHoverChain(target)) return wrap(error, __LINE__);
    if (CError* error = shared->setHintSource(hintView, nullptr)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onMouseExit()
{
    // The flag makes repeated exits harmless: the first clears hover and hint, and later ones
    // return here until the mouse has moved inside again.
    if (!m_mouseInside || isBlocked()) return nullptr;
    CWindowSharedData* shared = m_sharedData.find();
    // A captured drag may leave the window without losing its hover state.
    if (shared == nullptr || viewNamed(this, shared->captureViewName) != nullptr) return nullptr;
    m_mouseInside = false;
    if (CError* error = shared->updateHoverChain(nullptr)) return wrap(error, __LINE__);
    if (CError* error = shared->setHintSource(nullptr, this)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onMouseWheel(CAttrMap& arguments)
{
    // A nonzero delta argument is what makes onMouseMove send a wheel event.
    if (CError* error = onMouseMove(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onMouseXbutton(CAttrMap& arguments)
{
    // A positive xbutton argument is what makes onMouseButton use the extra-button event names.
    if (CError* error = onMouseButton(arguments)) return wrap(error, __LINE__);
    return nullptr;
}

// The shared position is set before the system moves the pointer, so code that reads it meanwhile
// sees the new place. A missing coordinate counts as 0.
CError* CWindowRenderer::onMoveMouseCursor(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    CAttrValue* xv = qrvAttrMapFind(arguments, "x");
    CAttrValue* yv = qrvAttrMapFind(arguments, "y");
    const double x = xv != nullptr ? qrvAttrGetDouble(*xv) : 0.0;
    const double y = yv != nullptr ? qrvAttrGetDouble(*yv) : 0.0;
    if (shared != nullptr) shared->hidInfo.setProgrammaticPosition(x, y);
    if (plat::WindowSystem* system = plat::windowSystem()) system->warpMouse(plat::Point{x, y});
    return nullptr;
}

// Moves the pointer to the opposite side when it comes within 70 of a monitor edge, for drags that
// should not stop there. The shift is the monitor size less 140, twice the margin, so it lands
// clear of the far margin and does not jump straight back. On a monitor from 0 to 1920, x 1900
// becomes 120 and x 30 becomes 1810.
CError* CWindowRenderer::onWrapAroundMouseCursor()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    double px = shared->hidInfo.x, py = shared->hidInfo.y;
    plat::Rect m;
    if (!getMonitorRect(px, py, m, false)) return nullptr;
    bool moved = false;
    if (m.x + m.width - 70 < px)
    {
        px = px - m.width + 140;
        moved = true;
    }
    if (px < m.x + 70)
    {
        px = px + m.width - 140;
        moved = true;
    }
    if (m.y + m.height - 70 < py)
    {
        py = py - m.height + 140;
        if (py < m.y + 70) py = py + m.height - 140;
        moved = true;
    }
    else if (py < m.y + 70)
    {
        py = py + m.height - 140;
        moved = true;
    }
    if (!moved) return nullptr;
    CAttrMap arguments;
    setArg(arguments, "x", CAttrValue::ofDouble(px));
    setArg(arguments, "y", CAttrValue::ofDouble(py));
    setArg(arguments, "is-skip-update", CAttrValue::ofInt(1));
    setArg(arguments, "is-wrap-around", CAttrValue::ofInt(1));
    if (CError* error = runEvent(CString("move-mouse-cursor"), arguments)) return wrap(error, __LINE__);
    return nullptr;
}

// Keyboard and focus.

int32_t CWindowRenderer::translateKey(int32_t code, bool ctrl, bool shift)
{
    if (ctrl)
    {
        switch (code)
        {
        case 'A':
        case 'a':
            code = 0xE014;
            break;
        case 'C':
        case 'c':
            code = 0xE016;
            break;
        case 'V':
        case 'v':
            code = 0xE017;
            break;
        case 'X':
        case 'x':
            code = 0xE015;
            break;
        case 'Y':
        case 'y':
            code = 0xE019;
            break;
        case 'Z':
        case 'z':
            code = shift ? 0xE019 : 0xE018;
            break;
        default:
            // Ctrl with any other letter yields nothing, so Ctrl+B does not type a b. Outside the
            // letters, only 0xE002, which is remapped, and the six codes listed below survive
            // Ctrl.
            if (code >= 0x41 && code <= 0x7A)
                code = 0;
            else if (code == 0xE002)
                code = 0xE016;
            else if (code != 0xE003 && code != 0xE004 && code != 0xE007 && code != 0xE008 && code != 0xE00B &&
                     code != 0xE00C)
                code = 0;
        }
    }
    if (shift)
    {
        // Reached with 0xE002 only when Ctrl is up, because the Ctrl step has already turned it
        // into 0xE016.
        if (code == 0xE002)
            code = 0xE017;
        else if (code == 0xE018)
            code = 0xE019;
    }
    // These two codes are dropped whatever the modifiers.
    if (code == 0xE00F || code == 0xE010) code = 0;
    return code;
}

CError* CWindowRenderer::onKeyPress(CAttrMap& arguments)
{
    // Modifiers are recorded before the blocked check, so they stay correct for when the window is
    // unblocked.
    if (CWindowSharedData* shared = m_sharedData.find()) shared->hidInfo.setModifiersFromEvent(arguments);
    if (isBlocked()) return nullptr;
    if (CError* error = dispatchKey(arguments, true)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onKeyRelease(CAttrMap& arguments)
{
    if (CWindowSharedData* shared = m_sharedData.find()) shared->hidInfo.setModifiersFromEvent(arguments);
    if (isBlocked()) return nullptr;
    if (CError* error = dispatchKey(arguments, false)) return wrap(error, __LINE__);
    return nullptr;
}

// Lets the host feed a key directly and learn whether a view was given it. Errors are logged,
// since the result only carries that answer.
bool CWindowRenderer::onHostKey(int32_t keycode, bool ctrl, bool shift, bool alt, bool press)
{
    CAttrMap arguments;
    setArg(arguments, "is-alt", CAttrValue::ofInt(alt ? 1 : 0));
    setArg(arguments, "is-ctrl", CAttrValue::ofInt(ctrl ? 1 : 0));
    setArg(arguments, "is-shift", CAttrValue::ofInt(shift ? 1 : 0));
    setArg(arguments, "keycode", CAttrValue::ofInt(keycode));
    if (CWindowSharedData* shared = m_sharedData.find()) shared->hidInfo.setModifiersFromEvent(arguments);
    if (isBlocked()) return false;
    bool delivered = false;
    qrvLogAndFreeError(dispatchKey(arguments, press, &delivered));
    return delivered;
}

// Sends a translated key to the view with key focus. Without a focused view, or with a disabled
// one, the key is dropped without an error.
CError* CWindowRenderer::dispatchKey(CAttrMap& arguments, bool press, bool* delivered)
{
    // Cleared first so that each early return below reports false.
    if (delivered != nullptr) *delivered = false;
    const bool alt = argBool(arguments, "is-alt");
    const bool ctrl = argBool(arguments, "is-ctrl");
    const bool shift = argBool(arguments, "is-shift");
    const int32_t code = translateKey(argInt(arguments, "keycode"), ctrl, shift);
    if (code == 0) return nullptr;
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    CView* focus = viewNamed(this, shared->keyFocusName);
    if (focus == nullptr || qrvViewDisabledOrInside(focus)) return nullptr;
    CAttrMap event;
    setArg(event, "is-alt", CAttrValue::ofInt(alt ? 1 : 0));
    setArg(event, "is-ctrl", CAttrValue::ofInt(ctrl ? 1 : 0));
    setArg(event, "is-shift", CAttrValue::ofInt(shift ? 1 : 0));
    setArg(event, "keycode", CAttrValue::ofInt(code));
    // Set before the handler runs, so a key whose handler fails still counts as delivered.
    if (delivered != nullptr) *delivered = true;
    if (CError* error = focus->runEvent(CString(press ? "key-press" : "key-release"), event))
        return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onChangeKeyFocus(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    CAttrValue* path = qrvAttrMapFind(arguments, "key-focus-view");
    // A missing or unresolved path passes null to setKeyFocus, so the request still goes through
    // with no view.
    CView* view = path != nullptr ? viewNamed(this, qrvAttrGetString(*path)) : nullptr;
    if (CError* error = shared->setKeyFocus(view, argBool(arguments, "is-tab"))) return wrap(error, __LINE__);
    return nullptr;
}

// Sends auto-click to the view under a resting mouse each time the timeout runs out. With a
// timeout of 3, a first call at clock 50 sets the deadline to 53; a call at 53.2 fires and sets
// the next to 56.2.
CError* CWindowRenderer::onAutoClickTimer()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr || m_rootView == nullptr) return nullptr;
    const double now = shared->frameClock();
    const double timeout = m_rootView->getAttrDouble("auto-click-timeout");
    // A value below 1 means that no deadline is set yet, so the first call only starts the wait.
    if (m_autoClickTime < 1.0)
    {
        m_autoClickTime = now + timeout;
        return nullptr;
    }
    if (now < m_autoClickTime) return nullptr;
    // Renewed before the target is looked up, so a round that finds no suitable view also waits
    // the full timeout.
    m_autoClickTime = now + timeout;
    CView* view = shared->findViewAtMouse(this, false, false);
    while (view != nullptr && view->isClickThrough())
        view = view->parentView();
    // The lookup can return a view of another window, and this timer acts only for its own.
    if (view == nullptr || qrvViewDisabledOrInside(view) || view->getWindowRenderer() != this || isBlocked())
        return nullptr;
    CAttrMap event;
    double x = 0, y = 0;
    viewLocalPoint(view, x, y);
    setArg(event, "x", CAttrValue::ofDouble(x));
    setArg(event, "y", CAttrValue::ofDouble(y));
    if (CError* error = view->runEvent(CString("auto-click"), event)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onResetAutoClick()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr || m_rootView == nullptr) return nullptr;
    // Restarts the full wait from now, and also sets the first deadline if none was running.
    m_autoClickTime = shared->frameClock() + m_rootView->getAttrDouble("auto-click-timeout");
    return nullptr;
}

} // namespace qrv
