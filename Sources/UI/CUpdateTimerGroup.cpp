/*
 * Runs the timers of one interval from a single system timer and keeps one such group per
 * interval. CUpdateTimerGroupMap creates a group for the first timer of an interval and removes it
 * with the last. The system timer's "tick" leads to onSystemTimerTick, which ticks the due timers
 * from a snapshot and then either keeps the group awake or puts it to sleep. A sleeping group is
 * brought back by wake, by its own one-off wake timer or by passIfDue; the last two post the same
 * "tick", so passes share one path.
 */
#include "UI/CUpdateTimerGroup.h"

#include <algorithm>
#include <utility>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CTimerQueued.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUpdateTimer.h"

namespace qrv
{

namespace
{

const char* const kUpdateTimerGroupSource = "UI/CUpdateTimerGroup";
const char* const kTimerGroupHeader = "UI/CUpdateTimerGroup.h";

CError* onSystemTimerTickThunk(CObject* object)
{
    if (CError* error = static_cast<CUpdateTimerGroup*>(object)->onSystemTimerTick())
        return qrvMakeError(error, kTimerGroupHeader, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

void removeFirst(CArray<CUpdateTimer*>& list, CUpdateTimer* timer)
{
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i] == timer)
        {
            list.removeAt(i);
            return;
        }
}

} // namespace

CUpdateTimerGroup::CUpdateTimerGroup()
    : m_wakeTimer(
          [this]
          {
              // The due time is cleared before posting, so a passIfDue that follows does not post
              // a second pass for it.
              cancelDueWake();
              postPass();
          })
{
}

CUpdateTimerGroup::~CUpdateTimerGroup() = default;

CObject* CUpdateTimerGroup::create()
{
    return qrvCreateObject<CUpdateTimerGroup>();
}

void CUpdateTimerGroup::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
    if (SEventEntry* e = qrvClassEventMapGet(record->eventHandlers, "system-timer-tick"))
        *e = SEventEntry{onSystemTimerTickThunk, nullptr, 0};
}

CError* CUpdateTimerGroup::init()
{
    if (CError* error = CObject::init())
        return qrvMakeError(error, kUpdateTimerGroupSource, __LINE__, getFullName(), qrvEmptyString);
    // The attribute is in milliseconds while the system timer takes seconds: 250 becomes 0.25.
    CAttrMap arguments;
    if (CAttrValue* v = qrvAttrMapGet(arguments, "interval"))
        qrvAttrStore(*v, CAttrValue::ofDouble(getAttrInt("interval") * 0.001));
    CString tag = getAttrString("timer-tag");
    if (tag.isEmpty()) tag = CString("core:timer");
    CObject* timer = nullptr;
    // Given as stored attributes so that they win over the template's own (empty) "interval".
    if (CError* error = createChild(&timer, tag, CString("system-timer"), false, &arguments, nullptr))
        return qrvMakeError(error, kUpdateTimerGroupSource, __LINE__, getFullName(), qrvEmptyString);
    m_systemTimer.attach(this, CString(".system-timer"), qrvEmptyString, nullptr, qrvEmptyString);
    m_systemTimer.listen(CString("tick"), CString("system-timer-tick"));
    return nullptr;
}

void CUpdateTimerGroup::addTimer(CUpdateTimer* timer)
{
    // The new timer goes before the first one whose order is equal or lower, else to the end. With
    // orders 5, 3, 3 a new 3 lands at index 1; as passes run from the back, the two older ones
    // tick before it.
    int32_t at = m_timers.count();
    for (int32_t i = 0; i < m_timers.count(); ++i)
        if (m_timers[i]->order() <= timer->order())
        {
            at = i;
            break;
        }
    // This entry only makes room at the end; the loop then shifts the later timers up by one to
    // open the slot.
    if (!m_timers.add(timer)) return;
    for (int32_t i = m_timers.count() - 1; i > at; --i)
        m_timers[i] = m_timers[i - 1];
    m_timers[at] = timer;
    if (!timer->isResting()) wake();
}

