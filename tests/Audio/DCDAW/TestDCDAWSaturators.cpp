/*
 * Tests three saturator families (SatPX, SatThirdF, SatTanh) by running their routines on
 * hand-built call frames and comparing the results with long double formulas and with worked
 * numbers. A block of doubles carries the parameters and states between calls: the test writes any
 * inputs into its first elements, the init routine prepares the rest, and the process and
 * gain-only routines work from it. SatThirdF and SatTanh advance their states on the way, so
 * comparisons of two passes use two blocks set up alike; a reused block would start from where the
 * first pass ended.
 */
#include "Audio/DCDAW/DCDAWSaturators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Audio/DCDAW/CDCDAWCallFrame.h"
#include "Platform/PlatFloatMode.h"
#include "../Subnormal.h"

using namespace qrv;

namespace
{

using LD = long double;
constexpr double kDcdawFs = 44100.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds a frame without a pool or references and picks the argument layout from the record: a
// single buffer means the block alone, otherwise output, block and input in that order.
void call(const CDCDAWRoutine& r, double* out, double* block, const double* in, uint32_t n,
          double fs = kDcdawFs)
{
    CDCDAWCallFrame f{};
    f.record = &r;
    f.count = n;
    f.sampleRate = fs;
    if (r.bufferCount == 1)
        f.arguments[0] = block;
    else
    {
        f.arguments[0] = out;
        f.arguments[1] = block;
        f.arguments[2] = const_cast<double*>(in);
    }
    r.routine(&f);
}

std::vector<double> run(const CDCDAWRoutine& r, double* block, const std::vector<double>& in)
{
    std::vector<double> out(in.size());
    call(r, out.data(), block, in.data(), uint32_t(in.size()));
    return out;
}

std::vector<double> grid()
{
    // The divided values land on the joints of the SatPX curve once multiplied by the drive for
    // gain 1, 4.5 * 0.777778 = 3.500001: at 0.89907 the level with its sine term reaches 1.125 and
    // the arc starts, at 1.93258 the arc meets the line, and at 2.25 the sine term ends.
    std::vector<double> g = {
        0.0, -0.0, 1e-300, 0.25688, 0.89907 / 3.500001, 1.93258 / 3.500001, 2.25 / 3.500001,
        1.0, 1e6,  -1e6,   1e300};
    for (double x = -4.0; x <= 4.0; x += 1.0 / 512)
        g.push_back(x);
    return g;
}

using qrvtest::subnormal;

// ---- references written from the curves' definitions ----

LD satpxRefGain(LD drive, LD amount, LD x)
{
    // Returning early avoids 0 / 0 in the last line.
    if (x == 0) return 1;
    LD a = std::fabs(drive * x);
    if (a < 2.25L)
    {
        // The added term is zero at a = 0 and again at a = 2.25, where the sine's argument reaches
        // pi, so the level has no step at the cut.
        const LD s = std::sin(4 * 3.14159265358979323846264L * a / 9);
        a += 0.25L * s * s;
    }
    const LD d = a - 1.625L;
    const LD r = 0.5L + 1 / std::sqrt(2.0L);
    // Three pieces over d: 0 up to -0.5, an arc of radius r, then the line -d. At d = 0.35355 the
    // arc gives 0.85355 - 1.20711 = -0.35355, so it meets the line without a step.
    LD v = 0;
    if (d >= 1 / (2 * std::sqrt(2.0L)))
        v = -d;
    else if (d > -0.5L)
        v = std::sqrt(r * r - (d + 0.5L) * (d + 0.5L)) - r;
    return 1 + amount * v / a;
}

LD thirdRefGain(LD s, LD c)
{
    // The negated test also sends a not-a-number level to 3. That value ignores s, although for s
    // = 0.3 the formula below tends to 3 * 0.3 + 0.7 = 1.6 as c nears 0, so silence stands apart
    // from merely quiet input.
    if (!(c >= 1e-10L)) return 3;
    if (c >= 1) return 1 / c;
    return (s * ((c - 1) * (c - 1) * (c - 1) + 1) + (1 - s) * c) / c;
}

LD tanhRefGain(LD x)
{
    if (x == 0) return 1;
    const LD u = std::fabs(x);
    const LD s = 1 - 1 / (1 + u + u * u + u * u * u + (2.0L / 3) * u * u * u * u);
    return s / u;
}

LD dcdawOnePole(LD f, LD fs)
{
    // Step size c for z += (g - z) * c that puts the smoother's half-power point at f. For f = 100
    // and fs = 44100, k is 0.9998985 and the result 0.0141463.
    const LD k = std::cos(2 * 3.14159265358979323846264L * f / fs);
    return (k - 1) + std::sqrt((2 - k) * (2 - k) - 1);
}

struct SatPXBlock
{
    double b[16] = {};
    SatPXBlock(double gain, double amount)
    {
        // Init replaces the plain gain in b[0] with the drive, so the block has to be refilled
        // before another init.
        b[0] = gain;
        b[1] = amount;
        call(qrvDCDAWSatPXRoutines[kDCDAWSatInit], nullptr, b, nullptr, 0);
    }
};

struct ThirdBlock
{
    double b[11] = {};
    ThirdBlock(double gain, double freq, double s)
    {
        // After init the coefficients sit in b[4], b[6] and b[8], the states, starting at 1, in
        // b[5], b[7] and b[9], and the makeup gain in b[10].
        b[0] = gain;
        b[1] = freq;
        b[2] = s;
        call(qrvDCDAWSatThirdFRoutines[kDCDAWSatInit], nullptr, b, nullptr, 0);
    }
};

struct TanhBlock
{
    double b[8] = {};
    TanhBlock() { call(qrvDCDAWSatTanhRoutines[kDCDAWSatInit], nullptr, b, nullptr, 0); }
};

} // namespace

