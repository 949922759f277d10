#include "UI/CPresetManager.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CFileDialog.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CPresetBankList.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CValueList.h"
#include "UI/CView.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kPresetManagerSource = "Sources/UI/CPresetManager";

// Button slots, in field order.
enum EButton : int32_t
{
    kBankAdd,
    kBankDelete,
    kBankLoad,
    kBankSave,
    kPresetAdd,
    kPresetDelete,
    kPresetReplace,
    kPresetLoad,
    kPresetSave,
    kPresetActivate,
    kPresetSetDefault,
    kButtonCount
};

template <CError* (CPresetManager::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CPresetManager*>(object)->*Op)())
        return qrvMakeError(error, kPresetManagerSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

template <CError* (CPresetManager::*Op)(CAttrMap&)>
CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CPresetManager*>(object)->*Op)(arguments))
        return qrvMakeError(error, kPresetManagerSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

CString displayText(const CString& name)
{
    CString before;
    CString after;
    qrvStringSplitAtColon(name, before, after);
    return after;
}

int32_t argIntText(CAttrMap& arguments, const char* name, int32_t fallback)
{
    CAttrValue* value = qrvAttrMapFind(arguments, name);
    if (value == nullptr) return fallback;
    bool ok = false;
    const int32_t v = qrvStringToInt(qrvAttrGetString(*value), fallback, &ok);
    return ok ? v : fallback;
}

template <class T> bool insertOwned(CObjArray<T>& list, int32_t index, T* owned)
{
    if (owned == nullptr) return false;
    if (!list.add(owned))
    {
        qrvDelete(owned);
        return false;
    }
    CArray<T*>& entries = list.entries();
    if (index < 0) index = 0;
    for (int32_t i = entries.count() - 1; i > index; --i)
        entries[i] = entries[i - 1];
    entries[index < entries.count() ? index : entries.count() - 1] = owned;
    return true;
}

CError* serialize(const CAudioPreset* preset, const CAudioPresetBank* bank, CArray<uint8_t>& out)
{
    CWriteSeqBuffer buffer;
    CError* error = preset != nullptr ? preset->save(buffer) : bank->save(buffer);
    if (error == nullptr && !buffer.copyTo(out))
        error = qrvMakeError(nullptr, kPresetManagerSource, __LINE__, qrvEmptyString,
                             CString("@qrvstr_CPresetManager_OutOfMemory Out of memory."));
    return error;
}

} // namespace

// ---- Store listener -------------------------------------------------------------------------------

CPresetManagerListListener::~CPresetManagerListListener()
{
    setNotifier(nullptr, 0);
}

void CPresetManagerListListener::onUpdate(const SUpdateRecord* update)
{
    CPresetManager* owner = m_owner;
    if (owner == nullptr) return;
    CAttrMap arguments;
    // The owner's own write stored exactly the banks it holds: reading them back would only parse
    // what was just serialized, so its lists are merely brought up to date.
    const bool own = update != nullptr && update->sender == owner;
    owner->sendBridgeEvent(qrvEmptyString, CString(own ? "preset-update" : "shared-banks-update"), arguments);
}

// ---- Class ----------------------------------------------------------------------------------------

CPresetManager::CPresetManager() : m_storeListener(this) {}

CPresetManager::~CPresetManager()
{
    m_storeListener.setNotifier(nullptr, 0);
    m_interfaceClient.clear();
}

CObject* CPresetManager::create()
{
    return qrvCreateView<CPresetManager>();
}

void CPresetManager::classSetup(CClassRecord* record)
{
    CWinDrag::classSetup(record);
    qrvClassSetEventArgs(record, "bank-add", eventArgsThunk<&CPresetManager::onBankAdd>);
    qrvClassSetEvent(record, "bank-can-rename", eventThunk<&CPresetManager::onBankCanRename>);
    qrvClassSetEvent(record, "bank-delete", eventThunk<&CPresetManager::onBankDelete>);
    qrvClassSetEvent(record, "bank-load", eventThunk<&CPresetManager::onBankLoad>);
    qrvClassSetEvent(record, "bank-rename", eventThunk<&CPresetManager::onBankRename>);
    qrvClassSetEvent(record, "bank-save", eventThunk<&CPresetManager::onBankSave>);
    qrvClassSetEvent(record, "bank-sort", eventThunk<&CPresetManager::onBankSort>);
    qrvClassSetEventArgs(record, "perform-bank-load", eventArgsThunk<&CPresetManager::onPerformBankLoad>);
    qrvClassSetEventArgs(record, "perform-bank-save", eventArgsThunk<&CPresetManager::onPerformBankSave>);
    qrvClassSetEventArgs(record, "perform-preset-load", eventArgsThunk<&CPresetManager::onPerformPresetLoad>);
    qrvClassSetEventArgs(record, "perform-preset-save", eventArgsThunk<&CPresetManager::onPerformPresetSave>);
    qrvClassSetEvent(record, "preset-activate", eventThunk<&CPresetManager::onPresetActivate>);
    qrvClassSetEventArgs(record, "preset-add", eventArgsThunk<&CPresetManager::onPresetAdd>);
    qrvClassSetEvent(record, "preset-can-rename", eventThunk<&CPresetManager::onPresetCanRename>);
    qrvClassSetEvent(record, "preset-delete", eventThunk<&CPresetManager::onPresetDelete>);
    qrvClassSetEvent(record, "preset-load", eventThunk<&CPresetManager::onPresetLoad>);
    qrvClassSetEventArgs(record, "preset-rename", eventArgsThunk<&CPresetManager::onPresetRename>);
    qrvClassSetEvent(record, "preset-replace", eventThunk<&CPresetManager::onPresetReplace>);
    qrvClassSetEvent(record, "preset-save", eventThunk<&CPresetManager::onPresetSave>);
    qrvClassSetEvent(record, "preset-set-default", eventThunk<&CPresetManager::onPresetSetDefault>);
    qrvClassSetEvent(record, "preset-update", eventThunk<&CPresetManager::onPresetUpdate>);
    qrvClassSetEvent(record, "shared-banks-update", eventThunk<&CPresetManager::onSharedBanksUpdate>);
}

