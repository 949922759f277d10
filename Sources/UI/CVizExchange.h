#pragma once
// The editor's hub for visualisation data: asks the audio side for records on the ticks of its
// timer while the audio side has something new, hands them to the receivers registered for their
// names and filters, holds records stamped later than a reply until a later reply reaches them, and
// keeps the export slots' names.
#include <cstdint>

#include "Audio/CAudioInterfaceVizProcessor.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"

namespace qrv
{

namespace plat
{
class RunLoopClock;
}

class CAudioInterfaceClient;
class CAudioVizData;
class CClassRecord;

/// A receiver of visualisation records (a level meter, for example). Main thread only.
class CVizListener : public CCheckedObject
{
public:
    /// No record for the inactive limit, or the audio side cleared this editor's data.
    virtual void onVizInactive() = 0;
    /// A matching record; it stays owned by the exchange and is valid only during the call.
    virtual void onVizRecord(const CString& vizName, CAudioVizData& record) = 0;
};

/// Tag "ui:viz-exchange". Attributes: "fps" (runs updateTimer), "interface-client" (required),
/// "inactive-timeout" (seconds), "timer-tag" (run-time template of the child "timer"). Raises
/// "export-slot-names-changed". Reads its tick times from a clock that tests can replace.
///
/// Threads: main thread only (ticks, replies and receiver registration all run there); no locks.
class CVizExchange : public CObject, public CAudioInterfaceVizProcessor
{
public:
    /// Filters of one receiver; 0xFFFFFFFF is "any" for the group and channel filters and "this
    /// instance" for the export slot.
    struct SReceiver
    {
        uint32_t listenerId = 0;
        uint32_t exportSlot = 0xFFFFFFFF;
        uint32_t groupFilter = 0xFFFFFFFF;
        uint32_t channelFilter = 0xFFFFFFFF;
        uint32_t tickCount = 0;
        bool inactive = true;
    };
    using ReceiverMap = CTreeMap<CVizListener*, SReceiver>;

    /// A record held until a reply's time reaches it; owns its record.
    struct SPending
    {
        SPending(const CString& name, CAudioVizData* data) noexcept : vizName(name), record(data) {}
        ~SPending();
        SPending(const SPending&) = delete;
        SPending& operator=(const SPending&) = delete;

        CString vizName;
        CAudioVizData* record = nullptr;
    };

    CVizExchange();
    ~CVizExchange() override;

    CError* init() override;
    /// Unregisters from the client and unlistens every receiver, then releases the object.
    void release() override;

    /// Takes a new rate (at least 1), recomputes the inactive limit and sets or creates the timer.
    virtual CError* updateTimer(CAttrValue& value);
    virtual CError* onTick();
    void onStartViz() override;
    void onStopViz() override;
    void onClearClient() override;
    CError* onVizData(CMemoryReader& reader) override;
    CError* onExportSlotNames(CMemoryReader& reader) override;

    void addReceiver(CVizListener* receiver, const CString& vizName, uint32_t exportSlot, uint32_t group,
                     uint32_t channel);
    void removeReceiver(CVizListener* receiver, const CString& vizName);

    bool isRunning() const noexcept { return m_running; }
    double configuredRate() const noexcept { return m_configuredRate; }
    double estimatedRate() const noexcept { return m_estimatedRate; }
    int32_t inactiveLimit() const noexcept { return m_inactiveLimit; }
    CObject* timer() const noexcept { return m_timer; }
    const CTreeMap<uint32_t, CString>& exportSlotNames() const noexcept { return m_slotNames; }
    const CTreeMap<CString, ReceiverMap>& receivers() const noexcept { return m_receivers; }
    /// Records held for later replies, by time.
    int32_t pendingCount() const noexcept;
    /// True while a tick would only count time: nothing awaited or held, every receiver inactive,
    /// the audio side's activity unchanged since the last request, and the tick-rate estimate
    /// settled at the configured rate.
    bool isIdle();
    /// Lets the timer rest while idle and wakes it at once otherwise. Run by the instance's
    /// main-thread timer; a timer that is not an update timer never rests.
    void updateRest();
    /// "request-viz-data" messages sent so far.
    uint64_t requestCount() const noexcept { return m_requestCount; }

    /// The clock of every exchange's tick times; null restores the monotonic raw clock. Tests only,
    /// before the exchanges they drive are created.
    static void setClock(const plat::RunLoopClock* clock) noexcept;

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CAudioInterfaceClient* client();
    /// False when a request would fetch nothing: the audio side's activity number is still what it
    /// was at the last answered request, and no record waits for a reply's time.
    bool shouldRequest(CAudioInterfaceClient& link);
    void deliver(const CString& vizName, CAudioVizData& record);
    void clearPending() noexcept;

    bool m_running = false;
    CTarget<CAudioInterfaceClient*> m_client;
    double m_configuredRate = 1.0;
    double m_interval1 = 1.0;
    double m_interval2 = 1.0;
    double m_estimatedRate = 1.0;
    int64_t m_lastTick = 0;
    CObject* m_timer = nullptr;
    CTreeMap<uint32_t, CString> m_slotNames;
    CTreeMap<CString, ReceiverMap> m_receivers;
    int32_t m_inactiveLimit = 0;
    CTreeMap<double, CObjArray<SPending>> m_pending;
    uint64_t m_requestCount = 0;
    uint64_t m_askedActivity = 0;
    bool m_activityKnown = false;
    bool m_awaitingReply = false;
    /// The timer rested since the last tick: the next tick counts one nominal interval.
    bool m_rested = false;
};

} // namespace qrv
