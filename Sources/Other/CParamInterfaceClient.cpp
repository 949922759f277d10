/*
 * Turns calls from editor objects into named messages for a connector, and turns incoming messages
 * back into calls on registered listeners. A listener's id is both its key in a map here and the
 * address carried by the updates meant for it, so those handlers read the id first and then look
 * the listener up. init() has to store the connector before requests can go out, because send()
 * gives up without one. Handlers take fields from the shared m_messageReader strictly in message
 * order. release() unlistens and detaches, and later requests are dropped.
 */
#include "Other/CParamInterfaceClient.h"

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioPreset.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

// Does nothing by default, so a listener that only wants preset or bank data need not override it.
void CParamInterfaceRegistryListener::onRegistryUpdate(bool, const CString&, const CStringList&, uint32_t) {}

// The null result counts as success in onRegistryData, so a listener that ignores presets raises
// no error.
CError* CParamInterfaceRegistryListener::onPresetData(uint32_t, CAudioPreset&)
{
    return nullptr;
}

CError* CParamInterfaceRegistryListener::onBankData(uint32_t, CAudioPresetBank&)
{
    return nullptr;
}

// Neither of these sends messages: attaching belongs to init(), and unlistening and detaching
// belong to release().
CParamInterfaceClient::CParamInterfaceClient() = default;
CParamInterfaceClient::~CParamInterfaceClient() = default;

// Ties each incoming message name to its handler. The handlers are virtual, so a call through
// these member pointers reaches a subclass's override.
void CParamInterfaceClient::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    using C = CParamInterfaceClient;
    CParamInterface::addMessage<C, &C::onUpdateUndoHistory>(record, "update-undo-history");
    CParamInterface::addMessage<C, &C::onUpdateParamInfo>(record, "update-param-info");
    CParamInterface::addMessage<C, &C::onUpdateParam>(record, "update-param");
    CParamInterface::addMessage<C, &C::onUpdateRegistry>(record, "update-registry");
    CParamInterface::addMessage<C, &C::onRegistryData>(record, "registry-data");
}

CError* CParamInterfaceClient::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    // The search fills a local first, so m_connector stays null when it fails and release() then
    // skips its unlisten and detach steps.
    CParamInterfaceClientConnector* connector = nullptr;
    if (CError* error =
            findObjectByAttr<CParamInterfaceClientConnector>(&connector, "client-connector", true))
        return QRV_PASS_ERROR(error, getFullName());
    m_connector = connector;
    // The number has to be known before the request below, which sends it as its payload, and
    // before listener ids are made from it.
    m_clientNumber = m_connector->attachClient(this);
    requestUndoHistory();
    return nullptr;
}

void CParamInterfaceClient::release()
{
    if (m_connector != nullptr)
    {
        // unlistenParam only sends a message and leaves the map alone, so the loop can walk the
        // map while calling it. removeParamListener would remove nodes under the iteration.
        for (auto& entry : m_paramListeners)
            unlistenParam(entry.key);
        for (auto& entry : m_registryListeners)
            unlistenRegistry(entry.key);
        // Detaching comes after the unlisten messages because they still travel through this
        // connector.
        m_connector->detachClient();
        // From here on send() returns false, so a listener that removes itself later still drops
        // its entry but sends nothing.
        m_connector = nullptr;
    }
    CObject::release();
}

// Every request of this class ends here. Most callers ignore the result, so a failure to build the
// message is logged and its error freed on the spot instead of being passed up.
bool CParamInterfaceClient::send(CParamInterfaceMessageWriter& writer)
{
    if (m_connector == nullptr) return false;
    SParamInterfaceMessage message;
    if (!writer.finish(message))
    {
        qrvLogAndFreeError(QRV_ERROR(nullptr, getFullName(),
                                     "@qrvstr_CParamInterfaceClient_send_OutOfMemory Out of memory."));
        return false;
    }
    return m_connector->sendToBase(message);
}

