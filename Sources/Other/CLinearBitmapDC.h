#pragma once
// The screen bridge: a canvas whose pixels belong to a platform bitmap that a surface shows.
#include <cstdint>
#include <memory>

#include "Other/CLinearBitmap.h"
#include "Platform/PlatBitmap.h"

namespace qrv
{

/// A sector's canvas: its pixel block is a platform bitmap made by the window's surface (a plain
/// memory bitmap while it has none), and `draw` copies the granule-widened part of a clip rectangle
/// to a surface at its window position (1:1, no y flip). resize, release and draw run on the main
/// thread; render workers draw into the pixels while the paint handler waits.
class CLinearBitmapDC : public CLinearBitmap
{
public:
    CLinearBitmapDC() noexcept = default;
    ~CLinearBitmapDC() override;

    /// Recreates the platform bitmap for a size (clear is ignored). An error record when the platform
    /// cannot make the image; the canvas is then empty.
    CError* resize(int32_t width, int32_t height, bool clear) override;
    /// Drops the bitmap and empties the canvas.
    void release() noexcept;
    /// Copies the widened part of clip (window pixels) that this canvas covers to the surface.
    void draw(plat::CSurface* surface, const SRect& clip);

    /// The surface that makes this canvas's bitmaps; takes effect at the next size change.
    void setSurface(plat::CSurface* surface) noexcept { m_surface = surface; }
    plat::CSurface* surface() const noexcept { return m_surface; }
    const plat::CBitmap* bitmap() const noexcept { return m_bitmap.get(); }

    double scale = 1.0;
    int32_t granule = 1;
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;

private:
    plat::CSurface* m_surface = nullptr;
    std::unique_ptr<plat::CBitmap> m_bitmap;
};

/// The rectangle that draw copies for a clip: the intersection with (x, y, w, h) widened outwards
/// to multiples of the granule; empty (w = 0) when they do not meet.
SRect qrvWidenToGranule(const SRect& clip, const SRect& canvas, int32_t granule) noexcept;

} // namespace qrv
