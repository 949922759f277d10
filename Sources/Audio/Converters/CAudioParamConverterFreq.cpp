/*
 * Reads and prints frequencies whose plain value is in hertz. Both parse methods hand readHertz to
 * the shared readClamped and readUnclamped, so a 'k' suffix means the same in either. Printing
 * first asks the description for a switch name, then picks decimals and suffix by the rounded size
 * of the value.
 */
#include "Audio/Converters/CAudioParamConverterFreq.h"

#include "Audio/Converters/ConverterMath.h"

namespace qrv
{

using namespace cvt;

namespace
{

// A number, or a number followed by 'k' or 'K' for thousands.
double readHertz(const CString& text, bool& ok)
{
    const uint32_t last = text.charAt(text.length() - 1);
    // The suffix is cut off before parsing: "2.5k" reads "2.5" and gives 2500.
    if (last == 'k' || last == 'K') return readNumber(qrvStringMid(text, 0, text.length() - 1), ok) * 1000.0;
    return readNumber(text, ok);
}

} // namespace

double CAudioParamConverterFreq::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                             const CString& text, bool* ok) const
{
    return readClamped(info, valueIndex, text, ok, readHertz, true);
}

double CAudioParamConverterFreq::textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                                      const CString& text, bool* ok) const
{
    return readUnclamped(info, valueIndex, text, ok, readHertz, true, 0.0);
}

CString CAudioParamConverterFreq::valueToText(const CAudioParamInfo& info, int32_t, const CAudioParamData*,
                                              int32_t textStyle, double value) const
{
    CString name;
    if (info.findSwitchName(name, value)) return name;
    const double f = value;
    const double k = f / 1000.0;
    // Tenths of a hertz, rounded like the one-decimal text, so 9.96 counts as 100 and prints
    // compact as "10", not "10.0".
    const int64_t r = roundToInt64(10.0 * f);
    if (textStyle == kParamTextCompact)
    {
        if (r <= 99) return fixedText(f, 1);
        if (r <= 9999) return intText(f);
        if (r > 99999) return qrvStringConcatC(intText(k), "k");
        return qrvStringConcatC(fixedText(k, 1), "k");
    }
    if (textStyle == kParamTextPrecise) return fixedText(f, 2);
    if (r <= 999) return fixedText(f, 1);
    if (roundToInt64(f) <= 999) return intText(f);
    // Tested in tens of hertz: 9996 rounds to 1000 and prints "10.0k", while 1234 falls through to
    // "1.23k".
    if (roundToInt64(f / 10.0) > 999) return qrvStringConcatC(fixedText(k, 1), "k");
    return qrvStringConcatC(fixedText(k, 2), "k");
}

} // namespace qrv
