#pragma once
// A push button whose caption is a title parameter's text and whose popup lists the presets of a
// shared and a user preset-bank record; picking a row, the extra mouse buttons and the wheel send a
// preset to the audio side, and two commands load and save preset files.
#include <cstdint>
#include <map>

#include "Audio/CAudioPreset.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CDynList.h"
#include "UI/Controls/CButton.h"

namespace qrv
{

class CAppData;
class CAudioInterfaceClient;
class CClassRecord;
class CQuickPresetSelector;

/// Forwards a change of a preset-bank record as the owner's "shared-banks-update", through the event
/// bridge: the store notifies on the writing thread.
class CQuickPresetSelectorListListener : public CAppDataListener<CQuickPresetSelector>
{
public:
    using CAppDataListener<CQuickPresetSelector>::CAppDataListener;
    ~CQuickPresetSelectorListListener() override;
    void onUpdate(const SUpdateRecord* record) override;
};

/// The selector's child "preset-list", made by the selector itself (no creator tag): the text
/// source of its popup, which asks a CDynListObject for its rows. Every call goes to the selector.
class CQuickPresetSelectorList : public CDynListObject
{
public:
    CError* getListItems(int32_t listId, CStringList& items) override;
    CError* getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes) override;

    CQuickPresetSelector* selector = nullptr;
};

/// A save request sent to the audio side and not yet answered.
struct SQuickPresetPendingSave
{
    CString filePath;
    uint8_t saveMark = 0;
};

/// Tag "ui:quick-preset-selector". Attributes "interface-client", "param-registry", "store-name",
/// "store-name-user", "is-global-data", "forced-title", "forced-title-filter", "preset-file-ext",
/// "preset-file-descr", "preset-file-defpath"; child UI parameter "ui-param-title". The popup's text
/// source is the child "preset-list" (`{full-name}.preset-list`). Rows: the presets of the first
/// shared bank, a rule line, the presets of the first user bank. Runs "error-preset-save" when a
/// preset file cannot be written.
///
/// Threads: main thread only, except the record listeners (see there).
class CQuickPresetSelector : public CButton, public CDynList, public CParamInterfaceRegistryListener
{
public:
    using CButton::operator new;
    using CButton::operator delete;

    enum EList : int32_t
    {
        kShared = 0,
        kUser = 1,
    };

    CQuickPresetSelector();
    ~CQuickPresetSelector() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    CError* onPopupResult(CAttrMap& arguments) override;
    CError* onUIParamIdChanged(const SUIParamChange& change) override;
    /// Next (+1) and previous (-1) through the shared, then the user presets, from the one the title
    /// shows; wraps at both ends.
    CError* stepSelection(int32_t step, bool combineChanges) override;

    // Dynamic list.
    CError* getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes) override;
    CError* getListItems(int32_t listId, CStringList& items) override;

    // Registry listener.
    void onRegistryAttached() override {}
    CError* onPresetData(uint32_t requestToken, CAudioPreset& preset) override;

    virtual CError* attrForcedTitle(CAttrValue& value);
    virtual CError* attrForcedTitleFilter(CAttrValue& value);
    virtual CError* onLoadPreset();
    virtual CError* onPerformLoadPreset(CAttrMap& arguments);
    virtual CError* onPerformSavePreset(CAttrMap& arguments);
    virtual CError* onSavePreset();
    virtual CError* onSharedBanksUpdate();

    /// Reads the "alst" record of that name into the list's banks and names. A damaged record is an
    /// error and changes nothing; an absent one, or one without a bank, changes nothing either.
    CError* loadBankList(const CString& storeName, EList list, bool reread);
    /// The display names of the list's first bank; posts "dynamic-list-updated" on the popup's list.
    CError* rebuildPresetNames(EList list);
    CError* updateTitle();

    const CStringList& sharedNames() const noexcept { return m_names[kShared]; }
    const CStringList& userNames() const noexcept { return m_names[kUser]; }
    const CObjArray<CAudioPresetBank>& banks(EList list) const noexcept { return m_banks[list]; }
    uint32_t listenerId() const noexcept { return m_registryListenerId; }
    size_t pendingSaveCount() const noexcept { return m_pendingSaves.size(); }
    CQuickPresetSelectorList* presetList() const noexcept { return m_list; }

private:
    CError* wrapError(CError* error, int32_t line);
    CAppData* store() const;
    /// The title handle while the update handler is active, else null.
    CUIParam* titleParam();
    CString titleText();
    CError* openDialog(bool save);

    std::map<uint32_t, SQuickPresetPendingSave> m_pendingSaves;
    uint32_t m_registryListenerId = 0xFFFFFFFFu;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    bool m_globalData = false;
    uint32_t m_nextRequestTag = 1;
    CStringList m_names[2];
    CObjArray<CAudioPresetBank> m_banks[2];
    CQuickPresetSelectorListListener m_listeners[2];
    int32_t m_titleId = -1;
    int32_t m_stepPosition = -1;
    CQuickPresetSelectorList* m_list = nullptr;
};

} // namespace qrv
