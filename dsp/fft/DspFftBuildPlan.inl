// Build constants, pass plans, order-split tables and the twiddle source.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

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
// sin(k pi / 32), k = 0..16, correctly rounded: the sine source of the direct transforms of the
// half-length FFT below 16 points.
constexpr int kCodeletOrder = 6;
constexpr double kCodeletSines[17] = {0.0,
                                      0.0980171403295606,
                                      0.19509032201612828,
                                      0.2902846772544624,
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

// AVX build above 2^10 points: a radix-4 first pass; then the passes that stay inside blocks of
// 1024 points while a block holds at least four groups (c = 1024 / s of the span s); then passes
// over the whole array; a radix-4 last pass.
[[maybe_unused]] int avxLargeRadix(int m, int d)
{
    if (d == 0) return 4;
    const int left = m - d;
    const int64_t c = int64_t{1024} >> d;
    if (c >= 4 && !(m == 13 && c < 8))
    {
        if (m % 2 == 0) return 4;
        if (d == 2) return 8;
        if (m == 11) return 4;
        return c >= 8 ? 8 : 4;
    }
    if (left == 2 || left == 4) return 4;
    return m % 2 == 1 ? 8 : 4;
}

// Radix of the first pass of a complex FFT of 2^m points.
int firstRadix(int m)
{
    if constexpr (kLevel == 0)
        return (m == 4 || m == 6 || m == 2) ? 4 : 8;
    else if constexpr (kAvx)
        return m < 5 ? 4 : (m <= 10 ? 8 : avxLargeRadix(m, 0));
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
        return m <= 10 ? ((r == 2 || r == 4) ? 4 : 8) : avxLargeRadix(m, d);
    else
        return (r == 2 || r == 4 || r == 5 || r == 7) ? 4 : 8;
}

int log2Radix(int radix)
{
    return radix == 4 ? 2 : 3;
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

} // namespace

} // namespace qrv::QRV_FFT_NS
