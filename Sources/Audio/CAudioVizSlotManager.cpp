/*
 * Passes visualisation records between the plug-in instances of one process through a fixed table
 * of slots. The owner of a slot appends entries under a name, each holding one reference to its
 * record; they leave by age, on release of the slot, as chains a caller took out, or with the
 * table. Removal has two stages: entries are unlinked under the slot's record mutex into one list
 * joined by next links, and freeEntries then lets them go with a short lock for each. Labels sit
 * under the manager's own mutex, taken after the record mutex is given back, and visible changes
 * there move two counters that pollers compare.
 */
#include "Audio/CAudioVizSlotManager.h"

#include <new>

#include "Audio/CAudioVizData.h"
#include "Core/CStartupSteps.h"

namespace qrv
{

namespace
{

const CString kSlotWriteContext("CAudioVizSlotManager::writeSlotNames");

std::mutex g_managerMutex;
CAudioVizSlotManager* g_manager = nullptr;

// Takes the mutex that instance() and existing() take, and clears the pointer, so a later
// existing() reports null. Slot and manager pointers handed out before this call are dead
// afterwards.
void tearDownManager()
{
    std::lock_guard<std::mutex> guard(g_managerMutex);
    delete g_manager;
    g_manager = nullptr;
}

/// Unlinks the whole chain map of a slot and returns its entries as one list (record mutex held).
SVizExportEntry* unlinkAll(CVizExportChains& chains) noexcept
{
    // Chains are joined in map order: A1, A2 under one name and B1 under another come back as A1,
    // A2, B1, null. The names stay in the map with empty chains, and prev links are not repaired,
    // so the result may be walked forwards only.
    SVizExportEntry* first = nullptr;
    SVizExportEntry* last = nullptr;
    for (auto& node : chains)
    {
        SVizExportChain& chain = node.value;
        if (chain.oldest == nullptr) continue;
        if (last == nullptr)
            first = chain.oldest;
        else
            last->next = chain.oldest;
        last = chain.newest;
        chain.oldest = nullptr;
        chain.newest = nullptr;
    }
    if (last != nullptr) last->next = nullptr;
    return first;
}

} // namespace

QRV_STARTUP_STEP(g_vizSlotManagerStep, kStepVizSlotManager, "viz slot manager", nullptr, tearDownManager);

CAudioVizSlotManager::CAudioVizSlotManager()
{
    for (uint32_t i = 0; i < kVizExportSlotCount; ++i)
        m_slots[i].index = i;
}

CAudioVizSlotManager::~CAudioVizSlotManager()
{
    for (CAudioVizExportSlot& slot : m_slots)
    {
        SVizExportEntry* entries = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(slot.recordMutex);
            entries = unlinkAll(slot.posted);
        }
        // The list is private once unlinked, and freeEntry takes the record mutex itself for each
        // reference.
        freeEntries(&slot, entries);
    }
}

CAudioVizSlotManager* CAudioVizSlotManager::instance()
{
    std::lock_guard<std::mutex> guard(g_managerMutex);
    // A failed allocation leaves the pointer null, so the next call tries again.
    if (g_manager == nullptr) g_manager = new (std::nothrow) CAudioVizSlotManager();
    return g_manager;
}

CAudioVizSlotManager* CAudioVizSlotManager::existing() noexcept
{
    std::lock_guard<std::mutex> guard(g_managerMutex);
    return g_manager;
}

uint32_t CAudioVizSlotManager::registerInstance()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Counting before returning makes 1 the first number, which keeps 0 apart as the default of an
    // unfilled label.
    return ++m_instanceCounter;
}

uint32_t CAudioVizSlotManager::getChangeCounter()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_changeCounter;
}

CAudioVizExportSlot* CAudioVizSlotManager::getSlot(uint32_t index) noexcept
{
    return index < kVizExportSlotCount ? &m_slots[index] : nullptr;
}

