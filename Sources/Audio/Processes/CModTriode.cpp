#include "Audio/Processes/CModTriode.h"

#include <cmath>

#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CMakeupGain.h"

namespace qrv
{

namespace
{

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

double CModTriodeModule::bisectCorner(double f, double fs) noexcept
{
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
        const double c = std::cos(f3 * 6.283185307179586 / fs);
        a3 = (c - 1.0) + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
    }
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
    const double n1 = s1 + a1 * (g1 * I - s1);
    const double n2 = s2 + a2 * (g2 * I - s2 - g3 * s3);
    const double n3 = s3 + a3 * (s2 - s3);
    s1 = n1;
    s2 = n2;
    s3 = n3;
    return n2 - n3;
}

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

void CModTriodeModule::reset()
{
    restart();
}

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
    const uint32_t n = blockLength;
    const double pp = P, bb = B, gg = G, oo = O, kp = kP, kb = kB;
    const double c1 = a1, c2 = a2, c3 = a3, h1 = g1, h2 = g2, h3 = g3;
    double x1 = s1, x2 = s2, x3 = s3;
    for (uint32_t i = 0; i < n; ++i)
    {
        const double u = (pp - (x1 + x2)) * kp;
        const double U = std::fabs(u) + u;
        const double v = (gg * in[i] + (bb - x1)) * kb;
        const double V = std::fabs(v) + v;
        const double I = V * U * ((U - 3.0) * U + 3.0) * std::sqrt(V);
        const double n1 = x1 + c1 * (h1 * I - x1);
        const double n2 = x2 + c2 * (h2 * I - x2 - h3 * x3);
        const double n3 = x3 + c3 * (x2 - x3);
        x1 = n1;
        x2 = n2;
        x3 = n3;
        out[i] = oo * (n2 - n3);
    }
    s1 = x1;
    s2 = x2;
    s3 = x3;
}

} // namespace qrv
