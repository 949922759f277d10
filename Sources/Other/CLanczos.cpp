/*
 * Resizes 8-bit interleaved images in two passes: source rows are first combined vertically into
 * float lines, which are then summed horizontally, clamped and rounded to bytes. A call sets up a
 * weight kernel per axis, sharing one when both scales match, then builds taps that give each
 * output sample a start position and a weight row. Kernels, taps and scratch memory stay in the
 * context and are reused while their keys match. A kernel set-up recycles the storage of its rows,
 * so taps have to be rebuilt after it, which they detect through setupCount.
 */
#include "Other/CLanczos.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/PlatPages.h"

namespace qrv
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kNearZero = 2.3e-13;
constexpr int32_t kRowsPerBlock = 256;
// Phases 0 to 1000 inclusive: a fraction such as 0.9996 rounds up to 1000, so the upper end needs
// a row of its own.
constexpr int32_t kPhaseCount = 1001;
constexpr double kChunkBudget = 5500000.0;
constexpr double kMaxScale = 256.0;
constexpr double kMaxShift = 1 << 20;

// Rounds the address up to a multiple of 16, so 0x1008 becomes 0x1010; the 16 spare bytes that
// ensureBlock requests cover the shift.
float* alignedStart(void* block) noexcept
{
    return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
}

/// Makes a block hold at least `floats` floats (plus slack for alignment); contents are not kept.
bool ensureBlock(void*& block, float*& start, uint64_t& capacity, uint64_t floats) noexcept
{
    // The pointer is tested as well because ensureWeightBlock does not store the zero capacity
    // after a failure, which can leave an old count beside a null block.
    if (capacity >= floats && block != nullptr) return true;
    std::free(block);
    block = std::malloc(size_t(floats) * sizeof(float) + 16);
    if (block == nullptr)
    {
        start = nullptr;
        capacity = 0;
        return false;
    }
    start = alignedStart(block);
    capacity = floats;
    return true;
}

bool ensureWeightBlock(SLanczosKernel& k, int32_t i) noexcept
{
    const uint64_t need = uint64_t(kRowsPerBlock) * uint64_t(k.rowLength) + 16;
    uint64_t capacity = uint64_t(k.blockCapacity[i]);
    if (!ensureBlock(k.blocks[i], k.blockStart[i], capacity, need)) return false;
    k.blockCapacity[i] = int32_t(capacity);
    return true;
}

// The resampler demands an a of at least 2, so a zero keyA marks the table as unusable. The count
// still advances so that taps built from the former rows stop matching.
void forgetKey(SLanczosKernel& k) noexcept
{
    k.keyA = 0.0;
    k.keyScale = 0.0;
    k.keyChannels = 0;
    ++k.setupCount;
}

/// Axis scale and shift' by the position convention of the options.
void axisOf(double optionScale, double optionShift, int32_t sourceLength, int32_t outputLength, double& scale,
            double& shift) noexcept
{
    if (optionScale < 0.0)
    {
        scale = -optionScale;
        shift = optionShift;
        return;
    }
    // With 100 source and 50 output pixels and both options 0, scale is 2 and shift 0.5: output
    // pixel 0 is centred between source pixels 0 and 1.
    scale = optionScale == 0.0 ? double(sourceLength) / double(outputLength) : optionScale;
    shift = optionShift + (scale - 1.0) / 2.0;
}

