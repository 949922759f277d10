// The prepare pass: queues image layers that have no variant at the drawing scale yet, scales each
// once (on worker threads when the estimated work is large) and completes the waiting records.
#include <algorithm>
#include <cmath>
#include <new>

#include "Core/CLog.h"
#include "Other/CImageLayer.h"
#include "Platform/PlatPages.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// Size of a scaled variant along one axis, as the resampler makes it.
int64_t scaledExtent(double f, int32_t size, int32_t offset)
{
    // The offset is scaled along with the size and its whole part taken off again, so the fraction
    // the offset leaves can push the variant one pixel wider. With f = 1.5, size 5 and offset 1
    // this gives 9 - 1 = 8.
    const double span = f * double(size + offset) - std::floor(f * double(offset));
    // Dropping everything below 1/128 before rounding up keeps floating-point noise from adding a
    // pixel: a span of 10.004 becomes 1280 / 128 = 10, while 2.5 still becomes 3.
    return int64_t(std::ceil(std::trunc(128.0 * span) / 128.0));
}

} // namespace

CError* CWindowSharedData::CPrepareThread::run()
{
    // A worker holds no job list of its own; it takes jobs from the shared bucket until none is
    // left, so uneven layer sizes balance themselves.
    while (sharedData->runPrepareJob(bucket))
    {
    }
    return nullptr;
}

SLayerDraw* CWindowSharedData::takeLayerDraw()
{
    // Pages are added only when the free list is empty. A failed page leaves both lists as they
    // were and the caller gets null, which prepareLayerDraw accepts.
    if (freeDraws == nullptr)
    {
        void* block = qrvMemAlloc(uint64_t(sizeof(SLayerDraw)) * kLayerDrawPageSize);
        if (block == nullptr) return nullptr;
        if (!layerDrawPool.add(static_cast<SLayerDraw*>(block)))
        {
            qrvMemFree(block);
            return nullptr;
        }
        auto* page = static_cast<SLayerDraw*>(block);
        plat::prefaultWritable(page, sizeof(SLayerDraw) * size_t(kLayerDrawPageSize));
        for (int32_t i = 0; i < kLayerDrawPageSize; ++i)
            new (&page[i]) SLayerDraw();
        for (int32_t i = 0; i < kLayerDrawPageSize - 1; ++i)
            page[i].next = &page[i + 1];
        page[kLayerDrawPageSize - 1].next = nullptr;
        freeDraws = page;
    }
    SLayerDraw* record = freeDraws;
    freeDraws = record->next;
    record->next = usedDraws;
    // Records are pushed at the front, so the first one taken stays last. Remembering it lets
    // prepare hand back the whole list without walking it.
    if (usedDraws == nullptr) usedDrawsTail = record;
    usedDraws = record;
    return record;
}

CWindowSharedData::SPrepareBucket* CWindowSharedData::findBucket(double scale) const noexcept
{
    // Scales are compared exactly, so two that differ in the last bit get separate buckets and
    // separate variants.
    for (SPrepareBucket* bucket : prepareBuckets)
        if (bucket->scale == scale) return bucket;
    return nullptr;
}

CWindowSharedData::SPrepareBucket* CWindowSharedData::bucketFor(double scale)
{
    if (SPrepareBucket* known = findBucket(scale)) return known;
    SPrepareBucket* bucket = qrvNew<SPrepareBucket>();
    if (bucket == nullptr) return nullptr;
    bucket->scale = scale;
    if (!prepareBuckets.add(bucket))
    {
        qrvDelete(bucket);
        return nullptr;
    }
    return bucket;
}

void CWindowSharedData::prepareLayerDraw(SLayerDraw* record, CImageLayer* layer, const CColor* color,
                                         bool isOpacityAbsolute, double opacity, double scale)
{
    if (record == nullptr || layer == nullptr) return;
    // Encoded layers are completed at once from the layer itself, without a scaled variant or a
    // bucket.
    if (layer->isEncoded != 0)
    {
        CLinearBitmap::prepareLayerDraw(*record, *layer, color, isOpacityAbsolute, opacity);
        return;
    }
    SPrepareBucket* bucket = bucketFor(scale);
    if (bucket == nullptr)
    {
        // No memory for a bucket: scale here rather than lose the layer.
        CLinearBitmap::prepareLayerDraw(*record, *layer->getScaled(scale), color, isOpacityAbsolute, opacity);
        return;
    }
    // No pass runs now (main thread only), so the maps are read without the lock.
    if (auto* known = bucket->scaledLayers.find(layer))
    {
        CLinearBitmap::prepareLayerDraw(*record, *known->value, color, isOpacityAbsolute, opacity);
        return;
    }
    // A variant made beforehand (at load, or by an earlier window) needs no job.
    if (CImageLayer* made = layer->findScaled(scale))
    {
        CLinearBitmap::prepareLayerDraw(*record, *made, color, isOpacityAbsolute, opacity);
        return;
    }
    // The arguments wait in the record until a job completes it. The color is kept as a pointer,
    // so it must stay alive until prepare has run.
    record->pendingOpacity = opacity;
    record->pendingColor = color;
    record->pendingIsOpacityAbsolute = isOpacityAbsolute;
    auto* entry = bucket->pendingLayers.find(layer);
    if (entry == nullptr)
    {
        entry = bucket->pendingLayers.findOrInsert(layer);
        if (entry == nullptr)
        {
            CLinearBitmap::prepareLayerDraw(*record, *layer->getScaled(scale), color, isOpacityAbsolute,
                                            opacity);
            return;
        }
        // Counts layers, not records: three draws of one layer at one scale add three records to
        // one entry and raise the count by one.
        ++bucket->pendingCount;
    }
    if (!entry->value.add(record))
    {
        CLinearBitmap::prepareLayerDraw(*record, *layer->getScaled(scale), color, isOpacityAbsolute, opacity);
        return;
    }

    const int64_t w = layer->width;
    const int64_t h = layer->height;
    if (scale == layer->scale)
    {
        bucket->pixelCount += w * h;
    }
    else
    {
        // The factor is relative to the layer's own scale. A 100 x 40 layer of scale 2 without
        // offset, drawn at scale 1, has f = 0.5, giving 50 x 20 = 1000 pixels and a resample work
        // of 4000 times pixelFormat, because the larger of source and target counts.
        const double f = scale / layer->scale;
        const int64_t sw = scaledExtent(f, layer->width, layer->offsetX);
        const int64_t sh = scaledExtent(f, layer->height, layer->offsetY);
        bucket->pixelCount += sw * sh;
        bucket->resampleWork += std::max(w * h, sw * sh) * int64_t(layer->pixelFormat);
    }
}

