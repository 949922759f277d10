// The prepare pass: the worker estimate, the per-scale buckets, the record pool, and a stress run on
// the worker pool that must draw exactly what a one-thread run draws.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Core/CMemPool.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "UI/CWindowSharedData.h"

using namespace qrv;

namespace
{

using Bucket = CWindowSharedData::SPrepareBucket;

/// A raw (not yet encoded) one-byte-per-pixel layer stored at `scale`, with a pattern from `seed`.
std::unique_ptr<CImageLayer> makeLayer(int32_t w, int32_t h, double scale, uint32_t seed, int32_t x = 0,
                                       int32_t y = 0)
{
    auto layer = std::make_unique<CImageLayer>();
    std::vector<uint8_t> px(size_t(w) * size_t(h));
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < px.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const int32_t cx = int32_t(i % size_t(w)) - w / 2;
        const int32_t cy = int32_t(i / size_t(w)) - h / 2;
        const bool inside = cx * cx + cy * cy < (w * w) / 5;
        px[i] = inside ? uint8_t(160 + (state >> 27)) : uint8_t((state >> 24) & 0x1F);
    }
    CImageLayerData::setup(*layer, 0, w, h, x, y, 0, 0, 0, 1, -1, px.data(), 8, scale, 0.0);
    layer->rowData.setCount(int32_t(px.size()));
    std::memcpy(layer->rowData.data(), px.data(), px.size());
    return layer;
}

Bucket* bucketOf(CWindowSharedData& data, double scale)
{
    for (Bucket* bucket : data.prepareBuckets)
        if (bucket->scale == scale) return bucket;
    return nullptr;
}

SLayerDraw* queue(CWindowSharedData& data, CImageLayer& layer, double scale, double opacity = 1.0)
{
    SLayerDraw* record = data.takeLayerDraw();
    data.prepareLayerDraw(record, &layer, nullptr, true, opacity, scale);
    return record;
}

int32_t countList(const SLayerDraw* head)
{
    int32_t n = 0;
    for (; head != nullptr; head = head->next)
        ++n;
    return n;
}

std::atomic<uint64_t> gPrepareAllocs{0};
void countPrepareAlloc(uint64_t)
{
    gPrepareAllocs.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

TEST(PrepareWorkers, EstimateTable)
{
    struct Case
    {
        int32_t pending;
        int64_t pixels;
        int64_t work;
        int32_t maxWorkers;
        int32_t expected;
    };
    const Case cases[] = {
        {10, 400000, 1000000, 2, 2},   // the worked example on 8 processors
        {10, 400000, 1000000, 99, 9},  // bounded by pendingCount - 1
        {50, 400000, 1000000, 99, 35}, // bounded by the estimate
        {10, 400000, 1000000, 0, 0},   // maxWorkers 0: always the main thread
        {1, 4000000, 9000000, 8, 0},   // one layer never gets a worker
        {0, 0, 0, 8, 0},
        {5, 0, 28571, 8, 0}, // cost just below 0.5
        {5, 0, 28572, 8, 1}, // just above
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWindowSharedData::prepareWorkerCount(c.pending, c.pixels, c.work, c.maxWorkers),
                  c.expected)
            << c.pending << " " << c.pixels << " " << c.work << " " << c.maxWorkers;

    // Rounding of the estimate is half away from zero.
    EXPECT_EQ(CWindowSharedData::prepareWorkersForCost(2, 0.5, 1), 1);
    EXPECT_EQ(CWindowSharedData::prepareWorkersForCost(2, 0.4999, 1), 0);
    EXPECT_EQ(CWindowSharedData::prepareWorkersForCost(9, 2.5, 8), 3);
    EXPECT_EQ(CWindowSharedData::prepareWorkersForCost(2, 0.5, 0), 0);
}

TEST(PrepareQueue, CostMatchesTheVariantSize)
{
    struct Case
    {
        int32_t w, h, x, y;
        double layerScale, scale;
    };
    const Case cases[] = {{40, 30, 0, 0, 2.0, 1.0},
                          {41, 29, 3, -2, 2.0, 1.5},
                          {17, 23, 1, 5, 1.0, 2.0},
                          {64, 64, 0, 0, 2.0, 0.75}};
    for (const Case& c : cases)
    {
        CWindowSharedData data;
        auto layer = makeLayer(c.w, c.h, c.layerScale, 1, c.x, c.y);
        queue(data, *layer, c.scale);
        Bucket* bucket = bucketOf(data, c.scale);
        ASSERT_NE(bucket, nullptr);
        int32_t vw = 0, vh = 0, ox = 0, oy = 0;
        double sx = 0, sy = 0, step = 0;
        layer->getScaledGeometry(c.scale, vw, vh, ox, oy, sx, sy, step);
        EXPECT_EQ(bucket->pixelCount, int64_t(vw) * vh) << c.w << "x" << c.h << " at " << c.scale;
        EXPECT_EQ(bucket->resampleWork, std::max<int64_t>(int64_t(c.w) * c.h, int64_t(vw) * vh));
        data.prepare(0);
        // The record drawn is the variant the estimate described.
        EXPECT_EQ(data.freeDraws->width, vw);
        EXPECT_EQ(data.freeDraws->height, vh);
    }
}

TEST(PrepareQueue, LayerAtItsOwnScaleIsQueuedWithPixelCostOnly)
{
    CWindowSharedData data;
    auto layer = makeLayer(20, 10, 2.0, 2);
    queue(data, *layer, 2.0);
    Bucket* bucket = bucketOf(data, 2.0);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->pendingCount, 1);
    EXPECT_EQ(bucket->pixelCount, 200);
    EXPECT_EQ(bucket->resampleWork, 0);
}

