#pragma once
// The standard event bridge object ("ui:ui-event-bridge"): the object of the editor's tree that
// owns a UI event bridge; the objects below it run their bridged events on its thread.
#include "Core/CObjectEventBridgeHandler.h"

namespace qrv
{

class CError;
class CUIEventBridge;

/// Owns its CUIEventBridge and is bound to the thread that constructs it (the main thread, which
/// runs the attached run loop). Created, released and destroyed on that thread; release drops the
/// requests still pending, so nothing reaches objects that are going away.
class CStdEventBridge : public CObjectEventBridgeHandler
{
public:
    CStdEventBridge();
    ~CStdEventBridge() override;

    /// Reports a bridge that could not be made or registered (no memory).
    CError* init() override;
    /// Drops the bridge's pending requests and takes it out of the set, then releases the object.
    void release() override;

    CUIEventBridge* uiBridge() const noexcept { return m_bridge; }

    /// Creator of "ui:ui-event-bridge"; the class adds no handlers, its setup is CObject's.
    static CObject* createStdEventBridge();

private:
    CUIEventBridge* m_bridge;
};

} // namespace qrv
