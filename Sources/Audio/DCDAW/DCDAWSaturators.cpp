#include "Audio/DCDAW/DCDAWSaturators.h"

#include <cmath>
#include <cstdint>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/Processes/CMakeupGain.h"

namespace qrv
{

namespace
{

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Exact -3 dB one-pole coefficient from k = cos(w).
double coefFromCos(double k) noexcept
{
    return (k - 1.0) + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

inline __attribute__((always_inline)) double satpxGain(const double* b, double x) noexcept
{
    if (x == 0.0 || std::isnan(x)) return 1.0;
    double a = std::fabs(b[0] * x);
    if (a < b[11]) a = a + (0.5 * std::cos(b[13] * a - kPi) + 0.5) * b[14];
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
    const double e = c - 1.0;
    return ((e * e * e + 1.0) * b[2] + c * b[3]) / c;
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

// One follower step on the driven sample y; returns the new z1.
inline double thirdStep(double* b, double y) noexcept
{
    const double z1 = b[5], z2 = b[7], z3 = b[9];
    const double g = thirdGain(b, std::fabs(y));
    const double q = g / z1;
    const double z1n = z1 + (g - z1) * b[4] / (z2 * z2);
    const double z2n = q > z2 ? z2 + (q - z2) * b[6] / (z3 * z3) : q;
    const double r = q / z2;
    const double z3n = r > z3 ? z3 + (r - z3) * b[8] : r;
    b[5] = z1n;
    b[7] = z2n;
    b[9] = z3n;
    return z1n;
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
        const double y = x * b[7] * b[9] * b[0];
        return y * thirdStep(b, y);
    }
};

void thirdInit(CDCDAWCallFrame* f) noexcept
{
    double* b = qrvDCDAWArg<double>(f, 0);
    const double w = b[1] * kTwoPi / f->sampleRate;
    b[4] = coefFromCos(std::cos(w));
    b[6] = coefFromCos(std::cos(0.5 * w));
    b[8] = coefFromCos(std::cos(0.25 * w));
    b[3] = 1.0 - b[2];
    SThirdStage stage{b};
    b[10] = qrvMeasureMakeupGain(f->sampleRate, stage);
    thirdRest(b);
}

void thirdProcess(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    const double m = a.b[10];
    for (uint32_t i = 0; i < a.n; ++i)
    {
        const double y = a.in[i] * a.b[7] * a.b[9] * a.b[0];
        const double z1 = thirdStep(a.b, y);
        a.out[i] = (y * m) * z1;
    }
}

void thirdGainOnly(CDCDAWCallFrame* f) noexcept
{
    const SKernelArgs a = kernelArgs(f);
    const double m = a.b[10];
    for (uint32_t i = 0; i < a.n; ++i)
    {
        const double factor = a.b[9] * a.b[7] * a.b[0];
        const double z1 = thirdStep(a.b, a.in[i] * a.b[9] * a.b[7] * a.b[0]);
        a.out[i] = factor * m * z1;
    }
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
    b[1] = coefFromCos(std::cos(250.0 * (kTwoPi / fs)));
    b[3] = coefFromCos(std::cos(1500.0 * (kTwoPi / fs)));
    b[5] = coefFromCos(std::cos(40.0 * (kTwoPi / fs)));
    b[7] = coefFromCos(std::cos(100.0 * (kTwoPi / fs)));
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
