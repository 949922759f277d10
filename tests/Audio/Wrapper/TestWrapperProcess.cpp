// Block processing: events at their sample, slices, inputs and outputs of both sample sizes, absent
// channels, the sidechain, block-size independence, the latency notice and allocation-free blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CModNode.h"
#include "WrapperTestSupport.h"
#include "tests/Audio/AllocCounting.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

// Drives a started test instance block by block, as a host would, and checks the samples,
// parameter values and notices that come back. Tests queue events at frame offsets, run a block
// through `process`, then compare the output with the gain the graph should have applied, which is
// 2 until something changes it. Tests with a second thread split the work between an audio side
// and a main or editor side, and `drainMainThread` is the point where notices posted from the
// audio side are delivered. Outputs mostly start at -7.0, a value no signal here produces, so a
// sample that was never written shows up.
constexpr uint32_t kGain = 1;  // exported "Gain": plugin.modMain.g.gain, 0..4
constexpr uint32_t kDrive = 2; // exported "Drive"

// Fixture of the block tests. `ready` builds an instance and `run` feeds it, and since `ready`
// returns null when the start fails, each test asserts the pointer before using it.
class WrapperProcess : public WrapperTest
{
protected:
    /// Started, set up and switched on as a host binding does it.
    std::unique_ptr<CTestWrapper> ready(double rate = 44100.0, uint32_t inputs = 2, uint32_t outputs = 2,
                                        bool is64 = true, uint32_t sidechain = 0)
    {
        // Rate, offline flag and event room are set between stop and start, channel counts and
        // formats after it, and `updateInputFormat` comes last, once the counts and formats it
        // follows are in place.
        auto w = start();
        if (w == nullptr) return nullptr;
        w->stopProcessing();
        w->setSampleRate(rate);
        w->setOffline(false);
        w->reserveEvents();
        w->startProcessing();
        // The first count covers main and sidechain channels together: 2 main inputs with 2
        // sidechain channels are passed as (4, 2).
        w->setInputChannelCounts(inputs + sidechain, sidechain);
        w->setOutputChannelCount(outputs);
        w->setInputFormat(is64, false);
        w->setSidechainFormat(is64, false);
        w->setOutputFormat(is64, false);
        w->updateInputFormat();
        return w;
    }

    /// One block of 64-bit channels.
    static void run(CTestWrapper& w, std::vector<std::vector<double>>& in,
                    std::vector<std::vector<double>>& out, int32_t offset, int32_t frames)
    {
        // An empty vector stands for a channel the host does not supply and becomes a null
        // pointer. The other vectors must hold at least `offset + frames` samples, because only
        // raw pointers are handed over.
        std::vector<void*> ip;
        std::vector<void*> op;
        for (auto& c : in)
            ip.push_back(c.empty() ? nullptr : c.data() + offset);
        for (auto& c : out)
            op.push_back(c.empty() ? nullptr : c.data() + offset);
        w.process(ip.data(), op.data(), frames);
    }
};

TEST_F(WrapperProcess, EventsTakeEffectAtTheirSample)
{
    // Queued out of offset order on purpose: the block has to sort them, or gain 3 from sample 100
    // would be overwritten by the gain 1 meant for sample 0.
    auto w = ready();
    ASSERT_NE(w, nullptr);
    std::vector<std::vector<double>> in(2, std::vector<double>(600, 1.0));
    std::vector<std::vector<double>> out(2, std::vector<double>(600, -7.0));
    w->queueEvent(paramEvent(100, kDrive, 0.3));
    w->queueEvent(paramEvent(0, kGain, 0.25));   // gain 1
    w->queueEvent(paramEvent(100, kGain, 0.75)); // gain 3
    w->queueEvent(paramEvent(700, kGain, 1.0));  // beyond the block: dropped
    const double t0 = w->getEnv()->streamTime;
    run(*w, in, out, 0, 600);
    // With an input of 1.0 the output equals the gain: 0.25 * 4 = 1 up to sample 99, then 0.75 * 4
    // = 3 from sample 100 on. The change must land on the exact sample, without a ramp.
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < 600; ++i)
            ASSERT_EQ(out[c][i], i < 100 ? 1.0 : 3.0) << c << " " << i;
    // Three of the four events were dispatched. The one at 700 lies past the 600 frames and is not
    // kept for the next block either, hence the empty queue.
    ASSERT_EQ(w->events.size(), 3u);
    EXPECT_EQ(w->getEventCount(), 0);
    const double rate = w->getEnv()->sampleRate;
    // Event times are stream times in seconds, so the distance from the block's start times the
    // sample rate gives back the offset in frames, 0 and 100, up to rounding.
    EXPECT_DOUBLE_EQ((w->eventTimes[0] - t0) * rate, 0.0);
    EXPECT_NEAR((w->eventTimes[1] - t0) * rate, 100.0, 1e-6);
    EXPECT_NEAR((w->eventTimes[2] - t0) * rate, 100.0, 1e-6);
    EXPECT_EQ(value(*w, "plugin.modMain.g.gain"), 3.0);

    // Ids outside the exported list are ignored; the next block keeps gain 3.
    for (uint32_t id : {0xFFFFFFFFu, 3u})
        w->queueEvent(paramEvent(0, id, 0.0));
    // Had one of these ids been taken for the gain, its value 0.0 would have silenced this block.
    run(*w, in, out, 0, 600);
    EXPECT_EQ(out[0][0], 3.0);
    EXPECT_EQ(value(*w, "plugin.modMain.g.gain"), 3.0);
}

