/*
 * Offers presets from two sources as a list: names the parameter registry hands to
 * onRegistryUpdate, and bank records that loadBanks reads from a store. Both end in
 * notifyListUpdated, after which listeners can ask getListItems again. Store notices first pass
 * through the event bridge, as they may arrive on another thread. Activation turns a list id and
 * index back into a preset, so its numbering has to match that of getListItems, and it does
 * nothing until a registry listener id exists.
 */
#include "UI/CDynListPresets.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioPreset.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CMemoryReader.h"
#include "UI/CPresetBankList.h"
#include "UI/CommandArgs.h"

namespace qrv
{

namespace
{

const char* const kDynListPresetsSource = "Sources/UI/CDynListPresets";
const char* const kRuleLine = "[IMG=is.button#HR:Action]";
// Ids of the two-level list.
constexpr int32_t kSessionList = 1;
constexpr int32_t kFactoryList = 2;
// Shared bank k has list id 3 + k. Activation counts banks from the list id less one, so there the
// same bank is 2 + k.
constexpr int32_t kFirstBankList = 3;

CError* activateThunk(CObject* object, CAttrMap& arguments)
{
    // The cast holds because classSetup enters this function only in the record of this class.
    if (CError* e = static_cast<CDynListPresets*>(object)->onActivatePreset(arguments))
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

CError* banksThunk(CObject* object)
{
    if (CError* e = static_cast<CDynListPresets*>(object)->onSharedBanksUpdate())
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, object->getFullName(), qrvEmptyString);
    return nullptr;
}

} // namespace

void CDynListPresetsListListener::onUpdate(const SUpdateRecord*)
{
    if (owner == nullptr) return;
    CAttrMap arguments;
    owner->sendBridgeEvent(ownerName, CString("shared-banks-update"), arguments);
}

CDynListPresets::CDynListPresets()
{
    sharedListener.owner = this;
    userListener.owner = this;
}

CDynListPresets::~CDynListPresets()
{
    sharedListener.setNotifier(nullptr, 0);
    userListener.setNotifier(nullptr, 0);
}

CObject* CDynListPresets::create()
{
    return qrvCreateObject<CDynListPresets>();
}

void CDynListPresets::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("activate-preset")))
    {
        // Just one of the two handler pointers is set, in step with takesArguments; this event
        // needs its arguments for the list id and index.
        entry->handler = nullptr;
        entry->handlerArgs = activateThunk;
        entry->takesArguments = 1;
    }
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("shared-banks-update")))
    {
        entry->handler = banksThunk;
        entry->handlerArgs = nullptr;
        entry->takesArguments = 0;
    }
}

CAppData* CDynListPresets::store() const
{
    // isGlobalData is read in init, so the listeners and loadBanks may use the store only after
    // that.
    return isGlobalData ? static_cast<CAppData*>(qrvAppDataGlobal())
                        : static_cast<CAppData*>(qrvAppDataLocal());
}

CError* CDynListPresets::init()
{
    if (CError* e = CObject::init())
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, getFullName(), qrvEmptyString);
    interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    interfaceClient.reportMissing = true;
    isCheckRoutingCompatibility = getAttrBool("is-check-routing-compatibility");
    isGlobalData = getAttrBool("is-global-data");
    isMidSide = getAttrBool("is-mid-side");
    isSidechain = getAttrBool("is-sidechain");
    isShowBanks = getAttrBool("is-show-banks");
    return nullptr;
}

void CDynListPresets::attachListener(CDynListPresetsListListener& listener, const CString& name)
{
    // The name has to be in place before the notifier is set, since onUpdate may run on another
    // thread from then on.
    listener.ownerName = getFullName();
    listener.setNotifier(store(), qrvAppDataNameKey(name));
}

CError* CDynListPresets::initChilds()
{
    if (CError* e = CObject::initChilds())
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, getFullName(), qrvEmptyString);
    const CString& registry = getAttrString("param-registry");
    if (!registry.isEmpty())
    {
        // Without a client there is nothing to register with: the list then acts as without a registry.
        if (CAudioInterfaceClient* client = interfaceClient.find())
        {
            uint32_t id = 0;
            client->addRegistryListener(registry, this, id);
            // From here on any value but -1 means registered, which the session and factory lists,
            // activation and release all test.
            listenerId = int32_t(id);
        }
    }
    storeName = getAttrString("store-name");
    if (!storeName.isEmpty()) attachListener(sharedListener, storeName);
    // With banks shown, storeNameUser stays empty, and loadBanks then returns at once for the user
    // banks.
    if (!isShowBanks)
    {
        storeNameUser = getAttrString("store-name-user");
        if (!storeNameUser.isEmpty()) attachListener(userListener, storeNameUser);
    }
    // The first load follows the attaching of the listeners, so a record written in between still
    // causes a notice.
    if (CError* e = onSharedBanksUpdate())
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