// The value's meaning depends on the message name alone; nothing here checks it.
void CParamInterfaceClient::sendWithU32(const char* name, uint32_t value)
{
    CParamInterfaceMessageWriter writer{CString(name)};
    writer.writeU32(value);
    send(writer);
}

// ---- Listeners

uint32_t CParamInterfaceClient::addParamListener(const CString& paramName,
                                                 CParamInterfaceParamListener* listener)
{
    // The predicate tells the counter which ids are still in use, so a new listener does not take
    // over the id of a live one.
    const uint32_t id = m_paramCounter.next(m_clientNumber, inMap(m_paramListeners));
    // The entry is stored before the message goes out, so an update for this id can find its
    // listener as soon as one is dispatched.
    m_paramListeners.set(id, SParamEntry{paramName, listener});
    listenParam(paramName, id);
    return id;
}

void CParamInterfaceClient::removeParamListener(uint32_t id)
{
    auto* node = m_paramListeners.find(id);
    // An unknown or already removed id ends here without a message, so removing twice is harmless.
    if (node == nullptr) return;
    // Only the id goes to the base. The entry is dropped whether or not the message got through,
    // because unlistenParam reports no result.
    unlistenParam(id);
    m_paramListeners.remove(node);
}

void CParamInterfaceClient::addRegistryListener(const CString& registryName,
                                                CParamInterfaceRegistryListener* listener, uint32_t& id)
{
    id = m_registryCounter.next(m_clientNumber, inMap(m_registryListeners));
    // The id variable belongs to the caller, so the steps below work from a local copy and do not
    // depend on what happens to it.
    const uint32_t made = id;
    m_registryListeners.set(made, SRegistryEntry{registryName, listener});
    listenRegistry(registryName, made);
    // Runs last, so requests the listener sends from this call follow its "listen-registry"
    // message and can already use the stored id.
    listener->onRegistryAttached();
}

// Works like removeParamListener, on the registry map: unknown ids are ignored, and the base is
// told before the entry goes.
void CParamInterfaceClient::removeRegistryListener(uint32_t id)
{
    auto* node = m_registryListeners.find(id);
    if (node == nullptr) return;
    unlistenRegistry(id);
    m_registryListeners.remove(node);
}

// ---- Requests

void CParamInterfaceClient::requestUndoHistory()
{
    // The history comes back as a separate "update-undo-history" message, which
    // onUpdateUndoHistory handles; nothing is returned here.
    sendWithU32("request-undo-history", m_clientNumber);
}

uint32_t CParamInterfaceClient::createUndoData(const CString& title, bool merge, uint32_t mergeKey)
{
    // The client picks the id itself and need not wait for an answer. Unlike listener ids, it is
    // drawn without an in-use check, since this class keeps no map of undo entries.
    const uint32_t id = m_undoCounter.next(m_clientNumber);
    CParamInterfaceMessageWriter writer{CString("create-undo-data")};
    writer.writeU32(id);
    writer.writeString(title);
    writer.writeFlag(merge);
    writer.writeU32(mergeKey);
    send(writer);
    // The id is returned even when the send failed, so getting one does not prove that the base
    // knows it.
    return id;
}

void CParamInterfaceClient::removeUndoData(uint32_t undoId)
{
    sendWithU32("remove-undo-data", undoId);
}

// Names the entry by the id that createUndoData returned; the title is sent again and may differ
// from the one given there.
void CParamInterfaceClient::submitUndoData(uint32_t undoId, const CString& title)
{
    CParamInterfaceMessageWriter writer{CString("submit-undo-data")};
    writer.writeU32(undoId);
    writer.writeString(title);
    send(writer);
}

void CParamInterfaceClient::setUndoHistoryPos(uint32_t position)
{
    sendWithU32("set-undo-history-pos", position);
}

