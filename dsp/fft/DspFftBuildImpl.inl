// One processor build of the FFT engine. Included by exactly one source per build, which defines
// QRV_FFT_NS (the build's namespace) and QRV_FFT_LEVEL (0 base, 2 SSSE3, 3 SSE4.1, 4 AVX) and is
// compiled with that build's instruction-set flags. Everything here lives in the build's namespace
// (helpers in an unnamed namespace inside it) and uses no inline function of a shared header, so
// the linker can never hand one build's code to another. Products and sums are rounded one by one:
// every build is compiled with -ffp-contract=off.

#include <immintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"
#include "dsp/fft/DspFftBuild.h"

#if !defined(QRV_FFT_NS) || !defined(QRV_FFT_LEVEL)
#error "QRV_FFT_NS and QRV_FFT_LEVEL must be defined by the including build source"
#endif

namespace qrv::QRV_FFT_NS
{
namespace
{

// Butterflies and vector helpers must melt into their passes.
#define QRV_FFT_INLINE inline __attribute__((always_inline))

constexpr int kLevel = QRV_FFT_LEVEL;
constexpr bool kAvx = kLevel == 4;
constexpr bool kAddSub = kLevel >= 2; // the base build also serves processors without SSE3
constexpr int kRealKernelMax = kAvx ? 4 : 5;
constexpr int kComplexKernelMax = kAvx ? 7 : 6;
constexpr int kScaledComplexSlot = kAvx ? 19 : 18;
constexpr int kDirect = kLevel == 0 ? 14 : (kAvx ? 17 : 16);
constexpr int kTwoLevelFrom = kLevel == 0 ? 18 : (kLevel == 3 ? 19 : 17);
constexpr int kTiledFrom = kLevel == 0 ? 19 : 18;
constexpr int kTileExp = kLevel == 0 ? 6 : 5;
constexpr int64_t kTiledMinWork = kLevel == 0 ? 131072 : 32768;
constexpr int64_t kTiledSlack = kLevel == 0 ? 4160 : 1088;
constexpr int kG = kAvx ? 4 : 2; // points per twiddle group (pair-split or quad-split layout)
// sqrt(1/2) correctly rounded (codelets and column passes), and 1 / sqrt(2) as rounded in double,
// one unit in the last place lower (passes of the half-length complex FFT and of the leaf).
constexpr double kSqrtHalf = 0.7071067811865476;
constexpr double kSqrtHalfLow = 0.7071067811865475;
// sin(k pi / 32), k = 0..16: the sine source of the codelets (order 6). The sines of pi/16 and
// 3 pi/32 are one unit in the last place below the nearest doubles.
constexpr int kCodeletOrder = 6;
constexpr double kCodeletSines[17] = {0.0,
                                      0.0980171403295606,
                                      0.19509032201612825,
                                      0.29028467725446233,
                                      0.3826834323650898,
                                      0.47139673682599764,
                                      0.5555702330196022,
                                      0.6343932841636455,
                                      0.7071067811865476,
                                      0.773010453362737,
                                      0.8314696123025452,
                                      0.881921264348355,
                                      0.9238795325112867,
                                      0.9569403357322088,
                                      0.9807852804032304,
                                      0.9951847266721969,
                                      1.0};

// Order-split tables of the large-order recursion, indexed by m - 9 for m = 9 to 32: 2^m points
// split into 2^a rows (a = dspFftLargeRowOrder), one column block holding 2^b points
// (b = dspFftLargeBlockOrder). Entries below the direct limit are not used.
#if QRV_FFT_LEVEL == 0
constexpr int32_t dspFftLargeRowOrder[24] = {0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 6, 6,
                                             8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
constexpr int32_t dspFftLargeBlockOrder[24] = {0,  0,  0,  0,  0,  0,  8,  10, 10, 10, 13, 13,
                                               14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 0,  0};
#elif QRV_FFT_LEVEL == 2
constexpr int32_t dspFftLargeRowOrder[24] = {0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 7,
                                             8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
constexpr int32_t dspFftLargeBlockOrder[24] = {0,  0,  0,  0,  0,  0,  0,  0,  10, 10, 10, 11,
                                               13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0,  0};
#elif QRV_FFT_LEVEL == 3
constexpr int32_t dspFftLargeRowOrder[24] = {0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 8, 8,
                                             8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
constexpr int32_t dspFftLargeBlockOrder[24] = {0,  0,  0,  0,  0,  0,  0,  0,  10, 10, 13, 13,
                                               13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0,  0};
#else
constexpr int32_t dspFftLargeRowOrder[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4,
                                             4, 8, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0};
constexpr int32_t dspFftLargeBlockOrder[24] = {0, 0,  0,  0,  0,  0,  0,  0,  0,  9,  9, 9,
                                               9, 13, 13, 13, 13, 13, 13, 13, 13, 13, 0, 0};
#endif

int rowOrder(int m)
{
    return dspFftLargeRowOrder[m - 9];
}
int blockOrder(int m)
{
    return dspFftLargeBlockOrder[m - 9];
}

// Radix of the first pass of a complex FFT of 2^m points.
int firstRadix(int m)
{
    if constexpr (kLevel == 0)
        return (m == 4 || m == 6 || m == 2) ? 4 : 8;
    else if constexpr (kAvx)
    {
        // 2^7 points: a radix-16 first pass leaves one radix-8 pass, where radix 8 first would
        // leave a fused pair of radix-4 passes, whose spills cost more.
        if (m == 7) return 16;
        return (m == 2 || m == 4 || m >= 15) ? 4 : 8;
    }
    else
        return (m == 2 || m == 4 || m == 5 || m == 7 || m == 8 || m == 10) ? 4 : 8;
}

// Radix of a later pass, with d bits done before it.
int laterRadix(int m, int d)
{
    const int r = m - d;
    if constexpr (kLevel == 0)
        return (r == 2 || r == 4) ? 4 : 8;
    else if constexpr (kAvx)
    {
        // 2^10 points: radix 8, a fused pair of radix-4 passes, radix 8. A radix-8 first pass
        // lets the inverse take its split step there, which outweighs the pair's spills.
        if (m == 10) return d < 7 ? 4 : 8;
        if (r == 2 || r == 4) return 4;
        // 2^13 and 2^14 points: radix-4 passes fused at small spans, radix 8 last.
        if (m == 13) return d == 3 || d == 5 ? 4 : 8;
        if (m == 14) return d < 11 ? 4 : 8;
        // Up to 2^12 points the data stays in cache: radix 8 needs fewer twiddle products per bit.
        if (m <= 12) return 8;
        if ((m % 2 == 0 && m >= 14) || (m % 2 == 1 && m >= 15 && d == 8)) return 4;
        return 8;
    }
    else
        return (r == 2 || r == 4 || r == 5 || r == 7) ? 4 : 8;
}

int log2Radix(int radix)
{
    return radix == 4 ? 2 : (radix == 8 ? 3 : 4);
}

// Column pass radix with r bits remaining before it; r == 2 is the last pass.
int columnRadix(int r)
{
    return (r == 2 || r == 4 || r == 6) ? 4 : 8;
}

int64_t r64(int64_t x)
{
    return (x + 63) & ~int64_t{63};
}

template <class T> T* align64(T* p)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<T*>((v + 63) & ~uintptr_t{63});
}

uint8_t* nextAligned(const void* end)
{
    return align64(static_cast<uint8_t*>(const_cast<void*>(end)));
}

uint32_t reverseBits(uint32_t x, int bits)
{
    if (bits == 0) return 0;
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    x = (x >> 16) | (x << 16);
    return x >> (32 - bits);
}

// cos and -sin of the angle 2 pi e / 2^l, read from a quarter-wave sine source of order q (l <= q).
struct STwiddle
{
    double re;
    double im;
};

STwiddle sourceTwiddle(const double* S, int q, int64_t e, int l)
{
    const int64_t L = int64_t{1} << q;
    const int64_t Q = L / 4;
    const int64_t E = e << (q - l);
    STwiddle w;
    if (E <= Q)
        w.re = S[Q - E];
    else if (E <= 2 * Q)
        w.re = -S[E - Q];
    else if (E <= 3 * Q)
        w.re = -S[3 * Q - E];
    else
        w.re = S[E - 3 * Q];
    if (E <= Q)
        w.im = -S[E];
    else if (E <= 2 * Q)
        w.im = -S[2 * Q - E];
    else if (E <= 3 * Q)
        w.im = S[E - 2 * Q];
    else
        w.im = S[L - E];
    return w;
}

// ---------------------------------------------------------------------------------------------
// Butterflies on interleaved complex values.

struct SCx
{
    double re;
    double im;
};

QRV_FFT_INLINE SCx cxAdd(SCx a, SCx b)
{
    return {a.re + b.re, a.im + b.im};
}
QRV_FFT_INLINE SCx cxSub(SCx a, SCx b)
{
    return {a.re - b.re, a.im - b.im};
}
// a * w (forward) or a * conj(w) (inverse)
template <bool Inv> QRV_FFT_INLINE SCx cxRot(SCx a, double wr, double wi)
{
    if constexpr (Inv)
        return {a.re * wr + a.im * wi, a.im * wr - a.re * wi};
    else
        return {a.re * wr - a.im * wi, a.im * wr + a.re * wi};
}
// times -i (forward) or +i (inverse)
template <bool Inv> QRV_FFT_INLINE SCx cxQuarter(SCx a)
{
    if constexpr (Inv)
        return {-a.im, a.re};
    else
        return {a.im, -a.re};
}
template <bool Inv> QRV_FFT_INLINE SCx cxEighth(SCx a) // times e^(-+i pi/4)
{
    if constexpr (Inv)
        return {(a.re - a.im) * kSqrtHalf, (a.im + a.re) * kSqrtHalf};
    else
        return {(a.re + a.im) * kSqrtHalf, (a.im - a.re) * kSqrtHalf};
}
template <bool Inv> QRV_FFT_INLINE SCx cxThreeEighths(SCx a) // times e^(-+3i pi/4)
{
    if constexpr (Inv)
        return {(-a.re - a.im) * kSqrtHalf, (a.re - a.im) * kSqrtHalf};
    else
        return {(a.im - a.re) * kSqrtHalf, (-a.re - a.im) * kSqrtHalf};
}

// y[t] = sum_u y[u] W^(u t) in place, natural order in and out.
template <bool Inv> QRV_FFT_INLINE void dft4(SCx* y)
{
    const SCx a0 = cxAdd(y[0], y[2]), a1 = cxSub(y[0], y[2]);
    const SCx b0 = cxAdd(y[1], y[3]), b1 = cxQuarter<Inv>(cxSub(y[1], y[3]));
    y[0] = cxAdd(a0, b0);
    y[2] = cxSub(a0, b0);
    y[1] = cxAdd(a1, b1);
    y[3] = cxSub(a1, b1);
}

template <bool Inv> QRV_FFT_INLINE void dft8(SCx* y)
{
    SCx e[4] = {y[0], y[2], y[4], y[6]};
    SCx o[4] = {y[1], y[3], y[5], y[7]};
    dft4<Inv>(e);
    dft4<Inv>(o);
    o[1] = cxEighth<Inv>(o[1]);
    o[2] = cxQuarter<Inv>(o[2]);
    o[3] = cxThreeEighths<Inv>(o[3]);
    for (int t = 0; t < 4; ++t)
    {
        y[t] = cxAdd(e[t], o[t]);
        y[t + 4] = cxSub(e[t], o[t]);
    }
}

template <bool Inv> QRV_FFT_INLINE void dftRadix(SCx* y, int radix)
{
    if (radix == 4)
        dft4<Inv>(y);
    else
        dft8<Inv>(y);
}

constexpr int kRev4[4] = {0, 2, 1, 3};
constexpr int kRev8[8] = {0, 4, 2, 6, 1, 5, 3, 7};

QRV_FFT_INLINE SCx loadCx(const double* p, int64_t i)
{
    return {p[2 * i], p[2 * i + 1]};
}
QRV_FFT_INLINE void storeCx(double* p, int64_t i, SCx v)
{
    p[2 * i] = v.re;
    p[2 * i + 1] = v.im;
}

// ---------------------------------------------------------------------------------------------
// Small transforms used by the fixed-size kernels (up to 64 complex points).

// The inverse transform is the forward one read backwards, y(k) = Y((L - k) mod L), so output k
// of an inverse kernel is output L - k of the forward kernel bit for bit.
template <bool Inv> void smallComplexDft(const double* src, double* dst, int p)
{
    const int L = 1 << p;
    double buf[128];
    for (int i = 0; i < L; ++i)
    {
        const int j = static_cast<int>(reverseBits(static_cast<uint32_t>(i), p));
        buf[2 * i] = src[2 * j];
        buf[2 * i + 1] = src[2 * j + 1];
    }
    for (int lg = 1; lg <= p; ++lg)
    {
        const int len = 1 << lg, half = len / 2;
        for (int start = 0; start < L; start += len)
            for (int k = 0; k < half; ++k)
            {
                const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, lg);
                const SCx a = loadCx(buf, start + k);
                const SCx b = cxRot<false>(loadCx(buf, start + k + half), w.re, w.im);
                storeCx(buf, start + k, cxAdd(a, b));
                storeCx(buf, start + k + half, cxSub(a, b));
            }
    }
    for (int k = 0; k < L; ++k)
    {
        const int from = Inv ? (L - k) % L : k;
        dst[2 * k] = buf[2 * from];
        dst[2 * k + 1] = buf[2 * from + 1];
    }
}

// Forward split of a complex spectrum Z (n points) into Perm bins 1..n-1 of the real order; bins 0
// and n are left to the caller. Twiddles from the order-10 source.
void smallSplitForward(double* z, int n, int order)
{
    for (int k = 1; k <= n / 2; ++k)
    {
        const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, order);
        const double A = w.re * 0.5, B = 0.5 + w.im * 0.5;
        const SCx a = loadCx(z, k), b = loadCx(z, n - k);
        const double d = a.re - b.re, s = a.im + b.im;
        const double t1 = A * s + B * d, t2 = B * s - A * d;
        storeCx(z, k, {b.re + t1, t2 - b.im});
        storeCx(z, n - k, {a.re - t1, t2 - a.im});
    }
}

void smallSplitInverse(const double* x, double* z, int n, int order)
{
    for (int k = 1; k <= n / 2; ++k)
    {
        const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, order);
        const SCx a = loadCx(x, k), b = loadCx(x, n - k);
        const double p = a.re + b.re, q = a.im - b.im, d = a.re - b.re, s = a.im + b.im;
        const double u = w.im * d - w.re * s, v = w.re * d + w.im * s;
        storeCx(z, k, {p + u, v + q});
        storeCx(z, n - k, {p - u, v - q});
    }
}

template <int Order, bool Scaled> void realKernelFwd(const double* src, double* dst, double scale)
{
    constexpr int N = 1 << Order;
    if constexpr (N == 1)
        dst[0] = Scaled ? src[0] * scale : src[0];
    else if constexpr (N == 2)
    {
        const double a = src[0], b = src[1];
        dst[0] = Scaled ? (a + b) * scale : a + b;
        dst[1] = Scaled ? (a - b) * scale : a - b;
    }
    else
    {
        constexpr int n = N / 2;
        double z[N];
        smallComplexDft<false>(src, z, Order - 1);
        const double a = z[0], b = z[1];
        z[0] = a + b;
        z[1] = a - b;
        smallSplitForward(z, n, Order);
        for (int i = 0; i < N; ++i)
            dst[i] = Scaled ? z[i] * scale : z[i];
    }
}

template <int Order, bool Scaled> void realKernelInv(const double* src, double* dst, double scale)
{
    constexpr int N = 1 << Order;
    if constexpr (N <= 2)
        realKernelFwd<Order, Scaled>(src, dst, scale);
    else
    {
        constexpr int n = N / 2;
        double z[N];
        z[0] = src[0] + src[1];
        z[1] = src[0] - src[1];
        smallSplitInverse(src, z, n, Order);
        smallComplexDft<true>(z, z, Order - 1);
        for (int i = 0; i < N; ++i)
            dst[i] = Scaled ? z[i] * scale : z[i];
    }
}

// Complex kernel of the real order O: 2^(O-1) complex points.
template <int Order, bool Inv, bool Scaled> void complexKernel(const double* src, double* dst, double scale);

// ---------------------------------------------------------------------------------------------
// Passes of the complex FFT on split-layout vectors; twiddle sections in the same grouping.

// Vectors of kG doubles: the passes hold kG consecutive points as kG real parts, then kG
// imaginary parts (pair-split or quad-split layout), so the butterflies need no shuffles.
#if QRV_FFT_LEVEL == 4
struct SVec
{
    __m256d v;
};
QRV_FFT_INLINE SVec vLoad(const double* p)
{
    return {_mm256_loadu_pd(p)};
}
QRV_FFT_INLINE void vStore(double* p, SVec a)
{
    _mm256_storeu_pd(p, a.v);
}
QRV_FFT_INLINE SVec vAdd(SVec a, SVec b)
{
    return {_mm256_add_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vSub(SVec a, SVec b)
{
    return {_mm256_sub_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vMul(SVec a, SVec b)
{
    return {_mm256_mul_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vSet(double x)
{
    return {_mm256_set1_pd(x)};
}
QRV_FFT_INLINE SVec vNeg(SVec a)
{
    return {-a.v};
}
// Points i0 + t step (t = 0..3) of interleaved data as split vectors, and back. Halves move as
// 16-byte memory accesses, so no lane-crossing shuffle is needed.
QRV_FFT_INLINE void vLoadPoints(const double* z, int64_t i0, int64_t step, SVec& re, SVec& im)
{
    const __m256d lo = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * i0)),
                                            _mm_loadu_pd(z + 2 * (i0 + 2 * step)), 1);
    const __m256d hi = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * (i0 + step))),
                                            _mm_loadu_pd(z + 2 * (i0 + 3 * step)), 1);
    re = {_mm256_unpacklo_pd(lo, hi)};
    im = {_mm256_unpackhi_pd(lo, hi)};
}
QRV_FFT_INLINE void vStorePoints(double* z, int64_t i0, int64_t step, SVec re, SVec im)
{
    const __m256d lo = _mm256_unpacklo_pd(re.v, im.v), hi = _mm256_unpackhi_pd(re.v, im.v);
    _mm_storeu_pd(z + 2 * i0, _mm256_castpd256_pd128(lo));
    _mm_storeu_pd(z + 2 * (i0 + step), _mm256_castpd256_pd128(hi));
    _mm_storeu_pd(z + 2 * (i0 + 2 * step), _mm256_extractf128_pd(lo, 1));
    _mm_storeu_pd(z + 2 * (i0 + 3 * step), _mm256_extractf128_pd(hi, 1));
}
#else
struct SVec
{
    __m128d v;
};
QRV_FFT_INLINE SVec vLoad(const double* p)
{
    return {_mm_loadu_pd(p)};
}
QRV_FFT_INLINE void vStore(double* p, SVec a)
{
    _mm_storeu_pd(p, a.v);
}
QRV_FFT_INLINE SVec vAdd(SVec a, SVec b)
{
    return {_mm_add_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vSub(SVec a, SVec b)
{
    return {_mm_sub_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vMul(SVec a, SVec b)
{
    return {_mm_mul_pd(a.v, b.v)};
}
QRV_FFT_INLINE SVec vSet(double x)
{
    return {_mm_set1_pd(x)};
}
QRV_FFT_INLINE SVec vNeg(SVec a)
{
    return {-a.v};
}
QRV_FFT_INLINE void vLoadPoints(const double* z, int64_t i0, int64_t step, SVec& re, SVec& im)
{
    const __m128d a = _mm_loadu_pd(z + 2 * i0), b = _mm_loadu_pd(z + 2 * (i0 + step));
    re = {_mm_unpacklo_pd(a, b)};
    im = {_mm_unpackhi_pd(a, b)};
}
QRV_FFT_INLINE void vStorePoints(double* z, int64_t i0, int64_t step, SVec re, SVec im)
{
    _mm_storeu_pd(z + 2 * i0, _mm_unpacklo_pd(re.v, im.v));
    _mm_storeu_pd(z + 2 * (i0 + step), _mm_unpackhi_pd(re.v, im.v));
}
#endif
// Stores kG points of split layout as interleaved (re, im) pairs.
QRV_FFT_INLINE void vStoreInterleaved(double* p, SVec re, SVec im)
{
    vStorePoints(p, 0, 1, re, im);
}

struct SVCx
{
    SVec re;
    SVec im;
};

QRV_FFT_INLINE SVCx vcAdd(SVCx a, SVCx b)
{
    return {vAdd(a.re, b.re), vAdd(a.im, b.im)};
}
QRV_FFT_INLINE SVCx vcSub(SVCx a, SVCx b)
{
    return {vSub(a.re, b.re), vSub(a.im, b.im)};
}
template <bool Inv> QRV_FFT_INLINE SVCx vcRot(SVCx a, SVec wr, SVec wi)
{
    if constexpr (Inv)
        return {vAdd(vMul(a.re, wr), vMul(a.im, wi)), vSub(vMul(a.im, wr), vMul(a.re, wi))};
    else
        return {vSub(vMul(a.re, wr), vMul(a.im, wi)), vAdd(vMul(a.im, wr), vMul(a.re, wi))};
}
template <bool Inv> QRV_FFT_INLINE SVCx vcQuarter(SVCx a)
{
    if constexpr (Inv)
        return {vNeg(a.im), a.re};
    else
        return {a.im, vNeg(a.re)};
}
template <bool Inv, bool Low = false> QRV_FFT_INLINE SVCx vcEighth(SVCx a)
{
    const SVec h = vSet(Low ? kSqrtHalfLow : kSqrtHalf);
    if constexpr (Inv)
        return {vMul(vSub(a.re, a.im), h), vMul(vAdd(a.im, a.re), h)};
    else
        return {vMul(vAdd(a.re, a.im), h), vMul(vSub(a.im, a.re), h)};
}
template <bool Inv, bool Low = false> QRV_FFT_INLINE SVCx vcThreeEighths(SVCx a)
{
    const SVec h = vSet(Low ? kSqrtHalfLow : kSqrtHalf);
    if constexpr (Inv)
        return {vMul(vNeg(vAdd(a.re, a.im)), h), vMul(vSub(a.re, a.im), h)};
    else
        return {vMul(vSub(a.im, a.re), h), vMul(vNeg(vAdd(a.re, a.im)), h)};
}

template <bool Inv> QRV_FFT_INLINE void vDft4(SVCx* y)
{
    const SVCx a0 = vcAdd(y[0], y[2]), a1 = vcSub(y[0], y[2]);
    const SVCx b0 = vcAdd(y[1], y[3]), b1 = vcQuarter<Inv>(vcSub(y[1], y[3]));
    y[0] = vcAdd(a0, b0);
    y[2] = vcSub(a0, b0);
    y[1] = vcAdd(a1, b1);
    y[3] = vcSub(a1, b1);
}

template <bool Inv, bool Low = false> QRV_FFT_INLINE void vDft8(SVCx* y)
{
    SVCx e[4] = {y[0], y[2], y[4], y[6]};
    SVCx o[4] = {y[1], y[3], y[5], y[7]};
    vDft4<Inv>(e);
    vDft4<Inv>(o);
    o[1] = vcEighth<Inv, Low>(o[1]);
    o[2] = vcQuarter<Inv>(o[2]);
    o[3] = vcThreeEighths<Inv, Low>(o[3]);
    for (int t = 0; t < 4; ++t)
    {
        y[t] = vcAdd(e[t], o[t]);
        y[t + 4] = vcSub(e[t], o[t]);
    }
}

// kG adjacent points r.. of interleaved data as split vectors for the first pass; lane i holds
// point r + kLaneBin[i] (the AVX build takes the order in-lane unpacks give for free).
#if QRV_FFT_LEVEL == 4
constexpr int kLaneBin[4] = {0, 2, 1, 3};
QRV_FFT_INLINE SVCx loadAdjacent(const double* z, int64_t r)
{
    // A load three doubles on puts the real parts of points 2 and 3 in lanes 1 and 3, and a blend
    // picks them: one shuffle instead of two, and shuffles compete with the additions for ports.
    const double* p = z + 2 * r;
    const __m256d v0 = _mm256_loadu_pd(p), v3 = _mm256_loadu_pd(p + 3), v4 = _mm256_loadu_pd(p + 4);
    return {{_mm256_blend_pd(v0, v3, 0b1010)}, {_mm256_unpackhi_pd(v0, v4)}};
}
#else
constexpr int kLaneBin[2] = {0, 1};
QRV_FFT_INLINE SVCx loadAdjacent(const double* z, int64_t r)
{
    SVCx v;
    vLoadPoints(z, r, 1, v.re, v.im);
    return v;
}
#endif

// kG bins k, k+1, .. and kG partner bins j, j-1, .. (j = n - k) of interleaved data as split
// vectors, with the split-table rows of the same bins.
QRV_FFT_INLINE SVCx loadBins(const double* z, int64_t k)
{
    SVCx v;
    vLoadPoints(z, k, 1, v.re, v.im);
    return v;
}
QRV_FFT_INLINE void storeBins(double* z, int64_t k, SVCx v)
{
    vStorePoints(z, k, 1, v.re, v.im);
}
QRV_FFT_INLINE SVCx loadPartners(const double* z, int64_t j)
{
    SVCx v;
    vLoadPoints(z, j, -1, v.re, v.im);
    return v;
}
QRV_FFT_INLINE void storePartners(double* z, int64_t j, SVCx v)
{
    vStorePoints(z, j, -1, v.re, v.im);
}
// Split tables hold blocks of two first-row values, then two second-row values, per bin pair.
QRV_FFT_INLINE void loadSplitTable(const double* table, int64_t k, SVec& first, SVec& second)
{
    const double* blk = table + 2 * (k - 1);
#if QRV_FFT_LEVEL == 4
    first = {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk)), _mm_loadu_pd(blk + 4), 1)};
    second = {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk + 2)), _mm_loadu_pd(blk + 6), 1)};
