/*
 * Paints into a 32-bit canvas: fills, inverts, draws lines, copies and blends rectangles, and
 * draws run-length encoded layers. Opacity becomes fixed point with 32768 for 1.0; full opacity
 * takes fill or copy paths, and less goes to row routines that use AVX2, SSE2 or plain code.
 * Layers take two steps: prepareLayerDraw checks a layer and records its settings, then drawLayer
 * clips it and walks the visible runs, handing each to a span routine chosen by format,
 * translucency and kind. fillRect, xorRect and the line methods do not clip, so their coordinates
 * have to lie inside the bitmap.
 */
#include "Other/CLinearBitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "Core/MathHelpers.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Platform/PlatPages.h"

namespace qrv
{
namespace
{
// w is a 15-bit fraction and 16384 rounds to nearest. From 0 towards 255 with w 16384, 255 x 16384
// + 16384 is 4194304, which shifts down to 128.
inline uint8_t blendByte(int32_t d, int32_t s, int32_t w) noexcept
{
    return uint8_t(d + (((s - d) * w + 16384) >> 15));
}

/// Four pixels towards four pixels; 16-bit differences, 32-bit products, arithmetic shift.
inline __m128i blend4(__m128i d, __m128i s, __m128i w16) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(16384);
    __m128i out[2];
    for (int half = 0; half < 2; ++half)
    {
        const __m128i dh = half == 0 ? _mm_unpacklo_epi8(d, zero) : _mm_unpackhi_epi8(d, zero);
        const __m128i sh = half == 0 ? _mm_unpacklo_epi8(s, zero) : _mm_unpackhi_epi8(s, zero);
        const __m128i diff = _mm_sub_epi16(sh, dh);
        // The low and high product halves are interleaved into full 32-bit products, since a
        // difference of up to 255 times a 15-bit weight does not fit in 16 bits.
        const __m128i lo = _mm_mullo_epi16(diff, w16), hi = _mm_mulhi_epi16(diff, w16);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), 15);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), 15);
        out[half] = _mm_add_epi16(dh, _mm_packs_epi32(p0, p1));
    }
    return _mm_packus_epi16(out[0], out[1]);
}

bool g_avx2 = __builtin_cpu_supports("avx2");

// pmulhrsw computes ((a b) + 16384) >> 15 with an arithmetic shift: the blend rule exactly.
__attribute__((target("avx2"))) inline __m256i blend8(__m256i d, __m256i sl, __m256i sh, __m256i w16) noexcept
{
    const __m256i zero = _mm256_setzero_si256();
    // Unpacking and packing both work within 128-bit lanes, so the pixels come back in order
    // without a permute.
    __m256i dl = _mm256_unpacklo_epi8(d, zero), dh = _mm256_unpackhi_epi8(d, zero);
    dl = _mm256_add_epi16(dl, _mm256_mulhrs_epi16(_mm256_sub_epi16(sl, dl), w16));
    dh = _mm256_add_epi16(dh, _mm256_mulhrs_epi16(_mm256_sub_epi16(sh, dh), w16));
    return _mm256_packus_epi16(dl, dh);
}

// Handles groups of 8 and returns the number of pixels done; the caller finishes the rest with
// narrower code.
__attribute__((target("avx2"))) int32_t blendRowAvx2(uint8_t* d, const uint8_t* s, int32_t n,
                                                     int32_t w) noexcept
{
    const __m256i w16 = _mm256_set1_epi16(int16_t(w)), zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m256i* p = reinterpret_cast<__m256i*>(d + i * 4);
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        _mm256_storeu_si256(p, blend8(_mm256_loadu_si256(p), _mm256_unpacklo_epi8(sv, zero),
                                      _mm256_unpackhi_epi8(sv, zero), w16));
    }
    return i;
}

__attribute__((target("avx2"))) int32_t blendRowConstAvx2(uint8_t* d, uint32_t s, int32_t n,
                                                          int32_t w) noexcept
{
    const __m256i w16 = _mm256_set1_epi16(int16_t(w)), zero = _mm256_setzero_si256();
    const __m256i sv = _mm256_set1_epi32(int32_t(s));
    const __m256i sl = _mm256_unpacklo_epi8(sv, zero), sh = _mm256_unpackhi_epi8(sv, zero);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        __m256i* p = reinterpret_cast<__m256i*>(d + i * 4);
        _mm256_storeu_si256(p, blend8(_mm256_loadu_si256(p), sl, sh, w16));
    }
    return i;
}

