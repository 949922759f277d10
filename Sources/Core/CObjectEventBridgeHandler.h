#pragma once
// The object side of an event bridge: runs the requests that its bridge delivers on the owner thread.
#include "Core/CAttrValue.h"
#include "Core/CObject.h"

namespace qrv
{

class CError;

/// An object that executes bridged requests. A subclass owns the bridge (adoptEventBridge) and the
/// objects below it hand their events to it. handleBridgedEvent runs on the owner thread only, with
/// the bridge's own copy of the request; it finds the listener again by full name and listener id,
/// because the object that asked may have been destroyed or replaced meanwhile.
class CObjectEventBridgeHandler : public CObject
{
public:
    /// Runs the handler named by "listener-proc" of the object named by "listener" when that object
    /// still has the listener id "listener-id"; otherwise the request is dropped without a message.
    virtual CError* handleBridgedEvent(CAttrMap& arguments);
};

} // namespace qrv
