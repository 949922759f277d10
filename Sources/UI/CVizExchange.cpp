/*
 * Runs a loop of requests and replies. Timer ticks age the receivers, track the real tick rate and
 * ask the client for data when its activity number has moved. Replies arrive in onVizData(), which
 * delivers records to matching receivers or holds those stamped later than the reply. init() must
 * attach the client before requests can go out, and storing "fps" creates the timer. The clock is
 * shared by all exchanges; receivers, held records and rates belong to one.
 */
#include "UI/CVizExchange.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioVizData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "Platform/RunLoopClock.h"
#include "UI/CUpdateTimer.h"

namespace qrv
{

namespace
{

class MonotonicRawClock final : public plat::RunLoopClock
{
public:
    int64_t nowNanos() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
};

const MonotonicRawClock g_rawClock;
// Not owned: a replacement set through setClock() must live for as long as it is in use.
const plat::RunLoopClock* gVizClock = &g_rawClock;

int64_t now()
{
    return gVizClock->nowNanos();
}

CError* fpsThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CVizExchange*>(object)->updateTimer(value))
        return QRV_PASS_ERROR(error, qrvEmptyString);
    return nullptr;
}

CError* tickThunk(CObject* object)
{
    if (CError* error = static_cast<CVizExchange*>(object)->onTick())
        return QRV_PASS_ERROR(error, qrvEmptyString);
    return nullptr;
}

} // namespace

CVizExchange::SPending::~SPending()
{
    qrvVizRelease(record);
}

CVizExchange::CVizExchange() : m_lastTick(now()) {}

CVizExchange::~CVizExchange()
{
    clearPending();
}

void CVizExchange::setClock(const plat::RunLoopClock* clock) noexcept
{
    gVizClock = clock != nullptr ? clock : &g_rawClock;
}

CObject* CVizExchange::create()
{
    return qrvCreateObject<CVizExchange>();
}

void CVizExchange::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("fps"))) *handler = fpsThunk;
    // updateTimer() binds the timer's "tick" to "on-timer", so the two strings must match.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("on-timer")))
        *entry = SEventEntry{tickThunk, nullptr, 0};
}

CAudioInterfaceClient* CVizExchange::client()
{
    return m_client.getChecked();
}

int32_t CVizExchange::pendingCount() const noexcept
{
    int32_t n = 0;
    for (auto& node : m_pending)
        n += node.value.count();
    return n;
}

CError* CVizExchange::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    const double fps = std::max(getAttrDouble("fps"), 1.0);
    m_configuredRate = fps;
    m_estimatedRate = fps;
    m_interval1 = 1.0 / fps;
    m_interval2 = 1.0 / fps;
    m_client.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_client.reportMissing = true;
    m_running = true;
    // Without its client the exchange stays inert: nothing is registered or requested.
    if (CAudioInterfaceClient* link = client())
    {
        link->setVizProcessor(this);
        link->requestExportSlotNames();
    }
    return nullptr;
}

void CVizExchange::release()
{
    // Listeners are removed while the client can still be found, so m_client is cleared
    // afterwards. The processor is reset only if it is still this exchange, which leaves another's
    // registration alone.
    if (CAudioInterfaceClient* link = m_client.find())
    {
        if (link->vizProcessor() == this) link->setVizProcessor(nullptr);
        for (auto& name : m_receivers)
            for (auto& entry : name.value)
                link->removeVizListener(entry.value.listenerId);
    }
    m_client.clear();
    CObject::release();
}

CError* CVizExchange::updateTimer(CAttrValue& value)
{
    // NaN and anything below 1 fps run at 1 fps.
    const double fps = qrvAttrGetDouble(value);
    m_configuredRate = fps >= 1.0 ? fps : 1.0;
    double timeout = getAttrDouble("inactive-timeout");
    // The negated comparison also replaces NaN with 0.5 s. The limit below counts ticks: 0.5 s at
    // 25 fps is 12.5, rounded up to 13.
    if (!(timeout >= 0.01)) timeout = 0.5;
    const double limit = std::ceil(timeout * m_configuredRate);
    m_inactiveLimit = limit < 2147483647.0 ? int32_t(limit) : 2147483647;
    // A later rate change reuses the timer, so the child and its "tick" listener are set up once.
    if (m_timer != nullptr)
    {
        if (CError* error = m_timer->setAttrDouble(CString("fps"), m_configuredRate, true))
            return QRV_PASS_ERROR(error, getFullName());
        return nullptr;
    }
    CAttrMap attributes;
    if (CAttrValue* v = qrvAttrMapGet(attributes, "fps"))
        qrvAttrStore(*v, CAttrValue::ofDouble(m_configuredRate));
    if (CAttrValue* v = qrvAttrMapGet(attributes, "order-asc")) qrvAttrStore(*v, CAttrValue::ofInt(-1000));
    CObject* timer = nullptr;
    const CString& tag = getAttrString("timer-tag");
    if (CError* error = createChild<CObject>(&timer, tag, CString("timer"), false, nullptr, &attributes))
        return QRV_PASS_ERROR(error, getFullName());
    m_timer = timer;
    m_lastTick = now();
    listenObject(m_timer->getFullName(), CString("tick"), CString("on-timer"));
    return nullptr;
}

