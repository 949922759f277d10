/*
 * Tests the partitioned FFT convolver from the inside out: first the plan that splits a kernel
 * into segments of growing block size, then the spectrum tiling and summing kernels, then whole
 * sets. The kernels are compared bit by bit with scalar formulas or with each other, while whole
 * sets are held to a tolerance against a long double direct convolution. That reference takes the
 * input before time 0 to be its first sample, which is what a primed set must reproduce. Later
 * tests cover call sizes, re-priming, latency limits, allocations and locks while processing, and
 * sets built on several threads over the shared FFT cache.
 */
#include "Audio/DCDAW/CFFTConvolver.h"
#include "Audio/DCDAW/CFFTConvolverSum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "Core/CDeferredLog.h"
#include "Core/CString.h"
#include "dsp/fft/DspCpu.h"
#include "tests/Audio/SignalTestSupport.h"

using namespace qrv;

namespace
{

using qrvtest::randomSignal;

// Owns a set for the length of a test.
struct Set
{
    Set(int32_t latency, const std::vector<double>& kernel)
    {
        ok = qrvFFTConvolverSetInit(&set, latency, kernel.data(), uint32_t(kernel.size()));
    }
    ~Set() { qrvFFTConvolverSetFree(&set); }
    // Feeds x through the set in calls whose sizes repeat the chunks list from its start, the last
    // one cut to what is left; an empty list means one call. The output starts as -7, so samples
    // that were not written stand out. State carries over between runs on the same Set.
    std::vector<double> run(const std::vector<double>& x, const std::vector<int32_t>& chunks = {})
    {
        std::vector<double> y(x.size(), -7.0);
        size_t p = 0;
        size_t k = 0;
        while (p < x.size())
        {
            size_t n = chunks.empty() ? x.size() : size_t(chunks[k++ % chunks.size()]);
            n = std::min(n, x.size() - p);
            qrvFFTConvolverSetProcess(&set, x.data() + p, y.data() + p, int32_t(n));
            p += n;
        }
        return y;
    }
    SFFTConvolverSet set;
    bool ok = false;
};

// y[n] = sum h[k] x[n - delay - k], the input before time 0 being its first sample.
long double direct(const std::vector<double>& h, const std::vector<double>& x, int64_t delay, int64_t n)
{
    long double s = 0;
    for (int64_t k = 0; k < int64_t(h.size()); ++k)
    {
        // The clamp to index 0 stands for the primed history. With delay 16 and n = 10, k = 0 asks
        // for x[-6] and gets x[0], so outputs inside the latency are already defined.
        const int64_t i = std::max<int64_t>(0, n - delay - k);
        s += (long double)h[size_t(k)] * (long double)x[size_t(i)];
    }
    return s;
}

// Turns the plan into (block size, partition count) pairs that can be compared directly; level 0
// is a block of 16 and level 2 a block of 64. An empty result means that the plan has no segments.
std::vector<std::pair<int, int>> planOf(int32_t latency, uint32_t length)
{
    SFFTConvolverSegment s[16];
    const int32_t n = qrvFFTConvolverPlan(latency, length, s);
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < n; ++i)
        out.emplace_back(16 << s[i].level, s[i].partitions);
    return out;
}

using Plan = std::vector<std::pair<int, int>>;

TEST(FFTConvolverPlan, WorkedPlansAndLatencyBounds)
{
    struct Case
    {
        int32_t latency;
        uint32_t length;
        Plan plan;
    };
    const Case cases[] = {
        {64, 100, {{64, 2}}},
        {64, 1000, {{64, 3}, {256, 4}}},
        {128, 1323, {{128, 3}, {512, 2}}},
        {64, 4096, {{64, 3}, {256, 3}, {1024, 4}}},
        {128, 44100, {{128, 3}, {512, 3}, {2048, 7}, {16384, 2}}},
        {100, 10, {{128, 1}}},
        {16, 10, {{16, 1}}},
        {5, 10, {{16, 1}}},
        {-3, 10, {{16, 1}}},
        {16384, 10, {{16384, 1}}},
        {16384, 40000, {{16384, 3}}},
        {16385, 10, {}},
        {64, 0, {}},
    };
    // Worked example for latency 128 and 44100 taps: 3 * 128 = 384, plus 3 * 512 gives 1920, plus
    // 7 * 2048 gives 16256, plus 2 * 16384 gives 49024, which covers the kernel. Latencies are
    // rounded up to a power of two of at least 16, so 100 plans as 128 and -3 as 16. A latency
    // above 16384 or a length of 0 gives no segments.
    for (const Case& c : cases)
        EXPECT_EQ(planOf(c.latency, c.length), c.plan) << c.latency << " " << c.length;
}

