/*
 * Posts "tick" when a window's render events show that the interval has passed. classSetup binds
 * the attribute "interval" and the event "update-timer" to the handlers here, and initChilds
 * subscribes to the "render" event of the renderer behind the nearest view above. Each
 * "update-timer" then compares the clock with lastTickTime, so ticks come no faster than renders
 * do. Both times come from nowNanos, which reads one process-wide clock.
 */
#include "UI/CIntervalTimer.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CLog.h"
#include "Platform/PlatFile.h"
#include "Platform/RunLoopClock.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"

namespace qrv
{

namespace
{

const plat::RunLoopClock* gIntervalClock = nullptr;

CError* intervalThunk(CObject* object, CAttrValue& value)
{
    return static_cast<CIntervalTimer*>(object)->attrInterval(value);
}

CError* updateTimerThunk(CObject* object)
{
    return static_cast<CIntervalTimer*>(object)->onUpdateTimer();
}

} // namespace

CIntervalTimer::CIntervalTimer() : lastTickTime(uint64_t(nowNanos())) {}

CObject* CIntervalTimer::create()
{
    return qrvCreateObject<CIntervalTimer>();
}

void CIntervalTimer::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("interval")))
        *handler = intervalThunk;
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("update-timer")))
        *entry = SEventEntry{updateTimerThunk, nullptr, 0};
}

const plat::RunLoopClock* CIntervalTimer::setClock(const plat::RunLoopClock* clock)
{
    const plat::RunLoopClock* previous = gIntervalClock;
    gIntervalClock = clock;
    return previous;
}

int64_t CIntervalTimer::nowNanos()
{
    return gIntervalClock != nullptr ? gIntervalClock->nowNanos() : int64_t(plat::monotonicRawNanoseconds());
}

CError* CIntervalTimer::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    CView* view = nullptr;
    for (CObject* o = parent(); o != nullptr && view == nullptr; o = o->parent())
        view = dynamic_cast<CView*>(o);
    // Without a view above, the timer subscribes to nothing and still initialises without an
    // error.
    if (view == nullptr) return nullptr;
    if (CWindowRenderer* renderer = view->getWindowRenderer())
    {
        listenObject(renderer->getFullName(), CString("render"), CString("update-timer"));
        // A resting renderer learns of the new due time.
        renderer->wakeRender();
    }
    else
        qrvLogWithContext("No parent CView for the interval timer!", getFullName());
    return nullptr;
}

CError* CIntervalTimer::attrInterval(CAttrValue& value)
{
    const double v = qrvAttrGetDouble(value);
    interval = std::isnan(v) ? 0.0 : v;
    return nullptr;
}

CError* CIntervalTimer::onUpdateTimer()
{
    const int64_t now = nowNanos();
    // An interval of 0 or less ticks at each render. The new period starts at this render, not at
    // the due time: with 1.0 s and a render 1.3 s after the last tick, the next tick is due 2.3 s
    // after it.
    if (double(now - int64_t(lastTickTime)) * 1e-9 < interval) return nullptr;
    lastTickTime = uint64_t(now);
    if (CError* error = postEvent(CString("tick"), false)) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
