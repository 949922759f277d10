/*
 * Turns pointer positions into movement for a list of drag elements. beginDrag records the start
 * and the anchor and registers with the HID info; each updateDrag measures from the anchor, moves
 * it to the pointer and sends the elements through applyElement, where the limits act; endDrag
 * takes back the registration and the cursor hiding. Set limits and element values after beginDrag
 * and read results before endDrag, because the former clears both and the latter discards the
 * elements.
 */
#include "UI/CDragInfo.h"

#include <cmath>

#include "Core/CLog.h"
#include "Other/CSectorMapView.h"
#include "UI/CGlobalSettings.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace qrv
{

CDragInfo::CDragInfo()
{
    resetElements();
}

CDragInfo::~CDragInfo()
{
    // An active drag is still registered with the HID info, so it has to end before the object
    // goes. The settings are cleared afterwards because endDrag asks them for tablet mode.
    endDrag();
    settings.clear();
}

void CDragInfo::resetElements()
{
    elements.resize(0);
    // first() dereferences element 0 without a check, so the list is refilled at once.
    elements.addNew();
}

CDragElement* CDragInfo::addElement()
{
    return elements.addNew();
}

void CDragInfo::clearLimits()
{
    hasLowX = hasLowY = hasHighX = hasHighY = 0;
    lowX = lowY = highX = highY = 0.0;
}

double CDragInfo::shiftFactor()
{
    // Without the settings object the precision-0 factor applies.
    CGlobalSettings* s = settings.find();
    return s != nullptr ? s->shiftFactor : CGlobalSettings::shiftFactorFor(0.0);
}

bool CDragInfo::isTabletMode()
{
    CGlobalSettings* s = settings.find();
    return s != nullptr && s->isTabletMode;
}

CHIDInfo* CDragInfo::hidInfo()
{
    return ownerView != nullptr ? ownerView->getHIDInfo() : nullptr;
}

void CDragInfo::getPointerPosition(double& outX, double& outY)
{
    outX = 0.0;
    outY = 0.0;
    CHIDInfo* hid = hidInfo();
    if (hid == nullptr) return;
    double wx = 0.0;
    double wy = 0.0;
    ownerView->getWindowPosition(wx, wy);
    double scale = 1.0;
    if (CView* root = ownerView->rootView())
        if (root->viewArea() != nullptr) scale = root->viewArea()->pixelScale();
    // Screen to window pixels: dragX 150 in a window at 100 with pixel scale 2 gives 100.
    outX = (hid->dragX - wx) * scale;
    outY = (hid->dragY - wy) * scale;
}

void CDragInfo::beginDrag(CView* owner, CDragInfo* linked, bool vertical, bool hideCursor, bool warpBack)
{
    clearLimits();
    ownerView = owner;
    linkedDrag = linked;
    isVertical = vertical ? 1 : 0;
    isHideCursor = hideCursor ? 1 : 0;
    isWarpBack = warpBack ? 1 : 0;
    dragScale = 1.0;
    isHardLimits = 0;
    resetElements();
    if (owner != nullptr)
    {
        settings.attach(owner, CString("ui.global-settings"), qrvEmptyString, nullptr, qrvEmptyString);
        settings.reportMissing = true;
    }
    if (linked != nullptr)
    {
        // A linked drag takes over the other one's start, so that one must have begun already.
        startX = linked->startX;
        startY = linked->startY;
    }
    else
    {
        getPointerPosition(startX, startY);
    }
    // hidInfo() goes through ownerView, which therefore has to be set before this.
    if (CHIDInfo* hid = hidInfo()) hid->addUpdateHandler(this);
    anchorX = startX;
    anchorY = startY;
    isActive = 1;
}

void CDragInfo::hideCursorOnce()
{
    // The flag keeps this to one showCursor(false) per drag, which endDrag answers with one
    // showCursor(true).
    if (isHideCursor != 0 && isCursorHidden == 0 && ownerView != nullptr)
    {
        ownerView->showCursor(false);
        isCursorHidden = 1;
    }
}

void CDragInfo::updateDrag(bool useShiftFactor, bool usePointerScale)
{
    if (isActive == 0) return;
    if (linkedDrag != nullptr)
    {
        // The source drag has to be updated first, or this repeats its previous movement. Its
        // deltas are already scaled, so neither factor is applied here.
        CDragElement& from = linkedDrag->first();
        first().deltaX = from.deltaX;
        first().deltaY = from.deltaY;
        anchorX = linkedDrag->anchorX;
        anchorY = linkedDrag->anchorY;
    }
    else
    {
        double factor = useShiftFactor ? shiftFactor() : 1.0;
        if (usePointerScale && ownerView != nullptr) factor *= ownerView->getPointerScale();
        double px = 0.0;
        double py = 0.0;
        getPointerPosition(px, py);
        for (CDragElement* element : elements)
        {
            // Anchor 100, pointer 110, element scale 1 and factor 0.1 give a delta of 1. The
            // anchor moves only after the loop, so that all elements measure from the same point.
            element->deltaX = element->scaleX * (px - anchorX) * factor;
            element->deltaY = element->scaleY * (py - anchorY) * factor;
        }
        anchorX = px;
        anchorY = py;
    }
    for (CDragElement* element : elements)
        applyElement(*element);
    if (!isTabletMode()) hideCursorOnce();
}

void CDragInfo::applyElement(CDragElement& e)
{
    // raw adds up the movement without limits. In hard mode it decides when a value may leave its
    // limit: with high 10 and value and raw 8, a delta of 5 makes raw 13, value 10 and delta 2; a
    // following -2 makes raw 11, so the value stays at 10 with delta 0.
    e.rawX += e.deltaX;
    e.rawY += e.deltaY;
    if (isHardLimits != 0)
    {
        bool doneX = false;
        bool doneY = false;
        if (hasHighX != 0 && e.rawX > highX)
        {
            // The delta becomes the distance really travelled; max keeps it from turning negative
            // when the value already lies above the limit.
            e.deltaX = std::max(0.0, highX - e.valueX);
            e.valueX = highX;
            doneX = true;
        }
        if (hasHighY != 0 && e.rawY > highY)
        {
            e.deltaY = std::max(0.0, highY - e.valueY);
            e.valueY = highY;
            doneY = true;
        }
        if (hasLowX != 0 && e.rawX < lowX)
        {
            e.deltaX = std::min(0.0, lowX - e.valueX);
            e.valueX = lowX;
            doneX = true;
        }
        if (hasLowY != 0 && e.rawY < lowY)
        {
            e.deltaY = std::min(0.0, lowY - e.valueY);
            e.valueY = lowY;
            doneY = true;
        }
        if (!doneX) e.valueX += e.deltaX;
        if (!doneY) e.valueY += e.deltaY;
        return;
    }
    // Soft limits clamp the value alone and leave the delta whole, so turning back moves the value
    // at once.
    e.valueX += e.deltaX;
    e.valueY += e.deltaY;
    if (hasLowX != 0 && e.valueX < lowX) e.valueX = lowX;
    if (hasLowY != 0 && e.valueY < lowY) e.valueY = lowY;
    if (hasHighX != 0 && e.valueX > highX) e.valueX = highX;
    if (hasHighY != 0 && e.valueY > highY) e.valueY = highY;
}

void CDragInfo::endDrag()
{
    if (isActive == 0) return;
    if (CHIDInfo* hid = hidInfo()) hid->removeUpdateHandler(this);
    linkedDrag = nullptr;
    resetElements();
    if (isWarpBack != 0 && !isTabletMode() && ownerView != nullptr)
    {
        // Hiding comes before the jump and showing after it, so a drag that hides its cursor does
        // not show it travelling.
        hideCursorOnce();
        ownerView->moveMouseCursor(startX, startY);
    }
    if (isCursorHidden != 0 && ownerView != nullptr) ownerView->showCursor(true);
    isCursorHidden = 0;
    isActive = 0;
}

void CDragInfo::setLimits(double low, double high)
{
    isHardLimits = 1;
    // Clears the other axis too, which then moves freely. isVertical picks the axis, so beginDrag
    // has to come first.
    clearLimits();
    if (isVertical != 0)
    {
        hasLowY = hasHighY = 1;
        lowY = low;
        highY = high;
    }
    else
    {
        hasLowX = hasHighX = 1;
        lowX = low;
        highX = high;
    }
}

void CDragInfo::setOverflow()
{
    isHardLimits = 0;
    clearLimits();
    // Bars the first element from moving further from zero than it is now: at 30 the high limit is
    // 30 and the low side stays open, at -20 the low limit is -20. Zero counts as the low case.
    const double v = isVertical != 0 ? first().valueY : first().valueX;
    if (isVertical != 0)
    {
        if (v > 0)
        {
            hasHighY = 1;
            highY = v;
        }
        else
        {
            hasLowY = 1;
            lowY = v;
        }
    }
    else if (v > 0)
    {
        hasHighX = 1;
        highX = v;
    }
    else
    {
        hasLowX = 1;
        lowX = v;
    }
}

void CDragInfo::setLimitsFromRects(const SRectD& a, const SRectD& b)
{
    // Limits for an offset of b that keep it at least touching a. With a at 0, width 100, and b at
    // 20, width 10, x runs from -30 to 80.
    lowX = a.x - b.x - b.w;
    lowY = a.y - b.y - b.h;
    highX = a.x + a.w - b.x;
    highY = a.y + a.h - b.y;
    hasLowX = hasLowY = hasHighX = hasHighY = 1;
    isHardLimits = 0;
}

void CDragInfo::moveCursorToRectCenter(const SRectD& rect)
{
    if (ownerView == nullptr || isTabletMode()) return;
    ownerView->moveMouseCursorLocal(rect.x + rect.w * 0.5, rect.y + rect.h * 0.5);
    // Later distances and the warp back refer to this new start.
    getPointerPosition(startX, startY);
}

void CDragInfo::restoreCursor()
{
    if (isActive == 0 || isTabletMode() || ownerView == nullptr) return;
    hideCursorOnce();
    ownerView->moveMouseCursor(startX, startY);
}

void CDragInfo::wrapCursor()
{
    if (isActive == 0 || isTabletMode() || ownerView == nullptr) return;
    CView* root = ownerView->rootView();
    if (root != nullptr)
    {
        CObject* window = root->findObject(root->getAttrString("window"));
        if (window != nullptr)
            if (CError* error = window->runEvent(CString("wrap-around-mouse-cursor")))
                qrvLogAndFreeError(error);
    }
    // Anchoring again keeps the cursor's jump from counting as movement in the next updateDrag.
    getPointerPosition(anchorX, anchorY);
}

void CDragInfo::handleHIDInfoUpdate()
{
    // Movement up to this notice is dropped from the next delta, while the start stays.
    getPointerPosition(anchorX, anchorY);
}

double CDragInfo::getDistanceFromStart()
{
    if (ownerView == nullptr) return 0.0;
    double px = 0.0;
    double py = 0.0;
    getPointerPosition(px, py);
    return std::hypot(px - startX, py - startY);
}

} // namespace qrv