#else
    first = {_mm_loadu_pd(blk)};
    second = {_mm_loadu_pd(blk + 2)};
#endif
}

// Doubles offset of point i (a multiple of kG) in split layout: its group starts at 2i.
QRV_FFT_INLINE SVCx vcLoadSplit(const double* p, int64_t i)
{
    return {vLoad(p + 2 * i), vLoad(p + 2 * i + kG)};
}
QRV_FFT_INLINE void vcStoreSplit(double* p, int64_t i, SVCx v)
{
    vStore(p + 2 * i, v.re);
    vStore(p + 2 * i + kG, v.im);
}

// Scalar point i of a split-layout array.
QRV_FFT_INLINE void storeSplitPoint(double* p, int64_t i, SCx v)
{
    const int64_t at = 2 * (i - i % kG) + i % kG;
    p[at] = v.re;
    p[at + kG] = v.im;
}

// One decimation-in-time pass of radix R over blocks of span s (s >= kG), split layout in; split
// layout out, or interleaved for the last pass. Each group of points is read whole before it is
// written, so `in` and `out` may be the same array. The section holds, per kG positions and leg
// offset u = 1..R-1, kG cosines then kG negated sines.
template <bool Inv, int R, bool ToInterleaved, bool Low = false, int64_t FixedS = 0>
void splitPass(const double* in, double* out, int64_t n, int64_t sRun, const double* sec)
{
    const int64_t s = FixedS ? FixedS : sRun;
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    // Legs sit 2 s doubles apart; walking pointers keep the address arithmetic out of the loop.
    const int64_t S = 2 * s;
    const double* const inEnd = in + 2 * n;
    for (; in < inEnd; in += R * S, out += R * S)
    {
        const double* tw = sec;
        const double* src = in;
        double* dst = out;
        for (int64_t k = 0; k < s; k += kG, tw += (R - 1) * 2 * kG, src += 2 * kG, dst += 2 * kG)
        {
            const auto leg = [&](int p)
            {
                const SVCx x = {vLoad(src + p * S), vLoad(src + p * S + kG)};
                if (p == 0) return x;
                const double* w = tw + (rev[p] - 1) * 2 * kG;
                return vcRot<Inv>(x, vLoad(w), vLoad(w + kG));
            };
            const auto put = [&](int t, SVCx v)
            {
                if constexpr (ToInterleaved)
                    vStoreInterleaved(dst + t * S, v.re, v.im);
                else
                {
                    vStore(dst + t * S, v.re);
                    vStore(dst + t * S + kG, v.im);
                }
            };
            if constexpr (R == 4)
            {
                SVCx y[4] = {leg(0), leg(2), leg(1), leg(3)};
                vDft4<Inv>(y);
                for (int t = 0; t < 4; ++t)
                    put(t, y[t]);
            }
            else
            {
                // Even offsets (positions 0, 2, 1, 3) first, then odd (4, 6, 5, 7): fewer values
                // live at once than with all eight legs loaded.
                SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
                vDft4<Inv>(e);
                SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
                vDft4<Inv>(o);
                o[1] = vcEighth<Inv, Low>(o[1]);
                o[2] = vcQuarter<Inv>(o[2]);
                o[3] = vcThreeEighths<Inv, Low>(o[3]);
                for (int t = 0; t < 4; ++t)
                {
                    put(t, vcAdd(e[t], o[t]));
                    put(t + 4, vcSub(e[t], o[t]));
                }
            }
        }
    }
}

// Two passes in one sweep: radix RA over span s, then radix RB over span RA s. For each position
// k < s the RA x RB points base + a RA s + p s + k are closed under both passes, so they are
// loaded once, combined twice and stored once.
template <bool Inv, int RA, int RB, bool ToInterleaved, bool Low = false, int64_t FixedS = 0>
void fusedPasses(const double* in, double* out, int64_t n, int64_t sRun, const double* secA, const double* secB)
{
    const int64_t s = FixedS ? FixedS : sRun;
    constexpr const int* revA = RA == 4 ? kRev4 : kRev8;
    constexpr const int* revB = RB == 4 ? kRev4 : kRev8;
    const int64_t spanB = RA * s;
    for (int64_t base = 0; base < n; base += RB * spanB)
    {
        const double* twA = secA;
        for (int64_t k = 0; k < s; k += kG, twA += (RA - 1) * 2 * kG)
        {
            SVCx y[RB][RA];
            for (int a = 0; a < RB; ++a)
            {
                SVCx* g = y[a];
                const int64_t at = base + a * spanB + k;
                g[0] = vcLoadSplit(in, at);
                for (int p = 1; p < RA; ++p)
                {
                    const int u = revA[p];
                    const double* w = twA + (u - 1) * 2 * kG;
                    g[u] = vcRot<Inv>(vcLoadSplit(in, at + p * s), vLoad(w), vLoad(w + kG));
                }
                if constexpr (RA == 4)
                    vDft4<Inv>(g);
                else
                    vDft8<Inv, Low>(g);
            }
            for (int t = 0; t < RA; ++t)
            {
                const int64_t kB = t * s + k;
                const double* twB = secB + (kB / kG) * (RB - 1) * 2 * kG;
                SVCx z[RB];
                z[0] = y[0][t];
                for (int a = 1; a < RB; ++a)
                {
                    const int u = revB[a];
                    const double* w = twB + (u - 1) * 2 * kG;
                    z[u] = vcRot<Inv>(y[a][t], vLoad(w), vLoad(w + kG));
                }
                if constexpr (RB == 4)
                    vDft4<Inv>(z);
                else
                    vDft8<Inv, Low>(z);
                for (int t2 = 0; t2 < RB; ++t2)
                {
                    if constexpr (ToInterleaved)
                        vStoreInterleaved(out + 2 * (base + t2 * spanB + kB), z[t2].re, z[t2].im);
                    else
                        vcStoreSplit(out, base + t2 * spanB + kB, z[t2]);
                }
            }
        }
    }
}

// Radix 16 as 4 x 4: column u2 takes legs u2, u2 + 4, u2 + 8, u2 + 12 through a 4-point DFT, then
// its output t1 turns by W16^(u2 t1), constant: eighth and quarter turns for the even powers,
// general rotations by the cosine and sine of pi/8 for the odd ones.
constexpr double kCos16 = 0.9238795325112867; // cos(pi/8)
constexpr double kSin16 = 0.3826834323650898; // sin(pi/8)

template <bool Inv, bool Low, int U2, class Leg> QRV_FFT_INLINE void dft16Column(const Leg& leg, SVCx* c)
{
#pragma GCC unroll 4
    for (int u1 = 0; u1 < 4; ++u1)
        c[u1] = leg(U2 + 4 * u1);
    vDft4<Inv>(c);
    if constexpr (U2 == 1)
    {
        c[1] = vcRot<Inv>(c[1], vSet(kCos16), vSet(-kSin16));
        c[2] = vcEighth<Inv, Low>(c[2]);
        c[3] = vcRot<Inv>(c[3], vSet(kSin16), vSet(-kCos16));
    }
    else if constexpr (U2 == 2)
    {
        c[1] = vcEighth<Inv, Low>(c[1]);
        c[2] = vcQuarter<Inv>(c[2]);
        c[3] = vcThreeEighths<Inv, Low>(c[3]);
    }
    else if constexpr (U2 == 3)
    {
        c[1] = vcRot<Inv>(c[1], vSet(kSin16), vSet(-kCos16));
        c[2] = vcThreeEighths<Inv, Low>(c[2]);
        c[3] = vcRot<Inv>(c[3], vSet(-kCos16), vSet(kSin16));
    }
}

