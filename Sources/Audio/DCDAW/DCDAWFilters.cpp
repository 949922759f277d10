/*
 * Runs three kinds of recursive filter over blocks of doubles: a biquad, a one-pole low-pass and
 * high-pass, and a half-band built from two all-pass branches. Init has to come first, because it
 * clears the state block and, for the first two kinds, sets the glide length that an update
 * divides by. Their updates only store a target; the process routine moves the coefficients
 * towards it sample by sample, across block borders, and starts a waiting change when the glide
 * ends. The half-band has no update, so new coefficients need another init.
 */
#include "Audio/DCDAW/DCDAWFilters.h"

#include <emmintrin.h>
#include <numbers>

#include <cmath>
#include <cstring>

#include "Audio/DCDAW/CDCDAWRunners.h"

namespace qrv
{

namespace
{

// Raised-cosine glide: s runs from 0.5 to -0.5 over n samples by the recurrence
// s' = 2cos(pi/n)·s - sPrev; the new coefficients weigh 0.5 - s, the old 0.5 + s.
template <class S> void startGlide(S* st) noexcept
{
    // The oscillator holds s = 0.5 cos(j pi / n) at sample j, so a step costs one product and one
    // subtraction instead of a cosine. With n = 4 the new weight 0.5 - s takes 0, 0.146, 0.5 and
    // 0.854, and the process loop then commits the target. n must be at least 1, which
    // qrvFltGlideLength ensures.
    const double x = std::numbers::pi / double(st->n);
    st->s = 0.5;
    // Equals 0.5 cos(x), the value one step before the peak and, by symmetry, one step after it:
    // the first recurrence step gives 2 cos(x) 0.5 - 0.5 cos(x) = 0.5 cos(x).
    st->sPrev = 0.5 * std::sin(std::numbers::pi / 2.0 - x);
    st->factor = 2.0 * std::cos(x);
    st->remaining = st->n;
}

// ---- Biquad ------------------------------------------------------------------------------------

enum EBiqForm : int
{
    kFormCommon,
    kFormLP,
    kFormHP,
    kFormBP,
    kFormNotch,
};

// Numerator of a direct form II section, with w the new node value and w1, w2 the two before it.
// The fixed shapes save products by reading c0 alone (the notch also c1), so they match the common
// form only for blocks of that shape: b1 = 2 b0 and b2 = b0 for low-pass, -2 b0 and b0 for
// high-pass, 0 and -b0 for band-pass, b2 = b0 for notch.
template <int F>
inline __attribute__((always_inline)) double biqOut(double c0, double c1, double c2, double w, double w1,
                                                    double w2) noexcept
{
    if constexpr (F == kFormCommon)
        return c0 * w + c1 * w1 + c2 * w2;
    else if constexpr (F == kFormLP)
        return c0 * (w + 2.0 * w1 + w2);
    else if constexpr (F == kFormHP)
        return c0 * (w - 2.0 * w1 + w2);
    else if constexpr (F == kFormBP)
        return c0 * (w - w2);
    else
        return c0 * (w + w2) + c1 * w1;
}

// Reads up to five values of the parameter block (b0, b1, b2, a1, a2); a short block leaves a unity
// stage rather than reading past its end.
void biqLoad(const double* p, uint32_t count, double* target) noexcept
{
    const double unity[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    const double* src = count >= 5 && p != nullptr ? p : unity;
    target[0] = src[0];
    target[1] = src[1];
    target[2] = src[2];
    // The feedback terms are stored negated so that the recursion is a plain sum, w = x + c3 w1 +
    // c4 w2. The block carries no a0, so its values must already be divided by it.
    target[3] = -src[3];
    target[4] = -src[4];
}

// The first coefficients go straight into c, and the cleared glide counter makes them apply from
// the first sample.
void biqInit(CDCDAWCallFrame* f) noexcept
{
    auto* st = qrvDCDAWArg<SFltBiqState>(f, 0);
    std::memset(static_cast<void*>(st), 0, sizeof(SFltBiqState));
    biqLoad(qrvDCDAWArg<const double>(f, 1), f->count, st->c);
    st->n = qrvFltGlideLength(0.025, f->sampleRate);
}

void biqUpdate(CDCDAWCallFrame* f) noexcept
{
    auto* st = qrvDCDAWArg<SFltBiqState>(f, 0);
    const double* p = qrvDCDAWArg<const double>(f, 1);
    if (st->remaining > 0)
    {
        // A running glide keeps its target, since swapping it midway would make the coefficients
        // jump. The block waits in p instead, and a later one overwrites it, so only the last
        // update made during a glide takes effect.
        biqLoad(p, f->count, st->p);
        st->pending = 1;
        return;
    }
    startGlide(st);
    // The run on the old coefficients starts from the live history, so the crossfade begins
    // exactly where the output stood.
    st->h1 = st->w1;
    st->h2 = st->w2;
    biqLoad(p, f->count, st->d);
}

// While a glide runs, two filters work on the same input: A with blended coefficients on w1, w2
// and B with the old ones on h1, h2. Once it is over, a loop with fixed coefficients finishes the
// block. Each input is read before its output is written, so out may be the same buffer as in.
template <int F> void biqProcess(CDCDAWCallFrame* f) noexcept
{
    double* out = qrvDCDAWArg<double>(f, 0);
    auto* st = qrvDCDAWArg<SFltBiqState>(f, 1);
    const double* in = qrvDCDAWArg<const double>(f, 2);
    const uint32_t n = f->count;
    uint32_t i = 0;
    while (i < n && st->remaining > 0)
    {
        const double x = in[i];
        const double u = 0.5 - st->s;
        const double v = 0.5 + st->s;
        double e[5];
        for (int k = 0; k < 5; ++k)
            e[k] = v * st->c[k] + u * st->d[k];
        const double wA = x + e[3] * st->w1 + e[4] * st->w2;
        const double yA = biqOut<F>(e[0], e[1], e[2], wA, st->w1, st->w2);
        st->w2 = st->w1;
        st->w1 = wA;
        const double wB = x + st->c[3] * st->h1 + st->c[4] * st->h2;
        const double yB = biqOut<F>(st->c[0], st->c[1], st->c[2], wB, st->h1, st->h2);
        st->h2 = st->h1;
        st->h1 = wB;
        // The first glide sample has u = 0 and v = 1, so it is purely the old filter and the
        // change starts without a step.
        out[i++] = u * yA + v * yB;
        const double next = st->factor * st->s - st->sPrev;
        st->sPrev = st->s;
        st->s = next;
        if (--st->remaining == 0)
        {
            // Filter A's history stays in w1, w2 and carries on under the target coefficients; B's
            // is dropped.
            std::memcpy(st->c, st->d, sizeof st->c);
            if (st->pending != 0)
            {
                // This has to follow the copy of d into c, otherwise the target just reached would
                // be lost. The new glide then starts with B again a copy of A.
                std::memcpy(st->d, st->p, sizeof st->d);
                startGlide(st);
                st->h1 = st->w1;
                st->h2 = st->w2;
                st->pending = 0;
            }
        }
    }
    // The block ended inside the glide or on its last sample; the histories are already in the
    // state, and the next call picks up from there.
    if (i >= n) return;
    const double c0 = st->c[0], c1 = st->c[1], c2 = st->c[2], c3 = st->c[3], c4 = st->c[4];
    double w1 = st->w1, w2 = st->w2;
    for (; i < n; ++i)
    {
        const double w = in[i] + c3 * w1 + c4 * w2;
        out[i] = biqOut<F>(c0, c1, c2, w, w1, w2);
        w2 = w1;
        w1 = w;
    }
    st->w1 = w1;
    st->w2 = w2;
}

// ---- First order -------------------------------------------------------------------------------

// The pair (k, g) from the block p0, p1, p2: k = p2 + 1, g = p1 / p2.
void lphp1Load(const double* p, uint32_t count, double& k, double& g) noexcept
{
    if (p == nullptr || count < 3)
    {
        k = 1.0; // the memory follows the input: low-pass passes, high-pass gives 0
        g = 1.0;
        return;
    }
    // p0 is not read. For example, p1 = -0.95 and p2 = -0.9 give k = 0.1 and g = 1.056: the
    // high-pass x - z is 0.9 times (x - previous z), and g raises that factor to 0.95. A zero p2
    // gives g = 0 instead of a division by zero.
    k = p[2] + 1.0;
    g = p[2] != 0.0 ? p[1] / p[2] : 0.0;
}

void lphp1Init(CDCDAWCallFrame* f) noexcept
{
    auto* st = qrvDCDAWArg<SFltLPHP1State>(f, 0);
    std::memset(static_cast<void*>(st), 0, sizeof(SFltLPHP1State));
    lphp1Load(qrvDCDAWArg<const double>(f, 1), f->count, st->k, st->g);
    st->n = qrvFltGlideLength(0.015, f->sampleRate);
}

void lphp1Update(CDCDAWCallFrame* f) noexcept
{
    auto* st = qrvDCDAWArg<SFltLPHP1State>(f, 0);
    const double* p = qrvDCDAWArg<const double>(f, 1);
    if (st->remaining > 0)
    {
        // As with the biquad, a change during a glide waits, and the latest one replaces any
        // earlier one.
        lphp1Load(p, f->count, st->kP, st->gP);
        st->pending = 1;
        return;
    }
    startGlide(st);
    lphp1Load(p, f->count, st->kT, st->gT);
}

enum ELPHP1Form : int
{
    kFormLP1,
    kFormHP1,
    kFormHP1Gain,
};

template <int F> inline __attribute__((always_inline)) double lphp1Out(double x, double z, double g) noexcept
{
    if constexpr (F == kFormLP1)
        return z;
    else if constexpr (F == kFormHP1)
        return x - z;
    else
        return (x - z) * g;
}

// Here the glide blends k and g themselves and a single memory z runs through it, so no second
// filter is needed. The memory is updated before the output is formed, so the low-pass output
// already contains the current input.
template <int F> void lphp1Process(CDCDAWCallFrame* f) noexcept
{
    double* out = qrvDCDAWArg<double>(f, 0);
    auto* st = qrvDCDAWArg<SFltLPHP1State>(f, 1);
    const double* in = qrvDCDAWArg<const double>(f, 2);
    const uint32_t n = f->count;
    uint32_t i = 0;
    while (i < n && st->remaining > 0)
    {
        const double x = in[i];
        const double kk = (0.5 + st->s) * st->k + (0.5 - st->s) * st->kT;
        const double gg = (0.5 + st->s) * st->g + (0.5 - st->s) * st->gT;
        const double next = st->factor * st->s - st->sPrev;
        st->sPrev = st->s;
        st->s = next;
        --st->remaining;
        st->z = st->z + (x - st->z) * kk;
        out[i++] = lphp1Out<F>(x, st->z, gg);
        if (st->remaining == 0)
        {
            // The target becomes current before a waiting pair overwrites it.
            st->k = st->kT;
            st->g = st->gT;
            if (st->pending != 0)
            {
                st->kT = st->kP;
                st->gT = st->gP;
                startGlide(st);
                st->pending = 0;
            }
        }
    }
    const double k = st->k, g = st->g;
    double z = st->z;
    for (; i < n; ++i)
    {
        const double x = in[i];
        z = z + (x - z) * k;
        out[i] = lphp1Out<F>(x, z, g);
    }
    st->z = z;
}

// ---- Half-band ---------------------------------------------------------------------------------

// Each branch works on two samples at once: lane 0 sample t, lane 1 sample t + 1. A section reads
// its input and output from two samples earlier, which for a pair is exactly the previous pair, so
// the lanes need no shuffles and consecutive pairs overlap in the pipeline. Layout in f64: 'a' list,
// 'b' list, the carry (branch b's output one sample back) and a spare slot, then for branch a and
// then branch b, per signal j (the branch input, then each section's output) the values at t - 2 and
// t - 1.
template <int N> struct SHalfBandLayout
{
    // Offsets count doubles. For N = 2 the lists are at 0 and 2, the carry at 4, the histories at
    // 6 and 12, and the end at 18, or 144 of the 240 bytes reserved.
    static constexpr int kA = 0;
    static constexpr int kB = N;
    static constexpr int kCarry = 2 * N;
    static constexpr int kHistA = 2 * N + 2;
    static constexpr int kHistB = kHistA + 2 * (N + 1);
    static constexpr int kEnd = kHistB + 2 * (N + 1);
    static_assert(kEnd * 8 <= int(80 * N + 80));
};

template <int N> void hbfInit(CDCDAWCallFrame* f) noexcept
{
    using L = SHalfBandLayout<N>;
    double* st = qrvDCDAWArg<double>(f, 0);
    const double* p = qrvDCDAWArg<const double>(f, 1);
    std::memset(st, 0, qrvFltHalfBandStateBytes(N));
    // With zero coefficients each section delays by two samples, so for N = 1 the output is half
    // the sum of x[t-2] and x[t-3].
    if (p == nullptr || f->count < uint32_t(2 * N)) return; // all-zero sections: plain delays
    std::memcpy(st + L::kA, p, sizeof(double) * 2 * N);
}

// One sample through a branch: section j gives c_j·(u - y[t-2]) + u[t-2]; the histories move on.
template <int N>
inline __attribute__((always_inline)) double hbfBranchOne(const double* c, double* h, double x) noexcept
{
    double u = x;
    for (int j = 0; j < N; ++j)
    {
        // Signal j + 1 is this section's output, and its history is still unshifted here because
        // the next pass, or the lines after the loop, move it on. Shifting it earlier would feed
        // back y[t-1] instead of y[t-2].
        const double y = c[j] * (u - h[2 * (j + 1)]) + h[2 * j];
        h[2 * j] = h[2 * j + 1];
        h[2 * j + 1] = u;
        u = y;
    }
    h[2 * N] = h[2 * N + 1];
    h[2 * N + 1] = u;
    return u;
}

// Whole pairs run in SSE2 registers and an odd last sample in scalar code: n = 5 takes two pairs
// and one single. Both paths use the same state layout, so blocks of any length can follow one
// another.
template <int N> void hbfProcess(CDCDAWCallFrame* f) noexcept
{
    using L = SHalfBandLayout<N>;
    double* out = qrvDCDAWArg<double>(f, 0);
    double* st = qrvDCDAWArg<double>(f, 1);
    const double* in = qrvDCDAWArg<const double>(f, 2);
    const uint32_t n = f->count;
    uint32_t i = 0;
    if (n >= 2)
    {
        __m128d ca[N], cb[N], pa[N + 1], pb[N + 1];
        for (int j = 0; j < N; ++j)
        {
            ca[j] = _mm_set1_pd(st[L::kA + j]);
            cb[j] = _mm_set1_pd(st[L::kB + j]);
        }
        for (int j = 0; j <= N; ++j)
        {
            pa[j] = _mm_loadu_pd(st + L::kHistA + 2 * j);
            pb[j] = _mm_loadu_pd(st + L::kHistB + 2 * j);
        }
        __m128d carry = _mm_set1_pd(st[L::kCarry]); // its upper lane is B(t - 1)
        const __m128d half = _mm_set1_pd(0.5);
        for (; i + 2 <= n; i += 2)
        {
            const __m128d x = _mm_loadu_pd(in + i);
            __m128d va = x, vb = x;
            for (int j = 0; j < N; ++j)
            {
                const __m128d ya = _mm_add_pd(_mm_mul_pd(ca[j], _mm_sub_pd(va, pa[j + 1])), pa[j]);
                const __m128d yb = _mm_add_pd(_mm_mul_pd(cb[j], _mm_sub_pd(vb, pb[j + 1])), pb[j]);
                // The old pair has just been used, so the current one takes its place as the
                // values two samples back for the next pass.
                pa[j] = va;
                pb[j] = vb;
                va = ya;
                vb = yb;
            }
            pa[N] = va;
            pb[N] = vb;
            // out(t) = 0.5·(A(t) + B(t - 1)), out(t + 1) = 0.5·(A(t + 1) + B(t))
            const __m128d shifted = _mm_shuffle_pd(carry, vb, 1);
            _mm_storeu_pd(out + i, _mm_mul_pd(half, _mm_add_pd(va, shifted)));
            carry = vb;
        }
        for (int j = 0; j <= N; ++j)
        {
            _mm_storeu_pd(st + L::kHistA + 2 * j, pa[j]);
            _mm_storeu_pd(st + L::kHistB + 2 * j, pb[j]);
        }
        // Only branch b's latest output is kept, which is what the scalar path and the next block
        // expect.
        st[L::kCarry] = _mm_cvtsd_f64(_mm_unpackhi_pd(carry, carry));
    }
    for (; i < n; ++i)
    {
        const double x = in[i];
        const double ya = hbfBranchOne<N>(st + L::kA, st + L::kHistA, x);
        // The carry must be read before the next line replaces it, as it still holds branch b's
        // output from the sample before.
        out[i] = 0.5 * (ya + st[L::kCarry]);
        st[L::kCarry] = hbfBranchOne<N>(st + L::kB, st + L::kHistB, x);
    }
}

} // namespace

int32_t qrvFltGlideLength(double seconds, double sampleRate) noexcept
{
    const double v = std::floor(seconds * sampleRate + 0.5);
    // The negated test also catches NaN, which would pass a plain v < 1.0. At 48 kHz, 0.025 s
    // gives 1200 samples.
    if (!(v >= 1.0)) return 1;
    // The cap comes before the conversion, because a double outside the int32_t range has no
    // defined result.
    return v > 1e9 ? 1000000000 : int32_t(v);
}

// Entries are picked by position, so their order has to match EDCDAWBiquadRoutine. The five
// process routines share one state layout and differ only in the numerator.
const CDCDAWRoutine qrvDCDAWBiquadRoutines[7] = {
    {biqInit, 2, 1, "DCDAW_fltbiqi"},
    {biqUpdate, 2, 1, "DCDAW_fltbiqu"},
    {biqProcess<kFormCommon>, 3, 3, "DCDAW_fltbiqcommon"},
    {biqProcess<kFormLP>, 3, 3, "DCDAW_fltbiqlp"},
    {biqProcess<kFormHP>, 3, 3, "DCDAW_fltbiqhp"},
    {biqProcess<kFormBP>, 3, 3, "DCDAW_fltbiqbp"},
    {biqProcess<kFormNotch>, 3, 3, "DCDAW_fltbiqnotch"},
};

// The order has to match EDCDAWLPHP1Routine.
const CDCDAWRoutine qrvDCDAWLPHP1Routines[5] = {
    {lphp1Init, 2, 1, "DCDAW_fltlphp1i"},
    {lphp1Update, 2, 1, "DCDAW_fltlphp1u"},
    {lphp1Process<kFormLP1>, 3, 3, "DCDAW_fltlp1"},
    {lphp1Process<kFormHP1>, 3, 3, "DCDAW_flthp1"},
    {lphp1Process<kFormHP1Gain>, 3, 3, "DCDAW_flthp1g"},
};

// An init and the process routine run on its state must have the same N, since N sets the offsets:
// branch a's history starts at 4 for N = 1 but at 6 for N = 2.
const CDCDAWRoutine qrvDCDAWHalfBandRoutines[16] = {
    {hbfInit<1>, 2, 1, "DCDAW_flthbf2i"},  {hbfProcess<1>, 3, 3, "DCDAW_flthbf2"},
    {hbfInit<2>, 2, 1, "DCDAW_flthbf4i"},  {hbfProcess<2>, 3, 3, "DCDAW_flthbf4"},
    {hbfInit<3>, 2, 1, "DCDAW_flthbf6i"},  {hbfProcess<3>, 3, 3, "DCDAW_flthbf6"},
    {hbfInit<4>, 2, 1, "DCDAW_flthbf8i"},  {hbfProcess<4>, 3, 3, "DCDAW_flthbf8"},
    {hbfInit<5>, 2, 1, "DCDAW_flthbf10i"}, {hbfProcess<5>, 3, 3, "DCDAW_flthbf10"},
    {hbfInit<6>, 2, 1, "DCDAW_flthbf12i"}, {hbfProcess<6>, 3, 3, "DCDAW_flthbf12"},
    {hbfInit<7>, 2, 1, "DCDAW_flthbf14i"}, {hbfProcess<7>, 3, 3, "DCDAW_flthbf14"},
    {hbfInit<8>, 2, 1, "DCDAW_flthbf16i"}, {hbfProcess<8>, 3, 3, "DCDAW_flthbf16"},
};

} // namespace qrv
