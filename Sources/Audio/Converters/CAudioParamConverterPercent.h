#pragma once
// A fraction, linear, shown in percent; the first switch entry has a name.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// A fraction, linear, shown in percent; the first switch entry has a name.
class CAudioParamConverterPercent : public CAudioParamConverter
{
public:
    CAudioParamConverterPercent() noexcept
    {
        m_toValueMapping = kMapLinear;
        m_toNormalizedMapping = kMapLinear;
    }

    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
    double normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                               double normalized) const override;
    double displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                               double display) const override;
};

} // namespace qrv