// Output t = sum over u of W16^(u t) leg(u), natural order: leg(u) yields input u, put(t, v)
// takes output t. The 16 column results are the only values kept between the two halves; rows
// are finished and handed out one at a time.
template <bool Inv, bool Low, class Leg, class Put> QRV_FFT_INLINE void dft16(const Leg& leg, const Put& put)
{
    SVCx a[4][4];
    dft16Column<Inv, Low, 0>(leg, a[0]);
    dft16Column<Inv, Low, 1>(leg, a[1]);
    dft16Column<Inv, Low, 2>(leg, a[2]);
    dft16Column<Inv, Low, 3>(leg, a[3]);
#pragma GCC unroll 4
    for (int t1 = 0; t1 < 4; ++t1)
    {
        SVCx z[4] = {a[0][t1], a[1][t1], a[2][t1], a[3][t1]};
        vDft4<Inv>(z);
#pragma GCC unroll 4
        for (int t2 = 0; t2 < 4; ++t2)
            put(t1 + 4 * t2, z[t2]);
    }
}

// 4-bit reversal: the leaf first pass finds input u of a group at position kRev16[u].
constexpr int kRev16[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The forward split step runs inside the last sweep from this m on (AVX build; single-level split
// tables only). Below it the data stays in the first-level cache and a separate step over the
// split-layout output of the last sweep measured faster.
constexpr int kSplitSweepFrom = 11;

#if QRV_FFT_LEVEL == 4
// ---------------------------------------------------------------------------------------------
// The last sweep of the forward half-length FFT fused with the forward split step: the sweep's
// outputs go through the split step in registers and are stored once, as the Perm spectrum.

// The output rows of the last sweep at positions k..k+3, ordered by bin offset: row rho holds
// the bins rho s + k + i. A single pass of radix R over span s = n / R.
template <int R, bool Low> struct SLastPassRows
{
    static constexpr int kRows = R;
    const double* in;
    int64_t s;
    const double* sec;

    QRV_FFT_INLINE void operator()(int64_t k, SVCx* y) const
    {
        constexpr const int* rev = R == 4 ? kRev4 : kRev8;
        const double* tw = sec + k * (R - 1) * 2; // k is a multiple of kG
        const auto leg = [&](int p)
        {
            const SVCx x = vcLoadSplit(in, p * s + k);
            if (p == 0) return x;
            const double* w = tw + (rev[p] - 1) * 2 * kG;
            return vcRot<false>(x, vLoad(w), vLoad(w + kG));
        };
        if constexpr (R == 4)
        {
            y[0] = leg(0);
            y[1] = leg(2);
            y[2] = leg(1);
            y[3] = leg(3);
            vDft4<false>(y);
        }
        else
        {
            SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
            vDft4<false>(e);
            SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
            vDft4<false>(o);
            o[1] = vcEighth<false, Low>(o[1]);
            o[2] = vcQuarter<false>(o[2]);
            o[3] = vcThreeEighths<false, Low>(o[3]);
            for (int t = 0; t < 4; ++t)
            {
                y[t] = vcAdd(e[t], o[t]);
                y[t + 4] = vcSub(e[t], o[t]);
            }
        }
    }
};

// {p0, h3, h2, h1}: the partners of positions k..k+3 are k' = s - k - i, lanes 3..1 of the group
// h at s - k - 4 and lane 0 of the group p after it.
QRV_FFT_INLINE SVec partnerLanes(SVec h, SVec p)
{
    const __m256d u = _mm256_blend_pd(p.v, h.v, 0b1100);
    const __m256d v = _mm256_permute2f128_pd(h.v, h.v, 1);
    return {_mm256_shuffle_pd(u, v, 0b1010)};
}

// Split-table rows of the bins k..k+3, k a multiple of 4; with Zero (k = 0) lane 0 reads as zero.
template <bool Zero>
QRV_FFT_INLINE void loadSplitTableAligned(const double* table, int64_t k, SVec& first, SVec& second)
{
    // Bin k is the second of the pair (k-1, k) at 2 k - 4; k+1, k+2 and k+3 start the next pairs.
    const double* next = table + 2 * k;
    const __m128d low0 = Zero ? _mm_setzero_pd() : _mm_loadu_pd(next - 4);
    const __m128d low1 = Zero ? _mm_setzero_pd() : _mm_loadu_pd(next - 2);
    const __m128d mid0 = _mm_loadu_pd(next), mid1 = _mm_loadu_pd(next + 2);
    const __m256d a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(low0), mid0, 1);
    const __m256d a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(mid0), _mm_loadu_pd(next + 4), 1);
    const __m256d b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(low1), mid1, 1);
    const __m256d b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(mid1), _mm_loadu_pd(next + 6), 1);
    first = {_mm256_shuffle_pd(a0, a1, 0b0101)};
    second = {_mm256_shuffle_pd(b0, b1, 0b0101)};
}

// Split-table rows of the bins j+3, j+2, j+1, j (j = 1 mod 4), lane by lane.
QRV_FFT_INLINE void loadSplitTableReversed(const double* table, int64_t j, SVec& first, SVec& second)
{
    const double* blk = table + 2 * (j - 1);
    const __m256d a =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk + 4)), _mm_loadu_pd(blk), 1);
    const __m256d b =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk + 6)), _mm_loadu_pd(blk + 2), 1);
    first = {_mm256_permute_pd(a, 0b0101)};
    second = {_mm256_permute_pd(b, 0b0101)};
}

// The forward split of the bins x (the smaller ones) with their partners y, as the separate step
// does it: x becomes the Perm bins of the partners, y those of the smaller bins.
QRV_FFT_INLINE void splitPairForward(SVCx& x, SVCx& y, SVec A, SVec B)
{
    const SVec d = vSub(x.re, y.re), s = vAdd(x.im, y.im);
    const SVec t1 = vAdd(vMul(A, s), vMul(B, d)), t2 = vSub(vMul(B, s), vMul(A, d));
    const SVCx small = {vAdd(y.re, t1), vSub(t2, y.im)};
    x = {vSub(x.re, t1), vSub(t2, x.im)};
    y = small;
}

// One iteration: G, H and P hold the rows at the position groups k = 4 g, s - k - 4 and s - k.
// Rows a < T/2 hold the smaller bins of their pairs, rows b = T-1-a the larger ones.
template <int T, bool First>
QRV_FFT_INLINE void splitRowsForward(double* dst, int64_t n, int64_t s, int64_t k, const double* table,
                                     const SVCx* G, const SVCx* H, const SVCx* P)
{
#pragma GCC unroll 8
    for (int a = 0; a < T / 2; ++a)
    {
        const int b = T - 1 - a;
        {
            // Bins a s + k + i; their partners n - a s - k - i sit in row b (bin n, the partner of
            // bin 0, is left to the caller).
            const int64_t K = a * s + k;
            SVec A, B;
            if (First && a == 0)
                loadSplitTableAligned<true>(table, K, A, B);
            else
                loadSplitTableAligned<false>(table, K, A, B);
            SVCx x = G[a], y = {partnerLanes(H[b].re, P[b].re), partnerLanes(H[b].im, P[b].im)};
            splitPairForward(x, y, A, B);
            storeBins(dst, K, y);
            if (First && a == 0)
            {
                const __m256d lo = _mm256_unpacklo_pd(x.re.v, x.im.v),
                              hi = _mm256_unpackhi_pd(x.re.v, x.im.v);
                _mm_storeu_pd(dst + 2 * (n - 1), _mm256_castpd256_pd128(hi));
                _mm_storeu_pd(dst + 2 * (n - 2), _mm256_extractf128_pd(lo, 1));
                _mm_storeu_pd(dst + 2 * (n - 3), _mm256_extractf128_pd(hi, 1));
            }
            else
                storePartners(dst, n - K, x);
        }
        {
            // Bins b s + k + i; their partners J - i (J = a s + s - k) are the smaller ones. The
            // larger side is stored last: bin n/2 is its own partner.
            const int64_t J = a * s + s - k;
            SVec A, B;
            loadSplitTableReversed(table, J - 3, A, B);
            SVCx x = {partnerLanes(H[a].re, P[a].re), partnerLanes(H[a].im, P[a].im)}, y = G[b];
            splitPairForward(x, y, A, B);
            storePartners(dst, J, y);
            storeBins(dst, n - J, x);
        }
    }
}

// The sweep `rows` (its input may be dst) followed by the split step into dst, bins 0 and n/2
// included. Iteration g reads the position groups g and h = s/4-1-g of every row; the partners of
// group g are lanes 3..1 of group h and lane 0 of group h+1, read one iteration earlier (for g = 0
// group h+1 is group 0 of the next row). Stores touch only groups read already.
template <class Rows>
void lastSweepSplitForward(const Rows& rows, double* dst, int64_t n, int64_t s, const double* table)
{
    constexpr int T = Rows::kRows;
    alignas(32) SVCx buf[3][T];
    SVCx* G = buf[0];
    SVCx* H = buf[1];
    SVCx* P = buf[2];
    rows(0, G);
    rows(s - 4, H);
    for (int r = 0; r < T; ++r)
        P[r] = G[(r + 1) % T];
    const double z0re = _mm256_cvtsd_f64(G[0].re.v), z0im = _mm256_cvtsd_f64(G[0].im.v);
    splitRowsForward<T, true>(dst, n, s, 0, table, G, H, P);
    dst[0] = z0re + z0im;
    dst[1] = z0re - z0im;
    for (int64_t k = 4; k < s / 2; k += 4)
    {
        SVCx* t = P;
        P = H;
        H = t;
        rows(k, G);
        rows(s - k - 4, H);
        splitRowsForward<T, false>(dst, n, s, k, table, G, H, P);
    }
    // Position s/2 (lane 0 of the last H) pairs row a with row T-1-a at the same position.
    for (int a = 0; a < T / 2; ++a)
    {
        const int64_t kk = a * s + s / 2;
        const int64_t l = (kk - 1) & 1;
        const double* blk = table + 2 * (kk - 1 - l);
        const double A = blk[l], B = blk[2 + l];
        const double xr = _mm256_cvtsd_f64(H[a].re.v), xi = _mm256_cvtsd_f64(H[a].im.v);
        const double yr = _mm256_cvtsd_f64(H[T - 1 - a].re.v), yi = _mm256_cvtsd_f64(H[T - 1 - a].im.v);
        const double d = xr - yr, sum = xi + yi;
        const double t1 = A * sum + B * d, t2 = B * sum - A * d;
        dst[2 * kk] = yr + t1;
        dst[2 * kk + 1] = t2 - yi;
        dst[2 * (n - kk)] = xr - t1;
        dst[2 * (n - kk) + 1] = t2 - xi;
    }
}

// Below kSplitSweepFrom the last sweep writes split layout into dst and the split step reads it
// there: no interleaving stores in the sweep, and aligned loads in the split step.

// {a1, a2, a3, b0}
QRV_FFT_INLINE SVec shiftInNext(SVec a, SVec b)
{
    return {_mm256_shuffle_pd(a.v, _mm256_permute2f128_pd(a.v, b.v, 0x21), 0b0101)};
}

// Lanes 3, 2, 1, 0 of the split-layout group at point i.
QRV_FFT_INLINE SVCx loadSplitReversed(const double* p, int64_t i)
{
    const double* g = p + 2 * i;
    const auto rev = [](const double* v)
    {
        const __m256d x =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(v + 2)), _mm_loadu_pd(v), 1);
        return SVec{_mm256_permute_pd(x, 0b0101)};
    };
    return {rev(g), rev(g + kG)};
}

// Forward split step from a half-length spectrum in split layout (z, n points) to the Perm
// spectrum in place, bins 0 and n/2 included. Bins k = 4q+1..4q+4 span groups q and q+1 (carried
// in registers: the stores of step q overwrite the start of group q+1); their partners n-k are
// group n/4-1-q reversed, whose place the partner stores fill exactly.
void splitForwardFromQuads(double* z, int64_t n, const double* table)
{
    SVCx cur = vcLoadSplit(z, 0);
    const double z0re = _mm256_cvtsd_f64(cur.re.v), z0im = _mm256_cvtsd_f64(cur.im.v);
    for (int64_t k = 1; k <= n / 2; k += kG)
    {
        const SVCx next = vcLoadSplit(z, k + 3);
        const SVCx b = loadSplitReversed(z, n - k - 3);
        const SVCx a = {shiftInNext(cur.re, next.re), shiftInNext(cur.im, next.im)};
        SVec A, B;
        loadSplitTable(table, k, A, B);
        const SVec d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
        const SVec t1 = vAdd(vMul(A, s), vMul(B, d)), t2 = vSub(vMul(B, s), vMul(A, d));
        storeBins(z, k, {vAdd(b.re, t1), vSub(t2, b.im)});
        storePartners(z, n - k, {vSub(a.re, t1), vSub(t2, a.im)});
        cur = next;
    }
    z[0] = z0re + z0im;
    z[1] = z0re - z0im;
}
#endif

// Calls f with the span s as a compile-time constant when it is a power of two from S to Max
// (AVX build), else with 0: with constant leg strides every address is a displacement from one
// pointer, which frees the integer registers the loops otherwise spill.
template <int64_t V> struct SFixedSpan
{
    static constexpr int64_t value = V;
};
template <int64_t S, int64_t Max, class F> QRV_FFT_INLINE void withFixedSpan(int64_t s, const F& f)
{
    if constexpr (!kAvx || S > Max)
        f(SFixedSpan<0>{});
    else if (s == S)
        f(SFixedSpan<S>{});
    else
        withFixedSpan<S * 2, Max>(s, f);
}

// One sweep over the data: a single pass, or two fused radix-4 passes (second radix non-zero).
struct SSweep
{
    int radix;
    int radix2;
    int64_t span;
    const double* twiddles;
    const double* twiddles2;
    int64_t group() const { return radix * (radix2 ? radix2 : 1) * span; }
};

// Out: 0 in place in `area`, 1 into `out` in split layout, 2 into `out` as interleaved points,
// 3 (forward, AVX build, last sweep) into `out` through the forward split step with table `split`.
template <bool Inv, int Out, bool Low = false>
void runSweep(double* area, double* out, int64_t n, const SSweep& w,
              [[maybe_unused]] const double* split = nullptr)
{
#if QRV_FFT_LEVEL == 4
    if constexpr (Out == 3)
    {
        const int64_t s = w.span;
        if (w.radix == 4)
            lastSweepSplitForward(SLastPassRows<4, Low>{area, s, w.twiddles}, out, n, s, split);
        else
            lastSweepSplitForward(SLastPassRows<8, Low>{area, s, w.twiddles}, out, n, s, split);
        return;
    }
#endif
    constexpr bool interleave = Out == 2;
    double* to = Out == 0 ? area : out;
    const int64_t s = w.span;
    if (w.radix2 == 0)
    {
        withFixedSpan<4, 128>(s, [&](auto fixed)
        {
            if (w.radix == 4)
                splitPass<Inv, 4, interleave, Low, fixed.value>(area, to, n, s, w.twiddles);
            else
                splitPass<Inv, 8, interleave, Low, fixed.value>(area, to, n, s, w.twiddles);
        });
    }
    else
        withFixedSpan<4, 128>(s, [&](auto fixed)
                              { fusedPasses<Inv, 4, 4, interleave, Low, fixed.value>(area, to, n, s, w.twiddles, w.twiddles2); });
}

// Runs the passes after the first over `area` (split layout), the last one into `out` (which may
// be `area`), as interleaved points or in split layout. Pairs of radix-4 passes (16 points per butterfly
// group) are fused; sweeps whose groups fit in a block of kCacheBlock points run block by block while the
// block stays in the first-level cache, the others over the whole array.
constexpr int64_t kCacheBlock = 1024;

// With a split table (forward, AVX build, single-level table), the last sweep writes the Perm spectrum.
template <bool Inv, bool ToInterleaved = true, bool Low = false>
void laterPasses(double* area, double* out, int64_t n, int m, int d, const double* tw,
                 const double* split = nullptr)
{
    SSweep sweeps[16];
    int count = 0;
    while (d < m)
    {
        const int radix = laterRadix(m, d);
        const int64_t s = int64_t{1} << d;
        const double* first = tw;
        tw += 2 * (radix - 1) * s;
        d += log2Radix(radix);
        int radix2 = 0;
        const double* second = nullptr;
        if (d < m)
        {
            const int next = laterRadix(m, d);
            // A last sweep that takes the split step is a single pass.
            if (radix * next <= 16 && (split == nullptr || d + log2Radix(next) < m))
            {
                radix2 = next;
                second = tw;
                tw += 2 * (next - 1) * (int64_t{1} << d);
                d += log2Radix(next);
            }
        }
        sweeps[count++] = {radix, radix2, s, first, second};
    }
    int blocked = 0;
    while (blocked < count && sweeps[blocked].group() <= kCacheBlock)
        ++blocked;
    const int64_t block = n < kCacheBlock ? n : kCacheBlock;
    constexpr int lastOut = ToInterleaved ? 2 : 1;
    // AVX build: when `out` is not the area, the first sweep already moves the data there and the
    // rest run in place in `out`, so the last sweeps no longer touch the area as well.
    const bool move = kAvx && count > 1 && area != out;
    const auto run = [&](int i, int64_t start, int64_t len)
    {
        double* from = move && i > 0 ? out : area;
        if (kAvx && !Inv && i == count - 1 && split != nullptr)
            runSweep<Inv, 3, Low>(from, out, n, sweeps[i], split); // a blocked one is the whole
        else if (i == count - 1)
            runSweep<Inv, lastOut, Low>(from + 2 * start, out + 2 * start, len, sweeps[i]);
        else if (move && i == 0)
            runSweep<Inv, 1, Low>(area + 2 * start, out + 2 * start, len, sweeps[i]);
        else
            runSweep<Inv, 0, Low>(from + 2 * start, from + 2 * start, len, sweeps[i]);
    };
    if (blocked > 1)
        for (int64_t start = 0; start < n; start += block)
            for (int i = 0; i < blocked; ++i)
                run(i, start, block);
    else
        blocked = 0;
    for (int i = blocked; i < count; ++i)
        run(i, 0, n);
}

