/*
 * Gathers visualisation records per named slot for a poller and shares some of them between
 * instances through export slots. Listener changes wait in pending lists until update applies them
 * to the slot counts, which switch an enable parameter on and off. By those counts addData sends
 * each record to the slot's queue, to the export manager, to both or to neither. writeVizData
 * takes whole queues, writes them, adds the exported records this instance listens to and recycles
 * the queues. m_lockA covers the slot map, m_lockB the queues and m_lockC the pending export
 * listens.
 */
#include "Audio/CAudioVizCollector.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/SParamChange.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/MathHelpers.h"

namespace qrv
{

/// The records of one viz slot between two polls: a ring, oldest at `head`. Queues are kept for
/// reuse once emptied, so that a warm collector allocates nothing for them.
struct SVizQueue
{
    // Stays set after the queue is taken from its slot, because writeVizData still needs the
    // slot's name.
    SVizSlot* slot = nullptr;
    CArray<CAudioVizData*> ring;
    int32_t head = 0;
    int32_t count = 0;

    // Wraps round the ring: with 4 cells and head at 3, item 2 lies in cell (3 + 2) % 4 = 1. i
    // must be below count, which also rules out a ring without cells.
    CAudioVizData* at(int32_t i) const noexcept { return ring[(head + i) % ring.count()]; }

    /// Appends a record; returns the oldest one when the queue was full (the caller deletes it after
    /// the lock), or the record itself when the ring cannot grow.
    CAudioVizData* push(CAudioVizData* record) noexcept
    {
        const int32_t capacity = ring.count();
        // Also true for a new queue, where both are 0, so the first push makes the first cell.
        if (count == capacity)
        {
            if (capacity >= kVizQueueLimit)
            {
                // At the limit the new record takes the oldest one's cell and head moves on by
                // one, so the order holds and count stays the same.
                CAudioVizData* oldest = ring[head];
                ring[head] = record;
                head = (head + 1) % capacity;
                return oldest;
            }
            // Brings the oldest record to cell 0 before growing. New cells are added at the end,
            // and a ring that still wrapped would get them in the middle of its records. With head
            // at 1, cells e b c d become b c d e.
            std::rotate(ring.begin(), ring.begin() + head, ring.end());
            head = 0;
            // Grows by about five eighths plus one: 0, 1, 2, 4, 7, 12 and so on until the limit
            // cuts it off. The plus one is what gets an empty ring started.
            const int32_t grown = std::min(kVizQueueLimit, capacity + capacity * 10 / 16 + 1);
            if (!ring.setCount(grown)) return record;
        }
        ring[(head + count) % ring.count()] = record;
        ++count;
        return nullptr;
    }

