#pragma once
// Linear-phase FIR low-pass: an ideal low-pass impulse response cut to 2N + 1 taps and shaped by a
// Kaiser window, from "length" (kernel duration in seconds at a quarter of the rate), "freq" and
// "beta". Its stage carries only taps; the FIR module convolves with them.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

/// Longest kernel designed; above it there is no stage.
constexpr int32_t kFIRLPMaxTaps = 1 << 17;

/// Working record of one windowed-sinc design.
struct SFIRDesign
{
    /// The unrounded half length Nr.
    double halfLenReal = 0;
    int32_t tapCount = 0;
    int32_t N = 0;
    /// Band edges in radians per sample (a low-pass uses 0 and w).
    double lowerEdge = 0;
    double upperEdge = 0;
    /// Windows are asked for in order, from the centre outwards.
    int32_t windowCounter = 0;
    double beta = 0;
    double i0Beta = 1;
    double windowOffset = 0;
};

using FIRWindowFn = double (*)(SFIRDesign& d) noexcept;

/// I0 by the polynomial approximations of Abramowitz and Stegun 9.8.1 and 9.8.2 (x >= 0).
double qrvBesselI0(double x) noexcept;
/// The next Kaiser window value (centre first) of a design; advances its counter.
double qrvKaiserWindowNext(SFIRDesign& d) noexcept;
/// Fills taps[0 .. 2N] of the band between the design's edges, centre N, each pair written from one
/// value so that the kernel is symmetric bit for bit.
void qrvFIRWindowedSinc(SFIRDesign& d, FIRWindowFn window, double* taps) noexcept;

class CAudioFilterFIRLPGen : public CAudioFilterGen
{
public:
    /// One stage of 2N + 1 taps and N samples of latency. No stage for a missing value, a
    /// non-positive "length", "freq" or rate, or more than kFIRLPMaxTaps taps (logged).
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;
};

} // namespace qrv
