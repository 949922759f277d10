// The harness runs a toy graph compiled from its description: its output equals the same test modules
// called directly, a parameter change through the collector reaches its module in the next block,
// and a stable graph makes no allocation and returns every buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tests/Audio/AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "GraphHarness.h"

namespace qrvtest
{
namespace
{

using GraphIntegration = HarnessTest;

/// Deterministic test signal, different per channel.
std::vector<double> signal(uint32_t length, uint32_t channel, uint32_t offset)
{
    std::vector<double> v(length);
    // The sine runs on from `offset`, so consecutive blocks join up, while the small modulo term
    // restarts with each block. For channel 1 the sine argument is 0.02 x (s + offset).
    for (uint32_t s = 0; s < length; ++s)
        v[s] = std::sin(0.01 * double(s + offset) * double(channel + 1)) + 0.001 * double((s * 7919u) % 13);
    return v;
}

/// One module called directly on the buffer of `in`.
std::vector<double> runModule(CTestGainModule& m, const std::vector<double>& in, SAudioBufferSlot* slot)
{
    double* b = qrvAudioBufferAllocSamples(slot, uint32_t(in.size()));
    std::copy(in.begin(), in.end(), b);
    SAudioChannel source;
    source.buffer = b;
    SAudioChannel* sourcePtr = &source;
    // process() reads `(*inputs[i])->buffer`, so the input is a pointer to a pointer to the
    // channel record, both of them locals here.
    m.inputs[0] = &sourcePtr;
    m.inputCount = 1;
    m.outputCount = 1;
    m.blockLength = uint32_t(in.size());
    m.process();
    // Copied out before the release below, since the samples belong to the slot's buffer.
    std::vector<double> out(m.outputs[0].buffer, m.outputs[0].buffer + in.size());
    qrvAudioBufferRelease(m.outputs[0].buffer);
    qrvAudioBufferRelease(b);
    // `sourcePtr` dies with this call, so the module must not keep its address.
    m.inputs[0] = nullptr;
    return out;
}

TEST_F(GraphIntegration, ToyGraphEqualsItsModulesCalledDirectly)
{
    CGraphHarness& h = harness("graph.toy", 2, 2);
    SAudioBufferSlot* slot = qrvAudioBufferPoolGetSlot(pool, 0);
    const char* names[] = {"g1", "lat", "g2"};
    // The same modules, bound to the same parameter storages, per channel.
    auto direct = std::make_unique<CTestGainModule[]>(6);
    for (uint32_t c = 0; c < 2; ++c)
    {
        for (int k = 0; k < 3; ++k)
        {
            auto* host = static_cast<CTestGainHost*>(child(names[k]));
            ASSERT_NE(host, nullptr);
            CTestGainModule& m = direct[c * 3 + uint32_t(k)];
            // Binding the host's own storages gives both sides the same parameter values without
            // repeating them here.
            for (const SAudioModuleParamBinding& b : host->getParamBindings())
                m.values[b.index] = b.values;
            m.slotTable = slot;
            m.channel = int32_t(c);
            // With `changed` all zero, this flag is what makes update() read gain, delay and
            // shift.
            m.fullUpdate = 1;
            m.update();
        }
    }
    auto chain = [&](uint32_t c, std::vector<double> x)
    {
        // Modules of channel c sit at c * 3 + k, so "lat" of channel 1 is direct[4]. Each keeps
        // its own ring and position.
        for (uint32_t k = 0; k < 3; ++k)
            x = runModule(direct[c * 3 + k], x, slot);
        return x;
    };
    // The harness's start ran one sample of silence through the graph.
    for (uint32_t c = 0; c < 2; ++c)
        chain(c, {0.0});

    uint32_t offset = 0;
    // With the silent sample, 802 samples precede the 512 block, which therefore carries the
    // 1024-sample ring past its end. The block of 1 checks that delayed samples carry over between
    // calls.
    for (uint32_t length : {100u, 700u, 1u, 512u, 33u})
    {
        std::vector<std::vector<double>> in{signal(length, 0, offset), signal(length, 1, offset)};
        std::vector<std::vector<double>> out(2, std::vector<double>(length));
        h.process({in[0].data(), in[1].data()}, {out[0].data(), out[1].data()}, length);
        // Compared exactly, without tolerance. chain() advances the rings, so it must run once per
        // channel and block, in the graph's order.
        for (uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(out[c], chain(c, in[c])) << "channel " << c << " block of " << length;
        offset += length;
    }
    EXPECT_EQ(env->latency, 3u);
}

TEST_F(GraphIntegration, CollectorChangeReachesTheModuleInTheNextBlock)
{
    CGraphHarness& h = harness("graph.toy");
    // Flushes the start-up silence out of the delay, so that the next block is constant.
    h.run(64, 1.0);
    EXPECT_EQ(h.run(16, 1.0)[0], std::vector<double>(16, 1.0));
    setParam("plugin.modMain.g2.gain", 7.0);
    // The output goes from 1.0 to 3.5, so g2's gain was 2 and the rest of the chain contributes
    // 0.5. Even the first sample must have the new gain.
    EXPECT_EQ(h.run(16, 1.0)[0], std::vector<double>(16, 3.5));
}

TEST_F(GraphIntegration, StableGraphsAllocateNothingAndReturnEveryBuffer)
{
    for (const char* path : {"graph.toy", "graph.host", "cases.auto"})
    {
        CGraphHarness& h = harness(path, 2, 2);
        std::vector<std::vector<double>> in{signal(256, 0, 0), signal(256, 1, 0)};
        std::vector<std::vector<double>> out(2, std::vector<double>(256));
        // Built ahead of the counted blocks, so block() creates no vectors of its own.
        const std::vector<const double*> inPtrs{in[0].data(), in[1].data()};
        const std::vector<double*> outPtrs{out[0].data(), out[1].data()};
        auto block = [&] { h.process(inPtrs, outPtrs, 256); };
        // Warm-up: first-use allocations happen before the baseline and the count are taken.
        for (int i = 0; i < 8; ++i)
            block();
        const size_t hostListed = listedBuffers(h.pool->slotTables[0]);
        startCountingAudioThreadAllocs();
        {
            CAudioThreadScope mark;
            for (int i = 0; i < 1000; ++i)
                block();
        }
        stopCountingAudioThreadAllocs();
        EXPECT_EQ(audioThreadAllocs(), 0u) << path;
        // A lower number would mean buffers still held after 1000 blocks, a higher one that the
        // list had grown.
        EXPECT_EQ(listedBuffers(h.pool->slotTables[0]), hostListed) << path;
        graph.reset();
    }
}

} // namespace
} // namespace qrvtest
