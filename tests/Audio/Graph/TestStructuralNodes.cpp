// Router, mid/side coder, interpolator, decimator and resampler, each driven directly through link
// records into a sink node, with their parameters set on the audio side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModResampler.h"
#include "Audio/Processes/CModRouter.h"
#include "Audio/CAudioThreadMark.h"
#include "GraphHarness.h"
#include "GraphSplitModules.h"
#include "tests/Audio/AllocCounting.h"

namespace qrvtest
{
namespace
{

using Channels = std::vector<std::vector<double>>;

/// What a sink received in one block: per slot the channel, group, samples and buffer address.
struct SReceived
{
    int32_t channel;
    uint32_t group;
    // Empty when the sink's slot has no source or its source has no buffer.
    std::vector<double> samples;
    // Only for comparing addresses: run() gives the sink's buffers back before it returns, so this
    // must not be read through.
    const double* buffer;
};

// Drives a single node without a graph. The order is node(), then setNow(), then send() and run()
// once per block; send() and run() work on the `input` and `sink` that node() stored last. Tests
// with several cases delete the nodes in `made` after each one, so that the same names can be used
// again.
class StructuralNodes : public HarnessTest
{
protected:
    void SetUp() override
    {
        // The base class has to come first, because the pool read on the next line is its member.
        HarnessTest::SetUp();
        slot = qrvAudioBufferPoolGetSlot(pool, 0);
    }

    /// A node from the definition, fed by a link record of its own and feeding a sink.
    CAudioProcessBase* node(const char* path, const char* name = "t")
    {
        CAudioProcessBase* n = make(path, name);
        // On failure `input` and `sink` keep their earlier values, so a test must check the result
        // before it sends anything.
        if (n == nullptr) return nullptr;
        input = CAudioProcessBase::addInputLink(n, 0, 0);
        sink = make("graph.out", "sink");
        n->connectOutput(sink, 0, 0);
        return n;
    }

    /// One block into the node: channel c gets in[c] on slot c.
    void send(const Channels& in, uint32_t latency = 0, double rate = 48000.0,
              const std::vector<uint32_t>& groups = {})
    {
        std::vector<SAudioChannel> format(in.size());
        for (size_t c = 0; c < in.size(); ++c)
        {
            format[c].channel = int32_t(c);
            // Channels beyond the given groups fall into group 0, so most tests can leave the
            // argument out.
            format[c].group = c < groups.size() ? groups[c] : 0;
            format[c].latency = latency;
        }
        // The format is set before the buffers are attached, because the loop below stores them in
        // the channels that this call lays out.
        CAudioPortFormat::update(&input->format, format.data(), uint32_t(in.size()), rate);
        for (size_t c = 0; c < in.size(); ++c)
        {
            // An empty channel still gets a buffer of one sample, so a request for zero samples
            // never reaches the pool.
            double* b = qrvAudioBufferAllocSamples(slot, uint32_t(std::max<size_t>(1, in[c].size())));
            std::copy(in[c].begin(), in[c].end(), b);
            // The link takes over the buffer's one reference; running the node uses it up. A test
            // that wants to read the buffer afterwards must add a reference of its own.
            input->format.channels[c].buffer = b;
            // Keeps the addresses for checks that a node passes its input on by reference. run()
            // clears the list, so tests copy it between send() and run().
            sent.push_back(b);
        }
        // The first channel sets the block length, so all channels of one call must be equally
        // long.
        input->blockLength = uint32_t(in.empty() ? 0 : in[0].size());
    }

    /// Runs the node on what was sent and collects what the sink got.
    std::vector<SReceived> run(CAudioProcessBase* n)
    {
        // The node has to run before the sink, which then picks up what the node put on their
        // link.
        n->process();
        sink->processBlock();
        std::vector<SReceived> out;
        for (uint32_t k = 0; k < sink->port0->slotCount; ++k)
        {
            const SAudioChannel* s = sink->port0->sources[k];
            const double* b = s != nullptr ? s->buffer : nullptr;
            std::vector<double> samples;
            // The samples are copied while the sink still holds its references; after
            // releaseBuffers() the memory may be handed out again.
            if (b != nullptr) samples.assign(b, b + sink->blockLength);
            out.push_back({sink->port0->slots[k].channel, sink->port0->slots[k].group, samples, b});
        }
        sink->releaseBuffers();
        sent.clear();
        return out;
    }

    /// Sets the live parameter's values of group 0 at once on the audio side.
    void setNow(const std::string& name, const std::vector<double>& values)
    {
        CAudioParam* p = collector->getParam(CString(name.c_str()));
        ASSERT_NE(p, nullptr) << name;
        // The 1 in the context applies the values immediately, so the very next run() sees them
        // without a slice in between.
        SParamChangeContext now{nullptr, nullptr, 1};
        p->setValue(floatSpan(0, 0, values, true), nullptr, &now);
    }

    double liveValue(const std::string& name, uint32_t group)
    {
        // Reads element 0 of the group. The name must belong to an existing parameter, since the
        // lookup is not checked.
        return collector->getParam(CString(name.c_str()))->getValues().readValue(group, 0);
    }

