#pragma once
// Pending audio-side changes: a copy of each change's span in a list node, merged with later changes
// of the same parameter and group while processing is off, applied once per block on the audio side.
#include <cstdint>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CAudioParam;
class CParamPendingReserve;

/// One pending change: the parameter and a span that points into this node's own value buffer and
/// item pool. Made with qrvNew on the thread that changes the parameter, or taken from a reserve on
/// the audio thread; freed by its list (qrvFreePendingChange).
struct SParamPendingChange
{
    static constexpr int32_t kInlineValues = 8;

    SParamPendingChange() noexcept = default;
    ~SParamPendingChange();
    SParamPendingChange(const SParamPendingChange&) = delete;
    SParamPendingChange& operator=(const SParamPendingChange&) = delete;

    /// Copies the span: values into the own buffer, items of string and raw data into the own pool.
    /// False when memory ran out (the node then holds no values).
    bool init(CAudioParam* changed, const CAudioParamValueSpan& source);
    /// Folds a later span of the same parameter and group into this node, so that the node has the
    /// effect of itself followed by the span. False, with nothing changed, when the formats differ or
    /// the spans neither touch nor overlap.
    bool merge(const CAudioParamValueSpan& later);

    CAudioParam* param = nullptr;
    CAudioParamValueSpan span;
    int32_t valueCount = 0;
    SParamPendingChange* next = nullptr;
    /// The reserve the node goes back to, or null for a node of the pools.
    CParamPendingReserve* home = nullptr;

private:
    /// Room for n values, keeping the first `keep`; false when memory ran out.
    bool reserve(int64_t n, int64_t keep);
    /// Stores values of another span (items copied into the own pool) at element `at`.
    void writeValues(int64_t at, const CAudioParamValueSpan& from, int64_t fromElement, int64_t count);
    /// Deletes the items of elements [from, to) (string and raw data only).
    void deleteItems(int64_t from, int64_t to) noexcept;
    double* buffer() noexcept { return m_values != nullptr ? m_values : m_inline; }

    double m_inline[kInlineValues] = {};
    double* m_values = nullptr;
    int32_t m_capacity = kInlineValues;
    CAudioParamData m_data;
};

/// Frees a node of either kind: back to its reserve, or to the pools.
void qrvFreePendingChange(SParamPendingChange* node) noexcept;

/// Pending-change nodes set aside for the audio thread, which must never ask the system for memory.
/// Grown on the main thread (never shrunk); nodes are taken and given back lock-free on any thread,
/// so a list freed on the main thread still returns them. A node holds at most its inline values of
/// float data without reaching for the pools (the collector only uses it for such changes).
class CParamPendingReserve
{
public:
    CParamPendingReserve() noexcept = default;
    /// Every node must be back.
    ~CParamPendingReserve();
    CParamPendingReserve(const CParamPendingReserve&) = delete;
    CParamPendingReserve& operator=(const CParamPendingReserve&) = delete;

    /// Main thread: room for n more nodes; false when out of memory.
    bool grow(int32_t n);
    /// A fresh node whose home is this reserve, or null when all are in use. Any thread, lock-free.
    SParamPendingChange* take() noexcept;
    /// Destroys a node of this reserve and keeps its memory. Any thread, lock-free.
    void give(SParamPendingChange* node) noexcept;
    /// Nodes made so far (main thread).
    int32_t capacity() const noexcept { return m_capacity; }

private:
    plat::CLockFreeStack m_free;
    CArray<void*> m_chunks;
    int32_t m_capacity = 0;
};

/// A list of pending changes; owns its nodes. Either a batch of one operation or the collector's
/// pending list (guarded by the audio environment's spin lock); the operations take no lock.
struct SParamPendingList
{
    SParamPendingList() noexcept = default;
    ~SParamPendingList() { clear(); }
    SParamPendingList(const SParamPendingList&) = delete;
    SParamPendingList& operator=(const SParamPendingList&) = delete;

    /// Links a node at the tail.
    void appendNode(SParamPendingChange* node) noexcept;
    /// Merges the span into the last node of its parameter and group that no later whole-content
    /// change of the parameter follows. False for a whole-content span or when no node takes it.
    bool tryMerge(CAudioParam* param, const CAudioParamValueSpan& span);
    /// Moves the other list's nodes to the tail, merging each where tryMerge allows.
    void appendMerged(SParamPendingList& other);
    /// Moves the other list's nodes to the tail as they are.
    void append(SParamPendingList& other) noexcept;
    /// Frees every node.
    void clear() noexcept;
    int32_t count() const noexcept;
    bool empty() const noexcept { return head == nullptr; }

    SParamPendingChange* head = nullptr;
    SParamPendingChange* tail = nullptr;
};

} // namespace qrv
