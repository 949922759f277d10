// qrv_gfx_preview <out.png>: tone ramps, fills and blends, a disc and a knob drawn at 2.0 and shown
// at 1.0 and 1.5 through the scaled-layer cache, and a line of synthetic glyph masks.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "tools/png/QrvPng.h"

using namespace qrv;

namespace
{
// Fills a square layer with raw pixels. The format doubles as bytes per pixel, so format * 8 is
// the bit depth: 1 gives 8 and 4 gives 32. The buffer must therefore hold side * side * format
// bytes.
void plainLayer(CImageLayer& layer, int side, int format, const std::vector<uint8_t>& px)
{
    CImageLayerData::setup(layer, 0, side, side, 0, 0, 0, 0, 0, format, -1, px.data(), format * 8, 2.0, 0.0);
    // The row data needs its full size before the copy, since memcpy doesn't grow it.
    layer.rowData.setCount(int32_t(px.size()));
    std::memcpy(layer.rowData.data(), px.data(), px.size());
}

// Draws one layer with the whole canvas as its clip rectangle.
void draw(CLinearBitmap& c, const CImageLayer& layer, const CColor* color, int x, int y, double opacity = 1.0)
{
    SLayerDraw r;
    CLinearBitmap::prepareLayerDraw(r, layer, color, false, opacity);
    c.drawLayer(r, x, y, {0, 0, c.width, c.height});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: qrv_gfx_preview <out.png>\n");
        return 2;
    }
    CLinearBitmap c;
    c.resize(560, 330, true);
    CColor grey;
    qrvBuildLinearRamp(grey, 40, 44, 52);
    c.fillRect({0, 0, 560, 330}, &grey, 255, 1.0);

    // Tone ramps of four hues at tones 0, 0.5 and 1, one column per entry.
    const int hues[4][3] = {{230, 60, 40}, {60, 200, 90}, {50, 120, 240}, {240, 200, 60}};
    for (int h = 0; h < 4; ++h)
        for (int t = 0; t < 3; ++t)
        {
            CColor ramp;
            qrvBuildToneRamp(ramp, hues[h][0], hues[h][1], hues[h][2], t * 0.5, 1.0, 0.0);
            // Column i shows ramp entry i. Strips are 6 pixels high and stacked by h * 3 + t, so
            // the last one (h = 3, t = 2) starts at y = 10 + 11 * 6 = 76.
            for (int i = 0; i < 256; ++i)
                c.fillRect({10 + i, 10 + (h * 3 + t) * 6, 1, 6}, &ramp, uint32_t(i), 1.0);
        }

    // Translucent fills over each other, a line pair and a highlight.
    CColor red, blue;
    qrvBuildLinearRamp(red, 230, 60, 40);
    qrvBuildLinearRamp(blue, 50, 120, 240);
    // Order matters here: blue goes over red where they overlap, at x 340 to 409 and y 35 to 69.
    c.fillRect({290, 10, 120, 60}, &red, 255, 0.8);
    c.fillRect({340, 35, 120, 60}, &blue, 255, 0.5);
    c.drawHLine(290, 540, 100, 255, 255, 255, 32768);
    c.drawVLine(540, 10, 100, 255, 255, 255, 16384);
    c.xorRect({470, 10, 60, 30}, 255, 255, 255, 64);

    // A disc mask and a knob drawn at 2.0, shown at 1.0 and 1.5.
    const int side = 96;
    std::vector<uint8_t> disc(size_t(side) * side), knob(size_t(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // Counts how many of 4 x 4 sample points in the pixel lie within radius 44 of the
            // centre (48, 48), which gives the disc a soft edge.
            int inside = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    inside += std::hypot(x + (i + 0.5) / 4 - 48, y + (j + 0.5) / 4 - 48) <= 44;
            // Scales 0 to 16 hits to 0 to 255 in whole numbers: 8 hits give 8 * 255 / 16 = 127.
            disc[size_t(y) * side + x] = uint8_t(inside * 255 / 16);
            uint8_t* p = &knob[(size_t(y) * side + x) * 4];
            // The angle around the centre drives blue and green, which stay between 28 and 228. At
            // the centre pixel atan2(0, 0) is 0, so blue is 128 and green 228.
            const double a = std::atan2(y - 48.0, x - 48.0);
            p[0] = uint8_t(128 + 100 * std::sin(a)); // blue
            p[1] = uint8_t(128 + 100 * std::cos(a)); // green
            p[2] = uint8_t(200);                     // red
            p[3] = uint8_t(inside * 255 / 16);
        }
    CImageLayer discLayer, knobLayer;
    plainLayer(discLayer, side, 1, disc);
    plainLayer(knobLayer, side, 4, knob);
    CColor gold;
    qrvBuildToneRamp(gold, 240, 200, 60, 0.5, 1.0, 0.0);
    // The 96-pixel side belongs to scale 2.0, so it spans 48 pixels at 1.0 and 72 at 1.5. The x
    // positions leave room for that: 10 + 48 is below 70, and 70 + 72 below 150.
    draw(c, *discLayer.getScaled(1.0), &gold, 10, 100);
    draw(c, *discLayer.getScaled(1.5), &gold, 70, 100);
    draw(c, *discLayer.getScaled(2.0), &gold, 150, 100);
    draw(c, *knobLayer.getScaled(1.0), &gold, 260, 120);
    draw(c, *knobLayer.getScaled(1.5), &gold, 320, 120);
    draw(c, *knobLayer.getScaled(2.0), &gold, 400, 120, 0.6);

    // Synthetic glyph masks in a line.
    CColor white;
    qrvBuildLinearRamp(white, 255, 255, 255);
    int x = 10;
    for (int g = 0; g < 60; ++g)
    {
        // Widths cycle through 5, 6, 7 and 8. With the gap of 2, four glyphs advance 34 pixels, so
        // sixty end at x = 520, inside the 560-pixel canvas.
        const int w = 5 + g % 4, h = 12;
        std::vector<uint8_t> m(size_t(w) * h);
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
            {
                const double d = std::hypot(xx + 0.5 - w / 2.0, yy + 0.5 - 7.0);
                // A ring that is strongest at distance 2.5 from its centre and fades to zero 1.2
                // to either side, at 1.3 and 3.7. The next line adds a full-strength stem in
                // column 1.
                const double ring = 1.0 - std::min(1.0, std::fabs(d - 2.5) / 1.2);
                m[size_t(yy) * w + xx] = uint8_t(255 * std::max(ring, xx == 1 ? 1.0 : 0.0));
            }
        CImageLayer glyph;
        CImageLayerData::setup(glyph, 0, w, h, 0, -10, 0, 0, 0, 1, 128, m.data(), 8, 1.0, w + 1.0);
        // Unlike plainLayer(), which copies raw bytes into the row data, the glyph is passed
        // through encode() before drawing.
        CImageLayerData::encode(glyph, m.data(), 8);
        draw(c, glyph, &white, x, 310);
        x += w + 2;
    }
    png::SPngImage shot;
    shot.pixels = c.pixels;
    shot.width = c.width;
    shot.height = c.height;
    shot.pixelBytes = 4; // R,G,B,pad
    // The stride comes from the canvas and isn't worked out from the width, so the writer steps
    // through rows just as the canvas stores them.
    shot.stride = size_t(c.stride);
    if (!png::writeFile(argv[1], shot))
    {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        // Exit code 1 means the write failed; 2 is kept for wrong usage.
        return 1;
    }
    return 0;
}
