// The fixed-size kernels of every build against a scalar evaluation of their formulas, operation
// by operation in the same order: bit for bit, scaled and unscaled, both directions, and the
// infinity and NaN behaviour that follows from each build's form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FftTestSupport.h"
#include "dsp/fft/DspFftBuild.h"

using namespace qrv;
using namespace qrv::ffttest;

namespace
{

// cos(pi e / 32), e = 0..16, correctly rounded.
constexpr double kCos64[17] = {1.0,
                               0.9951847266721969,
                               0.9807852804032304,
                               0.9569403357322088,
                               0.9238795325112867,
                               0.881921264348355,
                               0.8314696123025452,
                               0.773010453362737,
                               0.7071067811865476,
                               0.6343932841636455,
                               0.5555702330196022,
                               0.47139673682599764,
                               0.3826834323650898,
                               0.2902846772544624,
                               0.19509032201612828,
                               0.0980171403295606,
                               0.0};
// cos(pi/4), which is also sin(pi/4), taken from the table so that it has the same bits as
// cos64(8).
const double h = kCos64[8];

// cos(2 pi e / 64) for any e, folded into the first quadrant so that equal magnitudes have equal
// bits. The double remainder handles negative e: -3 becomes 61 and reads kCos64[3]; 20 reads
// -kCos64[12].
double cos64(int e)
{
    e = ((e % 64) + 64) % 64;
    if (e <= 16) return kCos64[e];
    if (e <= 32) return -kCos64[32 - e];
    if (e <= 48) return -kCos64[e - 32];
    return kCos64[64 - e];
}
double sin64(int e)
{
    // A quarter turn is 16 steps, so sin64(4) is cos64(12), the same table entry, and sin64(0) is
    // exactly 0.
    return cos64(16 - e);
}

Cx operator*(Cx a, double f)
{
    // Scales each component on its own. There is no full complex product here, so an infinity in
    // one component does not reach the other.
    return {a.re * f, a.im * f};
}
Cx rot(Cx a) // -i a
{
    // A swap and a sign change, so it is exact: no rounding, and no product that could turn an
    // infinity into NaN.
    return {a.im, -a.re};
}
// a + rho b, a - rho b: rho = -i forward, +i inverse.
Cx turnAdd(Cx a, Cx b, bool inv)
{
    // Direction enters only through this sign. Subtracting rot(b) rounds exactly like adding its
    // negation, so the inverse needs no second formula.
    return inv ? a - rot(b) : a + rot(b);
}
Cx turnSub(Cx a, Cx b, bool inv)
{
    return inv ? a + rot(b) : a - rot(b);
}
// a W^e with W = e^(-+2 pi i / 64): a cos plus (forward) or minus (inverse) (im, re) (sin, -sin).
Cx twiddle(Cx a, int e, bool inv)
{
    // The four products are rounded before they are summed; fusing a product with the sum would
    // change the last bits. They are made for e = 0 as well: finite values pass unchanged in
    // value, but an infinity times the zero sine gives NaN, which the counts in InfinitiesAndNaNs
    // rely on.
    const double c = cos64(e), s = sin64(e);
    const Cx p = {a.re * c, a.im * c}, q = {a.im * s, a.re * -s};
    return inv ? p - q : p + q;
}

using Vec = std::vector<double>;
using CVec = std::vector<Cx>;

CVec toCx(const Vec& v)
{
    // Pairs are (re, im), so v must have an even length.
    CVec c(v.size() / 2);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = {v[2 * i], v[2 * i + 1]};
    return c;
}
Vec fromCx(const CVec& c)
{
    Vec v;
    for (const Cx& x : c)
    {
        v.push_back(x.re);
        v.push_back(x.im);
    }
    return v;
}

// ---- Real kernels: split radix, decimation in frequency (forward), in time on the output (inverse).

// Radix-2 decimation in frequency with the outputs of the halves interleaved (natural order).
CVec dif(const CVec& z)
{
    // M must be a power of two no larger than 8. The branches below know the twiddles for 0, 1/8
    // and 1/4 of a turn and take anything else for 3/8, which is true only of k = 3 at M = 8. With
    // real lengths up to 32, M is N / 4, at most 8.
    const size_t M = z.size();
    if (M == 1) return z;
    CVec p(M / 2), q(M / 2);
    for (size_t k = 0; k < M / 2; ++k)
    {
        p[k] = z[k] + z[k + M / 2];
        const Cx d = z[k] - z[k + M / 2];
        if (k == 0)
            q[k] = d;
        else if (4 * k == M)
            q[k] = rot(d);
        else if (8 * k == M)
            q[k] = {(d.re + d.im) * h, (d.im - d.re) * h};
        else
            q[k] = {(d.im - d.re) * h, -((d.re + d.im) * h)};
    }
    const CVec P = dif(p), Q = dif(q);
    CVec out(M);
    for (size_t k = 0; k < M / 2; ++k)
    {
        // The sums p carry the even bins and the twiddled differences q the odd ones, so
        // interleaving restores natural order at each level without a bit reversal.
        out[2 * k] = P[k];
        out[2 * k + 1] = Q[k];
    }
    return out;
}

Vec realFwd(const Vec& x);

// Everything after the first butterfly, with a the sums and b the differences of the two input
// halves. It is separate so that realFwdScaled can scale a and b and then share the rest. The
// result is packed: X[0] is bin 0, X[1] is bin N/2, both real, and bin k sits at X[2k], X[2k + 1].
Vec realFwdStaged(const Vec& a, const Vec& b)
{
    const size_t N = 2 * a.size();
    if (N == 2) return {a[0], b[0]};
    const Vec A = realFwd(a);
    Vec X(N);
    X[0] = A[0];
    X[1] = A[1];
    for (size_t m = 1; m < N / 4; ++m)
    {
        // Bin m of the half-length transform is bin 2m of the full one, hence index 4m. Its last
        // bin, packed in A[1], is the full bin N/2 and stays in X[1].
        X[4 * m] = A[2 * m];
        X[4 * m + 1] = A[2 * m + 1];
    }
    const size_t Q = N / 4;
    CVec z(Q);
    for (size_t j = 0; j < Q; ++j)
    {
        // The odd bins come from one complex transform of length N / 4 over (b[j] - i b[j + Q])
        // W^j, with W = e^(-2 pi i / N).
        const double p = b[j], r = b[j + Q];
        if (j == 0)
            z[j] = {p, -r};
        else if (8 * j == N)
            z[j] = {(p - r) * h, -((p + r) * h)};
        else
        {
            // 64 * j / N divides exactly, because N is a power of two of at most 32 here.
            const double c = cos64(static_cast<int>(64 * j / N)), s = sin64(static_cast<int>(64 * j / N));
            z[j] = {p * c - r * s, r * -c - p * s};
        }
    }
    const CVec Z = dif(z);
    for (size_t m = 0; m < Q; ++m)
    {
        // Z[m] is bin 4m + 1. Where that lies above N/2, its conjugate is bin N - (4m + 1) = 4 (Q
        // - 1 - m) + 3. With N = 16, m = 0 and 1 store bins 1 and 5, while m = 2 and 3 are bins 9
        // and 13 and store bins 7 and 3 with the imaginary sign flipped.
        if (4 * m + 1 < N / 2)
        {
            X[2 * (4 * m + 1)] = Z[m].re;
            X[2 * (4 * m + 1) + 1] = Z[m].im;
        }
        const size_t k = 4 * (Q - 1 - m) + 3;
        if (k < N / 2)
        {
            X[2 * k] = Z[m].re;
            X[2 * k + 1] = -Z[m].im;
        }
    }
    return X;
}

Vec realFwd(const Vec& x)
{
    const size_t N = x.size();
    if (N == 1) return x;
    Vec a(N / 2), b(N / 2);
    for (size_t j = 0; j < N / 2; ++j)
    {
        a[j] = x[j] + x[j + N / 2];
        b[j] = x[j] - x[j + N / 2];
    }
    return realFwdStaged(a, b);
}

// The factor is applied once, to the first-stage sums and differences; the recursion below runs
// through the unscaled realFwd. Scaling x or the outputs instead would round differently.
Vec realFwdScaled(const Vec& x, double f)
{
    const size_t N = x.size();
    if (N == 1) return {x[0] * f};
    Vec a(N / 2), b(N / 2);
    for (size_t j = 0; j < N / 2; ++j)
    {
        a[j] = (x[j] + x[j + N / 2]) * f;
        b[j] = (x[j] - x[j + N / 2]) * f;
    }
    return realFwdStaged(a, b);
}

// First stage: S (Perm of the half spectrum) and D (D0, 2 Im X[N/4], differences).
void realInvStage(const Vec& X, Vec& S, Vec& D)
{
    // Needs N of at least 4: at N = 2 the writes to S[1] and D[1] would fall outside the vectors.
    // Both callers handle shorter inputs first.
    const size_t N = X.size(), Q = N / 4;
    S.assign(N / 2, 0);
    D.assign(N / 2, 0);
    S[0] = X[0] + X[1];
    D[0] = X[0] - X[1];
    for (size_t m = 1; m < Q; ++m)
    {
        // Bin m is paired with bin N/2 - m, stored at N - 2m. S is the sum with the conjugate, the
        // packed spectrum of the even samples; D is the difference, which belongs to the odd
        // samples.
        const double ar = X[2 * m], ai = X[2 * m + 1], br = X[N - 2 * m], bi = X[N - 2 * m + 1];
        S[2 * m] = ar + br;
        S[2 * m + 1] = ai - bi;
        D[2 * m] = ar - br;
        D[2 * m + 1] = ai + bi;
    }
    // Bin N/4 is its own partner, so the sum doubles its real part and the difference its
    // imaginary part. D[1] therefore holds an imaginary value in a slot that is real elsewhere in
    // the packed layout.
    S[1] = X[2 * Q] + X[2 * Q];
    D[1] = X[2 * Q + 1] + X[2 * Q + 1];
}

Vec realInv(const Vec& X);

Vec realInvStaged(const Vec& S, const Vec& D)
{
    const size_t N = 2 * S.size();
    // The 4-point case ends the recursion with the two 2-point inverses written out, even samples
    // from S and odd ones from D.
    if (N == 4) return {S[0] + S[1], D[0] - D[1], S[0] - S[1], D[0] + D[1]};
    Vec Y(N / 2);
    Y[0] = D[0];
    // Bin N/4 of D is i times D[1] and its twiddle is i, so the product is the real value -D[1],
    // which is what the packed half-length spectrum wants at index 1.
    Y[1] = -D[1];
    for (size_t m = 1; m < N / 4; ++m)
    {
        const double dr = D[2 * m], di = D[2 * m + 1];
        if (8 * m == N)
        {
            Y[2 * m] = (dr - di) * h;
            Y[2 * m + 1] = (dr + di) * h;
        }
        else
        {
            const double c = cos64(static_cast<int>(64 * m / N)), s = sin64(static_cast<int>(64 * m / N));
            // Multiplies by e^(+2 pi i m / N), the opposite turn to the forward transform, before
            // the half-length inverse yields the odd samples.
            Y[2 * m] = dr * c - di * s;
            Y[2 * m + 1] = dr * s + di * c;
        }
    }
    const Vec even = realInv(S), odd = realInv(Y);
    Vec x(N);
    for (size_t j = 0; j < N / 2; ++j)
    {
        x[2 * j] = even[j];
        x[2 * j + 1] = odd[j];
    }
    return x;
}

// No division by N takes place: a forward transform followed by this one returns N times the
// input.
Vec realInv(const Vec& X)
{
    const size_t N = X.size();
    if (N == 1) return X;
    if (N == 2) return {X[0] + X[1], X[0] - X[1]};
    Vec S, D;
    realInvStage(X, S, D);
    return realInvStaged(S, D);
}

Vec realInvScaled(const Vec& X, double f)
{
    const size_t N = X.size();
    // At lengths 1 and 2 forward and inverse are the same sums, so the forward form serves, scaled
    // in the same place.
    if (N <= 2) return realFwdScaled(X, f);
    Vec S, D;
    realInvStage(X, S, D);
    for (size_t i = 0; i < N / 2; ++i)
    {
        S[i] *= f;
        D[i] *= f;
    }
    return realInvStaged(S, D);
}

// ---- Complex kernels. Forms: the SSE builds' and the AVX build's.

enum class Form
{
    sse,
    avx
};

// The two forms start from opposite directions: sse evaluates the forward transform and avx the
// inverse, and each gets the other direction by reading output (8 - k) mod 8. The two directions
// of one form therefore share their bits.
CVec complex8(const CVec& x, bool inv, Form form)
{
    CVec y(8);
    if (form == Form::sse)
    {
        // c and d are differences taken with the sign reversed, x[6] - x[2] and x[7] - x[3]. The
        // later sums are built around that, so straightening the signs means changing m, n and the
        // outputs together.
        const Cx p0 = x[0] + x[4], p1 = x[1] + x[5], p2 = x[2] + x[6], p3 = x[3] + x[7];
        const Cx q0 = x[0] - x[4], q1 = x[1] - x[5], c = x[6] - x[2], d = x[7] - x[3];
        const Cx a = q1 * h, b = d * h;
        const Cx e = p0 + p2, f = p0 - p2, g = p3 + p1, hh = p3 - p1;
        const Cx m = b + a, n = b - a, u = q0 + m, v = q0 - m;
        const CVec fwd = {e + g, u - rot(c + n), f - rot(hh), v - rot(n - c),
                          e - g, v + rot(n - c), f + rot(hh), u + rot(c + n)};
        for (int k = 0; k < 8; ++k)
            y[k] = fwd[inv ? (8 - k) % 8 : k];
        return y;
    }
    Cx E[4], O[4];
    for (int half = 0; half < 2; ++half)
    {
        // A 4-point inverse transform over the even-indexed points, then one over the odd-indexed
        // points.
        const Cx A = x[half], B = x[2 + half], C = x[4 + half], D = x[6 + half];
        Cx* out = half == 0 ? E : O;
        out[0] = (A + C) + (B + D);
        out[2] = (A + C) - (B + D);
        out[1] = (A - C) - rot(B - D);
        out[3] = (A - C) + rot(B - D);
    }
    CVec inverse(8);
    for (int k = 0; k < 4; ++k)
    {
        const double c = cos64(8 * k), s = sin64(8 * k); // (alpha, beta; gamma, delta) = (c, c; s, -s)
        // O[k] times e^(+2 pi i k / 8). The products are also made for k = 0 and k = 2, where one
        // factor is 0, so infinities become NaN there as they do in the AVX kernel.
        const Cx P = {O[k].re * c - O[k].im * s, O[k].im * c - O[k].re * -s};
        inverse[k] = E[k] + P;
        inverse[k + 4] = E[k] - P;
    }
    for (int k = 0; k < 8; ++k)
        y[k] = inverse[inv ? k : (8 - k) % 8];
    return y;
}

CVec complex16(const CVec& x, bool inv, Form form)
{
    CVec X(16);
    if (form == Form::sse)
    {
        // Even bins come from the sums u and odd bins from the differences v. A[k] gathers the
        // cosine part and B[k] the sine part of bin k, so bins k and 16 - k need one pair of
        // values.
        Cx u[8], v[8], p[4], q[4];
        for (int j = 0; j < 8; ++j)
        {
            u[j] = x[j] + x[j + 8];
            v[j] = x[j] - x[j + 8];
        }
        for (int r = 0; r < 4; ++r)
        {
            p[r] = u[r] + u[r + 4];
            q[r] = u[r] - u[r + 4];
        }
        const double c = cos64(4), d = sin64(4);
        // With c = cos(pi/8) and d = sin(pi/8), P + R is the cosine sum of v[1], v[3], v[5], v[7]
        // for bin 1, and Q + T is its sine sum. Bins 3, 5 and 7 reuse the same four values with
        // other signs.
        const Cx P = v[1] * c - v[5] * d, Q = v[1] * d + v[5] * c, R = v[3] * d - v[7] * c,
                 T = v[3] * c + v[7] * d;
        const Cx a = v[2] * h, b = v[6] * h, g1 = q[1] * h, g3 = q[3] * h;
        Cx A[9], B[8];
        A[0] = (p[0] + p[2]) + (p[1] + p[3]);
        A[1] = v[0] + (a - b) + (P + R);
        B[1] = v[4] + (a + b) + (Q + T);
        A[2] = q[0] + (g1 - g3);
        B[2] = q[2] + (g1 + g3);
        A[3] = v[0] - (a - b) + (Q - T);
        B[3] = (P - R) + (a + b) - v[4];
        A[4] = p[0] - p[2];
        B[4] = p[1] - p[3];
        A[5] = v[0] - (a - b) - (Q - T);
        B[5] = v[4] - (a + b) + (P - R);
        A[6] = q[0] - (g1 - g3);
        B[6] = (g1 + g3) - q[2];
        A[7] = v[0] + (a - b) - (P + R);
        B[7] = (Q + T) - v[4] - (a + b);
        A[8] = (p[0] + p[2]) - (p[1] + p[3]);
        // Bins 0 and 8 have no sine part, so B[0] is never set or read.
        X[0] = A[0];
        X[8] = A[8];
        for (int k = 1; k < 8; ++k)
        {
            // The only place where direction matters: swapping it exchanges outputs k and 16 - k
            // bit for bit.
            X[k] = turnAdd(A[k], B[k], inv);
            X[16 - k] = turnSub(A[k], B[k], inv);
        }
        return X;
    }
    const auto dft4 = [inv](Cx x0, Cx x1, Cx x2, Cx x3, Cx* y)
    {
        y[0] = (x0 + x2) + (x1 + x3);
        y[2] = (x0 + x2) - (x1 + x3);
        y[1] = turnAdd(x0 - x2, x1 - x3, inv);
        y[3] = turnSub(x0 - x2, x1 - x3, inv);
    };
    // t[r][k] is output k of the 4-point transform over the inputs with index r mod 4.
    Cx t[4][4];
    for (int r = 0; r < 4; ++r)
        dft4(x[r], x[r + 4], x[r + 8], x[r + 12], t[r]);
    // Multiplied: (y1(0), y1(1)) by (W^0, W^1), (y1(2), y1(3)) by (W^2, W^3), (y2(1), y3(1)) by
    // (W^2, W^3), (y2(2), y3(2)) by (W^4, W^6), (y2(3), y3(3)) by (W^6, W^9).
    const int mul[][2] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
    // W^(r k) for 16 points is 4 r k steps of 64; r = k = 3 gives 36, that is W^9. The list
    // contains (1, 0), whose product by 1 and 0 matters only for infinities and zero signs, and
    // leaves out (2, 0) and (3, 0).
    for (const auto& rk : mul)
        t[rk[0]][rk[1]] = twiddle(t[rk[0]][rk[1]], 4 * rk[0] * rk[1], inv);
    for (int k = 0; k < 4; ++k)
    {
        Cx y[4];
        dft4(t[0][k], t[1][k], t[2][k], t[3][k], y);
        for (int m = 0; m < 4; ++m)
            X[k + 4 * m] = y[m];
    }
    return X;
}

CVec complex32(const CVec& x, bool inv, Form form)
{
    Cx b[4][8];
    for (int k = 0; k < 8; ++k)
    {
        const Cx u0 = x[k] + x[k + 16], u1 = x[k] - x[k + 16], t0 = x[k + 8] + x[k + 24],
                 t1 = x[k + 8] - x[k + 24];
        // a[j] collects the bins congruent to j mod 4. It still needs the twiddle W^(j k) for 32
        // points, 2 j k steps of 64, before the 8-point transform.
        const Cx a[4] = {u0 + t0, turnAdd(u1, t1, inv), u0 - t0, turnSub(u1, t1, inv)};
        for (int j = 0; j < 4; ++j)
        {
            if (form == Form::avx && j == 0 && k == 1)
                b[j][k] = twiddle(a[j], 0, inv); // W^0 beside W^1
            else if (j == 0 || k == 0)
                b[j][k] = a[j];
            else if (j * k == 8 && form == Form::sse)
                b[j][k] = inv ? Cx{-a[j].im, a[j].re} : rot(a[j]);
            else
                b[j][k] = twiddle(a[j], 2 * j * k, inv);
        }
    }
    CVec X(32);
    for (int j = 0; j < 4; ++j)
    {
        // An 8-point transform over k whose output m is bin j + 4m. Bins 4 and 28, and 12 and 20,
        // are again a base value plus and minus one turned value.
        Cx p[4], r[4];
        for (int k = 0; k < 4; ++k)
        {
            p[k] = b[j][k] + b[j][k + 4];
            r[k] = b[j][k] - b[j][k + 4];
        }
        X[j] = (p[0] + p[2]) + (p[1] + p[3]);
        X[16 + j] = (p[0] + p[2]) - (p[1] + p[3]);
        X[8 + j] = turnAdd(p[0] - p[2], p[1] - p[3], inv);
        X[24 + j] = turnSub(p[0] - p[2], p[1] - p[3], inv);
        const Cx m1 = r[1] * h, m3 = r[3] * h, g = m1 - m3, hh = m1 + m3;
        X[4 + j] = turnAdd(r[0] + g, r[2] + hh, inv);
        X[28 + j] = turnSub(r[0] + g, r[2] + hh, inv);
        X[12 + j] = turnSub(r[0] - g, r[2] - hh, inv);
        X[20 + j] = turnAdd(r[0] - g, r[2] - hh, inv);
    }
    return X;
}

void dft8(const Cx* b, Cx* Y, bool inv)
{
    // b is read completely into p and q before Y is written. a1 and b1 are the cosine and sine
    // parts of bins 1 and 7, a3 and b3 those of bins 3 and 5.
    Cx p[4], q[4];
    for (int n = 0; n < 4; ++n)
    {
        p[n] = b[n] + b[n + 4];
        q[n] = b[n] - b[n + 4];
    }
    const Cx h1 = q[1] * h, h3 = q[3] * h;
    Y[0] = (p[0] + p[2]) + (p[1] + p[3]);
    Y[4] = (p[0] + p[2]) - (p[1] + p[3]);
    Y[2] = turnAdd(p[0] - p[2], p[1] - p[3], inv);
    Y[6] = turnSub(p[0] - p[2], p[1] - p[3], inv);
    const Cx a1 = q[0] + (h1 - h3), b1 = q[2] + (h1 + h3), a3 = q[0] - (h1 - h3), b3 = (h1 + h3) - q[2];
    Y[1] = turnAdd(a1, b1, inv);
    Y[7] = turnSub(a1, b1, inv);
    Y[3] = turnAdd(a3, b3, inv);
    Y[5] = turnSub(a3, b3, inv);
}

CVec complex64(const CVec& x, bool inv)
{
    // An 8 by 8 split: t[r] is the transform of the inputs with index r mod 8, then a transform
    // across r at fixed k yields bins k + 8m. It takes no Form because only the AVX build is
    // tested with a 64-point kernel.
    Cx t[8][8];
    for (int r = 0; r < 8; ++r)
    {
        Cx b[8];
        for (int n = 0; n < 8; ++n)
            b[n] = x[r + 8 * n];
        dft8(b, t[r], inv);
    }
    // Not multiplied: residue 0, and position 0 of residues 2 to 7 (residue 1 takes W^0).
    for (int r = 1; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            if (r == 1 || k > 0) t[r][k] = twiddle(t[r][k], r * k, inv);
    CVec X(64);
    for (int k = 0; k < 8; ++k)
    {
        Cx b[8], Y[8];
        for (int r = 0; r < 8; ++r)
            b[r] = t[r][k];
        dft8(b, Y, inv);
        for (int m = 0; m < 8; ++m)
            X[k + 8 * m] = Y[m];
    }
    return X;
}

// The complex kernel of L points in the given form; `inputScaled` scales the inputs (AVX forms of
// 8 points and up), otherwise the outputs are scaled.
Vec complexRef(const Vec& xs, bool inv, Form form, double scale, bool scaled)
{
    // The reference that runKernel's output is compared with. With scaled false the scale is not
    // used. L must be a power of two up to 64, as any length not listed below goes to the 64-point
    // formula.
    CVec x = toCx(xs);
    const size_t L = x.size();
    const bool inputScaled = form == Form::avx && L >= 8;
    if (scaled && inputScaled)
        for (Cx& v : x)
            v = v * scale;
    CVec y;
    if (L == 1)
        y = x;
    else if (L == 2)
        y = {x[0] + x[1], x[0] - x[1]};
    else if (L == 4)
    {
        const Cx u0 = x[0] + x[2], u1 = x[0] - x[2], t0 = x[1] + x[3], r = rot(x[1] - x[3]);
        y = {u0 + t0, inv ? u1 - r : u1 + r, u0 - t0, inv ? u1 + r : u1 - r};
    }
    else if (L == 8)
        y = complex8(x, inv, form);
    else if (L == 16)
        y = complex16(x, inv, form);
    else if (L == 32)
        y = complex32(x, inv, form);
    else
        y = complex64(x, inv);
    if (scaled && !inputScaled)
        for (Cx& v : y)
            v = v * scale;
    return fromCx(y);
}

// ---- The builds.

struct SBuild
{
    const char* name;
    uint32_t level;
    const DspFftKernel* fwd;
    const DspFftKernel* inv;
    // Slots 0 to 5 are the unscaled real kernels, 6 to 11 the scaled ones, and unscaled complex
    // order o is at 11 + o. Six complex orders fill 12 to 17, so scaled ones start at 18 and the
    // base is 17; the seventh order of AVX moves it to 18.
    int scaledComplexBase; // slot of the scaled complex kernel of order o is this + o
    // Complex order o has 2^(o - 1) points, so 6 ends at 32 points and 7 at 64.
    int complexOrders;     // complex kernels of orders 1 .. this
    Form form;
};

std::vector<SBuild> runnableBuilds()
{
    const SBuild all[] = {
        {"base", 0, fftbase::dspFftCodeletTables[0], fftbase::dspFftCodeletTables[1], 17, 6, Form::sse},
        {"SSSE3", 2, fftssse3::dspFftCodeletTables[0], fftssse3::dspFftCodeletTables[1], 17, 6, Form::sse},
        {"SSE4.1", 3, fftsse41::dspFftCodeletTables[0], fftsse41::dspFftCodeletTables[1], 17, 6, Form::sse},
        {"AVX", 4, fftavx::dspFftCodeletTables[0], fftavx::dspFftCodeletTables[1], 18, 7, Form::avx},
    };
    std::vector<SBuild> builds;
    // The tables are called directly, without dispatch, so builds are filtered by level here. A
    // level with no row of its own adds nothing.
    for (uint32_t level : runnableLevels())
        for (const SBuild& b : all)
            if (b.level == level) builds.push_back(b);
    return builds;
}

bool sameBits(const Vec& a, const Vec& b)
{
    // Stricter than comparing values: +0 and -0 differ, and NaNs match only with the same payload.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Runs a kernel out of place and in place at 8 bytes past a 32-byte boundary; both must agree.
Vec runKernel(DspFftKernel k, const Vec& x, double scale)
{
    std::vector<double> store(x.size() + 8, -7.0);
    // Skips to the next 32-byte boundary and one double further. An address 16 past a boundary
    // skips 2 + 1 doubles and lands 8 past the next one. The offset is at most 4, within the 8
    // spare elements.
    double* src = store.data() + ((32 - reinterpret_cast<uintptr_t>(store.data()) % 32) % 32) / 8 + 1;
    // The extra last element is a guard: if it no longer holds -7.0, the kernel wrote beyond its
    // length.
    std::vector<double> in(x), out(x.size() + 1, -7.0);
    k(in.data(), out.data(), scale);
    std::memcpy(src, x.data(), x.size() * sizeof(double));
    k(src, src, scale);
    const Vec outOfPlace(out.begin(), out.end() - 1), inPlace(src, src + x.size());
    EXPECT_EQ(out.back(), -7.0) << "wrote past its length";
    EXPECT_TRUE(sameBits(outOfPlace, inPlace)) << "in place differs";
    return outOfPlace;
}

size_t nanOutputs(const Vec& y)
{
    // Counts complex points, not doubles: NaN in one or both parts counts once.
    size_t count = 0;
    for (size_t i = 0; i + 1 < y.size(); i += 2)
        count += (std::isnan(y[i]) || std::isnan(y[i + 1])) ? 1 : 0;
    return count;
}

} // namespace

TEST(DspFftKernels, RealKernelsFollowTheirFormulasBitForBit)
{
    // A scale that is not a power of two shows where it is applied: the first-stage values.
    const double scale = 0.3;
    // Several inputs, so that a sum taken in another order shows in some rounding.
    for (const SBuild& b : runnableBuilds())
        for (int order = 0; order <= 5; ++order)
            for (unsigned seed = 0; seed < 8; ++seed)
            {
                const Vec x = randomDoubles(size_t{1} << order, 10u * seed + static_cast<unsigned>(order));
                const std::string at = std::string(b.name) + " order " + std::to_string(order);
                // The unscaled kernels are handed a scale of 0.0, so a kernel that applied it
                // would return zeros and fail.
                EXPECT_TRUE(sameBits(runKernel(b.fwd[order], x, 0.0), realFwd(x))) << at;
                EXPECT_TRUE(sameBits(runKernel(b.inv[order], x, 0.0), realInv(x))) << at;
                EXPECT_TRUE(sameBits(runKernel(b.fwd[6 + order], x, scale), realFwdScaled(x, scale))) << at;
                EXPECT_TRUE(sameBits(runKernel(b.inv[6 + order], x, scale), realInvScaled(x, scale))) << at;
                // Orders 0 and 1 are their own inverses: one function in both tables.
                if (order <= 1)
                {
                    EXPECT_EQ(b.fwd[order], b.inv[order]) << at;
                }
            }
}

TEST(DspFftKernels, RealKernelFormulasMatchTheDftAndTheExamples)
{
    for (int order = 0; order <= 5; ++order)
    {
        const Vec x = randomDoubles(size_t{1} << order, 20u + static_cast<unsigned>(order));
        // Checks the reference formulas themselves against an independent transform, since the bit
        // comparison alone would accept a mistake made in both places.
        EXPECT_LT(relativeError(realFwd(x).data(), referencePerm(x)), errorBound(order)) << order;
        EXPECT_LT(relativeError(realInv(x).data(), referenceInverse(x)), errorBound(order)) << order;
    }
    // The stated examples: N = 4 and N = 8 bin by bin.
    const Vec x = {0.3, -1.25, 2.5, 0.75, -0.5, 1.5, 0.125, -2.0};
    const Vec X4 = realFwd({x[0], x[1], x[2], x[3]});
    EXPECT_EQ(X4,
              (Vec{(x[0] + x[2]) + (x[1] + x[3]), (x[0] + x[2]) - (x[1] + x[3]), x[0] - x[2], x[3] - x[1]}));
    double a[4], b[4];
    for (int j = 0; j < 4; ++j)
    {
        a[j] = x[j] + x[j + 4];
        b[j] = x[j] - x[j + 4];
    }
    const Vec X8 = realFwd(x);
    EXPECT_EQ(X8[2], b[0] + h * (b[1] - b[3]));
    EXPECT_EQ(X8[3], -b[2] - h * (b[1] + b[3]));
    // Bin 3 is stored as the conjugate of bin 5, so its imaginary part starts from +b[2] where bin
    // 1 has -b[2].
    EXPECT_EQ(X8[6], b[0] - h * (b[1] - b[3]));
    EXPECT_EQ(X8[7], b[2] - h * (b[1] + b[3]));
    EXPECT_EQ(X8[4], a[0] - a[2]);
    EXPECT_EQ(X8[5], a[3] - a[1]);
    const Vec P = {1.5, -0.25, 0.75, 2.0};
    const double s = P[0] + P[1], d = P[0] - P[1], A = 2 * P[2], B = 2 * P[3];
    EXPECT_EQ(realInv(P), (Vec{s + A, d - B, s - A, d + B}));
}

TEST(DspFftKernels, ComplexKernelsFollowTheirBuildsFormsBitForBit)
{
    const double scale = 0.3;
    for (const SBuild& b : runnableBuilds())
        for (int order = 1; order <= b.complexOrders; ++order)
            for (unsigned seed = 0; seed < 8; ++seed)
            {
                const size_t L = size_t{1} << (order - 1);
                const Vec x = randomDoubles(2 * L, 30u * seed + static_cast<unsigned>(order));
                const std::string at = std::string(b.name) + " L " + std::to_string(L);
                for (bool inv : {false, true})
                {
                    const DspFftKernel* t = inv ? b.inv : b.fwd;
                    const Vec plain = runKernel(t[11 + order], x, 0.0);
                    EXPECT_TRUE(sameBits(plain, complexRef(x, inv, b.form, 0.0, false)))
                        << at << " inv " << inv;
                    EXPECT_TRUE(sameBits(runKernel(t[b.scaledComplexBase + order], x, scale),
                                         complexRef(x, inv, b.form, scale, true)))
                        << at << " inv " << inv << " scaled";
                    // A power-of-two scale gives exactly the unscaled output times the scale.
                    const Vec half = runKernel(t[b.scaledComplexBase + order], x, 0.5);
                    for (size_t i = 0; i < half.size(); ++i)
                        EXPECT_EQ(half[i], plain[i] * 0.5) << at << " inv " << inv << " i " << i;
                }
            }
}

// The 128-point forward transform gives the bits of the 64-point kernel followed by the split step,
// scaled or not, in place or not: a form that moves the split step into the kernel's last pass must
// keep them.
TEST(DspFftKernels, ForwardOf128PointsIsTheKernelThenTheSplitStepBitForBit)
{
    for (const SBuild& b : runnableBuilds())
    {
        // Only builds with a 64-point kernel qualify: 128 real values are treated as 64 complex
        // points.
        if (b.complexOrders < 7) continue;
        CLevelScope scope(b.level);
        for (int32_t flag : {8, 1, 4})
        {
            CFftSetup setup(7, flag, 8);
            ASSERT_EQ(setup.status, dspOk);
            const double* table = setup.spec->splitTwiddlesFwd;
            // Flag 8 selects the unscaled kernel; for 1 and 4 the kernel applies the factor stored
            // in the spec, so the split step below adds no scaling.
            const double scale = flag == 8 ? 0.0 : setup.spec->scale;
            for (unsigned seed = 0; seed < 16; ++seed)
            {
                // Odd seeds use values up to 1000 in size and even seeds up to 1, so rounding is
                // tried at two magnitudes.
                const Vec x = randomDoubles(128, 700u + seed, seed % 2 ? -1e3 : -1.0, seed % 2 ? 1e3 : 1.0);
                const Vec z = runKernel(flag == 8 ? b.fwd[11 + 7] : b.fwd[b.scaledComplexBase + 7], x, scale);
                Vec want(128);
                want[0] = z[0] + z[1];
                want[1] = z[0] - z[1];
                for (int k = 1; k <= 32; ++k)
                {
                    // The table stores two A values, then two B values, for each pair of k: k = 1
                    // and 2 read A at 0 and 1 and B at 2 and 3, while k = 32 reads 61 and 63.
                    const int j = 64 - k, at = 4 * ((k - 1) / 2) + (k - 1) % 2;
                    const double A = table[at], B = table[at + 2];
                    // Bins k and 64 - k are made together from z, which stays unmodified. At k =
                    // 32 both are the same bin: d is 0, and the last two assignments overwrite the
                    // first two, so their order matters.
                    const double d = z[2 * k] - z[2 * j], s = z[2 * k + 1] + z[2 * j + 1];
                    const double t1 = A * s + B * d, t2 = B * s - A * d;
                    want[2 * k] = z[2 * j] + t1;
                    want[2 * k + 1] = t2 - z[2 * j + 1];
                    want[2 * j] = z[2 * k] - t1;
                    want[2 * j + 1] = t2 - z[2 * k + 1];
                }
                Vec out(129, -7.0), inPlace(x);
                ASSERT_EQ(dspFftRealForward(x.data(), out.data(), setup.spec, setup.work), dspOk);
                ASSERT_EQ(dspFftRealForward(inPlace.data(), inPlace.data(), setup.spec, setup.work), dspOk);
                EXPECT_EQ(out[128], -7.0) << "flag " << flag;
                out.pop_back();
                EXPECT_TRUE(sameBits(out, want)) << b.name << " flag " << flag << " seed " << seed;
                EXPECT_TRUE(sameBits(inPlace, want)) << b.name << " flag " << flag << " seed " << seed;
            }
        }
    }
}

TEST(DspFftKernels, ComplexFormsAgreeWithTheDftAndMirror)
{
    for (Form form : {Form::sse, Form::avx})
        for (size_t L : {1u, 2u, 4u, 8u, 16u, 32u, 64u})
        {
            const Vec x = randomDoubles(2 * L, 40u + static_cast<unsigned>(L));
            const Vec f = complexRef(x, false, form, 0.0, false), g = complexRef(x, true, form, 0.0, false);
            for (size_t k = 0; k < L; ++k)
            {
                long double re = 0, im = 0;
                for (size_t j = 0; j < L; ++j)
                {
                    // j * k is reduced modulo L first, which keeps the angle below a full turn and
                    // its sine and cosine accurate.
                    const long double angle = -2 * 3.14159265358979323846264338L *
                                              static_cast<long double>(j * k % L) /
                                              static_cast<long double>(L);
                    re += x[2 * j] * std::cos(angle) - x[2 * j + 1] * std::sin(angle);
                    im += x[2 * j] * std::sin(angle) + x[2 * j + 1] * std::cos(angle);
                }
                EXPECT_NEAR(f[2 * k], static_cast<double>(re), 1e-14) << L << " k " << k;
                EXPECT_NEAR(f[2 * k + 1], static_cast<double>(im), 1e-14) << L << " k " << k;
                // Inverse output k is forward output (L - k) mod L, bit for bit, where the forms say so.
                if (L <= 16)
                {
                    const size_t m = (L - k) % L;
                    // Compares 16 bytes, one complex value, so even the sign of a zero has to
                    // agree.
                    EXPECT_EQ(std::memcmp(&g[2 * k], &f[2 * m], 16), 0) << L << " k " << k;
                }
            }
        }
}

TEST(DspFftKernels, InfinitiesAndNaNs)
{
    const double inf = std::numeric_limits<double>::infinity();
    // An infinity in x(1): every kernel gives the NaNs and infinities of its form's formulas. Where
    // a count is stated (-1: none is), the AVX forms turn the infinity into NaN through their
    // products by the trivial twiddles 0 and 1, which the SSE forms do not make.
    struct SCase
    {
        size_t L;
        Form form;
        int nans;
    } cases[] = {
        {8, Form::sse, -1},  {8, Form::avx, -1},  {16, Form::sse, 0},  {16, Form::avx, 4},
        {32, Form::sse, -1}, {32, Form::avx, -1}, {64, Form::avx, 36},
    };
    for (const SCase& c : cases)
    {
        Vec x = randomDoubles(2 * c.L, 50u);
        // Only the real part of point 1 becomes infinite; its imaginary part stays finite.
        x[2] = inf;
        for (bool inv : {false, true})
        {
            const Vec ref = complexRef(x, inv, c.form, 0.0, false);
            if (c.nans >= 0)
            {
                // Why 4 and 36: at 16 points the product of residue 1, position 0 by W^0 makes one
                // NaN, which spreads to outputs 0, 4, 8 and 12. At 64 points the same product
                // spoils 8 outputs. At each of the other 7 positions the twiddled value is
                // infinite in both parts, and the odd outputs of the last transform subtract
                // infinities: 7 * 4 = 28 more.
                EXPECT_EQ(nanOutputs(ref), static_cast<size_t>(c.nans)) << "L " << c.L << " inv " << inv;
            }
            for (const SBuild& b : runnableBuilds())
            {
                // The largest complex kernel has 2^(complexOrders - 1) points, 32 for the SSE
                // builds and 64 for AVX.
                if (b.form != c.form || static_cast<int>(c.L) > (1 << (b.complexOrders - 1))) continue;
                const Vec got =
                    runKernel((inv ? b.inv : b.fwd)[12 + static_cast<int>(std::log2(c.L))], x, 0.0);
                // NaNs are compared by position only, since their payload and sign are not part of
                // the formulas; other outputs must be equal.
                ASSERT_EQ(got.size(), ref.size());
                for (size_t i = 0; i < got.size(); ++i)
                    EXPECT_TRUE(std::isnan(ref[i]) ? std::isnan(got[i]) : got[i] == ref[i])
                        << b.name << " L " << c.L << " i " << i;
            }
        }
    }
    // The 1-point kernel copies a NaN with its payload.
    double payload;
    const uint64_t bits = 0x7FF8000000000123ull;
    // Copied as bytes because the payload has to arrive unchanged. The check below uses memcmp for
    // the same reason, and because a NaN never equals itself.
    std::memcpy(&payload, &bits, 8);
    for (const SBuild& b : runnableBuilds())
    {
        const double src[2] = {payload, 1.0};
        double dst[2];
        // Slot 12 is the unscaled complex kernel of order 1, a single point, so src and dst hold
        // two doubles.
        b.fwd[12](src, dst, 0.0);
        EXPECT_EQ(std::memcmp(src, dst, 16), 0) << b.name;
    }
}
