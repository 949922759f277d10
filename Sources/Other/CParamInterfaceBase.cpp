/*
 * Turns messages from an editor's clients into calls on the parameter collector, the preset
 * registries and the undo history, and sends state back to those clients. classSetup ties message
 * names to handlers; a handler reads its fields in wire order from the shared message reader, then
 * looks up a listener or pending undo entry by the client's id. Listen requests store a listener
 * and send the current state; later changes reach onUpdate and leave through sendParamMessage or
 * updateRegistry. A pending undo entry collects the changes that name its id until it is submitted
 * or removed. init must connect the object before messages can flow, and release cuts the links
 * again.
 */
#include "Other/CParamInterfaceBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CClassRecord.h"

namespace qrv
{

namespace
{

// Undo data is created with qrvNew, so the owning pointer has to free it with qrvDelete; the
// default deleter would use plain delete instead.
struct SUndoDataDelete
{
    void operator()(CAudioParamUndoData* data) const noexcept { qrvDelete(data); }
};

/// Reads fields in order; the first failure sticks and the later reads do nothing.
struct SFieldReader
{
    // Holds the stream by reference, so reading advances the shared message reader. A second
    // SFieldReader on the same reader goes on where the first one stopped, which the handlers that
    // call readRegistry depend on.
    explicit SFieldReader(CInputStream& stream) : in(stream) {}
    SFieldReader& u32(uint32_t& v)
    {
        if (error == nullptr) error = CParamInterface::readU32(in, v);
        return *this;
    }
    SFieldReader& i32(int32_t& v)
    {
        if (error == nullptr) error = CParamInterface::readI32(in, v);
        return *this;
    }
    SFieldReader& flag(bool& v)
    {
        if (error == nullptr) error = CParamInterface::readFlag(in, v);
        return *this;
    }
    SFieldReader& string(CString& v)
    {
        if (error == nullptr) error = CParamInterface::readString(in, v);
        return *this;
    }
    CInputStream& in;
    // Not freed by this struct: a handler that finds it set has to pass it on.
    CError* error = nullptr;
};

// Encoded once: a preset switch sends one update per parameter and group.
const CParamInterfaceMessageName& updateParamName(bool asInfo)
{
    // Built on the first call. C++ makes concurrent first calls wait for one construction, so the
    // audio thread and the editor's thread may both arrive here first.
    static const CParamInterfaceMessageName plain(CString("update-param"));
    static const CParamInterfaceMessageName info(CString("update-param-info"));
    return asInfo ? info : plain;
}

} // namespace

/// An undo entry opened by a client, with the elements announced to the edit hooks per parameter name.
struct CParamInterfaceBase::SPending
{
    // Owned here until onSubmitUndoData releases it to the history; an entry that is dropped
    // instead frees its data through the deleter.
    std::unique_ptr<CAudioParamUndoData, SUndoDataDelete> data;
    // The inner map is keyed by editKey and doubles as the record of what has been announced, so
    // each begin gets one matching end. The stored parameter is what endParamEdit receives.
    std::map<CString, std::map<uint64_t, CAudioParam*>, CAudioParamUndoData::SNameOrder> edits;
};

// ---------------------------------------------------------------------------------------------------
// Listeners

CParamInterfaceBase::CParamListener::~CParamListener()
{
    // Detaches while the object is still a CParamListener: after this body its onUpdate override
    // can no longer be reached by a virtual call.
    setNotifier(nullptr, 0);
}

// The cast is unchecked, so this listener may only be attached where the records are
// SParamChangeEvent, as onListenParam does with the collector. An event without a span is dropped.
void CParamInterfaceBase::CParamListener::onUpdate(const SUpdateRecord* update)
{
    const auto* event = static_cast<const SParamChangeEvent*>(update);
    if (event == nullptr || event->span == nullptr) return;
    owner->notifyParam(id, param, *event->span);
}

CParamInterfaceBase::CRegistryListener::~CRegistryListener()
{
    setNotifier(nullptr, 0);
}

// Ignores the record and resends the whole kind 0 list; the kind 1 list is not repeated here.
// updateRegistry takes the undo lock through getRegistry, which is why code that holds that lock
// must not call into a registry's listener list.
void CParamInterfaceBase::CRegistryListener::onUpdate(const SUpdateRecord*)
{
    owner->updateRegistry(id, 0);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

CParamInterfaceBase::CParamInterfaceBase() = default;

CParamInterfaceBase::~CParamInterfaceBase()
{
    // Listeners first: they detach from their notifiers before anything they point at goes.
    m_registryListeners.clear();
    m_paramListeners.clear();
    // Frees the undo data without calling the edit hooks. A derived class is already destroyed at
    // this point, so its overrides could not be reached.
    m_pending.clear();
}

void CParamInterfaceBase::classSetup(CClassRecord* record)
{
    using B = CParamInterfaceBase;
    CObject::classSetup(record);
    // The names are the contract with the sending side and must match it exactly. The member
    // pointers refer to virtual functions, so a derived override is called without being
    // registered again.
    CParamInterface::addMessage<B, &B::onCreateUndoData>(record, "create-undo-data");
    CParamInterface::addMessage<B, &B::onRemoveUndoData>(record, "remove-undo-data");
    CParamInterface::addMessage<B, &B::onSubmitUndoData>(record, "submit-undo-data");
    CParamInterface::addMessage<B, &B::onRequestUndoHistory>(record, "request-undo-history");
    CParamInterface::addMessage<B, &B::onSetUndoHistoryPos>(record, "set-undo-history-pos");
    CParamInterface::addMessage<B, &B::onListenParam>(record, "listen-param");
    CParamInterface::addMessage<B, &B::onUnlistenParam>(record, "unlisten-param");
    CParamInterface::addMessage<B, &B::onChangeParam>(record, "change-param");
    CParamInterface::addMessage<B, &B::onResetParam>(record, "reset-param");
    CParamInterface::addMessage<B, &B::onListenRegistry>(record, "listen-registry");
    CParamInterface::addMessage<B, &B::onUnlistenRegistry>(record, "unlisten-registry");
    CParamInterface::addMessage<B, &B::onSetCurrentProgram>(record, "set-current-program");
    CParamInterface::addMessage<B, &B::onRenamePreset>(record, "rename-preset");
    CParamInterface::addMessage<B, &B::onActivateFactoryPreset>(record, "activate-factory-preset");
    CParamInterface::addMessage<B, &B::onActivatePreset>(record, "activate-preset");
    CParamInterface::addMessage<B, &B::onRequestPreset>(record, "request-preset");
    CParamInterface::addMessage<B, &B::onRequestBank>(record, "request-bank");
    CParamInterface::addMessage<B, &B::onSetDefaultPreset>(record, "set-default-preset");
    CParamInterface::addMessage<B, &B::onActivateDefaultPreset>(record, "activate-default-preset");
    CParamInterface::addMessage<B, &B::onExchangeShadowPreset>(record, "exchange-shadow-preset");
    CParamInterface::addMessage<B, &B::onUpdateShadowPreset>(record, "update-shadow-preset");
}

// Looks up both partners before it changes anything of its own, so a failed lookup leaves
// m_connector null and the connector unaware of this object.
CError* CParamInterfaceBase::init()
{
    if (CError* e = CAudioParamUndo::init()) return QRV_PASS_ERROR(e, getFullName());
    CParamInterfaceBaseConnector* connector = nullptr;
    if (CError* e = findObjectByAttr(&connector, "base-connector", true))
        return QRV_PASS_ERROR(e, getFullName());
    CAudioParamCollector* collector = nullptr;
    if (CError* e = findObjectByAttr(&collector, "param-collector", true))
        return QRV_PASS_ERROR(e, getFullName());
    setCollector(collector);
    m_connector = connector;
    // Comes last because the connector can hand over messages from here on, and the handlers need
    // the collector and m_connector in place.
    connector->setBaseObject(this);
    return nullptr;
}

// Cuts only the links to the notifiers. The listener objects stay in their maps until an unlisten
// request or the destructor removes them.
void CParamInterfaceBase::detachAllListeners()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& [id, listener] : m_paramListeners)
        listener->setNotifier(nullptr, 0);
    for (auto& [id, listener] : m_registryListeners)
        listener->setNotifier(nullptr, 0);
}

