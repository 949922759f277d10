/*
 * Offers presets through a button whose caption follows a title parameter. Bank records from the
 * app data store become two parallel tables, banks and display names, one pair each for shared and
 * user; a picked row comes back as a list name plus an index into that list's first bank. Stepping
 * builds the same pair, so both routes lead to onPopupResult, which hands the preset to the audio
 * client. Saving a file takes two stages, a tagged request and the later answer in onPresetData.
 * init must precede initChilds, since it picks the store and attaches the client.
 */
#include "UI/Controls/CQuickPresetSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"
#include "Other/CParamInterfaceClient.h"
#include "UI/CFileDialog.h"
#include "UI/CParamBridge.h"
#include "UI/CPresetBankList.h"
#include "UI/CUIParam.h"
#include "UI/CommandArgs.h"
#include "UI/Controls/CInstancePresetSelector.h"

namespace qrv
{

namespace
{

const char* const kQuickPresetSelectorSource = "Sources/UI/Controls/CQuickPresetSelector";

// Makes a plain function out of a member function so that classSetup can register it. Op is a
// template argument, so each handler has its own instance. A virtual member called this way still
// dispatches, so a subclass override runs without being registered again.
template <CError* (CQuickPresetSelector::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CQuickPresetSelector*>(object)->*Op)())
        return qrvMakeError(error, kQuickPresetSelectorSource, __LINE__, object->getFullName(),
                            qrvEmptyString);
    return nullptr;
}

template <CError* (CQuickPresetSelector::*Op)(CAttrMap&)>
CError* eventArgsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CQuickPresetSelector*>(object)->*Op)(arguments))
        return qrvMakeError(error, kQuickPresetSelectorSource, __LINE__, object->getFullName(),
                            qrvEmptyString);
    return nullptr;
}

template <CError* (CQuickPresetSelector::*Op)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CQuickPresetSelector*>(object)->*Op)(value))
        return qrvMakeError(error, kQuickPresetSelectorSource, __LINE__, object->getFullName(),
                            qrvEmptyString);
    return nullptr;
}

/// Where a position of the combined list (shared, then user; no rule line) lives.
void setSelectedArgs(CAttrMap& arguments, int32_t position, int32_t sharedCount)
{
    // With 3 shared names, position 2 gives "preset-list" and 2, and position 3 gives
    // "preset-list-user" and 0. Nothing is subtracted for the rule line, unlike in getListAttrs,
    // because stepping counts presets and not popup rows.
    const bool shared = position < sharedCount;
    setArg(arguments, "selected-list",
           CAttrValue::ofString(CString(shared ? "preset-list" : "preset-list-user")));
    setArg(arguments, "selected-index",
           CAttrValue::ofString(qrvStringFromInt(shared ? position : position - sharedCount)));
}

} // namespace

// ---- Record listener and popup list ---------------------------------------------------------------

CQuickPresetSelectorListListener::~CQuickPresetSelectorListListener()
{
    // Cuts the link to the store while the object is still of this type, before the base part is
    // destroyed.
    setNotifier(nullptr, 0);
}

void CQuickPresetSelectorListListener::onUpdate(const SUpdateRecord*)
{
    // The selector's lists are not touched here, because this can run outside the main thread. The
    // record is ignored, so the event says that something changed but not which of the two bank
    // records.
    CQuickPresetSelector* owner = m_owner;
    if (owner == nullptr) return;
    CAttrMap arguments;
    owner->sendBridgeEvent(qrvEmptyString, CString("shared-banks-update"), arguments);
}

CError* CQuickPresetSelectorList::getListItems(int32_t listId, CStringList& items)
{
    // Cleared first, so that a list without a selector, as after release, reports no rows. The
    // selector's own getListItems appends without clearing and relies on this.
    qrvStringListClear(items);
    return selector != nullptr ? selector->getListItems(listId, items) : nullptr;
}

CError* CQuickPresetSelectorList::getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes)
{
    attributes.clear();
    return selector != nullptr ? selector->getListAttrs(listId, item, attributes) : nullptr;
}

// ---- Class ----------------------------------------------------------------------------------------

CQuickPresetSelector::CQuickPresetSelector()
    : m_listeners{CQuickPresetSelectorListListener(this), CQuickPresetSelectorListListener(this)}
{
}

CQuickPresetSelector::~CQuickPresetSelector()
{
    // Repeats what release does, for a selector destroyed without it: the store must not call into
    // members that are being torn down.
    for (auto& listener : m_listeners)
        listener.setNotifier(nullptr, 0);
    m_interfaceClient.clear();
}

