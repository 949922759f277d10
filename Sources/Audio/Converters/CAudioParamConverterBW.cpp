/*
 * Reads, prints and maps values whose display text is the plain number itself: text goes through
 * the shared readers of the base class, and both mappings are quadratic over the range, reached by
 * the virtual call because no short path is selected.
 */
#include "Audio/Converters/CAudioParamConverterBW.h"

#include "Audio/Converters/ConverterMath.h"

namespace qrv
{

using namespace cvt;

double CAudioParamConverterBW::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                           const CString& text, bool* ok) const
{
    return readClamped(info, valueIndex, text, ok, readNumber, false);
}

double CAudioParamConverterBW::textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                                    const CString& text, bool* ok) const
{
    // With switches off the description is not consulted, so no range is needed yet; unreadable
    // text gives 0.001, not a range minimum.
    return readUnclamped(info, valueIndex, text, ok, readNumber, false, 0.001);
}

CString CAudioParamConverterBW::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                            int32_t textStyle, double value) const
{
    return fixedText(value, textStyle == kParamTextPrecise ? 3 : 2);
}

double CAudioParamConverterBW::mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                    double normalized) const
{
    return quadraticToValue(rangeOf(info, valueIndex), normalized);
}

double CAudioParamConverterBW::mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                                                    double value) const
{
    return quadraticToNormalized(rangeOf(info, valueIndex), value);
}

} // namespace qrv
