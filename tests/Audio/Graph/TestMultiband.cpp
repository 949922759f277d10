// The multiband split on compiled test trees: the band-count rule, the LP/HP chain rewired while audio
// runs, pass-through ports, init errors and stages that cannot be made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "GraphHarness.h"
#include "GraphSplitModules.h"

namespace qrvtest
{
namespace
{

class Multiband : public HarnessTest
{
protected:
    void setValues(const char* name, const std::vector<double>& values)
    {
        CAudioParam* p = collector->getParam(CString(name));
        ASSERT_NE(p, nullptr) << name;
        SParamChangeContext later;
        p->setValue(floatSpan(0, 0, values, true), nullptr, &later);
    }
    CAudioProcessMB* split() { return dynamic_cast<CAudioProcessMB*>(child("mb")); }

    /// Runs a block of a ramp and checks out = factor x in.
    void expectFactor(double factor, const char* what)
    {
        std::vector<double> in(64);
        for (size_t s = 0; s < in.size(); ++s)
            in[s] = 0.25 + 0.01 * double(s);
        std::vector<double> out(in.size());
        graph->process({in.data()}, {out.data()}, uint32_t(in.size()));
        for (size_t s = 0; s < in.size(); ++s)
            ASSERT_NEAR(out[s], factor * in[s], 1e-9 * std::fabs(factor * in[s]) + 1e-12)
                << what << " sample " << s;
    }
};

constexpr double kGains[] = {1, 10, 100, 1000};

enum Variant
{
    kWithHP,
    kNoHP,
    kWithPre
};

/// What the band outputs sum to with the memoryless stand-ins: LP_0, LP_k(HP_k-1 ...), HP_n-2 ... .
double reference(Variant v, int n, const std::vector<double>& f)
{
    if (n == 1) return kGains[0];
    double total = 0.0;
    if (v == kNoHP)
    {
        for (int k = 0; k < n; ++k)
            total += kGains[k] * splitShare(f[size_t(k)]);
        return total;
    }
    const double pre = v == kWithPre ? 3.0 : 1.0;
    double through = 1.0;
    for (int k = 0; k < n - 1; ++k)
    {
        const double a = splitShare(f[size_t(k)]);
        total += kGains[k] * pre * a * through;
        through *= 1.0 - a;
    }
    return total + kGains[n - 1] * through;
}

TEST_F(Multiband, BandCountRule)
{
    harness("split.hp");
    const double half = env->sampleRate / 2;
    struct Case
    {
        double count;
        std::vector<double> freqs;
        int bands;
    } cases[] = {
        {2, {700}, 2},
        {1, {500, 2000}, 1},
        {0, {500, 2000}, 1},
        {-3, {500, 2000}, 1},
        {3, {500, 400}, 2},  // a falling frequency ends the list
        {3, {500, 500}, 3},  // an equal one does not
        {3, {500, half}, 2}, // half the sample rate cuts the band
        {3, {500, half - 1}, 3},
        {3, {half, 1000}, 1},
        {9, {500, 2000}, 3},         // no more bands than frequencies + 1
        {2.5, {500, 2000, 4000}, 3}, // rounded half away from zero
        {2.49, {500, 2000, 4000}, 2},
        {4, {}, 4}, // an emptied group reads the defaults
    };
    for (const Case& c : cases)
    {
        setValues("plugin.modMain.mb.freq", c.freqs);
        setParam("plugin.modMain.mb.count", c.count);
        graph->run(8);
        ASSERT_NE(split(), nullptr);
        EXPECT_EQ(split()->getBands().count(), c.bands)
            << "count " << c.count << ", " << c.freqs.size() << " freqs";
        if (c.freqs.size() >= size_t(c.bands - 1))
            expectFactor(reference(kWithHP, c.bands, c.freqs), "after the count change");
    }
}

TEST_F(Multiband, ChainIsRewiredWhileAudioRuns)
{
    const std::vector<double> freqs{500, 2000, 4000};
    for (auto [path, variant] :
         {std::pair{"split.hp", kWithHP}, {"split.nohp", kNoHP}, {"split.pre", kWithPre}})
    {
        harness(path);
        for (int bands : {1, 2, 3, 2, 1, 3})
        {
            setParam("plugin.modMain.mb.count", bands);
            char what[64];
            std::snprintf(what, sizeof(what), "%s with %d bands", path, bands);
            expectFactor(reference(variant, bands, freqs), what);
            EXPECT_EQ(split()->getBands().count(), bands) << what;
        }
        // A crossover change reaches the stages of its element.
        setValues("plugin.modMain.mb.freq", {300, 3000, 4000});
        expectFactor(reference(variant, 3, {300, 3000, 4000}), path);
        for (const std::string& line : drainLog())
            ADD_FAILURE() << path << ": " << line;
        graph.reset();
    }
}

TEST_F(Multiband, BandsWithOneChildAreSkippedUntilTheyChange)
{
    harness("split.hp");
    const std::vector<double> freqs{500, 2000, 4000};
    // A band process skipped while it has nothing to do but hand its stage's buffers, or with one
    // band the split's own input, on runs its child in its place.
    auto expectSkipped = [&](const char* what)
    {
        for (const SMultibandBand* band : split()->getBands())
            EXPECT_TRUE(split()->skips(band->process)) << what << ", band " << band->index;
    };
    for (int bands : {2, 3, 1, 2})
    {
        setParam("plugin.modMain.mb.count", bands);
        char what[64];
        std::snprintf(what, sizeof(what), "%d bands", bands);
        for (int block = 0; block < 3; ++block)
            expectFactor(reference(kWithHP, bands, freqs), what);
        expectSkipped(what);
    }
    // A child removed from a skipped band reaches the output at the next block: the band passes its
    // input through with no gain of its own. The band's buffers, already handed past it in that
    // block, come back to it, from a stage and from the split's own input alike.
    const double a = splitShare(500);
    struct Case
    {
        int bands;
        int32_t band;
        double factor;
    } cases[] = {{2, 1, a + (1 - a)}, {1, 0, 1.0}};
    for (const Case& c : cases)
    {
        setParam("plugin.modMain.mb.count", c.bands);
        for (int block = 0; block < 3; ++block)
            expectFactor(reference(kWithHP, c.bands, freqs), "before the removal");
        auto* band = static_cast<CAudioProcess*>(split()->getBands()[c.band]->process);
        ASSERT_TRUE(split()->skips(band)) << c.bands << " bands";
        band->removeProcess(CString("g"));
        expectFactor(c.factor, "without the band's gain");
        expectFactor(c.factor, "without the band's gain, next block");
        EXPECT_FALSE(split()->skips(band)) << "nothing left to skip to";
    }
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(Multiband, BandsRunAtAChangeAndAreSkippedAgainAfterIt)
{
    harness("split.hp");
    const std::vector<double> freqs{500, 2000, 4000};
    // A stage that sends its format again stops publishing past the band it feeds; a crossover that
    // moves rebuilds the split. Either way the band runs at that block, and is skipped again once
    // its producer publishes into its own record again.
    struct Case
    {
        int bands;
        int32_t band;
        bool moveCrossover;
    } cases[] = {{3, 0, false}, {3, 1, false}, {3, 2, false}, {2, 1, true}, {1, 0, true}};
    for (const Case& c : cases)
    {
        char what[80];
        std::snprintf(what, sizeof(what), "band %d of %d, %s", c.band, c.bands,
                      c.moveCrossover ? "crossover moved" : "stage format sent again");
        setValues("plugin.modMain.mb.freq", freqs);
        setParam("plugin.modMain.mb.count", c.bands);
        for (int block = 0; block < 3; ++block)
            expectFactor(reference(kWithHP, c.bands, freqs), what);
        const SMultibandBand* band = split()->getBands()[c.band];
        ASSERT_TRUE(split()->skips(band->process)) << what;
        std::vector<double> moved = freqs;
        if (c.moveCrossover)
        {
            moved[0] = 700;
            setValues("plugin.modMain.mb.freq", moved);
        }
        else
        {
            // The band's producer: its own LP stage, or the HP stage of the band before.
            const SMultibandBand* feeding = c.band == c.bands - 1 ? split()->getBands()[c.band - 1] : band;
            CAudioProcessBase* stage = c.band == c.bands - 1 ? feeding->hp[0] : feeding->lp[0];
            static_cast<CAudioProcessTerminalBase*>(stage)->requestOutputRefresh();
        }
        expectFactor(reference(kWithHP, c.bands, moved), what);
        EXPECT_FALSE(split()->skips(band->process)) << what << ": the block of the change";
        for (int block = 0; block < 2; ++block)
            expectFactor(reference(kWithHP, c.bands, moved), what);
        EXPECT_TRUE(split()->skips(band->process)) << what << ": two blocks later";
    }
    EXPECT_TRUE(drainLog().empty());
}

TEST_F(Multiband, StagesThatCannotBeMadeAreLeftOutOfTheChain)
{
    const std::vector<double> f{500, 2000, 4000};
    // The LP stage refuses its init: band 0 gets nothing, band 1 still hears the HP stage.
    harness("split.lp-init-fails");
    expectFactor(kGains[1] * (1 - splitShare(f[0])), "LP init fails");
    std::vector<std::string> log = drainLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("test host refuses to start"), std::string::npos) << log[0];
    graph.reset();

    // No HP stage can be made: the later bands are fed from the input instead.
    harness("split.hp-create-fails");
    setParam("plugin.modMain.mb.count", 3);
    expectFactor(kGains[0] * splitShare(f[0]) + kGains[1] * splitShare(f[1]) + kGains[2], "HP create fails");
    EXPECT_FALSE(drainLog().empty());
    setParam("plugin.modMain.mb.count", 1);
    expectFactor(kGains[0], "back to one band");
}

TEST_F(Multiband, PassThroughPortsReachEveryBandUnfiltered)
{
    auto* mb = dynamic_cast<CAudioProcessMB*>(make("split.pt"));
    ASSERT_NE(mb, nullptr);
    SAudioChannel ch[1];
    ch[0].channel = 0;
    for (int32_t port : {0, 1, 2})
    {
        SAudioLink* link = CAudioProcessBase::addInputLink(mb, port, 0);
        ASSERT_NE(link, nullptr);
        CAudioPortFormat::update(link, ch, 1, 44100.0);
    }
    mb->updatePortFormats();
    mb->formatChanged = 1;
    mb->paramsForced = 1;
    mb->runUpdate();
    ASSERT_EQ(mb->getBands().count(), 2);
    auto targetsOf = [&](int32_t port)
    {
        std::vector<CAudioProcessBase*> targets;
        for (const SAudioPassLink& l : mb->getInputPort(port)->passLinks)
            targets.push_back(l.target);
        return targets;
    };
    const SMultibandBand* b0 = mb->getBands()[0];
    const SMultibandBand* b1 = mb->getBands()[1];
    // Port 1 is listed: straight to both band processes. Ports 0 and 2 go through the stages of band 0.
    EXPECT_EQ(targetsOf(1), (std::vector<CAudioProcessBase*>{b0->process, b1->process}));
    for (int32_t port : {0, 2})
        EXPECT_EQ(targetsOf(port), (std::vector<CAudioProcessBase*>{b0->hp[port], b0->lp[port]})) << port;
    EXPECT_EQ(b0->lp.count(), 3);
    EXPECT_EQ(b0->lp[1], nullptr);
    // The last band has no stages of its own.
    EXPECT_EQ(b1->lp.count() + b1->hp.count(), 0);
}

TEST_F(Multiband, InitErrors)
{
    struct Case
    {
        const char* path;
        const char* message;
    } cases[] = {
        {"split.no-freq", "No 'multiband-freq-param' attribute defined."},
        {"split.no-count", "No 'multiband-count-param' attribute defined."},
        {"split.no-lp", "multiband-lp"},
    };
    CString name("t");
    for (const Case& c : cases)
    {
        CAudioProcessBase* p = nullptr;
        CError* e = graphDef(c.path)->createProcess(&p, &name, &context, 0, 0,
                                                    qrvAudioBufferPoolGetSlot(pool, 0), false, false);
        ASSERT_NE(e, nullptr) << c.path;
        EXPECT_NE(std::string(qrvErrorText(e).data8()).find(c.message), std::string::npos)
            << qrvErrorText(e).data8();
        qrvFreeError(e);
        delete p;
    }
}

} // namespace
} // namespace qrvtest
