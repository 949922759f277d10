#pragma once
// Sample kernels of the three saturators (SatPX, third-order, tanh) and their record runs. Each run
// is clear, init, process, gain-only process, taken by position. The state block is a pooled buffer
// of f64 values laid out as each family documents. Audio thread; no allocation, no state of their own.
#include <cmath>
#include <cstdint>

#include "Audio/DCDAW/CDCDAWCallFrame.h"

namespace qrv
{

extern const CDCDAWRoutine qrvDCDAWSatPXRoutines[4];
extern const CDCDAWRoutine qrvDCDAWSatThirdFRoutines[4];
extern const CDCDAWRoutine qrvDCDAWSatTanhRoutines[4];

/// Positions inside each run.
enum EDCDAWSatRoutine : int
{
    kDCDAWSatClear = 0,
    kDCDAWSatInit = 1,
    kDCDAWSatProcess = 2,
    kDCDAWSatGainOnly = 3,
};

/// Exact -3 dB one-pole coefficient from k = cos(w).
inline double qrvOnePoleFromCos(double k) noexcept
{
    return (k - 1.0) + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

/// SatPX gain G(x) with the initialised block b (1 for an exact zero or not-a-number).
double qrvSatPXGain(const double* b, double x) noexcept;
/// Third-order static gain g(c) for c >= 0 with the initialised block b (3 below 1e-10).
double qrvSatThirdFGain(const double* b, double c) noexcept;
/// "DCDAW_satthirdf" over two state blocks at once (the two channels of a terminal): each block, input
/// and output gives exactly what the routine gives alone.
void qrvSatThirdFProcessPair(double* b0, const double* in0, double* out0, double* b1, const double* in1,
                             double* out1, uint32_t n) noexcept;
/// Tanh instantaneous gain (1 for an exact zero or not-a-number).
double qrvSatTanhGain(double x) noexcept;

} // namespace qrv
