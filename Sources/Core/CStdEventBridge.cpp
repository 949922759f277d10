/*
 * Ties a UI event bridge to the lifetime of one object: the constructor makes the bridge without
 * throwing, init reports a bridge that failed, release drops its pending requests before the base
 * class releases, and the destructor deletes it.
 */
#include "Core/CStdEventBridge.h"

#include <new>

#include "Core/CError.h"
#include "Core/CUIEventBridge.h"

namespace qrv
{

CStdEventBridge::CStdEventBridge() : m_bridge(new (std::nothrow) CUIEventBridge(this))
{
    adoptEventBridge(m_bridge);
}

CStdEventBridge::~CStdEventBridge()
{
    delete m_bridge;
}

CError* CStdEventBridge::init()
{
    if (CError* error = CObjectEventBridgeHandler::init())
        return qrvMakeError(error, "Core/CStdEventBridge", __LINE__, getFullName(), qrvEmptyString);
    // Null comes from the non-throwing new; a constructor cannot return an error, so the check
    // waits until here.
    if (m_bridge == nullptr || !m_bridge->isRegistered())
        return qrvMakeError(nullptr, "Core/CStdEventBridge", __LINE__, getFullName(),
                            "@qrvstr_CStdEventBridge_init_OutOfMemory Out of memory creating the event "
                            "bridge.");
    return nullptr;
}

void CStdEventBridge::release()
{
    if (m_bridge != nullptr) m_bridge->dropPendingRequests();
    CObjectEventBridgeHandler::release();
}

CObject* CStdEventBridge::createStdEventBridge()
{
    return qrvCreateObject<CStdEventBridge>();
}

} // namespace qrv
