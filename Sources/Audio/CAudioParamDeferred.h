#pragma once
// What the audio thread leaves for the main thread about parameter changes it made: a bounded queue
// of change records, and chains of parameters whose changes no record or pending node could hold.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Audio/CAudioParam.h"

namespace qrv
{

/// One change made on the audio thread, without its values: the main thread reads the parameter's
/// current values when it tells the listeners, so the last value always arrives.
struct SParamDeferredChange
{
    CAudioParam* param = nullptr;
    const void* source = nullptr;
    uint32_t group = 0;
    uint32_t firstElement = 0;
    int32_t elementCount = 0;
    uint8_t truncate = 0;
    /// Position among the audio thread's changes and the notices it posts (takeSequence).
    uint64_t sequence = 0;
};

/// A lock-free chain of parameters through one of their audio marks; a parameter is in it at most
/// once. Any thread marks; one thread at a time takes the chain.
class CParamMarkChain
{
public:
    explicit CParamMarkChain(CAudioParam::SAudioMark CAudioParam::*mark) noexcept : m_mark(mark) {}

    /// True when the parameter was not marked yet and is now in the chain.
    bool mark(CAudioParam* param) noexcept;
    /// The whole chain, emptied. Walk it with next(), which reads the link before clearing the mark,
    /// so a parameter marked again meanwhile joins the new chain.
    CAudioParam* take() noexcept { return m_head.exchange(nullptr, std::memory_order_acquire); }
    CAudioParam* next(CAudioParam* param) noexcept;

private:
    CAudioParam::SAudioMark CAudioParam::*m_mark;
    std::atomic<CAudioParam*> m_head{nullptr};
};

/// The collector's hand-over from the audio thread to the main thread. The queue is a bounded ring
/// with a sequence per cell: producers (the audio thread; any thread may) never block or allocate,
/// one consumer (the main thread) takes records in order. A full ring marks the parameter instead;
/// the main thread then tells its listeners about all of its groups. Overflows are counted for the
/// main thread to report.
class CAudioParamDeferred
{
public:
    /// capacity: records the ring holds, rounded up to a power of two.
    explicit CAudioParamDeferred(uint32_t capacity);
    ~CAudioParamDeferred();
    CAudioParamDeferred(const CAudioParamDeferred&) = delete;
    CAudioParamDeferred& operator=(const CAudioParamDeferred&) = delete;

    /// Producer side: stamps the record's sequence and queues it, or marks its parameter when the
    /// ring is full.
    void post(SParamDeferredChange change) noexcept;
    /// Consumer side: the oldest record when its sequence is below `before`; false otherwise.
    bool pop(SParamDeferredChange& out, uint64_t before = UINT64_MAX) noexcept;
    /// The next position in the order of changes and notices. Any thread, lock-free.
    uint64_t takeSequence() noexcept { return m_sequence.fetch_add(1, std::memory_order_relaxed); }

    CParamMarkChain& notifyMarks() noexcept { return m_notify; }
    CParamMarkChain& resyncMarks() noexcept { return m_resync; }

    /// Changes that did not fit the ring (notifications) or the node reserve (audio side).
    void countNotifyOverflow() noexcept { m_notifyOverflow.fetch_add(1, std::memory_order_relaxed); }
    void countRecordOverflow() noexcept { m_recordOverflow.fetch_add(1, std::memory_order_relaxed); }
    uint64_t takeNotifyOverflow() noexcept { return m_notifyOverflow.exchange(0, std::memory_order_relaxed); }
    uint64_t takeRecordOverflow() noexcept { return m_recordOverflow.exchange(0, std::memory_order_relaxed); }

    uint32_t capacity() const noexcept { return m_mask + 1; }

private:
    struct SCell
    {
        std::atomic<uint64_t> sequence{0};
        SParamDeferredChange change;
    };

    std::unique_ptr<SCell[]> m_cells;
    uint32_t m_mask = 0;
    std::atomic<uint64_t> m_tail{0};
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_sequence{0};
    std::atomic<uint64_t> m_notifyOverflow{0};
    std::atomic<uint64_t> m_recordOverflow{0};
    CParamMarkChain m_notify{&CAudioParam::notifyMark};
    CParamMarkChain m_resync{&CAudioParam::resyncMark};
};

} // namespace qrv