    SAudioBufferSlot* slot = nullptr;
    SAudioLink* input = nullptr;
    CAudioProcessBase* sink = nullptr;
    std::vector<const double*> sent;
};

// ---- Router ----

struct SRouterCase
{
    const char* name;
    // Entries are 1-based internal channels and 0 means none. For the input router entry k says
    // where input k goes; for the output router it says what output k takes.
    std::vector<double> routing;
    // Indexed by internal channel, not by input: entry 1 is the group of whatever arrives on
    // channel 1.
    std::vector<double> grouping;
    uint32_t inputs;
    /// Per output: channel, group and the input whose samples it carries (-1: silence, -2: the
    /// average of every input).
    std::vector<std::tuple<int32_t, uint32_t, int32_t>> expected;
    // The expected channel count of each of the groups 0 to 7. The output router's cases leave it
    // empty, as that test does not read the counts.
    std::vector<double> counts;
};

TEST_F(StructuralNodes, InputRouterMapsChannelsAndGroups)
{
    // Some cases traced: 2.5 rounds to 3, so input 0 lands on channel index 2 and input 1 on index
    // 1. Entry 17 is dropped while 16 still reaches index 15. With nothing routed, one silent
    // channel remains and is counted in group 0. A group of 9 is reported on the channel but has
    // no place among the eight counts.
    const std::vector<SRouterCase> cases = {
        {"defaults",
         {1, 2, 0, 0, 0, 0, 0, 0},
         {0, 0, 1, 1, 2, 2, 3, 3},
         2,
         {{0, 0, 0}, {1, 0, 1}},
         {2, 0, 0, 0, 0, 0, 0, 0}},
        {"both to one", {1, 1}, {0, 0}, 2, {{0, 0, -2}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing routed", {0, 0}, {0, 0}, 2, {{0, 0, -1}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"half rounds away", {2.5, 2}, {0, 0, 0}, 2, {{1, 0, 1}, {2, 0, 0}}, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"negative", {-1, 1}, {0}, 2, {{0, 0, 1}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"grouping 3", {1, 2}, {0, 3}, 2, {{0, 0, 0}, {1, 3, 1}}, {1, 0, 0, 1, 0, 0, 0, 0}},
        {"group beyond 7", {1, 2}, {0, 9}, 2, {{0, 0, 0}, {1, 9, 1}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"five into one", {1, 1, 1, 1, 1}, {0}, 5, {{0, 0, -2}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"input beyond routing", {1}, {0}, 3, {{0, 0, 0}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"channel beyond 16", {17, 16}, {0}, 2, {{15, 0, 1}}, {1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const SRouterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CAudioProcessBase* r = node("structural.rin");
        ASSERT_NE(r, nullptr);
        setNow("t.routing", c.routing);
        setNow("t.grouping", c.grouping);
        Channels in;
        // Each input gets different samples, so a mix-up shows: input 0 carries 1, 0, 0.5 and
        // input 1 carries 2, -2, 0.75.
        for (uint32_t k = 0; k < c.inputs; ++k)
            in.push_back({1.0 + k, -2.0 * k, 0.25 * k + 0.5});
        send(in);
        const std::vector<const double*> buffers = sent;
        const auto out = run(r);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto [channel, group, from] = c.expected[i];
            EXPECT_EQ(out[i].channel, channel);
            EXPECT_EQ(out[i].group, group);
            if (from >= 0)
            {
                EXPECT_EQ(out[i].samples, in[size_t(from)]);
                // Equal samples would also pass with a copy; the equal address proves that the
                // router handed the buffer on.
                EXPECT_EQ(out[i].buffer, buffers[size_t(from)]) << "single sources are shared";
            }
            else
            {
                for (size_t s = 0; s < 3; ++s)
                {
                    // Several inputs on one channel are averaged, not summed. For the first two
                    // inputs that gives 1.5, -1 and 0.625. The cases marked -2 route every input
                    // to the same channel, so the mean runs over all of them.
                    double mean = 0.0;
                    for (const auto& ch : in)
                        mean += ch[s];
                    mean /= double(in.size());
                    EXPECT_NEAR(out[i].samples[s], from == -1 ? 0.0 : mean, 1e-15);
                }
            }
        }
        // All eight groups are read, so a count left behind in a group that lost its channels
        // would show as well.
        for (uint32_t g = 0; g < 8; ++g)
            EXPECT_EQ(liveValue("t.counts", g), c.counts[g]) << "group " << g;
        for (CAudioProcessBase* p : made)
            delete p;
        // Clearing the list keeps later code from walking over deleted nodes.
        made.clear();
    }
}

TEST_F(StructuralNodes, OutputRouterPicksInternalChannels)
{
    // In "missing channel" entry 3 asks for a channel that two inputs do not provide and entry 0
    // asks for none, which leaves a single silent output. In "outputs beyond 16" the entry at
    // index 15 still counts and takes the second input, while the two after it are ignored.
    const std::vector<SRouterCase> cases = {
        {"swapped", {2, 1}, {0}, 2, {{0, 0, 1}, {1, 0, 0}}, {}},
        {"one to both", {1, 1}, {0}, 2, {{0, 0, 0}, {1, 0, 0}}, {}},
        {"missing channel", {3, 0}, {0}, 2, {{0, 0, -1}}, {}},
        {"empty routing", {}, {0}, 2, {{0, 0, -1}}, {}},
        {"outputs beyond 16",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1},
         {0},
         2,
         {{15, 0, 1}},
         {}},
    };
    for (const SRouterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CAudioProcessBase* r = node("structural.rout");
        // A second link shows the buffer's reference per output and link.
        CAudioProcessBase* sink2 = make("graph.out", "sink2");
        r->connectOutput(sink2, 0, 0);
        setNow("t.routing", c.routing);
        const Channels in{{1, 2, 3}, {4, 5, 6}};
        send(in);
        const std::vector<const double*> buffers = sent;
        const auto out = run(r);
        // By now run() has released the first sink's buffers, so this sink can only work if the
        // router gave its link references of its own.
        sink2->processBlock();
        EXPECT_EQ(sink2->port0->slotCount, c.expected.size());
        sink2->releaseBuffers();
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t i = 0; i < out.size(); ++i)
        {
            const auto [channel, group, from] = c.expected[i];
            EXPECT_EQ(out[i].channel, channel);
            if (from >= 0)
            {
                // Also in "one to both", where two outputs carry the same buffer at once.
                EXPECT_EQ(out[i].buffer, buffers[size_t(from)]);
            }
            else
            {
                EXPECT_EQ(out[i].samples, std::vector<double>(3, 0.0));
            }
        }
        for (CAudioProcessBase* p : made)
            delete p;
        made.clear();
    }
    // Every buffer goes back to its list.
    CAudioProcessBase* r = node("structural.rout");
    // Outputs 0 and 1 share the first input, output 2 takes the second and output 3 takes none, so
    // the blocks below mix shared and single references.
    setNow("t.routing", {1, 1, 2, 0});
    send({{1, 2}, {3, 4}});
    run(r);
    // Counted after one full block, when the buffers it needed exist. A reference too many in a
    // later block would keep a buffer out of the list and change the number.
    const size_t listed = listedBuffers(slot);
    for (int i = 0; i < 3; ++i)
    {
        send({{1, 2}, {3, 4}});
        run(r);
    }
    EXPECT_EQ(listedBuffers(slot), listed);
}

TEST_F(StructuralNodes, RouterWritesChannelCountsOnlyWhenTheyChange)
{
    CAudioProcessBase* r = node("structural.rin");
    send({{1}, {2}});
    run(r);
    // The defaults put both channels in group 0.
    EXPECT_EQ(liveValue("t.counts", 0), 2.0);
    // A value written by someone else stays while the counts stay.
    collector->getParam(CString("t.counts"))->setValueSingle(0, nullptr, nullptr, 99.0);
    // Only channels from the third on change their group, and no input feeds them. The counts come
    // out as before, so the router must not write and the 99 survives.
    setNow("t.grouping", {0, 0, 5, 5, 5, 5, 5, 5});
    send({{1}, {2}});
    const auto same = run(r);
    EXPECT_EQ(liveValue("t.counts", 0), 99.0);
    // Changing only the grouping moves groups and counts, never the samples.
    setNow("t.grouping", {0, 2});
    send({{1}, {2}});
    const auto moved = run(r);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1].group, 2u);
    // The routing did not change, so the second channel must carry what it carried before the
    // move.
    EXPECT_EQ(moved[1].samples, same[1].samples);
    EXPECT_EQ(liveValue("t.counts", 0), 1.0);
    EXPECT_EQ(liveValue("t.counts", 2), 1.0);
    // The write is the only lock the router takes on the audio thread, and only on a change.
    auto locksOfBlock = [&]
    {
        send({{1}, {2}});
        // The mark is set after send(), so only the node and the sink run as audio thread; locks
        // taken while the block is prepared are not counted.
        CAudioThreadScope mark;
        const uint64_t before = qrvAudioThreadMutexCount();
        run(r);
        return qrvAudioThreadMutexCount() - before;
    };
    // Nothing has changed since the last block, so there is nothing to write.
    EXPECT_EQ(locksOfBlock(), 0u);
    // Takes the counts from one channel each in groups 0 and 2 back to two in group 0, which is a
    // real change and needs the write.
    setNow("t.grouping", {0, 0});
    EXPECT_GT(locksOfBlock(), 0u);
    // The third channel has no input, so its new group makes the router update without altering
    // any count.
    setNow("t.grouping", {0, 0, 4});
    EXPECT_EQ(locksOfBlock(), 0u) << "an update that leaves the counts as they are";
}

// ---- Mid/side coder ----

TEST_F(StructuralNodes, MidSideCoderPairsChannels)
{
    struct SCase
    {
        const char* name;
        // One pair number per channel, where 0 means no pair. Two channels with the same number
        // are coded together.
        std::vector<double> pairs;
        double bypass;
        uint32_t inputs;
        // Pairs as (first, second) channel: the first output becomes the mid signal and the second
        // the side signal. Channels not named here must pass untouched.
        std::vector<std::pair<int, int>> coded;
    };
    // A pair takes the first two channels with its number, so a third one passes. In "crossed
    // pairs" the numbers 2, 1, 1, 2 join channels 0 and 3 as well as 1 and 2. In "half rounds up"
    // 1.5 becomes 2 and meets the other 2. In the last case channel 2 has no entry and channel 1
    // is alone with its number.
    const std::vector<SCase> cases = {
        {"stereo pair", {1, 1}, 0, 2, {{0, 1}}},
        {"third passes", {1, 1, 1}, 0, 3, {{0, 1}}},
        {"one alone", {1, 0}, 0, 2, {}},
        {"two pair numbers", {1, 2}, 0, 2, {}},
        {"crossed pairs", {2, 1, 1, 2}, 0, 4, {{0, 3}, {1, 2}}},
        {"bypass", {1, 1}, 1, 2, {}},
        {"half rounds up", {1.5, 2}, 0, 2, {{0, 1}}},
        {"channel beyond pairs", {0, 1}, 0, 3, {}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CAudioProcessBase* ms = node("structural.ms");
        setNow("t.pairs", c.pairs);
        setNow("t.bypass", {c.bypass});
        Channels in;
        for (uint32_t k = 0; k < c.inputs; ++k)
            in.push_back({1.0 + 3 * k, 0.5 - k, 2.0 * k});
        send(in);
        const std::vector<const double*> buffers = sent;
        const auto out = run(ms);
        ASSERT_EQ(out.size(), in.size());
        std::vector<bool> coded(in.size());
        for (const auto& [a, b] : c.coded)
        {
            coded[size_t(a)] = coded[size_t(b)] = true;
            for (size_t s = 0; s < 3; ++s)
            {
                // For the stereo pair the first samples are 1 and 4: mid is (1 + 4) / 2 = 2.5 and
                // side is (1 - 4) / 2 = -1.5.
                EXPECT_DOUBLE_EQ(out[size_t(a)].samples[s], (in[size_t(a)][s] + in[size_t(b)][s]) / 2);
                EXPECT_DOUBLE_EQ(out[size_t(b)].samples[s], (in[size_t(a)][s] - in[size_t(b)][s]) / 2);
            }
        }
        for (size_t k = 0; k < in.size(); ++k)
        {
            if (!coded[k])
            {
                EXPECT_EQ(out[k].buffer, buffers[k]) << "channel " << k << " passes by reference";
            }
        }
        for (CAudioProcessBase* p : made)
            delete p;
        made.clear();
    }
}

TEST_F(StructuralNodes, DecodingAnEncodedPairGivesTheInputBack)
{
    CAudioProcessBase* enc = make("structural.ms", "enc");
    CAudioProcessBase* dec = make("structural.ms", "dec");
    // Two coders in a row do not fit node(), so `input` and `sink` are set by hand; send() then
    // feeds the encoder and run() reads behind the decoder.
    input = CAudioProcessBase::addInputLink(enc, 0, 0);
    enc->connectOutput(dec, 0, 0);
    sink = make("graph.out", "sink");
    dec->connectOutput(sink, 0, 0);
    // Channels 0 and 2 form the pair, so the test also covers partners that are not neighbours and
    // a channel between them that passes both coders.
    setNow("enc.pairs", {1, 0, 1});
    setNow("dec.pairs", {1, 0, 1});
    // Mode 1 decodes; the encoder stays in its default mode until later in the test.
    setNow("dec.mode", {1});
    Channels in(3, std::vector<double>(64));
    for (size_t c = 0; c < 3; ++c)
        for (size_t s = 0; s < 64; ++s)
            in[c][s] = std::sin(0.37 * double(s) * double(c + 1)) * 3.0 - 0.1 * double(c);
    send(in);
    // run() processes only the node it is given and the sink, so the encoder has to run first.
    enc->process();
    const auto out = run(dec);
    ASSERT_EQ(out.size(), 3u);
    for (size_t c = 0; c < 3; ++c)
        for (size_t s = 0; s < 64; ++s)
            EXPECT_NEAR(out[c].samples[s], in[c][s], 1e-14);
    // The encoder turned into a decoder uses it from the next block.
    setNow("enc.mode", {1});
    // With a = 1 and b = 2 on channels 0 and 2, the first decoder gives 3 and -1. The second gives
    // 3 + -1 = 2 and 3 - -1 = 4.
    send({{1, 1}, {3, 3}, {2, 2}});
    enc->process();
    const auto twice = run(dec);
    EXPECT_EQ(twice[0].samples, (std::vector<double>{2, 2})) << "decoded twice: 2a";
    EXPECT_EQ(twice[2].samples, (std::vector<double>{4, 4})) << "decoded twice: 2b";
}

TEST_F(StructuralNodes, MidSideCoderKeepsInputsThatOthersStillHold)
{
    // An input that another reader still holds keeps its samples; the codes are the same whether
    // or not the inputs could take them, and every buffer returns to its list.
    struct SCase
    {
        const char* name;
        double mode;
        // Which of the two inputs gets an extra reference, as a second reader would hold it.
        bool held[2];
    };
    const SCase cases[] = {
        {"encode, none held", 0, {false, false}}, {"encode, first held", 0, {true, false}},
        {"encode, second held", 0, {false, true}}, {"decode, none held", 1, {false, false}},
        {"decode, first held", 1, {true, false}},
    };
    const Channels in = {{1.0, -2.5, 3.25, 0.125}, {0.5, 4.0, -1.75, 2.0}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CAudioProcessBase* ms = node("structural.ms");
        setNow("t.pairs", {1, 1});
        setNow("t.mode", {c.mode});
        // Exactly the arithmetic of the coder's two routines.
        auto expected = [&](size_t ch, size_t s)
        {
            const double a = in[0][s];
            const double b = in[1][s];
            if (c.mode != 0) return ch == 0 ? a + b : a - b;
            // The order of operations matters because the results are compared for exact equality;
            // another form of the same formula could differ in the last bit. For a = 1 and b =
            // 0.5, side is 0.25 and mid is 0.5 + 0.25 = 0.75.
            const double side = (b - a) * -0.5;
            return ch == 0 ? b + side : side;
        };
        size_t listed = 0;
        for (int block = 0; block < 2; ++block)
        {
            send(in);
            const std::vector<const double*> buffers = sent;
            // The added reference must keep the coder from writing its result into this buffer.
            for (int i = 0; i < 2; ++i)
                if (c.held[i]) ++qrvAudioBufferRefCount(const_cast<double*>(buffers[size_t(i)]));
            const auto out = run(ms);
            ASSERT_EQ(out.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t s = 0; s < 4; ++s)
                    EXPECT_EQ(out[ch].samples[s], expected(ch, s)) << "channel " << ch << " sample " << s;
            for (int i = 0; i < 2; ++i)
            {
                if (!c.held[i]) continue;
                auto* b = const_cast<double*>(buffers[size_t(i)]);
                EXPECT_EQ(std::vector<double>(b, b + 4), in[size_t(i)]) << "held input " << i;
                // One reference is left, the test's own: the coder gave back the one that came
                // with the link, and no more than that.
                EXPECT_EQ(qrvAudioBufferRefCount(b), 1) << "held input " << i;
                // Without this release the held buffer would never return to its list, and the
                // comparison after the second block would be wrong.
                qrvAudioBufferRelease(b);
            }
            if (block == 0)
                listed = listedBuffers(slot);
            else
                EXPECT_EQ(listedBuffers(slot), listed);
        }
        for (CAudioProcessBase* p : made)
            delete p;
        made.clear();
    }
}

// ---- Interpolator and decimator ----

TEST_F(StructuralNodes, InterpolatorAndDecimatorWorkedExamples)
{
    struct SCase
    {
        const char* path;
        std::vector<double> in;
        uint32_t latency;
        std::vector<double> out;
        uint32_t outLatency;
        double rate;
    };
    // The interpolator puts a zero after each sample and doubles the sample to make up for it;
    // latency and rate double too. The decimator keeps every second sample. An odd latency cannot
    // be halved, so it first delays by one sample: 7 becomes 8 and then 4, and the input 0, 1, 2,
    // 3 gives 0, 2. Five samples give two, as the odd one at the end has no partner.
    const std::vector<SCase> cases = {
        {"structural.interp", {1, 2, 3}, 5, {2, 0, 4, 0, 6, 0}, 10, 96000.0},
        {"structural.decim", {1, 2, 3, 4}, 10, {1, 3}, 5, 24000.0},
        {"structural.decim", {1, 2, 3, 4}, 7, {0, 2}, 4, 24000.0},
        {"structural.decim", {1, 2, 3, 4, 5}, 0, {1, 3}, 0, 24000.0},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.path) + " latency " + std::to_string(c.latency));
        CAudioProcessBase* n = node(c.path);
        // Two equal channels are sent and the second is checked, which shows that a node handles
        // more than its first slot.
        send({c.in, c.in}, c.latency);
        const auto out = run(n);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[1].samples, c.out);
        EXPECT_EQ(sink->inputLatency, int32_t(c.outLatency));
        EXPECT_EQ(sink->inputSampleRate, c.rate);
        for (CAudioProcessBase* p : made)
            delete p;
        made.clear();
    }
}

TEST_F(StructuralNodes, DecimatorDelayLineCarriesAcrossBlocksAndGoesWithAnEvenLatency)
{
    auto* d = dynamic_cast<CModDecimator*>(node("structural.decim"));
    ASSERT_NE(d, nullptr);
    // Latency 7 needs a delay of one sample: a zero goes in front, the input reads 0, 1, 2, 3, and
    // the 4 is held for the next block.
    send({{1, 2, 3, 4}}, 7);
    EXPECT_EQ(run(d)[0].samples, (std::vector<double>{0, 2}));
    send({{5, 6, 7, 8}}, 7);
    EXPECT_EQ(run(d)[0].samples, (std::vector<double>{4, 6})) << "the held sample comes first";
    // An even latency needs no delay, so the line goes and the 8 it held is dropped; the output
    // starts with this block's own first sample.
    send({{5, 6, 7, 8}}, 8);
    EXPECT_EQ(run(d)[0].samples, (std::vector<double>{5, 7}));
    EXPECT_EQ(d->delayCount, 0u);
    // Lines kept for reuse hold no blocks: everything is back in the lists.
    const size_t listed = listedBuffers(slot);
    // A further block without delay must leave the lists as they are, even with a shorter length.
    send({{5, 6}}, 8);
    run(d);
    EXPECT_EQ(listedBuffers(slot), listed);
}

// ---- Resampler ----

TEST_F(StructuralNodes, ResamplerStagesFromModeAndHostMode)
{
    struct SCase
    {
        double mode;
        bool hasMode;
        double host;
        bool hasHost;
        int32_t stages;
    };
    // Modes 1 to 4 give mode - 1 stages, after rounding (2.5 becomes 3, so 2 stages) and with 3 as
    // the upper limit. Mode 0 takes the host's number. A negative host value overrides any mode
    // and forces its amount: mode 3 with host -1 gives 1. Without a mode the result is 0 even when
    // the host asks for 2, and a missing host value counts as no request.
    const SCase cases[] = {
        {1, true, 0, true, 0},  {2, true, 0, true, 1},   {3, true, 2, true, 2},  {4, true, 0, true, 3},
        {0, true, 2, true, 2},  {0, true, 0, true, 0},   {3, true, -1, true, 1}, {0, true, -3, true, 3},
        {0, false, 2, true, 0}, {4, true, 0, false, 3},  {0, true, 0, false, 0}, {2.5, true, 0, true, 2},
        {99, true, 0, true, 3}, {0, true, -50, true, 3},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CModResampler::stagesFor(c.mode, c.hasMode, c.host, c.hasHost), c.stages)
            << "mode " << c.mode << " host " << c.host;
}

/// The stage definitions' own names of a resampler's children, in order.
std::vector<std::string> stageNames(const CModProcessSeq* seq)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < seq->childCount(); ++i)
    {
        const CAudioProcessBase* p = seq->childAt(i);
        // A stage that could not be made is a null child and appears as "-", so that the positions
        // of the others stay visible.
        const CString& full = p != nullptr ? p->definition->getFullName() : CString("-");
        const std::string s = qrvStringNarrowCopy(full).data8();
        // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so "-" is kept whole.
        out.push_back(s.substr(s.rfind('.') + 1));
    }
    return out;
}

