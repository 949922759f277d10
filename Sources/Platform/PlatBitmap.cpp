/*
 * Allocates pixel blocks for canvases, copies clipped rectangles of them into an in-memory
 * framebuffer, and reorders R,G,B pixels for channel masks given by the caller. createBitmap draws
 * on the kept-allocation cache and the bitmap returns its block there when destroyed, so a closed
 * canvas can supply the next one of the same rounded size. show copies bytes unchanged and does
 * not go through swapPixels, which picks a vector path from a CPU check made once.
 */
#include "Platform/PlatBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "Platform/PlatBlockCache.h"
#include "Platform/PlatPages.h"

namespace qrv::plat
{
namespace
{
// Owns its pixels, which must come from allocKeptBuffer: the destructor recomputes the byte count
// from width and height, and it has to equal the count that was asked for.
class CMemoryBitmap : public CBitmap
{
public:
    CMemoryBitmap(uint8_t* pixels, int32_t w, int32_t h) noexcept
    {
        m_pixels = pixels;
        m_width = w;
        m_height = h;
    }
    ~CMemoryBitmap() override { freeKeptBuffer(m_pixels, pixelBytes(m_width, m_height)); }
};

// __builtin_ctz is undefined for 0, hence the guard. A mask of 0xFF0000 gives 16.
int lowestBit(uint32_t mask) noexcept
{
    return mask == 0 ? 0 : __builtin_ctz(mask);
}

const bool g_avx2 = __builtin_cpu_supports("avx2");

/// Byte shuffle of 8 pixels per step when every channel sits on a byte boundary.
__attribute__((target("avx2"))) int32_t shuffleAvx2(const uint8_t* source, uint8_t* destination, int32_t n,
                                                    int rs, int gs, int bs) noexcept
{
    // Source byte of each destination byte of one pixel; 0x80 (or more) clears the byte.
    uint32_t pattern = 0;
    for (int k = 0; k < 4; ++k)
    {
        // Red at 16, green at 8 and blue at 0 pick 2, 1, 0 and 0x80 for k = 0 to 3, so pattern
        // becomes 0x80000102.
        const uint32_t from = rs == 8 * k ? 0 : gs == 8 * k ? 1 : bs == 8 * k ? 2 : 0x80;
        pattern |= from << (8 * k);
    }
    // The shuffle indexes within each 128-bit half, so the pixel offsets 0, 4, 8, 12 repeat. A
    // clearing byte survives the addition: 0x80 + 12 is 0x8C, whose top bit is still set.
    const __m256i offsets = _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0,
                                             4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    const __m256i c = _mm256_add_epi8(_mm256_set1_epi32(int32_t(pattern)), offsets);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(destination + i * 4),
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4)), c));
    // The count of pixels done, a multiple of 8; the caller's loops finish the rest.
    return i;
}
} // namespace

void swapPixels(const uint8_t* source, uint8_t* destination, int32_t n, uint32_t redMask, uint32_t greenMask,
                uint32_t blueMask) noexcept
{
    const int rs = lowestBit(redMask), gs = lowestBit(greenMask), bs = lowestBit(blueMask);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i rc = _mm_cvtsi32_si128(rs), gc = _mm_cvtsi32_si128(gs), bc = _mm_cvtsi32_si128(bs);
    // A byte shuffle can only move whole bytes, so masks such as 10-bit channels take the shifting
    // loops below.
    const bool bytes = rs % 8 == 0 && gs % 8 == 0 && bs % 8 == 0 && rs < 32 && gs < 32 && bs < 32;
    int32_t i = g_avx2 && bytes ? shuffleAvx2(source, destination, n, rs, gs, bs) : 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        const __m128i r = _mm_sll_epi32(_mm_and_si128(p, byte), rc);
        const __m128i g = _mm_sll_epi32(_mm_and_si128(_mm_srli_epi32(p, 8), byte), gc);
        const __m128i b = _mm_sll_epi32(_mm_and_si128(_mm_srli_epi32(p, 16), byte), bc);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i * 4),
                         _mm_or_si128(_mm_or_si128(r, g), b));
    }
    for (; i < n; ++i)
    {
        const uint8_t* s = source + i * 4;
        const uint32_t v = uint32_t(s[0]) << rs | uint32_t(s[1]) << gs | uint32_t(s[2]) << bs;
        std::memcpy(destination + i * 4, &v, 4);
    }
}

// The framebuffer is sized from the clamped members, which works because they are declared before
// it. A negative size gives an empty framebuffer.
CHeadlessSurface::CHeadlessSurface(int32_t width, int32_t height)
    : m_width(std::max(width, 0)), m_height(std::max(height, 0)),
      m_framebuffer(size_t(m_width) * size_t(m_height) * 4, 0)
{
}

std::unique_ptr<CBitmap> CHeadlessSurface::createBitmap(int32_t width, int32_t height, std::string& error)
{
    bool fromSystem = false;
    auto* pixels = static_cast<uint8_t*>(allocKeptBuffer(pixelBytes(width, height), &fromSystem));
    if (pixels == nullptr)
    {
        error = "out of memory";
        return nullptr;
    }
    // A canvas is written whole; kept memory is mapped already.
    if (fromSystem) prefaultWritable(pixels, size_t(pixelBytes(width, height)));
    return std::make_unique<CMemoryBitmap>(pixels, width, height);
}

void CHeadlessSurface::show(CBitmap& bitmap, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                            int32_t dy)
{
    // Cut to the bitmap, then to the framebuffer.
    const int32_t x0 = std::max({sx, 0, sx - dx}), y0 = std::max({sy, 0, sy - dy});
    // The sx - dx bound above keeps the target from going negative: sx 10 with dx -4 starts at
    // column 14, which lands on column 0. The third bound here does the same for the right edge.
    const int32_t x1 = std::min({sx + w, bitmap.width(), sx + m_width - dx});
    const int32_t y1 = std::min({sy + h, bitmap.height(), sy + m_height - dy});
    if (x1 <= x0 || y1 <= y0) return;
    for (int32_t y = y0; y < y1; ++y)
        std::memcpy(&m_framebuffer[(size_t(y - sy + dy) * size_t(m_width) + size_t(x0 - sx + dx)) * 4],
                    bitmap.pixels() + (int64_t(y) * bitmap.width() + x0) * 4, size_t(x1 - x0) * 4);
    ++copies;
}

} // namespace qrv::plat
