/*
 * Checks the colour conversions and the 256-entry colour tables built on top of them. The Lab,
 * ramp and hue tests compare results with fixed numbers or with the conversion functions
 * themselves. The stream tests pass a table through a memory buffer that holds an 8-byte opacity
 * and then three 256-byte planes, and expect the planes to come back as the interleaved four-byte
 * entries that table() exposes. Each test builds its own objects, so the order in which the tests
 * run does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Core/CMemoryReader.h"
#include "GraphicsTestSupport.h"
#include "Other/CColor.h"

using namespace qrv;
using namespace qrv::test;

TEST(Color, LabOfSrgbPrimariesAndWhiteMatchPublishedValues)
{
    struct Case
    {
        double rgb[3];
        double lab[3];
    };
    const Case cases[] = {
        {{255, 0, 0}, {53.24, 80.09, 67.20}},
        {{0, 255, 0}, {87.73, -86.18, 83.18}},
        {{0, 0, 255}, {32.30, 79.19, -107.86}},
        {{255, 255, 255}, {100.0, 0.0, 0.0}},
    };
    for (const Case& c : cases)
    {
        double lab[3], back[3];
        qrvRgbToLab(c.rgb, lab);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(lab[k], c.lab[k], 0.1) << k;
        // The way back starts from the computed Lab value, not from the published figures, so
        // their rounding to two decimals does not use up part of the tolerance.
        qrvLabToRgb(lab, back);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], c.rgb[k], 0.5) << k;
    }
}

TEST(Color, ToneRampShapes)
{
    CColor flat;
    qrvBuildToneRamp(flat, 200, 100, 50, 1.0, 0.75, 0.0);
    EXPECT_EQ(flat.opacity, 0.75);
    EXPECT_EQ(flat.changeCounter, 1);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_NEAR(flat.table()[i * 4], 200, 1);
        EXPECT_NEAR(flat.table()[i * 4 + 1], 100, 1);
        EXPECT_NEAR(flat.table()[i * 4 + 2], 50, 1);
        EXPECT_EQ(flat.table()[i * 4 + 3], 255);
    }

    CColor steep;
    qrvBuildToneRamp(steep, 255, 255, 255, 0.0, 1.0, 0.0);
    // On a fourth-power curve entry 8 has L* = 100 (8/255)^4, about 0.0001, far less than one byte
    // step, so entries 1 to 8 must repeat entry 0 in all four bytes.
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(std::memcmp(steep.table(), steep.table() + 4 * i, 4), 0) << i;
    EXPECT_EQ(steep.table()[255 * 4], 255);
    // Entry 128 of white: L* = 100 (128/255)^4, back to sRGB.
    const double l[3] = {100.0 * std::pow(128.0 / 255.0, 4.0), 0, 0};
    double rgb[3];
    qrvLabToRgb(l, rgb);
    // Adding 0.5 before the floor rounds to the nearest byte. L* is about 6.3 here, which gives a
    // dark grey near 20, while a linear ramp would hold 128.
    EXPECT_EQ(steep.table()[128 * 4], uint8_t(std::floor(rgb[0] + 0.5)));
    EXPECT_LT(steep.table()[128 * 4], 80);

    CColor dark;
    // The large negative last argument drives the channels below zero. They have to stop at 0: a
    // value of -3 cut down to a byte would be 253 and break the bound of 30.
    qrvBuildToneRamp(dark, 40, 200, 90, 0.5, 1.0, -150.0);
    for (int i = 0; i < 256 * 4; i += 4)
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(dark.table()[i + k], 30) << "wrapped byte at entry " << i / 4;
}

TEST(Color, LinearRamp)
{
    CColor white, black, odd;
    qrvBuildLinearRamp(white, 255, 255, 255);
    qrvBuildLinearRamp(black, 0, 0, 0);
    qrvBuildLinearRamp(odd, 3, 0, 0);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ(white.table()[i * 4], i);
        EXPECT_EQ(white.table()[i * 4 + 2], i);
        EXPECT_EQ(black.table()[i * 4 + 1], 0);
        EXPECT_EQ(black.table()[i * 4 + 3], 255);
    }
    // 3 x 85/255 = 1, 3 x 43/255 = 0.506 rounds up, 3 x 42/255 = 0.494 down.
    EXPECT_EQ(odd.table()[85 * 4], 1);
    EXPECT_EQ(odd.table()[43 * 4], 1);
    EXPECT_EQ(odd.table()[42 * 4], 0);
}

TEST(Color, StreamRoundTripAndShortStream)
{
    CColor a;
    qrvBuildToneRamp(a, 12, 140, 230, 0.3, 0.6, 5.0);
    CVectorOutput out;
    ASSERT_EQ(messageOf(a.save(out)), "");
    ASSERT_EQ(out.bytes.size(), 776u);
    EXPECT_EQ(out.bytes[8 + 255], a.table()[255 * 4]);
    EXPECT_EQ(out.bytes[264 + 255], a.table()[255 * 4 + 1]);

    CColor b;
    CMemoryReader reader(out.bytes.data(), int32_t(out.bytes.size()));
    ASSERT_EQ(messageOf(b.load(reader)), "");
    EXPECT_EQ(b.opacity, 0.6);
    EXPECT_EQ(b.changeCounter, 0);
    EXPECT_EQ(std::memcmp(a.table(), b.table(), 1024), 0);

    CColor c;
    qrvBuildLinearRamp(c, 255, 0, 0);
    const CColor before = c;
    // 700 bytes end 180 bytes into the third plane, which starts at 520. By then the opacity has
    // been taken over, but the table must still be the one from before the load.
    CMemoryReader shortReader(out.bytes.data(), 700);
    EXPECT_NE(messageOf(c.load(shortReader)), "");
    EXPECT_EQ(c.opacity, 0.6);
    EXPECT_EQ(std::memcmp(c.table(), before.table(), 1024), 0);

    CColor none;
    EXPECT_NE(messageOf(none.save(out)), "");
}

// Every entry comes from its own byte of each plane: a mix-up of entries or planes shows at once.
TEST(Color, LoadInterleavesEveryEntryFromItsPlanes)
{
    std::vector<uint8_t> bytes(776);
    const double opacity = 0.25;
    std::memcpy(bytes.data(), &opacity, 8);
    for (int i = 0; i < 256; ++i)
    {
        bytes[size_t(8 + i)] = uint8_t(i);
        bytes[size_t(264 + i)] = uint8_t(255 - i);
        // The sum wraps at 256. In each entry the three bytes differ from one another, so swapped
        // planes cannot pass unnoticed.
        bytes[size_t(520 + i)] = uint8_t(i * 7 + 3);
    }
    CColor c;
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(messageOf(c.load(reader)), "");
    EXPECT_EQ(c.opacity, 0.25);
    for (int i = 0; i < 256; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.table()[i * 4], uint8_t(i));
        EXPECT_EQ(c.table()[i * 4 + 1], uint8_t(255 - i));
        EXPECT_EQ(c.table()[i * 4 + 2], uint8_t(i * 7 + 3));
        EXPECT_EQ(c.table()[i * 4 + 3], 255);
    }
}

TEST(Color, HueToRgb)
{
    struct Case
    {
        double hue, r, g, b;
    };
    // A hue below 0 is clamped, not wrapped: -0.3 must give the red of hue 0, while wrapping to
    // 0.7 would give a blue.
    const Case cases[] = {
        {-0.3, 1, 0, 0}, {0.5, 0, 1, 1}, {1.0, 1, 0, 0}, {1.0 / 12, 1, 0.5, 0}, {0.75, 0.5, 0, 1}};
    for (const Case& c : cases)
    {
        double rgb[3];
        qrvHueToRgb(rgb, c.hue);
        EXPECT_NEAR(rgb[0], c.r, 1e-12) << c.hue;
        EXPECT_NEAR(rgb[1], c.g, 1e-12) << c.hue;
        EXPECT_NEAR(rgb[2], c.b, 1e-12) << c.hue;
    }
}
