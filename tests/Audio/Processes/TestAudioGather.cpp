/*
 * Checks how a node gathers its input links before it processes a block: combining sources by
 * mode, sharing or reusing their buffers, dropping unused ports, and delaying the faster of two
 * parallel paths. Feeders stand in for the host and fill the link buffers, then the nodes are
 * processed by hand, sources before targets. Results are read from the samples a TestNode
 * recorded, from its ports and link records, and from the pool's free lists. The last test runs a
 * warmed-up graph and expects no system allocation.
 */
#include <cmath>
#include <memory>
#include <numbers>

#include "Audio/CAudioThreadMark.h"
#include "GraphTestSupport.h"
#include "tests/Audio/AllocCounting.h"

using namespace qrvtest;

namespace
{

class Gather : public GraphTest
{
protected:
    /// A node definition with the given attributes, built like a tree's.
    CAudioProcessDefBase* def(std::initializer_list<std::pair<const char*, const char*>> attrs)
    {
        // The "test:graph-node" tag is registered in SetUp and creates a TestNodeDef, which is why
        // the cast at the end holds.
        CObject* made = nullptr;
        EXPECT_EQ(root->addChild(CString("test:graph-node"), CString("def"), &made), nullptr);
        for (auto [k, v] : attrs)
            qrvFreeError(made->setAttributeText(CString(k), CString(v), true));
        EXPECT_EQ(made->init(), nullptr);
        EXPECT_EQ(made->initChilds(), nullptr);
        return static_cast<CAudioProcessDefBase*>(made);
    }
};

// Each source has its own phase and amplitude (source 0 peaks at 1, source 4 at 5), so a source
// left out, counted twice or swapped changes the result.
double signal(uint32_t source, uint32_t i)
{
    return std::sin(source * 7.0 + i * 0.3) * (source + 1);
}

/// Host -> S, S -> A (latency, gain) and S -> B (gain 2), A and B -> J port 0, all on slot 0.
struct Diamond
{
    Gather& test;
    TestNode* s;
    TestNode* a;
    TestNode* b;
    TestNode* j;
    std::unique_ptr<Feeder> host;
    // Samples run so far; it keeps the input ramp continuous across blocks of different sizes.
    uint32_t t = 0;

    Diamond(Gather& owner, uint32_t latency, double gainA, CAudioProcessDefBase* joinDef) : test(owner)
    {
        s = owner.node<TestNode>("s");
        a = owner.node<TestNode>("a");
        b = owner.node<TestNode>("b");
        j = owner.node<TestNode>("j");
        // May be null, which leaves the join without a definition.
        j->definition = joinDef;
        // Latency and gains are set before the first block, so the first update already sees them.
        a->latency = latency;
        a->gain = gainA;
        b->gain = 2.0;
        host = std::make_unique<Feeder>(s, 0, owner.slot);
        host->format({chan(0)}, 44100);
        s->connectOutput(a, 0, 0);
        s->connectOutput(b, 0, 0);
        a->connectOutput(j, 0, 0);
        b->connectOutput(j, 0, 0);
    }
    ~Diamond()
    {
        // All four nodes are unlinked before the first is deleted, because each link ties two of
        // them together.
        for (TestNode* n : {s, a, b, j})
            n->disconnect();
        for (TestNode* n : {s, a, b, j})
            delete n;
    }
    /// x(t) = t + 1.
    void run(uint32_t n)
    {
        const uint32_t start = t;
        host->block(n, [start](uint32_t, uint32_t i) { return double(start + i + 1); });
        // The order matters: s fills the buffers that a and b read, and those two fill the ones j
        // gathers.
        for (TestNode* node : {s, a, b, j})
            node->process();
        t += n;
    }
    // The first delay on the link from b to j, or null when that link carries none.
    SAudioLinkDelay* delayOfB() const
    {
        SAudioLink* r = b->outputRecords[0];
        return r->delays.count() > 0 ? r->delays[0] : nullptr;
    }
};

} // namespace