/// d + (((t - d) m) >> k) on red, green and blue; the pad byte stays.
inline void floorBlend(uint8_t* d, const uint8_t* t, int64_t m, int k) noexcept
{
    // The arithmetic shift rounds down, so halves depend on the direction: halfway from 0 to 255
    // adds 127, while halfway from 255 to 0 takes off 128.
    for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(d[c] + ((int64_t(t[c]) - d[c]) * m >> k));
}

/// The rounded blend rule on four bytes with weight w.
inline void roundBlend(uint8_t* d, const uint8_t* s, int32_t w) noexcept
{
    for (int c = 0; c < 4; ++c)
        d[c] = blendByte(d[c], s[c], w);
}

// memcpy permits unaligned addresses. On little-endian x86 byte 0, red, becomes the lowest byte of
// the value.
inline uint32_t load32(const uint8_t* p) noexcept
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(uint8_t* p, uint32_t v) noexcept
{
    std::memcpy(p, &v, 4);
}

void fillRow(uint8_t* d, uint32_t v, int32_t n) noexcept
{
    if (n >= 256)
    {
        // Long fills: string stores write whole cache lines, as memset does.
        if (reinterpret_cast<uintptr_t>(d) & 7)
        {
            // One pixel written first brings a 4-byte aligned row to 8-byte alignment.
            std::memcpy(d, &v, 4);
            d += 4;
            --n;
        }
        void* dst = d;
        // Pixels are stored in pairs of 8 bytes, and an odd last one is written separately: 301
        // pixels from an unaligned start become 1 single and 150 pairs.
        size_t count = size_t(n) / 2;
        const uint64_t pair = uint64_t(v) << 32 | v;
        asm volatile("rep stosq" : "+D"(dst), "+c"(count) : "a"(pair) : "memory");
        if (n & 1) std::memcpy(d + (n - 1) * 4, &v, 4);
        return;
    }
    const __m128i v4 = _mm_set1_epi32(int32_t(v));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), v4);
    for (; i < n; ++i)
        store32(d + i * 4, v);
}

// Ramp that prepareLayerDraw uses when there is no colour or no table; 256 entries of 4 bytes
// cover any byte index.
constexpr uint8_t kWhiteTable[1024] = {
#define QRV_W4 255, 255, 255, 255
#define QRV_W16 QRV_W4, QRV_W4, QRV_W4, QRV_W4
#define QRV_W64 QRV_W16, QRV_W16, QRV_W16, QRV_W16
#define QRV_W256 QRV_W64, QRV_W64, QRV_W64, QRV_W64
    QRV_W256, QRV_W256, QRV_W256, QRV_W256
#undef QRV_W256
#undef QRV_W64
#undef QRV_W16
#undef QRV_W4
};

/// One visible piece of a run: source bytes, destination, pixel count, opacity and ramp.
using SpanRoutine = void (*)(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* table);

// Holds slot 0 of kSpans, so that run kinds 0 to 3 serve as indices directly.
void spanNothing(const uint8_t*, uint8_t*, int32_t, int32_t, const uint8_t*) {}

// Alpha masks, painted in entry 255.
void maskAlphaTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* t)
{
    // 1020 is entry 255 times 4 bytes. Mask value (8 bits) times opacity (15 bits) needs a shift
    // of 23: 128 with 16384 gives a weight of a quarter.
    for (int32_t i = 0; i < n; ++i)
        floorBlend(d + i * 4, t + 1020, int64_t(s[i]) * o, 23);
}
void maskAlphaOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t* t)
{
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t a = s[i];
        uint8_t* p = d + i * 4;
        if (a == 0) continue;
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(p[c] + (((int32_t(t[1020 + c]) - p[c]) * a) >> 8));
    }
}
void maskSolidTranslucent(const uint8_t*, uint8_t* d, int32_t n, int32_t o, const uint8_t* t)
{
    // Mask runs of kinds 2 and 3 carry no bytes, so the source is ignored and one routine serves
    // both.
    for (int32_t i = 0; i < n; ++i)
        floorBlend(d + i * 4, t + 1020, o, 15);
}
void maskSolidOpaque(const uint8_t*, uint8_t* d, int32_t n, int32_t, const uint8_t* t)
{
    fillRow(d, load32(t + 1020), n);
}

