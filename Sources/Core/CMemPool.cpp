#include "Core/CMemPool.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "Platform/PlatBlockCache.h"
#include "Platform/PlatPages.h"

namespace qrv
{
namespace
{
std::atomic<QrvMemSystemAllocHook> g_systemAllocHook{nullptr};

inline void reportSystemAlloc(uint64_t bytes) noexcept
{
    if (QrvMemSystemAllocHook hook = g_systemAllocHook.load(std::memory_order_relaxed)) hook(bytes);
}

#if !QRV_POOL_SYSTEM_ALLOC
// Advanced when the chunks are released: thread caches of an older epoch point into freed chunks.
std::atomic<uint32_t> g_poolEpoch{1};

// Per class, chains of blocks that thread lists handed back, each of exactly its class's chain
// length and ending in a null link. A chain is listed by its first block's second word (the first
// word links the chain), so a thread takes a whole chain in one exchange without walking it.
struct SChainLists
{
    plat::CLockFreeStack lists[kMemPoolClassCount];
};
constinit SChainLists g_chains;

void resetChains() noexcept
{
    for (auto& list : g_chains.lists)
        list.reset();
}
#endif

constexpr uint64_t maxChunkCountFor(uint64_t stride) noexcept
{
    if (stride < 256) return 512;
    if (stride < 512) return 256;
    if (stride < 1024) return 64;
    return 48;
}

constexpr void setPoolConstants(CMemPool& pool, uint64_t blockSize, uint8_t classIndex) noexcept
{
    pool.classIndex = classIndex;
    pool.chunkCount = 4;
    pool.stride = (blockSize < 17 ? 16 : blockSize) + 16;
    pool.maxChunkCount = maxChunkCountFor(pool.stride);
}

struct CMemPoolTable
{
    CMemPool pools[kMemPoolClassCount];

    constexpr CMemPoolTable() noexcept
    {
        for (int i = 0; i < kMemPoolClassCount; ++i)
            setPoolConstants(pools[i], uint64_t(i + 1) * 16, uint8_t(i));
    }
};

// Constant-initialised so that allocations made by other static initialisers find the pools ready.
constinit CMemPoolTable g_poolTable;

inline uint8_t* alignedBlockIn(void* allocation) noexcept
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(allocation) + 25) & ~uintptr_t(15));
}

#if QRV_POOL_SYSTEM_ALLOC
void* allocSystemBlock(uint64_t n, uint8_t classByte) noexcept
{
    if (n > UINT64_MAX - 25) return nullptr;
    reportSystemAlloc(n + 25);
    void* raw = std::malloc(n + 25);
    if (raw == nullptr) return nullptr;
    return qrvMemPlaceSystemBlock(raw, n, classByte);
}
#endif

// The allocation a large block of n usable bytes is made with; 0 when too big. Rounded, so that the
// size follows from the usable size the block holds now: a free needs no extra field.
inline uint64_t largeAllocationBytes(uint64_t n) noexcept
{
    return n > UINT64_MAX - 25 ? 0 : plat::roundedAllocationBytes(n + 25);
}

void* allocLargeBlock(uint64_t n) noexcept
{
    const uint64_t bytes = largeAllocationBytes(n);
    if (bytes == 0) return nullptr;
    void* raw = plat::takeKeptAllocation(bytes);
    if (raw == nullptr)
    {
        reportSystemAlloc(bytes);
        raw = std::malloc(bytes);
        if (raw == nullptr) return nullptr;
        plat::prefaultHeapAhead(static_cast<uint8_t*>(raw) + bytes);
    }
    return qrvMemPlaceSystemBlock(raw, n, kMemLargeBlockMark);
}

} // namespace

// System-block layout: 0..15 in the first 16 bytes, the usable size at block - 9, the class
// byte at block - 1. The byte at block - 10 is its own distance from the allocation's start.
void* qrvMemPlaceSystemBlock(void* allocation, uint64_t n, uint8_t classByte) noexcept
{
    auto* raw = static_cast<uint8_t*>(allocation);
    for (uint8_t i = 0; i < 16; ++i)
        raw[i] = i;
    uint8_t* block = alignedBlockIn(raw);
    std::memcpy(block - 9, &n, sizeof n);
    block[-1] = classByte;
    return block;
}

