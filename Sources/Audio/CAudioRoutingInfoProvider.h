#pragma once
// What a registry asks of the plug-in instance after it moved states into the routing parameters.
#include "Audio/SParamChange.h"

namespace qrv
{

class CAudioParamUndoData;

/// Implemented by the plug-in instance: re-checks the channel configuration and records its own
/// parameter corrections in the given snapshot and batch. Called by a registry transfer under the
/// registry's apply mutex.
class CAudioRoutingInfoProvider
{
public:
    virtual ~CAudioRoutingInfoProvider() = default;
    virtual void updateRoutingInfo(CAudioParamUndoData* undo, SParamPendingList* batch) = 0;
};

} // namespace qrv
