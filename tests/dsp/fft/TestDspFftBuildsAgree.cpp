// Every build gives the bits of every other build at an order where both compute the same thing;
// where they may differ, the table below says which method or plan makes the difference.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// What a build computes at an order: builds with the same method give the same bits. Columns:
// base (levels 0 and 1), SSSE3, SSE4.1, AVX. The names give the reason two columns may differ:
// the method chosen by the build's thresholds, the half-length FFT's pass plan, the split table's
// form (single or two-level) and the recursion's order split.
struct SMethods
{
    int order;
    const char* perBuild[4];
};

const SMethods kMethods[] = {
    {0, {"real kernel", "real kernel", "real kernel", "real kernel"}},
    {1, {"real kernel", "real kernel", "real kernel", "real kernel"}},
    {2, {"real kernel", "real kernel", "real kernel", "real kernel"}},
    {3, {"real kernel", "real kernel", "real kernel", "real kernel"}},
    {4, {"real kernel", "real kernel", "real kernel", "real kernel"}},
    {5,
     {"real kernel", "real kernel", "real kernel",
      "16-point kernel in 4 x 4 with twiddle products, split step"}},
    {6, {"32-point kernel", "32-point kernel", "32-point kernel", "32-point kernel"}},
    {7, {"plan 4-4-4", "plan 8-8", "plan 8-8", "64-point kernel"}},
    {8, {"plan 8-4-4", "plan 4-4-8", "plan 4-4-8", "plan 8-4-4"}},
    {9, {"plan 8-8-4", "plan 4-8-8", "plan 4-8-8", "plan 8-8-4"}},
    {10, {"plan 8-8-8", "plan 8-8-8", "plan 8-8-8", "plan 8-8-8"}},
    {11, {"plan 8-8-4-4", "plan 4-8-4-8", "plan 4-8-4-8", "plan 8-8-4-4"}},
    {12, {"plan 8-8-8-4", "plan 8-8-4-8", "plan 8-8-4-8", "plan 4-(8-4-4)-4"}},
    {13, {"plan 8-8-8-8", "plan 8-8-8-8", "plan 8-8-8-8", "plan 4-(4-4-4-4)-4"}},
    {14, {"plan 8-8-8-4-4", "plan 8-8-4-4-8", "plan 8-8-4-4-8", "plan 4-(8-8)-8-4"}},
    {15, {"plan 8-8-8-8-4", "plan 8-8-8-4-8", "plan 8-8-8-4-8", "plan 4-(4-4-4-4)-4-4"}},
    {16, {"recursion", "plan 8-8-8-8-8", "plan 8-8-8-8-8", "plan 4-(8-8-4)-8-4"}},
    {17,
     {"recursion, single-level split", "plan 8-8-8-4-4-8, two-level split",
      "plan 8-8-8-4-4-8, single-level split", "plan 4-(4-4-4-4)-4-4-4, two-level split"}},
    {18,
     {"recursion 2^4 rows, two-level split", "recursion 2^6 rows, two-level split",
      "recursion 2^6 rows, single-level split", "plan 4-(8-8-4)-8-4-4, two-level split"}},
};

// Forward and inverse results of one order and flag at one level, in place and out of place.
std::vector<double> resultsAt(uint32_t level, int order, int32_t flag, const std::vector<double>& x)
{
    CLevelScope scope(level);
    CFftSetup setup(order, flag, 8);
    EXPECT_EQ(setup.status, dspOk);
    const size_t N = x.size();
    std::vector<double> out(3 * N);
    EXPECT_EQ(dspFftRealForward(x.data(), out.data(), setup.spec, setup.work), dspOk);
    EXPECT_EQ(dspFftRealInverse(x.data(), out.data() + N, setup.spec, setup.work), dspOk);
    std::memcpy(out.data() + 2 * N, x.data(), N * sizeof(double));
    EXPECT_EQ(dspFftRealInverse(out.data() + 2 * N, out.data() + 2 * N, setup.spec, nullptr), dspOk);
    return out;
}

} // namespace

TEST(DspFftBuildsAgree, SameMethodSameBitsAtEveryOrderFlagAndDirection)
{
    const std::vector<uint32_t> levels = runnableLevels();
    for (const SMethods& m : kMethods)
    {
        const size_t N = size_t{1} << m.order;
        const std::vector<double> x = randomDoubles(N, 100u + static_cast<unsigned>(m.order));
        for (int32_t flag : {dspFftScaleNone, dspFftScaleFwd, dspFftScaleInv, dspFftScaleSqrt})
        {
            std::vector<std::vector<double>> got;
            for (uint32_t level : levels)
                got.push_back(resultsAt(level, m.order, flag, x));
            for (size_t a = 0; a < levels.size(); ++a)
                for (size_t b = a + 1; b < levels.size(); ++b)
                {
                    const std::string ma = m.perBuild[buildOf(levels[a])],
                                      mb = m.perBuild[buildOf(levels[b])];
                    if (ma != mb) continue; // a difference the methods name
                    EXPECT_EQ(std::memcmp(got[a].data(), got[b].data(), got[a].size() * sizeof(double)), 0)
                        << "order " << m.order << " flag " << flag << ": levels " << levels[a] << " and "
                        << levels[b] << " (" << ma << ")";
                }
        }
    }
}
