// The half-length orders of every build give, bit for bit, a scalar evaluation of their build's
// pass plan: the bit-reversing first pass, the later passes with the record's own twiddle table,
// the DC and Nyquist terms and the split step, scaled where the driver scales. However a build
// groups, fuses or blocks its passes, the bits are those of the plan.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FftTestSupport.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

using CVec = std::vector<Cx>;

// 1 / sqrt(2) as the passes hold it (one unit in the last place below sqrt(1/2)).
const double kRootHalf = 0.7071067811865475;

Cx quarter(Cx a, bool inv) // -i a forward, +i a inverse
{
    return inv ? Cx{-a.im, a.re} : Cx{a.im, -a.re};
}
Cx eighth(Cx a, bool inv)
{
    return inv ? Cx{(a.re - a.im) * kRootHalf, (a.im + a.re) * kRootHalf}
               : Cx{(a.re + a.im) * kRootHalf, (a.im - a.re) * kRootHalf};
}
Cx threeEighths(Cx a, bool inv)
{
    return inv ? Cx{-(a.re + a.im) * kRootHalf, (a.re - a.im) * kRootHalf}
               : Cx{(a.im - a.re) * kRootHalf, -(a.re + a.im) * kRootHalf};
}
// a times the table twiddle (c, -s) = e^(-i theta), conjugated in the inverse.
Cx rotate(Cx a, double wr, double wi, bool inv)
{
    return inv ? Cx{a.re * wr + a.im * wi, a.im * wr - a.re * wi}
               : Cx{a.re * wr - a.im * wi, a.im * wr + a.re * wi};
}

void dft4(Cx* y, bool inv)
{
    const Cx a0 = y[0] + y[2], a1 = y[0] - y[2], b0 = y[1] + y[3], b1 = quarter(y[1] - y[3], inv);
    y[0] = a0 + b0;
    y[2] = a0 - b0;
    y[1] = a1 + b1;
    y[3] = a1 - b1;
}

// Output t = sum over u of y[u] W^(u t), natural order: the even and the odd offsets by 4 points.
void dft(Cx* y, int R, bool inv)
{
    if (R == 4) return dft4(y, inv);
    Cx e[4] = {y[0], y[2], y[4], y[6]}, o[4] = {y[1], y[3], y[5], y[7]};
    dft4(e, inv);
    dft4(o, inv);
    o[1] = eighth(o[1], inv);
    o[2] = quarter(o[2], inv);
    o[3] = threeEighths(o[3], inv);
    for (int t = 0; t < 4; ++t)
    {
        y[t] = e[t] + o[t];
        y[t + 4] = e[t] - o[t];
    }
}

int log2i(int64_t v)
{
    int l = 0;
    while ((int64_t{1} << l) < v)
        ++l;
    return l;
}