TEST(FFTConvolverPlan, SegmentsLineUpWithTheFirstBlock)
{
    // Every segment starts (its block - the first block) taps into the kernel.
    for (int32_t latency : {16, 64, 128, 1000})
        for (uint32_t length : {1u, 500u, 7777u, 100000u, 1000000u})
        {
            SFFTConvolverSegment s[16];
            const int32_t n = qrvFFTConvolverPlan(latency, length, s);
            ASSERT_GT(n, 0);
            const int64_t first = 16 << s[0].level;
            int64_t start = 0;
            for (int32_t i = 0; i < n; ++i)
            {
                // A segment with block B has its result ready B samples late, while the whole set
                // is late by the first block only, so it can serve taps from B - first onwards.
                // For a first block of 64, the 256 block starts at tap 192, which is three
                // partitions of 64.
                EXPECT_EQ(start, (int64_t(16) << s[i].level) - first) << latency << " " << length << " " << i;
                if (i > 0)
                {
                    EXPECT_GT(s[i].level, s[i - 1].level);
                }
                // The shift by level + 4 multiplies by the block size 16 << level, so start moves
                // on by the taps this segment covers.
                start += int64_t(s[i].partitions) << (s[i].level + 4);
            }
            // The plan must cover the whole kernel, and the padding at its end must be shorter
            // than one block of the last segment, so no partition is entirely empty.
            EXPECT_GE(start, int64_t(length));
            EXPECT_LT(start - int64_t(length), int64_t(16) << s[n - 1].level);
        }
}

// A tail that one more partition of a level holds stays in that level instead of paying for the
// transforms of a segment of its own.
TEST(FFTConvolverPlan, ShortTailStaysInItsLevel)
{
    // With 15 partitions of 1024 the plan would reach tap 960 + 15360 = 16320, where a 16384 block
    // could begin. Only 64 taps remain there, so they take a sixteenth partition of 1024 instead.
    // The second plan does the same with its 128 taps after 16256.
    EXPECT_EQ(planOf(64, 16384), (Plan{{64, 3}, {256, 3}, {1024, 16}}));
    EXPECT_EQ(planOf(128, 16384), (Plan{{128, 3}, {512, 3}, {2048, 8}}));
    for (int32_t latency : {16, 64, 128, 1024})
        for (uint32_t length = 1000; length < 3000000; length = length * 5 / 4 + 7)
        {
            SFFTConvolverSegment s[16];
            const int32_t n = qrvFFTConvolverPlan(latency, length, s);
            ASSERT_GT(n, 0);
            int64_t start = 0;
            for (int32_t i = 0; i + 1 < n; ++i)
                start += int64_t(s[i].partitions) << (s[i].level + 4);
            if (n > 1)
            {
                // Here start is the first tap of the last segment, since the loop left that
                // segment out. If the taps from there on fitted into one block of the level
                // before, an extra partition there would have held them and this segment would not
                // be needed.
                EXPECT_GT(int64_t(length) - start, int64_t(16) << s[n - 2].level) << latency << " " << length;
            }
        }
}

// 64-byte aligned doubles, as the convolver's buffers are.
using Aligned = std::unique_ptr<double[], decltype(&std::free)>;
// std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
// rounded up to 64: 34 doubles are 272 bytes and become 320. The memory is uninitialised, and it
// has to go back through std::free, hence the deleter.
Aligned alignedDoubles(size_t n)
{
    return Aligned(static_cast<double*>(std::aligned_alloc(64, (n * sizeof(double) + 63) & ~size_t(63))),
                   &std::free);
}