TEST(PrepareQueue, OneVariantPerLayerAndScaleAcrossFrames)
{
    CWindowSharedData data;
    auto a = makeLayer(32, 32, 2.0, 3);
    auto b = makeLayer(24, 16, 2.0, 4);

    // Frame 1: a is drawn by three views, b by one.
    SLayerDraw* r1 = queue(data, *a, 1.0, 1.0);
    SLayerDraw* r2 = queue(data, *a, 1.0, 0.5);
    SLayerDraw* r3 = queue(data, *b, 1.0);
    SLayerDraw* r4 = queue(data, *a, 1.0, 0.25);
    Bucket* bucket = bucketOf(data, 1.0);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->pendingCount, 2);
    EXPECT_EQ(bucket->pixelCount, 3 * 16 * 16 + 12 * 8); // cost counts once per record
    EXPECT_EQ(r1->layer, nullptr);
    data.prepare(0);
    EXPECT_EQ(data.prepareJobCount.load(), 2u);
    CImageLayer* va = a->getScaled(1.0);
    EXPECT_EQ(r1->layer, va);
    EXPECT_EQ(r2->layer, va);
    EXPECT_EQ(r4->layer, va);
    EXPECT_EQ(r3->layer, b->getScaled(1.0));
    EXPECT_EQ(r2->opacity, qrvFixedOpacity(0.5));
    EXPECT_EQ(r4->opacity, qrvFixedOpacity(0.25));

    // Frame 2: the same layers at the same scale complete at once, without a job.
    SLayerDraw* again = queue(data, *a, 1.0);
    EXPECT_EQ(again->layer, va);
    EXPECT_EQ(bucket->pendingCount, 0);
    EXPECT_EQ(bucket->pixelCount, 0);
    data.prepare(0);
    EXPECT_EQ(data.prepareJobCount.load(), 2u);

    // Another scale is another bucket and another variant; scales a bit apart are apart.
    const double s = 1.5;
    const double sNext = std::nextafter(s, 2.0);
    queue(data, *a, s);
    queue(data, *a, sNext);
    EXPECT_EQ(data.prepareBuckets.count(), 3);
    data.prepare(0);
    EXPECT_EQ(data.prepareJobCount.load(), 4u);
}

TEST(PrepareQueue, LayersMadeAtTheirDrawingScaleAreNeverQueued)
{
    CWindowSharedData data;
    auto layer = makeLayer(16, 16, 2.0, 5);
    CImageLayer* variant = layer->getScaled(1.0); // encoded: made at its drawing scale
    ASSERT_EQ(variant->isEncoded, 1);
    SLayerDraw* record = queue(data, *variant, 1.0);
    EXPECT_EQ(record->layer, variant);
    EXPECT_EQ(data.prepareBuckets.count(), 0);
}