// Palette layers: values index the ramp.
void paletteAlphaTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* t)
{
    // Bytes come in pairs, index then alpha. Dropping 8 bits of opacity keeps the product within
    // 15 bits: alpha 128 and o 16384 give 128 x 64 = 8192, a quarter of 32768.
    for (int32_t i = 0; i < n; ++i)
        roundBlend(d + i * 4, t + s[i * 2] * 4, s[i * 2 + 1] * (o >> 8));
}
void paletteAlphaOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t* t)
{
    for (int32_t i = 0; i < n; ++i)
        floorBlend(d + i * 4, t + s[i * 2] * 4, s[i * 2 + 1], 8);
}
void paletteOpaqueTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* t)
{
    for (int32_t i = 0; i < n; ++i)
        roundBlend(d + i * 4, t + s[i] * 4, o);
}
void paletteOpaqueOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t* t)
{
    for (int32_t i = 0; i < n; ++i)
        std::memcpy(d + i * 4, t + s[i] * 4, 4);
}
void paletteValueTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* t)
{
    // One index stands for the whole run, so s does not advance.
    for (int32_t i = 0; i < n; ++i)
        floorBlend(d + i * 4, t + s[0] * 4, o, 15);
}
void paletteValueOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t* t)
{
    fillRow(d, load32(t + s[0] * 4), n);
}

// Colour layers keep their own R,G,B,A.
void colorAlphaTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t*)
{
    for (int32_t i = 0; i < n; ++i)
        roundBlend(d + i * 4, s + i * 4, s[i * 4 + 3] * (o >> 8));
}
void colorAlphaOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    // Times 128 brings alpha to the 15-bit scale; 255 gives 32640, a little under 32768.
    for (int32_t i = 0; i < n; ++i)
        roundBlend(d + i * 4, s + i * 4, s[i * 4 + 3] * 128);
}
void colorOpaqueTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t*)
{
    qrvBlendRow(d, s, n, o);
}
void colorOpaqueOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    std::memcpy(d, s, size_t(n) * 4);
}
void colorValueTranslucent(const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t*)
{
    qrvBlendRowConst(d, load32(s), n, o);
}
void colorValueOpaque(const uint8_t* s, uint8_t* d, int32_t n, int32_t, const uint8_t*)
{
    // Sets the pad byte to 255 whatever alpha the source pixel has, whereas colorOpaqueOpaque
    // copies it.
    fillRow(d, load32(s) | 0xFF000000u, n);
}

/// Span routines by format (1, 2, other), translucency and run kind.
constexpr SpanRoutine kSpans[3][2][4] = {
    {{spanNothing, maskAlphaOpaque, maskSolidOpaque, maskSolidOpaque},
     {spanNothing, maskAlphaTranslucent, maskSolidTranslucent, maskSolidTranslucent}},
    {{spanNothing, paletteAlphaOpaque, paletteOpaqueOpaque, paletteValueOpaque},
     {spanNothing, paletteAlphaTranslucent, paletteOpaqueTranslucent, paletteValueTranslucent}},
    {{spanNothing, colorAlphaOpaque, colorOpaqueOpaque, colorValueOpaque},
     {spanNothing, colorAlphaTranslucent, colorOpaqueTranslucent, colorValueTranslucent}},
};
} // namespace

// Returns the former setting so that a caller can put it back. Asking for AVX2 on a processor
// without it leaves it off.
bool qrvBlendUseAvx2(bool use) noexcept
{
    const bool before = g_avx2;
    g_avx2 = use && __builtin_cpu_supports("avx2");
    return before;
}

int32_t qrvFixedOpacity(double v) noexcept
{
    const double scaled = v * 32768.0;
    // NaN differs from itself and becomes 0, as converting it to an integer is undefined; the
    // clamp to 2^30 guards the conversion of huge values. Opacities above 1 pass through, so
    // callers test for full opacity with >=.
    if (!(scaled == scaled)) return 0;
    const double r = roundHalfAway(scaled);
    return int32_t(std::clamp(r, -1073741824.0, 1073741824.0));
}