    // Deletes the records but keeps the cells for reuse. Deleting a queue does not delete its
    // records, so this has to run first.
    void deleteRecords() noexcept
    {
        for (int32_t i = 0; i < count; ++i)
            delete at(i);
        head = 0;
        count = 0;
    }
};

namespace
{

const CString kWriteContext("CAudioVizCollector::writeVizData");
const CString kNamesContext("CAudioVizCollector::writeExportSlotNames");

const char* const kGroupNamesParam = "plugin.modMain.io-params.group-names";
const char* const kInstanceNameParam = "plugin.modMain.instance-name";
const char* const kTrackNameParam = "plugin.modMain.host-track-name";

// Waits by spinning instead of sleeping, so whatever runs under one of these locks holds up other
// threads at full load and should stay short.
void spin(plat::CUnfairLock& lock) noexcept
{
    while (!lock.tryLock())
        plat::cpuRelax();
}

class CSpinScope
{
public:
    explicit CSpinScope(plat::CUnfairLock& lock) noexcept : m_lock(lock) { spin(m_lock); }
    ~CSpinScope() { m_lock.unlock(); }
    CSpinScope(const CSpinScope&) = delete;
    CSpinScope& operator=(const CSpinScope&) = delete;

private:
    plat::CUnfairLock& m_lock;
};

/// +delta on the pair of `index` in a list of export listens, appending (index, delta) when missing.
void addExportDelta(CArray<SVizExportListen>& list, uint32_t index, int32_t delta)
{
    for (SVizExportListen& pair : list)
        if (pair.index == index)
        {
            // Opposite changes can leave a pair with count 0 in the list; writeExportData skips
            // it.
            pair.count += delta;
            return;
        }
    list.add(SVizExportListen{index, delta});
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Parameter listeners of the export part

class CAudioVizCollector::CExportSlotParamListener : public CUpdateListener
{
public:
    explicit CExportSlotParamListener(CAudioVizCollector* owner) : m_owner(owner) {}
    // Detaches before the object goes, so that no update reaches a destroyed listener.
    ~CExportSlotParamListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord*) override
    {
        if (CAudioEnv* env = m_owner->m_env)
        {
            // Only asks for the slot change; updateExport carries it out at the next update. The
            // inner block ends the env lock before the labels are tried, so the parameter locks
            // are not taken under it.
            CAudioEnvLock hold(env);
            m_owner->m_reloadRequest = true;
        }
        m_owner->tryUpdateExportLabels();
    }

private:
    CAudioVizCollector* m_owner;
};

class CAudioVizCollector::CNameParamListener : public CUpdateListener
{
public:
    explicit CNameParamListener(CAudioVizCollector* owner) : m_owner(owner) {}
    ~CNameParamListener() override { setNotifier(nullptr, 0); }
    // These parameters only appear in the label text, so no slot reload is asked for.
    void onUpdate(const SUpdateRecord*) override { m_owner->tryUpdateExportLabels(); }

private:
    CAudioVizCollector* m_owner;
};

// ---------------------------------------------------------------------------------------------------
// Life cycle

CAudioVizCollector::CAudioVizCollector()
{
    std::fill(std::begin(m_exportIndex), std::end(m_exportIndex), kVizNoOwner);
}

CAudioVizCollector::~CAudioVizCollector()
{
    // A collector destroyed without release still gives its export slots back.
    releaseExport();
    delete m_exportListener;
    m_exportListener = nullptr;
    for (CNameParamListener*& listener : m_nameListeners)
    {
        delete listener;
        listener = nullptr;
    }
    for (SVizQueue* queue : m_queues)
    {
        queue->deleteRecords();
        qrvDelete(queue);
    }
    // Spare queues hold no records: they were emptied before being put aside, or never filled.
    for (SVizQueue* queue : m_spareQueues)
        qrvDelete(queue);
    for (auto& node : m_slots)
        qrvDelete(node.value);
}

CObject* CAudioVizCollector::createVizCollector()
{
    return qrvCreateObject<CAudioVizCollector>();
}

void CAudioVizCollector::bind(CAudioEnv* env, CAudioParamCollector* params) noexcept
{
    m_env = env;
    m_params = params;
}

// Finds the enable definition, the env and the parameter collector before the export part is set
// up, because setUpExport reaches its parameters through m_params. A failed lookup ends init with
// its error.
CError* CAudioVizCollector::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    if (qrvSharedObject == nullptr)
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioVizCollector_init_NoSharedTree Shared object tree not found."));
    CAudioParamDef* def = nullptr;
    if (CError* e =
            qrvSharedObject->findObjectChecked<CAudioParamDef>(&def, CString("audio.param-enable-viz")))
        return QRV_PASS_ERROR(e, getFullName());
    m_enableDef = def;
    CAudioEnv* env = nullptr;
    if (CError* e = findObjectByAttr<CAudioEnv>(&env, CString("env"), true))
        return QRV_PASS_ERROR(e, getFullName());
    CAudioParamCollector* params = nullptr;
    if (CError* e = findObjectByAttr<CAudioParamCollector>(&params, CString("param-collector"), true))
        return QRV_PASS_ERROR(e, getFullName());
    bind(env, params);
    m_exportParamName = getAttrString("export-slot-param");
    m_optParamName1 = getAttrString("export-opt-param1");
    m_optParamName2 = getAttrString("export-opt-param2");
    // Without a parameter name export stays off: m_manager is left unset, and the export methods
    // test it before they do anything.
    if (!m_exportParamName.isEmpty()) setUpExport();
    return nullptr;
}

void CAudioVizCollector::release()
{
    // The destructor calls this again; by then m_owningGroups is 0, so no slot is given back
    // twice.
    releaseExport();
    CObject::release();
}

// ---------------------------------------------------------------------------------------------------
// Slots and listen counts

SVizSlot* CAudioVizCollector::findSlot(const CString& name)
{
    CSpinScope hold(m_lockA);
    auto* node = m_slots.find(name);
    return node != nullptr ? node->value : nullptr;
}

SVizSlot* CAudioVizCollector::getSlot(const CString& name)
{
    // Made outside the lock; a slot made meanwhile by another thread wins and ours is dropped.
    if (SVizSlot* slot = findSlot(name)) return slot;
    auto* made = qrvNew<SVizSlot>();
    if (made == nullptr) return nullptr;
    made->owner = this;
    made->name = name;
    SVizSlot* slot = nullptr;
    {
        CSpinScope hold(m_lockA);
        auto* node = m_slots.findOrInsert(name);
        if (node != nullptr)
        {
            // A null value marks a node that was inserted just now. A slot found here was added by
            // another thread and is kept.
            if (node->value == nullptr) node->value = made;
            slot = node->value;
        }
    }
    // Also runs when the insertion failed: slot is then null, the new object is deleted and the
    // caller gets null.
    if (slot != made) qrvDelete(made);
    return slot;
}

// Only notes the change; the count moves when update runs. Changes to one slot are summed, so a
// listener added and removed between two updates comes to 0, and changeListenCount ignores it.
void CAudioVizCollector::addSlotListener(SVizSlot* slot)
{
    if (slot == nullptr || m_env == nullptr) return;
    CAudioEnvLock hold(m_env);
    for (SVizListenChange& change : m_pendingLocal)
        if (change.slot == slot)
        {
            ++change.delta;
            return;
        }
    m_pendingLocal.add(SVizListenChange{slot, 1});
}

void CAudioVizCollector::removeSlotListener(SVizSlot* slot)
{
    if (slot == nullptr || m_env == nullptr) return;
    CAudioEnvLock hold(m_env);
    for (SVizListenChange& change : m_pendingLocal)
        if (change.slot == slot)
        {
            --change.delta;
            return;
        }
    // A removal may be noted without an earlier entry, since the matching add can have been
    // applied by a previous update.
    m_pendingLocal.add(SVizListenChange{slot, -1});
}

void CAudioVizCollector::takePendingChanges(CArray<SVizListenChange>& changes, bool& reload) noexcept
{
    changes.clear();
    if (m_env == nullptr)
    {
        reload = false;
        return;
    }
    CAudioEnvLock hold(m_env);
    // changes was cleared above, so the swap leaves an empty pending list and hands its storage
    // back for reuse. The reload request is taken under the same lock, so a request made later
    // waits for the next call.
    std::swap(changes, m_pendingLocal);
    reload = m_reloadRequest;
    m_reloadRequest = false;
}

void CAudioVizCollector::runPendingUpdate()
{
    bool reload = false;
    takePendingChanges(m_spareLocal, reload);
    update(m_spareLocal, reload);
    // Emptied but kept as a member, so the next call can swap its storage in again.
    m_spareLocal.clear();
}

void CAudioVizCollector::update(const CArray<SVizListenChange>& changes, bool reload)
{
    if (m_manager != nullptr) updateExport(reload);
    // Group -1 marks a local listener, which leaves the export counts alone.
    for (const SVizListenChange& change : changes)
        changeListenCount(change.slot, change.delta, -1);
}

// Applies a change to a slot's counts and acts only when the total leaves or reaches 0. Going from
// 1 to 3 touches neither the queue nor the parameter, while 0 to 1 switches on and 1 to 0 switches
// off.
void CAudioVizCollector::changeListenCount(SVizSlot* slot, int32_t delta, int32_t group)
{
    if (slot == nullptr || delta == 0) return;
    const int32_t old = slot->listenCount;
    const bool on = delta > 0 && old == 0;
    // A count that would drop below 0 from above 0 switches off too, so the enable parameter never
    // stays on while nobody listens.
    const bool off = old > 0 && old + delta <= 0;
    slot->listenCount += delta;
    if (group >= 0 && group < int32_t(kVizGroupCount))
    {
        // Export listens count in the total as well. addData compares the two numbers to find out
        // whether there are local listeners.
        slot->exportListenCount += delta;
        slot->groupListenCounts[group] += delta;
    }
    // Example: a count of 1 with delta -3 gives -2, which is set to 0, and off was already found
    // true from 1 - 3 <= 0.
    if (slot->listenCount < 0) slot->listenCount = 0;
    if (!on && !off) return;
    // Nobody reads the records left over from before the switch-off, so they are deleted now.
    if (slot->listenCount == 0) dropQueue(slot);
    setEnableParam(slot, on);
}

void CAudioVizCollector::setEnableParam(SVizSlot* slot, bool on)
{
    if (m_params == nullptr) return;
    // Looked up at the first switch and kept in the slot. A slot named "meter" uses the parameter
    // "meter-enable".
    if (slot->enableParam == nullptr)
        slot->enableParam = m_params->getParam(qrvStringConcatC(slot->name, "-enable"));
    CAudioParam* param = slot->enableParam;
    if (param == nullptr) return;
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    // A parameter that has no info yet gets the shared enable definition before its first value,
    // under the same lock, so the two steps are not split by another thread using that lock.
    if (param->getInfo() == nullptr && m_enableDef != nullptr)
    {
        SParamChangeContext context;
        param->setInfo(&m_enableDef->info, &lock, &context);
    }
    param->setValueSingle(0, this, &lock, on ? 1.0 : 0.0);
    // Leaving the lock delivers the parameter's change notifications.
    qrvParamUnlock(lock);
}

// ---------------------------------------------------------------------------------------------------
// Queues

void CAudioVizCollector::addData(SVizSlot* slot, CAudioVizData* record) noexcept
{
    // Takes over the record on every path: it is queued, handed to the manager or deleted, and the
    // caller must not use it afterwards.
    if (record == nullptr) return;
    const uint32_t g = record->group;
    if (slot == nullptr || g >= kVizGroupCount)
    {
        delete record;
        return;
    }
    // True when there is no local listener, also when both counts are 0. Counts of 3 in all and 2
    // for export leave one local listener, so the record is queued as well.
    const bool onlyExport = slot->listenCount == slot->exportListenCount;
    if (slot->groupListenCounts[g] > 0 && m_exportSlots[g] != nullptr)
    {
        // With export listeners only, the manager gets the record itself. Otherwise it gets a
        // clone and the original goes on to the queue; if cloning fails, only the export misses
        // out.
        CAudioVizData* exported = onlyExport ? record : CAudioVizData::clone(*record);
        if (exported != nullptr)
        {
            exported->exportSlot = m_exportIndex[g];
            exported->time = 0.0;
            m_manager->postData(m_exportSlots[g], slot->name, exported, uint32_t(slot->groupListenCounts[g]),
                                m_env != nullptr ? m_env->streamTime : 0.0);
        }
        if (onlyExport) return;
    }
    else if (onlyExport)
    {
        // No local listener, and this group is not exported or has no export listener.
        delete record;
        return;
    }

    CAudioVizData* dropped = nullptr;
    // Marks a record for the local queue, in contrast to the exported one, which carries its slot
    // index.
    record->exportSlot = kVizNoExportSlot;
    {
        CSpinScope hold(m_lockB);
        SVizQueue* queue = slot->queue;
        if (queue == nullptr)
        {
            // Queues emptied by earlier polls are used first, since their rings already have
            // cells.
            if (!m_spareQueues.empty())
            {
                queue = m_spareQueues[m_spareQueues.count() - 1];
                m_spareQueues.removeAt(m_spareQueues.count() - 1);
            }
            else
                queue = qrvNew<SVizQueue>();
            // takeQueues only finds queues that are in m_queues. One that cannot be listed goes
            // back to the spares, and the record is dropped.
            if (queue != nullptr && !m_queues.add(queue))
            {
                m_spareQueues.add(queue);
                queue = nullptr;
            }
            if (queue != nullptr)
            {
                queue->slot = slot;
                slot->queue = queue;
            }
        }
        // dropped is the record pushed out of a full ring, the new one if it could not be stored,
        // or null. It is deleted after the lock has ended.
        dropped = queue != nullptr ? queue->push(record) : record;
    }
    // Lets a poller that compares activity() values see that there may be something new to write.
    m_activity.fetch_add(1, std::memory_order_release);
    delete dropped;
}

void CAudioVizCollector::dropQueue(SVizSlot* slot) noexcept
{
    SVizQueue* queue = nullptr;
    {
        CSpinScope hold(m_lockB);
        queue = slot->queue;
        // A poll that took the queue has already cleared this link. That poll still owns the queue
        // and recycles it, so there is nothing to do here.
        if (queue == nullptr) return;
        slot->queue = nullptr;
        for (int32_t i = 0; i < m_queues.count(); ++i)
            if (m_queues[i] == queue)
            {
                m_queues.removeAt(i);
                break;
            }
    }
    // Once unlinked from the slot and the list the queue belongs to this call alone, so its
    // records are deleted without the lock, which is taken again only to put the queue aside.
    queue->deleteRecords();
    CSpinScope hold(m_lockB);
    if (!m_spareQueues.add(queue)) qrvDelete(queue);
}

// Moves the filled queues out as a whole, so writing to the stream does not hold up addData. The
// next record of a slot then starts another queue.
void CAudioVizCollector::takeQueues(CArray<SVizQueue*>& taken) noexcept
{
    taken.clear();
    CSpinScope hold(m_lockB);
    for (SVizQueue* queue : m_queues)
    {
        if (!taken.add(queue)) break;
        queue->slot->queue = nullptr;
    }
    // What could not be taken (out of memory) stays queued for the next poll.
    for (int32_t i = 0; i < taken.count(); ++i)
        m_queues.removeAt(0);
}

// Deletes the records before taking the lock, then puts the queues with the spares. One that
// cannot be listed there is deleted.
void CAudioVizCollector::recycleQueues(CArray<SVizQueue*>& taken) noexcept
{
    for (SVizQueue* queue : taken)
        queue->deleteRecords();
    CSpinScope hold(m_lockB);
    for (SVizQueue* queue : taken)
        if (!m_spareQueues.add(queue)) qrvDelete(queue);
    taken.clear();
}

CError* CAudioVizCollector::writeVizData(COutputStream& stream, double rate)
{
    double time = 0.0;
    if (m_env != nullptr)
    {
        CAudioEnvLock hold(m_env);
        // The time is copied and the wanted rate left under one env lock, which ends before any
        // writing starts.
        time = m_env->blockTime;
        m_env->requestedFrameRate = rate;
    }
    CArray<SVizQueue*> taken;
    takeQueues(taken);

    CError* error = nullptr;
    bool namesMoved = false;
    CWriteSeqBuffer scratch;
    // Layout: an 8-byte time, then per queue a 4-byte record count, the slot name and the records,
    // then the exported records, and last a count of 0.
    error = stream.write(&time, 8);
    for (int32_t q = 0; error == nullptr && q < taken.count(); ++q)
    {
        const SVizQueue* queue = taken[q];
        const uint32_t count = uint32_t(queue->count);
        error = stream.write(&count, 4);
        if (error == nullptr) error = stream.writeString(queue->slot->name);
        for (int32_t i = 0; error == nullptr && i < queue->count; ++i)
            error = queue->at(i)->saveFramed(stream, scratch);
    }
    if (error == nullptr && m_manager != nullptr)
    {
        // Labels that a listener could not build because a parameter was busy are built here, this
        // time waiting for the locks.
        if (m_labelsDirty) updateExportLabels();
        std::lock_guard<std::recursive_mutex> guard(m_exportMutex);
        const uint32_t counter = m_manager->getChangeCounter();
        // The counter is compared with the one seen by the previous write, so a change is reported
        // once, however many steps the counter has moved.
        namesMoved = counter != m_changeSeenByWrite;
        m_changeSeenByWrite = counter;
        writeExportData(stream, scratch);
    }
    if (error == nullptr)
    {
        // A zero where the next record count would stand closes the list.
        const uint32_t end = 0;
        error = stream.write(&end, 4);
    }
    // Runs after a failed write too: the queues go back to the spares, and records not yet written
    // are lost rather than kept for the next poll.
    recycleQueues(taken);
    if (error != nullptr) return QRV_PASS_ERROR(QRV_PASS_ERROR(error, kWriteContext), getFullName());
    // Sent after m_exportMutex has been left, so listeners do not run under it.
    if (namesMoved) notify(nullptr);
    return nullptr;
}

void CAudioVizCollector::clearData()
{
    CArray<SVizQueue*> taken;
    takeQueues(taken);
    clearExportData();
    recycleQueues(taken);
    m_activity.fetch_add(1, std::memory_order_release);
}

uint64_t CAudioVizCollector::activity() const noexcept
{
    // Both counters only grow, so their sum moves whenever either does.
    const uint64_t own = m_activity.load(std::memory_order_acquire);
    return m_manager != nullptr ? own + m_manager->activity() : own;
}

// ---------------------------------------------------------------------------------------------------
// Export part

uint32_t CAudioVizCollector::getExportSlotIndex(uint32_t g) const noexcept
{
    // A group whose wanted slot could not be acquired reports no slot, although m_exportIndex
    // already holds the number.
    return g < kVizGroupCount && m_exportSlots[g] != nullptr ? m_exportIndex[g] : kVizNoOwner;
}

namespace
{

/// Takes a parameter's lock, or only tries it.
bool lockParam(SParamLock& lock, CAudioParam* param, bool wait)
{
    if (wait)
    {
        qrvParamLock(lock, param, nullptr);
        return true;
    }
    return qrvParamTryLock(lock, param);
}

} // namespace

double CAudioVizCollector::readGroupValue(CAudioParam* param, uint32_t g, bool wait, bool* ok)
{
    // A missing parameter reads as 0 and leaves ok alone. Only a busy lock clears ok, so a caller
    // can tell "no value" from "try again".
    if (param == nullptr) return 0.0;
    SParamLock lock;
    if (!lockParam(lock, param, wait))
    {
        if (ok != nullptr) *ok = false;
        return 0.0;
    }
    const CAudioParamStorage& values = param->getValues();
    // A parameter without a format, or with text or raw data, also reads as 0.
    const double v =
        values.isFormatSet() && values.getDataType() == kParamDataFloat ? values.getValue(g, 0) : 0.0;
    qrvParamUnlock(lock);
    return roundHalfAway(v);
}

uint32_t CAudioVizCollector::readGroupIndex(CAudioParam* param, uint32_t g, bool wait, bool* ok)
{
    // Slot numbers run from 1 to 48; anything else (0, out of range, NaN) exports nothing.
    const double n = readGroupValue(param, g, wait, ok);
    // Written as a negated range test because NaN fails both comparisons and so ends up here. A
    // value of 2.5 is rounded to 3 and gives index 2.
    if (!(n >= 1.0 && n <= double(kVizExportSlotCount))) return kVizNoOwner;
    return uint32_t(n) - 1;
}

CString CAudioVizCollector::readText(CAudioParam* param, uint32_t element, bool wait, bool* ok)
{
    // A missing name parameter gives empty text without clearing ok, so it does not keep the
    // labels from being built. ok must not be null when wait is false.
    if (param == nullptr) return CString();
    SParamLock lock;
    if (!lockParam(lock, param, wait))
    {
        *ok = false;
        return CString();
    }
    CString text = param->getStringValue(0, element);
    qrvParamUnlock(lock);
    return text;
}

void CAudioVizCollector::setUpExport()
{
    if (m_params == nullptr) return;
    CAudioVizSlotManager* manager = CAudioVizSlotManager::instance();
    if (manager == nullptr) return;
    m_instance = manager->registerInstance();
    // A start value that makes the first write report a change, as long as the counter does not
    // happen to hold it.
    m_changeSeenByWrite = kVizNoOwner;
    m_exportParam = m_params->getParam(m_exportParamName);
    m_groupNamesParam = m_params->getParam(CString(kGroupNamesParam));
    m_instanceNameParam = m_params->getParam(CString(kInstanceNameParam));
    m_trackNameParam = m_params->getParam(CString(kTrackNameParam));
    if (!m_optParamName1.isEmpty()) m_optParam1 = m_params->getParam(m_optParamName1);
    if (!m_optParamName2.isEmpty()) m_optParam2 = m_params->getParam(m_optParamName2);
    // Set only after the parameters have been looked up: the label and slot code takes a set
    // m_manager as the sign that the export part can be used.
    m_manager = manager;

    m_exportListener = new (std::nothrow) CExportSlotParamListener(this);
    // The parameter's address serves as the key under which the collector notifies, so the
    // listener hears of this parameter only.
    if (m_exportListener != nullptr && m_exportParam != nullptr)
        m_exportListener->setNotifier(m_params, uint64_t(reinterpret_cast<uintptr_t>(m_exportParam)));
    CAudioParam* const named[5] = {m_groupNamesParam, m_instanceNameParam, m_trackNameParam, m_optParam1,
                                   m_optParam2};
    for (int i = 0; i < 5; ++i)
    {
        // An absent parameter leaves its place in m_nameListeners unfilled; the clean-up code
        // tests for null.
        if (named[i] == nullptr) continue;
        m_nameListeners[i] = new (std::nothrow) CNameParamListener(this);
        if (m_nameListeners[i] != nullptr)
            m_nameListeners[i]->setNotifier(m_params, uint64_t(reinterpret_cast<uintptr_t>(named[i])));
    }
    // The listeners only report later changes, so the current values are published once here.
    updateExportLabels();
}

void CAudioVizCollector::updateExportLabels()
{
    // Cleared before the build, not after it: if a listener finds a parameter locked in the
    // meantime, its mark survives and leads to another build.
    m_labelsDirty = false;
    buildExportLabels(true);
}

// Called from parameter notifications, so it does not wait for parameter locks. When one is busy
// it marks the labels as out of date and moves the activity count, so that a poller comes back and
// writeVizData builds them.
void CAudioVizCollector::tryUpdateExportLabels()
{
    if (!buildExportLabels(false))
    {
        m_labelsDirty = true;
        m_activity.fetch_add(1, std::memory_order_release);
    }
}

bool CAudioVizCollector::buildExportLabels(bool wait)
{
    if (m_manager == nullptr) return true;
    bool ok = true;
    CString name = readText(m_instanceNameParam, 0, wait, &ok);
    // The track name stands in for an empty instance name. Its backticks become apostrophes
    // because a backtick starts the option fields added to the label below.
    if (name.isEmpty()) name = qrvStringReplaceChar(readText(m_trackNameParam, 0, wait, &ok), '`', '\'');
    CTreeMap<uint32_t, CString> labels;
    for (uint32_t g = 0; ok && g < kVizGroupCount; ++g)
    {
        const uint32_t index = readGroupIndex(m_exportParam, g, wait, &ok);
        if (index == kVizNoOwner) continue;
        // Example: slot index 2, name "Bass", group name "Main" and a first option of 4 give "3:
        // Bass (Main)`opt1=4". The number shown is the index plus one, as the parameter holds it.
        CString label = qrvStringFromInt64(int64_t(index) + 1);
        qrvStringAppendC(label, ": ");
        qrvStringAppend(label, name);
        qrvStringAppendC(label, " (");
        qrvStringAppend(label, readText(m_groupNamesParam, g, wait, &ok));
        qrvStringAppendC(label, ")");
        CAudioParam* const options[2] = {m_optParam1, m_optParam2};
        for (int k = 0; k < 2; ++k)
        {
            if (options[k] == nullptr) continue;
            qrvStringAppendC(label, k == 0 ? "`opt1=" : "`opt2=");
            qrvStringAppend(label, qrvStringFromInt64(int64_t(readGroupValue(options[k], g, wait, &ok))));
        }
        labels.set(index, label);
    }
    // After a busy lock some texts are only placeholders, so nothing is published and the previous
    // labels stay.
    if (!ok) return false;
    m_manager->setLabels(labels, m_instance);
    return true;
}

// Compares the slot each group asks for with the one it holds, gives back those that changed and
// tries to acquire the new ones.
void CAudioVizCollector::reloadExportSlots()
{
    m_retry = false;
    for (uint32_t g = 0; g < kVizGroupCount; ++g)
    {
        const uint32_t index = readGroupIndex(m_exportParam, g);
        // An unchanged number is skipped only if the slot is held or none is wanted. A group still
        // waiting for its slot gets past this test and tries again.
        if (index == m_exportIndex[g] && (m_exportSlots[g] != nullptr || index == kVizNoOwner)) continue;
        if (CAudioVizExportSlot* owned = m_exportSlots[g])
        {
            --m_owningGroups;
            // The listens are taken off this collector's counts before the slot is released, while
            // it still belongs to this instance. appliedListens itself is left for the next owner.
            for (const auto& node : owned->appliedListens)
                changeListenCount(getSlot(node.key), -node.value, int32_t(g));
            m_manager->releaseSlot(m_exportIndex[g], m_instance);
            m_exportSlots[g] = nullptr;
        }
        m_exportIndex[g] = index;
        if (index == kVizNoOwner) continue;
        CAudioVizExportSlot* slot = m_manager->acquireSlot(index, m_instance);
        if (slot == nullptr)
        {
            // Keeps the wanted index and lets updateExport try again once the manager's counter
            // has moved.
            m_retry = true;
            continue;
        }
        ++m_owningGroups;
        m_exportSlots[g] = slot;
        // Listens stay with the export slot, so a new owner inherits them.
        for (const auto& node : slot->appliedListens)
            changeListenCount(getSlot(node.key), node.value, int32_t(g));
    }
}

void CAudioVizCollector::updateExport(bool reload)
{
    bool moved = false;
    if (m_retry)
    {
        // A waiting group does not try at every update, only when the manager's counter has
        // changed since the last look.
        const uint32_t counter = m_manager->getChangeCounter();
        moved = counter != m_changeSeenByUpdate;
        m_changeSeenByUpdate = counter;
    }
    if (moved || reload) reloadExportSlots();
    if (m_owningGroups <= 0) return;
    const double now = m_env != nullptr ? m_env->streamTime : 0.0;
    for (uint32_t g = 0; g < kVizGroupCount; ++g)
    {
        CAudioVizExportSlot* slot = m_exportSlots[g];
        if (slot == nullptr) continue;
        // Runs at every update for each held slot, even when no listens are pending.
        m_manager->expireData(slot, now);
        CTreeMap<CString, int32_t> pending;
        {
            // The pending listens are swapped out under the lock and applied after it, so
            // instances that add listens are not held up by the count changes below.
            std::lock_guard<std::recursive_mutex> guard(slot->listenMutex);
            if (slot->pendingListens.empty()) continue;
            std::swap(pending, slot->pendingListens);
        }
        for (const auto& node : pending)
        {
            auto* applied = slot->appliedListens.findOrInsert(node.key);
            if (applied != nullptr)
            {
                // appliedListens holds the sum of all changes so far. A name that comes back to 0,
                // such as +2 and later -2, is removed, so a later owner does not inherit it.
                applied->value += node.value;
                if (applied->value == 0) slot->appliedListens.remove(applied);
            }
            SVizSlot* vizSlot = getSlot(node.key);
            changeListenCount(vizSlot, node.value, int32_t(g));
            // Nobody listens to this name through export any more, so the records still posted
            // under it are taken out and cleared.
            if (vizSlot != nullptr && vizSlot->exportListenCount == 0)
            {
                CVizExportChains taken;
                {
                    std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
                    auto* chain = slot->posted.find(node.key);
                    if (chain == nullptr) continue;
                    // The chain's links move to the local map under recordMutex, which makes the
                    // clearing after the lock the business of this call alone.
                    taken.set(node.key, chain->value);
                    slot->posted.remove(chain);
                }
                m_manager->clearSlotData(slot, taken);
            }
        }
    }
}

CError* CAudioVizCollector::writeExportData(COutputStream& stream, CWriteSeqBuffer& scratch)
{
    CTreeMap<CString, CArray<SVizExportListen>> pending;
    {
        // Swapped out as a whole, so that listeners can be added while the changes are merged and
        // the records written.
        CSpinScope hold(m_lockC);
        std::swap(pending, m_pendingExport);
    }
    for (const auto& node : pending)
    {
        auto* current = m_currentExport.find(node.key);
        for (const SVizExportListen& change : node.value)
        {
            // An add and a removal made since the last write cancel out and need no entry.
            if (change.count == 0) continue;
            bool found = false;
            if (current != nullptr)
            {
                CArray<SVizExportListen>& list = current->value;
                for (int32_t i = 0; i < list.count(); ++i)
                {
                    if (list[i].index != change.index) continue;
                    found = true;
                    list[i].count += change.count;
                    // The last listener is gone, so the index leaves the list and its slot is no
                    // longer searched for this name.
                    if (list[i].count <= 0) list.removeAt(i);
                    break;
                }
            }
            // Only an increase starts a new entry; a removal that matches nothing is ignored.
            if (!found && change.count > 0)
            {
                if (current == nullptr) current = m_currentExport.findOrInsert(node.key);
                if (current != nullptr) current->value.add(change);
            }
        }
        // A name without indices is dropped, which keeps the loop below to names that have
        // listeners.
        if (current != nullptr && current->value.empty()) m_currentExport.remove(current);
    }

    struct SKept
    {
        // Remembered with each record because its reference must be given back under this slot's
        // mutex.
        CAudioVizExportSlot* slot;
        CAudioVizData* record;
    };
    CArray<SKept> kept;
    for (const auto& node : m_currentExport)
    {
        kept.clear();
        for (const SVizExportListen& pair : node.value)
        {
            CAudioVizExportSlot* slot = m_manager->getSlot(pair.index);
            if (slot == nullptr) continue;
            SVizExportEntry* served = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
                auto* chainNode = slot->posted.find(node.key);
                SVizExportEntry* entry = chainNode != nullptr ? chainNode->value.newest : nullptr;
                while (entry != nullptr)
                {
                    const CArray<uint32_t>& readers = entry->readers;
                    // The walk runs from newest to oldest. An entry that already lists this
                    // instance ends it, since the older ones were offered by an earlier write.
                    if (std::find(readers.begin(), readers.end(), m_instance) != readers.end()) break;
                    // Read now, because taking the entry out of the chain below overwrites its
                    // prev link.
                    SVizExportEntry* older = entry->prev;
                    if (!kept.add(SKept{slot, entry->record})) break;
                    // The record is written after the lock has ended. This reference keeps it
                    // alive if the entry is freed before that.
                    entry->record->takeRef();
                    // Example: with 2 expected readers the first one is added to the list, as 0 +
                    // 1 is below 2. The second gives 1 + 1 and takes the entry out.
                    if (uint32_t(readers.count()) + 1 >= entry->expectedReaders)
                    {
                        // Every expected reader is served: the entry leaves the chain.
                        SVizExportChain& chain = chainNode->value;
                        if (entry->prev != nullptr)
                            entry->prev->next = entry->next;
                        else
                            chain.oldest = entry->next;
                        if (entry->next != nullptr)
                            entry->next->prev = entry->prev;
                        else
                            chain.newest = entry->prev;
                        // The links are free for other use once the entry is out of the chain, so
                        // next now strings the served entries together without any allocation.
                        entry->next = served;
                        entry->prev = nullptr;
                        served = entry;
                    }
                    else
                        entry->readers.add(m_instance);
                    entry = older;
                }
            }
            // Frees the served entries after recordMutex has been left; their records live on
            // through the references taken above.
            CAudioVizSlotManager::freeEntries(slot, served);
        }
        // A failed write ends this name's records; the references go back all the same.
        CError* error = nullptr;
        const uint32_t one = 1;
        for (const SKept& item : kept)
        {
            if (error != nullptr) break;
            error = stream.write(&one, 4);
            if (error == nullptr) error = stream.writeString(node.key);
            if (error == nullptr) error = item.record->saveFramed(stream, scratch);
        }
        qrvFreeError(error);
        for (const SKept& item : kept)
        {
            // References are given back under the same mutex under which they were taken.
            std::lock_guard<std::recursive_mutex> guard(item.slot->recordMutex);
            qrvVizRelease(item.record);
        }
    }
    return nullptr;
}