TEST(FFTConvolverSum, TilingPlacesEveryBinAndTouchesOnlyItsSlot)
{
    // Bin b of the packed spectrum lands at its tile and lane, the padding bin n is zero, DC and
    // Nyquist go behind the tiles; the other slots keep what they held.
    struct Case
    {
        int32_t n, slots, slot;
    };
    const Case cases[] = {{16, 1, 0}, {16, 3, 2}, {32, 4, 1}, {64, 3, 0}, {256, 5, 4}, {1024, 2, 1}};
    using Tile = void (*)(const double*, double*, int32_t, int32_t, int32_t) noexcept;
    std::vector<std::pair<const char*, Tile>> builds{{"sse2", qrvFFTConvolverTileSse2}};
    if (__builtin_cpu_supports("avx")) builds.emplace_back("avx", qrvFFTConvolverTileAvx);
    for (const Case& c : cases)
    {
        // The packed spectrum is followed by a value that must not be read as bin n.
        Aligned packed = alignedDoubles(size_t(2 * c.n + 2));
        // Each value is distinct and none is zero, so a swapped, missing or repeated bin cannot
        // pass unnoticed.
        for (int32_t i = 0; i < 2 * c.n; ++i)
            packed[i] = 1.0 + i;
        packed[2 * c.n] = packed[2 * c.n + 1] = -99.0;
        const int64_t values = c.slots * qrvFFTConvolverSplitValues(c.n);
        for (const auto& [name, tile] : builds)
        {
            Aligned tiled = alignedDoubles(size_t(values));
            // The fill value marks everything the call must leave alone, which covers the tiles
            // and the edge pairs of the other slots.
            std::fill(tiled.get(), tiled.get() + values, -7.0);
            tile(packed.get(), tiled.get(), c.slot, c.slots, c.n);
            std::vector<double> want(size_t(values), -7.0);
            for (int32_t b = 1; b <= c.n; ++b)
            {
                // A tile holds 16 bins as four quads, each with four real parts followed by their
                // four imaginary parts. Bin 0 is kept elsewhere, so the count starts at bin 1: bin
                // 22 is in quad 5, that is tile 1, with its real part at offset 8 + 1 = 9 and its
                // imaginary part at 13.
                const int32_t q = (b - 1) / 4;
                const int64_t at = qrvFFTConvolverTileAt(q / 4, c.slot, c.slots) + 8 * (q % 4) + (b - 1) % 4;
                want[size_t(at)] = b < c.n ? packed[2 * b] : 0.0;
                want[size_t(at + 4)] = b < c.n ? packed[2 * b + 1] : 0.0;
            }
            // The tiles of all slots take 2 * n * slots values, and behind them each slot has one
            // pair. The packed spectrum carries DC in value 0 and Nyquist in value 1, the place
            // where bin 0 would otherwise have its real and imaginary parts.
            const int64_t edges = 2 * int64_t(c.n) * c.slots + 2 * c.slot;
            want[size_t(edges)] = packed[0];
            want[size_t(edges + 1)] = packed[1];
            for (int64_t i = 0; i < values; ++i)
                ASSERT_EQ(tiled[i], want[size_t(i)])
                    << name << " n " << c.n << " slot " << c.slot << " of " << c.slots << " value " << i;
        }
    }
}

