#pragma once
// The drag state a control embeds: pointer movement turned into per-element deltas and positions.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CTarget.h"
#include "UI/CHIDInfo.h"

namespace qrv
{

class CGlobalSettings;
class CView;
struct SRectD;

/// One dragged element: the movement of the last update and the accumulated positions.
struct CDragElement : public CQrvMemAllocator
{
    double deltaX = 0.0;
    double deltaY = 0.0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double valueX = 0.0;
    double valueY = 0.0;
    double rawX = 0.0;
    double rawY = 0.0;
};

/// Started on a mouse press, updated on every move, ended on release. Measures in window pixels,
/// scales for Shift and the window's pointer scale, can hide the cursor and warp it back, keeps values
/// inside hard or soft limits and can copy another drag's movement. In tablet mode it never hides,
/// moves or wraps the cursor. Without "ui.global-settings" it uses the precision-0 Shift factor and
/// tablet mode off. The owner view is not owned. Main thread only.
class CDragInfo : public CHIDInfoUpdateHandler
{
public:
    CDragInfo();
    ~CDragInfo() override;
    CDragInfo(const CDragInfo&) = delete;
    CDragInfo& operator=(const CDragInfo&) = delete;

    void handleHIDInfoUpdate() override;

    void beginDrag(CView* owner, CDragInfo* linked, bool vertical, bool hideCursor, bool warpBack);
    void updateDrag(bool useShiftFactor, bool usePointerScale);
    void applyElement(CDragElement& element);
    void endDrag();
    void setLimits(double low, double high);
    void setOverflow();
    void setLimitsFromRects(const SRectD& a, const SRectD& b);
    void moveCursorToRectCenter(const SRectD& rect);
    void restoreCursor();
    void wrapCursor();
    void getPointerPosition(double& outX, double& outY);
    double getDistanceFromStart();
    /// Appends a fresh element and returns it (null when out of memory).
    CDragElement* addElement();

    CDragElement& first() { return *elements[0]; }

    double dragScale = 0.0;
    uint8_t hasLowX = 0;
    uint8_t hasLowY = 0;
    uint8_t hasHighX = 0;
    uint8_t hasHighY = 0;
    double lowX = 0.0;
    double lowY = 0.0;
    double highX = 0.0;
    double highY = 0.0;
    CObjArray<CDragElement> elements;
    CTarget<CGlobalSettings*> settings;
    uint8_t isHardLimits = 0;
    uint8_t isCursorHidden = 0;
    uint8_t isWarpBack = 0;
    uint8_t isActive = 0;
    uint8_t isVertical = 0;
    double anchorX = 0.0;
    double anchorY = 0.0;
    CDragInfo* linkedDrag = nullptr;
    uint8_t isHideCursor = 0;
    double startX = 0.0;
    double startY = 0.0;
    CView* ownerView = nullptr;

private:
    void resetElements();
    void clearLimits();
    double shiftFactor();
    bool isTabletMode();
    CHIDInfo* hidInfo();
    void hideCursorOnce();
};

} // namespace qrv