int64_t reverseBits(int64_t v, int bits)
{
    int64_t r = 0;
    for (int i = 0; i < bits; ++i)
        r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// The half-length complex FFT by a plan; `tw` is the record's pass twiddle table, G points per group.
CVec halfByPlan(const CVec& z, const std::vector<int>& plan, const double* tw, int G, bool inv)
{
    const int64_t n = static_cast<int64_t>(z.size());
    const int R1 = plan[0];
    const int64_t blocks = n / R1;
    CVec a(z.size());
    for (int64_t b = 0; b < blocks; ++b)
    {
        const int64_t r = reverseBits(b, log2i(blocks));
        Cx y[8];
        for (int q = 0; q < R1; ++q)
            y[q] = z[static_cast<size_t>(r + q * blocks)];
        dft(y, R1, inv);
        for (int t = 0; t < R1; ++t)
            a[static_cast<size_t>(b * R1 + t)] = y[t];
    }
    int64_t s = R1;
    for (size_t pass = 1; pass < plan.size(); ++pass)
    {
        const int R = plan[pass];
        for (int64_t g = 0; g < n / (R * s); ++g)
            for (int64_t k = 0; k < s; ++k)
            {
                Cx y[8];
                for (int p = 0; p < R; ++p)
                {
                    Cx x = a[static_cast<size_t>(g * R * s + p * s + k)];
                    const int u = static_cast<int>(reverseBits(p, log2i(R)));
                    if (p > 0)
                    {
                        const int64_t at = (k / G) * (R - 1) * 2 * G + (u - 1) * 2 * G + k % G;
                        x = rotate(x, tw[at], tw[at + G], inv);
                    }
                    y[u] = x;
                }
                dft(y, R, inv);
                for (int t = 0; t < R; ++t)
                    a[static_cast<size_t>(g * R * s + t * s + k)] = y[t];
            }
        tw += 2 * (R - 1) * s;
        s *= R;
    }
    return a;
}

// Split-table rows of bin k: single level (A, B or cos, -sin per pair of bins), or two-level
// (the fine row of j times the coarse value of m, k = 512 m + j).
Cx splitRow(const double* table, int64_t k, bool twoLevel)
{
    if (!twoLevel)
    {
        const int64_t b = (k - 1) / 2, off = (k - 1) % 2;
        return {table[4 * b + off], table[4 * b + 2 + off]};
    }
    const int64_t m = (k - 1) / 512, j = k - 512 * m;
    const Cx f = splitRow(table, j, false);
    const double cr = table[1024 + 2 * m], ci = table[1024 + 2 * m + 1];
    return {cr * f.re - ci * f.im, cr * f.im + ci * f.re};
}

std::vector<double> forwardByPlan(const std::vector<double>& x, const DspFftRealSpec* spec,
                                  const std::vector<int>& plan, int G, bool twoLevel)
{
    const size_t n = x.size() / 2;
    CVec z(n);
    for (size_t i = 0; i < n; ++i)
        z[i] = {x[2 * i], x[2 * i + 1]};
    CVec Z = halfByPlan(z, plan, spec->passTwiddles, G, false);
    if (spec->isFwdScaled)
        for (Cx& v : Z)
            v = {v.re * spec->scale, v.im * spec->scale};
    std::vector<double> X(x.size());
    X[0] = Z[0].re + Z[0].im;
    X[1] = Z[0].re - Z[0].im;
    for (size_t k = 1; k <= n / 2; ++k)
    {
        Cx a = Z[k], b = Z[n - k];
        const Cx w = splitRow(spec->splitTwiddlesFwd, static_cast<int64_t>(k), twoLevel);
        Cx lo, hi;
        if (!twoLevel)
        {
            const double d = a.re - b.re, s = a.im + b.im;
            const double t1 = w.re * s + w.im * d, t2 = w.im * s - w.re * d;
            lo = {b.re + t1, t2 - b.im};
            hi = {a.re - t1, t2 - a.im};
        }
        else
        {
            a = {a.re * 0.5, a.im * 0.5};
            b = {b.re * 0.5, b.im * 0.5};
            const double p = a.re + b.re, q = a.im - b.im, d = a.re - b.re, s = a.im + b.im;
            const double t = s * w.re + d * w.im, u = s * w.im - d * w.re;
            lo = {p + t, u + q};
            hi = {p - t, u - q};
        }
        X[2 * k] = lo.re;
        X[2 * k + 1] = lo.im;
        X[2 * (n - k)] = hi.re;
        X[2 * (n - k) + 1] = hi.im;
    }
    return X;
}

std::vector<double> inverseByPlan(const std::vector<double>& X, const DspFftRealSpec* spec,
                                  const std::vector<int>& plan, int G, bool twoLevel)
{
    const size_t n = X.size() / 2;
    CVec z(n);
    z[0] = {X[0] + X[1], X[0] - X[1]};
    for (size_t k = 1; k <= n / 2; ++k)
    {
        const Cx a = {X[2 * k], X[2 * k + 1]}, b = {X[2 * (n - k)], X[2 * (n - k) + 1]};
        const Cx w = splitRow(spec->splitTwiddlesInv, static_cast<int64_t>(k), twoLevel);
        const double p = a.re + b.re, q = a.im - b.im, d = a.re - b.re, s = a.im + b.im;
        const double u = w.im * d - w.re * s, v = w.re * d + w.im * s;
        z[k] = {p + u, v + q};
        z[n - k] = {p - u, v - q};
    }
    const CVec out = halfByPlan(z, plan, spec->passTwiddles, G, true);
    std::vector<double> x(X.size());
    for (size_t i = 0; i < n; ++i)
    {
        x[2 * i] = spec->isInvScaled ? out[i].re * spec->scale : out[i].re;
        x[2 * i + 1] = spec->isInvScaled ? out[i].im * spec->scale : out[i].im;
    }
    return x;
}

// The pass plans of the half-length orders, radices in pass order, per build.
struct SPlan
{
    int order;
    std::vector<int> base, sse, avx; // empty: another method at that order
};

const SPlan kPlans[] = {
    {7, {4, 4, 4}, {8, 8}, {}},
    {8, {8, 4, 4}, {4, 4, 8}, {8, 4, 4}},
    {9, {8, 8, 4}, {4, 8, 8}, {8, 8, 4}},
    {10, {8, 8, 8}, {8, 8, 8}, {8, 8, 8}},
    {11, {8, 8, 4, 4}, {4, 8, 4, 8}, {8, 8, 4, 4}},
    {12, {8, 8, 8, 4}, {8, 8, 4, 8}, {4, 8, 4, 4, 4}},
    {13, {8, 8, 8, 8}, {8, 8, 8, 8}, {4, 4, 4, 4, 4, 4}},
    {14, {8, 8, 8, 4, 4}, {8, 8, 4, 4, 8}, {4, 8, 8, 8, 4}},
    {15, {8, 8, 8, 8, 4}, {8, 8, 8, 4, 8}, {4, 4, 4, 4, 4, 4, 4}},
    {16, {}, {8, 8, 8, 8, 8}, {4, 8, 8, 4, 8, 4}},
    {17, {}, {8, 8, 8, 4, 4, 8}, {4, 4, 4, 4, 4, 4, 4, 4}},
    {18, {}, {}, {4, 8, 8, 4, 8, 4, 4}},
};

} // namespace

