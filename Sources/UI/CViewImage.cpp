// The image operations of CView: selecting an image of the view's set, collecting its layers as
// draw records, drawing them (also tiled), aligning and measuring.
#include <cmath>

#include "Core/CLog.h"
#include "Core/MathHelpers.h"
#include "Other/CImageSet.h"
#include "UI/CView.h"
#include "UI/CViewColorTable.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{
namespace
{

/// trunc(scale / layer scale x (origin + extent)), limited to the int range. The layer's scale is
/// its pixels per logical unit, so a layer stored at 2.0 spans half its pixel count in units.
int32_t layerExtent(double scale, const CImageLayer& layer, int32_t origin, int32_t extent)
{
    // A layer scale of zero or less counts as 1. Adding the origin measures from the image's zero
    // point to the layer's far edge: window scale 1.5, layer scale 2, origin 4 and extent 100 give
    // 1.5 * 0.5 * 104 = 78.
    const double perUnit = layer.scale > 0.0 ? 1.0 / layer.scale : 1.0;
    const double v = std::trunc(scale * perUnit * (double(origin) + double(extent)));
    // The negated test also catches NaN, whose conversion to int32_t would be undefined.
    if (!(v > -2147483648.0)) return 0;
    return v > 2147483647.0 ? 2147483647 : int32_t(v);
}

/// Whole-image steps that put the first tile at or left of the edge; the columns start there.
int64_t firstTile(int64_t p, int64_t edge, int64_t size)
{
    // The result lies between edge - size + 1 and edge. With edge 0 and size 10, both -25 and 25
    // become -5. Size must be positive, as it divides.
    if (p < edge) return p + (edge - p) / size * size;
    if (p > edge) return p - (p - edge + size - 1) / size * size;
    return p;
}

} // namespace

/// The image an operation addresses: with useRange the first image of the from state's range
/// (else of "image-set-range") plus index, without it the index itself.
static CImage* selectImage(CView& view, int32_t index, bool useRange)
{
    CImageSet* set = view.imageSet();
    if (set == nullptr) return nullptr;
    int64_t number = index;
    if (useRange)
    {
        const SViewStateData* data = view.stateData();
        const CString& range = data != nullptr && !data->from.imageSetRange.isEmpty()
                                   ? data->from.imageSetRange
                                   : view.getAttrString("image-set-range");
        // With a range that starts at image 12, index 2 selects image 14. The sum is 64-bit so
        // that a large index does not wrap before the bounds test.
        number += set->getRangeStart(range);
    }
    if (number < 0 || number >= set->images.count()) return nullptr;
    return set->getImage(int32_t(number));
}

void CView::prepareImage(SImageDraw& d, int32_t index, bool useRange, bool ignoreRampOpacity,
                         const CColor* firstRamp, double opacity)
{
    CImage* image = selectImage(*this, index, useRange);
    if (image == nullptr)
    {
        d.count = 0;
        return;
    }
    const int32_t count = image->layers.count();
    // The array grows but is not shrunk here, so entries past count may be left from a larger
    // image; count tells drawImage where to stop.
    if (d.layers.count() < count && !d.layers.setCount(count))
    {
        d.count = 0;
        return;
    }
    d.count = count;
    if (count == 0) return;
    const CColor* disabled = nullptr;
    if (m_drawnDisabled && m_colorTable != nullptr)
    {
        m_colorTable->update();
        disabled = m_colorTable->firstDisabled;
    }
    for (int32_t j = 0; j < count; ++j)
    {
        CImageLayer& layer = *image->layers[j];
        // The caller's ramp for layer 0 comes first, then the disabled ramp, then the ramp of the
        // layer's colour slot in the current state. getColor can rebuild the table, so this step
        // belongs on the main thread, ahead of drawing.
        const CColor* ramp;
        if (j == 0 && firstRamp != nullptr)
            ramp = firstRamp;
        else if (disabled != nullptr)
            ramp = disabled;
        else
            ramp = m_colorTable != nullptr ? m_colorTable->getColor(layer.colorSlot) : nullptr;
        // A given first-layer ramp stays even on a disabled view (its other layers turn grey).
        if (j == 0 && firstRamp != nullptr)
            fillLayerDraw(d.layers[j], layer, ramp, ignoreRampOpacity, opacity);
        else
            addLayerDraw(d.layers[j], layer, ramp, false, ignoreRampOpacity, opacity);
    }
    const CImageLayer& first = *image->layers[0];
    const double s = windowScale();
    d.width = layerExtent(s, first, first.offsetX, first.width);
    d.height = layerExtent(s, first, first.offsetY, first.height);
}

void CView::addLayerDraw(SLayerDraw*& slot, CImageLayer& layer, const CColor* ramp, bool useSecondDisabled,
                         bool ignoreRampOpacity, double opacity)
{
    fillLayerDraw(slot, layer, drawnRamp(ramp, useSecondDisabled), ignoreRampOpacity, opacity);
}

const CColor* CView::drawnRamp(const CColor* ramp, bool useSecondDisabled)
{
    if (!m_drawnDisabled || m_colorTable == nullptr) return ramp;
    m_colorTable->update();
    return useSecondDisabled ? m_colorTable->secondDisabled : m_colorTable->firstDisabled;
}

