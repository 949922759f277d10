// The building blocks of the large-order transform, called per build: permutations, block moves,
// column passes, the leaf transform and the bulk byte copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FftTestSupport.h"
#include "dsp/fft/DspFftBuild.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

using CxLong = std::complex<long double>;

// One row of entry points per build, so each test body below runs unchanged against all of them.
// The pointer types are taken from the fftbase declarations by decltype, so a build whose function
// has a different signature fails to compile in QRV_BUILD instead of being called wrongly.
struct SPartsBuild
{
    // Doubles as the test name suffix and as the key the long copy test compares with "avx", so
    // renaming a build means changing that test too.
    const char* name;
    int lanes; // points per split group: 2 (pair-split) or 4 (quad-split)
    // Lowest order m the leaf test runs for this build: 4 starts at 16 points, 11 at 2048.
    int leafMin;
    decltype(&fftbase::dspBitReverseInPlace) bitReverseInPlace;
    decltype(&fftbase::dspBitReverseCopy) bitReverseCopy;
    decltype(&fftbase::dspBitReverseTile) bitReverseTile;
    decltype(&fftbase::dspFftGatherBlock) gather;
    decltype(&fftbase::dspFftScatterBlock) scatter;
    // In the three two-element arrays index 0 is the forward and index 1 the inverse function; the
    // tests index them directly with their inv loop counter.
    decltype(&fftbase::dspFftColumnRadix8Forward) radix8[2];
    decltype(&fftbase::dspFftColumnRadix4Forward) radix4[2];
    decltype(&fftbase::dspFftLeafForward) leaf[2];
    decltype(&fftbase::dspCopyBytes) copyBytes;
    decltype(&fftbase::dspFftBuildBitRevTable) buildBitRev;
    decltype(&fftbase::dspFftBuildTileSwapList) buildTileSwapList;
    decltype(&fftbase::dspFftBuildPassTwiddles) buildPassTwiddles;
    decltype(&fftbase::dspFftBuildSineTable) buildSineTable;
};

// The aggregate is filled by position, so the argument order here must follow the field order of
// SPartsBuild exactly. It is a macro because a namespace cannot be passed as a function or
// template argument.
#define QRV_BUILD(ns, label, lanes, leafMin)                                                                 \
    SPartsBuild                                                                                              \
    {                                                                                                        \
        label, lanes, leafMin, ns::dspBitReverseInPlace, ns::dspBitReverseCopy, ns::dspBitReverseTile,       \
            ns::dspFftGatherBlock, ns::dspFftScatterBlock,                                                   \
            {ns::dspFftColumnRadix8Forward, ns::dspFftColumnRadix8Inverse},                                  \
            {ns::dspFftColumnRadix4Forward, ns::dspFftColumnRadix4Inverse},                                  \
            {ns::dspFftLeafForward, ns::dspFftLeafInverse}, ns::dspCopyBytes, ns::dspFftBuildBitRevTable,    \
            ns::dspFftBuildTileSwapList, ns::dspFftBuildPassTwiddles, ns::dspFftBuildSineTable               \
    }

// Maps each runnable level to its row. A level without a line here adds no build and raises no
// error, so a new build needs its own line as well as its level.
std::vector<SPartsBuild> runnablePartsBuilds()
{
    std::vector<SPartsBuild> builds;
    for (uint32_t level : runnableLevels())
    {
        if (level == 0) builds.push_back(QRV_BUILD(fftbase, "base", 2, 4));
        if (level == 2) builds.push_back(QRV_BUILD(fftssse3, "ssse3", 2, 4));
        if (level == 3) builds.push_back(QRV_BUILD(fftsse41, "sse41", 2, 4));
        if (level == 4) builds.push_back(QRV_BUILD(fftavx, "avx", 4, 11));
    }
    return builds;
}

#undef QRV_BUILD

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SPartsBuild. Without it a parameter would be printed as raw bytes.
void PrintTo(const SPartsBuild& b, std::ostream* os)
{
    *os << b.name;
}

