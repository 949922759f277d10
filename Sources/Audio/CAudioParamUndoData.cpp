/*
 * Stores one undo step: for each parameter name and channel group, the values before and after a
 * change together with their format. addGroupState must capture a group before it is changed, and
 * updateGroupState fills in the result afterwards. apply then sends either side back to the
 * parameters as value spans. Each group state has its own item pool, so string and raw values stay
 * usable independently of the storage they came from.
 */
#include "Audio/CAudioParamUndoData.h"

#include "Audio/CAudioParamCollector.h"
#include "Audio/SParamPendingList.h"

namespace qrv
{

namespace
{

// Values of these two types are item ids stored as doubles, so they mean something only together
// with their pool.
bool isItemData(uint32_t dataType) noexcept
{
    return dataType == kParamDataString || dataType == kParamDataRaw;
}

/// The values of group g of the storage, items copied into the state's pool; the element count.
int32_t copyGroupValues(SParamGroupState& state, CArray<double>& out, const CAudioParamStorage* storage,
                        uint32_t group, uint8_t empty)
{
    // Cleared first, so every early return leaves an empty array that agrees with the returned
    // count of 0.
    out.clear();
    if (empty || storage == nullptr || !storage->isFormatSet() || int64_t(group) >= storage->getGroupCount())
        return 0;
    const int32_t count = storage->getElementCount(int32_t(group));
    const double* values = storage->getGroupValues(int32_t(group));
    if (count <= 0 || values == nullptr) return 0;
    // The array holds elements times element size: 3 elements of size 2 take 6 doubles, while the
    // function returns 3.
    const int64_t n = int64_t(count) * storage->getElementSize();
    if (!out.setCount(int32_t(n))) return 0;
    // An id from the storage's pool is not valid in the state's pool, so each item is copied over
    // and the new id is stored instead.
    for (int64_t i = 0; i < n; ++i)
        out[int32_t(i)] = isItemData(storage->getDataType())
                              ? double(state.data.copyItem(qrvParamValueToId(values[i]), storage->getData(),
                                                           storage->getDataType()))
                              : values[i];
    return count;
}

// Must run before the array is overwritten, since the ids in it are what leads to the items. The
// array itself is left for the caller to replace.
void deleteItems(SParamGroupState& state, CArray<double>& values)
{
    if (!isItemData(state.dataType)) return;
    for (double v : values)
        state.data.removeItem(qrvParamValueToId(v));
}

} // namespace

CAudioParamUndoData::CAudioParamUndoData(const CString& entryName, uint8_t isMergeable, int32_t key)
    : name(entryName), mergeable(isMergeable), mergeKey(key)
{
}

// States are held by unique pointer and need a deep copy. The value arrays keep their ids as they
// are, which relies on the pool being taken over whole with the same ids.
CAudioParamUndoData::CAudioParamUndoData(const CAudioParamUndoData& other)
    : name(other.name), mergeable(other.mergeable), mergeKey(other.mergeKey)
{
    for (const auto& [paramName, entry] : other.m_entries)
    {
        SParamEntry& copy = m_entries[paramName];
        copy.keys = entry.keys;
        for (const auto& state : entry.states)
        {
            auto s = std::make_unique<SParamGroupState>();
            s->group = state->group;
            s->elementSize = state->elementSize;
            s->dataType = state->dataType;
            s->isSingleGroup = state->isSingleGroup;
            s->isSingleElement = state->isSingleElement;
            s->beforeCount = state->beforeCount;
            s->afterCount = state->afterCount;
            s->before = state->before;
            s->after = state->after;
            s->data.assign(state->data);
            copy.states.push_back(std::move(s));
        }
    }
}

CAudioParamUndoData::~CAudioParamUndoData() = default;

CAudioParamUndoData::SParamEntry& CAudioParamUndoData::findOrAddParam(const CString& paramName)
{
    return m_entries[paramName];
}

// Unlike findOrAddParam, a lookup here does not create an entry for an unknown name.
const CAudioParamUndoData::SParamEntry* CAudioParamUndoData::findParam(const CString& paramName) const
{
    auto it = m_entries.find(paramName);
    return it != m_entries.end() ? &it->second : nullptr;
}

void CAudioParamUndoData::addGroupState(const CString& paramName, uint32_t group,
                                        const CAudioParamStorage* storage, uint8_t empty)
{
    // A whole-content change has no group of its own to restore; undo covers the real groups.
    if (group == kParamAllGroups) return;
    SParamEntry& entry = findOrAddParam(paramName);
    // The first capture of a group wins. If a group goes from 1 to 2 to 3 within one snapshot, a
    // second call must not replace the 1 with the 2, or undo would stop halfway.
    for (const auto& state : entry.states)
        if (state->group == group) return;
    auto state = std::make_unique<SParamGroupState>();
    state->group = group;
    if (storage != nullptr)
    {
        state->elementSize = storage->getElementSize();
        state->dataType = storage->getDataType();
        state->isSingleGroup = storage->isSingleGroup();
        state->isSingleElement = storage->isSingleElement();
    }
    // With the empty flag, a null storage or a group not held, the state is still recorded with 0
    // elements, so undo can bring back an empty group.
    state->beforeCount = copyGroupValues(*state, state->before, storage, group, empty);
    entry.states.push_back(std::move(state));
}

// Only groups already captured by addGroupState are updated; others are ignored. Repeated calls
// replace the after values, so the last one counts.
void CAudioParamUndoData::updateGroupState(const CString& paramName, uint32_t group,
                                           const CAudioParamStorage* storage, uint8_t empty)
{
    if (group == kParamAllGroups) return;
    auto it = m_entries.find(paramName);
    if (it == m_entries.end()) return;
    for (const auto& state : it->second.states)
    {
        if (state->group != group) continue;
        // Before and after share one format and one pool, so values of a different format cannot
        // be stored here and the earlier after values stay.
        if (storage != nullptr &&
            (state->elementSize != storage->getElementSize() || state->dataType != storage->getDataType() ||
             state->isSingleGroup != storage->isSingleGroup() ||
             state->isSingleElement != storage->isSingleElement()))
            return;
        deleteItems(*state, state->after);
        state->afterCount = copyGroupValues(*state, state->after, storage, group, empty);
        return;
    }
}

// Parameters are looked up by name at each call, so the snapshot holds no pointers to them and
// skips those the collector no longer has. All changes of the step share one batch, which is
// handed over once at the end.
void CAudioParamUndoData::apply(CAudioParamCollector* collector, bool after)
{
    if (collector == nullptr) return;
    auto* batch = qrvNew<SParamPendingList>();
    SParamChangeContext context;
    context.batch = batch;
    for (auto& [paramName, entry] : m_entries)
    {
        CAudioParam* param = collector->getParam(paramName);
        if (param == nullptr) continue;
        for (const auto& state : entry.states)
        {
            CAudioParamValueSpan span;
            span.group = state->group;
            span.firstElement = 0;
            span.elementCount = after ? state->afterCount : state->beforeCount;
            // Starting at element 0 with truncate set, the span describes the whole group rather
            // than a patch to part of it.
            span.truncate = 1;
            span.source = this;
            span.elementSize = state->elementSize;
            span.dataType = state->dataType;
            span.isSingleGroup = state->isSingleGroup;
            span.isSingleElement = state->isSingleElement;
            const CArray<double>& values = after ? state->after : state->before;
            span.values = values.empty() ? nullptr : values.data();
            span.data = &state->data;
            param->setValue(span, nullptr, &context);
        }
    }
    // Passed by address so that the collector can take the list and clear the pointer; a list
    // still held here afterwards is freed.
    if (batch != nullptr) collector->addPendingBatch(&batch);
    if (batch != nullptr) qrvDelete(batch);
}

void CAudioParamUndoData::applyBefore(CAudioParamCollector* collector)
{
    apply(collector, false);
}

void CAudioParamUndoData::applyAfter(CAudioParamCollector* collector)
{
    apply(collector, true);
}

// Works in two passes: everything is compared before anything is written, so a refusal leaves this
// snapshot unchanged. States are compared by index, so the same groups captured in a different
// order do not merge, nor do after counts of 3 and 4.
bool CAudioParamUndoData::takeAfterStates(const CAudioParamUndoData& other)
{
    if (other.m_entries.size() != m_entries.size()) return false;
    for (const auto& [paramName, entry] : m_entries)
    {
        const SParamEntry* theirs = other.findParam(paramName);
        if (theirs == nullptr || theirs->states.size() != entry.states.size()) return false;
        for (size_t i = 0; i < entry.states.size(); ++i)
        {
            const SParamGroupState& a = *entry.states[i];
            const SParamGroupState& b = *theirs->states[i];
            if (a.group != b.group || a.afterCount != b.afterCount || a.elementSize != b.elementSize ||
                a.dataType != b.dataType || a.isSingleGroup != b.isSingleGroup ||
                a.isSingleElement != b.isSingleElement)
                return false;
        }
    }
    for (auto& [paramName, entry] : m_entries)
    {
        const SParamEntry* theirs = other.findParam(paramName);
        for (size_t i = 0; i < entry.states.size(); ++i)
        {
            SParamGroupState& a = *entry.states[i];
            const SParamGroupState& b = *theirs->states[i];
            // The old items are removed while their ids are still at hand. The copied array then
            // holds ids of the other snapshot's pool, and each is exchanged for the id of a copy
            // in this one. afterCount needs no update, as the first pass required it to be equal.
            deleteItems(a, a.after);
            a.after = b.after;
            if (isItemData(a.dataType))
                for (double& v : a.after)
                    v = double(a.data.copyItem(qrvParamValueToId(v), b.data, a.dataType));
        }
    }
    return true;
}

// The pointers lead to maps inside this snapshot, so they must not be used after it is deleted.
void CAudioParamUndoData::getParamEntries(CArray<KeyMap*>& out)
{
    out.clear();
    for (auto& [paramName, entry] : m_entries)
        out.add(&entry.keys);
}

// Sums the groups over all parameters: two parameters with 3 and 1 groups give 4. The undo object
// discards a pushed snapshot for which this is 0.
int32_t CAudioParamUndoData::getGroupStateCount() const noexcept
{
    int64_t n = 0;
    for (const auto& [paramName, entry] : m_entries)
        n += int64_t(entry.states.size());
    return int32_t(std::min<int64_t>(n, INT32_MAX));
}

} // namespace qrv
