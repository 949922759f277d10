#include "Audio/DCDAW/CFFTConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "Audio/CAudioThreadMark.h"
#include "Core/CDeferredLog.h"
#include "Core/CMemPool.h"
#include "Core/CStartupSteps.h"
#include "dsp/fft/DspFft.h"

namespace qrv
{

SFFTSpecCache qrvFFTConvolverSpecCache;

namespace
{

constexpr int32_t kLevelCount = 11;

// Modelled cost of a segment at a level, and of each of its partitions (measured per sample).
constexpr double kSegmentCost[kLevelCount] = {0.00024855,  0.000220029, 0.000214842, 0.000269852,
                                              0.000291851, 0.000307456, 0.000388251, 0.000484103,
                                              0.000509724, 0.000617706, 0.000698987};
constexpr double kPartitionCost[kLevelCount] = {7.8898e-05, 6.8457e-05, 6.4779e-05, 6.684e-05,
                                                6.5163e-05, 6.3092e-05, 4.6687e-05, 5.0455e-05,
                                                5.2838e-05, 5.5967e-05, 7.1091e-05};

// Sample buffers on a 64-byte boundary, with the pool block's address just before them.
double* allocSamples(int64_t count) noexcept
{
    void* raw = qrvMemAlloc(uint64_t(count) * sizeof(double) + 64);
    if (raw == nullptr) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 8 + 63) & ~uintptr_t(63);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<double*>(aligned);
}

void freeSamples(double*& p) noexcept
{
    if (p != nullptr) qrvMemFree(reinterpret_cast<void**>(p)[-1]);
    p = nullptr;
}

void freeEntry(SFFTSpecCacheEntry* e) noexcept
{
    if (e->specStorage != nullptr) qrvMemFree(e->specStorage);
    if (e->work != nullptr) qrvMemFree(e->work);
    qrvDelete(e);
}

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

// A table of `count` buffers of `values` samples each; null entries where memory ran out, the
// table itself null when it could not be had.
double** allocTable(int32_t count, int64_t values) noexcept
{
    auto** t = static_cast<double**>(qrvMemAlloc(uint64_t(count) * sizeof(double*)));
    if (t == nullptr) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        t[i] = allocSamples(values);
    return t;
}

void freeTable(double**& t, int32_t count) noexcept
{
    if (t == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        freeSamples(t[i]);
    qrvMemFree(t);
    t = nullptr;
}

// Spectra of the products are kept split: DC and Nyquist first, as in the packed layout, then the
// bins 1 to n - 1 two by two as (re, re, im, im), the last pair padded with a zero bin. The sum of
// products then needs no shuffles: 6 operations a bin instead of 9.
constexpr int64_t splitValues(int32_t n)
{
    return 2 * int64_t(n) + 2;
}

void toSplit(const double* packed, double* split, int32_t n) noexcept
{
    split[0] = packed[0];
    split[1] = packed[1];
    const int64_t pairs = n / 2;
    for (int64_t j = 0; j < pairs; ++j)
    {
        const __m128d a = _mm_load_pd(packed + 2 + 4 * j);
        const __m128d b = j + 1 < pairs ? _mm_load_pd(packed + 4 + 4 * j) : _mm_setzero_pd();
        _mm_store_pd(split + 2 + 4 * j, _mm_unpacklo_pd(a, b));
        _mm_store_pd(split + 4 + 4 * j, _mm_unpackhi_pd(a, b));
    }
}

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
            const int32_t n = partitionsFor(remaining);
            s.current[depth] = {level, n};
            finishPlan(s, depth + 1, cost + n * kPartitionCost[level]);
        }
    }
}

} // namespace

// The set-ups are freed before the memory pools go.
QRV_STARTUP_STEP(g_stepFftSpecCache, kStepFftWorkTables, "FFT convolver set-up cache", nullptr, emptyCache);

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

void qrvFFTSpecCacheReturn(SFFTSpecCacheEntry* entry) noexcept
{
    if (entry == nullptr) return;
    CAudioMutexGuard guard(qrvFFTConvolverSpecCache.mutex);
    SFFTSpecCacheEntry*& head = qrvFFTConvolverSpecCache.lists[entry->order];
    entry->next = head;
    head = entry;
}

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

