#pragma once
// Number helpers the framework's files share: rounding rules, the pixel snap and relative comparison.
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace qrv
{

/// floor(|x| + 0.5) with x's sign; unlike std::round, 0.49999999999999994 gives 1 (the sum rounds first).
inline double roundHalfAway(double x) noexcept
{
    return x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5);
}

/// roundHalfAway for values an int32_t holds.
inline int32_t roundHalfAwayInt(double x) noexcept
{
    return int32_t(roundHalfAway(x));
}

/// roundHalfAway for values an int64_t holds.
inline int64_t roundHalfAway64(double x) noexcept
{
    return int64_t(roundHalfAway(x));
}

/// roundHalfAway clamped to int32_t; NaN gives INT32_MAX.
inline int32_t roundHalfAwaySaturated(double x) noexcept
{
    const double r = roundHalfAway(x);
    if (!(r < 2147483647.0)) return INT32_MAX;
    if (!(r > -2147483648.0)) return INT32_MIN;
    return int32_t(r);
}

/// The nearest int32_t, halves away from zero (std::lround).
inline int32_t roundNearestInt(double x) noexcept
{
    return int32_t(std::lround(x));
}

/// A pixel position snapped in two steps, to 1/128 of a pixel and then to a whole pixel, so that
/// 2.4999999 and 2.5 land alike.
inline int32_t snapPixel(double v) noexcept
{
    return int32_t(roundHalfAway(roundHalfAway(v * 128.0) / 128.0));
}

/// snapPixel's two steps with std::round.
inline double snapPixelRound(double v) noexcept
{
    return std::round(std::round(v * 128.0) / 128.0);
}

/// v clamped to [0, 1]; NaN stays NaN.
inline double clamp01(double v) noexcept
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

/// Whether a and b differ by more than DBL_EPSILON relative to their magnitudes.
inline bool differs(double a, double b) noexcept
{
    return std::fabs(a - b) > DBL_EPSILON * (std::fabs(a) + std::fabs(b));
}

/// Whether a and b are equal within DBL_EPSILON relative to their magnitudes; false for NaN.
inline bool nearlyEqual(double a, double b) noexcept
{
    return std::fabs(a - b) <= DBL_EPSILON * (std::fabs(a) + std::fabs(b));
}

/// A level in dB, 20 log10(|x|), with a floor near -300 dB instead of -inf at silence.
inline double levelToDb(double x) noexcept
{
    return std::log(std::fabs(x) + 1e-15) * 8.685889638065037;
}

} // namespace qrv