TEST_F(StructuralNodes, ResamplerChainsPerMode)
{
    const std::vector<std::string> none;
    const char* ui = "modUpsamplerInterpolator";
    const char* dd = "modDownsamplerDecimator";
    const char* us = "modUpsamplerFilterSteep";
    const char* ds = "modDownsamplerFilterSteep";
    const char* so = "modResamplerFilterSoft";
    struct SCase
    {
        double mode;
        std::vector<std::string> up;
        std::vector<std::string> down;
    };
    // Each stage is a pair of a filter and a rate change. The steep filter belongs to the pair
    // next to the base rate, at the front of the upsampler and at the end of the downsampler; the
    // pairs further out use the soft filter. More stages therefore extend the upsampler at its end
    // and the downsampler at its front.
    const std::vector<SCase> cases = {
        {1, {}, {}},
        {2, {ui, us}, {ds, dd}},
        {3, {ui, us, ui, so}, {so, dd, ds, dd}},
        {4, {ui, us, ui, so, ui, so}, {so, dd, so, dd, ds, dd}},
    };
    for (const SCase& c : cases)
    {
        for (bool up : {true, false})
        {
            auto* r = dynamic_cast<CModResampler*>(node(up ? "structural.up" : "structural.down"));
            ASSERT_NE(r, nullptr);
            setNow("t.mode", {c.mode});
            send({{1, 2, 3, 4, 5, 6, 7, 8}});
            const auto out = run(r);
            EXPECT_EQ(stageNames(r), up ? c.up : c.down) << "mode " << c.mode;
            // Two children make one stage and each stage doubles the rate. Mode 3 has four
            // children, so the factor is 4 and eight samples become 32 going up or 2 going down.
            const size_t factor = size_t(1) << (c.up.size() / 2);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].samples.size(), up ? 8 * factor : 8 / factor);
            for (CAudioProcessBase* p : made)
                delete p;
            made.clear();
        }
    }
    // 1X passes the input itself on.
    auto* r = node("structural.up");
    setNow("t.mode", {1});
    send({{1, 2, 3}});
    const std::vector<const double*> buffers = sent;
    // The same address shows that a chain without stages neither copies nor processes.
    EXPECT_EQ(run(r)[0].buffer, buffers[0]);
}

