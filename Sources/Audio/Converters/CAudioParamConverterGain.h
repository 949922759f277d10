/*
 * Declares a converter whose plain value is a gain while its text and display values are decibels;
 * it overrides no mapping, so the normalized curve is left to its base class.
 */
#pragma once
// A linear gain factor, logarithmic, shown in decibels.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// A linear gain factor, logarithmic, shown in decibels.
class CAudioParamConverterGain : public CAudioParamConverterLog
{
public:
    CError* init() override;
    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    // Ignores the range; unreadable text gives 1.0, not the range minimum.
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
    double normalizedToDisplay(const CAudioParamInfo& info, int32_t valueIndex,
                               double normalized) const override;
    double displayToNormalized(const CAudioParamInfo& info, int32_t valueIndex,
                               double display) const override;

    uint32_t decimals() const noexcept { return m_decimals; }

private:
    // Used by the default text style only, 0 to 10 after a successful init; compact and precise
    // text choose their own decimals.
    uint32_t m_decimals = 0;
};

} // namespace qrv
