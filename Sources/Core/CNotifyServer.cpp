/*
 * Passes an event to a registry known by its id, holding the id map's lock from the look-up to the
 * end of the dispatch. The lock is recursive, so a listener may call notify again on the same
 * thread.
 */
#include "Core/CNotifyServer.h"

#include "Core/CError.h"
#include "Core/CEventRegistry.h"

namespace qrv
{

CNotifyServer& qrvNotifyServer()
{
    static CNotifyServer server;
    return server;
}

CError* CNotifyServer::start(const CString&)
{
    return nullptr;
}

CError* CNotifyServer::notify(int32_t registryId, const CString& senderName, const CString& eventName,
                              CAttrMap& arguments)
{
    std::lock_guard<std::recursive_mutex> guard(qrvRegistryIdMapMutex());
    CEventRegistry* registry = qrvEventRegistryFind(registryId);
    if (registry == nullptr) return nullptr;
    CError* error = qrvEventRegistryDispatch(registry, senderName, eventName, arguments, true);
    if (error != nullptr)
        return qrvMakeError(error, "CNotifyServer", __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

uint32_t CNotifyServer::takeRequestNumber()
{
    // Guards the counter alone; two threads never get the same number until it wraps.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_nextRequest++;
}

} // namespace qrv
