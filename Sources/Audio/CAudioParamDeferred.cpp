/*
 * Moves parameter changes from the audio thread to the main thread without locks. post() stamps a
 * record, claims a ring cell and publishes it through the cell's sequence number; pop() takes the
 * cells in that order and frees them for the next lap. When no cell is free, the parameter goes on
 * a mark chain instead.
 */
#include "Audio/CAudioParamDeferred.h"

namespace qrv
{

bool CParamMarkChain::mark(CAudioParam* param) noexcept
{
    CAudioParam::SAudioMark& m = param->*m_mark;
    // The flag guards the link: only the thread that sets it writes next, and the taker has read
    // next before it clears the flag.
    if (m.set.exchange(1, std::memory_order_acq_rel) != 0) return false;
    CAudioParam* head = m_head.load(std::memory_order_relaxed);
    do
    {
        // A failed exchange loads the current head into head, so the link is written again before
        // each try.
        m.next = head;
    } while (
        !m_head.compare_exchange_weak(head, param, std::memory_order_release, std::memory_order_relaxed));
    return true;
}

CAudioParam* CParamMarkChain::next(CAudioParam* param) noexcept
{
    CAudioParam::SAudioMark& m = param->*m_mark;
    CAudioParam* following = m.next;
    m.set.store(0, std::memory_order_release);
    return following;
}

CAudioParamDeferred::CAudioParamDeferred(uint32_t capacity)
{
    // A power of two lets pos & m_mask pick the cell: capacity 5 gives n = 8 and mask 7, so
    // position 9 lands in cell 1.
    uint32_t n = 1;
    while (n < capacity && n < (1u << 30))
        n <<= 1;
    m_cells = std::make_unique<SCell[]>(n);
    m_mask = n - 1;
    for (uint32_t i = 0; i < n; ++i)
        m_cells[i].sequence.store(i, std::memory_order_relaxed);
}

CAudioParamDeferred::~CAudioParamDeferred() = default;

void CAudioParamDeferred::post(SParamDeferredChange change) noexcept
{
    change.sequence = takeSequence();
    uint64_t pos = m_tail.load(std::memory_order_relaxed);
    for (;;)
    {
        SCell& cell = m_cells[pos & m_mask];
        const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        // Zero means the cell is free for this position, negative that last lap's record is still
        // in it, positive that another producer took the position.
        const int64_t diff = int64_t(seq) - int64_t(pos);
        if (diff == 0)
        {
            if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            {
                cell.change = change;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return;
            }
        }
        else if (diff < 0)
        {
            // Full: the main thread will tell this parameter's listeners about all its groups.
            countNotifyOverflow();
            m_notify.mark(change.param);
            return;
        }
        else
            pos = m_tail.load(std::memory_order_relaxed);
    }
}

bool CAudioParamDeferred::pop(SParamDeferredChange& out, uint64_t before) noexcept
{
    const uint64_t pos = m_head.load(std::memory_order_relaxed);
    SCell& cell = m_cells[pos & m_mask];
    // A cell that is claimed but not yet filled also stops here, and later records wait behind it.
    if (cell.sequence.load(std::memory_order_acquire) != pos + 1) return false;
    if (cell.change.sequence >= before) return false;
    out = cell.change;
    // With 8 cells, position 3 leaves 11 here, the next position that uses this cell.
    cell.sequence.store(pos + m_mask + 1, std::memory_order_release);
    m_head.store(pos + 1, std::memory_order_relaxed);
    return true;
}

} // namespace qrv