TEST_F(StructuralNodes, ResamplerGrowsAndShrinksAtTheHighRateEnd)
{
    auto* up = dynamic_cast<CModResampler*>(node("structural.up", "u"));
    setNow("u.mode", {2});
    // The first block builds one stage; the change to mode 3 below then has to extend a chain that
    // already exists.
    send({{1, 2}});
    run(up);
    setNow("u.mode", {3});
    send({{1, 2}});
    run(up);
    ASSERT_EQ(up->childCount(), 4);
    // The numbers continue over both steps of growth and over both kinds of child, so every name
    // is unique within the resampler.
    const char* endings[] = {"modInterpInterp0", "modFilter1", "modInterpInterp2", "modFilter3"};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(qrvStringNarrowCopy(up->childName(i)).data8()), std::string("u.") + endings[i]);
    // The pair at the low rate must survive growing and shrinking as the same objects, since a new
    // pair would lose whatever state the old one had.
    const CAudioProcessBase* first[2] = {up->childAt(0), up->childAt(1)};
    setNow("u.mode", {4});
    send({{1, 2}});
    run(up);
    setNow("u.mode", {2});
    send({{1, 2}});
    EXPECT_EQ(run(up)[0].samples, (std::vector<double>{6, 0, 12, 0}));
    ASSERT_EQ(up->childCount(), 2);
    EXPECT_EQ(up->childAt(0), first[0]);
    EXPECT_EQ(up->childAt(1), first[1]);
    // The counter is never reset.
    setNow("u.mode", {3});
    send({{1, 2}});
    run(up);
    // Mode 4 used up numbers 4 and 5 and its pair is gone, so the new pair gets 6 and 7 rather
    // than the free 2 and 3.
    EXPECT_EQ(std::string(qrvStringNarrowCopy(up->childName(3)).data8()), "u.modFilter7");

    auto* down = dynamic_cast<CModResampler*>(node("structural.down", "d"));
    setNow("d.mode", {4});
    // Three stages divide the length by 8, so sixteen samples leave two at the output.
    send({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}});
    run(down);
    // In the downsampler the low-rate pair comes last, at positions 4 and 5 of six. Shrinking
    // removes children at the front, so the same two objects must end up at 0 and 1.
    const CAudioProcessBase* last[2] = {down->childAt(4), down->childAt(5)};
    setNow("d.mode", {2});
    send({{1, 2, 3, 4}});
    EXPECT_EQ(run(down)[0].samples, (std::vector<double>{5, 15}));
    ASSERT_EQ(down->childCount(), 2);
    EXPECT_EQ(down->childAt(0), last[0]);
    EXPECT_EQ(down->childAt(1), last[1]);
}