TEST(FFTConvolverSum, TiledRingSumsMatchTheBinFormulaInEveryBuild)
{
    // Each bin's sum in the order both builds take it, the ring read from its head and wrapping;
    // the packed output's 2n values and nothing past them.
    struct Case
    {
        int32_t n, slots, head, count;
    };
    const Case cases[] = {{16, 1, 0, 1},  {16, 3, 2, 3},  {32, 8, 5, 8},    {32, 8, 0, 8},
                          {128, 8, 6, 3}, {128, 5, 3, 2}, {256, 15, 14, 15}};
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (const Case& c : cases)
    {
        const int64_t values = c.slots * qrvFFTConvolverSplitValues(c.n);
        Aligned x = alignedDoubles(size_t(values)), h = alignedDoubles(size_t(values));
        // The padding bin n gets random values too, so a sum that let it through to the packed
        // output would overwrite the two guard values after the 2n results.
        for (int64_t i = 0; i < values; ++i)
        {
            x[i] = d(rng);
            h[i] = d(rng);
        }
        const int64_t edges = 2 * int64_t(c.n) * c.slots;
        std::vector<double> want(size_t(2 * c.n));
        double dc = 0.0, nyquist = 0.0;
        for (int32_t k = 0; k < c.count; ++k)
        {
            // Kernel partition k meets the spectrum k places after the head, wrapping at the end
            // of the ring. With 3 slots and head 2, the ring is read in the order 2, 0, 1 while
            // the kernel runs 0, 1, 2.
            const int32_t s = (c.head + k) % c.slots;
            dc += x[edges + 2 * s] * h[edges + 2 * k];
            nyquist += x[edges + 2 * s + 1] * h[edges + 2 * k + 1];
        }
        want[0] = dc;
        want[1] = nyquist;
        for (int32_t b = 1; b < c.n; ++b)
        {
            const int32_t q = (b - 1) / 4;
            const int64_t within = 8 * (q % 4) + (b - 1) % 4;
            double re = 0.0, im = 0.0;
            for (int32_t k = 0; k < c.count; ++k)
            {
                const int64_t xa = qrvFFTConvolverTileAt(q / 4, (c.head + k) % c.slots, c.slots) + within;
                const int64_t ha = qrvFFTConvolverTileAt(q / 4, k, c.slots) + within;
                const double xr = x[xa], xi = x[xa + 4], hr = h[ha], hi = h[ha + 4];
                // The grouping is part of what is tested: the results are compared bit for bit,
                // and adding the products in another order, or fusing a multiplication with an
                // addition, would round differently.
                re = (re + xr * hr) - xi * hi;
                im = (im + xr * hi) + xi * hr;
            }
            want[size_t(2 * b)] = re;
            want[size_t(2 * b + 1)] = im;
        }
        using Sum =
            void (*)(const double*, int32_t, const double*, int32_t, int32_t, double*, int32_t) noexcept;
        std::vector<std::pair<const char*, Sum>> builds{{"sse2", qrvFFTConvolverSumSse2}};
        if (__builtin_cpu_supports("avx")) builds.emplace_back("avx", qrvFFTConvolverSumAvx);
        for (const auto& [name, sum] : builds)
        {
            std::vector<double> y(size_t(2 * c.n + 2), -7.0);
            sum(x.get(), c.head, h.get(), c.slots, c.count, y.data(), c.n);
            // Comparing the bit patterns is stricter than comparing doubles, since 0.0 and -0.0
            // would count as equal there.
            for (int32_t i = 0; i < 2 * c.n; ++i)
                ASSERT_EQ(std::bit_cast<uint64_t>(y[size_t(i)]), std::bit_cast<uint64_t>(want[size_t(i)]))
                    << name << " n " << c.n << " head " << c.head << " count " << c.count << " value " << i;
            EXPECT_EQ(y[size_t(2 * c.n)], -7.0) << name;
            EXPECT_EQ(y[size_t(2 * c.n + 1)], -7.0) << name;
        }
    }
}

