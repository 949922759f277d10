/*
 * Compares the vector routines listed in kPrims with plain element loops. For each case a random
 * arena is copied, run() puts one copy through the real routine by way of a call frame, and
 * reference() puts the other through the row's lambda with the same buffer layout. The whole
 * arenas are then compared, so a write outside the output range shows up as well. One sweep uses
 * separate buffers, another overlapping ones, and the last test pins cases where a tie or a
 * not-a-number decides the result.
 */
#include "Audio/DCDAW/DCDAWVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace qrv;

namespace
{

using Fn = void (*)(CDCDAWCallFrame*) noexcept;
// One element of the reference: o = the output array, b = the inputs, s = scalars read once per call.
using RefFn = double (*)(const double* o, const double* const* b, const double* s, double k, int i);

double mx(double x, double y)
{
    // A tie, or a not-a-number on either side, gives y: mx(nan, 1) is 1 but mx(1, nan) is nan. The
    // argument order in the table is therefore part of what is tested.
    return x > y ? x : y;
}
double mn(double x, double y)
{
    return x < y ? x : y;
}

struct Prim
{
    const char* name;
    Fn fn;
    // Includes the output, since it is the number of frame arguments that run() fills.
    int buffers;
    // 0: none, 1: b1[0], 2: b3[0] and b3[1]
    int firsts;
    RefFn ref;
};

// Written from the table of operations, element by element.
const Prim kPrims[] = {
    {"Copy", qrvVecCopy, 2, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return b[1][i]; }},
    {"AddScalar", qrvVecAddScalar, 2, 0,
     [](const double*, const double* const* b, const double*, double k, int i) { return b[1][i] + k; }},
    {"AddFirstInPlace", qrvVecAddFirstInPlace, 2, 1,
     [](const double* o, const double* const*, const double* s, double, int i) { return o[i] + s[0]; }},
    {"Add", qrvVecAdd, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return b[1][i] + b[2][i]; }},
    {"AddInPlace", qrvVecAddInPlace, 2, 0,
     [](const double* o, const double* const* b, const double*, double, int i) { return o[i] + b[1][i]; }},
    {"Add3", qrvVecAdd3, 4, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return (b[1][i] + b[2][i]) + b[3][i]; }},
    {"Add4", qrvVecAdd4, 5, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return ((b[1][i] + b[2][i]) + b[3][i]) + b[4][i]; }},
    {"MulScalarAdd", qrvVecMulScalarAdd, 3, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     {
         // The product is rounded before the sum; a fused multiply-add rounds once and could
         // differ in the last bit.
         const double p = b[1][i] * k;
         return p + b[2][i];
     }},
    {"MulScalarAcc", qrvVecMulScalarAcc, 2, 0,
     [](const double* o, const double* const* b, const double*, double k, int i)
     {
         const double p = b[1][i] * k;
         return o[i] + p;
     }},
    {"Sub", qrvVecSub, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return b[1][i] - b[2][i]; }},
    {"Max", qrvVecMax, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return mx(b[1][i], b[2][i]); }},
    {"MaxInPlace", qrvVecMaxInPlace, 2, 0,
     [](const double* o, const double* const* b, const double*, double, int i)
     { return b[1][i] > o[i] ? b[1][i] : o[i]; }},
    {"Max3", qrvVecMax3, 4, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return mx(mx(b[1][i], b[2][i]), b[3][i]); }},
    {"Max4", qrvVecMax4, 5, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return mx(mx(b[1][i], b[2][i]), mx(b[3][i], b[4][i])); }},
    {"Min", qrvVecMin, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return mn(b[1][i], b[2][i]); }},
    {"Min3", qrvVecMin3, 4, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     { return mn(mn(b[1][i], b[2][i]), b[3][i]); }},
    {"Min4", qrvVecMin4, 5, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     {
         // A tie takes the second operand, as in mn, but a not-a-number fails the test and leaves
         // the first: b1 = 1 and b2 = nan give 1, where mn gives nan.
         const double m12 = b[1][i] >= b[2][i] ? b[2][i] : b[1][i];
         const double m34 = b[3][i] >= b[4][i] ? b[4][i] : b[3][i];
         // Pairs first, then their results, which is not the same as a chain: 1, 5, nan, 2 gives
         // nan here, while mn applied from left to right would give 2.
         return mn(m12, m34);
     }},
    {"LerpScalar", qrvVecLerpScalar, 3, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     {
         // For finite values k = 0 gives b2 and k = 1 gives b1 up to rounding; 3 and 1 with k =
         // 0.25 give 2 * 0.25 + 1 = 1.5.
         const double p = (b[1][i] - b[2][i]) * k;
         return p + b[2][i];
     }},
    {"WeightedSum", qrvVecWeightedSum, 4, 2,
     [](const double*, const double* const* b, const double* s, double, int i)
     {
         // b3 holds two weights for the whole call, not one per element.
         const double p = b[1][i] * s[0];
         const double q = b[2][i] * s[1];
         return p + q;
     }},
    {"Lerp", qrvVecLerp, 4, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     {
         const double p = (b[1][i] - b[2][i]) * b[3][i];
         return p + b[2][i];
     }},
    {"LerpScaled", qrvVecLerpScaled, 4, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     {
         const double p = (b[1][i] - b[2][i]) * b[3][i];
         // k scales the finished blend, b2 included.
         return (p + b[2][i]) * k;
     }},
    {"AddScaled", qrvVecAddScaled, 3, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     { return (b[1][i] + b[2][i]) * k; }},
    {"Add3Scaled", qrvVecAdd3Scaled, 4, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     { return ((b[1][i] + b[2][i]) + b[3][i]) * k; }},
    {"Scale", qrvVecScale, 2, 0,
     [](const double*, const double* const* b, const double*, double k, int i) { return b[1][i] * k; }},
    {"ScaleInPlace", qrvVecScaleInPlace, 1, 0,
     [](const double* o, const double* const*, const double*, double k, int i) { return o[i] * k; }},
    {"Mul", qrvVecMul, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return b[1][i] * b[2][i]; }},
    {"MulInPlace", qrvVecMulInPlace, 2, 0,
     [](const double* o, const double* const* b, const double*, double, int i) { return o[i] * b[1][i]; }},
    {"MulAcc", qrvVecMulAcc, 3, 0,
     [](const double* o, const double* const* b, const double*, double, int i)
     {
         const double p = b[1][i] * b[2][i];
         return o[i] + p;
     }},
    {"Div", qrvVecDiv, 3, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return b[1][i] / b[2][i]; }},
    {"Abs", qrvVecAbs, 2, 0,
     [](const double*, const double* const* b, const double*, double, int i)
     {
         // Clearing the sign bit also turns -0 into +0, which negating only values below 0 would
         // not do.
         uint64_t u;
         std::memcpy(&u, &b[1][i], 8);
         u &= ~(uint64_t(1) << 63);
         double r;
         std::memcpy(&r, &u, 8);
         return r;
     }},
    {"Sqrt", qrvVecSqrt, 2, 0,
     [](const double*, const double* const* b, const double*, double, int i) { return std::sqrt(b[1][i]); }},
    {"Zero", qrvVecZero, 1, 0,
     [](const double*, const double* const*, const double*, double, int) { return 0.0; }},
    {"Fill", qrvVecFill, 1, 0,
     [](const double*, const double* const*, const double*, double k, int) { return k; }},
    {"FillFirst", qrvVecFillFirst, 2, 1,
     [](const double*, const double* const*, const double* s, double, int) { return s[0]; }},
    {"Clip", qrvVecClip, 2, 0,
     [](const double*, const double* const* b, const double*, double k, int i)
     {
         const double x = b[1][i];
         // The negated comparison catches x above k and a not-a-number on either side. It runs
         // before the lower limit, so with k = -1.25 an x of 0 gives -1.25, while x = -3 gets past
         // it and gives -k = 1.25.
         if (!(k >= x)) return k;
         return x >= -k ? x : -k;
     }},
};

