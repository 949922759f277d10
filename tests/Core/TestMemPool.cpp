#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/CMemPool.h"
#include "Platform/PlatPages.h"

using namespace qrv;

namespace
{
uint8_t classByte(const void* block)
{
    return static_cast<const uint8_t*>(block)[-1];
}

// The blocks a thread made and then freed, before it ended.
[[maybe_unused]] std::vector<void*> madeAndFreedOnAThread(int count, uint64_t size)
{
    std::vector<void*> made;
    std::thread maker(
        [&]
        {
            for (int i = 0; i < count; ++i)
                made.push_back(qrvMemAlloc(size));
            for (void* p : made)
                qrvMemFree(p);
        });
    maker.join();
    return made;
}

// How many of the blocks this thread does not get back in `tries` allocations of their size.
[[maybe_unused]] size_t countNotTakenBack(std::vector<void*> missing, uint64_t size, int tries)
{
    std::vector<void*> taken;
    for (int i = 0; i < tries && !missing.empty(); ++i)
    {
        void* p = qrvMemAlloc(size);
        taken.push_back(p);
        std::erase(missing, p);
    }
    for (void* p : taken)
        qrvMemFree(p);
    return missing.size();
}

// Runs `threads` workers. work(t, pass, drain) passes items to the next worker's mailbox and
// empties its own; each mailbox is emptied through take until every worker is done.
template <typename Item, typename Work, typename Take>
void runPassingToTheNext(int threads, Work work, Take take)
{
    struct Mailbox
    {
        std::mutex lock;
        std::vector<Item> items;
    };
    std::vector<Mailbox> boxes(static_cast<size_t>(threads));
    std::atomic<int> running{threads};
    auto drain = [&](int id)
    {
        std::vector<Item> mine;
        {
            std::lock_guard<std::mutex> g(boxes[size_t(id)].lock);
            mine.swap(boxes[size_t(id)].items);
        }
        for (Item& item : mine)
            take(item);
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back(
            [&, t]
            {
                Mailbox& next = boxes[size_t((t + 1) % threads)];
                work(
                    t,
                    [&](Item item)
                    {
                        std::lock_guard<std::mutex> g(next.lock);
                        next.items.push_back(item);
                    },
                    [&] { drain(t); });
                running.fetch_sub(1);
                while (running.load() > 0)
                    drain(t);
                drain(t);
            });
    }
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        drain(t);
}
} // namespace

TEST(MemPool, SizeClassBoundaries)
{
    struct Case
    {
        uint64_t request;
        uint8_t expectedClass;
        uint64_t usable;
    } cases[] = {{0, 0, 16},  {1, 0, 16},        {16, 0, 16},      {17, 1, 32},
                 {48, 2, 48}, {4080, 254, 4080}, {4081, 255, 4081}};
    for (const auto& c : cases)
    {
        void* p = qrvMemAlloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.request;
        EXPECT_EQ(classByte(p), c.expectedClass) << c.request;
        EXPECT_EQ(qrvMemBlockSize(p), c.usable) << c.request;
        std::memset(p, 0xAB, c.usable);
        qrvMemFree(p);
    }
}

TEST(MemPool, ReallocKeepsContentsAndReplacesBlocks)
{
    auto* p = static_cast<uint8_t*>(qrvMemAlloc(48));
    for (int i = 0; i < 48; ++i)
        p[i] = uint8_t(i);
    EXPECT_EQ(qrvMemRealloc(p, 48), p);

    auto* q = static_cast<uint8_t*>(qrvMemRealloc(p, 40));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(classByte(q), 2); // 40 bytes still take class 2, but the block is replaced
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(q[i], i);

    auto* big = static_cast<uint8_t*>(qrvMemRealloc(q, 10000));
    EXPECT_EQ(classByte(big), kMemLargeBlockMark);
    EXPECT_EQ(qrvMemBlockSize(big), 10000u);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(big[i], i);
    EXPECT_EQ(qrvMemRealloc(big, 10000), big);

    auto* small = static_cast<uint8_t*>(qrvMemRealloc(big, 20));
    EXPECT_EQ(classByte(small), 1);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(small[i], i);
    qrvMemFree(small);

    void* fresh = qrvMemRealloc(nullptr, 100);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(qrvMemBlockSize(fresh), 112u);
    qrvMemFree(fresh);
}

