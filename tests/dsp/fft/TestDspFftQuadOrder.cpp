// The transforms in quad order: the Perm spectrum's bits in the split step's order, at every level,
// order and alignment, whether the build makes the order directly or converts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// Quad order of a Perm spectrum of n complex bins, by the definition in DspFft.h.
std::vector<double> quadOrderOf(const std::vector<double>& perm, int64_t n)
{
    // The quads take 2n doubles; the two extra places at the end hold perm[0] and perm[1], which
    // belong to no quad.
    std::vector<double> q(size_t(2 * n + 2));
    for (int64_t j = 0; j < n / 8; ++j)
        for (int64_t i = 0; i < 4; ++i)
        {
            // Low quads fill the array from the front and partner quads from the back, each as
            // four real parts followed by four imaginary parts. For n = 8 there is one pair: bins
            // 1 to 4 go to q[0..7] and bins 7, 6, 5, 4 to q[8..15], so bin n/2 = 4 is stored
            // twice.
            const int64_t bin = 4 * j + 1 + i, partner = n - 4 * j - 1 - i;
            q[size_t(8 * j + i)] = perm[size_t(2 * bin)];
            q[size_t(8 * j + 4 + i)] = perm[size_t(2 * bin + 1)];
            q[size_t(2 * n - 8 * j - 8 + i)] = perm[size_t(2 * partner)];
            q[size_t(2 * n - 8 * j - 4 + i)] = perm[size_t(2 * partner + 1)];
        }
    q[size_t(2 * n)] = perm[0];
    q[size_t(2 * n + 1)] = perm[1];
    return q;
}

// The Perm spectrum quad order stands for: bin n/2 from the partner quad.
std::vector<double> permOf(const std::vector<double>& q, int64_t n)
{
    std::vector<double> perm(size_t(2 * n));
    for (int64_t j = 0; j < n / 8; ++j)
        for (int64_t i = 0; i < 4; ++i)
        {
            const int64_t bin = 4 * j + 1 + i;
            perm[size_t(2 * bin)] = q[size_t(8 * j + i)];
            perm[size_t(2 * bin + 1)] = q[size_t(8 * j + 4 + i)];
        }
    // The partner quads are written last on purpose of order: for j = n/8 - 1 and i = 3 the
    // partner is bin n/2, which the loop above has already filled from the low quad, and the value
    // written here replaces it.
    for (int64_t j = 0; j < n / 8; ++j)
        for (int64_t i = 0; i < 4; ++i)
        {
            const int64_t partner = n - 4 * j - 1 - i;
            perm[size_t(2 * partner)] = q[size_t(2 * n - 8 * j - 8 + i)];
            perm[size_t(2 * partner + 1)] = q[size_t(2 * n - 8 * j - 4 + i)];
        }
    perm[0] = q[size_t(2 * n)];
    perm[1] = q[size_t(2 * n + 1)];
    return perm;
}

// A buffer of `count` doubles starting `offset` doubles past a 64-byte boundary.
struct SQuadBuffer
{
    // The 8 spare doubles cover the shift to the boundary, which is at most 7 doubles because the
    // vector's storage is aligned for double.
    SQuadBuffer(size_t count, size_t offset) : store(count + offset + 8, -5.0)
    {
        const auto base = reinterpret_cast<uintptr_t>(store.data());
        // The base address is rounded up to a multiple of 64 and the gap turned into doubles: a
        // base ending in 0x10 is 48 bytes short of the boundary, so data starts 6 doubles in, plus
        // offset.
        data = store.data() + ((((base + 63) & ~uintptr_t{63}) - base) / sizeof(double)) + offset;
    }
    std::vector<double> store;
    // Points into store, so it is valid only as long as store is neither resized nor destroyed; a
    // copy of this object would still point at the original's storage.
    double* data;
};

// Compares bytes, not values: +0.0 against -0.0 is a difference, and NaNs with equal bits match.
bool sameQuadBits(const double* a, const double* b, size_t n)
{
    return std::memcmp(a, b, n * sizeof(double)) == 0;
}

} // namespace