// Blends n pixels with the widest code first: with AVX2, 21 pixels take two rounds of 8, one of 4
// and a last pixel byte by byte, all with the same rounding. w has to be below 32768, as a 16-bit
// lane would turn that value into -32768; callers here branch off at kOpacityOpaque first.
void qrvBlendRow(uint8_t* d, const uint8_t* s, int32_t n, int32_t w) noexcept
{
    const __m128i w16 = _mm_set1_epi16(int16_t(w));
    int32_t i = g_avx2 ? blendRowAvx2(d, s, n, w) : 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128i* p = reinterpret_cast<__m128i*>(d + i * 4);
        _mm_storeu_si128(
            p, blend4(_mm_loadu_si128(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4)), w16));
    }
    for (int32_t b = i * 4; b < n * 4; ++b)
        d[b] = blendByte(d[b], s[b], w);
}

void qrvBlendRowConst(uint8_t* d, uint32_t s, int32_t n, int32_t w) noexcept
{
    const __m128i w16 = _mm_set1_epi16(int16_t(w));
    const __m128i s4 = _mm_set1_epi32(int32_t(s));
    int32_t i = g_avx2 ? blendRowConstAvx2(d, s, n, w) : 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128i* p = reinterpret_cast<__m128i*>(d + i * 4);
        _mm_storeu_si128(p, blend4(_mm_loadu_si128(p), s4, w16));
    }
    for (int32_t b = i * 4; b < n * 4; ++b)
        d[b] = blendByte(d[b], int32_t((s >> (8 * (b & 3))) & 255), w);
}

CLinearBitmap::~CLinearBitmap()
{
    if (pixels != nullptr) qrvMemFree(pixels);
}

// Takes ownership without freeing the former block, so resize releases it beforehand. A null block
// forces size 0, and rows are packed with no gap.
void CLinearBitmap::setPixelBlock(uint8_t* block, int32_t w, int32_t h) noexcept
{
    pixels = block;
    width = block != nullptr ? w : 0;
    height = block != nullptr ? h : 0;
    stride = width * 4;
}

CError* CLinearBitmap::resize(int32_t w, int32_t h, bool clear)
{
    // An unchanged size keeps the pixels as they are, even with clear set.
    if (w == width && h == height) return nullptr;
    if (pixels != nullptr) qrvMemFree(pixels);
    setPixelBlock(nullptr, 0, 0);
    // A size of zero or less, or a failed allocation, leaves an empty bitmap and still returns
    // null, so callers have to look at pixels.
    if (w > 0 && h > 0)
    {
        const uint64_t bytes = uint64_t(w) * 4 * uint64_t(h);
        auto* block = static_cast<uint8_t*>(qrvMemAlloc(bytes));
        if (block != nullptr && clear)
        {
            plat::prefaultWritable(block, bytes);
            std::memset(block, 0, bytes);
        }
        setPixelBlock(block, w, h);
    }
    return nullptr;
}

// Fills a rectangle with one table entry, or with white if there is no table or index exceeds 255.
void CLinearBitmap::fillRect(const SRect& rect, const CColor* color, uint32_t index, double opacity)
{
    // One conversion to fixed point: the colour's opacity is a factor, not a second scaling.
    const int32_t o = qrvFixedOpacity(opacity * (color != nullptr ? color->opacity : 1.0));
    if (o < kOpacityMin || rect.w < 1 || rect.h < 1) return;
    const uint8_t* table = color != nullptr ? color->table() : nullptr;
    const uint32_t fill =
        table != nullptr && index <= 255 ? load32(table + index * 4) | 0xFF000000u : 0xFFFFFFFFu;
    // Rectangles of full rows are one run of pixels.
    const bool whole = rect.x == 0 && rect.w == width;
    // Full-width rows follow each other without gaps, so 640 x 10 pixels become one run of 6400
    // and the loop runs once.
    const int32_t rowsAtOnce = whole ? rect.h : 1, runLength = whole ? rect.w * rect.h : rect.w;
    for (int32_t y = 0; y < rect.h; y += rowsAtOnce)
    {
        uint8_t* d = pixelAt(rect.x, rect.y + y);
        if (o >= kOpacityOpaque)
            fillRow(d, fill, runLength);
        else
            qrvBlendRowConst(d, fill, runLength, o);
    }
}

