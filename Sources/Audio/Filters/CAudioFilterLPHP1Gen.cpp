/*
 * Designs a first-order section from one frequency. The pole is the same for the three types; the
 * type changes the numerator and the process routine. The finished pair and the feedback term go
 * into one stage.
 */
#include "Audio/Filters/CAudioFilterLPHP1Gen.h"

#include <cmath>

#include "Audio/DCDAW/DCDAWFilters.h"
#include "Core/CError.h"

namespace qrv
{

CError* CAudioFilterLPHP1Gen::init()
{
    if (CError* e = CAudioFilterGen::init()) return QRV_PASS_ERROR(e, getFullName());
    type = getAttrInt("type");
    // The unsigned cast turns a negative type into a huge one, so one comparison covers both ends.
    if (uint32_t(type) >= uint32_t(kTypeCount))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterLPHP1Gen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString("type"));
    return nullptr;
}

// The range tests are written negated so that NaN is refused too.
void CAudioFilterLPHP1Gen::generate(SAudioFilterSpec* spec, const SAudioFilterParams* params,
                                    CAudioBufferPool* context, double sampleRate) const
{
    double freq = 0.0;
    if (!qrvFilterParamValue(params, "freq", &freq)) return;
    // At 0 Hz the pole sits on the unit circle and type 2's gain is infinite.
    if (!(freq > 0.0) || !(2.0 * freq <= sampleRate)) return;
    const double w = 2.0 * 3.141592653589793 * freq / sampleRate;
    const double c = std::cos(w);
    // Solves for half power at w. At a quarter of the rate c = 0, so k1 = sqrt(3) - 1 = 0.732 and
    // the pole is 1 - k1 = 0.268.
    const double k1 = c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
    const double m = k1 - 1.0;
    double num[2] = {k1, 0.0};
    int32_t id = kFltSetLP1;
    int process = kLPHP1LP;
    if (type == 1)
    {
        // The two taps are equal and opposite, which puts a zero at 0 Hz.
        num[0] = 1.0 - k1;
        num[1] = m;
        id = kFltSetHP1;
        process = kLPHP1HP;
    }
    else if (type == 2)
    {
        const double sm = std::sin(w) * m;
        // Squared gain of the unscaled high-pass at w. At a quarter of the rate it is 0.134, so gN
        // is about 1.934.
        const double hp = ((c * m + (1.0 - k1)) * (c * m + (1.0 - k1)) + sm * sm) /
                          ((c * m + 1.0) * (c * m + 1.0) + sm * sm);
        const double gN = 0.7079457843841379 / std::sqrt(hp);
        num[0] = (1.0 - k1) * gN;
        num[1] = m * gN;
        id = kFltSetHP1Gain;
        process = kLPHP1HPGain;
    }
    SAudioFilterStage* stage = qrvFilterStageMake(num, 2, &m, 1);
    if (stage == nullptr) return;
    if (context != nullptr)
    {
        stage->routines = qrvFilterRoutineSet(context, id, &qrvDCDAWLPHP1Routines[kLPHP1Init],
                                              &qrvDCDAWLPHP1Routines[kLPHP1Update],
                                              &qrvDCDAWLPHP1Routines[process], kFltLPHP1StateBytes);
        if (stage->routines == nullptr)
        {
            qrvFilterStageDelete(stage);
            return;
        }
    }
    qrvFilterSpecAppend(spec, stage);
}

} // namespace qrv
