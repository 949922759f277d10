/*
 * Holds what the windows have in common: the names of focused, hovered and popup views, the frame
 * time, the update timers and the cursor's hide count. Views and windows are remembered largely by
 * name and cleared as names on release. Painting refreshes the frame time, which other code then
 * reads through frameClock. Once release has begun, the timer calls do nothing.
 */
#include "UI/CWindowSharedData.h"

#include <new>

#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Core/CLog.h"
#include "Platform/PlatWindow.h"
#include "Platform/RunLoopClock.h"

namespace qrv
{

namespace
{

// Null selects the system clock. The pointer is borrowed and applies to every instance, so the
// clock must stay alive while it is set.
const plat::RunLoopClock* gSharedDataClock = nullptr;

} // namespace

CWindowSharedData::CWindowSharedData() = default;

// The draw lists are reset after the pages are freed, so that no list head is left pointing at
// released memory.
CWindowSharedData::~CWindowSharedData()
{
    for (SPrepareBucket* bucket : prepareBuckets)
        qrvDelete(bucket);
    prepareBuckets.clear();
    for (SLayerDraw* page : layerDrawPool)
        qrvMemFree(page);
    layerDrawPool.clear();
    freeDraws = nullptr;
    usedDraws = nullptr;
    usedDrawsTail = nullptr;
    closerLink.clear();
    openerLink.clear();
}

CObject* CWindowSharedData::create()
{
    return qrvCreateObject<CWindowSharedData>();
}

void CWindowSharedData::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CWindowSharedData::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    closerLink.attach(this, CString(".window-closer"), qrvEmptyString, nullptr, qrvEmptyString);
    closerLink.reportMissing = true;
    openerLink.attach(this, CString(".window-opener"), qrvEmptyString, nullptr, qrvEmptyString);
    openerLink.reportMissing = true;
    // Gives frameTime a usable value before the first paint.
    updateFrameTime();
    return nullptr;
}

// The flag is set first because timers that go down with the tree may still call
// removeUpdateTimer, which must then leave the groups alone.
void CWindowSharedData::release()
{
    m_released = true;
    qrvStringListClear(windowNames);
    qrvStringListClear(hoverChain);
    mainWindowName = CString();
    popupOpenerName = CString();
    popupWindowName = CString();
    keyFocusName = CString();
    keyFocusWindowName = CString();
    hintViewName = CString();
    hintWindowName = CString();
    pendingHoverName = CString();
    pressedViewName = CString();
    captureViewName = CString();
    lastClickedWindowName = CString();
    closerLink.clear();
    openerLink.clear();
    CObject::release();
}

const plat::RunLoopClock* CWindowSharedData::setClock(const plat::RunLoopClock* clock)
{
    const plat::RunLoopClock* previous = gSharedDataClock;
    gSharedDataClock = clock;
    return previous;
}

// Normally returns the time of the last update, so that code running in one frame sees one time.
// If at least as many render timers rest as there are windows, no paint keeps the time current and
// it is read anew: with two windows, two resting timers refresh it and one does not.
double CWindowSharedData::frameClock()
{
    if (restingRenderTimers > 0 && restingRenderTimers >= windowNames.count()) updateFrameTime();
    return frameTime;
}

void CWindowSharedData::updateFrameTime()
{
    // A test clock counts from its own zero; the system clock from the module's load.
    if (gSharedDataClock != nullptr)
        frameTime = double(gSharedDataClock->nowNanos()) * 1e-9;
    else
        frameTime = qrvSecondsSince(qrvClockBase);
}

} // namespace qrv

namespace qrv
{

// After release a timer is not added, and the call still reports success.
CError* CWindowSharedData::addUpdateTimer(CUpdateTimer* timer)
{
    if (m_released) return nullptr;
    if (CError* error = timerGroups.addTimer(timer)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CWindowSharedData::removeUpdateTimer(CUpdateTimer* timer)
{
    // The groups are children of this object and go with the tree on their own.
    if (m_released) return;
    timerGroups.removeTimer(timer);
}

void CWindowSharedData::wakeUpdateTimer(CUpdateTimer* timer)
{
    if (m_released) return;
    timerGroups.wakeTimer(timer);
}

void CWindowSharedData::wakeUpdateTimerAtOnce(CUpdateTimer* timer)
{
    if (m_released) return;
    timerGroups.wakeTimer(timer, true);
}

// Hide and show calls nest, and the platform is called just when the state changes. Hide, hide,
// show, show counts 1, 2, 1, 0: the cursor disappears at the first call and returns at the last.
void CWindowSharedData::showCursor(bool show)
{
    if (!show)
    {
        ++hidInfo.cursorHideCount;
    }
    else
    {
        if (hidInfo.cursorHideCount <= 0)
            qrvLogWithContext("ERROR: Number of cursor hide/show calls mismatch", getFullName());
        --hidInfo.cursorHideCount;
    }
    plat::WindowSystem* system = plat::windowSystem();
    if (hidInfo.cursorHideCount > 0 && hidInfo.isCursorHidden == 0)
    {
        if (system != nullptr) system->hideCursor();
        hidInfo.isCursorHidden = 1;
    }
    else if (hidInfo.cursorHideCount == 0 && hidInfo.isCursorHidden != 0)
    {
        if (system != nullptr) system->showCursor();
        hidInfo.isCursorHidden = 0;
    }
}

// Ends any depth of hiding in one step, for a window that closes before its show calls have come.
void CWindowSharedData::showCursorForced()
{
    if (hidInfo.cursorHideCount <= 0) return;
    qrvLogWithContext("Cursor is hidden in showCursorForced()", getFullName());
    if (hidInfo.isCursorHidden != 0)
        if (plat::WindowSystem* system = plat::windowSystem()) system->showCursor();
    hidInfo.cursorHideCount = 0;
    hidInfo.isCursorHidden = 0;
}

} // namespace qrv
