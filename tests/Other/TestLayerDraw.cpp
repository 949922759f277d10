/*
 * Draws encoded layers onto a canvas and compares the result with a slow model that handles one
 * pixel at a time. The random test lets drawLayer paint one copy of a noisy canvas and modelDraw
 * the other, then wants equal bytes. modelDraw decodes the rows and hands the pixels inside the
 * clip to modelPixel, which picks a flooring blend, a rounding blend or a plain copy by format,
 * run kind and opacity. Opacity is a fixed-point weight in which 32768 stands for 1.0. The edge
 * cases use tiny layers with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
// Adding 16384, half of 32768, before the shift rounds to nearest. For d 0, t 200 and w 16320 the
// sum is 3280384, which shifts down to 100.
uint8_t rounded(int d, int t, int w)
{
    return uint8_t(d + (((t - d) * w + 16384) >> 15));
}

// Moves three channels and leaves the fourth byte alone. The shift rounds towards minus infinity,
// so a channel that has to fall drops by at least 1 for any positive m: from 255 to 0 with m 1 and
// k 8 gives 254.
void floorTo(uint8_t* d, const uint8_t* t, int64_t m, int k)
{
    for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(d[c] + (((int64_t(t[c]) - d[c]) * m) >> k));
}

// Unlike floorTo, this also blends the fourth byte.
void roundTo(uint8_t* d, const uint8_t* t, int w)
{
    for (int c = 0; c < 4; ++c)
        d[c] = rounded(d[c], t[c], w);
}

/// One pixel of the table of span behaviours: f format, kind of its run, the pixel's stored bytes.
void modelPixel(uint8_t* d, int f, int kind, const uint8_t* s, int o, const uint8_t* table)
{
    // From 32640 (255 x 128) upwards a layer counts as opaque and takes the copying or alpha-only
    // branches.
    const bool tr = o < 32640;
    // Entries are 4 bytes wide, so byte 1020 is where entry 255 starts. Format 1 paints with this
    // one colour.
    const uint8_t* top = table + 1020;
    if (kind == 0) return;
    if (f == 1)
    {
        // The 8-bit alpha and the 15-bit opacity multiply into one weight, hence the shift by 23.
        // Alpha 128 at 16384 over black moves a channel from 0 towards 255 to 63.
        if (kind == 1)
            tr ? floorTo(d, top, int64_t(s[0]) * o, 23) : floorTo(d, top, s[0], 8);
        else
            tr ? floorTo(d, top, o, 15) : (void)std::memcpy(d, top, 4);
    }
    else if (f == 2)
    {
        // A palette pixel stores the table index first and, in kind 1 runs, its alpha second.
        const uint8_t* p = table + s[0] * 4;
        if (kind == 1)
            tr ? roundTo(d, p, s[1] * (o >> 8)) : floorTo(d, p, s[1], 8);
        else if (kind == 2)
            tr ? roundTo(d, p, o) : (void)std::memcpy(d, p, 4);
        else
            tr ? floorTo(d, p, o, 15) : (void)std::memcpy(d, p, 4);
    }
    else
    {
        // Full alpha in an opaque layer weighs 255 x 128 = 32640, not 32768, so 255 over 0 ends at
        // 254.
        if (kind == 1)
            roundTo(d, s, tr ? s[3] * (o >> 8) : s[3] * 128);
        else if (kind == 2)
            tr ? roundTo(d, s, o) : (void)std::memcpy(d, s, 4);
        else if (tr)
            roundTo(d, s, o);
        else
        {
            // The one-value run forces the pad to 255, while the kind 2 copy above keeps the
            // stored fourth byte.
            std::memcpy(d, s, 3);
            d[3] = 255;
        }
    }
}

/// Walks every run of every row from its start and applies the model inside the clip.
void modelDraw(CLinearBitmap& c, const CImageLayerData& layer, const uint8_t* table, int o, int x, int y,
               const SRect& clip)
{
    // Bytes per pixel in runs without alpha: 0 for format 1, 1 for format 2 (the index) and 4 for
    // format 4.
    const int f = layer.pixelFormat, opaque = f == 4 ? 4 : f - 1;
    const uint8_t* rows = layer.rows();
    for (int r = 0; r < layer.height; ++r)
    {
        uint32_t off;
        // Row offsets start after two leading bytes and count from the start of the block. At
        // position 2 they are not aligned for a 32-bit load, hence memcpy. Offset 0 marks a row
        // that draws nothing.
        std::memcpy(&off, rows + 2 + 4 * r, 4);
        if (off == 0) continue;
        const uint8_t* p = rows + off;
        int col = 0;
        while (col < layer.width)
        {
            // Bits 0 and 1 hold the kind, bit 2 announces a second header byte and the length
            // starts at bit 3. One byte reaches length 31, two reach 8191.
            uint32_t code = *p++;
            if (code & 4) code |= uint32_t(*p++) << 8;
            const int len = int(code >> 3), kind = int(code & 3);
            for (int i = 0; i < len; ++i)
            {
                // Kind 3 stores a single pixel that the whole run repeats, so its pointer does not
                // advance with i.
                const uint8_t* s = kind == 1 ? p + i * f : kind == 2 ? p + i * opaque : p;
                const int cx = x + layer.offsetX + col + i, cy = y + layer.offsetY + r;
                if (cx >= clip.x && cx < clip.x + clip.w && cy >= clip.y && cy < clip.y + clip.h)
                    modelPixel(c.pixelAt(cx, cy), f, kind, s, o, table);
            }
            // Kind 0 is a gap: it moves the column on but has no bytes to skip.
            p += kind == 1 ? len * f : kind == 2 ? len * opaque : kind == 3 ? opaque : 0;
            col += len;
        }
    }
}

void randomCanvas(std::mt19937& rng, CLinearBitmap& c, int w, int h)
{
    // The noise covers the pad bytes too, so a stray write to any byte is likely to show.
    c.resize(w, h, false);
    for (int i = 0; i < w * h * 4; ++i)
        c.pixels[i] = uint8_t(rng());
}
} // namespace

TEST(LayerDraw, MatchesThePerPixelModel)
{
    // The fixed seed makes a failing trial repeatable.
    std::mt19937 rng(77);
    CColor color;
    qrvBuildToneRamp(color, 30, 160, 220, 0.4, 1.0, 0.0);
    uint8_t* t = color.ensureTable();
    // Random colours replace the ramp so that a wrong table index shows; the pads stay 255.
    for (int i = 0; i < 1024; ++i)
        t[i] = i % 4 == 3 ? 255 : uint8_t(rng());
    // The second and third values sit on either side of the opaque threshold of 32640.
    const double opacities[] = {1.0, 32640 / 32768.0, 32639 / 32768.0, 0.5, 0.21, 0.006};
    for (int format : {1, 2, 4})
        for (int trial = 0; trial < 40; ++trial)
        {
            const int w = 1 + int(rng() % 60), h = 1 + int(rng() % 12);
            const std::vector<uint8_t> px = randomPixels(rng, w, h, format);
            CImageLayer layer;
            CImageLayerData::setup(layer, 0, w, h, int(rng() % 7) - 3, int(rng() % 5) - 2, 0, 0, 0, format,
                                   128, px.data(), format * 8, 1.0, 0.0);
            CImageLayerData::encode(layer, px.data(), format * 8);
            for (double opacity : opacities)
            {
                SLayerDraw rec;
                CLinearBitmap::prepareLayerDraw(rec, layer, &color, false, opacity);
                ASSERT_GT(rec.opacity, 0);
                CLinearBitmap canvas, model;
                randomCanvas(rng, canvas, 70, 20);
                model.copyFrom(canvas);
                // The right edge is at most 19 + 50 = 69 and the bottom at most 7 + 12 = 19, so
                // the clip fits the 70 x 20 canvas. The model writes wherever the clip allows and
                // relies on this.
                const SRect clip = {int(rng() % 20), int(rng() % 8), 1 + int(rng() % 50),
                                    1 + int(rng() % 12)};
                const int x = int(rng() % 30) - 5, y = int(rng() % 10) - 3;
                canvas.drawLayer(rec, x, y, clip);
                // The model takes the prepared fixed-point opacity, so this comparison covers the
                // blending and not the conversion from double.
                modelDraw(model, layer, color.table(), rec.opacity, x, y, clip);
                ASSERT_EQ(std::memcmp(canvas.pixels, model.pixels, 70 * 20 * 4), 0)
                    << "format " << format << " trial " << trial << " opacity " << opacity;
            }
        }
}

TEST(LayerDraw, EdgeCases)
{
    CColor white;
    qrvBuildLinearRamp(white, 255, 255, 255);

    // 0.004 prepares nothing although its fixed value would be 131.
    std::vector<uint8_t> one = {255};
    CImageLayer dot;
    CImageLayerData::setup(dot, 0, 1, 1, 0, 0, 0, 0, 0, 1, 128, one.data(), 8, 1.0, 0.0);
    CImageLayerData::encode(dot, one.data(), 8);
    SLayerDraw rec;
    CLinearBitmap::prepareLayerDraw(rec, dot, &white, false, 0.004);
    EXPECT_EQ(rec.opacity, 0);
    // 0.5 x 32768 = 16384.
    CLinearBitmap::prepareLayerDraw(rec, dot, &white, true, 0.5);
    EXPECT_EQ(rec.opacity, 16384);
    EXPECT_TRUE(rec.translucent);

    // Opaque mask pixel of alpha 255 over black: 254, pad untouched.
    std::vector<uint8_t> a255 = {255, 255, 0};
    CImageLayer mask;
    CImageLayerData::setup(mask, 0, 3, 1, 0, 0, 0, 0, 0, 1, 128, a255.data(), 8, 1.0, 0.0);
    CImageLayerData::encode(mask, a255.data(), 8);
    CLinearBitmap c;
    c.resize(3, 1, true);
    CLinearBitmap::prepareLayerDraw(rec, mask, &white, false, 1.0);
    c.drawLayer(rec, 0, 0, {0, 0, 3, 1});
    // 255 >= 254 is opaque (kind 3): entry 255 with its pad.
    EXPECT_EQ(c.pixels[0], 255);
    EXPECT_EQ(c.pixels[3], 255);
    std::vector<uint8_t> a253 = {253};
    CImageLayer soft;
    CImageLayerData::setup(soft, 0, 1, 1, 0, 0, 0, 0, 0, 1, 128, a253.data(), 8, 1.0, 0.0);
    CImageLayerData::encode(soft, a253.data(), 8);
    c.resize(1, 1, true);
    CLinearBitmap::prepareLayerDraw(rec, soft, &white, false, 1.0);
    c.drawLayer(rec, 0, 0, {0, 0, 1, 1});
    EXPECT_EQ(c.pixels[0], 252); // (255 x 253) >> 8
    // Kind 1 blends three channels here, so the pad keeps the 0 it had.
    EXPECT_EQ(c.pixels[3], 0);

    // A colour without table draws white.
    CColor none;
    c.resize(1, 1, true);
    CLinearBitmap::prepareLayerDraw(rec, dot, &none, false, 1.0);
    c.drawLayer(rec, 0, 0, {0, 0, 1, 1});
    EXPECT_EQ(c.pixels[0], 255);

    // A two-byte header of length 300 and kind 2, then a one-byte header; drawn from the eleventh
    // pixel of a one-value run when the layer starts 10 pixels left of the clip.
    std::vector<uint8_t> rows = {1, 0, 6, 0, 0, 0};
    // The code is 2407 or 0x0967, stored as 0x67 then 0x09. Kind 3 means that the four bytes after
    // it serve all 300 pixels.
    const uint32_t code = 300u << 3 | 4 | 3;
    rows.push_back(uint8_t(code));
    rows.push_back(uint8_t(code >> 8));
    rows.insert(rows.end(), {9, 8, 7, 255});
    rows.push_back(uint8_t(2 << 3 | 2));
    rows.insert(rows.end(), {1, 2, 3, 255, 4, 5, 6, 255});
    CImageLayer runs;
    runs.width = 302;
    runs.height = 1;
    runs.pixelFormat = 4;
    runs.isEncoded = 1;
    runs.rowData.setCount(int32_t(rows.size()));
    std::memcpy(runs.rowData.data(), rows.data(), rows.size());
    // The rows are written by hand, so they must pass the row check before they are drawn.
    ASSERT_EQ(messageOf(qrvCheckLayerRows(runs.rows(), runs.rowsSize(), 302, 1, 4)), "");
    CLinearBitmap wide;
    wide.resize(320, 2, true);
    CLinearBitmap::prepareLayerDraw(rec, runs, &white, false, 1.0);
    // Layer column n lands on canvas x = n - 10. The long run covers x 0 to 289, the two stored
    // pixels fall on 290 and 291, and 292 stays empty.
    wide.drawLayer(rec, -10, 1, {0, 0, 320, 2});
    uint32_t v;
    std::memcpy(&v, wide.pixelAt(0, 1), 4);
    EXPECT_EQ(v, 0xFF070809u);
    std::memcpy(&v, wide.pixelAt(289, 1), 4);
    EXPECT_EQ(v, 0xFF070809u);
    std::memcpy(&v, wide.pixelAt(291, 1), 4);
    EXPECT_EQ(v, 0xFF060504u);
    std::memcpy(&v, wide.pixelAt(292, 1), 4);
    EXPECT_EQ(v, 0u);
    std::memcpy(&v, wide.pixelAt(5, 0), 4);
    EXPECT_EQ(v, 0u);

    // Translucent palette alpha 255 at 16384 blends with weight 255 x 64.
    const std::vector<uint8_t> palRows = {1, 0, 6, 0, 0, 0, 1 << 3 | 1, 200, 255};
    CImageLayer palette;
    palette.width = palette.height = 1;
    palette.pixelFormat = 2;
    palette.isEncoded = 1;
    palette.rowData.setCount(int32_t(palRows.size()));
    std::memcpy(palette.rowData.data(), palRows.data(), palRows.size());
    // The canvas is still the 1 x 1 one from the white dot and must be black again before the
    // blend.
    std::memset(c.pixels, 0, 4);
    CLinearBitmap::prepareLayerDraw(rec, palette, &white, false, 0.5);
    c.drawLayer(rec, 0, 0, {0, 0, 1, 1});
    // The results are 100 for the colour and 127 for the pad, which this branch blends as well.
    EXPECT_EQ(c.pixels[0], rounded(0, 200, 16320));
    EXPECT_EQ(c.pixels[3], rounded(0, 255, 16320));
}