void CDynListPresets::release()
{
    sharedListener.setNotifier(nullptr, 0);
    if (!storeNameUser.isEmpty()) userListener.setNotifier(nullptr, 0);
    // The client is needed to take back the registration, so interfaceClient is cleared only
    // afterwards. Resetting the id keeps a second call from removing it twice.
    if (listenerId != -1)
    {
        if (CAudioInterfaceClient* client = interfaceClient.find())
            client->removeRegistryListener(uint32_t(listenerId));
        listenerId = -1;
    }
    interfaceClient.clear();
    CObject::release();
}

void CDynListPresets::onRegistryUpdate(bool factoryList, const CString&, const CStringList& presetNames,
                                       uint32_t currentIndex)
{
    // The current index belongs to the session list; a factory update leaves it as it was.
    if (factoryList)
        qrvStringListAssign(factoryPresetNames, presetNames);
    else
    {
        qrvStringListAssign(sessionPresetNames, presetNames);
        currentPresetIndex = int32_t(currentIndex);
    }
    // The callback returns nothing, so an error can only be logged and freed here.
    if (CError* e = notifyListUpdated())
    {
        qrvLogError(e);
        qrvFreeError(e);
    }
}

int32_t CDynListPresets::getSelectedIndex(int32_t listId)
{
    return isShowBanks && listId == kSessionList ? currentPresetIndex : -1;
}

int32_t CDynListPresets::getSubListId(int32_t listId, int32_t item)
{
    if (listId == kDynListRoot) return 0;
    // Item 0 opens list 1 (session), item 1 list 2 (factory) and item 2 list 3, the first shared
    // bank.
    if (listId == 0 && isShowBanks) return item + 1;
    return -1;
}

CString CDynListPresets::getPresetTitle(const CString& name)
{
    CString before;
    CString after;
    qrvStringSplitAtColon(name, before, after);
    return after;
}

void CDynListPresets::addPresetItems(int32_t listId, const CAudioPresetBank& bank, CStringList& items)
{
    for (const CAudioPreset* preset : bank.presets)
    {
        CString title = getPresetTitle(preset->name);
        if (isCheckRoutingCompatibility &&
            !CAudioParamRegistry::isPresetRoutingCompatible(preset->states, isMidSide, isSidechain))
        {
            // items.count() is the index the title is about to take, so this has to run before the
            // title is added. In the flat list it thereby also counts the shared presets and the
            // rule line.
            if (SDynListItem* cached = cacheItem(listId, items.count())) cached->unavailable = true;
            title = qrvStringConcat(CString("(n/a) "), title);
        }
        qrvStringListAdd(items, title);
    }
}

CError* CDynListPresets::getListItems(int32_t listId, CStringList& items)
{
    if (!isShowBanks)
    {
        if (listId != 0) return nullptr;
        if (sharedBanks.count() > 0) addPresetItems(listId, *sharedBanks[0], items);
        // The rule line appears only when user presets follow. It takes an index of its own, which
        // presetToActivate has to skip.
        if (!storeNameUser.isEmpty() && userBanks.count() > 0 && userBanks[0]->count() > 0)
        {
            qrvStringListAdd(items, CString(kRuleLine));
            addPresetItems(listId, *userBanks[0], items);
        }
        return nullptr;
    }
    if (listId == 0)
    {
        // The order is fixed by the list ids: getSubListId opens id item + 1, so another fixed row
        // here would shift every shared bank.
        qrvStringListAdd(items, CString("Session Bank"));
        qrvStringListAdd(items, CString("Factory ROM"));
        for (const CAudioPresetBank* bank : sharedBanks)
            qrvStringListAdd(items, bank->name);
        return nullptr;
    }
    if (listId == kSessionList || listId == kFactoryList)
    {
        // Names come only from the registry, so without a registration both lists stay empty.
        if (listenerId == -1) return nullptr;
        for (const CString* name : listId == kSessionList ? sessionPresetNames : factoryPresetNames)
            qrvStringListAdd(items, getPresetTitle(*name));
        return nullptr;
    }
    if (listId < kFirstBankList) return nullptr;
    const int32_t bank = listId - kFirstBankList;
    // A view may still hold the id of a bank that a reload has removed. It gets a single
    // unavailable row instead of an error: with two shared banks, ids 3 and 4 are valid and 5 ends
    // here.
    if (bank >= sharedBanks.count())
    {
        qrvStringListClear(items);
        qrvStringListAdd(items,
                         qrvStringConcat(CString("Invalid list identifier "), qrvStringFromInt(listId)));
        if (SDynListItem* cached = cacheItem(listId, 0)) cached->unavailable = true;
        return nullptr;
    }
    addPresetItems(listId, *sharedBanks[bank], items);
    return nullptr;
}

