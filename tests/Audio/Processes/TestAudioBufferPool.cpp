/*
 * Checks the pooled audio buffers from the outside and through their bookkeeping. The fixture
 * gives every test a fresh pool and its slot 0; the tests then allocate and release buffers and
 * look at the slot's free-list heads to see where each one went. Released buffers come back in
 * last-in, first-out order, so the tests depend on the exact order of their calls. The last test
 * covers the pool itself, with its table of slots and its list of call frames.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "Audio/Processes/CAudioBufferPool.h"

using namespace qrv;

namespace
{

struct PoolFixture : ::testing::Test
{
    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    void SetUp() override
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        ASSERT_NE(slot, nullptr);
    }
};

// Reads the free-list index, which sits in the header 16 bytes before the data pointer that
// callers get.
int32_t listOf(void* data)
{
    return *reinterpret_cast<int32_t*>(static_cast<uint8_t*>(data) - 16);
}

} // namespace

TEST_F(PoolFixture, SizeClassesAndCapacities)
{
    struct Case
    {
        uint32_t size;
        int32_t list;
        uint32_t capacity;
        /// Where the data starts within a 4 KiB page: a multiple of this.
        uint32_t align;
    };
    // Up to 65536 bytes the lists step by 512: 513 bytes need two steps, so list 1 with capacity
    // 1024, and 65536 bytes are 128 steps, so list 127. Anything larger shares list 128 and gets
    // exactly the size it asked for.
    const Case cases[] = {{1, 0, 512, 16},           {512, 0, 512, 16},         {513, 1, 1024, 16},
                          {2000, 3, 2048, 2048},     {3000, 5, 3072, 2048},     {4096, 7, 4096, 4096},
                          {65536, 127, 65536, 4096}, {65537, 128, 65537, 4096}, {100000, 128, 100000, 4096}};
    for (const Case& c : cases)
    {
        void* b = qrvAudioBufferAlloc(slot, c.size);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(listOf(b), c.list) << c.size;
        EXPECT_EQ(qrvAudioBufferCapacity(b), c.capacity) << c.size;
        EXPECT_EQ(qrvAudioBufferRefCount(b), 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % c.align, 0u) << c.size;
        // The whole capacity is usable.
        static_cast<uint8_t*>(b)[c.capacity - 1] = 0x5A;
        qrvAudioBufferRelease(b);
    }
}

TEST_F(PoolFixture, LastReleasedIsReusedFirstAndReferencesCount)
{
    void* a = qrvAudioBufferAlloc(slot, 100);
    void* b = qrvAudioBufferAlloc(slot, 300);
    EXPECT_NE(a, b);
    qrvAudioBufferRelease(a);
    qrvAudioBufferRelease(b);
    // 100, 300, 512 and 1 bytes all belong to list 0, so either buffer would fit; b was released
    // last and comes out first.
    EXPECT_EQ(qrvAudioBufferAlloc(slot, 512), b);
    EXPECT_EQ(qrvAudioBufferAlloc(slot, 1), a);

    // Two added references make three. Two releases leave one, so the list stays empty until the
    // third, after which the count reads 1 again.
    qrvAudioBufferRefCount(a) += 2;
    qrvAudioBufferRelease(a);
    qrvAudioBufferRelease(a);
    EXPECT_EQ(slot->heads[0], nullptr);
    qrvAudioBufferRelease(a);
    EXPECT_EQ(qrvAudioBufferRefCount(a), 1);
    EXPECT_EQ(slot->heads[0], a);
    void* none = nullptr;
    // Releasing through the address of a pointer accepts a null pointer there.
    qrvAudioBufferRelease(&none);
    qrvAudioBufferRelease(&b);
    EXPECT_EQ(slot->heads[0], b);
}

TEST_F(PoolFixture, LargeRequestReplacesASmallerLargeBuffer)
{
    void* small = qrvAudioBufferAlloc(slot, 70000);
    qrvAudioBufferRelease(small);
    void* big = qrvAudioBufferAlloc(slot, 100000);
    EXPECT_EQ(qrvAudioBufferCapacity(big), 100000u);
    // The 70000-byte buffer was too small and did not stay on the list beside the new one.
    EXPECT_EQ(slot->heads[128], nullptr);
    qrvAudioBufferRelease(big);
    // A smaller large request takes the bigger buffer as it is.
    EXPECT_EQ(qrvAudioBufferAlloc(slot, 80000), big);
    EXPECT_EQ(qrvAudioBufferCapacity(big), 100000u);
    qrvAudioBufferRelease(big);
}

TEST_F(PoolFixture, SlotsAreMadeOnDemandAndClearedWithFrames)
{
    SAudioBufferSlot* three = qrvAudioBufferPoolGetSlot(&pool, 3);
    // Asking for slot 3 grows the table to four entries, but slots 1 and 2 stay null until
    // requested.
    ASSERT_EQ(pool.slotTables.count(), 4);
    EXPECT_EQ(pool.slotTables[1], nullptr);
    EXPECT_EQ(pool.slotTables[2], nullptr);
    EXPECT_EQ(pool.slotTables[3], three);
    EXPECT_EQ(qrvAudioBufferPoolGetSlot(&pool, 0), slot);
    // Leaves a buffer on slot 3's free list, so that the clear below meets a slot in use.
    qrvAudioBufferRelease(qrvAudioBufferAlloc(three, 5000));

    CDCDAWCallFrame* f1 = qrvAudioBufferPoolTakeFrame(&pool);
    CDCDAWCallFrame* f2 = qrvAudioBufferPoolTakeFrame(&pool);
    ASSERT_NE(f1, nullptr);
    EXPECT_NE(f1, f2);
    qrvAudioBufferPoolGiveFrame(&pool, f1);
    qrvAudioBufferPoolGiveFrame(&pool, f2);
    EXPECT_EQ(qrvAudioBufferPoolTakeFrame(&pool), f2);
    // Both frames are back before the clear.
    qrvAudioBufferPoolGiveFrame(&pool, f2);

    qrvAudioBufferPoolClear(&pool);
    EXPECT_EQ(pool.slotTables.count(), 0);
    EXPECT_EQ(pool.callFrames, nullptr);
}
