/*
 * Converts between a plain linear gain and decibels, for text and for the display value. Incoming
 * decibels become a gain before any clamping, because the description's range holds gains. The
 * decimals read by init shape only the default text style.
 */
#include "Audio/Converters/CAudioParamConverterGain.h"

#include "Audio/Converters/ConverterMath.h"
#include "Core/CError.h"

namespace qrv
{

using namespace cvt;

CError* CAudioParamConverterGain::init()
{
    if (CError* error = CAudioParamConverterLog::init()) return QRV_PASS_ERROR(error, getFullName());
    const int32_t decimals = getAttrInt("decimals");
    m_decimals = uint32_t(decimals);
    // Bounded by the last index of the scale table in fixedText.
    if (decimals < 0 || decimals > int32_t(kMaxDecimals))
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamConverterGain_init_InvalidDecimals Invalid 'decimals' attribute value "
            "%1 specified.",
            getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterGain::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                             const CString& text, bool* ok) const
{
    const SRange r = rangeOf(info, valueIndex);
    bool read = false;
    const double dB = readNumber(text, read);
    setOk(ok, read);
    // With a range of 0 to 1, "6" becomes about 1.995 and is clamped to 1; unreadable text gives
    // the value at normalized 0.
    return read ? clampTo(decibelsToGain(dB), r) : r.min;
}

double CAudioParamConverterGain::textToValueUnclamped(const CAudioParamInfo&, int32_t, const CString& text,
                                                      bool* ok) const
{
    bool read = false;
    const double dB = readNumber(text, read);
    setOk(ok, read);
    // No range is consulted here, so unreadable text falls back to unity gain, 0 dB.
    return read ? decibelsToGain(dB) : 1.0;
}

CString CAudioParamConverterGain::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t textStyle, double value) const
{
    // Zero and negative gains are floored to DBL_MIN before the logarithm, so silence comes out
    // near -6153 dB instead of minus infinity.
    const double dB = gainToDecibels(value);
    if (textStyle == kParamTextCompact)
    {
        const double magnitude = std::fabs(dB);
        // One decimal only from about 0.005 to 9.95 dB: unity gain prints "0", a gain of 0.5
        // "-6.0", and 9.96 dB "10".
        if (roundToInt64(100.0 * magnitude) >= 1 && roundToInt64(10.0 * magnitude) < 100)
            return fixedText(dB, 1);
        return intText(dB);
    }
    if (textStyle == kParamTextPrecise) return fixedText(dB, 2);
    return m_decimals == 0 ? intText(dB) : fixedText(dB, m_decimals);
}

double CAudioParamConverterGain::normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double normalized) const
{
    return gainToDecibels(normalizedToValue(info, valueIndex, normalized));
}

double CAudioParamConverterGain::displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                     double display) const
{
    // Decibels beyond the range land on its nearer end before they are normalized.
    return valueToNormalized(info, valueIndex, clampTo(decibelsToGain(display), rangeOf(info, valueIndex)));
}

} // namespace qrv
