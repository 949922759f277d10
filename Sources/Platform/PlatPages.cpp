#include "Platform/PlatPages.h"

#include <unistd.h>

#include <atomic>

namespace qrv::plat
{
namespace
{
// How far past an allocation the heap is mapped in one go, and how far it is mapped already.
constexpr uintptr_t kHeapAhead = 512 * 1024;
std::atomic<uintptr_t> g_heapMappedTo{0};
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

} // namespace qrv::plat
