#pragma once
// A plain number, linear, shown with a fixed count of decimals.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// A plain number, linear, shown with a fixed count of decimals.
class CAudioParamConverterReal : public CAudioParamConverter
{
public:
    CAudioParamConverterReal() noexcept
    {
        m_toValueMapping = kMapLinear;
        m_toNormalizedMapping = kMapLinear;
    }

    CError* init() override;
    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
    uint32_t decimals() const noexcept { return m_decimals; }

private:
    uint32_t m_decimals = 0;
};

} // namespace qrv