void CAudioVizCollector::clearExportData()
{
    if (m_manager == nullptr) return;
    for (uint32_t g = 0; g < kVizGroupCount; ++g)
    {
        CAudioVizExportSlot* slot = m_exportSlots[g];
        if (slot == nullptr) continue;
        CVizExportChains taken;
        {
            std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
            // Swapping leaves the slot with no posted records at once, so new ones can be posted
            // while the old ones are cleared.
            std::swap(taken, slot->posted);
        }
        m_manager->clearSlotData(slot, taken);
    }
}

void CAudioVizCollector::releaseExport()
{
    // The listeners are detached first, so that no parameter change starts label or reload work
    // while the slots are being given back.
    if (m_exportListener != nullptr) m_exportListener->setNotifier(nullptr, 0);
    for (CNameParamListener* listener : m_nameListeners)
        if (listener != nullptr) listener->setNotifier(nullptr, 0);
    if (m_manager == nullptr || m_owningGroups <= 0) return;
    for (uint32_t g = 0; g < kVizGroupCount; ++g)
    {
        if (m_exportSlots[g] == nullptr) continue;
        m_manager->releaseSlot(m_exportIndex[g], m_instance);
        m_exportSlots[g] = nullptr;
    }
    // Zero makes a second call return early.
    m_owningGroups = 0;
}

