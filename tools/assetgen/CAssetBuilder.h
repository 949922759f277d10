#pragma once
// Pictures to layers and sets: the asset generator's link between the shape kit and the image-set
// classes.
#include <cstdint>
#include <vector>

#include "Other/CImageSet.h"
#include "tools/assetgen/CShapeKit.h"

namespace qrv::assets
{

/// A picture being drawn: value and alpha planes (format 2), or colour and alpha (format 4).
struct SPicture
{
    SPicture(int32_t w, int32_t h) : value(w, h), alpha(w, h), red(w, h), green(w, h), blue(w, h) {}
    int32_t width() const { return value.width; }
    int32_t height() const { return value.height; }
    SPlane value, alpha, red, green, blue;
};

/// Appends a layer to image from the picture in the given format, at scale 2.0. With crop set the
/// layer keeps only the inked part of the picture, with its place as offset; the picture's size
/// stays the layer's box either way. The origin (picture pixels) is the point that the drawing
/// position lands on: layers drawn centred on a point carry it in their offset.
void addLayer(CImage& image, const SPicture& picture, int32_t format, int32_t colorSlot, bool crop,
              int32_t fillValue = -1, int32_t originX = 0, int32_t originY = 0);
/// A layer of given raw pixels.
void addRawLayer(CImage& image, int32_t colorSlot, int32_t width, int32_t height, int32_t offsetX,
                 int32_t offsetY, int32_t boxExtraWidth, int32_t boxExtraHeight, int32_t format,
                 const std::vector<uint8_t>& pixels, double advance, int32_t fillValue = -1);
/// A new image stored under number in the set; the set owns it.
CImage& newImage(CImageSet& set, int32_t number);
void setRange(CImageSet& set, const char* name, int32_t first, int32_t last);

} // namespace qrv::assets
