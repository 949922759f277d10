#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "Platform/PlatPages.h"

using namespace qrv::plat;

namespace
{

constexpr size_t kPage = 4096;
constexpr size_t kPages = 8;

bool populateSupported()
{
#ifdef MADV_POPULATE_WRITE
    void* probe = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    const bool ok = madvise(probe, kPage, MADV_POPULATE_WRITE) == 0;
    munmap(probe, kPage);
    return ok;
#else
    return false;
#endif
}

} // namespace

// The pages under the range, widened to whole pages, are mapped; pages outside stay unmapped, and
// nothing already written (inside the range or on the pages it shares) changes.
TEST(PlatPages, PrefaultMapsThePagesUnderTheRangeAndKeepsTheirContents)
{
    if (sysconf(_SC_PAGESIZE) != long(kPage) || !populateSupported())
        GTEST_SKIP() << "no write prefault on this kernel";
    struct Case
    {
        size_t from, to; // byte offsets of the range
        size_t firstMapped, lastMapped; // pages mapped by the call
    } cases[] = {
        {kPage + 100, 6 * kPage - 100, 1, 5}, // both ends inside pages
        {2 * kPage, 4 * kPage, 2, 3},         // page-aligned both ends
        {kPage - 1, 3 * kPage + 1, 0, 3},     // one byte into the first and the last page
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        auto* base = static_cast<uint8_t*>(
            mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base, MAP_FAILED);
        // Written bytes on the range's first page (before it), inside it and on its last page.
        const size_t marks[] = {c.firstMapped * kPage, c.from, (c.from + c.to) / 2, c.to - 1};
        for (size_t m : marks)
            base[m] = uint8_t(0xA5 ^ m);
        unsigned char before[kPages];
        ASSERT_EQ(mincore(base, kPages * kPage, before), 0);

        prefaultWritable(base + c.from, c.to - c.from);

        unsigned char after[kPages];
        ASSERT_EQ(mincore(base, kPages * kPage, after), 0);
        for (size_t p = 0; p < kPages; ++p)
        {
            const bool inRange = p >= c.firstMapped && p <= c.lastMapped;
            EXPECT_EQ(after[p] & 1, inRange ? 1 : before[p] & 1) << "page " << p;
        }
        for (size_t m : marks)
            EXPECT_EQ(base[m], uint8_t(0xA5 ^ m)) << "byte " << m;
        size_t others = 0;
        for (size_t i = 0; i < kPages * kPage; ++i)
            if (base[i] != 0 && std::find(std::begin(marks), std::end(marks), i) == std::end(marks)) ++others;
        EXPECT_EQ(others, 0u);
        munmap(base, kPages * kPage);
    }
}

// Past a block of the heap, the pages up to the program break (at most the look-ahead) are mapped
// and the block keeps its contents; a block of a mapped region above the break maps nothing more.
TEST(PlatPages, HeapAheadOfABlockIsMappedUpToTheBreak)
{
    if (sysconf(_SC_PAGESIZE) != long(kPage) || !populateSupported())
        GTEST_SKIP() << "no write prefault on this kernel";
    // A block under the mapping threshold moves the break on and leaves fresh pages behind it.
    void* below = std::malloc(96 * 1024);
    auto* block = static_cast<uint8_t*>(std::malloc(64));
    ASSERT_NE(below, nullptr);
    ASSERT_NE(block, nullptr);
    const auto end = reinterpret_cast<uintptr_t>(block + 64);
    const auto brk = reinterpret_cast<uintptr_t>(sbrk(0));
    if (end >= brk)
    {
        std::free(block);
        std::free(below);
        GTEST_SKIP() << "small blocks do not come from the program's heap here";
    }
    std::memset(block, 0x5A, 64);
    const uintptr_t first = (end + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = std::min(brk, first + 64 * kPage);
    std::vector<unsigned char> resident((last - first) / kPage);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
    // Earlier tests in the same process may have touched the heap's top already: nothing to show then.
    if (std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }) == 0)
    {
        std::free(block);
        std::free(below);
        GTEST_SKIP() << "the heap past the block is mapped already";
    }
    prefaultHeapAhead(block + 64);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }),
              0);
    EXPECT_EQ(std::count(block, block + 64, uint8_t(0x5A)), 64);
    std::free(block);
    std::free(below);

    auto* region = static_cast<uint8_t*>(
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    region[0] = 1;
    prefaultHeapAhead(region + 1);
    unsigned char after[kPages];
    ASSERT_EQ(mincore(region, kPages * kPage, after), 0);
    EXPECT_EQ(std::count_if(std::begin(after), std::end(after), [](unsigned char r) { return (r & 1) != 0; }),
              1);
    munmap(region, kPages * kPage);
}