TEST(MemPool, SystemBlockStartFoundForEveryAlignment)
{
    alignas(16) uint8_t arena[16 + 64 + 25];
    for (int offset = 0; offset < 16; ++offset)
    {
        void* start = arena + offset;
        auto* block = static_cast<uint8_t*>(qrvMemPlaceSystemBlock(start, 64, kMemLargeBlockMark));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_GE(block - static_cast<uint8_t*>(start), 10);
        EXPECT_LE(block - static_cast<uint8_t*>(start), 25);
        EXPECT_LE(block + 64, arena + offset + 64 + 25);
        EXPECT_EQ(qrvMemSystemBlockStart(block), start) << offset;
        EXPECT_EQ(qrvMemBlockSize(block), 64u);
    }
}

namespace
{
std::atomic<int> g_systemAllocs{0};
void countSystemAlloc(uint64_t)
{
    g_systemAllocs.fetch_add(1);
}
} // namespace

TEST(MemPool, FreedLargeBlocksComeBackWithoutTheSystem)
{
    auto* first = static_cast<uint8_t*>(qrvMemAlloc(250000));
    ASSERT_NE(first, nullptr);
    qrvMemFree(first);
    g_systemAllocs = 0;
    qrvMemSetSystemAllocHook(countSystemAlloc);
    // 250010 bytes round to the same allocation as 250000; the block says what it was asked for.
    auto* again = static_cast<uint8_t*>(qrvMemAlloc(250010));
    const int warm = g_systemAllocs.load();
    void* other = qrvMemAlloc(400000);
    const int cold = g_systemAllocs.load() - warm;
    qrvMemSetSystemAllocHook(nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 16, 0u);
    EXPECT_EQ(classByte(again), kMemLargeBlockMark);
    EXPECT_EQ(qrvMemBlockSize(again), 250010u);
    std::memset(again, 0x3C, 250010);
    EXPECT_EQ(cold, 1);
#if QRV_POOL_SYSTEM_ALLOC
    EXPECT_EQ(warm, 1); // every block reaches the system
#else
    EXPECT_EQ(again, first);
    EXPECT_EQ(warm, 0);
#endif
    qrvMemFree(again);
    qrvMemFree(other);
}