TEST(DCDAWSaturators, RecordRunsInOrder)
{
    struct Row
    {
        const CDCDAWRoutine* run;
        const char* names[4];
    } rows[] = {
        {qrvDCDAWSatPXRoutines, {"DCDAW_satpxc", "DCDAW_satpxi", "DCDAW_satpx", "DCDAW_satpxm"}},
        {qrvDCDAWSatThirdFRoutines,
         {"DCDAW_satthirdfc", "DCDAW_satthirdfi", "DCDAW_satthirdf", "DCDAW_satthirdfm"}},
        {qrvDCDAWSatTanhRoutines, {"DCDAW_sattanhc", "DCDAW_sattanhi", "DCDAW_sattanh", "DCDAW_sattanhm"}},
    };
    // Order and counts both matter: the other tests index these tables by constants, and call()
    // chooses its argument layout by bufferCount.
    for (const Row& row : rows)
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_STREQ(row.run[i].name, row.names[i]);
            EXPECT_EQ(row.run[i].bufferCount, i < 2 ? 1u : 3u);
            EXPECT_EQ(row.run[i].secondCount, i < 2 ? 1 : 3);
        }
}

// ---- SatPX ----

TEST(DCDAWSatPX, CurveMatchesReferenceOnDenseGrid)
{
    for (double gain : {1.0, 0.158, 6.3})
        for (double amount : {0.0, 0.05, 0.25, 1.0})
        {
            const SatPXBlock blk(gain, amount);
            EXPECT_DOUBLE_EQ(blk.b[0], gain * 4.5 * 0.777778);
            const LD drive = LD(gain) * 4.5L * 0.777778L;
            for (double x : grid())
            {
                const LD want = satpxRefGain(drive, amount, x);
                // At amount 1 and x = 1e6 the gain is only about 4.6e-7, what remains of 1 minus a
                // number close to 1, so the absolute part of the tolerance has to cover the
                // rounding.
                ASSERT_NEAR(qrvSatPXGain(blk.b, x), double(want), 1e-12 * std::fabs(double(want)) + 1e-15)
                    << "gain " << gain << " amount " << amount << " x " << x;
            }
            // Checked apart from the grid because the reference has no branch for not-a-number and
            // would return one.
            EXPECT_EQ(qrvSatPXGain(blk.b, kNaN), 1.0);
        }
}

TEST(DCDAWSatPX, WorkedExamples)
{
    struct Row
    {
        double amount, makeup;
        std::vector<std::pair<double, double>> direct; // x -> y
    } rows[] = {
        {1.0, 2.14326, {{0.5, 0.93028}, {1.0, 0.99508}, {3.0, 0.99508}, {-1.0, -0.99508}}},
        {0.25, 1.15625, {{1.0, 1.00140}, {2.0, 1.86858}}},
        {0.0, 0.99722, {{0.7, 0.7 * 0.99722}, {-3.0, -3.0 * 0.99722}}},
    };
    for (const Row& row : rows)
    {
        SatPXBlock blk(1.0, row.amount);
        EXPECT_NEAR(blk.b[3], row.makeup, 1e-5) << row.amount;
        for (auto [x, y] : row.direct)
        {
            // For amount 1 and x = 1 the level a is 3.5 and the gain 1.625 / 3.5 = 0.46429, which
            // times the makeup 2.14326 gives 0.99508. x = 3 gives the same, because the gain falls
            // as 1 / a there.
            const auto out = run(qrvDCDAWSatPXRoutines[kDCDAWSatProcess], blk.b, {x});
            EXPECT_NEAR(out[0], y, 2e-5) << row.amount << " x " << x;
        }
        // Below the knee, and for an exact zero, the gain-only routine gives M itself.
        const auto g = run(qrvDCDAWSatPXRoutines[kDCDAWSatGainOnly], blk.b, {0.0, 0.2, -0.25});
        for (double v : g)
            EXPECT_EQ(v, blk.b[3]);
    }
}