CError* CDynListPresets::loadBanks(const CString& name, CObjArray<CAudioPresetBank>& banks)
{
    // This and the following early returns leave the banks alone and announce nothing.
    if (name.isEmpty()) return nullptr;
    CAppData* data = store();
    if (data == nullptr) return nullptr;
    CArray<uint8_t> bytes;
    data->getData(name, bytes, kPresetBankListRecordId, false);
    if (bytes.count() == 0) return nullptr;
    // Another instance may have written the record: it is read whole into new banks first, so that a
    // damaged record leaves the banks shown and activated as they were.
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    CObjArray<CAudioPresetBank> fresh;
    if (CError* e = qrvReadPresetBankList(reader, fresh))
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, getFullName(), qrvEmptyString);
    // The new banks are in place before the announcement, so that a listener that reads the list
    // at once sees them.
    banks = std::move(fresh);
    if (CError* e = notifyListUpdated())
        return qrvMakeError(e, kDynListPresetsSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CDynListPresets::onSharedBanksUpdate()
{
    // Each record is handled on its own: a damaged shared record is logged and the user banks
    // still load. As null is returned in any case, a bad record does not make initChilds fail.
    for (auto [name, banks] :
         {std::pair<const CString*, CObjArray<CAudioPresetBank>*>{&storeName, &sharedBanks},
          {&storeNameUser, &userBanks}})
    {
        if (CError* e = loadBanks(*name, *banks))
        {
            qrvLogError(e);
            qrvFreeError(e);
        }
    }
    return nullptr;
}

const CAudioPreset* CDynListPresets::presetToActivate(int32_t bank, int32_t index) const
{
    // Without a shared bank nothing is found, not even in a user bank.
    if (sharedBanks.count() == 0) return nullptr;
    if (isShowBanks)
        return bank >= 2 && bank < 2 + sharedBanks.count() ? sharedBanks[bank - 2]->at(index) : nullptr;
    if (index < 0) return nullptr;
    // With m = 5, indices 0 to 4 are shared presets, 5 is the rule line and 6 is user preset 0.
    // For the rule line at() is asked for -1, so this relies on it giving null there.
    const int32_t m = sharedBanks[0]->count();
    if (index < m) return sharedBanks[0]->at(index);
    // The rule line sits between the two banks and activates nothing.
    return userBanks.count() > 0 ? userBanks[0]->at(index - m - 1) : nullptr;
}

CError* CDynListPresets::onActivatePreset(CAttrMap& arguments)
{
    if (listenerId == -1) return nullptr;
    CAudioInterfaceClient* client = interfaceClient.find();
    if (client == nullptr) return nullptr;
    // List id 1 becomes bank 0 (session), 2 becomes 1 (factory) and 3 becomes 2, the first shared
    // bank. A missing "list-id" gives -1, which matches no bank when banks are shown; the flat
    // list uses -1 throughout.
    const int32_t bank = isShowBanks ? argInt(arguments, "list-id", 0) - 1 : -1;
    const int32_t index = argInt(arguments, "index", 0);
    if (bank == 0)
    {
        // Session and factory presets are known here by name only, so the client gets the index;
        // presets from bank records are passed whole.
        client->setCurrentProgram(uint32_t(listenerId), index);
        return nullptr;
    }
    if (bank == 1)
    {
        client->activateFactoryPreset(uint32_t(listenerId), index);
        return nullptr;
    }
    const CAudioPreset* preset = presetToActivate(bank, index);
    if (preset != nullptr) client->activatePreset(uint32_t(listenerId), *preset, kPresetAllGroups);
    return nullptr;
}

} // namespace qrv
