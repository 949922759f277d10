/*
 * Designs a second-order section by fixing its gain at chosen frequencies and solving for the
 * coefficients. generate() reads three values, design() turns them into gains and band edges and
 * calls the solver of the type, and the result is divided by a0 before it becomes a stage. Each
 * solver derives the gain at half the rate from an analog section, so the response there follows
 * the analog curve. Impossible inputs surface as NaN from a root and are dropped at the append.
 */
#include "Audio/Filters/CAudioFilterMagnusGen.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Audio/DCDAW/DCDAWFilters.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

// Pi squared, twice that, and pi to the fourth. Half the rate is pi in radians per sample, so
// these come from evaluating the analog section there.
constexpr double kPi2 = 9.869604401089358;
constexpr double kTwoPi2 = 19.739208802178716;
constexpr double kPi4 = 97.40909103400243;
// Solver O takes tan(pi·f0): keep f0 a hair below half the rate.
constexpr double kMaxNyquistFreq = 0.4999;

double sq(double x) noexcept
{
    return x * x;
}

} // namespace

void magnusSolvePeakA(double G0, double G, double GB, double fn, double fb, SMagnusCoeffs& c) noexcept
{
    // The caps keep tan() finite near half the rate and hold a capped band edge below a capped
    // centre.
    const double fc = std::min(fn, 0.49000000953674316);
    const double fbc = std::min(fb, 0.47999998927116394);
    const double w0 = 2.0 * std::numbers::pi * fc;
    const double wb = 2.0 * std::numbers::pi * fbc;
    const double G2 = G * G, G02 = G0 * G0, GB2 = GB * GB;
    const double w02 = w0 * w0, wb2 = wb * wb;
    const double X1 = (GB2 - G2) * wb2 * (kPi4 + w02 * w02);
    const double X2 = kTwoPi2 * (G2 - G02) * w02 * wb2;
    const double X3 = kPi2 * (G02 - GB2) * (wb2 * wb2 + w02 * w02);
    // Squared gain at pi of an analog section with gain G0 at 0, G at w0 and GB at wb. With gain
    // 2, a one-octave width and a centre at a quarter of the rate it is 1.3.
    const double P0 = (G2 * X3 + GB2 * X2 + G02 * X1) / (X1 + X2 + X3);
    const double T = std::tan(std::numbers::pi * fc);
    const double Tp = std::tan(w02 * 0.15915494309189535);
    const double L = 1.0 / (Tp * Tp * (G2 - G02));
    // The Tp factors cancel here, leaving sqrt((G2 - P0) / (G2 - G02)). Both differences have the
    // same sign for a boost and for a cut, so the root is real.
    const double H = std::fabs(Tp * Tp * L) * std::sqrt((G2 - P0) * (G2 - G02));
    const double T2 = T * T;
    const double W = H * T2;
    const double M = L * (G02 - P0);
    const double Z = 2.0 * H - 2.0 - M * T2;
    const double sP0 = std::sqrt(P0);
    // V and Z both go under a root below; if either is negative the coefficients become NaN.
    const double V = T2 * P0 * Z + (2.0 * (G0 - sP0) * sP0 - M * (G2 - G02) * W) * W;
    c.b0 = W * G0 + sP0 + std::sqrt(V);
    c.b1 = 2.0 * (W * G0 - sP0);
    c.b2 = W * G0 + sP0 - std::sqrt(V);
    // a0 takes the root with plus and a2 with minus, so a2 / a0 stays below 1 in size and the
    // poles lie inside the unit circle. Swapping the signs would make the filter unstable.
    c.a0 = 1.0 + W + std::sqrt(Z) * std::fabs(T);
    c.a1 = 2.0 * W - 2.0;
    c.a2 = 1.0 + W - std::sqrt(Z) * std::fabs(T);
}

