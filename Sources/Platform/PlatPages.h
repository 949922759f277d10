#pragma once
// Fresh memory that is about to be written whole, mapped ahead of the writes.
#include <sys/mman.h>

#include <atomic>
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

/// Address space reserved in one piece on first use and handed out front to back, for memory that
/// lives until release. It asks for transparent huge pages: one fresh 2 MiB page costs far less to
/// map in than 512 fresh small ones (most of all in a virtual machine). Pieces are never given to
/// free; a full region, or one that cannot be mapped, gives null and the caller goes to malloc.
class CPageRegion
{
public:
    explicit constexpr CPageRegion(uint64_t bytes) noexcept : m_bytes(bytes) {}
    CPageRegion(const CPageRegion&) = delete;
    CPageRegion& operator=(const CPageRegion&) = delete;

    /// A piece of `bytes` rounded up to 64, 64-byte aligned, or null.
    void* take(uint64_t bytes) noexcept;
    bool contains(const void* p) const noexcept;
    /// Gives the pages back and starts handing out from the front again. The range stays mapped:
    /// frees that static destructors make after the release still read a block's class byte there.
    void release() noexcept;
    /// Gives the address space back too (nothing may point into it any more).
    void unmap() noexcept;

private:
    uint8_t* base() noexcept;

    const uint64_t m_bytes;
    std::atomic<uint8_t*> m_base{nullptr};
    std::atomic<uint64_t> m_used{0};
    // Set once mapping failed: no second try on every request.
    std::atomic<bool> m_failed{false};
};

/// The region the allocator's chunks come from.
CPageRegion& chunkRegion() noexcept;

} // namespace qrv::plat
