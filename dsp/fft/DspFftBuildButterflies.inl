// Butterflies on interleaved complex values and on split-layout vectors, with their loads and stores.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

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

} // namespace

} // namespace qrv::QRV_FFT_NS