// Sends the request only and records nothing. addParamListener is the call that also stores the
// entry, without which updates for the id are ignored.
void CParamInterfaceClient::listenParam(const CString& paramName, uint32_t listenerId)
{
    CParamInterfaceMessageWriter writer{CString("listen-param")};
    writer.writeString(paramName);
    writer.writeU32(listenerId);
    send(writer);
}

void CParamInterfaceClient::unlistenParam(uint32_t listenerId)
{
    sendWithU32("unlisten-param", listenerId);
}

void CParamInterfaceClient::changeParam(uint32_t listenerId, const CAudioParamValueSpan& span,
                                        uint32_t undoId)
{
    CParamInterfaceMessageWriter writer{CString("change-param")};
    writer.writeU32(listenerId);
    // The undo id travels before the span, although it is the last argument: the span has no fixed
    // place to end, so the single numbers go first.
    writer.writeU32(undoId);
    // The span is written straight into the writer's stream, and field() receives the outcome of
    // that save.
    writer.field(span.save(writer.stream()));
    send(writer);
}

void CParamInterfaceClient::resetParam(uint32_t listenerId, uint32_t group, uint32_t element, uint32_t undoId,
                                       bool reset)
{
    CParamInterfaceMessageWriter writer{CString("reset-param")};
    writer.writeU32(listenerId);
    writer.writeU32(group);
    writer.writeU32(element);
    // The undo id goes between the element and the flag, in argument order; the reader on the
    // other side must follow the same sequence.
    writer.writeU32(undoId);
    writer.writeFlag(reset);
    send(writer);
}

// Like listenParam, this sends without storing an entry; addRegistryListener does both.
void CParamInterfaceClient::listenRegistry(const CString& registryName, uint32_t listenerId)
{
    CParamInterfaceMessageWriter writer{CString("listen-registry")};
    writer.writeString(registryName);
    writer.writeU32(listenerId);
    send(writer);
}

void CParamInterfaceClient::unlistenRegistry(uint32_t listenerId)
{
    sendWithU32("unlisten-registry", listenerId);
}

// The registry is addressed through the listener's id, not by name, so the caller must have
// registered a listener first.
void CParamInterfaceClient::setCurrentProgram(uint32_t registryListenerId, int32_t presetIndex)
{
    CParamInterfaceMessageWriter writer{CString("set-current-program")};
    writer.writeU32(registryListenerId);
    // The index is written as a signed number, so a negative one is passed on unchanged.
    writer.writeI32(presetIndex);
    send(writer);
}

void CParamInterfaceClient::renamePreset(uint32_t registryListenerId, int32_t presetIndex,
                                         const CString& newName)
{
    CParamInterfaceMessageWriter writer{CString("rename-preset")};
    writer.writeU32(registryListenerId);
    writer.writeI32(presetIndex);
    writer.writeString(newName);
    send(writer);
}

void CParamInterfaceClient::activateFactoryPreset(uint32_t registryListenerId, int32_t presetIndex)
{
    CParamInterfaceMessageWriter writer{CString("activate-factory-preset")};
    writer.writeU32(registryListenerId);
    writer.writeI32(presetIndex);
    send(writer);
}

// The one request here that reports back: the result of send() tells the caller whether the base
// took the preset.
bool CParamInterfaceClient::activatePreset(uint32_t registryListenerId, const CAudioPreset& preset,
                                           uint32_t group)
{
    CParamInterfaceMessageWriter writer{CString("activate-preset")};
    writer.writeU32(registryListenerId);
    // The group precedes the preset in the message, the reverse of the argument order.
    // kPresetAllGroups is sent like any other group number.
    writer.writeU32(group);
    writer.field(preset.save(writer.stream()));
    return send(writer);
}

