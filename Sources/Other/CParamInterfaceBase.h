#pragma once
// The audio-side end of the parameter message channel: requests on parameters, registries, presets
// and the undo history, and the updates that go back to the editor's clients.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Audio/CAudioParamUndo.h"
#include "Core/CChangeNotify.h"
#include "Core/CMemoryReader.h"
#include "Other/CParamInterface.h"

namespace qrv
{

class CAudioParam;
class CAudioParamInfo;
class CAudioParamRegistry;
class CClassRecord;
struct CAudioParamValueSpan;

/// Serves every editor client of one instance through one base connector. Keeps, for all clients
/// together, the parameter and registry listeners and the undo entries opened but not yet closed;
/// is also the instance's undo history.
///
/// Ids come from the clients: the client number is the id's upper 16 bits, and answers and updates
/// for an id go to that client.
///
/// Threads: requests run on the sending thread (the editor's main thread) under the connector's base
/// lock and this object's message lock; the undo lock (the history's mutex) guards the three maps.
/// Parameter and registry notifications run on whichever thread closes the change (the audio thread
/// for host automation): they take no lock of this object, never log and, once the connector's
/// queues are warm, allocate nothing from the system.
class CParamInterfaceBase : public CAudioParamUndo, public CParamInterfaceEndpoint
{
public:
    /// Follows one parameter for one client listener id.
    class CParamListener : public CUpdateListener
    {
    public:
        CParamListener(CParamInterfaceBase* owner, CAudioParam* param, uint32_t id) noexcept
            : owner(owner), param(param), id(id)
        {
        }
        ~CParamListener() override;
        void onUpdate(const SUpdateRecord* update) override;

        CParamInterfaceBase* owner;
        CAudioParam* param;
        uint32_t id;
    };

    /// Follows one registry (null when its name was not found) for one client listener id.
    class CRegistryListener : public CUpdateListener
    {
    public:
        CRegistryListener(CParamInterfaceBase* owner, CAudioParamRegistry* registry, uint32_t id) noexcept
            : owner(owner), registry(registry), id(id)
        {
        }
        ~CRegistryListener() override;
        void onUpdate(const SUpdateRecord* update) override;

        CParamInterfaceBase* owner;
        CAudioParamRegistry* registry;
        uint32_t id;
    };

    /// An element announced to the edit hooks: group and element kept whole, so the all-groups
    /// group (9999) and large element indices never collide or decode wrongly.
    static constexpr uint64_t editKey(uint32_t group, uint32_t element) noexcept
    {
        return (uint64_t(element) << 32) | group;
    }
    static constexpr uint32_t editKeyGroup(uint64_t key) noexcept { return uint32_t(key); }
    static constexpr uint32_t editKeyElement(uint64_t key) noexcept { return uint32_t(key >> 32); }

    CParamInterfaceBase();
    ~CParamInterfaceBase() override;

    /// Reads undo-count-max, finds "base-connector" and "param-collector" and registers with the
    /// connector.
    CError* init() override;
    /// Detaches every listener and unregisters from the connector.
    void release() override;
    /// Sends "update-undo-history" to every client.
    void onHistoryChanged() override;
    CObject* endpointObject() noexcept override { return this; }

    /// Edit gestures: the first change of a (group, element) under a pending undo entry, and its
    /// close when the entry is submitted or removed. Empty here.
    virtual void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element);
    virtual void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element);

    // Request handlers: each reads its fields from the message reader.
    virtual CError* onCreateUndoData();
    virtual CError* onRemoveUndoData();
    virtual CError* onSubmitUndoData();
    virtual CError* onRequestUndoHistory();
    virtual CError* onSetUndoHistoryPos();
    virtual CError* onListenParam();
    virtual CError* onUnlistenParam();
    virtual CError* onChangeParam();
    virtual CError* onResetParam();
    virtual CError* onListenRegistry();
    virtual CError* onUnlistenRegistry();
    virtual CError* onSetCurrentProgram();
    virtual CError* onRenamePreset();
    virtual CError* onActivateFactoryPreset();
    virtual CError* onActivatePreset();
    virtual CError* onRequestPreset();
    virtual CError* onRequestBank();
    virtual CError* onSetDefaultPreset();
    virtual CError* onActivateDefaultPreset();
    virtual CError* onExchangeShadowPreset();
    virtual CError* onUpdateShadowPreset();

    /// "update-param-info" to client id >> 16; either part may be absent.
    void updateParamInfo(uint32_t listenerId, const CAudioParamInfo* info, const CAudioParamValueSpan* span);
    /// "update-param" to client id >> 16.
    void updateParam(uint32_t listenerId, const CAudioParamValueSpan& span);
    /// "update-registry" of list kind 0 (session bank) or 1 (factory bank) to client id >> 16.
    void updateRegistry(uint32_t listenerId, uint32_t kind);
    /// "update-undo-history" to one client or, with 0xFFFFFFFF, to all.
    void updateUndoHistory(uint32_t client);
    /// The registry of a registry listener id.
    CError* getRegistry(uint32_t listenerId, CAudioParamRegistry*& registry);
    /// Reads a registry listener id from the message reader, then getRegistry.
    CError* readRegistry(CAudioParamRegistry*& registry);

    /// The connector holds this for the whole dispatch of one message.
    std::recursive_mutex& getMessageLock() noexcept { return messageLock(); }
    /// The connector points it at the incoming message; handlers read their fields from it.
    CMemoryReader& getMessageReader() noexcept { return messageReader(); }
    CParamInterfaceBaseConnector* getConnector() const noexcept { return m_connector; }
    /// The undo lock: guards the listener maps and the pending entries.
    std::recursive_mutex& getUndoLock() noexcept { return m_mutex; }

    /// Number of pending undo entries and of listeners (for the host binding's checks and tests).
    int32_t getPendingUndoCount();
    int32_t getParamListenerCount();
    int32_t getRegistryListenerCount();

    /// The "release-child-bridged" event and the 21 requests.
    static void classSetup(CClassRecord* record);

protected:
    /// Finishes the message and hands it to the connector (dropped without one).
    void sendMessage(uint32_t client, CParamInterfaceMessageWriter& writer);

    uint32_t m_sampleRateSerial = 0;

private:
    struct SPending;
    /// Closes every element announced under a pending entry: names in order, keys ascending.
    void endPendingEdits(SPending& entry);
    void sendParamMessage(uint32_t listenerId, const CAudioParamInfo* info, const CAudioParamValueSpan* span,
                          bool asInfo, bool quiet);
    void notifyParam(uint32_t listenerId, CAudioParam* param, const CAudioParamValueSpan& span);
    void detachAllListeners();

    CParamInterfaceBaseConnector* m_connector = nullptr;
    std::map<uint32_t, std::unique_ptr<SPending>> m_pending;
    std::map<uint32_t, std::unique_ptr<CParamListener>> m_paramListeners;
    std::map<uint32_t, std::unique_ptr<CRegistryListener>> m_registryListeners;
};

} // namespace qrv