TEST_F(StructuralNodes, ResamplerWiresAroundStagesThatCouldNotBeMade)
{
    for (const char* failing : {"structural.initFails", "structural.createFails"})
    {
        SCOPED_TRACE(failing);
        auto* up = dynamic_cast<CModResampler*>(node("structural.up", "u"));
        // Replaced before the first block, so the soft filter of the second stage is the one that
        // fails.
        up->stageDefs[3] = graphDef(failing);
        setNow("u.mode", {3});
        send({{1, 2}});
        // interpolator, steep filter, interpolator, and no soft filter.
        EXPECT_EQ(run(up)[0].samples, (std::vector<double>{12, 0, 0, 0, 24, 0, 0, 0}));
        EXPECT_EQ(stageNames(up),
                  (std::vector<std::string>{"modUpsamplerInterpolator", "modUpsamplerFilterSteep",
                                            "modUpsamplerInterpolator", "-"}));
        const auto log = drainLog();
        EXPECT_FALSE(log.empty());
        if (std::string(failing) == "structural.initFails")
        {
            bool found = false;
            // Only a refused init carries this text; a process that cannot be created is logged in
            // another way, so for that case a log that is not empty is enough.
            for (const std::string& line : log)
                found = found || line.find("test host refuses to start") != std::string::npos;
            EXPECT_TRUE(found);
        }
        // Growing past it, then shrinking through it and at its side, keeps a working chain.
        setNow("u.mode", {4});
        send({{1, 2}});
        // The failed stage changes no rate, so three interpolators still make 2 x 8 samples.
        EXPECT_EQ(run(up)[0].samples.size(), 16u);
        setNow("u.mode", {2});
        send({{1, 2}});
        // The failed filter lay in the part that was removed, so the result is that of an intact
        // 2X chain.
        EXPECT_EQ(run(up)[0].samples, (std::vector<double>{6, 0, 12, 0}));
        setNow("u.mode", {1});
        send({{1, 2}});
        EXPECT_EQ(run(up)[0].samples, (std::vector<double>{1, 2}));
        // A sequence whose first stage failed feeds the next one from its input.
        auto* down = dynamic_cast<CModResampler*>(node("structural.down", "d"));
        // Entry 2 is the filter in front of the decimator: the result is 1, 3 instead of the 5, 15
        // of a working chain.
        down->stageDefs[2] = graphDef(failing);
        setNow("d.mode", {2});
        send({{1, 2, 3, 4}});
        EXPECT_EQ(run(down)[0].samples, (std::vector<double>{1, 3}));
        // Empties the log, so that the next round's check sees only its own lines.
        drainLog();
        for (CAudioProcessBase* p : made)
            delete p;
        made.clear();
    }
}