CObject* CQuickPresetSelector::create()
{
    return qrvCreateView<CQuickPresetSelector>();
}

void CQuickPresetSelector::classSetup(CClassRecord* record)
{
    // The button's own entries go in first. Of those added here, the two "perform-" events take an
    // argument map because they receive the dialog's path and file name; "load-preset" and
    // "save-preset" merely open the dialog.
    CButton::classSetup(record);
    qrvClassSetAttr(record, "forced-title", attrThunk<&CQuickPresetSelector::attrForcedTitle>);
    qrvClassSetAttr(record, "forced-title-filter", attrThunk<&CQuickPresetSelector::attrForcedTitleFilter>);
    qrvClassSetEvent(record, "load-preset", eventThunk<&CQuickPresetSelector::onLoadPreset>);
    qrvClassSetEventArgs(record, "perform-load-preset",
                         eventArgsThunk<&CQuickPresetSelector::onPerformLoadPreset>);
    qrvClassSetEventArgs(record, "perform-save-preset",
                         eventArgsThunk<&CQuickPresetSelector::onPerformSavePreset>);
    qrvClassSetEvent(record, "save-preset", eventThunk<&CQuickPresetSelector::onSavePreset>);
    qrvClassSetEvent(record, "shared-banks-update", eventThunk<&CQuickPresetSelector::onSharedBanksUpdate>);
}

CError* CQuickPresetSelector::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, kQuickPresetSelectorSource, line, getFullName(), qrvEmptyString);
}

CAppData* CQuickPresetSelector::store() const
{
    // Reading and listening both go through here, so a listener is attached to the same store its
    // record is read from. The choice follows "is-global-data" as init read it; until then it is
    // the local store.
    return m_globalData ? static_cast<CAppData*>(qrvAppDataGlobal())
                        : static_cast<CAppData*>(qrvAppDataLocal());
}

CUIParam* CQuickPresetSelector::titleParam()
{
    // A null result makes titleText empty, turns picking and stepping into an error, and leaves
    // updateTitle with the forced title.
    return isActive ? registeredUIParam(m_titleId) : nullptr;
}

CString CQuickPresetSelector::titleText()
{
    CString text;
    if (CUIParam* param = titleParam()) param->getValueText(0, text, 0, -1, 0);
    return text;
}

// ---- Lifecycle ------------------------------------------------------------------------------------

CError* CQuickPresetSelector::init()
{
    if (CError* error = CButton::init()) return wrapError(error, __LINE__);
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    allowAbsent = true;
    m_titleId = registerUIParam(CString(".ui-param-title"), true);
    m_globalData = getAttrBool("is-global-data");
    const CString self = getFullName();
    // The file dialog reports back under the event name that openDialog gives it. These two lines
    // route that event to the "perform-" handlers, so the names here and in openDialog must stay
    // equal.
    listenObject(self, CString("on-load-preset"), CString("perform-load-preset"));
    listenObject(self, CString("on-save-preset"), CString("perform-save-preset"));

    // The popup's text view takes a list object as its source; the selector lends it its rows.
    CQuickPresetSelectorList* list = nullptr;
    if (CError* error = createOwnChild(&list, CString("preset-list"))) return wrapError(error, __LINE__);
    m_list = list;
    // The child answers row requests through this pointer; release clears it again.
    if (m_list != nullptr) m_list->selector = this;
    return nullptr;
}

CError* CQuickPresetSelector::initChilds()
{
    if (CError* error = CButton::initChilds()) return wrapError(error, __LINE__);
    const CString& registry = getAttrString("param-registry");
    // Without a registry or a client the id stays kNoRegistryListener, and onPopupResult then
    // ignores picks.
    if (!registry.isEmpty())
        if (CAudioInterfaceClient* client = m_interfaceClient.getChecked())
            client->addRegistryListener(registry, this, m_registryListenerId);

    const CString names[2] = {getAttrString("store-name"), getAttrString("store-name-user")};
    for (int32_t i = 0; i < 2; ++i)
    {
        // Both listeners are attached before the first load below, so a write that falls in
        // between still posts an update. A record without a name gets no listener, and
        // loadBankList skips it too.
        if (names[i].isEmpty()) continue;
        m_listeners[i].setOwner(this);
        m_listeners[i].setNotifier(store(), qrvAppDataNameKey(names[i]));
    }
    // Errors are logged and not returned, so one damaged record stops neither the other list nor
    // the setup of the view.
    for (int32_t i = 0; i < 2; ++i)
        qrvLogAndFreeError(loadBankList(names[i], EList(i), true));
    return nullptr;
}

