// The recursive filter kernels' glides: the crossfade length's rounding, the output against a reference
// blend written from the algorithm, a change that waits for the running glide and one that replaces
// it, glides that end mid-block, chunked calls; and no subnormal state under FTZ|DAZ.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/DCDAW/DCDAWFilters.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "../Subnormal.h"

namespace qrvtest
{
namespace
{

using namespace qrv;

// Buffers come from slot 0 of a pool that lives for one test. Setup kernels go through setup() and
// processing kernels through run(); the state block is all that links one call to the next.
class FilterKernels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
    }
    void TearDown() override
    {
        // Held buffers go back before the pool is cleared, since they were allocated from its
        // slot.
        for (double* b : held)
            qrvAudioBufferRelease(b);
        qrvAudioBufferPoolClear(&pool);
    }
    // The size is in bytes, unlike the sample counts used in run(). The buffer stays valid until
    // TearDown, so don't release it in a test; its contents aren't set here, so an Init routine
    // has to run first.
    double* buffer(uint32_t bytes)
    {
        double* b = static_cast<double*>(qrvAudioBufferAlloc(slot, bytes));
        held.push_back(b);
        return b;
    }
    // Runs an Init or Update routine with the parameter count as its length. The parameter buffer
    // is released right after the call, so the kernel must have taken its values into the state by
    // then.
    void setup(const CDCDAWRoutine* r, double* state, std::vector<double> params, double rate)
    {
        double* p = qrvAudioBufferAllocSamples(slot, uint32_t(params.size()));
        std::copy(params.begin(), params.end(), p);
        ASSERT_TRUE(qrvDCDAWRun2(&pool, r, uint32_t(params.size()), &state, &p, rate));
        qrvAudioBufferRelease(p);
    }
    // Each call is one block with fresh source and destination buffers, so an output that
    // continues smoothly across calls proves that the state carries the history. EXPECT_TRUE is
    // used because ASSERT_TRUE can't appear in a function that returns a value.
    std::vector<double> run(const CDCDAWRoutine* r, double* state, const std::vector<double>& in)
    {
        const uint32_t n = uint32_t(in.size());
        double* src = qrvAudioBufferAllocSamples(slot, n);
        double* dst = qrvAudioBufferAllocSamples(slot, n);
        std::copy(in.begin(), in.end(), src);
        EXPECT_TRUE(qrvDCDAWRun3(&pool, r, n, &dst, &state, &src));
        std::vector<double> out(dst, dst + n);
        qrvAudioBufferRelease(src);
        qrvAudioBufferRelease(dst);
        return out;
    }

    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    std::vector<double*> held;
};

// A linear congruential generator with 32-bit wraparound, so a seed gives the same samples on each
// run. The shift keeps the upper 24 bits, and dividing by 2^24 and subtracting 0.5 gives values
// from -0.5 up to but not including 0.5.
std::vector<double> dcdawNoise(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    for (double& x : v)
        x = double((seed = seed * 1664525u + 1013904223u) >> 8) / double(1 << 24) - 0.5;
    return v;
}

/// Reference biquad glide, written from the algorithm with a cosine per sample.
struct SRefBiquad
{
    // Coefficients in use, the glide's target and the waiting set, in the order b0, b1, b2, -a1,
    // -a2. The caller loads `c` and sets `n` before the first step.
    double c[5], d[5] = {}, p[5] = {};
    // w1 and w2 are the memory of the filter that carries on after the glide; h1 and h2 belong to
    // the old filter, which runs beside it only during a glide.
    double w1 = 0, w2 = 0, h1 = 0, h2 = 0;
    int n = 0, k = 0, remaining = 0;
    bool pending = false;

