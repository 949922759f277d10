#pragma once
// The parameter collector of one plug-in instance ("audio:param-collector"): owner of every live
// parameter, the remapping table, the registries' claims, the pending audio-side changes and the
// deferred host notifications, and the shared parameters mirrored into application data.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamDeferred.h"
#include "Audio/CAudioParamOwner.h"
#include "Audio/SParamChange.h"
#include "Audio/SParamPendingList.h"
#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CAudioEnv;
class CAudioExtParamHostBridge;
class CAudioParamRegistryBase;

/// A process node's subscription to a parameter's audio-side copy. Nodes come from the collector's
/// pool (blocks of 256, kept until the collector goes) and sit in the parameter's list; both are
/// guarded by the collector's subscription spin lock.
struct SParamSubscription
{
    CAudioParam* param = nullptr;
    /// The subscriber's changed flag, set to 1 when a pending change hits this subscription.
    uint8_t* changed = nullptr;
    /// Replaced by the group bit of a hitting change (all bits for a whole-content change).
    uint32_t* groupMask = nullptr;
    /// -1: all groups / all elements.
    int32_t group = -1;
    int32_t element = -1;
    SParamSubscription* prev = nullptr;
    SParamSubscription* next = nullptr;
    /// The subscriber's own chain of its subscriptions.
    SParamSubscription* link = nullptr;
};

/// The group bit of a change's group in a 32-bit mask. Groups of 32 and more wrap modulo 32, so a
/// shift never passes bit 31; a whole-content change has every bit.
constexpr uint32_t qrvParamGroupBit(uint32_t group) noexcept
{
    return group == kParamAllGroups ? ~0u : 1u << (group % 32);
}

/// Owns the parameters of an instance, keyed by full name (created when a name is first asked for).
///
/// Threads: getParam, registries and the parameter map under the recursive mutex (any thread).
/// That mutex comes after a registry's mutex: under it the collector calls only claimParam (whose
/// claim mutex is a leaf), never a registry's startUp or anything else that takes the registry's,
/// and it sends no change notification, so it never comes before the notifiers' locks.
/// Parameter changes come from any thread and call the CAudioParamOwner side. The pending list is
/// guarded by the environment's spin lock: recordChange and addPendingBatch hold it briefly; the
/// block thread detaches it (takePendingChanges) and applies it (applyPendingChanges) without any
/// lock, allocation or mutex. The remapping table belongs to the thread that builds the graph.
/// Host notifications queued while a parameter lock or batch is open are delivered by the call that
/// closes the last one, outside every parameter mutex.
///
/// On the thread marked as the audio thread nothing waits for a lock the editor may hold and nothing
/// asks the system for memory: a change's listeners are not called there but a record of it is
/// queued (CAudioParamDeferred) and the main thread tells them at its next tick (deliverAudioChanges),
/// with the parameter's values as they are then; host notifications queued by listeners wait for the
/// same tick. Its pending nodes come from a reserve; a change that finds the ring or the reserve full
/// marks its parameter instead, so that its last values still reach the listeners and the audio side.
class CAudioParamCollector : public CObject, public CUpdateNotifier, public CAudioParamOwner
{
public:
    class CSharedParam;

    CAudioParamCollector();
    ~CAudioParamCollector() override;

    /// Finds the environment through "env".
    CError* init() override;

    CAudioParam* getParam(const CString& name);
    /// The parameter of that name when it exists; never creates one.
    CAudioParam* findParam(const CString& name);
    /// Follows the remapping table to a name without an entry, then getParam. A chain that loops
    /// ends on the last name before the loop closes (an entry a→a ends on a). No lock, no log.
    CAudioParam* getParamRemapped(const CString& name);
    /// True when the name has an entry whose target differs from it.
    bool isRemapped(const CString& name) const;
    /// Takes a parameter that has no owner yet, as if getParam had made it.
    void adoptParam(CAudioParam* param, const CString& name);
    void addRemap(const CString& name, const CString& target);
    void releaseRemap(const CString& name);

    void addRegistry(CAudioParamRegistryBase* registry);
    void removeRegistry(CAudioParamRegistryBase* registry);
    /// The first registry in registry order whose full object name is the name, or null.
    CAudioParamRegistryBase* findRegistryByName(const CString& fullName);
    /// Registries in the order they are offered parameters: longest prefix first.
    void getRegistryOrder(CArray<CAudioParamRegistryBase*>& out);
    /// Once: offers every parameter made so far, then starts the registries up.
    void bindRegistries();