void CUpdateTimerGroup::wake(bool atOnce)
{
    // An awake group has its system timer running, so neither a restart nor an extra pass is
    // needed.
    if (!m_asleep) return;
    m_asleep = false;
    cancelDueWake();
    if (auto* timer = dynamic_cast<CTimerQueued*>(m_systemTimer.find()))
        qrvLogAndFreeError(timer->initTimer());
    if (atOnce) postPass();
}

void CUpdateTimerGroup::cancelDueWake()
{
    m_dueAt = CUpdateTimer::kNoWake;
    m_wakeTimer.stop();
}

void CUpdateTimerGroup::postPass()
{
    static const CString kTick("tick");
    if (CObject* timer = m_systemTimer.find()) qrvLogAndFreeError(timer->postEvent(kTick, true));
}

void CUpdateTimerGroup::sleep(int64_t wakeAt, int64_t now)
{
    if (auto* timer = dynamic_cast<CTimerQueued*>(m_systemTimer.find()))
    {
        // The group counts as asleep only if there was a system timer to stop; otherwise no
        // wake-up is armed below.
        timer->stopTimer();
        m_asleep = true;
    }
    if (!m_asleep || wakeAt == CUpdateTimer::kNoWake)
    {
        cancelDueWake();
        return;
    }
    // With no slack, a time 20 ms ahead starts the wake timer with 0.021 s, and one already past
    // with 0.001 s.
    m_dueAt = wakeAt;
    // A millisecond late rather than early: the loop's clock and the timers' may disagree by that.
    m_wakeTimer.start(std::max(double(wakeAt - now) * 1e-9, 0.0) + 0.001 + m_dueSlack);
}

void CUpdateTimerGroup::passIfDue(int64_t now)
{
    // With no time owed m_dueAt is kNoWake, the largest value, so this returns.
    if (!m_asleep || now < m_dueAt) return;
    cancelDueWake();
    postPass();
}

void CUpdateTimerGroup::removeTimer(CUpdateTimer* timer)
{
    removeFirst(m_timers, timer);
    // A tick handler may remove a timer that the current pass has yet to reach. It must leave the
    // snapshot too, or the pass would go on to use its pointer.
    if (m_running != nullptr)
    {
        removeFirst(*m_running, timer);
        if (m_running->empty()) m_running = nullptr;
    }
}

CError* CUpdateTimerGroup::onSystemTimerTick()
{
    if (m_timers.empty()) return nullptr;
    // One reading serves the whole pass, so its timers are judged against the same moment however
    // long the ticks take.
    const int64_t now = CIntervalTimer::nowNanos();
    bool due = false;
    int64_t wakeAt = CUpdateTimer::kNoWake;
    for (CUpdateTimer* timer : m_timers)
    {
        due = due || timer->isDue(now);
        wakeAt = std::min(wakeAt, timer->wakeAt());
    }
    if (!due)
    {
        // Nothing to tick until a timer wakes: the loop need not wake up for this group either.
        sleep(wakeAt, now);
        return nullptr;
    }
    // The snapshot lives on the stack (a timer may stop others during the pass) in the storage of
    // the previous pass.
    CArray<CUpdateTimer*> snapshot(std::move(m_spare));
    // If the copy fails the snapshot is emptied and this pass ticks nothing.
    if (!snapshot.assign(m_timers)) snapshot.clear();
    m_running = &snapshot;
    m_ticking = true;
    while (!snapshot.empty())
    {
        // Taken out before its tick, so the handler may remove this timer or others without
        // upsetting the loop.
        CUpdateTimer* timer = snapshot[snapshot.count() - 1];
        snapshot.setCount(snapshot.count() - 1);
        if (snapshot.empty()) m_running = nullptr;
        // Asked again here, since an earlier tick in this pass may have put the timer to rest.
        if (!timer->isDue(now)) continue;
        // A resting timer's asked-for tick is used up; its owner asks again if it wants another.
        if (timer->isResting()) timer->restUntil(CUpdateTimer::kNoWake);
        if (CError* error = timer->tick())
        {
            // m_running points at the local snapshot, so it must be cleared before the function
            // returns.
            m_running = nullptr;
            m_ticking = false;
            return qrvMakeError(error, kUpdateTimerGroupSource, __LINE__, getFullName(), qrvEmptyString);
        }
    }
    m_running = nullptr;
    m_ticking = false;
    m_spare = std::move(snapshot);
    // Every timer resting after the pass: sleep now rather than after one more empty pass.
    wakeAt = CUpdateTimer::kNoWake;
    // Looks at the present list rather than the snapshot, because ticks may have added, removed,
    // rested or woken timers.
    for (CUpdateTimer* timer : m_timers)
    {
        if (!timer->isResting())
        {
            // A pass run for a resting timer's asked-for tick left it awake.
            wake();
            return nullptr;
        }
        wakeAt = std::min(wakeAt, timer->wakeAt());
    }
    // The clock is read again because the ticks took time, and the delay to the wake time must
    // count from now.
    if (!m_timers.empty()) sleep(wakeAt, CIntervalTimer::nowNanos());
    return nullptr;
}