TEST_F(WrapperProcess, LongBlocksRunInSlicesOfAtMost512)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    std::vector<std::vector<double>> in(2, std::vector<double>(1300, 0.5));
    std::vector<std::vector<double>> out(2, std::vector<double>(1300, -7.0));
    run(*w, in, out, 0, 1300);
    SAudioPort* port = w->getMainProcess()->port0;
    ASSERT_NE(port, nullptr);
    ASSERT_GT(port->links.count(), 0);
    // 1300 frames are cut into 512 + 512 + 276, so the link still carries the length of the last
    // slice, 276.
    EXPECT_EQ(port->links[0]->blockLength, 276u);
    // The start gain of 2 turns 0.5 into 1.0. Checking the whole channel also shows that no slice
    // left a gap or wrote to the wrong place.
    for (double v : out[1])
        ASSERT_EQ(v, 1.0);
}

TEST_F(WrapperProcess, AbsentChannelsAreSilenceOnInputAndUntouchedOnOutput)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    // Input 2 and output 1 are absent. Output 2 is fed by the absent input, so it must be
    // overwritten with zeros, and not keep -7.0 or pick up input 1.
    std::vector<std::vector<double>> in{std::vector<double>(64, 0.5), {}};
    std::vector<std::vector<double>> out{{}, std::vector<double>(64, -7.0)};
    run(*w, in, out, 0, 64);
    for (double v : out[1])
        ASSERT_EQ(v, 0.0);
    // Null lists of channels do not crash either.
    w->process(nullptr, nullptr, 64);
}

TEST_F(WrapperProcess, NoiseStandsInForSilenceWithUseDenorm)
{
    // The setting is written before `ready` starts the instance, so the instance has it from its
    // start.
    setProject("use-denorm", "true");
    auto w = ready();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->useDenorm());
    // Both kinds of silence are covered: a channel that is absent and one that is present but all
    // zero.
    std::vector<std::vector<double>> in{{}, std::vector<double>(256, 0.0)};
    std::vector<std::vector<double>> out(2, std::vector<double>(256, -7.0));
    run(*w, in, out, 0, 256);
    double loudest = 0.0;
    for (const auto& c : out)
        for (double v : c)
        {
            // The noise is at most 2^-42 per sample and the start gain is 2, which gives the
            // factor. The check after the loop makes sure there was noise at all, since plain
            // zeros would pass this bound.
            ASSERT_LE(std::fabs(v), 2.0 * 2.2737367544323206e-13);
            loudest = std::max(loudest, std::fabs(v));
        }
    EXPECT_GT(loudest, 0.0);
}

TEST_F(WrapperProcess, SidechainChannelsFollowTheMainInputs)
{
    auto w = ready(44100.0, 2, 4, true, 2);
    ASSERT_NE(w, nullptr);
    std::vector<std::vector<double>> in{std::vector<double>(32, 0.5), std::vector<double>(32, 0.25)};
    std::vector<std::vector<double>> side{std::vector<double>(32, 0.125), std::vector<double>(32, 1.5)};
    std::vector<std::vector<double>> out(4, std::vector<double>(32, -7.0));
    void* sideChannels[2] = {side[0].data(), side[1].data()};
    // Sidechain pointers are handed over separately and before the block. `in` holds just the two
    // main channels, although the instance was set up for four inputs.
    w->setSidechainBuffers(sideChannels);
    run(*w, in, out, 0, 32);
    // Each value is an input times the start gain of 2: main 0.5 and 0.25 give 1.0 and 0.5, then
    // sidechain 0.125 and 1.5 give 0.25 and 3.0. The order shows the sidechain placed after the
    // main channels.
    const double expected[4] = {1.0, 0.5, 0.25, 3.0};
    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ(out[c][31], expected[c]) << c;
}