    // The feedback terms are negated so that y() only adds: an a1 of -1.56102 is stored as
    // 1.56102.
    static void load(const std::vector<double>& q, double* t)
    {
        t[0] = q[0];
        t[1] = q[1];
        t[2] = q[2];
        t[3] = -q[3];
        t[4] = -q[4];
    }
    void update(const std::vector<double>& q)
    {
        // During a glide the new set only waits. A further one overwrites it, so the last change
        // wins and those between are never heard.
        if (remaining > 0)
        {
            load(q, p);
            pending = true;
            return;
        }
        load(q, d);
        remaining = n;
        k = 0;
        // The old filter continues from the same history. The first glide sample is taken wholly
        // from it, so a stale memory here would cause a jump.
        h1 = w1;
        h2 = w2;
    }
    // Direct form II, with one two-sample memory for both halves. a1 must move into a2 before it
    // is overwritten with w.
    static double y(const double* e, double x, double& a1, double& a2)
    {
        const double w = x + e[3] * a1 + e[4] * a2;
        const double out = e[0] * w + e[1] * a1 + e[2] * a2;
        a2 = a1;
        a1 = w;
        return out;
    }
    double step(double x)
    {
        if (remaining == 0) return y(c, x, w1, w2);
        // s falls from 0.5 at k = 0 towards -0.5, so the old weight 0.5 + s goes from 1 to nearly
        // 0 and is one half at k = n / 2.
        const double s = 0.5 * std::cos(k * M_PI / n);
        double e[5];
        for (int i = 0; i < 5; ++i)
            e[i] = (0.5 + s) * c[i] + (0.5 - s) * d[i];
        // Two filters take the same input: one with coefficients blended from old to new, the
        // other with the old ones unchanged. Their outputs are then crossfaded with the same
        // weights.
        const double ya = y(e, x, w1, w2), yb = y(c, x, h1, h2);
        ++k;
        if (--remaining == 0)
        {
            // The target becomes current before the waiting set replaces it in `d`; the other
            // order would lose it. A waiting glide starts with the next sample, while this one
            // still returns its blend, as s was computed before.
            std::copy(d, d + 5, c);
            if (pending)
            {
                std::copy(p, p + 5, d);
                pending = false;
                remaining = n;
                k = 0;
                h1 = w1;
                h2 = w2;
            }
        }
        return (0.5 - s) * ya + (0.5 + s) * yb;
    }
};

// Parameter order is b0, b1, b2, a1, a2. All three sets have gain 1 at zero frequency: for kLowA
// both b0 + b1 + b2 and 1 + a1 + a2 are 0.08033.
const std::vector<double> kLowA = {0.02008, 0.04017, 0.02008, -1.56102, 0.64135};
const std::vector<double> kLowB = {0.2929, 0.5858, 0.2929, 0.0, 0.1716};
const std::vector<double> kPeak = {1.05, -1.8, 0.85, -1.8, 0.9};

TEST_F(FilterKernels, BiquadGlideFollowsTheReferenceBlendAcrossWaitingAndReplacedChanges)
{
    for (double rate : {44100.0, 48000.0})
    {
        const int n = rate == 44100.0 ? 1103 : 1200; // 0.025 x 44100 = 1102.5 rounds up
        double* st = buffer(kFltBiqStateBytes);
        setup(&qrvDCDAWBiquadRoutines[kBiqInit], st, kLowA, rate);
        EXPECT_EQ(reinterpret_cast<SFltBiqState*>(st)->n, n);
        SRefBiquad ref;
        SRefBiquad::load(kLowA, ref.c);
        ref.n = n;
        const std::vector<double> x = dcdawNoise(6000, 3);
        std::vector<double> got, want;
        size_t at = 0;
        // Feeds the same slice to kernel and reference and moves `at` on, so the block sizes below
        // must add up to no more than the 6000 samples of x; they use them all.
        auto block = [&](size_t len)
        {
            const std::vector<double> part(x.begin() + long(at), x.begin() + long(at + len));
            const std::vector<double> y = run(&qrvDCDAWBiquadRoutines[kBiqCommon], st, part);
            got.insert(got.end(), y.begin(), y.end());
            for (double v : part)
                want.push_back(ref.step(v));
            at += len;
        };
        block(100);
        setup(&qrvDCDAWBiquadRoutines[kBiqUpdate], st, kLowB, rate);
        ref.update(kLowB);
        // The glide starts at sample 100 and is 300 samples in when the next changes arrive. At
        // 44100 it ends at 1203 and the waiting one at 2306, in the last block, so the end state
        // can be checked after it.
        block(300);
        // Arrives during the glide: waits; the next one replaces it.
        setup(&qrvDCDAWBiquadRoutines[kBiqUpdate], st, kPeak, rate);
        ref.update(kPeak);
        setup(&qrvDCDAWBiquadRoutines[kBiqUpdate], st, kLowA, rate);
        ref.update(kLowA);
        // The first glide ends inside this block, the waiting one starts at the next sample.
        block(1000);
        block(1);
        block(37);
        block(4562);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-9) << "sample " << i << " at " << rate;
        // Back at the first coefficients with no glide left: a fresh filter from the same history.
        EXPECT_EQ(reinterpret_cast<SFltBiqState*>(st)->remaining, 0);
        // The state holds the feedback coefficient negated, as in the reference.
        EXPECT_EQ(reinterpret_cast<SFltBiqState*>(st)->c[3], -kLowA[3]);
    }
}

