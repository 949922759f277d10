#pragma once
// Fresh memory that is about to be written whole, mapped ahead of the writes.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace qrv::plat
{

/// Maps the pages under [start, start + bytes) writable in one call. A fresh page costs a fault on
/// its first write, and one fault per page costs far more than one call for all of them (most of
/// all in a virtual machine). Pages already mapped are left as they are, and the contents are never
/// changed; a kernel without the call, or a range under two pages, just faults as before.
inline void prefaultWritable(void* start, size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes + kPage - 1) & ~(kPage - 1);
    if (start != nullptr && end - first >= 2 * kPage)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

/// Maps the pages of the heap between an allocation's end and the program break, where the next
/// allocations will be carved from, so that they do not fault in one by one. Not for allocations
/// outside that heap (mapped regions above the break): they are left alone.
void prefaultHeapAhead(const void* allocationEnd) noexcept;

} // namespace qrv::plat
