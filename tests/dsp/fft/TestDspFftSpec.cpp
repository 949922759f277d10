/*
 * Checks the set-up side of the real FFT: the memory sizes a caller is told to provide, the record
 * built in that memory, and the tables the record points to. The usual path is a size query, an
 * initialisation into caller memory, then a look at the record's fields or a transform run with
 * it. Sizes and table layouts depend on the selected level, so a level has to be in force before
 * the query and stay in force through initialisation. Some tests bypass this and call one build's
 * table builders or kernels directly, which needs a CPU check for AVX.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FftTestSupport.h"
#include "dsp/fft/DspFftBuild.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// Sizes in bytes. The defaulted comparison lets one EXPECT_EQ cover all three at once.
struct SSizes
{
    int32_t spec, init, work;
    bool operator==(const SSizes&) const = default;
};

SSizes sizesAt(uint32_t level, int32_t order)
{
    CLevelScope scope(level);
    // The starting value of -1 matches no expected size, so a query that fails and leaves its
    // outputs alone cannot pass by accident. Flag 8 is the unscaled one.
    SSizes s{-1, -1, -1};
    EXPECT_EQ(dspFftRealGetSize(order, 8, 0, &s.spec, &s.init, &s.work), dspOk) << order;
    return s;
}

// Index of a level's build in the per-build columns: base, SSSE3, SSE4.1, AVX.
// Table values are sine-source copies, each within one unit of the exact value.
constexpr double kUlp = 2.3e-16;

} // namespace

// The columns are base, SSSE3, SSE4.1 and AVX, picked by buildOf(level). With N = 2^order, most
// nonzero work sizes are N doubles plus 64 bytes: order 11 gives 2048 * 8 + 64 = 16448. Base order
// 16 needs just one leaf, 2048 * 16 + 64 = 32832. The nonzero init sizes are 2N + 128, as in 4096
// + 128 = 4224. The 200-byte entries are records without tables.
TEST(DspFftSpec, SizeQueryFollowsEachBuildsMethods)
{
    struct Case
    {
        int32_t order;
        SSizes perBuild[4];
    } cases[] = {
        {0, {{200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {200, 0, 0}}},
        {5, {{200, 0, 0}, {200, 0, 0}, {200, 0, 0}, {512, 0, 0}}},
        {6, {{768, 0, 0}, {768, 0, 0}, {768, 0, 0}, {768, 0, 0}}},
        {7, {{2496, 0, 1088}, {2496, 0, 1088}, {2496, 0, 1088}, {1280, 0, 0}}},
        {8, {{4608, 0, 2112}, {4608, 0, 2112}, {4608, 0, 2112}, {4608, 0, 2112}}},
        {11, {{34176, 4224, 16448}, {34176, 4224, 16448}, {34176, 4224, 16448}, {34176, 4224, 16448}}},
        // base order 16 is the first split one: leaf 2^11, column twiddles, whole-array bit reversal
        {16,
         {{32832 + 262144 + 32832 + 2 * 262144 + 256, 131200, 32832},
          {1081728, 131200, 524352},
          {1081728, 131200, 524352},
          {1081728, 131200, 524352}}},
    };
    for (uint32_t level : runnableLevels())
        for (const Case& c : cases)
            EXPECT_EQ(sizesAt(level, c.order), c.perBuild[buildOf(level)])
                << "level " << level << " order " << c.order;
}

TEST(DspFftSpec, SizeQueryAtTheLargestOrders)
{
    const int32_t work28[4] = {(1 << 18) + 64, (1 << 17) + 64, (1 << 17) + 64, (1 << 19) + 64};
    for (uint32_t level : runnableLevels())
    {
        // Order 28 is the largest the query accepts. Its init size follows the 2N + 128 rule, and
        // 2^29 + 128 still fits an int32_t.
        const SSizes s28 = sizesAt(level, 28);
        EXPECT_EQ(s28.init, (1 << 29) + 128);
        EXPECT_EQ(s28.work, work28[buildOf(level)]);
        EXPECT_GT(s28.spec, 0);
        // No smaller order may need a larger record, so memory sized for order 28 serves the
        // others too, although the size does not grow steadily with the order.
        for (int32_t order = 0; order < 28; ++order)
            EXPECT_LE(sizesAt(level, order).spec, s28.spec) << order;
    }
    // Base order 18 has two-level split tables and needs less than order 17.
    EXPECT_LT(sizesAt(0, 18).spec, sizesAt(0, 17).spec);
}

// The cases fix the precedence of the tests. An order outside 0 to 30 is refused first, even with
// a bad flag. Orders 29 and 30 pass that stage, so a bad flag wins at 29 and a null pointer wins
// at 30; only then does the limit of 28 apply, which is why order 29 with good arguments still
// gives dspErrOrder.
TEST(DspFftSpec, SizeQueryArgumentTestsInOrder)
{
    int32_t a = 11, b = 22, c = 33;
    struct Case
    {
        int32_t order, flag;
        bool nullPointer;
        int32_t expected;
    } cases[] = {{-1, 3, false, dspErrOrder}, {31, 8, false, dspErrOrder},      {29, 3, false, dspErrFlag},
                 {29, 8, false, dspErrOrder}, {30, 8, true, dspErrNullPointer}, {5, 3, false, dspErrFlag},
                 {28, 0, false, dspErrFlag}};
    for (const Case& k : cases)
        EXPECT_EQ(dspFftRealGetSize(k.order, k.flag, 0, &a, k.nullPointer ? nullptr : &b, &c), k.expected)
            << k.order << "/" << k.flag;
    for (int32_t order = 0; order <= 30; ++order)
        EXPECT_EQ(dspFftRealGetSize(order, 3, 0, &a, &b, &c), dspErrFlag);
    // None of the refused calls above may have written a size, not even to the outputs whose
    // pointers were valid.
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    EXPECT_EQ(c, 33);
}

TEST(DspFftSpec, InitFailuresNeverYieldAUsableRecord)
{
    std::vector<uint8_t> mem(4096, 0xFF);
    DspFftRealSpec* spec = nullptr;
    EXPECT_EQ(dspFftRealInit(nullptr, 5, 8, 0, mem.data(), nullptr), dspErrNullPointer);
    EXPECT_EQ(dspFftRealInit(&spec, 29, 8, 0, mem.data(), nullptr), dspErrOrder);
    EXPECT_EQ(dspFftRealInit(&spec, -1, 8, 0, mem.data(), nullptr), dspErrOrder);
    EXPECT_EQ(dspFftRealInit(&spec, 5, 8, 0, nullptr, nullptr), dspErrNullPointer);
    // The 0xFF fill shows that these refusals come before the first write to the caller's memory.
    EXPECT_EQ(mem, std::vector<uint8_t>(4096, 0xFF));

    // Flag error: zero-filled record with order and hint, id 0, nothing returned.
    EXPECT_EQ(dspFftRealInit(&spec, 6, 3, 77, mem.data(), nullptr), dspErrFlag);
    EXPECT_EQ(spec, nullptr);
    // Finds the record as initialisation places it, at the first 64-byte boundary in the memory.
    // Negating the address and masking with 63 gives the distance: an address ending in 0x10
    // yields 48, an aligned one 0.
    const auto* rec = reinterpret_cast<const DspFftRealSpec*>(
        mem.data() + ((-reinterpret_cast<intptr_t>(mem.data())) & 63));
    EXPECT_EQ(rec->id, 0u);
    EXPECT_EQ(rec->order, 6);
    EXPECT_EQ(rec->hint, 77);
    std::vector<double> x(64, 1.0), y(64);
    // The id of 0 is what makes the transforms refuse the half-made record.
    EXPECT_EQ(dspFftRealForward(x.data(), y.data(), rec, nullptr), dspErrSpec);

    // Missing initialisation buffer above order 10: the record is refused by the transforms too.
    CFftSetup ok11(11, 8);
    // The setup object only supplies the size here. This memory starts as zeros, so the check
    // below shows that the failed call did not leave a valid id behind.
    std::vector<uint8_t> mem11(static_cast<size_t>(ok11.specSize));
    EXPECT_EQ(dspFftRealInit(&spec, 11, 8, 0, mem11.data(), nullptr), dspErrNullPointer);
    EXPECT_EQ(spec, nullptr);
    const auto* rec11 = reinterpret_cast<const DspFftRealSpec*>(
        mem11.data() + ((-reinterpret_cast<intptr_t>(mem11.data())) & 63));
    EXPECT_NE(rec11->id, dspFftRealSpecId);
    std::vector<double> z(2048, 1.0);
    EXPECT_EQ(dspFftRealForward(z.data(), z.data(), rec11, nullptr), dspErrSpec);

    // Order 10 needs no initialisation buffer.
    CFftSetup ten(10, 8);
    std::vector<uint8_t> mem10(static_cast<size_t>(ten.specSize));
    EXPECT_EQ(dspFftRealInit(&spec, 10, 8, 0, mem10.data(), nullptr), dspOk);
    EXPECT_NE(spec, nullptr);
}

// Flag 8 scales neither direction, 1 the forward, 2 the inverse, and 4 both by the square root.
// With N = 2^order, flag 4 at order 6 gives 1 / sqrt(64) = 0.125, and flag 1 at order 3 gives 1 /
// 8. These scales are powers of two, so exact comparison is right.
TEST(DspFftSpec, ScalarFieldsFollowTheFlag)
{
    struct Case
    {
        int32_t order, flag;
        uint32_t fwd, inv;
        double scale;
    } cases[] = {{6, 8, 0, 0, 0.0}, {6, 4, 1, 1, 0.125}, {3, 1, 1, 0, 0.125}, {12, 2, 0, 1, 1.0 / 4096}};
    for (const Case& c : cases)
    {
        CFftSetup setup(c.order, c.flag);
        ASSERT_EQ(setup.status, dspOk);
        EXPECT_EQ(setup.spec->id, dspFftRealSpecId);
        EXPECT_EQ(setup.spec->isFwdScaled, c.fwd);
        EXPECT_EQ(setup.spec->isInvScaled, c.inv);
        EXPECT_EQ(setup.spec->scale, c.scale);
        EXPECT_EQ(setup.spec->order, c.order);
    }
}

TEST(DspFftSpec, TablesFitTheQueriedSizesAtAnyAddress)
{
    for (uint32_t level : runnableLevels())
    {
        CLevelScope scope(level);
        for (int32_t order = 0; order <= 20; ++order)
        {
            int32_t specSize = 0, initSize = 0, workSize = 0;
            ASSERT_EQ(dspFftRealGetSize(order, 8, 0, &specSize, &initSize, &workSize), dspOk);
            // Different starting offsets change how many bytes are lost to alignment, so the
            // queried size has to include enough slack for each.
            for (size_t offset : {size_t{0}, size_t{8}, size_t{40}})
            {
                // Exact sizes: the sanitizer build catches any write beyond them.
                std::vector<uint8_t> specStore(specSize + offset), initStore(initSize + offset + 1);
                uint8_t* specMem = specStore.data() + offset;
                DspFftRealSpec* spec = nullptr;
                ASSERT_EQ(dspFftRealInit(&spec, order, 8, 0, specMem, initStore.data() + offset), dspOk);
                EXPECT_EQ(reinterpret_cast<uintptr_t>(spec) % 64, 0u);
                EXPECT_LT(reinterpret_cast<uint8_t*>(spec) - specMem, 64);
                // The record stores the work size without alignment slack while the query adds 64
                // bytes, unless no work memory is needed. Base order 16 has 32768 in the record
                // and 32832 from the query.
                EXPECT_EQ(spec->workSize == 0 ? 0 : spec->workSize + 64, workSize) << order;
                const uint8_t* end = specMem + specSize;
                for (const void* table : {static_cast<const void*>(spec->bitRevTable),
                                          static_cast<const void*>(spec->passTwiddles),
                                          static_cast<const void*>(spec->splitTwiddlesFwd),
                                          static_cast<const void*>(spec->splitTwiddlesInv),
                                          static_cast<const void*>(spec->columnTwiddles[0])})
                {
                    // Tables a method does not use are null. This checks where a table starts, not
                    // where it ends.
                    if (table != nullptr)
                    {
                        EXPECT_LT(static_cast<const uint8_t*>(table), end);
                    }
                }
                // Up to order 4 with AVX, or 5 otherwise, a fixed kernel does the whole transform
                // and the record has no split table. These are the orders with 200-byte records in
                // the size test.
                const bool kernelOnly = order <= (level == 4 ? 4 : 5);
                EXPECT_EQ(spec->splitTwiddlesFwd == nullptr, kernelOnly) << order;
            }
        }
    }
}

TEST(DspFftSpec, SineSources)
{
    EXPECT_EQ(dspFftSineTable[0], 0.0);
    EXPECT_EQ(dspFftSineTable[256], 1.0);
    for (int k = 0; k <= 256; ++k)
    {
        // Entry k is sin(2 pi k / 1024), a quarter wave from 0 to 1. The bound below is relative,
        // so at k = 0 it is 0 and demands an exact value.
        const long double exact = std::sin(6.283185307179586476925286766559L * k / 1024);
        EXPECT_LE(std::fabs(static_cast<double>(dspFftSineTable[k] - exact)),
                  std::numeric_limits<double>::epsilon() * std::fabs(static_cast<double>(exact)))
            << k;
    }
    // Order 11 needs 2^11 / 4 + 1 = 513 entries, the end point included. The spare doubles leave
    // room for the returned pointer, which is rounded up to a 64-byte boundary after the last
    // entry.
    std::vector<double> table(513 + 64);
    const uint8_t* next = fftbase::dspFftBuildSineTable(11, table.data());
    EXPECT_EQ(table[512], 1.0);
    EXPECT_EQ(table[0], 0.0);
    // Entry 256 of 512 is the middle of the quarter wave, sin(pi / 4).
    EXPECT_NEAR(table[256], std::sqrt(0.5), 2.3e-16); // within one unit
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 64, 0u);
    EXPECT_GE(next, reinterpret_cast<const uint8_t*>(table.data() + 513));
}

TEST(DspFftSpec, BitReversalTables)
{
    std::vector<int32_t> t(64, -1);
    fftbase::dspFftBuildBitRevTable(6, t.data());
    // Entry i is i with its four bits reversed, times 2: i = 1 becomes 8 and is stored as 16, i =
    // 3 becomes 12 and is stored as 24. A 0 closes the table after 16 entries, and the next slot
    // must stay untouched.
    const std::vector<int32_t> expected = {0, 16, 8, 24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30, 0};
    EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 17), expected);
    EXPECT_EQ(t[17], -1);
    // For order 1 the builder returns the pointer it was given, so nothing is reserved for a
    // table.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t.data()), fftbase::dspFftBuildBitRevTable(1, t.data()));

    std::vector<int32_t> swaps(8, -1);
    fftbase::dspFftBuildTileSwapList(4, swaps.data());
    // The values are tile numbers times 4. Reversing two bits exchanges tiles 1 and 2, hence 4 and
    // 8, and leaves tile 3, stored as 12, in place. The final -1 shows where writing stopped.
    EXPECT_EQ(std::vector<int32_t>(swaps.begin(), swaps.begin() + 6),
              (std::vector<int32_t>{4, 8, 0, 12, 0, -1}));

    // Tiled form: partners of 2^(m-2s) tiles, then the swap list; every entry of a list is used once.
    std::vector<int32_t> tiled(4 + 1025 + 16, -1);
    fftbase::dspFftBuildTiledBitRevTable(14, 6, tiled.data());
    // The two-bit reversals 0, 2, 1, 3 times 64.
    EXPECT_EQ(std::vector<int32_t>(tiled.begin(), tiled.begin() + 4),
              (std::vector<int32_t>{0, 128, 64, 192}));
    std::vector<int> seen(1024, 0);
    // Counts entries up to the first 0, which ends the list. Dividing by 4 turns a stored value
    // back into an index below 1024, and a repeat would mean that a pair is swapped twice and so
    // undone.
    for (int i = 4; i < 4 + 1024 && tiled[i] != 0; ++i)
        ++seen[tiled[i] / 4];
    for (int i = 0; i < 1024; ++i)
        EXPECT_LE(seen[i], 1) << i;
}

TEST(DspFftSpec, PassTwiddleLayouts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN fill marks slots not yet written, so the extent of the table can be measured below.
    std::vector<double> t(256, nan);
    const uint8_t* next = fftbase::dspFftBuildPassTwiddles(6, dspFftSineTable, 10, t.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next),
              (reinterpret_cast<uintptr_t>(t.data()) + 1024 + 63) & ~uintptr_t{63});
    int written = 0;
    while (written < 256 && !std::isnan(t[written]))
        ++written;
    // Two radix-4 passes need 3 * 4 + 3 * 16 = 60 complex factors, which is 120 doubles. The
    // returned pointer lies further on, since it steps over 1024 bytes and then aligns.
    EXPECT_EQ(written, 120);
    // First block of the span-16 pass: k = 0, 1 for p = 1.
    EXPECT_EQ(t[0], 1.0);
    EXPECT_NEAR(t[1], std::cos(2 * M_PI / 16), kUlp);
    // Two cosines are followed by two negated sines. EXPECT_EQ treats -0.0 and 0.0 as equal, so
    // the sign of this zero is not checked.
    EXPECT_EQ(t[2], -0.0);
    EXPECT_NEAR(t[3], -std::sin(2 * M_PI / 16), kUlp);

    // The AVX builder is called directly, so the CPU has to be asked first.
    if (__builtin_cpu_supports("avx"))
    {
        std::vector<double> q(64, nan);
        fftavx::dspFftBuildPassTwiddles(4, dspFftSineTable, 10, q.data());
        for (int p = 1; p <= 3; ++p)
            for (int k = 0; k < 4; ++k)
            {
                // Here the groups hold four points: four cosines, then four negated sines for each
                // power p. Three powers take 24 doubles, so q[24] must still be NaN.
                EXPECT_NEAR(q[(p - 1) * 8 + k], std::cos(2 * M_PI * p * k / 16), kUlp);
                EXPECT_NEAR(q[(p - 1) * 8 + 4 + k], -std::sin(2 * M_PI * p * k / 16), kUlp);
            }
        EXPECT_TRUE(std::isnan(q[24]));
    }
}

TEST(DspFftSpec, SplitTables)
{
    // Single level ends with k = N/4: cos 0 and sin 1 exactly.
    CFftSetup single(12, 8);
    const double* fwd = single.spec->splitTwiddlesFwd;
    const double* inv = single.spec->splitTwiddlesInv;
    // The table stores bins in pairs, two first factors and then two second factors. With N = 4096
    // the bins run from 1 to 1024, so the last of 512 pairs starts at 4 * 511 = 2044 and bin 1024
    // has its factors at last + 1 and last + 3.
    const int last = 4 * (4096 / 8 - 1);
    EXPECT_EQ(fwd[last + 1], 0.0);
    EXPECT_EQ(fwd[last + 3], 0.0);
    EXPECT_EQ(inv[last + 1], 0.0);
    EXPECT_EQ(inv[last + 3], -1.0);
    // The forward table holds cos / 2 and (1 - sin) / 2, with the halving built in, while the
    // inverse table holds plain cos and -sin. That is why the two ends checked above differ.
    EXPECT_NEAR(fwd[0], std::cos(2 * M_PI / 4096) / 2, kUlp);
    EXPECT_NEAR(fwd[2], (1 - std::sin(2 * M_PI / 4096)) / 2, kUlp);

    // Base order 18: two-level, identical in both directions; order 17 still single level.
    CLevelScope base(0);
    CFftSetup twoLevel(18, 8);
    // 512 fine entries and 2^18 / 2048 = 128 coarse ones, as complex pairs: 1280 doubles. Bins run
    // to N / 4 = 65536, and 65536 / 512 = 128 coarse steps cover them.
    const size_t doubles = 2 * (512 + (1 << 18) / 2048);
    EXPECT_EQ(std::memcmp(twoLevel.spec->splitTwiddlesFwd, twoLevel.spec->splitTwiddlesInv, doubles * 8), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(twoLevel.spec->splitTwiddlesInv) -
                  reinterpret_cast<uint8_t*>(twoLevel.spec->splitTwiddlesFwd),
              static_cast<ptrdiff_t>(doubles * 8));
    // Single level takes two doubles for each of N / 4 bins, so the inverse table starts 4N bytes
    // after the forward one.
    CFftSetup seventeen(17, 8);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(seventeen.spec->splitTwiddlesInv) -
                  reinterpret_cast<uint8_t*>(seventeen.spec->splitTwiddlesFwd),
              4 << 17);
}

TEST(DspFftSpec, SplitOrderRecordCarriesColumnTables)
{
    // Has to precede the setup: among the builds in the size test, only the base build has the
    // small, leaf-sized work area at order 16.
    CLevelScope base(0);
    CFftSetup setup(16, 8);
    ASSERT_EQ(setup.status, dspOk);
    const DspFftRealSpec* spec = setup.spec;
    EXPECT_EQ(spec->workSize, 32768);
    ASSERT_NE(spec->columnTwiddles[0], nullptr);
    // One group of column passes is enough at this order, so the next slot is null.
    EXPECT_EQ(spec->columnTwiddles[1], nullptr);
    const double* c = spec->columnTwiddles[0];
    EXPECT_EQ(c[0], 1.0);
    // The first column pass joins four leaves of 2048 points, a span of 8192. As in the pass
    // tables, two cosines come before their two negated sines.
    EXPECT_NEAR(c[1], std::cos(2 * M_PI / 8192), kUlp);
    EXPECT_EQ(c[2], -0.0);
    EXPECT_NEAR(c[3], -std::sin(2 * M_PI / 8192), kUlp);
    // Group 0: 48 complex values of the radix-4 pass, then the last pass for k = 0, 1 ...
    const double* lastPass = c + 2 * 48;
    EXPECT_EQ(lastPass[0], 1.0);
    EXPECT_NEAR(lastPass[1], std::cos(2 * M_PI / 32768), kUlp);
    // ... and sub-block 1 starts at k = 2048 after 16 columns x 2 powers.
    EXPECT_NEAR(lastPass[2 * 32], std::cos(2 * M_PI * 2048 / 32768), kUlp);
    EXPECT_LT(static_cast<const void*>(spec->passTwiddles), static_cast<const void*>(c));
}

// Orders 0 to 4 use fixed kernels in every build, so their outputs can be compared bit for bit.
// Each level builds its own records, appends its results in the same order, and is compared with
// the first level in the list.
TEST(DspFftSpec, FixedKernelsAreBitIdenticalAcrossBuilds)
{
    std::vector<std::vector<double>> results;
    for (uint32_t level : runnableLevels())
    {
        CLevelScope scope(level);
        std::vector<double> all;
        for (int32_t order = 0; order <= 4; ++order)
            for (int32_t flag : {8, 4})
            {
                const size_t N = size_t{1} << order;
                CFftSetup setup(order, flag);
                std::vector<double> x(N), y(N), z(N);
                for (size_t i = 0; i < N; ++i)
                    x[i] = std::sin(1.0 + 3.7 * static_cast<double>(i));
                // The fixed kernels take no work memory, so a null pointer is enough.
                dspFftRealForward(x.data(), y.data(), setup.spec, nullptr);
                dspFftRealInverse(x.data(), z.data(), setup.spec, nullptr);
                all.insert(all.end(), y.begin(), y.end());
                all.insert(all.end(), z.begin(), z.end());
            }
        results.push_back(all);
    }
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(std::memcmp(results[i].data(), results[0].data(), results[0].size() * 8), 0) << i;
}

TEST(DspFftSpec, SmallComplexKernelsMirrorAndAgreeWithTheDft)
{
    struct SBuildTables
    {
        const DspFftKernel* fwd;
        const DspFftKernel* inv;
        // Only calling the AVX kernels needs the CPU feature; taking the table's address does not,
        // so the row can exist on any machine.
        bool runnable;
    } builds[] = {
        {fftbase::dspFftCodeletTables[0], fftbase::dspFftCodeletTables[1], true},
        {fftavx::dspFftCodeletTables[0], fftavx::dspFftCodeletTables[1], __builtin_cpu_supports("avx") != 0}};
    for (const SBuildTables& b : builds)
    {
        if (!b.runnable) continue;
        for (int order = 1; order <= 4; ++order)
        {
            const int L = 1 << (order - 1);
            std::vector<double> x(2 * L), f(2 * L), i(2 * L);
            for (int k = 0; k < 2 * L; ++k)
                x[k] = std::cos(0.7 * k + 0.3);
            // Entries from 12 on are the unscaled complex kernels for L = 1, 2, 4 and 8. The last
            // argument of 0.0 must have no effect on them, since the results are compared with the
            // plain DFT below.
            b.fwd[11 + order](x.data(), f.data(), 0.0);
            b.inv[11 + order](x.data(), i.data(), 0.0);
            for (int k = 0; k < L; ++k)
            {
                // The inverse must equal the forward output read backwards modulo L: for L = 8,
                // bin 3 pairs with bin 5, and bin 0 with itself. The 16 bytes compared are one
                // complex value.
                const int m = (L - k) % L;
                EXPECT_EQ(std::memcmp(&i[2 * k], &f[2 * m], 16), 0) << "L " << L << " k " << k;
                long double re = 0, im = 0;
                for (int j = 0; j < L; ++j)
                {
                    // The reference is a direct sum in long double, so the tolerance mostly has to
                    // allow for the kernel's own rounding.
                    const long double angle = -2 * 3.14159265358979323846264338L * j * k / L;
                    re += x[2 * j] * std::cos(angle) - x[2 * j + 1] * std::sin(angle);
                    im += x[2 * j] * std::sin(angle) + x[2 * j + 1] * std::cos(angle);
                }
                EXPECT_NEAR(f[2 * k], static_cast<double>(re), 1e-14) << L;
                EXPECT_NEAR(f[2 * k + 1], static_cast<double>(im), 1e-14) << L;
            }
            // Scaled members multiply every output; in place gives the same bits.
            std::vector<double> s = x;
            // The scaled kernels start one entry later in the AVX table than in the base table.
            // Halving is exact for these values, so scaled and unscaled outputs can be compared
            // with ==.
            b.fwd[(b.fwd == fftbase::dspFftCodeletTables[0] ? 17 : 18) + order](s.data(), s.data(), 0.5);
            for (int k = 0; k < 2 * L; ++k)
                EXPECT_EQ(s[k], f[k] * 0.5) << L;
        }
    }
}