// Stores R outputs of kG first-pass blocks (lane i of y[t] belongs to block blockOf[i]) as the
// R consecutive split-layout points of each block.
template <int R> QRV_FFT_INLINE void storeBlocks(double* area, const SVCx* y, const int64_t* blockOf)
{
#if QRV_FFT_LEVEL == 4
    double* const base[4] = {area + 2 * R * blockOf[0], area + 2 * R * blockOf[1], area + 2 * R * blockOf[2],
                             area + 2 * R * blockOf[3]};
    for (int t0 = 0; t0 < R; t0 += 4)
        for (int part = 0; part < 2; ++part)
        {
            const __m256d a = part ? y[t0].im.v : y[t0].re.v, b = part ? y[t0 + 1].im.v : y[t0 + 1].re.v;
            const __m256d c = part ? y[t0 + 2].im.v : y[t0 + 2].re.v,
                          d = part ? y[t0 + 3].im.v : y[t0 + 3].re.v;
            const __m256d u0 = _mm256_unpacklo_pd(a, b), u1 = _mm256_unpackhi_pd(a, b);
            const __m256d u2 = _mm256_unpacklo_pd(c, d), u3 = _mm256_unpackhi_pd(c, d);
            // Column i is lane i of a, b, c, d: its two pairs are halves of u0..u3.
            const __m256d first[4] = {u0, u1, u0, u1}, second[4] = {u2, u3, u2, u3};
            for (int i = 0; i < 4; ++i)
            {
                double* at = base[i] + 2 * t0 + 4 * part;
                if (i < 2)
                {
                    _mm_storeu_pd(at, _mm256_castpd256_pd128(first[i]));
                    _mm_storeu_pd(at + 2, _mm256_castpd256_pd128(second[i]));
                }
                else
                {
                    _mm_storeu_pd(at, _mm256_extractf128_pd(first[i], 1));
                    _mm_storeu_pd(at + 2, _mm256_extractf128_pd(second[i], 1));
                }
            }
        }
#else
    for (int t0 = 0; t0 < R; t0 += 2)
        for (int part = 0; part < 2; ++part)
        {
            const __m128d a = part ? y[t0].im.v : y[t0].re.v, b = part ? y[t0 + 1].im.v : y[t0 + 1].re.v;
            _mm_storeu_pd(area + 2 * (blockOf[0] * R + t0) + 2 * part, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(area + 2 * (blockOf[1] * R + t0) + 2 * part, _mm_unpackhi_pd(a, b));
        }
#endif
}

// Lane i holds point r + kLaneBin[i] (r + i with FromQuads), the base of block rev(b) + that offset.
struct SBlockOf
{
    int64_t at[kG];
};
template <bool FromQuads> QRV_FFT_INLINE SBlockOf firstBlockOf(int64_t b, int64_t blocks)
{
#if QRV_FFT_LEVEL == 4
    if constexpr (FromQuads)
        return {{b, b + blocks / 2, b + blocks / 4, b + 3 * blocks / 4}};
    else
        return {{b, b + blocks / 4, b + blocks / 2, b + 3 * blocks / 4}};
#else
    return {{b, b + blocks / 2}};
#endif
}

// The bit-reversing first pass: the legs of block b are the points r + q n/R with r = rev(b). The
// kG blocks whose bases are the adjacent points r .. r + kG - 1 are done together, one per lane.
// With FromQuads (AVX build) src is in split layout: lane i holds point r + i, no unpacks needed.
template <bool Inv, int R, bool Low = false, bool FromQuads = false>
void firstPass(const double* src, double* area, int64_t n, const int32_t* bitRev)
{
    const int64_t blocks = n / R;
    // Legs sit 2 blocks doubles apart: one pointer per group keeps the address arithmetic short.
    const int64_t S = 2 * blocks;
    const auto leg = [](const double* p) { return FromQuads ? vcLoadSplit(p, 0) : loadAdjacent(p, 0); };
    for (int64_t b = 0; b < blocks / kG; ++b)
    {
        const double* at = src + (R == 4 ? bitRev[b] : bitRev[2 * b]);
        SVCx y[R];
        if constexpr (R == 4)
        {
            for (int q = 0; q < 4; ++q)
                y[q] = leg(at + q * S);
            vDft4<Inv>(y);
        }
        else
        {
            // Even legs first, then odd, as in the later radix-8 passes.
            SVCx e[4], o[4];
            for (int q = 0; q < 4; ++q)
                e[q] = leg(at + 2 * q * S);
            vDft4<Inv>(e);
            for (int q = 0; q < 4; ++q)
                o[q] = leg(at + (2 * q + 1) * S);
            vDft4<Inv>(o);
            o[1] = vcEighth<Inv, Low>(o[1]);
            o[2] = vcQuarter<Inv>(o[2]);
            o[3] = vcThreeEighths<Inv, Low>(o[3]);
            for (int t = 0; t < 4; ++t)
            {
                y[t] = vcAdd(e[t], o[t]);
                y[t + 4] = vcSub(e[t], o[t]);
            }
        }
        storeBlocks<R>(area, y, firstBlockOf<FromQuads>(b, blocks).at);
    }
}

// The bit-reversing first pass with radix 16: as firstPass, 16 legs per block.
template <bool Inv, bool Low = false, bool FromQuads = false>
void firstPass16(const double* src, double* area, int64_t n, const int32_t* bitRev)
{
    const int64_t blocks = n / 16;
    const int64_t S = 2 * blocks;
    for (int64_t b = 0; b < blocks / kG; ++b)
    {
        const double* at = src + bitRev[4 * b];
        SVCx y[16];
        dft16<Inv, Low>([&](int q)
                        { return FromQuads ? vcLoadSplit(at + q * S, 0) : loadAdjacent(at + q * S, 0); },
                        [&](int t, SVCx v) { y[t] = v; });
        storeBlocks<16>(area, y, firstBlockOf<FromQuads>(b, blocks).at);
    }
}

// The bit-reversing first pass of the plan for 2^m points; returns its radix.
template <bool Inv, bool Low, bool FromQuads = false>
int anyFirstPass(const double* src, double* area, int64_t n, int m, const int32_t* bitRev)
{
    const int r1 = firstRadix(m);
    if (r1 == 4)
        firstPass<Inv, 4, Low, FromQuads>(src, area, n, bitRev);
    else if (r1 == 16)
        firstPass16<Inv, Low, FromQuads>(src, area, n, bitRev);
    else
        firstPass<Inv, 8, Low, FromQuads>(src, area, n, bitRev);
    return r1;
}

// With a split table (forward only), dst receives the Perm spectrum instead (see laterPasses).
template <bool Inv, bool Low = false>
void halfComplex(const double* src, double* dst, int64_t n, const double* passTw, const int32_t* bitRev,
                 double* work, const double* split = nullptr)
{
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    if (m <= 3)
    {
        smallComplexDft<Inv>(src, dst, m);
        return;
    }
    double* area = dst != src ? dst : work;
    const int r1 = anyFirstPass<Inv, Low>(src, area, n, m, bitRev);
    laterPasses<Inv, true, Low>(area, dst, n, m, log2Radix(r1), passTw, split);
}

#if QRV_FFT_LEVEL == 4
// The forward half-length FFT of 2^m points (m >= 4) into dst in split layout.
template <bool Low>
void halfComplexToQuads(const double* src, double* dst, int64_t n, int m, const double* passTw,
                        const int32_t* bitRev, double* work)
{
    double* area = dst != src ? dst : work;
    const int r1 = anyFirstPass<false, Low>(src, area, n, m, bitRev);
    laterPasses<false, false, Low>(area, dst, n, m, log2Radix(r1), passTw);
}
#endif

// The half-length complex FFT (work: 16 n bytes, used when dst is src).
void dspFftHalfComplexForward(const double* src, double* dst, int64_t n, const double* passTwiddles,
                              const int32_t* bitRevTable, double* work)
{
    halfComplex<false, true>(src, dst, n, passTwiddles, bitRevTable, work);
}

void dspFftHalfComplexInverse(const double* src, double* dst, int64_t n, const double* passTwiddles,
                              const int32_t* bitRevTable, double* work)
{
    halfComplex<true, true>(src, dst, n, passTwiddles, bitRevTable, work);
}

// Tables of the 16-, 32- and 64-point complex kernels, made by this build's own builders on first
// use (the specification initialisation of this build uses them first).
struct SKernelTables
{
    double twiddles[3][128];
    int32_t bitRev[3][17];
    // W16^(n1 k2) for the 4 x 4 kernel of 16 points: row k2, lane n1.
    alignas(32) double w16Re[4][4];
    alignas(32) double w16Im[4][4];
};

const SKernelTables& kernelTables()
{
    static const SKernelTables tables = []
    {
        SKernelTables t{};
        for (int m = 4; m <= 6; ++m)
        {
            dspFftBuildBitRevTable(m, t.bitRev[m - 4]);
            dspFftBuildPassTwiddles(m, kCodeletSines, kCodeletOrder, t.twiddles[m - 4]);
        }
        for (int k2 = 0; k2 < 4; ++k2)
            for (int n1 = 0; n1 < 4; ++n1)
            {
                const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, n1 * k2, 4);
                t.w16Re[k2][n1] = w.re;
                t.w16Im[k2][n1] = w.im;
            }
        return t;
    }();
    return tables;
}

#if QRV_FFT_LEVEL == 4
// 16 points as 4 x 4 in registers: point n1 + 4 n2 sits in lane n1 of vector n2; a 4-point DFT over
// the vectors, the twiddles W16^(n1 k2), a transpose, and a 4-point DFT again leave X[k2 + 4 k1] in
// lane k2 of vector k1.
QRV_FFT_INLINE void transpose4(SVec* v)
{
    const __m256d t0 = _mm256_unpacklo_pd(v[0].v, v[1].v), t1 = _mm256_unpackhi_pd(v[0].v, v[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(v[2].v, v[3].v), t3 = _mm256_unpackhi_pd(v[2].v, v[3].v);
    v[0] = {_mm256_permute2f128_pd(t0, t2, 0x20)};
    v[1] = {_mm256_permute2f128_pd(t1, t3, 0x20)};
    v[2] = {_mm256_permute2f128_pd(t0, t2, 0x31)};
    v[3] = {_mm256_permute2f128_pd(t1, t3, 0x31)};
}

template <bool Inv> void complex16(const double* src, double* dst)
{
    const SKernelTables& t = kernelTables();
    SVCx v[4];
    for (int n2 = 0; n2 < 4; ++n2)
        vLoadPoints(src, 4 * n2, 1, v[n2].re, v[n2].im);
    vDft4<Inv>(v);
    for (int k2 = 1; k2 < 4; ++k2)
        v[k2] = vcRot<Inv>(v[k2], vLoad(t.w16Re[k2]), vLoad(t.w16Im[k2]));
    SVec re[4] = {v[0].re, v[1].re, v[2].re, v[3].re}, im[4] = {v[0].im, v[1].im, v[2].im, v[3].im};
    transpose4(re);
    transpose4(im);
    SVCx w[4] = {{re[0], im[0]}, {re[1], im[1]}, {re[2], im[2]}, {re[3], im[3]}};
    vDft4<Inv>(w);
    for (int k1 = 0; k1 < 4; ++k1)
        vStorePoints(dst, 4 * k1, 1, w[k1].re, w[k1].im);
}
#endif

template <int Order, bool Inv, bool Scaled> void complexKernel(const double* src, double* dst, double scale)
{
    constexpr int L = 1 << (Order - 1);
    if constexpr (L == 1)
    {
        if (Scaled)
        {
            dst[0] = src[0] * scale;
            dst[1] = src[1] * scale;
        }
        else
            memmove(dst, src, 2 * sizeof(double));
        return;
    }
    else if constexpr (L < 16)
        smallComplexDft<Inv>(src, dst, Order - 1);
#if QRV_FFT_LEVEL == 4
    else if constexpr (L == 16)
        complex16<Inv>(src, dst);
#endif
    else
    {
        const SKernelTables& tables = kernelTables();
        alignas(64) double work[2 * L];
        halfComplex<Inv>(src, dst, L, tables.twiddles[Order - 5], tables.bitRev[Order - 5], work);
    }
    if constexpr (Scaled)
        for (int i = 0; i < 2 * L; ++i)
            dst[i] *= scale;
}

// ---------------------------------------------------------------------------------------------
// Large-order recursion: permutation, rows (leaf transforms), column stage over gathered blocks.

constexpr int64_t kTileSide = int64_t{1} << kTileExp;
constexpr int64_t kTilePoints = kTileSide * kTileSide;
// Out of place, the whole-array permutation copies first from this m on (base build only)...
constexpr int kCopyFirstWholeFrom = kLevel == 0 ? 17 : 64;
// ...and the tiled one from this m on, in pieces of this many bytes.
constexpr int kCopyFirstTiledFrom = kLevel == 0 ? 19 : (kLevel == 2 ? 22 : 23);
constexpr int64_t kCopyPiece = int64_t{1} << (kLevel == 0 ? 23 : (kLevel == 2 ? 26 : 27));
constexpr int kRev2[4] = {0, 2, 1, 3};

QRV_FFT_INLINE __m128d loadPoint(const double* p, int64_t i)
{
    return _mm_loadu_pd(p + 2 * i);
}
QRV_FFT_INLINE void storePoint(double* p, int64_t i, __m128d v)
{
    _mm_storeu_pd(p + 2 * i, v);
}

#if QRV_FFT_LEVEL != 4
// Streaming copy of n bytes (n a multiple of 16, dst 16-byte aligned): each 256 KB source block is
// read-touched before its stores begin, so the loads do not wait on memory one by one.
void streamCopy(const uint8_t* s, uint8_t* d, int64_t n, int64_t touchStep)
{
    constexpr int64_t blockBytes = 262144;
    volatile uint8_t sink = 0;
    for (int64_t done = 0; done < n;)
    {
        const int64_t len = n - done < blockBytes ? n - done : blockBytes;
        uint8_t touched = 0;
        for (int64_t i = len - 1; i >= 0; i -= touchStep)
            touched = static_cast<uint8_t>(touched + s[done + i]);
        sink = touched;
        for (int64_t i = 0; i < len; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + done + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done + i)));
        done += len;
    }
    (void)sink;
    _mm_sfence();
}

// Leaf-2 descriptors of the caches from 24 MB down to 512 KB, largest first, with their sizes.
struct SCopyCacheRow
{
    uint8_t descriptor;
    int32_t size;
};
constexpr int32_t kKB = 1024, kMB = 1024 * 1024;
constexpr SCopyCacheRow kCopyCacheTable[] = {
    {0xEC, 24 * kMB},  {0xEB, 18 * kMB},  {0x4D, 16 * kMB},  {0xEA, 12 * kMB},
    {0x4C, 12 * kMB},  {0xE4, 8 * kMB},   {0xDE, 8 * kMB},   {0x4B, 8 * kMB},
    {0x47, 8 * kMB},   {0x4E, 6 * kMB},   {0x4A, 6 * kMB},   {0xE3, 4 * kMB},
    {0xDD, 4 * kMB},   {0xD8, 4 * kMB},   {0x49, 4 * kMB},   {0x29, 4 * kMB},
    {0x46, 4 * kMB},   {0x48, 3 * kMB},   {0xE2, 2 * kMB},   {0xDC, 2 * kMB},
    {0xD7, 2 * kMB},   {0xD2, 2 * kMB},   {0x25, 2 * kMB},   {0x7D, 2 * kMB},
    {0x85, 2 * kMB},   {0x45, 2 * kMB},   {0xD6, 1 * kMB},   {0xD1, 1 * kMB},
    {0x23, 1 * kMB},   {0x87, 1 * kMB},   {0x7C, 1 * kMB},   {0x78, 1 * kMB},
    {0x84, 1 * kMB},   {0x44, 1 * kMB},   {0xD0, 512 * kKB}, {0x22, 512 * kKB},
    {0x7B, 512 * kKB}, {0x80, 512 * kKB}, {0x86, 512 * kKB}, {0x3E, 512 * kKB},
    {0x7F, 512 * kKB}, {0x83, 512 * kKB}, {0x43, 512 * kKB}, {0, 0}};
static_assert(sizeof(kCopyCacheTable) / sizeof(kCopyCacheTable[0]) == 44);