/// Restores the caller's rounding mode when the conversion is done.
class CRoundToNearest
{
public:
    CRoundToNearest() noexcept : m_saved(std::fegetround())
    {
        if (m_saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~CRoundToNearest()
    {
        if (m_saved != FE_TONEAREST) std::fesetround(m_saved);
    }
    CRoundToNearest(const CRoundToNearest&) = delete;
    CRoundToNearest& operator=(const CRoundToNearest&) = delete;

private:
    int m_saved;
};

template <int C>
void horizontalSums(const float* row, float* out, const SLanczosTap* entries, int32_t taps,
                    int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
    {
        const SLanczosTap& e = entries[i];
        const float* v = reinterpret_cast<const float*>(reinterpret_cast<const char*>(row) + e.position);
        const float* w = e.weights;
        float acc[C] = {};
        for (int32_t k = 0; k < taps; ++k)
            for (int c = 0; c < C; ++c)
                acc[c] += w[k * C + c] * v[k * C + c];
        for (int c = 0; c < C; ++c)
            out[i * C + c] = acc[c];
    }
}

const SResampleOptions& defaultOptions() noexcept
{
    static const SResampleOptions options;
    return options;
}
} // namespace

SLanczosKernel::~SLanczosKernel()
{
    for (void* b : blocks)
        std::free(b);
    std::free(phaseTable);
}

SLanczosTaps::~SLanczosTaps()
{
    std::free(entries);
}

SLanczosResampler::~SLanczosResampler()
{
    std::free(intermediate);
    std::free(line);
}

bool qrvLanczosKernelInit(SLanczosKernel& k, int32_t channels, double a, double scale)
{
    if (a == k.keyA && scale == k.keyScale && channels == k.keyChannels) return false;
    // When shrinking, the filter is stretched over more source pixels: a 3 with scale 2 gives f
    // 0.5, support 6 and 12 taps. When enlarging, f stays 1 and a 3 gives 6 taps.
    const double f = scale > 1.0 ? 1.0 / scale : 1.0;
    k.omega1 = kPi * f;
    k.omega2 = k.omega1 / a;
    k.support = a / f;
    k.halfWidth = int32_t(std::ceil(k.support));
    k.taps = 2 * k.halfWidth;
    k.rowLength = (k.taps * channels + 3) & ~3;
    k.phases = 1000;
    k.channels = channels;
    if (k.phaseCapacity < kPhaseCount)
    {
        std::free(k.phaseTable);
        k.phaseTable = static_cast<const float**>(std::malloc(sizeof(float*) * kPhaseCount));
        k.phaseCapacity = k.phaseTable != nullptr ? kPhaseCount : 0;
    }
    if (k.phaseTable == nullptr || !ensureWeightBlock(k, 0))
    {
        forgetKey(k);
        return true;
    }
    // Rows are handed out again from the start of block 0, so no phase may still point to its old
    // row.
    std::fill(k.phaseTable, k.phaseTable + k.phaseCapacity, nullptr);
    k.currentBlock = 0;
    k.rowsUsed = 0;
    k.keyA = a;
    k.keyScale = scale;
    k.keyChannels = channels;
    ++k.setupCount;
    return true;
}

// Computes the weights at x = j + t for j from -h to h - 1, then divides them by their sum. The
// caller passes t as 1 minus the phase's fraction, which makes x the distance from the output
// position to the tap's source pixel. Fills the first taps floats of row, without the copies per
// channel.
void qrvLanczosKernel(const SLanczosKernel& k, float* row, double t)
{
    const int32_t h = k.halfWidth;
    const double r = k.support;
    const double x0 = t - h;
    // The sines are stepped by sin(x + w) = 2 cos(w) sin(x) - sin(x - w), so each needs the two
    // values before it, starting one step left of the first tap.
    double s1 = std::sin(k.omega1 * x0), s1Prev = std::sin(k.omega1 * (x0 - 1.0));
    double s2 = std::sin(k.omega2 * x0), s2Prev = std::sin(k.omega2 * (x0 - 1.0));
    const double c1 = 2.0 * std::cos(k.omega1), c2 = 2.0 * std::cos(k.omega2);
    // x reaches 0 at j = 0 when t is 0 and at j = -1 when t is 1, as happens for phases 1000 and
    // 0. The quotient would be 0 / 0 there, so its limit omega1 * omega2 is used.
    const bool atOne = std::fabs(t - 1.0) < kNearZero;
    const bool onSample = atOne || std::fabs(t) < kNearZero;
    const int32_t centre = atOne ? -1 : 0;
    double sum = 0.0;
    for (int32_t j = -h; j < h; ++j)
    {
        const double x = j + t;
        double w;
        // halfWidth is support rounded up, so an end tap can fall outside the support, but no
        // inner one. With support 4.5 and t 0.2 the first tap has x -4.8 and gets 0.
        if ((j == -h && x < -r) || (j == h - 1 && x > r))
            w = 0.0;
        else if (j == centre && onSample)
            w = k.omega1 * k.omega2;
        else
            w = s1 * s2 / (x * x);
        const float stored = float(w);
        row[j + h] = stored;
        sum += double(stored);
        const double n1 = c1 * s1 - s1Prev, n2 = c2 * s2 - s2Prev;
        s1Prev = s1;
        s1 = n1;
        s2Prev = s2;
        s2 = n2;
    }
    const double inv = 1.0 / sum;
    for (int32_t i = 0; i < k.taps; ++i)
        row[i] = float(double(row[i]) * inv);
}

// Returns the cached row for the nearest thousandth, or computes it on first use. Rows stay in
// place until the next set-up, so taps may hold the pointers. A fraction of 0.3337 becomes phase
// 334 and t 0.666.
const float* qrvLanczosKernelWeights(SLanczosKernel& k, double fraction)
{
    if (k.phaseTable == nullptr || k.keyA == 0.0) return nullptr;
    int32_t n = int32_t(fraction * 1000.0 + 0.5);
    n = std::clamp(n, 0, 1000);
    if (const float* row = k.phaseTable[n]) return row;
    float* row = k.blockStart[k.currentBlock] + int64_t(k.rowsUsed) * k.rowLength;
    // The next block is prepared as soon as the last row of the current one is taken, so
    // currentBlock and rowsUsed name a free row between calls. If that fails, the count is taken
    // back and the phase stays unset, so a later call can try again.
    if (++k.rowsUsed == kRowsPerBlock)
    {
        if (k.currentBlock + 1 >= 4 || !ensureWeightBlock(k, k.currentBlock + 1))
        {
            --k.rowsUsed;
            return nullptr;
        }
        ++k.currentBlock;
        k.rowsUsed = 0;
    }
    k.phaseTable[n] = row;
    qrvLanczosKernel(k, row, 1.0 - n / 1000.0);
    const int32_t c = k.channels;
    // Spreads the weights in place to one copy per channel. Going from the end keeps the unread
    // ones intact: with 6 taps and 3 channels, row[5] is copied to 15 to 17 before row[4] goes to
    // 12 to 14.
    if (c >= 2)
        for (int32_t t = k.taps - 1; t >= 0; --t)
            for (int32_t i = c - 1; i >= 0; --i)
                row[t * c + i] = row[t];
    return row;
}

bool qrvLanczosTapsBuild(SLanczosTaps& taps, int32_t n, int32_t m, SLanczosKernel& kernel, double shift)
{
    // Two kernels can have the same setupCount, so the address is compared too; the horizontal
    // taps may change kernel between calls.
    if (taps.sourceLength != 0 && n == taps.sourceLength && m == taps.outputLength && shift == taps.shift &&
        taps.kernel == &kernel && taps.kernelSetup == kernel.setupCount)
        return true;
    const int32_t h = kernel.halfWidth;
    const double s = kernel.keyScale;
    // Margins are the pixels that taps reach beyond either end. For 100 to 50 pixels with a 3, h
    // is 6 and shift 0.5: the first tap starts at -5 and the last ends at 104, so both margins are
    // 5.
    taps.firstMargin = std::max(int32_t(h - std::floor(shift) - 1), 0);
    const double last = (m - 1) * s + shift;
    taps.lastMargin = std::max(int32_t(h - n + std::floor(last) + 1), 0);
    // Zero marks the taps as invalid while they are rewritten, so a failure below forces a rebuild
    // next time.
    taps.sourceLength = 0;
    if (taps.capacity < m)
    {
        std::free(taps.entries);
        taps.entries = static_cast<SLanczosTap*>(std::malloc(sizeof(SLanczosTap) * size_t(m)));
        taps.capacity = taps.entries != nullptr ? m : 0;
        if (taps.entries == nullptr) return false;
    }
    for (int32_t i = 0; i < m; ++i)
    {
        const double p = i == m - 1 ? last : i * s + shift;
        const double fl = std::floor(p);
        SLanczosTap& e = taps.entries[i];
        e.index = int64_t(fl) - (h - 1) + taps.firstMargin;
        e.weights = qrvLanczosKernelWeights(kernel, p - fl);
        if (e.weights == nullptr) return false;
        e.position = e.index * kernel.channels * 4;
    }
    taps.sourceLength = n;
    taps.outputLength = m;
    taps.shift = shift;
    taps.kernel = &kernel;
    taps.kernelSetup = kernel.setupCount;
    return true;
}

void qrvLanczosDot2Rel(const float* rowStart, float* out, int64_t outStride, const SLanczosTap* entries,
                       int32_t taps, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const SLanczosTap& e = entries[i];
        const float* v = reinterpret_cast<const float*>(reinterpret_cast<const char*>(rowStart) + e.position);
        float a0 = 0.0f, a1 = 0.0f;
        for (int32_t k = 0; k < taps; ++k)
        {
            a0 += e.weights[2 * k] * v[2 * k];
            a1 += e.weights[2 * k + 1] * v[2 * k + 1];
        }
        out[i * outStride] = a0;
        out[i * outStride + 1] = a1;
    }
}

