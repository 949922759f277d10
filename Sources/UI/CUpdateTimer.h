#pragma once
// Update timers ("ui:update-timer"): frame-rate or interval timers that raise "tick", grouped by
// interval so that one main-loop timer serves every timer of one interval.
#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"

namespace qrv
{

class CClassRecord;
class CError;
class CUpdateTimer;

/// What an update timer needs of the object that keeps the timer groups (the window shared data,
/// "ui.window-shared-data"): joining the group of the timer's interval and leaving it again.
class CUpdateTimerRegistry
{
public:
    virtual ~CUpdateTimerRegistry() = default;
    /// Adds the timer to the group of its interval, creating the group when there is none.
    virtual CError* addUpdateTimer(CUpdateTimer* timer) = 0;
    /// Takes the timer out of its group; a group left empty is destroyed. Nothing without a group.
    virtual void removeUpdateTimer(CUpdateTimer* timer) = 0;
    /// A resting timer has work again: its group's system timer runs again if it had stopped.
    virtual void wakeUpdateTimer(CUpdateTimer* timer) = 0;
    /// The same, and a group that had stopped runs its first pass at once instead of one interval
    /// later. A keeper without that gets the plain wake.
    virtual void wakeUpdateTimerAtOnce(CUpdateTimer* timer) { wakeUpdateTimer(timer); }
};

/// A timer that ticks at a rate ("fps") or an interval ("interval", seconds), whichever was set
/// last; it joins the timer group of its interval in milliseconds and ticks when the group does,
/// in ascending "order-asc". Never ticks before one of the two attributes was set.
///
/// Main thread only.
class CUpdateTimer : public CObject
{
public:
    static constexpr uint32_t kNoInterval = 0xFFFFFFFFu;
    /// No tick asked for while resting.
    static constexpr int64_t kNoWake = INT64_MAX;

    CUpdateTimer();
    ~CUpdateTimer() override;

    CError* init() override;
    /// Leaves the group, then releases the object.
    void release() override;

    CError* attrFps(CAttrValue& value);
    CError* attrInterval(CAttrValue& value);

    /// Moves the timer to the group of m milliseconds (at least 1); nothing when it is already there.
    CError* setIntervalMs(uint32_t milliseconds);
    /// Raises "tick" to the listeners directly; the first failing listener ends it.
    CError* tick();

    /// An owner with nothing queued for its timer lets it rest: the timer keeps its group and its
    /// place but does not tick, and a group whose timers all rest stops its system timer. Waking
    /// restarts that timer. Only for timers whose ticks the owner alone listens to.
    void setResting(bool resting);
    bool isResting() const noexcept { return m_resting; }
    /// Rests, but ticks once when the group passes at or after the time (nanoseconds on the
    /// interval timers' clock, CIntervalTimer::nowNanos); a sleeping group wakes for it and sleeps
    /// again. Taken by the pass that ticks it.
    void restUntil(int64_t wakeAtNanos);
    int64_t wakeAt() const noexcept { return m_wakeAt; }
    /// Whether a pass at that time ticks the timer.
    bool isDue(int64_t nowNanos) const noexcept { return !m_resting || nowNanos >= m_wakeAt; }
    /// Ends a rest for work that shows: a sleeping group runs its first pass at once.
    void wakeAtOnce();

    /// Milliseconds; kNoInterval while in no group.
    uint32_t interval() const noexcept { return m_interval; }
    int32_t order() const noexcept { return m_order; }

    /// Creator row "ui:update-timer".
    static CObject* create();
    static void setupClass(CClassRecord* record);

private:
    CUpdateTimerRegistry* registry();

    uint32_t m_interval = kNoInterval;
    int32_t m_order = 0;
    bool m_resting = false;
    int64_t m_wakeAt = kNoWake;
    CTarget<CObject*> m_sharedData;
};

} // namespace qrv
