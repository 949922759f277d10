#pragma once
// Platform bitmaps: pixel blocks of canvases that a surface (an X11 drawable, or a headless
// framebuffer) can show with a plain copy.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qrv::plat
{

/// Pixels in R,G,B,pad order, rows of width x 4 bytes, made by a surface for showing on it.
/// Main thread; render workers write the pixels while the paint handler waits.
class CBitmap
{
public:
    virtual ~CBitmap() = default;
    uint8_t* pixels() const noexcept { return m_pixels; }
    int32_t width() const noexcept { return m_width; }
    int32_t height() const noexcept { return m_height; }

protected:
    uint8_t* m_pixels = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

/// Where canvases are shown. Main thread only.
class CSurface
{
public:
    virtual ~CSurface() = default;
    /// A bitmap of width x height (both positive) for this surface, or null with the reason in error.
    virtual std::unique_ptr<CBitmap> createBitmap(int32_t width, int32_t height, std::string& error) = 0;
    /// Copies the bitmap's rectangle (sx, sy, w, h) to (dx, dy) of the surface, 1:1. The rectangle
    /// is cut to the bitmap; bitmaps of another surface kind are ignored.
    virtual void show(CBitmap& bitmap, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx,
                      int32_t dy) = 0;
};

/// A surface in memory: one framebuffer per window, which tests read.
class CHeadlessSurface : public CSurface
{
public:
    CHeadlessSurface(int32_t width, int32_t height);
    std::unique_ptr<CBitmap> createBitmap(int32_t width, int32_t height, std::string& error) override;
    void show(CBitmap& bitmap, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) override;

    int32_t width() const noexcept { return m_width; }
    int32_t height() const noexcept { return m_height; }
    /// R,G,B,pad pixels of the framebuffer.
    std::vector<uint8_t>& framebuffer() noexcept { return m_framebuffer; }
    /// Number of show calls that copied something.
    int32_t copies = 0;

private:
    int32_t m_width;
    int32_t m_height;
    std::vector<uint8_t> m_framebuffer;
};

/// A surface over an X11 drawable (a window or a pixmap) on an open display. Bitmaps are XImages
/// (MIT-SHM when the server offers it and the attach succeeds, else XPutImage); pixels are swapped
/// into the visual's order inside the copied rectangle only, and not at all when the orders agree.
/// Null with the reason in error when the drawable's visual is not a 32-bit true-colour one.
std::unique_ptr<CSurface> createX11Surface(void* display, unsigned long drawable, bool allowShm,
                                           std::string& error);
/// The same over a window whose visual (a Visual*) and depth the caller knows already: asks the
/// server nothing.
std::unique_ptr<CSurface> createX11Surface(void* display, unsigned long drawable, void* visual, int depth,
                                           bool allowShm, std::string& error);
/// Whether bitmaps of an X11 surface use shared memory (false for any other surface).
bool x11BitmapUsesShm(const CBitmap& bitmap);

/// Bytes of the pixels of a width x height bitmap.
constexpr uint64_t pixelBytes(int32_t width, int32_t height) noexcept
{
    return uint64_t(uint32_t(width)) * uint64_t(uint32_t(height)) * 4;
}

/// Writes n R,G,B,pad pixels as 32-bit values with each channel shifted to its mask's lowest bit.
void swapPixels(const uint8_t* source, uint8_t* destination, int32_t n, uint32_t redMask, uint32_t greenMask,
                uint32_t blueMask) noexcept;

} // namespace qrv::plat
