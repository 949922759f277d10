/*
 * Designs a low-pass FIR filter as a Kaiser-windowed sinc and appends it to a filter spec as one
 * stage. generate() turns the parameters into an SFIRDesign, and qrvFIRWindowedSinc() fills the
 * taps from the centre outwards. The window function keeps its position in that same design, so it
 * must be called once per tap distance, in order, on a fresh design.
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include <algorithm>
#include <cmath>

#include "Core/CDeferredLog.h"

namespace qrv
{

// Polynomial approximation in two ranges that meet at 3.75. The second divides by sqrt(x), so
// small arguments must take the first; x = 0 gives exactly 1.
double qrvBesselI0(double x) noexcept
{
    if (x < 3.75)
    {
        const double r = x * 0.26666666666666666;
        const double y = r * r;
        return 1.0 +
               y * (3.5156229 +
                    y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / x;
    return (std::exp(x) / std::sqrt(x)) *
           (0.39894228 +
            y * (0.01328592 +
                 y * (0.00225319 +
                      y * (-0.00157565 +
                           y * (0.00916281 + y * (-0.02057706 +
                                                  y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

double qrvKaiserWindowNext(SFIRDesign& d) noexcept
{
    // Each call advances the counter. With halfLenReal 4 and offset 0, the third call has t = 0.5
    // and u = 0.75.
    const double t = double(d.windowCounter++) / d.halfLenReal + d.windowOffset;
    const double u = 1.0 - t * t;
    // Past the window's edge the square root would be NaN, so the weight is 0.
    if (u < 0.0) return 0.0;
    return qrvBesselI0(std::fabs(d.beta * std::sqrt(u))) / d.i0Beta;
}

// Writes 2 * N + 1 values to taps, mirrored around index N.
void qrvFIRWindowedSinc(SFIRDesign& d, FIRWindowFn window, double* taps) noexcept
{
    constexpr double kInvPi = 0.3183098861837907;
    const int32_t n = d.N;
    taps[n] = (d.upperEdge - d.lowerEdge) * kInvPi * window(d);
    // sin(k edge) by the three-term recurrence, one per edge.
    const double kLow = 2.0 * std::cos(d.lowerEdge);
    const double kHigh = 2.0 * std::cos(d.upperEdge);
    // Seeded with sin(0) and sin(-edge), so the first pass yields sin(edge).
    double low = 0.0, lowPrev = std::sin(-d.lowerEdge);
    double high = 0.0, highPrev = std::sin(-d.upperEdge);
    for (int32_t k = 1; k <= n; ++k)
    {
        const double nextLow = kLow * low - lowPrev;
        lowPrev = low;
        low = nextLow;
        const double nextHigh = kHigh * high - highPrev;
        highPrev = high;
        high = nextHigh;
        const double h = (high - low) * kInvPi * window(d) / double(k);
        taps[n + k] = h;
        taps[n - k] = h;
    }
}

void CAudioFilterFIRLPGen::generate(SAudioFilterSpec* spec, const SAudioFilterParams* params,
                                    CAudioBufferPool*, double sampleRate) const
{
    double length = 0, freq = 0, beta = 0;
    if (!qrvFilterParamValue(params, "length", &length) || !qrvFilterParamValue(params, "freq", &freq) ||
        !qrvFilterParamValue(params, "beta", &beta))
        return;
    // Outside these no tap layout exists (negative or undefined half length).
    if (!(length > 0.0) || !(freq > 0.0) || !(sampleRate > 0.0)) return;
    SFIRDesign d;
    // At 48000 Hz, length 0.00101 and freq 1000 give 290.88, hence N = 290 and 581 taps.
    d.halfLenReal = sampleRate * sampleRate * 0.125 * length / freq;
    // The negated test also refuses NaN and infinity, keeping the int32_t cast in range.
    if (!(d.halfLenReal < double(kFIRLPMaxTaps) / 2))
    {
        qrvDeferredLog().postf("FIR low-pass of %.0f taps refused: more than %d",
                               2 * std::floor(d.halfLenReal) + 1, kFIRLPMaxTaps);
        return;
    }
    d.N = int32_t(std::floor(d.halfLenReal));
    d.tapCount = 2 * d.N + 1;
    d.lowerEdge = 0.0;
    d.upperEdge = 2.0 * M_PI * freq / sampleRate;
    d.beta = std::max(std::min(beta, 350.0), 1.0);
    // Uses the clamped beta, so the centre weight is 1 when the window offset is 0.
    d.i0Beta = qrvBesselI0(d.beta);
    SAudioFilterStage* stage = qrvFilterStageNew();
    if (stage == nullptr) return;
    if (!stage->coeffs1.setCount(d.tapCount))
    {
        // The spec does not hold the stage yet, so it is released here.
        qrvFilterStageDelete(stage);
        return;
    }
    qrvFIRWindowedSinc(d, qrvKaiserWindowNext, stage->coeffs1.data());
    // Symmetric taps delay the signal by N samples, counted only once the stage is appended.
    if (qrvFilterSpecAppend(spec, stage)) spec->latency += uint32_t(d.N);
}

} // namespace qrv
