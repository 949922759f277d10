#pragma once
// Rounding and comparison rules shared by the level meter's layout, drawing and density code.
#include "Core/MathHelpers.h"

namespace qrv
{

/// Snapped to 1/128 pixel first, then to a whole pixel.
inline double qrvMeterRound128(double v) noexcept
{
    return roundHalfAway(roundHalfAway(v * 128.0) / 128.0);
}

/// Zero by the relative test: only 0 itself.
inline bool qrvMeterIsZero(double v) noexcept
{
    return nearlyEqual(v, 0.0);
}

} // namespace qrv