// Stops the sources of calls first, notifications and then the connector, before the base class
// releases its part. m_connector is still null here if init failed early.
void CParamInterfaceBase::release()
{
    detachAllListeners();
    if (m_connector != nullptr) m_connector->setBaseObject(nullptr);
    CAudioParamUndo::release();
}

// Locks because another thread may be changing the map. The result is a snapshot and can be out of
// date as soon as the lock is released; the two getters below work the same way.
int32_t CParamInterfaceBase::getPendingUndoCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return int32_t(m_pending.size());
}

int32_t CParamInterfaceBase::getParamListenerCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return int32_t(m_paramListeners.size());
}

int32_t CParamInterfaceBase::getRegistryListenerCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return int32_t(m_registryListeners.size());
}

// An override runs with the undo lock and the parameter lock held, before the new value is set, so
// it must not wait for a thread that needs either of them.
void CParamInterfaceBase::beginParamEdit(CAudioParam*, uint32_t, uint32_t) {}

// Called through endPendingEdits with the undo lock held, but without the parameter lock being
// taken for it.
void CParamInterfaceBase::endParamEdit(CAudioParam*, uint32_t, uint32_t) {}

// ---------------------------------------------------------------------------------------------------
// Sending

void CParamInterfaceBase::sendMessage(uint32_t client, CParamInterfaceMessageWriter& writer)
{
    SParamInterfaceMessage message;
    CParamInterfaceBaseConnector* connector = m_connector;
    // finish runs even without a connector. If it returns false the message is dropped, and the
    // caller is not told.
    if (!writer.finish(message) || connector == nullptr) return;
    connector->sendToClient(client, message);
}

