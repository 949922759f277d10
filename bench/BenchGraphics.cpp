// The graphics engine beside its references, in pixels per second: canvas fills, copies and blends
// against memset/memcpy and pixman, glyph drawing against a plain per-pixel loop, scaled-layer misses
// against pixman's separable Lanczos-3 convolution, and the X11 swap copy against memcpy.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"
#include "Platform/PlatBitmap.h"

using namespace qrv;

namespace
{
// One sector, and a whole 828 x 284 window at scale 2.0.
constexpr int kSizes[][2] = {{240, 144}, {1656, 568}};

// The library multiplies the value by the iterations and divides by the time: 240 x 144 is 34,560
// pixels, and 10 µs per iteration gives 3.456 G/s.
void setRate(benchmark::State& state, int64_t pixelsPerIteration)
{
    state.counters["px"] =
        benchmark::Counter(double(pixelsPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}

// Sizes both canvases from kSizes, so the benchmark's argument must be a valid index into it. Only
// b gets a pattern.
void canvasPair(benchmark::State& state, CLinearBitmap& a, CLinearBitmap& b)
{
    const int w = kSizes[state.range(0)][0], h = kSizes[state.range(0)][1];
    a.resize(w, h, true);
    b.resize(w, h, true);
    // Since 31 is odd, the bytes run through all 256 values before repeating, every 64 pixels. The
    // alpha bytes vary as well, which matters to the pixman blend.
    for (int i = 0; i < w * h * 4; ++i)
        b.pixels[i] = uint8_t(i * 31);
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
}

CColor& ramp()
{
    // Built on the first call and shared by the fills and both glyph benchmarks, so later calls
    // cost only the check of the static.
    static CColor color = []
    {
        CColor c;
        qrvBuildToneRamp(c, 40, 140, 230, 0.5, 1.0, 0.0);
        return c;
    }();
    return color;
}

void BM_FillOpaque(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        // The same call as in BM_FillTranslucent except for the last argument, 1.0 here and 0.37
        // there.
        a.fillRect({0, 0, a.width, a.height}, &ramp(), 200, 1.0);
        // Makes the compiler assume the pixels are read, so it cannot drop stores that the next
        // iteration overwrites.
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}

void BM_FillOpaque_Memset(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        // Covers whole strides, including any padding after a row, while the rate counts only
        // width times height.
        std::memset(a.pixels, 0x7F, size_t(a.stride) * a.height);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}

void BM_CopyRectFrom(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    // A rectangle narrower than the canvas: copied row by row.
    const SRect r = {1, 0, a.width - 2, a.height};
    for (auto _ : state)
    {
        a.copyRectFrom(b, r);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(r.w) * r.h);
}

void BM_BlitRect(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    // The same rectangle as in BM_CopyRectFrom, so the two rates can be compared directly.
    const SRect r = {1, 0, a.width - 2, a.height};
    for (auto _ : state)
    {
        a.blitRect(b, {0, 0}, r);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(r.w) * r.h);
}

void BM_Copy_Memcpy(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        // Leaves out one column on each side, like the rectangle of the two canvas copies: 238 of
        // 240 pixels per row for the small size.
        for (int y = 0; y < a.height; ++y)
            std::memcpy(a.pixelAt(1, y), b.pixelAt(1, y), size_t(a.width - 2) * 4);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width - 2) * a.height);
}

void BM_FillTranslucent(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        a.fillRect({0, 0, a.width, a.height}, &ramp(), 200, 0.37);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}

void BM_FillTranslucent_PixmanOver(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    // Wraps the canvas memory without copying it, so the canvas must outlive the image. On a
    // little-endian machine this format means the byte order R, G, B, A.
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, a.width, a.height,
                                                   reinterpret_cast<uint32_t*>(a.pixels), a.stride);
    // Pixman takes 16-bit premultiplied components, so none may exceed alpha. 0x5EB8 is 24,248,
    // and 24,248 / 65,535 is 0.37, the opacity used in BM_FillTranslucent.
    const pixman_color_t color = {0x2000, 0x5000, 0x5E00, 0x5EB8};
    pixman_image_t* solid = pixman_image_create_solid_fill(&color);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, dst, 0, 0, 0, 0, 0, 0, a.width, a.height);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    pixman_image_unref(dst);
    setRate(state, int64_t(a.width) * a.height);
}

