/*
 * Convolves a sample stream with a long FIR kernel by splitting the kernel into segments of
 * growing block size. A cost search picks the segments, and the set-up then cuts the kernel into
 * partitions and stores their spectra. Processing hands out the block computed last while it
 * collects the next one; a full block is transformed, multiplied with the partition spectra and
 * transformed back. FFT set-ups come from a mutex-guarded cache and go back to it when a convolver
 * is freed, so processing itself needs neither lock nor allocation.
 */
#include "Audio/DCDAW/CFFTConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "Audio/CAudioThreadMark.h"
#include "Audio/DCDAW/CFFTConvolverSum.h"
#include "Core/CDeferredLog.h"
#include "Core/CMemPool.h"
#include "Core/CStartupSteps.h"
#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"

namespace qrv
{

SFFTSpecCache qrvFFTConvolverSpecCache;

namespace
{

// Level 0 is a block of 16 samples and level 10 one of 16384, the same bounds as the latency
// limits. A change here has to keep both cost tables and those limits in step.
constexpr int32_t kLevelCount = 11;

// Modelled cost of a segment at a level, and of each of its partitions (measured per sample).
constexpr double kSegmentCost[kLevelCount] = {0.00024855,  0.000220029, 0.000214842, 0.000269852,
                                              0.000291851, 0.000307456, 0.000388251, 0.000484103,
                                              0.000509724, 0.000617706, 0.000698987};
// A segment costs its level's segment cost plus partitions times this value: 7 partitions at level
// 0 come to 0.00024855 + 7 x 0.000078898, about 0.0008.
constexpr double kPartitionCost[kLevelCount] = {7.8898e-05, 6.8457e-05, 6.4779e-05, 6.684e-05,
                                                6.5163e-05, 6.3092e-05, 4.6687e-05, 5.0455e-05,
                                                5.2838e-05, 5.5967e-05, 7.1091e-05};

// Sample buffers on a 64-byte boundary, with the pool block's address just before them.
double* allocSamples(int64_t count) noexcept
{
    void* raw = qrvMemAlloc(uint64_t(count) * sizeof(double) + 64);
    if (raw == nullptr) return nullptr;
    // The 8 leaves room for the stored address. For a raw block on an 8-byte boundary the shift is
    // 8 to 64 bytes, which the 64 extra bytes cover: 0x1000 becomes 0x1040, with the address kept
    // at 0x1038.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 8 + 63) & ~uintptr_t(63);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<double*>(aligned);
}

// Takes pointers from allocSamples alone, since it reads the block address stored before them.
// Setting the pointer to null lets set-up and release call it again on the same field.
void freeSamples(double*& p) noexcept
{
    if (p != nullptr) qrvMemFree(reinterpret_cast<void**>(p)[-1]);
    p = nullptr;
}

// Spectrum `slot` of `slots` in quad order (2n + 2 values) into tiles: each tile takes four quads as
// they are, and DC and Nyquist go to the edges.
void tileQuads(const double* quads, double* tiled, int32_t slot, int32_t slots, int32_t n) noexcept
{
    for (int64_t t = 0; t < n / 16; ++t)
        std::copy_n(quads + 32 * t, 32, tiled + qrvFFTConvolverTileAt(t, slot, slots));
    // The tiles of all slots fill 2n x slots values; the edge pairs follow, DC at 2 x slot and
    // Nyquist after it. finishBlock relies on this place when it reads the DC bins.
    double* edges = tiled + 2 * int64_t(n) * slots + 2 * slot;
    edges[0] = quads[2 * n];
    edges[1] = quads[2 * n + 1];
}

// Also takes an entry whose construction stopped halfway, as storage that was never obtained is
// still null.
void freeEntry(SFFTSpecCacheEntry* e) noexcept
{
    if (e->specStorage != nullptr) qrvMemFree(e->specStorage);
    if (e->work != nullptr) qrvMemFree(e->work);
    qrvDelete(e);
}

// Builds a set-up for unscaled transforms. A forward and inverse pair therefore multiplies by the
// length, and the stored scale, 1 / length, is what undoes it when the kernel is loaded.
SFFTSpecCacheEntry* newEntry(int32_t order) noexcept
{
    auto* e = qrvNew<SFFTSpecCacheEntry>();
    if (e == nullptr) return nullptr;
    e->order = uint32_t(order);
    e->length = 1u << order;
    e->scale = 1.0 / double(e->length);
    int32_t specSize = 0, initSize = 0, workSize = 0;
    uint8_t* init = nullptr;
    bool ok = dspFftRealGetSize(order, dspFftScaleNone, 1, &specSize, &initSize, &workSize) == dspOk;
    if (ok)
    {
        e->specStorage = qrvMemAlloc(uint64_t(std::max(specSize, 1)));
        e->work = static_cast<uint8_t*>(qrvMemAlloc(uint64_t(std::max(workSize, 1)) + 64));
        if (initSize > 0) init = static_cast<uint8_t*>(qrvMemAlloc(uint64_t(initSize) + 64));
        ok = e->specStorage != nullptr && e->work != nullptr && (initSize <= 0 || init != nullptr);
    }
    if (ok)
        ok = dspFftRealInit(&e->spec, order, dspFftScaleNone, 1, static_cast<uint8_t*>(e->specStorage),
                            init) == dspOk;
    // The initialisation buffer serves the call above alone, so it goes on success and failure
    // alike, while the work buffer stays with the entry for the transforms.
    if (init != nullptr) qrvMemFree(init);
    if (!ok)
    {
        freeEntry(e);
        return nullptr;
    }
    return e;
}

void emptyCache() noexcept
{
    qrvFFTSpecCacheEmpty();
}

// State of the recursive plan search. Levels rise strictly along a plan, so its depth can't pass
// kLevelCount and the two arrays can't overflow.
struct SPlanSearch
{
    double bestCost = 1e10;
    int32_t bestCount = 0;
    SFFTConvolverSegment best[kLevelCount] = {};
    SFFTConvolverSegment current[kLevelCount] = {};
};

void finishPlan(SPlanSearch& s, int32_t depth, double total) noexcept
{
    // Ties keep the first plan found.
    if (total < s.bestCost)
    {
        s.bestCost = total;
        s.bestCount = depth;
        std::copy_n(s.current, depth, s.best);
    }
}

// Tries each larger level as the next segment and recurses on the taps left over. With 100 taps at
// level 0, next level 1 takes 1 partition and leaves 84, level 2 takes 3 and leaves 52, and level
// 3 would take 7 x 16 = 112, so the plan ends there with 7 partitions.
void searchPlan(SPlanSearch& s, int32_t depth, int32_t level, int64_t remaining, double cost) noexcept
{
    cost += kSegmentCost[level];
    const int64_t block = int64_t(16) << level;
    const auto partitionsFor = [block](int64_t r) { return int32_t((r + block - 1) / block); };
    if (level == kLevelCount - 1)
    {
        const int32_t k = partitionsFor(remaining);
        s.current[depth] = {level, k};
        finishPlan(s, depth + 1, cost + k * kPartitionCost[level]);
        return;
    }
    // A tail that one more partition of this level would hold never pays for a segment of its own:
    // a larger block costs its transforms for those few taps (64 taps got a 16384 block).
    const int64_t widest = ((int64_t(1) << (kLevelCount - 1 - level)) - 1) * block;
    // At level 0 widest is 1023 x 16 = 16368, so 16369 to 16384 taps can end here with 1024
    // partitions. The loop below offers no such ending, because each of its counts leaves taps
    // over.
    if (widest < remaining && remaining - widest <= block)
    {
        const int32_t k = partitionsFor(remaining);
        s.current[depth] = {level, k};
        finishPlan(s, depth + 1, cost + k * kPartitionCost[level]);
    }
    for (int32_t next = level + 1; next < kLevelCount; ++next)
    {
        // These counts start every segment (its block - the first block) taps into the kernel, so
        // each segment's own one-block latency lines its output up with the first.
        const int64_t k = (int64_t(1) << (next - level)) - 1;
        if (k * block < remaining)
        {
            s.current[depth] = {level, int32_t(k)};
            searchPlan(s, depth + 1, next, remaining - k * block, cost + double(k) * kPartitionCost[level]);
        }
        else
        {
            // Still larger values of next come here with the same plan and cost; the strict
            // comparison in finishPlan ignores these repeats.
            const int32_t n = partitionsFor(remaining);
            s.current[depth] = {level, n};
            finishPlan(s, depth + 1, cost + n * kPartitionCost[level]);
        }
    }
}

} // namespace

// The set-ups are freed before the memory pools go.
QRV_STARTUP_STEP(g_stepFftSpecCache, kStepFftWorkTables, "FFT convolver set-up cache", nullptr, emptyCache);

// The entry is taken off the list, so its work buffer belongs to the caller alone until
// qrvFFTSpecCacheReturn.
SFFTSpecCacheEntry* qrvFFTSpecCacheGet(int32_t order) noexcept
{
    if (order < 1 || order >= kFFTSpecCacheOrders || order > dspFftMaxOrder) return nullptr;
    {
        CAudioMutexGuard guard(qrvFFTConvolverSpecCache.mutex);
        SFFTSpecCacheEntry*& head = qrvFFTConvolverSpecCache.lists[order];
        if (SFFTSpecCacheEntry* e = head)
        {
            head = e->next;
            e->next = nullptr;
            return e;
        }
    }
    // A new set-up is built outside the lock: the others keep taking and returning entries.
    return newEntry(order);
}

// The entry's own order picks the list. The caller must have finished with it, since another
// thread may take it as soon as the lock is released.
void qrvFFTSpecCacheReturn(SFFTSpecCacheEntry* entry) noexcept
{
    if (entry == nullptr) return;
    CAudioMutexGuard guard(qrvFFTConvolverSpecCache.mutex);
    SFFTSpecCacheEntry*& head = qrvFFTConvolverSpecCache.lists[entry->order];
    entry->next = head;
    head = entry;
}

// Reaches waiting entries only: those held by convolvers stay valid and join the lists again when
// returned.
void qrvFFTSpecCacheEmpty() noexcept
{
    CAudioMutexGuard guard(qrvFFTConvolverSpecCache.mutex);
    for (SFFTSpecCacheEntry*& head : qrvFFTConvolverSpecCache.lists)
        while (SFFTSpecCacheEntry* e = head)
        {
            head = e->next;
            freeEntry(e);
        }
}

int32_t qrvFFTSpecCacheFreeCount(int32_t order) noexcept
{
    if (order < 0 || order >= kFFTSpecCacheOrders) return 0;
    CAudioMutexGuard guard(qrvFFTConvolverSpecCache.mutex);
    int32_t n = 0;
    for (const SFFTSpecCacheEntry* e = qrvFFTConvolverSpecCache.lists[order]; e != nullptr; e = e->next)
        ++n;
    return n;
}

// Rounds the latency up to a power of two and starts the search at that block: 100 becomes 128,
// order 7, level 3. The clamp and the limit keep the level within 0 to 10. The segments array
// needs room for kLevelCount entries.
int32_t qrvFFTConvolverPlan(int32_t latency, uint32_t length, SFFTConvolverSegment* segments) noexcept
{
    if (length == 0 || latency > kFFTConvolverMaxLatency) return 0;
    latency = std::max(latency, kFFTConvolverMinLatency);
    int32_t order = 0;
    while ((1 << order) < latency)
        ++order;
    SPlanSearch s{};
    searchPlan(s, 0, order - 4, int64_t(length), 0.0);
    std::copy_n(s.best, s.bestCount, segments);
    return s.bestCount;
}

bool qrvFFTConvolverSetInit(SFFTConvolverSet* set, int32_t latency, const double* kernel,
                            uint32_t length) noexcept
{
    // Drops the pointers without destroying the convolvers, so a set in use has to go through
    // qrvFFTConvolverSetFree first.
    set->convolvers.clear();
    set->latency = 0;
    if (length == 0) return true;
    if (latency > kFFTConvolverMaxLatency)
    {
        qrvDeferredLog().postf("FFT convolver: latency %d above %d, no convolution", latency,
                               kFFTConvolverMaxLatency);
        return true;
    }
    SFFTConvolverSegment plan[kLevelCount];
    const int32_t count = qrvFFTConvolverPlan(latency, length, plan);
    // The cursor and the remaining count run on through the loop, so the convolvers must be built
    // in plan order to get their own taps.
    const double* taps = kernel;
    uint32_t remaining = length;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* c = qrvNew<SFFTConvolver>();
        if (c != nullptr && !set->convolvers.add(c))
        {
            qrvDelete(c);
            c = nullptr;
        }
        // A convolver half built is in the set already: freeing the set releases what it holds.
        if (c == nullptr ||
            !qrvFFTConvolverInit(c, plan[i].level + 4, plan[i].partitions, i == 0, &taps, &remaining))
        {
            qrvFFTConvolverSetFree(set);
            return false;
        }
    }
    // This is the rounded block, not the request: asking for 100 reports 128. A nonempty kernel
    // has at least one segment, so element 0 exists.
    set->latency = set->convolvers[0]->blockSize;
    return true;
}