void CQuickPresetSelector::release()
{
    // The store is silenced first, then the registry drops this object and the child loses its
    // pointer, all before CButton::release takes the view down. Resetting the id keeps a second
    // call from removing the listener twice.
    for (auto& listener : m_listeners)
        listener.setNotifier(nullptr, 0);
    if (m_registryListenerId != kNoRegistryListener)
        if (CAudioInterfaceClient* client = m_interfaceClient.find())
            client->removeRegistryListener(m_registryListenerId);
    m_registryListenerId = kNoRegistryListener;
    if (m_list != nullptr) m_list->selector = nullptr;
    m_list = nullptr;
    CButton::release();
}

// ---- Lists ----------------------------------------------------------------------------------------

CError* CQuickPresetSelector::loadBankList(const CString& storeName, EList list, bool reread)
{
    if (storeName.isEmpty()) return nullptr;
    CAppData* data = store();
    if (data == nullptr) return nullptr;
    CArray<uint8_t> bytes;
    data->getData(storeName, bytes, kPresetBankListRecordId, reread);
    if (bytes.count() == 0) return nullptr;
    // Any instance may have written the record: it is read whole into new banks, so that a damaged
    // one leaves the banks and the names on screen as they were, and the two always match.
    CMemoryReaderStatic reader(bytes.data(), bytes.count());
    CObjArray<CAudioPresetBank> fresh;
    if (CError* error = qrvReadPresetBankList(reader, fresh)) return wrapError(error, __LINE__);
    if (fresh.count() == 0) return nullptr;
    // Names must follow the banks at once, since a pick uses a row's place in m_names to address
    // m_banks. Past this point just the list notification can return an error, and by then the two
    // agree again.
    m_banks[list] = std::move(fresh);
    return rebuildPresetNames(list);
}