void BM_BlendRectFrom(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        a.blendRectFrom(b, {0, 0, a.width, a.height}, 0.37);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}

void BM_BlendRectFrom_PixmanOver(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, a.width, a.height,
                                                   reinterpret_cast<uint32_t*>(a.pixels), a.stride);
    // The x8 format ignores the source's alpha bytes, which canvasPair fills with varying values.
    // The source counts as opaque and the mask alone sets the blend.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8b8g8r8, b.width, b.height,
                                                   reinterpret_cast<uint32_t*>(b.pixels), b.stride);
    // Only alpha matters in this mask: 0x5EB8 is 0.37 of full scale, matching the opacity given to
    // blendRectFrom.
    const pixman_color_t alpha = {0, 0, 0, 0x5EB8};
    pixman_image_t* mask = pixman_image_create_solid_fill(&alpha);
    for (auto _ : state)
    {
        pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, 0, 0, a.width, a.height);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(mask);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    setRate(state, int64_t(a.width) * a.height);
}

// Glyphs: synthetic anti-aliased masks of body size (about 7 x 12 pixels at scale 1.0).
struct SGlyphs
{
    static constexpr int kCount = 64;
    // The plain loop reads these masks and the engine draws the layers set up from the same bytes,
    // so both sides draw the same shapes.
    std::vector<std::vector<uint8_t>> masks;
    std::vector<int> widths;
    CImageLayer layers[kCount];

    SGlyphs()
    {
        // A fixed seed gives the same glyphs in every run, which keeps results comparable.
        std::mt19937 rng(8);
        for (int g = 0; g < kCount; ++g)
        {
            // Widths run from 5 to 8. The height is fixed, and BM_GlyphLine_PlainLoop relies on it
            // with its own literal 12.
            const int w = 5 + int(rng() % 4), h = 12;
            std::vector<uint8_t> m(size_t(w) * h);
            const double cx = w / 2.0, cy = 6.0 + (rng() % 3), r = 2.0 + (rng() % 20) / 10.0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // A ring with a stem: strokes of full coverage and soft edges, like glyph outlines.
                    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                    // Coverage is full on the circle and falls linearly to zero 1.2 pixels away:
                    // at a distance of 0.6 it is 0.5, stored as 127.
                    const double ring = 1.0 - std::min(1.0, std::fabs(d - r) / 1.2);
                    // Column 1 is solid in every glyph, and every third glyph has column 2 solid
                    // too.
                    const double stem = x == 1 || (x == 2 && g % 3 == 0) ? 1.0 : 0.0;
                    m[size_t(y) * w + x] = uint8_t(255 * std::max(ring, stem));
                }
            CImageLayerData::setup(layers[g], 0, w, h, 0, -10, 0, 0, 0, 1, 128, m.data(), 8, 1.0, w + 1.0);
            CImageLayerData::encode(layers[g], m.data(), 8);
            // The move empties m, so it has to follow the setup and encode calls that read its
            // bytes.
            masks.push_back(std::move(m));
            widths.push_back(w);
        }
    }
};

SGlyphs& glyphs()
{
    static SGlyphs g;
    return g;
}

// A glyph advances by at most 9 pixels, so a line takes at most 900 of the canvas's 1000. The
// plain loop does not clip, so a larger count needs a wider canvas.
constexpr int kLineGlyphs = 100;