CAudioVizExportSlot* CAudioVizSlotManager::acquireSlot(uint32_t index, uint32_t instance)
{
    CAudioVizExportSlot* slot = getSlot(index);
    if (slot == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
    // Test and assignment share one lock, so when two instances race for a free slot one of them
    // gets null.
    if (slot->owner != kVizNoOwner) return nullptr;
    slot->owner = instance;
    return slot;
}

void CAudioVizSlotManager::releaseSlot(uint32_t index, uint32_t instance)
{
    CAudioVizExportSlot* slot = getSlot(index);
    if (slot == nullptr) return;
    SVizExportEntry* entries = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
        // A caller that is not the owner changes nothing, its label included.
        if (slot->owner != instance) return;
        slot->owner = kVizNoOwner;
        entries = unlinkAll(slot->posted);
    }
    freeEntries(slot, entries);

    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (int32_t i = 0; i < slot->labels.count(); ++i)
    {
        if (slot->labels[i]->instance != instance) continue;
        slot->labels.removeAt(i);
        // Readers are given the first label of a slot. With labels A, B the removal of B goes
        // unnoticed, while the removal of A brings B forward and moves the counters.
        if (i == 0 || slot->labels.empty())
        {
            ++m_changeCounter;
            m_activity.fetch_add(1, std::memory_order_release);
        }
        break;
    }
}

void CAudioVizSlotManager::addListen(uint32_t index, const CString& name)
{
    CAudioVizExportSlot* slot = getSlot(index);
    if (slot == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(slot->listenMutex);
    auto* node = slot->pendingListens.findOrInsert(name);
    if (node == nullptr) return;
    // The count is a net change and may be negative: a listen removed before it was added stands
    // at -1, and this add brings it to 0 and drops the name.
    if (++node->value == 0) slot->pendingListens.remove(node);
}

void CAudioVizSlotManager::removeListen(uint32_t index, const CString& name)
{
    CAudioVizExportSlot* slot = getSlot(index);
    if (slot == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(slot->listenMutex);
    auto* node = slot->pendingListens.findOrInsert(name);
    if (node == nullptr) return;
    // An add and a remove that meet before they are applied cancel out, and the name leaves the
    // map.
    if (--node->value == 0) slot->pendingListens.remove(node);
}

void CAudioVizSlotManager::postData(CAudioVizExportSlot* slot, const CString& name, CAudioVizData* record,
                                    uint32_t expectedReaders, double time)
{
    // From here on the caller's reference belongs to this method: it ends up in the entry or is
    // given back on each failing path.
    if (record == nullptr) return;
    auto* entry = qrvNew<SVizExportEntry>();
    if (entry == nullptr)
    {
        std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
        qrvVizRelease(record);
        return;
    }
    entry->postTime = time;
    entry->record = record;
    entry->expectedReaders = expectedReaders;
    std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
    auto* node = slot->posted.findOrInsert(name);
    if (node == nullptr)
    {
        qrvVizRelease(record);
        qrvDelete(entry);
        return;
    }
    SVizExportChain& chain = node->value;
    // Appending at the newest end keeps a chain in posting order, on which expireData relies.
    entry->prev = chain.newest;
    if (chain.newest != nullptr)
        chain.newest->next = entry;
    else
        chain.oldest = entry;
    chain.newest = entry;
    // Pairs with the acquire load in activity().
    m_activity.fetch_add(1, std::memory_order_release);
}

void CAudioVizSlotManager::expireData(CAudioVizExportSlot* slot, double now)
{
    // The comparison below is strict: at now = 10.0 the limit is 9.25, so of entries posted at
    // 9.0, 9.25 and 9.5 the first alone goes.
    const double limit = now - kVizExportExpirySeconds;
    SVizExportEntry* first = nullptr;
    SVizExportEntry* last = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
        for (auto& node : slot->posted)
        {
            SVizExportChain& chain = node.value;
            SVizExportEntry* cut = chain.oldest;
            SVizExportEntry* keep = chain.oldest;
            SVizExportEntry* tail = nullptr;
            // Stops at the first entry young enough, so post times must not decrease along a
            // chain.
            while (keep != nullptr && keep->postTime < limit)
            {
                tail = keep;
                keep = keep->next;
            }
            if (tail == nullptr) continue;
            tail->next = nullptr;
            chain.oldest = keep;
            if (keep != nullptr)
                keep->prev = nullptr;
            else
                chain.newest = nullptr;
            // The cut-off heads of all chains are strung into one list, which is freed after the
            // lock is released.
            if (last == nullptr)
                first = cut;
            else
                last->next = cut;
            last = tail;
        }
    }
    freeEntries(slot, first);
}

void CAudioVizSlotManager::clearSlotData(CAudioVizExportSlot* slot, CVizExportChains& taken)
{
    // The chains were already taken out of the slot and nobody else sees them, so unlinking needs
    // no lock here.
    freeEntries(slot, unlinkAll(taken));
    taken.clear();
}

void CAudioVizSlotManager::setLabels(const CTreeMap<uint32_t, CString>& labels, uint32_t instance)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Gathers the effect of both passes, so one call moves the counters by at most one step.
    bool changed = false;
    for (uint32_t index = 0; index < kVizExportSlotCount; ++index)
    {
        // First pass: slots the new map does not name lose this instance's label.
        if (labels.find(index) != nullptr) continue;
        CObjArray<SVizExportLabel>& list = m_slots[index].labels;
        for (int32_t i = 0; i < list.count(); ++i)
        {
            if (list[i]->instance != instance) continue;
            list.removeAt(i);
            if (i == 0 || list.empty()) changed = true;
            break;
        }
    }
    for (const auto& node : labels)
    {
        if (node.key >= kVizExportSlotCount) continue;
        CObjArray<SVizExportLabel>& list = m_slots[node.key].labels;
        bool found = false;
        for (int32_t i = 0; i < list.count(); ++i)
        {
            SVizExportLabel* label = list[i];
            if (label->instance != instance) continue;
            found = true;
            if (!(label->label == node.value))
            {
                label->label = node.value;
                if (i == 0) changed = true;
            }
            break;
        }
        if (found) continue;
        // A new label goes to the end of the list, so it becomes the visible one just when the
        // list was empty.
        const bool wasEmpty = list.empty();
        SVizExportLabel* label = list.addNew();
        if (label == nullptr) continue;
        label->instance = instance;
        label->label = node.value;
        if (wasEmpty) changed = true;
    }
    if (changed)
    {
        ++m_changeCounter;
        m_activity.fetch_add(1, std::memory_order_release);
    }
}

