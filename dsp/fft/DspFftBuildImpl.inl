// One processor build of the FFT engine. Included by exactly one source per build, which defines
// QRV_FFT_NS (the build's namespace) and QRV_FFT_LEVEL (0 base, 2 SSSE3, 3 SSE4.1, 4 AVX) and is
// compiled with that build's instruction-set flags. Everything here lives in the build's namespace
// (helpers in an unnamed namespace inside it) and uses no inline function of a shared header, so
// the linker can never hand one build's code to another. Products and sums are rounded one by one:
// every build is compiled with -ffp-contract=off. Each stage has a file of its own, included below
// so that every stage sees the ones it builds on.

#include <immintrin.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"
#include "dsp/fft/DspFftBuild.h"

#if !defined(QRV_FFT_NS) || !defined(QRV_FFT_LEVEL)
#error "QRV_FFT_NS and QRV_FFT_LEVEL must be defined by the including build source"
#endif

// Butterflies and vector helpers must melt into their passes.
#define QRV_FFT_INLINE inline __attribute__((always_inline))

// clang-format off
#include "dsp/fft/DspFftBuildPlan.inl"
#include "dsp/fft/DspFftBuildButterflies.inl"
#include "dsp/fft/DspFftBuildPasses.inl"
#include "dsp/fft/DspFftBuildRealKernels.inl"
#include "dsp/fft/DspFftBuildComplexKernels.inl"
#include "dsp/fft/DspFftBuildKernels.inl"
#include "dsp/fft/DspFftBuildSplit.inl"
#include "dsp/fft/DspFftBuildLarge.inl"
#include "dsp/fft/DspFftBuildVectorOps.inl"
#include "dsp/fft/DspFftBuildTables.inl"
#include "dsp/fft/DspFftBuildDrivers.inl"
// clang-format on

#undef QRV_FFT_INLINE
