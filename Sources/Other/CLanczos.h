#pragma once
// Separable Lanczos resampling of 8-bit interleaved pixels, with per-phase weight tables that a
// context keeps between calls.
#include <cstdint>

namespace qrv
{

/// Normalised weights of one axis for 1001 quantised phases, computed on first use of a phase.
/// Owned by a resampler context; one thread at a time.
struct SLanczosKernel
{
    SLanczosKernel() noexcept = default;
    SLanczosKernel(const SLanczosKernel&) = delete;
    SLanczosKernel& operator=(const SLanczosKernel&) = delete;
    ~SLanczosKernel();

    int32_t taps = 0;
    double omega1 = 0.0;
    double omega2 = 0.0;
    double support = 0.0;
    int32_t halfWidth = 0;
    int32_t phases = 1000;
    int32_t rowLength = 0;
    int32_t channels = 0;
    void* blocks[4] = {};
    int32_t blockCapacity[4] = {};
    float* blockStart[4] = {};
    int32_t currentBlock = 0;
    int32_t rowsUsed = 0;
    const float** phaseTable = nullptr;
    int32_t phaseCapacity = 0;
    double keyA = 0.0;
    double keyScale = 0.0;
    int32_t keyChannels = 0;
    /// Advanced by every set-up, so that tap tables built from older rows know they are stale.
    uint32_t setupCount = 0;
};

/// One output sample of an axis: its weight row and its first tap in the margin-padded line.
struct SLanczosTap
{
    const float* weights;
    /// Byte offset of the first tap from the start of the padded line (index x channels x 4).
    int64_t position;
    int64_t index;
};

/// The taps of one axis, rebuilt only when its lengths, shift or kernel table change.
struct SLanczosTaps
{
    SLanczosTaps() noexcept = default;
    SLanczosTaps(const SLanczosTaps&) = delete;
    SLanczosTaps& operator=(const SLanczosTaps&) = delete;
    ~SLanczosTaps();

    int32_t firstMargin = 0;
    int32_t lastMargin = 0;
    SLanczosTap* entries = nullptr;
    int32_t capacity = 0;
    int32_t sourceLength = 0;
    int32_t outputLength = 0;
    double shift = 0.0;
    const SLanczosKernel* kernel = nullptr;
    uint32_t kernelSetup = 0;
};

/// Options of one resampling; see qrvResampleLanczos.
struct SResampleOptions
{
    int32_t sourceStride = 0;
    int32_t destinationStride = 0;
    /// Source pixels per output pixel: negative takes the shift as given, 0 fits the whole source,
    /// positive centres equal source intervals.
    double scaleX = 0.0;
    double scaleY = 0.0;
    double shiftX = 0.0;
    double shiftY = 0.0;
    double a = 3.0;
};

/// A resampler context: kernel and tap tables and scratch buffers kept between calls. One thread at
/// a time; the scaled-layer cache keeps idle contexts on a free stack linked through `next`.
struct SLanczosResampler
{
    SLanczosResampler() noexcept = default;
    SLanczosResampler(const SLanczosResampler&) = delete;
    SLanczosResampler& operator=(const SLanczosResampler&) = delete;
    ~SLanczosResampler();

    void* intermediate = nullptr;
    uint64_t intermediateCapacity = 0;
    float* intermediateStart = nullptr;
    void* line = nullptr;
    int32_t lineCapacity = 0;
    float* lineStart = nullptr;
    SLanczosKernel verticalKernel;
    SLanczosKernel horizontalKernel;
    SLanczosTaps verticalTaps;
    SLanczosTaps horizontalTaps;
    SLanczosResampler* next = nullptr;
};

/// Sets the table up for (a, scale, channels); false, changing nothing, when that is its key.
/// On allocation failure the table is left without key or rows (keyA 0).
bool qrvLanczosKernelInit(SLanczosKernel& kernel, int32_t channels, double a, double scale);
/// The row of a fraction in [0, 1); null only when memory runs out.
const float* qrvLanczosKernelWeights(SLanczosKernel& kernel, double fraction);
/// The T normalised weights of phase parameter t, one copy each.
void qrvLanczosKernel(const SLanczosKernel& kernel, float* row, double t);
/// Brings an axis's taps up to date; false when memory runs out.
bool qrvLanczosTapsBuild(SLanczosTaps& taps, int32_t sourceLength, int32_t outputLength,
                         SLanczosKernel& kernel, double shift);

/// Two-channel weighted sums over tap entries whose positions are byte offsets from `rowStart`.
void qrvLanczosDot2Rel(const float* rowStart, float* out, int64_t outStride, const SLanczosTap* entries,
                       int32_t taps, int32_t count);

/// Resamples sourceWidth x sourceHeight pixels of 1-4 channels to width x height. Returns height, or 0
/// when refused (null or identical buffers, negative source size, empty output, a < 2, channels
/// outside 1-4, an axis scale above 256 source pixels per output pixel, memory exhausted). The result
/// does not depend on the caller's rounding mode.
int32_t qrvResampleLanczos(SLanczosResampler& context, const uint8_t* source, int32_t sourceWidth,
                           int32_t sourceHeight, uint8_t* destination, int32_t width, int32_t height,
                           int32_t channels, const SResampleOptions* options);

} // namespace qrv