void* qrvMemSystemBlockStart(void* block) noexcept
{
    auto* p = static_cast<uint8_t*>(block) - 10;
    return p - *p;
}

namespace
{
#if QRV_POOL_SYSTEM_ALLOC
void freeSystemBlock(void* block) noexcept
{
    std::free(qrvMemSystemBlockStart(block));
}
#else
void freeLargeBlock(void* block) noexcept
{
    void* raw = qrvMemSystemBlockStart(block);
    if (!plat::keepAllocation(raw, largeAllocationBytes(qrvMemBlockSize(block)))) std::free(raw);
}
#endif
} // namespace

CMemPool (&qrvMemPools)[kMemPoolClassCount] = g_poolTable.pools;

void qrvPoolInit(CMemPool& pool, uint64_t blockSize, uint8_t classIndex) noexcept
{
    setPoolConstants(pool, blockSize, classIndex);
}

void qrvPoolsInit() noexcept
{
    for (auto& pool : qrvMemPools)
    {
        pool.lock.unlock();
        pool.chunkList = nullptr;
        pool.freeList.reset();
    }
    for (int i = 0; i < kMemPoolClassCount; ++i)
        qrvPoolInit(qrvMemPools[i], uint64_t(i + 1) * 16, uint8_t(i));
#if !QRV_POOL_SYSTEM_ALLOC
    resetChains();
#endif
}

void qrvPoolFreeChunks(CMemPool& pool) noexcept
{
    void* chunk = pool.chunkList;
    while (chunk != nullptr)
    {
        void* previous = *static_cast<void**>(chunk);
        if (!plat::chunkRegion().contains(chunk)) std::free(chunk);
        chunk = previous;
    }
    pool.chunkList = nullptr;
    pool.freeList.reset();
}

void qrvPoolsFreeAll() noexcept
{
    plat::releaseKeptAllocations();
#if !QRV_POOL_SYSTEM_ALLOC
    g_poolEpoch.fetch_add(1);
#endif
    for (int i = kMemPoolClassCount - 1; i >= 0; --i)
        qrvPoolFreeChunks(qrvMemPools[i]);
#if !QRV_POOL_SYSTEM_ALLOC
    resetChains();
#endif
    plat::chunkRegion().release();
}

void* qrvPoolRefill(CMemPool& pool) noexcept
{
    // Never sleep: while another thread refills, keep trying the free list.
    while (!pool.lock.tryLock())
    {
        if (void* block = pool.freeList.pop()) return block;
        plat::cpuRelax();
    }

    const uint64_t count = pool.chunkCount;
    const uint64_t bytes = pool.stride * count + 24;
    reportSystemAlloc(bytes);
    auto* chunk = kMemPoolChunksFromRegion ? static_cast<uint8_t*>(plat::chunkRegion().take(bytes)) : nullptr;
    const bool fromHeap = chunk == nullptr;
    if (fromHeap) chunk = static_cast<uint8_t*>(std::malloc(bytes));
    if (chunk == nullptr)
    {
        pool.lock.unlock();
        return nullptr;
    }
    // Every block is linked below, so every page of the chunk is written now.
    plat::prefaultWritable(chunk, bytes);
    *reinterpret_cast<void**>(chunk) = pool.chunkList;
    pool.chunkList = chunk;

    uint8_t* first = alignedBlockIn(chunk);
    first[-1] = pool.classIndex;
    for (uint64_t k = 1; k < count; ++k)
    {
        uint8_t* block = first + k * pool.stride;
        block[-1] = pool.classIndex;
        pool.freeList.push(block);
    }
    if (pool.chunkCount < pool.maxChunkCount) pool.chunkCount = count + ((count * 10) >> 4);

    pool.lock.unlock();
    // Outside the lock: others waiting on this class find its blocks meanwhile.
    if (fromHeap) plat::prefaultHeapAhead(chunk + bytes);
    return first;
}

// --- Thread caches ----------------------------------------------------------------------------
// Each thread keeps a short LIFO of freed blocks per class in front of the shared lists, so that the
// common alloc/free pair touches no shared cache line. Overflow goes back as one chain to the class's
// chain list, where a thread whose own list ran empty takes it whole; a thread's cache is flushed
// to the free list when the thread ends.

