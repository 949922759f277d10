#pragma once
// Coverage of simple shapes on float planes, for the pictures the asset generator draws.
#include <cstdint>
#include <functional>
#include <vector>

namespace qrv::assets
{

/// A plane of floats, one per layer pixel, with the pixel centres at (x + 0.5, y + 0.5).
struct SPlane
{
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> v;

    SPlane() = default;
    SPlane(int32_t w, int32_t h, float fill = 0.0f) : width(w), height(h), v(size_t(w) * size_t(h), fill) {}
    float& at(int32_t x, int32_t y) { return v[size_t(y) * size_t(width) + size_t(x)]; }
    float at(int32_t x, int32_t y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

/// Signed distance (negative inside) of a point to a shape, in pixels.
using FDistance = std::function<double(double x, double y)>;

/// Coverage of a pixel from the signed distance at its centre: exact for straight edges and good
/// for curves whose radius is a few pixels or more.
double coverage(double distance);

FDistance roundedBox(double x0, double y0, double x1, double y1, double radius);
FDistance disc(double cx, double cy, double radius);
FDistance ring(double cx, double cy, double inner, double outer);
/// A stroke of the given width along a circle's arc from angle a0 to a1 (radians, counter-clockwise
/// from the right, y up), with round caps.
FDistance arc(double cx, double cy, double radius, double width, double a0, double a1);
FDistance line(double x0, double y0, double x1, double y1, double width);
FDistance polygon(std::vector<double> xy);
FDistance unite(FDistance a, FDistance b);
FDistance subtract(FDistance a, FDistance b);

/// Paints value into plane where the shape covers it: plane = plane + (value - plane) * coverage.
void paint(SPlane& plane, const FDistance& shape, double value);
/// Paints with a value that varies by position.
void paintWith(SPlane& plane, const FDistance& shape, const std::function<double(double, double)>& value);
/// Raises plane to at least the coverage times value.
void cover(SPlane& alpha, const FDistance& shape, double value = 1.0);
/// A soft shadow: alpha that falls off smoothly outside the shape over `spread` pixels.
void shadow(SPlane& alpha, const FDistance& shape, double spread, double strength);

} // namespace qrv::assets
