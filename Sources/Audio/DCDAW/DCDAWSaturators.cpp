#include "Audio/DCDAW/DCDAWSaturators.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/DCDAW/DCDAWLanes.h"
#include "Audio/Processes/CMakeupGain.h"

namespace qrv
{

namespace
{

constexpr double kTwoPi = 6.283185307179586;

inline __attribute__((always_inline)) double satpxGain(const double* b, double x) noexcept
{
    if (x == 0.0 || std::isnan(x)) return 1.0;
    double a = std::fabs(b[0] * x);
    if (a < b[11]) a = a + (0.5 * std::cos(b[13] * a - std::numbers::pi) + 0.5) * b[14];
    const double d = a - b[15];
    double v;
    if (d <= b[6])
        v = 0.0;
    else if (d >= b[9])
        v = d * b[4];
    else
    {
        const double e = d - b[6];
        v = std::sqrt(b[8] - e * e) + b[7];
    }
    return (v / a + 1.0) * b[1] + b[2];
}

inline __attribute__((always_inline)) double thirdGain(const double* b, double c) noexcept
{
    if (!(c >= 1e-10)) return 3.0;
    if (c >= 1.0) return 1.0 / c;
    // f(c) / c with the factor c taken out of S ((c - 1)^3 + 1) + (1 - S) c: S c^2 - 3 S c + 3 S + (1 - S).
    const double s3 = 3.0 * b[2];
    return b[2] * (c * c) + ((s3 + b[3]) - s3 * c);
}

inline __attribute__((always_inline)) double tanhGain(double x) noexcept
{
    if (x == 0.0 || std::isnan(x)) return 1.0;
    const double u = std::fabs(x);
    const double t = 2.0 * u;
    const double d = (((t + 3.0) * t + 6.0) * t + 12.0) * t + 24.0;
    return (1.0 - 24.0 / d) / u;
}

struct SKernelArgs
{
    double* out;
    double* b;
    const double* in;
    uint32_t n;
};

SKernelArgs kernelArgs(const CDCDAWCallFrame* f) noexcept
{
    return {qrvDCDAWArg<double>(f, 0), qrvDCDAWArg<double>(f, 1), qrvDCDAWArg<const double>(f, 2), f->count};
}

// ---- SatPX -------------------------------------------------------------------------------------

void satpxClear(CDCDAWCallFrame*) noexcept {}

struct SSatPXStage
{
    const double* b;
    void restart() noexcept {}
    double step(double x) noexcept { return x * satpxGain(b, x); }
};

void satpxInit(CDCDAWCallFrame* f) noexcept
{
    double* b = qrvDCDAWArg<double>(f, 0);
    b[2] = 1.0 - b[1];
    b[4] = -1.0;
    b[6] = -0.5;
    b[7] = -1.2071067811865472;
    b[8] = 1.4571067811865468;
    b[9] = 0.3535533905932736;
    b[11] = 2.25;
    b[13] = 2.792526803190927;
    b[14] = 0.25;
    b[15] = 1.625;
    b[0] = b[0] * 4.5;
    SSatPXStage stage{b};
    b[3] = qrvMeasureMakeupGain(f->sampleRate, stage);
    b[0] = b[0] * 0.777778;
}

void satpxProcess(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    const double m = a.b[3];
    for (uint32_t i = 0; i < a.n; ++i)
    {
        const double x = a.in[i];
        a.out[i] = (x * m) * satpxGain(a.b, x);
    }
}

void satpxGainOnly(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    const double m = a.b[3];
    for (uint32_t i = 0; i < a.n; ++i)
        a.out[i] = m * satpxGain(a.b, a.in[i]);
}

// ---- Third-order -------------------------------------------------------------------------------

// The follower's coefficients and states, lane 0 one state block, lane 1 another (or nothing). The
// curve's cases and the follower's two alternatives are masks instead of branches, which the signal
// would make unpredictable.
struct SThirdLanes
{
    /// Drive, S, 3 S, 3 S + (1 - S), coefficients and make-up gain.
    __m128d d, s, s3, k0, c1, c2, c4, m;
    __m128d z1, z2, z3;
};

SThirdLanes thirdLanes(const double* b0, const double* b1) noexcept
{
    const __m128d s = qrvLaneLoad(b0, b1, 2);
    const __m128d s3 = _mm_mul_pd(_mm_set1_pd(3.0), s);
    return {qrvLaneLoad(b0, b1, 0),
            s,
            s3,
            _mm_add_pd(s3, qrvLaneLoad(b0, b1, 3)),
            qrvLaneLoad(b0, b1, 4),
            qrvLaneLoad(b0, b1, 6),
            qrvLaneLoad(b0, b1, 8),
            qrvLaneLoad(b0, b1, 10),
            qrvLaneLoad(b0, b1, 5),
            qrvLaneLoad(b0, b1, 7),
            qrvLaneLoad(b0, b1, 9)};
}

void thirdKeep(const SThirdLanes& l, double* b0, double* b1) noexcept
{
    qrvLaneStore(b0, b1, 5, l.z1);
    qrvLaneStore(b0, b1, 7, l.z2);
    qrvLaneStore(b0, b1, 9, l.z3);
}

// One follower step on the driven sample y (x D z2 z3); returns the new z1. The curve's gain below 1
// is f(c) / c with the common factor c taken out, S (c^2 - 3 c + 3) + (1 - S), which needs no
// division and no cancellation near 0; q = g / z1 and r = q / z2 are formed side by side from the
// gain's numerator, and the state-dependent factors of the smoothing steps are taken from the
// previous states, so that one division lies on the path from sample to sample instead of four.
inline __m128d thirdStepLanes(SThirdLanes& l, __m128d y) noexcept
{
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d c = qrvLaneAbs(y);
    const __m128d silent = _mm_cmpnge_pd(c, _mm_set1_pd(1e-10));
    const __m128d clipped = _mm_cmpge_pd(c, one);
    const __m128d k1 = _mm_div_pd(l.c1, _mm_mul_pd(l.z2, l.z2));
    const __m128d k2 = _mm_div_pd(l.c2, _mm_mul_pd(l.z3, l.z3));
    const __m128d den = qrvLaneSelect(clipped, c, one);
    const __m128d dz1 = _mm_mul_pd(den, l.z1);
    const __m128d dz12 = _mm_mul_pd(dz1, l.z2);
    // S c^2 + (3 S + (1 - S) - 3 S c): the square and the linear part side by side.
    const __m128d curve =
        _mm_add_pd(_mm_mul_pd(l.s, _mm_mul_pd(c, c)), _mm_sub_pd(l.k0, _mm_mul_pd(l.s3, c)));
    const __m128d num = qrvLaneSelect(silent, _mm_set1_pd(3.0), qrvLaneSelect(clipped, one, curve));
    const __m128d g = qrvLaneSelect(clipped, _mm_div_pd(one, c), num);
    const __m128d q = _mm_div_pd(num, dz1);
    const __m128d r = _mm_div_pd(num, dz12);
    // z + (t - z) k as z (1 - k) + t k: one product and one sum after the division.
    const __m128d z1 = _mm_add_pd(_mm_mul_pd(l.z1, _mm_sub_pd(one, k1)), _mm_mul_pd(g, k1));
    const __m128d rise2 = _mm_add_pd(_mm_mul_pd(l.z2, _mm_sub_pd(one, k2)), _mm_mul_pd(q, k2));
    const __m128d rise3 = _mm_add_pd(_mm_mul_pd(l.z3, _mm_sub_pd(one, l.c4)), _mm_mul_pd(r, l.c4));
    const __m128d z2 = qrvLaneSelect(_mm_cmpgt_pd(q, l.z2), rise2, q);
    const __m128d z3 = qrvLaneSelect(_mm_cmpgt_pd(r, l.z3), rise3, r);
    l.z1 = z1;
    l.z2 = z2;
    l.z3 = z3;
    return z1;
}

// The drive of the next sample: x D z2 z3, the same product in both routines.
inline __m128d thirdDrive(const SThirdLanes& l, __m128d x) noexcept
{
    return _mm_mul_pd(_mm_mul_pd(x, l.d), _mm_mul_pd(l.z2, l.z3));
}

// The direct routine over one block, or over two blocks at once (b1, in1, out1 not null).
void thirdDirect(double* b0, const double* in0, double* out0, double* b1, const double* in1, double* out1,
                 uint32_t n) noexcept
{
    SThirdLanes l = thirdLanes(b0, b1);
    for (uint32_t i = 0; i < n; ++i)
    {
        const __m128d x = b1 != nullptr ? _mm_set_pd(in1[i], in0[i]) : _mm_load_sd(in0 + i);
        const __m128d y = thirdDrive(l, x);
        const __m128d z1 = thirdStepLanes(l, y);
        const __m128d v = _mm_mul_pd(_mm_mul_pd(y, l.m), z1);
        _mm_store_sd(out0 + i, v);
        if (b1 != nullptr) _mm_storeh_pd(out1 + i, v);
    }
    thirdKeep(l, b0, b1);
}

// One follower step on the driven sample y; returns the new z1.
inline double thirdStep(double* b, double y) noexcept
{
    SThirdLanes l = thirdLanes(b, nullptr);
    const double z1 = _mm_cvtsd_f64(thirdStepLanes(l, _mm_set_sd(y)));
    thirdKeep(l, b, nullptr);
    return z1;
}

void thirdRest(double* b) noexcept
{
    b[5] = 1.0;
    b[7] = 1.0;
    b[9] = 1.0;
}

void thirdClear(CDCDAWCallFrame* f) noexcept
{
    thirdRest(qrvDCDAWArg<double>(f, 0));
}

struct SThirdStage
{
    double* b;
    void restart() noexcept { thirdRest(b); }
    double step(double x) noexcept
    {
        const double y = (x * b[0]) * (b[7] * b[9]);
        return y * thirdStep(b, y);
    }
};

void thirdInit(CDCDAWCallFrame* f) noexcept
{
    double* b = qrvDCDAWArg<double>(f, 0);
    const double w = b[1] * kTwoPi / f->sampleRate;
    b[4] = qrvOnePoleFromCos(std::cos(w));
    b[6] = qrvOnePoleFromCos(std::cos(0.5 * w));
    b[8] = qrvOnePoleFromCos(std::cos(0.25 * w));
    b[3] = 1.0 - b[2];
    SThirdStage stage{b};
    b[10] = qrvMeasureMakeupGain(f->sampleRate, stage);
    thirdRest(b);
}

void thirdProcess(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    thirdDirect(a.b, a.in, a.out, nullptr, nullptr, nullptr, a.n);
}

void thirdGainOnly(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    SThirdLanes l = thirdLanes(a.b, nullptr);
    for (uint32_t i = 0; i < a.n; ++i)
    {
        const __m128d factor = _mm_mul_pd(l.d, _mm_mul_pd(l.z2, l.z3));
        const __m128d z1 = thirdStepLanes(l, thirdDrive(l, _mm_load_sd(a.in + i)));
        _mm_store_sd(a.out + i, _mm_mul_pd(_mm_mul_pd(factor, l.m), z1));
    }
    thirdKeep(l, a.b, nullptr);
}

// ---- Tanh --------------------------------------------------------------------------------------

void tanhRest(double* b) noexcept
{
    b[0] = 1.0;
    b[2] = 0.0;
    b[4] = 0.0;
    b[6] = 0.0;
}

void tanhClear(CDCDAWCallFrame* f) noexcept
{
    tanhRest(qrvDCDAWArg<double>(f, 0));
}

void tanhInit(CDCDAWCallFrame* f) noexcept
{
    double* b = qrvDCDAWArg<double>(f, 0);
    const double fs = f->sampleRate;
    b[1] = qrvOnePoleFromCos(std::cos(250.0 * (kTwoPi / fs)));
    b[3] = qrvOnePoleFromCos(std::cos(1500.0 * (kTwoPi / fs)));
    b[5] = qrvOnePoleFromCos(std::cos(40.0 * (kTwoPi / fs)));
    b[7] = qrvOnePoleFromCos(std::cos(100.0 * (kTwoPi / fs)));
    tanhRest(b);
}

// The smoothed gain G for the instantaneous gain g.
inline double tanhSmooth(double* b, double g) noexcept
{
    const double z0 = b[0] + (g - b[0]) * b[1];
    const double d = g - z0;
    const double z4 = d >= b[4] ? b[4] + (d - b[4]) * b[5] : d;
    const double z2 = b[2] + (z4 - b[2]) * b[3];
    const double e = d - z2;
    const double z6 = e >= b[6] ? b[6] + (e - b[6]) * b[7] : e;
    b[0] = z0;
    b[2] = z2;
    b[4] = z4;
    b[6] = z6;
    return (z2 + z0) + z6;
}

void tanhProcess(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    for (uint32_t i = 0; i < a.n; ++i)
    {
        const double x = a.in[i];
        a.out[i] = tanhSmooth(a.b, tanhGain(x)) * x;
    }
}

void tanhGainOnly(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    for (uint32_t i = 0; i < a.n; ++i)
        a.out[i] = tanhSmooth(a.b, tanhGain(a.in[i]));
}

} // namespace

double qrvSatPXGain(const double* b, double x) noexcept
{
    return satpxGain(b, x);
}

double qrvSatThirdFGain(const double* b, double c) noexcept
{
    return thirdGain(b, c);
}

double qrvSatTanhGain(double x) noexcept
{
    return tanhGain(x);
}

void qrvSatThirdFProcessPair(double* b0, const double* in0, double* out0, double* b1, const double* in1,
                             double* out1, uint32_t n) noexcept
{
    thirdDirect(b0, in0, out0, b1, in1, out1, n);
}

const CDCDAWRoutine qrvDCDAWSatPXRoutines[4] = {
    {satpxClear, 1, 1, "DCDAW_satpxc"},
    {satpxInit, 1, 1, "DCDAW_satpxi"},
    {satpxProcess, 3, 3, "DCDAW_satpx"},
    {satpxGainOnly, 3, 3, "DCDAW_satpxm"},
};

const CDCDAWRoutine qrvDCDAWSatThirdFRoutines[4] = {
    {thirdClear, 1, 1, "DCDAW_satthirdfc"},
    {thirdInit, 1, 1, "DCDAW_satthirdfi"},
    {thirdProcess, 3, 3, "DCDAW_satthirdf"},
    {thirdGainOnly, 3, 3, "DCDAW_satthirdfm"},
};

const CDCDAWRoutine qrvDCDAWSatTanhRoutines[4] = {
    {tanhClear, 1, 1, "DCDAW_sattanhc"},
    {tanhInit, 1, 1, "DCDAW_sattanhi"},
    {tanhProcess, 3, 3, "DCDAW_sattanh"},
    {tanhGainOnly, 3, 3, "DCDAW_sattanhm"},
};

} // namespace qrv
