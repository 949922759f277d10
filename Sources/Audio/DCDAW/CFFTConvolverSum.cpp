#include "Audio/DCDAW/CFFTConvolverSum.h"

#include <algorithm>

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

// Adds the products of `count` tiles of x and h, both read straight on, to two quads.
inline void mulAccPair(const double* xs, const double* hs, int32_t count, __m128d* re, __m128d* im) noexcept
{
    for (int32_t k = 0; k < count; ++k, xs += 32, hs += 32)
        for (int u = 0; u < 4; ++u)
        {
            const int64_t o = 8 * (u >> 1) + 2 * (u & 1);
            const __m128d xr = _mm_load_pd(xs + o), xi = _mm_load_pd(xs + o + 4);
            const __m128d hr = _mm_load_pd(hs + o), hi = _mm_load_pd(hs + o + 4);
            re[u] = _mm_sub_pd(_mm_add_pd(re[u], _mm_mul_pd(xr, hr)), _mm_mul_pd(xi, hi));
            im[u] = _mm_add_pd(_mm_add_pd(im[u], _mm_mul_pd(xr, hi)), _mm_mul_pd(xi, hr));
        }
}

// Bins 1 + 4q to 4 + 4q from the packed layout at p into one quad; `Last` pads the missing bin n.
template <bool Last> inline void tileQuad(const double* p, double* s) noexcept
{
    const __m128d a = _mm_load_pd(p), b = _mm_load_pd(p + 2), c = _mm_load_pd(p + 4);
    const __m128d d = Last ? _mm_setzero_pd() : _mm_load_pd(p + 6);
    _mm_store_pd(s, _mm_unpacklo_pd(a, b));
    _mm_store_pd(s + 2, _mm_unpacklo_pd(c, d));
    _mm_store_pd(s + 4, _mm_unpackhi_pd(a, b));
    _mm_store_pd(s + 6, _mm_unpackhi_pd(c, d));
}

struct SQuadSse2
{
    template <bool Last> static void move(const double* p, double* s) noexcept { tileQuad<Last>(p, s); }
};

} // namespace

void qrvFFTConvolverTileSse2(const double* packed, double* tiled, int32_t slot, int32_t slots,
                             int32_t n) noexcept
{
    fftConvolverTileWalk<SQuadSse2>(packed, tiled, slot, slots, n);
}

// Two quads stay in registers across all the products, so each tile is read twice from the first
// level cache and y written once.
void qrvFFTConvolverSumSse2(const double* x, int32_t head, const double* h, int32_t slots, int32_t count,
                            double* y, int32_t n) noexcept
{
    fftConvolverSumEdges(x, head, h, slots, count, y, n);
    const int64_t quads = n / 4;
    // The ring in two straight runs: from the newest to the buffer's end, then from its start.
    const int32_t first = std::min(count, slots - head);
    for (int64_t t = 0; t < quads / 4; ++t)
        for (int64_t half = 0; half < 2; ++half)
        {
            __m128d re[4], im[4];
            for (int u = 0; u < 4; ++u)
                re[u] = im[u] = _mm_setzero_pd();
            const double* xt = x + qrvFFTConvolverTileAt(t, 0, slots) + 16 * half;
            const double* ht = h + qrvFFTConvolverTileAt(t, 0, slots) + 16 * half;
            mulAccPair(xt + 32 * int64_t(head), ht, first, re, im);
            mulAccPair(xt, ht + 32 * int64_t(first), count - first, re, im);
            const int64_t q = 4 * t + 2 * half;
            storeQuad(y, q, quads, re[0], re[1], im[0], im[1]);
            storeQuad(y, q + 1, quads, re[2], re[3], im[2], im[3]);
        }
}

} // namespace qrv
