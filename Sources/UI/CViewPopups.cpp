// The view's side of its window: window access, the mouse cursor, popups, close requests and error
// windows.
#include <cmath>
#include <new>

#include "Core/CError.h"
#include "Core/CLog.h"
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

// A null at any step gives null, and the callers below then use a factor of 1.0, so coordinates
// pass through unscaled.
const SViewAreaScale* scaleOf(CView* root)
{
    return root != nullptr && root->viewArea() != nullptr ? root->viewArea()->scale() : nullptr;
}

} // namespace

// The window is looked up on each call by the name in the root's "window" attribute, and no
// pointer is kept. An empty name, a failed lookup or an object of another type gives null, which
// callers must expect.
CWindowRenderer* CView::getWindowRenderer()
{
    CView* root = m_rootView != nullptr ? m_rootView : this;
    const CString& name = root->getAttrString("window");
    if (name.isEmpty()) return nullptr;
    return dynamic_cast<CWindowRenderer*>(root->findObject(name));
}

// The view returned here holds popupWindowMap, through which onPopupCreated() and onPopupToggle()
// share popups by tag.
CView* CView::getTopRootView()
{
    CWindowRenderer* window = getWindowRenderer();
    if (window == nullptr) return nullptr;
    CWindowRenderer* top = window->getTopWindow();
    return top != nullptr ? top->rootView() : nullptr;
}

CHIDInfo* CView::getHIDInfo()
{
    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr)
        shared = dynamic_cast<CWindowSharedData*>(findObject(CString("ui.window-shared-data")));
    return shared != nullptr ? &shared->hidInfo : nullptr;
}

// Subtracts the window's origin from the pointer position and multiplies by pixelScale: pointer x
// 500, origin 300 and scale 0.5 give x = 100. Without "relative" the result tells whether the
// mouse is in the window; with it, x and y count from this view's rectangle and the result tells
// whether they fall inside it.
bool CView::getMousePos(double& x, double& y, bool clipOrigin, bool relative)
{
    CWindowRenderer* window = getWindowRenderer();
    CHIDInfo* hid = getHIDInfo();
    if (window == nullptr || !window->isCreated() || hid == nullptr)
    {
        x = y = -1.0;
        return false;
    }
    // Must run before actualX() and actualY() are read, or a moved window would shift the result.
    qrvLogAndFreeError(window->updateActualPosition(true));
    const SViewAreaScale* scale = scaleOf(window->rootView());
    const double p = scale != nullptr ? scale->pixelScale : 1.0;
    x = (hid->x - window->actualX()) * p;
    y = (hid->y - window->actualY()) * p;
    if (!relative) return window->isMouseInside();
    if (viewArea() == nullptr) return false;
    const SViewAreaRect& r = clipOrigin ? viewArea()->clipRect() : viewArea()->totalRect();
    x -= r.x;
    y -= r.y;
    // The 0.01 margin tolerates rounding at the edges: at width 100, x = 100.005 is still inside
    // and 100.02 is not.
    return x > -0.01 && y > -0.01 && x < r.width + 0.01 && y < r.height + 0.01;
}

double CView::getPointerScale()
{
    CWindowRenderer* window = getWindowRenderer();
    return window != nullptr && window->isCreated() ? window->getPointerScale() : 1.0;
}

void CView::getWindowPosition(double& x, double& y)
{
    x = y = 0.0;
    CWindowRenderer* window = getWindowRenderer();
    if (window != nullptr && window->isCreated()) window->getActualPosition(x, y);
}

// The inverse of getMousePos() without "relative": x = 100 with pixelScaleInv 2 and "actual-x" 300
// gives 500. The origin event runs first so that the attributes are read after the update.
void CView::moveMouseCursor(double x, double y)
{
    CWindowRenderer* window = getWindowRenderer();
    if (window == nullptr) return;
    qrvLogAndFreeError(window->runEvent(CString("update-window-origin")));
    const SViewAreaScale* scale = scaleOf(window->rootView());
    const double s = scale != nullptr ? scale->pixelScaleInv : 1.0;
    CAttrMap arguments;
    setArg(arguments, "x", CAttrValue::ofDouble(window->getAttrDouble("actual-x") + x * s));
    setArg(arguments, "y", CAttrValue::ofDouble(window->getAttrDouble("actual-y") + y * s));
    qrvLogAndFreeError(window->runEvent(CString("move-mouse-cursor"), arguments));
}

