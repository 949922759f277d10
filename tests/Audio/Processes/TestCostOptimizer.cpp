/*
 * Runs a search on a quadratic bowl with a known minimum and on a plane that has none, so that
 * both endings are covered: convergence and the evaluation limit. A limit of 0 does not keep the
 * bowl search from reaching its minimum.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Audio/Processes/CCostOptimizer.h"

namespace
{

using namespace qrv;

struct Bowl : CCostOptimizer<Bowl, 3>
{
    int calls = 0;
    double cost(const double (&p)[3])
    {
        ++calls;
        return (p[0] - 0.3) * (p[0] - 0.3) + 2 * (p[1] + 0.7) * (p[1] + 0.7) + 4 * (p[2] - 2) * (p[2] - 2);
    }
};

// Never flat: each step down finds a lower cost further away.
struct Slope : CCostOptimizer<Slope, 3>
{
    int calls = 0;
    double cost(const double (&p)[3])
    {
        ++calls;
        return -(p[0] + p[1] + p[2]);
    }
};

TEST(CostOptimizer, FindsTheMinimumAndTheLimitStopsAnEndlessSearch)
{
    Bowl bowl;
    double best[3];
    const double y = bowl.minimize(best, 0, 1e-14);
    EXPECT_LT(y, 1e-10);
    EXPECT_NEAR(best[0], 0.3, 1e-4);
    EXPECT_NEAR(best[1], -0.7, 1e-4);
    EXPECT_NEAR(best[2], 2.0, 1e-4);

    for (int32_t limit : {1, 10, 1000})
    {
        Slope slope;
        slope.minimize(best, limit, 1e-8);
        EXPECT_GE(slope.evaluations(), limit);
        // The bound leaves room for three evaluations past the limit, so a limit of 1 may end at
        // 4.
        EXPECT_LE(slope.evaluations(), limit + 3);
    }
}

} // namespace