TEST_F(Gather, SlotsCombineTheirSourcesByMode)
{
    struct Case
    {
        const char* mode;
        int sources;
    };
    // An empty mode and "AVG" are both expected to sum: the mode name is case-sensitive, and one
    // that is not recognised falls back to the sum.
    for (const Case c : {Case{"", 3}, Case{"sum", 5}, Case{"avg", 3}, Case{"avg", 4}, Case{"avg", 5},
                         Case{"max", 3}, Case{"max", 5}, Case{"AVG", 3}})
    {
        TestNode* sink = node<TestNode>("sink");
        sink->definition = def({{"input-combo-mode", c.mode}});
        std::vector<std::unique_ptr<Feeder>> feeds;
        for (int s = 0; s < c.sources; ++s)
        {
            feeds.push_back(std::make_unique<Feeder>(sink, 0, slot));
            feeds.back()->format({chan(0, 4)}, 44100);
        }
        // Channel 1 has this feeder as its single source, so its slot needs no combining and
        // points straight at the link's channel.
        Feeder single(sink, 0, slot);
        single.format({chan(1, 4)}, 44100);
        // The second block continues the signals at sample 8 and shows that a gathered slot starts
        // afresh instead of adding to the previous block.
        for (int block = 0; block < 2; ++block)
        {
            for (int s = 0; s < c.sources; ++s)
                feeds[size_t(s)]->block(8, [s, block](uint32_t, uint32_t i)
                                        { return signal(s, i + block * 8); });
            single.block(8, [](uint32_t, uint32_t i) { return -double(i); });
            sink->process();
        }
        ASSERT_EQ(sink->port0->slotCount, 2u) << c.mode;
        EXPECT_EQ(sink->port0->sources[1], &single.record->format.channels[0]) << "one source: no copy";
        EXPECT_EQ(sink->port0->slots[0].count, c.sources);
        EXPECT_EQ(sink->port0->slots[0].group, 4u);
        for (uint32_t i = 0; i < 16; ++i)
        {
            double sum = 0;
            // Lower than any sample, since the amplitudes here stay within 5.
            double max = -1e9;
            for (int s = 0; s < c.sources; ++s)
            {
                sum += signal(s, i);
                max = std::max(max, signal(s, i));
            }
            const std::string mode = c.mode;
            const double want = mode == "avg" ? sum / c.sources : mode == "max" ? max : sum;
            EXPECT_NEAR(sink->received[0][i], want, 1e-12) << c.mode << " " << c.sources << " sample " << i;
            EXPECT_EQ(sink->received[1][i % 8], -double(i % 8));
        }
        delete sink;
    }
}

