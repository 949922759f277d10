#pragma once
// The 32-bit raster canvas the editor draws on, and the drawing of run-length image layers into it.
#include <cstdint>

#include "Core/CError.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CColor;
class CImageLayerData;

/// A rectangle in pixels: top-left corner and size.
struct SRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

/// A displacement in pixels.
struct SOffset
{
    int32_t dx = 0;
    int32_t dy = 0;
};

/// Fixed-point opacity: 32768 is 1.0.
constexpr int32_t kOpacityOne = 32768;
/// Below this nothing is drawn (just under 1/255).
constexpr int32_t kOpacityMin = 129;
/// At and above this the opaque paths write source values without blending (255 x 128).
constexpr int32_t kOpacityOpaque = 32640;

/// v x 32768 rounded half away from zero; NaN gives 0 and the result is limited to +-2^30.
int32_t qrvFixedOpacity(double v) noexcept;

/// A prepared layer draw: filled once per frame, drawn into every sector the layer touches. The
/// pending fields are the window's deferred request, which it later prepares for the scaled variant.
struct SLayerDraw
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t x = 0;
    int32_t y = 0;
    const uint8_t* colorTable = nullptr;
    const CImageLayerData* layer = nullptr;
    int32_t format = 0;
    int32_t opacity = 0;
    double pendingOpacity = 0.0;
    const CColor* pendingColor = nullptr;
    bool pendingIsOpacityAbsolute = false;
    bool translucent = false;
    SLayerDraw* next = nullptr;
};

/// A canvas of R,G,B,pad pixels in rows of width x 4 bytes, allocated from the pools. No operation
/// clips except blitRect and drawLayer (to its clip rectangle): callers pass coordinates inside.
/// No lock: whoever draws into a canvas is its only user at that time (render workers get whole
/// sectors).
class CLinearBitmap : public CQrvMemAllocator
{
public:
    CLinearBitmap() noexcept = default;
    CLinearBitmap(const CLinearBitmap&) = delete;
    CLinearBitmap& operator=(const CLinearBitmap&) = delete;
    ~CLinearBitmap() override;

    /// Takes a new pixel block of width x height (zeroed when clear is set); the same size keeps the
    /// pixels. The plain canvas never fails.
    virtual CError* resize(int32_t width, int32_t height, bool clear);

    void fillRect(const SRect& rect, const CColor* color, uint32_t index, double opacity);
    void xorRect(const SRect& rect, uint8_t pad, uint8_t red, uint8_t green, uint8_t blue);
    void drawHLine(int32_t x0, int32_t x1, int32_t y, int32_t red, int32_t green, int32_t blue,
                   int32_t opacity);
    void drawVLine(int32_t x, int32_t y0, int32_t y1, int32_t red, int32_t green, int32_t blue,
                   int32_t opacity);
    void copyFrom(CLinearBitmap& source);
    void copyRectFrom(CLinearBitmap& source, const SRect& rect);
    /// Copies a source rectangle to the rectangle moved by offset, clipped to this canvas.
    void blitRect(const CLinearBitmap& source, const SOffset& offset, const SRect& rect);
    void blendRectFrom(CLinearBitmap& source, const SRect& rect, double opacity);
    void blendFrom(CLinearBitmap& source, double opacity);
    /// Every byte below 240 grows by 16.
    void brighten();

    /// Fills a draw record; does not touch any canvas. A colour without table draws white.
    static void prepareLayerDraw(SLayerDraw& record, const CImageLayerData& layer, const CColor* color,
                                 bool absolute, double opacity);
    /// Draws the record's layer with its corner at (x + record.x, y + record.y), limited to clip,
    /// which must lie inside the canvas.
    void drawLayer(const SLayerDraw& record, int32_t x, int32_t y, const SRect& clip);

    uint8_t* pixelAt(int32_t x, int32_t y) noexcept { return pixels + int64_t(y) * stride + int64_t(x) * 4; }
    const uint8_t* pixelAt(int32_t x, int32_t y) const noexcept
    {
        return pixels + int64_t(y) * stride + int64_t(x) * 4;
    }

    uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;

protected:
    void setPixelBlock(uint8_t* block, int32_t w, int32_t h) noexcept;
};

/// The blend rule on n pixels: each byte d moves towards s by ((s - d) w + 16384) >> 15, w 0..32767.
void qrvBlendRow(uint8_t* d, const uint8_t* s, int32_t n, int32_t w) noexcept;
/// The same towards one pixel value.
void qrvBlendRowConst(uint8_t* d, uint32_t s, int32_t n, int32_t w) noexcept;
/// Chooses the AVX2 loops (when the processor has them) or the SSE2 ones; returns the previous
/// choice. For tests, before any drawing thread runs.
bool qrvBlendUseAvx2(bool use) noexcept;

} // namespace qrv
