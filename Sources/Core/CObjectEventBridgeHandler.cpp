#include "Core/CObjectEventBridgeHandler.h"

#include "Core/CError.h"

namespace qrv
{

CError* CObjectEventBridgeHandler::handleBridgedEvent(CAttrMap& arguments)
{
    CAttrValue* listenerName = qrvAttrMapFind(arguments, "listener");
    if (listenerName == nullptr) return nullptr;
    CObject* listener = findObject(qrvAttrGetString(*listenerName));
    if (listener == nullptr) return nullptr;

    CAttrValue* id = qrvAttrMapFind(arguments, "listener-id");
    const uint32_t listenerId = id != nullptr ? uint32_t(qrvAttrGetInt(*id)) : 0;
    if (listenerId != listener->listenerId()) return nullptr; // another object took the name

    CAttrValue* proc = qrvAttrMapFind(arguments, "listener-proc");
    const CString procName = proc != nullptr ? qrvAttrGetString(*proc) : qrvEmptyString;
    // The handler may destroy this object (and the whole tree); keep the name for the error record.
    const CString context = getFullName();
    if (CError* error = listener->runEvent(procName, arguments))
        return qrvMakeError(error, "Core/CObject", __LINE__, context, qrvEmptyString);
    return nullptr;
}

} // namespace qrv
