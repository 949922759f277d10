/*
 * Converts times between plain seconds, display units and normalized positions. The scale is the
 * length of one display unit in seconds: input is multiplied by it before clamping, and output is
 * divided by it. Attributes read by init choose the curve, logarithmic first, then linear if
 * exact, else quadratic, and also the number of decimals. The two mapping overrides must stay
 * inverse to each other, so a change to one curve needs its counterpart changed too.
 */
#include "Audio/Converters/CAudioParamConverterTime.h"

#include "Audio/Converters/ConverterMath.h"
#include "Core/CError.h"

namespace qrv
{

using namespace cvt;

namespace
{

// A converter that never ran init has no scale; it shows plain values then.
inline double displayScale(double scale) noexcept
{
    // Written as "greater than", the test also sends NaN to 1.
    return scale > 0.0 ? scale : 1.0;
}

} // namespace

CError* CAudioParamConverterTime::init()
{
    if (CError* error = CAudioParamConverter::init()) return QRV_PASS_ERROR(error, getFullName());
    m_isLog = getAttrBool("is-log");
    m_scale = getAttrDouble("scale");
    // The negated comparison rejects NaN along with zero and negative scales; infinity needs the
    // second test.
    if (!(m_scale > 0.0) || !std::isfinite(m_scale))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamConverterTime_init_InvalidScale Invalid scale %1 specified.",
                         fixedText(m_scale, 4));
    m_isExact = getAttrBool("is-exact");
    // Kept as a number because valueToText adds it to its decimal counts.
    m_isPrecise = getAttrBool("is-precise") ? 1 : 0;
    return nullptr;
}

double CAudioParamConverterTime::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                             const CString& text, bool* ok) const
{
    const SRange r = rangeOf(info, valueIndex);
    bool read = false;
    // With a scale of 0.001, "250" becomes 0.25 seconds, the unit in which the range is held.
    const double v = readNumber(text, read) * displayScale(m_scale);
    setOk(ok, read);
    return read ? clampTo(v, r) : r.min;
}

double CAudioParamConverterTime::textToValueUnclamped(const CAudioParamInfo&, int32_t, const CString& text,
                                                      bool* ok) const
{
    bool read = false;
    const double v = readNumber(text, read);
    setOk(ok, read);
    // A product that overflows is held at the largest finite double; unreadable text gives 0
    // whatever the range.
    return read ? finiteOr(v * displayScale(m_scale), 0.0) : 0.0;
}

CString CAudioParamConverterTime::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t textStyle, double value) const
{
    const double d = value / displayScale(m_scale);
    // The rounded magnitude selects the format, so 9.7 counts as 10 and negative times format like
    // positive ones.
    const int64_t r = roundToInt64(std::fabs(d));
    const uint32_t p = uint32_t(m_isPrecise);
    if (textStyle == kParamTextCompact)
    {
        // "*" marks thousands of display units: 1500 ms shows as 1.5*.
        if (roundToInt64(10.0 * std::fabs(d)) <= 0) return intText(d);
        if (r <= 9) return fixedText(d, 1);
        if (r <= 999) return intText(d);
        // Below 10000 units one decimal is kept; from there on whole thousands, so 25000 prints
        // "25*".
        if (r < 10000) return qrvStringConcatC(fixedText(d / 1000.0, 1), "*");
        return qrvStringConcatC(intText(d / 1000.0), "*");
    }
    // Decimals shrink as the number grows: 1.234 prints "1.23", 12.34 "12.3" and 123.4 "123", each
    // with one more decimal when precise is set. Exact times skip this and keep two or three
    // decimals at any size.
    if (!m_isExact && r > 9)
    {
        if (r > 99) return p == 0 ? intText(d) : fixedText(d, p);
        return fixedText(d, p + 1);
    }
    return fixedText(d, p + 2);
}

double CAudioParamConverterTime::mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                      double normalized) const
{
    const SRange r = rangeOf(info, valueIndex);
    if (m_isLog)
    {
        const double a = logFloor(r.min);
        // Interpolates between the logarithms of the ends: from 0.001 to 1, position 0.5 gives
        // about 0.0316. A minimum of 0 is floored to DBL_MIN, as its logarithm would be infinite.
        return finiteOr(std::exp(logRatio(logFloor(r.max), a) * normalized + std::log(a)), a);
    }
    // For a range of 0 to 10, position 0.5 gives 5 when exact and 2.5 on the quadratic curve,
    // which leaves more travel for short times.
    return m_isExact ? linearToValue(r, normalized) : quadraticToValue(r, normalized);
}

double CAudioParamConverterTime::mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                      double value) const
{
    const SRange r = rangeOf(info, valueIndex);
    if (m_isLog)
    {
        const double a = logFloor(r.min);
        const double span = logRatio(logFloor(r.max), a);
        // Equal ends make the span 0; the position is then 0 instead of a division by zero.
        return span != 0.0 ? finiteOr(logRatio(logFloor(value), a) / span, 0.0) : 0.0;
    }
    return m_isExact ? linearToNormalized(r, value) : quadraticToNormalized(r, value);
}

double CAudioParamConverterTime::normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double normalized) const
{
    return finiteOr(normalizedToValue(info, valueIndex, normalized) / displayScale(m_scale), 0.0);
}

double CAudioParamConverterTime::displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double display) const
{
    // Clamped in seconds, after scaling, because the range knows nothing of display units.
    return valueToNormalized(info, valueIndex,
                             clampTo(display * displayScale(m_scale), rangeOf(info, valueIndex)));
}

} // namespace qrv
