#pragma once
// The state that all windows of one editor share ("ui.window-shared-data"), and the prepare pass of
// image layers that readies scaled variants before sectors are drawn.
#include <atomic>
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "Core/CWorkerThreadPool.h"
#include "Other/CLinearBitmap.h"
#include "Platform/PlatLocks.h"
#include "UI/CHIDInfo.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"

namespace qrv
{

class CClassRecord;
class CColor;
class CImageLayer;
class CImageLayerData;
class CView;
class CWindowCloser;
class CWindowOpener;
class CWindowRenderer;

namespace plat
{
class RunLoopClock;
}

/// Tag "ui:window-shared-data"; children "window-closer" and "window-opener". Every current object
/// (focus, hint, hover chain, popup, main window, pressed view) is held by full name and looked up at
/// each use, so an object that is gone simply stops resolving and counts as none.
///
/// Threads: main thread, except runPrepareJob, which worker threads run during a pass under
/// prepareLock.
class CWindowSharedData : public CObject, public CUpdateTimerRegistry
{
public:
    /// Jobs and variants of one drawing scale.
    struct SPrepareBucket
    {
        double scale = 1.0;
        CTreeMap<const CImageLayerData*, CImageLayer*> scaledLayers;
        CTreeMap<CImageLayer*, CArray<SLayerDraw*>> pendingLayers;
        int32_t pendingCount = 0;
        int64_t pixelCount = 0;
        int64_t resampleWork = 0;
    };

    /// One worker's share of a bucket; owned by the worker pool from addTask on.
    class CPrepareThread : public CWorkerThread
    {
    public:
        CPrepareThread(CWindowSharedData* data, SPrepareBucket* target) noexcept
            : sharedData(data), bucket(target)
        {
        }
        CError* run() override;

        CWindowSharedData* sharedData;
        SPrepareBucket* bucket;
    };

    static constexpr int32_t kLayerDrawPageSize = 2048;

    CWindowSharedData();
    ~CWindowSharedData() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* initChilds() override;
    /// The tree is going: drops the names and links and forgets the timer groups, which go with the
    /// tree (timers released after this leave no group behind).
    void release() override;

    // Frame clock.
    void updateFrameTime();
    /// The frame time for work outside a render tick (animation starts, time-outs). A render timer
    /// that ticks keeps the clock within a frame of the present; while every window's render timer
    /// rests the clock stands still, so it is refreshed first.
    double frameClock();
    /// The clock the frame time reads; the system's monotonic clock unless a test installs another.
    /// Returns the previous one.
    static const plat::RunLoopClock* setClock(const plat::RunLoopClock* clock);

    // Windows.
    CError* addWindow(CWindowRenderer* window);
    CError* removeWindow(CWindowRenderer* window);
    CError* updateModalState();
    CError* closeWindow(CWindowRenderer* window);
    CError* openWindow(const CString& owner, const CString& templateTag, const CString& childName,
                       const CAttrMap& attributes, const CString& furtherName, bool flag);
    void setMainWindow(CWindowRenderer* window);
    CWindowRenderer* getMainWindow();
    void setPopup(CObject* opener, CWindowRenderer* popup);
    CWindowRenderer* getPopupWindow();
    CView* getPopupWindowView();
    void setLastClickedWindow(CWindowRenderer* window);
    void setCaptureView(CView* view);
    void setPressedView(CView* view);

    // Mouse, hover, hints, focus.
    CView* findViewAtMouse(CWindowRenderer* window, bool hintMode, bool skipClickThrough);
    /// The mouse's view and the hint's view (hint may be null) in one pass, as findViewAtMouse
    /// without and with hint mode gives them.
    void findViewsAtMouse(CWindowRenderer* window, bool skipClickThrough, CView*& hit, CView** hint);
    CError* updateHoverChain(CView* top);
    CError* setKeyFocus(CView* view, bool isTab);
    CError* setHintSource(CView* view, CWindowRenderer* window);
    CError* setHintView();

    // Cursor.
    void showCursor(bool show);
    void showCursorForced();

    // Update timers.
    CError* addUpdateTimer(CUpdateTimer* timer) override;
    void removeUpdateTimer(CUpdateTimer* timer) override;
    void wakeUpdateTimer(CUpdateTimer* timer) override;
    void wakeUpdateTimerAtOnce(CUpdateTimer* timer) override;

    // Prepare pass.
    /// A record from the pool, linked into the frame's used list.
    SLayerDraw* takeLayerDraw();
    void prepareLayerDraw(SLayerDraw* record, CImageLayer* layer, const CColor* color, bool isOpacityAbsolute,
                          double opacity, double scale);
    void prepare(int32_t maxWorkers);
    bool runPrepareJob(SPrepareBucket* bucket);
    /// Workers for a bucket: min(pendingCount - 1, round(cost), maxWorkers), never below 0.
    static int32_t prepareWorkerCount(int32_t pendingCount, int64_t pixelCount, int64_t resampleWork,
                                      int32_t maxWorkers);
    /// The same from an estimated cost, rounded half away from zero.
    static int32_t prepareWorkersForCost(int32_t pendingCount, double cost, int32_t maxWorkers);

    CStringList windowNames;
    CString mainWindowName;
    CString popupOpenerName;
    CString popupWindowName;
    int32_t popupCounter = 0;
    CString keyFocusName;
    CString keyFocusWindowName;
    CStringList hoverChain;
    bool isHoverUpdating = false;
    bool isHoverPending = false;
    CString pendingHoverName;
    CString hintViewName;
    CString hintWindowName;
    CHIDInfo hidInfo;
    CString pressedViewName;
    CString captureViewName;
    CString lastClickedWindowName;
    int32_t pressedButton = '?';
    bool isRightClickSimulated = false;
    double frameTime = 0.0;
    /// Windows whose render timer rests (kept by the window renderers).
    int32_t restingRenderTimers = 0;
    /// One group child per interval in milliseconds.
    CUpdateTimerGroupMap timerGroups{this};
    CTarget<CWindowCloser*> closerLink;
    CTarget<CWindowOpener*> openerLink;

    CArray<SPrepareBucket*> prepareBuckets;
    plat::CUnfairLock prepareLock;
    CArray<SLayerDraw*> layerDrawPool;
    SLayerDraw* freeDraws = nullptr;
    SLayerDraw* usedDraws = nullptr;
    SLayerDraw* usedDrawsTail = nullptr;
    /// Layers scaled by passes so far (diagnostics and tests). Any thread.
    std::atomic<uint64_t> prepareJobCount{0};
    /// Worker threads handed a bucket by passes so far (diagnostics and tests). Main thread.
    uint64_t prepareWorkerRuns = 0;
    /// The prepare bucket of a scale, or none when nothing was prepared at it.
    SPrepareBucket* findBucket(double scale) const noexcept;

private:
    bool m_released = false;

    void lockPrepare();
    SPrepareBucket* bucketFor(double scale);
    /// Drops window names that no longer resolve (logged); a name of another class is an error.
    CError* resolveWindows(CArray<CWindowRenderer*>& windows);
};

} // namespace qrv
