#pragma once
// The audio side's store of visualisation data of one plug-in instance ("audio:viz-collector"): named
// viz slots with their listen counts and enable parameters, the per-slot queues of records that the
// meter modules hand in, the "viz-data" body the editor polls, and the instance's side of the export
// slots shared between instances.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Audio/CAudioVizData.h"
#include "Audio/CAudioVizSlotManager.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CObject.h"
#include "Core/CTreeMap.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CAudioEnv;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamDef;
class CAudioVizCollector;
struct SVizQueue;

/// Most records a viz slot's queue keeps between two polls; older ones are dropped.
constexpr int32_t kVizQueueLimit = 1024;

/// One named data source. Made by the first getSlot of its name and kept until the collector goes.
/// The counts change only on the audio thread (update); `queue` is guarded by spin lock B.
struct SVizSlot
{
    CAudioVizCollector* owner = nullptr;
    /// Local listens plus those arriving through export slots; never below 0.
    int32_t listenCount = 0;
    int32_t exportListenCount = 0;
    int32_t groupListenCounts[kVizGroupCount] = {};
    CString name;
    SVizQueue* queue = nullptr;
    /// The slot's "-enable" parameter once it was first switched (audio thread).
    CAudioParam* enableParam = nullptr;
};

/// A pending change of a slot's local listen count.
struct SVizListenChange
{
    SVizSlot* slot = nullptr;
    int32_t delta = 0;
};

/// A pending or current export listen: (export slot index, count or delta).
struct SVizExportListen
{
    uint32_t index = 0;
    int32_t count = 0;
};

/// The collector. Created by its creator; init binds it to the environment ("env") and the
/// parameter collector ("param-collector") and, when "export-slot-param" names a parameter, sets
/// up export.
///
/// Threads: addData and update on the audio thread; writeVizData, the listen operations and
/// writeExportSlotNames on the message thread; getSlot from either. Spin locks A (slot map),
/// B (queues) and C (pending export listens) are held only for a lookup, an append or a swap and
/// nothing else is taken under them. The local listen changes are handed to the audio thread under
/// the environment's spin lock (takePendingChanges); enable parameters are set on the audio thread
/// with no collector lock held.
class CAudioVizCollector : public CObject, public CUpdateNotifier
{
public:
    class CExportSlotParamListener;
    class CNameParamListener;

    CAudioVizCollector();
    ~CAudioVizCollector() override;

    CError* init() override;
    void release() override;

    /// Creator row "audio:viz-collector".
    static CObject* createVizCollector();

    /// The slot of that name, made with zero counts when missing; null only when out of memory.
    SVizSlot* getSlot(const CString& name);
    /// The slot of that name when it exists.
    SVizSlot* findSlot(const CString& name);

    /// "listen-viz" / "unlisten-viz" without export slot: +1 / -1 on the slot's pending change.
    void addSlotListener(SVizSlot* slot);
    void removeSlotListener(SVizSlot* slot);
    /// "listen-viz" / "unlisten-viz" with an export slot index; an index of 48 or more is ignored.
    void addExportListener(uint32_t index, const CString& name);
    void removeExportListener(uint32_t index, const CString& name);

    /// Takes ownership of the record: exports it, queues it or deletes it (audio thread). A record
    /// whose group is not 0 to 7 is deleted.
    void addData(SVizSlot* slot, CAudioVizData* record) noexcept;

    /// Under the environment's spin lock: swaps the pending local listen changes into `changes`
    /// (which should be empty; its storage is kept for the next swap) and takes the reload request.
    void takePendingChanges(CArray<SVizListenChange>& changes, bool& reload) noexcept;
    /// Applies export changes, then the local listen changes in list order (audio thread).
    void update(const CArray<SVizListenChange>& changes, bool reload);
    /// takePendingChanges and update with the collector's own spare list: what the instance runs each
    /// time it advances the block time (audio thread).
    void runPendingUpdate();

    /// Writes the "viz-data" body (message thread) and stores `rate` as the environment's requested
    /// visualisation rate.
    CError* writeVizData(COutputStream& stream, double rate);
    /// Drops every queued and exported record (the thread that stops processing).
    void clearData();
    /// Moves whenever a "viz-data" body could carry something new: a record queued or posted to an
    /// export slot, data cleared, export listens or labels changed. Any thread.
    uint64_t activity() const noexcept;