CError* CPresetManager::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kPresetManagerSource, line, getFullName(), qrvEmptyString);
}

CAppData* CPresetManager::store() const
{
    return m_globalData ? static_cast<CAppData*>(qrvAppDataGlobal())
                        : static_cast<CAppData*>(qrvAppDataLocal());
}

CAudioInterfaceClient* CPresetManager::client()
{
    return m_interfaceClient.getChecked();
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CPresetManager::init()
{
    if (CError* error = CWinDrag::init()) return wrapError(error, __LINE__);
    m_checkRouting = getAttrBool("is-check-routing-compatibility");
    m_midSide = getAttrBool("is-mid-side");
    m_sidechain = getAttrBool("is-sidechain");
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    m_groupSelector = nullptr;
    const CString& selector = getAttrString("group-selector");
    if (!selector.isEmpty())
        if (CError* error = findObjectChecked(&m_groupSelector, selector)) return wrapError(error, __LINE__);
    m_globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    listenObject(self, CString("on-bank-load"), CString("perform-bank-load"));
    listenObject(self, CString("on-bank-save"), CString("perform-bank-save"));
    listenObject(self, CString("on-preset-load"), CString("perform-preset-load"));
    listenObject(self, CString("on-preset-save"), CString("perform-preset-save"));
    return nullptr;
}

CError* CPresetManager::initChilds()
{
    if (CError* error = CWinDrag::initChilds()) return wrapError(error, __LINE__);
    auto findList = [this](const char* attribute) -> CTextView*
    {
        const CString& path = getAttrStringC(attribute);
        if (path.isEmpty()) return nullptr;
        return dynamic_cast<CTextView*>(findObject(qrvStringConcat(CString("."), path)));
    };
    m_bankList = findList("bank-list-path");
    m_presetList = findList("preset-list-path");
    if (m_presetList == nullptr)
        return qrvMakeError(
            nullptr, kPresetManagerSource, __LINE__, getFullName(),
            CString("@qrvstr_CPresetManager_initChilds_NoPresetList No preset list view found."));

    const CString presetPath = m_presetList->getFullName();
    listenObject(presetPath, CString("selected-paragraph-changed"), CString("preset-update"));
    if (m_bankList != nullptr)
    {
        const CString bankPath = m_bankList->getFullName();
        listenObject(bankPath, CString("selected-paragraph-changed"), CString("preset-update"));
        listenObject(bankPath, CString("paragraph-text-changed"), CString("bank-rename"));
    }
    listenObject(presetPath, CString("paragraph-dbl-clicked"), CString("preset-activate"));
    listenObject(presetPath, CString("paragraph-text-changed"), CString("preset-rename"));

    static const char* const kNames[kButtonCount] = {"add",  "delete",   "load",       "save",
                                                     "add",  "delete",   "replace",    "load",
                                                     "save", "activate", "set-default"};
    const CString bankButtons = getAttrString("bank-buttons-path");
    const CString presetButtons = getAttrString("preset-buttons-path");
    for (int32_t i = 0; i < kButtonCount; ++i)
    {
        const CString& row = i < kPresetAdd ? bankButtons : presetButtons;
        m_buttons[i] = nullptr;
        if (row.isEmpty()) continue;
        const CString path =
            qrvStringConcatC(qrvStringConcat(CString("."), qrvStringConcatC(row, ".")), kNames[i]);
        m_buttons[i] = dynamic_cast<CView*>(findObject(path));
    }

    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* c = client()) c->addRegistryListener(registry, this, m_registryListenerId);

    m_storeName = getAttrString("store-name");
    if (!m_storeName.isEmpty())
    {
        m_storeListener.setOwner(this);
        m_storeListener.setNotifier(store(), qrvAppDataNameKey(m_storeName));
    }
    qrvLogAndFreeError(loadSharedBanks(true));
    if (CError* error = refresh()) return wrapError(error, __LINE__);
    if (m_bankList != nullptr)
        if (CError* error = restoreSelection()) return wrapError(error, __LINE__);
    return nullptr;
}