CUpdateTimerGroup* CUpdateTimerGroupMap::findGroup(uint32_t intervalMs) const
{
    auto* node = m_groups.find(intervalMs);
    return node != nullptr ? node->value : nullptr;
}

CError* CUpdateTimerGroupMap::addTimer(CUpdateTimer* timer)
{
    CUpdateTimerGroup* group = findGroup(timer->interval());
    if (group == nullptr)
    {
        CAttrMap arguments;
        // Passed on in milliseconds; the group's init reads it back and converts it.
        if (CAttrValue* v = qrvAttrMapGet(arguments, "interval"))
            qrvAttrStore(*v, CAttrValue::ofInt(int32_t(timer->interval())));
        if (CError* error = m_owner->createChild(&group, CString("ui:update-timer-group"),
                                                 CString("group-timer"), false, &arguments, nullptr))
        {
            // A failed creation may still have set the child, which must not stay behind outside
            // the map.
            if (group != nullptr) group->destroy();
            return qrvMakeError(error, "UI/CWindowSharedData", __LINE__, m_owner->getFullName(),
                                qrvEmptyString);
        }
        auto* node = m_groups.findOrInsert(timer->interval());
        if (node == nullptr)
        {
            // Without a map entry no later call could find the group, so it is destroyed at once.
            group->destroy();
            return qrvMakeError(nullptr, "UI/CWindowSharedData", __LINE__, m_owner->getFullName(),
                                "Out of memory.");
        }
        node->value = group;
        // Slack set before this group existed reaches it here; later changes come through
        // setDueSlack.
        group->setDueSlack(m_dueSlack);
    }
    group->addTimer(timer);
    return nullptr;
}

void CUpdateTimerGroupMap::wakeTimer(CUpdateTimer* timer, bool atOnce)
{
    if (CUpdateTimerGroup* group = findGroup(timer->interval())) group->wake(atOnce);
}

void CUpdateTimerGroupMap::passDue()
{
    const int64_t now = CIntervalTimer::nowNanos();
    for (auto& node : m_groups)
        node.value->passIfDue(now);
}

void CUpdateTimerGroupMap::setDueSlack(double seconds)
{
    m_dueSlack = seconds;
    for (auto& node : m_groups)
        node.value->setDueSlack(seconds);
}

void CUpdateTimerGroupMap::removeTimer(CUpdateTimer* timer)
{
    // The lookup uses the timer's present interval, so callers must remove it before changing that
    // value.
    CUpdateTimerGroup* group = findGroup(timer->interval());
    if (group == nullptr) return;
    group->removeTimer(timer);
    if (!group->timers().empty()) return;
    // The entry goes before the group does, so a timer that joins this interval in the meantime
    // gets a new group instead of the dying one.
    m_groups.remove(timer->interval());
    // A group whose pass is ticking right now (a tick handler closed the last window of its
    // interval) is still on the stack: it goes on a later turn instead.
    if (group->isTicking())
        group->sendReleaseChildBridged();
    else
        group->destroy();
}

} // namespace qrv
