/*
 * Designs a second-order section from closed formulas chosen by type. design() fills a shared
 * record with the sine, cosine, amplitude and bandwidth terms, then calls one routine from a
 * table, which writes the raw coefficients and a kernel kind. generate() divides by a0 and uses
 * the kind to pick a process routine. The terms must be complete before the routine runs, since it
 * reads nothing else.
 */
#include "Audio/Filters/CAudioFilterRBJGen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/DCDAW/DCDAWFilters.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

constexpr double kHalfLn2 = 0.34657359027997264;
// The bandwidth form divides by sin w0, which vanishes at half the rate: design a hair below it.
constexpr double kMaxBandwidthFreq = 0.4999;

// The pole product is (1 - alpha) / (1 + alpha), so the poles stay inside the unit circle while
// alpha is above 0.
void standardDenominator(SRBJDesign& d) noexcept
{
    d.a0 = 1.0 + d.alpha;
    d.a1 = -2.0 * d.cs;
    d.a2 = 1.0 - d.alpha;
}

// Turns the phase by 180 degrees and leaves the magnitude alone. Only the low-pass and high-pass
// call it, so the flag has no effect on other types.
void invertNumerator(SRBJDesign& d) noexcept
{
    if (!d.inverted) return;
    d.b0 = -d.b0;
    d.b1 = -d.b1;
    d.b2 = -d.b2;
}

// Gain 1 at 0 Hz and a double zero at half the rate.
void rbjLowPass(SRBJDesign& d) noexcept
{
    d.b0 = (1.0 - d.cs) / 2.0;
    d.b1 = 1.0 - d.cs;
    d.b2 = (1.0 - d.cs) / 2.0;
    standardDenominator(d);
    invertNumerator(d);
    d.kind = 1;
}

// Mirror of the low-pass: a double zero at 0 Hz and gain 1 at half the rate.
void rbjHighPass(SRBJDesign& d) noexcept
{
    d.b0 = (1.0 + d.cs) / 2.0;
    d.b1 = -(1.0 + d.cs);
    d.b2 = (1.0 + d.cs) / 2.0;
    standardDenominator(d);
    invertNumerator(d);
    d.kind = 2;
}

// The peak gain is 1 whatever the width.
void rbjBandPass(SRBJDesign& d) noexcept
{
    d.b0 = d.alpha;
    d.b1 = 0.0;
    d.b2 = -d.alpha;
    standardDenominator(d);
    d.kind = 3;
}

// When alpha is sn / (2Q) the peak gain is Q, so a narrower band is also louder.
void rbjBandPassQ(SRBJDesign& d) noexcept
{
    d.b0 = d.sn / 2.0;
    d.b1 = 0.0;
    d.b2 = -d.sn / 2.0;
    standardDenominator(d);
    d.kind = 3;
}

// The zeros lie on the unit circle at w0, so that frequency is removed entirely.
void rbjNotch(SRBJDesign& d) noexcept
{
    d.b0 = 1.0;
    d.b1 = -2.0 * d.cs;
    d.b2 = 1.0;
    standardDenominator(d);
    d.kind = 4;
}

// The numerator is the denominator in reverse order, which makes the gain 1 at every frequency.
void rbjAllPass(SRBJDesign& d) noexcept
{
    d.b0 = 1.0 - d.alpha;
    d.b1 = -2.0 * d.cs;
    d.b2 = 1.0 + d.alpha;
    standardDenominator(d);
    d.kind = 0;
}

// The gain at w0 is A * A, which is the linear gain given to design().
void rbjPeaking(SRBJDesign& d) noexcept
{
    d.b0 = 1.0 + d.alpha * d.A;
    d.b1 = -2.0 * d.cs;
    d.b2 = 1.0 - d.alpha * d.A;
    d.a0 = 1.0 + d.alpha / d.A;
    d.a1 = -2.0 * d.cs;
    d.a2 = 1.0 - d.alpha / d.A;
    d.kind = 0;
}

// The gain is A * A at 0 Hz and 1 at half the rate.
void rbjLowShelf(SRBJDesign& d) noexcept
{
    const double A = d.A, cs = d.cs, S = d.twoSqrtAAlpha;
    d.b0 = A * ((A + 1.0) - (A - 1.0) * cs + S);
    d.b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
    d.b2 = A * ((A + 1.0) - (A - 1.0) * cs - S);
    d.a0 = (A + 1.0) + (A - 1.0) * cs + S;
    d.a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
    d.a2 = (A + 1.0) + (A - 1.0) * cs - S;
    d.kind = 0;
}

// The low shelf with the sign of cs turned, which swaps the two ends.
void rbjHighShelf(SRBJDesign& d) noexcept
{
    const double A = d.A, cs = d.cs, S = d.twoSqrtAAlpha;
    d.b0 = A * ((A + 1.0) + (A - 1.0) * cs + S);
    d.b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
    d.b2 = A * ((A + 1.0) + (A - 1.0) * cs - S);
    d.a0 = (A + 1.0) - (A - 1.0) * cs + S;
    d.a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
    d.a2 = (A + 1.0) - (A - 1.0) * cs - S;
    d.kind = 0;
}

