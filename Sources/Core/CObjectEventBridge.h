#pragma once
// The abstract event bridge: carries a request to run a named handler of an object to the thread
// that owns the object. The windowing layer supplies the concrete bridge of the editor's tree; the
// shared tree and the plug-in instance's trees have none.
#include "Core/CAttrValue.h"
#include "Core/CMemPool.h"

namespace qrv
{

class CError;

/// Owned by the object that owns the bridge (see CObject::adoptEventBridge).
/// postBridgedEvent may be called from any thread, also while the caller holds an event registry's
/// sender mutex; it must not wait for the owner thread and keeps its own copy of the arguments.
/// On the owner thread the request later runs through the owner's bridged-event handler.
/// Requests still pending when the owner is released are freed without running.
class CObjectEventBridge : public CQrvMemAllocator
{
public:
    virtual CError* postBridgedEvent(const CAttrMap& arguments) = 0;
};

} // namespace qrv