TEST_F(Gather, ASumGoesOnlyIntoASourceBufferThatItsLinkAloneHolds)
{
    // A source whose bit is set in `held` has its buffer held elsewhere too: it must come out unchanged.
    struct Case
    {
        const char* mode;
        int sources;
        unsigned held;
    };
    // With held 1 of two sources, source 0 must stay intact and source 1's buffer may take the
    // sum. Held 16 of five protects just the last source; 3 of two and 31 of five protect all of
    // them, so the sum has to go elsewhere.
    for (const Case c : {Case{"sum", 2, 0}, Case{"sum", 2, 1}, Case{"sum", 2, 2}, Case{"sum", 2, 3},
                         Case{"avg", 2, 0}, Case{"avg", 2, 1}, Case{"avg", 2, 2}, Case{"avg", 3, 4},
                         Case{"sum", 3, 1}, Case{"sum", 5, 16}, Case{"sum", 5, 31}})
    {
        TestNode* sink = node<TestNode>("sink");
        sink->definition = def({{"input-combo-mode", c.mode}});
        std::vector<std::unique_ptr<Feeder>> feeds;
        for (int s = 0; s < c.sources; ++s)
        {
            feeds.push_back(std::make_unique<Feeder>(sink, 0, slot));
            feeds.back()->format({chan(0)}, 44100);
        }
        int listedAfterFirst = 0;
        for (int block = 0; block < 3; ++block)
        {
            std::vector<double*> kept;
            std::vector<std::vector<double>> copies;
            for (int s = 0; s < c.sources; ++s)
            {
                feeds[size_t(s)]->block(8, [s, block](uint32_t, uint32_t i) { return signal(s, i + block * 8); });
                if ((c.held >> s & 1) == 0) continue;
                double* b = feeds[size_t(s)]->record->format.channels[0].buffer;
                // The extra reference plays a second reader of the buffer. Its samples are copied
                // before the sink runs, so that any write into it shows up afterwards.
                ++qrvAudioBufferRefCount(b);
                kept.push_back(b);
                copies.emplace_back(b, b + 8);
            }
            sink->process();
            for (size_t k = 0; k < kept.size(); ++k)
            {
                EXPECT_EQ(std::vector<double>(kept[k], kept[k] + 8), copies[k])
                    << c.mode << " " << c.sources << " held " << c.held << " block " << block;
                // Drops the test's own reference; without this the held buffers would never return
                // to the free lists counted below.
                qrvAudioBufferRelease(kept[k]);
            }
            // Taken after the second block, when the pool has warmed up; the third block must
            // leave the same number listed.
            if (block == 1) listedAfterFirst = listed();
            if (block == 2)
            {
                EXPECT_EQ(listed(), listedAfterFirst) << "every buffer back once";
            }
        }
        ASSERT_EQ(sink->received[0].size(), 24u);
        for (uint32_t i = 0; i < 24; ++i)
        {
            double sum = 0;
            for (int s = 0; s < c.sources; ++s)
                sum += signal(s, i);
            const double want = std::string(c.mode) == "avg" ? sum / c.sources : sum;
            EXPECT_NEAR(sink->received[0][i], want, 1e-12) << c.mode << " " << c.sources << " sample " << i;
        }
        delete sink;
    }
}

TEST_F(Gather, SourcesOfAGatheredSlotGoBackOnceCombined)
{
    // The links' buffers are not needed once the slot holds their sum: they go back to the pool in
    // processBlock, before the node makes its own outputs.
    TestNode* sink = node<TestNode>("sink");
    Feeder a(sink, 0, slot);
    Feeder b(sink, 0, slot);
    a.format({chan(0)}, 44100);
    b.format({chan(0)}, 44100);
    int listedAfterFirst = 0;
    for (int block = 0; block < 3; ++block)
    {
        a.block(8, [](uint32_t, uint32_t i) { return double(i); });
        b.block(8, [](uint32_t, uint32_t i) { return 0.5 * double(i); });
        const int before = listed();
        // Called without process(), so the state between gathering and output can be inspected.
        sink->processBlock();
        EXPECT_EQ(a.record->format.channels[0].buffer, nullptr) << "block " << block;
        EXPECT_EQ(b.record->format.channels[0].buffer, nullptr) << "block " << block;
        // Both feeder buffers were already out when `before` was counted, so one return raises the
        // count by exactly one.
        EXPECT_EQ(listed(), before + 1) << "one source back, the other holds the sum";
        // i + 0.5 i is exact in binary, so plain equality works: sample 3 is 4.5.
        for (uint32_t i = 0; i < 8; ++i)
            ASSERT_EQ(sink->port0->sources[0]->buffer[i], 1.5 * double(i));
        // Gives back the buffer holding the sum, a step that process() would otherwise do at its
        // end.
        sink->releaseBuffers();
        if (block == 0) listedAfterFirst = listed();
    }
    EXPECT_EQ(listed(), listedAfterFirst) << "every buffer back once";
    delete sink;
}

