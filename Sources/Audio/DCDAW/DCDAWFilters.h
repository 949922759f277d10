#pragma once
// Sample kernels of the recursive filter stages (biquad, first-order, polyphase half-band) and their
// record runs, taken by position. Init and update routines get the state block and the parameter
// block (count = its length in values) and the sample rate; process routines get output, state block,
// input and the block length. Coefficient changes glide with a raised-cosine weight (25 ms biquads,
// 15 ms first-order); the half-band kernels restart from silence instead. Audio thread; no allocation.
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"

namespace qrv
{

/// init, update, general, low-pass, high-pass, band-pass and notch numerator process routines.
extern const CDCDAWRoutine qrvDCDAWBiquadRoutines[7];
/// init, update, low-pass, high-pass, gain-scaled high-pass.
extern const CDCDAWRoutine qrvDCDAWLPHP1Routines[5];
/// Pairs (init, process) for 1 to 8 coefficients per list: the pair of n is at 2(n - 1).
extern const CDCDAWRoutine qrvDCDAWHalfBandRoutines[16];

enum EDCDAWBiquadRoutine : int
{
    kBiqInit = 0,
    kBiqUpdate = 1,
    kBiqCommon = 2,
    kBiqLP = 3,
    kBiqHP = 4,
    kBiqBP = 5,
    kBiqNotch = 6,
};

enum EDCDAWLPHP1Routine : int
{
    kLPHP1Init = 0,
    kLPHP1Update = 1,
    kLPHP1LP = 2,
    kLPHP1HP = 3,
    kLPHP1HPGain = 4,
};

/// State of the biquad kernels: current coefficients b0, b1, b2, -a1, -a2, two filter histories
/// (A runs the gliding coefficients, B the old ones during a crossfade), the glide target, the
/// cosine oscillator, and coefficients that arrived during a glide.
struct SFltBiqState
{
    double c[5];
    double w1, w2;
    double h1, h2;
    double d[5];
    double s, sPrev;
    double factor;
    int32_t remaining;
    int32_t n;
    double p[5];
    uint8_t pending;
};

/// State of the first-order kernels: smoothing factor and output gain, the low-pass memory, the glide
/// target, the oscillator and a pending pair.
struct SFltLPHP1State
{
    double k, g;
    double z;
    double kT, gT;
    double s, sPrev;
    double factor;
    int32_t remaining;
    int32_t n;
    double kP, gP;
    uint8_t pending;
};

constexpr uint32_t kFltBiqStateBytes = 224;
constexpr uint32_t kFltLPHP1StateBytes = 128;
/// State bytes of the half-band kernel with n coefficients per list.
constexpr uint32_t qrvFltHalfBandStateBytes(int32_t n) noexcept
{
    return uint32_t(80 * n + 80);
}
static_assert(sizeof(SFltBiqState) <= kFltBiqStateBytes);
static_assert(sizeof(SFltLPHP1State) <= kFltLPHP1StateBytes);

/// Glide length in samples for a time in seconds at the sample rate: rounded half away from zero,
/// at least 1.
int32_t qrvFltGlideLength(double seconds, double sampleRate) noexcept;

} // namespace qrv