CError* CAudioVizSlotManager::writeSlotNames(COutputStream& stream)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Counting and writing run under one lock, so the count matches the pairs that follow it.
    uint32_t count = 0;
    for (const CAudioVizExportSlot& slot : m_slots)
        if (!slot.labels.empty()) ++count;
    if (CError* e = stream.write(&count, 4)) return QRV_PASS_ERROR(e, kSlotWriteContext);
    for (const CAudioVizExportSlot& slot : m_slots)
    {
        if (slot.labels.empty()) continue;
        if (CError* e = stream.write(&slot.index, 4)) return QRV_PASS_ERROR(e, kSlotWriteContext);
        if (CError* e = stream.writeString(slot.labels[0]->label))
            return QRV_PASS_ERROR(e, kSlotWriteContext);
    }
    return nullptr;
}

void CAudioVizSlotManager::freeEntry(CAudioVizExportSlot* slot, SVizExportEntry* entry) noexcept
{
    if (entry == nullptr) return;
    {
        // qrvVizRelease compares the count and then acts on it, so holders of one slot's records
        // release under this mutex, one at a time.
        std::lock_guard<std::recursive_mutex> guard(slot->recordMutex);
        qrvVizRelease(entry->record);
    }
    qrvDelete(entry);
}

void CAudioVizSlotManager::freeEntries(CAudioVizExportSlot* slot, SVizExportEntry* first) noexcept
{
    while (first != nullptr)
    {
        // The link is read first because freeEntry deletes the entry.
        SVizExportEntry* next = first->next;
        freeEntry(slot, first);
        first = next;
    }
}

} // namespace qrv
