// The saturator, smoother and uniformer families built from a compiled description and run in a
// real graph, with one smooth-update crossfade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/DCDAWSaturators.h"
#include "Audio/Processes/CModLatencyUniformer.h"
#include "Audio/Processes/CModSaturators.h"
#include "tests/Audio/Graph/GraphHarness.h"

namespace qrvtest
{
namespace
{

class ModSatFamilies : public HarnessTest
{
protected:
    // Looks up the module that entry 0 of the named terminal holds at this moment. Null stands
    // alike for an unknown terminal, one without entries and a module of another class, so tests
    // assert on it before use. After a parameter change the pointer is fetched anew.
    template <class TModule> TModule* module(const char* name)
    {
        auto* host = dynamic_cast<CAudioProcessTerminalBase*>(child(name));
        if (host == nullptr || host->getModuleEntries().count() == 0) return nullptr;
        return dynamic_cast<TModule*>(host->getModuleEntries()[0]->current);
    }
};

TEST_F(ModSatFamilies, SatPXAndItsCrossfade)
{
    harness("sats.satpx");
    CModSatPXModule* m = module<CModSatPXModule>("s");
    ASSERT_NE(m, nullptr);
    const std::vector<double> first = graph->run(32, 0.5)[0];
    EXPECT_TRUE(drainLog().empty());
    ASSERT_NE(m->stateBlock, nullptr);
    // Worked out before the parameter changes, while m is still the module in use.
    const double before = 0.5 * m->stateBlock[3] * qrvSatPXGain(m->stateBlock, 0.5);
    EXPECT_NEAR(before, 0.93028, 2e-5);
    for (double y : first)
        ASSERT_EQ(y, before);

    setParam("plugin.modMain.s.smoothness", 0.0);
    const std::vector<double> out = graph->run(256, 0.5)[0];
    CModSatPXModule* fresh = module<CModSatPXModule>("s");
    ASSERT_NE(fresh, nullptr);
    // At zero smoothness the expected level is just the input times stateBlock[3], about 0.49861,
    // with no curve factor.
    const double after = 0.5 * fresh->stateBlock[3];
    EXPECT_NEAR(after, 0.5 * 0.99722, 1e-5);
    const int32_t n = static_cast<CAudioProcessTerminalBase*>(child("s"))->getCrossfadeLength();
    // These bounds keep the whole fade and a settled tail inside the 256 samples.
    ASSERT_GT(n, 8);
    ASSERT_LT(n, 200);
    for (int32_t p = 0; p < n; ++p)
    {
        // Raised-cosine weight of the old level: 1 at p = 0, 0.5 at p = n / 2, and it would reach
        // 0 at p = n, where the exact comparison below takes over.
        const double w = 0.5 + 0.5 * std::cos(p * M_PI / n);
        ASSERT_NEAR(out[size_t(p)], before * w + after * (1.0 - w), 1e-9) << p;
    }
    for (size_t p = size_t(n); p < out.size(); ++p)
        ASSERT_EQ(out[p], after) << p;
}

// Each family settles where its curve says for a constant input.
TEST_F(ModSatFamilies, SettleOnTheirCurves)
{
    harness("sats.third");
    CModSatThirdFModule* third = module<CModSatThirdFModule>("s");
    ASSERT_NE(third, nullptr);
    const double last = graph->run(8192, 0.5)[0].back();
    EXPECT_TRUE(drainLog().empty());
    ASSERT_NE(third->stateBlock, nullptr);
    EXPECT_EQ(third->stateBlock[1], 100.0);
    EXPECT_EQ(third->stateBlock[2], 0.25);
    EXPECT_NEAR(last, 0.5 * 1.1875 * third->stateBlock[10], 1e-6);
    // The fixture is rebuilt by hand for each curve, and third is not used past this point.
    // TearDown and SetUp run as a pair so that the framework's own final TearDown still meets a
    // fixture that is set up.
    TearDown();
    SetUp();
    harness("sats.tanh");
    ASSERT_NE(module<CModSatTanhModule>("s"), nullptr);
    EXPECT_NEAR(graph->run(4096, 1.0)[0].back(), 0.785714, 1e-6);
    TearDown();
    SetUp();
    harness("sats.smoother");
    CModWSSmootherModule* smooth = module<CModWSSmootherModule>("s");
    ASSERT_NE(smooth, nullptr);
    EXPECT_NEAR(graph->run(8192, 0.5)[0].back(), 0.5, 1e-9);
    EXPECT_EQ(smooth->F, 500.0);
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(ModSatFamilies, UniformerDelaysToItsTable)
{
    harness("sats.uniformer");
    CModLatencyUniformerModule* m = module<CModLatencyUniformerModule>("s");
    ASSERT_NE(m, nullptr);
    std::vector<double> in(2048, 0.0), out(2048, 0.0);
    in[0] = 1.0;
    graph->process({in.data()}, {out.data()}, uint32_t(in.size()));
    ASSERT_NE(m->table, nullptr);
    ASSERT_EQ(m->table->latencies.count(), 1);
    EXPECT_EQ(m->outputs[0].latency, 584u);
    // Stays -1 when no sample equals 1.0 exactly. The impulse sits at index 0, so the index found
    // is the delay itself.
    int at = -1;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == 1.0) at = int(i);
    EXPECT_EQ(at, 584);
    EXPECT_TRUE(drainLog().empty());
}

} // namespace
} // namespace qrvtest