namespace
{
#if !QRV_POOL_SYSTEM_ALLOC
struct SThreadCache
{
    void* heads[kMemPoolClassCount];
    uint32_t counts[kMemPoolClassCount];
};

constexpr uint32_t cacheLimit(uint64_t cls) noexcept
{
    const uint64_t blocks = 8192 / ((cls + 1) * 16);
    return uint32_t(blocks < 8 ? 8 : (blocks > 64 ? 64 : blocks));
}

constexpr uint32_t chainLength(uint64_t cls) noexcept
{
    return cacheLimit(cls) / 2;
}

inline void* chainFirst(void* listed) noexcept
{
    return static_cast<uint8_t*>(listed) - sizeof(void*);
}

// Atomic: threads that outlive static destruction (persistent workers at exit) still read it.
constinit std::atomic<bool> g_cacheKeyReady{false};
pthread_key_t g_cacheKey;

__thread SThreadCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;
__thread bool t_cacheRetired __attribute__((tls_model("initial-exec"))) = false;
// The epoch of t_cache lives outside the cache: after a release of the chunks the cache's own
// memory is gone and must not be read.
__thread uint32_t t_cacheEpoch __attribute__((tls_model("initial-exec"))) = 0;

// Pool blocks carry the tag of the thread that took them (4 bytes at block - 8, clear of the chunk
// link and the class byte). A block freed by another thread goes straight back to the shared list
// instead of that thread's cache: otherwise blocks made on the audio thread and freed on the editor's
// thread sit in the editor's cache and the audio thread has to refill from the system.
std::atomic<uint32_t> g_nextThreadTag{1};
__thread uint32_t t_threadTag __attribute__((tls_model("initial-exec"))) = 0;

inline void tagBlock(void* block) noexcept
{
    uint32_t tag = t_threadTag;
    if (tag == 0)
    {
        tag = g_nextThreadTag.fetch_add(1, std::memory_order_relaxed);
        if (tag == 0) tag = g_nextThreadTag.fetch_add(1, std::memory_order_relaxed);
        t_threadTag = tag;
    }
    std::memcpy(static_cast<uint8_t*>(block) - 8, &tag, sizeof tag);
}

inline bool takenByOtherThread(const void* block) noexcept
{
    uint32_t tag;
    std::memcpy(&tag, static_cast<const uint8_t*>(block) - 8, sizeof tag);
    return tag != t_threadTag;
}

bool cacheIsLive() noexcept
{
    return t_cacheEpoch == g_poolEpoch.load(std::memory_order_relaxed);
}

void* sharedAlloc(uint64_t cls) noexcept
{
    CMemPool& pool = qrvMemPools[cls];
    if (void* block = pool.freeList.pop()) return block;
    // No list of its own to keep a chain in: the rest of the chain goes to the free list.
    if (void* listed = g_chains.lists[cls].pop())
    {
        void* first = chainFirst(listed);
        if (void* rest = *static_cast<void**>(first))
        {
            void* last = rest;
            while (void* next = *static_cast<void**>(last))
                last = next;
            pool.freeList.pushChain(rest, last);
        }
        return first;
    }
    return qrvPoolRefill(pool);
}

void sharedFree(void* block) noexcept
{
    qrvMemPools[static_cast<uint8_t*>(block)[-1]].freeList.push(block);
}

void flushThreadCache(SThreadCache* cache) noexcept
{
    for (int cls = 0; cls < kMemPoolClassCount; ++cls)
    {
        void* first = cache->heads[cls];
        if (first == nullptr) continue;
        void* last = first;
        while (void* next = *static_cast<void**>(last))
            last = next;
        qrvMemPools[cls].freeList.pushChain(first, last);
        cache->heads[cls] = nullptr;
        cache->counts[cls] = 0;
    }
}

void threadCacheExit(void*) noexcept
{
    SThreadCache* cache = t_cache;
    t_cache = nullptr;
    t_cacheRetired = true; // frees from later thread-exit code go to the shared lists
    if (cache == nullptr || !cacheIsLive()) return;
    flushThreadCache(cache);
    sharedFree(cache);
}

struct SThreadCacheKey
{
    SThreadCacheKey() noexcept
    {
        g_cacheKeyReady.store(pthread_key_create(&g_cacheKey, threadCacheExit) == 0,
                              std::memory_order_release);
    }
    // The key's destructor lives in this module: it must not outlive it.
    ~SThreadCacheKey()
    {
        if (g_cacheKeyReady.exchange(false, std::memory_order_acq_rel)) pthread_key_delete(g_cacheKey);
    }
};
SThreadCacheKey g_threadCacheKey;

__attribute__((noinline)) SThreadCache* newThreadCache() noexcept
{
    if (t_cacheRetired || !g_cacheKeyReady.load(std::memory_order_acquire)) return nullptr;
    auto* cache = static_cast<SThreadCache*>(sharedAlloc(qrvMemClassOf(sizeof(SThreadCache))));
    if (cache == nullptr) return nullptr;
    std::memset(cache, 0, sizeof *cache);
    t_cacheEpoch = g_poolEpoch.load(std::memory_order_relaxed);
    if (pthread_setspecific(g_cacheKey, cache) != 0)
    {
        sharedFree(cache);
        t_cacheRetired = true;
        return nullptr;
    }
    t_cache = cache;
    return cache;
}

inline SThreadCache* threadCache() noexcept
{
    SThreadCache* cache = t_cache;
    if (cache != nullptr && cacheIsLive()) [[likely]]
        return cache;
    return newThreadCache();
}

// The thread's list of the class is empty: a chain handed back by a thread list becomes the list,
// less its first block, which the caller takes.
__attribute__((noinline)) void* takeChainOrShared(SThreadCache* cache, uint64_t cls) noexcept
{
    void* listed = g_chains.lists[cls].pop();
    if (listed == nullptr) return sharedAlloc(cls);
    void* first = chainFirst(listed);
    void* next = *static_cast<void**>(first);
    __builtin_prefetch(next, 1);
    cache->heads[cls] = next;
    cache->counts[cls] = chainLength(cls) - 1;
    return first;
}
#endif
} // namespace