bool qrvFFTConvolverInit(SFFTConvolver* c, int32_t order, int32_t partitions, bool copy,
                         const double** kernel, uint32_t* remaining) noexcept
{
    c->order = order;
    c->blockSize = 1 << order;
    c->partitionCount = partitions;
    const int32_t n = c->blockSize;
    if (c->setup != nullptr && int32_t(c->setup->order) != order + 1)
    {
        qrvFFTSpecCacheReturn(c->setup);
        c->setup = nullptr;
    }
    if (c->setup == nullptr) c->setup = qrvFFTSpecCacheGet(order + 1);
    if (c->setup == nullptr) return false;
    freeSamples(c->history);
    freeSamples(c->transform);
    freeSamples(c->output);
    c->history = allocSamples(n);
    c->transform = allocSamples(2 * n);
    c->output = allocSamples(2 * n);
    c->partitions = allocTable(partitions, splitValues(n));
    c->spectra = allocTable(partitions, splitValues(n));
    if (c->history == nullptr || c->transform == nullptr || c->output == nullptr ||
        c->partitions == nullptr || c->spectra == nullptr)
        return false;
    c->isCopy = copy ? 1 : 0;
    c->dcSum = 0.0;
    const double scale = c->setup->scale;
    for (int32_t p = 0; p < partitions; ++p)
    {
        if (c->partitions[p] == nullptr || c->spectra[p] == nullptr) return false;
        // The transform buffer is free until processing starts.
        double* h = c->transform;
        const uint32_t take = std::min<uint32_t>(*remaining, uint32_t(n));
        for (uint32_t k = 0; k < take; ++k)
            h[k] = (*kernel)[k] * scale;
        std::fill(h + take, h + 2 * n, 0.0);
        *kernel += take;
        *remaining -= take;
        dspFftRealForward(h, h, c->setup->spec, c->setup->work);
        toSplit(h, c->partitions[p], n);
        c->dcSum += h[0];
    }
    c->priming = 1;
    return true;
}

void qrvFFTConvolverFree(SFFTConvolver* c) noexcept
{
    freeSamples(c->output);
    freeTable(c->partitions, c->partitionCount);
    freeTable(c->spectra, c->partitionCount);
    freeSamples(c->transform);
    freeSamples(c->history);
    qrvFFTSpecCacheReturn(c->setup);
    c->setup = nullptr;
}