void qrvFFTConvolverSetFree(SFFTConvolverSet* set) noexcept
{
    for (int32_t i = set->convolvers.count() - 1; i >= 0; --i)
    {
        qrvFFTConvolverFree(set->convolvers[i]);
        qrvDelete(set->convolvers[i]);
    }
    set->convolvers.clear();
    set->convolvers.storage().resize(0);
    set->latency = 0;
}

// Order matters: the first convolver overwrites the output and the others add to it. With more
// than one convolver the input must not overlap the output, or the later ones would read results
// instead of input.
void qrvFFTConvolverSetProcess(SFFTConvolverSet* set, const double* input, double* output,
                               int32_t count) noexcept
{
    for (SFFTConvolver* c : set->convolvers)
        qrvFFTConvolverProcess(c, input, output, count);
}

void qrvFFTConvolverSetPrime(SFFTConvolverSet* set) noexcept
{
    for (SFFTConvolver* c : set->convolvers)
        c->priming = 1;
}

// Loads the partition spectra and leaves the convolver ready to prime. Old buffers are released
// first, and a failure leaves the rest for qrvFFTConvolverFree.
bool qrvFFTConvolverInit(SFFTConvolver* c, int32_t order, int32_t partitions, bool copy,
                         const double** kernel, uint32_t* remaining) noexcept
{
    c->order = order;
    c->blockSize = 1 << order;
    c->partitionCount = partitions;
    const int32_t n = c->blockSize;
    // A transform spans two blocks, hence order + 1; a set-up already held is kept if it has that
    // size.
    if (c->setup != nullptr && int32_t(c->setup->order) != order + 1)
    {
        qrvFFTSpecCacheReturn(c->setup);
        c->setup = nullptr;
    }
    if (c->setup == nullptr) c->setup = qrvFFTSpecCacheGet(order + 1);
    if (c->setup == nullptr) return false;
    freeSamples(c->frame);
    freeSamples(c->transform);
    freeSamples(c->output);
    freeSamples(c->partitions);
    freeSamples(c->spectra);
    c->frame = allocSamples(2 * n);
    // The spectrum of 2n real samples has n + 1 complex bins, so buffers that hold one need 2n + 2
    // values.
    c->transform = allocSamples(2 * n + 2);
    c->output = allocSamples(2 * n + 2);
    c->partitions = allocSamples(partitions * qrvFFTConvolverSplitValues(n));
    c->spectra = allocSamples(partitions * qrvFFTConvolverSplitValues(n));
    if (c->frame == nullptr || c->transform == nullptr || c->output == nullptr || c->partitions == nullptr ||
        c->spectra == nullptr)
        return false;
    c->isCopy = copy ? 1 : 0;
    // Quad order only pays where the engine's split step makes it; the sum needs the AVX build then.
    c->quads = dspDispatchLevel() >= 4 && dspFftRealQuadsDirect(c->setup->spec) != 0 ? 1 : 0;
    c->dcSum = 0.0;
    // Scaling the taps once here spares a scaling pass on each processed block.
    const double scale = c->setup->scale;
    for (int32_t p = 0; p < partitions; ++p)
    {
        // The transform buffer is free until processing starts.
        double* h = c->transform;
        // With n = 64 and 100 taps left, two partitions take 64 and 36 taps. The zeros behind them
        // keep the first n outputs of the circular convolution free of wrapped terms.
        const uint32_t take = std::min<uint32_t>(*remaining, uint32_t(n));
        for (uint32_t k = 0; k < take; ++k)
            h[k] = (*kernel)[k] * scale;
        std::fill(h + take, h + 2 * n, 0.0);
        *kernel += take;
        *remaining -= take;
        if (c->quads != 0)
        {
            dspFftRealForwardQuads(h, h, c->setup->spec, c->setup->work);
            tileQuads(h, c->partitions, p, partitions, n);
        }
        else
        {
            dspFftRealForward(h, h, c->setup->spec, c->setup->work);
            qrvFFTConvolverTileSse2(h, c->partitions, p, partitions, n);
        }
        // DC sits at 2n in quad order and at 0 in the packed layout. The sum equals all taps
        // loaded here times the scale.
        c->dcSum += h[c->quads != 0 ? 2 * n : 0];
    }
    c->priming = 1;
    return true;
}

