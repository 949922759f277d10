#pragma once
// The root frame of a pop-up window that the user moves by dragging its background.
#include "Core/CTarget.h"
#include "UI/Controls/CFrame.h"

namespace qrv
{

/// Tag "ui:window-drag". A press starts the drag (when the root view's "is-window-draggable" was
/// set at init and the window resolves), moves set the window's "x" and "y" by the pointer's
/// distance in screen points, and a release or "mouse-cancel" ends it and runs "constrain-window".
/// The bound commands always run. Main thread.
class CWinDrag : public CFrame
{
public:
    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* onMousePress(CAttrMap& args) override;
    CError* onMouseMove(CAttrMap& args) override;
    CError* onMouseRelease(CAttrMap& args) override;
    CError* onMouseCancel() override;

    double startPointerX = 0.0;
    double startPointerY = 0.0;
    bool dragEnabled = false;
    bool dragging = false;
    CTarget<CObject*> windowLink;
    double startWindowX = 0.0;
    double startWindowY = 0.0;

protected:
    /// Ends a drag and asks the window to stay on screen.
    CError* finishDrag();
};

} // namespace qrv
