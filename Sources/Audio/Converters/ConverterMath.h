#pragma once
// Number helpers shared by the converters: rounding, fixed-point text, ranges and safe logarithms.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "Audio/CAudioParamInfo.h"
#include "Core/CString.h"
#include "Core/MathHelpers.h"

namespace qrv::cvt
{

/// Half away from zero, as every whole-number reading of a parameter value.
using qrv::roundHalfAway;

/// round(x) as a 64-bit integer; beyond the type it saturates, NaN gives 0.
inline int64_t roundToInt64(double x) noexcept
{
    const double r = roundHalfAway(x);
    if (!(r == r)) return 0;
    if (r >= 9223372036854775807.0) return INT64_MAX;
    if (r <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(r);
}

/// round(x) as a 32-bit index; beyond the type it saturates, NaN gives 0.
inline int32_t roundToInt32(double x) noexcept
{
    const double r = roundHalfAway(x);
    if (!(r == r)) return 0;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

constexpr uint32_t kMaxDecimals = 10;

/// fixed(x, d): x with d decimals, rounded half away from zero; a value that rounds to 0 has no sign.
inline CString fixedText(double x, uint32_t decimals)
{
    static constexpr double kScale[kMaxDecimals + 1] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5,
                                                        1e6, 1e7, 1e8, 1e9, 1e10};
    if (decimals > kMaxDecimals) decimals = kMaxDecimals;
    return qrvFormatFixed(roundToInt64(x * kScale[decimals]), decimals);
}

/// int(x): the decimal text of round(x).
inline CString intText(double x)
{
    return qrvStringFromInt64(roundToInt64(x));
}

/// The range of one value position: the plain values at normalized 0 and 1.
struct SRange
{
    double min;
    double max;
};

/// A position outside the description's arrays, or a range end that is not finite (a damaged
/// record), reads as the range 0 to 1.
inline SRange rangeOf(const CAudioParamInfo& info, int32_t valueIndex) noexcept
{
    if (valueIndex < 0 || valueIndex >= info.minValues.count() || valueIndex >= info.maxValues.count())
        return {0.0, 1.0};
    const double lo = info.minValues[valueIndex];
    const double hi = info.maxValues[valueIndex];
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {0.0, 1.0};
    return {lo, hi};
}

/// As rangeOf without the finiteness test, for mappings whose own guards cover such ends.
inline SRange rawRangeOf(const CAudioParamInfo& info, int32_t valueIndex) noexcept
{
    // Unsigned, a negative position is beyond every count. The mappings' short paths start here.
    const auto i = uint32_t(valueIndex);
    if (i < uint32_t(info.minValues.count()) && i < uint32_t(info.maxValues.count())) [[likely]]
        return {info.minValues[valueIndex], info.maxValues[valueIndex]};
    return {0.0, 1.0};
}

/// Into [smaller end, larger end]; NaN gives the smaller end.
inline double clampTo(double v, const SRange& r) noexcept
{
    const double lo = r.min < r.max ? r.min : r.max;
    const double hi = r.min < r.max ? r.max : r.min;
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

/// NaN gives the fallback, infinities the largest finite value of their sign.
inline double finiteOr(double v, double fallback) noexcept
{
    if (v != v) return fallback;
    if (v > DBL_MAX) return DBL_MAX;
    if (v < -DBL_MAX) return -DBL_MAX;
    return v;
}

inline double linearToValue(const SRange& r, double n) noexcept
{
    return finiteOr(r.min + n * (r.max - r.min), r.min);
}

/// An empty range (a damaged record) maps everything to 0.
inline double linearToNormalized(const SRange& r, double v) noexcept
{
    const double span = r.max - r.min;
    return span != 0.0 ? finiteOr((v - r.min) / span, 0.0) : 0.0;
}

inline double quadraticToValue(const SRange& r, double n) noexcept
{
    return finiteOr(r.min + (r.max - r.min) * n * n, r.min);
}

inline double quadraticToNormalized(const SRange& r, double v) noexcept
{
    const double span = r.max - r.min;
    return span != 0.0 ? finiteOr(std::sqrt(std::fabs((v - r.min) / span)), 0.0) : 0.0;
}

/// Logarithms are taken of values at least the smallest positive normal double (NaN included).
inline double logFloor(double v) noexcept
{
    return v >= DBL_MIN ? v : DBL_MIN;
}

/// ln(b / a) of floored positive values; a quotient that leaves the doubles takes the difference of
/// the logarithms instead.
inline double logRatio(double b, double a) noexcept
{
    const double q = b / a;
    return q > 0.0 && q <= DBL_MAX ? std::log(q) : std::log(b) - std::log(a);
}

/// x^e that keeps the sign of x, so that powers of values outside 0..1 stay defined and invertible.
inline double signedPow(double x, double e) noexcept
{
    return x < 0.0 ? -std::pow(-x, e) : std::pow(x, e);
}

/// Reads a number; a text that reads as an infinity counts as unreadable.
inline double readNumber(const CString& text, bool& ok)
{
    const double v = qrvStringToDouble(text, &ok);
    if (ok && !std::isfinite(v)) ok = false;
    return v;
}

inline void setOk(bool* ok, bool value) noexcept
{
    if (ok != nullptr) *ok = value;
}

/// 20 · log10 of a gain factor: ln(v) times this constant.
constexpr double kDecibelsPerNeper = 8.685889638065037;

inline double gainToDecibels(double v) noexcept
{
    return std::log(logFloor(v)) * kDecibelsPerNeper;
}

inline double decibelsToGain(double dB) noexcept
{
    return finiteOr(std::exp(dB / kDecibelsPerNeper), DBL_MIN);
}

} // namespace qrv::cvt
