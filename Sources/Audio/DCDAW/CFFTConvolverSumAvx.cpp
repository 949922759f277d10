// Built with -mavx and without fused multiply-add: the same operations as the SSE2 sum, four bins to
// a vector.
#include "Audio/DCDAW/CFFTConvolverSum.h"

#include <immintrin.h>

namespace qrv
{

namespace
{

// Bins 1 + 4q to 4 + 4q back in the packed layout; the padding bin of the last quad is dropped.
inline void storeQuad(double* y, int64_t q, int64_t quads, __m256d re, __m256d im) noexcept
{
    const __m256d lo = _mm256_unpacklo_pd(re, im); // r0 i0 r2 i2
    const __m256d hi = _mm256_unpackhi_pd(re, im); // r1 i1 r3 i3
    double* p = y + 2 + 8 * q;
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(lo, hi, 0x20));
    const __m256d upper = _mm256_permute2f128_pd(lo, hi, 0x31);
    if (q + 1 < quads)
        _mm256_storeu_pd(p + 4, upper);
    else
        _mm_storeu_pd(p + 4, _mm256_castpd256_pd128(upper));
}

inline void mulAcc(const double* xs, const double* hs, __m256d& re, __m256d& im) noexcept
{
    const __m256d xr = _mm256_load_pd(xs), xi = _mm256_load_pd(xs + 4);
    const __m256d hr = _mm256_load_pd(hs), hi = _mm256_load_pd(hs + 4);
    re = _mm256_sub_pd(_mm256_add_pd(re, _mm256_mul_pd(xr, hr)), _mm256_mul_pd(xi, hi));
    im = _mm256_add_pd(_mm256_add_pd(im, _mm256_mul_pd(xr, hi)), _mm256_mul_pd(xi, hr));
}

} // namespace

// Four quads stay in registers across all the products: eight independent sums keep the adders busy
// while each spectrum is read once and y written once.
void qrvFFTConvolverSumAvx(const double* const* x, const double* const* h, int32_t count, double* y,
                           int32_t n) noexcept
{
    double dc = 0.0, nyquist = 0.0;
    for (int32_t k = 0; k < count; ++k)
    {
        dc += x[k][2 * n] * h[k][2 * n];
        nyquist += x[k][2 * n + 1] * h[k][2 * n + 1];
    }
    y[0] = dc;
    y[1] = nyquist;
    const int64_t quads = n / 4;
    int64_t q = 0;
    for (; q + 4 <= quads; q += 4)
    {
        __m256d re[4], im[4];
        for (int u = 0; u < 4; ++u)
            re[u] = im[u] = _mm256_setzero_pd();
        for (int32_t k = 0; k < count; ++k)
            for (int u = 0; u < 4; ++u)
                mulAcc(x[k] + 8 * (q + u), h[k] + 8 * (q + u), re[u], im[u]);
        for (int u = 0; u < 4; ++u)
            storeQuad(y, q + u, quads, re[u], im[u]);
    }
    for (; q < quads; ++q)
    {
        __m256d re = _mm256_setzero_pd(), im = re;
        for (int32_t k = 0; k < count; ++k)
            mulAcc(x[k] + 8 * q, h[k] + 8 * q, re, im);
        storeQuad(y, q, quads, re, im);
    }
}

} // namespace qrv
