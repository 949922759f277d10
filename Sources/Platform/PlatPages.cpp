#include "Platform/PlatPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace qrv::plat
{
namespace
{
// How far past an allocation the heap is mapped in one go, and how far it is mapped already.
constexpr uintptr_t kHeapAhead = 512 * 1024;
std::atomic<uintptr_t> g_heapMappedTo{0};

constexpr uint64_t kHugePage = uint64_t(2) << 20;
// Address space only: pages are mapped when first written.
constinit CPageRegion g_chunkRegion{uint64_t(64) << 20};
} // namespace

void prefaultHeapAhead(const void* allocationEnd) noexcept
{
#ifdef MADV_POPULATE_WRITE
    const auto at = reinterpret_cast<uintptr_t>(allocationEnd);
    const auto brk = reinterpret_cast<uintptr_t>(sbrk(0));
    // Blocks of mapped regions (large ones, other threads' arenas) lie above the break.
    if (brk == uintptr_t(-1) || at == 0 || at >= brk) return;
    uintptr_t from = g_heapMappedTo.load(std::memory_order_relaxed);
    // A heap trimmed below the mark gets fresh pages when it grows again.
    if (from > brk || from < at) from = at;
    const uintptr_t to = brk - from > kHeapAhead ? from + kHeapAhead : brk;
    if (to <= from) return;
    prefaultWritable(reinterpret_cast<void*>(from), to - from);
    g_heapMappedTo.store(to, std::memory_order_relaxed);
#else
    (void)allocationEnd;
#endif
}

uint8_t* CPageRegion::base() noexcept
{
    if (uint8_t* region = m_base.load(std::memory_order_acquire)) return region;
    if (m_failed.load(std::memory_order_relaxed)) return nullptr;
    // Over-reserved by one huge page, so that the region starts on a huge-page boundary.
    void* raw = mmap(nullptr, m_bytes + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
    {
        m_failed.store(true, std::memory_order_relaxed);
        return nullptr;
    }
    const auto at = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (at + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > at) munmap(raw, aligned - at);
    if (aligned < at + kHugePage)
        munmap(reinterpret_cast<void*>(aligned + m_bytes), at + kHugePage - aligned);
    auto* region = reinterpret_cast<uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(region, m_bytes, MADV_HUGEPAGE);
#endif
    uint8_t* expected = nullptr;
    if (m_base.compare_exchange_strong(expected, region, std::memory_order_acq_rel)) return region;
    // Another thread mapped one first.
    munmap(region, m_bytes);
    return expected;
}

void* CPageRegion::take(uint64_t bytes) noexcept
{
    if (bytes == 0 || bytes > m_bytes) return nullptr;
    uint8_t* region = base();
    if (region == nullptr) return nullptr;
    const uint64_t rounded = (bytes + 63) & ~uint64_t(63);
    uint64_t used = m_used.load(std::memory_order_relaxed);
    do
    {
        if (m_bytes - used < rounded) return nullptr;
    } while (!m_used.compare_exchange_weak(used, used + rounded, std::memory_order_relaxed));
    return region + used;
}

bool CPageRegion::contains(const void* p) const noexcept
{
    const uint8_t* region = m_base.load(std::memory_order_acquire);
    const auto* q = static_cast<const uint8_t*>(p);
    return region != nullptr && q >= region && q < region + m_bytes;
}

void CPageRegion::release() noexcept
{
    const uint64_t used = m_used.exchange(0, std::memory_order_relaxed);
    if (uint8_t* region = m_base.load(std::memory_order_acquire); region != nullptr && used > 0)
        madvise(region, std::min(m_bytes, (used + kHugePage - 1) & ~(kHugePage - 1)), MADV_DONTNEED);
}

void CPageRegion::unmap() noexcept
{
    m_used.store(0, std::memory_order_relaxed);
    if (uint8_t* region = m_base.exchange(nullptr, std::memory_order_acq_rel)) munmap(region, m_bytes);
}

CPageRegion& chunkRegion() noexcept
{
    return g_chunkRegion;
}

} // namespace qrv::plat