void BM_GlyphLine(benchmark::State& state)
{
    SGlyphs& g = glyphs();
    CLinearBitmap canvas;
    canvas.resize(1000, 20, true);
    const SRect clip = {0, 0, 1000, 20};
    // Prepared once per glyph before timing starts, so the loop measures drawing alone.
    SLayerDraw records[SGlyphs::kCount];
    for (int i = 0; i < SGlyphs::kCount; ++i)
        CLinearBitmap::prepareLayerDraw(records[i], g.layers[i], &ramp(), false, 1.0);
    for (auto _ : state)
    {
        int x = 0;
        for (int i = 0; i < kLineGlyphs; ++i)
        {
            // 7 and 64 share no factor, so the walk visits all 64 glyphs before repeating: 0, 7,
            // 14 and so on to 63, then 6. The plain loop uses the same order.
            const int k = (i * 7) % SGlyphs::kCount;
            canvas.drawLayer(records[k], x, 14, clip);
            x += g.widths[size_t(k)] + 1;
        }
        benchmark::ClobberMemory();
    }
    // Dividing by 1000 turns glyphs per second into glyphs per millisecond: 10 µs per line of 100
    // glyphs reads as 10,000.
    state.counters["glyphs/ms"] =
        benchmark::Counter(kLineGlyphs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GlyphLine_PlainLoop(benchmark::State& state)
{
    SGlyphs& g = glyphs();
    CLinearBitmap canvas;
    canvas.resize(1000, 20, true);
    // One colour serves the whole line, looked up before timing starts.
    const uint8_t* c = ramp().table() + 1020;
    for (auto _ : state)
    {
        int x = 0;
        for (int i = 0; i < kLineGlyphs; ++i)
        {
            const int k = (i * 7) % SGlyphs::kCount;
            const int w = g.widths[size_t(k)];
            const uint8_t* m = g.masks[size_t(k)].data();
            for (int y = 0; y < 12; ++y)
                for (int gx = 0; gx < w; ++gx)
                {
                    const int a = m[y * w + gx];
                    uint8_t* d = canvas.pixelAt(x + gx, 4 + y);
                    // The shift divides by 256, not 255, so full coverage can stop one short: from
                    // 0 towards 200, (200 * 255) >> 8 is 199. Alpha is left alone because only
                    // three channels are visited.
                    for (int ch = 0; ch < 3; ++ch)
                        d[ch] = uint8_t(d[ch] + (((c[ch] - d[ch]) * a) >> 8));
                }
            x += w + 1;
        }
        benchmark::ClobberMemory();
    }
    state.counters["glyphs/ms"] =
        benchmark::Counter(kLineGlyphs / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
}

// A knob frame drawn at 2.0: 128 x 128 colour pixels.
struct SKnob
{
    static constexpr int kSide = 128;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kSide) * kSide * 4);
    SKnob()
    {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                uint8_t* p = &pixels[(size_t(y) * kSide + x) * 4];
                const double d = std::hypot(x + 0.5 - 64, y + 0.5 - 64);
                p[0] = uint8_t(x * 2);
                p[1] = uint8_t(y * 2);
                // x - y lies between -127 and 127, so the value stays within 1 to 255 and does not
                // wrap.
                p[2] = uint8_t(128 + x - y);
                // A disc of radius 60 with an edge one pixel wide: opaque up to 59, 127 at 59.5,
                // and zero from 60 outwards.
                p[3] = uint8_t(255 * std::clamp(60.0 - d, 0.0, 1.0));
            }
    }
};

SKnob& knob()
{
    static SKnob k;
    return k;
}

void BM_GetScaledMiss(benchmark::State& state)
{
    // The argument is a percentage, so 100 and 150 ask for scales 1.0 and 1.5.
    const double scale = state.range(0) / 100.0;
    SKnob& k = knob();
    CImageLayer layer;
    CImageLayerData::setup(layer, 0, SKnob::kSide, SKnob::kSide, 0, 0, 0, 0, 0, 4, -1, k.pixels.data(), 32,
                           2.0, 0.0);
    // The layer's row data must be given its size before the copy below writes into it.
    layer.rowData.setCount(int32_t(k.pixels.size()));
    std::memcpy(layer.rowData.data(), k.pixels.data(), k.pixels.size());
    int64_t out = 0;
    for (auto _ : state)
    {
        const CImageLayer* v = layer.getScaled(scale);
        // The size is taken while the variant still exists; clear() below ends its use.
        out = int64_t(v->width) * v->height;
        benchmark::DoNotOptimize(v);
        layer.variants.clear(); // the next request misses again
    }
    setRate(state, out);
    state.SetLabel("to " + std::to_string(scale));
}