TEST(MemPool, LargeReallocStaysWithinItsAllocationAndKeepsWhatItLeaves)
{
    auto* p = static_cast<uint8_t*>(qrvMemAlloc(100000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100000; ++i)
        p[i] = uint8_t(i * 7);
    auto* grown = static_cast<uint8_t*>(qrvMemRealloc(p, 101000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(qrvMemBlockSize(grown), 101000u);
#if !QRV_POOL_SYSTEM_ALLOC
    EXPECT_EQ(grown, p); // 100025 and 101025 bytes share one rounded allocation
#endif
    auto* moved = static_cast<uint8_t*>(qrvMemRealloc(grown, 300000));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(qrvMemBlockSize(moved), 300000u);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(moved[i], uint8_t(i * 7)) << i;
    // The block left behind, now kept at its last size, serves the next request of that size.
    g_systemAllocs = 0;
    qrvMemSetSystemAllocHook(countSystemAlloc);
    void* reused = qrvMemAlloc(101000);
    qrvMemSetSystemAllocHook(nullptr);
#if QRV_POOL_SYSTEM_ALLOC
    EXPECT_EQ(g_systemAllocs.load(), 1);
#else
    EXPECT_EQ(reused, p);
    EXPECT_EQ(g_systemAllocs.load(), 0);
#endif
    // Shrinking into the pools copies out.
    auto* small = static_cast<uint8_t*>(qrvMemRealloc(moved, 64));
    EXPECT_EQ(classByte(small), 3);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(small[i], uint8_t(i * 7));
    qrvMemFree(small);
    qrvMemFree(reused);
}

TEST(MemPool, ImpossibleSizesGiveNull)
{
    EXPECT_EQ(qrvMemAllocLarge(UINT64_MAX - 3), nullptr);
    EXPECT_EQ(qrvMemAlloc(UINT64_MAX), nullptr);
    EXPECT_EQ(qrvPoolAllocArray(nullptr, 0x10000, 0x10000), nullptr); // product wraps in 32 bits
    void* p = qrvPoolAllocArray(nullptr, 3, 20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(qrvMemBlockSize(p), 64u);
    qrvPoolFreeArray(nullptr, p);
    qrvPoolFreeArray(nullptr, nullptr);

    void* kept = qrvMemAlloc(32);
    EXPECT_EQ(qrvMemRealloc(kept, UINT64_MAX), nullptr);
    EXPECT_EQ(classByte(kept), 1); // the old block survives a failed reallocation
    qrvMemFree(kept);
}

TEST(MemPool, RefillGrowsChunksUpToTheCap)
{
    struct Case
    {
        uint64_t blockSize;
        uint64_t maxChunk;
        uint64_t lastCount;
    } cases[] = {{16, 512, 627}, {240, 256, 386}, {496, 64, 91}, {1008, 48, 56}, {4080, 48, 56}};
    for (const auto& c : cases)
    {
        CMemPool pool;
        qrvPoolInit(pool, c.blockSize, 7);
        EXPECT_EQ(pool.stride, c.blockSize + 16);
        EXPECT_EQ(pool.maxChunkCount, c.maxChunk);

        std::vector<uint64_t> counts;
        for (int refill = 0; refill < 16; ++refill)
        {
            const uint64_t count = pool.chunkCount;
            counts.push_back(count);
            auto* first = static_cast<uint8_t*>(qrvPoolRefill(pool));
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
            EXPECT_EQ(first[-1], 7);
            // Chunks come from the huge-page region, and the free below must leave them there.
            EXPECT_EQ(plat::chunkRegion().contains(first), kMemPoolChunksFromRegion);
            // The rest of the chunk sits on the free list, highest address on top.
            for (uint64_t k = count - 1; k >= 1; --k)
            {
                auto* block = static_cast<uint8_t*>(pool.freeList.pop());
                ASSERT_EQ(block, first + k * pool.stride);
                ASSERT_EQ(block[-1], 7);
            }
            EXPECT_EQ(pool.freeList.pop(), nullptr);
        }
        EXPECT_EQ(counts[0], 4u);
        EXPECT_EQ(counts[1], 6u);
        EXPECT_EQ(counts[2], 9u);
        EXPECT_EQ(counts.back(), c.lastCount);
        qrvPoolFreeChunks(pool);
        EXPECT_EQ(pool.chunkList, nullptr);
    }
}

TEST(MemPool, FreedBlocksAreReusedLastInFirstOut)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "blocks go to the system allocator in this build";
#else
    void* a = qrvMemAlloc(200);
    void* b = qrvMemAlloc(200);
    qrvMemFree(a);
    qrvMemFree(b);
    EXPECT_EQ(qrvMemAlloc(200), b);
    EXPECT_EQ(qrvMemAlloc(200), a);
    qrvMemFree(a);
    qrvMemFree(b);
#endif
}

TEST(MemPool, CrossThreadAllocAndFreeKeepBlocksIntact)
{
    // Each thread allocates blocks, stamps them and hands them to the next thread, which checks
    // the stamp and frees them: every block is released by a thread other than its allocator.
    constexpr int kThreads = 6;
    constexpr int kRounds = 20000;
    using Stamped = std::pair<uint64_t*, uint64_t>;
    std::atomic<int> corrupt{0};
    runPassingToTheNext<Stamped>(
        kThreads,
        [&](int t, auto pass, auto drain)
        {
            uint64_t rng = 0x9E3779B97F4A7C15ull * uint64_t(t + 1);
            for (int i = 0; i < kRounds; ++i)
            {
                rng ^= rng << 13;
                rng ^= rng >> 7;
                rng ^= rng << 17;
                const uint64_t size = 8 + (rng % 5000); // pooled and large
                auto* block = static_cast<uint64_t*>(qrvMemAlloc(size));
                if (block == nullptr)
                {
                    corrupt.fetch_add(1);
                    continue;
                }
                for (uint64_t w = 0; w < size / 8; ++w)
                    block[w] = reinterpret_cast<uintptr_t>(block) + w;
                pass(Stamped{block, size});
                if ((i & 31) == 0) drain();
            }
        },
        [&](Stamped& item)
        {
            auto [block, size] = item;
            for (uint64_t w = 0; w < size / 8; ++w)
                if (block[w] != reinterpret_cast<uintptr_t>(block) + w) corrupt.fetch_add(1);
            qrvMemFree(block);
        });
    EXPECT_EQ(corrupt.load(), 0);
}

TEST(AudioBuffer, ReferenceCountsAndFreeLists)
{
    SAudioBufferSlot slot;
    void* a = qrvAudioBufferAlloc(&slot, 1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(qrvAudioBufferCapacity(a), 1024u);
    EXPECT_EQ(qrvAudioBufferRefCount(a), 1);

    qrvAudioBufferRefCount(a) = 3;
    qrvAudioBufferRelease(a);
    EXPECT_EQ(qrvAudioBufferRefCount(a), 2);
    qrvAudioBufferRefCount(a) = 1;
    qrvAudioBufferRelease(a);
    EXPECT_EQ(qrvAudioBufferRefCount(a), 1);
    EXPECT_EQ(slot.heads[1], a); // (1000 - 1) >> 9

    // The next request of the same list gets the same buffer back with its header.
    void* again = qrvAudioBufferAlloc(&slot, 600);
    EXPECT_EQ(again, a);
    EXPECT_EQ(slot.heads[1], nullptr);

    void* empty = nullptr;
    qrvAudioBufferRelease(&empty); // an empty slot is left alone
    void* held = again;
    qrvAudioBufferRelease(&held);
    EXPECT_EQ(held, again); // the slot itself is not cleared
    EXPECT_EQ(slot.heads[1], again);

    // Oversized buffers share the last list, hold exactly their size and are reused only when large
    // enough.
    void* big = qrvAudioBufferAlloc(&slot, 70000);
    EXPECT_EQ(qrvAudioBufferCapacity(big), 70000u);
    qrvAudioBufferRelease(big);
    void* bigger = qrvAudioBufferAlloc(&slot, 200000);
    EXPECT_EQ(qrvAudioBufferCapacity(bigger), 200000u);
    EXPECT_EQ(slot.heads[128], nullptr);
    qrvAudioBufferRelease(bigger);
    EXPECT_EQ(qrvAudioBufferAlloc(&slot, 80000), bigger);
    qrvAudioBufferRelease(bigger);

    void* zero = qrvAudioBufferAlloc(&slot, 0);
    EXPECT_EQ(qrvAudioBufferCapacity(zero), 512u);
    qrvAudioBufferRelease(zero);
    qrvAudioBufferSlotFree(&slot);
    for (void* head : slot.heads)
        EXPECT_EQ(head, nullptr);
}

TEST(AudioBuffer, ListBoundariesAndOwningSlot)
{
    // Each size's list, and the capacity a fresh buffer gets: both ends of the first list, the
    // largest listed size and the first that is not.
    struct SCase
    {
        uint32_t size;
        int32_t list;
        uint32_t capacity;
    };
    const SCase cases[] = {
        {1, 0, 512}, {512, 0, 512}, {513, 1, 1024}, {65536, 127, 65536}, {65537, 128, 65537},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        SAudioBufferSlot first;
        SAudioBufferSlot second;
        void* a = qrvAudioBufferAlloc(&first, c.size);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(qrvAudioBufferCapacity(a), c.capacity);
        // A buffer goes back to the table it came from, whichever table the next request names.
        qrvAudioBufferRelease(a);
        EXPECT_EQ(first.heads[c.list], a);
        EXPECT_EQ(second.heads[c.list], nullptr);
        void* b = qrvAudioBufferAlloc(&second, c.size);
        EXPECT_NE(b, a);
        EXPECT_EQ(first.heads[c.list], a);
        // A reused buffer keeps its header: one reference, its capacity, its table and list.
        void* again = qrvAudioBufferAlloc(&first, c.size);
        EXPECT_EQ(again, a);
        EXPECT_EQ(first.heads[c.list], nullptr);
        EXPECT_EQ(qrvAudioBufferRefCount(again), 1);
        EXPECT_EQ(qrvAudioBufferCapacity(again), c.capacity);
        ++qrvAudioBufferRefCount(again);
        qrvAudioBufferRelease(again);
        EXPECT_EQ(first.heads[c.list], nullptr);
        qrvAudioBufferRelease(again);
        qrvAudioBufferRelease(b);
        EXPECT_EQ(first.heads[c.list], a);
        EXPECT_EQ(second.heads[c.list], b);
        qrvAudioBufferSlotFree(&first);
        qrvAudioBufferSlotFree(&second);
    }
}

TEST(MemPool, BlocksFreedOnAThreadReturnToTheSharedListsWhenItEnds)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "blocks go to the system allocator in this build";
#else
    constexpr int kBlocks = 300;
    const std::vector<void*> freedByThread = madeAndFreedOnAThread(kBlocks, 2000);

    qrvMemFlushThreadCache();
    EXPECT_EQ(countNotTakenBack(freedByThread, 2000, 4 * kBlocks), 0u)
        << "blocks stayed with the finished thread";
#endif
}

TEST(MemPool, BlocksFreedByAnotherThreadGoBackToTheSharedLists)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "blocks go to the system allocator in this build";
#else
    // Fewer blocks than this class's thread cache holds: kept by the freeing thread, the allocating
    // thread (an audio thread handing records to the editor) would have to refill from the system.
    constexpr int kBlocks = 48;
    std::vector<void*> made;
    std::thread maker(
        [&]
        {
            for (int i = 0; i < kBlocks; ++i)
                made.push_back(qrvMemAlloc(112));
        });
    maker.join();
    for (void* p : made)
        qrvMemFree(p);

    size_t missing = 0;
    std::thread taker([&] { missing = countNotTakenBack(made, 112, 4 * kBlocks); });
    taker.join();
    EXPECT_EQ(missing, 0u) << "blocks stayed in the freeing thread's cache";
#endif
}

TEST(MemPool, BlocksHeldAtOnceAreDistinctOnEveryThread)
{
    // Each thread holds more blocks of a class than its own list keeps, so its frees hand chains
    // back and its allocations take chains that other threads handed back; a quarter of the blocks
    // go to the next thread to free. Every block is stamped by its holder and checked after a
    // pause: a block handed out twice carries the other holder's stamp.
    constexpr int kThreads = 4;
    constexpr int kRounds = 400;
    constexpr int kHeld = 240;
    const uint64_t kSizes[4] = {16, 48, 80, 112};
    std::atomic<int> wrong{0};
    runPassingToTheNext<void*>(
        kThreads,
        [&](int t, auto pass, auto drain)
        {
            std::vector<std::pair<uint64_t*, uint64_t>> held;
            for (int r = 0; r < kRounds; ++r)
            {
                for (int i = 0; i < kHeld; ++i)
                {
                    const uint64_t size = kSizes[(i + r + t) & 3];
                    auto* block = static_cast<uint64_t*>(qrvMemAlloc(size));
                    if (block == nullptr)
                    {
                        wrong.fetch_add(1);
                        continue;
                    }
                    const uint64_t stamp = (uint64_t(t) << 48) | (uint64_t(r) << 16) | uint64_t(i);
                    for (uint64_t w = 0; w < size / 8; ++w)
                        block[w] = stamp;
                    held.emplace_back(block, stamp);
                }
                std::this_thread::yield();
                for (size_t i = 0; i < held.size(); ++i)
                {
                    auto [block, stamp] = held[i];
                    for (uint64_t w = 0; w < qrvMemBlockSize(block) / 8; ++w)
                        if (block[w] != stamp)
                        {
                            wrong.fetch_add(1);
                            break;
                        }
                    if ((i & 3) == 3)
                        pass(static_cast<void*>(block));
                    else
                        qrvMemFree(block);
                }
                held.clear();
                drain();
            }
        },
        [](void*& block) { qrvMemFree(block); });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(MemPool, AChainHandedBackIsTakenWholeByTheNextThreadThatRunsShort)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "blocks go to the system allocator in this build";
#else
    // 80-byte blocks: a thread keeps up to 64 and hands back the older 32 as one chain when it
    // frees the 65th. A new thread's list is empty, so its next 32 blocks are that chain, newest
    // first, each once.
    constexpr int kFreed = 65;
    constexpr int kChain = 32;
    std::vector<void*> freed;
    std::thread first(
        [&]
        {
            for (int i = 0; i < kFreed; ++i)
                freed.push_back(qrvMemAlloc(80));
            qrvMemFlushThreadCache(); // its list starts empty
            for (void* p : freed)
                qrvMemFree(p);
        });
    first.join();

    std::vector<void*> taken;
    std::thread second(
        [&]
        {
            for (int i = 0; i < kChain + 1; ++i)
                taken.push_back(qrvMemAlloc(80));
            for (void* p : taken)
                qrvMemFree(p);
        });
    second.join();
    for (int i = 0; i < kChain; ++i)
        EXPECT_EQ(taken[size_t(i)], freed[size_t(kChain - 1 - i)]) << "block " << i << " of the chain";
    // The 33rd does not come from the chain.
    EXPECT_EQ(std::count(freed.begin(), freed.begin() + kChain, taken[kChain]), 0);
#endif
}

TEST(MemPool, BlocksOfATakenChainReturnWhenTheThreadEnds)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "blocks go to the system allocator in this build";
#else
    // A thread hands back chains of 80-byte blocks; a second thread takes one of them to use a
    // single block and ends. The other blocks of its chain must not end with it.
    constexpr int kBlocks = 200;
    const std::vector<void*> made = madeAndFreedOnAThread(kBlocks, 80);

    std::thread user([] { qrvMemFree(qrvMemAlloc(80)); });
    user.join();

    qrvMemFlushThreadCache();
    EXPECT_EQ(countNotTakenBack(made, 80, 20 * kBlocks), 0u) << "blocks stayed with the finished threads";
#endif
}
