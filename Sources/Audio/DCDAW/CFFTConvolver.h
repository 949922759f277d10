#pragma once
// Non-uniformly partitioned FFT convolution of long FIR kernels, and the process-wide cache of FFT
// set-ups that the convolvers share.
//
// A set splits the kernel into segments of growing block size; each segment is a uniformly
// partitioned overlap-save convolver. The set has the latency of its first block. A convolver
// primes itself as if its input had always been its first sample, so a signal with an offset
// starts without a transient.
//
// Threads: a set is built and freed on any thread (building allocates and takes the cache mutex);
// processing allocates nothing and takes no lock, and runs on one thread at a time.
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"

namespace qrv
{

struct DspFftRealSpec;

/// Latency bounds of a set: requests below are raised, above there is no plan.
constexpr int32_t kFFTConvolverMinLatency = 16;
constexpr int32_t kFFTConvolverMaxLatency = 16384;
/// Orders kept by the cache.
constexpr int32_t kFFTSpecCacheOrders = 30;

/// One real-FFT set-up of 2^order points with its own work buffer. Used by one convolver at a time.
struct SFFTSpecCacheEntry
{
    uint32_t order = 0;
    uint32_t length = 0;
    double scale = 0.0;
    SFFTSpecCacheEntry* next = nullptr;
    DspFftRealSpec* spec = nullptr;
    void* specStorage = nullptr;
    uint8_t* work = nullptr;
};

/// Free entries per order, under one recursive mutex.
struct SFFTSpecCache
{
    std::recursive_mutex mutex;
    SFFTSpecCacheEntry* lists[kFFTSpecCacheOrders] = {};
};

extern SFFTSpecCache qrvFFTConvolverSpecCache;

/// An entry of that order (1 to 29), cached or new; null when out of memory or for another order.
SFFTSpecCacheEntry* qrvFFTSpecCacheGet(int32_t order) noexcept;
/// Puts an entry back on its order's list (null is ignored).
void qrvFFTSpecCacheReturn(SFFTSpecCacheEntry* entry) noexcept;
/// Frees every entry on the lists (module unload; tests).
void qrvFFTSpecCacheEmpty() noexcept;
/// Entries waiting on the list of an order.
int32_t qrvFFTSpecCacheFreeCount(int32_t order) noexcept;

/// One uniformly partitioned segment of a set.
struct SFFTConvolver
{
    /// 1: prime from the first sample of the next process call. The owner may set it to restart.
    uint32_t priming = 0;
    int32_t order = 0;
    int32_t blockSize = 0;
    int32_t partitionCount = 0;
    SFFTSpecCacheEntry* setup = nullptr;
    double firstSampleTerm = 0.0;
    double steadyOutput = 0.0;
    double dcSum = 0.0;
    /// Time samples [current block, previous block]; the input is written into it once.
    double* frame = nullptr;
    /// The forward transform of the frame (2N + 2 values), read into `spectra`.
    double* transform = nullptr;
    /// Time-domain output of the running block (its first N values of 2N + 2).
    double* output = nullptr;
    int32_t countdown = 0;
    /// Partition spectra, scaled by 1 / 2N, partition i in slot i, tiled (CFFTConvolverSum.h).
    double* partitions = nullptr;
    /// Input spectra, a ring of tiled slots whose newest is at `head`: the block i blocks back is in
    /// slot head + i. The output spectrum is their products with the partitions summed in one pass,
    /// so no per-partition accumulator is kept.
    double* spectra = nullptr;
    int32_t head = 0;
    /// Entries of `spectra` that hold input since priming; the older ones stand for the constant past.
    int32_t knownBlocks = 0;
    /// The first convolver of a set writes its output, the others add to it.
    uint8_t isCopy = 0;
    /// Spectra in the engine's quad order where its build makes it directly, else packed and tiled.
    uint8_t quads = 0;
};

/// The segments of one kernel in order. Fresh sets are empty.
struct SFFTConvolverSet
{
    CArray<SFFTConvolver*> convolvers;
    /// Samples by which the output follows the input (the first block); 0 for an empty set.
    int32_t latency = 0;
};

/// One segment of a plan: block size 16 << level, `partitions` partitions.
struct SFFTConvolverSegment
{
    int32_t level;
    int32_t partitions;
};

/// The plan of least modelled cost for a kernel of `length` taps at a latency (clamped up to 16).
/// Returns the number of segments written (at most 11); 0 for an empty kernel or a latency above
/// 16384.
int32_t qrvFFTConvolverPlan(int32_t latency, uint32_t length, SFFTConvolverSegment* segments) noexcept;

/// Plans and builds the convolvers of a fresh set for the kernel. Latencies below 16 are raised to
/// 16; above 16384 the set stays empty and a deferred log line says so. Returns false when memory
/// ran out (the set is then freed and empty).
bool qrvFFTConvolverSetInit(SFFTConvolverSet* set, int32_t latency, const double* kernel,
                            uint32_t length) noexcept;
/// Destroys every convolver (last first) and empties the set.
void qrvFFTConvolverSetFree(SFFTConvolverSet* set) noexcept;
/// Runs every convolver of the set over the block: the output is written, never read first.
/// Nothing is written for an empty set.
void qrvFFTConvolverSetProcess(SFFTConvolverSet* set, const double* input, double* output,
                               int32_t count) noexcept;
/// Sets the priming flag of every convolver of the set.
void qrvFFTConvolverSetPrime(SFFTConvolverSet* set) noexcept;

/// Prepares a fresh convolver for blocks of 2^order and takes the next 2^order x partitions taps
/// (advancing kernel, reducing remaining; missing taps are zeros). False when memory ran out.
bool qrvFFTConvolverInit(SFFTConvolver* c, int32_t order, int32_t partitions, bool copy,
                         const double** kernel, uint32_t* remaining) noexcept;
/// Consumes count input samples and writes (first of a set) or adds count output samples.
void qrvFFTConvolverProcess(SFFTConvolver* c, const double* input, double* output, int32_t count) noexcept;
/// Releases nodes and buffers and returns the set-up to the cache.
void qrvFFTConvolverFree(SFFTConvolver* c) noexcept;

} // namespace qrv