// ---- A product-shaped toy graph ----

/// Input router, M/S encoder, 2X upsampler, a stacked two-band split whose bands are gains 0.5 and
/// 0.25 and a plain gain of 1 (whose delay can make the latency odd) at the high rate, 2X downsampler, M/S decoder and output router. The split's stand-ins are
/// memoryless, so the bands make one gain; the marker gains that stand in for the resampler's
/// filters make the whole chain 2^s x 3 x 5 x 49^(s - 1) x that gain for s > 0 stages.
class StructuralToy : public StructuralNodes
{
protected:
    /// The split's gain for `bands` bands (crossovers at 500 and 2000, band gains 0.5, 0.25, 2).
    static double bandsGain(int bands)
    {
        if (bands <= 1) return 0.5;
        // a0 is the part of the signal below the first crossover. The rest, 1 - a0, goes to the
        // second band or is split again at 2000 between the second and third.
        const double a0 = splitShare(500), a1 = splitShare(2000);
        if (bands == 2) return a0 * 0.5 + (1 - a0) * 0.25;
        return a0 * 0.5 + (1 - a0) * (a1 * 0.25 + (1 - a1) * 2.0);
    }

    static double toyGain(int stages, int bands = 2)
    {
        // Without stages neither the filters nor the interpolators exist, and the formula below
        // would wrongly divide by 49.
        if (stages == 0) return bandsGain(bands);
        // One stage gives 2 x 15 = 30 and two give 4 x 15 x 49 = 2940, each times the gain of the
        // bands.
        return std::pow(2.0, stages) * 15.0 * std::pow(49.0, stages - 1) * bandsGain(bands);
    }

