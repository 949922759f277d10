#pragma once
// The three filters that derive a bypass state of the graph from the user's settings.
#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace qrv
{

/// One value per channel group (solo) → 0.0 while any group is soloed (element 0 ≥ 0.5), else 1.0,
/// written to group 0 of the destination.
class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter
{
public:
    int32_t getMinSrcCount() const override { return 1; }
    int32_t getMinDstCount() const override { return 1; }
    void apply(SParamFilterEntry* sources, SParamFilterEntry* destinations, const CAudioParamValueSpan& span,
               SParamChangeContext* context) override;
};

/// Per-channel mid/side pair numbers of the changed group → 0.0 when two or more channels name the
/// same pair (1 and up), else 1.0.
class CAudioParamFilterBypassMS : public CAudioParamFilter
{
public:
    int32_t getMinSrcCount() const override { return 1; }
    int32_t getMinDstCount() const override { return 1; }
    void apply(SParamFilterEntry* sources, SParamFilterEntry* destinations, const CAudioParamValueSpan& span,
               SParamChangeContext* context) override;
};

/// (oversampling mode, host oversampling mode) → 1.0 exactly when the resamplers would have no
/// stages. Only changes of group 0 (or a whole new content) count.
class CAudioParamFilterBypassOS : public CAudioParamFilter
{
public:
    int32_t getMinSrcCount() const override { return 2; }
    int32_t getMinDstCount() const override { return 1; }
    void apply(SParamFilterEntry* sources, SParamFilterEntry* destinations, const CAudioParamValueSpan& span,
               SParamChangeContext* context) override;
};

} // namespace qrv
