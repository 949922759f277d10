#pragma once
// The editor's event bridge: carries requests from any thread to the run loop of the main thread,
// and the process-wide set of live bridges with their pending requests.
#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CTreeMap.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CError;
class CObjectEventBridgeHandler;
class CUIEventBridge;

/// Every live UI event bridge with its pending requests (serial number to the owned copy of the
/// arguments). Guarded by its spin lock; any thread. A request that reaches the run loop finds its
/// copy here by bridge and serial, so a bridge that went meanwhile is never touched.
struct SUIEventBridgeSet
{
    using PendingTable = CTreeMap<uint64_t, CAttrMap*>;

    SUIEventBridgeSet() = default;
    ~SUIEventBridgeSet();
    SUIEventBridgeSet(const SUIEventBridgeSet&) = delete;
    SUIEventBridgeSet& operator=(const SUIEventBridgeSet&) = delete;

    plat::CUnfairLock lock;
    CTreeMap<CUIEventBridge*, PendingTable> bridges;
    /// Process-wide: serials are never reused, so a stale request cannot take a newer one's copy.
    uint64_t nextSerial = 1;
};

/// The set, built on first use.
SUIEventBridgeSet& qrvUIEventBridgeSet();
/// Builds the set now (start-up order).
void qrvUIEventBridgeSetInit();
/// Frees what is left in the set: the entries of bridges never destroyed and their pending copies (unload).
void qrvUIEventBridgeSetDone() noexcept;

/// The concrete bridge of the editor's tree, owned by its handler object (CStdEventBridge). It must
/// be created on the thread of the attached run loop (the main thread): requests run there, in the
/// order each posting thread posted them, never inside postBridgedEvent.
///
/// postBridgedEvent: any thread, also under an event registry's sender mutex; it never waits for
/// the owner thread. Construction, dropPendingRequests and destruction: owner thread.
class CUIEventBridge : public CObjectEventBridge
{
public:
    explicit CUIEventBridge(CObjectEventBridgeHandler* handler);
    ~CUIEventBridge() override;

    CUIEventBridge(const CUIEventBridge&) = delete;
    CUIEventBridge& operator=(const CUIEventBridge&) = delete;

    /// Queues a copy of the arguments for the owner thread. A bridge that dropped its requests
    /// accepts and discards; no run loop attached, or no memory, is an error (nothing is queued).
    CError* postBridgedEvent(const CAttrMap& arguments) override;
    /// Takes the bridge out of the set and frees every pending copy without running it.
    void dropPendingRequests();
    /// True while the bridge is in the set (it accepts requests). Any thread.
    bool isRegistered() const;
    /// Requests queued and not yet run or dropped. Any thread.
    int32_t pendingCount() const;

    CObjectEventBridgeHandler* handler() const noexcept { return m_handler; }

private:
    /// Runs on the loop's thread: the request of this serial, when bridge and serial still exist.
    static void deliver(CUIEventBridge* bridge, uint64_t serial);

    CObjectEventBridgeHandler* m_handler;
};

} // namespace qrv