// Moves bit i to bit bits - 1 - i and drops bits of x at or above `bits`. With 4 bits, 3 (0011)
// becomes 12 (1100). Applying it twice gives x back, so the same function serves as source index
// and as destination index.
uint32_t reverse(uint32_t x, int bits)
{
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((x >> i) & 1u) << (bits - 1 - i);
    return r;
}

// Point i holds (i, -i): every point is told apart, and a swapped part shows.
std::vector<double> numberedPoints(int64_t n)
{
    std::vector<double> v(static_cast<size_t>(2 * n));
    for (int64_t i = 0; i < n; ++i)
    {
        v[static_cast<size_t>(2 * i)] = static_cast<double>(i);
        // Point 0 gets -0.0 here, which still compares equal to 0.0 in the checks.
        v[static_cast<size_t>(2 * i + 1)] = -static_cast<double>(i);
    }
    return v;
}

// Expects an array that started as numberedPoints, where a value tells which point it came from.
// After a correct permutation of 8 points, point 1 holds (4, -4) and point 3 holds (6, -6). The
// array must hold at least 2 * 2^bits doubles.
bool isBitReversed(const std::vector<double>& v, int bits)
{
    for (uint32_t i = 0; i < (1u << bits); ++i)
    {
        const double want = static_cast<double>(reverse(i, bits));
        if (v[2 * i] != want || v[2 * i + 1] != -want) return false;
    }
    return true;
}

// Point i of a split-layout array with groups of `lanes` points.
struct CSplit
{
    // Held by reference: the view must not outlive the vector, and set() writes through although
    // it is const.
    std::vector<double>& data;
    int lanes;
    // Index of the real part; the imaginary part lies `lanes` doubles further on. A group takes 2
    // * lanes doubles, all real parts first. With 4 lanes, point 6 is in the group starting at 2 *
    // (6 - 2) = 8, so its real part is at 10 and its imaginary part at 14.
    size_t at(int64_t i) const { return static_cast<size_t>(2 * (i - i % lanes) + i % lanes); }
    CxLong get(int64_t i) const { return {data[at(i)], data[at(i) + static_cast<size_t>(lanes)]}; }
    void set(int64_t i, CxLong v) const
    {
        data[at(i)] = static_cast<double>(v.real());
        data[at(i) + static_cast<size_t>(lanes)] = static_cast<double>(v.imag());
    }
};

// e^(2 pi i turns), with the angle given as a fraction of a full circle: -0.125 gives e^(-i pi/4).
// Working in long double keeps the reference values finer than the double results where the
// platform's long double is wider.
CxLong unitRoot(long double turns)
{
    const long double a = 6.283185307179586476925286766559L * turns;
    return {std::cos(a), std::sin(a)};
}

class FftLargeParts : public ::testing::TestWithParam<SPartsBuild>
{
};

} // namespace

// The orders 15 to 18 lie on both sides of the 2^16-point limit where the copy changes direction.
// One table per order serves both the in-place and the copying permutation.
TEST_P(FftLargeParts, WholeArrayPermutationsMatchDirectReversal)
{
    const SPartsBuild& b = GetParam();
    for (int m = 15; m <= 18; ++m)
    {
        const int64_t n = int64_t{1} << m;
        std::vector<int32_t> table(static_cast<size_t>(n / 4 + 64));
        b.buildBitRev(m, table.data());
        std::vector<double> inPlace = numberedPoints(n);
        b.bitReverseInPlace(inPlace.data(), n, table.data());
        EXPECT_TRUE(isBitReversed(inPlace, m)) << b.name << " m " << m;

        // The copy reads sequentially up to 2^16 points and writes sequentially above.
        const std::vector<double> src = numberedPoints(n);
        // The two extra doubles are guards. Writing from dst.data() + 1 leaves one before and one
        // after the output, and also moves the output 8 bytes off the start of the allocation.
        std::vector<double> dst(src.size() + 2, 9.0);
        b.bitReverseCopy(src.data(), dst.data() + 1, n, table.data());
        std::vector<double> copied(dst.begin() + 1, dst.end() - 1);
        EXPECT_TRUE(isBitReversed(copied, m)) << b.name << " m " << m;
        EXPECT_EQ(dst.front(), 9.0);
        EXPECT_EQ(dst.back(), 9.0);
        // The copying form must leave its source as it was.
        EXPECT_EQ(src, numberedPoints(n));
    }
}

