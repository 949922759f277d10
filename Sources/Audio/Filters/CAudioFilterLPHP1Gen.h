#pragma once
// One-pole low-pass and high-pass stages from "freq": the pole puts the low-pass at half power at
// freq. Type 0 low-pass, 1 high-pass, 2 high-pass scaled to -3 dB at freq.
#include <cstdint>

#include "Audio/Filters/CAudioFilterGen.h"

namespace qrv
{

class CAudioFilterLPHP1Gen : public CAudioFilterGen
{
public:
    static constexpr int32_t kTypeCount = 3;

    CError* init() override;
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams* params, CAudioBufferPool* context,
                  double sampleRate) const override;

    int32_t type = 0;
};

} // namespace qrv
