// The largest orders at every build: several GiB each, so they carry the CTest label "slow" and
// run through `./run test --slow`.
#include <gtest/gtest.h>

#include "../FftLargeChecks.h"
#include "../FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

class FftLargestOrders : public ::testing::TestWithParam<uint32_t>
{
};

} // namespace

// 24 to 28 cover the second recursion level of every build (rows that recurse once) and the
// copy-first tiled permutation of the SSE4.1 and AVX builds (from order 24).
TEST_P(FftLargestOrders, MatchReferencesInAndOutOfPlace)
{
    CLevelScope level(GetParam());
    for (int order = 24; order <= 28; ++order)
        checkLargeOrder(order);
}

INSTANTIATE_TEST_SUITE_P(Dsp, FftLargestOrders, ::testing::ValuesIn(distinctBuildLevels()));
