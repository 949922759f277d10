#pragma once
// Polyphase half-band low-pass: two parallel chains of all-pass sections S(c) = (c + z^-2)/(1 + c z^-2),
// H(z) = 0.5·(A(z) + z^-1·B(z)). Coefficients from the comma lists "a" and "b" (same count, 1 to 8).
// Reads no values; a redesign restarts the kernel from silence.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

class CAudioFilterHBFGen : public CAudioFilterGen
{
public:
    /// Kernels exist for 1 to 8 coefficients per list.
    static constexpr int32_t kMaxCoeffs = 8;

    CError* init() override;
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;

    CArray<double> a;
    CArray<double> b;
};

} // namespace qrv