void qrvMemFlushThreadCache() noexcept
{
#if !QRV_POOL_SYSTEM_ALLOC
    if (t_cache != nullptr && cacheIsLive()) flushThreadCache(t_cache);
#endif
}

void qrvMemSetSystemAllocHook(QrvMemSystemAllocHook hook) noexcept
{
    g_systemAllocHook.store(hook);
}

void* qrvMemAllocLarge(uint64_t n) noexcept
{
    return allocLargeBlock(n);
}

void* qrvMemAlloc(uint64_t n) noexcept
{
    const uint64_t cls = qrvMemClassOf(n);
    if (cls >= kMemPoolClassCount) return qrvMemAllocLarge(n);
#if QRV_POOL_SYSTEM_ALLOC
    return allocSystemBlock((cls + 1) * 16, uint8_t(cls));
#else
    void* block;
    if (SThreadCache* cache = threadCache())
    {
        block = cache->heads[cls];
        if (block == nullptr) [[unlikely]]
            block = takeChainOrShared(cache, cls);
        else
        {
            void* next = *static_cast<void**>(block);
            cache->heads[cls] = next;
            __builtin_prefetch(next, 1);
            --cache->counts[cls];
        }
    }
    else
        block = sharedAlloc(cls);
    if (block != nullptr) tagBlock(block);
    return block;
#endif
}

void qrvMemFree(void* block) noexcept
{
    const uint8_t cls = static_cast<uint8_t*>(block)[-1];
#if QRV_POOL_SYSTEM_ALLOC
    (void)cls;
    freeSystemBlock(block);
#else
    if (cls == kMemLargeBlockMark)
    {
        freeLargeBlock(block);
        return;
    }
    SThreadCache* cache = takenByOtherThread(block) ? nullptr : threadCache();
    if (cache == nullptr)
    {
        qrvMemPools[cls].freeList.push(block);
        return;
    }
    *static_cast<void**>(block) = cache->heads[cls];
    cache->heads[cls] = block;
    const uint32_t limit = cacheLimit(cls);
    if (++cache->counts[cls] <= limit) return;
    // Hand the older blocks back as one chain of the class's length, in one exchange.
    const uint32_t moved = chainLength(cls);
    void* keepLast = block;
    for (uint32_t i = 1; i < cache->counts[cls] - moved; ++i)
        keepLast = *static_cast<void**>(keepLast);
    void* first = *static_cast<void**>(keepLast);
    *static_cast<void**>(keepLast) = nullptr;
    cache->counts[cls] -= moved;
    g_chains.lists[cls].push(static_cast<uint8_t*>(first) + sizeof(void*));
#endif
}

