/*
 * Lets a canvas draw straight into the memory of a platform bitmap and shows parts of it on a
 * surface. resize makes the bitmap and points the canvas's pixel block at it, drawing then changes
 * those pixels, and draw hands the surface the part that a clip rectangle touches. The bitmap owns
 * the pixels, so both are replaced or dropped together.
 */
#include "Other/CLinearBitmapDC.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Core/CString.h"
#include "Platform/PlatPages.h"

namespace qrv
{
namespace
{
constexpr const char* kLinearBitmapDCSource = "Other/CLinearBitmapDC";

// Rounds down to a multiple of g for negative v too, where % leaves a remainder of zero or less:
// -3 with g 8 has m = -3, and -3 - 5 = -8.
int32_t floorTo(int32_t v, int32_t g) noexcept
{
    const int32_t m = v % g;
    return v - (m < 0 ? m + g : m);
}
} // namespace

SRect qrvWidenToGranule(const SRect& clip, const SRect& canvas, int32_t granule) noexcept
{
    const int32_t l = std::max(clip.x, canvas.x), t = std::max(clip.y, canvas.y);
    const int32_t r = std::min(clip.x + clip.w, canvas.x + canvas.w);
    const int32_t b = std::min(clip.y + clip.h, canvas.y + canvas.h);
    if (r <= l || b <= t) return {};
    const int32_t g = granule < 1 ? 1 : granule;
    const int32_t left = floorTo(l, g), top = floorTo(t, g);
    // Adding g - 1 turns rounding down into rounding up: with g 8, pixels 5 to 11 give left 0 and
    // right 18 rounded down to 16. The result may reach past the canvas.
    const int32_t right = floorTo(r + g - 1, g), bottom = floorTo(b + g - 1, g);
    return {left, top, right - left, bottom - top};
}

CLinearBitmapDC::~CLinearBitmapDC()
{
    release();
}

void CLinearBitmapDC::release() noexcept
{
    m_bitmap.reset();
    // The pixels belong to the bitmap: the canvas must not return them to the pools.
    setPixelBlock(nullptr, 0, 0);
}

CError* CLinearBitmapDC::resize(int32_t width, int32_t height, bool clear)
{
    // An unchanged size keeps the bitmap and its pixels, even with clear set.
    if (width == this->width && height == this->height) return nullptr;
    release();
    if (width <= 0 || height <= 0) return nullptr;
    std::string reason;
    plat::CHeadlessSurface memoryOnly(0, 0);
    plat::CSurface* maker = m_surface != nullptr ? m_surface : &memoryOnly;
    m_bitmap = maker->createBitmap(width, height, reason);
    if (m_bitmap == nullptr)
    {
        CString why;
        qrvStringFromUtf8(why, reason.c_str());
        return qrvMakeError(
            nullptr, kLinearBitmapDCSource, __LINE__, qrvEmptyString,
            "@qrvstr_CLinearBitmapDC_resize_NoImage Unable to create the platform image of %1 x "
            "%2 pixels (%3).",
            qrvStringFromInt(width), qrvStringFromInt(height), why);
    }
    setPixelBlock(m_bitmap->pixels(), width, height);
    if (clear)
    {
        plat::prefaultWritable(pixels, size_t(stride) * size_t(height));
        std::memset(pixels, 0, size_t(stride) * size_t(height));
    }
    return nullptr;
}

void CLinearBitmapDC::draw(plat::CSurface* surface, const SRect& clip)
{
    const SRect r = qrvWidenToGranule(clip, {x, y, w, h}, granule);
    if (r.w <= 0 || m_bitmap == nullptr || surface == nullptr) return;
    surface->show(*m_bitmap, r.x - x, r.y - y, r.w, r.h, r.x, r.y);
}

} // namespace qrv
