/*
 * Reads and prints plain numbers without any unit or scaling. Parsing passes readNumber straight
 * to the shared range helpers, and printing uses the decimals that init took from the attributes,
 * except in compact style.
 */
#include "Audio/Converters/CAudioParamConverterReal.h"

#include "Audio/Converters/ConverterMath.h"
#include "Core/CError.h"

namespace qrv
{

using namespace cvt;

CError* CAudioParamConverterReal::init()
{
    if (CError* error = CAudioParamConverter::init()) return QRV_PASS_ERROR(error, getFullName());
    const int32_t decimals = getAttrInt("decimals");
    m_decimals = uint32_t(decimals);
    // Checked on the signed value, since a negative count would turn into a huge one once
    // unsigned; the upper bound matches the scale table in fixedText.
    if (decimals < 0 || decimals > int32_t(kMaxDecimals))
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioParamConverterReal_init_InvalidDecimals Invalid decimals %1 specified.",
            getAttrString("decimals"));
    return nullptr;
}

double CAudioParamConverterReal::textToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                             const CString& text, bool* ok) const
{
    return readClamped(info, valueIndex, text, ok, readNumber, false);
}

double CAudioParamConverterReal::textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex,
                                                      const CString& text, bool* ok) const
{
    return readUnclamped(info, valueIndex, text, ok, readNumber, false, 0.0);
}

CString CAudioParamConverterReal::valueToText(const CAudioParamInfo&, int32_t, const CAudioParamData*,
                                              int32_t textStyle, double value) const
{
    // The size is judged in rounded tenths without the sign: 9.94 prints "9.9", 9.96 prints "10"
    // and -12.3 prints "-12".
    if (textStyle == kParamTextCompact)
        return roundToInt64(10.0 * std::fabs(value)) >= 100 ? intText(value) : fixedText(value, 1);
    // Precise style has no case of its own and prints like the default one.
    return m_decimals == 0 ? intText(value) : fixedText(value, m_decimals);
}

} // namespace qrv