TEST(DspFftPlans, HalfLengthOrdersGiveTheBitsOfTheirBuildsPlan)
{
    for (uint32_t level : runnableLevels())
    {
        CLevelScope scope(level);
        // Two-level split tables from order 18 (base), 17 (SSSE3, AVX), 19 (SSE4.1).
        const int twoLevelFrom = level <= 1 ? 18 : (level == 3 ? 19 : 17);
        const int G = level == 4 ? 4 : 2;
        for (const SPlan& p : kPlans)
        {
            const std::vector<int>& plan = level <= 1 ? p.base : (level == 4 ? p.avx : p.sse);
            if (plan.empty()) continue;
            const std::vector<double> x =
                randomDoubles(size_t{1} << p.order, 60u + static_cast<unsigned>(p.order));
            for (int32_t flag : {dspFftScaleNone, dspFftScaleFwd, dspFftScaleInv, dspFftScaleSqrt})
            {
                CFftSetup setup(p.order, flag);
                ASSERT_EQ(setup.status, dspOk);
                const std::string at = "level " + std::to_string(level) + " order " +
                                       std::to_string(p.order) + " flag " + std::to_string(flag);
                std::vector<double> y(x.size()), z(x.size());
                ASSERT_EQ(dspFftRealForward(x.data(), y.data(), setup.spec, setup.work), dspOk);
                ASSERT_EQ(dspFftRealInverse(x.data(), z.data(), setup.spec, setup.work), dspOk);
                const bool twoLevel = p.order >= twoLevelFrom;
                const std::vector<double> fy = forwardByPlan(x, setup.spec, plan, G, twoLevel);
                const std::vector<double> fz = inverseByPlan(x, setup.spec, plan, G, twoLevel);
                EXPECT_EQ(std::memcmp(y.data(), fy.data(), y.size() * sizeof(double)), 0) << at << " forward";
                EXPECT_EQ(std::memcmp(z.data(), fz.data(), z.size() * sizeof(double)), 0) << at << " inverse";
            }
        }
    }
}
