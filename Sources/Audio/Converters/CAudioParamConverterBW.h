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

protected:
    double mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                double normalized) const override;
    double mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const override;
};

} // namespace qrv
