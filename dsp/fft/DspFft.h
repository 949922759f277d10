// Real FFTs in double precision with Perm-packed spectra, and spectral multiply routines.
// Every entry point jumps through a per-operation table at the processor level chosen by
// dspCpuInit (see DspCpu.h). The engine keeps no state of its own besides that level; records
// and buffers belong to the caller. A finished record is read-only and may serve several threads,
// each with its own work buffer. The audio thread may call the transforms and multiplies; with a
// caller's work buffer they allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qrv
{

/// Status codes: 0 success, negative errors (nothing or not everything done), positive warnings.
enum DspStatus : int32_t
{
    dspOk = 0,
    dspErrLength = -6,
    dspErrNullPointer = -8,
    dspErrNoMemory = -9,
    dspErrOrder = -15,
    dspErrFlag = -16,
    dspErrSpec = -17,
    dspWarnVendor = 20,
    dspWarnProcessorType = 21,
    dspWarnNoLevel = 36,
    dspWarnCacheSize = 37,
};

/// Scaling flags of the size query and the initialisation.
enum DspFftScaleFlag : int32_t
{
    dspFftScaleFwd = 1,
    dspFftScaleInv = 2,
    dspFftScaleSqrt = 4,
    dspFftScaleNone = 8,
};

/// Value of `DspFftRealSpec::id` of a usable record.
inline constexpr uint32_t dspFftRealSpecId = 9;
/// Largest transform order.
inline constexpr int32_t dspFftMaxOrder = 28;

/// Specification of one real transform order, built by dspFftRealInit inside the caller's memory
/// together with all its tables. It holds absolute addresses into that memory: it cannot be copied
/// or moved, and it is valid only in the process (and for the processor level) that built it.
struct DspFftRealSpec
{
    uint32_t id;
    int32_t order;
    uint32_t isFwdScaled;
    uint32_t isInvScaled;
    double scale;
    int32_t hint;
    int32_t workSize;
    int32_t* bitRevTable;
    double* passTwiddles;
    double* splitTwiddlesFwd;
    double* splitTwiddlesInv;
    double* columnTwiddles[2];
};

int32_t dspFftRealGetSize(int32_t order, int32_t flag, int32_t hint, int32_t* specSize, int32_t* initSize,
                          int32_t* workSize);
int32_t dspFftRealInit(DspFftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                       uint8_t* initBuf);
int32_t dspFftRealForward(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);
int32_t dspFftRealInverse(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);
/// The forward transform with the spectrum in quad order, the order the split step makes it in: for
/// n = 2^(order-1) and 0 <= j < n/8, bins 4j+1..4j+4 are the quad (re x4, im x4) at 8j and their
/// partners n-4j-1..n-4j-4 (in that order) the quad at 2n-8j-8; DC and Nyquist follow at 2n and
/// 2n+1. dst holds 2n + 2 values; bin n/2 is in lane 3 of both middle quads. Order 4 and up. The
/// values are the bits of the Perm spectrum's.
int32_t dspFftRealForwardQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);
/// The inverse from quad order (2n + 2 values), with the bits of the Perm inverse; bin n/2 is read
/// from the partner quad. dst holds 2n + 2 values too (the last two are scratch); src is kept unless
/// it is dst.
int32_t dspFftRealInverseQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work);
/// 1 when the record's build makes quad order in its split step, with no pass of its own, for
/// 32-byte aligned buffers; 0 when the transforms convert from and to the Perm spectrum.
int32_t dspFftRealQuadsDirect(const DspFftRealSpec* spec);
int32_t dspSpecMulPerm(const double* a, const double* b, double* dst, int32_t n);
int32_t dspSpecMulAccComplex(const double* a, const double* b, double* acc, int32_t n);

/// Allocator hooks through which all of the engine's own allocations go.
struct DspAllocHooks
{
    void* (*allocate)(std::size_t size);
    void* (*allocateZeroed)(std::size_t count, std::size_t size);
    void* (*reallocate)(void* p, std::size_t size);
    void (*release)(void* p);
};
extern DspAllocHooks dspAllocHooks;

/// A block of `size` bytes on a 64-byte boundary; null for a size of 0 or less or when the hook fails.
void* dspMallocAligned(int64_t size);
void dspFreeAligned(void* p);

/// sin(2 pi k / 1024) for k = 0 to 256: the sine source of every order up to 10.
extern const double* const dspFftSineTable;

} // namespace qrv
