/*
 * Checks the noise filler and its seeding calls against a small reference generator kept here. The
 * reference draws one 64-bit word for every four samples, and both sides must end with equal
 * samples and equal state words, so an extra or skipped draw shows even when the samples agree. A
 * second test bounds the amplitude and compares separately seeded states.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "Audio/DCDAW/CDenormNoise.h"

namespace
{

using namespace qrv;

// The generator written out from its description, with 128-bit-free plain arithmetic.
struct RefGen
{
    uint64_t s0, s1, s2;
    uint64_t next()
    {
        const uint64_t m = s0 * (2 * s1 + 1);
        const uint64_t r = (m << 32) | (m >> 32);
        s2 += 0xAAAAAAAAAAAAAAAAull + r;
        s1 += 0x5555555555555555ull + m;
        const uint64_t w = r ^ s1;
        s0 = m ^ s2;
        return w;
    }
};

TEST(DenormNoise, SamplesFollowTheWordFieldsAndUseCeilQuarterWords)
{
    for (int32_t n : {0, -3, 1, 3, 4, 5, 8, 511})
    {
        SDenormNoise state{12345, 678, 9};
        RefGen ref{12345, 678, 9};
        std::vector<double> buf(size_t(n > 0 ? n : 0) + 1, 7.0);
        qrvFillDenormNoise(state, buf.data(), n);
        for (int32_t i = 0; i < n; i += 4)
        {
            uint64_t w = ref.next();
            for (int32_t k = 0; k < 4 && i + k < n; ++k, w >>= 16)
            {
                // The 16-bit fields are taken lowest first and map to -2^-42 up to 2^-42 - 2^-57:
                // field 0 gives -2^-42 and 32768 gives 0. A count of 5 draws two words and uses
                // one field of the second.
                const long double expect = (long double)(w & 0xFFFF) * 0x1p-57L - 0x1p-42L;
                EXPECT_EQ(buf[size_t(i + k)], double(expect)) << "n " << n << " i " << i + k;
            }
        }
        EXPECT_EQ(buf.back(), 7.0) << "nothing past the count is written";
        EXPECT_EQ(state.s0, ref.s0) << "n " << n;
        EXPECT_EQ(state.s1, ref.s1);
        EXPECT_EQ(state.s2, ref.s2);
    }
}

TEST(DenormNoise, StaysBelowItsBoundAndDiffersPerSeed)
{
    SDenormNoise a, b;
    qrvNoiseSeed(a);
    qrvNoiseSeed(b);
    std::vector<double> x(4096), y(4096);
    qrvFillDenormNoise(a, x.data(), 4096);
    qrvFillDenormNoise(b, y.data(), 4096);
    double peak = 0.0;
    std::set<double> distinct(x.begin(), x.end());
    for (size_t i = 0; i < x.size(); ++i)
        peak = std::fmax(peak, std::fmax(std::fabs(x[i]), std::fabs(y[i])));
    // The largest magnitude possible is 2^-42, about 2.274e-13, which leaves this limit just above
    // it.
    EXPECT_LT(peak, 2.3e-13);
    EXPECT_GT(peak, 1e-13);
    EXPECT_GT(distinct.size(), 3000u);
    EXPECT_NE(x, y);

    SDenormNoise seeded;
    qrvNoiseSeedFrom(seeded, 42);
    // Seeding from a number equals putting it in s0, zeroing the other two words and discarding
    // five draws.
    RefGen ref{42, 0, 0};
    for (int i = 0; i < 5; ++i)
        ref.next();
    EXPECT_EQ(seeded.s0, ref.s0);
    EXPECT_EQ(seeded.s1, ref.s1);
    EXPECT_EQ(seeded.s2, ref.s2);
}

} // namespace
