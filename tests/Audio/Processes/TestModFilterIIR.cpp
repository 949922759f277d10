// The IIR filter family in a real graph, built from the compiled descriptions: pass-through cases,
// value changes that glide on the running stages, selector changes that rebuild them, redesigns with
// fewer stages, reset, the missing array, and allocation-free glides and steady processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "Audio/DCDAW/DCDAWFilters.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModFilterIIR.h"
#include "tests/Audio/AllocCounting.h"
#include "tests/Audio/Filters/FilterTestSupport.h"
#include "tests/Audio/Graph/GraphHarness.h"

namespace qrvtest
{
namespace
{

class ModFilterIIR : public HarnessTest
{
protected:
    CModFilterIIRModule* module()
    {
        auto* host = dynamic_cast<CAudioProcessTerminalBase*>(child("f"));
        if (host == nullptr || host->getModuleEntries().count() == 0) return nullptr;
        return dynamic_cast<CModFilterIIRModule*>(host->getModuleEntries()[0]->current);
    }
    std::vector<double> run(const std::vector<double>& in)
    {
        std::vector<double> out(in.size());
        graph->process({in.data()}, {out.data()}, uint32_t(in.size()));
        return out;
    }
    /// What the generator of the array at `index` makes of the values, run from silence.
    std::vector<double> reference(const char* array, int index, CFilterValues values,
                                  const std::vector<double>& in, double rate)
    {
        auto* arr = dynamic_cast<CAudioFilterGenArray*>(graphTree()->findObject(CString(array)));
        CStageRig rig;
        SAudioFilterSpec spec;
        SAudioFilterParams p = values.params();
        arr->getGen(index)->generate(&spec, &p, &rig.pool, rate);
        rig.init(spec, rate);
        return rig.run(spec, in);
    }
};

#if defined(__SANITIZE_ADDRESS__)
// The pools hand every block to the system there: a redesign's stage records would count.
constexpr bool kPoolsAreSystem = true;
#else
constexpr bool kPoolsAreSystem = false;
#endif

std::vector<double> noise(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    for (double& x : v)
        x = double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5;
    return v;
}

TEST(ModFilterIIRSelector, RoundsHalfAwayFromZero)
{
    const std::pair<double, int32_t> cases[] = {{0.5, 1},           {-0.5, -1},        {1.49, 1},
                                                {2.5, 3},           {-2.5, -3},        {1e12, INT32_MAX},
                                                {-1e12, INT32_MIN}, {std::nan(""), -1}};
    for (auto [v, want] : cases)
        EXPECT_EQ(qrvFilterSelectorIndex(v), want) << v;
}

TEST_F(ModFilterIIR, ThePreFilterRunsItsDesignAndGlidesOnAValueChange)
{
    harness("filters.pre");
    CModFilterIIRModule* m = module();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->stages.count(), 1) << "peaking by default";
    EXPECT_STREQ(m->stages[0].routines.process->name, "DCDAW_fltbiqcommon");
    const double rate = m->sampleRate;
    const std::vector<double> x = noise(512, 9);
    const std::vector<double> y = run(x);
    const std::vector<double> want = reference(
        "audio.fltarray.std", 1, CFilterValues{{"freq", 1000.0}, {"gain", 1.0}, {"bw", 2.5}}, x, rate);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-12) << i;

    // Only "freq": the same state block glides; nothing restarts.
    double* state = m->stages[0].state;
    setParam("plugin.modMain.f.freq", 3000.0);
    run(x);
    ASSERT_EQ(m->stages.count(), 1);
    EXPECT_EQ(m->stages[0].state, state);
    EXPECT_GT(reinterpret_cast<SFltBiqState*>(state)->remaining, 0) << "gliding";
    // An update with nothing changed runs no routine.
    SFltBiqState before = *reinterpret_cast<SFltBiqState*>(state);
    m->updatePending = 1;
    m->update();
    EXPECT_EQ(std::memcmp(&before, state, sizeof before), 0);

    // reset loads the newest coefficients into a cleared state.
    m->reset();
    const auto* st = reinterpret_cast<SFltBiqState*>(m->stages[0].state);
    EXPECT_EQ(st->remaining, 0);
    EXPECT_EQ(st->w1, 0.0);
    EXPECT_EQ(st->c[0], m->design.stages[0]->coeffs1[0]);
    CFilterValues now{{"freq", 3000.0}, {"gain", 1.0}, {"bw", 2.5}};
    SAudioFilterParams p = now.params();
    SAudioFilterSpec fresh;
    dynamic_cast<CAudioFilterGenArray*>(graphTree()->findObject(CString("audio.fltarray.std")))
        ->getGen(1)
        ->generate(&fresh, &p, nullptr, rate);
    EXPECT_EQ(st->c[0], fresh.stages[0]->coeffs1[0]);

    // A selector change inside one module (a host that does not crossfade) rebuilds from silence.
    run(x);
    ASSERT_NE(reinterpret_cast<SFltBiqState*>(m->stages[0].state)->w1, 0.0);
    m->currentIndex = 4;
    m->updatePending = 1;
    m->update();
    EXPECT_EQ(m->currentIndex, 1);
    ASSERT_EQ(m->stages.count(), 1);
    EXPECT_EQ(reinterpret_cast<SFltBiqState*>(m->stages[0].state)->w1, 0.0);
    EXPECT_EQ(reinterpret_cast<SFltBiqState*>(m->stages[0].state)->remaining, 0);