// Pieces come front to back, 64-byte aligned and apart, inside the region (whose start a huge page
// can back); what does not fit any more gives null while smaller requests still fit.
TEST(PlatPages, RegionHandsOutDisjointAlignedPiecesUntilFull)
{
    constexpr uint64_t kBytes = uint64_t(4) << 20;
    CPageRegion region(kBytes);
    auto* first = static_cast<uint8_t*>(region.take(100));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (uint64_t(2) << 20), 0u);
    struct Case
    {
        uint64_t bytes;
        ptrdiff_t offset; // from the first piece; -1: null
    } cases[] = {{0, -1}, {kBytes + 1, -1}, {1, 128}, {64, 192}, {65, 256}, {kBytes, -1}, {4000, 384}};
    for (const Case& c : cases)
    {
        auto* p = static_cast<uint8_t*>(region.take(c.bytes));
        if (c.offset < 0)
        {
            EXPECT_EQ(p, nullptr) << c.bytes;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(p - first, c.offset) << c.bytes;
        EXPECT_TRUE(region.contains(p));
        std::memset(p, 0x6B, c.bytes);
    }
    EXPECT_EQ(first[127], 0) << "a later piece overlaps the first";
    const uint64_t left = kBytes - 384 - 4032;
    EXPECT_EQ(region.take(left + 1), nullptr);
    auto* last = static_cast<uint8_t*>(region.take(left));
    ASSERT_NE(last, nullptr);
    last[left - 1] = 1;
    EXPECT_EQ(region.take(1), nullptr);
    EXPECT_FALSE(region.contains(last + left));
    EXPECT_FALSE(region.contains(first - 1));
    region.unmap();
    EXPECT_FALSE(region.contains(first));
}

// A release gives the pages back but keeps the range readable (late frees read block headers
// there), and hands out from the front again.
TEST(PlatPages, RegionReleaseDropsThePagesAndStartsAgain)
{
    CPageRegion region(uint64_t(4) << 20);
    auto* first = static_cast<uint8_t*>(region.take(3 * kPage));
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x3C, 3 * kPage);
    region.release();
    EXPECT_TRUE(region.contains(first));
    EXPECT_EQ(std::count(first, first + 3 * kPage, uint8_t(0)), ptrdiff_t(3 * kPage));
    EXPECT_EQ(region.take(64), first);
    region.unmap();
}

// Threads taking at once get pieces that never overlap, and together they use the region exactly.
TEST(PlatPages, RegionPiecesTakenByManyThreadsAreDisjoint)
{
    constexpr int kThreads = 4;
    constexpr int kPieces = 2000;
    CPageRegion region(uint64_t(kThreads) * kPieces * 128);
    std::vector<std::vector<uint8_t*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&region, &taken, t]
            {
                for (int i = 0; i < kPieces; ++i)
                    taken[size_t(t)].push_back(static_cast<uint8_t*>(region.take(i % 2 == 0 ? 100 : 128)));
            });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint8_t*> all;
    for (const auto& list : taken)
        all.insert(all.end(), list.begin(), list.end());
    ASSERT_EQ(std::count(all.begin(), all.end(), nullptr), 0);
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_EQ(all[i] - all[i - 1], 128) << i;
    EXPECT_EQ(region.take(1), nullptr);
    region.unmap();
}