// Flips the chosen bits, pad included, so a second call with the same values restores the pixels.
void CLinearBitmap::xorRect(const SRect& rect, uint8_t pad, uint8_t red, uint8_t green, uint8_t blue)
{
    if (rect.h < 1 || rect.w < 1) return;
    const uint32_t v = uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16 | uint32_t(pad) << 24;
    for (int32_t y = 0; y < rect.h; ++y)
    {
        uint8_t* d = pixelAt(rect.x, rect.y + y);
        for (int32_t i = 0; i < rect.w; ++i)
            store32(d + i * 4, load32(d + i * 4) ^ v);
    }
}

void CLinearBitmap::drawHLine(int32_t x0, int32_t x1, int32_t y, int32_t red, int32_t green, int32_t blue,
                              int32_t o)
{
    if (x1 < x0) return;
    const uint32_t v =
        uint32_t(red & 255) | uint32_t(green & 255) << 8 | uint32_t(blue & 255) << 16 | 0xFF000000u;
    uint8_t* d = pixelAt(x0, y);
    if (o >= kOpacityOpaque)
        fillRow(d, v, x1 - x0 + 1);
    else
        qrvBlendRowConst(d, v, x1 - x0 + 1, o);
}

// Rows lie stride bytes apart, so each pixel is written or blended by itself. y1 belongs to the
// line, as x1 does in drawHLine.
void CLinearBitmap::drawVLine(int32_t x, int32_t y0, int32_t y1, int32_t red, int32_t green, int32_t blue,
                              int32_t o)
{
    if (y1 < y0) return;
    const uint32_t v =
        uint32_t(red & 255) | uint32_t(green & 255) << 8 | uint32_t(blue & 255) << 16 | 0xFF000000u;
    for (int32_t y = y0; y <= y1; ++y)
    {
        uint8_t* d = pixelAt(x, y);
        if (o >= kOpacityOpaque)
            store32(d, v);
        else
            qrvBlendRowConst(d, v, 1, o);
    }
}

void CLinearBitmap::copyFrom(CLinearBitmap& source)
{
    if (source.width != width || source.height != height)
    {
        if (CError* e = resize(source.width, source.height, false))
        {
            qrvFreeError(e);
            return;
        }
        // The copy below writes the whole fresh block.
        if (pixels != nullptr) plat::prefaultWritable(pixels, size_t(height) * size_t(stride));
    }
    if (pixels == nullptr || source.pixels == nullptr) return;
    if (stride == source.stride)
    {
        std::memcpy(pixels, source.pixels, size_t(height) * size_t(stride));
        return;
    }
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixelAt(0, y), source.pixelAt(0, y), size_t(width) * 4);
}

void CLinearBitmap::copyRectFrom(CLinearBitmap& source, const SRect& rect)
{
    // Adopts the source's size first, but then writes just rect; the other pixels of a new block
    // are not set here.
    if (source.width != width || source.height != height)
    {
        if (CError* e = resize(source.width, source.height, false))
        {
            qrvFreeError(e);
            return;
        }
    }
    if (rect.h < 1 || rect.w < 1 || pixels == nullptr) return;
    if (stride == source.stride && rect.w == width && rect.h == height)
    {
        std::memcpy(pixels, source.pixels, size_t(rect.h) * size_t(stride));
        return;
    }
    for (int32_t y = 0; y < rect.h; ++y)
        std::memcpy(pixelAt(rect.x, rect.y + y), source.pixelAt(rect.x, rect.y + y), size_t(rect.w) * 4);
}

// rect is in source coordinates and offset moves it onto this bitmap. Clipping is against this
// bitmap alone, so what remains of rect has to lie within the source.
void CLinearBitmap::blitRect(const CLinearBitmap& source, const SOffset& offset, const SRect& rect)
{
    int32_t left = offset.dx + rect.x, top = offset.dy + rect.y, w = rect.w, h = rect.h;
    int32_t sx = rect.x, sy = rect.y;
    // Cutting on the left moves the source start too: left -5 and w 20 become left 0 and w 15,
    // with sx 5 further right. A width of 5 or less would be gone entirely.
    if (left < 0)
    {
        if (w <= -left) return;
        w += left;
        sx -= left;
        left = 0;
    }
    if (left + w > width) w = width - left;
    if (top < 0)
    {
        if (h <= -top) return;
        h += top;
        sy -= top;
        top = 0;
    }
    if (top + h > height) h = height - top;
    if (w <= 0 || h <= 0) return;
    for (int32_t y = 0; y < h; ++y)
        std::memmove(pixelAt(left, top + y), source.pixelAt(sx, sy + y), size_t(w) * 4);
}

