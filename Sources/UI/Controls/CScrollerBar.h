#pragma once
// The scroll bar of one axis of a scrollable view: the visible window as offset and ratio, a thumb
// with a minimum length, optional edge handles, snapshots, UI parameters, pointer input and timed
// (page and line) scrolling.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDragInfo.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CClassRecord;
class CUpdateTimer;

namespace plat
{
class RunLoopClock;
}

/// A hit rectangle in view coordinates (window pixels).
struct SScrollerPartRect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    bool contains(double px, double py) const noexcept
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

/// Tag "ui:scroller-bar". Lives in a scroller container (placement "scroller-h" or "scroller-v")
/// whose "scrolled-view" names the view it scrolls; follows that view's "update-scroller" and writes
/// "offset-x"/"offset-y" and "ratio-x"/"ratio-y" back. Switches the container's view state "shown"
/// (not on resizeable bars). Timed scrolling steps on the "tick" of the update timer named by
/// "scroll-timer". Offsets and ratios are fractions of the content along the bar's axis.
///
/// Parts: 0 thumb body, 1 end handle, 2 start handle (handles on resizeable bars only). Images from
/// "image-set-range": 0 thumb middle (tiled), 1 end cap, 2 start cap, 3 end handle, 4 start handle.
///
/// Threads: main thread only (pointer events, timer ticks, layout; "scroll-start" and
/// "change-ratio-by" arrive bridged); no locks.
class CScrollerBar : public CView, public CUIParamUpdateHandler
{
public:
    using CView::operator new;
    using CView::operator delete;

    CScrollerBar();
    ~CScrollerBar() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);
    /// The clock of timed scrolling; null: the system's monotonic clock. Returns the previous one.
    static const plat::RunLoopClock* setClock(const plat::RunLoopClock* clock);

    CError* init() override;
    CError* initChilds() override;
    CError* onMouseCancel() override;
    CError* onMouseExit() override;
    CError* onMouseMove(CAttrMap& arguments) override;
    CError* onMousePress(CAttrMap& arguments) override;
    CError* onMousePressR(CAttrMap& arguments) override;
    CError* onMouseRelease(CAttrMap& arguments) override;
    CError* onMouseReleaseR(CAttrMap& arguments) override;
    CError* onMouseWheel(CAttrMap& arguments) override;
    CError* handleViewAreaUpdate(const SViewAreaRect& total, const SViewAreaRect& clip) override;
    void draw(SSectorDrawContext& context) override;
    bool prepareDraw() override;

    virtual CError* attrScrollStepSize(CAttrValue& value);
    virtual CError* onChangeRatioBy(CAttrMap& arguments);
    virtual CError* onScrollStart(CAttrMap& arguments);
    virtual CError* onScrollStop();
    virtual CError* onScrollTimer();
    virtual CError* onScrolledViewChanged();
    virtual CError* onSwitchSnapshot();
    virtual CError* onUpdateScroller();
    CError* onUIParamIdChanged(const SUIParamChange& change) override;

    // The model.
    CError* setOffset(bool notify, bool adjustThumb, double value);
    CError* setRatio(int32_t mode, bool notify, double value);
    CError* syncFromScrolledView();
    CError* switchSnapshot();
    void layoutParts();

    /// The bar's length along its axis in window pixels.
    double length() const;
    /// Seconds of the timed-scrolling clock.
    static double now();
    CView* scrolledView() { return m_scrolledView.find(); }
    CUpdateTimer* scrollTimer() { return m_scrollTimer.find(); }

    struct SSnapshot
    {
        double offset = 0.0;
        double ratio = 1.0;
    };

    int32_t imageRegions[5] = {-1, -1, -1, -1, -1};
    double fastScrollRate = 0.0;
    double fastScrollStep = 0.0;
    double fastScrollTarget = 0.0;
    double nextScrollTime = 0.0;
    SPointI imageCoords[5];
    int32_t snapshotIndex = 0;
    SImageDraw imageLayers[5];
    int32_t panMoveCount = 0;
    int32_t hoverPart = -1;
    CDragInfo dragInfo;
    bool fastScrollActive = false;
    bool cursorHiddenByDrag = false;
    bool moveStartedDrag = false;
    bool pressReceived = false;
    bool isResizeable = false;
    bool isShowRealRange = false;
    bool isSnapshotsEnabled = false;
    bool isVertical = false;
    int32_t pressedPart = -1;
    SScrollerPartRect partRects[3];
    int32_t realRangeRegion = -1;
    double scrollFastFps = 0.0;
    double scrollFrameSize = 0.0;
    double scrollHoldTime = 0.0;
    double offset = 0.0;
    double ratio = 1.0;
    double scrollScreensPerSecond = 0.0;
    double scrollStepSize = 0.0;
    SSnapshot snapshots[2];
    double createdAt = 0.0;
    int32_t offsetParamId = -1;
    int32_t ratioParamId = -1;
    double thumbPos = 0.0;
    double thumbLength = 1.0;

private:
    CError* wrap(CError* error, int32_t line);
    CError* pressParts(bool isRight, bool pan, bool trackPress, double x, double y);
    CError* beginScroll(bool pageMode, int32_t direction, double target);
    /// Offset and ratio of the bar's axis from the scrolled view's area (0 and 1 when not scrollable).
    void readScrolledView(CView& view, double& outOffset, double& outRatio) const;
    CError* setScrolledAttr(CView& view, const char* horizontal, const char* vertical, double value);
    CError* applyParamsToScrolledView();
    bool paramsUsable() const;
    void writeParam(int32_t id, double value);
    CError* updateShownState();
    void redrawAll();
    double minimumThumb() const;
    double along(double x, double y) const { return isVertical ? y : x; }
    /// Ends a drag that began on a move (popup case).
    void endMoveStartedDrag();

    CTarget<CView*> m_scrolledView;
    CTarget<CUpdateTimer*> m_scrollTimer;
    double m_laidOutLength = 0.0;
};

} // namespace qrv