TEST_F(WrapperProcess, ThirtyTwoBitBuffersAreConvertedBothWays)
{
    // With `is64` false the same `void*` lists are read and written as floats. The samples and
    // their doubles, 0.75 to 1.5 and -0.5 to -1.0, are exact in both sizes, so equality can be
    // asked for.
    auto w = ready(48000.0, 2, 2, false);
    ASSERT_NE(w, nullptr);
    std::vector<float> a(16, 0.75f);
    std::vector<float> b(16, -0.5f);
    std::vector<float> l(16, 9.0f);
    std::vector<float> r(16, 9.0f);
    void* in[2] = {a.data(), b.data()};
    void* out[2] = {l.data(), r.data()};
    w->process(in, out, 16);
    for (int i = 0; i < 16; ++i)
    {
        ASSERT_EQ(l[size_t(i)], 1.5f);
        ASSERT_EQ(r[size_t(i)], -1.0f);
    }
}

/// A deterministic signal and gain events at fixed absolute samples, cut into host blocks of `size`.
std::vector<std::vector<double>> render(WrapperProcess* fixture, CTestWrapper& w, int32_t total, int32_t size)
{
    // The signal is computed from the absolute sample index for the whole length first, so cutting
    // it into blocks cannot alter the input.
    std::vector<std::vector<double>> in(2, std::vector<double>(size_t(total)));
    for (int32_t i = 0; i < total; ++i)
    {
        in[0][size_t(i)] = std::sin(0.01 * i) * 0.5;
        in[1][size_t(i)] = std::cos(0.003 * i) * 0.25;
    }
    std::vector<std::vector<double>> out(2, std::vector<double>(size_t(total), -7.0));
    // Samples 3001 and 3002 are neighbours, which forces a slice of a single frame. A total below
    // 3001 plays just the first two changes.
    const std::pair<int32_t, double> changes[] = {{0, 0.25}, {777, 0.6}, {3001, 0.1}, {3002, 0.9}};
    (void)fixture;
    for (int32_t at = 0; at < total; at += size)
    {
        const int32_t n = std::min(size, total - at);
        // An event goes to the block that contains its sample, with the offset counted from that
        // block's start. In blocks of 64, sample 777 falls into the block at 768 and gets offset
        // 9.
        for (auto [sample, normalized] : changes)
            if (sample >= at && sample < at + n)
                w.queueEvent(paramEvent(uint32_t(sample - at), kGain, normalized));
        std::vector<void*> ip{in[0].data() + at, in[1].data() + at};
        std::vector<void*> op{out[0].data() + at, out[1].data() + at};
        w.process(ip.data(), op.data(), n);
    }
    return out;
}

TEST_F(WrapperProcess, BlockSizesGiveTheOutputOfOneLongBlock)
{
    // Longer than the largest host block of 4096, so even that size needs a second block, of 404
    // frames. The reference gets all 4500 frames in one call.
    constexpr int32_t kTotal = 4500;
    for (double rate : {44100.0, 96000.0, 192000.0})
    {
        auto reference = ready(rate);
        ASSERT_NE(reference, nullptr);
        const auto expected = render(this, *reference, kTotal, kTotal);
        for (int32_t size : {1, 7, 64, 4096})
        {
            auto w = ready(rate);
            ASSERT_NE(w, nullptr);
            const auto got = render(this, *w, kTotal, size);
            // Compared bit for bit: state carried from slice to slice must not depend on where the
            // host cuts its blocks.
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < size_t(kTotal); ++i)
                    ASSERT_EQ(got[c][i], expected[c][i])
                        << rate << " Hz, blocks of " << size << ", " << c << "/" << i;
        }
    }
}

