#pragma once
// The editor's end of the parameter interface: request senders, update handlers and the two listener
// interfaces through which editor objects follow parameters and registries.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterface.h"

namespace qrv
{

/// The group argument of the preset calls that means every group.
constexpr uint32_t kPresetAllGroups = 0xFFFFFFFFu;
/// A registry listener id before registering, or after unregistering.
constexpr uint32_t kNoRegistryListener = 0xFFFFFFFFu;

class CAudioPreset;
class CAudioPresetBank;
class CClassRecord;
class CError;
struct CAudioParamValueSpan;

/// An editor object that follows one parameter. Called on the main thread from the client's dispatch.
class CParamInterfaceParamListener : public CCheckedObject
{
public:
    /// Reads the has-description flag and, when it is 1, the description from the reader.
    virtual CError* onParamInfo(CMemoryReader& reader) = 0;
    /// New values; the span is valid only during the call.
    virtual void onParamUpdate(const CAudioParamValueSpan& span) = 0;
};

/// An editor object that follows one parameter registry. Called on the main thread.
class CParamInterfaceRegistryListener : public CCheckedObject
{
public:
    /// Right after "listen-registry" went out for this listener; its id is known by then.
    virtual void onRegistryAttached() = 0;
    virtual void onRegistryUpdate(bool factoryList, const CString& registryId, const CStringList& presetNames,
                                  uint32_t currentIndex);
    /// The preset and bank are valid only during the call.
    virtual CError* onPresetData(uint32_t requestToken, CAudioPreset& preset);
    virtual CError* onBankData(uint32_t requestToken, CAudioPresetBank& bank);
};

/// Request senders and update handlers of the editor side. Turns every request into one message for
/// its client connector (found by the attribute "client-connector") and runs one handler per incoming
/// message, which calls the listener that the message's id names. Holds its listeners without owning
/// them; a listener removes itself before it goes.
///
/// Threads: main thread only. The connector's dispatch holds the message lock while it runs the
/// handlers; a listener may send requests from inside a handler (the locks are recursive).
class CParamInterfaceClient : public CObject, public CParamInterfaceEndpoint
{
public:
    struct SParamEntry
    {
        CString name;
        CParamInterfaceParamListener* listener = nullptr;
    };
    struct SRegistryEntry
    {
        CString name;
        CParamInterfaceRegistryListener* listener = nullptr;
    };

    CParamInterfaceClient();
    ~CParamInterfaceClient() override;

    /// Finds the connector, attaches to it and asks for the undo history.
    CError* init() override;
    /// Unlistens every listener (entries stay), then detaches from the connector.
    void release() override;
    CObject* endpointObject() noexcept override { return this; }

    // Update handlers, run by the events of the same names.
    virtual CError* onUpdateUndoHistory();
    virtual CError* onUpdateParamInfo();
    virtual CError* onUpdateParam();
    virtual CError* onUpdateRegistry();
    virtual CError* onRegistryData();

    // Listeners.
    uint32_t addParamListener(const CString& paramName, CParamInterfaceParamListener* listener);
    void removeParamListener(uint32_t id);
    /// The id is stored in `id` before the listener's onRegistryAttached runs.
    void addRegistryListener(const CString& registryName, CParamInterfaceRegistryListener* listener,
                             uint32_t& id);
    void removeRegistryListener(uint32_t id);

    // Requests.
    void requestUndoHistory();
    uint32_t createUndoData(const CString& title, bool merge, uint32_t mergeKey);
    void removeUndoData(uint32_t undoId);
    void submitUndoData(uint32_t undoId, const CString& title);
    void setUndoHistoryPos(uint32_t position);
    void listenParam(const CString& paramName, uint32_t listenerId);
    void unlistenParam(uint32_t listenerId);
    void changeParam(uint32_t listenerId, const CAudioParamValueSpan& span, uint32_t undoId);
    void resetParam(uint32_t listenerId, uint32_t group, uint32_t element, uint32_t undoId, bool reset);
    void listenRegistry(const CString& registryName, uint32_t listenerId);
    void unlistenRegistry(uint32_t listenerId);
    void setCurrentProgram(uint32_t registryListenerId, int32_t presetIndex);
    void renamePreset(uint32_t registryListenerId, int32_t presetIndex, const CString& newName);
    void activateFactoryPreset(uint32_t registryListenerId, int32_t presetIndex);
    /// True when the base handled the preset without error.
    bool activatePreset(uint32_t registryListenerId, const CAudioPreset& preset, uint32_t group);
    void requestPreset(uint32_t registryListenerId, uint32_t requestToken, bool factory, int32_t presetIndex,
                       uint32_t group);
    void requestBank(uint32_t registryListenerId, uint32_t requestToken, bool factory);
    void setDefaultPreset(uint32_t registryListenerId, const CAudioPreset& preset);
    void activateDefaultPreset(uint32_t registryListenerId);
    void exchangeShadowPreset(uint32_t registryListenerId);
    void updateShadowPreset(uint32_t registryListenerId);

    uint32_t clientNumber() const noexcept { return m_clientNumber; }
    CParamInterfaceClientConnector* connector() const noexcept { return m_connector; }
    /// "Undo history start", then the entries, oldest first.
    const CStringList& undoHistory() const noexcept { return m_undoHistory; }
    uint32_t undoPosition() const noexcept { return m_undoPosition; }
    const CTreeMap<uint32_t, SParamEntry>& paramListeners() const noexcept { return m_paramListeners; }
    const CTreeMap<uint32_t, SRegistryEntry>& registryListeners() const noexcept
    {
        return m_registryListeners;
    }

    static void classSetup(CClassRecord* record);

protected:
    /// Hands a finished message to the connector; false when nothing was sent or the base failed
    /// on it.
    bool send(CParamInterfaceMessageWriter& writer);
    /// A message of a name and one u32 (the client number, an id, a position).
    void sendWithU32(const char* name, uint32_t value);
    /// True when the id belongs to a live entry of a map of this client.
    template <class Map> static auto inMap(const Map& map)
    {
        return [&map](uint32_t id) { return map.find(id) != nullptr; };
    }

    uint32_t m_clientNumber = 0;
    CParamInterfaceClientConnector* m_connector = nullptr;
    CStringList m_undoHistory;
    uint32_t m_undoPosition = 0;
    CParamInterfaceIdCounter m_undoCounter;
    CParamInterfaceIdCounter m_paramCounter;
    CTreeMap<uint32_t, SParamEntry> m_paramListeners;
    CParamInterfaceIdCounter m_registryCounter;
    CTreeMap<uint32_t, SRegistryEntry> m_registryListeners;
};

} // namespace qrv
