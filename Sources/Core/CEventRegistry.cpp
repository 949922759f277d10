#include "Core/CEventRegistry.h"

#include "Core/CError.h"
#include "Core/CObject.h"
#include "Core/CObjectEventBridge.h"
#include "Platform/PlatSanitizer.h"

namespace qrv
{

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

void setText(CAttrValue* value, const CString& text)
{
    if (value == nullptr) return;
    // Argument maps kept between changes already hold the sender's name and the event's: setting a
    // text again would give the same value, after parsing it and copying it in.
    if (value->type == kAttrString && (value->flags & kAttrForms) == kAttrHasString &&
        value->stringForm == text)
        return;
    qrvAttrSetFromText(*value, text);
}

void setText(CAttrMap& map, const char* key, const CString& text)
{
    setText(qrvAttrMapGet(map, key), text);
}

} // namespace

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
                listenerNode = eventNode->value.findOrInsert(listener);
                if (listenerNode != nullptr) sender->useCount.fetch_add(1);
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
                if (calls[i].listener == listener)
                    calls[i].done = 1;
                else if (calls[i].done == 0)
                    live = true;
            }
            if (!live)
            {
                calls.clear();
                sender->readPosition = 0;
            }
            eventNode->value.remove(listenerNode);
            if (eventNode->value.empty()) sender->events.remove(eventNode);
            sender->useCount.fetch_sub(1);
        }
    }
    releaseSender(registry, senderName, sender);
}

CError* qrvEventRegistryDispatch(CEventRegistry* registry, const CString& senderName,
                                 const CString& eventName, CAttrMap& arguments, bool force,
                                 const SEventNameSlots* slots)
{
    SEventSender* sender = acquireSender(registry, senderName, false);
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

    {
        std::lock_guard<std::recursive_mutex> guard(sender->mutex);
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
                    SEventPendingCall* call = sender->pendingCalls.add();
                    if (call == nullptr) continue;
                    // Field by field: a whole temporary copied in stalls on its narrow members, once
                    // per listener of every change a preset switch sends.
                    call->listener = listener;
                    call->handler = entry.handler;
                    call->handlerArgs = entry.handlerArgs;
                    call->takesArguments = entry.takesArguments;
                    call->thread = self;
                    call->done = 0;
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
    }

    // Calls of this thread run after the walk, one at a time. A call is taken from the queue under the
    // sender mutex and runs without it: a handler that raises events of other objects then never holds
    // two senders' mutexes, so no order between them can invert. The copy taken is all the call needs;
    // a pending call belongs to a listener of this thread, which only this thread releases, and a
    // listener removed before its call is picked up is skipped through its done flag. A handler may
    // dispatch again for the same sender and then drains what is left of this queue itself.
    while (result == nullptr)
    {
        SEventPendingCall call{};
        {
            std::lock_guard<std::recursive_mutex> guard(sender->mutex);
            auto& calls = sender->pendingCalls;
            int32_t found = -1;
            for (int32_t i = sender->readPosition; i < calls.count(); ++i)
            {
                if (calls[i].done == 0 && calls[i].thread == self)
                {
                    found = i;
                    break;
                }
            }
            if (found < 0) break;
            call = calls[found];
            calls[found].done = 1;
            while (sender->readPosition < calls.count() && calls[sender->readPosition].done != 0)
                ++sender->readPosition;
            if (sender->readPosition >= calls.count())
            {
                calls.clear();
                sender->readPosition = 0;
            }
        }

        if (call.takesArguments != 0)
        {
            if (call.handlerArgs != nullptr) result = call.handlerArgs(call.listener, arguments);
        }
        else if (call.handler != nullptr)
        {
            result = call.handler(call.listener);
        }
    }

    releaseSender(registry, senderName, sender);
    return result;
}

} // namespace qrv