TEST_F(WrapperProcess, WithNoiseBlockSizesStayWithinTheNoiseBound)
{
    // Noise is drawn from a state that differs between instances, so two renderings cannot match
    // exactly and are held to a bound instead.
    setProject("use-denorm", "true");
    constexpr int32_t kTotal = 2000;
    auto reference = ready(44100.0);
    ASSERT_NE(reference, nullptr);
    const auto expected = render(this, *reference, kTotal, kTotal);
    for (int32_t size : {1, 7, 64})
    {
        auto w = ready(44100.0);
        ASSERT_NE(w, nullptr);
        const auto got = render(this, *w, kTotal, size);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < size_t(kTotal); ++i)
                // Two noise samples of at most 2^-42 each, through a gain of at most 4.
                ASSERT_NEAR(got[c][i], expected[c][i], 8.0 * 2.2737367544323206e-13)
                    << size << " " << c << "/" << i;
    }
}

TEST_F(WrapperProcess, EditorChangesArriveAtTheNextBlock)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    // Set on this thread as a plain value, unlike the normalized values of host events. It reaches
    // the audio side without any queued event.
    setNumbers(*w, "plugin.modMain.g.gain", {0.5});
    std::vector<std::vector<double>> in(2, std::vector<double>(8, 1.0));
    std::vector<std::vector<double>> out(2, std::vector<double>(8, -7.0));
    run(*w, in, out, 0, 8);
    EXPECT_EQ(out[0][0], 0.5);
    // The host is told of a change it did not make, on the thread that made it.
    ASSERT_GE(w->count("value"), 1);
    // The notice to the host carries the normalized value: 0.5 on the range 0..4 is 0.125.
    EXPECT_EQ(w->calls.back().index, kGain);
    EXPECT_DOUBLE_EQ(w->calls.back().value, 0.125);
}

TEST_F(WrapperProcess, AutomationOfALockedParameterWaitsForTheNextSliceInsteadOfTheLock)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    CAudioParam* gain = w->getCollector()->getParam(CString("plugin.modMain.g.gain"));
    std::vector<std::vector<double>> in(2, std::vector<double>(64, 1.0));
    std::vector<std::vector<double>> out(2, std::vector<double>(64, -7.0));
    // Hand-shake between the threads: 1 means the lock is held, 2 asks the editor to release it, 3
    // says it is released. The first block has to run entirely between 1 and 2.
    std::atomic<int> stage{0};
    // The editor holds the parameter's lock while the host automates it.
    std::thread editor(
        [&]
        {
            SParamLock lock;
            qrvParamLock(lock, gain, nullptr);
            stage = 1;
            while (stage.load() != 2)
                std::this_thread::yield();
            qrvParamUnlock(lock);
            stage = 3;
        });
    while (stage.load() != 1)
        std::this_thread::yield();
    w->queueEvent(paramEvent(0, kGain, 0.75));
    // The editor releases the lock only after this call has returned, so a block that waited for
    // the lock would never come back.
    run(*w, in, out, 0, 64);
    // Still the start gain of 2: the event's value could not be applied while the lock was held,
    // and is kept rather than lost.
    EXPECT_EQ(out[0][63], 2.0);
    stage = 2;
    while (stage.load() != 3)
        std::this_thread::yield();
    editor.join();
    // No new event: the kept value is applied at the next block's first slice.
    run(*w, in, out, 0, 64);
    EXPECT_EQ(out[0][0], 3.0);
    EXPECT_EQ(value(*w, "plugin.modMain.g.gain"), 3.0);
}

TEST_F(WrapperProcess, LatencyNoticeIsDeliveredOnTheMainThread)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    // Called from a second thread in the role of the audio thread. Joining it first shows that
    // nothing reaches the host or the parameter until the main thread drains.
    std::thread audio([&] { w->onLatencyChanged(); });
    audio.join();
    EXPECT_EQ(w->count("latency"), 0);
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 0.0);
    w->drainMainThread();
    ASSERT_EQ(w->count("latency"), 1);
    EXPECT_EQ(w->calls.back().thread, std::this_thread::get_id());
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 1.0);
    // Puts the parameter back to 0. The drain after it must not deliver the same notice a second
    // time.
    w->acknowledgeLatency();
    EXPECT_EQ(value(*w, "plugin.modMain.host-latency-change"), 0.0);
    w->drainMainThread();
    EXPECT_EQ(w->count("latency"), 1);
}