TEST_P(FftLargeParts, TilePermutationMatchesDirectReversal)
{
    const SPartsBuild& b = GetParam();
    for (int bits : {10, 12})
    {
        const int64_t T = int64_t{1} << bits;
        // Prefilled with -1 so that the 0 checked below can only come from the builder. For T =
        // 1024 that closing entry is at index 256.
        std::vector<int32_t> list(static_cast<size_t>(T / 4 + 64), -1);
        b.buildTileSwapList(bits, list.data());
        // ASSERT rather than EXPECT: the permutation must not run on a list without its closing
        // entry.
        ASSERT_EQ(list[static_cast<size_t>(T / 4)], 0)
            << "closing entry of the " << T / 4 + 1 << "-entry list";
        std::vector<double> tile = numberedPoints(T);
        b.bitReverseTile(tile.data() + 0, T, list.data());
        EXPECT_TRUE(isBitReversed(tile, bits)) << b.name << " tile of " << T;
    }
    // Two points are already in bit-reversed order, so the smallest tile must come back unchanged.
    std::vector<int32_t> list(8, 0);
    std::vector<double> few = numberedPoints(2);
    b.bitReverseTile(few.data(), 2, list.data());
    EXPECT_EQ(few, numberedPoints(2));
}

TEST_P(FftLargeParts, GatherAndScatterMoveRowsAndInterleave)
{
    const SPartsBuild& b = GetParam();
    const int64_t stride = 64, rows = 4, cols = 16;
    const std::vector<double> array = numberedPoints(stride * rows);
    std::vector<double> block(static_cast<size_t>(2 * rows * cols));
    // Starts at point 8, two doubles per point, and packs 16 columns from each of 4 rows that lie
    // 64 points apart. Row 2, column 3 is array point 2 * 64 + 8 + 3 = 139 and lands at block
    // point 2 * 16 + 3 = 35.
    b.gather(array.data() + 2 * 8, block.data(), stride, rows, cols);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            EXPECT_EQ(block[static_cast<size_t>(2 * (r * cols + c))],
                      static_cast<double>(r * stride + 8 + c));

    // Mode 0 puts the block back as it is; mode 1 turns split groups into interleaved points.
    std::vector<double> back = array;
    // Comparing the whole array also covers the imaginary parts, which the loop above does not
    // look at, and the points between the rows.
    b.scatter(back.data() + 2 * 8, block.data(), stride, rows, cols, 0);
    EXPECT_EQ(back, array);

    std::vector<double> split(block.size());
    CSplit view{split, b.lanes};
    for (int64_t i = 0; i < rows * cols; ++i)
        view.set(i, {static_cast<long double>(i), static_cast<long double>(-i)});
    // 0.5 is no point number, so a value written past the 16 columns of a row shows in the check
    // after the inner loop.
    std::vector<double> out(array.size(), 0.5);
    b.scatter(out.data(), split.data(), stride, rows, cols, 1);
    for (int64_t r = 0; r < rows; ++r)
    {
        for (int64_t c = 0; c < cols; ++c)
        {
            const size_t at = static_cast<size_t>(2 * (r * stride + c));
            EXPECT_EQ(out[at], static_cast<double>(r * cols + c));
            EXPECT_EQ(out[at + 1], -static_cast<double>(r * cols + c));
        }
        EXPECT_EQ(out[static_cast<size_t>(2 * (r * stride + cols))], 0.5);
    }
}

