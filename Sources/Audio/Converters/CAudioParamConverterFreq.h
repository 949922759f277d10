#pragma once
// Frequency in hertz, logarithmic; a 'k' suffix means thousands, the first switch entry has a name.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// Frequency in hertz, logarithmic; a 'k' suffix means thousands, the first switch entry has a name.
class CAudioParamConverterFreq : public CAudioParamConverterLog
{
public:
    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
};

} // namespace qrv
