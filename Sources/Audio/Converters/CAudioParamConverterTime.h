#pragma once
// A time in seconds, shown in units of the scale (0.001: milliseconds); quadratic, linear or logarithmic.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// A time in seconds, shown in units of the scale (0.001: milliseconds); quadratic, linear or logarithmic.
class CAudioParamConverterTime : public CAudioParamConverter
{
public:
    CError* init() override;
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

    bool isLog() const noexcept { return m_isLog; }
    double scale() const noexcept { return m_scale; }
    bool isExact() const noexcept { return m_isExact; }
    int32_t isPrecise() const noexcept { return m_isPrecise; }

protected:
    double mapNormalizedToValue(const CAudioParamInfo& info, int32_t valueIndex,
                                double normalized) const override;
    double mapValueToNormalized(const CAudioParamInfo& info, int32_t valueIndex, double value) const override;

private:
    bool m_isLog = false;
    double m_scale = 0.0;
    bool m_isExact = false;
    int32_t m_isPrecise = 0; // 0 or 1, added to decimal counts
};

} // namespace qrv
