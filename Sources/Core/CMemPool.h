#pragma once
// The framework's block allocator: 255 size classes of 16 to 4080 bytes, each with a lock-free
// free list refilled in growing chunks (carved from one region of huge pages while it lasts), and
// large blocks from the system allocator, kept in a bounded cache after free for the next request of
// their rounded size.
#include <cstddef>
#include <cstdint>
#include <new>

#include "Platform/PlatLocks.h"

namespace qrv
{

constexpr int kMemPoolClassCount = 255;
constexpr uint64_t kMemPoolMaxPooledSize = 4080;
constexpr uint8_t kMemLargeBlockMark = 255;
/// Whether chunks come from the huge-page region. Not under AddressSanitizer: there a block freed
/// after the pools released their chunks must still show as a use after free. (Clang says so only
/// through __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemPoolChunksFromRegion = false;
#elif defined(__has_feature)
constexpr bool kMemPoolChunksFromRegion = !__has_feature(address_sanitizer);
#else
constexpr bool kMemPoolChunksFromRegion = true;
#endif

/// One size class. Blocks of a class carry their class index in the byte before them.
/// Lock-free on every thread; the lock is taken only to add a chunk.
struct CMemPool
{
    plat::CUnfairLock lock;
    uint64_t maxChunkCount = 0;
    uint64_t stride = 0;
    uint64_t chunkCount = 0;
    void* chunkList = nullptr;
    plat::CLockFreeStack freeList;
    uint8_t classIndex = 0;
};

/// The table of all size classes, indexed by class.
extern CMemPool (&qrvMemPools)[kMemPoolClassCount];

/// Class of a request of n bytes; above 254 the request takes a large block.
constexpr uint64_t qrvMemClassOf(uint64_t n) noexcept
{
    return n == 0 ? 0 : ((n + 15) >> 4) - 1;
}

/// A 16-byte-aligned block of at least n bytes, or null when the system has no memory.
void* qrvMemAlloc(uint64_t n) noexcept;
/// A block of the pool's class, from its free list or from a new chunk; null when out of memory.
void* qrvPoolRefill(CMemPool& pool) noexcept;
/// A large block of exactly n usable bytes (its allocation rounded up), or null.
void* qrvMemAllocLarge(uint64_t n) noexcept;
/// A block of the new size holding the old contents up to the smaller size. The old block is
/// released unless it is returned; on failure null is returned and the old block is untouched.
void* qrvMemRealloc(void* block, uint64_t n) noexcept;
/// Returns a block (not null) to its class or to the system.
void qrvMemFree(void* block) noexcept;
/// Lays a system block of n usable bytes out in an allocation of n + 25 bytes and returns the block.
void* qrvMemPlaceSystemBlock(void* allocation, uint64_t n, uint8_t classByte) noexcept;
/// The allocation that a system block was placed in.
void* qrvMemSystemBlockStart(void* block) noexcept;
/// Called with the size of every allocation the pools ask of the system (chunk refills and large
/// blocks; with QRV_POOL_SYSTEM_ALLOC every block), on the allocating thread. For tests that prove a
/// path allocates nothing; null (the default) calls nothing.
using QrvMemSystemAllocHook = void (*)(uint64_t bytes);
void qrvMemSetSystemAllocHook(QrvMemSystemAllocHook hook) noexcept;
/// Hands the calling thread's cached free blocks back to the shared lists.
void qrvMemFlushThreadCache() noexcept;
/// Usable size of a block: its class's size, or the stored size of a large block.
uint64_t qrvMemBlockSize(const void* block) noexcept;

void qrvPoolInit(CMemPool& pool, uint64_t blockSize, uint8_t classIndex) noexcept;
/// Gives every chunk of the class back to the system (module unload only).
void qrvPoolFreeChunks(CMemPool& pool) noexcept;
/// Sets up all 255 classes (module load).
void qrvPoolsInit() noexcept;
/// Releases every chunk of every class, last class first, and the kept large blocks (module unload).
void qrvPoolsFreeAll() noexcept;

/// zlib's allocation hooks: count × size in 32 bits; an overflowing product gives null.
void* qrvPoolAllocArray(void* opaque, uint32_t count, uint32_t size) noexcept;
void qrvPoolFreeArray(void* opaque, void* block) noexcept;

/// Pool-allocated construction and deletion for framework objects.
template <class T, class... Args> T* qrvNew(Args&&... args)
{
    void* p = qrvMemAlloc(sizeof(T));
    if (p == nullptr) return nullptr;
    return new (p) T(static_cast<Args&&>(args)...);
}

template <class T> void qrvDelete(T* object) noexcept
{
    if (object == nullptr) return;
    object->~T();
    qrvMemFree(const_cast<void*>(static_cast<const void*>(object)));
}

/// Base of framework objects created in pool blocks and released through their deleting destructor.
class CCheckedObject
{
public:
    virtual ~CCheckedObject() = default;
};

class CQrvMemAllocator : public CCheckedObject
{
public:
    static void* operator new(std::size_t n)
    {
        void* p = qrvMemAlloc(n);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return qrvMemAlloc(n); }
    static void operator delete(void* p) noexcept
    {
        if (p != nullptr) qrvMemFree(p);
    }
};

/// A standard container's allocator on the framework's pools, for containers that take many small
/// nodes (a system allocation costs several times a pool block).
template <class T> struct SQrvPoolAllocator
{
    using value_type = T;
    SQrvPoolAllocator() noexcept = default;
    template <class U> SQrvPoolAllocator(const SQrvPoolAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        void* block = qrvMemAlloc(uint64_t(n) * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { qrvMemFree(block); }
    template <class U> bool operator==(const SQrvPoolAllocator<U>&) const noexcept { return true; }
};

// Reference-counted sample buffers of the audio graph's buffer pool.
// Header in front of the data: raw block pointer at -32, owning list table at -24, list index
// (int32) at -16, capacity in bytes (u32) at -12, reference count (int32) at -8.

constexpr int kAudioBufferListCount = 129;
constexpr uint32_t kAudioBufferMaxListedSize = 65536;

/// The free-list heads of one slot of the sample-buffer pool.
struct SAudioBufferSlot
{
    void* heads[kAudioBufferListCount] = {};
};

/// What precedes every audio buffer's data. Kept here so that the list paths run in line.
struct SAudioBufferHeader
{
    void* raw;              // -32
    SAudioBufferSlot* slot; // -24
    int32_t listIndex;      // -16
    uint32_t capacity;      // -12
    int32_t refCount;       // -8
    int32_t reserved;       // -4
};
static_assert(sizeof(SAudioBufferHeader) == 32);

inline SAudioBufferHeader* qrvAudioBufferHeaderOf(void* data) noexcept
{
    return reinterpret_cast<SAudioBufferHeader*>(static_cast<uint8_t*>(data) - sizeof(SAudioBufferHeader));
}

/// The list a request of `want` bytes (at least 1) is served from; the last takes every larger size.
inline int32_t qrvAudioBufferListOf(uint32_t want) noexcept
{
    return want <= kAudioBufferMaxListedSize ? int32_t((want - 1) >> 9) : kAudioBufferListCount - 1;
}

/// qrvAudioBufferAlloc when the size's list has nothing to give or the size is not listed.
void* qrvAudioBufferAllocNew(SAudioBufferSlot* slot, uint32_t size) noexcept;

/// A buffer of at least `size` bytes with one reference, or null when out of memory.
/// Used by one thread at a time per slot.
inline void* qrvAudioBufferAlloc(SAudioBufferSlot* slot, uint32_t size) noexcept
{
    // A graph takes and gives back dozens of buffers a block, nearly all from a list: that case in
    // line with the caller. A listed buffer keeps its one reference while on the list.
    const uint32_t want = size == 0 ? 1 : size;
    if (want <= kAudioBufferMaxListedSize)
    {
        void*& head = slot->heads[qrvAudioBufferListOf(want)];
        if (void* data = head)
        {
            head = *static_cast<void**>(data);
            return data;
        }
    }
    return qrvAudioBufferAllocNew(slot, size);
}

/// Drops one reference; the last puts the buffer back on its list.
inline void qrvAudioBufferRelease(void* data) noexcept
{
    SAudioBufferHeader* h = qrvAudioBufferHeaderOf(data);
    if (h->refCount != 1)
    {
        --h->refCount;
        return;
    }
    void*& head = h->slot->heads[h->listIndex];
    *static_cast<void**>(data) = head;
    head = data;
}
/// As above for the buffer in a slot; an empty slot is left alone and the slot is not cleared.
void qrvAudioBufferRelease(void** slot) noexcept;
/// Returns every buffer of the slot's lists to the pools and empties the lists.
void qrvAudioBufferSlotFree(SAudioBufferSlot* slot) noexcept;

inline int32_t& qrvAudioBufferRefCount(void* data) noexcept
{
    return *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(data) - 8);
}
inline uint32_t qrvAudioBufferCapacity(const void* data) noexcept
{
    return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data) - 12);
}

} // namespace qrv
