#include "Core/CEventRegistry.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Core/CWordLoad.h"
#include "Platform/PlatSanitizer.h"

namespace qrv
{

// The calls one drain took from its sender's queue under a single lock, run one by one without it.
// A sender lists its drains in progress, the latest first: a dispatch for the same sender from inside
// a handler takes over what an outer drain of its thread has not run yet, as it would find those
// calls first in the queue.
struct SEventDrain
{
    static constexpr int32_t kBatch = 32;
    struct SCall
    {
        CObject* listener;
        EventHandler handler;
        EventHandlerArgs handlerArgs;
        int32_t index;
        uint8_t takesArguments;
    };
    SEventDrain* outer = nullptr;
    std::thread::id thread;
    int32_t count = 0;
    int32_t next = 0;
    uint32_t removals = 0;
    SCall calls[kBatch];
};

namespace
{

int32_t g_registryIdCounter = 0;

// Adds one use to the sender entry of a name, creating the entry when asked; null when absent.
SEventSender* acquireSender(CEventRegistry* registry, const CString& senderName, bool create)
{
    std::lock_guard<std::recursive_mutex> guard(registry->mutex);
    auto* node = create ? registry->senders.findOrInsert(senderName) : registry->senders.find(senderName);
    if (node == nullptr) return nullptr;
    if (node->value == nullptr)
    {
        node->value = qrvNew<SEventSender>();
        if (node->value == nullptr)
        {
            registry->senders.remove(node);
            return nullptr;
        }
    }
    node->value->useCount.fetch_add(1);
    return node->value;
}

// Drops one use; the entry goes when nothing uses it any more. A use that is not the last one goes
// without the registry mutex or a lookup by name: only a drop to zero, made under the mutex,
// destroys the entry, so an entry whose count stays above zero cannot go meanwhile.
void releaseSender(CEventRegistry* registry, const CString& senderName, SEventSender* sender)
{
    uint32_t uses = sender->useCount.load(std::memory_order_relaxed);
    while (uses > 1)
        if (sender->useCount.compare_exchange_weak(uses, uses - 1, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed))
            return;
    std::lock_guard<std::recursive_mutex> guard(registry->mutex);
    if (sender->useCount.fetch_sub(1) != 1) return;
    auto* node = registry->senders.find(senderName);
    if (node != nullptr && node->value == sender) registry->senders.remove(node);
    plat::announceMutexEnd(sender->mutex);
    qrvDelete(sender);
}

// Equality as operator== has it, the common case of two narrow texts of one length (a sender's
// name against the one a kept map holds) without its ordering compare.
bool sameText(const CString& a, const CString& b) noexcept
{
    if (!a.isWide() && !b.isWide() && a.length() == b.length())
        return __builtin_memcmp(a.data8(), b.data8(), size_t(a.length())) == 0;
    return a == b;
}

void setText(CAttrValue* value, const CString& text)
{
    if (value == nullptr) return;
    // Argument maps kept between changes already hold the sender's name and the event's: setting a
    // text again would give the same value, after parsing it and copying it in.
    if (value->type == kAttrString && (value->flags & kAttrForms) == kAttrHasString &&
        sameText(value->stringForm, text))
        return;
    qrvAttrSetFromText(*value, text);
}

void setText(CAttrMap& map, const char* key, const CString& text)
{
    setText(qrvAttrMapGet(map, key), text);
}

void takeCall(SEventDrain& frame, const SEventPendingCall& call, int32_t index)
{
    frame.calls[frame.count++] =
        SEventDrain::SCall{call.listener, call.handler, call.handlerArgs, index, call.takesArguments};
}

// Under the sender mutex: fills the frame with what outer drains of this thread left unrun, then with waiting
// calls of this thread in queue order. False when calls of this thread still wait after the last one taken.
bool takeCalls(SEventSender* sender, SEventDrain& frame, std::thread::id self)
{
    frame.count = 0;
    frame.next = 0;
    frame.removals = sender->removals.load(std::memory_order_relaxed);
    auto& calls = sender->pendingCalls;
    for (SEventDrain* outer = frame.outer; outer != nullptr; outer = outer->outer)
    {
        if (outer->thread != self) continue;
        for (int32_t i = outer->next; i < outer->count; ++i)
        {
            uint8_t& done = calls[outer->calls[i].index].done;
            if (done != kEventCallTaken) continue;
            if (frame.count < SEventDrain::kBatch)
                frame.calls[frame.count++] = outer->calls[i];
            else
                done = kEventCallWaiting; // found by a later batch, in queue order
        }
        outer->count = outer->next;
    }
    for (int32_t i = sender->readPosition; i < calls.count(); ++i)
        if (calls[i].done == kEventCallWaiting && calls[i].thread == self)
        {
            if (frame.count == SEventDrain::kBatch) return false;
            calls[i].done = kEventCallTaken;
            takeCall(frame, calls[i], i);
        }
    return frame.count < SEventDrain::kBatch;
}

// Under the sender mutex: the calls the frame ran are done, those it did not run wait again.
void settleCalls(CEventRegistry* registry, SEventSender* sender, SEventDrain& frame)
{
    auto& calls = sender->pendingCalls;
    for (int32_t i = 0; i < frame.count; ++i)
    {
        uint8_t& done = calls[frame.calls[i].index].done;
        if (done == kEventCallTaken) done = i < frame.next ? kEventCallDone : kEventCallWaiting;
    }
    frame.count = 0;
    frame.next = 0;
    while (sender->readPosition < calls.count() && calls[sender->readPosition].done == kEventCallDone)
        ++sender->readPosition;
    if (sender->readPosition >= calls.count())
    {
        if (!calls.empty()) registry->queuedSenders.fetch_sub(1, std::memory_order_relaxed);
        calls.clear();
        sender->readPosition = 0;
    }
}

// Under the sender mutex: the drain leaves its sender's list.
void leaveDrains(SEventSender* sender, SEventDrain& frame)
{
    SEventDrain** link = &sender->drains;
    while (*link != nullptr && *link != &frame)
        link = &(*link)->outer;
    if (*link != nullptr) *link = frame.outer;
}

} // namespace

namespace
{

// A word of the first eight and of the last eight characters before the first zero character, each
// taken as its low byte, with their count: equal names (compared up to a zero character, at either
// width) hash alike.
uint64_t nameHash(const CString& text) noexcept
{
    uint64_t head = 0, tail = 0;
    int32_t n = 0;
    if (!text.isWide())
    {
        const char* d = text.data8();
        n = int32_t(__builtin_strlen(d));
        if (n >= 8)
        {
            head = qrvLoadWord64(d);
            tail = qrvLoadWord64(d + n - 8);
        }
        else
        {
            for (int32_t i = 0; i < n; ++i)
                head |= uint64_t(uint8_t(d[i])) << (8 * i);
            tail = head;
        }
    }
    else
    {
        while (n < text.length() && text.charAt(n) != 0)
            ++n;
        const int32_t from = n >= 8 ? n - 8 : 0;
        for (int32_t i = 0; i < n && i < 8; ++i)
            head |= uint64_t(uint8_t(text.charAt(i))) << (8 * i);
        for (int32_t i = from; i < n; ++i)
            tail |= uint64_t(uint8_t(text.charAt(i))) << (8 * (i - from));
    }
    uint64_t h = head * 0x9E3779B97F4A7C15ull ^ (tail + uint64_t(n)) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 31);
}

// A count at its top may hold more listeners than it can tell: it never comes down again.
void countListener(std::atomic<uint16_t>& count, int step) noexcept
{
    uint16_t value = count.load(std::memory_order_relaxed);
    while (value != UINT16_MAX &&
           !count.compare_exchange_weak(value, uint16_t(value + step), std::memory_order_relaxed))
    {
    }
}

} // namespace