CError* CVizExchange::onTick()
{
    if (m_running)
        for (auto& name : m_receivers)
            for (auto& node : name.value)
            {
                SReceiver& entry = node.value;
                // The count stops at the limit and the tick after it reports: with a limit of 13,
                // ticks 1 to 13 count and the 14th calls onVizInactive(). The flag keeps later
                // ticks from repeating the call.
                if (int64_t(entry.tickCount) != int64_t(m_inactiveLimit))
                    ++entry.tickCount;
                else if (!entry.inactive)
                {
                    entry.inactive = true;
                    node.key->onVizInactive();
                }
            }
    const int64_t t = now();
    // A rest is not a slow tick: the estimate stays where the steady ticks before it left it.
    const double dt = m_rested ? 1.0 / m_configuredRate : double(t - m_lastTick) * 1e-9;
    m_rested = false;
    m_lastTick = t;
    double f = m_estimatedRate;
    // k falls from 0.35 at low rates toward 0.05 at high ones, and is about 0.18 at 60 fps, so
    // faster ticks are smoothed more per tick. The interval passes two filters in a row before it
    // becomes a rate.
    const double th = std::tanh(f / 60.0);
    const double k = 0.35 - 0.3 * th * th;
    m_interval1 += (dt - m_interval1) * k;
    m_interval2 += (m_interval1 - m_interval2) * k;
    const double r = std::clamp(1.0 / (m_interval2 + 1e-15), 1.0, 144.0);
    const double d = r - f;
    // Small deviations are damped more than large ones: d = 1 applies about 0.14 of k * d, d = 24
    // nearly all of it, so jitter hardly moves the estimate while a real change of rate gets
    // through.
    f += (0.02 + 0.98 * std::tanh(std::fabs(d) * 0.125)) * k * d;
    m_estimatedRate = f;
    const double rounded = std::round(f);
    CAudioInterfaceClient* link = client();
    if (link == nullptr || !shouldRequest(*link)) return nullptr;
    link->requestVizData(rounded < 2.0 ? 1.0 : rounded);
    ++m_requestCount;
    m_awaitingReply = true;
    return nullptr;
}

bool CVizExchange::isIdle()
{
    if (m_awaitingReply || !m_pending.empty() || !m_activityKnown ||
        !(std::fabs(m_estimatedRate - m_configuredRate) < 1.0))
        return false;
    // While stopped, onTick() ages no receiver, so waiting for them to turn inactive could keep
    // the timer awake for good.
    if (m_running)
        for (auto& name : m_receivers)
            for (auto& node : name.value)
                if (!node.value.inactive) return false;
    uint64_t activity = 0;
    CAudioInterfaceClient* link = client();
    return link != nullptr && link->baseVizActivity(activity) && activity == m_askedActivity;
}

void CVizExchange::updateRest()
{
    auto* timer = dynamic_cast<CUpdateTimer*>(m_timer);
    if (timer == nullptr) return;
    if (!isIdle())
    {
        timer->wakeAtOnce();
        return;
    }
    // Must be asked before setResting(). The mark is set on entering the rest, and the next tick
    // uses it up.
    if (!timer->isResting()) m_rested = true;
    timer->setResting(true);
}

// Stores the activity number even when it returns false, so it belongs once in a tick, right
// before the request. With 7 stored, another 7 sends nothing if nothing is awaited or held, while
// 8 sends a request.
bool CVizExchange::shouldRequest(CAudioInterfaceClient& link)
{
    uint64_t activity = 0;
    const bool known = link.baseVizActivity(activity);
    // Read before the request goes out: whatever arrives later moves the number again.
    const bool moved = !m_activityKnown || activity != m_askedActivity;
    m_activityKnown = known;
    m_askedActivity = activity;
    // An idle audio side would answer with nothing: no records, no export change, and no held
    // record that the reply's time could release.
    return !known || moved || m_awaitingReply || !m_pending.empty();
}

void CVizExchange::onStartViz()
{
    m_running = true;
    // Makes the next shouldRequest() treat the number as moved, so a request goes out even if the
    // audio side stands still.
    m_activityKnown = false;
}

// Ticks go on estimating the rate and requesting data; what stops is the aging of receivers.
void CVizExchange::onStopViz()
{
    m_running = false;
}

void CVizExchange::onClearClient()
{
    m_activityKnown = false;
    clearPending();
    for (auto& name : m_receivers)
        for (auto& node : name.value)
        {
            node.value.inactive = true;
            node.key->onVizInactive();
        }
}

void CVizExchange::clearPending() noexcept
{
    m_pending.clear();
}