TEST(FFTConvolverSum, FusedTilingAndSumEqualTheTwoSteps)
{
    // The AVX build tiles the newest spectrum while it sums: the ring and the sum must come out as
    // tiling first and summing after, to the bit, wherever the head sits and however full the ring.
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    struct Case
    {
        int32_t n, slots, head, count;
    };
    const Case cases[] = {{16, 1, 0, 1}, {16, 3, 2, 3},  {32, 4, 3, 1},
                          {64, 3, 1, 2}, {256, 8, 5, 8}, {1024, 7, 0, 7}};
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (const Case& c : cases)
    {
        const int64_t values = c.slots * qrvFFTConvolverSplitValues(c.n);
        Aligned ring = alignedDoubles(size_t(values)), h = alignedDoubles(size_t(values));
        Aligned packed = alignedDoubles(size_t(2 * c.n));
        for (int64_t i = 0; i < values; ++i)
        {
            ring[i] = d(rng);
            h[i] = d(rng);
        }
        for (int32_t i = 0; i < 2 * c.n; ++i)
            packed[i] = d(rng);
        Aligned twoSteps = alignedDoubles(size_t(values)), fused = alignedDoubles(size_t(values));
        // Both copies start with the same random ring, including stale contents in the head slot.
        // A sum that reads the head slot before the new spectrum has replaced it therefore gives a
        // different result.
        std::copy_n(ring.get(), values, twoSteps.get());
        std::copy_n(ring.get(), values, fused.get());
        std::vector<double> want(size_t(2 * c.n)), got(size_t(2 * c.n));
        qrvFFTConvolverTileAvx(packed.get(), twoSteps.get(), c.head, c.slots, c.n);
        qrvFFTConvolverSumAvx(twoSteps.get(), c.head, h.get(), c.slots, c.count, want.data(), c.n);
        // One call here has to do the work of the two above: store the packed spectrum in the head
        // slot and return the sum over count slots starting at the head. Counts below the slot
        // number check that a partly filled ring is summed no further than that.
        qrvFFTConvolverTileSumAvx(packed.get(), fused.get(), c.head, h.get(), c.slots, c.count, got.data(),
                                  c.n);
        for (int64_t i = 0; i < values; ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(fused[i]), std::bit_cast<uint64_t>(twoSteps[i]))
                << "ring, n " << c.n << " head " << c.head << " value " << i;
        for (int32_t i = 0; i < 2 * c.n; ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[size_t(i)]), std::bit_cast<uint64_t>(want[size_t(i)]))
                << "sum, n " << c.n << " head " << c.head << " count " << c.count << " value " << i;
    }
}

TEST(FFTConvolverSum, QuadOrderSumIsTheTiledSumWithoutItsShuffles)
{
    // The newest spectrum in quad order goes to its slot quad by quad, and y keeps the tiles' order
    // with DC and Nyquist after the quads: the bits of copying first and summing with the packed
    // output after, lane by lane, wherever the head sits and however full the ring.
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    struct Case
    {
        int32_t n, slots, head, count;
    };
    const Case cases[] = {{16, 1, 0, 1}, {16, 3, 2, 3},  {32, 4, 3, 1},
                          {64, 3, 1, 2}, {256, 8, 5, 8}, {1024, 7, 6, 4}};
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (const Case& c : cases)
    {
        const int64_t values = c.slots * qrvFFTConvolverSplitValues(c.n);
        Aligned ring = alignedDoubles(size_t(values)), h = alignedDoubles(size_t(values));
        Aligned quads = alignedDoubles(size_t(2 * c.n + 2));
        for (int64_t i = 0; i < values; ++i)
        {
            ring[i] = d(rng);
            h[i] = d(rng);
        }
        for (int32_t i = 0; i < 2 * c.n + 2; ++i)
            quads[i] = d(rng);
        Aligned copied = alignedDoubles(size_t(values)), fused = alignedDoubles(size_t(values));
        std::copy_n(ring.get(), values, copied.get());
        std::copy_n(ring.get(), values, fused.get());
        // The quads already have the order used inside a tile, so a tile is copied as one run of
        // 32 values. Only the place of each tile in the ring depends on the slot.
        for (int32_t t = 0; t < c.n / 16; ++t)
            std::copy_n(quads.get() + 32 * t, 32, copied.get() + qrvFFTConvolverTileAt(t, c.head, c.slots));
        // DC and Nyquist come after the 2n quad values in this layout, at 2n and 2n + 1, and go to
        // the head slot's pair behind the tiles.
        const int64_t edges = 2 * int64_t(c.n) * c.slots + 2 * c.head;
        copied[edges] = quads[2 * c.n];
        copied[edges + 1] = quads[2 * c.n + 1];
        std::vector<double> packed(size_t(2 * c.n));
        Aligned got = alignedDoubles(size_t(2 * c.n + 2));
        qrvFFTConvolverSumAvx(copied.get(), c.head, h.get(), c.slots, c.count, packed.data(), c.n);
        qrvFFTConvolverQuadSumAvx(quads.get(), fused.get(), c.head, h.get(), c.slots, c.count, got.get(),
                                  c.n);
        for (int64_t i = 0; i < values; ++i)
            ASSERT_EQ(std::bit_cast<uint64_t>(fused[i]), std::bit_cast<uint64_t>(copied[i]))
                << "ring, n " << c.n << " head " << c.head << " value " << i;
        // Maps each place in the quad-order result to its place in the packed one. Bin 6 is at 9
        // and 13 in quad order and at 12 and 13 in packed order. Bin n, the padding, has no packed
        // counterpart, so its two lanes are not compared.
        std::vector<std::pair<int32_t, int32_t>> pairs{{2 * c.n, 0}, {2 * c.n + 1, 1}};
        for (int32_t b = 1; b < c.n; ++b)
        {
            const int32_t at = 8 * ((b - 1) / 4) + (b - 1) % 4;
            pairs.emplace_back(at, 2 * b);
            pairs.emplace_back(at + 4, 2 * b + 1);
        }
        for (const auto& [quad, pack] : pairs)
            ASSERT_EQ(std::bit_cast<uint64_t>(got[quad]), std::bit_cast<uint64_t>(packed[size_t(pack)]))
                << "sum, n " << c.n << " head " << c.head << " count " << c.count << " value " << quad;
    }
}

