/*
 * Connects editors and their base through direct pointers. Requests run at once inside sendToBase,
 * while updates wait in a queue per client until that client's timer calls poll(). The base
 * connector maps client numbers to connectors and changes that map under the queue lock when
 * clients come and go. A client connector holds m_baseConnector only while connected, and its
 * methods treat null as "not connected". Its init() must have succeeded before "fps" is set, or no
 * timer is made.
 */
#include "Other/CParamInterfaceUni.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

const char* const kParamInterfaceUniSource = "Other/CParamInterfaceUni";

// Attribute handlers receive a plain CObject. The cast holds because setupClass puts this function
// only into the record of CParamInterfaceClientConnectorUni.
CError* attrFpsThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CParamInterfaceClientConnectorUni*>(object)->setPollRate(value))
        return qrvMakeError(error, kParamInterfaceUniSource, __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CParamInterfaceBaseConnectorUni

CParamInterfaceBaseConnectorUni::~CParamInterfaceBaseConnectorUni()
{
    // Editors still connected must not reach a base connector that is gone.
    for (auto& node : m_clients)
        if (node.value != nullptr) node.value->m_baseConnector = nullptr;
    m_clients.clear();
}

CObject* CParamInterfaceBaseConnectorUni::createBaseConnectorUni()
{
    return qrvCreateObject<CParamInterfaceBaseConnectorUni>();
}

void CParamInterfaceBaseConnectorUni::setupClass(CClassRecord* record)
{
    CObject::classSetup(record);
}

// The lookup and the push share one lock, so removeClient cannot take the client away in between.
// A number that is not connected gets nothing.
void CParamInterfaceBaseConnectorUni::sendToClient(uint32_t client, SParamInterfaceMessage& message)
{
    SParamInterfaceMessage scratch;
    lockQueue();
    if (client == kPIAllClients)
    {
        // All clients but the last get a copy, and the last gets the message itself. With three
        // clients, left becomes 2, 1 and 0: two copies, then the original. A single client costs
        // no copy.
        int32_t left = m_clients.count();
        for (auto& node : m_clients)
        {
            if (--left > 0)
            {
                // A copy that fails costs only this client its message; the others are still
                // served.
                if (scratch.copyFrom(message)) pushMessage(node.key, scratch);
                scratch.clear();
            }
            else
                pushMessage(node.key, message);
        }
    }
    else if (m_clients.find(client) != nullptr)
        pushMessage(client, message);
    unlockQueue();
}

bool CParamInterfaceBaseConnectorUni::sendParamUpdate(uint32_t client, uint32_t listenerId,
                                                      const CAudioParamValueSpan& span) noexcept
{
    lockQueue();
    // The append runs only for a connected client, so no queue is filled for a number that has
    // left. False covers both that case and a failed append.
    const bool queued = m_clients.find(client) != nullptr && appendParamUpdate(client, listenerId, span);
    unlockQueue();
    return queued;
}

// The entry and its waiting messages go under one lock. The connector's own pointer to the base is
// not touched, so callers clear it themselves.
void CParamInterfaceBaseConnectorUni::removeClient(uint32_t client)
{
    lockQueue();
    m_clients.remove(client);
    removeQueue(client);
    unlockQueue();
}

uint32_t CParamInterfaceBaseConnectorUni::addClient(CParamInterfaceClientConnectorUni* connector)
{
    lockQueue();
    // The counter starts at 0xFFFFFFFF, so the first number is 0.
    const uint32_t number = m_clientCounter + 1;
    uint32_t result = kPIAllClients;
    // The counter moves only when the entry was stored, so a failed attempt does not use up a
    // number. Numbers are not handed out again: if clients 0 and 1 joined and 0 left, the next one
    // gets 2.
    if (number <= kPIMaxClientNumber && m_clients.set(number, connector))
    {
        m_clientCounter = number;
        result = number;
    }
    unlockQueue();
    return result;
}

// Gives the last number handed out, not how many are connected. After three clients joined and one
// left, this is 2 and clientCount() is also 2; after another leaves, this stays 2 and the count is
// 1.
uint32_t CParamInterfaceBaseConnectorUni::clientCounter()
{
    lockQueue();
    const uint32_t counter = m_clientCounter;
    unlockQueue();
    return counter;
}

bool CParamInterfaceBaseConnectorUni::isClientConnected(uint32_t client)
{
    lockQueue();
    const bool connected = m_clients.find(client) != nullptr;
    unlockQueue();
    return connected;
}

int32_t CParamInterfaceBaseConnectorUni::clientCount()
{
    lockQueue();
    const int32_t count = m_clients.count();
    unlockQueue();
    return count;
}

// ---------------------------------------------------------------------------------------------
// CParamInterfaceClientConnectorUni

CParamInterfaceClientConnectorUni::~CParamInterfaceClientConnectorUni()
{
    // Deleted without detachFromParent: the base must not keep this connector's number.
    if (m_baseConnector != nullptr) m_baseConnector->removeClient(m_clientNumber);
    m_baseConnector = nullptr;
}

CObject* CParamInterfaceClientConnectorUni::createClientConnectorUni()
{
    return qrvCreateObject<CParamInterfaceClientConnectorUni>();
}

void CParamInterfaceClientConnectorUni::setupClass(CClassRecord* record)
{
    CParamInterfaceClientConnector::classSetup(record);
    // Comes after the parent's setup, so this handler is the one that stays for "fps". The entry
    // pointer may be null, and then nothing is set.
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, "fps")) *handler = attrFpsThunk;
    CParamInterface::addMessage<CParamInterfaceClientConnectorUni,
                                &CParamInterfaceClientConnectorUni::onTimer>(record, "timer");
}