void CView::fillLayerDraw(SLayerDraw*& slot, CImageLayer& layer, const CColor* ramp, bool ignoreRampOpacity,
                          double opacity)
{
    // The slot is overwritten on each call, so no record of an earlier preparation stays in it.
    // When no record is obtained it is null, and drawImage passes over that layer.
    slot = m_windowSharedData != nullptr ? m_windowSharedData->takeLayerDraw() : nullptr;
    if (slot == nullptr) return;
    m_windowSharedData->prepareLayerDraw(slot, &layer, ramp, ignoreRampOpacity,
                                         opacity * effectiveDrawOpacity(), windowScale());
}

void CView::drawImage(SSectorDrawContext& c, const SImageDraw& d, SPointI p, int32_t index, bool tileX,
                      bool tileY)
{
    if (d.count <= 0 || c.target == nullptr) return;
    SRect clip = c.clip;
    // Index 1 keeps the context's clip as it is; another index narrows it to that region, and
    // nothing is drawn if the region is absent or the clipping fails.
    if (index != 1)
    {
        const SViewRegion* r = region(index);
        if (r == nullptr || !qrvClipRectToSector(*r, c, clip)) return;
    }
    if (clip.w < 1 || clip.h < 1) return;
    const int32_t n = d.count < d.layers.count() ? d.count : d.layers.count();
    // Draws one copy of the image, layer 0 first. Positions stay 64-bit until the sector origin is
    // subtracted, since stepping by tiles may pass the int range.
    auto drawAll = [&](int64_t x, int64_t y)
    {
        for (int32_t j = 0; j < n; ++j)
            if (const SLayerDraw* record = d.layers[j])
                c.target->drawLayer(*record, int32_t(x - c.originX), int32_t(y - c.originY), clip);
    };
    if (!tileX && !tileY)
    {
        drawAll(p.x, p.y);
        return;
    }
    // A step of zero would divide by zero in firstTile, and one of zero or less would keep the
    // loops from ending.
    if (d.width <= 0 || d.height <= 0) return;
    const int64_t x0 = tileX ? firstTile(p.x, c.originX, d.width) : p.x;
    const int64_t y0 = tileY ? firstTile(p.y, c.originY, d.height) : p.y;
    const int64_t right = int64_t(c.originX) + c.sectorWidth, bottom = int64_t(c.originY) + c.sectorHeight;
    // For a sector from 256 to 512, width 100 and p.x 0, the columns start at 200, 300, 400 and
    // 500. An axis that is not tiled runs once at p and leaves the cutting to the clip.
    for (int64_t y = y0;; y += d.height)
    {
        if (tileY && y >= bottom) break;
        for (int64_t x = x0;; x += d.width)
        {
            if (tileX && x >= right) break;
            drawAll(x, y);
            if (!tileX) break;
        }
        if (!tileY) break;
    }
}

void CView::getAlignedImageCoords(int32_t index, bool useRange, int32_t alignH, int32_t alignV,
                                  int32_t regionIndex, SPointI& point)
{
    if (regionIndex == 0) qrvLogWithContext("getAlignedImageCoords CLIP 0", getFullName());
    CImage* image = selectImage(*this, index, useRange);
    const SViewRegion* r = region(regionIndex);
    // On these failures point keeps the value the caller gave it.
    if (image == nullptr || image->layers.count() == 0 || r == nullptr) return;
    const CImageLayer& first = *image->layers[0];
    const double s = windowScale();
    const int32_t w = layerExtent(s, first, first.offsetX, first.width);
    const int32_t h = layerExtent(s, first, first.offsetY, first.height);
    // 1 aligns to the far edge, 0 centres, and other values take the near edge: origin 10, size
    // 100 and extent 40 give 70, 40 and 10. An image larger than the region starts before origin
    // for 1 and 0.
    auto align = [](int32_t a, int32_t origin, int32_t size, int32_t extent)
    {
        if (a == 1) return origin + size - extent;
        if (a == 0) return origin + roundHalfAwayInt(double(size - extent) * 0.5);
        return origin;
    };
    point.x = align(alignH, r->own.x, r->own.w, w);
    point.y = align(alignV, r->own.y, r->own.h, h);
}

void CView::getImageSize(int32_t index, bool useRange, double& width, double& height, bool atWindowScale)
{
    width = height = 0.0;
    CImage* image = selectImage(*this, index, useRange);
    if (image == nullptr || image->layers.count() == 0) return;
    const CImageLayer& first = *image->layers[0];
    const double s = atWindowScale ? windowScale() : 1.0;
    width = layerExtent(s, first, first.offsetX, first.width);
    height = layerExtent(s, first, first.offsetY, first.height);
}

void CView::getImageColor(int32_t index, bool useRange, const CColor*& ramp, uint32_t& entry)
{
    // Reset first, so a missing image gives a null ramp and entry 0. The ramp is also null, with
    // entry still set, when the view has no colour table.
    ramp = nullptr;
    entry = 0;
    CImage* image = selectImage(*this, index, useRange);
    if (image == nullptr || image->layers.count() == 0) return;
    const CImageLayer& first = *image->layers[0];
    ramp = qrvColorListGet(m_colorTable, first.colorSlot);
    entry = uint32_t(first.fillValue);
}

} // namespace qrv