TEST_F(Gather, OnlyTheRecordsSourcePortReachesTheTargetAndEmptyPortsGo)
{
    TestNode* sink = node<TestNode>("sink");
    // The feeder links source port 1. The port sits above the low four bits of a channel number,
    // so 0x10 and 0x13 arrive as slots 0 and 3, while 0x00 stays behind. The block writes the
    // channel's index, hence the samples 1 and 2 expected below.
    Feeder feed(sink, 0, slot, 1);
    feed.format({chan(0x00), chan(0x10), chan(0x13, 2)}, 44100);
    TestNode* src = node<TestNode>("src");
    Feeder srcIn(src, 0, slot);
    srcIn.format({chan(0)}, 44100);
    src->connectOutput(sink, 3, 0);
    srcIn.block(4, [](uint32_t, uint32_t) { return 1.0; });
    src->process();
    feed.block(4, [](uint32_t c, uint32_t) { return double(c); });
    sink->process();
    ASSERT_EQ(sink->port0->slotCount, 2u);
    EXPECT_EQ(sink->port0->slots[0].channel, 0);
    EXPECT_EQ(sink->port0->slots[1].channel, 3);
    EXPECT_EQ(sink->port0->slots[1].group, 2u);
    EXPECT_EQ(sink->received[0], std::vector<double>(4, 1.0));
    EXPECT_EQ(sink->received[1], std::vector<double>(4, 2.0));
    // The list holds the ports in use, not every number up to 3: ports 0 and 3 make two entries.
    EXPECT_EQ(sink->inputPorts.count(), 2);

    src->disconnectOutput(sink, 3, 0);
    feed.block(4, [](uint32_t c, uint32_t) { return double(c); });
    // The check for the removed port comes after the sink has processed another block.
    sink->process();
    EXPECT_EQ(sink->inputPorts.count(), 1) << "port 3 lost its last link";
    delete src;
    delete sink;
}

TEST_F(Gather, TimedFlagsFireAfterTheirTime)
{
    TestNode* n = node<TestNode>("n");
    Feeder feed(n, 0, slot);
    feed.format({chan(0)}, 1000);
    // The node sets these through the pointers it is given, so they have to stay alive as long as
    // it may still write to them.
    uint8_t now = 0, past = 0, later = 0;
    n->addTimedFlag(0.0, &now);
    n->addTimedFlag(-1.0, &past);
    n->addTimedFlag(0.01, &later);
    std::vector<int> firedAt;
    // At 1000 Hz a block of 4 samples lasts 4 ms. The 0.01 s flag has 6, 2 and then -2 ms left
    // after blocks 1 to 3, so it is set in block 4. The flags with zero and negative times are set
    // in the first block.
    for (int block = 1; block <= 6; ++block)
    {
        feed.block(4, [](uint32_t, uint32_t) { return 0.0; });
        n->process();
        if (later && firedAt.empty()) firedAt.push_back(block);
        if (block == 1)
        {
            EXPECT_TRUE(now && past);
        }
    }
    EXPECT_EQ(firedAt, std::vector<int>{4}) << "0.01 s less three blocks of 4 ms is not above 0";
    EXPECT_EQ(n->pending, 0);
    delete n;
}

TEST_F(Gather, ParallelPathsAreAlignedToTheSample)
{
    Diamond d(*this, 64, 1.0, nullptr);
    // The uneven block sizes make the 64-sample delay cross block borders, including a block of a
    // single sample.
    for (uint32_t n : {100u, 1u, 333u, 64u})
        d.run(n);
    EXPECT_EQ(d.j->inputLatency, 64);
    ASSERT_NE(d.delayOfB(), nullptr);
    EXPECT_EQ(d.delayOfB()->delay.getTap().delay, 64u);
    // The path through a is the slowest one, so its link needs no delay; b's link makes up the 64
    // samples.
    EXPECT_EQ(d.a->outputRecords[0]->delays.count(), 0);
    const auto& out = d.j->received[0];
    // Once aligned, the join gets x(t - 64) from a plus twice that from b, which is 3 (t - 63).
    // Sample 64 is the first non-zero one, with the value 3; a misaligned path would break the
    // straight ramp.
    for (uint32_t t = 0; t < out.size(); ++t)
        ASSERT_EQ(out[t], t < 64 ? 0.0 : 3.0 * (t - 63)) << t;
}

