#pragma once
// The dynamic list behind the preset pop-up lists: banks and their presets, or a flat list of system
// and user presets, from the parameter registry and the preset-bank records of the stores.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CCompressedData.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/CPresetBankList.h"

namespace qrv
{

class CAppData;
class CAudioInterfaceClient;
class CAudioPreset;
class CAudioPresetBank;
class CClassRecord;
class CDynListPresets;

/// Watches one bank record of a store. Its notification may come from any thread: it only hands
/// "shared-banks-update" to the owning list's event bridge.
class CDynListPresetsListListener : public CUpdateListener
{
public:
    ~CDynListPresetsListListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord* update) override;

    CDynListPresets* owner = nullptr;
    /// The owner's full name, taken on the main thread when the listener attaches.
    CString ownerName;
};

/// Tag "ui:dynlist-presets". Two-level list (id 0: "Session Bank", "Factory ROM", the shared banks;
/// id 1: the session presets; id 2: the factory presets; id 3 + k: shared bank k) or, without
/// "is-show-banks", a flat list (the first shared bank, a rule line, the first user bank). Main
/// thread, except the record listeners (see there).
class CDynListPresets : public CDynListObject, public CParamInterfaceRegistryListener
{
public:
    using CDynListObject::operator new;
    using CDynListObject::operator delete;

    CDynListPresets();
    ~CDynListPresets() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    void onRegistryAttached() override {}
    void onRegistryUpdate(bool factoryList, const CString& registryId, const CStringList& presetNames,
                          uint32_t currentIndex) override;
    int32_t getSelectedIndex(int32_t listId) override;
    int32_t getSubListId(int32_t listId, int32_t item = 0) override;
    virtual CError* onActivatePreset(CAttrMap& arguments);
    virtual CError* onSharedBanksUpdate();
    CError* getListItems(int32_t listId, CStringList& items) override;

    /// Reads the "alst" record of that name into the banks and announces them. A damaged record is
    /// an error and the banks stay as they were; a missing or empty one changes nothing.
    CError* loadBanks(const CString& name, CObjArray<CAudioPresetBank>& banks);
    /// The preset of a shared or user bank that activation sends for a bank (list id - 1, or -1 in the
    /// flat list) and an index; null for the rule line and indices outside the banks.
    const CAudioPreset* presetToActivate(int32_t bank, int32_t index) const;
    /// The part of a preset name after its first ':', or the whole name.
    static CString getPresetTitle(const CString& name);
    /// The store the records are read from.
    CAppData* store() const;

    int32_t listenerId = -1;
    int32_t currentPresetIndex = -1;
    CStringList factoryPresetNames;
    CTarget<CAudioInterfaceClient*> interfaceClient;
    bool isCheckRoutingCompatibility = false;
    bool isGlobalData = false;
    bool isMidSide = false;
    bool isSidechain = false;
    bool isShowBanks = false;
    CStringList sessionPresetNames;
    CObjArray<CAudioPresetBank> sharedBanks;
    CObjArray<CAudioPresetBank> userBanks;
    CDynListPresetsListListener sharedListener;
    CDynListPresetsListListener userListener;
    CString storeName;
    CString storeNameUser;

private:
    void addPresetItems(int32_t listId, const CAudioPresetBank& bank, CStringList& items);
    void attachListener(CDynListPresetsListListener& listener, const CString& name);
};

} // namespace qrv