static_assert(sizeof(CEventRegistry) <= kMemPoolMaxPooledSize, "a registry is made from the pools");

uint32_t CEventRegistry::heardSlot(const CString& senderName, const CString& eventName) noexcept
{
    const uint64_t h =
        (nameHash(senderName) + 0x632BE59BD9B4E019ull) * 0xFF51AFD7ED558CCDull ^ nameHash(eventName);
    return uint32_t((uint64_t(uint32_t((h * 0xC4CEB9FE1A85EC53ull) >> 32)) * kHeardSlots) >> 32);
}

bool CEventRegistry::mayDispatch(const CString& senderName, const CString& eventName) const noexcept
{
    // Relaxed: this thread's own queued calls and registrations are seen in its order, and another
    // thread's reach it only through whatever made them known to it.
    return queuedSenders.load(std::memory_order_relaxed) != 0 ||
           heard[heardSlot(senderName, eventName)].load(std::memory_order_relaxed) != 0;
}

CEventRegistry::~CEventRegistry()
{
    for (auto& node : senders)
    {
        plat::announceMutexEnd(node.value->mutex);
        qrvDelete(node.value);
    }
    senders.clear();
    plat::announceMutexEnd(mutex);
}

uint32_t CEventRegistry::takeListenerId() noexcept
{
    while (!spinLock.tryLock())
        plat::cpuRelax();
    const uint32_t id = nextListenerId++;
    spinLock.unlock();
    return id;
}

