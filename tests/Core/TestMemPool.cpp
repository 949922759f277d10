#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Core/CMemPool.h"

using namespace qrv;

namespace
{
uint8_t classByte(const void* block) { return static_cast<const uint8_t*>(block)[-1]; }
} // namespace

TEST(MemPool, SizeClassBoundaries)
{
    struct Case
    {
        uint64_t request;
        uint8_t expectedClass;
        uint64_t usable;
    } cases[] = {{0, 0, 16}, {1, 0, 16}, {16, 0, 16}, {17, 1, 32}, {48, 2, 48}, {4080, 254, 4080}, {4081, 255, 4081}};
    for (const auto& c : cases)
    {
        void* p = qrvMemAlloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.request;
        EXPECT_EQ(classByte(p), c.expectedClass) << c.request;
        EXPECT_EQ(qrvMemBlockSize(p), c.usable) << c.request;
        std::memset(p, 0xAB, c.usable);
        qrvMemFree(p);
    }
}
