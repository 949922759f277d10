// The block thread's side of parameter changes: detaching and applying pending lists allocates
// nothing from the system and takes no mutex, also while another thread keeps changing parameters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "CollectorTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

class ParamRealtime : public CollectorTest
{
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        for (int i = 0; i < 8; ++i)
            params.push_back(floatParam(("p" + std::to_string(i)).c_str()));
        // All subscriptions write to the same flag and mask, so a change applied to any one
        // parameter is enough to set `changed`. Both are members of the fixture, which is why
        // TearDown unsubscribes before they go away.
        for (CAudioParam* p : params)
            subscriptions.push_back(collector->subscribe(p, nullptr, &changed, &mask, -1, -1));
    }
    void TearDown() override
    {
        // An ASSERT that fails inside the counted loop leaves the test with counting still on, and
        // the test does not switch it off itself, so it ends here.
        stopCountingAudioThreadAllocs();
        for (SParamSubscription* s : subscriptions)
            collector->unsubscribe(s);
        CollectorTest::TearDown();
    }

    /// What the plug-in instance does at a slice start.
    void runBlock()
    {
        // The mark lasts until the function returns, so deleting the list is measured together
        // with taking and applying it.
        CAudioThreadScope mark;
        SParamPendingList* list = collector->takePendingChanges();
        collector->applyPendingChanges(list);
        qrvDelete(list);
    }

    std::vector<CAudioParam*> params;
    std::vector<SParamSubscription*> subscriptions;
    uint8_t changed = 0;
    uint32_t mask = 0;
};

TEST_F(ParamRealtime, AppliedBlocksAllocateNothingAndTakeNoMutex)
{
    env->processing = 1;
    SParamChangeContext none;
    // Edits run outside the mark, so their own locks and allocations stay out of the counts. Each
    // one writes two neighbouring elements, the block number and 0.5.
    auto editBlock = [&](int block)
    {
        for (size_t i = 0; i < params.size(); ++i)
            params[i]->setValue(floatSpan(uint32_t(block % 4), uint32_t(i % 3), {double(block), 0.5}),
                                nullptr, &none);
    };
    // These uncounted rounds visit each of the four groups 16 times, so storage that grows on
    // first use can do so before counting starts.
    for (int block = 0; block < 64; ++block)
    {
        editBlock(block);
        runBlock();
    }
    startCountingAudioThreadAllocs();
    const uint64_t mutexesBefore = qrvAudioThreadMutexCount();
    for (int block = 0; block < 1000; ++block)
    {
        editBlock(block);
        // Cleared for each block; otherwise one early notification would satisfy the check in all
        // later rounds.
        changed = 0;
        runBlock();
        ASSERT_EQ(changed, 1);
    }
    EXPECT_EQ(audioThreadAllocs(), 0u);
    EXPECT_EQ(qrvAudioThreadMutexCount(), mutexesBefore);
    // The last round wrote 999 to group 999 % 4 = 3, and parameter 5 starts at element 5 % 3 = 2.
    EXPECT_EQ(params[5]->getAudioValues().getValue(999 % 4, 5 % 3), 999.0);

    // The counters do see the block thread: a host change made there locks the parameter.
    {
        CAudioThreadScope mark;
        params[0]->setValue(floatSpan(0, 0, {1.0}), nullptr, &none);
    }
    EXPECT_GT(qrvAudioThreadMutexCount(), mutexesBefore);
}

TEST_F(ParamRealtime, EditorStormWhileBlocksApply)
{
    env->processing = 1;
    constexpr int kChanges = 20000;
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            SParamChangeContext none;
            for (int n = 1; n <= kChanges; ++n)
            {
                // The periods 8, 3, 5 and 7 share no factor, so each mix of parameter, group,
                // element and flag comes up once in 840 changes.
                CAudioParam* p = params[size_t(n) % params.size()];
                p->setValue(floatSpan(uint32_t(n % 3), uint32_t(n % 5), {double(n)}, n % 7 == 0), nullptr,
                            &none);
            }
            done.store(true);
        });
    uint64_t blocks = 0;
    uint64_t mutexes = 0;
    std::thread audio(
        [&]
        {
            const uint64_t before = qrvAudioThreadMutexCount();
            bool last = false;
            while (!last)
            {
                // The flag is read before the block runs, so one whole block still follows the
                // editor's last change. Read afterwards, it could end the loop with a change left
                // pending, and the copies compared below would differ.
                last = done.load();
                runBlock();
                ++blocks;
            }
            mutexes = qrvAudioThreadMutexCount() - before;
            qrvMemFlushThreadCache();
        });
    editor.join();
    audio.join();
    EXPECT_GT(blocks, 0u);
    EXPECT_EQ(mutexes, 0u);
    // Every change reached the audio side, in order: both copies agree everywhere.
    for (CAudioParam* p : params)
        for (uint32_t g = 0; g < 3; ++g)
        {
            ASSERT_EQ(p->getAudioValues().getElementCount(int32_t(g)),
                      p->getValues().getElementCount(int32_t(g)));
            for (uint32_t e = 0; e < 6; ++e)
                ASSERT_EQ(p->getAudioValues().getValue(g, e), p->getValues().getValue(g, e)) << g << " " << e;
        }
}

} // namespace
