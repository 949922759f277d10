// Changes made on the audio thread: recorded without a lock wait or an allocation, told to the
// listeners at the main thread's tick with the values of then, and carried to the audio side even
// when the queues are full.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/SParamPendingList.h"
#include "CollectorTestSupport.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

/// What a listener heard of one change.
struct SHeard
{
    const void* source;
    uint32_t group;
    uint32_t first;
    int32_t count;
    uint8_t truncate;
    double value; // the span's first value, NaN when it holds none
    bool operator==(const SHeard&) const = default;
};

/// A span of one element over a caller's value (floatSpan's vector would allocate on the audio thread).
CAudioParamValueSpan oneValue(uint32_t group, uint32_t first, const double& v, const void* source = nullptr)
{
    CAudioParamValueSpan s;
    s.group = group;
    s.firstElement = first;
    s.elementCount = 1;
    s.source = source;
    s.values = &v;
    return s;
}

class CRecorder : public CUpdateListener
{
public:
    CRecorder(CAudioParamCollector* collector, CAudioParam* param)
    {
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param)));
    }
    ~CRecorder() override { setNotifier(nullptr, 0); }

    void onUpdate(const SUpdateRecord* update) override
    {
        const auto& event = static_cast<const SParamChangeEvent&>(*update);
        const CAudioParamValueSpan& s = *event.span;
        heard.push_back({event.sender, s.group, s.firstElement, s.elementCount, s.truncate,
                         s.elementCount > 0 ? s.values[0] : std::nan("")});
        threads.push_back(std::this_thread::get_id());
        if (onCall) onCall();
    }

    std::vector<SHeard> heard;
    std::vector<std::thread::id> threads;
    std::function<void()> onCall;
};

class ParamDeferred : public CollectorTest
{
protected:
    void SetUp() override
    {
        CollectorTest::SetUp();
        env->processing = 1;
    }
    void TearDown() override
    {
        stopCountingAudioThreadAllocs();
        CollectorTest::TearDown();
    }

    /// One value in element 0 of a group, as the host's automation writes it: the lock only when free.
    static bool hostChange(CAudioParam* p, uint32_t group, double v, const void* source = nullptr)
    {
        SParamLock lock;
        if (!qrvParamTryLock(lock, p)) return false;
        SParamChangeContext none;
        p->setValue(oneValue(group, 0, v, source), &lock, &none);
        qrvParamUnlock(lock);
        return true;
    }

    /// A slice start of the block thread.
    void handOver()
    {
        collector->takePendingChanges(applying);
        collector->applyPendingChanges(&applying);
        applying.clear();
    }

    SParamPendingList applying;
};