void reference(const Prim& p, double* const* b, int n, double k)
{
    if (n < 1) return;
    double s[2] = {0.0, 0.0};
    // Read before the loop, because the output may lie on top of b[1] or b[3] and overwrite the
    // scalar while it is still needed.
    if (p.firsts == 1) s[0] = b[1][0];
    if (p.firsts == 2)
    {
        s[0] = b[3][0];
        s[1] = b[3][1];
    }
    // Strictly ascending, one element at a time, so with overlapping buffers later elements can
    // read results already written. Copy with the output one element after the input spreads the
    // first value over the whole range.
    for (int i = 0; i < n; ++i)
        b[0][i] = p.ref(b[0], b, s, k, i);
}

void run(const Prim& p, double* const* b, int n, double k)
{
    CDCDAWCallFrame f{};
    // A count of -2 becomes 4294967294 in the unsigned field; the routines must still treat it as
    // no elements, as reference() does.
    f.count = static_cast<uint32_t>(n);
    f.sampleRate = k;
    // Both pointer sets get the same buffers and no reference is counted, since the test's vectors
    // own the memory.
    for (int j = 0; j < p.buffers; ++j)
        f.arguments[j] = f.references[j] = b[j];
    p.fn(&f);
}

// Values with the cases that tell the operations apart: NaN, infinities, signed zeros, ties.
std::vector<double> arena(std::mt19937_64& rng, size_t size)
{
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               -std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               0.5,
                               -0.5};
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<double> v(size);
    // About one value in four comes from the ten specials, which makes equal operands and zeros of
    // opposite sign likely to meet at the same index.
    for (double& x : v)
        x = rng() % 4 == 0 ? specials[rng() % std::size(specials)] : u(rng);
    return v;
}

