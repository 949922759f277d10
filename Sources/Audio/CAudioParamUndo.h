#pragma once
// The undo history of an instance's parameter changes, and the history record that the registry
// parks for other programs and for the shadow preset.
#include <cstdint>
#include <mutex>

#include "Audio/CAudioParamUndoData.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamCollector;

/// A list of owned snapshots, oldest first, and how many of them are in effect.
struct SParamUndoHistory
{
    SParamUndoHistory() = default;
    SParamUndoHistory(const SParamUndoHistory&) = delete;
    SParamUndoHistory& operator=(const SParamUndoHistory&) = delete;
    ~SParamUndoHistory();

    /// A deep copy; null when memory ran out.
    SParamUndoHistory* clone() const;
    int32_t count() const noexcept { return entries.count(); }

    /// Owned.
    CArray<CAudioParamUndoData*> entries;
    /// Entries from here on are undone and can be redone.
    int32_t position = 0;
};

/// The undo history ("undo-count-max" entries at most). The parameter interface derives from it and
/// binds the collector; the registry pushes its preset actions and swaps per-program histories.
///
/// Lock order, for every class of the preset layer: registry mutex, then registry apply mutex, then
/// this object's mutex, then parameter locks. gotoPosition sets parameters under this mutex inside a
/// collector batch that it leaves after releasing the mutex, so the notifications that reach a
/// registry (the preset-name rename) run with no undo mutex held. Any thread.
class CAudioParamUndo : public CObject
{
public:
    CAudioParamUndo();
    ~CAudioParamUndo() override;

    CError* init() override;

    /// Takes the snapshot over as the newest entry (merged or dropped when the rules say so).
    void push(CAudioParamUndoData* snapshot);
    /// "Undo history start" and the entries' names; returns the position.
    int32_t getHistory(CStringList& names);
    /// Undoes or redoes entries until the position is in effect.
    void gotoPosition(int32_t position, bool notify);
    /// Called after an entry was added, after gotoPosition with notify and after a history swap,
    /// under the mutex.
    virtual void onHistoryChanged() {}

    /// The current history goes to parkSlot (its earlier content freed); takeSlot's history becomes
    /// current and takeSlot is emptied. Then onHistoryChanged.
    void exchangeHistory(SParamUndoHistory*& parkSlot, SParamUndoHistory*& takeSlot);
    /// A deep copy of the current history (null when none) replaces the slot's content.
    void copyHistory(SParamUndoHistory*& slot);

    void setCollector(CAudioParamCollector* collector) noexcept { m_collector = collector; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    int32_t getUndoCountMax() const noexcept { return m_undoCountMax; }
    /// Entries and position of the current history (0, 0 without one).
    int32_t getCount();
    int32_t getPosition();

protected:
    std::recursive_mutex m_mutex;
    CAudioParamCollector* m_collector = nullptr;
    int32_t m_undoCountMax = 4;
    SParamUndoHistory* m_history = nullptr;
};

} // namespace qrv