// Writes one of two layouts. The plain form is the id and the span; the info form is the id, a
// flag and the info, then a flag and the span, where a false flag means that the part is left out.
// With both parts null the info form is just the id and two false flags.
void CParamInterfaceBase::sendParamMessage(uint32_t listenerId, const CAudioParamInfo* info,
                                           const CAudioParamValueSpan* span, bool asInfo, bool quiet)
{
    // An update that follows one of the same listener in the client's queue is written straight
    // into it, without a message of its own.
    CParamInterfaceBaseConnector* connector = m_connector;
    // Only the plain form can take this shortcut. A false result from sendParamUpdate falls
    // through to an ordinary message, so the update is still sent.
    if (!asInfo && span != nullptr && connector != nullptr &&
        connector->sendParamUpdate(CParamInterface::clientOfId(listenerId), listenerId, *span))
        return;
    CParamInterfaceMessageWriter writer(updateParamName(asInfo), quiet);
    writer.writeU32(listenerId);
    if (asInfo)
    {
        writer.writeFlag(info != nullptr);
        if (info != nullptr) writer.field(info->save(writer.stream()));
        writer.writeFlag(span != nullptr);
    }
    if (span != nullptr) writer.field(span->save(writer.stream()));
    sendMessage(CParamInterface::clientOfId(listenerId), writer);
}

void CParamInterfaceBase::updateParamInfo(uint32_t listenerId, const CAudioParamInfo* info,
                                          const CAudioParamValueSpan* span)
{
    sendParamMessage(listenerId, info, span, true, false);
}

void CParamInterfaceBase::updateParam(uint32_t listenerId, const CAudioParamValueSpan& span)
{
    sendParamMessage(listenerId, nullptr, &span, false, false);
}

void CParamInterfaceBase::notifyParam(uint32_t listenerId, CAudioParam* param,
                                      const CAudioParamValueSpan& span)
{
    // Runs on whatever thread closed the change, the audio thread included: no lock of ours, no log.
    const bool allGroups = span.group == kParamAllGroups;
    // A change of all groups (9999) goes out in the info form with the parameter's current info,
    // while a span for group 3, say, goes out in the plain form and can use the direct path into
    // the queue. The last argument asks the writer to stay quiet, as the audio thread may be
    // running this.
    sendParamMessage(listenerId, allGroups && param != nullptr ? param->getInfo() : nullptr, &span, allGroups,
                     true);
}

