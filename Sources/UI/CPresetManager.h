#pragma once
// The window content that manages the presets of one parameter registry: the audio side's session
// bank and factory bank, the user banks every instance shares through application data, and preset
// and bank files.
#include <cstdint>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/Controls/CWinDrag.h"

namespace qrv
{

class CAppData;
class CAudioInterfaceClient;
class CClassRecord;
class CParamGroupSelector;
class CPresetManager;
class CTextView;
class CView;

/// One request sent to the audio side and not yet answered.
struct CPresetManagerRequest
{
    uint8_t savePresetFile = 0;
    uint8_t saveBankFile = 0;
    uint8_t add = 0;
    uint8_t insert = 0;
    uint8_t replace = 0;
    uint8_t storeDefault = 0;
    CString filePath;
    int32_t userBank = 0;
};

/// Forwards a change of the user-bank record as the owner's "shared-banks-update", through the
/// event bridge: the store notifies on the writing thread.
class CPresetManagerListListener : public CAppDataListener<CPresetManager>
{
public:
    using CAppDataListener<CPresetManager>::CAppDataListener;
    ~CPresetManagerListListener() override;
    void onUpdate(const SUpdateRecord* record) override;
};

/// Tag "ui:preset-manager". Bank list rows: 0 "Session Bank", 1 "Factory ROM", user banks from 2;
/// without a bank list the manager works on user bank 0. Writes "is-sort-button-hidden".
///
/// Threads: main thread only; no locks of its own.
class CPresetManager : public CWinDrag, public CParamInterfaceRegistryListener
{
public:
    static constexpr int32_t kBankRowSession = 0;
    static constexpr int32_t kBankRowFactory = 1;
    static constexpr int32_t kFirstUserRow = 2;

    CPresetManager();
    ~CPresetManager() override;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    // Registry listener.
    void onRegistryAttached() override {}
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CStringList& presetNames,
                          uint32_t currentIndex) override;
    CError* onPresetData(uint32_t requestToken, CAudioPreset& preset) override;
    CError* onBankData(uint32_t requestToken, CAudioPresetBank& bank) override;

    // Event handlers.
    virtual CError* onBankAdd(CAttrMap& arguments);
    virtual CError* onBankCanRename();
    virtual CError* onBankDelete();
    virtual CError* onBankLoad();
    virtual CError* onBankRename();
    virtual CError* onBankSave();
    virtual CError* onBankSort();
    virtual CError* onPerformBankLoad(CAttrMap& arguments);
    virtual CError* onPerformBankSave(CAttrMap& arguments);
    virtual CError* onPerformPresetLoad(CAttrMap& arguments);
    virtual CError* onPerformPresetSave(CAttrMap& arguments);
    virtual CError* onPresetActivate();
    virtual CError* onPresetAdd(CAttrMap& arguments);
    virtual CError* onPresetCanRename();
    virtual CError* onPresetDelete();
    virtual CError* onPresetLoad();
    virtual CError* onPresetRename(CAttrMap& arguments);
    virtual CError* onPresetReplace();
    virtual CError* onPresetSave();
    virtual CError* onPresetSetDefault();
    virtual CError* onPresetUpdate();
    virtual CError* onSharedBanksUpdate();

    /// Reads the user banks from the store. A damaged record changes nothing and is logged.
    CError* loadSharedBanks(bool reread);
    /// Writes the user banks; false when nothing reached the store (the banks are then reloaded).
    bool saveSharedBanks();
    CError* refresh();
    CError* restoreSelection();
    void updateButtons();

    const CObjArray<CAudioPresetBank>& userBanks() const noexcept { return m_userBanks; }
    uint32_t listenerId() const noexcept { return m_registryListenerId; }
    const CString& registryId() const noexcept { return m_registryId; }
    int32_t pendingPresetRow() const noexcept { return m_pendingPresetRow; }
    int32_t pendingRequestCount() const noexcept { return m_requests.count(); }
    CTextView* bankList() const noexcept { return m_bankList; }
    CTextView* presetList() const noexcept { return m_presetList; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);
    CAppData* store() const;
    /// B, or -1 without a bank list.
    int32_t bankRow() const;
    bool isUserBankShown() const;
    /// The user index of the shown bank (B - 2, or 0 without a bank list).
    int32_t userIndex() const;
    int32_t selectedPresetRow() const;
    bool isRegistered() const noexcept { return m_registryListenerId != 0xFFFFFFFFu; }
    int32_t group();
    CAudioInterfaceClient* client();
    /// The list's rows without the no-items title.
    static int32_t rowCount(CTextView* list);
    static CString rowText(CTextView* list, int32_t row);
    static void selectSilently(CTextView* list, int32_t row, bool reveal);
    void getBankPresetNames(const CAudioPresetBank& bank, CStringList& names);
    /// Sets a list's value list and brings the list up to date at once.
    static CError* setListItems(CTextView* list, const CStringList& items);
    void storeSelection();
    void storeDefaultPreset(const CAudioPreset& preset);
    uint32_t newRequest(CPresetManagerRequest*& request);
    /// Accepts a preset of this registry (or of the compatible id, renamed); false refuses it.
    bool checkPresetId(CAudioPreset& preset);
    /// Asks the audio side for the current state, to add or replace a user preset with the reply.
    CError* capturePreset(bool insert, bool replace);
    CError* openDialog(bool save, bool bank, const CString& defaultName);
    CError* runCommand(const char* name);
    CError* writeFile(const CString& path, bool bank, const CArray<uint8_t>& bytes);

    CTreeMap<uint32_t, CPresetManagerRequest> m_requests;
    CTextView* m_bankList = nullptr;
    CView* m_buttons[11] = {};
    uint32_t m_registryListenerId = 0xFFFFFFFFu;
    int32_t m_currentProgram = -1;
    CStringList m_factoryNames;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    uint8_t m_checkRouting = 0;
    uint8_t m_globalData = 0;
    uint8_t m_midSide = 0;
    uint8_t m_sidechain = 0;
    int32_t m_requestCounter = -1;
    uint8_t m_bankRenamePending = 0;
    uint8_t m_presetRenamePending = 0;
    int32_t m_pendingPresetRow = -1;
    CParamGroupSelector* m_groupSelector = nullptr;
    CString m_registryId;
    CTextView* m_presetList = nullptr;
    CObjArray<CAudioPresetBank> m_userBanks;
    CPresetManagerListListener m_storeListener;
    CStringList m_sessionNames;
    /// The bytes of a damaged user-bank record, kept aside before the first save over it.
    CArray<uint8_t> m_damagedRecord;
    CString m_storeName;
};

} // namespace qrv
