#pragma once
// The mouse and keyboard state of one editor and the interface of the drags that follow it.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CAttrValue.h"
#include "Core/CMemPool.h"

namespace qrv
{

/// A running drag that must hear when the program moves the pointer, so that the move is not taken
/// for the user's movement. Main thread.
class CHIDInfoUpdateHandler : public CCheckedObject
{
public:
    virtual void handleHIDInfoUpdate() = 0;
};

/// Pointer position, buttons and modifier keys as last seen, and the registered drags. Held by the
/// window shared data; filled by the window renderer from input events; read by drags and controls.
/// Positions are global screen points. Main thread only.
class CHIDInfo
{
public:
    /// Refreshes buttons and modifiers from the system; the position too with withLocation, and the
    /// drag position as well when both switches are set.
    void updateFromSystem(bool withLocation, bool alsoDragPosition);
    /// "x", "y" (0 when missing or not a number) and the drag position; unless positionOnly also the
    /// buttons and modifiers.
    void setFromMouseEvent(const CAttrMap& args, bool positionOnly);
    /// "is-alt", "is-ctrl", "is-shift" (false when missing).
    void setModifiersFromEvent(const CAttrMap& args);

    /// Appends a drag unless it is already registered.
    void addUpdateHandler(CHIDInfoUpdateHandler* handler);
    void removeUpdateHandler(CHIDInfoUpdateHandler* handler);
    bool hasUpdateHandler(const CHIDInfoUpdateHandler* handler) const;
    /// A move by the program: sets the position and the drag position, then tells every registered
    /// drag, in registration order. Moving the system cursor is the caller's (the renderer's) step.
    void setProgrammaticPosition(double newX, double newY);

    int32_t cursorHideCount = 0;
    uint8_t isAlt = 0;
    uint8_t isCtrl = 0;
    uint8_t isCursorHidden = 0;
    uint8_t isButtonL = 0;
    uint8_t isButtonR = 0;
    uint8_t isShift = 0;
    double x = 0.0;
    double y = 0.0;
    double dragX = 0.0;
    double dragY = 0.0;
    /// Not owned.
    CArray<CHIDInfoUpdateHandler*> updateHandlers;
};

} // namespace qrv
