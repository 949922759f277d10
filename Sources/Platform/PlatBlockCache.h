#pragma once
// Freed big allocations kept for the next request of the same rounded size.
//
// glibc serves big requests with fresh mappings and unmaps them on free, so a window closed and
// opened again faults every page of its buffers in again. The framework's large blocks and the
// surfaces' pixel buffers go back here instead, bounded in count and bytes, and are handed out again
// for an exact size match. The lock is only ever tried: a thread that finds it taken (the audio
// thread included) goes to the system as before. With QRV_POOL_SYSTEM_ALLOC nothing is kept, so that
// a sanitizer sees every block.
#include <cstdint>

namespace qrv::plat
{

constexpr int kKeptAllocationSlots = 128;
constexpr uint64_t kKeptAllocationMaxBytes = uint64_t(24) << 20;

/// The size to allocate for a request of `bytes` (rounded up to 256 bytes, above 64 KiB to pages), or
/// 0 when that overflows. Allocations made and kept at this size match again exactly.
uint64_t roundedAllocationBytes(uint64_t bytes) noexcept;
/// A kept allocation of exactly `bytes`, taken out of the cache, or null.
void* takeKeptAllocation(uint64_t bytes) noexcept;
/// Keeps a malloc'd allocation of `bytes` for reuse, dropping the oldest ones to make room; false
/// (the caller frees it) when it is too big, the cache is busy, or nothing is kept in this build.
bool keepAllocation(void* allocation, uint64_t bytes) noexcept;
/// Frees every kept allocation (module unload).
void releaseKeptAllocations() noexcept;
/// Bytes of all kept allocations.
uint64_t keptAllocationBytes() noexcept;

/// A buffer of at least `bytes` from the cache or malloc; give it back with freeKeptBuffer and the
/// same size. fromSystem, when given, tells whether it came from malloc (its pages may be fresh).
void* allocKeptBuffer(uint64_t bytes, bool* fromSystem = nullptr) noexcept;
void freeKeptBuffer(void* buffer, uint64_t bytes) noexcept;

} // namespace qrv::plat