    // Selector to a low shelf: a fresh module crossfades in (smooth selector) with its own cascade.
    setParam("plugin.modMain.f.index", 2.0);
    run(std::vector<double>(4096, 0.0));
    m = module();
    ASSERT_EQ(m->stages.count(), 1);
    EXPECT_EQ(m->currentIndex, 2);
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(ModFilterIIR, PassThroughCasesHandOnTheInput)
{
    struct SCase
    {
        const char* def;
        const char* param; // set before running, or null
        double value;
    };
    const SCase cases[] = {
        {"filters.pre", "plugin.modMain.f.index", 0.0},    // the bypass generator
        {"filters.pre", "plugin.modMain.f.index", -0.5},   // -1: nothing
        {"filters.pre", "plugin.modMain.f.index", 6.0},    // past the array
        {"filters.lriley", "plugin.modMain.f.index", 2.0}, // an empty slot
        {"filters.nowhere", nullptr, 0.0},                 // no array at all
    };
    for (const SCase& c : cases)
    {
        harness(c.def);
        if (c.param != nullptr) setParam(c.param, c.value);
        run(std::vector<double>(4096, 0.0)); // the selector's crossfade to the new module
        const std::vector<double> x = noise(300, 2);
        EXPECT_EQ(run(x), x) << c.def << " " << c.value;
        ASSERT_NE(module(), nullptr);
        EXPECT_TRUE(module()->stages.empty()) << c.def;
        const std::vector<std::string> log = drainLog();
        if (c.param == nullptr)
        {
            // The lookup's own record first (its lines), then the module's line.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_NE(log[0].find("nothing-here"), std::string::npos) << log[0];
            EXPECT_EQ(log[2],
                      "The 'gen-array' 'shared::audio.fltarray.nothing-here' not found. // plugin.modMain.f");
        }
        graph.reset();
    }
}

TEST_F(ModFilterIIR, SerialDesignsRunEveryStageAndARedesignWithFewerStagesDropsTheRest)
{
    harness("filters.lp1");
    setParam("plugin.modMain.f.index", 2.0); // lp1b: two one-pole low-passes
    run(std::vector<double>(4096, 0.0));
    CModFilterIIRModule* m = module();
    ASSERT_EQ(m->stages.count(), 2);
    EXPECT_NE(m->stages[0].state, m->stages[1].state);
    const std::vector<double> x = noise(700, 4);
    const std::vector<double> y = run(x);
    const std::vector<double> want =
        reference("audio.fltarray.lp1", 2, CFilterValues{{"freq", 1000.0}}, x, m->sampleRate);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], want[i], 1e-12) << i;
    // 1.55 x 20000 Hz is past half the rate: neither stage is designed, and none may keep running.
    setParam("plugin.modMain.f.freq", 20000.0);
    run(x);
    EXPECT_TRUE(module()->stages.empty());
    EXPECT_EQ(run(x), x);
    // Back in range: the cascade is rebuilt from silence.
    setParam("plugin.modMain.f.freq", 1000.0);
    const std::vector<double> again = run(x);
    ASSERT_EQ(module()->stages.count(), 2);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(again[i], want[i], 1e-12) << i;
}

TEST_F(ModFilterIIR, TheOversamplingChoicesAreHalfBandStages)
{
    harness("filters.hbf");
    CModFilterIIRModule* m = module();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->stages.count(), 1);
    EXPECT_STREQ(m->stages[0].routines.process->name, "DCDAW_flthbf10");
    EXPECT_GE(qrvAudioBufferCapacity(m->stages[0].state), 480u);
    setParam("plugin.modMain.f.index", 1.0);
    run(std::vector<double>(4096, 0.0));
    ASSERT_EQ(module()->stages.count(), 1);
    EXPECT_STREQ(module()->stages[0].routines.process->name, "DCDAW_flthbf8");
}

TEST_F(ModFilterIIR, GlidesAndSteadyProcessingAllocateNothing)
{
    for (const char* def : {"filters.pre", "filters.lp1", "filters.hbf", "filters.lriley"})
    {
        CGraphHarness& h = harness(def);
        const std::vector<double> x = noise(256, 1);
        std::vector<double> out(256);
        const std::vector<const double*> in{x.data()};
        const std::vector<double*> outs{out.data()};
        // Warm the pools: a glide or two first.
        for (int i = 0; i < 8; ++i)
        {
            if (std::string(def) != "filters.hbf") setParam("plugin.modMain.f.freq", 500.0 + 100.0 * i);
            h.process({x.data()}, {out.data()}, 256);
        }
        const size_t listed = listedBuffers(h.pool->slotTables[0]);
        startCountingAudioThreadAllocs();
        uint64_t locks = 0;
        for (int i = 0; i < 200; ++i)
        {
            if (!kPoolsAreSystem && i % 20 == 0 && std::string(def) != "filters.hbf")
                setParam("plugin.modMain.f.freq", 800.0 + double(i));
            CAudioThreadScope mark;
            const uint64_t before = qrvAudioThreadMutexCount();
            h.process(in, outs, 256);
            locks += qrvAudioThreadMutexCount() - before;
        }
        stopCountingAudioThreadAllocs();
        EXPECT_EQ(audioThreadAllocs(), 0u) << def;
        EXPECT_EQ(locks, 0u) << def;
        EXPECT_EQ(listedBuffers(h.pool->slotTables[0]), listed) << def;
        EXPECT_TRUE(drainLog().empty()) << def;
        graph.reset();
    }
}

} // namespace
} // namespace qrvtest