// Each set has the shape its routine is named for: b1 = 2 b0 for LP, b1 = -2 b0 for HP, b1 = 0 and
// b2 = -b0 for BP, b1 = a1 for Notch, with b2 = b0 in all but BP. New cases have to keep these
// relations, or the two outputs may differ.
TEST_F(FilterKernels, SpecialisedBiquadRoutinesEqualTheGeneralOne)
{
    struct SCase
    {
        int routine;
        std::vector<double> q;
    };
    const std::vector<SCase> cases = {
        {kBiqLP, {0.1, 0.2, 0.1, -1.2, 0.5}},
        {kBiqHP, {0.7, -1.4, 0.7, -1.2, 0.5}},
        {kBiqBP, {0.3, 0.0, -0.3, -1.2, 0.5}},
        {kBiqNotch, {0.8, -0.9, 0.8, -0.9, 0.6}},
    };
    const std::vector<double> x = dcdawNoise(3000, 11);
    for (const SCase& c : cases)
    {
        double* general = buffer(kFltBiqStateBytes);
        double* special = buffer(kFltBiqStateBytes);
        setup(&qrvDCDAWBiquadRoutines[kBiqInit], general, c.q, 44100);
        setup(&qrvDCDAWBiquadRoutines[kBiqInit], special, c.q, 44100);
        // Scaling all five values alike keeps those relations in the second set, so the special
        // routine stays valid through the glide.
        std::vector<double> q2 = c.q;
        for (double& v : q2)
            v *= 0.9;
        q2[1] = c.routine == kBiqLP ? 2 * q2[0] : c.routine == kBiqHP ? -2 * q2[0] : q2[1];
        // The change comes at sample 500. The glide takes 1103 samples at this rate, so the tail
        // covers all of it and the settled filter after it.
        const std::vector<double> head(x.begin(), x.begin() + 500), tail(x.begin() + 500, x.end());
        std::vector<double> a = run(&qrvDCDAWBiquadRoutines[kBiqCommon], general, head);
        std::vector<double> b = run(&qrvDCDAWBiquadRoutines[c.routine], special, head);
        setup(&qrvDCDAWBiquadRoutines[kBiqUpdate], general, q2, 44100);
        setup(&qrvDCDAWBiquadRoutines[kBiqUpdate], special, q2, 44100);
        const std::vector<double> a2 = run(&qrvDCDAWBiquadRoutines[kBiqCommon], general, tail);
        const std::vector<double> b2 = run(&qrvDCDAWBiquadRoutines[c.routine], special, tail);
        a.insert(a.end(), a2.begin(), a2.end());
        b.insert(b.end(), b2.begin(), b2.end());
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-12) << qrvDCDAWBiquadRoutines[c.routine].name << " sample " << i;
    }
}

