/*
 * Creates slot tables on demand, recycles call frames through a linked list and frees everything
 * in one clearing step. Nothing here locks, so callers must keep to the threads named in the
 * header.
 */
#include "Audio/Processes/CAudioBufferPool.h"

#include <new>

namespace qrv
{

CAudioBufferPool::~CAudioBufferPool()
{
    // Clearing leaves the pool empty, so an earlier explicit clear does no harm.
    qrvAudioBufferPoolClear(this);
}

void qrvAudioBufferPoolInit(CAudioBufferPool* pool) noexcept
{
    // Pointers are dropped here, not freed: a pool that owns anything must be cleared first.
    pool->slotTables = CArray<SAudioBufferSlot*>();
    pool->callFrames = nullptr;
    pool->workspaces.clear();
}

SAudioBufferSlot* qrvAudioBufferPoolGetSlot(CAudioBufferPool* pool, uint32_t slot) noexcept
{
    // The limit keeps slot + 1 within int32_t.
    if (slot >= uint32_t(INT32_MAX)) return nullptr;
    if (int32_t(slot) >= pool->slotTables.count() && !pool->slotTables.setCount(int32_t(slot) + 1))
        return nullptr;
    SAudioBufferSlot*& table = pool->slotTables[int32_t(slot)];
    if (table == nullptr)
    {
        void* block = qrvMemAlloc(sizeof(SAudioBufferSlot));
        if (block == nullptr) return nullptr;
        table = new (block) SAudioBufferSlot();
    }
    return table;
}

void qrvAudioBufferPoolClear(CAudioBufferPool* pool) noexcept
{
    for (auto& node : pool->workspaces)
        delete node.value;
    pool->workspaces.clear();
    while (CDCDAWCallFrame* frame = pool->callFrames)
    {
        // The head moves on before the frame holding the link is freed.
        pool->callFrames = frame->next;
        qrvMemFree(frame);
    }
    for (int32_t i = pool->slotTables.count() - 1; i >= 0; --i)
    {
        if (SAudioBufferSlot* table = pool->slotTables[i])
        {
            qrvAudioBufferSlotFree(table);
            qrvMemFree(table);
        }
    }
    pool->slotTables = CArray<SAudioBufferSlot*>();
}

CDCDAWCallFrame* qrvAudioBufferPoolTakeFrame(CAudioBufferPool* pool) noexcept
{
    if (CDCDAWCallFrame* frame = pool->callFrames)
    {
        // A reused frame keeps its old contents, next included; only a new one starts initialised.
        pool->callFrames = frame->next;
        return frame;
    }
    void* block = qrvMemAlloc(sizeof(CDCDAWCallFrame));
    if (block == nullptr) return nullptr;
    return new (block) CDCDAWCallFrame{};
}

void qrvAudioBufferPoolGiveFrame(CAudioBufferPool* pool, CDCDAWCallFrame* frame) noexcept
{
    // Giving a frame back twice would link it to itself.
    frame->next = pool->callFrames;
    pool->callFrames = frame;
}

} // namespace qrv