TEST(PrepareQueue, LayersWithAVariantMadeBeforehandCompleteWithoutAJob)
{
    CWindowSharedData data;
    auto layer = makeLayer(16, 12, 2.0, 6);
    // The variant the build would have made: encoded at scale 1, like the layer's own derivation.
    auto twin = makeLayer(16, 12, 2.0, 6);
    const CImageLayer& derived = *twin->getScaled(1.0);
    CImageLayer* made = qrvNew<CImageLayer>();
    made->scale = 1.0;
    made->width = derived.width;
    made->height = derived.height;
    made->pixelFormat = 1;
    made->isEncoded = 1;
    made->rowData.setCount(derived.rowsSize());
    std::memcpy(made->rowData.data(), derived.rows(), size_t(derived.rowsSize()));
    ASSERT_TRUE(layer->addVariant(made));

    SLayerDraw* record = queue(data, *layer, 1.0);
    EXPECT_EQ(record->layer, made);
    Bucket* bucket = bucketOf(data, 1.0);
    EXPECT_TRUE(bucket == nullptr || (bucket->pendingCount == 0 && bucket->pixelCount == 0));
    // Another scale has no such variant and is still scaled by a job.
    SLayerDraw* other = queue(data, *layer, 1.5);
    EXPECT_EQ(other->layer, nullptr);
    data.prepare(0);
    EXPECT_EQ(data.prepareJobCount.load(), 1u);
    EXPECT_EQ(record->layer, made);
    EXPECT_EQ(other->layer, layer->getScaled(1.5));
}

TEST(PreparePool, RecordsReturnInOneSplice)
{
    CWindowSharedData data;
    // Without any bucket the pass only returns the records.
    SLayerDraw* first = data.takeLayerDraw();
    SLayerDraw* second = data.takeLayerDraw();
    SLayerDraw* third = data.takeLayerDraw();
    EXPECT_EQ(data.usedDraws, third);
    EXPECT_EQ(data.usedDrawsTail, first);
    EXPECT_EQ(countList(data.usedDraws), 3);
    const int32_t freeBefore = countList(data.freeDraws);
    EXPECT_EQ(freeBefore + 3, CWindowSharedData::kLayerDrawPageSize);
    data.prepare(4);
    EXPECT_EQ(data.usedDraws, nullptr);
    EXPECT_EQ(data.usedDrawsTail, nullptr);
    EXPECT_EQ(data.freeDraws, third);
    EXPECT_EQ(third->next, second);
    EXPECT_EQ(first->next, data.freeDraws->next->next->next);
    EXPECT_EQ(countList(data.freeDraws), CWindowSharedData::kLayerDrawPageSize);

    // A frame larger than a page grows the pool by whole pages and gives every record back.
    for (int32_t i = 0; i < CWindowSharedData::kLayerDrawPageSize + 5; ++i)
        ASSERT_NE(data.takeLayerDraw(), nullptr);
    EXPECT_EQ(data.layerDrawPool.count(), 2);
    data.prepare(0);
    EXPECT_EQ(countList(data.freeDraws), 2 * CWindowSharedData::kLayerDrawPageSize);
}

TEST(PreparePool, WarmFramesAllocateNothingPerLayer)
{
    CWindowSharedData data;
    std::vector<std::unique_ptr<CImageLayer>> layers;
    for (uint32_t i = 0; i < 40; ++i)
        layers.push_back(makeLayer(12 + int32_t(i % 5), 10, 2.0, i));
    auto frame = [&]
    {
        for (auto& layer : layers)
        {
            queue(data, *layer, 1.0);
            queue(data, *layer, 1.5);
        }
        data.prepare(2);
    };
    frame(); // grows the pool, makes the buckets and the variants
    gPrepareAllocs.store(0);
    qrvMemSetSystemAllocHook(countPrepareAlloc);
    for (int i = 0; i < 3; ++i)
        frame();
    qrvMemSetSystemAllocHook(nullptr);
    EXPECT_EQ(gPrepareAllocs.load(), 0u);
    EXPECT_EQ(data.prepareJobCount.load(), 80u);
}