void CPresetManager::release()
{
    if (m_bankList != nullptr && m_presetList != nullptr) storeSelection();
    m_storeListener.setNotifier(nullptr, 0);
    if (isRegistered())
        if (CAudioInterfaceClient* c = m_interfaceClient.find())
            c->removeRegistryListener(m_registryListenerId);
    CWinDrag::release();
}

// ---- Lists ----------------------------------------------------------------------------------------

int32_t CPresetManager::rowCount(CTextView* list)
{
    if (list == nullptr || list->textWrapper == nullptr || list->isNoItems) return 0;
    return list->textWrapper->paragraphCount();
}

CString CPresetManager::rowText(CTextView* list, int32_t row)
{
    if (row < 0 || row >= rowCount(list)) return CString();
    return list->textWrapper->paragraphAt(row).text;
}

void CPresetManager::selectSilently(CTextView* list, int32_t row, bool reveal)
{
    if (list == nullptr || list->textWrapper == nullptr) return;
    list->textWrapper->changeSelectedParagraph(row);
    if (reveal) qrvLogAndFreeError(list->revealSelection());
}

int32_t CPresetManager::bankRow() const
{
    if (m_bankList == nullptr || m_bankList->textWrapper == nullptr) return -1;
    return m_bankList->textWrapper->selectedParagraph;
}

bool CPresetManager::isUserBankShown() const
{
    return m_bankList == nullptr || bankRow() >= kFirstUserRow;
}

int32_t CPresetManager::userIndex() const
{
    return m_bankList == nullptr ? 0 : bankRow() - kFirstUserRow;
}

int32_t CPresetManager::selectedPresetRow() const
{
    if (m_presetList == nullptr || m_presetList->textWrapper == nullptr || m_presetList->isNoItems) return -1;
    return m_presetList->textWrapper->selectedParagraph;
}

int32_t CPresetManager::group()
{
    return m_groupSelector != nullptr ? m_groupSelector->getGroup() : -1;
}

CError* CPresetManager::setListItems(CTextView* list, const CStringList& items)
{
    CValueList* values = list->valueSource.find();
    if (values == nullptr) return nullptr;
    if (CError* error = values->setValues(items)) return error;
    return list->updateFromTextSource();
}

void CPresetManager::getBankPresetNames(const CAudioPresetBank& bank, CStringList& names)
{
    for (const CAudioPreset* preset : bank.presets)
    {
        CString text = displayText(preset->name);
        if (m_checkRouting &&
            !CAudioParamRegistry::isPresetRoutingCompatible(preset->states, m_midSide != 0, m_sidechain != 0))
            text = qrvStringConcat(CString("[N/A](n/a) "), text);
        qrvStringListAdd(names, text);
    }
}

CError* CPresetManager::refresh()
{
    if (m_presetList == nullptr || m_presetList->valueSource.find() == nullptr) return nullptr;
    if (m_presetList->textWrapper != nullptr) m_presetList->textWrapper->setActiveParagraph(-1);

    CStringList names;
    bool sessionShown = false;
    if (m_bankList != nullptr && m_bankList->valueSource.find() != nullptr)
    {
        CStringList banks;
        qrvStringListAdd(banks, CString("Session Bank"));
        qrvStringListAdd(banks, CString("Factory ROM"));
        for (const CAudioPresetBank* bank : m_userBanks)
            qrvStringListAdd(banks, bank->name);
        if (CError* error = setListItems(m_bankList, banks)) return wrapError(error, __LINE__);
        if (CError* error = m_bankList->validateSelection(false)) return wrapError(error, __LINE__);
        const int32_t b = bankRow();
        if (b == kBankRowFactory && isRegistered())
        {
            for (const CString* name : m_factoryNames)
                qrvStringListAdd(names, displayText(*name));
        }
        else if (b == kBankRowSession && isRegistered())
        {
            for (const CString* name : m_sessionNames)
                qrvStringListAdd(names, displayText(*name));
            sessionShown = true;
        }
        else if (b >= kFirstUserRow && b - kFirstUserRow < m_userBanks.count())
            getBankPresetNames(*m_userBanks[b - kFirstUserRow], names);
    }
    else if (m_userBanks.count() > 0)
        getBankPresetNames(*m_userBanks[0], names);

    if (CError* error = setListItems(m_presetList, names)) return wrapError(error, __LINE__);
    if (CError* error = m_presetList->validateSelection(false)) return wrapError(error, __LINE__);
    if (sessionShown && m_presetList->textWrapper != nullptr)
        m_presetList->textWrapper->setActiveParagraph(m_currentProgram);
    // A pending row waits for a refresh that shows it.
    if (m_pendingPresetRow >= 0 && m_pendingPresetRow < names.count())
    {
        selectSilently(m_presetList, m_pendingPresetRow, true);
        m_pendingPresetRow = -1;
    }
    updateButtons();
    if (m_bankRenamePending)
    {
        m_bankRenamePending = 0;
        if (m_bankList != nullptr)
            if (CError* error = m_bankList->requestEditbox(-1, true)) return wrapError(error, __LINE__);
    }
    if (m_presetRenamePending)
    {
        m_presetRenamePending = 0;
        if (CError* error = m_presetList->requestEditbox(-1, true)) return wrapError(error, __LINE__);
    }
    return nullptr;
}