TEST_F(Gather, LatencyChangesCrossfadeAlongTheRamp)
{
    // With gain 0, a adds latency but no signal, so the join's output shows the delay on b's link
    // alone.
    Diamond d(*this, 64, 0.0, nullptr);
    d.run(500);
    d.a->setLatency(32);
    const uint32_t start = d.t;
    // 300 samples are fewer than the 662 of the crossfade, so it is still under way at the checks
    // below.
    d.run(300);
    SAudioLinkDelay* line = d.delayOfB();
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->delay.isCrossfading());
    EXPECT_EQ(line->delay.crossfadeLength, 662u);
    // A change during the crossfade waits; going back to the target clears it.
    d.a->setLatency(40);
    d.run(10);
    EXPECT_EQ(line->delay.getTap().pendingDelay, 40u);
    d.a->setLatency(32);
    // This brings the total since the change to 710 samples, past the end of the crossfade.
    d.run(400);
    EXPECT_EQ(line->delay.getTap().pendingDelay, SDSPDelayTap::kNoPending);
    EXPECT_FALSE(line->delay.isCrossfading());
    // out = 2 x((0.5 + y)(t - 64) + (0.5 - y)(t - 32)) with x(t) = t + 1, so y can be read back.
    const auto& out = d.j->received[0];
    for (uint32_t n = 0; n < 662; n += 7)
    {
        const double t = start + n;
        // The formula above reduces to out / 2 = t + 1 - 48 - 32 y, solved here for y. It starts
        // at 0.5, all old delay, passes 0 halfway and ends near -0.5, all new delay.
        const double y = ((t + 1 - 48) - out[start + n] / 2) / 32;
        ASSERT_NEAR(y, 0.5 * std::cos(std::numbers::pi * n / 662), 1e-9) << n;
    }
    // After the crossfade the output is twice the input 32 samples earlier.
    EXPECT_EQ(out[start + 700], 2.0 * (start + 700 + 1 - 32));
}

TEST_F(Gather, CompInputPrimesAndARateChangeRecreatesTheLines)
{
    for (bool prime : {false, true})
    {
        Diamond d(*this, 64, 0.0, def({{"is-comp-input", prime ? "1" : "0"}}));
        d.run(100);
        // Sample 10 lies inside the 64-sample delay. An unprimed line still gives silence there,
        // while a primed one is filled with the first input, 1 times b's gain of 2. At sample 64
        // the real first sample arrives, so both cases agree.
        EXPECT_EQ(d.j->received[0][10], prime ? 2.0 : 0.0) << "first input sample is 1";
        EXPECT_EQ(d.j->received[0][64], 2.0);
        if (!prime) continue;
        // Kept for its address alone; it is not read after the rate change, when the line it
        // points to may be gone.
        SAudioLinkDelay* before = d.delayOfB();
        d.host->format({chan(0)}, 48000);
        d.run(10);
        ASSERT_NE(d.delayOfB(), nullptr);
        EXPECT_NE(d.delayOfB(), before);
        // 720 samples at 48000 Hz last 15 ms, as do the 662 at 44100 Hz, rounded to whole samples.
        EXPECT_EQ(d.delayOfB()->delay.crossfadeLength, 720u);
        EXPECT_FALSE(d.delayOfB()->delay.isCrossfading());
        // With no latency in a, both paths are equally long. The delay is gone after 10 samples,
        // without first fading for 720.
        d.a->setLatency(0);
        d.run(10);
        EXPECT_EQ(d.delayOfB(), nullptr) << "no delay needed any more";
        EXPECT_EQ(d.j->linkDelayList[0], nullptr);
    }
}

TEST_F(Gather, StableGraphRunsWithoutSystemAllocation)
{
    Diamond d(*this, 64, 1.0, def({{"input-combo-mode", "avg"}}));
    for (TestNode* n : {d.s, d.a, d.b, d.j})
        n->keep = false;
    // The warm-up meets both block sizes, so that both buffer classes exist.
    for (int i = 0; i < 20; ++i)
        d.run(i % 3 == 0 ? 256 : 64);
    startCountingAudioThreadAllocs();
    {
        // The feeder's buffers are taken inside this scope too, so they must come from the free
        // lists. The inner braces end the scope before counting stops.
        CAudioThreadScope audio;
        for (int i = 0; i < 1000; ++i)
            d.run(i % 3 == 0 ? 256 : 64);
    }
    stopCountingAudioThreadAllocs();
    EXPECT_EQ(audioThreadAllocs(), 0u);
}