    /// Takes a batch of pending changes over; the caller's pointer is emptied when the list is taken
    /// as a whole.
    void addPendingBatch(SParamPendingList** batch);
    /// Detaches the pending list under the environment's lock; null when none. A list that the
    /// audio thread started is handed out as a new list from the pools.
    SParamPendingList* takePendingChanges() noexcept;
    /// The block thread's form: moves the pending changes to the end of the caller's list; allocates
    /// nothing.
    void takePendingChanges(SParamPendingList& into) noexcept;
    /// Writes each change into its parameter's audio-side copy and marks the subscriptions it hits
    /// (list may be null); then copies the current values of parameters whose audio-thread changes
    /// found no pending node, when their lock is free (else at the next call). No lock but the
    /// subscription spin lock and try-locks, no allocation for float data.
    void applyPendingChanges(SParamPendingList* list) noexcept;

    /// Main thread: tells the listeners of the changes made on the audio thread since the last call,
    /// in order, each under its parameter's lock with the values it holds now; then of the parameters
    /// the ring could not hold (every group, source none); then delivers the host notifications left
    /// queued and logs the overflows counted. Does nothing when called from inside itself.
    void deliverAudioChanges();
    /// Main thread: only the changes whose sequence is below `before`, in order (a notice of that
    /// sequence from the same thread is due next).
    void deliverAudioChanges(uint64_t before);
    /// A position in the order of the audio thread's changes, for what else it hands to the main
    /// thread. Any thread, lock-free.
    uint64_t takeAudioSequence() noexcept { return m_deferred.takeSequence(); }
    /// Main thread: at least n pending nodes set aside for the audio thread.
    bool reserveAudioNodes(int32_t n);
    int32_t getAudioNodeReserve() const noexcept { return m_reserve.capacity(); }
    /// Overflows reported by deliverAudioChanges so far: notifications and audio-side records.
    uint64_t getNotifyOverflowCount() const noexcept { return m_notifyOverflowTotal; }
    uint64_t getRecordOverflowCount() const noexcept { return m_recordOverflowTotal; }

    void queueNotification(CAudioExtParamHostBridge* listener, uint32_t id, double value);
    /// Opens a batch of operations that change many parameters; closed by qrvFlushParamChanges(c, 1).
    void enterBatch() noexcept;
    /// Leaves a lock (n = 0) or a batch (n = 1); delivers the queued notifications when none is open.
    void flushParamChanges(uint32_t n);
    /// Ends the background work before the listeners go: joins the store writer (after its last pass)
    /// and drops the notifications not yet delivered. Main thread, with no block running; a parameter
    /// that joins the store afterwards starts the writer again.
    void shutDownNotifications() noexcept;

    /// Attaches a subscription to the parameter's audio-side copy and hands that copy out.
    SParamSubscription* subscribe(CAudioParam* param, CAudioParamStorage** audioValues, uint8_t* changed,
                                  uint32_t* groupMask, int32_t group, int32_t element);
    void unsubscribe(SParamSubscription* subscription) noexcept;

    /// Mirrors a parameter into an application-data record of the store.
    void addSharedParam(const CString& paramName, CAppData* store, const CString& dataName);

    CAudioEnv* getEnv() const noexcept { return m_env; }
    /// Sets the environment directly (instances built without a tree).
    void setEnv(CAudioEnv* env) noexcept { m_env = env; }
    bool isBound() const noexcept { return m_bound; }
    int32_t getLockDepth() noexcept;
    int32_t getBatchDepth() noexcept;
    int32_t getSharedParamCount() const noexcept { return m_shared.count(); }
    CSharedParam* getSharedParam(int32_t i) const noexcept { return m_shared[i]; }

    // CAudioParamOwner
    void paramLockEnter() override;
    void paramLockLeave() override;
    void recordChange(CAudioParam* param, const CAudioParamValueSpan& span, uint8_t applyNow) override;
    void addToBatch(SParamPendingList* batch, CAudioParam* param, const CAudioParamValueSpan& span) override;
    void notifyChange(SParamChangeEvent& event) override;
    CAudioParamRegistry* findRegistry(const CString& name) override;
    void applyEnumeratedPreset(CAudioParamRegistry* registry, const CAudioParamValueSpan& span,
                               SParamChangeContext* context) override;
    CAudioParam* getPresetNameParam(CAudioParamRegistry* registry, bool* isGlobalParamStorable) override;
    void addGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                       const CAudioParamStorage* before) override;
    void updateGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                          const CAudioParamStorage* after) override;

    /// Creator row "audio:param-collector".
    static CObject* createParamCollector();