void CView::moveMouseCursorLocal(double x, double y)
{
    if (viewArea() != nullptr)
    {
        x += viewArea()->totalRect().x;
        y += viewArea()->totalRect().y;
    }
    moveMouseCursor(x, y);
}

void CView::showCursor(bool show)
{
    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr)
        shared = dynamic_cast<CWindowSharedData*>(findObject(CString("ui.window-shared-data")));
    if (shared != nullptr) shared->showCursor(show);
}

CError* CView::updateScroller()
{
    if (CError* error = postEvent(CString("update-scroller"), false)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CView::forwardWheelToScroller(CAttrMap& arguments)
{
    if (!scrollable()) return nullptr;
    CObject* bar = findObject(CString(".scroller-v.bar"));
    if (bar == nullptr) return nullptr;
    if (CError* error = bar->runEvent(CString("mouse-wheel"), arguments)) return wrap(error, __LINE__);
    return nullptr;
}

// Takes one of three paths: during a tree build it leaves a flag for updateDeferredHover(), during
// a message batch it leaves a batch number for layoutAfterBatch(), and otherwise it lays out and
// updates the hover chain at once.
CError* CView::updateMouseHover()
{
    // While the tree is built, a layout pass per hidden view would lay out the part built so far
    // again and again; the build's own pass at its end covers them all.
    if (m_rootView != nullptr && m_rootView->m_treeBuilding)
    {
        m_hoverDeferred = true;
        return nullptr;
    }
    // Likewise while parameter messages are dispatched together (the first sync after an open):
    // one pass when they end lays out every view they hid or showed.
    if (m_rootView != nullptr && m_rootView->deferLayoutToBatchEnd())
    {
        // A number, unlike a flag, needs no clearing: a view stamped 4 matches the end of batch 4,
        // and the next batch already ends as number 5.
        m_hoverBatch = m_rootView->m_batchLayout.batch;
        return nullptr;
    }
    if (CError* error = updateViewArea()) return wrap(error, __LINE__);
    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr) return nullptr;
    if (shared->findViewAtMouse(getWindowRenderer(), false, false) == this)
        if (CError* error = shared->updateHoverChain(this)) return wrap(error, __LINE__);
    return nullptr;
}

// Runs on the root, since the hit view's m_rootView must be this one. If the view under the mouse
// did not set the flag, the hover chain stays as it is.
CError* CView::updateDeferredHover()
{
    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr) return nullptr;
    CView* hit = shared->findViewAtMouse(getWindowRenderer(), false, false);
    if (hit == nullptr || !hit->m_hoverDeferred || hit->m_rootView != this) return nullptr;
    if (CError* error = shared->updateHoverChain(hit)) return wrap(error, __LINE__);
    return nullptr;
}

// Returns false when the caller must lay out now. If three views change in one batch, the first
// registers m_batchLayout and the other two stop at "waits", so a single pass follows.
bool CView::deferLayoutToBatchEnd()
{
    if (m_batchLayout.waits) return true;
    if (!qrvParamBatchDefer(&m_batchLayout)) return false;
    m_batchLayout.root = this;
    m_batchLayout.waits = true;
    return true;
}

void CView::SBatchLayout::onMessageBatchEnd()
{
    // The flag and the number both change before the layout runs, so a request raised during it
    // can register anew under the next number.
    waits = false;
    const uint32_t ended = batch++;
    qrvLogAndFreeError(root->layoutAfterBatch(ended));
}

CError* CView::layoutAfterBatch(uint32_t batch)
{
    if (CError* error = updateViewArea()) return wrap(error, __LINE__);
    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr) return nullptr;
    CView* hit = shared->findViewAtMouse(getWindowRenderer(), false, false);
    if (hit == nullptr || hit->m_hoverBatch != batch || hit->m_rootView != this) return nullptr;
    if (CError* error = shared->updateHoverChain(hit)) return wrap(error, __LINE__);
    return nullptr;
}

CError* CView::onPreCloseWindow(CAttrMap& arguments)
{
    if (CError* error = answerCloseRequest(arguments, true)) return wrap(error, __LINE__);
    return nullptr;
}

