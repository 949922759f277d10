// The prepare pass on fresh knob-sized layers: the one-thread reference (maxWorkers 0), the
// renderer's default worker count and 8 workers, scaling from 2.0 to 1.0 and to 1.5.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Other/CImageLayer.h"
#include "UI/CWindowSharedData.h"

using namespace qrv;

namespace
{

// Times how long one window needs to scale a batch of queued layers, over several batch sizes,
// target scales and worker counts. Each iteration builds new layers and queues their draws with
// the clock paused, then times the prepare call alone. One CWindowSharedData serves all
// iterations, so its buckets are emptied before the layers are freed.
constexpr int32_t kKnobSide = 96; // a knob's layer at scale 2.0

std::vector<std::unique_ptr<CImageLayer>> makeLayers(int32_t count)
{
    std::vector<std::unique_ptr<CImageLayer>> layers;
    std::vector<uint8_t> px(size_t(kKnobSide) * kKnobSide * 4);
    for (int32_t n = 0; n < count; ++n)
    {
        // The n * 13 term shifts the byte pattern, and 13 is odd, so no two of up to 256 layers
        // hold the same pixels.
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t((i * 7 + size_t(n) * 13) ^ (i >> 5));
        auto layer = std::make_unique<CImageLayer>();
        CImageLayerData::setup(*layer, 0, kKnobSide, kKnobSide, 0, 0, 0, 0, 0, 4, -1, px.data(), 32, 2.0,
                               0.0);
        layer->rowData.setCount(int32_t(px.size()));
        std::memcpy(layer->rowData.data(), px.data(), px.size());
        layers.push_back(std::move(layer));
    }
    return layers;
}

int32_t defaultWorkers()
{
    // hardware_concurrency may report 0 when the count is unknown; the floor of 1 keeps the result
    // from becoming -1. 8 processors give ceil(2.96) - 1 = 2, and 24 or more give 8.
    const double processors = double(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(int32_t(std::ceil(processors * 0.37)), 9) - 1;
}

// Arguments: layer count, target scale x 10, worker setting (-1 = the renderer's default).
void BM_Prepare(benchmark::State& state)
{
    const int32_t count = int32_t(state.range(0));
    const double scale = double(state.range(1)) / 10.0;
    const int32_t workers = state.range(2) < 0 ? defaultWorkers() : int32_t(state.range(2));
    CWindowSharedData data;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto layers = makeLayers(count);
        for (auto& layer : layers)
            data.prepareLayerDraw(data.takeLayerDraw(), layer.get(), nullptr, true, 1.0, scale);
        state.ResumeTiming();
        data.prepare(workers);
        state.PauseTiming();
        for (CWindowSharedData::SPrepareBucket* bucket : data.prepareBuckets)
            bucket->scaledLayers.clear();
        layers.clear();
        state.ResumeTiming();
    }
    state.counters["workers"] = double(workers);
    state.counters["cores"] = double(std::thread::hardware_concurrency());
}

} // namespace

// Wall time is used because the calling thread's CPU time would leave out the workers.
BENCHMARK(BM_Prepare)
    ->ArgsProduct({{8, 64, 256}, {10, 15}, {0, -1, 8}})
    ->ArgNames({"layers", "scale10", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
