#pragma once
// The sample-buffer pool of one plug-in instance: slot tables of free lists of reference-counted
// buffers (qrvAudioBufferAlloc and qrvAudioBufferRelease work on one slot table), and the free list
// of kernel call frames.
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"
#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CTreeMap.h"

namespace qrv
{

/// Per-instance cache that a DSP family keeps in its pool (the filter generators' routine sets, key
/// 65535). Deleted by the pool when the pool is cleared.
class CDCDAWContextWorkspace : public CQrvMemAllocator
{
public:
    CDCDAWContextWorkspace() noexcept = default;
    ~CDCDAWContextWorkspace() override = default;
    CDCDAWContextWorkspace(const CDCDAWContextWorkspace&) = delete;
    CDCDAWContextWorkspace& operator=(const CDCDAWContextWorkspace&) = delete;
};

/// Owned by the instance (created at start, cleared and freed at its end). A slot table is used by
/// one thread at a time (slot 0: the audio thread); the pool itself is changed only by its owner
/// while nothing uses it.
class CAudioBufferPool : public CQrvMemAllocator
{
public:
    CAudioBufferPool() noexcept = default;
    /// Clears what is still owned.
    ~CAudioBufferPool() override;
    CAudioBufferPool(const CAudioBufferPool&) = delete;
    CAudioBufferPool& operator=(const CAudioBufferPool&) = delete;

    /// Indexed by slot number; null until asked for.
    CArray<SAudioBufferSlot*> slotTables;
    /// Free call frames, linked through their next field.
    CDCDAWCallFrame* callFrames = nullptr;
    /// Workspaces by key (pooled nodes; a null value until the user sets one). Each is owned.
    CTreeMap<uint32_t, CDCDAWContextWorkspace*> workspaces;
};

/// An empty pool (no slot tables, no call frames).
void qrvAudioBufferPoolInit(CAudioBufferPool* pool) noexcept;
/// The table of the slot, created when missing; null when out of memory.
SAudioBufferSlot* qrvAudioBufferPoolGetSlot(CAudioBufferPool* pool, uint32_t slot) noexcept;
/// Deletes the workspaces, frees the call frames, then every listed buffer of every slot table from the last
/// table to the first, and the tables. Buffers still held are not touched: release them all first.
void qrvAudioBufferPoolClear(CAudioBufferPool* pool) noexcept;

/// A call frame from the pool's free list, or a new one from the memory pools (null when out of
/// memory). Audio thread.
CDCDAWCallFrame* qrvAudioBufferPoolTakeFrame(CAudioBufferPool* pool) noexcept;
/// Puts a frame back at the head of the free list.
void qrvAudioBufferPoolGiveFrame(CAudioBufferPool* pool, CDCDAWCallFrame* frame) noexcept;

/// The samples of a buffer as f64 values.
inline double* qrvAudioBufferAllocSamples(SAudioBufferSlot* slot, uint32_t samples) noexcept
{
    return static_cast<double*>(qrvAudioBufferAlloc(slot, samples * uint32_t(sizeof(double))));
}

/// out = (sources[0] + ... + sources[count - 1]) x scale over `length` samples, for 1 to 4 sources
/// (any other count gives zeros). out may be sources[0]. The one mixing routine of slot gathering
/// and the router.
void qrvAudioMixScaled(double* out, const double* const* sources, int32_t count, uint32_t length,
                       double scale) noexcept;

} // namespace qrv