    /// The "export-slot-names" body; u32 0 without export.
    CError* writeExportSlotNames(COutputStream& stream);
    /// Rebuilds and registers this instance's export labels.
    void updateExportLabels();

    CAudioEnv* getEnv() const noexcept { return m_env; }
    CAudioParamCollector* getParamCollector() const noexcept { return m_params; }
    /// Sets the environment and parameter collector directly (collectors made without a tree).
    void bind(CAudioEnv* env, CAudioParamCollector* params) noexcept;
    bool isExporting() const noexcept { return m_manager != nullptr; }
    uint32_t getInstanceNumber() const noexcept { return m_instance; }
    /// Export slot index group g exports to, kVizNoOwner when none or not (yet) owned.
    uint32_t getExportSlotIndex(uint32_t g) const noexcept;
    bool ownsExportSlot(uint32_t g) const noexcept
    {
        return g < kVizGroupCount && m_exportSlots[g] != nullptr;
    }

private:
    void changeListenCount(SVizSlot* slot, int32_t delta, int32_t group);
    void setEnableParam(SVizSlot* slot, bool on);
    void dropQueue(SVizSlot* slot) noexcept;
    void takeQueues(CArray<SVizQueue*>& taken) noexcept;
    void recycleQueues(CArray<SVizQueue*>& taken) noexcept;

    // Export part.
    void setUpExport();
    /// The rounded value of group g, element 0. Without `wait` the parameter is only tried; a busy
    /// one clears *ok.
    double readGroupValue(CAudioParam* param, uint32_t g, bool wait = true, bool* ok = nullptr);
    uint32_t readGroupIndex(CAudioParam* param, uint32_t g, bool wait = true, bool* ok = nullptr);
    CString readText(CAudioParam* param, uint32_t element, bool wait, bool* ok);
    /// Builds and registers the labels; false (nothing registered) when a parameter was busy.
    bool buildExportLabels(bool wait);
    /// From a parameter notification: parameters are only tried, since the notifying thread holds
    /// one parameter's lock and the notifier's; a busy one leaves the labels for the next poll.
    void tryUpdateExportLabels();
    void reloadExportSlots();
    void updateExport(bool reload);
    CError* writeExportData(COutputStream& stream, CWriteSeqBuffer& scratch);
    void clearExportData();
    void releaseExport();

    CAudioVizSlotManager* m_manager = nullptr;
    std::recursive_mutex m_exportMutex;
    uint32_t m_changeSeenByWrite = kVizNoOwner;
    uint32_t m_changeSeenByUpdate = 0;
    const CAudioParamDef* m_enableDef = nullptr;
    uint32_t m_exportIndex[kVizGroupCount];
    CAudioVizExportSlot* m_exportSlots[kVizGroupCount] = {};
    int32_t m_owningGroups = 0;
    bool m_reloadRequest = true;
    uint32_t m_instance = 0;
    bool m_retry = false;
    std::atomic<bool> m_labelsDirty{false};
    std::atomic<uint64_t> m_activity{0};

    CAudioEnv* m_env = nullptr;
    CAudioParamCollector* m_params = nullptr;

    CArray<SVizListenChange> m_pendingLocal;
    CArray<SVizListenChange> m_spareLocal;

    plat::CUnfairLock m_lockA;
    CTreeMap<CString, SVizSlot*> m_slots;

    plat::CUnfairLock m_lockB;
    CArray<SVizQueue*> m_queues;
    CArray<SVizQueue*> m_spareQueues;

    plat::CUnfairLock m_lockC;
    CTreeMap<CString, CArray<SVizExportListen>> m_pendingExport;
    CTreeMap<CString, CArray<SVizExportListen>> m_currentExport;

    CString m_exportParamName;
    CString m_optParamName1;
    CString m_optParamName2;
    CAudioParam* m_exportParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParam* m_instanceNameParam = nullptr;
    CAudioParam* m_trackNameParam = nullptr;
    CAudioParam* m_optParam1 = nullptr;
    CAudioParam* m_optParam2 = nullptr;
    CExportSlotParamListener* m_exportListener = nullptr;
    CNameParamListener* m_nameListeners[5] = {};
};

} // namespace qrv