TEST_F(WrapperProcess, NoticesCrossThreadsInOrderAndRefuseWhenFull)
{
    // Records the notices' indices in the order of delivery. The instance is used without being
    // started, as posting and draining are all this test needs.
    struct CRecorder : CTestWrapper
    {
        void onNotice(const SWrapperNotice& n) override { seen.push_back(n.index); }
        std::vector<uint32_t> seen;
    } r;
    std::thread producer(
        [&]
        {
            // Nobody drains while the producer runs, so the queue has to fill up. The loop ends at
            // the first refusal, which makes the accepted notices an unbroken run from 0.
            for (uint32_t i = 0; i < 5000; ++i)
                if (!r.postNotice(SWrapperNotice{kWrapperNoticeUser, i, 0.0})) break;
        });
    producer.join();
    r.drainMainThread();
    ASSERT_FALSE(r.seen.empty());
    EXPECT_LT(r.seen.size(), 5000u);
    for (size_t i = 0; i < r.seen.size(); ++i)
        ASSERT_EQ(r.seen[i], uint32_t(i));
    // Draining has made room again, so a refusal is not lasting.
    EXPECT_TRUE(r.postNotice(SWrapperNotice{}));
}

TEST_F(WrapperProcess, WarmBlocksAllocateNothing)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    std::vector<std::vector<double>> in(2, std::vector<double>(2048, 0.5));
    std::vector<std::vector<double>> out(2, std::vector<double>(2048, 0.0));
    // Warm-up rounds with the same load as the counted ones, so that whatever is allocated on
    // first use exists before counting starts. The last offset, 39 * 50 = 1950, still lies inside
    // the block.
    for (int round = 0; round < 3; ++round)
    {
        for (uint32_t k = 0; k < 40; ++k)
            w->queueEvent(paramEvent(k * 50, kGain, 0.1 + 0.01 * k));
        run(*w, in, out, 0, 2048);
    }
    // The test's own record of the events has its room too.
    w->events.reserve(1000);
    w->eventTimes.reserve(1000);
    startCountingAudioThreadAllocs();
    for (int round = 0; round < 3; ++round)
    {
        for (uint32_t k = 0; k < 40; ++k)
            w->queueEvent(paramEvent(k * 50, kGain, 0.2 + 0.01 * k));
        run(*w, in, out, 0, 2048);
    }
    stopCountingAudioThreadAllocs();
#if !QRV_POOL_SYSTEM_ALLOC
    // The graph's buffers come from the pools; where the pools pass every block to the system
    // (sanitizer builds) there is nothing to count.
    EXPECT_EQ(audioThreadAllocs(), 0u);
#endif
}

/// A listener of one parameter of the instance: the last value it heard and on which thread.
class CLastHeard : public CUpdateListener
{
public:
    // Subscribes to one parameter, using its address as the key. The destructor unsubscribes, so a
    // listener has to be destroyed before the collector it was given.
    CLastHeard(CAudioParamCollector* collector, CAudioParam* param)
    {
        setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param)));
    }
    ~CLastHeard() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override
    {
        // The value is taken only from a span that starts at element 0 of group 0. Other updates
        // leave `last` alone but still record their thread.
        const auto& event = static_cast<const SParamChangeEvent&>(*update);
        if (event.span != nullptr && event.span->group == 0 && event.span->firstElement == 0 &&
            event.span->elementCount > 0)
            last = event.span->values[0];
        threads.push_back(std::this_thread::get_id());
        // Runs last, so the value and thread are already recorded when the callback blocks.
        if (onCall) onCall();
    }
    double last = std::nan("");
    std::vector<std::thread::id> threads;
    std::function<void()> onCall;
};

