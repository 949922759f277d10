#pragma once
// The parameter collector of one plug-in instance ("audio:param-collector"): owner of every live
// parameter, the remapping table, the registries' claims, the pending audio-side changes and the
// deferred host notifications, and the shared parameters mirrored into application data.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Audio/CAudioParam.h"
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
    /// Detaches the pending list under the environment's lock (block thread); null when none.
    SParamPendingList* takePendingChanges() noexcept;
    /// Writes each change into its parameter's audio-side copy and marks the subscriptions it hits.
    /// No lock but the subscription spin lock, no allocation for float data.
    void applyPendingChanges(SParamPendingList* list) noexcept;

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
    SParamPendingList* m_pending = nullptr;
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