CError* CQuickPresetSelector::rebuildPresetNames(EList list)
{
    if (m_banks[list].count() == 0) return nullptr;
    CStringList& names = m_names[list];
    qrvStringListClear(names);
    // One name is added per preset, in bank order and with none skipped, so name i belongs to
    // preset i. onPopupResult depends on this when it indexes the bank; sorting or filtering here
    // would send the wrong preset.
    for (const CAudioPreset* preset : m_banks[list][0]->presets)
        qrvStringListAdd(names, qrvPresetDisplayName(preset->name));
    // There is no child before init makes it or after release; the names are still brought up to
    // date.
    if (m_list == nullptr) return nullptr;
    if (CError* error = m_list->notifyListUpdated()) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CQuickPresetSelector::getListItems(int32_t listId, CStringList& items)
{
    // With 3 shared and 2 user names, rows 0 to 2 are shared, row 3 is the rule line and rows 4
    // and 5 are user presets. Without user names the rule line is left out too, so the popup does
    // not end in one.
    if (listId != 0) return nullptr;
    for (const CString* name : m_names[kShared])
        qrvStringListAdd(items, *name);
    if (m_names[kUser].count() == 0) return nullptr;
    if (const CString* rule = qrvListMarks().ruleLine) qrvStringListAdd(items, *rule);
    for (const CString* name : m_names[kUser])
        qrvStringListAdd(items, *name);
    return nullptr;
}

CError* CQuickPresetSelector::getListAttrs(int32_t listId, int32_t item, CAttrMap& attributes)
{
    attributes.clear();
    if (listId != 0 || item < 0) return nullptr;
    // With 3 shared names, item 2 stays 2 in the shared list, and item 4 becomes 4 - 3 - 1 = 0,
    // the first user preset.
    const int32_t shared = m_names[kShared].count();
    const bool isShared = item < shared;
    setArg(attributes, "selected-list",
           CAttrValue::ofString(CString(isShared ? "preset-list" : "preset-list-user")));
    // The rule line sits between the two lists: it maps to user index -1, which selects nothing.
    setArg(attributes, "selected-index",
           CAttrValue::ofString(qrvStringFromInt(isShared ? item : item - shared - 1)));
    return nullptr;
}

CError* CQuickPresetSelector::onSharedBanksUpdate()
{
    const CString names[2] = {getAttrString("store-name"), getAttrString("store-name-user")};
    // The event does not name the changed record, so both are loaded; an unchanged one just yields
    // the same names again.
    for (int32_t i = 0; i < 2; ++i)
        qrvLogAndFreeError(loadBankList(names[i], EList(i), false));
    return nullptr;
}

// ---- Picking and stepping -------------------------------------------------------------------------

CError* CQuickPresetSelector::onPopupResult(CAttrMap& arguments)
{
    if (CError* error = CButton::onPopupResult(arguments)) return wrapError(error, __LINE__);
    CUIParam* title = titleParam();
    if (title == nullptr)
        return qrvMakeError(
            nullptr, kQuickPresetSelectorSource, __LINE__, getFullName(),
            CString("@qrvstr_CQuickPresetSelector_onPopupResult_NoParam No 'title' parameter."));
    // A list name other than "preset-list-user" selects the shared banks.
    const CObjArray<CAudioPresetBank>& banks =
        argText(arguments, "selected-list") == CString("preset-list-user") ? m_banks[kUser]
                                                                           : m_banks[kShared];
    if (m_registryListenerId == kNoRegistryListener || banks.count() == 0) return nullptr;
    bool ok = false;
    // Text that is no number and the rule line's -1 are dropped without an error. The upper bound
    // matters because the banks may have been reloaded with fewer presets since the popup was
    // filled.
    const int32_t index = qrvStringToInt(argText(arguments, "selected-index"), -1, &ok);
    if (!ok || index < 0 || index >= banks[0]->count()) return nullptr;
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (client == nullptr) return nullptr;
    CParamBridge* bridge = title->bridge();
    // An active title on a single-group bridge sends the preset to all groups; otherwise the
    // title's own group is passed.
    const uint32_t group = bridge != nullptr && title->isActive() && bridge->isSingleGroup()
                               ? kPresetAllGroups
                               : uint32_t(title->group());
    client->activatePreset(m_registryListenerId, *banks[0]->at(index), group);
    return nullptr;
}

CError* CQuickPresetSelector::stepSelection(int32_t step, bool combineChanges)
{
    CStringList combined;
    for (const CStringList* names : {&m_names[kShared], &m_names[kUser]})
        for (const CString* name : *names)
            qrvStringListAdd(combined, *name);
    const int32_t n = combined.count();
    if (titleParam() == nullptr)
        return qrvMakeError(
            nullptr, kQuickPresetSelectorSource, __LINE__, getFullName(),
            CString("@qrvstr_CQuickPresetSelector_selectNextItem_NoParam No 'title' parameter."));
    if (n == 0) return nullptr;
    const CString text = titleText();
    // The last position is kept as long as its name still equals the title, because names may
    // repeat. With rows A, B, B, C and position 2, a search from the start would find row 1 and
    // step to row 2 again; the kept position goes on to C. A title found nowhere counts as row 0.
    if (m_stepPosition < 0 || m_stepPosition >= n || *combined[m_stepPosition] != text)
    {
        m_stepPosition = 0;
        for (int32_t i = 0; i < n; ++i)
            if (*combined[i] == text)
            {
                m_stepPosition = i;
                break;
            }
    }
    m_stepPosition += step;
    // With 5 names, 4 + 1 = 5 becomes 0 and 0 - 1 = -1 becomes 4.
    if (m_stepPosition < 0) m_stepPosition = n - 1;
    if (m_stepPosition >= n) m_stepPosition = 0;

    CAttrMap result;
    setArg(result, "index", CAttrValue::ofInt(m_stepPosition));
    setArg(result, "combine-changes", CAttrValue::ofInt(combineChanges ? 1 : 0));
    setSelectedArgs(result, m_stepPosition, m_names[kShared].count());
    // Sent as if the row had been picked in the popup, so the bounds checks and the choice of
    // group are shared with onPopupResult.
    if (CError* error = runEvent(CString("popup-result"), result)) return wrapError(error, __LINE__);
    return nullptr;
}

// ---- Title ----------------------------------------------------------------------------------------

CError* CQuickPresetSelector::updateTitle()
{
    const CString forced = getAttrString("forced-title");
    const CString filter = getAttrString("forced-title-filter");
    CString shown = forced;
    if (titleParam() != nullptr)
    {
        // The forced title replaces the parameter's text just while that text matches the filter.
        // A text that does not match is shown as it is, and so is any text when no forced title is
        // set.
        const CString text = titleText();
        if (forced.isEmpty() || !qrvMatchWildcard(text, filter)) shown = text;
    }
    if (CError* error = setAttributeText(CString("title"), shown, true)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CQuickPresetSelector::attrForcedTitle(CAttrValue&)
{
    // The passed value is not used, because updateTitle reads both title attributes itself.
    return updateTitle();
}

CError* CQuickPresetSelector::attrForcedTitleFilter(CAttrValue&)
{
    return updateTitle();
}

CError* CQuickPresetSelector::onUIParamIdChanged(const SUIParamChange& change)
{
    if (CError* error = CButton::onUIParamIdChanged(change)) return wrapError(error, __LINE__);
    // The button sees every change first; the caption is rebuilt for the title parameter alone.
    if (int32_t(change.id) != m_titleId) return nullptr;
    if (CError* error = updateTitle()) return wrapError(error, __LINE__);
    return nullptr;
}

// ---- Files ----------------------------------------------------------------------------------------

CError* CQuickPresetSelector::openDialog(bool save)
{
    CFileDialogParams params;
    params.mode = save ? CFileDialogParams::kSave : CFileDialogParams::kOpen;
    // A save suggests the current title as the file name; an open suggests none.
    if (save) params.defaultFileName = titleText();
    if (auto* node = params.extensionMap.findOrInsert(getAttrString("preset-file-ext")))
        node->value = getAttrString("preset-file-descr");
    params.lastPathRecordName = getAttrString("preset-file-defpath");
    params.completionEventName = CString(save ? "on-save-preset" : "on-load-preset");
    if (CError* error = qrvFileDialog().open(this, params)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CQuickPresetSelector::onLoadPreset()
{
    return openDialog(false);
}

CError* CQuickPresetSelector::onSavePreset()
{
    return openDialog(true);
}

CError* CQuickPresetSelector::onPerformLoadPreset(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    // An empty name ends the load quietly. Path and name are joined below as they stand, so the
    // path has to bring its own trailing separator.
    if (fileName.isEmpty()) return nullptr;
    CAudioPreset preset;
    if (CError* error = preset.loadFile(qrvStringConcat(argText(arguments, "path"), fileName)))
        return wrapError(error, __LINE__);
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (client == nullptr) return nullptr;
    // A preset the client turns down is logged and does not count as an error, unlike a file that
    // cannot be read.
    if (!client->activatePreset(m_registryListenerId, preset, kPresetAllGroups))
        qrvLogWithContext("Error loading preset", getFullName());
    return nullptr;
}

CError* CQuickPresetSelector::onPerformSavePreset(CAttrMap& arguments)
{
    const CString fileName = argText(arguments, "filename");
    if (fileName.isEmpty()) return nullptr;
    CAudioInterfaceClient* client = m_interfaceClient.getChecked();
    if (client == nullptr) return nullptr;
    const uint32_t tag = m_nextRequestTag++;
    // Entered before the request goes out, so that even an immediate answer finds it. The answer
    // carries a token and a preset but no path, which is why the path is kept here under the tag.
    m_pendingSaves[tag] = SQuickPresetPendingSave{qrvStringConcat(argText(arguments, "path"), fileName), 1};
    client->requestPreset(m_registryListenerId, tag, false, -1, kPresetAllGroups);
    return nullptr;
}

CError* CQuickPresetSelector::onPresetData(uint32_t requestToken, CAudioPreset& preset)
{
    auto found = m_pendingSaves.find(requestToken);
    // An answer whose token has no entry was not asked for by a save of this selector and is
    // ignored.
    if (found == m_pendingSaves.end()) return nullptr;
    if (found->second.saveMark == 0)
    {
        m_pendingSaves.erase(found);
        return nullptr;
    }
    CWriteSeqBuffer buffer;
    CArray<uint8_t> bytes;
    if (CError* error = preset.save(buffer)) return wrapError(error, __LINE__);
    if (!buffer.copyTo(bytes))
        return qrvMakeError(nullptr, kQuickPresetSelectorSource, __LINE__, getFullName(),
                            CString("@qrvstr_CQuickPresetSelector_OutOfMemory Out of memory."));
    // The old file stays whole until the new one is complete on disk.
    CError* error = qrvReplaceFile(found->second.filePath, [&bytes](CFileWriter& writer)
                                   { return writer.writeCompressedData(bytes, kPresetRecordId); });
    if (error != nullptr)
    {
        // The command's own error is logged and freed, so the caller receives the reason the write
        // failed.
        qrvLogAndFreeError(runCommand(CString("error-preset-save"), nullptr));
        return wrapError(error, __LINE__);
    }
    // Erased last, since the write above still reads the path from this entry.
    m_pendingSaves.erase(found);
    return nullptr;
}

} // namespace qrv