namespace
{

void prime(SFFTConvolver* c, double x0) noexcept
{
    const int32_t n = c->blockSize;
    c->firstSampleTerm = x0 / c->setup->scale;
    c->steadyOutput = c->firstSampleTerm * c->dcSum;
    c->countdown = n;
    c->knownBlocks = 0;
    std::fill(c->history, c->history + n, x0);
    std::fill(c->output, c->output + n, c->steadyOutput);
    c->priming = 0;
}

// One pair of bins of the sum, back in the packed layout (the padding bin of the last pair dropped).
inline void storePair(double* y, int64_t j, int64_t pairs, __m128d re, __m128d im) noexcept
{
    _mm_store_pd(y + 2 + 4 * j, _mm_unpacklo_pd(re, im));
    if (j + 1 < pairs) _mm_store_pd(y + 4 + 4 * j, _mm_unpackhi_pd(re, im));
}

// y = sum over k < count of x_k h_k: split spectra x_k and h_k, the sum y in the packed layout of
// 2n values. Four pairs of bins stay in registers across all the products, so each spectrum is read
// once and y written once.
void mulSum(double* const* x, double* const* h, int32_t count, double* y, int32_t n) noexcept
{
    double dc = 0.0, nyquist = 0.0;
    for (int32_t k = 0; k < count; ++k)
    {
        dc += x[k][0] * h[k][0];
        nyquist += x[k][1] * h[k][1];
    }
    y[0] = dc;
    y[1] = nyquist;
    const int64_t pairs = n / 2;
    int64_t j = 0;
    for (; j + 4 <= pairs; j += 4)
    {
        __m128d re[4], im[4];
        for (int q = 0; q < 4; ++q)
            re[q] = im[q] = _mm_setzero_pd();
        for (int32_t k = 0; k < count; ++k)
        {
            const double* xs = x[k] + 2 + 4 * j;
            const double* hs = h[k] + 2 + 4 * j;
            for (int q = 0; q < 4; ++q)
            {
                const __m128d xr = _mm_load_pd(xs + 4 * q), xi = _mm_load_pd(xs + 4 * q + 2);
                const __m128d hr = _mm_load_pd(hs + 4 * q), hi = _mm_load_pd(hs + 4 * q + 2);
                re[q] = _mm_sub_pd(_mm_add_pd(re[q], _mm_mul_pd(xr, hr)), _mm_mul_pd(xi, hi));
                im[q] = _mm_add_pd(_mm_add_pd(im[q], _mm_mul_pd(xr, hi)), _mm_mul_pd(xi, hr));
            }
        }
        for (int q = 0; q < 4; ++q)
            storePair(y, j + q, pairs, re[q], im[q]);
    }
    for (; j < pairs; ++j)
    {
        __m128d re = _mm_setzero_pd(), im = re;
        for (int32_t k = 0; k < count; ++k)
        {
            const double* xs = x[k] + 2 + 4 * j;
            const double* hs = h[k] + 2 + 4 * j;
            const __m128d xr = _mm_load_pd(xs), xi = _mm_load_pd(xs + 2);
            const __m128d hr = _mm_load_pd(hs), hi = _mm_load_pd(hs + 2);
            re = _mm_sub_pd(_mm_add_pd(re, _mm_mul_pd(xr, hr)), _mm_mul_pd(xi, hi));
            im = _mm_add_pd(_mm_add_pd(im, _mm_mul_pd(xr, hi)), _mm_mul_pd(xi, hr));
        }
        storePair(y, j, pairs, re, im);
    }
}

void finishBlock(SFFTConvolver* c) noexcept
{
    const int32_t n = c->blockSize;
    const int32_t parts = c->partitionCount;
    dspFftRealForward(c->transform, c->transform, c->setup->spec, c->setup->work);
    // The new spectrum takes the oldest one's place in front.
    double* oldest = c->spectra[parts - 1];
    std::memmove(c->spectra + 1, c->spectra, size_t(parts - 1) * sizeof(double*));
    c->spectra[0] = oldest;
    toSplit(c->transform, oldest, n);
    c->knownBlocks = std::min(c->knownBlocks + 1, parts);
    mulSum(c->spectra, c->partitions, c->knownBlocks, c->output, n);
    // Blocks before the first sample were that sample throughout: a constant, whose spectrum is its
    // DC bin, first-sample term, alone.
    double past = 0.0;
    for (int32_t k = c->knownBlocks; k < parts; ++k)
        past += c->partitions[k][0];
    if (c->knownBlocks < parts) c->output[0] += c->firstSampleTerm * past;
    dspFftRealInverse(c->output, c->output, c->setup->spec, c->setup->work);
    c->countdown = n;
}

} // namespace

void qrvFFTConvolverProcess(SFFTConvolver* c, const double* input, double* output, int32_t count) noexcept
{
    if (count <= 0) return;
    if (c->priming != 0) prime(c, input[0]);
    const int32_t n = c->blockSize;
    while (count > 0)
    {
        const int32_t chunk = std::min(count, c->countdown);
        const int32_t p = n - c->countdown;
        double* hist = c->history + p;
        double* cur = c->transform + p;
        double* prev = c->transform + n + p;
        const size_t bytes = size_t(chunk) * sizeof(double);
        std::memcpy(prev, hist, bytes);
        std::memcpy(hist, input, bytes);
        std::memcpy(cur, input, bytes);
        const double* y = c->output + p;
        if (c->isCopy != 0)
            std::memcpy(output, y, size_t(chunk) * sizeof(double));
        else
            for (int32_t j = 0; j < chunk; ++j)
                output[j] += y[j];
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