void CPresetManager::updateButtons()
{
    const int32_t b = bankRow();
    const bool user = isUserBankShown();
    const bool factory = m_bankList != nullptr && b == kBankRowFactory;
    const bool session = m_bankList != nullptr && b == kBankRowSession;
    const int32_t k = selectedPresetRow();
    const bool selected = k != -1 && rowCount(m_presetList) > 0;
    const int32_t active = m_presetList != nullptr && m_presetList->textWrapper != nullptr
                               ? m_presetList->textWrapper->activeParagraph
                               : -1;
    bool enabled[kButtonCount] = {};
    enabled[kBankAdd] = enabled[kBankLoad] = enabled[kBankSave] = true;
    enabled[kBankDelete] = user;
    enabled[kPresetAdd] = user;
    enabled[kPresetDelete] = enabled[kPresetReplace] = user && selected;
    enabled[kPresetLoad] = !factory && (user || (session && selected && k == active));
    enabled[kPresetSave] = enabled[kPresetActivate] = enabled[kPresetSetDefault] = selected;
    for (int32_t i = 0; i < kButtonCount; ++i)
        if (m_buttons[i] != nullptr) qrvLogAndFreeError(m_buttons[i]->setDisabled(!enabled[i]));
    const bool hidden = rowCount(m_presetList) < 2 || (m_bankList != nullptr && b < kFirstUserRow);
    qrvLogAndFreeError(setAttrInt(CString("is-sort-button-hidden"), hidden ? 1 : 0, true));
}

// ---- User banks -----------------------------------------------------------------------------------

CError* CPresetManager::loadSharedBanks(bool reread)
{
    if (m_storeName.isEmpty()) return nullptr;
    CAppData* data = store();
    if (data == nullptr) return nullptr;
    CArray<uint8_t> bytes;
    data->getData(m_storeName, bytes, kPresetBankListRecordId, reread);
    if (reread)
    {
        // The store reads a file that does not decode as missing (or answers from its cache): left
        // alone, the next save would replace the user's banks without a trace.
        CArray<uint8_t> file;
        if (data->getFileBytes(m_storeName, file))
        {
            CArray<uint8_t> decoded;
            CMemoryReaderStatic fileReader(file.data(), file.count());
            if (CError* error = fileReader.readCompressedData(decoded, kPresetBankListRecordId))
            {
                if (m_damagedRecord.count() == 0) m_damagedRecord = std::move(file);
                return wrapError(error, __LINE__);
            }
        }
    }
    if (bytes.count() == 0) return nullptr;
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    if (CError* error = qrvReadPresetBankList(reader, m_userBanks))
    {
        // Kept aside so that the next save, which replaces the record, loses nothing for good.
        if (m_damagedRecord.count() == 0) m_damagedRecord = std::move(bytes);
        return wrapError(error, __LINE__);
    }
    if (CError* error = refresh()) return wrapError(error, __LINE__);
    return nullptr;
}

bool CPresetManager::saveSharedBanks()
{
    if (m_storeName.isEmpty()) return true;
    CAppData* data = store();
    if (data == nullptr) return false;
    CWriteSeqBuffer buffer;
    CArray<uint8_t> bytes;
    CError* error = qrvWritePresetBankList(buffer, m_userBanks);
    if (error == nullptr && !buffer.copyTo(bytes))
        error = qrvMakeError(nullptr, kPresetManagerSource, __LINE__, getFullName(),
                             CString("@qrvstr_CPresetManager_OutOfMemory Out of memory."));
    bool written = false;
    if (error != nullptr)
        qrvLogAndFreeError(wrapError(error, __LINE__));
    else
    {
        if (m_damagedRecord.count() > 0 && data->setData(qrvStringConcatC(m_storeName, ".damaged"),
                                                         m_damagedRecord, this, kPresetBankListRecordId))
            m_damagedRecord = CArray<uint8_t>();
        written = data->setData(m_storeName, bytes, this, kPresetBankListRecordId);
        if (!written)
            qrvLogAndFreeError(
                qrvMakeError(nullptr, kPresetManagerSource, __LINE__, getFullName(),
                             CString("@qrvstr_CPresetManager_saveSharedBanks_WriteError The user "
                                     "banks could not be stored.")));
    }
    // The lists show what is stored: after a failure the banks go back to the record.
    if (!written)
    {
        CArray<uint8_t> stored;
        data->getData(m_storeName, stored, kPresetBankListRecordId, true);
        if (stored.count() == 0)
        {
            m_userBanks.clear();
            qrvLogAndFreeError(refresh());
        }
        else
            qrvLogAndFreeError(loadSharedBanks(true));
    }
    return written;
}

