/*
 * Turns a rate or an interval in seconds into whole milliseconds and keeps the timer in the
 * matching group of the registry, which is looked up through the window shared data. Both
 * attribute handlers end in setIntervalMs, so the later one wins. m_interval is also the key by
 * which the registry finds the group, so it must change only after the timer has left the old
 * group and before it joins the next. The resting state and wake time live here; the group reads
 * them during its passes.
 */
#include "UI/CUpdateTimer.h"

#include <cmath>

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

const char* const kUpdateTimerSource = "UI/CUpdateTimer";
const char* const kUpdateTimerHeader = "UI/CUpdateTimer.h";

template <CError* (CUpdateTimer::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CUpdateTimer*>(object)->*Handler)(value))
        return qrvMakeError(error, kUpdateTimerHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

// Milliseconds rounded half away from zero, at least 1 and below kNoInterval.
uint32_t toMilliseconds(double ms)
{
    if (!(ms >= 1.0)) return 1; // NaN and everything below 1 ms
    // 60 fps arrives as 16.67 ms, becomes 17.17 and is cut to 17.
    const double rounded = std::floor(ms + 0.5);
    // Keeps the result apart from kNoInterval, and keeps infinity or huge values away from the
    // cast.
    if (rounded >= double(CUpdateTimer::kNoInterval - 1)) return CUpdateTimer::kNoInterval - 1;
    return uint32_t(rounded);
}

} // namespace

CUpdateTimer::CUpdateTimer() = default;

CUpdateTimer::~CUpdateTimer() = default;

CObject* CUpdateTimer::create()
{
    return qrvCreateObject<CUpdateTimer>();
}

void CUpdateTimer::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "fps"))
        *h = attrThunk<&CUpdateTimer::attrFps>;
    if (AttrHandler* h = qrvClassAttrMapGet(record->attrHandlers, "interval"))
        *h = attrThunk<&CUpdateTimer::attrInterval>;
}

CError* CUpdateTimer::init()
{
    if (CError* error = CObject::init())
        return qrvMakeError(error, kUpdateTimerSource, __LINE__, getFullName(), qrvEmptyString);
    m_order = getAttrInt("order-asc");
    return nullptr;
}

void CUpdateTimer::release()
{
    // The timer leaves before m_interval is reset, because the group is looked up by that value.
    if (m_interval != kNoInterval)
        if (CUpdateTimerRegistry* timers = registry()) timers->removeUpdateTimer(this);
    m_interval = kNoInterval;
    m_sharedData.clear();
    CObject::release();
}

CError* CUpdateTimer::attrFps(CAttrValue& value)
{
    double fps = qrvAttrGetDouble(value);
    if (!(fps >= 0.001)) fps = 0.001; // NaN, zero and negative rates: the slowest rate
    if (fps > 1000.0) fps = 1000.0;
    // The limits give 1 ms at 1000 fps and 1000000 ms at 0.001 fps.
    return setIntervalMs(toMilliseconds(1000.0 / fps));
}

CError* CUpdateTimer::attrInterval(CAttrValue& value)
{
    return setIntervalMs(toMilliseconds(qrvAttrGetDouble(value) * 1000.0));
}

CError* CUpdateTimer::setIntervalMs(uint32_t milliseconds)
{
    if (milliseconds < 1) milliseconds = 1;
    // Setting the same interval again must not rejoin the group, as that would move the timer
    // behind others of equal order.
    if (milliseconds == m_interval) return nullptr;
    CUpdateTimerRegistry* timers = registry();
    if (timers != nullptr && m_interval != kNoInterval) timers->removeUpdateTimer(this);
    m_interval = milliseconds;
    if (timers == nullptr) return nullptr;
    if (CError* error = timers->addUpdateTimer(this))
        return qrvMakeError(error, kUpdateTimerSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CUpdateTimer::tick()
{
    static const CString kTick("tick");
    if (CError* error = postEvent(kTick, false))
        return qrvMakeError(error, kUpdateTimerSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

void CUpdateTimer::setResting(bool resting)
{
    // Dropped even when the resting state stays the same, so setResting(true) also cancels an
    // earlier restUntil.
    m_wakeAt = kNoWake;
    if (resting == m_resting) return;
    m_resting = resting;
    if (resting || m_interval == kNoInterval) return;
    if (CUpdateTimerRegistry* timers = registry()) timers->wakeUpdateTimer(this);
}

void CUpdateTimer::restUntil(int64_t wakeAtNanos)
{
    // The registry is not told: the group takes the time into account when a pass next looks at
    // its timers.
    m_resting = true;
    m_wakeAt = wakeAtNanos;
}

void CUpdateTimer::wakeAtOnce()
{
    m_wakeAt = kNoWake;
    if (!m_resting) return;
    m_resting = false;
    if (m_interval == kNoInterval) return;
    if (CUpdateTimerRegistry* timers = registry()) timers->wakeUpdateTimerAtOnce(this);
}

CUpdateTimerRegistry* CUpdateTimer::registry()
{
    // Attached on first use. The cast gives null when the target is absent or is no registry,
    // which callers check for.
    if (m_sharedData.owner() == nullptr)
        m_sharedData.attach(this, CString("ui.window-shared-data"), qrvEmptyString, nullptr, qrvEmptyString);
    return dynamic_cast<CUpdateTimerRegistry*>(m_sharedData.find());
}

} // namespace qrv