void CParamInterfaceBase::updateRegistry(uint32_t listenerId, uint32_t kind)
{
    CAudioParamRegistry* registry = nullptr;
    // Can fail in normal use: dropListener takes a listener out of the map before it detaches it,
    // so a registry may still notify for an id that is already gone. There is no caller to report
    // to, hence the error is freed.
    if (CError* e = getRegistry(listenerId, registry))
    {
        qrvFreeError(e);
        return;
    }
    // The kind 1 list exists for clients of the master registry only; for other registries the
    // request ends without a message.
    if (kind == 1 && !registry->isMaster()) return;
    CStringList names;
    int32_t index = -1;
    registry->getPresetNames(kind == 1, names, index);
    CParamInterfaceMessageWriter writer(CString("update-registry"));
    writer.writeU32(listenerId);
    writer.writeU32(kind);
    writer.writeString(registry->getId());
    // If the index is still -1 it travels as 0xFFFFFFFF, and the receiver has to convert it back
    // to a signed number.
    writer.writeU32(uint32_t(index));
    // The count goes ahead of the names because the receiver has no other mark for the end of the
    // list. Both come from the same local copy, so they agree.
    writer.writeU32(uint32_t(names.count()));
    for (const CString* name : names)
        writer.writeString(*name);
    sendMessage(CParamInterface::clientOfId(listenerId), writer);
}

// Takes a plain client number, unlike the other update methods, which take a listener id and
// derive the client from it: id 0x00030007 belongs to client 3, and here the argument would be 3
// itself.
void CParamInterfaceBase::updateUndoHistory(uint32_t client)
{
    CStringList lines;
    const uint32_t position = uint32_t(getHistory(lines));
    CParamInterfaceMessageWriter writer(CString("update-undo-history"));
    writer.writeU32(position);
    writer.writeU32(uint32_t(lines.count()));
    for (const CString* line : lines)
        writer.writeString(*line);
    sendMessage(client, writer);
}

void CParamInterfaceBase::onHistoryChanged()
{
    updateUndoHistory(kPIAllClients);
}

// ---------------------------------------------------------------------------------------------------
// Parameter requests

CError* CParamInterfaceBase::onListenParam()
{
    CString name;
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.string(name).u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());

    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CAudioParamCollector* collector = getCollector();
    // An id already in use keeps its first listener, and an unknown parameter name is ignored just
    // below. Neither is an error and neither produces a reply.
    if (collector == nullptr || m_paramListeners.count(id) != 0) return nullptr;
    CAudioParam* param = collector->getParam(name);
    if (param == nullptr) return nullptr;
    auto listener = std::make_unique<CParamListener>(this, param, id);
    // The map owns the listener from the next line on. The pointer stays valid because the undo
    // lock is held until the function returns.
    CParamListener* raw = listener.get();
    m_paramListeners.emplace(id, std::move(listener));

    // Paired with the qrvFlushParamChanges call at the end, which comes after the unlock so that
    // it runs without this function's hold on the parameter. Any new exit in between would have to
    // keep the pairing.
    collector->enterBatch();
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    // Attached before the state is read and under the parameter lock, so a change is either part
    // of the values sent below or reported afterwards. The parameter's address is the key that
    // narrows the collector's notifications to this one parameter.
    raw->setNotifier(collector, uint64_t(reinterpret_cast<uintptr_t>(param)));
    const CAudioParamInfo* info = param->getInfo();
    if (info != nullptr)
    {
        // The span built here borrows its pointers from the info object. That is enough because
        // updateParamInfo saves the contents before it returns, and the parameter stays locked
        // meanwhile.
        const CAudioParamStorage& defaults = info->defValues;
        CAudioParamValueSpan all;
        all.group = kParamAllGroups;
        all.truncate = 1;
        all.elementSize = defaults.getElementSize();
        all.dataType = defaults.getDataType();
        all.isSingleGroup = defaults.isSingleGroup();
        all.isSingleElement = defaults.isSingleElement();
        // The default count is in single values: 12 values with an element size of 3 make 4
        // elements. An element size of 0 gives 0 elements rather than a division by zero.
        all.elementCount = all.elementSize > 0 ? defaults.getDefaultCount() / all.elementSize : 0;
        all.values = defaults.getDefaultValues();
        all.data = &defaults.getData();
        // The info and defaults go first, then one update per group, so a parameter with 3 groups
        // causes four sends in that order.
        updateParamInfo(id, info, &all);
        const CAudioParamStorage& values = param->getValues();
        for (int32_t g = 0; g < values.getGroupCount(); ++g)
        {
            CAudioParamValueSpan span = values.makeGroupSpan(uint32_t(g), 1, nullptr);
            // An empty group is still sent, so the client hears about every group. Count and
            // pointer are cleared together so that save never sees one without the other.
            if (span.elementCount <= 0 || span.values == nullptr)
            {
                span.elementCount = 0;
                span.values = nullptr;
            }
            updateParam(id, span);
        }
    }
    else
    {
        // Without info the client gets two false flags. The listener stays attached, so a later
        // change of all groups can still deliver the info.
        updateParamInfo(id, nullptr, nullptr);
    }
    qrvParamUnlock(lock);
    qrvFlushParamChanges(collector, 1);
    return nullptr;
}

