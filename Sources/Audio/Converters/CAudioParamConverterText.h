#pragma once
// String parameters: the plain value is the id of a string item in the parameter's data pool.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// String parameters: the plain value is the id of a string item in the parameter's data pool.
class CAudioParamConverterText : public CAudioParamConverter
{
public:
    CAudioParamConverterText() noexcept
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
};

} // namespace qrv
