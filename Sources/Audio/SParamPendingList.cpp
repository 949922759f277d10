/*
 * Holds copies of parameter changes until the audio side can take them. A change is copied into a
 * node by init, and later changes of the same parameter and group are folded into that node by
 * merge when their element ranges touch. A list links nodes in the order in which they must take
 * effect; tryMerge keeps that order by looking no further back than the last whole-content change.
 * Nodes are freed through qrvFreePendingChange, which uses the node's home to send it back to its
 * reserve or to the pools.
 */
#include "Audio/SParamPendingList.h"

#include <algorithm>
#include <cstring>

namespace qrv
{

SParamPendingChange::~SParamPendingChange()
{
    if (m_values != nullptr) qrvMemFree(m_values);
}

bool SParamPendingChange::reserve(int64_t n, int64_t keep)
{
    if (n <= m_capacity) return true;
    // The bound keeps the doubling below within int32_t: capacity ends below 2 * n, for example 8,
    // 16, 32 for n = 20.
    if (n > INT32_MAX / 2) return false;
    int64_t capacity = m_capacity;
    while (capacity < n)
        capacity *= 2;
    auto* grown = static_cast<double*>(qrvMemAlloc(uint64_t(capacity) * sizeof(double)));
    if (grown == nullptr) return false;
    // The copy must come before the free: until m_values is switched, buffer() still yields the
    // old block or the inline array.
    if (keep > 0) std::memcpy(grown, buffer(), size_t(keep) * sizeof(double));
    if (m_values != nullptr) qrvMemFree(m_values);
    m_values = grown;
    m_capacity = int32_t(capacity);
    return true;
}

void SParamPendingChange::writeValues(int64_t at, const CAudioParamValueSpan& from, int64_t fromElement,
                                      int64_t count)
{
    const int64_t size = span.elementSize;
    double* out = buffer() + at * size;
    if (from.values == nullptr)
    {
        if (count > 0) std::memset(out, 0, size_t(count * size) * sizeof(double));
        return;
    }
    const double* in = from.values + fromElement * size;
    // Float values are plain numbers and can be copied as they are. For the other types each
    // double holds an item id of the source's pool, so the item is copied into m_data and the new
    // id is stored instead.
    if (span.dataType == kParamDataFloat || from.data == nullptr)
    {
        if (count > 0) std::memcpy(out, in, size_t(count * size) * sizeof(double));
        return;
    }
    for (int64_t k = 0; k < count * size; ++k)
        out[k] = double(m_data.copyItem(qrvParamValueToId(in[k]), *from.data, span.dataType));
}

// Reads the ids from the buffer, so it has to run before those elements are overwritten or moved.
void SParamPendingChange::deleteItems(int64_t from, int64_t to) noexcept
{
    if (span.dataType == kParamDataFloat) return;
    const double* values = buffer();
    const int64_t size = span.elementSize;
    for (int64_t k = from * size; k < to * size; ++k)
        m_data.removeItem(qrvParamValueToId(values[k]));
}

bool SParamPendingChange::init(CAudioParam* changed, const CAudioParamValueSpan& source)
{
    param = changed;
    span = source;
    // The copied span still points at the caller's values and pool; both pointers are redirected
    // so that the node does not depend on the source's lifetime.
    span.values = nullptr;
    span.data = &m_data;
    valueCount = 0;
    next = nullptr;
    const int64_t count = std::max<int64_t>(source.elementCount, 0);
    const int64_t n = count * std::max<int32_t>(source.elementSize, 1);
    if (!reserve(n, 0))
    {
        span.elementCount = 0;
        return false;
    }
    span.elementCount = int32_t(count);
    if (source.values == nullptr)
        std::memset(buffer(), 0, size_t(n) * sizeof(double));
    else
        writeValues(0, source, 0, count);
    valueCount = int32_t(n);
    span.values = n > 0 ? buffer() : nullptr;
    return true;
}

// The node covers elements [p, p + n) and the later span [s, s + m). Where they overlap the later
// values win, and a truncating span also ends the group at s + m. The result has to stay one
// contiguous range, so a gap between the two refuses the merge.
bool SParamPendingChange::merge(const CAudioParamValueSpan& later)
{
    if (later.elementSize != span.elementSize || later.dataType != span.dataType ||
        later.isSingleGroup != span.isSingleGroup || later.isSingleElement != span.isSingleElement)
        return false;
    const int64_t p = span.firstElement;
    const int64_t n = span.elementCount;
    const int64_t s = later.firstElement;
    const int64_t m = std::max<int32_t>(later.elementCount, 0);
    const int64_t size = span.elementSize;
    const bool truncate = later.truncate != 0;

    if (s <= p)
    {
        const int64_t d = p - s;
        if (!truncate && s + m < p) return false;
        if (truncate || n + d <= m)
        {
            // The later span covers all of this node (or ends the group): it replaces the values.
            if (!reserve(m * size, 0)) return false;
            deleteItems(0, n);
            writeValues(0, later, 0, m);
            span.elementCount = int32_t(m);
            if (truncate) span.truncate = 1;
        }
        else
        {
            // The later values come first; this node's elements from m - d on follow them.
            const int64_t kept = n - (m - d);
            if (!reserve((n + d) * size, n * size)) return false;
            deleteItems(0, m - d);
            double* values = buffer();
            // The kept elements move before the new ones are written, since both use the same
            // buffer; the ranges can overlap, hence memmove.
            std::memmove(values + m * size, values + (m - d) * size, size_t(kept * size) * sizeof(double));
            writeValues(0, later, 0, m);
            span.elementCount = int32_t(n + d);
        }
        span.firstElement = uint32_t(s);
    }
    else
    {
        // s == p + n is allowed: the spans touch, nothing is overwritten and the later values are
        // appended.
        if (s > p + n) return false;
        const int64_t o = s - p;
        const int64_t end = o + m;
        if (!reserve(std::max(end, n) * size, n * size)) return false;
        // Example: n = 4, o = 2, m = 4 give end = 6, so the items of elements 2 and 3 go and the
        // count becomes 6.
        deleteItems(o, std::min(end, n));
        // Truncation cuts off the elements behind the later span, so their items must be removed
        // while the count still covers them.
        if (truncate && end < n) deleteItems(end, n);
        writeValues(o, later, 0, m);
        if (end > n || truncate) span.elementCount = int32_t(end);
        if (truncate) span.truncate = 1;
    }
    valueCount = span.elementCount * int32_t(size);
    // reserve may have moved the values to a new block, so the pointer is set again.
    span.values = valueCount > 0 ? buffer() : nullptr;
    return true;
}

void SParamPendingList::appendNode(SParamPendingChange* node) noexcept
{
    node->next = nullptr;
    if (tail == nullptr)
        head = node;
    else
        tail->next = node;
    tail = node;
}

bool SParamPendingList::tryMerge(CAudioParam* param, const CAudioParamValueSpan& span)
{
    if (span.group == kParamAllGroups) return false;
    SParamPendingChange* candidate = nullptr;
    for (SParamPendingChange* node = head; node != nullptr; node = node->next)
    {
        if (node->param != param) continue;
        // A change of all groups ends the search range: folding the new span into a node before it
        // would let the whole-content change overwrite the newer values.
        if (node->span.group == kParamAllGroups)
            candidate = nullptr;
        else if (node->span.group == span.group)
            candidate = node;
    }
    return candidate != nullptr && candidate->merge(span);
}

void SParamPendingList::appendMerged(SParamPendingList& other)
{
    if (head == nullptr)
    {
        append(other);
        return;
    }
    // The candidate that tryMerge finds for a node is the one a map of (parameter, group) -> last
    // node, cleared by whole-content nodes, would hold: nodes appended here become candidates too.
    SParamPendingChange* node = other.head;
    // The other list is emptied first because its nodes are now relinked or freed one by one, and
    // its destructor must not free them again.
    other.head = other.tail = nullptr;
    while (node != nullptr)
    {
        // The link is read first, as the node may be freed by the merge and appendNode clears its
        // next pointer.
        SParamPendingChange* following = node->next;
        if (tryMerge(node->param, node->span))
            qrvFreePendingChange(node);
        else
            appendNode(node);
        node = following;
    }
}

void SParamPendingList::append(SParamPendingList& other) noexcept
{
    if (other.head == nullptr) return;
    if (tail == nullptr)
        head = other.head;
    else
        tail->next = other.head;
    tail = other.tail;
    other.head = other.tail = nullptr;
}

void SParamPendingList::clear() noexcept
{
    SParamPendingChange* node = head;
    head = tail = nullptr;
    while (node != nullptr)
    {
        SParamPendingChange* following = node->next;
        qrvFreePendingChange(node);
        node = following;
    }
}

void qrvFreePendingChange(SParamPendingChange* node) noexcept
{
    if (node == nullptr) return;
    if (node->home != nullptr)
        node->home->give(node);
    else
        qrvDelete(node);
}

namespace
{
/// Room per node, kept at the pools' 16-byte alignment.
constexpr uint64_t kReserveStride = (sizeof(SParamPendingChange) + 15) & ~uint64_t(15);
} // namespace

CParamPendingReserve::~CParamPendingReserve()
{
    // The free stack holds addresses inside the chunks, so it is emptied before they are freed.
    m_free.reset();
    for (void* chunk : m_chunks)
        qrvMemFree(chunk);
}

bool CParamPendingReserve::grow(int32_t n)
{
    if (n <= 0) return true;
    auto* chunk = static_cast<uint8_t*>(qrvMemAllocLarge(kReserveStride * uint64_t(n)));
    if (chunk == nullptr) return false;
    // The chunk is recorded before its slots are published; if recording fails, it can be freed
    // whole because no slot is in use yet.
    if (!m_chunks.add(chunk))
    {
        qrvMemFree(chunk);
        return false;
    }
    for (int32_t i = 0; i < n; ++i)
        m_free.push(chunk + kReserveStride * uint64_t(i));
    m_capacity += n;
    return true;
}

SParamPendingChange* CParamPendingReserve::take() noexcept
{
    void* slot = m_free.pop();
    if (slot == nullptr) return nullptr;
    auto* node = new (slot) SParamPendingChange();
    node->home = this;
    return node;
}

void CParamPendingReserve::give(SParamPendingChange* node) noexcept
{
    // The destructor releases the node's own values first; once the slot is pushed, another thread
    // may take it and build a new node there.
    node->~SParamPendingChange();
    m_free.push(node);
}

int32_t SParamPendingList::count() const noexcept
{
    int32_t n = 0;
    for (const SParamPendingChange* node = head; node != nullptr; node = node->next)
        ++n;
    return n;
}

} // namespace qrv
