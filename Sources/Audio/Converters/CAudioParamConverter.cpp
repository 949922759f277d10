/*
 * Holds the shared part of the value converters: reading text against a range, and mapping between
 * plain values and the normalized range, linearly, logarithmically or in whole numbers. The inline
 * normalizedToValue and valueToNormalized choose a short path by the mapping kind; what they do
 * not settle arrives at the virtual mappings here, which compute afresh from the range. The two
 * logarithmic directions are inverses, so changing one formula needs the matching change in the
 * other.
 */
#include "Audio/Converters/CAudioParamConverter.h"

#include <algorithm>

#include "Audio/Converters/ConverterMath.h"
#include "Core/CError.h"

namespace qrv
{

using namespace cvt;

CError* CAudioParamConverter::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    m_label = getAttrString("label");
    m_isDiscrete = getAttrBool("is-discrete");
    return nullptr;
}

double CAudioParamConverter::readClamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                         bool* ok, NumberReader reader, bool switches)
{
    const SRange r = rangeOf(info, valueIndex);
    double v = 0.0;
    // A hit among the switch entries leaves the reader uncalled; otherwise the reader overwrites
    // both v and read. Either value is then clamped: with a range of 20 to 20000, the number 5
    // returns 20 with ok set to true.
    bool read = switches && info.findSwitchValue(text, v);
    if (!read) v = reader(text, read);
    setOk(ok, read);
    return read ? clampTo(v, r) : r.min;
}

double CAudioParamConverter::readUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                           const CString& text, bool* ok, NumberReader reader, bool switches,
                                           double fallback)
{
    double v = 0.0;
    if (switches && info.findSwitchValue(text, v))
    {
        setOk(ok, true);
        return clampTo(v, rangeOf(info, valueIndex));
    }
    bool read = false;
    v = reader(text, read);
    setOk(ok, read);
    // Scaling a number read (thousands of hertz) may leave the doubles.
    return read ? finiteOr(v, fallback) : fallback;
}

double CAudioParamConverter::mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                  double normalized) const
{
    return linearToValue(rangeOf(info, valueIndex), normalized);
}

double CAudioParamConverter::mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                  double value) const
{
    // A finite span keeps a finite result what the guarded mapping gives; a range end that is not
    // finite, an empty span or a result that leaves the doubles take the guarded path.
    const SRange r = rawRangeOf(info, valueIndex);
    const double span = r.max - r.min;
    // Range 20 to 220, value 70: 50 / 200 = 0.25. Nothing is clamped, so 270 gives 1.25. An empty
    // span divides by zero, which yields an infinity or NaN and fails the test below.
    const double n = (value - r.min) / span;
    if (std::isfinite(span) && std::isfinite(n)) [[likely]]
        return n;
    return guardedToNormalized(info, valueIndex, value);
}

// Not virtual: the method of the same name in CAudioParamConverterLog hides this one instead of
// overriding it, so the base mapValueToNormalized calls this linear version whatever the object's
// class.
double CAudioParamConverter::guardedToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                 double value) const
{
    return linearToNormalized(rangeOf(info, valueIndex), value);
}

double CAudioParamConverter::normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                                                 double normalized) const
{
    return normalizedToValue(info, valueIndex, normalized);
}

double CAudioParamConverter::displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                 double display) const
{
    // Clamped first because the mapping itself does not clamp: on a linear range of 0 to 10, a
    // display value of 15 becomes 10 and gives 1.
    return valueToNormalized(info, valueIndex, clampTo(display, rangeOf(info, valueIndex)));
}

CAudioParamConverter* qrvAsParamConverter(CObject* object)
{
    return dynamic_cast<CAudioParamConverter*>(object);
}

double qrvParamConverterTextToValue(CAudioParamConverter* converter, const CAudioParamInfo& info,
                                    int32_t valueIndex, const CString& text, bool unclamped, bool* ok)
{
    return unclamped ? converter->textToValueUnclamped(info, valueIndex, text, ok)
                     : converter->textToValue(info, valueIndex, text, ok);
}

void CAudioParamConverter::setIsBoolean(CAttrValue&) {}

void CAudioParamConverter::setStateNames(CAttrValue&) {}

namespace
{

// One machine epsilon of doubles, scaled by the power's size: a power this close to 1 is not applied.
bool powerApplies(double p) noexcept
{
    // For p = 2 the difference 1 far exceeds 3 epsilons, so the power applies; for 1 plus one
    // epsilon the limit is about 2 epsilons and it does not.
    return std::fabs(p - 1.0) > (std::fabs(p) + 1.0) * 2.2204460492503131e-16;
}

} // namespace