std::recursive_mutex& qrvRegistryIdMapMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

CTreeMap<int32_t, CEventRegistry*>& qrvRegistryIdMap()
{
    static CTreeMap<int32_t, CEventRegistry*> map;
    return map;
}

CEventRegistry* qrvEventRegistryInit()
{
    CEventRegistry* registry = qrvNew<CEventRegistry>();
    if (registry == nullptr) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(qrvRegistryIdMapMutex());
    registry->id = ++g_registryIdCounter;
    if (!qrvRegistryIdMap().set(registry->id, registry))
    {
        qrvDelete(registry);
        return nullptr;
    }
    return registry;
}

void qrvEventRegistryDestroy(CEventRegistry* registry) noexcept
{
    if (registry == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> guard(qrvRegistryIdMapMutex());
        auto* node = qrvRegistryIdMap().find(registry->id);
        if (node != nullptr && node->value == registry) qrvRegistryIdMap().remove(node);
    }
    qrvDelete(registry);
}

CEventRegistry* qrvEventRegistryFind(int32_t id)
{
    std::lock_guard<std::recursive_mutex> guard(qrvRegistryIdMapMutex());
    auto* node = qrvRegistryIdMap().find(id);
    return node != nullptr ? node->value : nullptr;
}

void qrvEventRegistryAddListener(CEventRegistry* registry, CObject* listener, const CString& handlerName,
                                 const CString& senderName, const CString& eventName,
                                 const SEventEntry& entry)
{
    SEventSender* sender = acquireSender(registry, senderName, true);
    if (sender == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
        if (auto* eventNode = sender->events.findOrInsert(eventName))
        {
            auto* listenerNode = eventNode->value.find(listener);
            if (listenerNode == nullptr)
            {
                // Counted before it shows: a check never misses a listener that a dispatch would find.
                std::atomic<uint16_t>& heard =
                    registry->heard[CEventRegistry::heardSlot(senderName, eventName)];
                countListener(heard, 1);
                listenerNode = eventNode->value.findOrInsert(listener);
                if (listenerNode != nullptr)
                    sender->useCount.fetch_add(1);
                else
                    countListener(heard, -1);
            }
            if (listenerNode != nullptr)
            {
                listenerNode->value.handler = entry.handler;
                listenerNode->value.handlerArgs = entry.handlerArgs;
                listenerNode->value.takesArguments = entry.takesArguments;
                listenerNode->value.handlerName = handlerName;
            }
            else if (eventNode->value.empty())
            {
                sender->events.remove(eventNode);
            }
        }
    }
    releaseSender(registry, senderName, sender);
}

