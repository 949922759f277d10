/*
 * Keeps freed malloc blocks in one process-wide table and hands them out again for requests of the
 * same rounded size. allocKeptBuffer rounds the size, tries the table and falls back to malloc;
 * freeKeptBuffer rounds the same way and offers the block back, freeing it if refused. Taking and
 * keeping give up when the lock is busy, while releasing and counting wait for it.
 */
#include "Platform/PlatBlockCache.h"

#include <cstdlib>

#include "Platform/PlatLocks.h"

namespace qrv::plat
{
namespace
{
#if !QRV_POOL_SYSTEM_ALLOC
// The age is the clock value when the block was kept, so a larger age is more recent.
struct SKeptAllocation
{
    void* allocation = nullptr;
    uint64_t bytes = 0;
    uint64_t age = 0;
};

// Entries 0 to count - 1 are live and in no particular order; bytes is the sum of their sizes. The
// lock guards every field.
struct SKeptAllocations
{
    CUnfairLock lock;
    uint64_t bytes = 0;
    uint64_t clock = 0;
    int count = 0;
    SKeptAllocation entries[kKeptAllocationSlots] = {};
};

constinit SKeptAllocations g_kept;
#endif
} // namespace

uint64_t roundedAllocationBytes(uint64_t bytes) noexcept
{
#if QRV_POOL_SYSTEM_ALLOC
    return bytes;
#else
    // 300 becomes 512, and 65537 becomes 69632, which is 17 steps of 4096. The mask works because
    // both steps are powers of two.
    const uint64_t step = bytes <= 65536 ? 256 : 4096;
    if (bytes > UINT64_MAX - step) return 0;
    return (bytes + step - 1) & ~(step - 1);
#endif
}

void* takeKeptAllocation(uint64_t bytes) noexcept
{
#if QRV_POOL_SYSTEM_ALLOC
    (void)bytes;
    return nullptr;
#else
    SKeptAllocations& kept = g_kept;
    if (!kept.lock.tryLock()) return nullptr;
    // The most recent of a size: its pages are the likeliest still in the caches.
    int found = -1;
    for (int i = 0; i < kept.count; ++i)
        if (kept.entries[i].bytes == bytes && (found < 0 || kept.entries[i].age > kept.entries[found].age))
            found = i;
    void* allocation = nullptr;
    if (found >= 0)
    {
        allocation = kept.entries[found].allocation;
        kept.bytes -= bytes;
        // The last entry fills the gap, which is why recency is read from age and not from
        // position.
        kept.entries[found] = kept.entries[--kept.count];
    }
    kept.lock.unlock();
    return allocation;
#endif
}

bool keepAllocation(void* allocation, uint64_t bytes) noexcept
{
#if QRV_POOL_SYSTEM_ALLOC
    (void)allocation;
    (void)bytes;
    return false;
#else
    // This bound also lets the loop below end: an emptied table always has room for a block that
    // passes it.
    if (bytes > kKeptAllocationMaxBytes) return false;
    SKeptAllocations& kept = g_kept;
    if (!kept.lock.tryLock()) return false;
    void* dropped[kKeptAllocationSlots];
    int droppedCount = 0;
    // With 20 MiB kept, a 6 MiB block would make 26 MiB, so the oldest go until at most 18 MiB
    // remain. Each turn removes one entry, so dropped cannot overflow.
    while (kept.count == kKeptAllocationSlots || kept.bytes + bytes > kKeptAllocationMaxBytes)
    {
        int oldest = 0;
        for (int i = 1; i < kept.count; ++i)
            if (kept.entries[i].age < kept.entries[oldest].age) oldest = i;
        dropped[droppedCount++] = kept.entries[oldest].allocation;
        kept.bytes -= kept.entries[oldest].bytes;
        kept.entries[oldest] = kept.entries[--kept.count];
    }
    kept.entries[kept.count++] = {allocation, bytes, ++kept.clock};
    kept.bytes += bytes;
    kept.lock.unlock();
    // Outside the lock: a free can give pages back to the kernel.
    for (int i = 0; i < droppedCount; ++i)
        std::free(dropped[i]);
    return true;
#endif
}

void releaseKeptAllocations() noexcept
{
#if !QRV_POOL_SYSTEM_ALLOC
    SKeptAllocations& kept = g_kept;
    kept.lock.lock();
    while (kept.count > 0)
        std::free(kept.entries[--kept.count].allocation);
    kept.bytes = 0;
    kept.lock.unlock();
#endif
}

uint64_t keptAllocationBytes() noexcept
{
#if QRV_POOL_SYSTEM_ALLOC
    return 0;
#else
    SKeptAllocations& kept = g_kept;
    kept.lock.lock();
    const uint64_t bytes = kept.bytes;
    kept.lock.unlock();
    return bytes;
#endif
}

namespace
{
// An empty buffer still gets an allocation of its own, as malloc(0) gives one.
uint64_t bufferAllocationBytes(uint64_t bytes) noexcept
{
    // A size of 0 would otherwise round to 0, which allocKeptBuffer takes for overflow.
    return roundedAllocationBytes(bytes == 0 ? 1 : bytes);
}
} // namespace

void* allocKeptBuffer(uint64_t bytes, bool* fromSystem) noexcept
{
    if (fromSystem != nullptr) *fromSystem = false;
    const uint64_t rounded = bufferAllocationBytes(bytes);
    if (rounded == 0) return nullptr;
    if (void* buffer = takeKeptAllocation(rounded)) return buffer;
    if (fromSystem != nullptr) *fromSystem = true;
    return std::malloc(rounded);
}

void freeKeptBuffer(void* buffer, uint64_t bytes) noexcept
{
    if (buffer != nullptr && !keepAllocation(buffer, bufferAllocationBytes(bytes))) std::free(buffer);
}

} // namespace qrv::plat