CError* CPresetManager::onSharedBanksUpdate()
{
    qrvLogAndFreeError(loadSharedBanks(false));
    return nullptr;
}

CError* CPresetManager::onPresetUpdate()
{
    if (CError* error = refresh()) return wrapError(error, __LINE__);
    return nullptr;
}

void CPresetManager::storeSelection()
{
    CAppData* local = qrvAppDataLocal();
    if (local == nullptr) return;
    const CString text = qrvStringConcat(qrvStringConcatC(qrvStringFromInt(bankRow()), " "),
                                         qrvStringFromInt(selectedPresetRow()));
    qrvAppDataSetString(local, CString("preset-manager-selection"), text, this);
}

CError* CPresetManager::restoreSelection()
{
    CAppData* local = qrvAppDataLocal();
    if (local == nullptr || m_bankList == nullptr) return nullptr;
    CStringList parts;
    qrvStringSplit(qrvAppDataGetString(local, CString("preset-manager-selection"), CString()), parts, ' ',
                   true, true);
    if (parts.count() != 2) return nullptr;
    const int32_t b = qrvStringToInt(*parts[0], 0);
    const int32_t p = qrvStringToInt(*parts[1], 0);
    if (b < 0 || b >= rowCount(m_bankList) || p < 0) return nullptr;
    selectSilently(m_bankList, b, true);
    m_pendingPresetRow = p;
    if (CError* error = refresh()) return wrapError(error, __LINE__);
    return nullptr;
}

// ---- Registry listener ----------------------------------------------------------------------------

void CPresetManager::onRegistryUpdate(bool factoryList, const CString& registryId,
                                      const CStringList& presetNames, uint32_t currentIndex)
{
    m_registryId = registryId;
    CStringList& target = factoryList ? m_factoryNames : m_sessionNames;
    qrvStringListClear(target);
    for (const CString* name : presetNames)
        qrvStringListAdd(target, *name);
    if (!factoryList) m_currentProgram = int32_t(currentIndex);
    qrvLogAndFreeError(refresh());
}

uint32_t CPresetManager::newRequest(CPresetManagerRequest*& request)
{
    const uint32_t tag = uint32_t(++m_requestCounter);
    auto* node = m_requests.findOrInsert(tag);
    request = node != nullptr ? &node->value : nullptr;
    if (request != nullptr) *request = CPresetManagerRequest();
    return tag;
}

CError* CPresetManager::onPresetData(uint32_t requestToken, CAudioPreset& preset)
{
    auto* node = m_requests.find(requestToken);
    if (node == nullptr) return nullptr;
    const CPresetManagerRequest request = node->value;
    m_requests.remove(node);

    if (request.add)
    {
        if (request.userBank < 0 || request.userBank >= m_userBanks.count()) return nullptr;
        CAudioPresetBank& bank = *m_userBanks[request.userBank];
        const int32_t k = selectedPresetRow();
        const bool inRange = k >= 0 && k < bank.count();
        int32_t row = bank.count();
        CAudioPreset* target = nullptr;
        bool added = true;
        if (request.insert && inRange)
        {
            row = k;
            target = qrvNew<CAudioPreset>();
            if (!insertOwned(bank.presets, row, target)) return nullptr;
        }
        else if (request.replace && inRange)
        {
            row = k;
            target = bank.at(k);
            added = false;
        }
        else if ((target = bank.addPreset()) == nullptr)
            return nullptr;
        CString name;
        if (!added)
            name = qrvStringConcat(qrvStringConcatC(m_registryId, ":"), displayText(target->name));
        else
        {
            CString d = displayText(preset.name);
            if (d.isEmpty()) d = getAttrString("defpresetname");
            name = qrvStringConcat(qrvStringConcatC(m_registryId, ":"), d);
        }
        *target = preset;
        target->name = name;
        saveSharedBanks();
        selectSilently(m_presetList, row, added);
        if (added) m_presetRenamePending = 1;
        return nullptr;
    }
    CArray<uint8_t> bytes;
    if (CError* error = serialize(&preset, nullptr, bytes))
    {
        qrvLogAndFreeError(wrapError(error, __LINE__));
        return nullptr;
    }
    if (request.savePresetFile) return writeFile(request.filePath, false, bytes);
    if (request.storeDefault) storeDefaultPreset(preset);
    return nullptr;
}

CError* CPresetManager::onBankData(uint32_t requestToken, CAudioPresetBank& bank)
{
    auto* node = m_requests.find(requestToken);
    if (node == nullptr) return nullptr;
    const CPresetManagerRequest request = node->value;
    m_requests.remove(node);
    if (!request.saveBankFile) return nullptr;
    CArray<uint8_t> bytes;
    if (CError* error = serialize(nullptr, &bank, bytes))
    {
        qrvLogAndFreeError(wrapError(error, __LINE__));
        return nullptr;
    }
    return writeFile(request.filePath, true, bytes);
}

