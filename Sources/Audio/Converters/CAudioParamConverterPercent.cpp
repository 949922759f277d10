/*
 * Shows a plain fraction as a percentage. Percent is divided out on the way in, by readPercent or
 * displayToNormalized, and multiplied back on the way out, so the factors 0.01 and 100 must stay
 * inverse. Ranges hold fractions, which is why clamping follows the division.
 */
#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Audio/Converters/ConverterMath.h"

namespace qrv
{

using namespace cvt;

namespace
{

// "50" gives 0.5; the success flag comes from readNumber unchanged.
double readPercent(const CString& text, bool& ok)
{
    return readNumber(text, ok) * 0.01;
}

} // namespace

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                const CString& text, bool* ok) const
{
    return readClamped(info, valueIndex, text, ok, readPercent, true);
}

double CAudioParamConverterPercent::textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                                         const CString& text, bool* ok) const
{
    return readUnclamped(info, valueIndex, text, ok, readPercent, true, 0.0);
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                                 int32_t textStyle, double value) const
{
    CString name;
    // A named switch value wins over the number in every text style.
    if (info.findSwitchName(name, value)) return name;
    const double p = 100.0 * value;
    // 0.125 prints "13" in compact style, rounded half away from zero, and "12.5" otherwise.
    return textStyle == kParamTextCompact ? intText(p) : fixedText(p, 1);
}

double CAudioParamConverterPercent::normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                                                        double normalized) const
{
    return finiteOr(100.0 * normalizedToValue(info, valueIndex, normalized), 0.0);
}

double CAudioParamConverterPercent::displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                        double display) const
{
    // With a range of 0 to 1, a display of 150 becomes 1.5 and is clamped to 1.
    return valueToNormalized(info, valueIndex, clampTo(display * 0.01, rangeOf(info, valueIndex)));
}

} // namespace qrv
