#pragma once
// The parameter registry ("audio:param-registry"): the parameters below one name prefix, and the
// presets, banks, programs, default and shadow preset and per-program undo histories built on them.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamRegistryBase.h"
#include "Audio/CAudioPreset.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/SParamChange.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioRoutingInfoProvider;

/// What a registry's listeners get: who caused the change (compare with your own token).
struct SRegistryChangeEvent : SUpdateRecord
{
    void* source = nullptr;
    uint64_t notifyId = 0;
};

/// Follows the preset-name parameter. The rename it causes is not made under the parameter's lock:
/// it is queued with the collector like a host notification and runs when the last parameter lock
/// and batch close, on a thread that holds neither.
class CAudioParamRegistryNameListener : public COwnedUpdateListener<CAudioParamRegistry>,
                                        public CAudioExtParamHostBridge
{
public:
    ~CAudioParamRegistryNameListener() override;
    void onUpdate(const SUpdateRecord* update) override;
    /// The deferred rename (the collector's delivery of the queued notification).
    void setHostParamValue(uint32_t hostIndex, double normalized) override;
};

/// Claims the parameters below "hierarchy" and moves their states between them and presets.
///
/// Lock order (all recursive), never taken in another order: mutex (banks, programs, shadow preset,
/// notifications), then applyMutex (params and every transfer), then the undo object's mutex, then
/// one parameter lock at a time. The collector's mutex may be taken under mutex, never the reverse:
/// the collector starts registries without holding it. claimMutex guards only the claims and is a
/// leaf (the collector's mutex may be held when it is taken). The collector's change batch is
/// entered before applyMutex.
/// The name listener's rename is deferred until no parameter lock or batch is open, so it never
/// takes mutex under a parameter lock.
///
/// Threads: the editor's messages, the host's program and state calls, and the host's program
/// change (which the wrapper must move off the audio thread) may come from any thread.
class CAudioParamRegistry : public CAudioParamRegistryBase, public CUpdateNotifier
{
public:
    /// Framework string order (code points).
    struct SNameOrder
    {
        bool operator()(const CString& a, const CString& b) const noexcept
        {
            return qrvStringCompare(a, b) < 0;
        }
    };

    CAudioParamRegistry();
    ~CAudioParamRegistry() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    // CAudioParamRegistryBase
    const CString& getHierarchyPrefix() const override { return m_hierarchy; }
    bool isEnumerated() const override { return m_isEnumerated != 0; }
    bool claimParam(CAudioParam* param) override;
    void startUp() override;

    /// Takes the parameter when the full name lies below the prefix.
    bool claimParam(const CString& fullName, CAudioParam* param);
    /// Moves the claimed parameters into params.
    void takePendingParams();
    SParamNameRemap* addRemapping();

    // Program list
    int32_t getPresetCount();
    CString getPresetName(int32_t index);
    void getPresetNames(bool fromFactory, CStringList& names, int32_t& index);
    int32_t getCurrentPresetIndex();
    void selectPreset(int32_t index, void* source);
    void setCurrentPresetName(const CString& fullName, bool withUndo, bool renameSession, bool setParam,
                              void* source, CAudioParamUndoData* snapshot, uint32_t group);

    // State transfer
    CError* applyPresetStates(const CAudioPreset::StateMap& states, bool toDefault, bool withPersistent,
                              SParamChangeContext context, uint32_t group, uint32_t element,
                              uint8_t truncate);
    void storePresetStates(CAudioPreset& preset, uint32_t group);
    void captureCurrentPreset(CAudioPreset& preset);
    void resetParams(SParamChangeContext context, uint32_t group, uint32_t element, uint8_t truncate);
    void applyEnumeratedPreset(const CAudioParamValueSpan& span, SParamChangeContext context);
    void exchangeUndoHistory(CAudioParamUndo* undo, SParamUndoHistory*& parkSlot,
                             SParamUndoHistory*& takeSlot);

    // Preset operations
    CError* activatePreset(CInputStream& stream, uint8_t withPersistent, uint32_t group);
    CError* acquirePreset(bool fromFactory, int32_t index, uint32_t group, COutputStream& stream);
    CError* acquireBank(bool fromFactory, COutputStream& stream);
    void renamePreset(int32_t index, const CString& text, void* source);
    void activateFactoryPreset(int32_t index);
    void applyPreset(const CAudioPreset& preset, CAudioParamUndoData* snapshot, uint8_t withPersistent,
                     uint32_t group);
    bool isPresetCompatible(const CAudioPreset& preset) const;
    CError* setDefaultPreset(CInputStream& stream);
    void activateDefaultPreset();
    void updateShadowPreset();
    void exchangeShadowPreset();
    void copyUndoHistory(CAudioParamUndo* undo, SParamUndoHistory*& slot);
    static bool isPresetRoutingCompatible(const CAudioPreset::StateMap& states, bool midSideAvailable,
                                          bool sidechainAvailable);
    static bool isRoutingStateUsed(const CArray<uint8_t>& block, uint32_t mode);