// The worst error against the primed direct convolution, relative to the kernel's sum of |h|; the
// set's latency goes to *delay.
double worstError(size_t taps, int32_t latency, uint32_t seed, int64_t* delay)
{
    const std::vector<double> h = randomSignal(taps, seed, 0.0);
    Set s(latency, h);
    EXPECT_TRUE(s.ok);
    *delay = s.set.latency;
    // Running longer than the delay and the kernel together lets the outputs at the end depend on
    // real input alone, after the earlier ones have also used the primed history.
    const size_t length = size_t(*delay) + taps + 3000;
    const std::vector<double> x = randomSignal(length, seed + 1000, 0.4);
    const std::vector<double> y = s.run(x);
    long double scale = 0;
    for (double v : h)
        scale += std::fabs(v);
    // Long kernels are checked on a stride so that the reference stays cheap; the last stretch
    // (every segment busy) sample by sample.
    const int64_t stride = std::max<int64_t>(1, int64_t(taps * length / 20000000));
    double worst = 0;
    // Each checked point costs one product per tap, so the stride bounds the work at about 20
    // million products. For 20000 taps at latency 128 the length is 23128 and the stride 23; for
    // 1000 taps the division gives 0 and the maximum makes it 1. The last 300 samples are taken
    // singly in either case.
    for (int64_t n = 0; n < int64_t(length); n += (n > int64_t(length) - 300 ? 1 : stride))
        worst =
            std::max(worst, double(std::fabs((long double)y[size_t(n)] - direct(h, x, *delay, n)) / scale));
    return worst;
}

TEST(FFTConvolver, MatchesPrimedDirectConvolution)
{
    struct Case
    {
        size_t taps;
        int32_t latency;
    };
    const Case cases[] = {{1, 16},    {1, 64},     {37, 17},     {100, 64},    {1000, 64},    {1323, 128},
                          {4096, 64}, {5000, 100}, {3000, 1000}, {20000, 128}, {2500, 16384}, {257, 3}};
    uint32_t seed = 1;
    for (const Case& c : cases)
    {
        int64_t delay = 0;
        const double worst = worstError(c.taps, c.latency, seed++, &delay);
        // The set reports the rounded latency: 3 becomes 16, 17 becomes 32 and 1000 becomes 1024.
        // The inner maximum keeps the argument of bit_ceil at 1 or more before the conversion to
        // unsigned.
        EXPECT_EQ(delay, std::max<int64_t>(16, int64_t(std::bit_ceil(uint32_t(std::max(c.latency, 1))))));
        EXPECT_LT(worst, 1e-13) << c.taps << " taps, latency " << c.latency;
    }
}