// All-pass with pole radius Q.
void rbjAllPassRadius(SRBJDesign& d) noexcept
{
    const double Q = d.Q;
    // Zeros at radius 1/Q make the numerator Q*Q, -2Q*cs, 1, the denominator reversed. The poles
    // are inside the unit circle only for Q below 1 in size, and Q = 0 ends in NaN.
    const double cq = d.cs / Q, sq = d.sn / Q;
    d.b0 = Q * Q;
    d.b1 = -2.0 * Q * Q * cq;
    d.b2 = Q * Q * (cq * cq + sq * sq);
    d.a0 = 1.0;
    d.a1 = -2.0 * (Q * d.cs);
    d.a2 = (Q * d.cs) * (Q * d.cs) + (Q * d.sn) * (Q * d.sn);
    d.kind = 0;
}

void rbjType10(SRBJDesign& d) noexcept
{
    d.b0 = -d.cs;
    d.b1 = 2.0;
    d.b2 = -d.cs;
    standardDenominator(d);
    d.kind = 0;
}

} // namespace

// Indexed by the configured type, so reordering entries changes what existing configurations mean:
// 6 is the peaking filter.
const RBJCoeffRoutine qrvRBJCoeffRoutines[11] = {
    rbjLowPass, rbjHighPass, rbjBandPass,  rbjBandPassQ,     rbjNotch,  rbjAllPass,
    rbjPeaking, rbjLowShelf, rbjHighShelf, rbjAllPassRadius, rbjType10,
};

CError* CAudioFilterRBJGen::init()
{
    if (CError* e = CAudioFilterGen::init()) return QRV_PASS_ERROR(e, getFullName());
    type = getAttrInt("type");
    if (uint32_t(type) >= uint32_t(kTypeCount))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterRBJGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString("type"));
    isQ = getAttrBool("is-q");
    isType2 = getAttrBool("is-type2");
    isInverted = getAttrBool("is-inverted");
    isGainQ = getAttrBool("is-gain-q");
    return nullptr;
}

bool CAudioFilterRBJGen::design(double freq, double gain, double bw, double sampleRate,
                                SRBJDesign& d) const noexcept
{
    if (!(freq > 0.0) || !(2.0 * freq <= sampleRate)) return false;
    const bool bandwidthForm = !isGainQ && !isQ;
    // Only this form needs the cap, so the Q forms still accept exactly half the rate. At 48000
    // Hz, 24000 becomes 23995.2.
    if (bandwidthForm) freq = std::min(freq, kMaxBandwidthFreq * sampleRate);
    const double w0 = 2.0 * std::numbers::pi * freq / sampleRate;
    d.sn = std::sin(w0);
    d.cs = std::cos(w0);
    // The formulas apply A twice, so gain 4 is stored as 2.
    d.A = std::sqrt(gain);
    d.inverted = isInverted;
    if (!bandwidthForm)
    {
        // When both flags are set, the gain value wins as Q and bw is not used.
        d.Q = isGainQ ? gain : bw;
        d.alpha = d.sn / (2.0 * d.Q);
        d.twoSqrtAAlpha = std::sqrt(d.A) * d.sn / d.Q;
    }
    else
    {
        d.Q = bw;
        double x = bw * kHalfLn2;
        // Makes up for the frequency warping of the digital filter. At a quarter of the rate with
        // bw = 1 it raises alpha from 0.354 to 0.572.
        if (!isType2) x *= w0 / d.sn;
        d.alpha = d.sn * std::sinh(x);
        // The same quantity as in the Q branch, where 2 * alpha is sn / Q.
        d.twoSqrtAAlpha = 2.0 * d.alpha * std::sqrt(d.A);
    }
    qrvRBJCoeffRoutines[uint32_t(type) < uint32_t(kTypeCount) ? type : 0](d);
    return true;
}

void CAudioFilterRBJGen::generate(SAudioFilterSpec* spec, const SAudioFilterParams* params,
                                  CAudioBufferPool* context, double sampleRate) const
{
    double freq = 0.0, gain = 0.0, bw = 0.0;
    if (!qrvFilterParamValue(params, "freq", &freq) || !qrvFilterParamValue(params, "gain", &gain) ||
        !qrvFilterParamValue(params, "bw", &bw))
        return;
    SRBJDesign d;
    if (!design(freq, gain, bw, sampleRate, d)) return;
    const double num[3] = {d.b0 / d.a0, d.b1 / d.a0, d.b2 / d.a0};
    const double den[2] = {d.a1 / d.a0, d.a2 / d.a0};
    SAudioFilterStage* stage = qrvFilterStageMake(num, 3, den, 2);
    if (stage == nullptr) return;
    if (context != nullptr)
    {
        // The set id and the table entry move together with kind, so the cached routines match the
        // numerator: kind 3 gives id 14, the band-pass set.
        const int32_t kind = d.kind >= 0 && d.kind <= 4 ? d.kind : 4;
        stage->routines =
            qrvFilterRoutineSet(context, kFltSetBiqCommon + kind, &qrvDCDAWBiquadRoutines[kBiqInit],
                                &qrvDCDAWBiquadRoutines[kBiqUpdate],
                                &qrvDCDAWBiquadRoutines[kBiqCommon + kind], kFltBiqStateBytes);
        // A stage that should run but has no routine set would turn the whole design into a pass.
        if (stage->routines == nullptr)
        {
            qrvFilterStageDelete(stage);
            return;
        }
    }
    qrvFilterSpecAppend(spec, stage);
}

} // namespace qrv