    // Accessors
    const CString& getId() const noexcept { return m_id; }
    bool isMaster() const noexcept { return m_isMaster != 0; }
    bool isElementEnum() const noexcept { return m_isElementEnum != 0; }
    bool isGlobalParamStorable() const noexcept { return m_isGlobalParamStorable != 0; }
    bool isDefaultPresetLoaded() const noexcept { return m_defaultPresetLoaded != 0; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    CAudioParamUndo* getUndo() const noexcept { return m_undo; }
    CAudioParam* getPresetNameParam() const noexcept { return m_presetNameParam; }
    CAudioParam* getGroupNamesParam() const noexcept { return m_groupNamesParam; }
    const CArray<SParamNameRemap*>& getRemappings() const noexcept { return m_remappings; }
    void setRoutingInfo(CAudioRoutingInfoProvider* provider) noexcept { m_routingInfo = provider; }
    CAudioRoutingInfoProvider* getRoutingInfo() const noexcept { return m_routingInfo; }
    /// The claimed parameters by relative name (after takePendingParams); under applyMutex.
    const std::map<CString, CAudioParam*, SNameOrder>& getParams() const noexcept { return m_params; }
    /// Copies under the registry mutex (tests and the editor's lists).
    void copyFactoryBank(CAudioPresetBank& out);
    void copySessionBank(CAudioPresetBank& out);
    bool copyShadowPreset(CAudioPreset& out);
    /// The enumerated bank; read-only after init.
    const CAudioPresetBank* getEnumeratedBank() const noexcept { return m_enumeratedBank; }
    std::recursive_mutex& getMutex() noexcept { return m_mutex; }

    /// Creator row "audio:param-registry".
    static CObject* createParamRegistry();

private:
    friend class CAudioParamRegistryNameListener;
    struct SPendingParam
    {
        CAudioParam* param;
        const CString* name;
    };
    enum class ETakePart
    {
        store,
        apply,
        reset
    };

    bool takesPart(const CAudioParamInfo* info, ETakePart mode, bool withPersistent) const noexcept;
    CString groupName(uint32_t group);
    void notifyChange(void* source);
    /// The rename the name listener deferred.
    void runDeferredRename();
    CAudioParam* findOrCreateParam(const CString& key);
    void bindInfo(CAudioParam* param, SParamLock* lock);
    struct SParamRef
    {
        CString key;
        CAudioParam* value;
    };
    std::vector<SParamRef> paramList() const;
    /// The state transfer with its error, for operations that must not rename after a failure.
    CError* applyPresetChecked(const CAudioPreset& preset, CAudioParamUndoData* snapshot,
                               uint8_t withPersistent, uint32_t group);
    CError* readPreset(CInputStream& stream, CAudioPreset& preset);

    CString m_hierarchy;
    CArray<SParamNameRemap*> m_remappings;
    /// The same pairs side by side, as parameters bind by them.
    std::vector<SParamNameRemap> m_remapList;
    uint8_t m_isEnumerated = 0;
    uint8_t m_isElementEnum = 0;
    uint8_t m_isMaster = 0;
    uint8_t m_isGlobalParamStorable = 0;
    uint8_t m_defaultPresetLoaded = 0;
    CString m_id;
    CAudioParamCollector* m_collector = nullptr;
    CString m_presetNaming;
    CAudioParamUndo* m_undo = nullptr;
    CAudioPresetBank* m_factoryBank = nullptr;
    std::recursive_mutex m_mutex;
    CAudioPresetBank* m_sessionBank = nullptr;
    CAudioPreset* m_shadowPreset = nullptr;
    SParamUndoHistory* m_shadowHistory = nullptr;
    int32_t m_currentIndex = 0;
    CAudioParam* m_presetNameParam = nullptr;
    CAudioParam* m_groupNamesParam = nullptr;
    CAudioParamRegistryNameListener m_nameListener;
    std::recursive_mutex m_applyMutex;
    std::map<CString, CAudioParam*, SNameOrder> m_params;
    CArray<SParamUndoHistory*> m_programHistories;
    std::recursive_mutex m_claimMutex;
    CArray<SPendingParam>* m_pendingParams = nullptr;
    CAudioPresetBank* m_enumeratedBank = nullptr;
    CAudioRoutingInfoProvider* m_routingInfo = nullptr;
    std::atomic<uint8_t> m_renameQueued{0};
};

} // namespace qrv