void CPresetManager::storeDefaultPreset(const CAudioPreset& preset)
{
    CArray<uint8_t> bytes;
    if (CError* error = serialize(&preset, nullptr, bytes))
    {
        // Nothing half-written goes to the store.
        qrvLogAndFreeError(wrapError(error, __LINE__));
        return;
    }
    CAppData* data = store();
    if (data == nullptr || !data->setData(CString("default-preset"), bytes, this, kPresetRecordId))
        qrvLogAndFreeError(
            qrvMakeError(nullptr, kPresetManagerSource, __LINE__, getFullName(),
                         CString("@qrvstr_CPresetManager_storeDefaultPreset_WriteError The default "
                                 "preset could not be stored.")));
}

// ---- Bank handlers --------------------------------------------------------------------------------

CError* CPresetManager::onBankAdd(CAttrMap& arguments)
{
    if (m_bankList == nullptr) return nullptr;
    auto* bank = qrvNew<CAudioPresetBank>();
    if (bank == nullptr) return nullptr;
    bank->name = getAttrString("defbankname");
    int32_t index = m_userBanks.count();
    if (argBool(arguments, "is-insert"))
    {
        const int32_t b = bankRow();
        index = (b > kFirstUserRow ? b : kFirstUserRow) - kFirstUserRow;
        if (index > m_userBanks.count()) index = m_userBanks.count();
    }
    if (!insertOwned(m_userBanks, index, bank)) return nullptr;
    if (!saveSharedBanks()) return nullptr;
    selectSilently(m_bankList, index + kFirstUserRow, true);
    m_bankRenamePending = 1;
    return nullptr;
}

CError* CPresetManager::onBankDelete()
{
    const int32_t i = bankRow() - kFirstUserRow;
    if (m_bankList == nullptr || i < 0 || i >= m_userBanks.count()) return nullptr;
    m_userBanks.removeAt(i);
    saveSharedBanks();
    return nullptr;
}

CError* CPresetManager::onBankRename()
{
    const int32_t i = bankRow() - kFirstUserRow;
    if (m_bankList == nullptr || i < 0 || i >= m_userBanks.count()) return nullptr;
    m_userBanks[i]->name = rowText(m_bankList, bankRow());
    saveSharedBanks();
    return nullptr;
}