void CVizExchange::deliver(const CString& vizName, CAudioVizData& record)
{
    auto* name = m_receivers.find(vizName);
    if (name == nullptr) return;
    for (auto& node : name->value)
    {
        SReceiver& entry = node.value;
        // The slot must match exactly. The group filter applies only to records without an export
        // slot, and a record with index 0xFFFFFFFF passes any channel filter: with filter 2, index
        // 1 is skipped while 2 and 0xFFFFFFFF are delivered.
        if (entry.exportSlot != record.exportSlot) continue;
        if (entry.groupFilter != 0xFFFFFFFF && entry.groupFilter != record.group &&
            record.exportSlot == kVizNoExportSlot)
            continue;
        if (entry.channelFilter != 0xFFFFFFFF && entry.channelFilter != record.index &&
            record.index != 0xFFFFFFFF)
            continue;
        entry.tickCount = 0;
        entry.inactive = false;
        node.key->onVizRecord(vizName, record);
    }
}

// A reply is an 8-byte time, then blocks of a 4-byte count, a name and that many records, ended by
// a count of 0. Held records that are due go out before the new ones.
CError* CVizExchange::onVizData(CMemoryReader& reader)
{
    m_awaitingReply = false;
    double replyTime = 0;
    if (CError* error = reader.read(&replyTime, 8)) return QRV_PASS_ERROR(error, getFullName());
    while (!m_pending.empty())
    {
        auto* first = m_pending.first();
        // Relies on first() giving the earliest time: with 1.0, 1.2 and 1.5 held, a reply at 1.2
        // releases the first two.
        if (first->key > replyTime) break;
        // Taken out of the map first: a receiver's call may change the map.
        CObjArray<SPending> due(std::move(first->value));
        m_pending.remove(first);
        for (SPending* held : due)
            if (held != nullptr && held->record != nullptr) deliver(held->vizName, *held->record);
    }
    for (;;)
    {
        uint32_t count = 0;
        if (CError* error = reader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
        if (count == 0) return nullptr;
        CString vizName;
        if (CError* error = reader.readString(vizName)) return QRV_PASS_ERROR(error, getFullName());
        for (uint32_t i = 0; i < count; ++i)
        {
            CAudioVizData* record = nullptr;
            if (CError* error = CAudioVizData::create(reader, record))
                return QRV_PASS_ERROR(error, getFullName());
            if (record == nullptr) continue;
            // Negated so that a NaN time is delivered at once and never becomes a map key, where
            // it would break the ordering.
            if (!(record->time > replyTime))
            {
                deliver(vizName, *record);
                qrvVizRelease(record);
                continue;
            }
            auto* slot = m_pending.findOrInsert(record->time);
            // If the record cannot be stored it is released here, and a slot left empty is
            // removed, because isIdle() and shouldRequest() take a non-empty m_pending to mean
            // that records are waiting.
            if (slot == nullptr || slot->value.addNew(vizName, record) == nullptr)
            {
                if (slot != nullptr && slot->value.empty()) m_pending.remove(slot);
                qrvVizRelease(record);
            }
        }
    }
}

CError* CVizExchange::onExportSlotNames(CMemoryReader& reader)
{
    uint32_t count = 0;
    if (CError* error = reader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    m_slotNames.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t slot = 0;
        CString name;
        if (CError* error = reader.read(&slot, 4)) return QRV_PASS_ERROR(error, getFullName());
        if (CError* error = reader.readString(name)) return QRV_PASS_ERROR(error, getFullName());
        m_slotNames.set(slot, name);
    }
    CAttrMap arguments;
    if (CError* error = postEventArgs(CString("export-slot-names-changed"), arguments, false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// A second call for the same receiver and name changes nothing, so remove it first to change its
// filters. The bare pointer is kept, so a receiver must be removed before it is destroyed.
void CVizExchange::addReceiver(CVizListener* receiver, const CString& vizName, uint32_t exportSlot,
                               uint32_t group, uint32_t channel)
{
    auto* name = m_receivers.findOrInsert(vizName);
    if (name == nullptr || name->value.find(receiver) != nullptr) return;
    CAudioInterfaceClient* link = client();
    if (link == nullptr)
    {
        if (name->value.empty()) m_receivers.remove(name);
        return;
    }
    auto* node = name->value.findOrInsert(receiver);
    if (node == nullptr) return;
    node->value.listenerId = link->addVizListener(exportSlot, vizName);
    node->value.exportSlot = exportSlot;
    node->value.groupFilter = group;
    node->value.channelFilter = channel;
    node->value.tickCount = 0;
    // Starting inactive keeps onTick() from reporting a receiver that has had no record yet.
    node->value.inactive = true;
}

void CVizExchange::removeReceiver(CVizListener* receiver, const CString& vizName)
{
    auto* name = m_receivers.find(vizName);
    if (name == nullptr) return;
    auto* node = name->value.find(receiver);
    if (node == nullptr) return;
    if (CAudioInterfaceClient* link = client()) link->removeVizListener(node->value.listenerId);
    name->value.remove(node);
    if (name->value.empty()) m_receivers.remove(name);
}

} // namespace qrv