void magnusSolvePeakB(double G0, double G, double GB, double fn, double fb, SMagnusCoeffs& c) noexcept
{
    // Frequencies are in units of half the rate here, so 0.5 means a quarter of the rate.
    double w0 = std::min(2.0 * fn, 0.99);
    double wb = std::min(2.0 * fb, 0.98);
    // With the centre at 0.5, P equals G2 and K would divide by zero. Both frequencies move by the
    // same factor, which keeps their ratio: a centre of 0.5 becomes 0.495.
    if (std::fabs(w0 - 0.5) < 0.01)
    {
        w0 *= 0.99;
        wb *= 0.99;
    }
    const double u = w0 * w0, v = wb * wb;
    const double G2 = G * G, G02 = G0 * G0, GB2 = GB * GB;
    const double D1 = (GB2 - G02) * (u * u + v * v);
    const double D2 = 2.0 * u * v * (G02 - G2);
    const double N1 = (G2 - GB2) * v * (4.0 * u * u + 0.25);
    const double N2 = (G2 - GB2) * v * (u * u + 1.0);
    // Squared gains of the analog section at two points: P at a quarter of the rate, Q at half the
    // rate. The finished section has gain G0 at 0 Hz and sqrt(Q) at half the rate.
    const double P = (GB2 * D2 + G2 * D1 + G02 * N1) / (D1 + D2 + N1);
    const double Q = (G02 * N2 + GB2 * D2 + G2 * D1) / (D1 + D2 + N2);
    const double T2 = sq(std::tan(w0 * std::numbers::pi / 2.0));
    const double R = std::sqrt((G02 - G2) / (Q - G2));
    const double K = 1.0 / ((P - G2) * (Q - G2));
    const double E = 2.0 * (Q - G2) * T2;
    const double M = (G02 - P) * (Q - G2) * T2 * T2 + (Q - P) * (G02 - G2);
    const double X = (G2 - G02) * E;
    const double Y = (P - G2) * R * E;
    const double sQ = std::sqrt(Q);
    const double Wb = std::sqrt(K * (sQ * G0 * Y + G2 * M + P * X));
    const double Va = std::sqrt(K * (Y + M + X));
    c.b0 = G0 * T2 + sQ * R + Wb;
    c.b1 = 2.0 * (G0 * T2 - sQ * R);
    c.b2 = G0 * T2 + sQ * R - Wb;
    c.a0 = R + T2 + Va;
    c.a1 = 2.0 * (T2 - R);
    c.a2 = R + T2 - Va;
}

void magnusSolvePeakNyquist(double G0, double G, double GB, double f0, double df, SMagnusCoeffs& c) noexcept
{
    const double w0 = 2.0 * std::numbers::pi * f0;
    const double Dw = 2.0 * std::numbers::pi * df;
    const double G2 = G * G, G02 = G0 * G0, GB2 = GB * GB;
    // Absolute differences let the same formulas serve boosts and cuts.
    const double F = std::fabs(G2 - GB2);
    const double F00 = std::fabs(GB2 - G02);
    const double e = sq(w0 * w0 - kPi2);
    // A weighted mean of G02 and G2. As w0 nears pi, e shrinks and the mean moves towards G2,
    // since the peak then sits close to half the rate.
    const double G12 = (F * e * G02 + kPi2 * F00 * Dw * Dw * G2) / (F * e + kPi2 * F00 * Dw * Dw);
    const double G1 = std::sqrt(G12);
    const double G01 = std::fabs(G2 - G0 * G1);
    const double G11 = std::fabs(G2 - G12);
    const double G00 = std::fabs(G2 - G02);
    const double F01 = std::fabs(GB2 - G0 * G1);
    const double F11 = std::fabs(GB2 - G12);
    const double W2 = std::sqrt(G11 / G00) * sq(std::tan(std::numbers::pi * f0));
    const double DW = (1.0 + std::sqrt(F00 / F11) * W2) * std::tan(std::numbers::pi * df);
    const double C = F11 * DW * DW - 2.0 * W2 * (F01 - std::sqrt(F00 * F11));
    const double D = 2.0 * W2 * (G01 - std::sqrt(G00 * G11));
    const double A = std::sqrt((C + D) / F);
    const double B = std::sqrt((G2 * C + GB2 * D) / F);
    c.b0 = G1 + G0 * W2 + B;
    c.b1 = -2.0 * (G1 - G0 * W2);
    c.b2 = G1 + G0 * W2 - B;
    c.a0 = 1.0 + W2 + A;
    c.a1 = 2.0 * W2 - 2.0;
    c.a2 = 1.0 + W2 - A;
}