// Echoes the request's "queue-id" to the object named by "window-closer", so that the answer can
// be matched to its request; a missing id is sent as 0.
CError* CView::answerCloseRequest(CAttrMap& arguments, bool confirm)
{
    CAttrValue* idValue = qrvAttrMapFind(arguments, "queue-id");
    const int32_t id = idValue != nullptr ? qrvAttrGetInt(*idValue) : 0;
    const CString closerPath = argText(arguments, "window-closer");
    CObject* closer = nullptr;
    if (CError* error = findObjectChecked(&closer, closerPath)) return wrap(error, __LINE__);
    CAttrMap answer;
    setArg(answer, "queue-id", CAttrValue::ofInt(id));
    setArg(answer, "window", CAttrValue::ofString(getFullName()));
    if (CError* error =
            closer->runEvent(CString(confirm ? "confirm-close-window" : "deny-close-window"), answer))
        return wrap(error, __LINE__);
    return nullptr;
}

// Looks for an open popup first in this view's own record, then under the tag in the top root
// view, and closes it. That ends the toggle unless "is-popup-toggle-always-create" is set; with
// it, or with nothing to close, a new popup opens.
CError* CView::onPopupToggle(CAttrMap& arguments)
{
    const CString tag = argText(arguments, "popup-tag");
    const bool alwaysCreate = argBool(arguments, "is-popup-toggle-always-create");
    CString closedWindow;
    if (m_localPopupWindow != nullptr)
    {
        // The popup is remembered by name, so one that has gone shows up as a failed lookup; its
        // record is dropped and the toggle goes on to open a new one.
        CObject* popup = findObject(*m_localPopupWindow);
        if (popup == nullptr)
        {
            delete m_localPopupWindow;
            m_localPopupWindow = nullptr;
            m_popupOpen = false;
        }
        else
        {
            // Read before the event, which may destroy the popup.
            closedWindow = popup->getFullName();
            if (CError* error = popup->runEvent(CString("close-window"))) return wrap(error, __LINE__);
            if (!alwaysCreate)
            {
                delete m_localPopupWindow;
                m_localPopupWindow = nullptr;
                m_popupOpen = false;
                return nullptr;
            }
        }
    }
    CWindowRenderer* window = getWindowRenderer();
    if (closedWindow.isEmpty() && window != nullptr)
        if (CView* top = getTopRootView())
        {
            auto it = top->popupWindowMap().find(tag);
            if (it != top->popupWindowMap().end())
                if (auto* popup = dynamic_cast<CWindowRenderer*>(findObject(it->second)))
                {
                    closedWindow = popup->getFullName();
                    if (CError* error = popup->runEvent(CString("close-window")))
                        return wrap(error, __LINE__);
                    if (!alwaysCreate) return nullptr;
                }
        }
    // An empty tag can still close the local popup above, but opens nothing.
    if (tag.isEmpty() || window == nullptr) return nullptr;

    CAttrMap opener;
    // Arguments not listed pass on to the new window, such as the "title-message" set by
    // openErrorPopup(). The shifts and width settings are left out because they are worked into
    // the position and width below.
    for (const auto& node : arguments)
    {
        static const char* const kDropped[] = {
            "do-showerror", "is-manual-coords", "is-same-width", "shift-x", "shift-y", "tag", "width-modif"};
        bool dropped = false;
        for (const char* name : kDropped)
            dropped = dropped || node.key == name;
        if (!dropped)
            if (CAttrValue* v = qrvAttrMapGet(opener, node.key)) qrvAttrStore(*v, node.value);
    }
    const SViewAreaScale* scale = scaleOf(window->rootView());
    const double s = scale != nullptr ? scale->windowScale : 1.0;
    const double s1 = scale != nullptr ? scale->pixelScaleInv : 1.0;
    const SViewAreaRect total = viewArea() != nullptr ? viewArea()->totalRect() : SViewAreaRect{};
    const bool manual = argBool(arguments, "is-manual-coords");
    // Shift 10 with windowScale 1.5 gives 15. Added to total.x = 100 that is 115, and with
    // pixelScaleInv 0.5 and "actual-x" 300, "window-x" becomes 357.5. Manual coordinates skip the
    // view's corner and count from the window's origin.
    double x = argDouble(arguments, "shift-x") * s;
    double y = argDouble(arguments, "shift-y") * s;
    if (!manual)
    {
        x += total.x;
        y += total.y + total.height;
    }
    setArg(opener, "opener", CAttrValue::ofString(getFullName()));
    if (manual) setArg(opener, "is-manual-coords", CAttrValue::ofInt(1));
    setArg(opener, "window-x", CAttrValue::ofDouble(window->getAttrDouble("actual-x") + x * s1));
    setArg(opener, "window-y", CAttrValue::ofDouble(window->getAttrDouble("actual-y") + y * s1));
    // Dividing by s gives the width in unscaled units: "width-modif" 10, scale 2 and a view width
    // of 200 give (20 + 200) / 2 = 110.
    if (argBool(arguments, "is-same-width"))
        setArg(opener, "popup-width",
               CAttrValue::ofDouble((argDouble(arguments, "width-modif") * s + total.width) / s));
    else
        setArg(opener, "popup-width", CAttrValue::ofString(CString("compact")));
    setArg(opener, "window-tag", CAttrValue::ofString(tag));

    CWindowSharedData* shared = m_windowSharedData;
    if (shared == nullptr) return nullptr;
    // The counter lives in the shared data, so views that share it do not give two popups the same
    // name.
    ++shared->popupCounter;
    CString name("popup-");
    qrvStringAppend(name, qrvStringFromInt(shared->popupCounter));
    CView* owner = this;
    if (tag == "ui:spectrum-editor")
        if (CView* top = getTopRootView()) owner = top;
    if (CError* error = shared->openWindow(owner->getFullName(), tag, name, opener, closedWindow,
                                           argBool(arguments, "do-showerror")))
        return wrap(error, __LINE__);
    return nullptr;
}