// Forward: the reference's Perm spectrum rearranged, in place and out of place, on aligned and
// unaligned buffers (the second runs the converting path in every build). Inverse: from quads whose
// middle bins differ, so that reading bin n/2 from the wrong quad shows; the source is kept.
TEST(DspFftQuadOrder, TransformsGiveThePermBitsInQuadOrder)
{
    for (uint32_t level : runnableLevels())
    {
        CLevelScope scope(level);
        // Order 4 gives n = 8, the smallest size with a full quad and its partner; order 3 is
        // among the refused arguments below.
        for (int order : {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17})
            for (int32_t flag : {dspFftScaleNone, dspFftScaleInv})
            {
                const std::string where = "level " + std::to_string(level) + ", order " +
                                          std::to_string(order) + ", flag " + std::to_string(flag);
                CFftSetup setup(order, flag);
                ASSERT_EQ(setup.status, dspOk) << where;
                const int64_t n = int64_t{1} << (order - 1);
                const size_t values = size_t(2 * n);
                const std::vector<double> x = randomDoubles(values, 300u + unsigned(order));
                std::vector<double> perm(values);
                ASSERT_EQ(dspFftRealForward(x.data(), perm.data(), setup.spec, setup.work), dspOk);
                const std::vector<double> want = quadOrderOf(perm, n);
                std::vector<double> quads = randomDoubles(values + 2, 400u + unsigned(order));
                // Indices n - 5 and n - 1 are the real and imaginary part of bin n/2 in the last
                // low quad. With n = 8 they are quads[3] and quads[7], while the partner's copy
                // sits in quads[11] and quads[15] and is left alone.
                quads[size_t(n - 5)] += 0.5;
                quads[size_t(n - 1)] -= 0.25;
                // Holds the Perm form of the quads first and then, transformed in place, the
                // expected time signal for both quad inverses below.
                std::vector<double> time = permOf(quads, n);
                ASSERT_EQ(dspFftRealInverse(time.data(), time.data(), setup.spec, setup.work), dspOk);
                // Pins which level, flag and orders report the direct path. The bit checks that
                // follow are the same for either answer.
                const bool direct = level == 4 && flag == dspFftScaleNone && order >= 5 && order <= 14;
                EXPECT_EQ(dspFftRealQuadsDirect(setup.spec), direct ? 1 : 0) << where;
                for (size_t offset : {size_t(0), size_t(1)})
                {
                    SQuadBuffer out(values + 2, offset), inPlace(values + 2, offset);
                    ASSERT_EQ(dspFftRealForwardQuads(x.data(), out.data, setup.spec, setup.work), dspOk);
                    EXPECT_TRUE(sameQuadBits(out.data, want.data(), values + 2))
                        << where << ", offset " << offset;
                    std::copy(x.begin(), x.end(), inPlace.data);
                    // No work buffer is passed, so the call has to succeed without one even at
                    // orders whose size query asks for work memory.
                    ASSERT_EQ(dspFftRealForwardQuads(inPlace.data, inPlace.data, setup.spec, nullptr), dspOk);
                    EXPECT_TRUE(sameQuadBits(inPlace.data, want.data(), values + 2)) << where << ", in place";

                    SQuadBuffer src(values + 2, offset);
                    std::copy(quads.begin(), quads.end(), src.data);
                    ASSERT_EQ(dspFftRealInverseQuads(src.data, out.data, setup.spec, setup.work), dspOk);
                    // Compares 2n doubles, not 2n + 2: the time signal has no counterpart to the
                    // two extra places of the spectrum.
                    EXPECT_TRUE(sameQuadBits(out.data, time.data(), values))
                        << where << ", inverse " << offset;
                    EXPECT_TRUE(sameQuadBits(src.data, quads.data(), values + 2)) << where << ", source kept";
                    // Has to come after the source check, because it overwrites src with the time
                    // signal.
                    ASSERT_EQ(dspFftRealInverseQuads(src.data, src.data, setup.spec, nullptr), dspOk);
                    EXPECT_TRUE(sameQuadBits(src.data, time.data(), values)) << where << ", inverse in place";
                }
            }
    }
}

TEST(DspFftQuadOrder, RefusedArguments)
{
    CFftSetup setup(8, dspFftScaleNone);
    CFftSetup small(3, dspFftScaleNone);
    // 258 = 2n + 2 for order 8, where n = 128: room for a full quad spectrum.
    std::vector<double> buf(258, 1.0);
    DspFftRealSpec broken = *setup.spec;
    broken.id = 0;
    struct Case
    {
        const double* src;
        double* dst;
        const DspFftRealSpec* spec;
        int32_t status;
    };
    const Case cases[] = {{buf.data(), buf.data(), nullptr, dspErrNullPointer},
                          {nullptr, buf.data(), setup.spec, dspErrNullPointer},
                          {buf.data(), nullptr, setup.spec, dspErrNullPointer},
                          {buf.data(), buf.data(), &broken, dspErrSpec},
                          {buf.data(), buf.data(), small.spec, dspErrOrder}};
    for (const Case& c : cases)
    {
        // A fresh snapshot for each case: a refused call must leave the buffer unchanged in both
        // directions.
        const std::vector<double> before = buf;
        EXPECT_EQ(dspFftRealForwardQuads(c.src, c.dst, c.spec, nullptr), c.status);
        EXPECT_EQ(dspFftRealInverseQuads(c.src, c.dst, c.spec, nullptr), c.status);
        EXPECT_EQ(buf, before);
    }
    // This query answers 0 for a null record or a wrong id, not an error status.
    EXPECT_EQ(dspFftRealQuadsDirect(nullptr), 0);
    EXPECT_EQ(dspFftRealQuadsDirect(&broken), 0);
}