// The largest cache named by cpuid leaf 2 (per core sharing the package in the base build), or 0.
// Looked up on every long copy: nothing is cached.
int64_t copyCacheSize()
{
    uint32_t r[4];
    dspCpuid(r, 0, 0);
    const uint32_t highest = r[0];
    if (memcmp(&r[1], "Genu", 4) != 0 || memcmp(&r[3], "ineI", 4) != 0 || memcmp(&r[2], "ntel", 4) != 0)
        return 0;
    if (highest < 2) return 0;
    dspCpuid(r, 2, 0);
    if ((r[0] & 0xFF) != 1) return 0;
    uint8_t bytes[16];
    int count = 0;
    for (int reg = 0; reg < 4; ++reg)
    {
        if ((r[reg] >> 31) != 0) continue;
        for (int b = reg == 0 ? 1 : 0; b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(r[reg] >> (8 * b));
    }
    int64_t size = 0;
    for (const SCopyCacheRow* row = kCopyCacheTable; row->descriptor != 0 && size == 0; ++row)
        for (int i = 0; i < count; ++i)
            if (bytes[i] == row->descriptor) size = row->size;
    if (kLevel == 0 && size > 0 && highest >= 4)
    {
        dspCpuid(r, 4, 0);
        size /= static_cast<int64_t>(r[0] >> 26) + 1;
    }
    return size;
}
#endif

// The first pass of the leaf: groups of R consecutive points, already in bit-reversed order, each
// turned into its R-point transform in split layout; kG groups at once, one per lane.
template <bool Inv, int R> void leafFirstPass(const double* data, double* area, int64_t n)
{
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    for (int64_t b = 0; b < n / R; b += kG)
    {
        SVCx y[R];
        for (int u = 0; u < R; ++u)
            vLoadPoints(data, b * R + rev[u], R, y[u].re, y[u].im);
        if constexpr (R == 4)
            vDft4<Inv>(y);
        else
            vDft8<Inv, true>(y);
#if QRV_FFT_LEVEL == 4
        const int64_t blockOf[4] = {b, b + 1, b + 2, b + 3};
#else
        const int64_t blockOf[2] = {b, b + 1};
#endif
        storeBlocks<R>(area, y, blockOf);
    }
}

// The leaf's first pass with radix 16: as leafFirstPass, 16 points per group.
template <bool Inv> void leafFirstPass16(const double* data, double* area, int64_t n)
{
    for (int64_t b = 0; b < n / 16; b += kG)
    {
        SVCx y[16];
        dft16<Inv, true>(
            [&](int u)
            {
                SVCx v;
                vLoadPoints(data, b * 16 + kRev16[u], 16, v.re, v.im);
                return v;
            },
            [&](int t, SVCx v) { y[t] = v; });
#if QRV_FFT_LEVEL == 4
        const int64_t blockOf[4] = {b, b + 1, b + 2, b + 3};
#else
        const int64_t blockOf[2] = {b, b + 1};
#endif
        storeBlocks<16>(area, y, blockOf);
    }
}

template <bool Inv> void leafTransform(double* data, int64_t n, const double* tw, double* work, int32_t flag)
{
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    constexpr uintptr_t alignMask = kAvx ? 31 : 15;
    double* area = (reinterpret_cast<uintptr_t>(data) & alignMask) == 0 ? data : work;
    const int r1 = firstRadix(m);
    if (r1 == 4)
        leafFirstPass<Inv, 4>(data, area, n);
    else if (r1 == 16)
        leafFirstPass16<Inv>(data, area, n);
    else
        leafFirstPass<Inv, 8>(data, area, n);
    if (flag == 1)
        laterPasses<Inv, true, true>(area, data, n, m, log2Radix(r1), tw);
    else
        laterPasses<Inv, false, true>(area, data, n, m, log2Radix(r1), tw);
}

// One radix-8 column pass: leg l of super-column c at G + c + l C; the table gives T_1..T_7 per
// column pair (quad), read again from `tw` for every group.
template <bool Inv> void columnRadix8(double* block, int64_t C, int64_t groups, const double* tw)
{
    for (int64_t g = 0; g < groups; ++g)
    {
        double* G = block + 2 * g * 8 * C;
        const double* t = tw;
        for (int64_t c = 0; c < C; c += kG, t += 7 * 2 * kG)
        {
            const auto leg = [&](int l)
            {
                const SVCx x = vcLoadSplit(G, c + l * C);
                if (l == 0) return x;
                const double* w = t + (kRev8[l] - 1) * 2 * kG;
                return vcRot<Inv>(x, vLoad(w), vLoad(w + kG));
            };
            SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
            vDft4<Inv>(e);
            SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
            vDft4<Inv>(o);
            o[1] = vcEighth<Inv>(o[1]);
            o[2] = vcQuarter<Inv>(o[2]);
            o[3] = vcThreeEighths<Inv>(o[3]);
            for (int u = 0; u < 4; ++u)
            {
                vcStoreSplit(G, c + u * C, vcAdd(e[u], o[u]));
                vcStoreSplit(G, c + (u + 4) * C, vcSub(e[u], o[u]));
            }
        }
    }
}

// One radix-4 column pass. With one group it is the last pass, whose table holds only V and
// U = V^2 for the first half of the super-columns: the second half lies an eighth of a turn on.
template <bool Inv> void columnRadix4(double* block, int64_t C, int64_t groups, const double* tw)
{
    if (groups == 1)
    {
        for (int64_t half = 0; half < 2; ++half)
        {
            const double* t = tw;
            for (int64_t c = half * C / 2; c < (half + 1) * C / 2; c += kG, t += 2 * 2 * kG)
            {
                SVCx V = {vLoad(t), vLoad(t + kG)}, U = {vLoad(t + 2 * kG), vLoad(t + 3 * kG)};
                if (half == 1)
                {
                    V = vcEighth<false>(V);
                    U = vcQuarter<false>(U);
                }
                const SVCx x0 = vcLoadSplit(block, c), x1 = vcLoadSplit(block, c + C);
                const SVCx x2 = vcLoadSplit(block, c + 2 * C), x3 = vcLoadSplit(block, c + 3 * C);
                const SVCx ux1 = vcRot<Inv>(x1, U.re, U.im), ux3 = vcRot<Inv>(x3, U.re, U.im);
                const SVCx a = vcAdd(x0, ux1), b = vcSub(x0, ux1), e = vcAdd(x2, ux3), f = vcSub(x2, ux3);
                const SVCx ve = vcRot<Inv>(e, V.re, V.im);
                const SVCx vf = vcQuarter<Inv>(vcRot<Inv>(f, V.re, V.im));
                vcStoreSplit(block, c, vcAdd(a, ve));
                vcStoreSplit(block, c + 2 * C, vcSub(a, ve));
                vcStoreSplit(block, c + C, vcAdd(b, vf));
                vcStoreSplit(block, c + 3 * C, vcSub(b, vf));
            }
        }
        return;
    }
    for (int64_t g = 0; g < groups; ++g)
    {
        double* G = block + 2 * g * 4 * C;
        const double* t = tw;
        for (int64_t c = 0; c < C; c += kG, t += 3 * 2 * kG)
        {
            SVCx y[4];
            y[0] = vcLoadSplit(G, c);
            for (int l = 1; l < 4; ++l)
            {
                const double* w = t + (kRev4[l] - 1) * 2 * kG;
                y[kRev4[l]] = vcRot<Inv>(vcLoadSplit(G, c + l * C), vLoad(w), vLoad(w + kG));
            }
            vDft4<Inv>(y);
            for (int u = 0; u < 4; ++u)
                vcStoreSplit(G, c + u * C, y[u]);
        }
    }
}

// The tiled permutation: tiles of S x S points (rows n/S points apart) go through the tile
// buffers, where their points are bit-reversed, to their partner tiles.
void tiledExchange(double* data, int64_t n, const int32_t* table, double* bufA, double* bufB)
{
    const int64_t stride = n / kTileSide, tiles = n / kTilePoints;
    const int32_t* list = table + tiles;
    for (int64_t t = 0; t < tiles; ++t)
    {
        const int64_t o = kTileSide * t, p = table[t];
        if (p < o) continue;
        dspFftGatherBlock(data + 2 * o, bufA, stride, kTileSide, kTileSide);
        dspBitReverseTile(bufA, kTilePoints, list);
        if (p > o)
        {
            dspFftGatherBlock(data + 2 * p, bufB, stride, kTileSide, kTileSide);
            dspBitReverseTile(bufB, kTilePoints, list);
            dspFftScatterBlock(data + 2 * p, bufA, stride, kTileSide, kTileSide, 0);
            dspFftScatterBlock(data + 2 * o, bufB, stride, kTileSide, kTileSide, 0);
        }
        else
            dspFftScatterBlock(data + 2 * o, bufA, stride, kTileSide, kTileSide, 0);
    }
}

void tiledCopy(const double* src, double* dst, int64_t n, const int32_t* table, double* buf)
{
    const int64_t stride = n / kTileSide, tiles = n / kTilePoints;
    const int32_t* list = table + tiles;
    for (int64_t t = 0; t < tiles; ++t)
    {
        dspFftGatherBlock(src + 2 * int64_t{table[t]}, buf, stride, kTileSide, kTileSide);
        dspBitReverseTile(buf, kTilePoints, list);
        dspFftScatterBlock(dst + 2 * kTileSide * t, buf, stride, kTileSide, kTileSide, 0);
    }
}

template <bool Inv> void largeStep(const DspFftRealSpec* spec, double* data, int m, int level, uint8_t* work)
{
    const int k = rowOrder(m), mr = m - k;
    const int64_t nr = int64_t{1} << k, nc = int64_t{1} << mr;
    const bool scaled = (Inv ? spec->isInvScaled : spec->isFwdScaled) != 0;
    double* w = reinterpret_cast<double*>(work);
    for (int64_t s = 0; s < nr; ++s)
    {
        double* row = data + 2 * s * nc;
        // The order-split tables leave every row of a second split at or below the leaf limit.
        if (mr > kDirect && level == 0)
            largeStep<Inv>(spec, row, mr, 1, work);
        else
        {
            leafTransform<Inv>(row, nc, spec->passTwiddles, w, 0);
            if (scaled) dspScaleInPlace(row, 2 * nc, spec->scale);
        }
    }
    const int64_t B = int64_t{1} << (blockOrder(m) - k);
    const double* tw = spec->columnTwiddles[level == 0 ? 0 : 1];
    for (int64_t c0 = 0; c0 < nc; c0 += B)
    {
        dspFftGatherBlock(data + 2 * c0, w, nc, nr, B);
        int64_t C = B, groups = nr;
        for (int d = 0; d < k;)
        {
            const int r = k - d;
            if (r == 2 || r == 4 || r == 6)
            {
                groups /= 4;
                if constexpr (Inv)
                    dspFftColumnRadix4Inverse(w, w, C, groups, tw);
                else
                    dspFftColumnRadix4Forward(w, w, C, groups, tw);
                tw += 2 * (groups == 1 ? C : 3 * C);
                C *= 4;
                d += 2;
            }
            else
            {
                groups /= 8;
                if constexpr (Inv)
                    dspFftColumnRadix8Inverse(w, w, C, groups, tw);
                else
                    dspFftColumnRadix8Forward(w, w, C, groups, tw);
                tw += 2 * 7 * C;
                C *= 8;
                d += 3;
            }
        }
        dspFftScatterBlock(data + 2 * c0, w, nc, nr, B, level == 0 ? 1 : 0);
    }
}

template <bool Inv>
void largeTop(const DspFftRealSpec* spec, const double* src, double* dst, int m, uint8_t* work)
{
    const int64_t n = int64_t{1} << m;
    const int32_t* table = spec->bitRevTable;
    double* bufA = reinterpret_cast<double*>(work);
    if (src != dst && (m >= kTiledFrom ? m >= kCopyFirstTiledFrom : m >= kCopyFirstWholeFrom))
    {
        const int64_t piece = m >= kTiledFrom ? kCopyPiece : 16 * n;
        for (int64_t at = 0; at < 16 * n; at += piece)
            dspCopyBytes(reinterpret_cast<const uint8_t*>(src) + at, reinterpret_cast<uint8_t*>(dst) + at,
                         16 * n - at < piece ? 16 * n - at : piece);
        src = dst;
    }
    if (m < kTiledFrom)
    {
        if (src == dst)
            dspBitReverseInPlace(dst, n, table);
        else
            dspBitReverseCopy(src, dst, n, table);
    }
    else if (src == dst)
        tiledExchange(dst, n, table, bufA, bufA + 2 * kTilePoints);
    else
        tiledCopy(src, dst, n, table, bufA);
    largeStep<Inv>(spec, dst, m, 0, work);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Routines of the large-order recursion, callable one by one.

void dspBitReverseInPlace(double* data, int64_t n, const int32_t* table)
{
    // Point (a, t, b) = a n/4 + 4t + b goes to (rev2 b, P(t), rev2 a): groups t and P(t) trade places.
    const int64_t quarter = n / 4;
    for (int64_t t = n / 16 - 1; t >= 0; --t)
    {
        const int64_t p = table[t] / 8;
        if (p < t) continue;
        __m128d g[16], h[16];
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                g[4 * a + b] = loadPoint(data, a * quarter + 4 * t + b);
        if (p > t)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    h[4 * a + b] = loadPoint(data, a * quarter + 4 * p + b);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                storePoint(data, kRev2[b] * quarter + 4 * p + kRev2[a], g[4 * a + b]);
        if (p > t)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    storePoint(data, kRev2[b] * quarter + 4 * t + kRev2[a], h[4 * a + b]);
    }
}

void dspBitReverseCopy(const double* src, double* dst, int64_t n, const int32_t* table)
{
    const int64_t quarter = n / 4;
    // One side runs sequentially: the source for small arrays, the destination for large ones.
    const bool readInOrder = n <= 65536;
    for (int64_t t = n / 16 - 1; t >= 0; --t)
    {
        const int64_t p = table[t] / 8;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
            {
                if (readInOrder)
                    storePoint(dst, kRev2[b] * quarter + 4 * p + kRev2[a],
                               loadPoint(src, a * quarter + 4 * t + b));
                else
                    storePoint(dst, a * quarter + 4 * t + b,
                               loadPoint(src, kRev2[b] * quarter + 4 * p + kRev2[a]));
            }
    }
}

void dspBitReverseTile(double* buf, int64_t count, const int32_t* list)
{
    if (count < 4) return;
    const int64_t h = count / 2;
    int64_t i = 0;
    for (; list[i] > 0; i += 2)
    {
        const int64_t p = list[i] / 2, q = list[i + 1] / 2;
        const __m128d p0 = loadPoint(buf, p), p1 = loadPoint(buf, p + 1);
        const __m128d p2 = loadPoint(buf, h + p), p3 = loadPoint(buf, h + p + 1);
        const __m128d q0 = loadPoint(buf, q), q1 = loadPoint(buf, q + 1);
        const __m128d q2 = loadPoint(buf, h + q), q3 = loadPoint(buf, h + q + 1);
        storePoint(buf, q, p0);
        storePoint(buf, q + 1, p2);
        storePoint(buf, h + q, p1);
        storePoint(buf, h + q + 1, p3);
        storePoint(buf, p, q0);
        storePoint(buf, p + 1, q2);
        storePoint(buf, h + p, q1);
        storePoint(buf, h + p + 1, q3);
    }
    // Self-reversed groups, from the 0 that closed the pairs up to the next 0.
    do
    {
        const int64_t p = list[i] / 2;
        const __m128d a = loadPoint(buf, p + 1), b = loadPoint(buf, h + p);
        storePoint(buf, p + 1, b);
        storePoint(buf, h + p, a);
        ++i;
    } while (list[i] != 0);
}

void dspFftGatherBlock(const double* src, double* dst, int64_t stride, int64_t rows, int64_t cols)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * r * stride;
        double* d = dst + 2 * r * cols;
        for (int64_t i = 0; i < 2 * cols; i += 4 * kG)
            for (int j = 0; j < 4; ++j)
                vStore(d + i + j * kG, vLoad(s + i + j * kG));
    }
}

void dspFftScatterBlock(double* dst, const double* src, int64_t stride, int64_t rows, int64_t cols,
                        int32_t mode)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * r * cols;
        double* d = dst + 2 * r * stride;
        if (mode == 0)
        {
            for (int64_t i = 0; i < 2 * cols; i += 4 * kG)
                for (int j = 0; j < 4; ++j)
                    vStore(d + i + j * kG, vLoad(s + i + j * kG));
        }
        else
            for (int64_t i = 0; i < 2 * cols; i += 2 * kG)
                vStoreInterleaved(d + i, vLoad(s + i), vLoad(s + i + kG));
    }
}

void dspFftColumnRadix8Forward(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix8<false>(block, C, groups, tw);
}

void dspFftColumnRadix8Inverse(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix8<true>(block, C, groups, tw);
}

void dspFftColumnRadix4Forward(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix4<false>(block, C, groups, tw);
}

void dspFftColumnRadix4Inverse(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix4<true>(block, C, groups, tw);
}

