// Structural nodes in a stable configuration: no system allocation and no lock over 1000 blocks after
// warm-up, and every buffer back in its list.
#include <gtest/gtest.h>

#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "GraphHarness.h"
#include "tests/Audio/AllocCounting.h"

namespace qrvtest
{
namespace
{

using StructuralRealtime = HarnessTest;

// Each case builds one graph, lets it settle, then counts allocations and mutex locks while the
// same two buffers go through it again and again. The buffer count taken after the settling is the
// yardstick for the one after the run.
TEST_F(StructuralRealtime, StableNodesAllocateNothingAndReturnEveryBuffer)
{
    struct Case
    {
        const char* path;
        const char* param;
        double value;
    } cases[] = {
        {"split.hp", "plugin.modMain.mb.count", 3},     {"split.pre", "plugin.modMain.mb.count", 3},
        {"split.sw", "plugin.modMain.s.index", 2},      {"split.bank", nullptr, 0},
        {"stack.plain", "plugin.modMain.st.layers", 3}, {"stack.chan", "plugin.modMain.st.layers", 2},
    };
    for (const Case& c : cases)
    {
        CGraphHarness& h = harness(c.path, 2, 2);
        // A null param leaves the graph as the harness built it.
        if (c.param != nullptr) setParam(c.param, c.value);
        // All vectors and pointer lists are built before counting starts, so their own allocations
        // stay out of the result.
        std::vector<std::vector<double>> in(2, std::vector<double>(256, 0.5));
        std::vector<std::vector<double>> out(2, std::vector<double>(256));
        const std::vector<const double*> inPtrs{in[0].data(), in[1].data()};
        const std::vector<double*> outPtrs{out[0].data(), out[1].data()};
        // Eight uncounted blocks let first-use allocations happen before the measurement.
        for (int i = 0; i < 8; ++i)
            h.process(inPtrs, outPtrs, 256);
        const size_t listed = listedBuffers(h.pool->slotTables[0]);
        uint64_t locks = 0;
        startCountingAudioThreadAllocs();
        {
            CAudioThreadScope mark;
            // The lock counter is not reset here, so only the difference across the loop counts.
            const uint64_t before = qrvAudioThreadMutexCount();
            for (int i = 0; i < 1000; ++i)
                h.process(inPtrs, outPtrs, 256);
            locks = qrvAudioThreadMutexCount() - before;
        }
        stopCountingAudioThreadAllocs();
        EXPECT_EQ(audioThreadAllocs(), 0u) << c.path;
        EXPECT_EQ(locks, 0u) << c.path;
        EXPECT_EQ(listedBuffers(h.pool->slotTables[0]), listed) << c.path;
        EXPECT_TRUE(drainLog().empty()) << c.path;
        // The graph goes before the next case builds its own.
        graph.reset();
    }
}

} // namespace
} // namespace qrvtest
