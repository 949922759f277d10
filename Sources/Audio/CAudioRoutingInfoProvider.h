#pragma once
// What the master registry asks of the plug-in instance when a preset changes the routing.
namespace qrv
{

class CAudioParamUndoData;
struct SParamPendingList;

/// Implemented by the plug-in instance; the master registry keeps a non-owning pointer to it. Called
/// by the registry after it applied preset states (under the registry's locks, on the thread that
/// applied them): the instance re-checks its channel configuration under its own lock and records the
/// corrections it makes to its parameters in the given snapshot and batch (either may be null).
class CAudioRoutingInfoProvider
{
public:
    virtual ~CAudioRoutingInfoProvider() = default;
    virtual void updateRoutingInfo(CAudioParamUndoData* undoData, SParamPendingList* batch) = 0;
};

} // namespace qrv