namespace
{

/// Takes a listener out of its map under our lock, then detaches it from its notifier outside it: a
/// notifier walks its listeners under its own lock and then takes ours.
template <class Map> void dropListener(std::recursive_mutex& mutex, Map& listeners, uint32_t id)
{
    // Declared outside the block so that the listener outlives the guard and is both detached and
    // destroyed after the lock is gone.
    typename Map::mapped_type listener;
    {
        // The mutex is recursive, so leaving this block frees it only if the caller does not hold
        // it as well. The unlisten handlers therefore call in without locking.
        std::lock_guard<std::recursive_mutex> guard(mutex);
        auto it = listeners.find(id);
        if (it == listeners.end()) return;
        listener = std::move(it->second);
        listeners.erase(it);
    }
    listener->setNotifier(nullptr, 0);
}

} // namespace

// An unknown id is not an error, so a repeated unlisten request has no effect.
CError* CParamInterfaceBase::onUnlistenParam()
{
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    dropListener(m_mutex, m_paramListeners, id);
    return nullptr;
}

// Applies a client's new values to the parameter behind a listener id. An id without a listener is
// ignored, while an undo id without a pending entry still changes the value, only without an undo
// record or edit hooks.
CError* CParamInterfaceBase::onChangeParam()
{
    uint32_t id = 0;
    uint32_t undoId = 0;
    SFieldReader in(m_messageReader);
    in.u32(id).u32(undoId);
    CAudioParamValueSpan span;
    // Has to live as long as the span, which may refer to what load stores in it; setValue at the
    // end still reads the span.
    CAudioParamValueSpan::SHolder holder;
    if (in.error == nullptr) in.error = span.load(m_messageReader, holder, this);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());

    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_paramListeners.find(id);
    CAudioParamCollector* collector = getCollector();
    if (it == m_paramListeners.end() || collector == nullptr) return nullptr;
    CAudioParam* param = it->second->param;

    collector->enterBatch();
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    const CAudioParamInfo* info = param->getInfo();
    // The client may have built the span for an earlier form of the parameter, so its layout must
    // equal the current info, read under the parameter lock. A span with element size 2 for a
    // parameter with element size 1 changes nothing and announces nothing.
    if (info != nullptr && span.elementSize == info->elementSize && span.dataType == info->dataType &&
        (span.isSingleGroup != 0) == info->isSingleGroup &&
        (span.isSingleElement != 0) == info->isSingleElement)
    {
        auto pending = m_pending.find(undoId);
        SPending* entry = pending != m_pending.end() ? pending->second.get() : nullptr;
        CAudioParamUndoData* undo = entry != nullptr ? entry->data.get() : nullptr;
        if (entry != nullptr && span.elementCount > 0)
        {
            std::map<uint64_t, CAudioParam*>& announced = entry->edits[param->getName()];
            // Added in 64 bits: first element 0xFFFFFFFF with a count of 1 ends at 0x100000000,
            // whereas a 32-bit sum would wrap to 0 and the loop would not run. First element 4
            // with a count of 3 covers 4, 5 and 6.
            const uint64_t end = uint64_t(span.firstElement) + uint64_t(span.elementCount);
            for (uint64_t e = span.firstElement; e < end; ++e)
            {
                // emplace leaves an existing key alone and reports added as false, so fifty
                // changes of one element during a drag call beginParamEdit once.
                const auto [slot, added] = announced.emplace(editKey(span.group, uint32_t(e)), param);
                if (added) beginParamEdit(param, span.group, uint32_t(e));
            }
        }
        // Gets the same undo data and lock as setValue below, so both steps belong to one undo
        // entry.
        param->markPresetNameUser(&lock, span.group, undo);
        SParamChangeContext context;
        context.undoData = undo;
        param->setValue(span, &lock, &context);
    }
    qrvParamUnlock(lock);
    qrvFlushParamChanges(collector, 1);
    return nullptr;
}