CError* CAudioFilterMagnusGen::init()
{
    if (CError* e = CAudioFilterGen::init()) return QRV_PASS_ERROR(e, getFullName());
    type = getAttrInt("type");
    if (uint32_t(type) >= uint32_t(kTypeCount))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterMagnusGen_init_InvalidType Invalid filter type '%1' specified.",
                         getAttrString("type"));
    return nullptr;
}

bool CAudioFilterMagnusGen::design(double freq, double gain, double bw, double sampleRate,
                                   SMagnusCoeffs& c) const noexcept
{
    if (!(freq > 0.0) || !(2.0 * freq <= sampleRate)) return false;
    const double fn = freq / sampleRate;
    // With gain 1 the peak equals the reference and the solvers divide by zero. The substitute
    // 0.999 is a dip of about 0.01 dB.
    const double g = std::fabs(gain - 1.0) < 0.001 ? 0.999 : gain;
    // Edges lie half the width on either side of freq in octaves: bw = 1 gives factors 0.707 and
    // 1.414.
    const double lower = std::exp2(-bw / 2.0);
    const double upper = std::exp2(bw / 2.0);
    // The edge gain is half the peak gain in decibels: gain 4 gives 2. A negative gain gives NaN,
    // which ends a peaking design at the append.
    const double gb = std::sqrt(g);
    const double bandEdge = std::sqrt(0.5);
    switch (type)
    {
    case 1:
        magnusSolvePeakB(1.0, g, gb, fn, lower * fn, c);
        break;
    case 2:
    {
        const double f0 = std::min(fn, kMaxNyquistFreq);
        magnusSolvePeakNyquist(1.0, g, gb, f0, (upper - lower) * f0, c);
        break;
    }
    case 3:
        // Solved for a peak of 1 and scaled afterwards, so gain does not alter the shape of the
        // band.
        magnusSolvePeakA(0.0, 1.0, bandEdge, fn, lower * fn, c);
        c.b0 *= gain;
        c.b1 *= gain;
        c.b2 *= gain;
        break;
    case 4:
        magnusSolvePeakB(0.0, 1.0, bandEdge, fn, lower * fn, c);
        break;
    case 5:
    {
        const double f0 = std::min(fn, kMaxNyquistFreq);
        // The upper edge stops at half the rate: f0 = 0.4 with bw = 1 gives 0.5 - 0.283 = 0.217
        // instead of 0.283.
        magnusSolvePeakNyquist(0.0, 1.0, bandEdge, f0, std::min(upper * f0, 0.5) - lower * f0, c);
        break;
    }
    default:
        magnusSolvePeakA(1.0, g, gb, fn, lower * fn, c);
        break;
    }
    return true;
}

void CAudioFilterMagnusGen::generate(SAudioFilterSpec* spec, const SAudioFilterParams* params,
                                     CAudioBufferPool* context, double sampleRate) const
{
    double freq = 0.0, gain = 0.0, bw = 0.0;
    if (!qrvFilterParamValue(params, "freq", &freq) || !qrvFilterParamValue(params, "gain", &gain) ||
        !qrvFilterParamValue(params, "bw", &bw))
        return;
    SMagnusCoeffs c;
    if (!design(freq, gain, bw, sampleRate, c)) return;
    // The stage lists have no place for a0, so it is divided out and taken as 1.
    const double num[3] = {c.b0 / c.a0, c.b1 / c.a0, c.b2 / c.a0};
    const double den[2] = {c.a1 / c.a0, c.a2 / c.a0};
    SAudioFilterStage* stage = qrvFilterStageMake(num, 3, den, 2);
    if (stage == nullptr) return;
    if (context != nullptr)
    {
        stage->routines = qrvFilterRoutineSet(context, kFltSetBiqCommon, &qrvDCDAWBiquadRoutines[kBiqInit],
                                              &qrvDCDAWBiquadRoutines[kBiqUpdate],
                                              &qrvDCDAWBiquadRoutines[kBiqCommon], kFltBiqStateBytes);
        if (stage->routines == nullptr)
        {
            qrvFilterStageDelete(stage);
            return;
        }
    }
    qrvFilterSpecAppend(spec, stage);
}

} // namespace qrv