void CLinearBitmap::blendRectFrom(CLinearBitmap& source, const SRect& rect, double opacity)
{
    if (rect.w < 1 || source.width != width || source.height != height) return;
    const int32_t o = qrvFixedOpacity(opacity);
    if (o < kOpacityMin) return;
    if (o >= kOpacityOpaque)
    {
        copyRectFrom(source, rect);
        return;
    }
    if (rect.x == 0 && rect.w == width && stride == source.stride)
    {
        qrvBlendRow(pixelAt(0, rect.y), source.pixelAt(0, rect.y), rect.w * rect.h, o);
        return;
    }
    for (int32_t y = 0; y < rect.h; ++y)
        qrvBlendRow(pixelAt(rect.x, rect.y + y), source.pixelAt(rect.x, rect.y + y), rect.w, o);
}

void CLinearBitmap::blendFrom(CLinearBitmap& source, double opacity)
{
    if (width < 1 || source.width != width || source.height != height) return;
    const int32_t o = qrvFixedOpacity(opacity);
    if (o < kOpacityMin) return;
    if (o >= kOpacityOpaque)
    {
        copyFrom(source);
        return;
    }
    // One run over the whole bitmap relies on the gapless rows that setPixelBlock lays out.
    qrvBlendRow(pixels, source.pixels, width * height, o);
}

void CLinearBitmap::brighten()
{
    const int64_t n = int64_t(stride) * height;
    // The limit prevents wrap-around: 239 becomes 255, while 240 and above stay. The pad byte is
    // treated alike.
    for (int64_t i = 0; i < n; ++i)
        if (pixels[i] < 240) pixels[i] = uint8_t(pixels[i] + 16);
}

void CLinearBitmap::prepareLayerDraw(SLayerDraw& r, const CImageLayerData& layer, const CColor* color,
                                     bool absolute, double opacity)
{
    const double o = absolute || color == nullptr ? opacity : opacity * color->opacity;
    // Set before the checks, so that drawLayer skips a refused layer.
    r.opacity = 0;
    if (!(o >= 0.005)) return;
    // Raw rows are never drawn: only run-length rows have the layout the walk below reads.
    if (layer.width <= 0 || layer.height <= 0 || layer.isEncoded != 1) return;
    if (layer.pixelFormat != 1 && layer.pixelFormat != 2 && layer.pixelFormat != 4) return;
    r.width = layer.width;
    r.height = layer.height;
    r.x = layer.offsetX;
    r.y = layer.offsetY;
    r.format = layer.pixelFormat;
    r.colorTable = color != nullptr && color->table() != nullptr ? color->table() : kWhiteTable;
    // Layer and table are referenced, not copied, so both have to outlive the drawing.
    r.layer = &layer;
    // Opacity above 1 is capped, since the span routines multiply it by alpha and the weight has
    // to stay in range.
    r.opacity = std::min(qrvFixedOpacity(o), kOpacityOne);
    r.translucent = r.opacity < kOpacityOpaque;
}

