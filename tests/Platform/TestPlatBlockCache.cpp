#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Platform/PlatBlockCache.h"

using namespace qrv::plat;

TEST(PlatBlockCache, SizesRoundToExactMatches)
{
#if QRV_POOL_SYSTEM_ALLOC
    EXPECT_EQ(roundedAllocationBytes(5000), 5000u); // kept exact for the sanitizer
#else
    struct Case
    {
        uint64_t bytes;
        uint64_t rounded;
    } cases[] = {{1, 256},         {256, 256},       {257, 512},         {65536, 65536},
                 {65537, 69632},   {69632, 69632},   {1600000, 1601536}, {UINT64_MAX - 100, 0},
                 {UINT64_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(roundedAllocationBytes(c.bytes), c.rounded) << c.bytes;
#endif
}

TEST(PlatBlockCache, AFreedBufferIsHandedOutAgainForItsSizeOnly)
{
    releaseKeptAllocations();
    // An empty buffer is a buffer, not a failure.
    void* empty = allocKeptBuffer(0);
    EXPECT_NE(empty, nullptr);
    freeKeptBuffer(empty, 0);
    releaseKeptAllocations();
    auto* a = static_cast<uint8_t*>(allocKeptBuffer(300000));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 300000);
    freeKeptBuffer(a, 300000);
#if QRV_POOL_SYSTEM_ALLOC
    EXPECT_EQ(keptAllocationBytes(), 0u);
#else
    EXPECT_EQ(keptAllocationBytes(), roundedAllocationBytes(300000));
    // Another size of the same rounded allocation takes it; another rounded size does not, and
    // says that it came from the system (whose pages a canvas maps ahead).
    bool fromSystem = false;
    void* other = allocKeptBuffer(400000, &fromSystem);
    EXPECT_NE(other, a);
    EXPECT_TRUE(fromSystem);
    void* again = allocKeptBuffer(299500, &fromSystem);
    EXPECT_EQ(again, a);
    EXPECT_FALSE(fromSystem);
    EXPECT_EQ(keptAllocationBytes(), 0u);
    freeKeptBuffer(other, 400000);
    freeKeptBuffer(again, 299500);
    EXPECT_EQ(keptAllocationBytes(), roundedAllocationBytes(300000) + roundedAllocationBytes(400000));
    // The newest of two of a size comes back first.
    void* b = allocKeptBuffer(300000);
    void* c = allocKeptBuffer(300000);
    freeKeptBuffer(c, 300000);
    freeKeptBuffer(b, 300000);
    EXPECT_EQ(takeKeptAllocation(roundedAllocationBytes(300000)), b);
    std::free(b);
#endif
    releaseKeptAllocations();
    EXPECT_EQ(keptAllocationBytes(), 0u);
    EXPECT_EQ(takeKeptAllocation(roundedAllocationBytes(300000)), nullptr);
}

TEST(PlatBlockCache, KeptAllocationsStayWithinTheirCountAndBytes)
{
#if QRV_POOL_SYSTEM_ALLOC
    GTEST_SKIP() << "nothing is kept in this build";
#else
    releaseKeptAllocations();
    // Count: one more than the slots drops the oldest.
    void* first = std::malloc(4096);
    ASSERT_TRUE(keepAllocation(first, 4096));
    for (int i = 1; i <= kKeptAllocationSlots; ++i)
        ASSERT_TRUE(keepAllocation(std::malloc(8192), 8192));
    EXPECT_EQ(keptAllocationBytes(), uint64_t(kKeptAllocationSlots) * 8192);
    EXPECT_EQ(takeKeptAllocation(4096), nullptr);
    releaseKeptAllocations();

    // Bytes: blocks of 40% of the bound; the third drops the first.
    const uint64_t big = roundedAllocationBytes(kKeptAllocationMaxBytes * 2 / 5);
    void* a = std::malloc(big);
    void* b = std::malloc(big + 4096);
    void* c = std::malloc(big + 8192);
    ASSERT_TRUE(keepAllocation(a, big));
    ASSERT_TRUE(keepAllocation(b, big + 4096));
    ASSERT_TRUE(keepAllocation(c, big + 8192));
    EXPECT_LE(keptAllocationBytes(), kKeptAllocationMaxBytes);
    EXPECT_EQ(keptAllocationBytes(), 2 * big + 12288);
    EXPECT_EQ(takeKeptAllocation(big), nullptr);
    EXPECT_EQ(takeKeptAllocation(big + 4096), b);
    std::free(b);

    // A block above the bound is never kept (its owner frees it) and drops nothing.
    void* huge = std::malloc(kKeptAllocationMaxBytes + 4096);
    EXPECT_FALSE(keepAllocation(huge, kKeptAllocationMaxBytes + 4096));
    std::free(huge);
    EXPECT_EQ(keptAllocationBytes(), big + 8192);
    releaseKeptAllocations();
#endif
}
