// Built with -mavx and without fused multiply-add: the same operations as the SSE2 sum, four bins to
// a vector.
#include "Audio/DCDAW/CFFTConvolverSum.h"

#include <algorithm>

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

// Adds the products of `count` tiles of x and h, both read straight on, to the tile's four quads.
inline void mulAccTiles(const double* xs, const double* hs, int32_t count, __m256d* re, __m256d* im) noexcept
{
    for (int32_t k = 0; k < count; ++k, xs += 32, hs += 32)
        for (int u = 0; u < 4; ++u)
        {
            const __m256d xr = _mm256_load_pd(xs + 8 * u), xi = _mm256_load_pd(xs + 8 * u + 4);
            const __m256d hr = _mm256_load_pd(hs + 8 * u), hi = _mm256_load_pd(hs + 8 * u + 4);
            re[u] = _mm256_sub_pd(_mm256_add_pd(re[u], _mm256_mul_pd(xr, hr)), _mm256_mul_pd(xi, hi));
            im[u] = _mm256_add_pd(_mm256_add_pd(im[u], _mm256_mul_pd(xr, hi)), _mm256_mul_pd(xi, hr));
        }
}

// Bins 1 + 4q to 4 + 4q from the packed layout at p as (re x4, im x4); `Last` pads the missing bin n.
template <bool Last> inline void loadPackedQuad(const double* p, __m256d& re, __m256d& im) noexcept
{
    const __m256d a = _mm256_loadu_pd(p); // r0 i0 r1 i1
    const __m256d b = Last ? _mm256_insertf128_pd(_mm256_setzero_pd(), _mm_load_pd(p + 4), 0)
                           : _mm256_loadu_pd(p + 4);         // r2 i2 r3 i3
    const __m256d even = _mm256_permute2f128_pd(a, b, 0x20); // r0 i0 r2 i2
    const __m256d odd = _mm256_permute2f128_pd(a, b, 0x31);  // r1 i1 r3 i3
    re = _mm256_unpacklo_pd(even, odd);
    im = _mm256_unpackhi_pd(even, odd);
}

template <bool Last> inline void tileQuad(const double* p, double* s) noexcept
{
    __m256d re, im;
    loadPackedQuad<Last>(p, re, im);
    _mm256_store_pd(s, re);
    _mm256_store_pd(s + 4, im);
}

struct SQuadAvx
{
    template <bool Last> static void move(const double* p, double* s) noexcept { tileQuad<Last>(p, s); }
};

} // namespace

void qrvFFTConvolverTileAvx(const double* packed, double* tiled, int32_t slot, int32_t slots,
                            int32_t n) noexcept
{
    fftConvolverTileWalk<SQuadAvx>(packed, tiled, slot, slots, n);
}

// A tile's four quads stay in registers across all the products: eight independent sums keep the
// adders busy while each tile is read once and y written once.
void qrvFFTConvolverSumAvx(const double* x, int32_t head, const double* h, int32_t slots, int32_t count,
                           double* y, int32_t n) noexcept
{
    fftConvolverSumEdges(x, head, h, slots, count, y, n);
    const int64_t quads = n / 4;
    // The ring in two straight runs: from the newest to the buffer's end, then from its start.
    const int32_t first = std::min(count, slots - head);
    for (int64_t t = 0; t < quads / 4; ++t)
    {
        __m256d re[4], im[4];
        for (int u = 0; u < 4; ++u)
            re[u] = im[u] = _mm256_setzero_pd();
        const double* xt = x + qrvFFTConvolverTileAt(t, 0, slots);
        const double* ht = h + qrvFFTConvolverTileAt(t, 0, slots);
        mulAccTiles(xt + 32 * int64_t(head), ht, first, re, im);
        mulAccTiles(xt, ht + 32 * int64_t(first), count - first, re, im);
        for (int u = 0; u < 4; ++u)
            storeQuad(y, 4 * t + u, quads, re[u], im[u]);
    }
}

namespace
{

// The newest spectrum, packed or in quad order, is stored to slot `head` quad by quad and
// multiplied while it is in registers, so the ring's newest slot is not read back. y takes the
// same order as the newest spectrum: packed, or quads with DC and Nyquist after them.
template <bool Quads>
void tileSumNewest(const double* newestIn, double* x, int32_t head, const double* h, int32_t slots,
                   int32_t count, double* y, int32_t n) noexcept
{
    const int64_t edges = 2 * int64_t(n) * slots;
    const double* dcNyquist = Quads ? newestIn + 2 * n : newestIn;
    x[edges + 2 * head] = dcNyquist[0];
    x[edges + 2 * head + 1] = dcNyquist[1];
    fftConvolverSumEdges(x, head, h, slots, count, Quads ? y + 2 * n : y, n);
    const int64_t quads = n / 4;
    const int64_t tiles = quads / 4;
    const int32_t first = std::min(count, slots - head);
    for (int64_t t = 0; t < tiles; ++t)
    {
        __m256d re[4], im[4];
        const double* xt = x + qrvFFTConvolverTileAt(t, 0, slots);
        const double* ht = h + qrvFFTConvolverTileAt(t, 0, slots);
        double* newest = x + qrvFFTConvolverTileAt(t, head, slots);
        const double* p = newestIn + (Quads ? 0 : 2) + 32 * t;
        for (int u = 0; u < 4; ++u)
        {
            __m256d xr, xi;
            if constexpr (Quads)
            {
                xr = _mm256_load_pd(p + 8 * u);
                xi = _mm256_load_pd(p + 8 * u + 4);
            }
            else if (t + 1 == tiles && u == 3)
                loadPackedQuad<true>(p + 8 * u, xr, xi);
            else
                loadPackedQuad<false>(p + 8 * u, xr, xi);
            _mm256_store_pd(newest + 8 * u, xr);
            _mm256_store_pd(newest + 8 * u + 4, xi);
            const __m256d hr = _mm256_load_pd(ht + 8 * u), hi = _mm256_load_pd(ht + 8 * u + 4);
            // Added to zero as in the plain sum: a product of -0 must come out +0 there too.
            const __m256d zero = _mm256_setzero_pd();
            re[u] = _mm256_sub_pd(_mm256_add_pd(zero, _mm256_mul_pd(xr, hr)), _mm256_mul_pd(xi, hi));
            im[u] = _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(xr, hi)), _mm256_mul_pd(xi, hr));
        }
        mulAccTiles(xt + 32 * int64_t(head + 1), ht + 32, first - 1, re, im);
        mulAccTiles(xt, ht + 32 * int64_t(first), count - first, re, im);
        for (int u = 0; u < 4; ++u)
        {
            if constexpr (Quads)
            {
                _mm256_store_pd(y + 32 * t + 8 * u, re[u]);
                _mm256_store_pd(y + 32 * t + 8 * u + 4, im[u]);
            }
            else
                storeQuad(y, 4 * t + u, quads, re[u], im[u]);
        }
    }
}

} // namespace

// As the sum above, with the newest spectrum still packed.
void qrvFFTConvolverTileSumAvx(const double* packed, double* x, int32_t head, const double* h, int32_t slots,
                               int32_t count, double* y, int32_t n) noexcept
{
    tileSumNewest<false>(packed, x, head, h, slots, count, y, n);
}

// The same with the newest spectrum and y in quad order: whole-vector loads and stores, no shuffles.
void qrvFFTConvolverQuadSumAvx(const double* quads, double* x, int32_t head, const double* h, int32_t slots,
                               int32_t count, double* y, int32_t n) noexcept
{
    tileSumNewest<true>(quads, x, head, h, slots, count, y, n);
}

} // namespace qrv