TEST_F(WrapperProcess, HostAutomationBesideAnEditorInsideANotificationNeitherWaitsNorAllocates)
{
    auto w = ready();
    ASSERT_NE(w, nullptr);
    CAudioParamCollector* collector = w->getCollector();
    // Declared after `w`, so the listeners are destroyed, and unsubscribed, before the instance
    // goes.
    CLastHeard gain(collector, collector->getParam(CString("plugin.modMain.g.gain")));
    CLastHeard drive(collector, collector->getParam(CString("plugin.modMain.drive")));
    CLastHeard bypass(collector, collector->getParam(CString("plugin.modMain.bypass-enable")));
    std::vector<std::vector<double>> in(2, std::vector<double>(512, 0.5));
    std::vector<std::vector<double>> out(2, std::vector<double>(512, 0.0));
    constexpr int kBlocks = 200;
    constexpr uint32_t kEvents = 40;
    // Steps through 0..96 and divides by 96, covering the full range from 0 to 1. 97 shares no
    // factor with 40, so successive blocks start at different values.
    auto normalized = [](int block, uint32_t k) { return double((block * 40 + int(k)) % 97) / 96.0; };
    auto block = [&](int b)
    {
        // Even events move the gain and odd ones the drive, so the last gain event is k = 38 and
        // the last drive event k = 39, at offset 468 of 512.
        for (uint32_t k = 0; k < kEvents; ++k)
            w->queueEvent(paramEvent(k * 12, k % 2 == 0 ? kGain : kDrive, normalized(b, k)));
        run(*w, in, out, 0, 512);
    };
    for (int b = 0; b < 3; ++b)
        block(b);
    w->drainMainThread();
    w->events.reserve(size_t(kBlocks) * kEvents + 100);
    w->eventTimes.reserve(size_t(kBlocks) * kEvents + 100);
    w->calls.clear();

    // The editor's change of another parameter stays inside its notification until the host's
    // blocks are through (or gives up, so that a waiting audio thread fails instead of hanging).
    std::atomic<bool> inWalk{false};
    std::atomic<bool> audioDone{false};
    bool doneInsideWalk = false;
    bypass.onCall = [&]
    {
        // Only the first notification holds the thread; later ones return at once.
        if (inWalk.exchange(true)) return;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!audioDone.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        doneInsideWalk = audioDone.load();
    };
    // Starts at 1 so that the check for zero cannot pass unless the audio thread has stored its
    // count.
    uint64_t allocs = 1;
    std::thread audio(
        [&]
        {
            // Counting and processing begin only once the main thread is inside the notification,
            // so the blocks really overlap with it.
            while (!inWalk.load())
                std::this_thread::yield();
            startCountingAudioThreadAllocs();
            for (int b = 3; b < kBlocks; ++b)
                block(b);
            allocs = audioThreadAllocs();
            stopCountingAudioThreadAllocs();
            audioDone = true;
        });
    // Calls the bypass listener on this thread, which stays there until the audio thread is done.
    // The flag checked below tells that case from the time-out.
    setNumbers(*w, "plugin.modMain.bypass-enable", {1.0});
    audio.join();
    EXPECT_TRUE(doneInsideWalk);
#if !QRV_POOL_SYSTEM_ALLOC
    // The graph's buffers come from the pools; where the pools pass every block to the system
    // (sanitizer builds) there is nothing to count.
    EXPECT_EQ(allocs, 0u);
#endif

    // The main thread's tick: every listener ends on the last value the host sent, heard here.
    w->drainMainThread();
    // Block 199 gives (7960 + 38) % 97 = 44, so the gain ends at 4 * 44 / 96, about 1.833. The
    // drive, on a range of 0..100, ends at 100 * 45 / 96 = 46.875.
    const double lastGain = 4.0 * normalized(kBlocks - 1, kEvents - 2);
    const double lastDrive = 100.0 * normalized(kBlocks - 1, kEvents - 1);
    EXPECT_NEAR(value(*w, "plugin.modMain.g.gain"), lastGain, 1e-12);
    EXPECT_NEAR(value(*w, "plugin.modMain.drive"), lastDrive, 1e-12);
    EXPECT_EQ(gain.last, value(*w, "plugin.modMain.g.gain"));
    EXPECT_EQ(drive.last, value(*w, "plugin.modMain.drive"));
    for (const CLastHeard* l : {&gain, &drive})
        for (std::thread::id t : l->threads)
            ASSERT_EQ(t, std::this_thread::get_id());
    // The host hears nothing back of its own changes but, where changes were coalesced, their last
    // values; always on the main thread.
    for (const auto& call : w->calls)
    {
        EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.what;
        if (call.what != "value") continue;
        if (call.index == kGain)
        {
            EXPECT_DOUBLE_EQ(call.value, lastGain / 4.0);
        }
        if (call.index == kDrive)
        {
            EXPECT_DOUBLE_EQ(call.value, lastDrive / 100.0);
        }
    }
    // Blocks after the hand-over run on the last values.
    run(*w, in, out, 0, 512);
    // The audio side reads its own set of values, which must agree with what the main thread sees
    // after the drain.
    EXPECT_EQ(collector->getParam(CString("plugin.modMain.g.gain"))->getAudioValues().getValue(0, 0),
              value(*w, "plugin.modMain.g.gain"));
}

} // namespace
