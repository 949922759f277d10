/*
 * Runs the plug-in's component the way a host does, from initialisation and bus layout to blocks
 * with parameter changes. CVstInstance supplies the component, processor and controller of one
 * instance, and tests that process audio call its setup first. The host support classes hold the
 * sample buffers and parameter queues handed to process. Results are read from the output samples,
 * from the record of which queue points were read, and from functions that vstTestCall looks up by
 * name. Parameter 1 is the gain, with a plain value of four times the normalised one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "VSTModuleSupport.h"
#include "host/HostParameterChanges.h"
#include "host/HostProcessData.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qrvtest;

namespace
{

struct SBus
{
    const char* name;
    int32 channels;
    BusType type;
    uint32 flags;
};

// Compares the buses of one media type and direction with a list, in order. The count is checked
// first, and a mismatch ends this helper but not the test that called it.
void expectBuses(IComponent* component, MediaType media, BusDirection dir, std::vector<SBus> expected)
{
    ASSERT_EQ(component->getBusCount(media, dir), int32(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        BusInfo info{};
        ASSERT_EQ(component->getBusInfo(media, dir, int32(i), info), kResultTrue);
        // Widening character by character gives correct UTF-16 because the bus names are plain
        // ASCII.
        const std::string name = expected[i].name;
        EXPECT_EQ(std::u16string(info.name), std::u16string(name.begin(), name.end()));
        EXPECT_EQ(info.channelCount, expected[i].channels) << expected[i].name;
        EXPECT_EQ(info.busType, expected[i].type) << expected[i].name;
        EXPECT_EQ(info.flags, expected[i].flags) << expected[i].name;
    }
}

} // namespace

TEST(VSTComponent, InitializeAddsTheBusesAndOnlyOnceWithoutTerminate)
{
    CVstInstance instance;
    ASSERT_EQ(instance.initResult, kResultOk);
    expectBuses(instance.component, kAudio, kInput, {{"Audio In", 2, kMain, BusInfo::kDefaultActive}});
    expectBuses(instance.component, kAudio, kOutput, {{"Audio Out", 2, kMain, BusInfo::kDefaultActive}});
    expectBuses(instance.component, kEvent, kInput, {{"MIDI In", 1, kMain, BusInfo::kDefaultActive}});
    EXPECT_EQ(instance.controller->getParameterCount(), 4);

    // A second initialize without terminate is refused and must not add the parameters again: the
    // count stays 4.
    EXPECT_EQ(instance.component->initialize(instance.context.unknown()), kResultFalse);
    EXPECT_EQ(instance.controller->getParameterCount(), 4);

    ASSERT_EQ(instance.component->terminate(), kResultOk);
    EXPECT_EQ(instance.component->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(instance.component->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(instance.controller->getParameterCount(), 0);

    // Again after terminate: the same buses and parameters, the instance kept.
    ASSERT_EQ(instance.component->initialize(instance.context.unknown()), kResultOk);
    instance.controller->setComponentHandler(&instance.handler);
    expectBuses(instance.component, kAudio, kInput, {{"Audio In", 2, kMain, BusInfo::kDefaultActive}});
    expectBuses(instance.component, kEvent, kInput, {{"MIDI In", 1, kMain, BusInfo::kDefaultActive}});
    EXPECT_EQ(instance.controller->getParameterCount(), 4);
}

TEST(VSTComponent, BusArrangementsOfASymmetricInstance)
{
    struct SCase
    {
        const char* what;
        std::vector<SpeakerArrangement> in;
        std::vector<SpeakerArrangement> out;
        // kResultFalse does not mean that nothing changed. The instance may have settled on
        // another layout, which a host then reads back, so the arrangements after the call are
        // checked as well.
        tresult result;
        SpeakerArrangement inAfter;
        SpeakerArrangement outAfter;
    };
    // Each bit of an arrangement is one speaker: 0x3 has two, 0x3F six, 0x63F eight and 0x3FF ten,
    // while 0x80000 is a single channel. Unequal sides end up equal, and ten channels fall back to
    // eight.
    const SCase cases[] = {
        {"stereo pair", {0x3}, {0x3}, kResultTrue, 0x3, 0x3},
        {"5.1 pair", {0x3F}, {0x3F}, kResultTrue, 0x3F, 0x3F},
        {"mono in, stereo out made symmetric", {0x80000}, {0x3}, kResultFalse, 0x3, 0x3},
        {"stereo in, mono out made symmetric", {0x3}, {0x80000}, kResultFalse, 0x3, 0x3},
        {"10 channels in: the 8-channel default", {0x3FF}, {0x63F}, kResultFalse, 0x63F, 0x63F},
        {"empty input: the maximum", {0}, {0x3}, kResultFalse, 0x63F, 0x63F},
        {"second input ignored without a sidechain", {0x3, 0x3}, {0x3}, kResultTrue, 0x3, 0x3},
    };
    for (const SCase& c : cases)
    {
        // Each case gets a new instance, so the layout left by one case cannot influence the next.
        CVstInstance instance;
        ASSERT_EQ(instance.initResult, kResultOk);
        std::vector<SpeakerArrangement> in = c.in, out = c.out;
        EXPECT_EQ(instance.processor->setBusArrangements(in.data(), int32(in.size()), out.data(),
                                                         int32(out.size())),
                  c.result)
            << c.what;
        SpeakerArrangement arr = 0;
        ASSERT_EQ(instance.processor->getBusArrangement(kInput, 0, arr), kResultTrue) << c.what;
        EXPECT_EQ(arr, c.inAfter) << c.what;
        ASSERT_EQ(instance.processor->getBusArrangement(kOutput, 0, arr), kResultTrue) << c.what;
        EXPECT_EQ(arr, c.outAfter) << c.what;
        // Changing the layout must neither add a second audio input, even when two were offered,
        // nor lose the event bus.
        EXPECT_EQ(instance.component->getBusCount(kAudio, kInput), 1) << c.what;
        EXPECT_EQ(instance.component->getBusCount(kEvent, kInput), 1) << c.what;
    }

    CVstInstance instance;
    SpeakerArrangement stereo = 0x3;
    // Both directions need a bus. Leaving out either side is refused.
    EXPECT_EQ(instance.processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultFalse);
    EXPECT_EQ(instance.processor->setBusArrangements(&stereo, 1, nullptr, 0), kResultFalse);
}

TEST(VSTComponent, SampleSizesLatencyAndTail)
{
    CVstInstance instance;
    // The two sizes of the standard have the values 0 and 1, so 2 and -1 lie just outside.
    const std::pair<int32, tresult> sizes[] = {
        {kSample32, kResultTrue}, {kSample64, kResultTrue}, {2, kResultFalse}, {-1, kResultFalse}};
    for (auto [size, result] : sizes)
        EXPECT_EQ(instance.processor->canProcessSampleSize(size), result) << size;
    instance.setup(48000.0, false);
    EXPECT_EQ(instance.processor->getTailSamples(), 19200u); // 0.4 s
    // The tail is a fixed time, so its length in samples follows the rate: 0.4 * 44100 = 17640.
    instance.setup(44100.0, false);
    EXPECT_EQ(instance.processor->getTailSamples(), 17640u);
    EXPECT_EQ(instance.processor->getLatencySamples(), 0u);
}

namespace
{

// Output of `frames` samples of a fixed test signal, processed in blocks of `block` samples.
std::vector<double> render(double rate, bool is64, int frames, int block)
{
    // A new instance for each call, so no state from an earlier render reaches the output that is
    // compared.
    CVstInstance instance;
    EXPECT_EQ(instance.initResult, kResultOk);
    SpeakerArrangement stereo = 0x3;
    instance.processor->setBusArrangements(&stereo, 1, &stereo, 1);
    instance.setup(rate, is64, block);
    qrv::host::CHostProcessData data(is64, {2}, {2}, block);
    qrv::host::CHostParameterChanges changes;
    std::vector<double> out;
    for (int done = 0; done < frames; done += block)
    {
        // The last block may be shorter: 9000 frames in blocks of 4096 are processed as 4096, 4096
        // and 808.
        const int n = std::min(block, frames - done);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                // The signal depends on the position in the whole run, not in the block, so every
                // block size gets the same input. The second channel has twice the frequency, and
                // every 97th sample carries a step of 0.25.
                const int t = done + i;
                data.setSample(false, 0, c, i,
                               0.5 * std::sin(0.01 * t * (c + 1)) + (t % 97 == 0 ? 0.25 : 0.0));
            }
        // Without this the gain change would be sent again with every later block.
        changes.clear();
        // A gain change at sample 3000, wherever the block boundaries fall.
        if (3000 >= done && 3000 < done + n)
        {
            // The offset counts from the start of the block. With blocks of 64 the change falls in
            // the one that starts at 2944, at offset 56.
            int32 index = 0;
            changes.queue(1).addPoint(3000 - done, 0.2, index);
        }
        EXPECT_EQ(instance.processor->process(data.prepare(n, &changes)), kResultOk);
        // Samples are stored frame by frame, both channels together. Stored channel by channel,
        // the order would depend on the block size and the results could not be compared.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back(data.sample(true, 0, c, i));
    }
    instance.processor->setProcessing(false);
    return out;
}

} // namespace

TEST(VSTComponent, BlockSizesGiveTheOutputOfOneLongBlock)
{
    const int frames = 9000;
    for (bool is64 : {false, true})
        for (double rate : {44100.0, 96000.0, 192000.0})
        {
            const std::vector<double> whole = render(rate, is64, frames, frames);
            // Guards against a comparison of silence with silence, which would pass without
            // showing anything.
            bool nonZero = false;
            for (double v : whole)
                nonZero = nonZero || v != 0.0;
            EXPECT_TRUE(nonZero);
            // 7, 64 and 4096 do not divide 9000, so these runs end with a short block.
            for (int block : {1, 7, 64, 4096})
            {
                if (block == 1 && rate != 44100.0) continue; // one rate is enough for the slowest split
                // The comparison is exact, without a tolerance: smoothing and filter state must
                // advance per sample and must not depend on where a block ends.
                EXPECT_EQ(render(rate, is64, frames, block), whole)
                    << rate << " Hz, block " << block << ", 64-bit " << is64;
            }
        }
}

TEST(VSTComponent, ParameterQueuesAreSampledToAtMost32PointsWithTheLast)
{
    struct SCase
    {
        int points;
        std::vector<int32> read;
    };
    // Of 100 points, 31 are read at j * 100 / 32 in whole numbers, which gives 0, 3, 6, 9, 12 and
    // so on up to 93. The last point, 99, makes 32.
    std::vector<int32> hundred;
    for (int j = 0; j < 31; ++j)
        hundred.push_back(j * 100 / 32);
    hundred.push_back(99);
    // The list for 32 points is left empty here and filled in the loop: at the limit itself every
    // point is read.
    const SCase cases[] = {{1, {0}}, {2, {0, 1}}, {32, {}}, {100, hundred}};
    for (const SCase& c : cases)
    {
        CVstInstance instance;
        instance.setup(44100.0, false);
        qrv::host::CHostProcessData data(false, {2}, {2}, 256);
        qrv::host::CHostParameterChanges changes;
        qrv::host::CHostParamValueQueue& queue = changes.queue(1);
        int32 index = 0;
        // Points lie two samples apart, so even the last of 100, at offset 198, is inside the
        // block of 256. The values rise, so the last point can be told from the others: 99 / 100
        // gives a plain value of 3.96.
        for (int p = 0; p < c.points; ++p)
            queue.addPoint(p * 2, double(p) / double(c.points), index);
        ASSERT_EQ(instance.processor->process(data.prepare(256, &changes)), kResultOk);
        std::vector<int32> expected = c.read;
        if (c.points == 32)
            for (int p = 0; p < 32; ++p)
                expected.push_back(p);
        EXPECT_EQ(queue.readIndexes(), expected) << c.points;
        // The last point is the parameter's value after the block.
        EXPECT_DOUBLE_EQ(vstTestCall<VstTestPlainValueFunc>("vstTestPlainValue")(instance.component, 1),
                         4.0 * double(c.points - 1) / double(c.points))
            << c.points;
    }
}

TEST(VSTComponent, QueuesOfOtherIdsAndUnreadablePointsAreSkipped)
{
    CVstInstance instance;
    instance.setup(44100.0, false);
    qrv::host::CHostProcessData data(false, {2}, {2}, 64);
    qrv::host::CHostParameterChanges changes;
    int32 index = 0;
    for (ParamID id : {ParamID(999), ParamID(3), ParamID(0xFFFFFFFF)})
        changes.queue(id).addPoint(0, 1.0, index);
    // An entry without a queue stands before the gain queue, so the loop over the changes has to
    // pass it and go on.
    changes.addMissingQueue();
    qrv::host::CHostParamValueQueue& gain = changes.queue(1);
    gain.addPoint(0, 0.5, index);
    gain.addPoint(10, 0.75, index);
    // The second point cannot be read, so the value stays at that of the first: 4 * 0.5 = 2.0 and
    // not 3.0.
    gain.failPoint(1);
    ASSERT_EQ(instance.processor->process(data.prepare(64, &changes)), kResultOk);
    // The queues are skipped by their id alone. Not one of their points is read.
    for (ParamID id : {ParamID(999), ParamID(3), ParamID(0xFFFFFFFF)})
        EXPECT_TRUE(changes.queue(id).readIndexes().empty()) << id;
    EXPECT_DOUBLE_EQ(vstTestCall<VstTestPlainValueFunc>("vstTestPlainValue")(instance.component, 1), 2.0);
}

TEST(VSTComponent, EventsOfABlockWithoutSamplesOrBusesWaitForTheNextBlock)
{
    CVstInstance instance;
    instance.setup(44100.0, false);
    auto plain = vstTestCall<VstTestPlainValueFunc>("vstTestPlainValue");
    // The value at the start, which must still hold after the two blocks that cannot process any
    // sample.
    const double before = plain(instance.component, 1);
    qrv::host::CHostParameterChanges changes;
    int32 index = 0;
    changes.queue(1).addPoint(0, 0.25, index);
    // This call has samples but no buses, and the next one has buses but no samples. Both carry
    // the same gain change.
    qrv::host::CHostProcessData empty(false, {}, {}, 64);
    ASSERT_EQ(instance.processor->process(empty.prepare(64, &changes)), kResultOk);
    qrv::host::CHostProcessData data(false, {2}, {2}, 64);
    ASSERT_EQ(instance.processor->process(data.prepare(0, &changes)), kResultOk);
    EXPECT_EQ(plain(instance.component, 1), before);
    // No changes are passed here, so the new value can only come from the blocks before: 4 * 0.25
    // = 1.0.
    ASSERT_EQ(instance.processor->process(data.prepare(64)), kResultOk);
    EXPECT_DOUBLE_EQ(plain(instance.component, 1), 1.0);
}

TEST(VSTComponent, WarmProcessAllocatesNothing)
{
    CVstInstance instance;
    SpeakerArrangement stereo = 0x3;
    instance.processor->setBusArrangements(&stereo, 1, &stereo, 1);
    instance.setup(48000.0, true);
    qrv::host::CHostProcessData data(true, {2}, {2}, 4096);
    qrv::host::CHostParameterChanges changes;
    int32 index = 0;
    // 100 points exceed the 32 that are read from one queue, so the sampling of long queues is
    // covered too. The last one lies at 39 * 100 + 60 = 3960, inside the largest block.
    for (int p = 0; p < 100; ++p)
        changes.queue(1).addPoint(p * 40, double(p % 10) / 10.0, index);
    changes.queue(2).addPoint(5, 0.3, index);
    auto mark = vstTestCall<VstTestMarkAudioThreadFunc>("vstTestMarkAudioThread");
    std::thread audio(
        [&]
        {
            mark(true);
            // Four blocks of the largest size come before counting starts, so memory that is set
            // up on first use is not counted.
            for (int i = 0; i < 4; ++i)
                instance.processor->process(data.prepare(4096, &changes));
            vstTestCall<VstTestStartCountingFunc>("vstTestStartCounting")();
            // Small blocks alternate with full ones, because a change of block size must not
            // allocate either.
            for (int i = 0; i < 8; ++i)
                for (int n : {4096, 1, 777, 64})
                    instance.processor->process(data.prepare(n, &changes));
            mark(false);
        });
    // The thread has to finish before the count is read, otherwise blocks still being processed
    // would be missed.
    audio.join();
    EXPECT_EQ(vstTestCall<VstTestAllocationsFunc>("vstTestAllocations")(), 0u);
}
