/*
 * Checks the canvas operations against a scalar blend rule and against pixel values worked out by
 * hand. The tests fill small canvases, run one operation and read single pixels back as 32-bit
 * values, whose lowest byte is the pixel's first byte and whose highest is the pad. The row blend
 * is compared byte by byte with the rule, with AVX2 switched on and off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"

using namespace qrv;

namespace
{
// Weights are in 1/32768, and the arithmetic shift makes halves go upwards in both directions: 0
// to 255 and 255 to 0 both give 128 at 16384.
uint8_t rule(int d, int s, int w)
{
    return uint8_t(d + (((s - d) * w + 16384) >> 15));
}

CLinearBitmap& filled(CLinearBitmap& c, int w, int h, uint32_t v)
{
    c.resize(w, h, false);
    for (int i = 0; i < w * h; ++i)
        std::memcpy(c.pixels + i * 4, &v, 4);
    return c;
}

uint32_t px(const CLinearBitmap& c, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, c.pixelAt(x, y), 4);
    return v;
}

// Entry i of this ramp is i in three channels with pad 255. The colour's own opacity is set apart
// from the one passed to a draw call.
CColor whiteRamp(double opacity)
{
    CColor c;
    qrvBuildLinearRamp(c, 255, 255, 255);
    c.opacity = opacity;
    return c;
}
} // namespace

TEST(LinearBitmap, BlendRowsMatchTheScalarRuleForEveryBytePair)
{
    // Pixel i holds i >> 8 as destination and i & 255 as source, so the 65536 pixels run through
    // each pair of byte values once.
    std::vector<uint8_t> d0(65536 * 4), s(65536 * 4);
    for (int i = 0; i < 65536; ++i)
        for (int c = 0; c < 4; ++c)
        {
            d0[size_t(i) * 4 + c] = uint8_t(i >> 8);
            s[size_t(i) * 4 + c] = uint8_t(i);
        }
    for (bool avx2 : {true, false})
        for (int w : {0, 1, 129, 255, 16384, 16385, 20000, 32639, 32767})
        {
            // The switch is global and returns the former setting, which is put back at the end of
            // the loop body.
            const bool before = qrvBlendUseAvx2(avx2);
            std::vector<uint8_t> d = d0;
            qrvBlendRow(d.data() + 4, s.data() + 4, 65535, w); // odd start and a scalar tail
            for (size_t b = 4; b < d.size(); ++b)
                ASSERT_EQ(d[b], rule(d0[b], s[b], w)) << "w " << w << " byte " << b;
            for (uint32_t value : {0x00000000u, 0xFFFFFFFFu, 0x80FF0140u})
            {
                std::vector<uint8_t> e = d0;
                qrvBlendRowConst(e.data(), value, 65535, w);
                // Byte b takes channel b & 3 of the value, lowest first: 0x80FF0140 supplies 0x40,
                // 0x01, 0xFF, 0x80.
                for (size_t b = 0; b < 65535 * 4; ++b)
                    ASSERT_EQ(e[b], rule(d0[b], int((value >> (8 * (b & 3))) & 255), w)) << w;
            }
            qrvBlendUseAvx2(before);
        }
}

TEST(LinearBitmap, FillThresholdsAndColours)
{
    const CColor half = whiteRamp(0.5), full = whiteRamp(1.0);
    CColor noTable;
    struct Case
    {
        const char* name;
        const CColor* color;
        uint32_t index;
        double opacity;
        uint32_t expected; // over black with pad 0
    };
    // Plain blending at 128 would give 1 and at 32640 would give 254. The expected 0 and 255
    // therefore show that those fills are skipped and overwritten instead.
    const Case cases[] = {
        {"colour opacity halves", &half, 255, 1.0, 0x80808080u},
        {"fixed 128 draws nothing", &full, 255, 128 / 32768.0, 0x00000000u},
        {"fixed 129 blends", &full, 255, 129 / 32768.0, 0x01010101u},
        {"one below opaque", &full, 255, 32639 / 32768.0, 0xFEFEFEFEu},
        {"opaque overwrites", &full, 255, 32640 / 32768.0, 0xFFFFFFFFu},
        {"entry 100", &full, 100, 1.0, 0xFF646464u},
        {"index 256 is white", &full, 256, 1.0, 0xFFFFFFFFu},
        {"no table is white", &noTable, 3, 1.0, 0xFFFFFFFFu},
        {"not a number", &full, 255, std::nan(""), 0x00000000u},
    };
    for (const Case& c : cases)
    {
        CLinearBitmap canvas;
        filled(canvas, 6, 5, 0);
        // The rectangle covers x 1 to 3 and y 1 to 2. Two opposite corners are read inside it,
        // then three pixels just outside.
        canvas.fillRect({1, 1, 3, 2}, c.color, c.index, c.opacity);
        EXPECT_EQ(px(canvas, 1, 1), c.expected) << c.name;
        EXPECT_EQ(px(canvas, 3, 2), c.expected) << c.name;
        EXPECT_EQ(px(canvas, 0, 0), 0u) << c.name;
        EXPECT_EQ(px(canvas, 4, 1), 0u) << c.name;
        EXPECT_EQ(px(canvas, 1, 3), 0u) << c.name;
    }
    // Halves round upwards both ways.
    CLinearBitmap black, white;
    filled(black, 1, 1, 0);
    filled(white, 1, 1, 0xFFFFFFFFu);
    CColor dark;
    qrvBuildLinearRamp(dark, 0, 0, 0);
    white.fillRect({0, 0, 1, 1}, &dark, 0, 0.5);
    EXPECT_EQ(px(white, 0, 0), 0xFF808080u); // the pad moves towards 255 and stays
    EXPECT_EQ(rule(0, 255, 16384), 128);
    EXPECT_EQ(rule(255, 0, 16384), 128);
}

TEST(LinearBitmap, LinesXorAndBrighten)
{
    CLinearBitmap c;
    filled(c, 8, 4, 0x10203040u);
    // Both ends are inclusive, so 5 to 4 is an empty line and 5 to 5 below is one pixel.
    c.drawHLine(5, 4, 1, 255, 0, 0, 32768);
    EXPECT_EQ(px(c, 5, 1), 0x10203040u);
    // A channel keeps its low 8 bits: 255 + 256 draws as 255.
    c.drawHLine(5, 5, 1, 255 + 256, 1, 2, 32768);
    EXPECT_EQ(px(c, 5, 1), 0xFF0201FFu);
    EXPECT_EQ(px(c, 4, 1), 0x10203040u);
    EXPECT_EQ(px(c, 6, 1), 0x10203040u);
    c.drawVLine(2, 0, 3, 0, 0, 0, 16384);
    // The three colour bytes halve, while the pad goes from 16 towards 255 and reaches 136, or
    // 0x88.
    EXPECT_EQ(px(c, 2, 3), 0x88101820u);

    CLinearBitmap x;
    filled(x, 4, 4, 0x12345678u);
    x.xorRect({1, 1, 2, 2}, 255, 255, 255, 64);
    // The 64 lands in byte 2 and the other bytes, pad included, are flipped by 255. The same call
    // again restores the pixel.
    EXPECT_EQ(px(x, 1, 1), 0x12345678u ^ 0xFF40FFFFu);
    x.xorRect({1, 1, 2, 2}, 255, 255, 255, 64);
    EXPECT_EQ(px(x, 1, 1), 0x12345678u);

    CLinearBitmap b;
    filled(b, 2, 1, 0xF0EF0010u);
    b.brighten();
    // Each colour channel gains 16, here up to exactly 255 from 0xEF; the pad stays at 0xF0.
    EXPECT_EQ(px(b, 1, 0), 0xF0FF1020u);
}

TEST(LinearBitmap, CopiesBlitsAndBlends)
{
    CLinearBitmap src;
    src.resize(5, 4, false);
    for (int i = 0; i < 20; ++i)
    {
        // Each byte of pixel (x, y) is y x 5 + x, so a copy from the wrong place is visible.
        const uint32_t v = 0x01010101u * uint32_t(i);
        std::memcpy(src.pixels + i * 4, &v, 4);
    }
    CLinearBitmap empty;
    // An empty target takes the size of the whole source, not of the rectangle, and pixels keep
    // their coordinates.
    empty.copyRectFrom(src, {1, 1, 2, 2});
    ASSERT_EQ(empty.width, 5);
    ASSERT_EQ(empty.height, 4);
    EXPECT_EQ(px(empty, 2, 2), px(src, 2, 2));

    CLinearBitmap whole;
    whole.copyFrom(src);
    EXPECT_EQ(std::memcmp(whole.pixels, src.pixels, 80), 0);

    // A blit partly left of and above the canvas copies the visible part from the matching source part.
    CLinearBitmap dst;
    filled(dst, 4, 3, 0xAAAAAAAAu);
    // The point is a shift added to source coordinates, not the place of the rectangle's corner.
    // Source (2, 2) goes to (0, 0), (3, 3) to (1, 1), and (1, 1) falls outside.
    dst.blitRect(src, {-2, -2}, {1, 1, 3, 3});
    EXPECT_EQ(px(dst, 0, 0), px(src, 2, 2));
    EXPECT_EQ(px(dst, 0, 1), px(src, 2, 3));
    EXPECT_EQ(px(dst, 1, 0), px(src, 3, 2));
    EXPECT_EQ(px(dst, 2, 0), 0xAAAAAAAAu);
    EXPECT_EQ(px(dst, 0, 2), 0xAAAAAAAAu);
    dst.blitRect(src, {2, 1}, {0, 0, 4, 4}); // cut on the right and bottom
    EXPECT_EQ(px(dst, 2, 1), px(src, 0, 0));
    EXPECT_EQ(px(dst, 3, 2), px(src, 1, 1));
    // Source columns 0 to 3 land on -9 to -6, so nothing changes.
    dst.blitRect(src, {-9, 0}, {0, 0, 4, 4});
    EXPECT_EQ(px(dst, 2, 1), px(src, 0, 0));

    CLinearBitmap a, other;
    filled(a, 5, 4, 0);
    filled(other, 4, 4, 0xFFFFFFFFu);
    // The canvases differ in width, 5 against 4, and the blend then does nothing.
    a.blendRectFrom(other, {0, 0, 2, 2}, 0.5);
    EXPECT_EQ(px(a, 0, 0), 0u);
    filled(other, 5, 4, 0xFFFFFFFFu);
    a.blendRectFrom(other, {1, 1, 2, 2}, 0.5);
    EXPECT_EQ(px(a, 1, 1), 0x80808080u);
    EXPECT_EQ(px(a, 0, 0), 0u);
    a.blendRectFrom(other, {0, 0, 1, 1}, 1.0);
    EXPECT_EQ(px(a, 0, 0), 0xFFFFFFFFu);
    a.blendFrom(other, 0.5);
    EXPECT_EQ(px(a, 4, 3), 0x80808080u);
    EXPECT_EQ(px(a, 0, 0), 0xFFFFFFFFu);
}