TEST_F(FilterKernels, FirstOrderGlideInterpolatesTheFactorsAndQueuesChanges)
{
    const double rate = 44100;
    // Low-pass pairs: p0 = k1, p1 = 0, p2 = k1 - 1; the gain-scaled high-pass adds g = p1 / p2.
    const std::vector<double> first = {0.1, 0.0, -0.9}, second = {0.4, 0.0, -0.6}, third = {0.25, 0.0, -0.75};
    // Each set holds k1 g, -k1 g ... scaled so that p2 + 1 is the smoothing factor and p1 / p2 the
    // gain: 0.1 and 1.2 for the first, 0.4 and 0.8 for the second.
    const std::vector<double> hpFirst = {0.9 * 1.2, -0.9 * 1.2, -0.9},
                              hpSecond = {0.6 * 0.8, -0.6 * 0.8, -0.6};
    for (int routine : {kLPHP1LP, kLPHP1HP, kLPHP1HPGain})
    {
        const bool gained = routine == kLPHP1HPGain;
        double* st = buffer(kFltLPHP1StateBytes);
        setup(&qrvDCDAWLPHP1Routines[kLPHP1Init], st, gained ? hpFirst : first, rate);
        const int n = reinterpret_cast<SFltLPHP1State*>(st)->n;
        EXPECT_EQ(n, 662) << "0.015 x 44100 = 661.5 rounds up";
        const std::vector<double> x = dcdawNoise(2000, 5);
        std::vector<double> got = run(&qrvDCDAWLPHP1Routines[routine], st, {x.begin(), x.begin() + 10});
        setup(&qrvDCDAWLPHP1Routines[kLPHP1Update], st, gained ? hpSecond : second, rate);
        setup(&qrvDCDAWLPHP1Routines[kLPHP1Update], st, gained ? hpFirst : third, rate); // waits
        // The 330-sample chunks don't line up with the glides: the first runs from 10 to 672 and
        // ends two samples into the third chunk. The last chunk has only 10 samples, hence the
        // min.
        for (size_t at = 10; at < x.size(); at += 330)
        {
            const std::vector<double> y =
                run(&qrvDCDAWLPHP1Routines[routine], st,
                    {x.begin() + long(at), x.begin() + long(std::min(at + 330, x.size()))});
            got.insert(got.end(), y.begin(), y.end());
        }
        // Reference: one memory, factors blended along the raised cosine, two glides back to back.
        const auto pair = [](const std::vector<double>& p) { return std::pair{p[2] + 1.0, p[1] / p[2]}; };
        auto [k, g] = pair(gained ? hpFirst : first);
        const auto target1 = pair(gained ? hpSecond : second), target2 = pair(gained ? hpFirst : third);
        double z = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            double kk = k, gg = g;
            if (i >= 10 && i < 10 + size_t(2 * n))
            {
                // Position within the current glide; it returns to 0 at sample 672, where the
                // second starts from target1, the point the first one reached.
                const size_t j = (i - 10) % size_t(n);
                const auto [k0, g0] = i < 10 + size_t(n) ? std::pair{k, g} : target1;
                const auto [k1, g1] = i < 10 + size_t(n) ? target1 : target2;
                const double s = 0.5 * std::cos(double(j) * M_PI / n);
                kk = (0.5 + s) * k0 + (0.5 - s) * k1;
                gg = (0.5 + s) * g0 + (0.5 - s) * g1;
            }
            else if (i >= 10 + size_t(2 * n))
            {
                kk = target2.first;
                gg = target2.second;
            }
            // Unlike the biquad, no old filter runs alongside: the factors themselves glide over
            // one memory. The high-pass output is the input minus the already updated z, so this
            // line comes first.
            z = z + (x[i] - z) * kk;
            const double want = routine == kLPHP1LP ? z : routine == kLPHP1HP ? x[i] - z : (x[i] - z) * gg;
            ASSERT_NEAR(got[i], want, 1e-9) << qrvDCDAWLPHP1Routines[routine].name << " sample " << i;
        }
    }
}

using qrvtest::subnormal;

TEST_F(FilterKernels, ADecayingImpulseLeavesNoSubnormalStateUnderFtzDaz)
{
    // The control register belongs to the thread, so it is put back at the end; otherwise later
    // tests would run with these modes too.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040); // flush to zero, denormals are zero
    struct SCase
    {
        const CDCDAWRoutine* init;
        const CDCDAWRoutine* process;
        std::vector<double> q;
        uint32_t bytes;
    };
    const std::vector<SCase> cases = {
        {&qrvDCDAWBiquadRoutines[kBiqInit],
         &qrvDCDAWBiquadRoutines[kBiqCommon],
         {0.2, 0.1, 0.05, -0.5, 0.06},
         kFltBiqStateBytes},
        {&qrvDCDAWLPHP1Routines[kLPHP1Init],
         &qrvDCDAWLPHP1Routines[kLPHP1LP],
         {0.5, 0.0, -0.5},
         kFltLPHP1StateBytes},
        {&qrvDCDAWHalfBandRoutines[8],
         &qrvDCDAWHalfBandRoutines[9],
         {0.02, 0.14, 0.35, 0.58, 0.81, 0.07, 0.24, 0.46, 0.69, 0.93},
         qrvFltHalfBandStateBytes(5)},
    };
    for (const SCase& c : cases)
    {
        double* st = buffer(c.bytes);
        setup(c.init, st, c.q, 44100);
        // A single impulse followed by silence. With a factor of 0.5 the one-pole memory halves on
        // each sample and would reach the subnormal range after about 1022 of them, well inside
        // the first block.
        std::vector<double> in(4096, 0.0);
        in[0] = 1.0;
        bool sawSubnormal = false;
        for (int blockIndex = 0; blockIndex < 8; ++blockIndex)
        {
            for (double y : run(c.process, st, in))
                sawSubnormal |= subnormal(y);
            // The whole state block is scanned as 8-byte doubles after each block, as a tiny value
            // can stay in the memory without showing in the output.
            for (uint32_t i = 0; i < c.bytes / 8; ++i)
                sawSubnormal |= subnormal(st[i]);
            in[0] = 0.0;
        }
        // An EXPECT lets the remaining cases run and still reaches the line that restores the
        // register.
        EXPECT_FALSE(sawSubnormal) << c.process->name;
    }
    _mm_setcsr(saved);
}

} // namespace
} // namespace qrvtest