int32_t CEventRegistry::countListeners(const CString& senderName, const CString& eventName,
                                      bool (*keep)(CObject* listener, void* context), void* context)
{
    SEventSender* sender = acquireSender(this, senderName, false);
    if (sender == nullptr) return 0;
    int32_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
        if (auto* eventNode = sender->events.find(eventName))
            for (auto& node : eventNode->value)
                if (keep == nullptr || keep(node.key, context)) ++count;
    }
    releaseSender(this, senderName, sender);
    return count;
}

void qrvEventRegistryRemoveListener(CEventRegistry* registry, CObject* listener, const CString& senderName,
                                    const CString& eventName)
{
    SEventSender* sender = acquireSender(registry, senderName, false);
    if (sender == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
        auto* eventNode = sender->events.find(eventName);
        auto* listenerNode = eventNode != nullptr ? eventNode->value.find(listener) : nullptr;
        if (listenerNode != nullptr)
        {
            bool live = false;
            auto& calls = sender->pendingCalls;
            for (int32_t i = sender->readPosition; i < calls.count(); ++i)
            {
                // A drain in progress holds its taken calls by index: the queue stays until it settles.
                if (calls[i].done == kEventCallTaken) live = true;
                if (calls[i].listener == listener)
                    calls[i].done = kEventCallDone;
                else if (calls[i].done == kEventCallWaiting)
                    live = true;
            }
            sender->removals.fetch_add(1, std::memory_order_release);
            if (!live)
            {
                if (!calls.empty()) registry->queuedSenders.fetch_sub(1, std::memory_order_relaxed);
                calls.clear();
                sender->readPosition = 0;
            }
            eventNode->value.remove(listenerNode);
            countListener(registry->heard[CEventRegistry::heardSlot(senderName, eventName)], -1);
            if (eventNode->value.empty()) sender->events.remove(eventNode);
            sender->useCount.fetch_sub(1);
        }
    }
    releaseSender(registry, senderName, sender);
}

void qrvEventRegistryDropSender(SEventSenderKeep& keep) noexcept
{
    if (keep.sender != nullptr)
    {
        // Held under the id map's mutex, the registry cannot be destroyed meanwhile.
        std::lock_guard<std::recursive_mutex> guard(qrvRegistryIdMapMutex());
        auto* node = qrvRegistryIdMap().find(keep.registryId);
        if (node != nullptr && node->value == keep.registry)
            releaseSender(keep.registry, keep.name, keep.sender);
    }
    keep.registry = nullptr;
    keep.registryId = 0;
    keep.sender = nullptr;
    keep.name = CString();
}

namespace
{

// One use of the sender's entry for a dispatch: through the keep when it holds this sender, else by
// the look-up. A kept entry cannot go while the keep holds its use, so adding one needs no mutex.
SEventSender* acquireForDispatch(CEventRegistry* registry, const CString& senderName, SEventSenderKeep* keep)
{
    if (keep == nullptr) return acquireSender(registry, senderName, false);
    // The id as well: a registry made where a destroyed one was gets a new id.
    if (keep->sender == nullptr || keep->registry != registry || keep->registryId != registry->id ||
        !sameText(keep->name, senderName))
    {
        qrvEventRegistryDropSender(*keep);
        // Only an entry that listeners made is kept: a sender nobody listens to dispatches nothing.
        keep->sender = acquireSender(registry, senderName, false);
        if (keep->sender == nullptr) return nullptr;
        keep->registry = registry;
        keep->registryId = registry->id;
        keep->name = senderName;
    }
    keep->sender->useCount.fetch_add(1, std::memory_order_relaxed);
    return keep->sender;
}

} // namespace