TEST(FFTConvolver, EveryEngineLevelMatchesPrimedDirectConvolution)
{
    // The sum of products follows the engine's level: the base build's and the AVX build's. Set-ups
    // are made per level, so the cache starts empty at each and is emptied again after.
    const uint32_t saved = dspDispatchLevel();
    // The base level is run on every machine, the AVX one only where the CPU has it, because
    // forcing it elsewhere would execute instructions the CPU lacks.
    std::vector<uint32_t> levels{0};
    if (__builtin_cpu_supports("avx")) levels.push_back(4);
    for (uint32_t level : levels)
    {
        qrvFFTSpecCacheEmpty();
        dspDispatchForceLevel(level);
        uint32_t seed = 70;
        for (const auto& [taps, latency] : {std::pair<size_t, int32_t>{1000, 64}, {5000, 16}, {20000, 128}})
        {
            int64_t delay = 0;
            EXPECT_LT(worstError(taps, latency, seed++, &delay), 1e-13)
                << "level " << level << ", " << taps << " taps, latency " << latency;
        }
    }
    // The sets made by worstError are freed when it returns, so by now no set from the loop still
    // uses a cached set-up. The cache is emptied before the saved level comes back, so later tests
    // do not pick up set-ups made for a forced level.
    qrvFFTSpecCacheEmpty();
    dspDispatchForceLevel(saved);
}

TEST(FFTConvolver, ConstantInputHasNoTransient)
{
    const std::vector<double> h = randomSignal(1323, 5, 0.1);
    double sum = 0;
    for (double v : h)
        sum += v;
    Set s(128, h);
    const std::vector<double> y = s.run(std::vector<double>(5000, 0.75));
    // With a primed history each output equals the input times the sum of the taps, from the very
    // first sample and through the latency period. A history of zeros would show here as a ramp at
    // the start.
    for (double v : y)
        ASSERT_NEAR(v, 0.75 * sum, 1e-12);
}

TEST(FFTConvolver, ChunkedCallsAreBitIdenticalToOneCall)
{
    const std::vector<double> h = randomSignal(3000, 11, 0.0);
    const std::vector<double> x = randomSignal(20000, 12, 0.2);
    std::mt19937 rng(3);
    std::vector<int32_t> random(64);
    for (int32_t& n : random)
        n = int32_t(rng() % 700) + 1;
    for (int32_t latency : {64, 100})
    {
        Set whole(latency, h);
        const std::vector<double> ref = whole.run(x);
        const int32_t n = whole.set.latency;
        // The sizes are chosen around the block size n, which is 128 for latency 100. One sample
        // per call and 37 cross the block edges at varying places, and n + 1 drifts by one each
        // time. The triple 127, 1, 256 stops just short of an edge, completes the block and then
        // passes two blocks at once.
        for (const std::vector<int32_t>& chunks :
             {std::vector<int32_t>{1}, {37}, {n + 1}, {n - 1, 1, 2 * n}, random})
        {
            Set s(latency, h);
            const std::vector<double> y = s.run(x, chunks);
            EXPECT_EQ(0, std::memcmp(y.data(), ref.data(), y.size() * sizeof(double)))
                << "latency " << latency << ", first chunk " << chunks[0];
        }
    }
}

TEST(FFTConvolver, RePrimeRestartsFromTheNextFirstSample)
{
    const std::vector<double> h = randomSignal(1500, 21, 0.0);
    const std::vector<double> a = randomSignal(3333, 22, -0.3);
    const std::vector<double> b = randomSignal(6000, 23, 0.5);
    Set fresh(64, h);
    const std::vector<double> ref = fresh.run(b, {100});
    Set s(64, h);
    // 3333 samples are 52 blocks of 64 and 5 more, so priming happens with a block partly filled.
    // Neither those samples nor older spectra may reach the next run, which has to match a new set
    // bit for bit.
    s.run(a, {77});
    qrvFFTConvolverSetPrime(&s.set);
    const std::vector<double> y = s.run(b, {100});
    EXPECT_EQ(0, std::memcmp(y.data(), ref.data(), y.size() * sizeof(double)));
}

