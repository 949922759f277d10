#include "Audio/Converters/CAudioParamConverterPercent.h"

#include "Audio/Converters/ConverterMath.h"

namespace qrv
{

using namespace cvt;

double CAudioParamConverterPercent::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                                const CString& text, bool* ok) const
{
    const SRange r = rangeOf(info, valueIndex);
    double v = 0.0;
    bool read = info.findSwitchValue(text, v);
    if (!read) v = readNumber(text, read) * 0.01;
    setOk(ok, read);
    return read ? clampTo(v, r) : r.min;
}

double CAudioParamConverterPercent::textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                                         const CString& text, bool* ok) const
{
    double v = 0.0;
    if (info.findSwitchValue(text, v))
    {
        setOk(ok, true);
        return clampTo(v, rangeOf(info, valueIndex));
    }
    bool read = false;
    v = readNumber(text, read) * 0.01;
    setOk(ok, read);
    return read ? v : 0.0;
}

CString CAudioParamConverterPercent::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                                 int32_t textStyle, double value) const
{
    CString name;
    if (info.findSwitchName(name, value)) return name;
    const double p = 100.0 * value;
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
    return valueToNormalized(info, valueIndex, clampTo(display * 0.01, rangeOf(info, valueIndex)));
}

} // namespace qrv
