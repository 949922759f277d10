#pragma once
// Rounding and comparison rules shared by the level meter's layout, drawing and density code.
#include <cfloat>
#include <cmath>

namespace qrv
{

/// Rounded half away from zero.
inline double qrvMeterRound(double v) noexcept
{
    return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

/// Snapped to 1/128 pixel first, then to a whole pixel.
inline double qrvMeterRound128(double v) noexcept
{
    return qrvMeterRound(qrvMeterRound(v * 128.0) / 128.0);
}

/// The relative test: a equals b when |a - b| <= (|a| + |b|) x DBL_EPSILON.
inline bool qrvMeterEqual(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * DBL_EPSILON;
}

/// Zero by the relative test: only 0 itself.
inline bool qrvMeterIsZero(double v) noexcept
{
    return qrvMeterEqual(v, 0.0);
}

/// Linear amplitude to dB; silence (0) gives -300.
inline double qrvMeterToDb(double x) noexcept
{
    return std::log(std::fabs(x) + 1e-15) * 8.685889638065037;
}

} // namespace qrv