    static std::vector<double> signal(uint32_t length, uint32_t channel, uint32_t offset)
    {
        std::vector<double> v(length);
        // The channels differ in frequency and in a constant offset, so a swapped or doubled
        // channel cannot pass for the right one. `offset` continues the sine where the previous
        // block ended.
        for (uint32_t s = 0; s < length; ++s)
            v[s] = std::sin(0.013 * double(s + offset) * double(channel + 2)) + 0.25 * double(channel);
        return v;
    }

    /// Queues the values of group 0 for the next slice, as the host or the editor would.
    void setLater(const char* name, const std::vector<double>& values)
    {
        CAudioParam* p = collector->getParam(CString(name));
        ASSERT_NE(p, nullptr) << name;
        SParamChangeContext later;
        p->setValue(floatSpan(0, 0, values, true), nullptr, &later);
    }

    void setOversampling(double mode)
    {
        // Both resamplers have to change together; otherwise the block would not come back to the
        // length and rate it started with.
        setParam("plugin.modMain.up.mode", mode);
        setParam("plugin.modMain.down.mode", mode);
    }

    /// One block; output c must be gain x input source[c].
    void expectBlock(CGraphHarness& h, double gain, const std::vector<int>& source, const char* what)
    {
        const uint32_t length = 256;
        Channels in{signal(length, 0, m_offset), signal(length, 1, m_offset)};
        Channels out(2, std::vector<double>(length));
        h.process({in[0].data(), in[1].data()}, {out[0].data(), out[1].data()}, length);
        // Advanced before the comparison, so the next block continues the signal even if a check
        // ends this call early.
        m_offset += length;
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t s = 0; s < length; ++s)
                ASSERT_NEAR(out[c][s], gain * in[size_t(source[c])][s], 1e-9 * std::max(1.0, gain))
                    << what << ": output " << c << " sample " << s;
    }

    uint32_t m_offset = 0;
};

TEST_F(StructuralToy, ChangesWhileRunningRebuildAtTheNextBlock)
{
    CGraphHarness& h = harness("structural.toy", 2, 2);
    expectBlock(h, toyGain(1), {0, 1}, "2X");
    // Both inputs belong to group 0, and the input router has published that count within the
    // first block.
    EXPECT_EQ(liveValue("plugin.modMain.channel-counts", 0), 2.0);
    setOversampling(4);
    expectBlock(h, toyGain(3), {0, 1}, "8X");
    setOversampling(3);
    expectBlock(h, toyGain(2), {0, 1}, "4X");
    setOversampling(1);
    expectBlock(h, toyGain(0), {0, 1}, "1X");
    // The routings are 1-based, so 2, 1 sends the first input to the second internal channel and
    // the other way round.
    setLater("plugin.modMain.in.routing", {2, 1});
    expectBlock(h, toyGain(0), {1, 0}, "swapped inputs");
    setOversampling(2);
    // Puts the inputs back in order, so that only the output routing decides which channel is
    // heard.
    setLater("plugin.modMain.in.routing", {1, 2});
    setLater("plugin.modMain.out.routing", {2, 2});
    expectBlock(h, toyGain(1), {1, 1}, "second internal channel on both outputs");
    // Auto follows the host's request; a negative request forces its stages whatever the mode.
    setOversampling(0);
    setParam("plugin.modMain.up.host-mode", 2);
    setParam("plugin.modMain.down.host-mode", 2);
    expectBlock(h, toyGain(2), {1, 1}, "Auto with host 4X");
    setOversampling(4);
    // The mode still says 8X, yet -1 must win and leave a single stage.
    setParam("plugin.modMain.up.host-mode", -1);
    setParam("plugin.modMain.down.host-mode", -1);
    expectBlock(h, toyGain(1), {1, 1}, "host forces 2X");
    // The band count rebuilds the split inside the stacked copy, up and down, while it runs.
    setParam("plugin.modMain.proc.mb.count", 3);
    expectBlock(h, toyGain(1, 3), {1, 1}, "three bands");
    setParam("plugin.modMain.proc.mb.count", 1);
    expectBlock(h, toyGain(1, 1), {1, 1}, "one band");
    setParam("plugin.modMain.proc.mb.count", 2);
    expectBlock(h, toyGain(1, 2), {1, 1}, "two bands again");
    // No change above may log anything. Each line becomes a failure of its own, so its text
    // appears in the report.
    for (const std::string& line : drainLog())
        ADD_FAILURE() << line;
}