int32_t qrvResampleLanczos(SLanczosResampler& ctx, const uint8_t* source, int32_t sourceWidth,
                           int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height,
                           int32_t channels, const SResampleOptions* options)
{
    if (source == nullptr || destination == nullptr || source == destination || sourceWidth < 0 ||
        sourceHeight < 0 || width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return 0;
    const SResampleOptions& o = options != nullptr ? *options : defaultOptions();
    // Written as a negated comparison so that NaN is refused too.
    if (!(o.a >= 2.0)) return 0;
    const int64_t destStride = o.destinationStride > 0 ? o.destinationStride : int64_t(channels) * width;
    // An empty source counts as success and yields zero bytes; the gaps between rows of a wider
    // stride stay untouched.
    if (sourceWidth == 0 || sourceHeight == 0)
    {
        for (int32_t y = 0; y < height; ++y)
            std::memset(destination + y * destStride, 0, size_t(channels) * size_t(width));
        return height;
    }
    const int64_t srcStride = o.sourceStride > 0 ? o.sourceStride : int64_t(channels) * sourceWidth;
    double scaleX, shiftX, scaleY, shiftY;
    axisOf(o.scaleX, o.shiftX, sourceWidth, width, scaleX, shiftX);
    axisOf(o.scaleY, o.shiftY, sourceHeight, height, scaleY, shiftY);
    // A kernel stretched past kMaxScale would need hundreds of megabytes of weight rows; shifts
    // beyond kMaxShift would overflow the tap arithmetic.
    if (!(scaleX > 0.0 && scaleX <= kMaxScale) || !(scaleY > 0.0 && scaleY <= kMaxScale) ||
        !(std::fabs(shiftX) <= kMaxShift) || !(std::fabs(shiftY) <= kMaxShift))
        return 0;
    if (int64_t(sourceWidth) * channels > INT32_MAX / 2 || int64_t(width) * channels > INT32_MAX / 2)
        return 0;

    qrvLanczosKernelInit(ctx.verticalKernel, channels, o.a, scaleY);
    SLanczosKernel* hk = &ctx.verticalKernel;
    // Equal scales share one kernel. Building the second axis may add phases to it, but existing
    // rows do not move, so the vertical taps remain valid.
    if (scaleX != scaleY)
    {
        qrvLanczosKernelInit(ctx.horizontalKernel, channels, o.a, scaleX);
        hk = &ctx.horizontalKernel;
    }
    // The set-up's return value tells whether the key changed, not whether it worked; a keyA of 0
    // is the sign of failure.
    if (ctx.verticalKernel.keyA == 0.0 || hk->keyA == 0.0) return 0;
    if (!qrvLanczosTapsBuild(ctx.verticalTaps, sourceHeight, height, ctx.verticalKernel, shiftY) ||
        !qrvLanczosTapsBuild(ctx.horizontalTaps, sourceWidth, width, *hk, shiftX))
        return 0;

    const SLanczosTaps& vt = ctx.verticalTaps;
    const SLanczosTaps& ht = ctx.horizontalTaps;
    const int32_t vTaps = ctx.verticalKernel.taps, hTaps = hk->taps;
    const int64_t rowFloats = (int64_t(ht.firstMargin) + sourceWidth + ht.lastMargin) * channels;
    // Output is made in chunks of n rows, from 8 up to the whole height, to bound the scratch
    // memory in use. Shrinking 1000 x 1000 tightly packed pixels of 3 channels to 500 x 500 with a
    // 3 gives rowFloats 3030 and n 303, so the chunks have 303 and 197 rows.
    int64_t n =
        int64_t(kChunkBudget * height / (double(srcStride) * sourceHeight + 1.0 + 4.0 * height * rowFloats));
    n = std::min<int64_t>(std::max<int64_t>(n, 8), height);

    const int64_t lineFloats =
        std::max<int64_t>((int64_t(vt.firstMargin) + sourceHeight + vt.lastMargin) * channels,
                          int64_t(channels) * width) +
        16;
    uint64_t lineCapacity = uint64_t(ctx.lineCapacity);
    if (lineFloats > INT32_MAX || !ensureBlock(ctx.line, ctx.lineStart, lineCapacity, uint64_t(lineFloats)))
    {
        ctx.lineCapacity = 0;
        return 0;
    }
    ctx.lineCapacity = int32_t(lineCapacity);
    const void* intermediateBefore = ctx.intermediate;
    if (!ensureBlock(ctx.intermediate, ctx.intermediateStart, ctx.intermediateCapacity,
                     uint64_t(n * rowFloats + 16)))
        return 0;
    // A fresh intermediate block has its first n rows written whole by the vertical pass below.
    if (ctx.intermediate != intermediateBefore)
        plat::prefaultWritable(ctx.intermediateStart, size_t(n * rowFloats) * sizeof(float));

    const CRoundToNearest rounding;
    const int32_t rowValues = sourceWidth * channels;
    for (int64_t y0 = 0; y0 < height; y0 += n)
    {
        const int64_t y1 = std::min<int64_t>(y0 + n, height);
        // Vertical pass. Each sum runs over the taps in order, as a column-by-column walk would, but
        // row by row so that the source is read contiguously.
        for (int64_t y = y0; y < y1; ++y)
        {
            float* out = ctx.intermediateStart + (y - y0) * rowFloats + int64_t(ht.firstMargin) * channels;
            const SLanczosTap& e = vt.entries[y];
            std::fill(out, out + rowValues, 0.0f);
            for (int32_t k = 0; k < vTaps; ++k)
            {
                // Removes the margin again and clamps to the image, so taps above or below it
                // repeat the edge row.
                const int64_t q = e.index + k - vt.firstMargin;
                const int64_t sy = std::clamp<int64_t>(q, 0, sourceHeight - 1);
                const uint8_t* src = source + sy * srcStride;
                // The copies for the channels are equal, so the first one serves the whole row.
                const float w = e.weights[k * channels];
                for (int32_t i = 0; i < rowValues; ++i)
                    out[i] += w * float(src[i]);
            }
        }
        // Horizontal pass.
        for (int64_t y = y0; y < y1; ++y)
        {
            float* row = ctx.intermediateStart + (y - y0) * rowFloats;
            const int32_t lm = ht.firstMargin;
            // The sums read the margins without bounds checks, so the first and last pixels are
            // copied outwards before them.
            for (int32_t m = 0; m < lm; ++m)
                for (int32_t c = 0; c < channels; ++c)
                    row[m * channels + c] = row[lm * channels + c];
            const int64_t lastAt = int64_t(lm + sourceWidth - 1) * channels;
            for (int32_t m = 0; m < ht.lastMargin; ++m)
                for (int32_t c = 0; c < channels; ++c)
                    row[lastAt + (m + 1) * channels + c] = row[lastAt + c];
            float* sums = ctx.lineStart;
            switch (channels)
            {
            case 1:
                horizontalSums<1>(row, sums, ht.entries, hTaps, width);
                break;
            case 2:
                qrvLanczosDot2Rel(row, sums, 2, ht.entries, hTaps, width);
                break;
            case 3:
                horizontalSums<3>(row, sums, ht.entries, hTaps, width);
                break;
            default:
                horizontalSums<4>(row, sums, ht.entries, hTaps, width);
                break;
            }
            uint8_t* out = destination + y * destStride;
            const int32_t count = width * channels;
            for (int32_t i = 0; i < count; ++i)
            {
                float v = sums[i];
                // Negative weights can overshoot: 263.2 is cut to 255 and -4 to 0. The test order
                // also sends NaN to 0.
                v = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
                // Ties go to the even value under the rounding mode set above, so 2.5 gives 2 and
                // 3.5 gives 4.
                out[i] = uint8_t(std::nearbyint(v));
            }
        }
    }
    return height;
}

} // namespace qrv
