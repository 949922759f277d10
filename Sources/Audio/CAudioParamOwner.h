#pragma once
// What a parameter needs of the object that owns it (the parameter collector), so that parameters
// do not depend on the collector, registries, filters or undo snapshots.
#include <cstdint>

#include "Audio/SParamChange.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamFilter;
class CAudioParamRegistry;
class CAudioParamStorage;

/// Called by CAudioParam under its value mutex (except lockEnter/lockLeave, which bracket it). Every
/// default does nothing, so a parameter without owner (or with a partial one) still works; the
/// collector overrides them. Any thread that changes parameters.
class CAudioParamOwner
{
public:
    virtual ~CAudioParamOwner() = default;

    /// A parameter lock is about to be taken: raise the lock depth.
    virtual void paramLockEnter() {}
    /// A parameter lock was released: lower the lock depth and deliver queued notifications when
    /// no lock and no batch remains open.
    virtual void paramLockLeave() {}
    /// The audio side of a change: written at once with applyNow, else queued as pending.
    virtual void recordChange(CAudioParam* param, const CAudioParamValueSpan& span, uint8_t applyNow);
    /// Appends a pending change made from (param, span) to a batch.
    virtual void addToBatch(SParamPendingList* batch, CAudioParam* param, const CAudioParamValueSpan& span);
    /// Calls the listeners registered under the event's parameter.
    virtual void notifyChange(SParamChangeEvent& event);
    /// Runs one filter of the parameter for a change.
    virtual void runFilter(CAudioParamFilter* filter, SParamLock* lock, const CAudioParamValueSpan& span,
                           SParamChangeContext* context);
    /// The registry named by a description's "param-registry", or null.
    virtual CAudioParamRegistry* findRegistry(const CString& name);
    /// Lets a preset-selector registry apply the preset a change selects.
    virtual void applyEnumeratedPreset(CAudioParamRegistry* registry, const CAudioParamValueSpan& span,
                                       SParamChangeContext* context);
    /// A registry's preset-name parameter (null when none) and its "is-global-param-storable" flag.
    virtual CAudioParam* getPresetNameParam(CAudioParamRegistry* registry, bool* isGlobalParamStorable);
    /// Undo recording around a change of one group: the state before (storage given), and after
    /// (storage null for a group that was dropped).
    virtual void addGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                               const CAudioParamStorage* before);
    virtual void updateGroupState(CAudioParamUndoData* undo, CAudioParam* param, uint32_t group,
                                  const CAudioParamStorage* after);
};

} // namespace qrv