CError* qrvEventRegistryDispatch(CEventRegistry* registry, const CString& senderName,
                                 const CString& eventName, CAttrMap& arguments, bool force,
                                 const SEventNameSlots* slots, const SEventFilter* filter,
                                 SEventSenderKeep* keep)
{
    SEventSender* sender = acquireForDispatch(registry, senderName, keep);
    if (sender == nullptr) return nullptr;

    if (slots != nullptr)
    {
        setText(slots->sender, senderName);
        setText(slots->eventName, eventName);
    }
    else
    {
        setText(arguments, "sender", senderName);
        setText(arguments, "event-name", eventName);
    }
    const std::thread::id self = std::this_thread::get_id();
    CError* result = nullptr;
    SEventDrain frame;
    frame.thread = self;

    {
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
        frame.outer = sender->drains;
        sender->drains = &frame;
        // What waits already runs first; the walk's own calls are taken as it queues them while
        // nothing of this thread waits behind the batch.
        bool taking = takeCalls(sender, frame, self);
        auto* eventNode = sender->events.find(eventName);
        if (eventNode != nullptr)
        {
            for (auto& node : eventNode->value)
            {
                CObject* listener = node.key;
                const SEventListener& entry = node.value;
                std::thread::id owner;
                CObjectEventBridge* bridge = nullptr;
                if (listener->getEventBridge(owner, bridge) == nullptr) continue;
                if (owner == self && !force)
                {
                    if (filter != nullptr && !filter->keep(listener, entry, filter->context)) continue;
                    const bool first = sender->pendingCalls.empty();
                    SEventPendingCall* call = sender->pendingCalls.add();
                    if (call == nullptr) continue;
                    if (first) registry->queuedSenders.fetch_add(1, std::memory_order_relaxed);
                    // Field by field: a whole temporary copied in stalls on its narrow members, once
                    // per listener of every change a preset switch sends.
                    call->listener = listener;
                    call->handler = entry.handler;
                    call->handlerArgs = entry.handlerArgs;
                    call->takesArguments = entry.takesArguments;
                    call->thread = self;
                    call->done = kEventCallWaiting;
                    if (taking)
                    {
                        call->done = kEventCallTaken;
                        takeCall(frame, *call, sender->pendingCalls.count() - 1);
                        taking = frame.count < SEventDrain::kBatch;
                    }
                    continue;
                }
                if (bridge == nullptr) continue;
                setText(arguments, "listener", listener->getFullName());
                if (CAttrValue* id = qrvAttrMapGet(arguments, "listener-id"))
                    qrvAttrStore(*id, CAttrValue::ofInt(int32_t(listener->listenerId())));
                setText(arguments, "listener-proc", entry.handlerName);
                result = bridge->postBridgedEvent(arguments);
                if (result != nullptr) break;
            }
        }
        // A failed walk runs nothing: what it took waits for the next drain.
        if (result != nullptr) settleCalls(registry, sender, frame);
        if (frame.count == 0) leaveDrains(sender, frame);
    }

    // Calls of this thread run after the walk, without the sender mutex: a handler that raises events
    // of other objects then never holds two senders' mutexes, so no order between them can invert.
    // They are taken in batches under one lock each; the copy taken is all a call needs. A pending
    // call belongs to a listener of this thread, which only this thread releases; a listener removed
    // meanwhile shows in the sender's removal count, and only then is a call checked again under the
    // lock. A handler may dispatch again for the same sender and then takes over what is left of
    // this batch, running it first.
    while (frame.count > 0)
    {
        while (result == nullptr && frame.next < frame.count)
        {
            const SEventDrain::SCall call = frame.calls[frame.next];
            if (sender->removals.load(std::memory_order_acquire) != frame.removals)
            {
                std::lock_guard<std::recursive_mutex> guard(sender->mutex);
                frame.removals = sender->removals.load(std::memory_order_relaxed);
                if (sender->pendingCalls[call.index].done != kEventCallTaken)
                {
                    // Finished by its removal; settling leaves it so.
                    ++frame.next;
                    continue;
                }
            }
            ++frame.next;
            if (call.takesArguments != 0)
            {
                if (call.handlerArgs != nullptr) result = call.handlerArgs(call.listener, arguments);
            }
            else if (call.handler != nullptr)
            {
                result = call.handler(call.listener);
            }
        }
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
        settleCalls(registry, sender, frame);
        if (result == nullptr) takeCalls(sender, frame, self);
        if (frame.count == 0) leaveDrains(sender, frame);
    }

    releaseSender(registry, senderName, sender);
    return result;
}

} // namespace qrv
