#pragma once
// The filter that maps an amount 0..1 linearly onto a destination range (the valve biases).
#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace qrv
{

/// Element by element: destination = (max − min) × source + min, min and max read from the
/// definition's "min" and "max" with destination 0's converter. No clamping.
class CAudioParamFilterFX : public CAudioParamFilter
{
public:
    CError* init(CAudioParamFilterDef* definition, CAudioParamCollector* collector,
                 const CStringList& sourceNames, const CStringList& destinationNames) override;
    int32_t getMinSrcCount() const override { return 1; }
    int32_t getMinDstCount() const override { return 1; }
    int32_t computeElement(SParamFilterEntry* sources, uint32_t group, uint32_t element,
                           double* out) override;

    double getMin() const noexcept { return m_min; }
    double getMax() const noexcept { return m_max; }

private:
    double m_min = 0.0;
    double m_max = 0.0;
};

} // namespace qrv
