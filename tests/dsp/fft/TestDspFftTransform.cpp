/*
 * Checks the real forward and inverse transforms against long double references at the levels
 * given by runnableLevels. The parameterised tests first hold a CLevelScope for their level, then
 * build a CFftSetup whose spec and work buffer go into the transforms. A spectrum is packed into N
 * doubles: bin 0 in slot 0, bin N/2 in slot 1, and a bin k between them as a real and imaginary
 * pair at 2k and 2k + 1. The plain tests at the end pin down status codes, allocation failure and
 * the smallest orders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// Perm spectrum of a unit impulse at p: bin k is e^(-2 pi i p k / N), computed in long double.
std::vector<long double> impulsePerm(int order, size_t p)
{
    const size_t N = size_t{1} << order;
    const long double twoPi = 6.283185307179586476925286766559L;
    std::vector<long double> out(N);
    for (size_t k = 0; k <= N / 2; ++k)
    {
        // Reducing p * k modulo N in integers keeps the angle below one full turn, so no precision
        // is lost to whole turns. With N = 8, p = 3 and k = 3, 9 becomes 1 and the angle is 2 pi /
        // 8.
        const long double angle = twoPi * static_cast<long double>((p * k) % N) / static_cast<long double>(N);
        // Bin 0 has to be tested first: for N = 1, N / 2 is 0 as well, and the next branch would
        // write out[1] past the single element.
        if (k == 0)
            out[0] = 1.0L;
        else if (k == N / 2)
            out[1] = (p % 2 == 0) ? 1.0L : -1.0L;
        else
        {
            out[2 * k] = std::cos(angle);
            out[2 * k + 1] = -std::sin(angle);
        }
    }
    return out;
}

class FftLevels : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

TEST_P(FftLevels, ForwardAndInverseMatchLongDoubleDft)
{
    CLevelScope level(GetParam());
    for (int order = 0; order <= 10; ++order)
    {
        const size_t N = size_t{1} << order;
        CFftSetup setup(order, 8);
        ASSERT_EQ(setup.status, dspOk) << order;
        // The same random values serve as a signal for the forward and as a packed spectrum for
        // the inverse, so an error in one direction cannot be cancelled by the other.
        const std::vector<double> x = randomDoubles(N, 17u + static_cast<unsigned>(order));
        std::vector<double> X(N), y(N);
        ASSERT_EQ(dspFftRealForward(x.data(), X.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(relativeError(X.data(), referencePerm(x)), errorBound(order)) << "order " << order;
        ASSERT_EQ(dspFftRealInverse(x.data(), y.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(relativeError(y.data(), referenceInverse(x)), errorBound(order)) << "order " << order;
    }
}

TEST_P(FftLevels, ImpulsesGiveExactTwiddlesAtEveryOrder)
{
    CLevelScope level(GetParam());
    for (int order = 0; order <= 18; ++order)
    {
        const size_t N = size_t{1} << order;
        CFftSetup setup(order, 8);
        ASSERT_EQ(setup.status, dspOk) << order;
        // A position with many set bits reaches every pass and every table quadrant.
        const size_t p = N > 2 ? (N / 2 - 1) | 1 : 0;
        // For N = 16 p is 7, and at order 18 it is 131071. N = 1 needs the separate 0, because N /
        // 2 - 1 would wrap round to the largest size_t.
        std::vector<double> x(N, 0.0);
        x[p] = 1.0;
        std::vector<double> X(N);
        ASSERT_EQ(dspFftRealForward(x.data(), X.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(relativeError(X.data(), impulsePerm(order, p)), errorBound(order)) << "order " << order;

        // The inverse of that spectrum, in place, is N times the impulse.
        ASSERT_EQ(dspFftRealInverse(X.data(), X.data(), setup.spec, setup.work), dspOk);
        std::vector<long double> expected(N, 0.0L);
        expected[p] = static_cast<long double>(N);
        EXPECT_LE(relativeError(X.data(), expected), errorBound(order)) << "order " << order;
    }
}

TEST_P(FftLevels, CosineAndSingleBinAtEveryOrder)
{
    CLevelScope level(GetParam());
    for (int order = 3; order <= 18; ++order)
    {
        const size_t N = size_t{1} << order;
        // From order 3 on, f lies strictly between 0 and N / 2, so the bin is stored as a pair and
        // not in one of the two real slots. N = 8 gives f = 2, slots 4 and 5.
        const size_t f = N / 8 + 1;
        CFftSetup setup(order, 1);
        ASSERT_EQ(setup.status, dspOk);
        std::vector<double> x(N);
        const long double twoPi = 6.283185307179586476925286766559L;
        for (size_t j = 0; j < N; ++j)
            x[j] = static_cast<double>(std::cos(twoPi * static_cast<long double>((f * j) % N) / N));
        std::vector<long double> expected(N, 0.0L);
        expected[2 * f] = 0.5L; // scaled by 1/N: X[f] = 1/2
        ASSERT_EQ(dspFftRealForward(x.data(), x.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(relativeError(x.data(), expected), errorBound(order)) << "order " << order;

        // Inverse of the single bin X[f] = 1: x[j] = 2 cos(2 pi f j / N), out of place, unscaled.
        std::vector<double> bin(N, 0.0), y(N);
        // The stored bin also stands for its conjugate at N - f, which is not in the packed
        // layout. The two exponentials add up to a cosine of amplitude 2.
        bin[2 * f] = 1.0;
        ASSERT_EQ(dspFftRealInverse(bin.data(), y.data(), setup.spec, setup.work), dspOk);
        std::vector<long double> cosine(N);
        for (size_t j = 0; j < N; ++j)
            cosine[j] = 2.0L * std::cos(twoPi * static_cast<long double>((f * j) % N) / N);
        EXPECT_LE(relativeError(y.data(), cosine), errorBound(order)) << "order " << order;
    }
}

TEST_P(FftLevels, RoundTripsHonourEveryScalingFlag)
{
    CLevelScope level(GetParam());
    struct Case
    {
        int32_t flag;
        bool inPlace;
        // When false, the transforms get a null work pointer and have to find their own buffer.
        bool callerWork;
    } cases[] = {{8, false, true}, {1, true, true}, {2, false, false}, {4, true, false}};
    for (int order = 0; order <= 18; ++order)
        for (const Case& c : cases)
        {
            const size_t N = size_t{1} << order;
            CFftSetup setup(order, c.flag, 8);
            ASSERT_EQ(setup.status, dspOk);
            const std::vector<double> x = randomDoubles(N, static_cast<unsigned>(order));
            // The inverse writes its result back to a in both modes, which destroys the input
            // there, so the expected values are built from x.
            std::vector<double> a = x, b(N);
            uint8_t* work = c.callerWork ? setup.work : nullptr;
            double* spectrum = c.inPlace ? a.data() : b.data();
            ASSERT_EQ(dspFftRealForward(a.data(), spectrum, setup.spec, work), dspOk);
            ASSERT_EQ(dspFftRealInverse(spectrum, a.data(), setup.spec, work), dspOk);
            // With flag 8 neither direction scales, so a round trip multiplies by N. The other
            // three flags must bring the signal back at its own level.
            const long double gain = c.flag == 8 ? static_cast<long double>(N) : 1.0L;
            std::vector<long double> expected(x.begin(), x.end());
            for (auto& v : expected)
                v *= gain;
            // The bound is doubled because the errors of two transforms add up.
            EXPECT_LE(relativeError(a.data(), expected), 2 * errorBound(order))
                << "order " << order << " flag " << c.flag;
        }
}

TEST_P(FftLevels, OutOfPlaceLeavesSourceAndReadsOnlyItsLength)
{
    CLevelScope level(GetParam());
    // Orders where the passes take the split step differ from level to level: cover each method.
    for (int order : {0, 5, 6, 7, 8, 9, 11, 12, 16})
    {
        const size_t N = size_t{1} << order;
        CFftSetup setup(order, 8);
        const std::vector<double> x = randomDoubles(N, 5);
        for (const bool inverse : {false, true})
        {
            // Four extra entries of 7.0 behind the N results show a write past the end. The source
            // is rebuilt from x for each direction.
            std::vector<double> src = x, dst(N + 4, 7.0);
            const int32_t status = inverse
                                       ? dspFftRealInverse(src.data(), dst.data(), setup.spec, setup.work)
                                       : dspFftRealForward(src.data(), dst.data(), setup.spec, setup.work);
            ASSERT_EQ(status, dspOk);
            EXPECT_EQ(src, x) << "order " << order << " inverse " << inverse;
            for (size_t i = N; i < N + 4; ++i)
                EXPECT_EQ(dst[i], 7.0) << "order " << order << " inverse " << inverse;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dsp, FftLevels, ::testing::ValuesIn(runnableLevels()));

// The calls combine several wrong arguments to fix which one is reported: a bad spec wins over
// null data pointers, and null data is reported even when the work pointer is null too.
TEST(DspFftTransform, StatusTestsComeInOrderAndWriteNothing)
{
    CFftSetup setup(7, 8);
    ASSERT_EQ(setup.status, dspOk);
    std::vector<double> x(128, 1.0), y(128, 3.0);
    DspFftRealSpec bad = *setup.spec;
    // Clearing the id in a copy makes an invalid spec and leaves the one in setup usable for the
    // later calls.
    bad.id = 0;
    EXPECT_EQ(dspFftRealForward(x.data(), y.data(), nullptr, nullptr), dspErrNullPointer);
    EXPECT_EQ(dspFftRealForward(nullptr, y.data(), &bad, nullptr), dspErrSpec);
    EXPECT_EQ(dspFftRealInverse(nullptr, nullptr, &bad, nullptr), dspErrSpec);
    EXPECT_EQ(dspFftRealForward(nullptr, y.data(), setup.spec, nullptr), dspErrNullPointer);
    EXPECT_EQ(dspFftRealInverse(x.data(), nullptr, setup.spec, nullptr), dspErrNullPointer);
    EXPECT_EQ(y, std::vector<double>(128, 3.0));
}

TEST(DspFftTransform, FailedOwnWorkBufferGivesNoMemoryAndLeavesOutput)
{
    CFftSetup setup(9, 8);
    std::vector<double> x(512, 1.0), y(512, 3.0);
    // The hooks are global, so the statuses are collected first and compared after the saved hooks
    // are back in place.
    const DspAllocHooks saved = dspAllocHooks;
    dspAllocHooks.allocate = [](std::size_t) -> void* { return nullptr; };
    const int32_t fwd = dspFftRealForward(x.data(), y.data(), setup.spec, nullptr);
    const int32_t inv = dspFftRealInverse(x.data(), y.data(), setup.spec, nullptr);
    // Orders without a work buffer never allocate.
    CFftSetup small(6, 8);
    const int32_t smallFwd = dspFftRealForward(x.data(), y.data(), small.spec, nullptr);
    dspAllocHooks = saved;
    EXPECT_EQ(fwd, dspErrNoMemory);
    EXPECT_EQ(inv, dspErrNoMemory);
    EXPECT_EQ(smallFwd, dspOk);
}

// Inputs are small integers or exact fractions, so results are compared exactly. For 1, 2, 3, 4
// the sum is 10, the alternating sum is -2, and bin 1 is (1 - 3) + i(4 - 2), stored as -2, 2.
TEST(DspFftTransform, SmallestOrdersFollowTheirDefinitions)
{
    struct Case
    {
        int32_t order;
        std::vector<double> in;
        std::vector<double> fwd;
    } cases[] = {
        {0, {3.5}, {3.5}},
        {1, {3.0, 5.0}, {8.0, -2.0}},
        {2, {1.0, 2.0, 3.0, 4.0}, {10.0, -2.0, -2.0, 2.0}},
    };
    for (const Case& c : cases)
    {
        CFftSetup setup(c.order, 8);
        std::vector<double> out(c.in.size());
        ASSERT_EQ(dspFftRealForward(c.in.data(), out.data(), setup.spec, nullptr), dspOk);
        EXPECT_EQ(out, c.fwd) << c.order;
        // Orders 0 and 1 are their own unnormalised inverse.
        if (c.order <= 1)
        {
            ASSERT_EQ(dspFftRealInverse(c.in.data(), out.data(), setup.spec, nullptr), dspOk);
            EXPECT_EQ(out, c.fwd) << c.order;
        }
    }
}