// Compares each column pass with its defining sum. A group holds r rows of C points, and output
// row u is the sum over input rows l of x_l * T_t * e^(-+2 pi i t u / r), where t is l
// bit-reversed. The inverse conjugates the twiddles and flips the sign of the angle; neither
// direction is scaled.
TEST_P(FftLargeParts, ColumnPassesMatchTheDirectFormula)
{
    const SPartsBuild& b = GetParam();
    const int64_t C = 16;
    // The input rows arrive in bit-reversed order: in a radix-8 group, row 1 carries term 4 and
    // row 3 term 6.
    const int revBits8[8] = {0, 4, 2, 6, 1, 5, 3, 7}, revBits4[4] = {0, 2, 1, 3};
    struct Case
    {
        int radix;
        int64_t groups; // 1 with radix 4: the last-pass form
    } cases[] = {{8, 1}, {8, 2}, {4, 3}, {4, 1}};
    for (const Case& k : cases)
        for (int inv = 0; inv < 2; ++inv)
        {
            const int r = k.radix;
            const bool last = r == 4 && k.groups == 1;
            std::vector<double> block = randomDoubles(static_cast<size_t>(2 * r * C * k.groups), 3u + r);
            const std::vector<double> before = block;
            // Twiddles per column group: last pass V, V^2 for the first C/2 super-columns; else T_1..T_(r-1).
            std::vector<CxLong> T(static_cast<size_t>(C * r));
            std::vector<double> tw;
            // The last pass is given twiddles for only 8 of the 16 columns; those of the other 8
            // follow from them below.
            const int64_t stored = last ? C / 2 : C;
            // Each step emits one group of columns: for each power, `lanes` real parts and then
            // `lanes` imaginary parts. This works because the stored count, 8 or 16, is a multiple
            // of both lane counts.
            for (int64_t c = 0; c < stored; c += b.lanes)
            {
                const int powers = last ? 2 : r - 1;
                for (int p = 1; p <= powers; ++p)
                {
                    std::vector<CxLong> w(static_cast<size_t>(b.lanes));
                    for (int lane = 0; lane < b.lanes; ++lane)
                    {
                        // V = e^(-i a) with a made-up angle per column; the last pass needs true powers.
                        const long double a = 0.01L * static_cast<long double>(c + lane + 1) * (last ? 1 : p);
                        // The angle counts turns, not radians: column 2 has V = unitRoot(-0.03),
                        // so its second power is unitRoot(-0.06).
                        w[static_cast<size_t>(lane)] = last ? std::pow(unitRoot(-a), p) : unitRoot(-a);
                        T[static_cast<size_t>((c + lane) * r + p)] = w[static_cast<size_t>(lane)];
                    }
                    for (const CxLong& v : w)
                        tw.push_back(static_cast<double>(v.real()));
                    for (const CxLong& v : w)
                        tw.push_back(static_cast<double>(v.imag()));
                }
            }
            // Fills the reference table for all 16 columns. Column 10, for instance, takes V of
            // column 2 turned by an eighth of a circle. Ascending order matters, since the second
            // half reads entries of the first.
            if (last)
                for (int64_t c = 0; c < C; ++c)
                {
                    // Second half: V times e^(-i pi/4); T_3 = V^3 throughout.
                    const CxLong V = c < C / 2
                                         ? T[static_cast<size_t>(c * r + 1)]
                                         : T[static_cast<size_t>((c - C / 2) * r + 1)] * unitRoot(-0.125L);
                    T[static_cast<size_t>(c * r + 1)] = V;
                    T[static_cast<size_t>(c * r + 2)] = V * V;
                    T[static_cast<size_t>(c * r + 3)] = V * V * V;
                }
            // The pass runs in place, with block as both source and destination, so `before` is
            // the only remaining copy of the input for the reference sum.
            if (r == 8)
                b.radix8[inv](block.data(), block.data(), C, k.groups, tw.data());
            else
                b.radix4[inv](block.data(), block.data(), C, k.groups, tw.data());

            std::vector<double> in = before;
            CSplit x{in, b.lanes}, y{block, b.lanes};
            long double worst = 0;
            for (int64_t g = 0; g < k.groups; ++g)
                for (int64_t c = 0; c < C; ++c)
                    for (int u = 0; u < r; ++u)
                    {
                        CxLong want = 0;
                        for (int l = 0; l < r; ++l)
                        {
                            const int t = r == 8 ? revBits8[l] : revBits4[l];
                            // Term 0 has no stored twiddle, and its slot in T stays unset, so 1 is
                            // used instead.
                            CxLong tl = t == 0 ? CxLong(1) : T[static_cast<size_t>(c * r + t)];
                            if (inv) tl = std::conj(tl);
                            // For radix 8 with t = 6 and u = 1 this is 0.75 of a turn, taken
                            // clockwise in the forward direction.
                            const long double turns = static_cast<long double>(t * u) / r;
                            want += x.get(g * r * C + c + l * C) * tl * unitRoot(inv ? turns : -turns);
                        }
                        // The output rows are in natural order: row u of the group holds result u,
                        // with no reversal on this side.
                        worst = std::max(worst, std::abs(y.get(g * r * C + c + u * C) - want));
                    }
            EXPECT_LT(worst, 1e-14L) << b.name << " radix " << r << " groups " << k.groups << " inverse "
                                     << inv;
        }
}

