/*
 * Draws antialiased shapes: each builder returns a signed-distance function, and the painting
 * functions at the end sample it at the pixel centres of a plane. Builders capture their
 * parameters by value, so a returned function outlives the call that made it. Combined shapes nest
 * these functions, and the whole nest runs again for each pixel. Painting order matters for
 * blending, while cover and shadow keep the larger value.
 */
#include "tools/assetgen/CShapeKit.h"

#include <algorithm>
#include <cmath>

namespace qrv::assets
{

// A distance of 0 gives 0.5, 0.25 gives 0.25, and half a pixel or more outside gives 0.
double coverage(double distance)
{
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

FDistance roundedBox(double x0, double y0, double x1, double y1, double radius)
{
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Half extents are shrunk by the radius, which the lambda subtracts again to round the
    // corners: width 20 with radius 5 leaves hx = 5.
    const double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    return [=](double x, double y)
    {
        const double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        return outside + std::min(std::max(qx, qy), 0.0) - radius;
    };
}

FDistance disc(double cx, double cy, double radius)
{
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - radius; };
}

FDistance ring(double cx, double cy, double inner, double outer)
{
    // Inner 9 and outer 11 give mid 10 and half 1, so a point 10 from the centre is at -1.
    const double mid = (inner + outer) / 2, half = (outer - inner) / 2;
    return [=](double x, double y) { return std::fabs(std::hypot(x - cx, y - cy) - mid) - half; };
}

FDistance arc(double cx, double cy, double radius, double width, double a0, double a1)
{
    const double ex0 = cx + radius * std::cos(a0), ey0 = cy - radius * std::sin(a0);
    const double ex1 = cx + radius * std::cos(a1), ey1 = cy - radius * std::sin(a1);
    return [=](double x, double y)
    {
        double a = std::atan2(cy - y, x - cx);
        // atan2 stays within -pi to pi, so turns are added until the angle reaches a0. With a
        // sweep from 120 to 420 degrees, angle 0 becomes 360 and counts as inside.
        while (a < a0)
            a += 2 * M_PI;
        if (a <= a1) return std::fabs(std::hypot(x - cx, y - cy) - radius) - width / 2;
        return std::min(std::hypot(x - ex0, y - ey0), std::hypot(x - ex1, y - ey1)) - width / 2;
    };
}

FDistance line(double x0, double y0, double x1, double y1, double width)
{
    return [=](double x, double y)
    {
        const double dx = x1 - x0, dy = y1 - y0;
        const double len2 = dx * dx + dy * dy;
        // A zero-length line keeps t at 0 and becomes a dot.
        const double t = len2 > 0 ? std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0, 1.0) : 0.0;
        return std::hypot(x - x0 - t * dx, y - y0 - t * dy) - width / 2;
    };
}

FDistance polygon(std::vector<double> xy)
{
    return [xy = std::move(xy)](double x, double y)
    {
        const size_t n = xy.size() / 2;
        double best = 1e300;
        bool inside = false;
        // j trails i and starts at the last vertex, which closes the outline.
        for (size_t i = 0, j = n - 1; i < n; j = i++)
        {
            const double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
            const double dx = xj - xi, dy = yj - yi;
            const double t = std::clamp(((x - xi) * dx + (y - yi) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(x - xi - t * dx, y - yi - t * dy));
            // Even-odd test: only edges crossing the point's row count, so dy is not zero in the
            // division.
            if ((yi > y) != (yj > y) && x < xi + (y - yi) * dx / dy) inside = !inside;
        }
        return inside ? -best : best;
    };
}

FDistance unite(FDistance a, FDistance b)
{
    return [=](double x, double y) { return std::min(a(x, y), b(x, y)); };
}

FDistance subtract(FDistance a, FDistance b)
{
    return [=](double x, double y) { return std::max(a(x, y), -b(x, y)); };
}

void paint(SPlane& plane, const FDistance& shape, double value)
{
    paintWith(plane, shape, [value](double, double) { return value; });
}

void paintWith(SPlane& plane, const FDistance& shape, const std::function<double(double, double)>& value)
{
    for (int32_t y = 0; y < plane.height; ++y)
        for (int32_t x = 0; x < plane.width; ++x)
        {
            const double c = coverage(shape(x + 0.5, y + 0.5));
            if (c <= 0) continue;
            float& p = plane.at(x, y);
            p = float(p + (value(x + 0.5, y + 0.5) - p) * c);
        }
}

void cover(SPlane& alpha, const FDistance& shape, double value)
{
    for (int32_t y = 0; y < alpha.height; ++y)
        for (int32_t x = 0; x < alpha.width; ++x)
        {
            float& p = alpha.at(x, y);
            // Taking the maximum keeps overlapping shapes from adding up.
            p = std::max(p, float(coverage(shape(x + 0.5, y + 0.5)) * value));
        }
}

void shadow(SPlane& alpha, const FDistance& shape, double spread, double strength)
{
    for (int32_t y = 0; y < alpha.height; ++y)
        for (int32_t x = 0; x < alpha.width; ++x)
        {
            // Inside, d is 0 and gives full strength; with spread 6 and strength 0.4, 3 pixels
            // outside gives 0.1.
            const double d = std::max(0.0, shape(x + 0.5, y + 0.5)) / spread;
            const double a = d >= 1 ? 0.0 : strength * (1 - d) * (1 - d);
            float& p = alpha.at(x, y);
            p = std::max(p, float(a));
        }
}

} // namespace qrv::assets
