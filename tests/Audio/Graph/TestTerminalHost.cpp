// The terminal module host with test modules: per-slot layout and spare modules, whole modules,
// updates in place, smooth crossfades (delay phase, ramp, waiting updates), immediate switches, the
// shortest crossfade and the regModuleParam log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "GraphHarness.h"

namespace qrvtest
{
namespace
{

// Shortcuts to the gain host named "h" and to the module now playing in one of its entries. The
// casts are unchecked, so a test must first build a graph whose "h" is such a host. module() reads
// the entry afresh on each call, so a pointer saved before a change can be compared with a later
// call to see whether the module was kept or replaced.
class TerminalHost : public HarnessTest
{
protected:
    CTestGainHost* host() { return static_cast<CTestGainHost*>(child("h")); }
    CTestGainModule* module(int32_t i = 0)
    {
        return static_cast<CTestGainModule*>(host()->getModuleEntries()[i]->current);
    }
    /// One block of a ramp input x[p] = p + 1 on one channel.
    std::vector<double> runRamp(uint32_t length)
    {
        std::vector<double> in(length), out(length);
        // Each sample tells its own position, which makes a delay visible: a sample of value v at
        // index p comes p + 1 - v samples late.
        for (uint32_t p = 0; p < length; ++p)
            in[p] = double(p + 1);
        graph->process({in.data()}, {out.data()}, length);
        return out;
    }
};

TEST_F(TerminalHost, PerSlotModulesFollowTheSlotsAndSparesAreReused)
{
    harness("graph.host-plain", 2, 2);
    ASSERT_EQ(host()->getModuleEntries().count(), 2);
    CTestGainModule* m0 = module(0);
    CTestGainModule* m1 = module(1);
    EXPECT_EQ(m0->channel, 0);
    EXPECT_EQ(m1->channel, 1);

    // Dropping to one slot must retire the second module without destroying it; the pointers saved
    // above prove identity, not just equal counts.
    graph->setInputGroups({0});
    graph->run(16);
    ASSERT_EQ(host()->getModuleEntries().count(), 1);
    EXPECT_EQ(module(0), m0);
    ASSERT_EQ(host()->getSpareModules().count(), 1);
    EXPECT_EQ(host()->getSpareModules()[0], m1);

    graph->setInputGroups({0, 5});
    graph->run(16);
    ASSERT_EQ(host()->getModuleEntries().count(), 2);
    EXPECT_EQ(module(1), m1) << "the spare module comes back";
    EXPECT_TRUE(host()->getSpareModules().empty());
    EXPECT_EQ(m1->group, 5u);

    graph->setInputGroups({0, 7});
    graph->run(16);
    EXPECT_EQ(module(1), m1) << "a group change keeps the module";
    EXPECT_EQ(m1->group, 7u);
}

// Wires a host and two output nodes by hand, without a graph, and goes through one link, two
// links, one link again and none. Each block carries its own value, so a target that got an older
// block fails the comparison.
TEST_F(TerminalHost, OutputLinksMadeAndDroppedWhileRunningGetEveryBlock)
{
    // The one-link case keeps its targets between blocks: a link added or removed must reach them.
    SAudioBufferSlot* slot = qrvAudioBufferPoolGetSlot(pool, 0);
    CAudioProcessBase* h = make("graph.host-plain.h", "h");
    CAudioProcessBase* t1 = make("graph.out", "t1");
    CAudioProcessBase* t2 = make("graph.out", "t2");
    SAudioLink* in = CAudioProcessBase::addInputLink(h, 0, 0);
    SAudioChannel c;
    c.channel = 0;
    CAudioPortFormat::update(&in->format, &c, 1, 44100.0);
    size_t steady = 0;
    bool first = true;
    const auto block = [&](double value, std::vector<CAudioProcessBase*> targets)
    {
        // The test takes a new buffer for each block and never gives it back itself, so the count
        // below holds only if the nodes return it.
        double* b = qrvAudioBufferAllocSamples(slot, 16);
        std::fill_n(b, 16, value);
        in->format.channels[0].buffer = b;
        in->blockLength = 16;
        h->process();
        for (CAudioProcessBase* t : targets)
        {
            t->processBlock();
            ASSERT_EQ(t->port0->slotCount, 1u);
            ASSERT_EQ(t->blockLength, 16u);
            EXPECT_EQ(t->port0->sources[0]->buffer[15], value) << t->getName().data8();
            // Released only after the checks, as they read the sample through the source's buffer.
            t->releaseBuffers();
        }
        // A block whose output stays in the module instead of reaching the links loses a buffer
        // at the next one; a stale record pointer could still read the right value.
        if (first) steady = listedBuffers(slot);
        first = false;
        EXPECT_EQ(listedBuffers(slot), steady) << "every buffer back after the block of " << value;
    };
    ASSERT_TRUE(h->connectOutput(t1, 0, 0));
    for (double v : {1.0, 2.0, 3.0})
        block(v, {t1});
    ASSERT_TRUE(h->connectOutput(t2, 0, 0));
    for (double v : {4.0, 5.0})
        block(v, {t1, t2});
    // Back to a single link, but now to t2: a target kept from the first phase would be the wrong
    // one.
    h->disconnectOutput(t1, 0, 0);
    for (double v : {6.0, 7.0})
        block(v, {t2});
    h->disconnectOutput(t2, 0, 0);
    const size_t listed = listedBuffers(slot);
    block(8.0, {});
    EXPECT_EQ(listedBuffers(slot), listed) << "without links the module output goes back";
}

TEST_F(TerminalHost, NeighbourModulesRunTheirJointPassOrEachAlone)
{
    // One, two and three slots take the host's paths for one module, for two and for a run list;
    // each module must run exactly once a block, in a pair whenever its class takes one.
    struct SCase
    {
        uint32_t slots;
        bool refuse;
        int pairs;
    };
    for (const SCase& c :
         {SCase{1, false, 0}, SCase{2, false, 1}, SCase{2, true, 0}, SCase{3, false, 1}, SCase{3, true, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.slots << " slots" << (c.refuse ? ", pairs refused" : ""));
        // This switch is static and outlives the graph, so it is set before each graph is built
        // and put back at the end of the test.
        CTestPairModule::refusePairs = c.refuse;
        harness("graph.host-pair", c.slots, int32_t(c.slots));
        const auto& entries = static_cast<CTestPairHost*>(child("h"))->getModuleEntries();
        ASSERT_EQ(entries.count(), int32_t(c.slots));
        // The counters are compared as differences, so whatever they held before these three
        // blocks does not matter.
        std::vector<int> blocksBefore, pairsBefore;
        for (const STerminalModuleEntry* e : entries)
        {
            blocksBefore.push_back(static_cast<CTestPairModule*>(e->current)->blocks);
            pairsBefore.push_back(static_cast<CTestPairModule*>(e->current)->pairs);
        }
        // The values 0.25, 1.25 and 2.25 are exact in binary, so equality is a fair test, and a
        // block left over from the previous round would show.
        for (int block = 0; block < 3; ++block)
            for (const auto& channel : graph->run(8, 0.25 + block))
                EXPECT_EQ(channel, std::vector<double>(8, 0.25 + block));
        for (int32_t i = 0; i < entries.count(); ++i)
        {
            const auto* m = static_cast<CTestPairModule*>(entries[i]->current);
            EXPECT_EQ(m->blocks - blocksBefore[size_t(i)], 3) << "module " << i;
            // A joint pass is counted on the first module of the pair only. With three slots,
            // module 0 pairs with module 1 and module 2 runs alone: after three blocks module 0
            // has 3 pairs and the others 0, while all have 3 blocks.
            EXPECT_EQ(m->pairs - pairsBefore[size_t(i)], i == 0 ? 3 * c.pairs : 0) << "module " << i;
        }
    }
    CTestPairModule::refusePairs = false;
}

TEST_F(TerminalHost, FirstInputGoesBackEarlyOnlyWhenTheSecondModuleDoesNotReadIt)
{
    // A pair without a joint pass gives the first module's input back before the second runs; a
    // second module that reads that input too must still find it.
    harness("graph.host-plain", 2, 2);
    std::vector<double> in0(16), in1(16), out0(16), out1(16);
    for (uint32_t p = 0; p < 16; ++p)
    {
        // The two inputs differ in sign and scale, so a swapped or mixed channel cannot pass by
        // chance.
        in0[p] = double(p + 1);
        in1[p] = -10.0 * double(p + 1);
    }
    graph->process({in0.data(), in1.data()}, {out0.data(), out1.data()}, 16);
    EXPECT_EQ(out1, in1);

    // Both modules now read the same input. The write goes past the host, so the reset after it
    // must come before the next block.
    module(1)->inputs[0] = module(0)->inputs[0];
    host()->reset();
    size_t listed = 0;
    for (int block = 0; block < 3; ++block)
    {
        graph->process({in0.data(), in1.data()}, {out0.data(), out1.data()}, 16);
        EXPECT_EQ(out0, in0) << "block " << block;
        EXPECT_EQ(out1, in0) << "block " << block;
        // The reference is taken after the first block with the shared input; a buffer not
        // returned in the next two would move the count.
        if (block == 0) listed = listedBuffers(graph->context.pool->slotTables[0]);
    }
    EXPECT_EQ(listedBuffers(graph->context.pool->slotTables[0]), listed) << "every buffer back once";
}

// One module serves all three slots and carries channel -1 instead of a slot's channel. Every
// output holds the sum of the inputs, 3 × 0.5 = 1.5.
TEST_F(TerminalHost, WholeModuleTakesEverySlot)
{
    harness("graph.whole", 3, 3);
    auto* whole = static_cast<CTestWholeHost*>(child("w"));
    ASSERT_EQ(whole->getModuleEntries().count(), 1);
    const CAudioModule* m = whole->getModuleEntries()[0]->current;
    EXPECT_EQ(m->channel, -1);
    EXPECT_EQ(m->inputCount, 3u);
    const auto out = graph->run(10, 0.5);
    for (const auto& channel : out)
        EXPECT_EQ(channel, std::vector<double>(10, 1.5));
}

// On this host a new gain keeps the module pointer and applies from the first sample of the next
// block, with no ramp and no spare left behind.
TEST_F(TerminalHost, ChangeWithoutSmoothUpdateUpdatesTheModuleInPlace)
{
    harness("graph.host-plain");
    CTestGainModule* m = module();
    setParam("plugin.modMain.h.gain", 4.0);
    EXPECT_EQ(graph->run(8, 1.0)[0], std::vector<double>(8, 4.0));
    EXPECT_EQ(module(), m);
    EXPECT_TRUE(host()->getSpareModules().empty());
}

TEST_F(TerminalHost, SmoothChangeCrossfadesAlongTheRamp)
{
    harness("graph.host");
    EXPECT_EQ(host()->getCrossfadeLength(), 662);
    // Saved before the change, because module() gives the incoming module once a crossfade has
    // begun.
    CTestGainModule* old = module();
    setParam("plugin.modMain.h.gain", 3.0);
    const std::vector<double> out = graph->run(1024, 1.0)[0];
    const double n = 662;
    for (int p = 0; p < 662; ++p)
    {
        // The weights 0.5 + y and 0.5 - y always add up to 1. At p = 0 the old gain has full
        // weight and the output is 1.0; at p = 331 the cosine is 0 and the output is 2.0; after
        // sample 661 only the new gain of 3.0 is left, so the later check can be exact.
        const double y = 0.5 * std::cos(p * std::numbers::pi / n);
        ASSERT_NEAR(out[size_t(p)], (0.5 + y) * 1.0 + (0.5 - y) * 3.0, 1e-9) << p;
    }
    for (int p = 662; p < 1024; ++p)
        ASSERT_EQ(out[size_t(p)], 3.0) << p;
    // The done flag ends the crossfade; the old module waits among the spares.
    graph->run(1024);
    EXPECT_EQ(host()->getModuleEntries()[0]->crossfading, 0);
    ASSERT_EQ(host()->getSpareModules().count(), 1);
    EXPECT_EQ(host()->getSpareModules()[0], old);
}

// A constant input would hide a delay, so this test uses the ramp. The old module plays alone for
// 64 samples, the fade covers samples 64 to 725, and from 726 on the delayed module is alone.
TEST_F(TerminalHost, LaterModuleKeepsTheOldOutputForItsExtraLatencyFirst)
{
    harness("graph.host");
    setParam("plugin.modMain.h.delay", 64.0);
    const std::vector<double> out = runRamp(1024);
    const double n = 662;
    for (int p = 0; p < 64; ++p)
        ASSERT_EQ(out[size_t(p)], p + 1.0) << p;
    for (int k = 0; k < 662; ++k)
    {
        const double y = 0.5 * std::cos(k * std::numbers::pi / n);
        // The old module is already 64 samples further on than the new one. At k = 331 they give
        // 396 and 332 in equal parts, so the output is 364.
        const double oldOut = 64 + k + 1.0, newOut = k + 1.0;
        ASSERT_NEAR(out[size_t(64 + k)], (0.5 + y) * oldOut + (0.5 - y) * newOut, 1e-9) << k;
    }
    for (int p = 726; p < 1024; ++p)
        ASSERT_EQ(out[size_t(p)], p - 64 + 1.0) << p;
    EXPECT_EQ(env->latency, 64u);
    // The added latency must be reported once, not again for each block of the fade.
    EXPECT_EQ(graph->latencyReports, 1);
}

TEST_F(TerminalHost, CrossfadeWaitsForTheNewModulesDesign)
{
    harness("graph.host");
    // Set after the harness has built its first module, so that only the module made for the gain
    // change is held back.
    CTestGainModule::nextPendingBlocks = 3;
    setParam("plugin.modMain.h.gain", 3.0);
    std::vector<double> out;
    for (int b = 0; b < 6; ++b)
    {
        const std::vector<double> block = graph->run(256, 1.0)[0];
        out.insert(out.end(), block.begin(), block.end());
    }
    // Put back before the first assertion, since a failed ASSERT leaves the test and the static
    // value would reach later tests.
    CTestGainModule::nextPendingBlocks = 0;
    // The old module plays alone while the design is pending, then the ramp runs as usual.
    for (int p = 0; p < 3 * 256; ++p)
        ASSERT_EQ(out[size_t(p)], 1.0) << p;
    const double n = 662;
    // The ramp starts at sample 768 and ends after 1429, so it crosses two block borders and must
    // carry on from where each block stopped.
    for (int p = 0; p < 662; ++p)
    {
        const double y = 0.5 * std::cos(p * std::numbers::pi / n);
        ASSERT_NEAR(out[size_t(3 * 256 + p)], (0.5 + y) * 1.0 + (0.5 - y) * 3.0, 1e-9) << p;
    }
    for (size_t p = 3 * 256 + 662; p < out.size(); ++p)
        ASSERT_EQ(out[p], 3.0) << p;
    graph->run(1024);
    EXPECT_EQ(host()->getModuleEntries()[0]->crossfading, 0);
}

// The second gain change arrives with 256 of 662 samples faded. It must be remembered by the entry
// and start its own crossfade only after the first one has ended.
TEST_F(TerminalHost, ChangeDuringACrossfadeWaitsForItsEnd)
{
    harness("graph.host");
    setParam("plugin.modMain.h.gain", 3.0);
    graph->run(256);
    setParam("plugin.modMain.h.gain", 5.0);
    graph->run(256);
    EXPECT_EQ(module()->gain, 3.0) << "the running crossfade is not disturbed";
    EXPECT_EQ(host()->getModuleEntries()[0]->updateWaiting, 1);
    // This block begins with 512 samples faded, so the change still has to wait, even though the
    // ramp itself runs out within the block.
    graph->run(256);
    EXPECT_EQ(module()->gain, 3.0) << "512 samples of 662 faded";
    // The first crossfade's flag fires in a later block; the waiting change then starts the next.
    for (int block = 0; block < 4 && module()->gain != 5.0; ++block)
        graph->run(256);
    EXPECT_EQ(module()->gain, 5.0);
    EXPECT_EQ(host()->getModuleEntries()[0]->crossfading, 1) << "the second crossfade runs";
    // 1024 samples are longer than a whole fade, so the last one must be the new gain alone.
    const std::vector<double> out = graph->run(1024, 1.0)[0];
    EXPECT_EQ(out.back(), 5.0);
}

TEST_F(TerminalHost, FormatChangeDuringACrossfadeRetiresTheOutgoingModule)
{
    harness("graph.host");
    CTestGainModule* old = module();
    setParam("plugin.modMain.h.gain", 3.0);
    graph->run(256);
    // Makes sure that the group change really meets a running crossfade, 256 samples into 662.
    ASSERT_EQ(host()->getModuleEntries()[0]->crossfading, 1);
    graph->setInputGroups({4});
    graph->run(256);
    ASSERT_EQ(host()->getModuleEntries()[0]->crossfading, 0) << "the format change ends the crossfade";
    ASSERT_EQ(host()->getSpareModules().count(), 1);
    EXPECT_EQ(host()->getSpareModules()[0], old);
    // Group 4 has the gain's default: the regrouped module plays it.
    const int oldBlocks = old->blocks;
    // An input of 2.0 must come out as 2.0; the gain of 3 set earlier would give 6.0.
    for (int block = 0; block < 3; ++block)
        EXPECT_EQ(graph->run(256, 2.0)[0], std::vector<double>(256, 2.0));
    EXPECT_EQ(old->blocks, oldBlocks) << "a spare module is not run";
}

// Moving the output from channel 0 to channel 1 leaves the old and new modules no common output to
// fade on. The first block after the change must already be silent on channel 0 and complete on
// channel 1, with the old module among the spares.
TEST_F(TerminalHost, DifferentOutputChannelsSwitchAtOnce)
{
    harness("graph.host", 1, 2);
    CTestGainModule* old = module();
    setParam("plugin.modMain.h.shift", 1.0);
    const auto out = graph->run(32, 0.5);
    EXPECT_EQ(out[0], std::vector<double>(32, 0.0));
    EXPECT_EQ(out[1], std::vector<double>(32, 0.5));
    EXPECT_EQ(host()->getModuleEntries()[0]->crossfading, 0);
    ASSERT_EQ(host()->getSpareModules().count(), 1);
    EXPECT_EQ(host()->getSpareModules()[0], old);
}

TEST_F(TerminalHost, CrossfadeLastsAtLeastOneSample)
{
    // The rate has to be in place before the harness builds the host, which is then expected to
    // have the shortest length of 1.
    env->sampleRate = 1000.0;
    harness("graph.host-short");
    EXPECT_EQ(host()->getCrossfadeLength(), 1);
    setParam("plugin.modMain.h.gain", 2.0);
    const std::vector<double> out = graph->run(8, 1.0)[0];
    // With a length of 1 the ramp has only its position 0, where the old module has full weight.
    EXPECT_EQ(out[0], 1.0) << "the single fade sample is the old output";
    for (size_t p = 1; p < out.size(); ++p)
        EXPECT_EQ(out[p], 2.0) << p;
}

// The host asks for allocation indices that do not exist. Each one must give a whole log line with
// the host's path, leave its value pointer null and still let the graph play.
TEST_F(TerminalHost, UnknownAllocationIndexIsLoggedWithTheHostName)
{
    harness("graph.host-one-alloc");
    // The messages come from building the graph, so they are collected before any block runs.
    const std::vector<std::string> log = drainLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "regModuleParam error 1 // plugin.modMain.h"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "regModuleParam error 2 // plugin.modMain.h"), log.end());
    EXPECT_EQ(module()->values[1], nullptr);
    EXPECT_EQ(graph->run(4, 0.5)[0], std::vector<double>(4, 0.5));
}

TEST_F(TerminalHost, OutputChannelsBeyondTheNodeTableAreRefused)
{
    // 12 slots of 3 outputs: 36 channels for a table of 32; port 2 is no channel a link can carry.
    harness("graph.fan", 12, 2);
    const std::vector<std::string> log = drainLog();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("refused") != std::string::npos; }));
    auto* fan = static_cast<CTestFanHost*>(child("f"));
    // The count stops at the table size of 32 instead of reaching 36.
    EXPECT_EQ(fan->outputChannelCount, 32u);
    // No output is compared here: the run only has to get through a block with the shortened table
    // and then stop.
    graph->run(16);
    graph->stop();
}

} // namespace
} // namespace qrvtest
