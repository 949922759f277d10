#include "Audio/Converters/CAudioParamConverterText.h"

#include "Audio/CAudioParamData.h"
#include "Audio/Converters/ConverterMath.h"

namespace qrv
{

using namespace cvt;

// String values are stored through the parameter's string operations; the text itself is no number.
double CAudioParamConverterText::textToValue(const CAudioParamInfo&, int32_t, const CString&, bool* ok) const
{
    setOk(ok, true);
    return 0.0;
}

double CAudioParamConverterText::textToValueUnclamped(const CAudioParamInfo&, int32_t, const CString&,
                                                      bool* ok) const
{
    setOk(ok, true);
    return 0.0;
}

CString CAudioParamConverterText::valueToText(const CAudioParamInfo&, int32_t,
                                              const CAudioParamData* dataPool, int32_t, double value) const
{
    if (dataPool == nullptr) return CString();
    return dataPool->getStringItem(uint32_t(roundToInt32(value)));
}

} // namespace qrv
