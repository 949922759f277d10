#pragma once
// The in-process transport of the parameter interface: a base connector in the instance tree and a
// client connector in every editor tree of the same process.
#include <cstdint>

#include "Core/CAttrValue.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterface.h"

namespace qrv
{

class CClassRecord;
class CError;
class CParamInterfaceClientConnectorUni;

/// Base connector ("other:param-interface-base-connector-uni"). Messages for a client wait in that
/// client's queue until its connector polls. Client numbers count up from 0 and are never reused
/// while the instance lives; numbers above kPIMaxClientNumber are refused.
///
/// Threads: sendToClient on any thread (audio or main), under the queue lock only; client
/// registration takes the same lock, so a broadcast never sees a half-entered client.
class CParamInterfaceBaseConnectorUni : public CParamInterfaceBaseConnector
{
public:
    CParamInterfaceBaseConnectorUni() = default;
    ~CParamInterfaceBaseConnectorUni() override;

    /// Queues the message for the client, or a copy for every connected client but the last, which
    /// gets the message itself (kPIAllClients). A number that is not connected is ignored.
    void sendToClient(uint32_t client, SParamInterfaceMessage& message) override;
    bool sendParamUpdate(uint32_t client, uint32_t listenerId,
                         const CAudioParamValueSpan& span) noexcept override;

    /// Forgets the client and drops its queue with every message in it.
    void removeClient(uint32_t client);
    /// Enters the connector under the next client number and returns it; kPIAllClients (nothing
    /// entered) when the numbers are used up or memory runs out.
    uint32_t addClient(CParamInterfaceClientConnectorUni* connector);

    /// The last number handed out (0xFFFFFFFF before the first).
    uint32_t clientCounter();
    bool isClientConnected(uint32_t client);
    int32_t clientCount();

    static CObject* createBaseConnectorUni();
    static void setupClass(CClassRecord* record);

private:
    uint32_t m_clientCounter = 0xFFFFFFFF;
    CTreeMap<uint32_t, CParamInterfaceClientConnectorUni*> m_clients;
};

/// Client connector ("other:param-interface-client-connector-uni"). Connects to the base connector
/// named by "base-connector" in init, sends to it by a direct call, and fetches its queue on each
/// "tick" of a poll timer made from the run-time template named by "timer-tag" at the rate "fps".
///
/// Threads: the editor's main thread only.
class CParamInterfaceClientConnectorUni : public CParamInterfaceClientConnector
{
public:
    CParamInterfaceClientConnectorUni() = default;
    ~CParamInterfaceClientConnectorUni() override;

    /// Connects to the base connector and takes a client number from it.
    CError* init() override;
    /// Leaves the base connector (its queued messages are dropped), then the tree.
    void detachFromParent() override;
    /// Runs the base's handler on this thread; its error is dropped unlogged.
    bool sendToBase(const SParamInterfaceMessage& message) override;
    /// Moves every message queued for this client to the pending list.
    CError* poll() override;
    /// Reads the base's number directly: base and client share the process.
    bool baseVizActivity(uint64_t& serial) override;
    /// Handler of "fps": creates the poll timer on the first setting, changes its rate afterwards.
    CError* setPollRate(CAttrValue& value);
    /// Handler of "timer" (the poll timer's "tick"): polls.
    CError* onTimer();

    CParamInterfaceBaseConnectorUni* baseConnector() const noexcept { return m_baseConnector; }
    CObject* pollTimer() const noexcept { return m_pollTimer; }

    static CObject* createClientConnectorUni();
    static void setupClass(CClassRecord* record);

private:
    // The base connector forgets its clients' link to it when it goes first.
    friend class CParamInterfaceBaseConnectorUni;

    CParamInterfaceBaseConnectorUni* m_baseConnector = nullptr;
    CObject* m_pollTimer = nullptr;
    /// What a poll takes from the base; kept for its storage.
    CParamInterfaceMessageQueue m_fetched;
};

} // namespace qrv
