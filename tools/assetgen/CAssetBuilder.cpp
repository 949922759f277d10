/*
 * Turns drawn pictures into the layers of an image set. addLayer picks the part of the picture to
 * keep, packs its float planes into bytes and passes them to addRawLayer, which checks the size
 * and appends the layer; glyph bitmaps can go to addRawLayer directly. newImage supplies the image
 * to fill, already stored in its set. Failures are thrown as exceptions.
 */
#include "tools/assetgen/CAssetBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qrv::assets
{
namespace
{
// Rounds to the nearest step: 0.5 gives 128, while 0.001 gives 0 and so counts as clear.
uint8_t byteOf(float v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
} // namespace

void addRawLayer(CImage& image, int32_t colorSlot, int32_t width, int32_t height, int32_t offsetX,
                 int32_t offsetY, int32_t boxExtraWidth, int32_t boxExtraHeight, int32_t format,
                 const std::vector<uint8_t>& pixels, double advance, int32_t fillValue)
{
    // The format is also the number of bytes a pixel takes: 4 by 3 pixels in format 2 need 24.
    // Checked before a layer is added, so a mismatch leaves the image unchanged.
    if (pixels.size() != size_t(width) * size_t(height) * size_t(format))
        throw std::runtime_error("layer pixels do not match its size");
    CImageLayer* layer = image.layers.addNew();
    if (layer == nullptr) throw std::bad_alloc();
    CImageLayerData::setup(*layer, colorSlot, width, height, offsetX, offsetY, boxExtraWidth, boxExtraHeight,
                           0, format, fillValue, pixels.data(), format * 8, 2.0, advance);
    layer->rowData.setCount(int32_t(pixels.size()));
    if (!pixels.empty()) std::memcpy(layer->rowData.data(), pixels.data(), pixels.size());
}

void addLayer(CImage& image, const SPicture& p, int32_t format, int32_t colorSlot, bool crop,
              int32_t fillValue, int32_t originX, int32_t originY)
{
    const int32_t w = p.width(), h = p.height();
    int32_t x0 = 0, y0 = 0, x1 = w, y1 = h;
    if (crop)
    {
        // Starts with an inside-out box, so the first inked pixel sets all four sides. x1 and y1
        // lie one past the last inked pixel.
        x0 = w, y0 = h, x1 = 0, y1 = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (byteOf(p.alpha.at(x, y)) != 0)
                {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                }
        if (x1 <= x0) x0 = 0, y0 = 0, x1 = 1, y1 = 1; // no ink: one clear pixel
    }
    std::vector<uint8_t> px;
    px.reserve(size_t(x1 - x0) * size_t(y1 - y0) * size_t(format));
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
        {
            const uint8_t a = byteOf(p.alpha.at(x, y));
            // Format 2 zeroes the value under clear pixels; format 4 is stored as blue, green,
            // red, alpha.
            if (format == 1)
                px.push_back(a);
            else if (format == 2)
                px.insert(px.end(), {a != 0 ? byteOf(p.value.at(x, y)) : uint8_t(0), a});
            else
                px.insert(px.end(),
                          {byteOf(p.blue.at(x, y)), byteOf(p.green.at(x, y)), byteOf(p.red.at(x, y)), a});
        }
    // A 20 by 10 picture with ink in columns 4 to 9 and rows 2 to 6 gives a 6 by 5 layer at offset
    // 4, 2 with 14 and 5 as box extras. An origin of 10, 5 moves the offset to -6, -3.
    addRawLayer(image, colorSlot, x1 - x0, y1 - y0, x0 - originX, y0 - originY, w - (x1 - x0), h - (y1 - y0),
                format, px, 0.0, fillValue);
}

CImage& newImage(CImageSet& set, int32_t number)
{
    CImage* image = qrvNew<CImage>();
    if (image == nullptr || !set.setImage(number, image)) throw std::runtime_error("cannot store an image");
    return *image;
}

void setRange(CImageSet& set, const char* name, int32_t first, int32_t last)
{
    SImageRange* range = set.findOrAddRange(CString(name));
    if (range == nullptr) throw std::bad_alloc();
    range->first = first;
    range->last = last;
}

} // namespace qrv::assets
