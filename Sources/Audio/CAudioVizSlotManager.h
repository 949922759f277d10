#pragma once
// The process-wide table of 48 export slots through which plug-in instances share visualisation
// records, so that one instance's editor can show what another instance measured.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/COutputStream.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioVizData;

constexpr uint32_t kVizExportSlotCount = 48;
/// Owner of a free export slot; also "no export slot" wherever an index is stored.
constexpr uint32_t kVizNoOwner = 0xFFFFFFFFu;
/// Posted records older than this (in the owner's audio time) are dropped by expireData.
constexpr double kVizExportExpirySeconds = 0.75;

/// One posted record waiting for its readers. Pool block; the entry holds one reference.
struct SVizExportEntry
{
    double postTime = 0.0;
    CAudioVizData* record = nullptr;
    CArray<uint32_t> readers;
    uint32_t expectedReaders = 0;
    SVizExportEntry* next = nullptr;
    SVizExportEntry* prev = nullptr;
};

/// The entries posted under one viz slot name, oldest first.
struct SVizExportChain
{
    SVizExportEntry* oldest = nullptr;
    SVizExportEntry* newest = nullptr;
};

using CVizExportChains = CTreeMap<CString, SVizExportChain>;

/// A label registered for an export slot by one instance.
struct SVizExportLabel
{
    uint32_t instance = 0;
    CString label;
};

/// One of the 48 export slots. Pending and applied listens, labels and the slot itself outlive its
/// owners. The record mutex guards the owner and the posted chains; the listen mutex the pending
/// listens; the labels belong to the manager's mutex; applied listens to the owner's audio thread.
class CAudioVizExportSlot
{
public:
    std::recursive_mutex recordMutex;
    std::recursive_mutex listenMutex;
    CTreeMap<CString, int32_t> pendingListens;
    CTreeMap<CString, int32_t> appliedListens;
    uint32_t owner = kVizNoOwner;
    uint32_t index = 0;
    CObjArray<SVizExportLabel> labels;
    CVizExportChains posted;
};

/// The table. One per process, made by the first collector that sets up export (instance()) and
/// destroyed when the module unloads. Any thread; see each operation. The manager's mutex and a
/// slot's mutexes are never held together.
class CAudioVizSlotManager
{
public:
    CAudioVizSlotManager();
    ~CAudioVizSlotManager();
    CAudioVizSlotManager(const CAudioVizSlotManager&) = delete;
    CAudioVizSlotManager& operator=(const CAudioVizSlotManager&) = delete;

    /// The process-wide manager, made under the process-wide mutex when there is none. Null only when
    /// out of memory.
    static CAudioVizSlotManager* instance();
    /// The manager when one was made, else null.
    static CAudioVizSlotManager* existing() noexcept;

    /// Counts one more exporting collector and returns its instance number (1, 2, ...).
    uint32_t registerInstance();
    uint32_t getChangeCounter();
    /// Moves whenever a record is posted or a label changes, in any instance: an editor that saw the
    /// same number last time has nothing new to fetch from the export slots.
    uint64_t activity() const noexcept { return m_activity.load(std::memory_order_acquire); }

    /// The slot of an index below 48, else null.
    CAudioVizExportSlot* getSlot(uint32_t index) noexcept;
    /// Takes a free slot for the instance; null when the index is out of range or the slot is owned
    /// (also by this instance).
    CAudioVizExportSlot* acquireSlot(uint32_t index, uint32_t instance);
    /// When the instance owns the slot: frees it, drops its posted records and removes the instance's
    /// label.
    void releaseSlot(uint32_t index, uint32_t instance);
    /// +1 / -1 on the name's pending listens (out-of-range indices are ignored).
    void addListen(uint32_t index, const CString& name);
    void removeListen(uint32_t index, const CString& name);
    /// Appends an entry holding the caller's reference to `record` (owner's audio thread). When no
    /// entry can be made the reference is given back.
    void postData(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record,
                  uint32_t expectedReaders, double time);
    /// Drops entries posted before now - 0.75 s.
    void expireData(CAudioVizExportSlot* slot, double now);
    /// Frees the entries of chains taken out of the slot, giving back their references.
    void clearSlotData(CAudioVizExportSlot* slot, CVizExportChains& taken);
    /// Registers the instance's labels by export slot index; moves the change counter when a slot's
    /// first label appeared, changed or went.
    void setLabels(const CTreeMap<uint32_t, CString>& labels, uint32_t instance);
    /// The "export-slot-names" body: the count of labelled slots, then index and first label of each.
    CError* writeSlotNames(COutputStream& stream);

    /// Frees one entry (not linked any more), giving back its reference under the slot's record mutex.
    static void freeEntry(CAudioVizExportSlot* slot, SVizExportEntry* entry) noexcept;
    /// Frees a list of unlinked entries joined by their next links.
    static void freeEntries(CAudioVizExportSlot* slot, SVizExportEntry* first) noexcept;

private:
    std::recursive_mutex m_mutex;
    uint32_t m_changeCounter = 0;
    uint32_t m_instanceCounter = 0;
    std::atomic<uint64_t> m_activity{0};
    CAudioVizExportSlot m_slots[kVizExportSlotCount];
};

} // namespace qrv