// ---- Third-order ----

TEST(DCDAWSatThirdF, StaticCurveAndCoefficients)
{
    // For s = 0.25 and c = 0.25 the cubic part is 1 - 0.421875 = 0.578125, the mix 0.25 * 0.578125
    // + 0.75 * 0.25 = 0.332031, and divided by c that is 1.328125.
    struct Row
    {
        double s, c, g;
    } rows[] = {{1, 0.25, 2.3125},   {1, 0.5, 1.75}, {1, 0.9, 1.11},      {0.25, 0.25, 1.328125},
                {0.25, 0.5, 1.1875}, {0, 0.5, 1.0},  {0.6, 1.5, 2.0 / 3}, {0.3, 0.0, 3.0}};
    for (const Row& r : rows)
    {
        const ThirdBlock blk(1.0, 300.0, r.s);
        EXPECT_NEAR(qrvSatThirdFGain(blk.b, r.c), r.g, 1e-12) << r.s << " " << r.c;
    }
    for (double s : {0.0, 0.25, 1.0})
    {
        const ThirdBlock blk(1.0, 300.0, s);
        for (double c : grid())
        {
            if (c < 0) continue;
            ASSERT_NEAR(qrvSatThirdFGain(blk.b, c), double(thirdRefGain(s, c)), 1e-12) << s << " " << c;
        }
        EXPECT_EQ(qrvSatThirdFGain(blk.b, kNaN), 3.0);
    }
    const ThirdBlock blk(1.0, 100.0, 0.25);
    // The three smoothers run at f, f / 2 and f / 4, here 100, 50 and 25 Hz, hence coefficients
    // that roughly halve.
    EXPECT_NEAR(blk.b[4], 0.0141463, 1e-7);
    EXPECT_NEAR(blk.b[6], 0.0070984, 1e-7);
    EXPECT_NEAR(blk.b[8], 0.0035556, 1e-7);
    EXPECT_NEAR(blk.b[4], double(dcdawOnePole(100, kDcdawFs)), 1e-13);
    EXPECT_EQ(blk.b[5], 1.0);
    EXPECT_EQ(blk.b[7], 1.0);
    EXPECT_EQ(blk.b[9], 1.0);
}

TEST(DCDAWSatThirdF, MakeupGainsAndSequences)
{
    struct Row
    {
        double s, f, m;
    } rows[] = {{0.25, 100, 0.98312}, {0.25, 500, 0.98241}, {1, 300, 0.84981}, {0, 300, 1.11880}};
    for (const Row& r : rows)
        EXPECT_NEAR(ThirdBlock(1.0, r.f, r.s).b[10], r.m, 1e-5) << r.s << " " << r.f;

    ThirdBlock blk(1.0, 100.0, 0.25);
    const double m = blk.b[10];
    auto fromRest = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], blk.b, {0.5, 0.5, 0.5});
    const double rest[] = {0.49287, 0.49513, 0.49735};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fromRest[i], rest[i], 2e-5);

    // After a long run of exact zeros z1 has risen to 3 while z2 and z3 are back at 1.
    call(qrvDCDAWSatThirdFRoutines[kDCDAWSatClear], nullptr, blk.b, nullptr, 0);
    run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], blk.b, std::vector<double>(44100, 0.0));
    EXPECT_NEAR(blk.b[5], 3.0, 1e-9);
    EXPECT_NEAR(blk.b[7], 1.0, 1e-9);
    auto afterSilence = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], blk.b, {0.5, 0.5, 0.5, 0.5});
    // The first sample still meets z1 at 3: it moves to 3 + (1.1875 - 3) * 0.0141463 = 2.97436,
    // and 0.5 * 2.97436 * 0.98312 = 1.46208. The ratio 1.1875 / 3 = 0.39583 drops into z2 and z3
    // at once, so the next sample is scaled by 0.39583 twice before it reaches the curve.
    const double want[] = {1.46208, 0.21843, 0.21264, 0.20811};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(afterSilence[i], want[i], 2e-5) << i;
    EXPECT_GT(m, 0.0);
}