uint64_t qrvMemBlockSize(const void* block) noexcept
{
    const auto* p = static_cast<const uint8_t*>(block);
    const uint8_t cls = p[-1];
    if (cls != kMemLargeBlockMark) return (uint64_t(cls) + 1) * 16;
    uint64_t n;
    std::memcpy(&n, p - 9, sizeof n);
    return n;
}

void* qrvMemRealloc(void* block, uint64_t n) noexcept
{
    if (block == nullptr) return qrvMemAlloc(n);
    const uint64_t oldSize = qrvMemBlockSize(block);
    if (oldSize == n) return block;
    // A large block resized within its rounded allocation stays where it is.
    if (static_cast<uint8_t*>(block)[-1] == kMemLargeBlockMark && n > kMemPoolMaxPooledSize &&
        largeAllocationBytes(n) == largeAllocationBytes(oldSize))
    {
        std::memcpy(static_cast<uint8_t*>(block) - 9, &n, sizeof n);
        return block;
    }
    void* fresh = qrvMemAlloc(n);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, block, oldSize < n ? oldSize : n);
    qrvMemFree(block);
    return fresh;
}

void* qrvPoolAllocArray(void*, uint32_t count, uint32_t size) noexcept
{
    uint32_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    return qrvMemAlloc(bytes);
}

void qrvPoolFreeArray(void*, void* block) noexcept
{
    if (block != nullptr) qrvMemFree(block);
}

// --- Sample buffers ---------------------------------------------------------------------------

namespace
{
// A loop that reads one buffer and writes another stalls whenever a load runs ahead of a pending
// store at the same offset within a 4 KiB page (the processor takes them for one address). Buffers
// one after the other in memory sit a few dozen bytes apart modulo 4 KiB, which makes every long
// streaming loop between them stall. From 2 KiB, data aligned to the largest power of two up to
// 4 KiB that the capacity holds keeps the page offsets of any two such buffers equal or 2 KiB apart.
// Smaller buffers keep the header's 16-byte alignment: their loops are too short to stall, and a
// wider alignment would crowd their data into a few cache sets.
inline uint64_t dataAlignment(uint64_t capacity) noexcept
{
    if (capacity < 2048) return 16;
    uint64_t align = 2048;
    if (capacity >= 4096) align = 4096;
    return align;
}
} // namespace

void* qrvAudioBufferAllocNew(SAudioBufferSlot* slot, uint32_t size) noexcept
{
    const uint32_t want = size == 0 ? 1 : size;
    const int32_t list = qrvAudioBufferListOf(want);
    const uint64_t rounded = (uint64_t(want) + 511) & ~uint64_t(511);

    if (void* data = slot->heads[list])
    {
        slot->heads[list] = *static_cast<void**>(data);
        if (list != kAudioBufferListCount - 1 || qrvAudioBufferHeaderOf(data)->capacity >= want) return data;
        qrvMemFree(qrvAudioBufferHeaderOf(data)->raw);
    }

    // Listed classes round up to their class size; a large buffer holds exactly what was asked.
    const uint64_t capacity = list == kAudioBufferListCount - 1 ? uint64_t(want) : rounded;
    if (capacity > UINT32_MAX) return nullptr;
    const uint64_t align = dataAlignment(capacity);
    // raw is 16-aligned: the header and the rounding up take at most 16 + align bytes (16 spare).
    auto* raw = static_cast<uint8_t*>(qrvMemAlloc(capacity + 32 + align));
    if (raw == nullptr) return nullptr;
    void* data =
        reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + 32 + align - 1) & ~uintptr_t(align - 1));
    SAudioBufferHeader* h = qrvAudioBufferHeaderOf(data);
    h->raw = raw;
    h->slot = slot;
    h->listIndex = list;
    h->capacity = uint32_t(capacity);
    h->refCount = 1;
    h->reserved = 0;
    return data;
}

void qrvAudioBufferRelease(void** slot) noexcept
{
    if (*slot != nullptr) qrvAudioBufferRelease(*slot);
}

void qrvAudioBufferSlotFree(SAudioBufferSlot* slot) noexcept
{
    for (void*& head : slot->heads)
    {
        while (head != nullptr)
        {
            void* next = *static_cast<void**>(head);
            qrvMemFree(qrvAudioBufferHeaderOf(head)->raw);
            head = next;
        }
    }
}

} // namespace qrv
