/*
 * Models a triode stage as a plate current driving three one-pole states, s1 to s3. On update it
 * reads the settings, designs the coefficients, searches for the resting state and measures the
 * output gain. The search calls cost, which tries one step of the model from each candidate state.
 * Blocks then go through run, alone from process or two modules at a time from processPair. Since
 * step and run hold the same equations in different forms, a change to the model must be made in
 * both.
 */
#include "Audio/Processes/CModTriode.h"

#include <cmath>

#include "Audio/DCDAW/DCDAWLanes.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CMakeupGain.h"

namespace qrv
{

namespace
{

// A coefficient this near 1 makes a state follow its drive almost fully within one sample, so the
// network hardly filters.
constexpr double kDisabled = 0.9999999;

} // namespace

void CModTriodeModule::registerParams()
{
    bindSlots(slots, changed, kSlotCount);
}

void CModTriodeModule::readSettings() noexcept
{
    P = paramValue(slots[0], 200.0);
    B = paramValue(slots[1], 7.0);
    G = paramValue(slots[2], 1.0);
    O = paramValue(slots[3], 1.0);
    invert = paramValue(slots[4], 0.0) >= 0.5;
    enable1 = paramValue(slots[5], 0.0) >= 0.5;
    f1 = paramValue(slots[6], 1000.0);
    g1 = paramValue(slots[7], 1.0);
    enable2 = paramValue(slots[8], 0.0) >= 0.5;
    f2 = paramValue(slots[9], 22000.0);
    g2 = paramValue(slots[10], 1.0);
    enable3 = paramValue(slots[11], 0.0) >= 0.5;
    f3 = paramValue(slots[12], 5.1);
    g3 = paramValue(slots[13], 1.0);
}

// Finds the coefficient a at which the one-pole y += a (x - y) has amplitude e^-0.05, about 0.951,
// at f. The value r is e^-0.1 over the squared amplitude and falls as a grows, so r of 1 or more
// moves the lower bound up. With f a quarter of fs, a runs 0.5, 0.75, 0.875 while r runs 4.52,
// 1.71, 1.20.
double CModTriodeModule::bisectCorner(double f, double fs) noexcept
{
    // Written as a negated comparison so that a NaN rate is caught along with zero and negative
    // ones.
    if (!(fs > 0.0) || !std::isfinite(fs)) return kDisabled;
    // The search has an answer only strictly between 0 and fs; a NaN corner counts as the lowest.
    const double lowest = fs * 1e-7;
    const double highest = fs * (1.0 - 1e-7);
    if (!(f >= lowest)) f = lowest;
    if (f > highest) f = highest;
    const double w = f * 6.283185307179586 / fs;
    const double c = std::cos(w);
    const double s = std::sin(w);
    double lo = 0.0;
    double hi = 1.0;
    double a = 0.5;
    for (int32_t i = 0; i < kMaxBisection; ++i)
    {
        a = (hi + lo) * 0.5;
        const double re = a * c + (1.0 - c);
        const double im = (a - 1.0) * s;
        const double r = (im * im + re * re) * 0.9048374180359596 / (a * a);
        if (r >= 1.0)
        {
            lo = a;
            // The limits are 1.001 and 0.999 squared, because r compares squared amplitudes.
            if (r <= 1.0020009999999997) break;
        }
        else
        {
            hi = a;
            if (r >= 0.998001) break;
        }
    }
    return a;
}

void CModTriodeModule::designFilters(double fs) noexcept
{
    a1 = enable1 != 0 ? bisectCorner(f1, fs) : kDisabled;
    a2 = enable2 != 0 ? bisectCorner(f2, fs) : kDisabled;
    a3 = kDisabled;
    if (enable3 != 0)
    {
        // This corner has a closed form, the half-power point of a one-pole low-pass. An f3 of 5.1
        // at a rate of 48000 gives a3 of about 0.00067.
        const double c = std::cos(f3 * 6.283185307179586 / fs);
        a3 = (c - 1.0) + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
    }
    // The half cancels the doubling in |t| + t, which is twice the larger of t and 0. P and B must
    // not be zero.
    kP = 0.5 / P;
    kB = 0.5 / B;
}

double CModTriodeModule::step(double x) noexcept
{
    const double u = (P - (s1 + s2)) * kP;
    const double U = std::fabs(u) + u;
    const double v = (G * x + (B - s1)) * kB;
    const double V = std::fabs(v) + v;
    const double I = V * U * ((U - 3.0) * U + 3.0) * std::sqrt(V);
    // All three new values are formed from the old states before any is stored; n3 in particular
    // needs the old s2.
    const double n1 = s1 + a1 * (g1 * I - s1);
    const double n2 = s2 + a2 * (g2 * I - s2 - g3 * s3);
    const double n3 = s3 + a3 * (s2 - s3);
    s1 = n1;
    s2 = n2;
    s3 = n3;
    return n2 - n3;
}

// The sum is zero where a silent step leaves the state unchanged, s2 equals s3 so that the output
// is zero, and no state is negative. A c[0] of -0.1 alone adds 10 to the cost. The call overwrites
// s1 to s3.
double CModTriodeModule::cost(const double (&c)[3]) noexcept
{
    s1 = c[0];
    s2 = c[1];
    s3 = c[2];
    step(0.0);
    const double d1 = s1 - c[0];
    const double d2 = s2 - c[1];
    const double d3 = s3 - c[2];
    const double d = s2 - s3;
    return d1 * d1 + d2 * d2 + d3 * d3 + d * d +
           100.0 * (std::fmax(0.0, -c[0]) + std::fmax(0.0, -c[1]) + std::fmax(0.0, -c[2]));
}

void CModTriodeModule::restart() noexcept
{
    s1 = o1;
    s2 = o2;
    s3 = o3;
}

// Goes back to the fitted resting point, not to zero, so the stage need not settle from an empty
// state.
void CModTriodeModule::reset()
{
    restart();
}

// The order matters: the search needs the finished coefficients, and the gain measurement needs o1
// to o3, to which restart returns. The closing restart is needed because the search has moved s1
// to s3.
void CModTriodeModule::update()
{
    readSettings();
    designFilters(sampleRate);
    double point[3] = {};
    minimize(point, kMaxCosts, 1e-8);
    o1 = point[0];
    o2 = point[1];
    o3 = point[2];
    const double gain = qrvMeasureMakeupGain(sampleRate, *this);
    O = invert != 0 ? -gain : gain;
    restart();
}

void CModTriodeModule::run(CModTriodeModule* a, const double* inA, double* outA, CModTriodeModule* b,
                           const double* inB, double* outB, uint32_t n) noexcept
{
    // Lane 0 holds a and lane 1 holds b; without b the upper lane is zero and its results are not
    // stored.
    const auto field = [a, b](double CModTriodeModule::*f)
    { return b != nullptr ? _mm_set_pd(b->*f, a->*f) : _mm_set_sd(a->*f); };
    const __m128d pp = field(&CModTriodeModule::P), bb = field(&CModTriodeModule::B);
    const __m128d gg = field(&CModTriodeModule::G), oo = field(&CModTriodeModule::O);
    const __m128d kp = field(&CModTriodeModule::kP), kb = field(&CModTriodeModule::kB);
    const __m128d c1 = field(&CModTriodeModule::a1), c2 = field(&CModTriodeModule::a2);
    const __m128d c3 = field(&CModTriodeModule::a3), h1 = field(&CModTriodeModule::g1);
    const __m128d h2 = field(&CModTriodeModule::g2), h3 = field(&CModTriodeModule::g3);
    const __m128d three = _mm_set1_pd(3.0);
    const __m128d one = _mm_set1_pd(1.0);
    // The stage updates as s (1 - a) + (a g) I: the square root is then one product and one sum away
    // from the next sample's grid term, where s + a (g I - s) would put four operations after it.
    const __m128d keep1 = _mm_sub_pd(one, c1), keep2 = _mm_sub_pd(one, c2);
    // The drive gains are multiplied into the coefficients ahead of the loop; k3 carries a2 g3,
    // the share of s3 taken off the second state.
    const __m128d k1 = _mm_mul_pd(c1, h1), k2 = _mm_mul_pd(c2, h2), k3 = _mm_mul_pd(c2, h3);
    __m128d x1 = field(&CModTriodeModule::s1), x2 = field(&CModTriodeModule::s2);
    __m128d x3 = field(&CModTriodeModule::s3);
    for (uint32_t i = 0; i < n; ++i)
    {
        const __m128d x = b != nullptr ? _mm_set_pd(inB[i], inA[i]) : _mm_load_sd(inA + i);
        // U = max(0, 1 - (s1 + s2) / P) and V = max(0, 1 + (G x - s1) / B) as |t| + t.
        const __m128d u = _mm_mul_pd(_mm_sub_pd(pp, _mm_add_pd(x1, x2)), kp);
        const __m128d U = _mm_add_pd(qrvLaneAbs(u), u);
        const __m128d v = _mm_mul_pd(_mm_sub_pd(_mm_add_pd(_mm_mul_pd(gg, x), bb), x1), kb);
        const __m128d V = _mm_add_pd(qrvLaneAbs(v), v);
        // I = V U ((U - 3) U + 3) sqrt(V)
        const __m128d plate =
            _mm_mul_pd(_mm_mul_pd(V, U), _mm_add_pd(_mm_mul_pd(_mm_sub_pd(U, three), U), three));
        const __m128d root = _mm_sqrt_pd(V);
        const __m128d n1 = _mm_add_pd(_mm_mul_pd(x1, keep1), _mm_mul_pd(_mm_mul_pd(plate, k1), root));
        const __m128d n2 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(x2, keep2), _mm_mul_pd(x3, k3)),
                                      _mm_mul_pd(_mm_mul_pd(plate, k2), root));
        // This reads x2 before n2 replaces it, as step does.
        const __m128d n3 = _mm_add_pd(x3, _mm_mul_pd(c3, _mm_sub_pd(x2, x3)));
        x1 = n1;
        x2 = n2;
        x3 = n3;
        // The output gain, with its sign, is applied here, whereas step returns the bare
        // difference.
        const __m128d y = _mm_mul_pd(oo, _mm_sub_pd(n2, n3));
        _mm_store_sd(outA + i, y);
        if (b != nullptr) _mm_storeh_pd(outB + i, y);
    }
    _mm_store_sd(&a->s1, x1);
    _mm_store_sd(&a->s2, x2);
    _mm_store_sd(&a->s3, x3);
    if (b != nullptr)
    {
        _mm_storeh_pd(&b->s1, x1);
        _mm_storeh_pd(&b->s2, x2);
        _mm_storeh_pd(&b->s3, x3);
    }
}

