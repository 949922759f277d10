// Each family of the basic modules and the triode built from a compiled description and run in a
// real graph: creator tags, parameter bindings, port-1 partners and one smooth-update crossfade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Audio/Processes/CModBasic.h"
#include "Audio/Processes/CModTriode.h"
#include "ModuleTestSupport.h"
#include "tests/Audio/Graph/GraphHarness.h"

namespace qrvtest
{
namespace
{

class ModFamilies : public HarnessTest
{
protected:
    // Returns the running module of the first entry in the named child. The result is null if the
    // child is not a module host, has no entries or holds another type, so a null check also
    // proves that the creator tag built the right class.
    template <class TModule> TModule* module(const char* name)
    {
        auto* host = dynamic_cast<CAudioProcessTerminalBase*>(child(name));
        if (host == nullptr || host->getModuleEntries().count() == 0) return nullptr;
        return dynamic_cast<TModule*>(host->getModuleEntries()[0]->current);
    }
};

bool allNoise(const std::vector<double>& v)
{
    for (double x : v)
        if (!(std::fabs(x) < 2.3e-13)) return false;
    return true;
}

TEST_F(ModFamilies, GainAndItsCrossfadeIntoMute)
{
    harness("mods.gain");
    ASSERT_NE(module<CModGainModule>("g"), nullptr);
    // An input of 0.5 comes out as 1.0, so the description sets a gain of 2.
    EXPECT_EQ(graph->run(16, 0.5)[0], std::vector<double>(16, 1.0));
    setParam("plugin.modMain.g.mute", 1.0);
    const std::vector<double> out = graph->run(256, 0.5)[0];
    auto* host = static_cast<CAudioProcessTerminalBase*>(child("g"));
    const int32_t n = host->getCrossfadeLength();
    // The bounds make sure that the fade has enough samples to check and that a tail of pure noise
    // remains within the 256.
    ASSERT_GT(n, 8);
    ASSERT_LT(n, 200);
    for (int32_t p = 0; p < n; ++p)
    {
        // The old output fades along a raised cosine, from weight 1 at p = 0 to almost 0 at n - 1.
        // The muted side adds only noise below 2.3e-13, far under the tolerance, so it is left out
        // of the expected value.
        const double old = 0.5 + 0.5 * std::cos(p * M_PI / n);
        ASSERT_NEAR(out[size_t(p)], old * 1.0, 1e-9) << p;
    }
    EXPECT_TRUE(allNoise(std::vector<double>(out.begin() + n, out.end())));
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(ModFamilies, TwoInputFamiliesFindTheirPartner)
{
    // The dry path "d" triples the input and feeds port 1.
    harness("mods.mix");
    const std::vector<double> mixed = graph->run(16, 0.5)[0];
    ASSERT_EQ(mixed.size(), 16u);
    for (double y : mixed)
        EXPECT_NEAR(y, (1.5 - 0.5) * 0.5 + 0.5, 1e-15);
    // Calling the fixture's own functions gives the next description a fresh graph within one
    // test. The framework calls TearDown once more at the end, so each one here needs its SetUp.
    TearDown();
    SetUp();
    harness("mods.mult");
    EXPECT_EQ(graph->run(16, 0.5)[0], std::vector<double>(16, 0.5 * (1.0 - 1.5))) << "is-inverted";
    TearDown();
    SetUp();
    harness("mods.bypass");
    EXPECT_EQ(graph->run(16, 0.5)[0], std::vector<double>(16, 0.5)) << "bypass on: the dry input";
    setParam("plugin.modMain.b.enable", 0.0);
    // With bypass off the tripled signal comes through, so here it arrives at input 0 and the
    // plain input is the partner. It is expected from the first sample, without a fade.
    EXPECT_EQ(graph->run(16, 0.5)[0], std::vector<double>(16, 1.5));
}

TEST_F(ModFamilies, MuteOutputsNoise)
{
    harness("mods.mute");
    EXPECT_TRUE(allNoise(graph->run(64, 0.5)[0]));
    setParam("plugin.modMain.u.mute", 0.0);
    // As with bypass, the change shows at once, unlike the mute of the gain module, which fades.
    EXPECT_EQ(graph->run(16, 0.5)[0], std::vector<double>(16, 0.5));
}

TEST_F(ModFamilies, TriodeInTheGraphMatchesTheModuleAlone)
{
    harness("mods.triode");
    CModTriodeModule* m = module<CModTriodeModule>("t");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(drainLog().empty()) << "all 14 slots bound";
    std::vector<double> in(256);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 2.0 * std::sin(0.07 * double(i));
    std::vector<double> out(in.size());
    graph->process({in.data()}, {out.data()}, uint32_t(in.size()));

    CModuleRig rig;
    CModTriodeModule alone;
    // The lone module borrows the slots of the one in the graph, so both read the same parameter
    // values. The graph must therefore stay alive while it runs.
    for (int i = 0; i < CModTriodeModule::kSlotCount; ++i)
        alone.slots[i] = m->slots[i];
    rig.attach(alone, in, m->sampleRate);
    CModuleRig::fullUpdate(alone);
    EXPECT_LT(alone.O, 0.0) << "outinv";
    EXPECT_EQ(alone.O, m->O);
    // The graph ran its start-up samples of silence first: the states agree to rounding only.
    const std::vector<double> expect = CModuleRig::run(alone);
    // The tolerance grows with the sample's size but never falls below 1e-9, which keeps samples
    // near zero from failing on tiny absolute differences.
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], expect[i], 1e-9 * (1.0 + std::fabs(expect[i]))) << i;
}

} // namespace
} // namespace qrvtest