// Works through a listener id like onChangeParam, and an unknown undo id again means a reset
// without an undo record. Group and element become signed here, so 0xFFFFFFFF reaches
// resetToDefault as -1.
CError* CParamInterfaceBase::onResetParam()
{
    uint32_t id = 0, group = 0, element = 0, undoId = 0;
    bool fromFirst = false;
    SFieldReader in(m_messageReader);
    in.u32(id).u32(group).u32(element).u32(undoId).flag(fromFirst);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());

    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_paramListeners.find(id);
    if (it == m_paramListeners.end()) return nullptr;
    CAudioParam* param = it->second->param;
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    if (param->getInfo() != nullptr)
    {
        auto pending = m_pending.find(undoId);
        SParamChangeContext context;
        context.undoData = pending != m_pending.end() ? pending->second->data.get() : nullptr;
        param->resetToDefault(int32_t(group), int32_t(element), &lock, &context, fromFirst ? 1 : 0);
    }
    qrvParamUnlock(lock);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Registry requests

CError* CParamInterfaceBase::getRegistry(uint32_t listenerId, CAudioParamRegistry*& registry)
{
    // Cleared first, so the caller holds null after either error.
    registry = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_registryListeners.find(listenerId);
    if (it == m_registryListeners.end())
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CParamInterfaceBase_getRegistry_NoParamRegistry No param registry object '%1' found.",
            qrvStringFromInt64(int64_t(listenerId)));
    // Differs from the case above: the id is known, but its name matched no registry when the
    // client started listening, and onListenRegistry kept the entry with a null pointer.
    if (it->second->registry == nullptr)
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CParamInterfaceBase_getRegistry_ParamRegistryNULL Param registry object '%1' is NULL.",
            qrvStringFromInt64(int64_t(listenerId)));
    // A borrowed pointer: the listener entry does not own the registry, and the lock ends with
    // this function.
    registry = it->second->registry;
    return nullptr;
}

// Consumes just the id and leaves the reader at the next field. Handlers must call it before
// reading their own fields, and they add their full name to the error when they pass it on.
CError* CParamInterfaceBase::readRegistry(CAudioParamRegistry*& registry)
{
    registry = nullptr;
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, qrvEmptyString);
    if (CError* e = getRegistry(id, registry)) return QRV_PASS_ERROR(e, qrvEmptyString);
    return nullptr;
}

