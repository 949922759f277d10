#pragma once
// The process-wide notify server: delivers an event to the listeners of a tree known only by its
// event registry's id (the tree may be gone meanwhile). Always dispatches with force, so every
// listener gets the event through its bridge on its own thread.
#include <cstdint>
#include <mutex>

#include "Core/CAttrValue.h"
#include "Core/CString.h"

namespace qrv
{

class CError;

/// One static instance (qrvNotifyServer). notify may be called from any thread; it holds the
/// registry id map's mutex for the whole dispatch, so the tree cannot go away under it.
class CNotifyServer
{
public:
    /// Called once at start-up with the application name; nothing to connect to on this platform.
    CError* start(const CString& name);
    /// Dispatches the event of the sender in the registry of that id; an unknown id is no error.
    CError* notify(int32_t registryId, const CString& senderName, const CString& eventName,
                   CAttrMap& arguments);
    /// The next request number (from 1).
    uint32_t takeRequestNumber();

private:
    std::recursive_mutex m_mutex;
    uint32_t m_nextRequest = 1;
};

CNotifyServer& qrvNotifyServer();

} // namespace qrv
