/*
 * Checks the scaling and zero-filling helpers of each build by calling them directly through
 * function pointers, without selecting a level first. A list of the builds the machine can run is
 * made once per test, and each test repeats its checks for every entry. The checks look at exact
 * results and also at the neighbouring elements, so a vector loop that runs past its range or
 * mishandles an unaligned start or a short tail shows up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FftTestSupport.h"
#include "dsp/fft/DspFftBuild.h"

using namespace qrv;

namespace
{

struct SBuildRoutines
{
    uint32_t level;
    int32_t (*scale)(double*, int64_t, double);
    uint8_t* (*zeroBytes)(uint8_t*, int64_t);
    int32_t (*zeroFill)(uint8_t*, int64_t);
};

// Only levels the machine can run get an entry, since calling a routine built for a missing
// instruction set would fault. Level 1 has no branch here and would add nothing.
std::vector<SBuildRoutines> runnableScalingBuilds()
{
    std::vector<SBuildRoutines> builds;
    for (uint32_t level : ffttest::runnableLevels())
    {
        if (level == 0)
            builds.push_back({0, fftbase::dspScaleInPlace, fftbase::dspZeroBytes, fftbase::dspZeroFill});
        if (level == 2)
            builds.push_back({2, fftssse3::dspScaleInPlace, fftssse3::dspZeroBytes, fftssse3::dspZeroFill});
        if (level == 3)
            builds.push_back({3, fftsse41::dspScaleInPlace, fftsse41::dspZeroBytes, fftsse41::dspZeroFill});
        if (level == 4)
            builds.push_back({4, fftavx::dspScaleInPlace, fftavx::dspZeroBytes, fftavx::dspZeroFill});
    }
    return builds;
}

// Exposes what == on doubles hides: the sign of a zero and the payload of a NaN.
uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}

} // namespace

TEST(DspFftScaling, ScaleInPlaceSpecialFactorsAndOffsets)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const SBuildRoutines& b : runnableScalingBuilds())
    {
        std::vector<double> store(40);
        for (size_t i = 0; i < store.size(); ++i)
            store[i] = (i % 2 ? -1.0 : 1.0) * (0.5 + static_cast<double>(i));
        double payload;
        const uint64_t payloadBits = 0x7FF8000000000123ull;
        std::memcpy(&payload, &payloadBits, 8);
        store[3] = payload;

        std::vector<double> x = store;
        // A factor of 1.0 must leave every bit alone, including the NaN payload at index 3.
        EXPECT_EQ(b.scale(x.data() + 1, 37, 1.0), dspOk);
        EXPECT_EQ(bitsOf(x[3]), payloadBits) << b.level;
        EXPECT_EQ(std::memcmp(x.data(), store.data(), x.size() * 8), 0);

        // A factor of -0.0 must act as a fill with +0.0: plain multiplication would keep the NaN
        // at index 3 and give negative zeros for the positive elements.
        EXPECT_EQ(b.scale(x.data() + 1, 37, -0.0), dspOk);
        for (size_t i = 1; i < 38; ++i)
            EXPECT_EQ(bitsOf(x[i]), 0u) << b.level << " " << i;
        EXPECT_EQ(x[38], store[38]);

        // Every count from 1 and an odd start agree with a scalar loop.
        for (int64_t count = 1; count <= 37; ++count)
        {
            std::vector<double> y = store;
            b.scale(y.data() + 1, count, 0.37);
            for (int64_t i = 0; i < 40; ++i)
            {
                // The range covers indices 1 to count; the rest must keep their old value. Index 3
                // is NaN either way and needs isnan, because NaN never compares equal.
                const double expected = (i >= 1 && i <= count) ? store[i] * 0.37 : store[i];
                if (std::isnan(expected))
                    EXPECT_TRUE(std::isnan(y[i]));
                else
                    EXPECT_EQ(y[i], expected) << b.level << " count " << count << " at " << i;
            }
        }
        std::vector<double> z = store;
        b.scale(z.data(), 40, nan);
        for (double v : z)
            EXPECT_TRUE(std::isnan(v));
        // With both arguments bad the null pointer is reported, so it is tested before the length.
        EXPECT_EQ(b.scale(nullptr, 0, 2.0), dspErrNullPointer);
        EXPECT_EQ(b.scale(z.data(), 0, 2.0), dspErrLength);
    }
}

TEST(DspFftScaling, ZeroFillWritesExactlyItsBytes)
{
    for (const SBuildRoutines& b : runnableScalingBuilds())
    {
        std::vector<uint8_t> buf(400);
        // Steps of 7 from 0 to 63 reach every remainder modulo 8. Sizes go 1 to 40 one by one,
        // then by 13 up to 300, so the furthest end is 363 and guard bytes remain in the 400.
        for (int offset = 0; offset < 64; offset += 7)
            for (int size = 1; size <= 300; size += (size < 40 ? 1 : 13))
            {
                std::fill(buf.begin(), buf.end(), 0xCD);
                EXPECT_EQ(b.zeroFill(buf.data() + offset, size), dspOk);
                for (int i = 0; i < 400; ++i)
                {
                    const bool inside = i >= offset && i < offset + size;
                    ASSERT_EQ(buf[static_cast<size_t>(i)], inside ? 0 : 0xCD)
                        << b.level << " offset " << offset << " size " << size << " byte " << i;
                }
            }
        EXPECT_EQ(b.zeroFill(nullptr, 5), dspErrNullPointer);
        EXPECT_EQ(b.zeroFill(buf.data(), 0), dspErrLength);
        EXPECT_EQ(b.zeroBytes(buf.data(), -4), buf.data());
    }
}

TEST(DspFftScaling, LargeZeroFillClearsEverything)
{
    // Above 2 MB the AVX build may stream past the caches.
    std::vector<uint8_t> buf((size_t{5} << 20) + 100, 0xEE);
    for (const SBuildRoutines& b : runnableScalingBuilds())
    {
        std::fill(buf.begin(), buf.end(), 0xEE);
        // Clears indices 3 to size - 4, which leaves buf[2] and buf[size - 3] as the nearest
        // guards on either side.
        b.zeroBytes(buf.data() + 3, static_cast<int64_t>(buf.size()) - 6);
        EXPECT_EQ(buf[2], 0xEE);
        EXPECT_EQ(buf[buf.size() - 3], 0xEE);
        size_t nonZero = 0;
        for (size_t i = 3; i < buf.size() - 3; ++i)
            nonZero += buf[i] != 0;
        EXPECT_EQ(nonZero, 0u) << b.level;
    }
}