// Records what onPopupToggle() later looks up: a local popup's name in this view, others under
// their tag in the top root view, where a newer popup overwrites an older one with the same tag.
CError* CView::onPopupCreated(CAttrMap& arguments)
{
    const CString window = argText(arguments, "window");
    if (argBool(arguments, "is-local-popup"))
    {
        if (m_localPopupWindow != nullptr) delete m_localPopupWindow;
        m_localPopupWindow = window.isEmpty() ? nullptr : new (std::nothrow) CString(window);
        m_popupOpen = true;
        return nullptr;
    }
    if (getWindowRenderer() != nullptr)
        if (CView* top = getTopRootView()) top->popupWindowMap()[argText(arguments, "window-tag")] = window;
    return nullptr;
}

// Runs this view's command, then passes the result to the target, and closes the window last. An
// error on the way returns before the close.
CError* CView::onPopupResult(CAttrMap& arguments)
{
    // A view that is its own target receives its own name as "source" and stops here.
    if (argText(arguments, "source") == getFullName())
    {
        qrvLogWithContext("Infinite loop caused by popup-result-target", getFullName());
        return nullptr;
    }
    if (CError* error = runCommand(CString("popup-result"), &arguments)) return wrap(error, __LINE__);
    const CString targetPath = getAttrString("popup-result-target");
    if (!targetPath.isEmpty())
        if (CObject* target = findObject(targetPath))
        {
            CAttrMap forwarded;
            for (const auto& node : arguments)
                if (CAttrValue* v = qrvAttrMapGet(forwarded, node.key)) qrvAttrStore(*v, node.value);
            setArg(forwarded, "source", CAttrValue::ofString(getFullName()));
            if (CError* error = target->runEvent(CString("popup-result"), forwarded))
                return wrap(error, __LINE__);
        }
    if (CWindowRenderer* window = getWindowRenderer())
        if (CError* error = window->runEvent(CString("popup-close"))) return wrap(error, __LINE__);
    return nullptr;
}

bool CView::showErrorMessage(CError* error, const CString& title, bool allowCopy)
{
    CString text;
    if (!qrvTakeErrorText(error, text, false)) return false;
    openErrorPopup(text, title, allowCopy);
    return true;
}

// Goes through the popup toggle with always-create set, so a second error replaces the one on
// display instead of merely closing it. A failure to open is logged, as there is no result to
// return.
void CView::openErrorPopup(const CString& text, const CString& title, bool allowCopy)
{
    CAttrMap arguments;
    setArg(arguments, "do-showerror", CAttrValue::ofInt(0));
    setArg(arguments, "is-popup-toggle-always-create", CAttrValue::ofInt(1));
    setArg(arguments, "popup-tag", CAttrValue::ofString(getAttrString("win-error-message-tag")));
    if (!title.isEmpty()) setArg(arguments, "title", CAttrValue::ofString(qrvStringTrim(title)));
    setArg(arguments, "is-copy-to-clipboard-hidden", CAttrValue::ofInt(allowCopy ? 0 : 1));
    setArg(arguments, "title-message", CAttrValue::ofString(qrvStringTrim(text)));
    CView* root = m_rootView != nullptr ? m_rootView : this;
    setArg(arguments, "owner-window", CAttrValue::ofString(root->getFullName()));
    qrvLogAndFreeError(runEvent(CString("popup-toggle"), arguments));
}

} // namespace qrv
