/*
 * Moves a window by the distance the pointer has travelled since the press, always counted from
 * the saved start, so rounding does not build up from move to move. init() links the window
 * through the root view and reads whether dragging is allowed. A press saves both positions and
 * sets dragging, without which a move does nothing. Release and cancel share finishDrag(), which
 * clears the flag and lets the window constrain itself.
 */
#include "UI/Controls/CWinDrag.h"

#include "Core/CClassRecord.h"
#include "UI/CHIDInfo.h"

namespace qrv
{

CObject* CWinDrag::create()
{
    return qrvCreateView<CWinDrag>();
}

void CWinDrag::classSetup(CClassRecord* record)
{
    CFrame::classSetup(record);
}

CError* CWinDrag::init()
{
    if (CError* error = CFrame::init()) return QRV_PASS_ERROR(error, getFullName());
    CView* root = rootView();
    // A frame without a root view serves as its own root, so the link and the dragEnabled query
    // always have an object.
    if (root == nullptr) root = this;
    windowLink.attach(root, qrvEmptyString, qrvEmptyString, nullptr, CString("window"));
    windowLink.reportMissing = true;
    dragEnabled = root->isWindowDraggable();
    return nullptr;
}

CError* CWinDrag::onMousePress(CAttrMap& args)
{
    // Runs before the dragEnabled test, so a fixed window still answers the press; an error here
    // keeps the drag from starting.
    if (CError* error = runCommand(CString("mouse-press"), &args))
        return QRV_PASS_ERROR(error, getFullName());
    if (!dragEnabled) return nullptr;
    CObject* window = windowLink.getChecked();
    CHIDInfo* hid = getHIDInfo();
    if (window == nullptr || hid == nullptr) return nullptr;
    dragging = true;
    startWindowX = window->getAttrDouble("actual-x");
    startWindowY = window->getAttrDouble("actual-y");
    startPointerX = hid->x;
    startPointerY = hid->y;
    return nullptr;
}

CError* CWinDrag::onMouseMove(CAttrMap& args)
{
    if (!dragging || !dragEnabled) return nullptr;
    if (CError* error = runCommand(CString("mouse-move"), &args)) return QRV_PASS_ERROR(error, getFullName());
    CObject* window = windowLink.getChecked();
    CHIDInfo* hid = getHIDInfo();
    if (window == nullptr || hid == nullptr) return nullptr;
    // With the window at 100 and the press at 500, a pointer at 530 gives dx = 30 and x = 130.
    const double dx = hid->x - startPointerX;
    const double dy = hid->y - startPointerY;
    // x waits for y so that the window moves once, to both coordinates.
    if (CError* error = window->setAttrDouble(CString("x"), startWindowX + dx, false))
        return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = window->setAttrDouble(CString("y"), startWindowY + dy, true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWinDrag::finishDrag()
{
    dragging = false;
    CObject* window = windowLink.getChecked();
    if (window == nullptr) return nullptr;
    if (CError* error = window->runEvent(CString("constrain-window")))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CWinDrag::onMouseRelease(CAttrMap& args)
{
    if (CError* error = runCommand(CString("mouse-release"), &args))
        return QRV_PASS_ERROR(error, getFullName());
    if (!dragEnabled) return nullptr;
    return finishDrag();
}

CError* CWinDrag::onMouseCancel()
{
    if (CError* error = CFrame::onMouseCancel()) return QRV_PASS_ERROR(error, getFullName());
    // A cancelled press holds no button any more: the drag ends as on a release.
    if (!dragging || !dragEnabled) return nullptr;
    return finishDrag();
}

} // namespace qrv