#if QRV_FFT_LEVEL == 4
void* dspCopyBytesBody(const void* src, void* dst, int64_t n)
{
    memcpy(dst, src, static_cast<size_t>(n));
    return dst;
}

void* dspCopyBytesString(const void* src, void* dst, int64_t n)
{
    // The ABI keeps the direction flag clear across calls, so the string moves run forwards.
    void* d = dst;
    const void* s = src;
    size_t count = static_cast<size_t>(n);
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dst;
}
#else
void* dspCopyBytesBody(const void* src, void* dst, int64_t n)
{
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    const int64_t head = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    constexpr int64_t longFrom = kLevel == 0 ? 524288 : 1048576;
    if (n >= 64 && n - head >= longFrom)
    {
        const int64_t cache = copyCacheSize();
        if (cache > 0 && n - head >= cache / 2)
        {
            memcpy(d, s, static_cast<size_t>(head));
            const int64_t body = (n - head) & ~int64_t{15};
            streamCopy(s + head, d + head, body, kLevel == 0 ? 128 : 64);
            memcpy(d + head + body, s + head + body, static_cast<size_t>(n - head - body));
            return dst;
        }
    }
    memcpy(d, s, static_cast<size_t>(n));
    return dst;
}
#endif

int32_t dspCopyBytes(const void* src, void* dst, int64_t n)
{
    if (src == nullptr || dst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
#if QRV_FFT_LEVEL == 4
    if (n < 32768)
        dspCopyBytesBody(src, dst, n);
    else
        dspCopyBytesString(src, dst, n);
#else
    dspCopyBytesBody(src, dst, n);
#endif
    return dspOk;
}

void dspFftLeafForward(double* data, int64_t n, const double* passTwiddles, double* work, int32_t flag)
{
    leafTransform<false>(data, n, passTwiddles, work, flag);
}

void dspFftLeafInverse(double* data, int64_t n, const double* passTwiddles, double* work, int32_t flag)
{
    leafTransform<true>(data, n, passTwiddles, work, flag);
}

void dspFftLargeForwardStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level, uint8_t* work)
{
    largeStep<false>(spec, data, m, level, work);
}

void dspFftLargeInverseStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level, uint8_t* work)
{
    largeStep<true>(spec, data, m, level, work);
}

void dspFftLargeForward(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m, uint8_t* work)
{
    largeTop<false>(spec, src, dst, m, work);
}

void dspFftLargeInverse(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m, uint8_t* work)
{
    largeTop<true>(spec, src, dst, m, work);
}

namespace
{

// ---------------------------------------------------------------------------------------------
// Split steps between the half-length complex spectrum and the Perm spectrum.

// Forward split step: bins 1..n/2 with their partners, kG bins per step; every value of a step
// is read before any is written, so the bin n/2 (its own partner) comes out right.
// `direction` is 1; no build reads it. The table form follows from n.
void dspFftRealSplitForward(double* z, int64_t n, int32_t, const double* table)
{
    if (2 * n < (int64_t{1} << kTwoLevelFrom))
    {
        for (int64_t k = 1; k <= n / 2; k += kG)
        {
            SVec A, B;
            loadSplitTable(table, k, A, B);
            const SVCx a = loadBins(z, k), b = loadPartners(z, n - k);
            const SVec d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
            const SVec t1 = vAdd(vMul(A, s), vMul(B, d)), t2 = vSub(vMul(B, s), vMul(A, d));
            storeBins(z, k, {vAdd(b.re, t1), vSub(t2, b.im)});
            storePartners(z, n - k, {vSub(a.re, t1), vSub(t2, a.im)});
        }
        return;
    }
    const double* coarse = table + 1024;
    const SVec half = vSet(0.5);
    for (int64_t mIdx = 0; mIdx < n / 1024; ++mIdx)
    {
        const SVec cr = vSet(coarse[2 * mIdx]), ci = vSet(coarse[2 * mIdx + 1]);
        for (int64_t j = 1; j <= 512; j += kG)
        {
            const int64_t k = 512 * mIdx + j;
            SVec fr, fi;
            loadSplitTable(table, j, fr, fi);
            const SVec wr = vSub(vMul(cr, fr), vMul(ci, fi)), wi = vAdd(vMul(cr, fi), vMul(ci, fr));
            const SVCx a0 = loadBins(z, k), b0 = loadPartners(z, n - k);
            const SVCx a = {vMul(a0.re, half), vMul(a0.im, half)}, b = {vMul(b0.re, half), vMul(b0.im, half)};
            const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
            const SVec t = vAdd(vMul(s, wr), vMul(d, wi)), u = vSub(vMul(s, wi), vMul(d, wr));
            storeBins(z, k, {vAdd(p, t), vAdd(u, q)});
            storePartners(z, n - k, {vSub(p, t), vSub(u, q)});
        }
    }
}

// Inverse split step from the Perm spectrum x into z (may be the same array).
QRV_FFT_INLINE void splitInverseStep(const double* x, double* z, int64_t n, int64_t k, SVec P, SVec Q)
{
    const SVCx a = loadBins(x, k), b = loadPartners(x, n - k);
    const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
    const SVec u = vSub(vMul(Q, d), vMul(P, s)), v = vAdd(vMul(P, d), vMul(Q, s));
    storeBins(z, k, {vAdd(p, u), vAdd(v, q)});
    storePartners(z, n - k, {vSub(p, u), vSub(v, q)});
}

// `direction` is -1; no build reads it.
void dspFftRealSplitInverse(const double* x, double* z, int64_t n, int32_t, const double* table)
{
    if (2 * n < (int64_t{1} << kTwoLevelFrom))
    {
        for (int64_t k = 1; k <= n / 2; k += kG)
        {
            SVec P, Q;
            loadSplitTable(table, k, P, Q);
            splitInverseStep(x, z, n, k, P, Q);
        }
        return;
    }
    const double* coarse = table + 1024;
    for (int64_t mIdx = 0; mIdx < n / 1024; ++mIdx)
    {
        const SVec cr = vSet(coarse[2 * mIdx]), ci = vSet(coarse[2 * mIdx + 1]);
        for (int64_t j = 1; j <= 512; j += kG)
        {
            SVec fr, fi;
            loadSplitTable(table, j, fr, fi);
            splitInverseStep(x, z, n, 512 * mIdx + j, vSub(vMul(cr, fr), vMul(ci, fi)),
                             vAdd(vMul(cr, fi), vMul(ci, fr)));
        }
    }
}

#if QRV_FFT_LEVEL == 4
// ---------------------------------------------------------------------------------------------
// The inverse real transform's split step fused into the bit-reversing first pass: the pass reads
// the Perm spectrum, splits the values it loads and feeds them to its butterflies, so the split
// result never goes through memory. Row q of the pass (legs q s, s = n / R) at position i pairs
// with row R-1-q at position s - i; positions 0 and s/2 pair within their own columns.

// Inverse split step on kG pairs: a holds the smaller bins, b their partners, (P, Q) the split
// table rows of the smaller bins; za and zb receive the results at the same bins.
QRV_FFT_INLINE void splitInversePair(SVCx a, SVCx b, SVec P, SVec Q, SVCx& za, SVCx& zb)
{
    const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
    const SVec u = vSub(vMul(Q, d), vMul(P, s)), v = vAdd(vMul(P, d), vMul(Q, s));
    za = {vAdd(p, u), vAdd(v, q)};
    zb = {vSub(p, u), vSub(v, q)};
}

// Points i0, i1, i2, i3 of interleaved data as split vectors, in any order (one 16-byte load per
// point).
QRV_FFT_INLINE SVCx loadPointsAt(const double* z, int64_t i0, int64_t i1, int64_t i2, int64_t i3)
{
    const __m256d lo =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * i0)), _mm_loadu_pd(z + 2 * i2), 1);
    const __m256d hi =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * i1)), _mm_loadu_pd(z + 2 * i3), 1);
    return {{_mm256_unpacklo_pd(lo, hi)}, {_mm256_unpackhi_pd(lo, hi)}};
}

// Inverse split step from the Perm spectrum x into z in split layout, bin 0 included (z may be x;
// n >= 16). Bins k = 4q+1..4q+4 fill group q, with bin 4q carried from the step before; their
// partners n-k fill group n/4-1-q. A step writes only points it has read: group q holds points
// 4q..4q+3 of x, and the partner group holds exactly the partners. Bin n/2 is its own partner: the
// partner group, stored last, gives it. Lanes hold bins k+2, k+3, k, k+1, the order of the two
// split-table pairs loaded swapped: then the bins need one lane-crossing shuffle per vector and
// the partners none.
void splitInverseToQuads(const double* x, double* z, int64_t n, const double* table)
{
    // {c1, a2, a3, a0}: group q from bins 4q+3, 4q+4, 4q+1, 4q+2 and bin 4q in lane 1 of c.
    const auto group = [](SVec c, SVec a)
    {
        return SVec{_mm256_shuffle_pd(_mm256_blend_pd(c.v, a.v, 0b1100), _mm256_permute2f128_pd(a.v, a.v, 1),
                                      0b0101)};
    };
    // Returns bins k+2, k+3, k, k+1, of which the next step needs k+3.
    const auto step = [&](int64_t k, SVCx carry)
    {
        const double* blk = table + 2 * (k - 1);
        const auto swapped = [](const double* p) {
            return SVec{
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + 4)), _mm_loadu_pd(p), 1)};
        };
        const int64_t j = n - k;
        SVCx za, zb;
        splitInversePair(loadPointsAt(x, k + 2, k + 3, k, k + 1), loadPointsAt(x, j - 2, j - 3, j, j - 1),
                         swapped(blk), swapped(blk + 2), za, zb);
        vcStoreSplit(z, k - 1, {group(carry.re, za.re), group(carry.im, za.im)});
        // Partners n-k-2, n-k-3, n-k, n-k-1: pairs swapped in lane.
        vcStoreSplit(z, j - 3, {{_mm256_permute_pd(zb.re.v, 0b0101)}, {_mm256_permute_pd(zb.im.v, 0b0101)}});
        return za;
    };
    SVCx carry = {vSet(x[0] + x[1]), vSet(x[0] - x[1])};
    // Two steps per round keep the carried bins in registers without copies.
    for (int64_t k = 1; k <= n / 2; k += 2 * kG)
        carry = step(k + kG, step(k, carry));
}

// Points top, p + 1, p + 2, p of interleaved data (z at point p; top is p + 3 unless that point lies
// past the end): the partners, lane by lane, of the points loadAdjacent gives.
QRV_FFT_INLINE SVCx loadMirror(const double* z, const double* top)
{
    const __m256d h = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(top)), _mm_loadu_pd(z + 4), 1);
    const __m256d l = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2)), _mm_loadu_pd(z), 1);
    return {{_mm256_unpacklo_pd(h, l)}, {_mm256_unpackhi_pd(h, l)}};
}

// Split table rows of bins k + 0, 2, 1, 3 (at = table + 2k, k a multiple of 4; below is the block
// holding bin k, which the caller may replace when k is 0 and that lane is not used).
QRV_FFT_INLINE void loadSplitTableUp(const double* at, const double* below, SVec& P, SVec& Q)
{
    const __m256d t0 = _mm256_loadu_pd(below), t1 = _mm256_loadu_pd(at), t2 = _mm256_loadu_pd(at + 4);
    const __m256d u = _mm256_unpackhi_pd(t0, t1), v = _mm256_unpacklo_pd(t1, t2);
    P = {_mm256_permute2f128_pd(u, v, 0x20)};
    Q = {_mm256_permute2f128_pd(u, v, 0x31)};
}

// Split table rows of bins k - 0, 2, 1, 3 (at = table + 2k, k a multiple of 4, k >= 4).
QRV_FFT_INLINE void loadSplitTableDown(const double* at, SVec& P, SVec& Q)
{
    const __m256d a = _mm256_loadu_pd(at - 8), b = _mm256_loadu_pd(at - 4);
    const __m256d u = _mm256_unpackhi_pd(b, a), v = _mm256_unpacklo_pd(b, a);
    P = {_mm256_permute2f128_pd(u, v, 0x20)};
    Q = {_mm256_permute2f128_pd(u, v, 0x31)};
}

// Butterflies of R legs held in registers, then the stores of the first pass (lane i of the legs
// is block blockOf[i]).
template <bool Inv, int R, bool Low>
QRV_FFT_INLINE void firstBlocks(double* area, SVCx* y, const int64_t* blockOf)
{
    if constexpr (R == 4)
        vDft4<Inv>(y);
    else
        vDft8<Inv, Low>(y);
    storeBlocks<R>(area, y, blockOf);
}

// Position s/2 of row q pairs with the same position of row R-1-q: one split step on rows 0, 1, ..
// (lane q) and R-1, R-2, .. gives all rows at once (later lanes repeat the first rows when R is 4).
// half[0..1] receive re and im of rows 0, 1, .., half[2..3] those of rows R-1, R-2, ...
template <int R>
QRV_FFT_INLINE void splitInverseMiddle(const double* x, int64_t s, const double* table, double (*half)[4])
{
    SVCx a, c;
    vLoadPoints(x, s / 2, s, a.re, a.im);
    vLoadPoints(x, (R - 1) * s + s / 2, -s, c.re, c.im);
    const auto tab = [&](int q, int part) { return table[2 * ((q % (R / 2)) * s + s / 2) - 3 + 2 * part]; };
    const SVec P = {_mm256_set_pd(tab(3, 0), tab(2, 0), tab(1, 0), tab(0, 0))};
    const SVec Q = {_mm256_set_pd(tab(3, 1), tab(2, 1), tab(1, 1), tab(0, 1))};
    SVCx za, zc;
    splitInversePair(a, c, P, Q, za, zc);
    _mm256_store_pd(half[0], za.re.v);
    _mm256_store_pd(half[1], za.im.v);
    _mm256_store_pd(half[2], zc.re.v);
    _mm256_store_pd(half[3], zc.im.v);
}

// Inverse first pass of radix R from the Perm spectrum x (n complex bins, x[0], x[1] the DC and
// Nyquist values) into `area`, which must not overlap x. Row q holds the legs q s + i (s = n / R).
// Step j splits positions 4j..4j+3 of every row with their partners, positions s-4j-3..s-4j of the
// mirrored row; each lane is a block of its own, so both sets go through the butterflies at once.
// Position 0 pairs row q with row R-q and s/2 pairs with itself: in the first step the partner
// lane at s (position 0 again) takes s/2, and row 0 at position 0 is the DC pair.
template <int R, bool Low, int64_t FixedN = 0>
void firstPassSplitInverse(const double* x, double* area, int64_t nRun, const int32_t* bitRev,
                           const double* table)
{
    const int64_t n = FixedN ? FixedN : nRun;
    static_assert(R == 4 || R == 8, "the middle positions fill one vector of R / 2 lanes at most");
    constexpr int kLogR = R == 4 ? 2 : 3;
    const int64_t s = n / R;
    alignas(32) double half[4][4];
    splitInverseMiddle<R>(x, s, table, half);
    for (int64_t j = 0; j < s / 8; ++j)
    {
        const int64_t top = s - 4 * j;
        // Row q starts 2 q s doubles further: positions 4j.. (adjacent), top - 3.. (mirrored) and
        // the table at those bins.
        const double* xa = x + 8 * j;
        const double* xm = x + 2 * (top - 3);
        const double* ta = table + 8 * j;
        const double* tm = table + 2 * top;
        SVCx y[R], w[R];
#pragma GCC unroll 8
        for (int q = 0; q < R / 2; ++q)
        {
            const int64_t lo = 2 * q * s, hi = 2 * (R - 1 - q) * s;
            SVec P, Q;
            // Lane 0 of row 0 in the first step (the DC pair) would read before the table and past
            // the spectrum: the masks keep it inside, and the lane is replaced below.
            const double* below = q == 0 ? table + ((8 * j - 4) & (n - 1)) : ta + lo - 4;
            const double* partner = q == 0 ? x + ((2 * n - 8 * j) & (2 * n - 1)) : xm + hi + 6;
            loadSplitTableUp(ta + lo, below, P, Q);
            splitInversePair(loadAdjacent(xa + lo, 0), loadMirror(xm + hi, partner), P, Q, y[q],
                             w[R - 1 - q]);
            loadSplitTableDown(tm + lo, P, Q);
            splitInversePair(loadMirror(xm + lo, xm + lo + 6), loadAdjacent(xa + hi, 0), P, Q, w[q],
                             y[R - 1 - q]);
        }
        // The block of position 4g + c is rev(g) plus that of c. Lanes of y hold offsets 0, 2, 1, 3
        // from 4j; lanes of w hold top and top - 2, -1, -3.
        const int64_t b = bitRev[j << kLogR] / 2, bm = bitRev[(top / 4 - 1) << kLogR] / 2;
        const int64_t yBlocks[4] = {b, b + s / 4, b + s / 2, b + 3 * s / 4};
        int64_t wBlocks[4] = {0, bm + s / 4, bm + 3 * s / 4, bm + s / 2};
        if (j == 0)
        {
            y[0].re = {_mm256_blend_pd(y[0].re.v, _mm256_set1_pd(x[0] + x[1]), 1)};
            y[0].im = {_mm256_blend_pd(y[0].im.v, _mm256_set1_pd(x[0] - x[1]), 1)};
            for (int q = 0; q < R / 2; ++q)
            {
                const auto put = [&](SVCx& v, const double* re, const double* im)
                {
                    v.re = {_mm256_blend_pd(v.re.v, _mm256_broadcast_sd(re), 1)};
                    v.im = {_mm256_blend_pd(v.im.v, _mm256_broadcast_sd(im), 1)};
                };
                put(w[q], half[0] + q, half[1] + q);
                put(w[R - 1 - q], half[2] + q, half[3] + q);
            }
            wBlocks[0] = 1;
        }
        else
            wBlocks[0] = bitRev[(top / 4) << kLogR] / 2;
        firstBlocks<true, R, Low>(area, y, yBlocks);
        firstBlocks<true, R, Low>(area, w, wBlocks);
    }
}
#endif