TEST_F(ParamDeferred, AudioThreadNeitherWaitsForTheWalkNorAllocatesAndListenersGetEveryFinalValue)
{
    CAudioParam* held = floatParam("held");
    std::vector<CAudioParam*> params;
    std::vector<std::unique_ptr<CRecorder>> recorders;
    for (int i = 0; i < 8; ++i)
    {
        params.push_back(floatParam(("p" + std::to_string(i)).c_str()));
        recorders.push_back(std::make_unique<CRecorder>(collector, params.back()));
    }
    // Both groups exist on both sides before: a new group is storage the host's changes never make.
    SParamChangeContext none;
    for (CAudioParam* p : params)
        for (uint32_t g = 0; g < 2; ++g)
            p->setValue(floatSpan(g, 0, {-1.0}), nullptr, &none);
    handOver();
    for (const auto& r : recorders)
        r->heard.clear();
    constexpr int kRounds = 500; // 8000 changes: more than the ring holds until the next tick
    std::atomic<bool> inWalk{false};
    std::atomic<bool> audioDone{false};
    bool doneInsideWalk = false;
    CRecorder blocker(collector, held);
    // The editor's notification: it holds the collector's walk (and the parameter's lock) until the
    // audio thread is through, or gives up after a while so that a waiting audio thread fails the
    // test instead of hanging it.
    blocker.onCall = [&]
    {
        inWalk = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!audioDone.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        doneInsideWalk = audioDone.load();
    };

    uint64_t allocs = 1;
    uint64_t mutexes = 1;
    int refused = 0;
    std::thread audio(
        [&]
        {
            while (!inWalk.load())
                std::this_thread::yield();
            CAudioThreadScope mark;
            startCountingAudioThreadAllocs();
            const uint64_t before = qrvAudioThreadMutexCount();
            for (int n = 0; n < kRounds; ++n)
            {
                for (size_t i = 0; i < params.size(); ++i)
                    refused +=
                        hostChange(params[i], uint32_t(n % 2), double(n * 10 + int(i)), &params) ? 0 : 1;
                handOver();
            }
            allocs = audioThreadAllocs();
            mutexes = qrvAudioThreadMutexCount() - before;
            audioDone = true;
        });
    held->setValue(floatSpan(0, 0, {1.0}), nullptr, &none);
    audio.join();
    stopCountingAudioThreadAllocs();

    EXPECT_TRUE(doneInsideWalk);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(mutexes, 0u);
    for (const auto& r : recorders)
        EXPECT_TRUE(r->heard.empty());

    collector->deliverAudioChanges();
    EXPECT_GT(collector->getNotifyOverflowCount(), 0u);
    for (size_t i = 0; i < params.size(); ++i)
    {
        CRecorder& r = *recorders[i];
        for (std::thread::id t : r.threads)
            ASSERT_EQ(t, std::this_thread::get_id());
        for (uint32_t g = 0; g < 2; ++g)
        {
            const double last = double((kRounds - 2 + int(g)) * 10 + int(i));
            double lastHeard = std::nan("");
            for (const SHeard& h : r.heard)
                if (h.group == g) lastHeard = h.value;
            EXPECT_EQ(lastHeard, last) << i << " " << g;
            EXPECT_EQ(params[i]->getAudioValues().getValue(g, 0), last);
        }
    }
}

TEST_F(ParamDeferred, MainTickTellsTheChangesInOrderWithTheirSourcesAndTheValuesOfThen)
{
    CAudioParam* p = floatParam("p");
    CRecorder r(collector, p);
    SParamChangeContext none;
    const int a = 0, b = 0;
    p->setValue(floatSpan(0, 0, {1, 2, 3}, true), nullptr, &none);
    ASSERT_EQ(r.heard.size(), 1u);
    {
        CAudioThreadScope mark;
        p->setValue(floatSpan(0, 1, {20}, false, &a), nullptr, &none);
        p->setValue(floatSpan(1, 0, {7, 8}, true, &b), nullptr, &none);
        p->setValue(floatSpan(0, 2, {30}, false, &a), nullptr, &none);
    }
    EXPECT_EQ(r.heard.size(), 1u);
    // The editor's own change is heard at once; the first audio change is heard with its value.
    p->setValue(floatSpan(0, 1, {99}), nullptr, &none);
    ASSERT_EQ(r.heard.size(), 2u);
    collector->deliverAudioChanges();
    const std::vector<SHeard> expected{
        {nullptr, 0, 0, 3, 1, 1.0}, {nullptr, 0, 1, 1, 0, 99.0}, {&a, 0, 1, 1, 0, 99.0},
        {&b, 1, 0, 2, 1, 7.0},      {&a, 0, 2, 1, 0, 30.0},
    };
    EXPECT_EQ(r.heard, expected);
    collector->deliverAudioChanges();
    EXPECT_EQ(r.heard.size(), expected.size());

    // A group cut short since the change: what remains from where it ends, truncating.
    {
        CAudioThreadScope mark;
        p->setValue(floatSpan(0, 2, {31}, false, &a), nullptr, &none);
    }
    p->setValue(floatSpan(0, 0, {5}, true), nullptr, &none);
    collector->deliverAudioChanges();
    ASSERT_EQ(r.heard.size(), expected.size() + 2);
    EXPECT_EQ(r.heard.back().first, 1u);
    EXPECT_EQ(r.heard.back().count, 0);
    EXPECT_EQ(r.heard.back().truncate, 1);
}

