// The generators of the configured tree: designs through the real kernels against the design formulas
// in long double, the gains the designs promise, frequency sweeps up to and past half the rate, arrays,
// serial chains, the per-pool workspace and the init errors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/DCDAW/DCDAWFilters.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Filters/CAudioFilterHBFGen.h"
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"
#include "Audio/Filters/CAudioFilterMagnusGen.h"
#include "Audio/Filters/CAudioFilterRBJGen.h"
#include "Audio/Filters/CAudioFilterSerialGen.h"
#include "Core/CError.h"
#include "FilterTestSupport.h"
#include "tests/Audio/Graph/GraphHarness.h"
#include "tests/Audio/ParamTestSupport.h"

namespace qrvtest
{
namespace
{

// Looks a configured object up by its full path in the tree the tests share. A missing path and an
// object of another class both end as null and a recorded failure; the test runs on, so a caller
// that dereferences the result relies on the path being right.
template <class T> T* object(const char* path)
{
    auto* o = dynamic_cast<T*>(graphTree()->findObject(CString(path)));
    EXPECT_NE(o, nullptr) << path;
    return o;
}

CAudioFilterGen* gen(const char* name)
{
    return object<CAudioFilterGen>((std::string("audio.flt.") + name).c_str());
}

// ---- Cookbook biquads --------------------------------------------------------------------------

struct SRBJCase
{
    int type;
    // How bw and gain are read: isQ takes bw as Q, isType2 takes it as a bandwidth without the w0
    // / sin w0 correction, isGainQ takes Q from gain and overrules isQ, and with none of these set
    // bw is a bandwidth in octaves. isInverted negates the numerator of types 0 and 1 and leaves
    // the rest alone.
    bool isQ, isType2, isGainQ, isInverted;
};

/// The cookbook design in long double: b0, b1, b2, a0, a1, a2.
std::vector<long double> cookbook(const SRBJCase& c, long double fs, long double f, long double gain,
                                  long double bw)
{
    // A is the square root of the gain because a peak applies it twice, as A in the numerator and
    // 1 / A in the denominator: gain 2 gives A = 1.414, and type 6 reaches A x A = 2 at f.
    const long double w0 = 2 * kPiL * f / fs, sn = std::sin(w0), cs = std::cos(w0), A = std::sqrt(gain);
    long double alpha, S, Q;
    if (c.isGainQ || c.isQ)
    {
        // With isGainQ the gain has two jobs, as Q here and still as the source of A above. S
        // equals 2 alpha sqrt(A) in this branch as well, written with sn / Q in place of 2 alpha.
        Q = c.isGainQ ? gain : bw;
        alpha = sn / (2 * Q);
        S = std::sqrt(A) * sn / Q;
    }
    else
    {
        Q = bw;
        long double x = bw * std::log(2.0L) / 2;
        // With f = 3000 at 48000 Hz, w0 = 0.3927 and sn = 0.3827, so the correction is 1.026; bw =
        // 0.8 gives x = 0.2845 and alpha = 0.1104, against 0.1075 for the type2 form. Towards half
        // the rate sn goes to 0 and the correction grows without bound.
        if (!c.isType2) x *= w0 / sn;
        alpha = sn * std::sinh(x);
        S = 2 * alpha * std::sqrt(A);
    }
    const long double a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
    const long double inv = c.isInverted && c.type <= 1 ? -1 : 1;
    switch (c.type)
    {
    case 0:
        return {inv * (1 - cs) / 2, inv * (1 - cs), inv * (1 - cs) / 2, a0, a1, a2};
    case 1:
        return {inv * (1 + cs) / 2, -inv * (1 + cs), inv * (1 + cs) / 2, a0, a1, a2};
    case 2:
        // At w0 the denominator reduces to alpha (1 - z^-2), so this band-pass peaks at 1; type 3
        // has sn / 2 in place of alpha and peaks at sn / (2 alpha), which is Q when alpha came
        // from a Q.
        return {alpha, 0, -alpha, a0, a1, a2};
    case 3:
        return {sn / 2, 0, -sn / 2, a0, a1, a2};
    case 4:
        return {1, -2 * cs, 1, a0, a1, a2};
    case 5:
        return {1 - alpha, -2 * cs, 1 + alpha, a0, a1, a2};
    case 6:
        return {1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A};
    case 7:
        // At 0 Hz the numerator sums to 4 A^2 (1 - cs) and the denominator to 4 (1 - cs), so the
        // low end has gain A^2 = gain. Type 8 swaps the signs of the cs terms and puts the shelf
        // at the high end.
        return {A * ((A + 1) - (A - 1) * cs + S), 2 * A * ((A - 1) - (A + 1) * cs),
                A * ((A + 1) - (A - 1) * cs - S), (A + 1) + (A - 1) * cs + S,
                -2 * ((A - 1) + (A + 1) * cs),    (A + 1) + (A - 1) * cs - S};
    case 8:
        return {A * ((A + 1) + (A - 1) * cs + S), -2 * A * ((A - 1) + (A + 1) * cs),
                A * ((A + 1) + (A - 1) * cs - S), (A + 1) - (A - 1) * cs + S,
                2 * ((A - 1) - (A + 1) * cs),     (A + 1) - (A - 1) * cs - S};
    case 9:
        // cs^2 + sn^2 is 1, so the poles sit at radius Q and angle w0. The recursion decays only
        // while Q is below 1: bw = 0.8 qualifies, a gain of 2 taken as Q does not.
        return {Q * Q, -2 * Q * cs, cs * cs + sn * sn, 1, -2 * Q * cs, Q * Q * (cs * cs + sn * sn)};
    default:
        return {-cs, 2, -cs, a0, a1, a2};
    }
}

std::unique_ptr<CAudioFilterRBJGen> makeRBJ(const SRBJCase& c)
{
    auto g = std::make_unique<CAudioFilterRBJGen>();
    g->type = c.type;
    g->isQ = c.isQ;
    g->isType2 = c.isType2;
    g->isGainQ = c.isGainQ;
    g->isInverted = c.isInverted;
    return g;
}

/// Checks the kernel's impulse response of spec against `expect` at a spread of frequencies, and
/// returns the measured magnitudes at 0, freq and half the rate.
template <class F>
std::vector<long double> checkResponse(const SAudioFilterSpec& spec, double fs, double f, F expect,
                                       const std::string& what, size_t length = 1 << 14)
{
    // This rig runs the stages, but the routines in spec belong to the pool it was generated with,
    // so the caller must keep that pool alive.
    CStageRig rig;
    rig.init(spec, fs);
    const std::vector<double> h = rig.run(spec, impulse(length));
    // The transform over these samples stands for the endless response only if the rest is
    // negligible. Two samples are checked because a response can be zero at every other sample.
    const long double tail = std::fabs(h[length - 1]) + std::fabs(h[length - 2]);
    EXPECT_LT(tail, 1e-13L) << what << ": the response must have decayed";
    // The first three entries are fixed in this order, since callers read at[0], at[1] and at[2];
    // the loop adds the inner multiples of pi / 12 after them.
    std::vector<long double> ws = {0, 2 * kPiL * f / fs, kPiL};
    for (int k = 1; k < 12; ++k)
        ws.push_back(kPiL * k / 12);
    std::vector<long double> at;
    for (long double w : ws)
    {
        const long double got = dtftMag(h, w), want = expect(w);
        EXPECT_NEAR(double(got), double(want), 1e-9 * (1.0 + double(want))) << what << " at w=" << double(w);
        at.push_back(got);
    }
    return at;
}

TEST(FilterGenRBJ, EveryTypeAndSwitchMatchesTheCookbookThroughItsKernel)
{
    const double fs = 48000, f = 3000, gain = 2.0, bw = 0.8;
    std::vector<SRBJCase> cases;
    for (int t = 0; t < 11; ++t)
        for (int form = 0; form < 4; ++form)
            if (t != 9 || form != 3) // a pole radius of "gain" = 2 is outside the design's domain
                cases.push_back({t, form == 1, form == 2, form == 3, false});
    // checkResponse compares magnitudes, which carry no sign, so these three cases show that the
    // inverted switch changes nothing else; the next test looks at the sign itself.
    cases.push_back({0, true, false, false, true});
    cases.push_back({1, false, false, false, true});
    cases.push_back({7, false, false, false, true});
    for (const SRBJCase& c : cases)
    {
        const std::string what = "type " + std::to_string(c.type) + (c.isQ ? " q" : "") +
                                 (c.isType2 ? " type2" : "") + (c.isGainQ ? " gain-q" : "") +
                                 (c.isInverted ? " inverted" : "");
        const auto g = makeRBJ(c);
        CStageRig rig;
        CFilterValues v{{"freq", f}, {"gain", gain}, {"bw", bw}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        g->generate(&spec, &p, &rig.pool, fs);
        ASSERT_EQ(spec.stages.count(), 1) << what;
        ASSERT_EQ(spec.stages[0]->coeffs1.count(), 3);
        ASSERT_EQ(spec.stages[0]->coeffs2.count(), 2);
        const std::vector<long double> d = cookbook(c, fs, f, gain, bw);
        const std::vector<long double> at = checkResponse(
            spec, fs, f, [&](long double w) { return biquadMag(d[0], d[1], d[2], d[3], d[4], d[5], w); },
            what);
        // The promised gains.
        if (c.type == 0)
        {
            EXPECT_NEAR(double(at[0]), 1.0, 1e-9) << what;
        }
        if (c.type == 0)
        {
            EXPECT_NEAR(double(at[2]), 0.0, 1e-9) << what;
        }
        if (c.type == 1)
        {
            EXPECT_NEAR(double(at[0]), 0.0, 1e-9) << what;
        }
        if (c.type == 1)
        {
            EXPECT_NEAR(double(at[2]), 1.0, 1e-9) << what;
        }
        if (c.type == 4)
        {
            EXPECT_NEAR(double(at[1]), 0.0, 1e-6) << what;
        }
        if (c.type == 6)
        {
            EXPECT_NEAR(double(at[1]), gain, 1e-9) << what;
        }
        if (c.type == 7 || c.type == 8)
        {
            EXPECT_NEAR(double(at[c.type == 7 ? 0 : 2]), gain, 1e-9) << what;
            EXPECT_NEAR(double(at[c.type == 7 ? 2 : 0]), 1.0, 1e-9) << what;
        }
        if (c.type == 5 || c.type == 9)
        {
            for (long double m : at)
                EXPECT_NEAR(double(m), c.type == 9 ? double(at[0]) : 1.0, 1e-9) << what << ": all-pass";
        }
    }
}

TEST(FilterGenRBJ, UnityGainShelvesAndPeaksAreFlatAndSwitchesTakeTheirPlaces)
{
    for (int t : {6, 7, 8})
    {
        SRBJDesign d;
        ASSERT_TRUE(makeRBJ({t, false, false, false, false})->design(1000, 1.0, 1.0, 44100, d));
        EXPECT_DOUBLE_EQ(d.b0, d.a0) << t;
        EXPECT_DOUBLE_EQ(d.b1, d.a1) << t;
        EXPECT_DOUBLE_EQ(d.b2, d.a2) << t;
    }
    // "is-gain-q" wins over "is-q"; "is-inverted" leaves a shelf alone.
    SRBJDesign both, gainQ, shelf, shelfInv;
    // gain 0.9 and bw 3.0 differ so that the result tells which one became Q: alpha is sin w0 /
    // 1.8 from the gain and would be sin w0 / 6 from bw.
    ASSERT_TRUE(makeRBJ({0, true, false, true, false})->design(1000, 0.9, 3.0, 44100, both));
    ASSERT_TRUE(makeRBJ({0, false, false, true, false})->design(1000, 0.9, 3.0, 44100, gainQ));
    EXPECT_EQ(both.alpha, gainQ.alpha);
    EXPECT_EQ(both.Q, 0.9);
    ASSERT_TRUE(makeRBJ({8, false, false, false, false})->design(1000, 2.0, 1.0, 44100, shelf));
    ASSERT_TRUE(makeRBJ({8, false, false, false, true})->design(1000, 2.0, 1.0, 44100, shelfInv));
    EXPECT_EQ(shelf.b0, shelfInv.b0);
    // The low-pass kernel runs the negated b0 of an inverted low-pass: the whole response flips.
    CStageRig rig;
    CFilterValues v{{"freq", 2000.0}, {"gain", 1.0}, {"bw", 0.7}};
    SAudioFilterParams p = v.params();
    SAudioFilterSpec plain, inverted;
    makeRBJ({0, true, false, false, false})->generate(&plain, &p, &rig.pool, 44100);
    makeRBJ({0, true, false, false, true})->generate(&inverted, &p, &rig.pool, 44100);
    ASSERT_EQ(inverted.stages.count(), 1);
    EXPECT_STREQ(inverted.stages[0]->routines->process->name, "DCDAW_fltbiqlp");
    CStageRig a, b;
    a.init(plain, 44100);
    b.init(inverted, 44100);
    const std::vector<double> ya = a.run(plain, impulse(256)), yb = b.run(inverted, impulse(256));
    // Equality holds without a tolerance because negating the numerator flips signs and leaves the
    // rounding of each step as it was.
    for (size_t i = 0; i < ya.size(); ++i)
        ASSERT_EQ(ya[i], -yb[i]) << i;
}

// ---- Magnus ------------------------------------------------------------------------------------

TEST(FilterGenMagnus, TheSixTypesKeepTheirPrescribedGainsThroughTheKernel)
{
    const double fs = 44100;
    struct SCase
    {
        int type;
        double freq, gain, bw;
        double designedAt = 1.0; // solver B moves a frequency near a quarter of the rate by 0.99
    };
    // 11025 Hz is exactly a quarter of 44100 Hz and is designed at 0.99 of it, 10914.75 Hz. The
    // last three rows use gain 1, for which the expectation below is 0.999.
    const std::vector<SCase> cases = {
        {0, 1000, 2.0, 1.0},  {0, 5000, 0.25, 2.5}, {1, 1000, 2.0, 1.0},  {1, 11025, 3.0, 1.0, 0.99},
        {1, 5000, 0.25, 2.5}, {2, 1000, 2.0, 1.0},  {2, 5000, 0.25, 2.5}, {3, 1000, 1.5, 1.0},
        {4, 3000, 1.0, 1.0},  {5, 3000, 1.0, 1.0},  {0, 1000, 1.0, 1.0},  {1, 1000, 1.0, 1.0},
        {2, 1000, 1.0, 1.0},
    };
    for (const SCase& c : cases)
    {
        const std::string what = "type " + std::to_string(c.type) + " at " + std::to_string(c.freq);
        CAudioFilterMagnusGen g;
        g.type = c.type;
        SMagnusCoeffs raw;
        // raw is the generator's own design, so the response check below proves that generate()
        // and the kernel carry it unchanged, not that it is right; the prescribed gains at the end
        // check the design itself.
        ASSERT_TRUE(g.design(c.freq, c.gain, c.bw, fs, raw));
        CStageRig rig;
        CFilterValues v{{"freq", c.freq}, {"gain", c.gain}, {"bw", c.bw}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        g.generate(&spec, &p, &rig.pool, fs);
        ASSERT_EQ(spec.stages.count(), 1) << what;
        EXPECT_STREQ(spec.stages[0]->routines->process->name, "DCDAW_fltbiqcommon");
        std::vector<long double> at = checkResponse(
            spec, fs, c.freq,
            [&](long double w) { return biquadMag(raw.b0, raw.b1, raw.b2, raw.a0, raw.a1, raw.a2, w); },
            what);
        const double g1 = std::fabs(c.gain - 1.0) < 0.001 ? 0.999 : c.gain;
        if (c.designedAt != 1.0)
        {
            // at[1] was measured at c.freq, where a moved design does not have its prescribed
            // gain, so the response is taken again and measured at the moved frequency.
            CStageRig probe;
            probe.init(spec, fs);
            const std::vector<double> h = probe.run(spec, impulse(1 << 14));
            at[1] = dtftMag(h, 2 * kPiL * c.freq * c.designedAt / fs);
        }
        // Types 0 to 2 leave 0 Hz at gain 1 and reach the wanted gain at freq; types 3 to 5 block
        // 0 Hz, and of these type 3 alone follows the gain, 1.5 in its row.
        if (c.type <= 2)
        {
            EXPECT_NEAR(double(at[0]), 1.0, 1e-9) << what;
            EXPECT_NEAR(double(at[1]), g1, 1e-6) << what;
        }
        else
        {
            EXPECT_NEAR(double(at[0]), 0.0, 1e-9) << what;
            EXPECT_NEAR(double(at[1]), c.type == 3 ? c.gain : 1.0, 1e-6) << what;
        }
    }
}

// ---- First order -------------------------------------------------------------------------------

TEST(FilterGenLPHP1, TheThreeTypesMatchTheirFormulaAndGainsAtFreq)
{
    struct SCase
    {
        int type;
        double freq, fs;
    };
    for (const SCase& c : std::vector<SCase>{{0, 1000, 44100},
                                             {1, 1000, 44100},
                                             {2, 1000, 44100},
                                             {0, 22050, 44100},
                                             {1, 300, 96000},
                                             {2, 15000, 48000}})
    {
        const std::string what = "type " + std::to_string(c.type) + " at " + std::to_string(c.freq);
        CAudioFilterLPHP1Gen g;
        g.type = c.type;
        CStageRig rig;
        CFilterValues v{{"freq", c.freq}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        g.generate(&spec, &p, &rig.pool, c.fs);
        ASSERT_EQ(spec.stages.count(), 1) << what;
        const long double w0 = 2 * kPiL * c.freq / c.fs, cs = std::cos(w0);
        // k1 solves for a low-pass magnitude of sqrt(0.5) at w0, and m = k1 - 1 puts the pole at 1
        // - k1, so the gain at 0 Hz is k1 / (1 + m) = 1. At half the rate cs = -1 and k1 = -2 +
        // sqrt(8) = 0.828.
        const long double k1 = cs - 1 + std::sqrt((2 - cs) * (2 - cs) - 1), m = k1 - 1;
        auto hp = [&](long double w)
        {
            const cld z1 = std::polar(1.0L, -w);
            return std::abs((1 - k1) * (1.0L - z1) / (1.0L + m * z1));
        };
        auto expect = [&](long double w) -> long double
        {
            if (c.type == 0) return std::abs(cld(k1) / (1.0L + m * std::polar(1.0L, -w)));
            if (c.type == 1) return hp(w);
            // Type 2 is the type 1 response scaled to a fixed magnitude at freq: at 1000 Hz and
            // 44100 Hz the plain high-pass gives 0.659 there, so the factor is 0.708 / 0.659,
            // about 1.07.
            return hp(w) * 0.7079457843841379L / hp(w0);
        };
        const std::vector<long double> at = checkResponse(spec, c.fs, c.freq, expect, what, 1 << 15);
        const double atFreq[3] = {std::sqrt(0.5), double(hp(w0)), 0.7079457843841379};
        EXPECT_NEAR(double(at[1]), atFreq[c.type], 1e-9) << what;
        if (c.type == 0 && c.freq * 2 == c.fs)
        {
            EXPECT_NEAR(double(k1), 2 * std::sqrt(2.0) - 2, 1e-15);
        }
    }
    // About 0.659 for the plain high-pass at 1000 Hz and 44100 Hz.
    const long double w0 = 2 * kPiL * 1000 / 44100, cs = std::cos(w0);
    const long double k1 = cs - 1 + std::sqrt((2 - cs) * (2 - cs) - 1);
    const cld z1 = std::polar(1.0L, -w0);
    EXPECT_NEAR(double(std::abs((1 - k1) * (1.0L - z1) / (1.0L + (k1 - 1) * z1))), 0.659, 0.001);
}

// ---- Sweeps and refusals -----------------------------------------------------------------------

TEST(FilterGenSweep, NoDesignEverHandsOnANonFiniteCoefficient)
{
    const double fs = 44100;
    // gens holds plain pointers for the loops and owned keeps the objects alive. Moving a
    // unique_ptr does not move its object, so the pointer taken from get() before the move stays
    // valid.
    std::vector<std::pair<std::string, const CAudioFilterGen*>> gens;
    std::vector<std::unique_ptr<CAudioFilterGen>> owned;
    for (int t = 0; t < 11; ++t)
        for (int form = 0; form < 4; ++form)
        {
            auto g = makeRBJ({t, form == 1, form == 2, form == 3, false});
            gens.push_back({"rbj " + std::to_string(t) + "/" + std::to_string(form), g.get()});
            owned.push_back(std::move(g));
        }
    for (int t = 0; t < 6; ++t)
    {
        auto g = std::make_unique<CAudioFilterMagnusGen>();
        g->type = t;
        gens.push_back({"magnus " + std::to_string(t), g.get()});
        owned.push_back(std::move(g));
    }
    for (int t = 0; t < 3; ++t)
    {
        auto g = std::make_unique<CAudioFilterLPHP1Gen>();
        g->type = t;
        gens.push_back({"lphp1 " + std::to_string(t), g.get()});
        owned.push_back(std::move(g));
    }
    const double half = fs / 2;
    struct SFreq
    {
        double f;
        bool designed; // false: must give no stage
    };
    // Half the rate itself is still a legal frequency: nextafter gives the next double above
    // 22050, and that must already be refused, as must 0, a negative value and NaN.
    const std::vector<SFreq> freqs = {{fs / 4, true},       {half * (1 - 1e-9), true},
                                      {half, true},         {std::nextafter(half, 1e9), false},
                                      {half * 1.01, false}, {0.0, false},
                                      {-100.0, false},      {std::nan(""), false}};
    std::vector<double> noise(4096);
    // A fixed linear congruential sequence, so each run feeds the same noise. Unsigned overflow
    // wraps by definition; dropping the low 8 bits leaves 24, and dividing by 2^24 and taking off
    // 0.5 gives values from -0.5 up to but not including 0.5.
    uint32_t seed = 1;
    for (double& x : noise)
        x = double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5;
    for (const auto& [name, g] : gens)
        for (const SFreq& sf : freqs)
            for (double bw : {0.3, 2.5, 7.0})
            {
                const std::string what = name + " freq " + std::to_string(sf.f) + " bw " + std::to_string(bw);
                CStageRig rig;
                CFilterValues v{{"freq", sf.f}, {"gain", 2.0}, {"bw", bw}};
                SAudioFilterParams p = v.params();
                SAudioFilterSpec spec;
                g->generate(&spec, &p, &rig.pool, fs);
                if (!sf.designed)
                {
                    EXPECT_EQ(spec.stages.count(), 0) << what;
                    continue;
                }
                ASSERT_LE(spec.stages.count(), 1) << what;
                // A legal frequency may still end without a stage; what the test forbids is a
                // stage holding an infinity or a NaN.
                if (spec.stages.count() == 0) continue;
                for (double c : spec.stages[0]->coeffs1)
                    ASSERT_TRUE(std::isfinite(c)) << what;
                for (double c : spec.stages[0]->coeffs2)
                    ASSERT_TRUE(std::isfinite(c)) << what;
                // rfind from position 0 is a starts-with test. A pole radius of bw = 2.5 or gain =
                // 2.0 makes the output grow until it overflows, so the noise run would tell
                // nothing about the design.
                if (name.rfind("rbj 9/", 0) == 0) continue; // pole radius from bw or gain: may exceed 1
                rig.init(spec, fs);
                for (double y : rig.run(spec, noise))
                    ASSERT_FALSE(std::isnan(y)) << what;
            }
    // Designs that half the rate must still give: the Q forms, solvers A and B, and the mended forms.
    for (const char* name : {"lp2_rbj_q", "hp2_rbj_q", "peak_magnusB", "lp1", "hp1"})
    {
        CFilterValues v{{"freq", half}, {"gain", 2.0}, {"bw", 0.7}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        // No pool is passed: the coefficients are still designed and the routines stay unset,
        // which is enough to count stages.
        gen(name)->generate(&spec, &p, nullptr, fs);
        EXPECT_EQ(spec.stages.count(), 1) << name;
    }
    for (int t : {2, 5})
    {
        CAudioFilterMagnusGen g;
        g.type = t;
        CFilterValues v{{"freq", half}, {"gain", 2.0}, {"bw", 1.0}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        g.generate(&spec, &p, nullptr, fs);
        EXPECT_EQ(spec.stages.count(), 1) << "solver O clamps just below half the rate, type " << t;
    }
    {
        // In the bandwidth form w0 / sin w0 would run away at exactly half the rate, where sin w0
        // is nothing but rounding error; at the clamped frequency the narrow bw of 0.1 has to give
        // a design.
        CFilterValues v{{"freq", half}, {"gain", 1.0}, {"bw", 0.1}};
        SAudioFilterParams p = v.params();
        SAudioFilterSpec spec;
        gen("lp2_rbj")->generate(&spec, &p, nullptr, fs);
        EXPECT_EQ(spec.stages.count(), 1) << "the bandwidth form clamps just below half the rate";
    }
}

TEST(FilterGenSweep, MissingValuesGiveNoStage)
{
    for (const char* name : {"lp2_rbj", "peak_magnusB", "lp1"})
        for (const CFilterValues& v :
             {CFilterValues{{"gain", 1.0}, {"bw", 1.0}}, CFilterValues{{"freq", 1000.0}}})
        {
            const bool firstOrder = std::string(name) == "lp1";
            SAudioFilterParams p = v.params();
            SAudioFilterSpec spec;
            gen(name)->generate(&spec, &p, nullptr, 44100);
            // lp1 needs freq alone, so the set holding just that value is enough for it and the
            // set without freq is not. The other two give no stage with either set. The condition
            // reads (firstOrder && size == 1) ? 1 : 0.
            EXPECT_EQ(spec.stages.count(), firstOrder && v.values.size() == 1 ? 1 : 0) << name;
        }
    // A name that maps past the values counts as missing.
    CFilterValues v{{"freq", 1000.0}};
    SAudioFilterParams p = v.params();
    // names still maps freq to index 0, but with count 0 that index lies outside the values.
    p.count = 0;
    SAudioFilterSpec spec;
    gen("lp1")->generate(&spec, &p, nullptr, 44100);
    EXPECT_EQ(spec.stages.count(), 0);
}

// ---- Half-band ---------------------------------------------------------------------------------

/// The half-band filter as written: rings of four, two-sample reads at pos, writes at pos + 2.
std::vector<double> halfBandScalar(const std::vector<double>& a, const std::vector<double>& b,
                                   const std::vector<double>& in)
{
    const size_t n = a.size();
    // Ring j + 1 is both the output history of section j and the input history of section j + 1,
    // which is why n sections need n + 1 rings.
    std::vector<std::vector<double>> ra(n + 1, std::vector<double>(4)), rb = ra;
    double carry = 0;
    int pos = 3;
    std::vector<double> out;
    for (double x : in)
    {
        auto branch = [&](const std::vector<double>& c, std::vector<std::vector<double>>& r)
        {
            double u = x;
            for (size_t j = 0; j < n; ++j)
            {
                // The all-pass y = c (x - y[-2]) + x[-2], or (c + z^-2) / (1 + c z^-2). pos falls
                // by one per sample, so a value written at pos + 2 is read two samples later: the
                // first sample has pos 3 and writes slot 1, and pos is 1 at the third.
                const double y = c[j] * (u - r[j + 1][size_t(pos)]) + r[j][size_t(pos)];
                r[j][size_t((pos + 2) % 4)] = u;
                u = y;
            }
            r[n][size_t((pos + 2) % 4)] = u;
            return u;
        };
        const double ya = branch(a, ra);
        out.push_back(0.5 * (ya + carry));
        // carry is replaced after the output is formed, so the b branch arrives one sample late.
        // That delay is the z^-1 in 0.5 (A(z^2) + z^-1 B(z^2)); without it the two branches would
        // no longer cancel at half the rate.
        carry = branch(b, rb);
        pos = (pos + 3) % 4;
    }
    return out;
}

TEST(FilterGenHBF, BothListsMatchTheAllPassPairAndTheScalarFilterBitForBit)
{
    struct SCase
    {
        const char* name;
        int n;
        const char* process;
        uint32_t stateBytes;
    };
    for (const SCase& c :
         {SCase{"hbf159t12", 5, "DCDAW_flthbf10", 480}, SCase{"hbf151t8", 4, "DCDAW_flthbf8", 400}})
    {
        const auto* g = object<CAudioFilterHBFGen>((std::string("audio.flt.") + c.name).c_str());
        ASSERT_EQ(g->a.count(), c.n);
        ASSERT_EQ(g->b.count(), c.n);
        CStageRig rig;
        SAudioFilterSpec spec;
        g->generate(&spec, nullptr, &rig.pool, 0.0);
        ASSERT_EQ(spec.stages.count(), 1);
        EXPECT_STREQ(spec.stages[0]->routines->process->name, c.process);
        EXPECT_EQ(spec.stages[0]->routines->update, spec.stages[0]->routines->init);
        EXPECT_EQ(spec.stages[0]->routines->stateBytes, c.stateBytes);
        const std::vector<double> a(g->a.begin(), g->a.end()), b(g->b.begin(), g->b.end());
        // z2 stands for z^-2. At z2 = 1 a factor is (c + 1) / (1 + c) = 1, so at 0 Hz both
        // branches add to 1, and at half the rate the odd delay turns them against each other and
        // the sum is 0.
        auto allpass = [](const std::vector<double>& cs, cld z2)
        {
            cld p = 1;
            for (double c2 : cs)
                p *= ((long double)c2 + z2) / (1.0L + (long double)c2 * z2);
            return p;
        };
        checkResponse(
            spec, 2.0, 0.25,
            [&](long double w)
            {
                const cld z1 = std::polar(1.0L, -w);
                return std::abs(0.5L * (allpass(a, z1 * z1) + z1 * allpass(b, z1 * z1)));
            },
            c.name);
        // Vector lanes against the scalar filter, on noise with a few blocks of different lengths.
        std::vector<double> noise(3000);
        uint32_t seed = 7;
        for (double& x : noise)
            x = double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5;
        rig.init(spec, 0.0);
        std::vector<double> got;
        size_t at = 0;
        // The blocks add up to the 3000 samples. Lengths such as 1 and 37 end in the middle of a
        // turn of the rings, so state lost or misplaced between calls would show.
        for (size_t len : {1u, 37u, 1000u, 1962u})
        {
            const std::vector<double> part(noise.begin() + long(at), noise.begin() + long(at + len));
            const std::vector<double> y = rig.run(spec, part);
            got.insert(got.end(), y.begin(), y.end());
            at += len;
        }
        // Equality is exact, so the vector kernel has to round like the scalar loop; a regrouped
        // sum could differ in the last bits and fail.
        EXPECT_EQ(got, halfBandScalar(a, b, noise)) << c.name;
        // First sample from a cleared state and a settled constant.
        rig.init(spec, 0.0);
        // From a cleared state each section returns c times its input and the delayed b branch
        // adds nothing yet, so the first output is half the product of the a list. Later the
        // sections have gain 1 for a constant and the output settles at 1.
        double prod = 0.5;
        for (double v : a)
            prod *= v;
        const std::vector<double> ones = rig.run(spec, std::vector<double>(4000, 1.0));
        EXPECT_DOUBLE_EQ(ones[0], prod);
        EXPECT_NEAR(ones.back(), 1.0, 1e-12);
    }
}

// ---- Arrays, serial chains, workspace ----------------------------------------------------------

TEST(FilterGenArray, ItemsAreFiledByIndexWithGapsDuplicatesAndNegatives)
{
    const auto* gappy = object<CAudioFilterGenArray>("audio.fltarray.gappy");
    // Pointers are compared: the array hands out the tree's own generators, not copies. A gap, an
    // index past the last item and a negative one give null.
    EXPECT_EQ(gappy->getGen(0), gen("lp1"));
    EXPECT_EQ(gappy->getGen(1), nullptr);
    EXPECT_EQ(gappy->getGen(2), gen("lp2_rbj")) << "the later item wins";
    EXPECT_EQ(gappy->getGen(3), nullptr);
    EXPECT_EQ(gappy->getGen(-1), nullptr);
    const auto* std_ = object<CAudioFilterGenArray>("audio.fltarray.std");
    const char* stdItems[] = {"bypass", "peak_magnusB", "ls_rbj", "hs_rbj", "lp2_rbj", "hp2_rbj"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std_->getGen(i), gen(stdItems[i])) << i;
    EXPECT_EQ(object<CAudioFilterGenArray>("audio.fltarray.hbf-oversample")->getGen(1), gen("hbf151t8"));
}

TEST(FilterGenSerial, AdjustListsPowersNestingAndRepeatedItems)
{
    const auto* adjusted = object<CAudioFilterSerialGen>("audio.fltcases.adjusted");
    ASSERT_EQ(adjusted->items.count(), 1);
    const CAudioFilterSerialGenItem* item = adjusted->items[0];
    ASSERT_EQ(item->adjust.count(), 2) << "the empty part is left out";
    // Factors go by position among the caller's values. The second part falls back to 1.0, which
    // changes nothing when multiplied in, whereas a half-band coefficient that does not parse
    // becomes 0.0.
    EXPECT_EQ(item->adjust[0], 2.0);
    EXPECT_EQ(item->adjust[1], 1.0) << "a part that does not parse";
    ASSERT_EQ(item->adjustPow.count(), 2);
    EXPECT_EQ(item->adjustPow[1], 2.0);

    auto design = [](const CAudioFilterGen* g, std::vector<std::pair<const char*, double>> vals)
    {
        CFilterValues v{};
        // The order of vals sets the indices and so decides which adjustment meets which value:
        // the chains below expect freq first and gain second.
        for (auto [n, x] : vals)
        {
            v.names.set(CString(n), int32_t(v.values.size()));
            v.values.push_back(x);
        }
        SAudioFilterParams p = v.params();
        auto spec = std::make_unique<SAudioFilterSpec>();
        g->generate(spec.get(), &p, nullptr, 48000);
        std::vector<std::vector<double>> out;
        for (const SAudioFilterStage* s : spec->stages)
        {
            EXPECT_EQ(s->routines, nullptr) << "no context, no routine set";
            std::vector<double> c(s->coeffs1.begin(), s->coeffs1.end());
            c.insert(c.end(), s->coeffs2.begin(), s->coeffs2.end());
            out.push_back(c);
        }
        return out;
    };
    const auto lp1At = [&](double f) { return design(gen("lp1"), {{"freq", f}})[0]; };
    EXPECT_EQ(design(adjusted, {{"freq", 1000}, {"gain", 3}}), std::vector<std::vector<double>>{lp1At(2000)});
    // Every item starts again from the caller's values: both lp1b stages sit at 1.55380476 x freq.
    const double lp1bFreq = 1000 * 1.55380476;
    // If the adjustments piled up from item to item, the second stage would sit at 1000 x
    // 1.5538^2, about 2414 Hz, instead of 1554 Hz.
    EXPECT_EQ(design(gen("lp1b"), {{"freq", 1000}}), (std::vector{lp1At(lp1bFreq), lp1At(lp1bFreq)}));
    EXPECT_EQ(design(gen("hp1b"), {{"freq", 1000}}).size(), 2u);
    // Nested: the inner chain sees 3 x freq and doubles it again; the second item a Q low-pass at half
    // freq. Adjustments go by position, not by name.
    const auto nested =
        design(object<CAudioFilterGen>("audio.fltcases.nested"), {{"freq", 1000}, {"gain", 3}, {"bw", 0.7}});
    const auto q = design(gen("lp2_rbj_q"), {{"freq", 500}, {"gain", 3}, {"bw", 0.7}});
    // 1000 x 3 x 2 = 6000 for the inner chain and 1000 x 0.5 = 500 for the Q low-pass, which also
    // shows that the second item did not start from 3000.
    EXPECT_EQ(nested, (std::vector{lp1At(6000), q[0]}));
    EXPECT_TRUE(design(object<CAudioFilterGen>("audio.fltcases.empty"), {{"freq", 1000}}).empty());
    EXPECT_TRUE(design(gen("bypass"), {{"freq", 1000}}).empty());
}

TEST(FilterGenWorkspace, OneWorkspacePerPoolSharedByEveryDesignAndDeletedWithThePool)
{
    CAudioBufferPool pool;
    qrvAudioBufferPoolInit(&pool);
    CFilterValues v{{"freq", 1000.0}, {"gain", 2.0}, {"bw", 1.0}};
    SAudioFilterParams p = v.params();
    SAudioFilterSpec a, b;
    gen("lp2_rbj")->generate(&a, &p, &pool, 44100);
    gen("lp2_rbj_q")->generate(&a, &p, &pool, 44100);
    gen("peak_magnusB")->generate(&b, &p, &pool, 44100);
    gen("ls_rbj")->generate(&b, &p, &pool, 44100);
    ASSERT_EQ(a.stages.count(), 2);
    ASSERT_EQ(b.stages.count(), 2);
    EXPECT_EQ(a.stages[0]->routines, a.stages[1]->routines) << "both low-pass numerators: set 12";
    EXPECT_EQ(b.stages[0]->routines, b.stages[1]->routines) << "both general: set 11";
    EXPECT_NE(a.stages[0]->routines, b.stages[0]->routines);
    ASSERT_EQ(pool.workspaces.count(), 1);
    auto* ws = dynamic_cast<CDCDAWFilterWorkspace*>(pool.workspaces.find(65535)->value);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->sets.count(), 2);
    // Stages point straight at the map's values, so entries must keep their address while further
    // sets are added. Once the pool is cleared below, the routines pointers in a and b refer to
    // deleted sets and neither spec may be run.
    EXPECT_EQ(&ws->sets.find(kFltSetBiqLP)->value, a.stages[0]->routines);
    qrvAudioBufferPoolClear(&pool);
    EXPECT_TRUE(pool.workspaces.empty());
}

// ---- Init errors -------------------------------------------------------------------------------

class FilterGenInit : public ::testing::Test
{
protected:
    // The probes are children of the shared tree, and gtest calls this even after a failed
    // assertion; left behind, they would still be there for later tests.
    void TearDown() override
    {
        for (CObject* o : made)
            o->destroy();
    }
    /// A new object under `parent` with the attributes; the first line of its init error or "".
    std::string make(CObject* parent, const char* tag, std::vector<std::pair<const char*, const char*>> attrs)
    {
        CObject* o = nullptr;
        CError* e = parent->addChild(CString(tag), CString("probe"), &o);
        // A child that could not be added is not recorded in made, so there is nothing to destroy
        // for it, but the indices into made then no longer match the rows of the table.
        if (e != nullptr) return message(e);
        made.push_back(o);
        // Attributes have to be set before init(), which checks them. An error from setting one is
        // freed and dropped, so the texts in the table must come from addChild() or init().
        for (auto [n, t] : attrs)
            qrvFreeError(o->setAttributeText(CString(n), CString(t), true));
        return message(o->init());
    }
    std::vector<CObject*> made;
};

TEST_F(FilterGenInit, BadAttributesAndPlacesAreRefusedWithTheirKeys)
{
    CObject* cases = graphTree()->findObject(CString("audio.fltcases"));
    ASSERT_NE(cases, nullptr);
    struct SCase
    {
        const char* tag;
        std::vector<std::pair<const char*, const char*>> attrs;
        const char* message; // "" = accepted, "?" = any error
    };
    // Rows at the limits show where the valid types end: 10 for the cookbook generator, 5 for
    // Magnus and 2 for first order. A list of bare commas counts as empty, since empty parts are
    // left out. The rows marked "?" lack a generator, name an array where a generator belongs, or
    // name a path that does not exist.
    const std::vector<SCase> table = {
        {"audio:fltgen-rbj", {{"type", "10"}}, ""},
        {"audio:fltgen-rbj", {{"type", "11"}}, "Invalid filter type '11' specified."},
        {"audio:fltgen-rbj", {{"type", "-1"}}, "Invalid filter type '-1' specified."},
        {"audio:fltgen-magnus", {{"type", "6"}}, "Invalid filter type '6' specified."},
        {"audio:fltgen-lphp1", {{"type", "3"}}, "Invalid filter type '3' specified."},
        {"audio:fltgen-lphp1", {{"type", "2"}}, ""},
        {"audio:fltgen-hbf", {{"a", ",,"}, {"b", "0.5"}}, "Not enough 'a' coefficients defined."},
        {"audio:fltgen-hbf", {{"a", "0.5"}}, "Not enough 'b' coefficients defined."},
        {"audio:fltgen-hbf",
         {{"a", "1,2,3,4,5"}, {"b", "1,2,3,4"}},
         "Coefficient count should match in 'a' and 'b' coefficient lists."},
        {"audio:fltgen-hbf",
         {{"a", "1,2,3,4,5,6,7,8,9"}, {"b", "1,2,3,4,5,6,7,8,9"}},
         "Too many coefficients: at most 8 per list are supported."},
        {"audio:fltgen-hbf", {{"a", "1,2,3,4,5,6,7,8"}, {"b", "1,2,3,4,5,6,7,x"}}, ""},
        {"audio:fltgen-array-item",
         {{"fltgen", "shared::audio.flt.lp1"}},
         "CAudioFilterGenArray class parent expected."},
        {"audio:fltgen-serial-item", {{"fltgen", "shared::audio.flt.lp1"}}, ""},
        {"audio:fltgen-serial-item", {}, "?"},
        {"audio:fltgen-serial-item", {{"fltgen", "shared::audio.fltarray.std"}}, "?"},
        {"audio:fltgen-serial-item", {{"fltgen", "shared::audio.flt.nothing"}}, "?"},
    };
    for (const SCase& c : table)
    {
        const std::string got = make(cases, c.tag, c.attrs);
        const std::string what =
            std::string(c.tag) + (c.attrs.empty() ? "" : std::string(" ") + c.attrs[0].second);
        if (std::string(c.message) == "?")
            EXPECT_FALSE(got.empty()) << what;
        else
            EXPECT_EQ(got, c.message) << what;
    }
    // A part that does not parse becomes 0.0: a plain two-sample delay section.
    auto* hbf = dynamic_cast<CAudioFilterHBFGen*>(made[10]);
    // Entry 10 is the eleventh row of the table, the one whose b list ends in x. A row inserted
    // above it, or a probe that could not be added, would shift the index.
    ASSERT_NE(hbf, nullptr);
    EXPECT_EQ(hbf->b[7], 0.0);
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

/// y ≈ A sin(wn) + B cos(wn) by least squares over y; returns amplitude and the rms of what is left.
std::pair<double, double> fitTone(const std::vector<double>& y, size_t from, double w)
{
    long double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < y.size(); ++n)
    {
        const long double s = std::sin(w * double(n)), c = std::cos(w * double(n));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    // The two normal equations are solved by Cramer's rule. det is zero when w is a multiple of
    // pi, where the sine vanishes at every sample, so the tone has to lie strictly between 0 and
    // half the rate.
    const long double det = ss * cc - sc * sc;
    const long double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
    long double r = 0;
    for (size_t n = from; n < y.size(); ++n)
    {
        const long double e = y[n] - A * std::sin(w * double(n)) - B * std::cos(w * double(n));
        r += e * e;
    }
    // The amplitude does not depend on phase, so the filters' phase shift does not count as an
    // error. from must be below y.size(), or the mean divides by zero.
    return {double(std::sqrt(A * A + B * B)), double(std::sqrt(r / (long double)(y.size() - from)))};
}

TEST(FilterGenHBF, AnOversamplingRoundTripReturnsATone)
{
    // Zero-stuff by 2 (x2 to keep the level), half-band, process at the doubled rate, half-band again
    // and keep every second sample: a tone inside the pass band comes back, shifted in phase, with
    // only stop-band leftovers of the images.
    for (const char* name : {"hbf159t12", "hbf151t8"})
        for (double f : {0.01, 0.1, 0.2})
        {
            const CAudioFilterGen* g = gen(name);
            CStageRig up, down;
            SAudioFilterSpec spec;
            g->generate(&spec, nullptr, &up.pool, 0.0);
            SAudioFilterSpec spec2;
            g->generate(&spec2, nullptr, &down.pool, 0.0);
            up.init(spec, 0.0);
            down.init(spec2, 0.0);
            const size_t n = 8192;
            std::vector<double> stuffed(2 * n, 0.0);
            for (size_t i = 0; i < n; ++i)
                stuffed[2 * i] = 2.0 * std::sin(2 * M_PI * f * double(i));
            // f is relative to the input rate: 0.2 becomes 0.1 of the doubled rate, its image lies
            // at 0.4, and the half-band filter splits at 0.25. The first pass removes the image,
            // and the second stands for the filter before decimation.
            const std::vector<double> high = down.run(spec2, up.run(spec, stuffed));
            std::vector<double> back(n);
            for (size_t i = 0; i < n; ++i)
                back[i] = high[2 * i];
            const auto [amp, rest] = fitTone(back, 2048, 2 * M_PI * f);
            const double tolerance = std::string(name) == "hbf159t12" ? 1e-7 : 1e-6;
            EXPECT_NEAR(amp, 1.0, tolerance) << name << " f " << f;
            EXPECT_LT(rest, tolerance) << name << " f " << f;
        }
}

} // namespace
} // namespace qrvtest

namespace qrvtest
{
namespace
{

TEST(FilterGenSerial, CrossoverPairsThroughTheKernelsSumToAnAllPass)
{
    // The product's band splits: second-order pairs with Q 0.5 and an inverted high-pass, fourth-order
    // pairs of two Q 0.7071 sections. Low-pass plus high-pass has unit magnitude everywhere and
    // each side is 6 dB down at freq.
    struct SCase
    {
        const char* array;
        double bw;
    };
    for (const SCase& c :
         {SCase{"audio.fltarray.lriley12", 0.5}, SCase{"audio.fltarray.lriley", 0.70710678118654752}})
    {
        const auto* arr = object<CAudioFilterGenArray>(c.array);
        const double fs = 48000, f = 2000;
        CFilterValues v{{"freq", f}, {"gain", 1.0}, {"bw", c.bw}};
        SAudioFilterParams p = v.params();
        std::vector<double> sum(1 << 14, 0.0);
        for (int side = 0; side < 2; ++side)
        {
            CStageRig rig;
            SAudioFilterSpec spec;
            arr->getGen(side)->generate(&spec, &p, &rig.pool, fs);
            ASSERT_EQ(spec.stages.count(), c.bw == 0.5 ? 1 : 2) << c.array;
            rig.init(spec, fs);
            const std::vector<double> h = rig.run(spec, impulse(sum.size()));
            // A second-order low-pass or high-pass has magnitude Q at freq: 0.5 directly for the
            // single section, and 0.7071 x 0.7071 = 0.5 for two in a row.
            EXPECT_NEAR(double(dtftMag(h, 2 * kPiL * f / fs)), 0.5, 1e-9) << c.array << " side " << side;
            // Samples are added, not magnitudes, so phase counts. The two sides of the
            // second-order pair are half a turn apart at freq and would cancel there without the
            // inverted high-pass; the fourth-order sides are in phase and add 0.5 + 0.5 = 1.
            for (size_t i = 0; i < h.size(); ++i)
                sum[i] += h[i];
        }
        for (int k = 0; k <= 24; ++k)
            EXPECT_NEAR(double(dtftMag(sum, kPiL * k / 24)), 1.0, 1e-9) << c.array << " at " << k << "/24";
    }
}

} // namespace
} // namespace qrvtest