#if QRV_FFT_LEVEL == 4
// The real transform of 2n points through the half-length FFT of 2^m points with the split step on
// split layout, forward after the last sweep, inverse before the first pass (work: 16 n bytes).
template <bool Inv, bool Low>
void realViaQuads(const double* src, double* dst, int64_t n, int m, const double* passTw,
                  const int32_t* bitRev, const double* splitTw, double* work)
{
    if constexpr (!Inv)
    {
        halfComplexToQuads<Low>(src, dst, n, m, passTw, bitRev, work);
        splitForwardFromQuads(dst, n, splitTw);
    }
    else
    {
        // Whole-vector stores in the split step, and a first pass without unpacks.
        splitInverseToQuads(src, dst, n, splitTw);
        const int r1 = anyFirstPass<true, Low, true>(dst, work, n, m, bitRev);
        laterPasses<true, true, Low>(work, dst, n, m, log2Radix(r1), passTw);
    }
}
#endif

// The inverse half-length complex FFT of the inverse real transform, from the Perm spectrum x, with
// the split step done on the way when the first pass has radix 8 (work: 16 n bytes, used when dst is
// x). Below 2^9 points, and with the radix-4 first pass of 2^15 points, the fused pass measured no
// faster than the separate step, which they keep; at 2^7 and 2^8 points that step writes split
// layout for the first pass.
void halfComplexFromPerm(const double* x, double* dst, int64_t n, const double* passTw, const int32_t* bitRev,
                         const double* splitTw, double* work)
{
#if QRV_FFT_LEVEL == 4
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    if (m >= 9 && firstRadix(m) == 8)
    {
        double* area = dst != x ? dst : work;
        withFixedSpan<512, 2048>(n, [&](auto fixed)
                                 { firstPassSplitInverse<8, true, fixed.value>(x, area, n, bitRev, splitTw); });
        laterPasses<true, true, true>(area, dst, n, m, 3, passTw);
        return;
    }
    if (m == 7 || m == 8)
    {
        realViaQuads<true, true>(x, dst, n, m, passTw, bitRev, splitTw, work);
        return;
    }
#endif
    const double a = x[0], b = x[1];
    dspFftRealSplitInverse(x, dst, n, -1, splitTw);
    dst[0] = a + b;
    dst[1] = a - b;
    halfComplex<true, true>(dst, dst, n, passTw, bitRev, work);
}

// ---------------------------------------------------------------------------------------------
// Table sizes.

int64_t splitTableBytes(int order)
{
    const int64_t N = int64_t{1} << order;
    return order < kTwoLevelFrom ? r64(4 * N) : r64(N / 128 + 8192);
}

struct SLargeSizes
{
    int64_t spec;
    int64_t work;
};

SLargeSizes dspFftLargeSizesStep(int m)
{
    const int a = rowOrder(m), m2 = m - a;
    SLargeSizes r;
    if (m2 <= kDirect)
        r = {r64(16 * (int64_t{1} << m2) + 16), r64(16 * (int64_t{1} << m2))};
    else
        r = dspFftLargeSizesStep(m2);
    r.spec += 8 * (int64_t{1} << m);
    const int64_t block = 16 * (int64_t{1} << blockOrder(m));
    if (block > r.work) r.work = block;
    return r;
}

SLargeSizes dspFftLargeSizes(int m)
{
    SLargeSizes r = dspFftLargeSizesStep(m);
    if (m >= kTiledFrom)
    {
        r.spec += 4 * (int64_t{1} << (m - 2 * kTileExp)) + kTiledSlack;
        if (kTiledMinWork > r.work) r.work = kTiledMinWork;
    }
    else
        r.spec += r64((int64_t{1} << m) + 4);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Table builders of the recursion.

uint8_t* dspFftBuildColumnTwiddles(DspFftRealSpec* rec, int m, const double* S, int q, int level,
                                   uint8_t* next)
{
    const int a = rowOrder(m), m2 = m - a;
    if (m2 <= kDirect)
    {
        rec->passTwiddles = reinterpret_cast<double*>(next);
        next = dspFftBuildPassTwiddles(m2, S, q, rec->passTwiddles);
        rec->workSize = static_cast<int32_t>(r64(16 * (int64_t{1} << m2)));
    }
    else
        next = dspFftBuildColumnTwiddles(rec, m2, S, q, level + 1, next);
    double* t = reinterpret_cast<double*>(next);
    rec->columnTwiddles[level] = t;
    const int64_t rowLen = int64_t{1} << m2;
    const int64_t width = int64_t{1} << (blockOrder(m) - a);
    for (int64_t c0 = 0; c0 < rowLen; c0 += width)
    {
        int64_t u = 1;
        for (int d = m2; d < m;)
        {
            const int radix = columnRadix(m - d);
            const bool last = m - d == 2;
            const int dAfter = d + log2Radix(radix);
            const int64_t subBlocks = last ? u / 2 : u;
            const int powers = last ? 2 : radix - 1;
            for (int64_t v = 0; v < subBlocks; ++v)
                for (int64_t c = 0; c < width; c += kG)
                    for (int p = 1; p <= powers; ++p)
                    {
                        for (int lane = 0; lane < kG; ++lane)
                            t[lane] = sourceTwiddle(S, q, p * (c0 + v * rowLen + c + lane), dAfter).re;
                        for (int lane = 0; lane < kG; ++lane)
                            t[kG + lane] = sourceTwiddle(S, q, p * (c0 + v * rowLen + c + lane), dAfter).im;
                        t += 2 * kG;
                    }
            u *= radix;
            d = dAfter;
        }
    }
    const int64_t block = 16 * (int64_t{1} << blockOrder(m));
    if (block > rec->workSize) rec->workSize = static_cast<int32_t>(block);
    return next + 16 * (int64_t{1} << (m - 1));
}

uint8_t* dspFftBuildLargeTables(DspFftRealSpec* rec, int m, const double* S, int q, int32_t* bitRev)
{
    uint8_t* next =
        m < kTiledFrom ? dspFftBuildBitRevTable(m, bitRev) : dspFftBuildTiledBitRevTable(m, kTileExp, bitRev);
    next = dspFftBuildColumnTwiddles(rec, m, S, q, 0, next);
    if (m >= kTiledFrom && rec->workSize < kTiledMinWork) rec->workSize = static_cast<int32_t>(kTiledMinWork);
    return next;
}

// ---------------------------------------------------------------------------------------------
// Fixed-size kernel tables.

template <bool Inv> constexpr DspFftKernel realUnscaled(int order)
{
    switch (order)
    {
    case 0:
        return Inv ? &realKernelInv<0, false> : &realKernelFwd<0, false>;
    case 1:
        return Inv ? &realKernelInv<1, false> : &realKernelFwd<1, false>;
    case 2:
        return Inv ? &realKernelInv<2, false> : &realKernelFwd<2, false>;
    case 3:
        return Inv ? &realKernelInv<3, false> : &realKernelFwd<3, false>;
    case 4:
        return Inv ? &realKernelInv<4, false> : &realKernelFwd<4, false>;
    default:
        return Inv ? &realKernelInv<5, false> : &realKernelFwd<5, false>;
    }
}

template <bool Inv> constexpr DspFftKernel realScaled(int order)
{
    switch (order)
    {
    case 0:
        return Inv ? &realKernelInv<0, true> : &realKernelFwd<0, true>;
    case 1:
        return Inv ? &realKernelInv<1, true> : &realKernelFwd<1, true>;
    case 2:
        return Inv ? &realKernelInv<2, true> : &realKernelFwd<2, true>;
    case 3:
        return Inv ? &realKernelInv<3, true> : &realKernelFwd<3, true>;
    case 4:
        return Inv ? &realKernelInv<4, true> : &realKernelFwd<4, true>;
    default:
        return Inv ? &realKernelInv<5, true> : &realKernelFwd<5, true>;
    }
}

template <bool Inv, bool Scaled> constexpr DspFftKernel complexSlot(int order)
{
    switch (order)
    {
    case 1:
        return &complexKernel<1, Inv, Scaled>;
    case 2:
        return &complexKernel<2, Inv, Scaled>;
    case 3:
        return &complexKernel<3, Inv, Scaled>;
    case 4:
        return &complexKernel<4, Inv, Scaled>;
    case 5:
        return &complexKernel<5, Inv, Scaled>;
    case 6:
        return &complexKernel<6, Inv, Scaled>;
    default:
        return &complexKernel<7, Inv, Scaled>;
    }
}

template <bool Inv> constexpr DspFftKernel slotKernel(int slot)
{
    if (slot < 6) return realUnscaled<Inv>(slot);
    if (slot < 12) return realScaled<Inv>(slot - 6);
    if (slot < kScaledComplexSlot) return complexSlot<Inv, false>(slot - 11);
    return complexSlot<Inv, true>(slot - kScaledComplexSlot + 1);
}

// ---------------------------------------------------------------------------------------------
// Spectral products.

#if QRV_FFT_LEVEL >= 2
__m128d addSubPd(__m128d x, __m128d y)
{
    return _mm_addsub_pd(x, y);
}
#else
__m128d addSubPd(__m128d x, __m128d y)
{
    return _mm_add_pd(x, _mm_xor_pd(y, _mm_set_pd(0.0, -0.0)));
}
#endif

__m128d swapPd(__m128d x)
{
    return _mm_shuffle_pd(x, x, 1);
}

void mulPairs(const double* a, const double* b, double* dst, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const __m128d a0 = _mm_loadu_pd(a + 2 * i), a1 = _mm_loadu_pd(a + 2 * i + 2);
        const __m128d br0 = _mm_set1_pd(b[2 * i]), bi0 = _mm_set1_pd(b[2 * i + 1]);
        const __m128d br1 = _mm_set1_pd(b[2 * i + 2]), bi1 = _mm_set1_pd(b[2 * i + 3]);
        const __m128d r0 = addSubPd(_mm_mul_pd(a0, br0), _mm_mul_pd(swapPd(a0), bi0));
        const __m128d r1 = addSubPd(_mm_mul_pd(a1, br1), _mm_mul_pd(swapPd(a1), bi1));
        _mm_storeu_pd(dst + 2 * i, r0);
        _mm_storeu_pd(dst + 2 * i + 2, r1);
    }
    if (i < count)
    {
        const double ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        dst[2 * i] = ar * br - ai * bi;
        dst[2 * i + 1] = ai * br + ar * bi;
    }
}

int32_t mulPermCore(const double* a, const double* b, double* dst, int32_t n)
{
    dst[0] = a[0] * b[0];
    int32_t first = 1, count = (n - 1) / 2;
    if (n % 2 == 0)
    {
        dst[1] = a[1] * b[1];
        first = 2;
        count = (n - 2) / 2;
    }
    if (count > 0) mulPairs(a + first, b + first, dst + first, static_cast<uint32_t>(count));
    return dspOk;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Build interface.

const DspFftKernel dspFftCodeletTables[2][codeletSlots] = {
#define QRV_FWD(s) slotKernel<false>(s)
#define QRV_INV(s) slotKernel<true>(s)
    {QRV_FWD(0),  QRV_FWD(1),  QRV_FWD(2),  QRV_FWD(3),  QRV_FWD(4),  QRV_FWD(5),  QRV_FWD(6),  QRV_FWD(7),
     QRV_FWD(8),  QRV_FWD(9),  QRV_FWD(10), QRV_FWD(11), QRV_FWD(12), QRV_FWD(13), QRV_FWD(14), QRV_FWD(15),
     QRV_FWD(16), QRV_FWD(17), QRV_FWD(18), QRV_FWD(19), QRV_FWD(20), QRV_FWD(21), QRV_FWD(22), QRV_FWD(23),
#if QRV_FFT_LEVEL == 4
     QRV_FWD(24), QRV_FWD(25)
#endif
    },
    {QRV_INV(0),  QRV_INV(1),  QRV_INV(2),  QRV_INV(3),  QRV_INV(4),  QRV_INV(5),  QRV_INV(6),  QRV_INV(7),
     QRV_INV(8),  QRV_INV(9),  QRV_INV(10), QRV_INV(11), QRV_INV(12), QRV_INV(13), QRV_INV(14), QRV_INV(15),
     QRV_INV(16), QRV_INV(17), QRV_INV(18), QRV_INV(19), QRV_INV(20), QRV_INV(21), QRV_INV(22), QRV_INV(23),
#if QRV_FFT_LEVEL == 4
     QRV_INV(24), QRV_INV(25)
#endif
    },
#undef QRV_FWD
#undef QRV_INV
};

void* dspWorkAlloc(int64_t size)
{
    return size <= 0 ? nullptr : dspMallocAligned(size);
}

void dspWorkFree(void* p)
{
    dspFreeAligned(p);
}

int32_t dspScaleInPlace(double* data, int64_t count, double factor)
{
    if (data == nullptr) return dspErrNullPointer;
    if (count <= 0) return dspErrLength;
    // 1 leaves the data as it is (NaN payloads included); 0 of either sign clears it.
    if (factor == 1.0) return dspOk;
    if (factor == 0.0) return dspZeroDoubles(data, count);
    dspMulByScalar(data, count, factor);
    return dspOk;
}

void dspMulByScalar(double* data, int64_t count, double factor)
{
    int64_t i = 0;
    const SVec f = vSet(factor);
    for (; i + 4 * kG <= count; i += 4 * kG)
        for (int j = 0; j < 4; ++j)
            vStore(data + i + j * kG, vMul(vLoad(data + i + j * kG), f));
    for (; i < count; ++i)
        data[i] *= factor;
}

int32_t dspZeroDoubles(double* data, int64_t count)
{
    if (data == nullptr) return dspErrNullPointer;
    if (count <= 0) return dspErrLength;
    dspZeroBytes(reinterpret_cast<uint8_t*>(data), count * 8);
    return dspOk;
}

uint8_t* dspZeroBytes(uint8_t* data, int64_t size)
{
    if (size <= 0) return data;
#if QRV_FFT_LEVEL == 4
    int32_t cache = 0;
    if (size > 2097152 && dspCpuGetMaxCacheSize(&cache) == dspOk && cache > 0 && size > cache)
    {
        // Larger than the largest cache: stream past it.
        uint8_t* p = data;
        int64_t n = size;
        const int64_t head = static_cast<int64_t>(align64(p) - p);
        if (head != 0)
        {
            memset(p, 0, 64);
            p += head;
            n -= head;
        }
        const __m256i zero = _mm256_setzero_si256();
        for (; n >= 64; n -= 64, p += 64)
        {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p), zero);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 32), zero);
        }
        memset(p, 0, static_cast<size_t>(n));
        _mm_sfence();
        _mm256_zeroupper();
        return data;
    }
#endif
    memset(data, 0, static_cast<size_t>(size));
    return data;
}

int32_t dspZeroFill(uint8_t* p, int64_t n)
{
    if (p == nullptr) return dspErrNullPointer;
    if (n < 1) return dspErrLength;
    dspZeroBytes(p, n);
    return dspOk;
}

uint8_t* dspFftBuildSineTable(int32_t order, double* buf)
{
    const int64_t N = int64_t{1} << order;
    const double step = 6.283185307179586 / static_cast<double>(N);
    for (int64_t k = 0; k <= N / 8; ++k)
        buf[k] = sin(static_cast<double>(k) * step);
    for (int64_t k = N / 8 + 1; k <= N / 4; ++k)
        buf[k] = cos(static_cast<double>(N / 4 - k) * step);
    return nextAligned(buf + N / 4 + 1);
}

uint8_t* dspFftBuildBitRevTable(int32_t m, int32_t* t)
{
    if (m < 2) return reinterpret_cast<uint8_t*>(t);
    const int64_t count = int64_t{1} << (m - 2);
    // Incremental bit-reversed counter over m - 2 bits.
    int64_t j = 0;
    for (int64_t i = 0; i < count; ++i)
    {
        t[i] = static_cast<int32_t>(2 * j);
        int64_t h = count / 2;
        while (h > 0 && h <= j)
        {
            j -= h;
            h /= 2;
        }
        j += h;
    }
    t[count] = 0;
    return nextAligned(t + count + 1);
}