private:
    /// Audio-thread changes the ring holds between two main-thread ticks, and nodes set aside.
    static constexpr uint32_t kDeferredCapacity = 1024;
    static constexpr int32_t kDefaultNodeReserve = 256;

    struct SRemapEntry
    {
        CString target;
        uint32_t useCount = 0;
    };
    struct SNotification
    {
        CAudioExtParamHostBridge* listener;
        uint32_t id;
        double value;
    };

    void offerToRegistries(CAudioParam* param);
    void rebuildRegistryOrder();
    /// The target of a name's remapping entry, or null.
    const CString* remapTarget(const CString& name) const;
    void markSubscriptions(CAudioParam* param, const CAudioParamValueSpan& span) noexcept;
    /// A pending node for the span: from the reserve on the audio thread (null when it cannot hold
    /// the span without the pools), else from the pools.
    SParamPendingChange* makePendingChange(CAudioParam* param, const CAudioParamValueSpan& span);
    /// Audio thread: the change found no node; the audio side takes the current values later.
    void markResync(CAudioParam* param) noexcept;
    /// Copies the current values of the marked parameters to their audio side (see applyPendingChanges).
    void resyncAudioSide() noexcept;
    /// Tells the listeners of one change, or of every group of a marked parameter (change null).
    void deliverChange(CAudioParam* param, const SParamDeferredChange* change);
    void lockNotify() noexcept;
    void lockSubscriptions() noexcept;
    void startStoreWriter();
    void stopStoreWriter() noexcept;
    void runStoreWriter();
    friend class CSharedParam;
    /// Asks the store writer to write the shared parameters whose writes were deferred.
    void wakeStoreWriter() noexcept;

    bool m_bound = false;
    CAudioEnv* m_env = nullptr;
    /// A list from the pools, m_audioList, or null.
    SParamPendingList* m_pending = nullptr;
    /// Nodes added to the pending list since it was last taken, less those dropped: at least its
    /// length (merges only shorten it). Under the environment's spin lock.
    int64_t m_pendingBound = 0;
    /// The pending list that the audio thread starts when there is none, so that it needs no memory.
    SParamPendingList m_audioList;
    CParamPendingReserve m_reserve;
    CAudioParamDeferred m_deferred{kDeferredCapacity};
    bool m_delivering = false;
    uint64_t m_notifyOverflowTotal = 0;
    uint64_t m_recordOverflowTotal = 0;
    std::recursive_mutex m_mutex;
    CTreeMap<CString, CAudioParam*> m_params;
    /// Parameters taken by adoptParam: their maker frees them.
    CArray<CAudioParam*> m_adopted;
    CTreeMap<int32_t, CArray<CAudioParamRegistryBase*>> m_registriesByLength;
    CArray<CAudioParamRegistryBase*> m_registryOrder;
    plat::CUnfairLock m_subscriptionLock;
    CArray<SParamSubscription*> m_subscriptionBlocks;
    SParamSubscription* m_freeSubscriptions = nullptr;
    CArray<SNotification>* m_queued = nullptr;
    /// An emptied queue kept for the next one; under m_notifyLock.
    CArray<SNotification>* m_spareQueued = nullptr;
    int32_t m_batchDepth = 0;
    int32_t m_lockDepth = 0;
    plat::CUnfairLock m_notifyLock;
    CTreeMap<CString, SRemapEntry> m_remaps;
    CArray<CSharedParam*> m_shared;
    // Shared parameters as the store writer walks them: pushed at the front, never removed while it runs.
    std::atomic<CSharedParam*> m_sharedChain{nullptr};
    std::atomic<uint32_t> m_writerWake{0};
    std::atomic<bool> m_writerStop{false};
    std::thread m_writer;
};

/// Leaves a lock (n = 0) or a batch (n = 1) of the collector.
void qrvFlushParamChanges(CAudioParamCollector* collector, uint32_t n);

/// Two-way mirror between one parameter and one application-data record. A change of the parameter
/// is written to the store (a file) by the collector's store writer thread, with no parameter lock
/// held; the thread that made the change (the block thread included) only marks it. A change of the
/// record is read into the parameter on the thread that wrote the store. Neither echoes back.
class CAudioParamCollector::CSharedParam : public CUpdateListener
{
public:
    class CDataListener : public CAppDataListener<CSharedParam>
    {
    public:
        ~CDataListener() override { setNotifier(nullptr, 0); }
        void onUpdate(const SUpdateRecord* update) override;
    };

    CSharedParam() = default;
    ~CSharedParam() override;

    void init(CAudioParamCollector* collector, const CString& paramName, CAppData* store,
              const CString& dataName);
    void readFromStore();
    void onUpdate(const SUpdateRecord* update) override;

    CAudioParam* getParam() const noexcept { return m_param; }
    const CString& getDefaultText() const noexcept { return m_defaultText; }

private:
    friend class CAudioParamCollector;
    /// Writes group 0, element 0 of the parameter to the store.
    void writeToStore();
    /// Group 0 holds an element: there is something to mirror.
    bool hasValue() const noexcept;

    CDataListener m_dataListener;
    CAudioParamCollector* m_collector = nullptr;
    CAudioParam* m_param = nullptr;
    CAppData* m_store = nullptr;
    CString m_dataName;
    CString m_defaultText;
    std::atomic<uint8_t> m_writePending{0};
    CSharedParam* m_nextShared = nullptr;
};

} // namespace qrv
