#pragma once
// The timers of one interval ("ui:update-timer-group") and the map of groups by interval.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "Platform/RunLoop.h"

namespace qrv
{

class CClassRecord;
class CError;
class CUpdateTimer;

/// Ticks its timers from one system timer, its child "system-timer" made from the template named
/// by "timer-tag" with the group's "interval" (ms). Timers are kept in descending "order-asc" and
/// tick from the back, so lower orders tick first and equal orders in joining order. A pass runs
/// from the event bridge ("system-timer-tick"), never inside the system timer's own callback.
/// Resting timers are passed over; a pass that finds every timer resting stops the system timer
/// until a timer wakes or an awake one joins. While it sleeps, the earliest time a resting timer
/// asked for (CUpdateTimer::restUntil) brings one pass, through the same bridged event.
///
/// Main thread only.
class CUpdateTimerGroup : public CObject
{
public:
    CUpdateTimerGroup();
    ~CUpdateTimerGroup() override;

    CError* init() override;
    /// Handler of "system-timer-tick": one pass over a snapshot of the timers.
    CError* onSystemTimerTick();

    void addTimer(CUpdateTimer* timer);
    void removeTimer(CUpdateTimer* timer);
    /// Restarts the system timer when the group had stopped it; atOnce also runs the first pass on
    /// the loop's next turn instead of one interval later.
    void wake(bool atOnce = false);
    /// A sleeping group whose resting timer's asked-for time has come runs that pass now (posted).
    void passIfDue(int64_t now);
    /// How much later than the asked-for time the group's own wake-up comes, for an owner whose
    /// periodic timer calls passIfDue and so serves the time in a wake-up the loop has anyway.
    void setDueSlack(double seconds) noexcept { m_dueSlack = seconds; }

    const CArray<CUpdateTimer*>& timers() const noexcept { return m_timers; }
    /// True while a pass runs.
    bool isTicking() const noexcept { return m_ticking; }
    /// True while the system timer is stopped because every timer rests.
    bool isAsleep() const noexcept { return m_asleep; }

    /// Creator row "ui:update-timer-group".
    static CObject* create();
    static void setupClass(CClassRecord* record);

private:
    /// Stops the system timer; with a wake time, a one-off pass is due then.
    void sleep(int64_t wakeAt, int64_t now);
    /// Posts the system timer's "tick", so that a pass runs from the bridge as its ticks do.
    void postPass();
    /// No pass is owed any more: forgets the due time and stops its wake-up.
    void cancelDueWake();

    CTarget<CObject*> m_systemTimer;
    /// Brings the pass that a sleeping group owes its earliest resting timer.
    plat::RunLoopTimer m_wakeTimer;
    int64_t m_dueAt = INT64_MAX;
    double m_dueSlack = 0.0;
    CArray<CUpdateTimer*> m_timers;
    CArray<CUpdateTimer*>* m_running = nullptr;
    /// The last pass's snapshot storage, kept so that a pass allocates nothing.
    CArray<CUpdateTimer*> m_spare;
    bool m_ticking = false;
    bool m_asleep = false;
};

/// The groups of one owner by interval in milliseconds: what the window shared data keeps for its
/// update timers. Groups are children "group-timer" of the owner, made from the run-time template
/// "ui:update-timer-group" on demand and destroyed with their last timer.
///
/// Main thread only.
class CUpdateTimerGroupMap
{
public:
    explicit CUpdateTimerGroupMap(CObject* owner) noexcept : m_owner(owner) {}
    CUpdateTimerGroupMap(const CUpdateTimerGroupMap&) = delete;
    CUpdateTimerGroupMap& operator=(const CUpdateTimerGroupMap&) = delete;

    CError* addTimer(CUpdateTimer* timer);
    void removeTimer(CUpdateTimer* timer);
    void wakeTimer(CUpdateTimer* timer, bool atOnce = false);
    /// passIfDue of every group, at the interval timers' present time.
    void passDue();
    /// setDueSlack of every group, present and future.
    void setDueSlack(double seconds);
    CUpdateTimerGroup* findGroup(uint32_t intervalMs) const;
    const CTreeMap<uint32_t, CUpdateTimerGroup*>& groups() const noexcept { return m_groups; }

private:
    CObject* m_owner;
    CTreeMap<uint32_t, CUpdateTimerGroup*> m_groups;
    double m_dueSlack = 0.0;
};

} // namespace qrv