CError* CAudioParamConverterLog::init()
{
    if (CError* error = CAudioParamConverter::init()) return QRV_PASS_ERROR(error, getFullName());
    bool ok = false;
    const CString& powerText = getAttrString("scale-power");
    m_scalePower = readNumber(powerText, ok);
    if (!ok) m_scalePower = 1.0;
    m_powerApplies = powerApplies(m_scalePower);
    // The short path is switched off before the checks, so an init that fails on the power leaves
    // both directions on the virtual mapping.
    m_plainLog = false;
    m_toValueMapping = kMapVirtual;
    m_toNormalizedMapping = kMapVirtual;
    // Negated so that NaN is refused along with 0 and negative powers; guardedToValue divides by
    // the power.
    if (!(m_scalePower > 0.0))
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamConverterLog_init_InvalidScalePower Invalid 'scale-power' attribute "
            "value %1 specified.",
            powerText);
    const CString& thresholdText = getAttrString("scale-threshold");
    m_scaleThreshold = readNumber(thresholdText, ok);
    if (!ok) m_scaleThreshold = -1.0;
    m_plainLog = m_scaleThreshold <= 0.0 && !m_powerApplies;
    m_toValueMapping = m_plainLog ? kMapPlainLog : kMapVirtual;
    m_toNormalizedMapping = m_toValueMapping;
    if (!(m_scaleThreshold <= 1.0))
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamConverterLog_init_InvalidScaleThreshold Invalid 'scale-threshold' "
            "attribute value %1 specified.",
            thresholdText);
    return nullptr;
}

double CAudioParamConverterLog::mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double normalized) const
{
    // The short path of the plain mapping ran in normalizedToValue.
    return guardedToValue(info, valueIndex, normalized);
}

double CAudioParamConverterLog::guardedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                               double normalized) const
{
    const SRange r = rawRangeOf(info, valueIndex);
    // Raised to a positive number, so that the logarithms and 1.0 / a below are defined for a
    // range starting at 0.
    const double a = logFloor(r.min);
    const double b = logFloor(r.max);
    const double p = m_scalePower;
    const double t = m_scaleThreshold;
    double v;
    if (t <= 0.0)
    {
        // The inverse mapping applies p, so this one applies 1 / p. Range 20 to 20000 with p = 2:
        // normalized 0.25 becomes 0.5, and v is 20 * sqrt(1000), about 632.
        const double m = m_powerApplies ? signedPow(normalized, 1.0 / p) : normalized;
        v = std::exp(logRatio(b, a) * m + std::log(a));
    }
    else if (normalized >= t)
    {
        // With the threshold at 1 the upper segment is empty: its only point is the plain value 1.
        if (t >= 1.0) return 1.0;
        // Runs from 1 at t to b at 1, without the power: t = 0.75, b = 4, normalized 0.875 gives
        // the exponent 0.5 and v = 2.
        v = std::pow(b, (normalized - t) / (1.0 - t));
    }
    else
    {
        double m = normalized / t;
        if (m_powerApplies) m = signedPow(m, 1.0 / p);
        // Runs from a at 0 to 1 at t, where it meets the upper segment: a = 0.01, t = 0.5,
        // normalized 0.25 gives m = 0.5 and, without a power, v = 0.1.
        v = a * std::pow(1.0 / a, m);
    }
    return finiteOr(v, a);
}

double CAudioParamConverterLog::mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double value) const
{
    return guardedToNormalized(info, valueIndex, value);
}

double CAudioParamConverterLog::guardedToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                    double value) const
{
    const SRange r = rawRangeOf(info, valueIndex);
    const double a = logFloor(r.min);
    const double b = logFloor(r.max);
    const double v = logFloor(value);
    const double p = m_scalePower;
    const double t = m_scaleThreshold;
    double n;
    if (t <= 0.0)
    {
        const double span = logRatio(b, a);
        const double offset = logRatio(v, a);
        if (span == 0.0) return 0.0;
        n = offset / span;
        if (m_powerApplies) n = signedPow(n, p);
    }
    else if (v >= 1.0)
    {
        const double upper = std::log(b);
        if (upper == 0.0) return t;
        n = (1.0 - t) * std::log(v) / upper + t;
    }
    else
    {
        const double lower = -std::log(a);
        if (lower == 0.0) return 0.0;
        n = logRatio(v, a) / lower;
        // The power shapes the position inside the lower segment, so it must come before the
        // scaling by t; guardedToValue divides by t first and then applies 1 / p.
        if (m_powerApplies) n = signedPow(n, p);
        n *= t;
    }
    return finiteOr(n, 0.0);
}

double CAudioParamConverterRound::mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                       double normalized) const
{
    // Range ends that are not finite make the sum not finite; those and sums beyond the 32-bit
    // indices take the guarded path.
    const SRange raw = rawRangeOf(info, valueIndex);
    // Range 0 to 3, normalized 0.5: 1.5 rounds to 2; on -3 to 0, -1.5 rounds to -2.
    const double fast = roundHalfAway(raw.min + normalized * (raw.max - raw.min));
    // Adding 0 turns the -0 that rounding leaves into the 0 of an integer.
    if (std::fabs(fast) < 2147483647.0) [[likely]]
        return fast + 0.0;
    const SRange r = rangeOf(info, valueIndex);
    return double(roundToInt32(r.min + normalized * (r.max - r.min)));
}

} // namespace qrv
