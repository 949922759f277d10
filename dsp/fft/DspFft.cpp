/*
 * Routes the public FFT and spectral multiply calls to one of four processor builds, and supplies
 * the sine values and aligned memory. A call reads the dispatch level, picks the function at that
 * index in the table for its operation, and returns that function's status unchanged, so arguments
 * are not checked here. The level is read afresh on each call, so it must stay the same from the
 * size query through initialisation to the last transform on a record.
 */
#include "dsp/fft/DspFft.h"

#include <cmath>
#include <cstdlib>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFftBuild.h"

namespace qrv
{
namespace
{

using GetSizeFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t*, int32_t*, int32_t*);
using InitFn = int32_t (*)(DspFftRealSpec**, int32_t, int32_t, int32_t, uint8_t*, uint8_t*);
using TransformFn = int32_t (*)(const double*, double*, const DspFftRealSpec*, uint8_t*);
using MulFn = int32_t (*)(const double*, const double*, double*, int32_t);

// One entry per dispatch level; levels 0 and 1 share the base build.
constexpr MulFn mulAccTable[5] = {fftbase::dspMulAccComplex, fftbase::dspMulAccComplex,
                                  fftssse3::dspMulAccComplex, fftsse41::dspMulAccComplex,
                                  fftavx::dspMulAccComplex};
// The level is the array index with no bounds check, so the position of an entry matters: level 3
// must select fftsse41 in each of these tables. A level left out of an initialiser list would
// leave a null pointer to be called.
constexpr TransformFn forwardTable[5] = {fftbase::dspFftRealFwd, fftbase::dspFftRealFwd,
                                         fftssse3::dspFftRealFwd, fftsse41::dspFftRealFwd,
                                         fftavx::dspFftRealFwd};
constexpr GetSizeFn getSizeTable[5] = {fftbase::dspFftRealSizes, fftbase::dspFftRealSizes,
                                       fftssse3::dspFftRealSizes, fftsse41::dspFftRealSizes,
                                       fftavx::dspFftRealSizes};
constexpr InitFn initTable[5] = {fftbase::dspFftRealInitSpec, fftbase::dspFftRealInitSpec,
                                 fftssse3::dspFftRealInitSpec, fftsse41::dspFftRealInitSpec,
                                 fftavx::dspFftRealInitSpec};
constexpr TransformFn inverseTable[5] = {fftbase::dspFftRealInv, fftbase::dspFftRealInv,
                                         fftssse3::dspFftRealInv, fftsse41::dspFftRealInv,
                                         fftavx::dspFftRealInv};
constexpr TransformFn forwardQuadsTable[5] = {fftbase::dspFftRealFwdQuads, fftbase::dspFftRealFwdQuads,
                                              fftssse3::dspFftRealFwdQuads, fftsse41::dspFftRealFwdQuads,
                                              fftavx::dspFftRealFwdQuads};
constexpr TransformFn inverseQuadsTable[5] = {fftbase::dspFftRealInvQuads, fftbase::dspFftRealInvQuads,
                                              fftssse3::dspFftRealInvQuads, fftsse41::dspFftRealInvQuads,
                                              fftavx::dspFftRealInvQuads};
using QuadsDirectFn = int32_t (*)(const DspFftRealSpec*);
constexpr QuadsDirectFn quadsDirectTable[5] = {
    fftbase::dspFftRealQuadsDirect, fftbase::dspFftRealQuadsDirect, fftssse3::dspFftRealQuadsDirect,
    fftsse41::dspFftRealQuadsDirect, fftavx::dspFftRealQuadsDirect};
constexpr MulFn mulPermTable[5] = {fftbase::dspMulPerm, fftbase::dspMulPerm, fftssse3::dspMulPerm,
                                   fftsse41::dspMulPerm, fftavx::dspMulPerm};

// Quarter-wave sine table of resolution 2 pi / 1024; the upper half comes from cosines of the
// complement so that entry 256 is exactly 1. Filled on first use or at load, whichever is first,
// so that other load-time code may read it.
alignas(64) double sineValues[257];

// The function-local static runs the lambda once, even when several threads arrive together: the
// later ones wait until the table is full. After that a call costs only the check of the guard.
const double* fillSineTable()
{
    static const bool filled = []
    {
        const double step = 6.283185307179586 / 1024.0;
        for (int k = 0; k <= 128; ++k)
            sineValues[k] = std::sin(k * step);
        // Counts down from the quarter wave: entry 129 is cos(127 * step) and entry 256 is cos(0).
        for (int k = 129; k <= 256; ++k)
            sineValues[k] = std::cos((256 - k) * step);
        return true;
    }();
    (void)filled;
    return sineValues;
}

// Its initialiser forces the fill during load, so later readers can use the plain table pointer
// without a call.
const double* const sineFilledAtLoad = fillSineTable();

} // namespace

// The address is a constant and valid from the start, but the values behind it are zeros until the
// fill has run. Code that may run earlier during load must go through dspFftSineSource.
const double* const dspFftSineTable = sineValues;

const double* dspFftSineSource()
{
    return fillSineTable();
}

// A block goes back through whichever release hook is installed at that time, so change allocate
// and release as a pair and not while blocks are outstanding.
DspAllocHooks dspAllocHooks = {std::malloc, std::calloc, std::realloc, std::free};

int32_t dspFftRealGetSize(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initSize,
                          int32_t* workSize)
{
    return getSizeTable[dspDispatchLevel()](order, flag, hint, specSize, initSize, workSize);
}

int32_t dspFftRealInit(DspFftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                       uint8_t* initBuf)
{
    return initTable[dspDispatchLevel()](spec, order, flag, hint, specMem, initBuf);
}

int32_t dspFftRealForward(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return forwardTable[dspDispatchLevel()](src, dst, spec, work);
}

int32_t dspFftRealInverse(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return inverseTable[dspDispatchLevel()](src, dst, spec, work);
}

int32_t dspFftRealForwardQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return forwardQuadsTable[dspDispatchLevel()](src, dst, spec, work);
}

int32_t dspFftRealInverseQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return inverseQuadsTable[dspDispatchLevel()](src, dst, spec, work);
}

int32_t dspFftRealQuadsDirect(const DspFftRealSpec* spec)
{
    return quadsDirectTable[dspDispatchLevel()](spec);
}

int32_t dspSpecMulPerm(const double* a, const double* b, double* dst, int32_t n)
{
    return mulPermTable[dspDispatchLevel()](a, b, dst, n);
}

int32_t dspSpecMulAccComplex(const double* a, const double* b, double* acc, int32_t n)
{
    return mulAccTable[dspDispatchLevel()](a, b, acc, n);
}

void* dspMallocAligned(int64_t size)
{
    if (size <= 0) return nullptr;
    // The 72 extra bytes cover the largest shift, 71, with one to spare.
    auto* raw = static_cast<uint8_t*>(dspAllocHooks.allocate(static_cast<std::size_t>(size) + 72));
    if (raw == nullptr) return nullptr;
    // Rounding down after adding 71 leaves p at least 8 bytes above raw, room for the saved
    // pointer. For example, raw 4152 gives 4223, rounded down to 4160, so the pointer sits exactly
    // at 4152; raw 4096 also gives 4160.
    auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 71) & ~uintptr_t{63});
    reinterpret_cast<void**>(p)[-1] = raw;
    return p;
}

// Accepts only null or a pointer from dspMallocAligned, because it reads the hook's own address
// from the slot just below p.
void dspFreeAligned(void* p)
{
    if (p != nullptr) dspAllocHooks.release(static_cast<void**>(p)[-1]);
}

} // namespace qrv