int32_t CWindowSharedData::prepareWorkerCount(int32_t pendingCount, int64_t pixelCount, int64_t resampleWork,
                                              int32_t maxWorkers)
{
    // For example, 40000 pixels and a resample work of 160000 cost (1400000 + 2240000) * 1.25e-6 =
    // 4.55, rounded to 5; with 4 layers pending and at most 8 workers the result is 3.
    return prepareWorkersForCost(
        pendingCount, (35.0 * double(pixelCount) + 14.0 * double(resampleWork)) * 1.25e-6, maxWorkers);
}

int32_t CWindowSharedData::prepareWorkersForCost(int32_t pendingCount, double cost, int32_t maxWorkers)
{
    const double rounded = std::round(cost); // half away from zero
    int64_t workers = std::min<int64_t>(int64_t(pendingCount) - 1, int64_t(maxWorkers));
    // Compared as doubles first, so a huge cost is never converted to an integer it would not fit.
    if (rounded < double(workers)) workers = int64_t(rounded);
    return workers < 1 ? 0 : int32_t(workers);
}

void CWindowSharedData::lockPrepare()
{
    // Spinning is acceptable because the lock is held just for short map edits, never while a
    // layer is scaled.
    while (!prepareLock.tryLock())
        plat::cpuRelax();
}

bool CWindowSharedData::runPrepareJob(SPrepareBucket* bucket)
{
    lockPrepare();
    auto* entry = bucket->pendingLayers.first();
    if (entry == nullptr)
    {
        prepareLock.unlock();
        return false;
    }
    CImageLayer* layer = entry->key;
    // The entry leaves the map under the lock together with its records, so no other thread can
    // take the same layer.
    CArray<SLayerDraw*> records(std::move(entry->value));
    bucket->pendingLayers.remove(entry);
    // Tells whether another layer was waiting at this moment. With three layers and one thread the
    // calls return true, true, false, which saves a last call on an empty map.
    const bool more = bucket->pendingCount >= 2;
    --bucket->pendingCount;
    prepareLock.unlock();

    // Done without the lock; this is the costly step that workers run side by side.
    CImageLayer* variant = layer->getScaled(bucket->scale);
    prepareJobCount.fetch_add(1, std::memory_order_relaxed);

    lockPrepare();
    bool stored = bucket->scaledLayers.set(layer, variant);
    prepareLock.unlock();
    (void)stored; // without memory for the entry the layer is simply scaled again next time

    for (SLayerDraw* record : records)
        CLinearBitmap::prepareLayerDraw(*record, *variant, record->pendingColor,
                                        record->pendingIsOpacityAbsolute, record->pendingOpacity);
    return more;
}

void CWindowSharedData::prepare(int32_t maxWorkers)
{
    for (SPrepareBucket* bucket : prepareBuckets)
    {
        if (bucket->pendingCount <= 0) continue;
        const int32_t workers =
            prepareWorkerCount(bucket->pendingCount, bucket->pixelCount, bucket->resampleWork, maxWorkers);
        // The estimate belongs to this pass; left in place, it would inflate the worker count of
        // the next one.
        bucket->pixelCount = 0;
        bucket->resampleWork = 0;
        if (workers < 1)
        {
            while (runPrepareJob(bucket))
            {
            }
            continue;
        }
        CWorkerThreadPool group;
        for (int32_t i = 0; i < workers; ++i)
        {
            auto* task = new (std::nothrow) CPrepareThread(this, bucket);
            if (task == nullptr)
            {
                qrvLogf("Prepare pass: no memory for a worker task");
                continue;
            }
            if (CError* error = group.addTask(task)) qrvLogAndFreeError(error);
        }
        // Counts what the pool really holds, which is less than planned when a task could not be
        // made or added.
        prepareWorkerRuns += uint64_t(group.threadCount());
        for (int32_t i = 0; i < group.threadCount(); ++i)
            group.thread(i)->startTask();
        // The calling thread works too, which is why one worker fewer than the pending layers is
        // enough. It also drains the bucket when no worker could be created.
        while (runPrepareJob(bucket))
        {
        }
        // An empty bucket does not mean finished work: workers may still be scaling or filling
        // records, so the wait must come before the records are recycled below.
        if (CError* error = group.wait(false)) qrvLogAndFreeError(error);
        group.release();
    }
    if (usedDraws != nullptr)
    {
        // Splices the used list in front of the free one. The records keep their contents, but the
        // next takeLayerDraw may hand them out again.
        usedDrawsTail->next = freeDraws;
        freeDraws = usedDraws;
        usedDraws = nullptr;
        usedDrawsTail = nullptr;
    }
}

} // namespace qrv
