// The FIR filter family in a real graph, built from the compiled descriptions: the first design
// arriving from the worker, the latency it reports, a value change whose crossfade waits for the new
// design, and the missing array.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "tests/Audio/Graph/GraphHarness.h"

namespace qrvtest
{
namespace
{

class ModFilterFIRGraph : public HarnessTest
{
protected:
    CAudioProcessTerminalBase* host() { return dynamic_cast<CAudioProcessTerminalBase*>(child("f")); }
    CModFilterFIRModule* module()
    {
        return dynamic_cast<CModFilterFIRModule*>(host()->getModuleEntries()[0]->current);
    }
    /// Runs blocks of `in` (appended to the stream) until `done` holds after a block.
    template <class Done> void runUntil(Done done, std::vector<double>& stream, std::vector<double>& out)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do
        {
            block(stream, out);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        } while (!done() && std::chrono::steady_clock::now() < until);
        ASSERT_TRUE(done());
    }
    void block(std::vector<double>& stream, std::vector<double>& out)
    {
        std::vector<double> x(256), y(256);
        for (double& v : x)
            v = double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5;
        graph->process({x.data()}, {y.data()}, 256);
        stream.insert(stream.end(), x.begin(), x.end());
        out.insert(out.end(), y.begin(), y.end());
    }
    /// The low-pass taps of the configured array for the values, at 44100 Hz.
    static std::vector<double> taps(double freq)
    {
        auto* arr =
            dynamic_cast<CAudioFilterGenArray*>(graphTree()->findObject(CString("audio.fltarray.firlp")));
        CTreeMap<CString, int32_t> names;
        names.set(CString("length"), 0);
        names.set(CString("freq"), 1);
        names.set(CString("beta"), 2);
        const double values[3] = {0.015, freq, 18};
        SAudioFilterParams p;
        p.names = &names;
        p.values = values;
        p.count = 3;
        SAudioFilterSpec spec;
        arr->getGen(0)->generate(&spec, &p, nullptr, 44100.0);
        return std::vector<double>(spec.stages[0]->coeffs1.begin(), spec.stages[0]->coeffs1.end());
    }
    /// Samples from `from` on against the convolution of the stream, delayed by 64.
    static double worstFrom(const std::vector<double>& h, const std::vector<double>& x,
                            const std::vector<double>& y, size_t from)
    {
        double worst = 0;
        for (size_t n = from; n < y.size(); ++n)
        {
            long double s = 0;
            for (size_t k = 0; k < h.size() && k + 64 <= n; ++k)
                s += (long double)h[k] * x[n - 64 - k];
            worst = std::max(worst, std::fabs(double(s) - y[n]));
        }
        return worst;
    }
    uint32_t seed = 7;
};

TEST_F(ModFilterFIRGraph, DesignsOffTheAudioThreadAndCrossfadesOnceTheNewOneIsIn)
{
    harness("filters.fir");
    std::vector<double> x, y;
    runUntil([&] { return module()->current != nullptr && !module()->isDesignPending(); }, x, y);
    const std::vector<double> h = taps(11025);
    ASSERT_EQ(h.size(), 661u);
    // The generator's 330 samples and the first block of 2^6.
    EXPECT_EQ(module()->outputs[0].latency, 330u + 64u);
    block(x, y);
    EXPECT_EQ(env->latency, 330u + 64u);
    const size_t designed = x.size();
    for (int i = 0; i < 8; ++i)
        block(x, y);
    EXPECT_LT(worstFrom(h, x, y, designed + 661 + 64), 1e-12);

    // A new value reaches a fresh module; the old one plays on until its design is in, then the fade
    // runs and the new kernel takes over.
    setParam("plugin.modMain.f.freq", 8000.0);
    const size_t changed = x.size();
    block(x, y);
    const CAudioModule* fresh = module();
    EXPECT_EQ(host()->getModuleEntries()[0]->crossfading, 1);
    runUntil([&] { return host()->getModuleEntries()[0]->crossfading == 0; }, x, y);
    EXPECT_EQ(module(), fresh);
    for (int i = 0; i < 4; ++i)
        block(x, y);
    const std::vector<double> h2 = taps(8000);
    EXPECT_EQ(h2.size(), 911u);
    EXPECT_LT(worstFrom(h2, x, y, std::max(changed + 911 + 64, y.size() - 1024)), 1e-12);
    EXPECT_EQ(env->latency, 455u + 64u);
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(ModFilterFIRGraph, AMissingArrayIsLoggedAndPassesThrough)
{
    harness("filters.fir-nowhere");
    std::vector<double> x, y;
    runUntil([&] { return !module()->isDesignPending(); }, x, y);
    for (int i = 0; i < 3; ++i)
        block(x, y);
    EXPECT_EQ(x, y);
    EXPECT_EQ(env->latency, 0u);
    const std::vector<std::string> log = drainLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "The 'gen-array' 'shared::audio.fltarray.nothing-here' not found. // plugin.modMain.f");
}

} // namespace
} // namespace qrvtest
