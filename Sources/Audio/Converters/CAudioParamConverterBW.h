#pragma once
// Bandwidth in octaves; display equals plain, mapped quadratically from normalized.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// Bandwidth in octaves; display equals plain, mapped quadratically from normalized.
class CAudioParamConverterBW : public CAudioParamConverter
{
public:
    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
    double normalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                             double normalized) const override;
    double valueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const override;
};

} // namespace qrv
