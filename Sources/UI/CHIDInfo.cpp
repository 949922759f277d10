/*
 * Keeps one snapshot of pointer position, drag position, buttons and modifier keys. It is
 * refreshed from the system's pointer state, from the arguments of a mouse event, or by a position
 * set in code. Only the last of these calls the registered update handlers; the other two change
 * the fields silently.
 */
#include "UI/CHIDInfo.h"

#include <cmath>

#include "Platform/PlatPointer.h"

namespace qrv
{

namespace
{

double argNumber(const CAttrMap& args, const char* name)
{
    // A missing argument and NaN both read as 0, so an event without "x" moves the position to 0.
    CAttrValue* value = qrvAttrMapFind(args, name);
    if (value == nullptr) return 0.0;
    double v = qrvAttrGetDouble(*value);
    return std::isnan(v) ? 0.0 : v;
}

uint8_t argFlag(const CAttrMap& args, const char* name)
{
    CAttrValue* value = qrvAttrMapFind(args, name);
    return value != nullptr && qrvAttrGetBool(*value) ? 1 : 0;
}

} // namespace

void CHIDInfo::updateFromSystem(bool withLocation, bool alsoDragPosition)
{
    plat::PointerState state = plat::queryPointer();
    if (withLocation)
    {
        x = state.position.x;
        y = state.position.y;
    }
    isAlt = state.alt ? 1 : 0;
    isCtrl = state.control ? 1 : 0;
    isShift = state.shift ? 1 : 0;
    isButtonL = state.buttonL ? 1 : 0;
    isButtonR = state.buttonR ? 1 : 0;
    // The drag position follows only when the location was read too; otherwise it would be set
    // from an old x and y.
    if (withLocation && alsoDragPosition)
    {
        dragX = x;
        dragY = y;
    }
}

void CHIDInfo::setFromMouseEvent(const CAttrMap& args, bool positionOnly)
{
    x = argNumber(args, "x");
    y = argNumber(args, "y");
    // With positionOnly the buttons and modifiers keep their earlier values, but the drag position
    // still moves.
    if (!positionOnly)
    {
        isButtonL = argFlag(args, "is-button-l");
        isButtonR = argFlag(args, "is-button-r");
        setModifiersFromEvent(args);
    }
    dragX = x;
    dragY = y;
}

void CHIDInfo::setModifiersFromEvent(const CAttrMap& args)
{
    isAlt = argFlag(args, "is-alt");
    isCtrl = argFlag(args, "is-ctrl");
    isShift = argFlag(args, "is-shift");
}

void CHIDInfo::addUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    // Refusing duplicates means one call per update, and lets removeUpdateHandler stop at the
    // first match.
    if (handler == nullptr || hasUpdateHandler(handler)) return;
    if (CHIDInfoUpdateHandler** slot = updateHandlers.add()) *slot = handler;
}

void CHIDInfo::removeUpdateHandler(CHIDInfoUpdateHandler* handler)
{
    for (int32_t i = 0; i < updateHandlers.count(); ++i)
    {
        if (updateHandlers[i] == handler)
        {
            updateHandlers.removeAt(i);
            return;
        }
    }
}

bool CHIDInfo::hasUpdateHandler(const CHIDInfoUpdateHandler* handler) const
{
    for (CHIDInfoUpdateHandler* entry : updateHandlers)
        if (entry == handler) return true;
    return false;
}

void CHIDInfo::setProgrammaticPosition(double newX, double newY)
{
    // All four coordinates are set before any handler runs, so each handler sees the finished
    // position.
    x = newX;
    dragX = newX;
    y = newY;
    dragY = newY;
    // A handler may end its drag from inside the call: walk a copy.
    CArray<CHIDInfoUpdateHandler*> handlers;
    for (CHIDInfoUpdateHandler* handler : updateHandlers)
        if (CHIDInfoUpdateHandler** slot = handlers.add()) *slot = handler;
    // Checked again before each call, because an earlier handler may have removed this one and its
    // pointer may no longer be valid. A handler added during the walk is not in the copy and waits
    // for the next update.
    for (CHIDInfoUpdateHandler* handler : handlers)
        if (hasUpdateHandler(handler)) handler->handleHIDInfoUpdate();
}

} // namespace qrv
