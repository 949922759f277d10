#pragma once
// One second-order section from "freq", "gain" (linear) and "bw" (octaves, or Q with "is-q") by the
// usual cookbook formulas: eleven response types, run on the biquad kernels.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

/// Working record of one design: the inputs of the type's coefficient routine and its outputs.
struct SRBJDesign
{
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    /// Numerator form: 0 general, 1 low-pass (1, 2, 1), 2 high-pass (1, -2, 1), 3 band-pass (1, 0, -1),
    /// 4 notch (1, x, 1).
    int32_t kind = 0;
    double A = 1, Q = 1;
    double cs = 1, sn = 0;
    double alpha = 0;
    double twoSqrtAAlpha = 0;
    bool inverted = false;
};

/// The coefficient routines, indexed by type (0 to 10).
using RBJCoeffRoutine = void (*)(SRBJDesign& d) noexcept;
extern const RBJCoeffRoutine qrvRBJCoeffRoutines[11];

/// "type" (0 to 10), "is-q", "is-type2" (bandwidth without the w0/sin w0 warp), "is-inverted"
/// (low- and high-pass only), "is-gain-q" (Q from "gain"; wins over "is-q").
class CAudioFilterRBJGen : public CAudioFilterGen
{
public:
    static constexpr int32_t kTypeCount = 11;

    CError* init() override;
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;

    /// Fills the raw coefficients and kind for the values; false when the design is refused
    /// (freq not above 0 or above half the rate).
    bool design(double freq, double gain, double bw, double sampleRate, SRBJDesign& d) const noexcept;

    int32_t type = 0;
    bool isQ = false;
    bool isType2 = false;
    bool isInverted = false;
    bool isGainQ = false;
};

} // namespace qrv