// Bit for bit, except that a not-a-number result may carry either operand's payload (the compiler is
// free to swap the operands of + and *).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    // Comparing bytes keeps -0 and +0 apart, which == would not. Both vectors must have the same
    // size, as the index runs over a.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
            return false;
    return true;
}

} // namespace

// Separate buffers, every count from -2 to 19 (vector steps, remainders, nothing) and scalars with NaN.
TEST(DCDAWVector, MatchesElementLoopOnSeparateBuffers)
{
    std::mt19937_64 rng(7);
    const double ks[] = {0.75, -1.25, 0.0, std::numeric_limits<double>::quiet_NaN()};
    for (const Prim& p : kPrims)
        for (int n = -2; n < 20; ++n)
            for (double k : ks)
            {
                // The largest count is 19, so each buffer ends with at least five elements that
                // have to stay untouched.
                const int stride = 24;
                std::vector<double> mem = arena(rng, stride * 5);
                std::vector<double> want = mem;
                double* got[5];
                double* ref[5];
                for (int j = 0; j < 5; ++j)
                {
                    got[j] = mem.data() + j * stride;
                    ref[j] = want.data() + j * stride;
                }
                run(p, got, n, k);
                reference(p, ref, n, k);
                ASSERT_TRUE(sameBits(mem, want)) << p.name << " n=" << n << " k=" << k;
            }
}

// The output placed up to six elements before or after its inputs, inside and beyond the 32-byte window.
TEST(DCDAWVector, MatchesElementLoopWhenOutputOverlapsInputs)
{
    std::mt19937_64 rng(11);
    for (const Prim& p : kPrims)
        for (int shift = -6; shift <= 6; ++shift)
            for (int n : {3, 4, 9, 16})
            {
                std::vector<double> mem = arena(rng, 64);
                std::vector<double> want = mem;
                double* got[5];
                double* ref[5];
                // All inputs share one region; the output moves against it.
                for (int j = 1; j < 5; ++j)
                {
                    // The inputs start one element apart, so they overlap each other too. With n
                    // up to 16 and shifts up to 6 the indices run from 14 to 41, inside the 64
                    // elements.
                    got[j] = mem.data() + 20 + (j - 1);
                    ref[j] = want.data() + 20 + (j - 1);
                }
                got[0] = mem.data() + 20 + shift;
                ref[0] = want.data() + 20 + shift;
                run(p, got, n, 0.5);
                reference(p, ref, n, 0.5);
                ASSERT_TRUE(sameBits(mem, want)) << p.name << " shift=" << shift << " n=" << n;
            }
}

TEST(DCDAWVector, EdgeCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double in[4] = {nan, 2.0, -2.0, 0.25};
    double out[4] = {9, 9, 9, 9};
    CDCDAWCallFrame f{};
    // The frame is reused for the three calls below, so the count of 4 holds for each, while the
    // scalar k = 1 set next serves as the clip limit.
    f.count = 4;
    f.sampleRate = 1.0;
    f.arguments[0] = out;
    f.arguments[1] = in;
    qrvVecClip(&f);
    EXPECT_EQ(out[0], 1.0); // not-a-number input gives k
    EXPECT_EQ(out[1], 1.0);
    EXPECT_EQ(out[2], -1.0);
    EXPECT_EQ(out[3], 0.25);

    // Ties: MaxInPlace keeps b0 (here -0 against +0), Min4 takes b2 when b1 = b2.
    double o2[4] = {-0.0, -0.0, -0.0, -0.0};
    double z[4] = {0.0, 0.0, 0.0, 0.0};
    f.arguments[0] = o2;
    f.arguments[1] = z;
    qrvVecMaxInPlace(&f);
    // The two zeros compare equal, so only the sign bit tells which operand was kept.
    for (double v : o2)
        EXPECT_TRUE(std::signbit(v));
    double o3[4], a[4] = {-0.0, -0.0, -0.0, -0.0}, b[4] = {0.0, 0.0, 0.0, 0.0}, big[4] = {5, 5, 5, 5};
    f.arguments[0] = o3;
    f.arguments[1] = a;
    f.arguments[2] = b;
    // 5 loses to either zero, so the sign of the result comes from the tie between b1 and b2
    // alone.
    f.arguments[3] = big;
    f.arguments[4] = big;
    qrvVecMin4(&f);
    for (double v : o3)
        EXPECT_FALSE(std::signbit(v));
}