// Each size runs in both directions through two routes: aligned data with interleaved output,
// judged against a reference, then misaligned data with split output, which must repeat the first
// result.
TEST_P(FftLargeParts, LeafTransformsBitReversedInputInEveryLayout)
{
    const SPartsBuild& b = GetParam();
    const int high = 14;
    std::vector<double> sine((size_t{1} << (high - 1)) + 64);
    const double* S = sine.data();
    // One sine table, built for order 15, serves all the sizes. That order is passed along with it
    // to buildPassTwiddles, so both calls must name the same one.
    b.buildSineTable(high + 1, sine.data());
    // A build with leafMin 11 starts above the direct limit of m = 8, so it is checked with the
    // impulse alone.
    for (int m = b.leafMin; m <= high; ++m)
    {
        const int64_t n = int64_t{1} << m;
        std::vector<double> tw(static_cast<size_t>(2 * n + 64));
        b.buildPassTwiddles(m, S, high + 1, tw.data());
        // Random data against a long-double DFT at small sizes; above, an impulse at j, whose
        // transform is the twiddle e^(-+2 pi i j u / n), reaches every table entry.
        const bool direct = m <= 8;
        // j0 must be odd: with n a power of two, (j0 * u) % n then takes each value from 0 to n -
        // 1 exactly once as u runs. For n = 512 it is 255.
        const int64_t j0 = (n / 2 - 1) | 1;
        std::vector<double> x(static_cast<size_t>(2 * n), 0.0);
        if (direct)
            x = randomDoubles(static_cast<size_t>(2 * n), static_cast<unsigned>(m));
        else
            x[static_cast<size_t>(2 * j0)] = 1.0;
        // Input in bit-reversed order: x[rev(p)] at p.
        std::vector<double> in(x.size());
        for (int64_t p = 0; p < n; ++p)
        {
            const size_t j = reverse(static_cast<uint32_t>(p), m);
            in[static_cast<size_t>(2 * p)] = x[2 * j];
            in[static_cast<size_t>(2 * p + 1)] = x[2 * j + 1];
        }
        for (int inv = 0; inv < 2; ++inv)
        {
            // Aligned, interleaved output (flag 1): the work buffer stays untouched.
            std::vector<double> store(in.size() + 8), work(in.size() + 8, 7.0);
            // Skips to the next 32-byte boundary. An address 16 past one gives (32 - 16) / 8 = 2
            // doubles; the outer % 32 turns a full 32 into 0 when the address is already aligned.
            // The skip stays below 4 doubles, within the 8 spare ones.
            double* aligned = store.data() + ((32 - reinterpret_cast<uintptr_t>(store.data()) % 32) % 32) / 8;
            std::copy(in.begin(), in.end(), aligned);
            double* alignedWork =
                work.data() + ((32 - reinterpret_cast<uintptr_t>(work.data()) % 32) % 32) / 8;
            b.leaf[inv](aligned, n, tw.data(), alignedWork, 1);
            EXPECT_TRUE(std::all_of(work.begin(), work.end(), [](double v) { return v == 7.0; })) << b.name;
            const std::vector<double> out(aligned, aligned + 2 * n);

            long double diff = 0, norm = 0;
            for (int64_t u = 0; u < n; ++u)
            {
                CxLong want = 0;
                if (direct)
                    for (int64_t j = 0; j < n; ++j)
                        want += CxLong(x[static_cast<size_t>(2 * j)], x[static_cast<size_t>(2 * j + 1)]) *
                                unitRoot((inv ? 1.0L : -1.0L) * static_cast<long double>((j * u) % n) / n);
                else
                    want = unitRoot((inv ? 1.0L : -1.0L) * static_cast<long double>((j0 * u) % n) / n);
                const CxLong got(out[static_cast<size_t>(2 * u)], out[static_cast<size_t>(2 * u + 1)]);
                diff += std::norm(got - want);
                norm += std::norm(want);
            }
            // Relative root-mean-square error over all outputs. The reference has no 1/n factor,
            // so the inverse is expected unscaled.
            EXPECT_LE(std::sqrt(diff / norm), errorBound(m)) << b.name << " n " << n << " inverse " << inv;

            // Off the alignment (data through the work buffer), split output (flag 0): same values.
            std::vector<double> odd(in.size() + 8);
            // Reuses the skip found for `store` and adds one double. When vectors start on 16-byte
            // boundaries that skip is 0 or 2, so the result is 8 bytes off such a boundary even if
            // `odd` is aligned differently from `store`.
            double* off = aligned - store.data() + odd.data() + 1;
            std::copy(in.begin(), in.end(), off);
            b.leaf[inv](off, n, tw.data(), alignedWork, 0);
            std::vector<double> split(off, off + 2 * n);
            const CSplit view{split, b.lanes};
            bool same = true;
            for (int64_t u = 0; u < n; ++u)
                same = same && view.get(u) == CxLong(out[static_cast<size_t>(2 * u)],
                                                     out[static_cast<size_t>(2 * u + 1)]);
            EXPECT_TRUE(same) << b.name << " n " << n << " inverse " << inv;
        }
    }
}

