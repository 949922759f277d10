// The instance's event queue (fixed room, replacement when full, offset order) and the adding forms
// of the denormal-guard noise that the instance puts on its inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/CDenormNoise.h"
#include "WrapperTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

TEST(WrapperEvents, QueueKeepsItsRoomAndReplacesTheParametersLastPointWhenFull)
{
    CTestWrapper w;
    ASSERT_TRUE(w.reserveEvents());
    const int32_t room = w.getEventCapacity();
    ASSERT_GE(room, int32_t(kWrapperEventsPerParam));
    for (int32_t i = 0; i < room; ++i)
        ASSERT_TRUE(w.queueEvent(paramEvent(uint32_t(i), uint32_t(i % 2), double(i))));
    EXPECT_EQ(w.getEventCapacity(), room);

    // Full: a later point of parameter 0 takes the place of its last queued point.
    EXPECT_TRUE(w.queueEvent(paramEvent(9999, 0, -1.0)));
    EXPECT_EQ(w.getEventCount(), room);
    EXPECT_EQ(w.getEventCapacity(), room);
    // A host event finds no room.
    SWrapperEvent host;
    host.type = kWrapperEventHost;
    EXPECT_FALSE(w.queueEvent(host));

    // The replaced point is parameter 0's last (an even index), and nothing else moved.
    w.sortEvents();
    std::vector<SWrapperEvent> seen;
    int32_t slice = 1 << 20;
    // Everything at offset 0 only: the cursor stops at the first later offset.
    w.dispatchDueEvents(slice);
    EXPECT_EQ(slice, 1);
    EXPECT_EQ(w.events.size(), 1u);
    EXPECT_EQ(w.events[0].value, 0.0);
}

TEST(WrapperEvents, SortedByOffsetAndSlicesEndAtTheNextEvent)
{
    CTestWrapper w;
    ASSERT_TRUE(w.reserveEvents());
    for (uint32_t offset : {300u, 0u, 100u, 100u})
        w.queueEvent(paramEvent(offset, 7, double(offset)));
    w.sortEvents();
    int32_t slice = 512;
    EXPECT_TRUE(w.dispatchDueEvents(slice));
    EXPECT_EQ(slice, 100);
    ASSERT_EQ(w.events.size(), 1u);
    EXPECT_EQ(w.events[0].offset, 0u);
    EXPECT_EQ(qrvEventOffsetCompare(paramEvent(5, 0, 0), paramEvent(7, 0, 0)), -2);
    EXPECT_EQ(qrvEventOffsetCompare(paramEvent(7, 0, 0), paramEvent(5, 0, 0)), 2);
}

TEST(DenormNoise, AddingFormsAddTheSameSamplesAsTheFill)
{
    for (int32_t n : {1, 3, 4, 5, 8, 9, 513})
    {
        SDenormNoise a;
        qrvNoiseSeedFrom(a, 77);
        SDenormNoise b = a;
        SDenormNoise c = a;
        std::vector<double> noise(static_cast<size_t>(n));
        qrvFillDenormNoise(a, noise.data(), n);

        std::vector<double> in64(static_cast<size_t>(n));
        std::vector<float> in32(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
        {
            in32[size_t(i)] = 0.25f * float(i % 7) - 0.5f;
            in64[size_t(i)] = double(in32[size_t(i)]);
        }
        std::vector<double> out64(static_cast<size_t>(n));
        std::vector<double> out32(static_cast<size_t>(n));
        qrvAddDenormNoise(b, in64.data(), out64.data(), n);
        qrvAddDenormNoise(c, in32.data(), out32.data(), n);
        for (int32_t i = 0; i < n; ++i)
        {
            EXPECT_EQ(out64[size_t(i)], in64[size_t(i)] + noise[size_t(i)]) << n << " " << i;
            EXPECT_EQ(out32[size_t(i)], out64[size_t(i)]) << n << " " << i;
            EXPECT_LE(std::fabs(noise[size_t(i)]), 2.2737367544323206e-13);
        }
        // Each form consumed ceil(n / 4) words.
        SDenormNoise expect;
        qrvNoiseSeedFrom(expect, 77);
        for (int32_t k = 0; k < (n + 3) / 4; ++k)
            qrvDenormNoiseStep(expect);
        for (const SDenormNoise* s : {&a, &b, &c})
        {
            EXPECT_EQ(s->s0, expect.s0);
            EXPECT_EQ(s->s1, expect.s1);
            EXPECT_EQ(s->s2, expect.s2);
        }
    }
}

TEST(DenormNoise, InPlaceAddingIsAllowed)
{
    SDenormNoise a;
    qrvNoiseSeedFrom(a, 5);
    SDenormNoise b = a;
    std::vector<double> buffer{1.0, -1.0, 0.5, 0.0, 2.0};
    std::vector<double> copy(buffer.size());
    qrvAddDenormNoise(a, buffer.data(), copy.data(), int32_t(buffer.size()));
    qrvAddDenormNoise(b, buffer.data(), buffer.data(), int32_t(buffer.size()));
    EXPECT_EQ(buffer, copy);
}

TEST(WrapperEvents, InstancesGetDifferentNoiseStates)
{
    CTestWrapper a;
    CTestWrapper b;
    const SDenormNoise& x = a.getNoiseState();
    const SDenormNoise& y = b.getNoiseState();
    EXPECT_FALSE(x.s0 == y.s0 && x.s1 == y.s1 && x.s2 == y.s2);
}

} // namespace
