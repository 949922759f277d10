/*
 * Compares the fast Lanczos resampler with a slow reference in double precision and pins down its
 * limits. The reference computes each weight directly from the window, sums over clamped source
 * samples, and filters vertically before horizontally without rounding in between. The kernel
 * tests look at the weight rows, their caching in blocks and the margins of the tap lists. The
 * image tests then run whole resamplings and check sizes, clamping, refused arguments and the
 * caller's rounding mode.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <random>
#include <vector>

#include "Other/CLanczos.h"

using namespace qrv;

namespace
{
/// The Lanczos window evaluated per tap in double precision, with no tables and no recurrence.
double window(double x, double f, double a)
{
    const double u = f * x;
    if (std::fabs(x) >= a / f) return 0.0;
    // At the centre both quotients would be 0 / 0, and their limit is 1.
    if (std::fabs(u) < 1e-12) return 1.0;
    const double pi = 3.141592653589793;
    return std::sin(pi * u) / (pi * u) * std::sin(pi * u / a) / (pi * u / a);
}

/// One axis: out[i] = sum of window weights over clamped source samples, normalised.
std::vector<double> axis(const std::vector<double>& in, int n, int stride, int count, int outN, double scale,
                         double shift, double a, int outStride, int channels)
{
    (void)count;
    std::vector<double> out(size_t(outN) * outStride, 0.0);
    // Scaling down widens the window by the scale, which filters out detail the smaller image
    // cannot hold. Scaling up keeps the plain width of a.
    const double f = scale > 1 ? 1 / scale : 1;
    const double r = a / f;
    for (int i = 0; i < outN; ++i)
    {
        // Position of output i in the source. With scale 2 and shift 0.5, output 3 lies at 6.5 and
        // its window covers 0.5 to 12.5.
        const double p = i * scale + shift;
        double sum = 0;
        std::vector<double> acc(size_t(outStride), 0.0);
        // One sample more than needed on each side. Those beyond the window get weight 0 and are
        // skipped, so rounding of the bounds cannot lose a tap.
        for (int j = int(std::floor(p - r)) - 1; j <= int(std::ceil(p + r)) + 1; ++j)
        {
            const double w = window(j - p, f, a);
            if (w == 0) continue;
            sum += w;
            // Samples outside the image repeat its edge pixel, but keep the weight of their true
            // position.
            const int jj = std::clamp(j, 0, n - 1);
            for (int k = 0; k < outStride; ++k)
                acc[size_t(k)] += w * in[size_t(jj) * stride + size_t(k)];
        }
        // The sampled weights do not add up to exactly 1, so dividing by their sum keeps a
        // constant image constant.
        for (int k = 0; k < outStride; ++k)
            out[size_t(i) * outStride + size_t(k)] = acc[size_t(k)] / sum;
    }
    (void)channels;
    return out;
}

/// Reference resampling with explicit axis scales and shifts; values before rounding.
std::vector<double> reference(const std::vector<uint8_t>& src, int sw, int sh, int w, int h, int c, double sx,
                              double shx, double sy, double shy, double a = 3.0)
{
    std::vector<double> in(src.begin(), src.end());
    // Vertical: rows are the samples, each row of sw * c values.
    std::vector<double> v = axis(in, sh, sw * c, 0, h, sy, shy, a, sw * c, c);
    std::vector<double> out(size_t(w) * h * c);
    for (int y = 0; y < h; ++y)
    {
        // Each row of the vertical result is then filtered on its own, with one pixel of c values
        // as the sample.
        std::vector<double> row(v.begin() + ptrdiff_t(y) * sw * c, v.begin() + ptrdiff_t(y + 1) * sw * c);
        std::vector<double> o = axis(row, sw, c, 0, w, sx, shx, a, c, c);
        std::copy(o.begin(), o.end(), out.begin() + ptrdiff_t(y) * w * c);
    }
    return out;
}

// Clamping comes first, because ringing gives values below 0 and above 255 that a byte cannot
// hold.
uint8_t toByte(double v)
{
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}
} // namespace

TEST(LanczosKernel, TapCountsAndCentredPhases)
{
    struct Case
    {
        double scale;
        int taps;
        double support;
    };
    // The support is 3 times the scale, but at least 3, and the taps are twice the support rounded
    // up: 1.25 gives 3.75, then 4 on each side, so 8.
    for (const Case& c : {Case{1.0, 6, 3.0}, Case{2.0, 12, 6.0}, Case{0.5, 6, 3.0}, Case{1.25, 8, 3.75}})
    {
        SLanczosKernel k;
        EXPECT_TRUE(qrvLanczosKernelInit(k, 1, 3.0, c.scale));
        EXPECT_EQ(k.taps, c.taps) << c.scale;
        EXPECT_DOUBLE_EQ(k.support, c.support) << c.scale;
    }
    SLanczosKernel k;
    qrvLanczosKernelInit(k, 1, 3.0, 1.0);
    // The fraction is rounded to thousandths to choose a row. Tap i lies at i - 3 + t, so with t =
    // 1 the centre falls on tap 2, and with t = 0 on tap 3.
    const float* p0 = qrvLanczosKernelWeights(k, 0.0004);    // phase 0, t = 1
    const float* p1000 = qrvLanczosKernelWeights(k, 0.9996); // phase 1000, t = 0
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(p0[i], i == 2 ? 1.0f : 0.0f, 1e-6) << i;
        EXPECT_NEAR(p1000[i], i == 3 ? 1.0f : 0.0f, 1e-6) << i;
    }
    // Equal pointers show that fractions with the same rounded phase share one stored row instead
    // of computing it again.
    EXPECT_EQ(qrvLanczosKernelWeights(k, 0.0), p0);
    EXPECT_EQ(qrvLanczosKernelWeights(k, 1.0 - 1e-5), p1000);

    SLanczosKernel q;
    qrvLanczosKernelInit(q, 1, 3.0, 1.25);
    // With four taps on each side the first lies at -4 + 0.2 = -3.8, outside the support of 3.75,
    // while the last at 3.2 is inside. For fraction 0.2 the sides swap.
    EXPECT_EQ(qrvLanczosKernelWeights(q, 0.8)[0], 0.0f); // t = 0.2: first tap beyond -3.75
    EXPECT_NE(qrvLanczosKernelWeights(q, 0.8)[7], 0.0f);
    EXPECT_EQ(qrvLanczosKernelWeights(q, 0.2)[7], 0.0f); // t = 0.8: last tap beyond 3.75
    EXPECT_NE(qrvLanczosKernelWeights(q, 0.2)[0], 0.0f);
}

TEST(LanczosKernel, RowsAgreeWithDirectEvaluationAndSumToOne)
{
    for (double scale : {0.5, 1.0, 1.25, 2.0, 1.0 / 1.5})
        for (int channels : {1, 3})
        {
            SLanczosKernel k;
            qrvLanczosKernelInit(k, channels, 3.0, scale);
            const double f = scale > 1 ? 1 / scale : 1;
            // Steps of 37 visit phases from 0 to 999 without computing each row. The largest
            // kernel here has 12 taps, so ref has room.
            for (int n = 0; n <= 1000; n += 37)
            {
                const float* row = qrvLanczosKernelWeights(k, n / 1000.0);
                const double t = 1 - n / 1000.0;
                double sum = 0, ref[32], refSum = 0;
                for (int j = -k.halfWidth; j < k.halfWidth; ++j)
                    refSum += ref[j + k.halfWidth] = window(j + t, f, 3.0);
                for (int i = 0; i < k.taps; ++i)
                {
                    // A weight is stored once per channel, side by side, so that it can be
                    // multiplied directly with interleaved pixels.
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(row[i * channels + c], row[i * channels]);
                    EXPECT_NEAR(row[i * channels], ref[i] / refSum, 2e-6)
                        << scale << " phase " << n << " tap " << i;
                    sum += row[i * channels];
                }
                EXPECT_NEAR(sum, 1.0, 1e-6);
            }
        }
}

TEST(LanczosKernel, BlocksSetUpAgainAndMargins)
{
    SLanczosKernel k;
    qrvLanczosKernelInit(k, 2, 3.0, 1.0);
    // Kept to show that rows do not move: it must still be the answer after the following calls
    // have filled further blocks.
    const float* first = qrvLanczosKernelWeights(k, 0.5);
    for (int n = 0; n <= 1000; ++n)
        qrvLanczosKernelWeights(k, n / 1000.0);
    // 1001 phases with 256 rows in a block fill blocks 0 to 2, and 1001 - 768 = 233 rows are left
    // in block 3.
    EXPECT_EQ(k.currentBlock, 3);
    EXPECT_EQ(k.rowsUsed, 233);
    // The same settings keep the stored rows and return false. A changed channel count drops them,
    // so pointers obtained earlier must not be used after it.
    EXPECT_FALSE(qrvLanczosKernelInit(k, 2, 3.0, 1.0));
    EXPECT_EQ(qrvLanczosKernelWeights(k, 0.5), first);
    EXPECT_TRUE(qrvLanczosKernelInit(k, 3, 3.0, 1.0));
    EXPECT_EQ(k.rowsUsed, 0);

    struct Case
    {
        double shift;
        int firstMargin;
    };
    // The margin is the number of samples needed before the image. At -0.25 the six taps start at
    // source position -3, at 0.5 they start at -2, and at 5.0 they start inside the image.
    for (const Case& c : {Case{-0.25, 3}, Case{0.5, 2}, Case{5.0, 0}})
    {
        SLanczosTaps taps;
        ASSERT_TRUE(qrvLanczosTapsBuild(taps, 20, 10, k, c.shift));
        EXPECT_EQ(taps.firstMargin, c.firstMargin) << c.shift;
        for (int i = 0; i < 10; ++i)
        {
            // Indices count from the start of the padded line, so they are never negative, and the
            // last tap must still lie within both margins and the 20 samples.
            EXPECT_GE(taps.entries[i].index, 0);
            EXPECT_LT(taps.entries[i].index + k.taps - 1, taps.firstMargin + 20 + taps.lastMargin);
        }
    }
}

TEST(Lanczos, AgreesWithDoublePrecisionReferenceWithinOneLevel)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> byte(0, 255);
    struct Case
    {
        int sw, sh, w, h;
        double sx, shx, sy, shy;
    };
    const Case cases[] = {
        {40, 30, 20, 15, 2.0, 0.5, 2.0, 0.5},             // halving, as the cache asks
        {30, 21, 45, 31, 2.0 / 3, -0.1667, 2.0 / 3, 0.0}, // 1.5 x
        {17, 9, 13, 7, 1.3, -0.25, 1.3, 0.3},
        {8, 8, 8, 8, 1.0, 0.0, 1.0, 0.0},
        {25, 12, 9, 30, 25.0 / 9, 0.2, 0.4, -0.3}, // different scales per axis
    };
    for (int channels = 1; channels <= 4; ++channels)
        for (const Case& c : cases)
        {
            std::vector<uint8_t> src(size_t(c.sw) * c.sh * channels);
            for (auto& b : src)
                b = uint8_t(byte(rng));
            std::vector<uint8_t> out(size_t(c.w) * c.h * channels);
            SLanczosResampler ctx;
            SResampleOptions o;
            // A negative scale gives the source step directly instead of having it derived from
            // the sizes. The reference gets the same step as a positive number.
            o.scaleX = -c.sx;
            o.scaleY = -c.sy;
            o.shiftX = c.shx;
            o.shiftY = c.shy;
            ASSERT_EQ(qrvResampleLanczos(ctx, src.data(), c.sw, c.sh, out.data(), c.w, c.h, channels, &o),
                      c.h);
            const std::vector<double> ref =
                reference(src, c.sw, c.sh, c.w, c.h, channels, c.sx, c.shx, c.sy, c.shy);
            // One level of difference is allowed, since the resampler works in single precision
            // and may fall on the other side of a rounding limit.
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_LE(std::abs(int(out[i]) - int(toByte(ref[i]))), 1)
                    << "channels " << channels << " case " << c.sw << "x" << c.sh << " value " << i;
        }
}

TEST(Lanczos, EdgeCases)
{
    SLanczosResampler ctx;
    std::vector<uint8_t> src(12 * 10 * 3);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 37);

    // Same size with default options copies; a constant stays constant at any scale.
    std::vector<uint8_t> same(src.size());
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, same.data(), 12, 10, 3, nullptr), 10);
    EXPECT_EQ(same, src);
    std::vector<uint8_t> flat(40 * 40 * 4, 77), flatOut(17 * 23 * 4);
    EXPECT_EQ(qrvResampleLanczos(ctx, flat.data(), 40, 40, flatOut.data(), 17, 23, 4, nullptr), 23);
    for (uint8_t b : flatOut)
        ASSERT_EQ(b, 77);

    // Downscaling by 2 uses 12 taps, upscaling 6.
    std::vector<uint8_t> half(6 * 5 * 3), twice(24 * 20 * 3);
    qrvResampleLanczos(ctx, src.data(), 12, 10, half.data(), 6, 5, 3, nullptr);
    EXPECT_EQ(ctx.verticalKernel.taps, 12);
    qrvResampleLanczos(ctx, src.data(), 12, 10, twice.data(), 24, 20, 3, nullptr);
    EXPECT_EQ(ctx.verticalKernel.taps, 6);

    // A sharp edge upscaled rings past 0 and 255; the bytes clamp.
    std::vector<uint8_t> edge(16, 0);
    for (int i = 8; i < 16; ++i)
        edge[size_t(i)] = 255;
    std::vector<uint8_t> edgeOut(64);
    qrvResampleLanczos(ctx, edge.data(), 16, 1, edgeOut.data(), 64, 1, 1, nullptr);
    // The step is 16 / 64 = 0.25, and the shift that lines up the image centres is 0.25 / 2 - 0.5
    // = -0.375.
    const std::vector<double> ringing = reference(edge, 16, 1, 64, 1, 1, 0.25, -0.375, 1.0, 0.0);
    int below = 0, above = 0;
    for (size_t i = 0; i < 64; ++i)
    {
        // Only values more than half a level outside the range are checked, where the byte must be
        // exactly 0 or 255. The counts below make sure that such values occur.
        if (ringing[i] < -0.5)
        {
            ++below;
            EXPECT_EQ(edgeOut[i], 0);
        }
        if (ringing[i] > 255.5)
        {
            ++above;
            EXPECT_EQ(edgeOut[i], 255);
        }
    }
    EXPECT_GT(below, 0);
    EXPECT_GT(above, 0);

    // A single pixel spreads evenly.
    const uint8_t one[4] = {9, 80, 200, 255};
    std::vector<uint8_t> spread(7 * 5 * 4);
    EXPECT_EQ(qrvResampleLanczos(ctx, one, 1, 1, spread.data(), 7, 5, 4, nullptr), 5);
    for (size_t i = 0; i < spread.size(); ++i)
        ASSERT_EQ(spread[i], one[i % 4]);

    // a: 2.0 accepted, 1.9 refused without writing.
    SResampleOptions o;
    o.a = 2.0;
    std::vector<uint8_t> out(6 * 5 * 3, 0xEE);
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 3, &o), 5);
    o.a = 1.9;
    // Refilled because the accepted call wrote to the buffer. From here on an unchanged 0xEE
    // proves that a refused call wrote nothing.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 3, &o), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));

    // Refusals leave the destination untouched; an empty source writes zero rows.
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 0, 5, 3, nullptr), 0);
    // Source and destination are the same memory here, which is refused because rows would be
    // overwritten while still being read.
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, src.data(), 6, 5, 3, nullptr), 0);
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), -1, 10, out.data(), 6, 5, 3, nullptr), 0);
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 0, nullptr), 0);
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 5, nullptr), 0);
    SResampleOptions wild;
    wild.scaleX = -1e12;
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 3, &wild), 0);
    // Scale 0 takes the first fault away again, so the NaN shift is the only reason left for a
    // refusal.
    wild.scaleX = 0.0;
    wild.shiftY = std::nan("");
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 12, 10, out.data(), 6, 5, 3, &wild), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
    // A source of width 0 is not an error: all 3 rows of 5 * 2 bytes are written as zeros, and
    // byte 30 behind them stays as it was.
    EXPECT_EQ(qrvResampleLanczos(ctx, src.data(), 0, 10, out.data(), 5, 3, 2, nullptr), 3);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 30), std::vector<uint8_t>(30, 0));
    EXPECT_EQ(out[30], 0xEE);

    // The caller's rounding mode neither changes the bytes nor is lost.
    std::vector<uint8_t> a(9 * 7 * 3), b(9 * 7 * 3);
    qrvResampleLanczos(ctx, src.data(), 12, 10, a.data(), 9, 7, 3, nullptr);
    std::fesetround(FE_DOWNWARD);
    // A fresh context has to compute its weights under the changed rounding mode. The old one
    // could reuse rows made before.
    SLanczosResampler fresh;
    qrvResampleLanczos(fresh, src.data(), 12, 10, b.data(), 9, 7, 3, nullptr);
    EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
    // Restored before the next steps, as the mode belongs to the thread and would otherwise carry
    // over into later tests.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(a, b);
}

TEST(Lanczos, ChannelsAreFilteredIndependently)
{
    // Each channel of a four-channel image equals the same image resampled alone.
    std::mt19937 rng(5);
    std::vector<uint8_t> rgba(15 * 11 * 4);
    for (auto& v : rgba)
        v = uint8_t(rng());
    std::vector<uint8_t> out(7 * 6 * 4);
    SLanczosResampler ctx;
    qrvResampleLanczos(ctx, rgba.data(), 15, 11, out.data(), 7, 6, 4, nullptr);
    for (int c = 0; c < 4; ++c)
    {
        std::vector<uint8_t> plane(15 * 11), planeOut(7 * 6);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = rgba[i * 4 + size_t(c)];
        SLanczosResampler single;
        qrvResampleLanczos(single, plane.data(), 15, 11, planeOut.data(), 7, 6, 1, nullptr);
        // Exact equality, with no tolerance: the number of channels may change how pixels are
        // processed, but not a single result.
        for (size_t i = 0; i < planeOut.size(); ++i)
            ASSERT_EQ(planeOut[i], out[i * 4 + size_t(c)]) << c;
    }
}