CError* CParamInterfaceClientConnectorUni::init()
{
    if (CError* error = CParamInterfaceClientConnector::init())
        return qrvMakeError(error, kParamInterfaceUniSource, __LINE__, getFullName(), qrvEmptyString);

    // The editor binding may point the tree at the instance's root through a variable it owns.
    CObject* lookupRoot = root() != nullptr ? root() : this;
    if (root() != nullptr)
        if (auto** slot = static_cast<CObject**>(root()->getAttrPtr("BaseConnectorRootPtr")))
            if (*slot != nullptr) lookupRoot = *slot;

    CParamInterfaceBaseConnectorUni* base = nullptr;
    const CString path = getAttrString("base-connector");
    if (CError* error = lookupRoot->findObjectChecked(&base, path))
        return qrvMakeError(error, kParamInterfaceUniSource, __LINE__, getFullName(), qrvEmptyString);

    const uint32_t number = base->addClient(this);
    if (number == kPIAllClients)
        return qrvMakeError(
            nullptr, kParamInterfaceUniSource, __LINE__, getFullName(),
            "@qrvstr_CParamInterfaceClientConnectorUni_init_NoClientNumber The base connector '%1' "
            "has no client number left.",
            base->getFullName());
    // Both fields are set only once the base accepted the client, so after a failed init() the
    // destructor has no number to give back.
    m_baseConnector = base;
    m_clientNumber = number;
    return nullptr;
}

void CParamInterfaceClientConnectorUni::detachFromParent()
{
    // Leaves the base first, so no further updates are queued while the parent class detaches.
    if (m_baseConnector != nullptr) m_baseConnector->removeClient(m_clientNumber);
    m_baseConnector = nullptr;
    CParamInterfaceClientConnector::detachFromParent();
}

// The base handles the message before this returns, so the result is its real outcome. The error's
// text ends here, and callers learn only success or failure.
bool CParamInterfaceClientConnectorUni::sendToBase(const SParamInterfaceMessage& message)
{
    if (m_baseConnector == nullptr) return false;
    CMemoryReader reader(message.data, int32_t(message.size));
    CError* error = m_baseConnector->processClientData(reader);
    qrvFreeError(error);
    return error == nullptr;
}

bool CParamInterfaceClientConnectorUni::baseVizActivity(uint64_t& serial)
{
    return m_baseConnector != nullptr && m_baseConnector->baseVizActivity(serial);
}

CError* CParamInterfaceClientConnectorUni::poll()
{
    // Each round takes everything waiting and dispatches it as one batch (a preset switch arrives as
    // one update per parameter, its groups joined); answers to requests its handlers sent come in the
    // next round. A handler may close the editor and with it this connection: the base is looked up anew.
    for (;;)
    {
        // The three tests run in order: connected, something fetched, and fetched messages stored.
        // The first that fails ends the polling without an error.
        const bool stored = m_baseConnector != nullptr &&
                            m_baseConnector->takeMessages(m_clientNumber, m_fetched) > 0 &&
                            storeIncoming(m_fetched);
        if (!stored) return nullptr;
        // The former value is put back afterwards, so a poll() started from inside a handler does
        // not switch the flag off for the outer one.
        const bool isolated = m_isolateFailures;
        m_isolateFailures = true;
        announceIncoming();
        m_isolateFailures = isolated;
    }
}

CError* CParamInterfaceClientConnectorUni::setPollRate(CAttrValue& value)
{
    // A connector that never connected gets no timer.
    if (m_baseConnector == nullptr) return nullptr;
    const double fps = qrvAttrGetDouble(value);
    if (m_pollTimer != nullptr)
    {
        if (CError* error = m_pollTimer->setAttrDouble(CString("fps"), fps, true))
            return qrvMakeError(error, kParamInterfaceUniSource, __LINE__, getFullName(), qrvEmptyString);
        return nullptr;
    }
    // The rate goes in as an initial attribute, so the timer has it while its own init runs.
    CAttrMap initial;
    if (CAttrValue* entry = qrvAttrMapGet(initial, "fps")) qrvAttrStore(*entry, CAttrValue::ofDouble(fps));
    CObject* timer = nullptr;
    CError* error = createChild(&timer, getAttrString("timer-tag"), CString("timer"), false, &initial);
    // A timer made only part of the way stays this connector's timer, so a later setting adds none.
    m_pollTimer = timer;
    // The map was read by the timer's init and goes out of scope here.
    if (timer != nullptr) timer->setStoredAttributes(nullptr);
    if (error != nullptr)
        return qrvMakeError(error, kParamInterfaceUniSource, __LINE__, getFullName(), qrvEmptyString);
    // Turns the timer's "tick" into the "timer" message that setupClass bound to onTimer, which
    // closes the path from tick to poll().
    listenObject(timer->getFullName(), CString("tick"), CString("timer"));
    return nullptr;
}

CError* CParamInterfaceClientConnectorUni::onTimer()
{
    return poll();
}

} // namespace qrv
