/*
 * Hands requests from a posting thread to a handler on the attached run loop. postBridgedEvent
 * files a copy of the arguments in a process-wide set under the bridge's address and a serial
 * number, then posts a closure that carries just those two values. deliver looks the pair up
 * again, takes the copy out and calls the handler. Bridges share one lock; copies are freed and
 * the handler is called outside it.
 */
#include "Core/CUIEventBridge.h"

#include <utility>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CObjectEventBridgeHandler.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/RunLoop.h"

namespace qrv
{

namespace
{

const char* const kUIEventBridgeSource = "CUIEventBridge";

struct SetLock
{
    explicit SetLock(SUIEventBridgeSet& set) : m_set(set) { m_set.lock.lock(); }
    ~SetLock() { m_set.lock.unlock(); }
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

private:
    SUIEventBridgeSet& m_set;
};

void freeTable(SUIEventBridgeSet::PendingTable& table)
{
    for (auto& node : table)
        qrvDelete(node.value);
    table.clear();
}

// Takes no lock, so no other thread may use the set while this runs.
void freeAll(SUIEventBridgeSet& set) noexcept
{
    for (auto& node : set.bridges)
        freeTable(node.value);
    set.bridges.clear();
}

} // namespace

SUIEventBridgeSet::~SUIEventBridgeSet()
{
    freeAll(*this);
}

SUIEventBridgeSet& qrvUIEventBridgeSet()
{
    static SUIEventBridgeSet set;
    return set;
}

void qrvUIEventBridgeSetInit()
{
    (void)qrvUIEventBridgeSet();
}

void qrvUIEventBridgeSetDone() noexcept
{
    freeAll(qrvUIEventBridgeSet());
}

CUIEventBridge::CUIEventBridge(CObjectEventBridgeHandler* handler) : m_handler(handler)
{
    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    SetLock guard(set);
    // Without memory for the entry the bridge stays out of the set: its owner reports that.
    (void)set.bridges.findOrInsert(this);
}

CUIEventBridge::~CUIEventBridge()
{
    // Unregistering comes first: a request still in the run loop then finds no entry and never
    // reads m_handler.
    dropPendingRequests();
    // The parked workers belong to the whole process, so this also ends those left by other pools;
    // a later addTask starts new ones.
    CWorkerThreadPool::freeIdleThreads();
}

CError* CUIEventBridge::postBridgedEvent(const CAttrMap& arguments)
{
    CAttrMap* copy = qrvNew<CAttrMap>();
    if (copy == nullptr || !copy->assign(arguments))
    {
        qrvDelete(copy);
        return qrvMakeError(nullptr, kUIEventBridgeSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CUIEventBridge_postBridgedEvent_OutOfMemory Out of memory.");
    }

    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    uint64_t serial = 0;
    CAttrMap* replaced = nullptr;
    bool stored = false;
    bool registered = false;
    {
        SetLock guard(set);
        if (auto* bridgeNode = set.bridges.find(this))
        {
            registered = true;
            // Taken under the lock, so two posting threads cannot get the same number. With
            // nextSerial at 7 this request gets 7 and the next one 8, even when the insert fails.
            serial = set.nextSerial++;
            if (auto* slot = bridgeNode->value.findOrInsert(serial))
            {
                replaced = slot->value;
                slot->value = copy;
                stored = true;
            }
        }
    }
    qrvDelete(replaced);
    if (!registered)
    {
        // The owner was released: the request goes nowhere, as it would have after being queued.
        qrvDelete(copy);
        return nullptr;
    }
    if (!stored)
    {
        qrvDelete(copy);
        return qrvMakeError(nullptr, kUIEventBridgeSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CUIEventBridge_postBridgedEvent_OutOfMemory Out of memory.");
    }

    // The copy is stored before the post because the loop may run deliver before this call
    // returns.
    if (plat::postToAttachedRunLoop([this, serial] { deliver(this, serial); })) return nullptr;

    // Nothing will ever run it: take the copy back.
    CAttrMap* orphan = nullptr;
    {
        SetLock guard(set);
        // Looked up again because the lock was released: dropPendingRequests may have freed the
        // copy meanwhile, and then orphan stays null.
        if (auto* bridgeNode = set.bridges.find(this))
            if (auto* slot = bridgeNode->value.find(serial))
            {
                orphan = slot->value;
                bridgeNode->value.remove(slot);
            }
    }
    qrvDelete(orphan);
    return qrvMakeError(nullptr, kUIEventBridgeSource, __LINE__, qrvEmptyString,
                        "@qrvstr_CUIEventBridge_postBridgedEvent_NoRunLoop No run loop to deliver the "
                        "event to.");
}

void CUIEventBridge::deliver(CUIEventBridge* bridge, uint64_t serial)
{
    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    CAttrMap* copy = nullptr;
    {
        SetLock guard(set);
        // The bridge is only compared by address here: it may be long gone.
        auto* bridgeNode = set.bridges.find(bridge);
        if (bridgeNode == nullptr) return;
        auto* slot = bridgeNode->value.find(serial);
        if (slot == nullptr) return;
        copy = slot->value;
        // From here this function owns the copy, so a handler that calls dropPendingRequests
        // cannot free it while it is being read.
        bridgeNode->value.remove(slot);
    }
    // Still in the set, so alive: bridges are destroyed on this thread. The handler may destroy the
    // bridge, so nothing of it is touched afterwards.
    CError* error = bridge->m_handler != nullptr ? bridge->m_handler->handleBridgedEvent(*copy) : nullptr;
    if (error != nullptr)
        qrvLogAndFreeError(
            qrvMakeError(error, kUIEventBridgeSource, __LINE__, qrvEmptyString, qrvEmptyString));
    qrvDelete(copy);
}

void CUIEventBridge::dropPendingRequests()
{
    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    SUIEventBridgeSet::PendingTable dropped;
    {
        SetLock guard(set);
        if (auto* bridgeNode = set.bridges.find(this))
        {
            // Moved out whole so the copies are freed after the lock is released. A second call
            // finds no entry and frees an empty table.
            dropped = std::move(bridgeNode->value);
            set.bridges.remove(bridgeNode);
        }
    }
    freeTable(dropped);
}

bool CUIEventBridge::isRegistered() const
{
    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    SetLock guard(set);
    return set.bridges.find(const_cast<CUIEventBridge*>(this)) != nullptr;
}

int32_t CUIEventBridge::pendingCount() const
{
    SUIEventBridgeSet& set = qrvUIEventBridgeSet();
    SetLock guard(set);
    auto* bridgeNode = set.bridges.find(const_cast<CUIEventBridge*>(this));
    // Zero means either nothing pending or not registered; isRegistered tells the two apart. A
    // request being handled is no longer counted.
    return bridgeNode != nullptr ? bridgeNode->value.count() : 0;
}

} // namespace qrv
