#include <gtest/gtest.h>

#include "Audio/CAudioParamData.h"

namespace
{

using namespace qrv;

TEST(ParamData, IdsStartAtOneAndCountUp)
{
    CAudioParamData pool;
    EXPECT_EQ(pool.addString(CString("a")), 1u);
    EXPECT_EQ(pool.addEmptyRaw(), 2u);
    EXPECT_EQ(pool.getStringItem(1), "a");
    EXPECT_EQ(pool.getRawItem(2).count(), 0);
}

} // namespace
