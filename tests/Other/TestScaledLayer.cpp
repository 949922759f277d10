/*
 * Tests for rendering an image layer at another scale through getScaled, which hands back an
 * encoded variant that the layer caches. The cases check the geometry arithmetic by itself, then
 * the caching and pointer identity of variants, requests that must yield empty variants,
 * concurrent requests, and lastly image quality against a disc computed directly. Most tests build
 * a raw layer with plainLayer, ask for one or more scales, and then inspect the variant's fields
 * or its decoded pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "GraphicsTestSupport.h"

using namespace qrv;
using namespace qrv::test;

namespace
{
// Builds an unencoded layer whose raw rows are exactly the bytes of px. The byte count comes from
// px and not from w, h and format, so a caller can deliberately supply too few rows. The count is
// set before the copy because the copy writes into the storage it provides, and an empty px skips
// memcpy, whose source could then be null.
void plainLayer(CImageLayer& layer, int w, int h, int x, int y, double scale, int format, int align,
                const std::vector<uint8_t>& px, int fill = -1)
{
    CImageLayerData::setup(layer, 5, w, h, x, y, 3, 4, align, format, fill, px.data(), format * 8, scale,
                           7.0);
    layer.rowData.setCount(int32_t(px.size()));
    if (!px.empty()) std::memcpy(layer.rowData.data(), px.data(), px.size());
}

/// Coverage of a disc in a pixel, measured on a 16 x 16 grid of sample points.
std::vector<double> discCoverage(int w, int h, double cx, double cy, double r)
{
    std::vector<double> out(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int inside = 0;
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i)
                {
                    const double px = x + (i + 0.5) / 16, py = y + (j + 0.5) / 16;
                    inside += (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
                }
            // The 256 sample points map to 0..255: a fully covered pixel gives 256 * 255 / 256 =
            // 255, and a half covered one gives 127.5.
            out[size_t(y) * w + x] = inside * 255.0 / 256.0;
        }
    return out;
}

// Flattens decoded pixels to one alpha each: kind 0 counts as 0, kind 2 as 255, and any other kind
// uses its first byte. That suits the one-byte pixels of the disc test, where the first byte is
// the whole pixel.
std::vector<double> alphaOf(const CImageLayer& v)
{
    std::vector<double> a;
    for (const SDecodedPixel& p : decodeRows(v))
        a.push_back(p.kind == 0 ? 0.0 : p.kind == 2 ? 255.0 : p.bytes[0]);
    return a;
}
} // namespace

TEST(ScaledLayer, GeometryExamples)
{
    struct Case
    {
        double layerScale;
        int w, h, x, y, align;
        double scale;
        int vw, vh, vx, vy;
        // Position of the first output pixel's centre in layer pixels, where 0 is the centre of
        // the layer's first pixel. At equal scales both are 0.
        double sx, sy;
    };
    // Edges round outwards. In the fifth row x = 3 * 1.5 = 4.5 goes down to 4 and the right edge
    // 19.5 goes up to 20, so the width is 16, not 15; sx is (4 + 0.5) / 1.5 - 3 - 0.5 = -0.5.
    // Rounding has some tolerance: 5 * 1.001 = 5.005 stays 5. In the first four rows 51 * 2
    // exceeds 101 by one layer pixel, and the alignment decides how much of that is added to sx:
    // none for 0, half for 1, all for 2. Flag 8 does the same to sy.
    const Case cases[] = {
        {2.0, 101, 41, 0, 0, 0, 1.0, 51, 21, 0, 0, 0.5, 0.5},
        {2.0, 101, 41, 0, 0, 2, 1.0, 51, 21, 0, 0, 1.5, 0.5},
        {2.0, 101, 41, 0, 0, 1, 1.0, 51, 21, 0, 0, 1.0, 0.5},
        {2.0, 101, 41, 0, 0, 8, 1.0, 51, 21, 0, 0, 0.5, 1.5},
        {1.0, 10, 4, 3, 0, 0, 1.5, 16, 6, 4, 0, -0.5, -1.0 / 6},
        {2.0, 3, 3, 1, 1, 0, 1.0, 2, 2, 0, 0, -0.5, -0.5},
        {1.0, 5, 1, 0, 0, 0, 1.001, 5, 1, 0, 0, 0.5 / 1.001 - 0.5, 0.5 / 1.001 - 0.5},
        {1.0, 10, 10, -3, -3, 0, 2.0, 20, 20, -6, -6, -0.25, -0.25},
        {1.0, 7, 9, 2, -1, 0, 1.0, 7, 9, 2, -1, 0.0, 0.0},
    };
    for (const Case& c : cases)
    {
        CImageLayer layer;
        layer.scale = c.layerScale;
        // Scale and its inverse are separate fields, so code filling a layer by hand has to keep
        // them in step.
        layer.invScale = 1 / c.layerScale;
        layer.width = c.w;
        layer.height = c.h;
        layer.offsetX = c.x;
        layer.offsetY = c.y;
        layer.alignFlags = c.align;
        int w, h, x, y;
        double sx, sy, step;
        layer.getScaledGeometry(c.scale, w, h, x, y, sx, sy, step);
        EXPECT_EQ(w, c.vw) << c.w << "@" << c.scale;
        EXPECT_EQ(x, c.vx) << c.w << "@" << c.scale;
        EXPECT_EQ(y, c.vy) << c.w << "@" << c.scale;
        EXPECT_EQ(h, c.vh) << c.w << "@" << c.scale;
        EXPECT_NEAR(sx, c.sx, 1e-12) << c.w << "@" << c.scale;
        EXPECT_NEAR(sy, c.sy, 1e-12) << c.w << "@" << c.scale;
    }
}

TEST(ScaledLayer, VariantsAreMadeOncePerScale)
{
    CImageLayer encoded;
    const std::vector<uint8_t> px = {0, 128, 255, 255, 10, 0};
    plainLayer(encoded, 3, 2, 0, 0, 1.0, 1, 0, px);
    CImageLayerData::encode(encoded, px.data(), 8);
    // An already encoded layer serves its own scale itself and adds no variant.
    EXPECT_EQ(encoded.getScaled(2.0), &encoded);
    EXPECT_TRUE(encoded.variants.empty());

    CImageLayer layer;
    plainLayer(layer, 3, 2, 4, -2, 1.0, 1, 0, px);
    CImageLayer* own = layer.getScaled(1.0);
    // A raw layer can't stand in for itself even at its own scale, since callers get encoded rows;
    // the variant, being encoded, does return itself.
    ASSERT_NE(own, &layer);
    EXPECT_EQ(own->getScaled(1.0), own);
    EXPECT_EQ(layer.getScaled(1.0), own);
    EXPECT_EQ(own->isEncoded, 1);
    EXPECT_EQ(own->width, 3);
    EXPECT_EQ(own->offsetX, 4);
    EXPECT_EQ(own->offsetY, -2);
    // Offsets and colour slot carry over from the layer, while these fields read 0 in the variant
    // whatever the source was set up with.
    EXPECT_EQ(own->boxExtraWidth, 0);
    EXPECT_EQ(own->advance, 0.0);
    EXPECT_EQ(own->colorSlot, 5);
    EXPECT_EQ(own->fillValue, 0);
    const std::vector<SDecodedPixel> decoded = decodeRows(*own);
    for (size_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(decoded[i], expectedPixel(&px[i], 1, 1)) << i;

    // The nearest double above 2.0 must get its own variant, so the lookup compares scales
    // exactly. Together with 1.0 and 2.0 that makes the three variants counted below.
    const double next = std::nextafter(2.0, 3.0);
    CImageLayer* a = layer.getScaled(2.0);
    CImageLayer* b = layer.getScaled(next);
    EXPECT_NE(a, b);
    EXPECT_EQ(layer.getScaled(2.0), a);
    EXPECT_EQ(layer.variants.count(), 3);
    EXPECT_EQ(a->width, 6);
    EXPECT_EQ(a->offsetX, 8);

    // Cleared layers keep their variants; a tiny scale gives a cached variant with no pixels.
    CImageLayer* tiny = layer.getScaled(1e-4);
    EXPECT_EQ(tiny->width, 0);
    EXPECT_EQ(tiny->isEncoded, 1);
    EXPECT_EQ(layer.getScaled(1e-4), tiny);
}

TEST(ScaledLayer, UnsoundRequestsGiveEmptyEncodedLayers)
{
    CImageLayer layer;
    plainLayer(layer, 4, 4, 0, 0, 2.0, 4, 0, std::vector<uint8_t>(64, 200));
    // Zero, negative, NaN, infinite and enormous scales still give a non-null encoded layer, so
    // callers need no special case. The area is multiplied in 64 bits because 1e9 would ask for
    // sides of about 2e9 pixels.
    for (double s :
         {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e9})
    {
        CImageLayer* v = layer.getScaled(s);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->isEncoded, 1) << s;
        EXPECT_EQ(int64_t(v->width) * v->height, 0) << s;
        // Empty variants must also pass the row check, which reports success as an empty message.
        EXPECT_EQ(messageOf(qrvCheckLayerRows(v->rows(), v->rowsSize(), v->width, v->height, v->pixelFormat)),
                  "");
    }
    // A reduction beyond what the resampler takes: an empty variant, not a huge kernel.
    CImageLayer huge;
    plainLayer(huge, 300, 300, 0, 0, 1000.0, 1, 0, std::vector<uint8_t>(300 * 300, 7));
    int w, h, x, y;
    double sx, sy, step;
    // 300 / 1000 = 0.3 rounds up to one pixel, so the geometry alone isn't empty and the zero
    // width below must come from the reduction limit. At scale 4.0 the size is 300 / 250 = 1.2,
    // rounded up to 2.
    huge.getScaledGeometry(1.0, w, h, x, y, sx, sy, step);
    ASSERT_EQ(w, 1); // a one-pixel variant would need a kernel 1000 pixels wide
    EXPECT_EQ(huge.getScaled(1.0)->width, 0);
    EXPECT_EQ(huge.getScaled(4.0)->width, 2); // 250 layer pixels per output pixel is still made

    // Raw rows shorter than the geometry (a layer filled by hand) are not read past their end.
    CImageLayer shortRows;
    // The geometry calls for 4 * 4 * 4 = 64 bytes, but the rows hold 10.
    plainLayer(shortRows, 4, 4, 0, 0, 2.0, 4, 0, std::vector<uint8_t>(10, 1), 0);
    EXPECT_EQ(shortRows.getScaled(1.0)->width, 0);
}

TEST(ScaledLayer, ThreadsAskingForOneScaleGetOnePointer)
{
    std::mt19937 rng(3);
    CImageLayer layer;
    plainLayer(layer, 120, 90, 0, 0, 2.0, 4, 0, randomPixels(rng, 120, 90, 4));
    for (int round = 0; round < 4; ++round)
    {
        // Each round uses a new scale, so all eight threads start with no variant for it and
        // compete to create one.
        const double scale = 1.0 + 0.25 * round;
        std::vector<CImageLayer*> got(8);
        std::vector<std::thread> threads;
        // Every thread writes its own preallocated element, so the vector needs no lock; the joins
        // come before any element is read.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] { got[size_t(t)] = layer.getScaled(scale); });
        for (auto& t : threads)
            t.join();
        for (CImageLayer* p : got)
            EXPECT_EQ(p, got[0]);
        // Equal pointers alone would miss a duplicate that was added to the list but not returned;
        // the count catches it.
        EXPECT_EQ(layer.variants.count(), round + 1);
    }
}

TEST(ScaledLayer, DownscaledDiscMatchesSupersampledRendering)
{
    // A disc drawn at 2.0, as the stored pictures are.
    const int size = 60;
    // The off-grid centre gives the disc's edges varied partial coverage, so small sampling shifts
    // show up.
    const double cx = 30.3, cy = 29.6, r = 22.0;
    const std::vector<double> cover = discCoverage(size, size, cx, cy, r);
    std::vector<uint8_t> px(cover.size());
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(std::lround(cover[i]));
    CImageLayer layer;
    plainLayer(layer, size, size, 0, 0, 2.0, 1, 0, px);

    for (double scale : {1.0, 1.5})
    {
        const CImageLayer* v = layer.getScaled(scale);
        // Centre and radius are measured from the pixel edges, so they scale by k with no
        // half-pixel correction: at scale 1.0 the disc is centred at (15.15, 14.8) with radius 11.
        const double k = scale / 2.0;
        // Compares the variant with a disc rendered directly at the output size, moved right by dx
        // output pixels, and returns the mean and largest alpha difference.
        auto errors = [&](double dx)
        {
            const std::vector<double> ref = discCoverage(v->width, v->height, cx * k + dx, cy * k, r * k);
            const std::vector<double> got = alphaOf(*v);
            double sum = 0, worst = 0;
            for (size_t i = 0; i < ref.size(); ++i)
            {
                const double e = std::fabs(ref[i] - got[i]);
                sum += e;
                worst = std::max(worst, e);
            }
            return std::pair<double, double>(sum / double(ref.size()), worst);
        };
        const auto [mean, worst] = errors(0.0);
        EXPECT_LT(mean, 1.0) << scale;
        EXPECT_LT(worst, 24.0) << scale;
        // Control run: a reference moved by half a pixel must break both limits, which proves they
        // are tight enough to detect a resampler that is off by that much.
        const auto [meanShifted, worstShifted] = errors(0.5);
        EXPECT_GT(meanShifted, 1.0) << scale;
        EXPECT_GT(worstShifted, 24.0) << scale;
        RecordProperty("scale" + std::to_string(scale), std::to_string(mean) + " / " + std::to_string(worst));
        std::printf("disc at %.1f: mean %.3f max %.1f; shifted half a pixel: mean %.3f max %.1f\n", scale,
                    mean, worst, meanShifted, worstShifted);
    }
}
