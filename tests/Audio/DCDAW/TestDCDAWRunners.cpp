/*
 * Checks that the runners which hand sample buffers to a routine hold one extra reference per
 * buffer for the length of the call, and that call frames return to the pool's list. The routines
 * they run are probes: recordFrame copies what it sees in the frame into a global that the test
 * reads after the runner has returned, and nest calls a runner again from inside a call. The
 * fixture keeps one reference to each of its three buffers, so a later count other than 1 means
 * that a runner kept or dropped one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/Processes/CAudioBufferPool.h"

namespace
{

using namespace qrv;

struct Seen
{
    uint32_t count = 0;
    double rate = 0.0;
    int32_t refs[5] = {};
    void* args[5] = {};
};
Seen g_seen;
CAudioBufferPool* g_nestPool = nullptr;

void recordFrame(CDCDAWCallFrame* f)
{
    g_seen.count = f->count;
    g_seen.rate = f->sampleRate;
    // Stops at the record's bufferCount, so entries past it keep what an earlier run stored. The
    // counts are read inside the call, while the runner still holds its references.
    for (uint32_t k = 0; k < 3 && k < f->record->bufferCount; ++k)
    {
        g_seen.args[k] = f->arguments[k];
        g_seen.refs[k] = qrvAudioBufferRefCount(f->arguments[k]);
    }
}

const CDCDAWRoutine kOne{recordFrame, 1, 1, "DCDAW_testc"};
const CDCDAWRoutine kTwo{recordFrame, 2, 1, "DCDAW_testi"};
const CDCDAWRoutine kThree{recordFrame, 3, 3, "DCDAW_test"};
const CDCDAWRoutine kNone{recordFrame, 0, 3, "DCDAW_testz"};

// Declared ahead because kNest needs the function's address and the function passes kNest on to
// the next level.
void nest(CDCDAWCallFrame* f);
const CDCDAWRoutine kNest{nest, 1, 1, "DCDAW_testn"};
void nest(CDCDAWCallFrame* f)
{
    // Depth in the count: each level runs the next until it reaches 0.
    if (f->count > 0)
    {
        void* b = f->arguments[0];
        qrvDCDAWRun1(g_nestPool, &kNest, f->count - 1, &b);
    }
}

size_t listed(const CAudioBufferPool& p)
{
    size_t n = 0;
    for (CDCDAWCallFrame* f = p.callFrames; f != nullptr; f = f->next)
        ++n;
    return n;
}

class Runners : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        for (double*& b : bufs)
            b = qrvAudioBufferAllocSamples(slot, 8);
        g_seen = Seen{};
    }
    void TearDown() override
    {
        // Released before the pool is cleared, since their slot belongs to that pool.
        for (double* b : bufs)
            qrvAudioBufferRelease(b);
        qrvAudioBufferPoolClear(&pool);
    }
    void expectCountsUnchanged()
    {
        for (double* b : bufs)
            EXPECT_EQ(qrvAudioBufferRefCount(b), 1);
    }

    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    double* bufs[3] = {};
};

TEST_F(Runners, EachHoldsOneReferencePerArgumentForTheCallOnly)
{
    ASSERT_TRUE(qrvDCDAWRunInit(&pool, &kOne, 0, &bufs[0], 48000.0));
    EXPECT_EQ(g_seen.refs[0], 2);
    EXPECT_EQ(g_seen.args[0], bufs[0]);
    EXPECT_EQ(g_seen.rate, 48000.0);
    expectCountsUnchanged();

    ASSERT_TRUE(qrvDCDAWRun1(&pool, &kOne, 0, &bufs[1]));
    // qrvDCDAWRun1 takes no rate, so the 48000 comes from the frame that the previous run put back
    // and this one picked up again.
    EXPECT_EQ(g_seen.rate, 48000.0) << "the clear runner leaves the frame's rate";
    EXPECT_EQ(g_seen.refs[0], 2);
    expectCountsUnchanged();

    ASSERT_TRUE(qrvDCDAWRun2(&pool, &kTwo, 12, &bufs[0], &bufs[1], 96000.0));
    EXPECT_EQ(g_seen.count, 12u);
    EXPECT_EQ(g_seen.rate, 96000.0);
    EXPECT_EQ(g_seen.refs[0], 2);
    EXPECT_EQ(g_seen.refs[1], 2);
    expectCountsUnchanged();

    ASSERT_TRUE(qrvDCDAWRun3(&pool, &kThree, 512, &bufs[0], &bufs[1], &bufs[2]));
    EXPECT_EQ(g_seen.count, 512u);
    EXPECT_EQ(g_seen.rate, 96000.0);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(g_seen.args[k], bufs[k]);
        EXPECT_EQ(g_seen.refs[k], 2);
    }
    expectCountsUnchanged();
    EXPECT_EQ(listed(pool), 1u);
}

TEST_F(Runners, RecordsNamingFewerBuffersLeaveNoReferenceBehind)
{
    // A record that names fewer buffers than its runner hands over.
    ASSERT_TRUE(qrvDCDAWRun3(&pool, &kNone, 4, &bufs[0], &bufs[1], &bufs[2]));
    expectCountsUnchanged();
    ASSERT_TRUE(qrvDCDAWRun3(&pool, &kOne, 4, &bufs[0], &bufs[1], &bufs[2]));
    expectCountsUnchanged();
    ASSERT_TRUE(qrvDCDAWRun2(&pool, &kOne, 4, &bufs[0], &bufs[1], 1.0));
    expectCountsUnchanged();
    EXPECT_EQ(listed(pool), 1u) << "the frame went back to the list";
}

TEST_F(Runners, FrameListGrowsOnlyToThePeakInUse)
{
    g_nestPool = &pool;
    // Count 3 nests through 2, 1 and 0, so four frames are in use at once. The later runs with
    // count 1 need two, which the list already has.
    ASSERT_TRUE(qrvDCDAWRun1(&pool, &kNest, 3, &bufs[0]));
    EXPECT_EQ(listed(pool), 4u);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(qrvDCDAWRun1(&pool, &kNest, 1, &bufs[0]));
    EXPECT_EQ(listed(pool), 4u);
    expectCountsUnchanged();
    g_nestPool = nullptr;
}

} // namespace
