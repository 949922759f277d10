/*
 * Checks the two spectrum products, dspSpecMulPerm for packed spectra and dspSpecMulAccComplex for
 * accumulating complex pairs. The level tests compare results bit by bit with plain scalar
 * arithmetic, under different alignments and, for the packed product, with the output placed over
 * its inputs. A further test runs both products between forward and inverse transforms and
 * compares the outcome with a circular convolution. The tests at the end cover status codes and
 * agreement of the packed product between levels.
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

// Perm product by the rule: real bins as reals, every pair as an unconjugated complex product.
std::vector<double> directPermProduct(const double* a, const double* b, int n)
{
    std::vector<double> out(static_cast<size_t>(n));
    out[0] = a[0] * b[0];
    // An even length has two real slots, an odd one has just slot 0. So n = 6 pairs up (2,3) and
    // (4,5), n = 5 pairs up (1,2) and (3,4), and n = 1 or 2 has no pairs.
    int first = 1;
    if (n % 2 == 0)
    {
        out[1] = a[1] * b[1];
        first = 2;
    }
    for (int i = first; i + 1 < n; i += 2)
    {
        out[i] = a[i] * b[i] - a[i + 1] * b[i + 1];
        out[i + 1] = a[i + 1] * b[i] + a[i] * b[i + 1];
    }
    return out;
}

// Stricter than comparing with ==: 0.0 and -0.0 count as different, and a difference in the last
// bit is enough to fail.
bool sameBits(const double* x, const double* y, size_t n)
{
    return std::memcmp(x, y, n * sizeof(double)) == 0;
}

// A buffer whose data starts 8 bytes past a 16-byte boundary when `odd` is set.
struct SBuffer
{
    SBuffer(const std::vector<double>& values, bool odd) : store(values.size() + 4)
    {
        const auto base = reinterpret_cast<uintptr_t>(store.data());
        // Moves the start by one double when the base is not already where it is wanted. A base on
        // a 16-byte boundary with odd set moves by 1; a base 8 bytes past it with odd set stays.
        data = store.data() + ((base % 16 == 0) == odd ? 1 : 0);
        std::copy(values.begin(), values.end(), data);
    }
    std::vector<double> store;
    // Points into store, so a plain copy of the struct would still refer to the storage of the one
    // it was copied from.
    double* data;
};

class SpecMulLevels : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

TEST_P(SpecMulLevels, PermProductMatchesDirectArithmeticWithAliasingAndMisalignment)
{
    CLevelScope level(GetParam());
    for (int n : {1, 2, 3, 4, 5, 6, 8, 9, 64, 131})
    {
        const std::vector<double> a = randomDoubles(static_cast<size_t>(n), 1u + n, -2.0, 2.0);
        const std::vector<double> b = randomDoubles(static_cast<size_t>(n), 100u + n, -2.0, 2.0);
        const std::vector<double> expected = directPermProduct(a.data(), b.data(), n);
        for (bool odd : {false, true})
        {
            // a and dst share one alignment and b has the other, so a routine cannot have all
            // three aligned. The extra 9.0 at index n is the guard checked below.
            SBuffer sa(a, odd), sb(b, !odd), dst(std::vector<double>(n + 1, 9.0), odd);
            ASSERT_EQ(dspSpecMulPerm(sa.data, sb.data, dst.data, n), dspOk);
            EXPECT_TRUE(sameBits(dst.data, expected.data(), static_cast<size_t>(n))) << n;
            EXPECT_EQ(dst.data[n], 9.0) << "wrote past n = " << n;

            SBuffer inB(b, odd);
            ASSERT_EQ(dspSpecMulPerm(sa.data, inB.data, inB.data, n), dspOk);
            EXPECT_TRUE(sameBits(inB.data, expected.data(), static_cast<size_t>(n))) << n;
            SBuffer inA(a, odd);
            ASSERT_EQ(dspSpecMulPerm(inA.data, sb.data, inA.data, n), dspOk);
            EXPECT_TRUE(sameBits(inA.data, expected.data(), static_cast<size_t>(n))) << n;
        }
        // Here both inputs and the output are the same buffer, so the result is the square of a.
        std::vector<double> x = a;
        const std::vector<double> squared = directPermProduct(a.data(), a.data(), n);
        ASSERT_EQ(dspSpecMulPerm(x.data(), x.data(), x.data(), n), dspOk);
        EXPECT_TRUE(sameBits(x.data(), squared.data(), static_cast<size_t>(n))) << n;
    }
}

TEST_P(SpecMulLevels, MultiplyAccumulateRoundsInTheBuildsOrder)
{
    const bool avx = GetParam() == 4;
    CLevelScope level(GetParam());
    for (int n : {1, 2, 3, 5, 8, 9, 682, 683})
        for (size_t shift : {size_t{0}, size_t{2}, size_t{4}, size_t{6}, size_t{1}})
        {
            const size_t doubles = 2 * static_cast<size_t>(n);
            const std::vector<double> a = randomDoubles(doubles, 7u + n, -2.0, 2.0),
                                      b = randomDoubles(doubles, 8u + n, -2.0, 2.0);
            const std::vector<double> c = randomDoubles(doubles, 9u + n, -2.0, 2.0);
            std::vector<double> expected(doubles);
            for (size_t k = 0; k < doubles; k += 2)
            {
                const double ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
                // The order of additions decides the rounding. With ar * br = 1, ai * bi = 1 and c
                // = 2^-60, the first form gives 2^-60, while the second loses c in 1 + c and gives
                // 0.
                if (avx)
                {
                    expected[k] = (ar * br - ai * bi) + c[k];
                    expected[k + 1] = (ai * br + ar * bi) + c[k + 1];
                }
                else
                {
                    expected[k] = (ar * br + c[k]) - ai * bi;
                    expected[k + 1] = (ai * br + c[k + 1]) + ar * bi;
                }
            }
            // The accumulator at every 16-byte offset within 64 bytes, and off 16 altogether.
            std::vector<double> store(doubles + 16, 5.0);
            const auto base = reinterpret_cast<uintptr_t>(store.data());
            // Steps up to the next 64-byte boundary and then shift doubles further. A base 16
            // bytes past a boundary needs 48 bytes, so 6 doubles; the outer modulo gives 0 for an
            // aligned base. The 16 spare doubles cover the largest step of 7 plus 6 and the guard
            // after the data.
            double* acc = store.data() + ((64 - base % 64) % 64) / 8 + shift;
            std::copy(c.begin(), c.end(), acc);
            ASSERT_EQ(dspSpecMulAccComplex(a.data(), b.data(), acc, n), dspOk);
            EXPECT_TRUE(sameBits(acc, expected.data(), doubles)) << n << " shift " << shift;
            EXPECT_EQ(acc[doubles], 5.0);
        }
}

TEST_P(SpecMulLevels, ProductOfSpectraIsCircularConvolution)
{
    CLevelScope level(GetParam());
    for (int order : {3, 6, 9, 12})
    {
        const int N = 1 << order;
        // With flag 2 the round trip has gain 1, so the inverse of a product of spectra is the
        // convolution without a further factor.
        CFftSetup setup(order, 2);
        const std::vector<double> x = randomDoubles(static_cast<size_t>(N), 3, -2.0, 2.0),
                                  h = randomDoubles(N, 4, -2.0, 2.0);
        std::vector<double> X(N), H(N), acc(N);
        dspFftRealForward(x.data(), X.data(), setup.spec, setup.work);
        dspFftRealForward(h.data(), H.data(), setup.spec, setup.work);
        // First product written, a second one accumulated the way the block convolver does it.
        ASSERT_EQ(dspSpecMulPerm(X.data(), H.data(), acc.data(), N), dspOk);
        // Slots 0 and 1 are the two real bins and must be accumulated by hand, as the complex
        // routine would treat them as one number. It gets the remaining N / 2 - 1 pairs: for N =
        // 8, three pairs in slots 2 to 7.
        acc[0] += X[0] * H[0];
        acc[1] += X[1] * H[1];
        ASSERT_EQ(dspSpecMulAccComplex(X.data() + 2, H.data() + 2, acc.data() + 2, N / 2 - 1), dspOk);
        dspFftRealInverse(acc.data(), acc.data(), setup.spec, setup.work);
        // The product went into acc twice, hence the factor 2. The index modulo N folds the end of
        // the convolution back to the start.
        std::vector<long double> expected(static_cast<size_t>(N), 0.0L);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                expected[(i + j) % N] += 2.0L * x[i] * h[j];
        EXPECT_LE(relativeError(acc.data(), expected), 4 * errorBound(order)) << order;
    }
}

INSTANTIATE_TEST_SUITE_P(Dsp, SpecMulLevels, ::testing::ValuesIn(runnableLevels()));

TEST(DspSpecMul, StatusesAndUntouchedOutputs)
{
    std::vector<double> a(8, 2.0), b(8, 3.0), d(8, 7.0);
    const std::vector<double> untouched(8, 7.0);
    EXPECT_EQ(dspSpecMulPerm(a.data(), b.data(), d.data(), 0), dspErrLength);
    EXPECT_EQ(dspSpecMulPerm(a.data(), b.data(), d.data(), -3), dspErrLength);
    // A null pointer together with length 0 reports the pointer, so pointers are tested before the
    // length.
    EXPECT_EQ(dspSpecMulPerm(nullptr, b.data(), d.data(), 0), dspErrNullPointer);
    EXPECT_EQ(dspSpecMulPerm(nullptr, d.data(), d.data(), 4), dspErrNullPointer);
    EXPECT_EQ(dspSpecMulPerm(a.data(), nullptr, nullptr, 4), dspErrNullPointer);
    EXPECT_EQ(dspSpecMulPerm(d.data(), d.data(), d.data(), 0), dspErrLength);
    EXPECT_EQ(d, untouched);
    EXPECT_EQ(dspSpecMulAccComplex(a.data(), b.data(), d.data(), 0), dspErrLength);
    EXPECT_EQ(dspSpecMulAccComplex(nullptr, b.data(), d.data(), 0), dspErrNullPointer);
    EXPECT_EQ(dspSpecMulAccComplex(a.data(), b.data(), nullptr, 4), dspErrNullPointer);
    EXPECT_EQ(d, untouched);
}

// Unlike the accumulating product, whose rounding depends on the level, this one must give the
// same bits everywhere. The odd length 257 means one real slot and 128 pairs.
TEST(DspSpecMul, PermProductIsBitIdenticalAcrossBuilds)
{
    const std::vector<double> a = randomDoubles(257, 1, -2.0, 2.0), b = randomDoubles(257, 2, -2.0, 2.0);
    std::vector<std::vector<double>> results;
    for (uint32_t level : runnableLevels())
    {
        CLevelScope scope(level);
        std::vector<double> d(257);
        dspSpecMulPerm(a.data(), b.data(), d.data(), 257);
        results.push_back(d);
    }
    for (const auto& r : results)
        EXPECT_TRUE(sameBits(r.data(), results[0].data(), 257));
}