CError* CPresetManager::onBankCanRename()
{
    if (m_bankList == nullptr || bankRow() < kFirstUserRow) return nullptr;
    if (CError* error = m_bankList->requestEditbox(-1, false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CPresetManager::onBankSort()
{
    const int32_t i = userIndex();
    if (!isUserBankShown() || i < 0 || i >= m_userBanks.count()) return nullptr;
    CAudioPresetBank sorted;
    CAudioPresetBank::sortPresets(*m_userBanks[i], sorted);
    m_userBanks[i]->name = sorted.name;
    CAudioPresetBank::copyPresets(*m_userBanks[i], sorted);
    saveSharedBanks();
    return nullptr;
}

// ---- Preset handlers ------------------------------------------------------------------------------

CError* CPresetManager::onPresetActivate()
{
    const int32_t k = selectedPresetRow();
    CAudioInterfaceClient* c = isRegistered() && k >= 0 ? client() : nullptr;
    if (c == nullptr) return nullptr;
    const int32_t b = bankRow();
    if (m_bankList != nullptr && b == kBankRowFactory)
        c->activateFactoryPreset(m_registryListenerId, k);
    else if (m_bankList != nullptr && b == kBankRowSession)
        c->setCurrentProgram(m_registryListenerId, k);
    else if (isUserBankShown())
    {
        const int32_t i = userIndex();
        if (i < 0 || i >= m_userBanks.count()) return nullptr;
        if (const CAudioPreset* preset = m_userBanks[i]->at(k))
            c->activatePreset(m_registryListenerId, *preset, uint32_t(group()));
    }
    return nullptr;
}

CError* CPresetManager::onPresetAdd(CAttrMap& arguments)
{
    return capturePreset(argBool(arguments, "is-insert"), false);
}

CError* CPresetManager::onPresetReplace()
{
    return capturePreset(false, true);
}

CError* CPresetManager::capturePreset(bool insert, bool replace)
{
    if (!isRegistered() || m_registryId.isEmpty() || !isUserBankShown()) return nullptr;
    CAudioInterfaceClient* c = client();
    if (c == nullptr) return nullptr;
    if (m_userBanks.count() == 0 && m_userBanks.addNew() == nullptr) return nullptr;
    const int32_t i = userIndex();
    if (i < 0 || i >= m_userBanks.count()) return nullptr;
    CPresetManagerRequest* request = nullptr;
    const uint32_t tag = newRequest(request);
    if (request == nullptr) return nullptr;
    request->add = 1;
    request->userBank = i;
    request->insert = insert ? 1 : 0;
    request->replace = replace ? 1 : 0;
    c->requestPreset(m_registryListenerId, tag, false, -1, uint32_t(group()));
    return nullptr;
}

CError* CPresetManager::onPresetDelete()
{
    if (!isUserBankShown()) return nullptr;
    const int32_t i = userIndex();
    const int32_t k = selectedPresetRow();
    if (i < 0 || i >= m_userBanks.count() || k < 0 || k >= m_userBanks[i]->count()) return nullptr;
    m_userBanks[i]->presets.removeAt(k);
    saveSharedBanks();
    if (m_bankList != nullptr)
        if (CError* error = m_bankList->validateSelection(true)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CPresetManager::onPresetRename(CAttrMap& arguments)
{
    const int32_t k = argIntText(arguments, "paragraph-index", -1);
    if (k < 0) return nullptr;
    const int32_t b = bankRow();
    if (m_bankList != nullptr && b == kBankRowSession)
    {
        if (isRegistered())
            if (CAudioInterfaceClient* c = client())
                c->renamePreset(m_registryListenerId, k, rowText(m_presetList, k));
        return nullptr;
    }
    if (!isUserBankShown()) return nullptr;
    const int32_t i = userIndex();
    if (i < 0 || i >= m_userBanks.count() || k >= m_userBanks[i]->count()) return nullptr;
    CAudioPreset* preset = m_userBanks[i]->at(k);
    CString before;
    CString after;
    qrvStringSplitAtColon(preset->name, before, after);
    preset->name = qrvStringConcat(qrvStringConcatC(before, ":"), rowText(m_presetList, k));
    saveSharedBanks();
    return nullptr;
}

CError* CPresetManager::onPresetCanRename()
{
    if (m_bankList != nullptr && bankRow() == kBankRowFactory) return nullptr;
    if (CError* error = m_presetList->requestEditbox(-1, false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CPresetManager::onPresetSetDefault()
{
    const int32_t k = selectedPresetRow();
    if (k < 0) return nullptr;
    const int32_t b = bankRow();
    if (m_bankList != nullptr && b < kFirstUserRow)
    {
        CAudioInterfaceClient* c = isRegistered() ? client() : nullptr;
        if (c == nullptr) return nullptr;
        CPresetManagerRequest* request = nullptr;
        const uint32_t tag = newRequest(request);
        if (request == nullptr) return nullptr;
        request->storeDefault = 1;
        c->requestPreset(m_registryListenerId, tag, b == kBankRowFactory, k, 0xFFFFFFFFu);
        return nullptr;
    }
    const int32_t i = userIndex();
    if (i < 0 || i >= m_userBanks.count()) return nullptr;
    if (const CAudioPreset* preset = m_userBanks[i]->at(k)) storeDefaultPreset(*preset);
    return nullptr;
}

// ---- Files ----------------------------------------------------------------------------------------

CError* CPresetManager::runCommand(const char* name)
{
    return CViewBaseState::runCommand(CString(name), nullptr);
}

CError* CPresetManager::openDialog(bool save, bool bank, const CString& defaultName)
{
    CFileDialogParams params;
    params.mode = save ? CFileDialogParams::kSave : CFileDialogParams::kOpen;
    params.defaultFileName = defaultName;
    if (auto* node = params.extensionMap.findOrInsert(CString(bank ? "cbf" : "cpf")))
        node->value = CString(bank ? "Compressed bank files" : "Compressed preset files");
    params.completionEventName = CString(bank ? (save ? "on-bank-save" : "on-bank-load")
                                              : (save ? "on-preset-save" : "on-preset-load"));
    params.lastPathRecordName = CString(bank ? "defpath-bank" : "defpath-preset");
    if (CError* error = qrvFileDialog().open(this, params)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CPresetManager::onBankLoad()
{
    return openDialog(false, true, CString());
}

CError* CPresetManager::onBankSave()
{
    if (m_bankList == nullptr) return nullptr;
    return openDialog(true, true,
                      qrvStringConcat(getAttrString("filename-prefix"), rowText(m_bankList, bankRow())));
}

CError* CPresetManager::onPresetLoad()
{
    return openDialog(false, false, CString());
}

CError* CPresetManager::onPresetSave()
{
    return openDialog(
        true, false,
        qrvStringConcat(getAttrString("filename-prefix"), rowText(m_presetList, selectedPresetRow())));
}

bool CPresetManager::checkPresetId(CAudioPreset& preset)
{
    CString prefix;
    CString rest;
    qrvStringSplitAtColon(preset.name, prefix, rest);
    const CString& compat = getAttrString("preset-id-compat");
    if (!compat.isEmpty() && prefix == compat)
    {
        preset.name = qrvStringConcat(qrvStringConcatC(m_registryId, ":"), rest);
        return true;
    }
    return !m_registryId.isEmpty() && prefix == m_registryId;
}

CError* CPresetManager::writeFile(const CString& path, bool bank, const CArray<uint8_t>& bytes)
{
    const uint32_t id = bank ? kPresetBankRecordId : kPresetRecordId;
    CError* error = qrvReplaceFile(path, [&bytes, id](CFileWriter& writer)
                                   { return writer.writeCompressedData(bytes, id); });
    if (error == nullptr) return nullptr;
    qrvFreeError(error);
    return runCommand(bank ? "error-bank-save" : "error-preset-save");
}

CError* CPresetManager::onPerformBankLoad(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    const CString path = qrvStringConcat(argText(arguments, "path"), fileName);
    int32_t j = m_bankList != nullptr ? bankRow() - kFirstUserRow : 0;
    if (j > m_userBanks.count() - 1) j = m_userBanks.count() - 1;
    if (j < -1) j = -1;
    auto* loaded = qrvNew<CAudioPresetBank>();
    if (loaded == nullptr) return nullptr;
    bool ok = true;
    if (CError* error = loaded->loadFile(path))
    {
        qrvFreeError(error);
        ok = false;
    }
    for (int32_t i = 0; ok && i < loaded->count(); ++i)
        ok = checkPresetId(*loaded->at(i));
    if (!ok)
    {
        qrvDelete(loaded);
        return runCommand("error-bank-load");
    }
    if (!insertOwned(m_userBanks, j + 1, loaded)) return nullptr;
    saveSharedBanks();
    if (m_bankList != nullptr) selectSilently(m_bankList, j + 1 + kFirstUserRow, true);
    return nullptr;
}

CError* CPresetManager::onPerformBankSave(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    const CString path = qrvStringConcat(argText(arguments, "path"), fileName);
    const int32_t i = m_bankList != nullptr ? bankRow() - kFirstUserRow : 0;
    if (i == -2 || i == -1)
    {
        CAudioInterfaceClient* c = isRegistered() ? client() : nullptr;
        if (c == nullptr) return nullptr;
        CPresetManagerRequest* request = nullptr;
        const uint32_t tag = newRequest(request);
        if (request == nullptr) return nullptr;
        request->saveBankFile = 1;
        request->filePath = path;
        c->requestBank(m_registryListenerId, tag, i == -1);
        return nullptr;
    }
    if (i < 0 || i >= m_userBanks.count()) return nullptr;
    CArray<uint8_t> bytes;
    if (CError* error = serialize(nullptr, m_userBanks[i], bytes))
    {
        qrvLogAndFreeError(wrapError(error, __LINE__));
        return runCommand("error-bank-save");
    }
    return writeFile(path, true, bytes);
}

CError* CPresetManager::onPerformPresetLoad(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    const CString path = qrvStringConcat(argText(arguments, "path"), fileName);
    CAudioPreset loaded;
    if (CError* error = loaded.loadFile(path))
    {
        qrvFreeError(error);
        return runCommand("error-preset-load");
    }
    if (!checkPresetId(loaded)) return runCommand("error-preset-load");
    const int32_t i = m_bankList != nullptr ? bankRow() - kFirstUserRow : 0;
    if (i == -2)
    {
        CAudioInterfaceClient* c = isRegistered() ? client() : nullptr;
        if (c != nullptr && !c->activatePreset(m_registryListenerId, loaded, 0xFFFFFFFFu))
            return runCommand("error-preset-type");
        return nullptr;
    }
    if (i < 0 || i >= m_userBanks.count()) return nullptr;
    CAudioPresetBank& bank = *m_userBanks[i];
    int32_t k = selectedPresetRow();
    if (k < -1 || rowCount(m_presetList) == 0) k = -1;
    if (k >= bank.count()) return nullptr;
    auto* preset = qrvNew<CAudioPreset>(loaded);
    if (!insertOwned(bank.presets, k + 1, preset)) return nullptr;
    saveSharedBanks();
    selectSilently(m_presetList, k + 1, true);
    return nullptr;
}

CError* CPresetManager::onPerformPresetSave(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    const CString path = qrvStringConcat(argText(arguments, "path"), fileName);
    const int32_t k = selectedPresetRow();
    if (k < 0) return nullptr;
    const int32_t i = m_bankList != nullptr ? bankRow() - kFirstUserRow : 0;
    if (i < 0)
    {
        CAudioInterfaceClient* c = isRegistered() ? client() : nullptr;
        if (c == nullptr) return nullptr;
        CPresetManagerRequest* request = nullptr;
        const uint32_t tag = newRequest(request);
        if (request == nullptr) return nullptr;
        request->savePresetFile = 1;
        request->filePath = path;
        c->requestPreset(m_registryListenerId, tag, i == -1, k, 0xFFFFFFFFu);
        return nullptr;
    }
    if (i >= m_userBanks.count() || k >= m_userBanks[i]->count()) return nullptr;
    CArray<uint8_t> bytes;
    if (CError* error = serialize(m_userBanks[i]->at(k), nullptr, bytes))
    {
        qrvLogAndFreeError(wrapError(error, __LINE__));
        return runCommand("error-preset-save");
    }
    return writeFile(path, false, bytes);
}

} // namespace qrv
