// Draws the layout engine's example trees at window scales 1, 1.5 and 2: every area's total
// rectangle outlined and its clip rectangle filled translucent, each area in a colour of its own.
// Usage: qrv_layout_shots <folder>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/UI/LayoutExamples.h"
#include "tools/png/QrvPng.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

// An RGB picture with three bytes per pixel and no row padding, starting as near-white 250. Its
// writes go through blend(), which drops points outside the picture, so rectangles may hang over
// the edges.
struct Canvas
{
    int w, h;
    std::vector<uint8_t> rgb;
    Canvas(int w, int h) : w(w), h(h), rgb(size_t(w) * size_t(h) * 3, 250) {}
    // Mixes c over the pixel, with alpha from 0 to 1. At 0.22, a value of 40 over 250 gives 250 *
    // 0.78 + 40 * 0.22 = 203.8, stored as 204.
    void blend(int x, int y, const uint8_t c[3], double alpha)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        for (int k = 0; k < 3; ++k)
            p[k] = uint8_t(std::lround(p[k] * (1 - alpha) + c[k] * alpha));
    }
    // Rounds outwards so that partly covered pixels are filled: x 10.3 with width 5 covers columns
    // 10 to 15. Clamping the loops avoids walking pixels that blend() would drop.
    void fill(const SViewAreaRect& r, const uint8_t c[3], double alpha)
    {
        const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
        const int x1 = int(std::ceil(r.x + r.width)), y1 = int(std::ceil(r.y + r.height));
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
                blend(x, y, c, alpha);
    }
    // Rounds each edge to the nearest pixel, with x1 and y1 inclusive: x 10.3 with width 5 gives
    // columns 10 to 14. A rectangle that rounds to no width or height draws nothing.
    void outline(const SViewAreaRect& r, const uint8_t c[3])
    {
        const int x0 = int(std::lround(r.x)), y0 = int(std::lround(r.y));
        const int x1 = int(std::lround(r.x + r.width)) - 1, y1 = int(std::lround(r.y + r.height)) - 1;
        if (x1 < x0 || y1 < y0) return;
        for (int x = x0; x <= x1; ++x)
        {
            blend(x, y0, c, 1);
            blend(x, y1, c, 1);
        }
        for (int y = y0; y <= y1; ++y)
        {
            blend(x0, y, c, 1);
            blend(x1, y, c, 1);
        }
    }
};

// The same index always gives the same colour, which lets shoot() fill and outline an area in
// separate passes. Index 1 has hue 137.508 / 60 = 2.29, so g = 1 and b = 0.29, which gives (40,
// 220, 92).
void colourOf(size_t i, uint8_t c[3])
{
    // Golden-angle hues, so neighbours differ.
    const double hue = std::fmod(double(i) * 137.508, 360.0) / 60.0;
    const double x = 1 - std::fabs(std::fmod(hue, 2.0) - 1);
    double r = 0, g = 0, b = 0;
    switch (int(hue))
    {
    case 0:
        r = 1, g = x;
        break;
    case 1:
        r = x, g = 1;
        break;
    case 2:
        g = 1, b = x;
        break;
    case 3:
        g = x, b = 1;
        break;
    case 4:
        r = x, b = 1;
        break;
    // The hue stays below 6, so this is sector 5.
    default:
        r = 1, b = x;
        break;
    }
    // Channels stay between 40 and 220, so each colour stands out from the 250 background.
    c[0] = uint8_t(40 + r * 180);
    c[1] = uint8_t(40 + g * 180);
    c[2] = uint8_t(40 + b * 180);
}

bool shoot(const SLayoutExample& x, double scale, const std::string& folder)
{
    std::vector<std::unique_ptr<CViewArea>> owned;
    std::vector<CViewArea*> areas;
    buildAreas(x.nodes, areas,
               [&owned](CViewArea* parent, bool scrollable)
               {
                   // The areas are owned here while buildAreas() gets plain pointers. These stay
                   // valid as the vector grows, because only the unique_ptrs move.
                   owned.push_back(std::make_unique<CViewArea>(nullptr, parent, scrollable));
                   return owned.back().get();
               });
    // The scale must be set before update(), and the rectangles are read only after it succeeds.
    areas[0]->setWindowScale(scale, scale);
    if (CError* e = areas[0]->update())
    {
        qrvPrintError(e);
        qrvFreeError(e);
        return false;
    }
    const SViewAreaRect& root = areas[0]->totalRect();
    // The extra pixel makes up for the fraction cut off by int(): a root width of 300.5 gives 301
    // columns.
    Canvas canvas(int(root.width) + 1, int(root.height) + 1);
    for (size_t i = 0; i < areas.size(); ++i)
    {
        if (!areas[i]->isShown()) continue;
        uint8_t c[3];
        colourOf(i, c);
        canvas.fill(areas[i]->clipRect(), c, 0.22);
    }
    // Outlines get a pass of their own after all the fills, so no later fill tints an outline.
    for (size_t i = 0; i < areas.size(); ++i)
    {
        if (!areas[i]->isShown()) continue;
        uint8_t c[3];
        colourOf(i, c);
        canvas.outline(areas[i]->totalRect(), c);
    }
    // Areas go in reverse order of creation. Each was built with a pointer to its parent, which
    // had to exist first, so children are destroyed before their parents. The root reference must
    // not be used after this.
    while (!owned.empty())
        owned.pop_back();
    char scaleText[16];
    // %g drops trailing zeros, so the names end in 1, 1.5 and 2.
    std::snprintf(scaleText, sizeof scaleText, "%g", scale);
    const std::string path = folder + "/layout-" + x.name + "-" + scaleText + ".png";
    png::SPngImage image;
    image.pixels = canvas.rgb.data();
    image.width = canvas.w;
    image.height = canvas.h;
    image.stride = size_t(canvas.w) * 3;
    if (!png::writeFile(path.c_str(), image))
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qrv_layout_shots <folder>\n");
        return 2;
    }
    bool ok = true;
    for (const SLayoutExample& x : layoutExamples())
        for (double scale : {1.0, 1.5, 2.0})
            ok = shoot(x, scale, argv[1]) && ok;
    return ok ? 0 : 1;
}