// The follower against a long-double run of its steps; gain-only times x reproduces the direct output.
TEST(DCDAWSatThirdF, FollowerMatchesReferenceOnRandomInput)
{
    std::mt19937_64 rng(3);
    std::normal_distribution<double> nd(0.0, 0.8);
    std::vector<double> x(4000);
    for (double& v : x)
        v = nd(rng);
    ThirdBlock a(2.0, 300.0, 0.6), b(2.0, 300.0, 0.6);
    const auto direct = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], a.b, x);
    const auto gain = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatGainOnly], b.b, x);
    // M is taken from the block, so the makeup value itself is left to the test with fixed
    // numbers.
    const LD c1 = dcdawOnePole(300, kDcdawFs), c2 = dcdawOnePole(150, kDcdawFs),
             c4 = dcdawOnePole(75, kDcdawFs), M = a.b[10];
    LD z1 = 1, z2 = 1, z3 = 1;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const LD y = x[i] * z2 * z3 * 2;
        const LD g = thirdRefGain(0.6L, std::fabs(y));
        // The order matters: q uses z1 from before its update, the z1 step uses the old z2, and r
        // needs the old z2 kept in z2p. A falling q or r is taken over at once and a rising one is
        // smoothed. Dividing by z2 squared makes z1 move faster while z2 is below 1.
        const LD q = g / z1;
        z1 += (g - z1) * c1 / (z2 * z2);
        const LD z2p = z2;
        z2 = q > z2 ? z2 + (q - z2) * c2 / (z3 * z3) : q;
        const LD r = q / z2p;
        z3 = r > z3 ? z3 + (r - z3) * c4 : r;
        const LD want = y * z1 * M;
        ASSERT_NEAR(direct[i], double(want), 1e-9 * (1 + std::fabs(double(want)))) << i;
        ASSERT_NEAR(gain[i] * x[i], direct[i], 1e-12 * (1 + std::fabs(direct[i]))) << i;
    }
}

// The two-channel pass gives each block exactly what the routine gives it alone.
TEST(DCDAWSatThirdF, PairMatchesTheRoutineBitForBit)
{
    std::mt19937_64 rng(5);
    std::normal_distribution<double> nd(0.0, 0.8);
    std::vector<double> x0(3000), x1(3000);
    for (size_t i = 0; i < x0.size(); ++i)
    {
        // Runs of exact zeros in one channel only send the two blocks through different branches
        // of the curve at the same time.
        x0[i] = i % 500 < 100 ? 0.0 : nd(rng);
        x1[i] = 2.5 * nd(rng);
    }
    ThirdBlock a(2.0, 300.0, 0.6), b(0.7, 1200.0, 0.1), aloneA(2.0, 300.0, 0.6), aloneB(0.7, 1200.0, 0.1);
    std::vector<double> y0(x0.size()), y1(x1.size());
    // Three calls of 1000 against one run of 3000 also require the states to carry over between
    // calls.
    for (size_t at = 0; at < x0.size(); at += 1000)
        qrvSatThirdFProcessPair(a.b, x0.data() + at, y0.data() + at, b.b, x1.data() + at, y1.data() + at,
                                1000);
    const auto want0 = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], aloneA.b, x0);
    const auto want1 = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], aloneB.b, x1);
    EXPECT_EQ(0, std::memcmp(y0.data(), want0.data(), y0.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(y1.data(), want1.data(), y1.size() * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.b, aloneA.b, sizeof(a.b)));
    EXPECT_EQ(0, std::memcmp(b.b, aloneB.b, sizeof(b.b)));
}

// ---- Tanh ----

TEST(DCDAWSatTanh, GainCurve)
{
    const std::pair<double, double> rows[] = {{0.1, 0.99964}, {0.5, 0.95652}, {1, 0.78571},
                                              {2, 0.48052},   {4, 0.24902},   {0, 1.0}};
    for (auto [x, g] : rows)
    {
        EXPECT_NEAR(qrvSatTanhGain(x), g, 1e-5) << x;
        EXPECT_EQ(qrvSatTanhGain(-x), qrvSatTanhGain(x));
    }
    EXPECT_EQ(qrvSatTanhGain(kNaN), 1.0);
    for (double x : grid())
        ASSERT_NEAR(qrvSatTanhGain(x), double(tanhRefGain(x)), 1e-13) << x;
}