void CParamInterfaceClient::requestPreset(uint32_t registryListenerId, uint32_t requestToken, bool factory,
                                          int32_t presetIndex, uint32_t group)
{
    CParamInterfaceMessageWriter writer{CString("request-preset")};
    writer.writeU32(registryListenerId);
    // Data messages carry a token as well, which onRegistryData hands to the listener, so a
    // listener with several open requests can tell the answers apart.
    writer.writeU32(requestToken);
    writer.writeFlag(factory);
    writer.writeI32(presetIndex);
    writer.writeU32(group);
    send(writer);
}

// Has the fields of a preset request without index and group, as a bank is asked for whole. Banks
// arrive through onBankData.
void CParamInterfaceClient::requestBank(uint32_t registryListenerId, uint32_t requestToken, bool factory)
{
    CParamInterfaceMessageWriter writer{CString("request-bank")};
    writer.writeU32(registryListenerId);
    writer.writeU32(requestToken);
    writer.writeFlag(factory);
    send(writer);
}

// Carries no group, unlike activatePreset, and the outcome of the send is not reported.
void CParamInterfaceClient::setDefaultPreset(uint32_t registryListenerId, const CAudioPreset& preset)
{
    CParamInterfaceMessageWriter writer{CString("set-default-preset")};
    writer.writeU32(registryListenerId);
    writer.field(preset.save(writer.stream()));
    send(writer);
}

void CParamInterfaceClient::activateDefaultPreset(uint32_t registryListenerId)
{
    sendWithU32("activate-default-preset", registryListenerId);
}

void CParamInterfaceClient::exchangeShadowPreset(uint32_t registryListenerId)
{
    sendWithU32("exchange-shadow-preset", registryListenerId);
}

void CParamInterfaceClient::updateShadowPreset(uint32_t registryListenerId)
{
    sendWithU32("update-shadow-preset", registryListenerId);
}

// ---- Update handlers