CError* CAudioVizCollector::writeExportSlotNames(COutputStream& stream)
{
    if (m_manager == nullptr)
    {
        // Without the export part the list is a single count of 0, so the reader still gets a
        // complete answer.
        const uint32_t none = 0;
        if (CError* e = stream.write(&none, 4)) return QRV_PASS_ERROR(e, getFullName());
        return nullptr;
    }
    if (m_labelsDirty) updateExportLabels();
    if (CError* e = m_manager->writeSlotNames(stream))
        return QRV_PASS_ERROR(QRV_PASS_ERROR(e, kNamesContext), getFullName());
    return nullptr;
}

void CAudioVizCollector::addExportListener(uint32_t index, const CString& name)
{
    if (m_manager == nullptr || index >= kVizExportSlotCount) return;
    // A listen is noted in two places: with the manager for the index, and in m_pendingExport,
    // from which writeExportData learns which names to fetch. removeExportListener has to mirror
    // both.
    m_manager->addListen(index, name);
    CSpinScope hold(m_lockC);
    auto* node = m_pendingExport.findOrInsert(name);
    if (node != nullptr) addExportDelta(node->value, index, 1);
    m_activity.fetch_add(1, std::memory_order_release);
}

void CAudioVizCollector::removeExportListener(uint32_t index, const CString& name)
{
    if (m_manager == nullptr || index >= kVizExportSlotCount) return;
    m_manager->removeListen(index, name);
    CSpinScope hold(m_lockC);
    auto* node = m_pendingExport.findOrInsert(name);
    // The -1 joins any change not yet merged. An add and a removal between two writes therefore
    // leave a 0, which the merge skips.
    if (node != nullptr) addExportDelta(node->value, index, -1);
    m_activity.fetch_add(1, std::memory_order_release);
}

} // namespace qrv