TEST(DCDAWSatTanh, SmootherFromRestAndAgainstReference)
{
    TanhBlock blk;
    EXPECT_NEAR(blk.b[1], 0.0349884, 1e-7);
    EXPECT_NEAR(blk.b[3], 0.1917671, 1e-7);
    EXPECT_NEAR(blk.b[5], 0.0056828, 1e-7);
    EXPECT_NEAR(blk.b[7], 0.0141463, 1e-7);
    const auto g = run(qrvDCDAWSatTanhRoutines[kDCDAWSatGainOnly], blk.b, std::vector<double>(600, 1.0));
    // On the first sample z6 takes e directly, and z2 + z0 + z6 folds back to the curve's own
    // 0.785714. After that z6 lags behind a rising e, so the sum dips, to 0.56868 at the lowest,
    // and by sample 441, 10 ms in, it has recovered.
    EXPECT_NEAR(g[0], 0.785714, 1e-6);
    EXPECT_NEAR(g[1], 0.746992, 1e-6);
    double low = 1.0;
    for (double v : g)
        low = std::min(low, v);
    EXPECT_NEAR(low, 0.56868, 1e-5);
    EXPECT_NEAR(g[441], 0.785714, 1e-3);

    TanhBlock z;
    for (double v : run(qrvDCDAWSatTanhRoutines[kDCDAWSatGainOnly], z.b, std::vector<double>(64, 0.0)))
        EXPECT_EQ(v, 1.0);
    for (double v : run(qrvDCDAWSatTanhRoutines[kDCDAWSatProcess], z.b, std::vector<double>(64, 0.0)))
        EXPECT_EQ(v, 0.0);

    std::mt19937_64 rng(5);
    std::normal_distribution<double> nd(0.0, 1.5);
    std::vector<double> x(5000);
    for (double& v : x)
        v = nd(rng);
    TanhBlock a, b;
    const auto direct = run(qrvDCDAWSatTanhRoutines[kDCDAWSatProcess], a.b, x);
    const auto gain = run(qrvDCDAWSatTanhRoutines[kDCDAWSatGainOnly], b.b, x);
    const LD k0 = dcdawOnePole(250, kDcdawFs), k2 = dcdawOnePole(1500, kDcdawFs),
             k4 = dcdawOnePole(40, kDcdawFs), k6 = dcdawOnePole(100, kDcdawFs);
    LD z0 = 1, z2 = 0, z4 = 0, z6 = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const LD gi = tanhRefGain(x[i]);
        z0 += (gi - z0) * k0;
        const LD d = gi - z0;
        // z4, like z6 below, follows a fall at once and a rise only by its coefficient.
        z4 = d >= z4 ? z4 + (d - z4) * k4 : d;
        z2 += (z4 - z2) * k2;
        const LD e = d - z2;
        z6 = e >= z6 ? z6 + (e - z6) * k6 : e;
        const LD G = z2 + z0 + z6;
        ASSERT_NEAR(gain[i], double(G), 1e-10) << i;
        ASSERT_EQ(direct[i], gain[i] * x[i]) << i;
    }
}

// After a decaying impulse nothing in the recursive states is subnormal (under the block's FTZ|DAZ).
TEST(DCDAWSaturators, NoSubnormalsAfterDecayingImpulse)
{
    // Set before x is built, so the halving input is flushed to 0 after x[1022], the smallest
    // normal double. The 40 Hz coefficient 0.0056828 would shrink a state by more than e^-1100
    // over the zeros that follow, well past about e^-708 where subnormals begin.
    qrv::plat::CDenormalGuard guard;
    std::vector<double> x(200000, 0.0);
    x[0] = 1.0;
    for (size_t i = 1; i < 2000; ++i)
        x[i] = x[i - 1] * 0.5;
    ThirdBlock t(1.0, 300.0, 0.5);
    TanhBlock h;
    const auto yt = run(qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess], t.b, x);
    const auto yh = run(qrvDCDAWSatTanhRoutines[kDCDAWSatProcess], h.b, x);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_FALSE(subnormal(yt[i])) << i;
        ASSERT_FALSE(subnormal(yh[i])) << i;
    }
    for (double v : t.b)
        EXPECT_FALSE(subnormal(v));
    for (double v : h.b)
        EXPECT_FALSE(subnormal(v));
}