CError* CParamInterfaceClient::onUpdateUndoHistory()
{
    // The old list goes before anything is read, so a message that breaks off leaves a shorter
    // list, not a mix of old and new titles.
    qrvStringListClear(m_undoHistory);
    uint32_t position = 0;
    if (CError* error = m_messageReader.read(&position, 4)) return QRV_PASS_ERROR(error, getFullName());
    m_undoPosition = position;
    uint32_t count = 0;
    if (CError* error = m_messageReader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    // Every title takes at least its 4-byte length, so a count the message cannot hold fails at
    // its first missing title without sizing anything up front.
    for (int32_t i = 0; i < int32_t(count); ++i)
    {
        CString* line = qrvStringListAddNew(m_undoHistory);
        if (line == nullptr)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CParamInterfaceClient_read_OutOfMemory Out of memory.");
        // With a count of 3 and a message that ends after two titles, the third pass adds an empty
        // line, fails here and removes it again, leaving two entries.
        if (CError* error = m_messageReader.readString(*line))
        {
            // Only whole titles stay.
            qrvStringArrayRemoveAt(m_undoHistory, m_undoHistory.count() - 1);
            return QRV_PASS_ERROR(error, getFullName());
        }
    }
    CAttrMap arguments;
    // Posted only after the whole list was read, so those who follow the event do not see a
    // half-filled history.
    if (CError* error = postEventArgs(CString("undo-history-changed"), arguments, false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParamInfo()
{
    uint32_t id = 0;
    if (CError* error = m_messageReader.read(&id, 4)) return QRV_PASS_ERROR(error, getFullName());
    auto* node = m_paramListeners.find(id);
    // Not an error: an update may still be on its way when its listener is removed.
    if (node == nullptr) return nullptr;
    CParamInterfaceParamListener* listener = node->value.listener;
    // The listener reads its part from the shared reader and must stop exactly at its end, because
    // the values flag is read from that position next.
    if (CError* error = listener->onParamInfo(m_messageReader)) return QRV_PASS_ERROR(error, getFullName());
    uint32_t hasValues = 0;
    if (CError* error = m_messageReader.read(&hasValues, 4)) return QRV_PASS_ERROR(error, getFullName());
    // Zero means the message carries a description part only, and the listener gets no
    // onParamUpdate call.
    if (hasValues == 0) return nullptr;
    CAudioParamValueSpan span;
    CAudioParamValueSpan::SHolder holder;
    if (CError* error = span.load(m_messageReader, holder, nullptr))
        return QRV_PASS_ERROR(error, getFullName());
    // The listener's own handler may have removed it from inside onParamInfo.
    if (m_paramListeners.find(id) == nullptr) return nullptr;
    listener->onParamUpdate(span);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateParam()
{
    uint32_t id = 0;
    if (CError* error = m_messageReader.read(&id, 4)) return QRV_PASS_ERROR(error, getFullName());
    // One span, or several the transport joined: each goes to the listener as if it came alone. A
    // listener's handler may dispatch other messages through the shared reader, so the spans are
    // read from a copy, and the listener is looked up again for each (a handler may remove it).
    // One holder serves the spans in turn: each is done with when its listener returns.
    CMemoryReader spans = m_messageReader;
    CAudioParamValueSpan::SHolder holder;
    // The id stands once at the front, followed by the spans. With two joined spans the loop runs
    // twice; the test at the end means that at least one span is expected.
    do
    {
        auto* node = m_paramListeners.find(id);
        if (node == nullptr) return nullptr;
        CAudioParamValueSpan span;
        if (CError* error = span.load(spans, holder, nullptr)) return QRV_PASS_ERROR(error, getFullName());
        node->value.listener->onParamUpdate(span);
    } while (spans.bytesLeft() > 0);
    return nullptr;
}

CError* CParamInterfaceClient::onUpdateRegistry()
{
    uint32_t id = 0;
    if (CError* error = m_messageReader.read(&id, 4)) return QRV_PASS_ERROR(error, getFullName());
    auto* node = m_registryListeners.find(id);
    if (node == nullptr) return nullptr;
    uint32_t listKind = 0;
    CString registryId;
    uint32_t currentIndex = 0;
    uint32_t count = 0;
    // These fields and all the names are read before the listener is called, so it receives a
    // complete list or no call at all.
    if (CError* error = m_messageReader.read(&listKind, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.readString(registryId)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.read(&currentIndex, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.read(&count, 4)) return QRV_PASS_ERROR(error, getFullName());
    CStringList names;
    for (uint32_t i = 0; i < count; ++i)
    {
        CString* name = qrvStringListAddNew(names);
        if (name == nullptr)
            return QRV_ERROR(nullptr, getFullName(),
                             "@qrvstr_CParamInterfaceClient_read_OutOfMemory Out of memory.");
        if (CError* error = m_messageReader.readString(*name)) return QRV_PASS_ERROR(error, getFullName());
    }
    // The names live in a local list that ends with this handler; a listener that needs them later
    // must copy them.
    node->value.listener->onRegistryUpdate(listKind != 0, registryId, names, currentIndex);
    return nullptr;
}

CError* CParamInterfaceClient::onRegistryData()
{
    uint32_t id = 0;
    uint32_t token = 0;
    uint32_t kind = 0;
    if (CError* error = m_messageReader.read(&id, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.read(&token, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = m_messageReader.read(&kind, 4)) return QRV_PASS_ERROR(error, getFullName());
    auto* node = m_registryListeners.find(id);
    if (node == nullptr) return nullptr;
    CParamInterfaceRegistryListener* listener = node->value.listener;
    CError* error = nullptr;
    // A nonzero kind announces a single preset, zero a whole bank. In both branches a failed load
    // skips the listener, and an error from either step is passed up below.
    if (kind != 0)
    {
        CAudioPreset preset;
        error = preset.load(m_messageReader);
        if (error == nullptr) error = listener->onPresetData(token, preset);
    }
    else
    {
        CAudioPresetBank bank;
        error = bank.load(m_messageReader);
        if (error == nullptr) error = listener->onBankData(token, bank);
    }
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