TEST_P(FftLargeParts, ByteCopyChecksItsArgumentsAndCopiesExactly)
{
    const SPartsBuild& b = GetParam();
    std::vector<uint8_t> src(400), dst(400);
    // 7 is odd, so the bytes repeat only after 256 positions and a copy shifted by less than that
    // shows.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7 + 1);
    // A null pointer is reported ahead of a bad length: this call has both.
    EXPECT_EQ(b.copyBytes(nullptr, dst.data(), 0), dspErrNullPointer);
    EXPECT_EQ(b.copyBytes(src.data(), nullptr, 5), dspErrNullPointer);
    EXPECT_EQ(b.copyBytes(src.data(), dst.data(), 0), dspErrLength);
    EXPECT_EQ(b.copyBytes(src.data(), dst.data(), -3), dspErrLength);
    // Tries each length up to 70, then steps by 23 and ends exactly on 300. The largest offset is
    // 30, so at most 330 of the 400 bytes are touched.
    for (int64_t len = 1; len <= 300; len += len < 70 ? 1 : 23)
        for (int so = 0; so < 32; so += 3)
            for (int d0 = 0; d0 < 32; d0 += 5)
            {
                // Refilled for each copy, so that bytes before and after the target range can be
                // checked for stray writes.
                std::fill(dst.begin(), dst.end(), 0xEE);
                ASSERT_EQ(b.copyBytes(src.data() + so, dst.data() + d0, len), dspOk);
                for (size_t i = 0; i < dst.size(); ++i)
                {
                    const bool inside = i >= static_cast<size_t>(d0) && i < static_cast<size_t>(d0 + len);
                    ASSERT_EQ(dst[i],
                              inside ? src[i - static_cast<size_t>(d0) + static_cast<size_t>(so)] : 0xEE)
                        << b.name << " len " << len << " offsets " << so << "/" << d0;
                }
            }
}

