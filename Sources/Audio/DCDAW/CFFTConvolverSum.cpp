#include "Audio/DCDAW/CFFTConvolverSum.h"

#include <emmintrin.h>

namespace qrv
{

namespace
{

// Bins 1 + 4q to 4 + 4q back in the packed layout; the padding bin of the last quad is dropped.
inline void storeQuad(double* y, int64_t q, int64_t quads, __m128d re01, __m128d re23, __m128d im01,
                      __m128d im23) noexcept
{
    double* p = y + 2 + 8 * q;
    _mm_storeu_pd(p, _mm_unpacklo_pd(re01, im01));
    _mm_storeu_pd(p + 2, _mm_unpackhi_pd(re01, im01));
    _mm_storeu_pd(p + 4, _mm_unpacklo_pd(re23, im23));
    if (q + 1 < quads) _mm_storeu_pd(p + 6, _mm_unpackhi_pd(re23, im23));
}

} // namespace

// Two quads stay in registers across all the products, so each spectrum is read once and y
// written once.
void qrvFFTConvolverSumSse2(const double* const* x, const double* const* h, int32_t count, double* y,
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
    for (; q < quads; q += 2)
    {
        // A last quad alone runs the second one's lanes on its own values and drops them.
        const int64_t step = q + 1 < quads ? 8 : 0;
        __m128d re[4], im[4];
        for (int u = 0; u < 4; ++u)
            re[u] = im[u] = _mm_setzero_pd();
        for (int32_t k = 0; k < count; ++k)
        {
            const double* xs = x[k] + 8 * q;
            const double* hs = h[k] + 8 * q;
            for (int u = 0; u < 4; ++u)
            {
                const int64_t o = (u >> 1) * step + 2 * (u & 1);
                const __m128d xr = _mm_load_pd(xs + o), xi = _mm_load_pd(xs + o + 4);
                const __m128d hr = _mm_load_pd(hs + o), hi = _mm_load_pd(hs + o + 4);
                re[u] = _mm_sub_pd(_mm_add_pd(re[u], _mm_mul_pd(xr, hr)), _mm_mul_pd(xi, hi));
                im[u] = _mm_add_pd(_mm_add_pd(im[u], _mm_mul_pd(xr, hi)), _mm_mul_pd(xi, hr));
            }
        }
        storeQuad(y, q, quads, re[0], re[1], im[0], im[1]);
        if (step != 0) storeQuad(y, q + 1, quads, re[2], re[3], im[2], im[3]);
    }
}

} // namespace qrv
