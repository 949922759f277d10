// The window renderer's activation, popup, closing, focus-loss and file-drop handlers.
#include "Core/CError.h"
#include "Other/CSectorMap.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

} // namespace

// Turns the two names into objects and stores them as the current popup pair. An empty or unknown
// name becomes null, so an event without names clears the pair. The popup argument names a view;
// its renderer is looked up from that view through its "window" attribute.
CError* CWindowRenderer::onPopupChanged(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    const CString openerName = argText(arguments, "opener");
    CObject* opener = openerName.isEmpty() ? nullptr : findObject(openerName);
    CWindowRenderer* popup = nullptr;
    const CString popupName = argText(arguments, "popup");
    if (!popupName.isEmpty())
        if (CObject* popupView = findObject(popupName))
            popup = dynamic_cast<CWindowRenderer*>(popupView->findObject(popupView->getAttrString("window")));
    shared->setPopup(opener, popup);
    return nullptr;
}

// Takes back the mark set by onDeactivateWindow when the window now active is the popup itself or
// lies inside it by name. Moving from a popup into a window nested in it therefore does not close
// the popup.
CError* CWindowRenderer::onActivateWindow()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    CView* popupRoot = shared->getPopupWindowView();
    CWindowRenderer* popup = shared->getPopupWindow();
    auto* view = dynamic_cast<CView*>(parent());
    if (popupRoot == nullptr || popup == nullptr || view == nullptr) return nullptr;
    if (view == popupRoot || view->isNameWithin(popupRoot->getFullName()))
        if (CError* error = popup->setAttrInt(CString("popup-deactivated"), 0, true))
            return wrap(error, __LINE__);
    return nullptr;
}

// Marks the popup and leaves the closing to onDeactivateTimer. In between, onActivateWindow can
// withdraw the mark. Windows other than the current popup are not affected.
CError* CWindowRenderer::onDeactivateWindow()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared != nullptr && shared->getPopupWindow() == this)
        if (CError* error = setAttrInt(CString("popup-deactivated"), 1, true)) return wrap(error, __LINE__);
    return nullptr;
}

// Closes the window if the mark is still set when the timer fires, that is, if no activation has
// cleared it since.
CError* CWindowRenderer::onDeactivateTimer()
{
    if (getAttrBool("popup-deactivated"))
        if (CError* error = runEvent(CString("close-window"))) return wrap(error, __LINE__);
    return nullptr;
}

// May run in a window other than the popup: the popup is taken from the shared data and closes
// through its own event. Having no popup is not an error.
CError* CWindowRenderer::onPopupClose()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    if (CWindowRenderer* popup = shared->getPopupWindow())
        if (CError* error = popup->runEvent(CString("close-window"))) return wrap(error, __LINE__);
    return nullptr;
}

// Closes a popup or helper window once the window it belongs to has moved. A popup is tied to the
// window of its opener, a helper to the window around its root view's parent. Without such a
// window, or before that one is created, the tick does nothing.
CError* CWindowRenderer::onPopupPositionTimer()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr || m_rootView == nullptr) return nullptr;
    CView* anchor = nullptr;
    if (m_popup)
        anchor = dynamic_cast<CView*>(
            shared->popupOpenerName.isEmpty() ? nullptr : findObject(shared->popupOpenerName));
    else if (m_helper)
        anchor = dynamic_cast<CView*>(m_rootView->parent());
    if (anchor == nullptr) return nullptr;
    CWindowRenderer* window = anchor->getWindowRenderer();
    if (window == nullptr || !window->m_created || window->m_contentView == nullptr) return nullptr;
    const plat::Rect frame = window->m_contentView->frame();
    // Zero in both fields means that no position is stored yet. The first tick that finds a frame
    // at 120, 80 stores it, and the comparison below then finds no change; a later tick at 130, 80
    // closes the window.
    if (m_popupPosition[0] == 0.0 && m_popupPosition[1] == 0.0)
    {
        m_popupPosition[0] = frame.x;
        m_popupPosition[1] = frame.y;
    }
    // Just the origin is compared, so a size change that leaves it in place keeps the window open.
    if (frame.x == m_popupPosition[0] && frame.y == m_popupPosition[1]) return nullptr;
    // The window the helper belongs to handles its focus loss first, while the helper still
    // exists.
    if (m_helper)
        if (CError* error = window->runEvent(CString("focus-lost"))) return wrap(error, __LINE__);
    if (CError* error = runEvent(CString("close-window"))) return wrap(error, __LINE__);
    return nullptr;
}

