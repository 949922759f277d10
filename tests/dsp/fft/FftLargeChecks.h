// The end-to-end check of one large transform order, shared by the quick suite (threshold orders)
// and the slow one (orders that need several GiB).
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FftTestSupport.h"

namespace qrv::ffttest
{

/// At the current level: an impulse forward, out of place and in place (the same bits, though
/// the permutation takes different roads); a single bin inverse against its cosine; a round trip
/// with flag 4 through a destination off its alignment (the leaf then works in the work buffer).
inline void checkLargeOrder(int order)
{
    const size_t N = size_t{1} << order;
    {
        const CUnitCircle circle(order);
        CFftSetup setup(order, 8);
        ASSERT_EQ(setup.status, dspOk) << order;
        const size_t p = (N / 2 - 1) | 1;
        std::vector<double> x(N, 0.0), X(N);
        x[p] = 1.0;
        ASSERT_EQ(dspFftRealForward(x.data(), X.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(impulseError(X.data(), order, p, circle), errorBound(order)) << "order " << order;
        ASSERT_EQ(dspFftRealForward(x.data(), x.data(), setup.spec, setup.work), dspOk);
        EXPECT_TRUE(x == X) << "in place differs from out of place at order " << order;

        const size_t f = N / 8 + 1;
        std::fill(X.begin(), X.end(), 0.0);
        X[2 * f] = 1.0;
        ASSERT_EQ(dspFftRealInverse(X.data(), x.data(), setup.spec, setup.work), dspOk);
        EXPECT_LE(cosineError(x.data(), order, f, 2.0L, circle), errorBound(order)) << "order " << order;
    }
    CFftSetup setup(order, 4);
    ASSERT_EQ(setup.status, dspOk) << order;
    std::vector<double> x(N), y(N + 1);
    std::mt19937_64 gen(static_cast<uint64_t>(order));
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double& v : x)
        v = dist(gen);
    double* off = y.data() + 1;
    ASSERT_EQ(dspFftRealForward(x.data(), off, setup.spec, setup.work), dspOk);
    ASSERT_EQ(dspFftRealInverse(off, off, setup.spec, nullptr), dspOk);
    long double diff = 0, norm = 0;
    for (size_t i = 0; i < N; ++i)
    {
        diff += (static_cast<long double>(off[i]) - x[i]) * (static_cast<long double>(off[i]) - x[i]);
        norm += static_cast<long double>(x[i]) * x[i];
    }
    EXPECT_LE(static_cast<double>(std::sqrt(diff / norm)), 2 * errorBound(order)) << "order " << order;
}

} // namespace qrv::ffttest
