/*
 * Delays a channel by writing input into a ring of pooled blocks and reading it back a number of
 * samples behind. process jumps through the routine pointer to a plain copy or to a crossfading
 * loop that blends the old and the new delay; setDelay and the end of a fade switch between them.
 * init must run before process, because it sets the block size and builds the ring. The ring is
 * resized around the write block when the delays in use change, so writeBlock, writeOffset,
 * writePosition and ringSize must always be updated together.
 */
#include "Audio/Filters/CDSPModDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "Audio/Processes/CAudioBufferPool.h"

namespace qrv
{

namespace
{
// Most samples moved in one pass. resizeRing's 255 is this value minus one, so the two must change
// together.
constexpr uint32_t kChunk = 256;
}

CDSPModDelayBase::~CDSPModDelayBase()
{
    releaseBlocks();
}

void CDSPModDelayBase::mixScaled(const double* a, const double* b, double* out, uint32_t count, double gain)
{
    for (uint32_t i = 0; i < count; ++i)
        out[i] = a[i] + b[i] * gain;
}

void CDSPModDelayBase::accumulate(const double* a, double* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        b[i] += a[i];
}

void CDSPModDelayBase::releaseBlocks() noexcept
{
    for (double*& block : ring)
    {
        if (block != nullptr) qrvAudioBufferRelease(block);
        block = nullptr;
    }
}

CDSPModDelay::CDSPModDelay() noexcept
{
    tap.owner = this;
    routine = &CDSPModDelay::processPlain;
}

void CDSPModDelay::init(SAudioBufferSlot* poolSlot, uint32_t newBlockSize, uint32_t newCrossfadeLength,
                        bool newPrime, uint32_t newReserve) noexcept
{
    slotTable = poolSlot;
    blockSize = newBlockSize == 0 ? 1 : newBlockSize;
    // A crossfade of no samples would never end.
    crossfadeLength = newCrossfadeLength == 0 ? 1 : newCrossfadeLength;
    prime = newPrime ? 1 : 0;
    reserve = newReserve;
    fillValue = 0.0;
    // The array holds bare pointers, so the blocks go back before the array is replaced.
    releaseBlocks();
    ring = CArray<double*>();
    ringSize = 0;
    tap = SDSPDelayTap();
    // The fresh tap has a null owner, so it is set again.
    tap.owner = this;
    routine = &CDSPModDelay::processPlain;
    reset();
    updateCapacity();
}

void CDSPModDelay::chooseRoutine() noexcept
{
    routine = tap.crossfading ? &CDSPModDelay::processCrossfade : &CDSPModDelay::processPlain;
}

void CDSPModDelay::startCrossfade() noexcept
{
    // Sets up y(i) = 0.5 cos(i pi / N) without a cosine per sample: y starts at i = 0, previousY
    // is the value at i = -1, and each step is coefficient x y - previousY. With N = 4 the old
    // delay's weight y + 0.5 runs 1, 0.854, 0.5, 0.146, and the next value would be 0.
    const double x = std::numbers::pi / double(crossfadeLength);
    tap.remaining = int32_t(crossfadeLength);
    tap.y = 0.5;
    tap.previousY = 0.5 * std::sin(std::numbers::pi / 2 - x);
    tap.coefficient = 2.0 * std::cos(x);
    tap.crossfading = 1;
    chooseRoutine();
}

void CDSPModDelay::setDelay(uint32_t delay, double level) noexcept
{
    if (tap.crossfading)
    {
        // Asking for the delay already being faded to cancels a waiting one: in a fade from 100 to
        // 200 with 300 pending, setDelay(200) leaves nothing pending. A negative pendingLevel
        // means the same for the level.
        tap.pendingDelay = delay == tap.delay ? SDSPDelayTap::kNoPending : delay;
        tap.pendingLevel = level == tap.level ? -1.0 : level;
        return;
    }
    if (delay == tap.delay && level == tap.level) return;
    // Nothing has been output since the reset, so there is no old sound to fade from.
    if (firstBlock)
    {
        tap.delay = delay;
        tap.level = level;
    }
    else
    {
        tap.oldDelay = tap.delay;
        tap.delay = delay;
        tap.pendingDelay = SDSPDelayTap::kNoPending;
        tap.oldLevel = tap.level;
        tap.level = level;
        tap.pendingLevel = -1.0;
        // Must come before updateCapacity: with crossfading set, the ring is sized for oldDelay
        // too, and a fade from 5000 to 100 keeps the history it still reads.
        startCrossfade();
    }
    updateCapacity();
}

void CDSPModDelay::reset() noexcept
{
    releaseBlocks();
    writeBlock = 0;
    writeOffset = 0;
    writePosition = ringSize;
    firstBlock = 1;
    if (tap.crossfading)
    {
        tap.crossfading = 0;
        if (tap.pendingDelay != SDSPDelayTap::kNoPending)
        {
            tap.delay = tap.pendingDelay;
            tap.pendingDelay = SDSPDelayTap::kNoPending;
        }
        if (tap.pendingLevel >= 0.0)
        {
            tap.level = tap.pendingLevel;
            tap.pendingLevel = -1.0;
        }
        chooseRoutine();
        updateCapacity();
    }
}

void CDSPModDelay::process(const double* in, double* out, uint32_t n) noexcept
{
    if (firstBlock && n != 0)
    {
        // Set before the routine takes any block, so the time before the first sample reads as a
        // constant input of in[0].
        if (prime) fillValue = in[0];
        firstBlock = 0;
    }
    (this->*routine)(in, out, n);
}

void CDSPModDelay::updateCapacity() noexcept
{
    uint32_t needed = tap.delay;
    if (tap.crossfading) needed = std::max(needed, tap.oldDelay);
    resizeRing(needed);
}

void CDSPModDelay::resizeRing(uint32_t needed) noexcept
{
    // Rounds delay + 256 up to whole blocks, so that one chunk of writing cannot run over the
    // samples the same pass reads. With blocks of 256 and a delay of 1000 this is 1511 / 256 = 5
    // blocks, or 1280 samples.
    const uint64_t count64 = (uint64_t(std::max(needed, reserve)) + blockSize + 255) / blockSize;
    // The cap keeps ringSize within INT32_MAX, so writePosition, which stays below twice ringSize,
    // fits 32 bits.
    const int32_t count = int32_t(std::min<uint64_t>(count64, INT32_MAX / blockSize));
    const int32_t old = ring.count();
    if (count == old) return;
    CArray<double*> next;
    if (!next.setCount(count)) return;
    // The write block and the blocks written before it keep their distance from the write
    // position; when shrinking, the oldest blocks go.
    const int32_t keep = std::min(old, count);
    // Walks back from the write block, which lands at keep - 1 with older blocks below it. Growing
    // from 3 to 5 with writeBlock 1 moves blocks 2, 0, 1 to places 0, 1, 2, and writing goes on
    // into the new place 3.
    for (int32_t j = 0; j < old; ++j)
    {
        double* block = ring[(int32_t(writeBlock) - j + old) % old];
        if (j < keep)
            next[keep - 1 - j] = block;
        else if (block != nullptr)
            qrvAudioBufferRelease(block);
    }
    ring = std::move(next);
    ringSize = blockSize * uint32_t(count);
    writeBlock = keep > 0 ? uint32_t(keep - 1) : 0;
    writePosition = ringSize + writeBlock * blockSize + writeOffset;
}

double* CDSPModDelay::blockAt(uint32_t index, bool fill) noexcept
{
    double*& block = ring[int32_t(index)];
    if (block == nullptr)
    {
        block = qrvAudioBufferAllocSamples(slotTable, blockSize);
        if (block != nullptr && fill) std::fill(block, block + blockSize, fillValue);
    }
    return block;
}

namespace
{
struct SRead
{
    uint32_t block;
    uint32_t offset;
};

inline SRead readAt(uint32_t writePosition, uint32_t delay, uint32_t blockSize, uint32_t blockCount) noexcept
{
    // writePosition starts one ringSize up so that subtracting a delay the ring has room for does
    // not go below zero. With 5 blocks of 256, position 1280 and delay 1000 give 280, which is
    // block 1, offset 24.
    const uint32_t r = writePosition - delay;
    return {(r / blockSize) % blockCount, r % blockSize};
}
} // namespace

void CDSPModDelay::processPlain(const double* in, double* out, uint32_t n) noexcept
{
    const uint32_t count = uint32_t(ring.count());
    uint32_t done = 0;
    while (done < n)
    {
        const SRead r = readAt(writePosition, tap.delay, blockSize, count);
        const uint32_t chunk = std::min({n - done, blockSize - writeOffset, blockSize - r.offset, kChunk});
        // Taken before the write block, because both can be the same one: with blocks of 1024 and
        // a delay of 700 the ring is a single block, and its unwritten part must hold fillValue
        // when it is read.
        double* readBlock = blockAt(r.block, true);
        double* writeBlockData = blockAt(writeBlock, false);
        // Input is stored before output is written. This lets in and out be the same buffer, and
        // lets a delay shorter than the chunk, even 0, read samples that arrived in this pass.
        std::memcpy(writeBlockData + writeOffset, in + done, chunk * sizeof(double));
        std::memmove(out + done, readBlock + r.offset, chunk * sizeof(double));
        writeOffset += chunk;
        writePosition += chunk;
        if (writeOffset == blockSize)
        {
            writeOffset = 0;
            if (++writeBlock == count)
            {
                writeBlock = 0;
                // Going back by one ringSize names the same ring place and keeps the position from
                // growing without end.
                writePosition = ringSize;
            }
        }
        done += chunk;
    }
}

void CDSPModDelay::processCrossfade(const double* in, double* out, uint32_t n) noexcept
{
    uint32_t done = 0;
    while (done < n)
    {
        // A crossfade that ends may resize the ring: read its length every chunk.
        const uint32_t count = uint32_t(ring.count());
        const SRead r = readAt(writePosition, tap.delay, blockSize, count);
        uint32_t chunk = std::min({n - done, blockSize - writeOffset, blockSize - r.offset, kChunk});
        SRead o{};
        const bool fading = tap.crossfading != 0;
        if (fading)
        {
            o = readAt(writePosition, tap.oldDelay, blockSize, count);
            // Stopping at remaining makes a fade end exactly on a chunk border, which
            // advanceCrossfade relies on.
            chunk = std::min({chunk, uint32_t(tap.remaining), blockSize - o.offset});
        }
        double* readBlock = blockAt(r.block, true);
        double* oldBlock = fading ? blockAt(o.block, true) : nullptr;
        double* writeBlockData = blockAt(writeBlock, false);
        std::memcpy(writeBlockData + writeOffset, in + done, chunk * sizeof(double));
        // Reached when the fade ended earlier in this same call; the plain routine takes over only
        // from the next process call.
        if (!fading)
        {
            std::memmove(out + done, readBlock + r.offset, chunk * sizeof(double));
        }
        else
        {
            double y = tap.y;
            double previous = tap.previousY;
            const double k = tap.coefficient;
            const double* oldData = oldBlock + o.offset;
            const double* newData = readBlock + r.offset;
            double* o2 = out + done;
            for (uint32_t i = 0; i < chunk; ++i)
            {
                // The two weights sum to 1, so a fade between equal delays leaves the signal as it
                // is.
                o2[i] = (y + 0.5) * oldData[i] + (0.5 - y) * newData[i];
                const double nextY = k * y - previous;
                previous = y;
                y = nextY;
            }
            tap.y = y;
            tap.previousY = previous;
            // Runs before the write position moves: a resize rebuilds writePosition from the old
            // writeOffset, and the chunk is then added to both.
            advanceCrossfade(tap, chunk);
        }
        // advanceCrossfade may have rebuilt the ring around the write block.
        const uint32_t blocks = uint32_t(ring.count());
        writeOffset += chunk;
        writePosition += chunk;
        if (writeOffset == blockSize)
        {
            writeOffset = 0;
            if (++writeBlock == blocks)
            {
                writeBlock = 0;
                writePosition = ringSize;
            }
        }
        done += chunk;
    }
}

// Counts the fade down and, at its end, either starts the next fade from the pending values or
// returns to the plain routine.
void CDSPModDelay::advanceCrossfade(SDSPDelayTap& t, uint32_t chunk) noexcept
{
    if (uint32_t(t.remaining) != chunk)
    {
        t.remaining -= int32_t(chunk);
        return;
    }
    if (t.pendingDelay != SDSPDelayTap::kNoPending)
    {
        t.oldDelay = t.delay;
        t.delay = t.pendingDelay;
        t.pendingDelay = SDSPDelayTap::kNoPending;
    }
    else if (t.pendingLevel >= 0.0)
    {
        // Only the level changed, so the next fade runs between two equal delays.
        t.oldDelay = t.delay;
    }
    else
    {
        t.crossfading = 0;
        chooseRoutine();
        // With crossfading cleared, oldDelay no longer counts and the ring may shrink.
        updateCapacity();
        return;
    }
    t.oldLevel = t.level;
    if (t.pendingLevel >= 0.0)
    {
        t.level = t.pendingLevel;
        t.pendingLevel = -1.0;
    }
    startCrossfade();
    updateCapacity();
}

} // namespace qrv
