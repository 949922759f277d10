#include "Audio/DCDAW/CFFTConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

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

SFFTConvolverNode* takeNode(SFFTConvolverList& list) noexcept
{
    SFFTConvolverNode* n = list.head;
    if (n != nullptr)
    {
        list.head = n->next;
        if (list.head == nullptr) list.tail = nullptr;
        n->next = nullptr;
    }
    return n;
}

void appendNode(SFFTConvolverList& list, SFFTConvolverNode* n) noexcept
{
    n->next = nullptr;
    if (list.tail != nullptr)
        list.tail->next = n;
    else
        list.head = n;
    list.tail = n;
}

SFFTConvolverNode* newNode(int32_t values) noexcept
{
    auto* n = qrvNew<SFFTConvolverNode>();
    if (n == nullptr) return nullptr;
    n->buffer = allocSamples(values);
    if (n->buffer == nullptr)
    {
        qrvDelete(n);
        return nullptr;
    }
    return n;
}

void freeList(SFFTConvolverList& list) noexcept
{
    while (SFFTConvolverNode* n = takeNode(list))
    {
        freeSamples(n->buffer);
        qrvDelete(n);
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
    c->history = allocSamples(n);
    c->transform = allocSamples(2 * n);
    c->output = newNode(2 * n);
    if (c->history == nullptr || c->transform == nullptr || c->output == nullptr) return false;
    c->isCopy = copy ? 1 : 0;
    c->dcSum = 0.0;
    const double scale = c->setup->scale;
    for (int32_t p = 0; p < partitions; ++p)
    {
        SFFTConvolverNode* h = newNode(2 * n);
        if (h == nullptr) return false;
        appendNode(c->partitions, h);
        SFFTConvolverNode* a = newNode(2 * n);
        if (a == nullptr) return false;
        appendNode(c->accumulators, a);
        const uint32_t take = std::min<uint32_t>(*remaining, uint32_t(n));
        for (uint32_t k = 0; k < take; ++k)
            h->buffer[k] = (*kernel)[k] * scale;
        std::fill(h->buffer + take, h->buffer + 2 * n, 0.0);
        *kernel += take;
        *remaining -= take;
        dspFftRealForward(h->buffer, h->buffer, c->setup->spec, c->setup->work);
        c->dcSum += h->buffer[0];
    }
    c->priming = 1;
    return true;
}

void qrvFFTConvolverFree(SFFTConvolver* c) noexcept
{
    if (c->output != nullptr)
    {
        freeSamples(c->output->buffer);
        qrvDelete(c->output);
        c->output = nullptr;
    }
    freeList(c->freeNodes);
    freeList(c->partitions);
    freeList(c->accumulators);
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
    c->dcPriming = 1;
    c->countdown = n;
    std::fill(c->history, c->history + n, x0);
    std::fill(c->output->buffer, c->output->buffer + n, c->steadyOutput);
    for (SFFTConvolverNode* a = c->accumulators.head; a != nullptr; a = a->next)
        a->inUse = 0;
    c->priming = 0;
}

void finishBlock(SFFTConvolver* c) noexcept
{
    const int32_t n = c->blockSize;
    double* x = c->transform;
    dspFftRealForward(x, x, c->setup->spec, c->setup->work);
    SFFTConvolverNode* a = c->accumulators.head;
    for (SFFTConvolverNode* h = c->partitions.head; h != nullptr && a != nullptr; h = h->next, a = a->next)
    {
        if (a->inUse != 0)
        {
            // DC and Nyquist are real in the packed layout; the rest are N - 1 complex pairs.
            a->buffer[0] += h->buffer[0] * x[0];
            a->buffer[1] += h->buffer[1] * x[1];
            dspSpecMulAccComplex(x + 2, h->buffer + 2, a->buffer + 2, n - 1);
        }
        else
        {
            a->inUse = 1;
            dspSpecMulPerm(x, h->buffer, a->buffer, 2 * n);
        }
    }
    if (c->dcPriming != 0)
    {
        // The virtual constant past: its blocks reach accumulator i through every later partition.
        c->dcPriming = 0;
        double later = c->dcSum;
        a = c->accumulators.head;
        for (SFFTConvolverNode* h = c->partitions.head; h != nullptr && a != nullptr;
             h = h->next, a = a->next)
        {
            later -= h->buffer[0];
            if (h->next != nullptr) a->buffer[0] += c->firstSampleTerm * later;
        }
    }
    appendNode(c->freeNodes, c->output);
    c->output = takeNode(c->accumulators);
    dspFftRealInverse(c->output->buffer, c->output->buffer, c->setup->spec, c->setup->work);
    SFFTConvolverNode* fresh = takeNode(c->freeNodes);
    fresh->inUse = 0;
    appendNode(c->accumulators, fresh);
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
        for (int32_t j = 0; j < chunk; ++j)
        {
            prev[j] = hist[j];
            hist[j] = input[j];
            cur[j] = input[j];
        }
        const double* y = c->output->buffer + p;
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