// Tears nothing down here: the request goes to the shared data, and the native window is taken
// apart in onPerformCloseWindow.
CError* CWindowRenderer::onCloseWindow()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    if (CError* error = shared->closeWindow(this)) return wrap(error, __LINE__);
    return nullptr;
}

// The order matters. The window is hidden while m_window still exists, the opener hears
// "popup-closed" while the shared data still names it, and then the pair is cleared and the native
// window destroyed.
CError* CWindowRenderer::onPerformCloseWindow()
{
    m_closeRequested = true;
    if (m_created && !m_hosted && m_window != nullptr) m_window->hide();
    if (m_popup)
        if (CWindowSharedData* shared = m_sharedData.find())
        {
            if (!shared->popupOpenerName.isEmpty())
                if (CObject* opener = findObject(shared->popupOpenerName))
                    if (CError* error = opener->runEvent(CString("popup-closed")))
                        return wrap(error, __LINE__);
            shared->setPopup(nullptr, nullptr);
        }
    destroyNativeWindow(true);
    // The root view and this renderer go on a later turn: a close may come from their own handlers.
    if (m_rootView != nullptr) m_rootView->sendReleaseChildBridged();
    return nullptr;
}

// Does nothing without a created window, so a repeated call is harmless. With unhook false the
// timers stay connected for a window that will be made again; with true they are disconnected and
// dropped.
void CWindowRenderer::destroyNativeWindow(bool unhook)
{
    if (!m_created) return;
    // A window made again ticks until it has painted; a closed one leaves its graph unhooked.
    wakeRender();
    if (m_rootView != nullptr && m_rootView->viewArea() != nullptr && m_rootView->viewArea()->graph() != nullptr)
        m_rootView->viewArea()->graph()->setQueueHook(nullptr, nullptr);
    // A view in this window may have hidden the cursor and will get no chance to show it again.
    // The call has no effect if the cursor is not hidden.
    if (CWindowSharedData* shared = m_sharedData.find()) shared->showCursorForced();
    if (unhook)
    {
        listenTimers(false);
        m_autoClickTimer = nullptr;
        m_deactivateTimer = nullptr;
        m_renderTimer = nullptr;
    }
    // A helper leaves the key focus holder as it is.
    if (!m_helper) qrvFocusClear(qrvKeyFocusHolder, this);
    // The two view pointers and the created flag are reset along with the window, so that checks
    // such as the one in onPopupPositionTimer do not reach for a view that is gone.
    m_window.reset();
    m_parentNativeView = nullptr;
    m_contentView = nullptr;
    m_created = false;
    m_resizePending = false;
    // Makes the next paint count as a first one, which updates the scale, posts "render" and
    // applies the native frame again.
    m_paintCount = 0;
}

// Closes the main window whichever window received the request, by running the event on the main
// root view. A hosted main window is left alone.
CError* CWindowRenderer::onCloseApp()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    CWindowRenderer* main = shared->getMainWindow();
    if (main == nullptr || main->m_hosted || main->m_rootView == nullptr) return nullptr;
    if (CError* error = main->m_rootView->runEvent(CString("close-window"))) return wrap(error, __LINE__);
    return nullptr;
}

CError* CWindowRenderer::onMinimizeWindow()
{
    if (m_window != nullptr && !m_hosted) m_window->minimise();
    return nullptr;
}

// Focus is cleared once the frame clock has passed m_focusLostTime; an equal time does not count.
// With 12.5 stored, a loss at 12.5 is ignored and one at 12.6 clears the focus.
CError* CWindowRenderer::onFocusLost()
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    if (shared->frameClock() > m_focusLostTime)
        if (CError* error = shared->setKeyFocus(nullptr, false)) return wrap(error, __LINE__);
    return nullptr;
}

// The pointer position is taken from the drop event before the search, because the view is looked
// up at the mouse. From there the search climbs through the parents, and the first view that
// accepts files gets the event alone. If none accepts, the drop is ignored without an error.
CError* CWindowRenderer::onDropFiles(CAttrMap& arguments)
{
    CWindowSharedData* shared = m_sharedData.find();
    if (shared == nullptr) return nullptr;
    shared->hidInfo.setFromMouseEvent(arguments, true);
    if (CError* error = updateActualPosition(false)) return wrap(error, __LINE__);
    for (CView* view = shared->findViewAtMouse(this, false, false); view != nullptr;
         view = view->parentView())
        if (view->getAttrBool("is-drop-files-enabled"))
        {
            // The receiving view's failure is its own: the drop has been handed over.
            qrvLogAndFreeError(view->runEvent(CString("drop-files"), arguments));
            return nullptr;
        }
    return nullptr;
}

} // namespace qrv
