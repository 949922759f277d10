// The routines of one processor build of the FFT engine. The same source (DspFftBuildImpl.inl) is
// compiled once per build, each time with its own instruction-set flags and inside its own
// namespace, so that no code is shared between builds: fftbase (dispatch levels 0 and 1, SSE2 only),
// fftssse3 (level 2), fftsse41 (level 3) and fftavx (level 4, AVX without FMA). The dispatch tables
// in DspFft.cpp pick one namespace per level; tests may call a build directly when the processor
// can run it. A record is valid only for the build that initialised it.
#pragma once

#include <cstdint>

#include "dsp/fft/DspFft.h"

namespace qrv
{

/// The order-10 sine source, filled before it is returned (safe during load-time initialisation).
const double* dspFftSineSource();

/// Fixed-size kernel: src to dst (may be the same array). Unscaled kernels ignore `scale`.
using DspFftKernel = void (*)(const double* src, double* dst, double scale);

// clang-format off
#define QRV_FFT_DECLARE_BUILD(ns, slots)                                                                 \
    namespace ns                                                                                         \
    {                                                                                                    \
    inline constexpr int32_t codeletSlots = slots;                                                       \
    extern const DspFftKernel dspFftCodeletTables[2][slots];                                             \
    int32_t dspFftRealSizes(int32_t order, int32_t flag, int32_t hint, int32_t* specSize,                \
                            int32_t* initSize, int32_t* workSize);                                       \
    int32_t dspFftRealInitSpec(DspFftRealSpec** spec, int32_t order, int32_t flag, int32_t hint,         \
                               uint8_t* specMem, uint8_t* initBuf);                                      \
    int32_t dspFftRealFwd(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);    \
    int32_t dspFftRealInv(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);    \
    int32_t dspFftRealFwdQuads(const double* src, double* dst, const DspFftRealSpec* spec,               \
                               uint8_t* work);                                                           \
    int32_t dspFftRealInvQuads(const double* src, double* dst, const DspFftRealSpec* spec,               \
                               uint8_t* work);                                                           \
    int32_t dspFftRealQuadsDirect(const DspFftRealSpec* spec);                                           \
    int32_t dspMulPerm(const double* a, const double* b, double* dst, int32_t n);                        \
    int32_t dspMulPermInPlace(const double* src, double* srcDst, int32_t n);                             \
    void dspMulComplexPairs(const double* a, const double* b, double* dst, uint32_t count);              \
    void dspMulComplexPairsInPlace(const double* src, double* srcDst, uint32_t count);                   \
    int32_t dspMulAccComplex(const double* a, const double* b, double* acc, int32_t n);                  \
    int32_t dspScaleInPlace(double* data, int64_t count, double factor);                                 \
    void dspMulByScalar(double* data, int64_t count, double factor);                                     \
    int32_t dspZeroDoubles(double* data, int64_t count);                                                 \
    uint8_t* dspZeroBytes(uint8_t* data, int64_t size);                                                  \
    int32_t dspZeroFill(uint8_t* p, int64_t n);                                                          \
    void* dspWorkAlloc(int64_t size);                                                                    \
    void dspWorkFree(void* p);                                                                           \
    uint8_t* dspFftBuildSineTable(int32_t order, double* buf);                                           \
    uint8_t* dspFftBuildBitRevTable(int32_t m, int32_t* t);                                              \
    uint8_t* dspFftBuildTiledBitRevTable(int32_t m, int32_t s, int32_t* t);                              \
    uint8_t* dspFftBuildTileSwapList(int32_t c, int32_t* t);                                             \
    uint8_t* dspFftBuildPassTwiddles(int32_t m, const double* S, int32_t q, double* dst);                \
    uint8_t* dspFftBuildSplitTwiddlesFwd(int32_t n, const double* S, int32_t q, double* dst);            \
    uint8_t* dspFftBuildSplitTwiddlesInv(int32_t n, const double* S, int32_t q, double* dst);            \
    void dspBitReverseInPlace(double* data, int64_t n, const int32_t* table);                            \
    void dspBitReverseCopy(const double* src, double* dst, int64_t n, const int32_t* table);             \
    void dspBitReverseTile(double* buf, int64_t count, const int32_t* list);                             \
    void dspFftGatherBlock(const double* src, double* dst, int64_t stride, int64_t rows, int64_t cols);  \
    void dspFftScatterBlock(double* dst, const double* src, int64_t stride, int64_t rows, int64_t cols,  \
                            int32_t mode);                                                               \
    void dspFftColumnRadix8Forward(double* block, double* dst, int64_t C, int64_t groups,                \
                                   const double* tw);                                                    \
    void dspFftColumnRadix8Inverse(double* block, double* dst, int64_t C, int64_t groups,                \
                                   const double* tw);                                                    \
    void dspFftColumnRadix4Forward(double* block, double* dst, int64_t C, int64_t groups,                \
                                   const double* tw);                                                    \
    void dspFftColumnRadix4Inverse(double* block, double* dst, int64_t C, int64_t groups,                \
                                   const double* tw);                                                    \
    int32_t dspCopyBytes(const void* src, void* dst, int64_t n);                                         \
    void* dspCopyBytesBody(const void* src, void* dst, int64_t n);                                       \
    void dspFftLeafForward(double* data, int64_t n, const double* passTwiddles, double* work,            \
                           int32_t flag);                                                                \
    void dspFftLeafInverse(double* data, int64_t n, const double* passTwiddles, double* work,            \
                           int32_t flag);                                                                \
    void dspFftLargeForward(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m,       \
                            uint8_t* work);                                                              \
    void dspFftLargeInverse(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m,       \
                            uint8_t* work);                                                              \
    void dspFftLargeForwardStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level,      \
                                uint8_t* work);                                                          \
    void dspFftLargeInverseStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level,      \
                                uint8_t* work);                                                          \
    }
// clang-format on

QRV_FFT_DECLARE_BUILD(fftbase, 24)
QRV_FFT_DECLARE_BUILD(fftssse3, 24)
QRV_FFT_DECLARE_BUILD(fftsse41, 24)
QRV_FFT_DECLARE_BUILD(fftavx, 26)

#undef QRV_FFT_DECLARE_BUILD

} // namespace qrv
