#pragma once
// The numeric rules every UI parameter and control shares: rounding of counts and indices, the
// relative equality of doubles, and the pixel snap of computed positions.
#include <cmath>
#include <cstdint>

namespace qrv
{

/// Nearest integer, halves away from zero, saturated to the int32 range (NaN gives 0).
inline int32_t qrvRoundHalfAway(double v) noexcept
{
    if (!(v == v)) return 0;
    const double r = std::round(v);
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return int32_t(-2147483647 - 1);
    return int32_t(r);
}

/// Equal within the double epsilon relative to the two magnitudes.
inline bool qrvIsSameDouble(double a, double b) noexcept
{
    return std::fabs(a - b) <= (std::fabs(a) + std::fabs(b)) * 2.220446049250313e-16;
}

/// A computed pixel position: first to the nearest 1/128, then to the nearest integer.
inline int32_t qrvSnapPixel(double v) noexcept
{
    return qrvRoundHalfAway(double(qrvRoundHalfAway(v * 128.0)) / 128.0);
}

} // namespace qrv
