#pragma once
// The event registry of one object tree: sender name to event name to listener to handler, the
// queue of calls that the raising thread runs after a dispatch's walk, and the process-wide map
// from registry id to registry.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Core/CArray.h"
#include "Core/CClassRecord.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Platform/PlatLocks.h"

namespace qrv
{

class CError;
class CObject;

struct SEventListener
{
    EventHandler handler = nullptr;
    EventHandlerArgs handlerArgs = nullptr;
    uint8_t takesArguments = 0;
    CString handlerName;
};

/// States of a pending call: waiting for a drain, taken by a drain in progress on its thread (run
/// or about to be), finished (run, or its listener removed).
constexpr uint8_t kEventCallWaiting = 0;
constexpr uint8_t kEventCallDone = 1;
constexpr uint8_t kEventCallTaken = 2;

struct SEventPendingCall
{
    CObject* listener;
    EventHandler handler;
    EventHandlerArgs handlerArgs;
    uint8_t takesArguments;
    std::thread::id thread;
    uint8_t done;
};

using CEventListenerMap = CTreeMap<CObject*, SEventListener>;

struct SEventDrain;

/// One sender name with listeners. Lives while its use count (registrations plus operations in
/// progress) is above zero. Its recursive mutex guards the event map and the pending calls.
struct SEventSender
{
    std::recursive_mutex mutex;
    std::atomic<uint32_t> useCount{0};
    CTreeMap<CString, CEventListenerMap> events;
    CArray<SEventPendingCall> pendingCalls;
    int32_t readPosition = 0;
    /// Bumped whenever a removal finishes pending calls: a drain re-checks the calls it took only
    /// then.
    std::atomic<uint32_t> removals{0};
    /// The drains in progress on any thread, the latest first.
    SEventDrain* drains = nullptr;
};

/// Owned by the root of its tree. Any thread may register, unregister and dispatch. The registry
/// mutex is held only to find, create or destroy sender entries and to change use counts; no
/// operation takes a sender mutex while holding it.
class CEventRegistry
{
public:
    int32_t id = 0;
    plat::CUnfairLock spinLock;
    uint32_t nextListenerId = 0;
    std::recursive_mutex mutex;
    CTreeMap<CString, SEventSender*> senders;
    /// Listeners counted by a hash of their sender and event names, before a listener shows and after it
    /// went: a zero count means nobody listens to any pair of names that falls on it. A count that
    /// reaches its top stays there. As many as leave the registry a pooled block.
    static constexpr uint32_t kHeardSlots = 1920;
    std::atomic<uint16_t> heard[kHeardSlots] = {};
    /// Senders whose queue holds calls. A dispatch runs the calls of its thread that wait, whatever its
    /// event; nothing waits for any thread while this is zero.
    std::atomic<int32_t> queuedSenders{0};

    ~CEventRegistry();

    /// False when a dispatch of the sender's event would do nothing: nobody listens to it and no call
    /// waits. Any thread; it follows every registration and removal this thread could know of.
    bool mayDispatch(const CString& senderName, const CString& eventName) const noexcept;
    /// The slot of heard that counts the listeners of a sender's event.
    static uint32_t heardSlot(const CString& senderName, const CString& eventName) noexcept;

    /// The next listener id, under the spin lock.
    uint32_t takeListenerId() noexcept;

    /// How many listeners the sender's event has that keep accepts (every one without keep). keep
    /// runs under the sender's mutex: it may read the listener but must not touch the registry.
    int32_t countListeners(const CString& senderName, const CString& eventName,
                           bool (*keep)(CObject* listener, void* context) = nullptr, void* context = nullptr);
};

/// Process-wide id to registry map and its recursive mutex (which also guards the id counter).
std::recursive_mutex& qrvRegistryIdMapMutex();
CTreeMap<int32_t, CEventRegistry*>& qrvRegistryIdMap();

/// A new registry from the pools, entered in the id map under the next id; null when out of memory.
CEventRegistry* qrvEventRegistryInit();
/// Takes the registry out of the id map and destroys it with every sender entry.
void qrvEventRegistryDestroy(CEventRegistry* registry) noexcept;
/// The registry of an id, or null. The caller holds qrvRegistryIdMapMutex while it uses the result.
CEventRegistry* qrvEventRegistryFind(int32_t id);

void qrvEventRegistryAddListener(CEventRegistry* registry, CObject* listener, const CString& handlerName,
                                 const CString& senderName, const CString& eventName,
                                 const SEventEntry& entry);
void qrvEventRegistryRemoveListener(CEventRegistry* registry, CObject* listener, const CString& senderName,
                                    const CString& eventName);
/// The values of "sender" and "event-name" in an argument map, found by a caller that keeps the map
/// between dispatches, so that a dispatch need not search the map for them.
struct SEventNameSlots
{
    CAttrValue* sender = nullptr;
    CAttrValue* eventName = nullptr;
};

/// Passes over listeners of the dispatching thread before their calls are queued: keep sees each
/// listener with its entry under the sender's mutex, may read the listener but must not touch the
/// registry, and returns false only where the handler would do nothing.
struct SEventFilter
{
    bool (*keep)(CObject* listener, const SEventListener& entry, const void* context) = nullptr;
    const void* context = nullptr;
};

/// A use kept on the sender entry of one name, so that an object that sends often finds its entry
/// without the look-up under the registry mutex. The keeper's thread only. The registry is known by
/// its id as well, so that a keep outliving its registry is let go without touching it.
struct SEventSenderKeep
{
    CEventRegistry* registry = nullptr;
    int32_t registryId = 0;
    SEventSender* sender = nullptr;
    CString name;
};

/// Lets the kept use go (nothing when the registry is gone); the keep is empty afterwards.
void qrvEventRegistryDropSender(SEventSenderKeep& keep) noexcept;

/// Walks the listeners of the sender's event: listeners of the calling thread are queued and run
/// after the walk (unless force is set), the others get the event through their bridge. Queued
/// calls run without the sender mutex held, so a handler may raise events of other objects freely.
/// Returns the first error met. slots, when given, are values of arguments. keep, when given, holds
/// the sender's entry between dispatches; it is taken anew when its registry or name differ.
CError* qrvEventRegistryDispatch(CEventRegistry* registry, const CString& senderName,
                                 const CString& eventName, CAttrMap& arguments, bool force,
                                 const SEventNameSlots* slots = nullptr, const SEventFilter* filter = nullptr,
                                 SEventSenderKeep* keep = nullptr);

} // namespace qrv