CError* CParamInterfaceBase::onListenRegistry()
{
    CString name;
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.string(name).u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());

    CAudioParamCollector* collector = getCollector();
    CAudioParamRegistry* registry = collector != nullptr ? collector->findRegistry(name) : nullptr;
    CRegistryListener* raw = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // Checked under the same lock as the insertion, so two listeners cannot end up with one
        // id. A registry that was not found is stored all the same, and later requests for the id
        // then fail in getRegistry.
        if (m_registryListeners.count(id) != 0) return nullptr;
        auto listener = std::make_unique<CRegistryListener>(this, registry, id);
        raw = listener.get();
        m_registryListeners.emplace(id, std::move(listener));
    }
    // Outside our lock: a registry notifies under its own lock and its notifier's, then takes ours.
    if (registry != nullptr)
    {
        // raw is used without the undo lock here. It stays valid because messages are handled one
        // at a time under the message lock, so no unlisten request can remove the entry meanwhile.
        raw->setNotifier(registry, 0);
        // Sent after attaching, so a change in between may bring the list twice but is not lost.
        updateRegistry(id, 0);
        updateRegistry(id, 1);
    }
    return nullptr;
}

CError* CParamInterfaceBase::onUnlistenRegistry()
{
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    dropListener(m_mutex, m_registryListeners, id);
    return nullptr;
}

CError* CParamInterfaceBase::onSetCurrentProgram()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    uint32_t index = 0;
    SFieldReader in(m_messageReader);
    in.u32(index);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    // The index is handed on unchecked as a signed number: 0xFFFFFFFF from the client arrives as
    // -1, and the registry has to deal with the range.
    registry->selectPreset(int32_t(index), this);
    return nullptr;
}

CError* CParamInterfaceBase::onRenamePreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    uint32_t index = 0;
    CString name;
    SFieldReader in(m_messageReader);
    // Field order on the wire is registry id, index, name; the id has already been consumed by
    // readRegistry.
    in.u32(index).string(name);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    registry->renamePreset(int32_t(index), name, this);
    return nullptr;
}

CError* CParamInterfaceBase::onActivateFactoryPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    uint32_t index = 0;
    SFieldReader in(m_messageReader);
    in.u32(index);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    registry->activateFactoryPreset(int32_t(index));
    return nullptr;
}

CError* CParamInterfaceBase::onActivatePreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    uint32_t group = 0;
    SFieldReader in(m_messageReader);
    in.u32(group);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    // The preset data follows the group in the same message, and the registry reads it straight
    // from the reader. An extra field would have to be read before this call.
    if (CError* e = registry->activatePreset(m_messageReader, 0, group))
        return QRV_PASS_ERROR(e, getFullName());
    return nullptr;
}

// Reads the id itself instead of calling readRegistry, because the reply needs it both as a field
// and to find the client. The token is returned unchanged, so the client can match the reply to
// its request.
CError* CParamInterfaceBase::onRequestPreset()
{
    uint32_t id = 0, token = 0, group = 0;
    int32_t index = 0;
    bool factory = false;
    SFieldReader in(m_messageReader);
    in.u32(id).u32(token).flag(factory).i32(index).u32(group);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = getRegistry(id, registry)) return QRV_PASS_ERROR(e, getFullName());
    CParamInterfaceMessageWriter writer(CString("registry-data"));
    writer.writeU32(id);
    writer.writeU32(token);
    // Tells the two "registry-data" replies apart: 1 for a single preset, 0 for a bank.
    writer.writeU32(1);
    // The result of acquirePreset goes to the writer and not to the caller, so a failure there
    // does not become an error of this handler.
    writer.field(registry->acquirePreset(factory, index, group, writer.stream()));
    sendMessage(CParamInterface::clientOfId(id), writer);
    return nullptr;
}

// Same exchange as onRequestPreset, without an index or a group since the whole bank is meant.
CError* CParamInterfaceBase::onRequestBank()
{
    uint32_t id = 0, token = 0;
    bool factory = false;
    SFieldReader in(m_messageReader);
    in.u32(id).u32(token).flag(factory);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = getRegistry(id, registry)) return QRV_PASS_ERROR(e, getFullName());
    CParamInterfaceMessageWriter writer(CString("registry-data"));
    writer.writeU32(id);
    writer.writeU32(token);
    writer.writeU32(0);
    writer.field(registry->acquireBank(factory, writer.stream()));
    sendMessage(CParamInterface::clientOfId(id), writer);
    return nullptr;
}