namespace
{

// A processor that names its caches through cpuid leaf 2 (or does not).
class CCacheCpu : public CDspCpuProbe
{
public:
    explicit CCacheCpu(uint32_t leaf2Eax) : m_leaf2Eax(leaf2Eax) {}
    // Registers are in the order eax, ebx, ecx, edx, and leaves other than 0 and 2 answer with
    // zeros. The subleaf is ignored.
    void cpuid(uint32_t regs[4], int32_t leaf, int32_t) const override
    {
        ++calls;
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (leaf == 0)
        {
            // Leaf 0 gives the highest leaf, 2, so that leaf 2 counts as present, and the vendor
            // string, which is spread over ebx, edx and ecx in that order. Hence the index
            // sequence 1, 3, 2.
            regs[0] = 2;
            std::memcpy(&regs[1], "Genu", 4);
            std::memcpy(&regs[3], "ineI", 4);
            std::memcpy(&regs[2], "ntel", 4);
        }
        else if (leaf == 2)
            regs[0] = m_leaf2Eax;
    }
    uint64_t xgetbv(uint32_t) const override { return 0; }
    // Mutable because cpuid() is const; lets the test see whether the copy asked the probe at all.
    mutable int calls = 0;

private:
    uint32_t m_leaf2Eax;
};

} // namespace

TEST_P(FftLargeParts, LongCopiesGiveTheSameBytesWithOrWithoutANamedCache)
{
    const SPartsBuild& b = GetParam();
    // Just over 5 MB with an odd tail of 37 bytes. The 16 spare bytes cover the start offsets 3
    // and 5 and leave room to notice writes past the end.
    const size_t len = (size_t{5} << 20) + 37;
    std::vector<uint8_t> src(len + 16), ref(len + 16, 0), out(len + 16, 0);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    // 0x22 names a 512 KB cache: the copy is over half of it and streams.
    for (uint32_t eax : {0x00002201u, 0u})
    {
        CCacheCpu cpu(eax);
        // The probe is a local of this loop pass, so it must be unset before the pass ends or a
        // dangling pointer would stay installed. The check in between is an EXPECT, which does not
        // return early and skip that.
        dspCpuSetProbe(&cpu);
        std::vector<uint8_t>& to = eax != 0 ? out : ref;
        EXPECT_EQ(b.copyBytes(src.data() + 3, to.data() + 5, static_cast<int64_t>(len)), dspOk);
        dspCpuSetProbe(nullptr);
        // Only the run with a named cache is held to having asked the probe, and the avx build is
        // exempt from that.
        if (eax != 0 && std::string(b.name) != "avx")
        {
            EXPECT_GT(cpu.calls, 0) << b.name;
        }
    }
    // Compares the whole buffers, so the 5 bytes before and 11 bytes after the copied range must
    // match too. Together with the comparison against src below, this vouches for both runs.
    EXPECT_EQ(out, ref);
    EXPECT_EQ(std::memcmp(out.data() + 5, src.data() + 3, len), 0);
}

// The build name becomes the test suffix, so names must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Dsp, FftLargeParts, ::testing::ValuesIn(runnablePartsBuilds()),
                         [](const ::testing::TestParamInfo<SPartsBuild>& info)
                         { return std::string(info.param.name); });
