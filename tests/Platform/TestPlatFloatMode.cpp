/*
 * Checks that a scope guard makes double arithmetic flush subnormals to zero, can be nested, and
 * puts the earlier floating-point mode back when it ends.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "Platform/PlatFloatMode.h"

using namespace qrv::plat;

TEST(FloatMode, GuardFlushesSubnormalsAndRestoresTheMode)
{
    const uint32_t before = readFloatMode();
    // Volatile keeps the products from being folded at compile time, where the run-time mode would
    // not apply.
    volatile double tiny = DBL_MIN;
    volatile double half = 0.5;
    {
        CDenormalGuard guard;
        EXPECT_EQ(readFloatMode() & CDenormalGuard::kFlushBits, CDenormalGuard::kFlushBits);
        EXPECT_EQ(tiny * half, 0.0) << "a subnormal result is flushed";
        volatile double sub = 0x1p-1060;
        EXPECT_EQ(sub * 1.0, 0.0) << "a subnormal operand reads as zero";
        {
            CDenormalGuard inner;
        }
        EXPECT_EQ(readFloatMode() & CDenormalGuard::kFlushBits, CDenormalGuard::kFlushBits);
    }
    EXPECT_EQ(readFloatMode(), before);
    EXPECT_GT(tiny * half, 0.0);
}