CError* CParamInterfaceBase::onSetDefaultPreset()
{
    CAudioParamRegistry* registry = nullptr;
    // Leaves the reader at the start of the preset data, which setDefaultPreset reads itself.
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    // The registry's own refusal is not the client's concern: it keeps its previous default.
    qrvFreeError(registry->setDefaultPreset(m_messageReader));
    return nullptr;
}

CError* CParamInterfaceBase::onActivateDefaultPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    registry->activateDefaultPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onExchangeShadowPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    registry->exchangeShadowPreset();
    return nullptr;
}

CError* CParamInterfaceBase::onUpdateShadowPreset()
{
    CAudioParamRegistry* registry = nullptr;
    if (CError* e = readRegistry(registry)) return QRV_PASS_ERROR(e, getFullName());
    registry->updateShadowPreset();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Undo requests

void CParamInterfaceBase::endPendingEdits(SPending& entry)
{
    // The caller must hold the undo lock. Keys sort by element first and group second, as the
    // element sits in the upper half: 0x0000000500000002 decodes to element 5 of group 2.
    for (const auto& [name, keys] : entry.edits)
        for (const auto& [key, param] : keys)
            endParamEdit(param, editKeyGroup(key), editKeyElement(key));
    // Emptied so that a second call on the same entry cannot close an edit twice.
    entry.edits.clear();
}

CError* CParamInterfaceBase::onCreateUndoData()
{
    uint32_t id = 0, key = 0;
    CString title;
    bool merge = false;
    SFieldReader in(m_messageReader);
    in.u32(id).string(title).flag(merge).u32(key);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());

    auto entry = std::make_unique<SPending>();
    entry->data.reset(qrvNew<CAudioParamUndoData>(title, uint8_t(merge ? 1 : 0), int32_t(key)));
    // Checked before the map is touched, so a failed allocation leaves an entry already stored
    // under this id as it was.
    if (entry->data == nullptr) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory."));
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_pending.find(id);
    if (it != m_pending.end())
    {
        // A replaced entry's gesture ends here, so the host sees no edit left open.
        endPendingEdits(*it->second);
        // Destroys the old entry with its undo data, which never reaches the history. The values
        // changed under it stay as they are.
        it->second = std::move(entry);
    }
    else
    {
        m_pending.emplace(id, std::move(entry));
    }
    return nullptr;
}

// Closes the gestures and drops the record only; parameter values changed under the entry are not
// restored.
CError* CParamInterfaceBase::onRemoveUndoData()
{
    uint32_t id = 0;
    SFieldReader in(m_messageReader);
    in.u32(id);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return nullptr;
    endPendingEdits(*it->second);
    m_pending.erase(it);
    return nullptr;
}

CError* CParamInterfaceBase::onSubmitUndoData()
{
    uint32_t id = 0;
    CString title;
    SFieldReader in(m_messageReader);
    in.u32(id).string(title);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_pending.find(id);
    if (it == m_pending.end()) return nullptr;
    // Taken out of the map before the hooks and push run. The mutex is recursive, so code they
    // call on this thread could get back in here, and it will no longer find the entry.
    std::unique_ptr<SPending> entry = std::move(it->second);
    m_pending.erase(it);
    endPendingEdits(*entry);
    // An empty title keeps the one given when the entry was created.
    if (!title.isEmpty()) entry->data->name = title;
    // release gives up ownership, so the undo data is no longer freed with the entry. The hooks
    // have been closed by now, before the history changes.
    push(entry->data.release());
    return nullptr;
}

CError* CParamInterfaceBase::onRequestUndoHistory()
{
    uint32_t client = 0;
    SFieldReader in(m_messageReader);
    in.u32(client);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    // The message carries the client number itself, so nothing is derived from a listener id here.
    updateUndoHistory(client);
    return nullptr;
}

CError* CParamInterfaceBase::onSetUndoHistoryPos()
{
    uint32_t position = 0;
    SFieldReader in(m_messageReader);
    in.u32(position);
    if (in.error != nullptr) return QRV_PASS_ERROR(in.error, getFullName());
    // Positions past 2^31 read as negative and are refused like any other out-of-range one.
    gotoPosition(int32_t(position), true);
    return nullptr;
}

} // namespace qrv