uint8_t* dspFftBuildTileSwapList(int32_t c, int32_t* t)
{
    const int b = c - 2;
    const int64_t count = int64_t{1} << b;
    int64_t front = 0, back = count - 1;
    for (int64_t i = 1; i < count; ++i)
    {
        const int64_t j = reverseBits(static_cast<uint32_t>(i), b);
        if (i < j)
        {
            t[front++] = static_cast<int32_t>(4 * i);
            t[front++] = static_cast<int32_t>(4 * j);
        }
        else if (i == j)
            t[back--] = static_cast<int32_t>(4 * i);
    }
    t[front] = 0;
    t[count] = 0;
    return nextAligned(t + count + 1);
}

uint8_t* dspFftBuildTiledBitRevTable(int32_t m, int32_t s, int32_t* t)
{
    const int bits = m - 2 * s;
    const int64_t count = int64_t{1} << bits;
    for (int64_t i = 0; i < count; ++i)
        t[i] = static_cast<int32_t>(int64_t{reverseBits(static_cast<uint32_t>(i), bits)} << s);
    return dspFftBuildTileSwapList(2 * s, t + count);
}

uint8_t* dspFftBuildPassTwiddles(int32_t m, const double* S, int32_t q, double* dst)
{
    if (m <= 3) return reinterpret_cast<uint8_t*>(dst);
    uint8_t* result = nextAligned(dst + 2 * (int64_t{1} << m));
    int d = log2Radix(firstRadix(m));
    double* t = dst;
    while (d < m)
    {
        const int radix = laterRadix(m, d);
        d += log2Radix(radix);
        const int64_t span = int64_t{1} << d;
        for (int64_t k = 0; k < span / radix; k += kG)
            for (int p = 1; p < radix; ++p)
            {
                for (int lane = 0; lane < kG; ++lane)
                    t[lane] = sourceTwiddle(S, q, p * (k + lane), d).re;
                for (int lane = 0; lane < kG; ++lane)
                    t[kG + lane] = sourceTwiddle(S, q, p * (k + lane), d).im;
                t += 2 * kG;
            }
    }
    return result;
}

uint8_t* dspFftBuildSplitTwiddlesFwd(int32_t n, const double* S, int32_t q, double* dst)
{
    const int64_t N = int64_t{1} << n;
    if (n >= kTwoLevelFrom) return dspFftBuildSplitTwiddlesInv(n, S, q, dst);
    const int64_t t = int64_t{1} << (q - n);
    for (int64_t k = 1; k <= N / 4; k += 2)
    {
        double* blk = dst + 4 * ((k - 1) / 2);
        blk[0] = S[(N / 4 - k) * t] * 0.5;
        blk[1] = S[(N / 4 - k - 1) * t] * 0.5;
        blk[2] = 0.5 - S[k * t] * 0.5;
        blk[3] = 0.5 - S[(k + 1) * t] * 0.5;
    }
    return nextAligned(dst + N / 2);
}

uint8_t* dspFftBuildSplitTwiddlesInv(int32_t n, const double* S, int32_t q, double* dst)
{
    const int64_t N = int64_t{1} << n;
    const int64_t t = int64_t{1} << (q - n);
    if (n < kTwoLevelFrom)
    {
        for (int64_t k = 1; k <= N / 4; k += 2)
        {
            double* blk = dst + 4 * ((k - 1) / 2);
            blk[0] = S[(N / 4 - k) * t];
            blk[1] = S[(N / 4 - k - 1) * t];
            blk[2] = -S[k * t];
            blk[3] = -S[(k + 1) * t];
        }
        return nextAligned(dst + N / 2);
    }
    for (int64_t k = 1; k <= 512; k += 2)
    {
        double* blk = dst + 4 * ((k - 1) / 2);
        blk[0] = S[(N / 4 - k) * t];
        blk[1] = S[(N / 4 - k - 1) * t];
        blk[2] = -S[k * t];
        blk[3] = -S[(k + 1) * t];
    }
    double* coarse = dst + 1024;
    for (int64_t j = 0; j < N / 2048; ++j)
    {
        coarse[2 * j] = S[(N / 4 - 512 * j) * t];
        coarse[2 * j + 1] = -S[512 * j * t];
    }
    return nextAligned(coarse + 2 * (N / 2048));
}

int32_t dspFftRealSizes(int32_t order, int32_t flag, int32_t, int32_t* specSize, int32_t* initSize,
                        int32_t* workSize)
{
    if (order < 0 || order > 30) return dspErrOrder;
    if (specSize == nullptr || initSize == nullptr || workSize == nullptr) return dspErrNullPointer;
    if (flag != 8 && flag != 4 && flag != 1 && flag != 2) return dspErrFlag;
    if (order > dspFftMaxOrder) return dspErrOrder;
    int64_t spec = 0, init = 0, work = 0;
    const int m = order - 1;
    if (order <= kRealKernelMax)
        spec = 200;
    else if (order <= kComplexKernelMax)
        spec = 2 * splitTableBytes(order) + 256;
    else
    {
        int64_t w = 0;
        if (m <= kDirect)
        {
            spec = r64(16 * (int64_t{1} << m) + 16) + r64((int64_t{1} << m) + 4);
            w = r64(16 * (int64_t{1} << m));
        }
        else
        {
            const SLargeSizes large = dspFftLargeSizes(m);
            spec = large.spec;
            w = large.work;
        }
        spec += 2 * splitTableBytes(order) + 256;
        init = order > 10 ? r64(8 * ((int64_t{1} << order) / 4) + 8) + 64 : 0;
        work = w + 64;
    }
    *specSize = static_cast<int32_t>(spec);
    *initSize = static_cast<int32_t>(init);
    *workSize = static_cast<int32_t>(work);
    return dspOk;
}

int32_t dspFftRealInitSpec(DspFftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                           uint8_t* initBuf)
{
    if (spec == nullptr) return dspErrNullPointer;
    if (order < 0 || order > dspFftMaxOrder) return dspErrOrder;
    if (specMem == nullptr) return dspErrNullPointer;
    kernelTables();
    DspFftRealSpec* rec = reinterpret_cast<DspFftRealSpec*>(align64(specMem));
    dspZeroFill(reinterpret_cast<uint8_t*>(rec), sizeof(DspFftRealSpec));
    rec->hint = hint;
    rec->order = order;
    const double N = static_cast<double>(int64_t{1} << order);
    switch (flag)
    {
    case 8:
        break;
    case 1:
        rec->isFwdScaled = 1;
        rec->scale = 1.0 / N;
        break;
    case 2:
        rec->isInvScaled = 1;
        rec->scale = 1.0 / N;
        break;
    case 4:
        rec->isFwdScaled = 1;
        rec->isInvScaled = 1;
        rec->scale = 1.0 / sqrt(N);
        break;
    default:
        return dspErrFlag;
    }
    // The id is set last, so that no failed initialisation leaves a record the transforms accept.
    if (order <= kRealKernelMax)
    {
        rec->workSize = 0;
        rec->id = dspFftRealSpecId;
        *spec = rec;
        return dspOk;
    }
    const double* S = dspFftSineTable;
    int q = 10;
    if (order > 10)
    {
        if (initBuf == nullptr) return dspErrNullPointer;
        double* table = reinterpret_cast<double*>(align64(initBuf));
        dspFftBuildSineTable(order, table);
        S = table;
        q = order;
    }
    uint8_t* next;
    if (order <= kComplexKernelMax)
    {
        rec->workSize = 0;
        next = nextAligned(rec + 1);
    }
    else
    {
        const int m = order - 1;
        rec->bitRevTable = reinterpret_cast<int32_t*>(rec + 1);
        if (m <= kDirect)
        {
            rec->passTwiddles = reinterpret_cast<double*>(dspFftBuildBitRevTable(m, rec->bitRevTable));
            next = dspFftBuildPassTwiddles(m, S, q, rec->passTwiddles);
            rec->workSize = static_cast<int32_t>(r64(16 * (int64_t{1} << m)));
        }
        else
            next = dspFftBuildLargeTables(rec, m, S, q, rec->bitRevTable);
    }
    rec->splitTwiddlesFwd = reinterpret_cast<double*>(next);
    rec->splitTwiddlesInv =
        reinterpret_cast<double*>(dspFftBuildSplitTwiddlesFwd(order, S, q, rec->splitTwiddlesFwd));
    dspFftBuildSplitTwiddlesInv(order, S, q, rec->splitTwiddlesInv);
    rec->id = dspFftRealSpecId;
    *spec = rec;
    return dspOk;
}

namespace
{

template <bool Inv>
int32_t realDriver(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    if (spec == nullptr) return dspErrNullPointer;
    if (spec->id != dspFftRealSpecId) return dspErrSpec;
    if (src == nullptr || dst == nullptr) return dspErrNullPointer;
    const int order = spec->order;
    const bool scaled = (Inv ? spec->isInvScaled : spec->isFwdScaled) != 0;
    const DspFftKernel* kernels = dspFftCodeletTables[Inv ? 1 : 0];
    if (order <= kRealKernelMax)
    {
        kernels[scaled ? 6 + order : order](src, dst, spec->scale);
        return dspOk;
    }
    void* own = nullptr;
    double* w = nullptr;
    if (spec->workSize > 0)
    {
        if (work == nullptr)
        {
            own = dspWorkAlloc(spec->workSize);
            if (own == nullptr) return dspErrNoMemory;
            w = static_cast<double*>(own);
        }
        else
            w = reinterpret_cast<double*>(align64(work));
    }
    const int m = order - 1;
    const int64_t n = int64_t{1} << m;
    const int64_t slot = scaled ? kScaledComplexSlot + m : 12 + m;
    // The paths that take the split step inside a pass scale the finished result.
    [[maybe_unused]] const auto finishFused = [&]
    {
        if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
        if (own != nullptr) dspWorkFree(own);
        return dspOk;
    };
#if QRV_FFT_LEVEL == 4
    if (order >= 6 && order <= kComplexKernelMax)
    {
        // The kernel's passes and tables, with the split step on split layout as at the orders above.
        const SKernelTables& t = kernelTables();
        alignas(64) double area[2 * (1 << (kComplexKernelMax - 1))];
        realViaQuads<Inv, false>(src, dst, n, m, t.twiddles[m - 4], t.bitRev[m - 4],
                                 Inv ? spec->splitTwiddlesInv : spec->splitTwiddlesFwd, area);
        return finishFused();
    }
#endif
    if constexpr (!Inv)
    {
        if (order <= kComplexKernelMax)
            kernels[slot](src, dst, spec->scale);
        else
        {
#if QRV_FFT_LEVEL == 4
            if (m >= 7 && m < kSplitSweepFrom)
            {
                realViaQuads<false, true>(src, dst, n, m, spec->passTwiddles, spec->bitRevTable,
                                          spec->splitTwiddlesFwd, w);
                return finishFused();
            }
#endif
            if (kAvx && m >= kSplitSweepFrom && order < kTwoLevelFrom)
            {
                // The last sweep of the half-length FFT does the split step as well.
                halfComplex<false, true>(src, dst, n, spec->passTwiddles, spec->bitRevTable, w,
                                         spec->splitTwiddlesFwd);
                return finishFused();
            }
            if (m <= kDirect)
            {
                dspFftHalfComplexForward(src, dst, n, spec->passTwiddles, spec->bitRevTable, w);
                if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
            }
            else
                dspFftLargeForward(spec, src, dst, m, reinterpret_cast<uint8_t*>(w));
        }
        const double a = dst[0], b = dst[1];
        dst[0] = a + b;
        dst[1] = a - b;
        dspFftRealSplitForward(dst, n, 1, spec->splitTwiddlesFwd);
    }
    else
    {
        // AVX: the split step runs inside the first pass (single-level split tables only).
        if (kAvx && order > kComplexKernelMax && order < kTwoLevelFrom)
        {
            halfComplexFromPerm(src, dst, n, spec->passTwiddles, spec->bitRevTable, spec->splitTwiddlesInv,
                                w);
            return finishFused();
        }
        const double a = src[0], b = src[1];
        dspFftRealSplitInverse(src, dst, n, -1, spec->splitTwiddlesInv);
        dst[0] = a + b;
        dst[1] = a - b;
        if (order <= kComplexKernelMax)
            kernels[slot](dst, dst, spec->scale);
        else
        {
            if (m <= kDirect)
            {
                dspFftHalfComplexInverse(dst, dst, n, spec->passTwiddles, spec->bitRevTable, w);
                if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
            }
            else
                dspFftLargeInverse(spec, dst, dst, m, reinterpret_cast<uint8_t*>(w));
        }
    }
    if (own != nullptr) dspWorkFree(own);
    return dspOk;
}

} // namespace

int32_t dspFftRealFwd(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return realDriver<false>(src, dst, spec, work);
}

int32_t dspFftRealInv(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return realDriver<true>(src, dst, spec, work);
}

void dspMulComplexPairs(const double* a, const double* b, double* dst, uint32_t count)
{
    mulPairs(a, b, dst, count);
}

void dspMulComplexPairsInPlace(const double* src, double* srcDst, uint32_t count)
{
    mulPairs(src, srcDst, srcDst, count);
}

int32_t dspMulPermInPlace(const double* src, double* srcDst, int32_t n)
{
    if (src == nullptr || srcDst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
    return mulPermCore(src, srcDst, srcDst, n);
}

int32_t dspMulPerm(const double* a, const double* b, double* dst, int32_t n)
{
    if (b == dst) return dspMulPermInPlace(a, dst, n);
    if (a == dst) return dspMulPermInPlace(b, dst, n);
    if (a == nullptr || b == nullptr || dst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
    return mulPermCore(a, b, dst, n);
}

namespace
{

#if QRV_FFT_LEVEL == 4
// acc[k] += a[k] b[k]: the product first, the accumulator last; two complex values per register.
QRV_FFT_INLINE void mulAccTwo(const double* a, const double* b, double* acc)
{
    const __m256d va = _mm256_loadu_pd(a), vb = _mm256_loadu_pd(b), vc = _mm256_loadu_pd(acc);
    const __m256d br = _mm256_movedup_pd(vb), bi = _mm256_permute_pd(vb, 0xF);
    const __m256d prod =
        _mm256_addsub_pd(_mm256_mul_pd(va, br), _mm256_mul_pd(_mm256_permute_pd(va, 0x5), bi));
    _mm256_storeu_pd(acc, _mm256_add_pd(prod, vc));
}

// Distances are prefetch distances in bytes for the three arrays; 0 prefetches nothing.
void dspMulAccComplexLoopAvx(const double* a, const double* b, double* acc, int32_t n, int32_t distA,
                             int32_t distB, int32_t distAcc)
{
    int32_t i = 0;
    if (distA != 0 || distAcc != 0)
        for (; i + 4 <= n; i += 4)
        {
            // Addresses past the arrays are only hints: formed as integers, never dereferenced.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(a + 2 * i) + distA),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(b + 2 * i) + distB),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(acc + 2 * i) + distAcc),
                         _MM_HINT_T0);
            mulAccTwo(a + 2 * i, b + 2 * i, acc + 2 * i);
            mulAccTwo(a + 2 * i + 4, b + 2 * i + 4, acc + 2 * i + 4);
        }
    for (; i + 2 <= n; i += 2)
        mulAccTwo(a + 2 * i, b + 2 * i, acc + 2 * i);
    if (i < n)
    {
        const double ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        const double re = ar * br - ai * bi, im = ai * br + ar * bi;
        acc[2 * i] = re + acc[2 * i];
        acc[2 * i + 1] = im + acc[2 * i + 1];
    }
}

// Prefetches 256 bytes ahead once the three arrays together exceed 32 KB.
void dspMulAccComplexRunAvx(const double* a, const double* b, double* acc, int32_t n)
{
    const int32_t d = 48 * int64_t{n} > 32768 ? 256 : 0;
    dspMulAccComplexLoopAvx(a, b, acc, n, d, d, d);
}
#else
// acc[k] += a[k] b[k], the accumulator added before the cross term.
void dspMulAccComplexLoop(const double* a, const double* b, double* acc, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
    {
        const __m128d va = _mm_loadu_pd(a + 2 * i);
        const __m128d vc = _mm_loadu_pd(acc + 2 * i);
        const __m128d t = _mm_add_pd(_mm_mul_pd(va, _mm_set1_pd(b[2 * i])), vc);
        const __m128d u = _mm_mul_pd(swapPd(va), _mm_set1_pd(b[2 * i + 1]));
        _mm_storeu_pd(acc + 2 * i, addSubPd(t, u));
    }
}
#endif

} // namespace

int32_t dspMulAccComplex(const double* a, const double* b, double* acc, int32_t n)
{
    if (a == nullptr || b == nullptr || acc == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
#if QRV_FFT_LEVEL == 4
    dspMulAccComplexRunAvx(a, b, acc, n);
#else
    dspMulAccComplexLoop(a, b, acc, n);
#endif
    return dspOk;
}

} // namespace qrv::QRV_FFT_NS

#undef QRV_FFT_INLINE