TEST_F(ParamDeferred, AFullRingIsCoalescedPerParameterAndCounted)
{
    CAudioParam* p = floatParam("p");
    CAudioParam* q = floatParam("q");
    CRecorder rp(collector, p);
    CRecorder rq(collector, q);
    SParamChangeContext none;
    const int source = 0;
    constexpr int kChanges = 3000;
    // Three groups on both sides before: new groups are storage of their own.
    for (CAudioParam* x : {p, q})
        for (uint32_t g = 0; g < 3; ++g)
            x->setValue(floatSpan(g, 0, {-1.0}), nullptr, &none);
    handOver();
    rp.heard.clear();
    rq.heard.clear();
    {
        CAudioThreadScope mark;
        startCountingAudioThreadAllocs();
        for (int n = 0; n < kChanges; ++n)
        {
            const double v = n;
            q->setValue(oneValue(uint32_t(n % 3), 0, v, &source), nullptr, &none);
            // The pending list is taken now and then, as slices do; the ring is not.
            if (n % 64 == 0) handOver();
        }
        const double last = -1.0;
        p->setValue(oneValue(2, 0, last, &source), nullptr, &none);
        handOver();
        EXPECT_EQ(audioThreadAllocs(), 0u);
        stopCountingAudioThreadAllocs();
    }
    collector->deliverAudioChanges();
    const uint64_t overflow = collector->getNotifyOverflowCount();
    EXPECT_GT(overflow, 0u);
    // Every record the ring held, then every group of each coalesced parameter, from nobody.
    ASSERT_EQ(rq.heard.size() + rp.heard.size(), kChanges + 1 - overflow + 3 + 3);
    const std::vector<SHeard> tail(rq.heard.end() - 3, rq.heard.end());
    const std::vector<SHeard> expectedTail{
        {nullptr, 0, 0, 1, 1, 2997.0}, {nullptr, 1, 0, 1, 1, 2998.0}, {nullptr, 2, 0, 1, 1, 2999.0}};
    EXPECT_EQ(tail, expectedTail);
    ASSERT_FALSE(rp.heard.empty());
    EXPECT_EQ(rp.heard.back().value, -1.0);
    EXPECT_EQ(rp.heard.back().group, 2u);
}

TEST_F(ParamDeferred, AudioSideKeepsTheLastValueWhenTheNodeReserveRunsOut)
{
    CAudioParam* p = floatParam("p");
    CAudioParam* filler = floatParam("filler");
    SParamChangeContext none;
    struct Case
    {
        bool editorChangesAfter; // the editor's later change must win over the marked one
        bool editorHoldsTheLock; // the copy waits for a later hand-over, it never waits for the lock
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}})
    {
        const uint64_t overflowBefore = collector->getRecordOverflowCount();
        uint64_t allocs = 1;
        auto onAudioThread = [&](const std::function<void()>& work)
        {
            std::thread audio(
                [&]
                {
                    CAudioThreadScope mark;
                    startCountingAudioThreadAllocs();
                    work();
                    allocs = audioThreadAllocs();
                    stopCountingAudioThreadAllocs();
                });
            audio.join();
            EXPECT_EQ(allocs, 0u);
        };
        onAudioThread(
            [&]
            {
                for (int32_t n = 0; n < collector->getAudioNodeReserve(); ++n)
                {
                    const double v = n;
                    filler->setValue(oneValue(0, 0, v), nullptr, &none);
                }
                // No node left: the parameter is marked instead.
                const double one = 1.0;
                p->setValue(oneValue(0, 0, one), nullptr, &none);
            });
        const double expected = c.editorChangesAfter ? 2.0 : 1.0;
        if (c.editorChangesAfter) p->setValue(floatSpan(0, 0, {2.0}), nullptr, &none);
        SParamLock editor;
        if (c.editorHoldsTheLock) qrvParamLock(editor, p, nullptr);
        onAudioThread([&] { handOver(); });
        if (c.editorHoldsTheLock)
        {
            EXPECT_EQ(p->getAudioValues().getValue(0, 0), c.editorChangesAfter ? 2.0 : 0.0);
            qrvParamUnlock(editor);
            onAudioThread([&] { handOver(); });
        }
        EXPECT_EQ(p->getAudioValues().getValue(0, 0), expected)
            << c.editorChangesAfter << c.editorHoldsTheLock;
        EXPECT_EQ(filler->getAudioValues().getValue(0, 0), double(collector->getAudioNodeReserve() - 1));
        collector->deliverAudioChanges();
        EXPECT_EQ(collector->getRecordOverflowCount(), overflowBefore + 1);
        p->setValue(floatSpan(0, 0, {0.0}), nullptr, &none);
        handOver();
    }
}

} // namespace
