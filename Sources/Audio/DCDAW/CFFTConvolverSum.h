#pragma once
// The convolver's sum of products over its partitions, in one build per instruction set.
//
// Spectra are kept split and tiled, `slots` of them in one buffer: the bins 1 to n - 1 four by four
// as quads (re x4, im x4), the last quad padded with a zero bin, four quads to a tile. Tile t of
// spectrum k is the 32 values from (t x slots + k) x 32, so a sum over the spectra walks each buffer
// straight on; DC and Nyquist of spectrum k follow all tiles, at 2n x slots + 2k. Every quad starts on
// a 32-byte boundary of a 64-byte aligned buffer, so each build loads whole vectors, and the sum needs
// no shuffles. Both builds compute each bin in the same order of operations: their sums are equal to
// the bit.
#include <cstdint>

namespace qrv
{

/// Doubles of one split spectrum of a block of n (n a multiple of 16).
constexpr int64_t qrvFFTConvolverSplitValues(int32_t n)
{
    return 2 * int64_t(n) + 2;
}

/// Offset of value `i` of the 32 of tile `t` of spectrum `k` among `slots`.
constexpr int64_t qrvFFTConvolverTileAt(int64_t t, int32_t k, int32_t slots)
{
    return (t * slots + k) * 32;
}

/// Stores the packed spectrum of 2n values (bins 1 to n - 1 as re, im pairs after DC and Nyquist) as
/// spectrum `slot` of a tiled buffer of `slots`. `packed` is 16-byte aligned. SSE2: every x86-64
/// processor.
void qrvFFTConvolverTileSse2(const double* packed, double* tiled, int32_t slot, int32_t slots,
                             int32_t n) noexcept;
/// The same with 256-bit vectors; only where the FFT engine dispatches to its AVX build.
void qrvFFTConvolverTileAvx(const double* packed, double* tiled, int32_t slot, int32_t slots,
                            int32_t n) noexcept;

/// y = sum over i < count of x_(head + i mod slots) h_i: x a ring of `slots` tiled spectra whose
/// newest is at `head` (the one i blocks back at head + i), h `slots` tiled spectra, the sum y in
/// the packed layout of 2n values. SSE2: every x86-64 processor.
void qrvFFTConvolverSumSse2(const double* x, int32_t head, const double* h, int32_t slots, int32_t count,
                            double* y, int32_t n) noexcept;
/// The same with 256-bit vectors; only where the FFT engine dispatches to its AVX build.
void qrvFFTConvolverSumAvx(const double* x, int32_t head, const double* h, int32_t slots, int32_t count,
                           double* y, int32_t n) noexcept;

/// As qrvFFTConvolverTileSumAvx for spectra in the engine's quad order (dspFftRealForwardQuads):
/// `quads` and y hold 2n + 2 values, quads first and DC and Nyquist after them, and each quad goes
/// to and from its tile unchanged. The tiles hold quad order too.
void qrvFFTConvolverQuadSumAvx(const double* quads, double* x, int32_t head, const double* h, int32_t slots,
                               int32_t count, double* y, int32_t n) noexcept;

/// Tiles `packed` into slot `head` of x (as qrvFFTConvolverTileAvx) and sums as qrvFFTConvolverSumAvx,
/// with equal results, in one pass over the newest spectrum. count >= 1.
void qrvFFTConvolverTileSumAvx(const double* packed, double* x, int32_t head, const double* h, int32_t slots,
                               int32_t count, double* y, int32_t n) noexcept;

// What both builds share, with internal linkage so that each keeps its own instruction set.
namespace
{

/// The tile walk of qrvFFTConvolverTile*: `Quad::move<Last>(p, s)` moves one quad of the build.
/// Tile by tile, so the last quad's padding is the only test and each tile's place is one step on.
template <typename Quad>
inline void fftConvolverTileWalk(const double* packed, double* tiled, int32_t slot, int32_t slots,
                                 int32_t n) noexcept
{
    const int64_t tiles = n / 16;
    const int64_t stride = 32 * int64_t(slots);
    const double* p = packed + 2;
    double* s = tiled + qrvFFTConvolverTileAt(0, slot, slots);
    for (int64_t t = 0; t + 1 < tiles; ++t, p += 32, s += stride)
        for (int u = 0; u < 4; ++u)
            Quad::template move<false>(p + 8 * u, s + 8 * u);
    for (int u = 0; u < 3; ++u)
        Quad::template move<false>(p + 8 * u, s + 8 * u);
    Quad::template move<true>(p + 24, s + 24);
    double* edges = tiled + 2 * int64_t(n) * slots + 2 * slot;
    edges[0] = packed[0];
    edges[1] = packed[1];
}

/// DC and Nyquist of the sum into y[0] and y[1]: plain products in ring order, the same in each build.
inline void fftConvolverSumEdges(const double* x, int32_t head, const double* h, int32_t slots, int32_t count,
                                 double* y, int32_t n) noexcept
{
    const int64_t edges = 2 * int64_t(n) * slots;
    double dc = 0.0, nyquist = 0.0;
    for (int32_t k = 0, s = head; k < count; ++k, s = s + 1 == slots ? 0 : s + 1)
    {
        dc += x[edges + 2 * s] * h[edges + 2 * k];
        nyquist += x[edges + 2 * s + 1] * h[edges + 2 * k + 1];
    }
    y[0] = dc;
    y[1] = nyquist;
}

} // namespace

} // namespace qrv