namespace
{
/// The span of one run, with the routine fixed at compile time so that it is inlined.
template <int FI, int TI>
inline void drawSpan(int32_t kind, const uint8_t* s, uint8_t* d, int32_t n, int32_t o, const uint8_t* table)
{
    switch (kind)
    {
    case 1:
        kSpans[FI][TI][1](s, d, n, o, table);
        break;
    case 2:
        kSpans[FI][TI][2](s, d, n, o, table);
        break;
    case 3:
        kSpans[FI][TI][3](s, d, n, o, table);
        break;
    default:
        break;
    }
}

// left and top place the whole layer on the canvas and may be outside the clip; x0 to x1 and y0 to
// y1 bound the visible part, upper ends excluded.
struct SVisible
{
    int32_t left, top, x0, x1, y0, y1;
};

// Decodes each visible row from its beginning, as a run header cannot be found from the middle.
// Runs left of x0 are passed over, then runs are drawn until the visible width is used up.
template <int FI, int TI> void drawRows(CLinearBitmap& canvas, const SLayerDraw& r, const SVisible& v)
{
    constexpr int32_t format = FI == 0 ? 1 : FI == 1 ? 2 : 4;
    // Bytes per pixel in a run of kind 2, and the size of the single value of kind 3: 0 for masks,
    // 1 for palettes, 4 for colours.
    constexpr int32_t opaque = format == 4 ? 4 : format - 1;
    const uint8_t* rows = r.layer->rows();
    const uint8_t* table = r.colorTable;
    const int32_t o = r.opacity;
    for (int32_t row = v.y0 - v.top; row < v.y1 - v.top; ++row)
    {
        // A table of 4-byte offsets, counted from rows, begins at byte 2; 0 means that the row has
        // nothing to draw.
        const uint32_t offset = load32(rows + 2 + 4 * row);
        if (offset == 0) continue;
        const uint8_t* p = rows + offset;
        uint8_t* d = canvas.pixelAt(v.x0, v.top + row);
        int32_t skip = v.x0 - v.left, remaining = v.x1 - v.x0;
        int32_t length, kind;
        auto header = [&p, &length, &kind]
        {
            // Bits 0 and 1 hold the kind, bit 2 announces a second byte, and the rest is the
            // length. 0x52 is kind 2 with 10 pixels; 0x25 followed by 0x03 makes 0x0325, kind 1
            // with 100 pixels.
            uint32_t code = *p++;
            if (code & 4) code |= uint32_t(*p++) << 8;
            length = int32_t(code >> 3);
            kind = int32_t(code & 3);
        };
        // Kind 3 counts as 0 here, as its value is stored once and is added separately when the
        // run is left.
        auto payload = [&](int32_t n) { return kind == 1 ? n * format : kind == 2 ? n * opaque : 0; };
        header();
        while (skip > 0)
        {
            if (skip >= length)
            {
                p += payload(length) + (kind == 3 ? opaque : 0);
                skip -= length;
                header();
            }
            else
            {
                // Starts inside the run. For kind 3, p stays on the value, which the rest of the
                // run still needs. Skipping 25 over runs of 10 and 40 leaves 25 pixels of the
                // second.
                p += payload(skip);
                length -= skip;
                skip = 0;
            }
        }
        for (;;)
        {
            if (remaining <= length)
            {
                // Ends before another header is read, since the row may have none left. The runs
                // have to cover the visible width, as nothing else stops the loop.
                drawSpan<FI, TI>(kind, p, d, remaining, o, table);
                break;
            }
            drawSpan<FI, TI>(kind, p, d, length, o, table);
            p += payload(length) + (kind == 3 ? opaque : 0);
            d += int64_t(length) * 4;
            remaining -= length;
            header();
        }
    }
}
} // namespace

// Draws a prepared layer at x, y plus the layer's own offset. Writing is limited by clip alone, so
// clip has to lie within the canvas.
void CLinearBitmap::drawLayer(const SLayerDraw& r, int32_t x, int32_t y, const SRect& clip)
{
    if (r.opacity <= 0 || r.layer == nullptr) return;
    SVisible v;
    v.left = x + r.x;
    v.top = y + r.y;
    v.x0 = std::max(clip.x, v.left);
    v.x1 = std::min(v.left + r.width, clip.x + clip.w);
    v.y0 = std::max(clip.y, v.top);
    v.y1 = std::min(v.top + r.height, clip.y + clip.h);
    if (v.x1 <= v.x0 || v.y1 <= v.y0) return;
    const int fi = r.format == 1 ? 0 : r.format == 2 ? 1 : 2;
    // Folds format and translucency into one of six instances, so that neither is tested per run.
    switch (fi * 2 + (r.translucent ? 1 : 0))
    {
    case 0:
        drawRows<0, 0>(*this, r, v);
        break;
    case 1:
        drawRows<0, 1>(*this, r, v);
        break;
    case 2:
        drawRows<1, 0>(*this, r, v);
        break;
    case 3:
        drawRows<1, 1>(*this, r, v);
        break;
    case 4:
        drawRows<2, 0>(*this, r, v);
        break;
    default:
        drawRows<2, 1>(*this, r, v);
        break;
    }
}

} // namespace qrv