void qrvFFTConvolverFree(SFFTConvolver* c) noexcept
{
    freeSamples(c->output);
    freeSamples(c->partitions);
    freeSamples(c->spectra);
    freeSamples(c->transform);
    freeSamples(c->frame);
    qrvFFTSpecCacheReturn(c->setup);
    c->setup = nullptr;
}

namespace
{

// Sets the state that an endless run of x0 would have left. Its DC bin over 2n samples is x0 x 2n,
// or x0 / scale, and times dcSum that is x0 times the sum of the taps: 0.5 into taps summing to 2
// gives 1. The head needs no reset, as knownBlocks = 0 marks all ring slots as unused.
void prime(SFFTConvolver* c, double x0) noexcept
{
    const int32_t n = c->blockSize;
    c->firstSampleTerm = x0 / c->setup->scale;
    c->steadyOutput = c->firstSampleTerm * c->dcSum;
    c->countdown = n;
    c->knownBlocks = 0;
    std::fill(c->frame + n, c->frame + 2 * n, x0);
    std::fill(c->output, c->output + n, c->steadyOutput);
    c->priming = 0;
}

// output += y, two samples to a vector (the plain loop stays scalar at -O2).
void addSamples(double* output, const double* y, int32_t count) noexcept
{
    int32_t j = 0;
    for (; j + 4 <= count; j += 4)
    {
        _mm_storeu_pd(output + j, _mm_add_pd(_mm_loadu_pd(output + j), _mm_loadu_pd(y + j)));
        _mm_storeu_pd(output + j + 2, _mm_add_pd(_mm_loadu_pd(output + j + 2), _mm_loadu_pd(y + j + 2)));
    }
    for (; j < count; ++j)
        output[j] += y[j];
}

// Turns the full input block into the next n output samples. The frame holds the current block
// first and the previous one after it, so output 0 and tap 1 meet frame[2n - 1], the previous
// block's last sample, through the circular wrap.
void finishBlock(SFFTConvolver* c) noexcept
{
    const int32_t n = c->blockSize;
    const int32_t parts = c->partitionCount;
    if (c->quads != 0)
        dspFftRealForwardQuads(c->frame, c->transform, c->setup->spec, c->setup->work);
    else
        dspFftRealForward(c->frame, c->transform, c->setup->spec, c->setup->work);
    // The current block becomes the previous one.
    std::memcpy(c->frame + n, c->frame, size_t(n) * sizeof(double));
    // The new spectrum takes the oldest one's slot, in front of the others.
    c->head = c->head == 0 ? parts - 1 : c->head - 1;
    // The block just transformed counts as known. Its older half may be the constant that prime
    // wrote, which the transform has already taken in.
    c->knownBlocks = std::min(c->knownBlocks + 1, parts);
    // The engine's processor level decides for the tiling and the sum as for the transforms.
    if (c->quads != 0)
    {
        qrvFFTConvolverQuadSumAvx(c->transform, c->spectra, c->head, c->partitions, parts, c->knownBlocks,
                                  c->output, n);
    }
    else if (dspDispatchLevel() >= 4)
    {
        qrvFFTConvolverTileSumAvx(c->transform, c->spectra, c->head, c->partitions, parts, c->knownBlocks,
                                  c->output, n);
    }
    else
    {
        // The SSE2 sum reads the ring alone, so the new spectrum has to be tiled into its slot
        // before the sum runs.
        qrvFFTConvolverTileSse2(c->transform, c->spectra, c->head, parts, n);
        qrvFFTConvolverSumSse2(c->spectra, c->head, c->partitions, parts, c->knownBlocks, c->output, n);
    }
    // Blocks before the first sample were that sample throughout: a constant, whose spectrum is its
    // DC bin, first-sample term, alone.
    const double* dcBins = c->partitions + 2 * int64_t(n) * parts;
    double past = 0.0;
    // Partition k meets the block k blocks back. With 4 partitions and 1 known block, partitions 1
    // to 3 still meet the constant past, so their DC bins are added up.
    for (int32_t k = c->knownBlocks; k < parts; ++k)
        past += dcBins[2 * k];
    // Has to come after the sum has filled the output spectrum and before the inverse transform
    // replaces it with samples.
    if (c->knownBlocks < parts) c->output[c->quads != 0 ? 2 * n : 0] += c->firstSampleTerm * past;
    if (c->quads != 0)
        dspFftRealInverseQuads(c->output, c->output, c->setup->spec, c->setup->work);
    else
        dspFftRealInverse(c->output, c->output, c->setup->spec, c->setup->work);
    c->countdown = n;
}

} // namespace

