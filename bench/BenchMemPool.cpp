// Allocate/free pairs through the pools and through malloc, one and four threads, in one run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Core/CMemPool.h"

namespace
{
// Each iteration holds 64 blocks at once, eight of each size, before it frees the first one.
constexpr int kBatch = 64;
// The loops pick a size with i & 7, so the table must keep exactly eight entries.
const uint64_t kSizes[8] = {16, 24, 48, 64, 100, 256, 512, 1024};

void poolPairs(benchmark::State& state)
{
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = qrv::qrvMemAlloc(kSizes[i & 7]);
        benchmark::DoNotOptimize(blocks);
        // Blocks go back in reverse order, last allocated first. mallocPairs uses the same order,
        // so both cases see one pattern.
        for (int i = kBatch - 1; i >= 0; --i)
            qrv::qrvMemFree(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void mallocPairs(benchmark::State& state)
{
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
            blocks[i] = std::malloc(kSizes[i & 7]);
        benchmark::DoNotOptimize(blocks);
        for (int i = kBatch - 1; i >= 0; --i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
} // namespace

// UseRealTime bases the rate on wall-clock time, which matters with four threads.
BENCHMARK(poolPairs)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(mallocPairs)->Threads(1)->Threads(4)->UseRealTime();
