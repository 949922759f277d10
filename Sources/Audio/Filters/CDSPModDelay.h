#pragma once
// Whole-sample delay line whose length changes by a raised-cosine crossfade, over a ring of pooled
// blocks taken on first use.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CDSPModDelay;

/// The delay setting of the line. Level is kept and compared with the delay; the single-tap
/// routines do not apply it.
struct SDSPDelayTap
{
    static constexpr uint32_t kNoPending = 0xFFFFFFFFu;

    CDSPModDelay* owner = nullptr;
    uint32_t delay = 0;
    uint32_t oldDelay = 0;
    uint32_t pendingDelay = kNoPending;
    double level = 0.5;
    double oldLevel = 0.5;
    double pendingLevel = -1.0;
    uint8_t crossfading = 0;
    /// Raised-cosine oscillator: y, the value before it and the factor 2 cos(pi / N).
    double y = 0.0;
    double previousY = 0.0;
    double coefficient = 0.0;
    /// Samples left in the running crossfade.
    int32_t remaining = 0;
};

/// Owns the ring blocks (one reference each) and gives them back when destroyed.
class CDSPModDelayBase : public CQrvMemAllocator
{
public:
    CDSPModDelayBase() noexcept = default;
    ~CDSPModDelayBase() override;
    CDSPModDelayBase(const CDSPModDelayBase&) = delete;
    CDSPModDelayBase& operator=(const CDSPModDelayBase&) = delete;

    /// out[i] = a[i] + b[i] * gain.
    virtual void mixScaled(const double* a, const double* b, double* out, uint32_t count, double gain);
    /// b[i] += a[i].
    virtual void accumulate(const double* a, double* b, uint32_t count);

protected:
    /// Releases every block; entries become empty, the ring keeps its length.
    void releaseBlocks() noexcept;

public:
    SAudioBufferSlot* slotTable = nullptr;
    uint32_t blockSize = 0;
    uint32_t crossfadeLength = 0;
    double fillValue = 0.0;
    uint8_t prime = 0;
    uint32_t reserve = 0;
    uint8_t firstBlock = 1;
    /// The ring; null entries are taken from the slot table when first touched.
    CArray<double*> ring;
    uint32_t ringSize = 0;
    uint32_t writeBlock = 0;
    uint32_t writeOffset = 0;
    /// ringSize + writeBlock * blockSize + writeOffset; reads start at writePosition - delay.
    uint32_t writePosition = 0;
};

/// One channel's delay line. Audio thread only, no locks; allocates only when the ring grows or a
/// block is first touched.
class CDSPModDelay : public CDSPModDelayBase
{
public:
    using Routine = void (CDSPModDelay::*)(const double* in, double* out, uint32_t n);

    CDSPModDelay() noexcept;

    /// Settings, fill value 0, no blocks, delay 0 and level 0.5, then reset and a ring for the reserve.
    /// Blocks of blockSize doubles come from slotTable.
    void init(SAudioBufferSlot* poolSlot, uint32_t blockSize, uint32_t crossfadeLength, bool prime,
              uint32_t reserve) noexcept;
    /// Unchanged values do nothing; before the first block after a reset they apply at once;
    /// otherwise a crossfade starts, or, while one runs, they wait for its end.
    void setDelay(uint32_t delay, double level) noexcept;
    /// Empties the line: blocks released, write position at the start, first block set; a running
    /// crossfade ends at once with its pending values applied.
    void reset() noexcept;
    /// out[t] = in[t - delay] over every block since the last reset. in and out may be the same.
    void process(const double* in, double* out, uint32_t n) noexcept;
    /// Sizes the ring for the delays in use and the reserve.
    void updateCapacity() noexcept;
    /// (max(needed, reserve) + blockSize + 255) / blockSize blocks; the written history keeps the
    /// positions the reads find it at (the most recent blocks are kept when shrinking).
    void resizeRing(uint32_t needed) noexcept;

    void processPlain(const double* in, double* out, uint32_t n) noexcept;
    void processCrossfade(const double* in, double* out, uint32_t n) noexcept;
    void advanceCrossfade(SDSPDelayTap& t, uint32_t chunk) noexcept;

    const SDSPDelayTap& getTap() const noexcept { return tap; }
    bool isCrossfading() const noexcept { return tap.crossfading != 0; }
    uint32_t getBlockCount() const noexcept { return uint32_t(ring.count()); }

    Routine routine = nullptr;
    SDSPDelayTap tap;

private:
    void startCrossfade() noexcept;
    void chooseRoutine() noexcept;
    double* blockAt(uint32_t index, bool fill) noexcept;
};

} // namespace qrv