TEST(FFTConvolver, LatencyOutsideTheRange)
{
    CStringList lines;
    // Takes out what is already queued, so that the drain after the block brings just what the
    // set-up in it logs.
    qrvDeferredLog().drainInto(lines);
    const std::vector<double> h = randomSignal(100, 31, 0.0);
    {
        // Too high a latency is not a failure of the set-up: it returns true, leaves the set
        // without convolvers and with latency 0, and logs one line.
        Set s(20000, h);
        EXPECT_TRUE(s.ok);
        EXPECT_TRUE(s.set.convolvers.empty());
        EXPECT_EQ(s.set.latency, 0);
    }
    qrvDeferredLog().drainInto(lines);
    ASSERT_EQ(lines.count(), 1);
    EXPECT_NE(qrvStringToUtf8(*lines[0]).find("above 16384"), std::string::npos);
    Set low(1, h);
    ASSERT_FALSE(low.set.convolvers.empty());
    EXPECT_EQ(low.set.convolvers[0]->blockSize, 16);
    EXPECT_EQ(low.set.latency, 16);
    Set empty(64, {});
    EXPECT_TRUE(empty.set.convolvers.empty());
}

TEST(FFTConvolver, ProcessingAllocatesNothingAndTakesNoLock)
{
    const std::vector<double> h = randomSignal(9000, 41, 0.0);
    const std::vector<double> x = randomSignal(40000, 42, 0.1);
    Set s(64, h);
    // The set and both buffers are made before counting starts, so only the processing calls are
    // measured.
    std::vector<double> y(x.size());
    qrvtest::startCountingAudioThreadAllocs();
    uint64_t locks = 0;
    {
        CAudioThreadScope audio;
        // The counter keeps running across tests, so the difference from its value here is what
        // counts. Both results are checked after the scope and the counting have ended, which
        // keeps gtest's own work out of the figures.
        const uint64_t before = qrvAudioThreadMutexCount();
        // Calls of 97 samples do not line up with the blocks of 64, so block edges fall at
        // changing places within the calls.
        for (size_t p = 0; p < x.size(); p += 97)
        {
            const int32_t n = int32_t(std::min<size_t>(97, x.size() - p));
            qrvFFTConvolverSetProcess(&s.set, x.data() + p, y.data() + p, n);
            if (p == 20000) qrvFFTConvolverSetPrime(&s.set);
        }
        locks = qrvAudioThreadMutexCount() - before;
    }
    qrvtest::stopCountingAudioThreadAllocs();
    EXPECT_EQ(qrvtest::audioThreadAllocs(), 0u);
    EXPECT_EQ(locks, 0u);
}

TEST(FFTConvolver, ThreadsBuildAndFreeSetsSharingTheCache)
{
    const std::vector<double> h = randomSignal(2000, 51, 0.0);
    const std::vector<double> x = randomSignal(6000, 52, 0.0);
    std::vector<double> ref;
    {
        Set s(64, h);
        ref = s.run(x, {64});
    }
    // Each thread writes to its own element, so no lock is needed, and the main thread reads the
    // counts after joining. Results must equal the single-threaded run exactly.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 12; ++round)
                {
                    Set s(64, h);
                    // Its first block goes through 16, 32, 64 and 128 over the rounds, while x
                    // serves as a kernel of 6000 taps. It lives beside s during the run, so the
                    // cache serves two sets per thread at the same time.
                    Set other(16 << (round % 4), x); // another plan, other orders
                    if (s.run(x, {64}) != ref) ++mismatches[size_t(t)];
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Everything was handed back: the entries wait on their lists, and emptying frees them.
    EXPECT_GE(qrvFFTSpecCacheFreeCount(7), 1);
    // Emptying comes after all threads are joined and their sets freed, so the entries are back on
    // the lists and each order must end with none.
    qrvFFTSpecCacheEmpty();
    for (int32_t order = 0; order < kFFTSpecCacheOrders; ++order)
        EXPECT_EQ(qrvFFTSpecCacheFreeCount(order), 0);
}

} // namespace
