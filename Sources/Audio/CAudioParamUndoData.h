#pragma once
// Undo snapshots: for every parameter that one action changed, the values of each changed channel
// group before and after it.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioParamCollector;

/// The values of one channel group of one parameter before and after an action, in the format the
/// current-values storage had when the group was first recorded.
struct SParamGroupState
{
    uint32_t group = 0;
    int32_t elementSize = 1;
    uint32_t dataType = kParamDataFloat;
    uint8_t isSingleGroup = 0;
    uint8_t isSingleElement = 0;
    int32_t beforeCount = 0;
    int32_t afterCount = 0;
    CArray<double> before;
    CArray<double> after;
    /// Items of both value sets for string and raw data.
    CAudioParamData data;
};

/// One user action's recorded changes. Owned by the operation that made it until it is pushed to
/// the undo history, which then owns it. Filled on the thread that makes the action, under the
/// locks of the parameters it changes; not thread-safe itself.
class CAudioParamUndoData
{
public:
    /// What the parameter interface keeps per parameter beside the group states.
    using KeyMap = CTreeMap<uint32_t, void*>;

    struct SParamEntry
    {
        std::vector<std::unique_ptr<SParamGroupState>> states;
        KeyMap keys;
    };

    struct SNameOrder
    {
        bool operator()(const CString& a, const CString& b) const noexcept
        {
            return qrvStringCompare(a, b) < 0;
        }
    };
    using EntryMap = std::map<CString, SParamEntry, SNameOrder>;

    CAudioParamUndoData() = default;
    explicit CAudioParamUndoData(const CString& entryName, uint8_t isMergeable = 0, int32_t key = -1);
    CAudioParamUndoData(const CAudioParamUndoData& other);
    CAudioParamUndoData& operator=(const CAudioParamUndoData&) = delete;
    ~CAudioParamUndoData();

    /// The entry of a parameter, added empty when missing.
    SParamEntry& findOrAddParam(const CString& paramName);
    const SParamEntry* findParam(const CString& paramName) const;

    /// Records the group's values before its first change (no values with empty or a null storage).
    void addGroupState(const CString& paramName, uint32_t group, const CAudioParamStorage* storage,
                       uint8_t empty);
    /// Refreshes the group's values after a change.
    void updateGroupState(const CString& paramName, uint32_t group, const CAudioParamStorage* storage,
                          uint8_t empty);
    /// Undo: every recorded group back to its values before the action.
    void applyBefore(CAudioParamCollector* collector);
    /// Redo: every recorded group to its values after the action.
    void applyAfter(CAudioParamCollector* collector);
    /// Folds a newer snapshot of identical structure in: its after values replace ours. False, with
    /// nothing changed, when the structures differ.
    bool takeAfterStates(const CAudioParamUndoData& other);
    /// The key maps of the entries, in name order.
    void getParamEntries(CArray<KeyMap*>& out);

    /// Group states over all entries.
    int32_t getGroupStateCount() const noexcept;
    const EntryMap& getEntries() const noexcept { return m_entries; }

    CString name;
    uint8_t mergeable = 0;
    int32_t mergeKey = -1;

private:
    void apply(CAudioParamCollector* collector, bool after);

    EntryMap m_entries;
};

} // namespace qrv
