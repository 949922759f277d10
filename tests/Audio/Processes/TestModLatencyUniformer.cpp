/*
 * Checks how a table of rate=latency pairs is parsed, and how the uniformer module delays its
 * input until the total latency reaches the table's figure. parse() tries the table alone and
 * returns the entries that survive. UniformerRig wires one module to its own pool, table and input
 * channel, calls init() and then update(), and later pushes an impulse through process() to
 * measure the real delay in samples. Table, rate and input latency must be in place before
 * update(), which settles the delay; a later update() is expected to change nothing.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CArray.h"
#include "Core/CDeferredLog.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "ModuleTestSupport.h"

using namespace qrv;

namespace
{

using qrvtest::drainLog;

std::vector<std::pair<int, int>> parse(const char* text)
{
    CLatencyDef def;
    def.parseLatencies(CString(text));
    std::vector<std::pair<int, int>> out;
    for (int32_t i = 0; i < def.latencies.count(); ++i)
        out.emplace_back(def.latencies[i].sampleRate, def.latencies[i].latency);
    return out;
}

// One uniformer outside a graph, fed an impulse block by block.
struct UniformerRig
{
    UniformerRig(const char* latencies, double fs, uint32_t inputLatency)
    {
        def.parseLatencies(CString(latencies));
        qrvAudioBufferPoolInit(&pool);
        module.bufferPool = &pool;
        module.slotTable = qrvAudioBufferPoolGetSlot(&pool, 0);
        module.sampleRate = fs;
        module.blockLength = 64;
        module.inputLatency = inputLatency;
        inPtr = &in;
        // The module keeps the address of inPtr, which in turn points at in, so both are members
        // and the rig must not be copied or moved after construction.
        module.inputs[0] = &inPtr;
        module.inputCount = 1;
        module.outputCount = 1;
        module.outputs[0].latency = inputLatency;
        module.table = &def;
        module.init();
        // Drops whatever init() logged, so the lines the test drains afterwards come from update()
        // alone.
        drainLog();
        module.update();
    }
    ~UniformerRig()
    {
        if (in.buffer != nullptr) qrvAudioBufferRelease(in.buffer);
    }
    // Index of the impulse in the output, -1 when it does not come out within `samples`.
    int impulseAt(int samples)
    {
        for (int at = 0; at < samples; at += 64)
        {
            if (in.buffer == nullptr) in.buffer = qrvAudioBufferAllocSamples(module.slotTable, 64);
            for (int i = 0; i < 64; ++i)
                in.buffer[i] = at + i == 0 ? 1.0 : 0.0;
            module.process();
            const double* out = module.outputs[0].buffer;
            int found = -1;
            for (int i = 0; i < 64; ++i)
                if (out[i] == 1.0) found = at + i;
            // The rig gives back the output buffer after each block, before the early return, so
            // the destructor has only the input buffer left to release.
            qrvAudioBufferRelease(module.outputs[0].buffer);
            module.outputs[0].buffer = nullptr;
            if (found >= 0) return found;
        }
        return -1;
    }

    // Members die in reverse order, so the module goes before the pool and the table it points to.
    CLatencyDef def;
    CAudioBufferPool pool;
    CModLatencyUniformerModule module;
    SAudioChannel in;
    SAudioChannel* inPtr = nullptr;
};

} // namespace

TEST(ModLatencyUniformer, ParsesTable)
{
    using V = std::vector<std::pair<int, int>>;
    EXPECT_EQ(parse("768000=584"), (V{{768000, 584}}));
    EXPECT_EQ(parse("96000=20;48000=10"), (V{{96000, 20}, {48000, 10}}));
    EXPECT_EQ(parse(";;44100=3;;"), (V{{44100, 3}}));
    // No rate, rate 0, negative latency, no latency, words: all dropped.
    EXPECT_EQ(parse("=5;0=7;48000=-1;48000;abc=4;44100=0"), (V{{44100, 0}}));
    EXPECT_EQ(parse(""), V{});
}

TEST(ModLatencyUniformer, DelaysToTheTableLatency)
{
    // The expected delay is the table latency minus the input latency, as in 584 - 100 = 484. The
    // first entry in text order whose rate covers fs wins, not the nearest: at 44100 Hz
    // "96000=20;48000=10" gives 20, the swapped table 10.
    struct Row
    {
        const char* table;
        double fs;
        uint32_t inputLatency;
        int delay;          // measured with an impulse
        uint32_t reported;  // output latency
        const char* logged; // nullptr: nothing
    } rows[] = {
        {"768000=584", 48000.0, 100, 484, 584, nullptr},
        {"768000=584", 768000.4, 0, 584, 584, nullptr},
        {"768000=584", 768001.0, 7, 0, 7, "Unsupported sample rate 768001.000000 in LatencyUniformer"},
        {"96000=20;48000=10", 44100.0, 0, 20, 20, nullptr},
        {"48000=10;96000=20", 44100.0, 4, 6, 10, nullptr},
        {"768000=584", 44100.0, 600, 0, 584,
         "Too high latency 600 at sample rate 44100.000000 in LatencyUniformer"},
        {"", 44100.0, 3, 0, 3, "Unsupported sample rate 44100.000000 in LatencyUniformer"},
    };
    for (const Row& r : rows)
    {
        UniformerRig rig(r.table, r.fs, r.inputLatency);
        const auto lines = drainLog();
        if (r.logged != nullptr)
            EXPECT_EQ(lines, std::vector<std::string>{r.logged}) << r.table << " " << r.fs;
        else
            EXPECT_TRUE(lines.empty()) << r.table << " " << r.fs;
        EXPECT_EQ(rig.module.outputs[0].latency, r.reported) << r.table << " " << r.fs;
        EXPECT_EQ(rig.impulseAt(2048), r.delay) << r.table << " " << r.fs;
        // Later updates leave the delay alone.
        rig.module.sampleRate = 1e9;
        // No table here covers 1e9 Hz, so a second lookup would log a line.
        rig.module.update();
        EXPECT_TRUE(drainLog().empty());
        EXPECT_EQ(rig.module.outputs[0].latency, r.reported);
    }
}
