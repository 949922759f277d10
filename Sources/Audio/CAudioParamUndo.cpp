/*
 * Keeps a linear undo history: a list of owned snapshots and a position that splits it into
 * entries in effect and entries that can be redone. New snapshots enter at the position and
 * discard what lay beyond it, while moving the position writes each passed snapshot's before or
 * after values back through the collector. Whole histories can also be swapped or deep-copied. One
 * recursive mutex guards the history pointer, the list and the position.
 */
#include "Audio/CAudioParamUndo.h"

#include "Audio/CAudioParamCollector.h"

namespace qrv
{

// ---------------------------------------------------------------------------------------------------
// History record

SParamUndoHistory::~SParamUndoHistory()
{
    for (int32_t i = entries.count() - 1; i >= 0; --i)
        qrvDelete(entries[i]);
}

SParamUndoHistory* SParamUndoHistory::clone() const
{
    auto* copy = qrvNew<SParamUndoHistory>();
    if (copy == nullptr) return nullptr;
    // Copies are appended in order, so the position carries over unchanged. On failure, the
    // entries already added are freed by the partial copy's destructor.
    for (CAudioParamUndoData* entry : entries)
    {
        auto* data = qrvNew<CAudioParamUndoData>(*entry);
        if (data == nullptr || !copy->entries.add(data))
        {
            qrvDelete(data);
            qrvDelete(copy);
            return nullptr;
        }
    }
    copy->position = position;
    return copy;
}

// ---------------------------------------------------------------------------------------------------
// Undo object

CAudioParamUndo::CAudioParamUndo() = default;

CAudioParamUndo::~CAudioParamUndo()
{
    qrvDelete(m_history);
}

CError* CAudioParamUndo::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    const int32_t n = getAttrInt("undo-count-max");
    // Anything below 5 becomes 4, so 0 or 3 gives 4 while 5 stays 5.
    m_undoCountMax = n < 5 ? 4 : n;
    return nullptr;
}

// Ownership passes on every path: the snapshot is either stored, or deleted when it has no group
// states, is merged, or memory runs out.
void CAudioParamUndo::push(CAudioParamUndoData* snapshot)
{
    if (snapshot == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (snapshot->getGroupStateCount() == 0)
    {
        qrvDelete(snapshot);
        return;
    }
    if (m_history == nullptr) m_history = qrvNew<SParamUndoHistory>();
    if (m_history == nullptr)
    {
        qrvDelete(snapshot);
        return;
    }
    SParamUndoHistory& h = *m_history;
    if (h.position >= 1 && snapshot->mergeable != 0)
    {
        // The newest entry in effect sits at position - 1. A merge keeps its before values and
        // takes only the new after values, so steps 1 to 2 and 2 to 3 undo as one.
        CAudioParamUndoData* previous = h.entries[h.position - 1];
        if (previous->mergeable != 0 && previous->mergeKey == snapshot->mergeKey &&
            previous->takeAfterStates(*snapshot))
        {
            qrvDelete(snapshot);
            return;
        }
    }
    // With 4 entries and position 2, entries 3 and 2 go, and the new one lands at index 2 with
    // position 3.
    for (int32_t i = h.entries.count() - 1; i >= h.position; --i)
    {
        qrvDelete(h.entries[i]);
        h.entries.removeAt(i);
    }
    if (h.entries.count() >= m_undoCountMax && h.entries.count() > 0)
    {
        qrvDelete(h.entries[0]);
        h.entries.removeAt(0);
    }
    if (!h.entries.add(snapshot))
    {
        qrvDelete(snapshot);
        // Redo entries, and perhaps the oldest one, are already gone, so the position must follow
        // the shortened list.
        h.position = h.entries.count();
        return;
    }
    h.position = h.entries.count();
    onHistoryChanged();
}

int32_t CAudioParamUndo::getHistory(CStringList& names)
{
    qrvStringListClear(names);
    qrvStringListAdd(names, CString("Undo history start"));
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_history == nullptr) return 0;
    for (CAudioParamUndoData* entry : m_history->entries)
        qrvStringListAdd(names, entry->name);
    return m_history->position;
}

void CAudioParamUndo::gotoPosition(int32_t target, bool notify)
{
    // The changes' notifications (the preset-name rename among them) are held back by the batch
    // until the undo mutex is released, so they never take a registry mutex under it.
    CAudioParamCollector* collector = m_collector;
    if (collector != nullptr) collector->enterBatch();
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (target >= 0 && m_history != nullptr && target <= m_history->count() &&
            target != m_history->position)
        {
            SParamUndoHistory& h = *m_history;
            // Going from 3 to 1 applies the before values of entries 2 and 1, newest first, so
            // overlapping changes unwind correctly.
            while (target < h.position)
            {
                --h.position;
                h.entries[h.position]->applyBefore(collector);
            }
            while (target > h.position)
            {
                h.entries[h.position]->applyAfter(collector);
                ++h.position;
            }
            if (notify) onHistoryChanged();
        }
    }
    // Runs even when the target was rejected, to match enterBatch above.
    if (collector != nullptr) collector->flushParamChanges(1);
}

void CAudioParamUndo::exchangeHistory(SParamUndoHistory*& parkSlot, SParamUndoHistory*& takeSlot)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    SParamUndoHistory* current = m_history;
    SParamUndoHistory* incoming = takeSlot;
    // Emptied before parkSlot is written, so passing the same slot twice results in a plain swap.
    takeSlot = nullptr;
    if (parkSlot != nullptr && parkSlot != current && parkSlot != incoming) qrvDelete(parkSlot);
    parkSlot = current;
    m_history = incoming;
    onHistoryChanged();
}

void CAudioParamUndo::copyHistory(SParamUndoHistory*& slot)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    SParamUndoHistory* copy = m_history != nullptr ? m_history->clone() : nullptr;
    qrvDelete(slot);
    slot = copy;
}

int32_t CAudioParamUndo::getCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_history != nullptr ? m_history->count() : 0;
}

int32_t CAudioParamUndo::getPosition()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_history != nullptr ? m_history->position : 0;
}

} // namespace qrv
