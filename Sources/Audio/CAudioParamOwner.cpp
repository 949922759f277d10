/*
 * Gives a parameter without a full owner its fallback behaviour: changes and undo states are
 * dropped, lookups answer null, and a filter is still run, by a direct call that needs the
 * filter's full type included here.
 */
#include "Audio/CAudioParamOwner.h"

#include "Audio/ParamFilters/CAudioParamFilter.h"

namespace qrv
{

void CAudioParamOwner::recordChange(CAudioParam*, const CAudioParamValueSpan&, uint8_t) {}

void CAudioParamOwner::addToBatch(SParamPendingList*, CAudioParam*, const CAudioParamValueSpan&) {}

void CAudioParamOwner::notifyChange(SParamChangeEvent&) {}

void CAudioParamOwner::runFilter(CAudioParamFilter* filter, SParamLock* lock, const CAudioParamValueSpan& span,
                                 SParamChangeContext* context)
{
    filter->run(lock, span, context);
}

CAudioParamRegistry* CAudioParamOwner::findRegistry(const CString&)
{
    return nullptr;
}

void CAudioParamOwner::applyEnumeratedPreset(CAudioParamRegistry*, const CAudioParamValueSpan&,
                                             SParamChangeContext*)
{
}

CAudioParam* CAudioParamOwner::getPresetNameParam(CAudioParamRegistry*, bool* isGlobalParamStorable)
{
    // Written although no parameter is returned, so a caller that passes the flag reads a defined
    // value.
    if (isGlobalParamStorable != nullptr) *isGlobalParamStorable = false;
    return nullptr;
}

void CAudioParamOwner::addGroupState(CAudioParamUndoData*, CAudioParam*, uint32_t, const CAudioParamStorage*)
{
}

void CAudioParamOwner::updateGroupState(CAudioParamUndoData*, CAudioParam*, uint32_t,
                                        const CAudioParamStorage*)
{
}

} // namespace qrv