// Works for calls of any length, as countdown carries the position over. With n = 16, a fresh call
// of 40 samples runs as 16, 16 and 8 and leaves countdown at 8, so the next call goes on at
// position 8. A call without samples leaves priming pending.
void qrvFFTConvolverProcess(SFFTConvolver* c, const double* input, double* output, int32_t count) noexcept
{
    if (count <= 0) return;
    if (c->priming != 0) prime(c, input[0]);
    const int32_t n = c->blockSize;
    while (count > 0)
    {
        const int32_t chunk = std::min(count, c->countdown);
        // Input goes in and output comes out at the same position, but the output belongs to the
        // previous block: this is the delay of one block.
        const int32_t p = n - c->countdown;
        std::memcpy(c->frame + p, input, size_t(chunk) * sizeof(double));
        const double* y = c->output + p;
        if (c->isCopy != 0)
            std::memcpy(output, y, size_t(chunk) * sizeof(double));
        else
            addSamples(output, y, chunk);
        // Runs after the copy above because finishBlock overwrites the output buffer. It also
        // resets countdown to n, so the chunk is subtracted only in the other case.
        if (chunk == c->countdown)
            finishBlock(c);
        else
            c->countdown -= chunk;
        input += chunk;
        output += chunk;
        count -= chunk;
    }
}

} // namespace qrv