void CModTriodeModule::process()
{
    const double* in = inputData(0);
    if (in == nullptr) return;
    double* out = newOutput(0);
    if (out == nullptr)
    {
        passOutput(0, in);
        return;
    }
    run(this, in, out, nullptr, nullptr, nullptr, blockLength);
}

// Unlike pairs that must share a mode, two of these modules may differ in all settings, because
// each lane loads its own. The block length comes from this module and must fit both.
bool CModTriodeModule::processPair(CAudioModule& other)
{
    auto* b = dynamic_cast<CModTriodeModule*>(&other);
    if (b == nullptr) return false;
    const double* inA = inputData(0);
    const double* inB = b->inputData(0);
    // Refusing here, before outputs are requested, leaves both modules' states as they were.
    if (inA == nullptr || inB == nullptr) return false;
    double* outA = newOutput(0);
    double* outB = b->newOutput(0);
    if (outA != nullptr && outB != nullptr)
    {
        run(this, inA, outA, b, inB, outB, blockLength);
        return true;
    }
    // The pool ran short: whichever has a buffer runs alone, the other passes its input on.
    if (outA != nullptr)
        run(this, inA, outA, nullptr, nullptr, nullptr, blockLength);
    else
        passOutput(0, inA);
    if (outB != nullptr)
        run(b, inB, outB, nullptr, nullptr, nullptr, blockLength);
    else
        b->passOutput(0, inB);
    return true;
}

} // namespace qrv
