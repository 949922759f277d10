// The large-order transform end to end at the orders where its permutation changes road.
#include <gtest/gtest.h>

#include <vector>

#include "FftLargeChecks.h"
#include "FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// Orders (m + 1) on both sides of each permutation threshold of the level's build, and the
// lowest order that uses the recursion. Orders above 20 take seconds without optimisation: the
// sanitizer builds leave them to the slow suite, which runs orders 24 to 28.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kHighestQuickOrder = 20;
#else
constexpr int kHighestQuickOrder = 23;
#endif

std::vector<int> thresholdOrders(uint32_t level)
{
    std::vector<int> all;
    switch (level)
    {
    case 0:
        all = {16, 17, 18, 19, 20};
        break;
    case 2:
        all = {18, 19, 22, 23};
        break;
    default:
        all = {18, 19, 23};
        break;
    }
    std::vector<int> quick;
    for (int order : all)
        if (order <= kHighestQuickOrder) quick.push_back(order);
    return quick;
}

class FftLargeLevels : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

TEST_P(FftLargeLevels, ThresholdOrdersMatchReferencesInAndOutOfPlace)
{
    CLevelScope level(GetParam());
    for (int order : thresholdOrders(GetParam()))
        checkLargeOrder(order);
}

INSTANTIATE_TEST_SUITE_P(Dsp, FftLargeLevels, ::testing::ValuesIn(distinctBuildLevels()));
