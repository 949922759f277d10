#pragma once
// One second-order section from "freq", "gain" (linear) and "bw" (octaves), solved from prescribed
// gains at 0 Hz, at freq and at the band edges (solver O also at half the rate, from an analog
// prototype). Types 0-2 peaking (solvers A, B, O), 3-5 band-pass (A, B, O). Runs on the general
// biquad kernel.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

/// Raw coefficients of a design.
struct SMagnusCoeffs
{
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
};

/// Solvers: reference gain G0 (at 0 Hz), peak gain G, band-edge gain GB, frequencies in cycles per
/// sample.
void magnusSolvePeakA(double G0, double G, double GB, double fn, double fb, SMagnusCoeffs& c) noexcept;
void magnusSolvePeakB(double G0, double G, double GB, double fn, double fb, SMagnusCoeffs& c) noexcept;
void magnusSolvePeakNyquist(double G0, double G, double GB, double f0, double df, SMagnusCoeffs& c) noexcept;

class CAudioFilterMagnusGen : public CAudioFilterGen
{
public:
    static constexpr int32_t kTypeCount = 6;

    CError* init() override;
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;

    /// The raw coefficients of the type for the values; false when refused (freq not above 0 or above
    /// half the rate).
    bool design(double freq, double gain, double bw, double sampleRate, SMagnusCoeffs& c) const noexcept;

    int32_t type = 0;
};

} // namespace qrv