TEST_F(StructuralToy, SkippedChildrenRunAgainAtTheirNextChange)
{
    // The routers and the resamplers only hand their input on: after a block the container's input
    // and their producers pass and publish past them. A change to one of them reaches the output at
    // the next block all the same.
    CGraphHarness& h = harness("structural.toy", 2, 2);
    // Both resamplers share one flag, because they always run with the same mode here. The encoder
    // is the counter-check: it changes samples and so must never be skipped.
    auto expectSkips = [&](bool in, bool resamplers, bool out, const char* what)
    {
        EXPECT_EQ(container()->skips(child("in")), in) << what;
        EXPECT_EQ(container()->skips(child("up")), resamplers) << what;
        EXPECT_EQ(container()->skips(child("down")), resamplers) << what;
        EXPECT_EQ(container()->skips(child("out")), out) << what;
        EXPECT_FALSE(container()->skips(child("enc"))) << what << ": it codes";
    };
    expectBlock(h, toyGain(1), {0, 1}, "2X");
    // A block that follows a change runs the children in full; skips are set up after it. Only the
    // second block goes through the skipped path.
    expectBlock(h, toyGain(1), {0, 1}, "2X, second block");
    expectSkips(true, true, true, "2X");
    // Each step sets the oversampling mode (unless negative) and the routings (unless empty).
    struct Step
    {
        const char* what;
        double oversampling;
        std::vector<double> inRouting;
        std::vector<double> outRouting;
        int stages;
        // The steps add up, so `source` depends on the routings left by earlier ones. After
        // "inputs swapped", swapping the outputs too gives 0, 1 again. With 2, 2 on the outputs,
        // the second internal channel still carries the first input, hence 0, 0.
        std::vector<int> source;
        bool in;
        bool resamplers;
        // False only where one channel feeds both outputs: the router then does more than hand its
        // input on one to one.
        bool out;
    } steps[] = {
        {"4X", 3, {}, {}, 2, {0, 1}, true, true, true},
        {"1X: nothing to hand on to", 1, {}, {}, 0, {0, 1}, true, false, true},
        {"2X", 2, {}, {}, 1, {0, 1}, true, true, true},
        {"inputs swapped", -1, {2, 1}, {}, 1, {1, 0}, true, true, true},
        {"outputs swapped", -1, {}, {2, 1}, 1, {0, 1}, true, true, true},
        {"one channel on both outputs", -1, {}, {2, 2}, 1, {0, 0}, true, true, false},
        {"all in order", -1, {1, 2}, {1, 2}, 1, {0, 1}, true, true, true},
    };
    for (const Step& step : steps)
    {
        if (step.oversampling >= 0) setOversampling(step.oversampling);
        if (!step.inRouting.empty()) setLater("plugin.modMain.in.routing", step.inRouting);
        if (!step.outRouting.empty()) setLater("plugin.modMain.out.routing", step.outRouting);
        expectBlock(h, toyGain(step.stages), step.source, step.what);
        // The same check twice on purpose: first for the block that takes the change, then for one
        // with the skips in place.
        expectBlock(h, toyGain(step.stages), step.source, step.what);
        expectSkips(step.in, step.resamplers, step.out, step.what);
    }
    // A second output link of the skipped router gets its share at the next block as well.
    CAudioProcessBase* sink = make("graph.out", "sink");
    // The link is added to the main container while its output router is being skipped, so the
    // skip must not hide the new reader.
    ASSERT_TRUE(h.main->connectOutput(sink, 0, 0));
    const uint32_t length = 256;
    Channels in{signal(length, 0, 0), signal(length, 1, 0)};
    Channels out(2, std::vector<double>(length));
    h.process({in[0].data(), in[1].data()}, {out[0].data(), out[1].data()}, length);
    sink->processBlock();
    ASSERT_EQ(sink->port0->slotCount, 2u);
    for (uint32_t k = 0; k < 2; ++k)
    {
        const SAudioChannel* source = sink->port0->sources[k];
        ASSERT_NE(source->buffer, nullptr) << "output " << k;
        // The sink must get exactly what the host got from the same block, for both channels.
        EXPECT_EQ(std::vector<double>(source->buffer, source->buffer + length), out[k]) << "output " << k;
    }
    sink->releaseBuffers();
    // Takes the link away again, so that the block below runs with the host's output as the only
    // reader.
    h.main->disconnectOutput(sink, 0, 0);
    expectBlock(h, toyGain(1), {0, 1}, "one output link again");
    for (const std::string& line : drainLog())
        ADD_FAILURE() << line;
}

TEST_F(StructuralToy, StableGraphsAllocateNothingAndReturnEveryBuffer)
{
    // Plain, then with a multi-source channel in both routers and an odd latency before the
    // decimator, so that its delay lines run.
    for (int config = 0; config < 2; ++config)
    {
        CGraphHarness& h = harness("structural.toy", 2, 2);
        if (config == 1)
        {
            // Both inputs are averaged into one internal channel, and both outputs read that one,
            // which makes the routers mix and share buffers.
            setLater("plugin.modMain.in.routing", {1, 1});
            setLater("plugin.modMain.out.routing", {1, 1});
            // A latency of 1 stays odd through all three decimators, since (1 + 1) / 2 is 1 again,
            // so every one of them needs its delay line.
            setParam("plugin.modMain.lat.delay", 1);
            setOversampling(4);
        }
        Channels in{signal(256, 0, 0), signal(256, 1, 0)};
        Channels out(2, std::vector<double>(256));
        const std::vector<const double*> inPtrs{in[0].data(), in[1].data()};
        const std::vector<double*> outPtrs{out[0].data(), out[1].data()};
        // Warm-up: building the chain and filling the buffer lists may allocate, so these blocks
        // come before counting starts.
        for (int i = 0; i < 8; ++i)
            h.process(inPtrs, outPtrs, 256);
        if (config == 1)
        {
            auto* down = dynamic_cast<CModResampler*>(child("down"));
            ASSERT_NE(down, nullptr);
            auto* last = dynamic_cast<CModDecimator*>(down->childAt(down->childCount() - 1));
            ASSERT_NE(last, nullptr);
            // The input router left one channel, so there is one line. This proves that the delay
            // path really runs in what is measured below.
            EXPECT_EQ(last->delayCount, 1u) << "one channel, delayed";
        }
        const size_t listed = listedBuffers(h.pool->slotTables[0]);
        uint64_t locks = 0;
        // Counting goes around the scope that marks the audio thread, so both the entry into the
        // scope and its end are covered.
        startCountingAudioThreadAllocs();
        {
            CAudioThreadScope mark;
            const uint64_t before = qrvAudioThreadMutexCount();
            // Many blocks, so that even a loss of one buffer per block, or work that happens only
            // now and then, shows in the totals.
            for (int i = 0; i < 1000; ++i)
                h.process(inPtrs, outPtrs, 256);
            locks = qrvAudioThreadMutexCount() - before;
        }
        stopCountingAudioThreadAllocs();
        EXPECT_EQ(audioThreadAllocs(), 0u) << "config " << config;
        EXPECT_EQ(locks, 0u) << "config " << config;
        // Equal counts mean that each block gave back as many buffers as it took.
        EXPECT_EQ(listedBuffers(h.pool->slotTables[0]), listed) << "config " << config;
        // The second configuration starts from a new graph with the definition's values, not from
        // the state left here.
        graph.reset();
    }
}

} // namespace
} // namespace qrvtest