namespace
{

/// One pass's layers, some drawn by several records, at two scales; drawn afterwards into a canvas.
struct StressFrame
{
    std::vector<std::unique_ptr<CImageLayer>> layers;
    std::vector<std::pair<SLayerDraw*, int32_t>> records; // record, layer index
};

void buildFrame(CWindowSharedData& data, StressFrame& frame, uint32_t pass)
{
    constexpr int32_t kLayers = 20;
    for (int32_t i = 0; i < kLayers; ++i)
        frame.layers.push_back(makeLayer(40 + (i % 3) * 8, 40 + (i % 2) * 8, 2.0, pass * 97 + uint32_t(i)));
    for (int32_t i = 0; i < kLayers; ++i)
    {
        // Every third layer is shared by three views; all are drawn at both scales.
        const int32_t uses = i % 3 == 0 ? 3 : 1;
        for (int32_t u = 0; u < uses; ++u)
            for (double scale : {1.0, 1.5})
            {
                SLayerDraw* record = queue(data, *frame.layers[size_t(i)], scale, 1.0 - 0.2 * u);
                frame.records.emplace_back(record, i);
            }
    }
}

void drawFrame(const StressFrame& frame, CLinearBitmap& canvas)
{
    canvas.resize(320, 240, true);
    const SRect clip{0, 0, 320, 240};
    int32_t n = 0;
    for (const auto& [record, index] : frame.records)
    {
        canvas.drawLayer(*record, (n * 37) % 260, (n * 23) % 190, clip);
        ++n;
    }
}

} // namespace

TEST(PrepareStress, WorkersDrawExactlyWhatOneThreadDraws)
{
    CWindowSharedData threaded;
    CWindowSharedData reference;
    CLinearBitmap canvasThreaded;
    CLinearBitmap canvasReference;
    constexpr uint32_t kPasses = 200;
    uint64_t expectedJobs = 0;
    for (uint32_t pass = 0; pass < kPasses; ++pass)
    {
        StressFrame a;
        StressFrame b;
        buildFrame(threaded, a, pass);
        buildFrame(reference, b, pass);
        expectedJobs += a.layers.size() * 2;
        Bucket* big = bucketOf(threaded, 1.5);
        ASSERT_NE(big, nullptr);
        ASSERT_GE(
            CWindowSharedData::prepareWorkerCount(big->pendingCount, big->pixelCount, big->resampleWork, 8),
            2);

        threaded.prepare(8);
        reference.prepare(0);

        // Each layer was scaled once per scale; every record holds its layer's variant.
        ASSERT_EQ(threaded.prepareJobCount.load(), expectedJobs);
        for (const auto& [record, index] : a.records)
        {
            const CImageLayer& layer = *a.layers[size_t(index)];
            ASSERT_TRUE(record->layer == layer.variants[0] || record->layer == layer.variants[1]);
            ASSERT_EQ(layer.variants.count(), 2);
        }
        for (Bucket* bucket : threaded.prepareBuckets)
        {
            ASSERT_EQ(bucket->pendingCount, 0);
            ASSERT_TRUE(bucket->pendingLayers.empty());
        }
        // All records came back.
        ASSERT_EQ(threaded.usedDraws, nullptr);
        ASSERT_EQ(countList(threaded.freeDraws), CWindowSharedData::kLayerDrawPageSize);

        drawFrame(a, canvasThreaded);
        drawFrame(b, canvasReference);
        ASSERT_EQ(std::memcmp(canvasThreaded.pixels, canvasReference.pixels,
                              size_t(canvasThreaded.stride) * size_t(canvasThreaded.height)),
                  0)
            << "pass " << pass;

        ASSERT_GT(threaded.prepareWorkerRuns, 0u);
        ASSERT_EQ(reference.prepareWorkerRuns, 0u);

        // The buckets key their variants by layer identity: these layers go now, so forget them.
        for (CWindowSharedData* data : {&threaded, &reference})
            for (Bucket* bucket : data->prepareBuckets)
                bucket->scaledLayers.clear();
    }
}