void BM_GetScaledMiss_PixmanLanczos3(benchmark::State& state)
{
    const double scale = state.range(0) / 100.0;
    SKnob& k = knob();
    // Source pixels per destination pixel, from a knob drawn at 2.0. Scale 1.0 gives 2.0 and a
    // 64-pixel side; scale 1.5 gives 1.333 and 96.
    const double ratio = 2.0 / scale;
    const int w = int(std::ceil(SKnob::kSide / ratio)), h = w;
    std::vector<uint32_t> dest(size_t(w) * h);
    pixman_image_t* src =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, SKnob::kSide, SKnob::kSide,
                                 reinterpret_cast<uint32_t*>(k.pixels.data()), SKnob::kSide * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, dest.data(), w * 4);
    pixman_transform_t t;
    // Pixman's transform maps destination coordinates to source coordinates, so shrinking to half
    // takes a factor of 2, not 0.5.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(ratio), pixman_double_to_fixed(ratio));
    pixman_image_set_transform(src, &t);
    int n = 0;
    // The Lanczos-3 kernel is tabulated before timing, with 4 subsample bits, or 16 phases, per
    // axis. The call sets n to the length of the returned array, which the caller must free.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(ratio), pixman_double_to_fixed(ratio), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_LANCZOS3, PIXMAN_KERNEL_LANCZOS3, 4, 4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    for (auto _ : state)
    {
        // SRC replaces the destination, so the result does not depend on earlier iterations.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::ClobberMemory();
    }
    free(params);
    pixman_image_unref(dst);
    pixman_image_unref(src);
    setRate(state, int64_t(w) * h);
    state.SetLabel("to " + std::to_string(scale));
}

void BM_X11SwapCopy(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        // Works row by row through pixelAt, as the memcpy benchmark below does, so both carry the
        // same per-row overhead.
        for (int y = 0; y < a.height; ++y)
            plat::swapPixels(b.pixelAt(0, y), a.pixelAt(0, y), a.width, 0xFF0000, 0xFF00, 0xFF);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}

void BM_X11SwapCopy_Memcpy(benchmark::State& state)
{
    CLinearBitmap a, b;
    canvasPair(state, a, b);
    for (auto _ : state)
    {
        for (int y = 0; y < a.height; ++y)
            std::memcpy(a.pixelAt(0, y), b.pixelAt(0, y), size_t(a.width) * 4);
        benchmark::ClobberMemory();
    }
    setRate(state, int64_t(a.width) * a.height);
}
} // namespace

// The range 0 to 1 covers both indices of kSizes; a size added there is measured only once these
// ranges grow too.
BENCHMARK(BM_FillOpaque)->DenseRange(0, 1);
BENCHMARK(BM_FillOpaque_Memset)->DenseRange(0, 1);
BENCHMARK(BM_CopyRectFrom)->DenseRange(0, 1);
BENCHMARK(BM_BlitRect)->DenseRange(0, 1);
BENCHMARK(BM_Copy_Memcpy)->DenseRange(0, 1);
BENCHMARK(BM_FillTranslucent)->DenseRange(0, 1);
BENCHMARK(BM_FillTranslucent_PixmanOver)->DenseRange(0, 1);
BENCHMARK(BM_BlendRectFrom)->DenseRange(0, 1);
BENCHMARK(BM_BlendRectFrom_PixmanOver)->DenseRange(0, 1);
BENCHMARK(BM_GlyphLine);
BENCHMARK(BM_GlyphLine_PlainLoop);
BENCHMARK(BM_GetScaledMiss)->Arg(100)->Arg(150);
BENCHMARK(BM_GetScaledMiss_PixmanLanczos3)->Arg(100)->Arg(150);
BENCHMARK(BM_X11SwapCopy)->DenseRange(0, 1);
BENCHMARK(BM_X11SwapCopy_Memcpy)->DenseRange(0, 1);
