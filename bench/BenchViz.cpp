// The meter module per sample beside a scalar loop of its level formula, and the collector's
// addData plus writeVizData per record.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CModMeter.h"
#include "Core/CWriteSeqBuffer.h"
#include "Platform/PlatFloatMode.h"

namespace
{

using namespace qrv;

// Samples in one process call. The ns/sample counters multiply by it as well, so the figures stay
// per sample if it changes.
constexpr uint32_t kBlock = 512;

std::unique_ptr<CAudioParamStorage> storage(double value)
{
    auto s = std::make_unique<CAudioParamStorage>();
    s->setFormat(1, kParamDataFloat, 0, 0);
    s->setDefaults(&value, 1, nullptr);
    return s;
}

// Builds a one-input meter by hand, runs a single full update, and times nothing but process on
// the same sine block over and over. The two callers differ just in the last parameter value.
void runMeter(benchmark::State& state, bool loudness)
{
    CAudioBufferPool pool;
    qrvAudioBufferPoolInit(&pool);
    SAudioBufferSlot* slot = qrvAudioBufferPoolGetSlot(&pool, 0);
    SAudioChannel in;
    in.buffer = qrvAudioBufferAllocSamples(slot, kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        in.buffer[i] = 0.8 * std::sin(0.031 * i);
    SAudioChannel* inSlot = &in;
    // Declared outside the inner scope because the meter keeps raw pointers to these storages in
    // its slots; they have to outlive it.
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
    {
        // The enclosing scope destroys the meter before its input buffer is released and the pool
        // cleared below.
        CModMeterModule meter;
        meter.bufferPool = &pool;
        meter.slotTable = slot;
        meter.inputs[0] = &inSlot;
        meter.inputCount = 1;
        meter.sampleRate = 48000.0;
        meter.blockLength = kBlock;
        const double values[11] = {1.0, 0.3, 1.0, 1.0, 0.0, 0.5, 1.0, 0.3, 0.5, 0.0, loudness ? 1.0 : 0.0};
        for (int i = 0; i < 11; ++i)
        {
            storages.push_back(storage(values[i]));
            meter.slots[i] = storages.back().get();
        }
        meter.init();
        // Set for this one update and cleared before the timed loop, which calls process without
        // any further update.
        meter.fullUpdate = 1;
        meter.update();
        meter.fullUpdate = 0;
        plat::CDenormalGuard guard;
        for (auto _ : state)
        {
            meter.process();
            benchmark::DoNotOptimize(meter.stats.o);
        }
        // Rate plus invert yields elapsed seconds divided by samples, printed with an SI prefix.
        // For example, 100 iterations are 51200 samples; if they take 512 us the counter is 1e-8,
        // shown as 10n.
        state.counters["ns/sample"] =
            benchmark::Counter(double(kBlock) * double(state.iterations()),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    qrvAudioBufferRelease(in.buffer);
    qrvAudioBufferPoolClear(&pool);
}

void BM_MeterLevel(benchmark::State& state)
{
    runMeter(state, false);
}

void BM_MeterLoudness(benchmark::State& state)
{
    runMeter(state, true);
}

/// The level formula alone: smoothed power with release and the sub-block peak, no hold (a recursion,
/// so the compiler cannot vectorise it either).
void BM_MeterLevelScalar(benchmark::State& state)
{
    std::vector<double> x(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        x[i] = 0.8 * std::sin(0.031 * i);
    // These live outside the timed loop, so each block continues from the previous block's level,
    // as a running meter would.
    double sx = 0, o = 0, m = 0;
    const double a1 = 0.001, a2 = 0.0005;
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const double p = x[i] * x[i];
            m = std::max(m, p);
            sx += (p - sx) * a1;
            // Rises are taken over at once, falls are slowed by a2. From zero, p = 0.5 gives sx =
            // 0.0005 and o follows to 0.0005; with p = 0 next, sx drops to 0.0004995 and o covers
            // just 0.0005 of that gap.
            if (sx > o)
                o = sx;
            else
                o += (sx - o) * a2;
            m = std::max(m, o);
        }
        benchmark::DoNotOptimize(m);
        m = o;
    }
    state.counters["ns/sample"] =
        benchmark::Counter(double(kBlock) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// One meter record through addData, then its share of a writeVizData of 64 records.
void BM_VizAddDataAndWrite(benchmark::State& state)
{
    auto* env = new CAudioEnv();
    auto* viz = new CAudioVizCollector();
    viz->bind(env, nullptr);
    SVizSlot* slot = viz->getSlot(CString("modMeter"));
    viz->addSlotListener(slot);
    viz->runPendingUpdate();
    CWriteSeqBuffer out;
    int n = 0;
    for (auto _ : state)
    {
        auto* r = new CAudioVizDataMeter();
        r->value1 = 0.5;
        viz->addData(slot, r);
        // One iteration in 64 also pays for a write, so the reported time is one addData plus a
        // 64th of writeVizData.
        if (++n == 64)
        {
            out.reset();
            benchmark::DoNotOptimize(viz->writeVizData(out, 30.0));
            n = 0;
        }
    }
    // The collector was bound to env, so it goes first.
    delete viz;
    delete env;
}

} // namespace

BENCHMARK(BM_MeterLevel);
BENCHMARK(BM_MeterLoudness);
BENCHMARK(BM_MeterLevelScalar);
BENCHMARK(BM_VizAddDataAndWrite);
