/*
 * Moves values between the live parameters under one name prefix and presets, which hold a state
 * block per parameter, keyed by the rest of its name. init reads the attributes and builds the
 * banks; initChilds then joins the collector. claimParam queues parameters under m_claimMutex, and
 * they enter m_params when an operation holding m_applyMutex takes them. The session bank and
 * current index are guarded by m_mutex, taken before m_applyMutex where an operation needs both.
 * An edit of the preset-name parameter sets a flag, and the rename follows once no parameter lock
 * is held.
 */
#include "Audio/CAudioParamRegistry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/SParamPendingList.h"
#include "Core/CAppData.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{

namespace
{

// Stands for no restriction when given as a group or element. Cast to int32_t it becomes -1, so
// applyPresetStates can recognise it by its sign.
constexpr uint32_t kAll = ~0u;
constexpr uint32_t kAlstRecordId = qrvRecordId("alst");

/// A parameter lock held for a scope.
struct SScopedParamLock
{
    explicit SScopedParamLock(CAudioParam* param) { qrvParamLock(record, param, nullptr); }
    ~SScopedParamLock() { qrvParamUnlock(record); }
    SScopedParamLock(const SScopedParamLock&) = delete;
    SScopedParamLock& operator=(const SScopedParamLock&) = delete;
    SParamLock record;
};

/// The collector's change batch for a scope: notifications wait until it closes.
struct SBatchScope
{
    explicit SBatchScope(CAudioParamCollector* c) : collector(c)
    {
        if (collector != nullptr) collector->enterBatch();
    }
    ~SBatchScope()
    {
        if (collector != nullptr) collector->flushParamChanges(1);
    }
    SBatchScope(const SBatchScope&) = delete;
    SBatchScope& operator=(const SBatchScope&) = delete;
    CAudioParamCollector* collector;
};

/// Parses a state block as the parameter would load it into `loaded`, changing nothing else. With
/// `wholeLoad` (a load of every group), a float record of the values' own shape is only checked:
/// the load reads it over the values in place, and `loaded` stays without format.
CError* checkStateBlock(CAudioParam* param, const CArray<uint8_t>& block, bool wholeLoad,
                        CAudioParamStorage& loaded, int32_t& recordAt)
{
    // A block is a name string followed by a storage record. recordAt is where the record starts:
    // in a block of 100 bytes with 88 left after the name it is 12. It is set before the early
    // return too, as the load needs it in both cases.
    CMemoryReader reader(block.data(), block.count());
    const CAudioParamInfo* info = param->getInfo();
    if (CError* e = reader.skipString(info != nullptr ? &info->name : nullptr)) return e;
    recordAt = block.count() - reader.bytesLeft();
    const CAudioParamStorage& values = param->getValues();
    if (wholeLoad &&
        (info == nullptr ||
         values.hasFormat(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement)) &&
        values.sameShapeRecordSize(reader.positionData(), reader.bytesLeft()) >= 0)
        return nullptr;
    if (info != nullptr)
        loaded.setFormat(info->elementSize, info->dataType, info->isSingleGroup, info->isSingleElement);
    else
        loaded.setFormat(values.getElementSize(), values.getDataType(), values.isSingleGroup(),
                         values.isSingleElement());
    return loaded.load(reader);
}

// Turns a value into an index without an out-of-range cast, which would be undefined. 2.5 gives 3
// and 1e12 gives INT32_MAX. The range test is negated so that a NaN fails it as well and also
// becomes INT32_MAX.
int32_t roundSaturated(double v) noexcept
{
    const double r = std::round(v);
    if (!(r > -2147483648.0 && r < 2147483647.0)) return v < 0 ? INT32_MIN : INT32_MAX;
    return int32_t(r);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Name listener

CAudioParamRegistryNameListener::~CAudioParamRegistryNameListener()
{
    setNotifier(nullptr, 0);
}

// Reacts to an edit of the preset-name parameter by raising m_renameQueued; runDeferredRename does
// the rename. Changes sent by the registry itself are skipped, as are groups other than 0, because
// the rename reads group 0. The exchange queues one notification for a run of edits: the second
// edit finds the flag at 1 and adds nothing.
void CAudioParamRegistryNameListener::onUpdate(const SUpdateRecord* update)
{
    CAudioParamRegistry* registry = owner();
    if (registry == nullptr || update == nullptr) return;
    const auto* event = static_cast<const SParamChangeEvent*>(update);
    if (event->sender == registry) return;
    if (event->span != nullptr && event->span->group != 0) return;
    // Under the parameter's lock here: the rename waits until no lock is held.
    if (registry->m_renameQueued.exchange(1) == 0 && registry->m_collector != nullptr)
        registry->m_collector->queueNotification(this, 0, 0.0);
}

void CAudioParamRegistryNameListener::setHostParamValue(uint32_t, double)
{
    CAudioParamRegistry* registry = owner();
    // Never on the audio thread: the flag stays set and the registry's next operation renames.
    if (registry == nullptr || qrvIsAudioThread()) return;
    registry->runDeferredRename();
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

CAudioParamRegistry::CAudioParamRegistry() = default;

// The listener is detached first, so a name change cannot arrive while the banks are torn down.
// The collector, the undo object and the parameters were looked up or claimed, not made here, and
// are left alone.
CAudioParamRegistry::~CAudioParamRegistry()
{
    m_nameListener.setNotifier(nullptr, 0);
    qrvDelete(m_enumeratedBank);
    qrvDelete(m_pendingParams);
    for (int32_t i = m_programHistories.count() - 1; i >= 0; --i)
        qrvDelete(m_programHistories[i]);
    qrvDelete(m_shadowHistory);
    qrvDelete(m_shadowPreset);
    qrvDelete(m_sessionBank);
    qrvDelete(m_factoryBank);
    for (int32_t i = m_remappings.count() - 1; i >= 0; --i)
        qrvDelete(m_remappings[i]);
}

CObject* CAudioParamRegistry::createParamRegistry()
{
    return qrvCreateObject<CAudioParamRegistry>();
}

SParamNameRemap* CAudioParamRegistry::addRemapping()
{
    auto* pair = qrvNew<SParamNameRemap>();
    if (pair != nullptr && !m_remappings.add(pair))
    {
        qrvDelete(pair);
        return nullptr;
    }
    return pair;
}

// Reads the attributes, looks up the collector and parameters, then fills the banks this kind of
// registry needs: factory and session banks for a master, one bank from application data for an
// enumerated registry with a store name. Must run before initChilds, which uses the collector and
// preset-name parameter found here.
CError* CAudioParamRegistry::init()
{
    if (CError* e = CObject::init()) return QRV_PASS_ERROR(e, getFullName());
    // The dot closes the prefix: with hierarchy "plugin.eq" the parameter "plugin.eq.gain" belongs
    // here under the key "gain", while "plugin.eq2.gain" does not match.
    m_hierarchy = qrvStringConcatC(getAttrString("hierarchy"), ".");

    const CString remapText = getAttrString("def-name-remap");
    if (!remapText.isEmpty())
    {
        CStringList parts;
        // "a=b c=d" yields two pairs, a to b and c to d. An entry that does not split into exactly
        // two pieces, such as "a", fails init.
        qrvStringSplit(remapText, parts, ' ', true, true);
        for (int32_t i = 0; i < parts.count(); ++i)
        {
            CStringList pieces;
            qrvStringSplit(*parts[i], pieces, '=', true, true);
            if (pieces.count() != 2)
                return QRV_ERROR(
                    nullptr, getFullName(),
                    CString("@qrvstr_CAudioParamRegistry_init_InvalidRemap Invalid remapping string "
                            "'%1' defined."),
                    remapText);
            SParamNameRemap* pair = addRemapping();
            if (pair == nullptr) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory"));
            pair->from = *pieces[0];
            pair->to = *pieces[1];
            // Added after both names are set, because the list stores the pair by value. bindInfo
            // needs the pairs as one contiguous array, which the pointers in m_remappings do not
            // give.
            m_remapList.push_back(*pair);
        }
    }

    m_isMaster = getAttrBool("is-master") ? 1 : 0;
    m_isEnumerated = getAttrBool("is-enumerated") ? 1 : 0;
    m_isElementEnum = getAttrBool("is-element-enum") ? 1 : 0;
    m_id = getAttrString("id");
    m_isGlobalParamStorable = getAttrBool("is-global-param-storable") ? 1 : 0;
    m_defaultPresetLoaded = 0;

    if (CError* e = findObjectByAttr<CAudioParamCollector>(&m_collector, CString("param-collector"), true))
        return QRV_PASS_ERROR(e, getFullName());
    m_presetNaming = getAttrString("preset-naming");

    // Looked up before our mutex is taken: nothing here needs the collector's under it.
    const CString presetNameParam = getAttrString("preset-name-param");
    const CString groupNamesParam = getAttrString("group-names-param");
    CAudioParam* presetNameTarget =
        presetNameParam.isEmpty() ? nullptr : m_collector->getParam(presetNameParam);
    CAudioParam* groupNamesTarget =
        groupNamesParam.isEmpty() ? nullptr : m_collector->getParam(groupNamesParam);

    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_currentIndex = 0;
    m_undo = nullptr;
    // Undo is optional: if the named object cannot be found, the error is freed and m_undo stays
    // null, which later operations test before they record.
    if (!getAttrString("param-undo").isEmpty())
    {
        CAudioParamUndo* undo = nullptr;
        if (CError* e = findObjectByAttr<CAudioParamUndo>(&undo, CString("param-undo"), false))
            qrvFreeError(e);
        else
            m_undo = undo;
    }
    m_presetNameParam = presetNameTarget;
    m_groupNamesParam = groupNamesTarget;

    if (!m_isMaster)
    {
        const CString storeName = getAttrString("store-name");
        if (!m_isEnumerated || storeName.isEmpty()) return nullptr;
        // A leading slash selects the global store and is cut off the key: "/modes" reads "modes"
        // there, while "modes" is read from the local store.
        const bool global = storeName.charAt(0) == '/';
        CAppData* store = global ? static_cast<CAppData*>(qrvAppDataGlobal()) : qrvAppDataLocal();
        if (store == nullptr) return nullptr;
        CArray<uint8_t> record;
        store->getData(global ? qrvStringMid(storeName, 1) : storeName, record, kAlstRecordId, false);
        if (record.empty()) return nullptr;
        CMemoryReader reader(record.data(), record.count());
        uint32_t flag = 0;
        // The record opens with a 4-byte number that must be at least 1 when read as signed. With
        // 0 or 0xFFFFFFFF, which is -1, no bank is loaded, and without a bank
        // applyEnumeratedPreset returns at once.
        if (CError* e = reader.read(&flag, 4)) return QRV_PASS_ERROR(e, getFullName());
        if (int32_t(flag) < 1) return nullptr;
        auto* bank = qrvNew<CAudioPresetBank>();
        if (bank == nullptr) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory"));
        if (CError* e = bank->load(reader))
        {
            qrvDelete(bank);
            return QRV_PASS_ERROR(e, getFullName());
        }
        qrvDelete(m_enumeratedBank);
        m_enumeratedBank = bank;
        return nullptr;
    }

    qrvDelete(m_factoryBank);
    qrvDelete(m_sessionBank);
    m_factoryBank = qrvNew<CAudioPresetBank>();
    m_sessionBank = qrvNew<CAudioPresetBank>();
    if (m_factoryBank == nullptr || m_sessionBank == nullptr)
        return QRV_ERROR(nullptr, getFullName(), CString("Out of memory"));
    const CString file = getAttrString("file");
    if (!file.isEmpty())
    {
        if (CError* e = m_factoryBank->loadFile(file))
        {
            // The instance still starts, with one empty program; the reason goes to the log.
            qrvLogError(QRV_PASS_ERROR(e, getFullName()));
            qrvFreeError(e);
            m_factoryBank->name = m_sessionBank->name;
            m_factoryBank->clearPresets();
        }
        else
        {
            m_sessionBank->name = m_factoryBank->name;
            CAudioPresetBank::copyPresets(*m_sessionBank, *m_factoryBank);
        }
    }
    m_factoryBank->name = CString("Factory ROM");
    m_sessionBank->name = CString("Session Bank");
    // Program 0 has to exist, since m_currentIndex starts there. Names have the form id, colon,
    // text, such as "EQ:Default" for id "EQ"; isPresetCompatible compares the part before the
    // colon.
    if (m_sessionBank->count() == 0)
    {
        if (CAudioPreset* preset = m_sessionBank->addPreset())
            preset->name = qrvStringConcatC(m_id, ":Default");
    }
    // Keeps one undo history slot per session program, as selectPreset expects. Going from 3
    // programs to 2 deletes slot 2 before the array shrinks and its pointer is lost; going from 3
    // to 5 sets slots 3 and 4 to null.
    for (int32_t i = m_programHistories.count() - 1; i >= m_sessionBank->count(); --i)
        qrvDelete(m_programHistories[i]);
    const int32_t old = m_programHistories.count();
    m_programHistories.setCount(m_sessionBank->count());
    for (int32_t i = old; i < m_programHistories.count(); ++i)
        m_programHistories[i] = nullptr;

    // A stored "default-preset" record replaces program 0, name included. It is read into a local
    // object first, so a damaged record is logged and program 0 stays as it was.
    if (CAppData* local = qrvAppDataLocal())
    {
        CArray<uint8_t> record;
        local->getData(CString("default-preset"), record, kPresetRecordId, false);
        if (!record.empty())
        {
            CMemoryReader reader(record.data(), record.count());
            CAudioPreset loaded;
            if (CError* e = loaded.load(reader))
            {
                CError* wrapped = QRV_PASS_ERROR(e, getFullName());
                qrvLogError(wrapped);
                qrvFreeError(wrapped);
            }
            else if (CAudioPreset* first = m_sessionBank->at(0))
            {
                *first = loaded;
                m_defaultPresetLoaded = 1;
            }
        }
    }
    return nullptr;
}

CError* CAudioParamRegistry::initChilds()
{
    if (CError* e = CObject::initChilds()) return e;
    if (m_presetNameParam != nullptr && m_collector != nullptr)
    {
        // The owner is set before the listener is registered, as onUpdate asks for it on the first
        // event. The parameter's address is the key under which its changes are delivered.
        m_nameListener.setOwner(this);
        m_nameListener.setNotifier(m_collector, uint64_t(reinterpret_cast<uintptr_t>(m_presetNameParam)));
    }
    if (m_collector != nullptr) m_collector->addRegistry(this);
    return nullptr;
}

void CAudioParamRegistry::release()
{
    // Takes back the addRegistry calls made by claimParam and so tests the same conditions.
    // Waiting claims are merged first, because those parameters were given this registry when they
    // were claimed.
    if (m_presetNameParam != nullptr && !m_isMaster && !m_isEnumerated)
    {
        std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
        takePendingParams();
        for (const auto& [key, param] : m_params)
            if (param != m_presetNameParam) param->removeRegistry(this);
    }
    if (m_presetNameParam != nullptr) m_nameListener.setNotifier(nullptr, 0);
    if (m_collector != nullptr) m_collector->removeRegistry(this);
    CObject::release();
}

// ---------------------------------------------------------------------------------------------------
// Claims

bool CAudioParamRegistry::claimParam(CAudioParam* param)
{
    if (param == nullptr) return false;
    return claimParam(param->getName(), param);
}

// Accepts a parameter whose name starts with the prefix and goes on after it; true means it was
// queued. The map is not touched here, so a claim set off by findOrCreateParam cannot disturb a
// walk over m_params. The entry holds the address of the parameter's name, which must stay valid
// until takePendingParams has read it.
bool CAudioParamRegistry::claimParam(const CString& fullName, CAudioParam* param)
{
    if (fullName.length() <= m_hierarchy.length() || !qrvStringStartsWith(fullName, m_hierarchy))
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_claimMutex);
        if (m_pendingParams == nullptr) m_pendingParams = qrvNew<CArray<SPendingParam>>();
        if (m_pendingParams == nullptr || !m_pendingParams->add(SPendingParam{param, &param->getName()}))
            return false;
        if (m_presetNameParam != nullptr && !m_isMaster && !m_isEnumerated && param != m_presetNameParam)
            param->addRegistry(this);
    }
    return true;
}

// Moves the queued claims into m_params; the caller holds m_applyMutex, which guards the map.
// m_claimMutex is held just long enough to detach the list, so new claims can start a fresh one
// during the merge.
void CAudioParamRegistry::takePendingParams()
{
    CArray<SPendingParam>* pending = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_claimMutex);
        pending = m_pendingParams;
        m_pendingParams = nullptr;
    }
    if (pending == nullptr) return;
    // Going from the newest claim to the oldest lets the earliest claim of a name win within one
    // list, as it is written last. An entry from an earlier list is replaced.
    for (int32_t i = pending->count() - 1; i >= 0; --i)
    {
        const SPendingParam& p = (*pending)[i];
        m_params[qrvStringMid(*p.name, m_hierarchy.length())] = p.param;
    }
    qrvDelete(pending);
}

// Asks the collector for a parameter the map lacks. What getParam returns is not used: the
// parameter counts once it has been claimed, so the queued claims are merged and the map is
// searched again. Null means it was not claimed or there is no collector.
CAudioParam* CAudioParamRegistry::findOrCreateParam(const CString& key)
{
    if (auto it = m_params.find(key); it != m_params.end()) return it->second;
    if (m_collector == nullptr) return nullptr;
    m_collector->getParam(qrvStringConcat(m_hierarchy, key));
    takePendingParams();
    auto it = m_params.find(key);
    return it != m_params.end() ? it->second : nullptr;
}

// Decides by the description's flags whether a parameter joins an operation. One that is
// persistent alone is stored, is applied if withPersistent is set, and is left out of a reset. A
// global flag counts if the registry has is-global-param-storable. Without a description a
// parameter takes no part, which is why loads and resets call bindInfo first.
bool CAudioParamRegistry::takesPart(const CAudioParamInfo* info, ETakePart mode,
                                    bool withPersistent) const noexcept
{
    if (info == nullptr) return false;
    const bool global = info->isGlobal && m_isGlobalParamStorable;
    switch (mode)
    {
    case ETakePart::store:
        return info->isStorable || info->isPersistent || global;
    case ETakePart::apply:
        return info->isStorable || (info->isPersistent && withPersistent) || global;
    case ETakePart::reset:
        return info->isStorable || global;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Program list and notifications

void CAudioParamRegistry::notifyChange(void* source)
{
    SRegistryChangeEvent event;
    event.sender = source;
    event.id = 0;
    event.source = source;
    notify(&event);
}

// Carries out a rename queued by onUpdate. Operations that read or switch programs call this
// first, so they see the new name and selectPreset does not leave it to the wrong program. The
// exchange lets one of several callers do the work.
void CAudioParamRegistry::runDeferredRename()
{
    if (m_renameQueued.exchange(0) == 0 || m_presetNameParam == nullptr) return;
    const CString text =
        qrvStringConcat(qrvStringConcatC(m_id, ":"), m_presetNameParam->getStringValue(0, 0));
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Only a real change renames and notifies: the registry's own sets arrive here unchanged.
    if (m_isMaster && m_sessionBank != nullptr)
        if (CAudioPreset* current = m_sessionBank->at(m_currentIndex);
            current != nullptr && current->name == text)
            return;
    // setParam is false because the text came from the parameter itself. In a registry that is no
    // master the call therefore changes nothing.
    setCurrentPresetName(text, false, true, false, this, nullptr, 0);
}

// Counts the factory bank, from which the session bank was copied. An empty factory bank counts as
// 1, for the default program init adds to the session bank.
int32_t CAudioParamRegistry::getPresetCount()
{
    if (!m_isMaster) return 0;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const int32_t n = m_factoryBank != nullptr ? m_factoryBank->count() : 0;
    return n > 0 ? n : 1;
}

CString CAudioParamRegistry::getPresetName(int32_t index)
{
    if (!m_isMaster) return CString();
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CAudioPreset* preset = m_sessionBank != nullptr ? m_sessionBank->at(index) : nullptr;
    return preset != nullptr ? preset->name : CString();
}

void CAudioParamRegistry::getPresetNames(bool fromFactory, CStringList& names, int32_t& index)
{
    qrvStringListClear(names);
    index = -1;
    if (!m_isMaster) return;
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const CAudioPresetBank* bank = fromFactory ? m_factoryBank : m_sessionBank;
    if (!fromFactory) index = m_currentIndex;
    if (bank == nullptr) return;
    for (int32_t i = 0; i < bank->count(); ++i)
        qrvStringListAdd(names, bank->at(i)->name);
}

int32_t CAudioParamRegistry::getCurrentPresetIndex()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_currentIndex;
}

void CAudioParamRegistry::copyFactoryBank(CAudioPresetBank& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_factoryBank == nullptr) return;
    out.name = m_factoryBank->name;
    CAudioPresetBank::copyPresets(out, *m_factoryBank);
}

// Copies the states as last stored in the bank; unlike acquireBank, it does not gather the live
// values of the current program first.
void CAudioParamRegistry::copySessionBank(CAudioPresetBank& out)
{
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_sessionBank == nullptr) return;
    out.name = m_sessionBank->name;
    CAudioPresetBank::copyPresets(out, *m_sessionBank);
}

bool CAudioParamRegistry::copyShadowPreset(CAudioPreset& out)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_shadowPreset == nullptr) return false;
    out = *m_shadowPreset;
    return true;
}

void CAudioParamRegistry::setCurrentPresetName(const CString& fullName, bool withUndo, bool renameSession,
                                               bool setParam, void* source, CAudioParamUndoData* snapshot,
                                               uint32_t group)
{
    // Does two separate things: renameSession changes the name in a master's session bank, and
    // setParam writes the text to the preset-name parameter, the one place where group matters. A
    // snapshot handed in takes precedence over withUndo, so the name change joins the caller's
    // undo step instead of making its own.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_isMaster && renameSession && m_sessionBank != nullptr)
    {
        if (CAudioPreset* current = m_sessionBank->at(m_currentIndex))
        {
            current->name = fullName;
            notifyChange(source);
        }
    }
    if (!setParam || m_presetNameParam == nullptr) return;
    CString before;
    CString text;
    // "EQ:Warm" is cut into "EQ" and "Warm". The parameter holds the text alone, and
    // runDeferredRename puts the id back in front. The registry passes itself as sender below, so
    // its own listener does not queue another rename.
    qrvStringSplitAtColon(fullName, before, text);
    SParamChangeContext context;
    if (snapshot == nullptr && withUndo && m_undo != nullptr)
    {
        auto* own = qrvNew<CAudioParamUndoData>(CString("Program name change"));
        context.undoData = own;
        m_presetNameParam->setStringValue(group, 0, text, this, nullptr, &context);
        if (own != nullptr) m_undo->push(own);
        return;
    }
    context.undoData = snapshot;
    m_presetNameParam->setStringValue(group, 0, text, this, nullptr, &context);
}

// ---------------------------------------------------------------------------------------------------
// State transfer

CError* CAudioParamRegistry::applyPresetStates(const CAudioPreset::StateMap& states, bool toDefault,
                                               bool withPersistent, SParamChangeContext context,
                                               uint32_t group, uint32_t element, uint8_t truncate)
{
    // Works in two rounds: the first parses the blocks, the second loads them. With toDefault they
    // are loaded as defaults and parameters the preset does not name are left alone. The batch
    // scope is declared before the mutex guard and so ends after it: the flush comes when this
    // call has let go of m_applyMutex.
    SBatchScope batchScope(m_collector);
    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    takePendingParams();

    // Every block is parsed before anything changes: a damaged preset applies nothing. What the
    // check read is handed to the load, which then need not read the block again.
    struct SStep
    {
        CAudioParam* param;
        const CArray<uint8_t>* block;
        bool takesPart;
        CAudioParamStorage read;
        int32_t recordAt;
    };
    std::vector<SStep> steps;
    steps.reserve(size_t(states.count()));
    // The states and the map share one key order: each key is looked for a step or two on from the
    // last one found, and only a key missing there is searched (and maybe created) afresh.
    const SNameOrder before;
    auto next = m_params.begin();
    for (const auto& entry : states)
    {
        // With map keys a, c, d and states a, b, d: a matches, b meets c and goes to the search,
        // and for d the walk steps over c.
        while (next != m_params.end() && before(next->first, entry.key))
            ++next;
        CAudioParam* param = nullptr;
        if (next != m_params.end() && !before(entry.key, next->first))
            param = (next++)->second;
        else
        {
            param = findOrCreateParam(entry.key);
            // Creating a parameter can add entries to the map, so the position is looked up anew.
            next = m_params.upper_bound(entry.key);
        }
        if (param == nullptr) continue;
        SScopedParamLock lock(param);
        bindInfo(param, &lock.record);
        const bool part = takesPart(param->getInfo(), ETakePart::apply, withPersistent);
        // Recorded even if the parameter takes no part, which keeps it out of the defaults round
        // below.
        steps.push_back({param, &entry.value, part, CAudioParamStorage(), -1});
        if (part)
            if (CError* e = checkStateBlock(param, entry.value, !toDefault && int32_t(group) < 0,
                                            steps.back().read, steps.back().recordAt))
                return QRV_PASS_ERROR(QRV_PASS_ERROR(e, entry.key), getFullName());
    }

    SParamPendingList* temporary = nullptr;
    // If the caller asked for neither a batch nor an immediate write, changes gather in a list of
    // this call's own and reach the collector together. After an error that list is deleted
    // undelivered.
    if (context.batch == nullptr && context.applyNow == 0)
    {
        temporary = qrvNew<SParamPendingList>();
        context.batch = temporary;
    }
    CError* error = nullptr;
    for (SStep& step : steps)
    {
        if (!step.takesPart) continue;
        SScopedParamLock lock(step.param);
        if (CError* e = step.param->loadState(*step.block, &lock.record, toDefault ? 1 : 0, &context, group,
                                              int32_t(element), truncate, &step.read, step.recordAt))
        {
            error = QRV_PASS_ERROR(e, getFullName());
            break;
        }
    }
    // Parameters the preset does not mention go to their defaults; otherwise they would keep
    // values from the program before.
    if (error == nullptr && !toDefault)
    {
        std::vector<CAudioParam*> applied;
        applied.reserve(steps.size());
        for (const SStep& step : steps)
            applied.push_back(step.param);
        std::sort(applied.begin(), applied.end());
        // A copy of the others: loading defaults may reach back into the map.
        std::vector<CAudioParam*> others;
        others.reserve(m_params.size());
        for (const auto& node : m_params)
            if (!std::binary_search(applied.begin(), applied.end(), node.second))
                others.push_back(node.second);
        for (CAudioParam* param : others)
        {
            SScopedParamLock lock(param);
            bindInfo(param, &lock.record);
            if (takesPart(param->getInfo(), ETakePart::apply, withPersistent))
                param->loadDefaultState(group, int32_t(element), truncate, &lock.record, &context);
        }
        // Runs once the new values are in place, and shares their undo data and batch so that the
        // changes are undone and delivered together.
        if (m_routingInfo != nullptr) m_routingInfo->updateRoutingInfo(context.undoData, context.batch);
    }
    if (temporary != nullptr)
    {
        if (error == nullptr && m_collector != nullptr) m_collector->addPendingBatch(&temporary);
        qrvDelete(temporary);
    }
    takePendingParams();
    return error;
}

std::vector<CAudioParamRegistry::SParamRef> CAudioParamRegistry::paramList() const
{
    // A copy: changes made while walking may reach back into the map.
    std::vector<SParamRef> out;
    out.reserve(m_params.size());
    for (const auto& [key, param] : m_params)
        out.push_back({key, param});
    return out;
}

void CAudioParamRegistry::bindInfo(CAudioParam* param, SParamLock* lock)
{
    if (param->getInfo() != nullptr || m_remapList.empty()) return;
    param->bindInfoByRemap(m_remapList.data(), int32_t(m_remapList.size()), lock, nullptr);
}

// Fills the preset from the live values. A master takes the name from its current session program;
// others build it from the id and the preset-name parameter, such as "EQ:Warm", reading group 0
// when the call covers all groups.
void CAudioParamRegistry::storePresetStates(CAudioPreset& preset, uint32_t group)
{
    preset.clear();
    if (m_isMaster)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        CAudioPreset* current = m_sessionBank != nullptr ? m_sessionBank->at(m_currentIndex) : nullptr;
        if (current != nullptr) preset.name = current->name;
    }
    else
    {
        CString name = qrvStringConcatC(m_id, ":");
        if (m_presetNameParam != nullptr)
            name = qrvStringConcat(name, m_presetNameParam->getStringValue(group == kAll ? 0 : group, 0));
        preset.name = name;
    }
    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    takePendingParams();
    for (const auto& node : paramList())
    {
        CAudioParam* param = node.value;
        SScopedParamLock lock(param);
        if (!takesPart(param->getInfo(), ETakePart::store, false)) continue;
        // For a single group, parameters that lack it or have no elements in it get no block: with
        // 2 groups, group 2 is left out. The 64-bit comparison keeps a large unsigned group from
        // turning negative.
        if (group != kAll)
        {
            const CAudioParamStorage& values = param->getValues();
            if (!values.isFormatSet() || int64_t(group) >= values.getGroupCount() ||
                values.getElementCount(int32_t(group)) < 1)
                continue;
        }
        if (CArray<uint8_t>* block = preset.findOrAddState(node.key))
            param->saveState(*block, &lock.record, group == kAll ? -1 : int32_t(group));
    }
}

// Stores the live values like storePresetStates and also copies persistent ones into the other
// session programs, so that the programs of a bank saved by acquireBank agree on them.
void CAudioParamRegistry::captureCurrentPreset(CAudioPreset& preset)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    preset.clear();
    CAudioPreset* current = m_sessionBank != nullptr ? m_sessionBank->at(m_currentIndex) : nullptr;
    if (current != nullptr) preset.name = current->name;
    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    takePendingParams();
    for (const auto& node : paramList())
    {
        CAudioParam* param = node.value;
        SScopedParamLock lock(param);
        const CAudioParamInfo* info = param->getInfo();
        if (!takesPart(info, ETakePart::store, false)) continue;
        CArray<uint8_t>* block = preset.findOrAddState(node.key);
        if (block == nullptr) continue;
        param->saveState(*block, &lock.record, -1);
        if (!info->isPersistent || m_sessionBank == nullptr) continue;
        // Persistent values are the same in every program of the session.
        for (int32_t i = 0; i < m_sessionBank->count(); ++i)
        {
            CAudioPreset* other = m_sessionBank->at(i);
            if (other == &preset) continue;
            if (CArray<uint8_t>* copy = other->findOrAddState(node.key)) *copy = *block;
        }
    }
}

// Puts storable parameters, and global ones where the registry includes them, back to their
// defaults; parameters that are persistent alone keep their values. Batches work as in
// applyPresetStates.
void CAudioParamRegistry::resetParams(SParamChangeContext context, uint32_t group, uint32_t element,
                                      uint8_t truncate)
{
    SBatchScope batchScope(m_collector);
    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    takePendingParams();
    SParamPendingList* temporary = nullptr;
    if (context.batch == nullptr && context.applyNow == 0)
    {
        temporary = qrvNew<SParamPendingList>();
        context.batch = temporary;
    }
    for (const auto& node : paramList())
    {
        CAudioParam* param = node.value;
        SScopedParamLock lock(param);
        bindInfo(param, &lock.record);
        if (takesPart(param->getInfo(), ETakePart::reset, false))
            param->loadDefaultState(group, int32_t(element), truncate, &lock.record, &context);
    }
    if (temporary != nullptr)
    {
        if (m_collector != nullptr) m_collector->addPendingBatch(&temporary);
        qrvDelete(temporary);
    }
    takePendingParams();
}

// Uses the value of a selector parameter as an index into m_enumeratedBank and applies that
// preset, or resets the parameters when the index finds none. The inner context gets the batch
// settings but not the undo data, so the resulting changes are not recorded there.
void CAudioParamRegistry::applyEnumeratedPreset(const CAudioParamValueSpan& span, SParamChangeContext context)
{
    if (m_enumeratedBank == nullptr) return;
    SParamChangeContext inner;
    inner.batch = context.batch;
    inner.applyNow = context.applyNow;
    auto applyIndex = [&](double v, uint32_t element, uint8_t truncate)
    {
        const int32_t index = roundSaturated(v);
        if (const CAudioPreset* preset = m_enumeratedBank->at(index))
        {
            if (CError* e =
                    applyPresetStates(preset->states, false, false, inner, span.group, element, truncate))
                qrvLogAndFreeError(e);
        }
        else
            resetParams(inner, span.group, element, truncate);
    };
    // Here element 0 decides for the whole group: a change that starts at a later element is
    // ignored, and a span without values counts as index -1.
    if (!m_isElementEnum)
    {
        if (span.firstElement > 0) return;
        const double v = span.elementCount > 0 && span.values != nullptr ? span.values[0] : -1.0;
        applyIndex(v, kAll, 0);
        return;
    }
    if (span.truncate != 0 && span.firstElement == 0 && span.elementCount <= 0)
    {
        resetParams(inner, span.group, kAll, 0);
        return;
    }
    if (span.values == nullptr) return;
    // Each element selects the preset for the element of the same number. A span with firstElement
    // 2, elementCount 3 and elementSize 2 reads values 0, 2 and 4 for elements 2, 3 and 4. The
    // truncate flag goes with the last one; sent earlier it could cut off elements still to come.
    for (int32_t i = 0; i < span.elementCount; ++i)
    {
        const bool last = i + 1 == span.elementCount;
        applyIndex(span.values[int64_t(i) * span.elementSize], span.firstElement + uint32_t(i),
                   last ? span.truncate : uint8_t(0));
    }
}

// Applies session program 0 twice from one copy: first as current values, persistent ones
// included, then as defaults, this time without those that are persistent alone.
void CAudioParamRegistry::startUp()
{
    if (!m_isMaster) return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CAudioPreset first;
    if (CAudioPreset* preset = m_sessionBank != nullptr ? m_sessionBank->at(0) : nullptr) first = *preset;
    if (CError* e = applyPresetStates(first.states, false, true, SParamChangeContext{}, kAll, kAll, 0))
        qrvLogAndFreeError(e);
    if (CError* e = applyPresetStates(first.states, true, false, SParamChangeContext{}, kAll, kAll, 0))
        qrvLogAndFreeError(e);
    if (!m_defaultPresetLoaded && m_collector != nullptr)
        if (CAudioParam* name = m_collector->getParam(CString("plugin.modMain.instance-name")))
            name->resetToDefault(0, 0, nullptr, nullptr, 0);
}

void CAudioParamRegistry::exchangeUndoHistory(CAudioParamUndo* undo, SParamUndoHistory*& parkSlot,
                                              SParamUndoHistory*& takeSlot)
{
    if (undo != nullptr) undo->exchangeHistory(parkSlot, takeSlot);
}

// The order matters. A pending rename is finished while m_currentIndex still names the program it
// belongs to. The live values are then stored in the program being left, and after that the index
// moves and the target is applied. Parameters that are persistent alone keep their values across
// the switch.
void CAudioParamRegistry::selectPreset(int32_t index, void* source)
{
    if (!m_isMaster) return;
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_sessionBank == nullptr || index < 0 || index == m_currentIndex || index >= m_sessionBank->count())
        return;
    if (CAudioPreset* leaving = m_sessionBank->at(m_currentIndex)) storePresetStates(*leaving, kAll);
    // Each program keeps its own undo history in the slot of the same index; equal counts ensure
    // that both indices exist in that array.
    if (m_undo != nullptr && m_programHistories.count() == m_sessionBank->count())
        exchangeUndoHistory(m_undo, m_programHistories[m_currentIndex], m_programHistories[index]);
    CString before;
    CString text;
    const CAudioPreset target = *m_sessionBank->at(index);
    qrvStringSplitAtColon(target.name, before, text);
    m_currentIndex = index;
    if (CError* e = applyPresetStates(target.states, false, false, SParamChangeContext{}, kAll, kAll, 0))
        qrvLogAndFreeError(e);
    // Set after m_currentIndex has moved, so a rename queued by this change is compared with the
    // new program's name.
    if (m_presetNameParam != nullptr) m_presetNameParam->setStringValue(0, 0, text, source, nullptr, nullptr);
    notifyChange(source);
}

// ---------------------------------------------------------------------------------------------------
// Preset operations

bool CAudioParamRegistry::isPresetCompatible(const CAudioPreset& preset) const
{
    CString before;
    CString after;
    // "EQ:Warm" fits a registry with id "EQ" but not one with id "Comp"; the part after the colon
    // is not looked at.
    qrvStringSplitAtColon(preset.name, before, after);
    return before == m_id;
}

CString CAudioParamRegistry::groupName(uint32_t group)
{
    // Without a names parameter groups are numbered from 1, so group 0 reads "1"; adding in 64
    // bits keeps the largest group from wrapping to 0.
    if (m_groupNamesParam == nullptr) return qrvStringFromInt64(int64_t(group) + 1);
    return m_groupNamesParam->getStringValue(0, group);
}

CError* CAudioParamRegistry::readPreset(CInputStream& stream, CAudioPreset& preset)
{
    if (CError* e = preset.load(stream)) return QRV_PASS_ERROR(e, getFullName());
    return nullptr;
}

CError* CAudioParamRegistry::applyPresetChecked(const CAudioPreset& preset, CAudioParamUndoData* snapshot,
                                                uint8_t withPersistent, uint32_t group)
{
    // The name changes after the states have been applied, so a preset that fails to parse leaves
    // both values and name as they were. Both changes go into one snapshot, which stays the
    // caller's to push or delete.
    SParamChangeContext context;
    context.undoData = snapshot;
    if (CError* e = applyPresetStates(preset.states, false, withPersistent != 0, context, group, kAll, 0))
        return e;
    setCurrentPresetName(preset.name, false, true, true, this, snapshot, group == kAll ? 0 : group);
    return nullptr;
}

void CAudioParamRegistry::applyPreset(const CAudioPreset& preset, CAudioParamUndoData* snapshot,
                                      uint8_t withPersistent, uint32_t group)
{
    if (CError* e = applyPresetChecked(preset, snapshot, withPersistent, group)) qrvLogAndFreeError(e);
}

// Reads and checks the preset before touching the registry, so a bad stream or a preset with
// another id changes nothing. The snapshot is pushed after success, outside m_mutex, and deleted
// on failure.
CError* CAudioParamRegistry::activatePreset(CInputStream& stream, uint8_t withPersistent, uint32_t group)
{
    CAudioPreset preset;
    if (CError* e = readPreset(stream, preset)) return e;
    if (!isPresetCompatible(preset))
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioParamRegistry_activatePreset_IncompatiblePreset Incompatible preset."));
    runDeferredRename();
    CAudioParamUndoData* snapshot = nullptr;
    if (m_undo != nullptr)
    {
        // With naming "Preset" the undo step is called "Preset activate", or "Preset activate (2)"
        // for group 1 when there is no names parameter.
        CString name = m_presetNaming;
        if (group == kAll)
            name = qrvStringConcatC(name, " activate");
        else
            name = qrvStringConcatC(qrvStringConcat(qrvStringConcatC(name, " activate ("), groupName(group)),
                                    ")");
        snapshot = qrvNew<CAudioParamUndoData>(name);
    }
    CError* error = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        error = applyPresetChecked(preset, snapshot, withPersistent, group);
    }
    if (error != nullptr)
    {
        qrvDelete(snapshot);
        return error;
    }
    if (snapshot != nullptr) m_undo->push(snapshot);
    return nullptr;
}

// Writes one preset from one of three sources: a factory preset as loaded, a session program, or,
// if the registry is no master, the live values. index matters for a master and group for the
// others. Session programs are copied first, so m_mutex is not held while the stream is written.
CError* CAudioParamRegistry::acquirePreset(bool fromFactory, int32_t index, uint32_t group,
                                           COutputStream& stream)
{
    auto indexError = [this](int32_t i)
    {
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioParamRegistry_acquirePreset_PresetIndexError Invalid preset index "
                    "%1 specified."),
            qrvStringFromInt64(i));
    };
    CAudioPreset preset;
    if (m_isMaster && fromFactory)
    {
        const CAudioPreset* source = m_factoryBank != nullptr ? m_factoryBank->at(index) : nullptr;
        if (source == nullptr) return indexError(index);
        preset = *source;
    }
    else if (m_isMaster)
    {
        runDeferredRename();
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (index == -1) index = m_currentIndex;
        CAudioPreset* source = m_sessionBank != nullptr ? m_sessionBank->at(index) : nullptr;
        if (source == nullptr) return indexError(index);
        // The bank's entry for the current program can be behind the live values, so it is
        // refreshed before the copy.
        if (index == m_currentIndex) storePresetStates(*source, kAll);
        preset = *source;
    }
    else
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        storePresetStates(preset, group);
    }
    if (CError* e = preset.save(stream)) return QRV_PASS_ERROR(e, getFullName());
    return nullptr;
}

CError* CAudioParamRegistry::acquireBank(bool fromFactory, COutputStream& stream)
{
    if (!m_isMaster)
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioParamRegistry_acquireBank_NonMasterRegistry Acquiring bank in a "
                    "non-master registry is an error."));
    CError* e = nullptr;
    if (fromFactory)
        e = m_factoryBank->save(stream);
    else
    {
        runDeferredRename();
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (CAudioPreset* current = m_sessionBank->at(m_currentIndex)) captureCurrentPreset(*current);
        e = m_sessionBank->save(stream);
    }
    return e != nullptr ? QRV_PASS_ERROR(e, getFullName()) : nullptr;
}

void CAudioParamRegistry::renamePreset(int32_t index, const CString& text, void* source)
{
    if (!m_isMaster) return;
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const CString fullName = qrvStringConcat(qrvStringConcatC(m_id, ":"), text);
    // The current program is renamed along with the preset-name parameter and gets an undo step.
    // Other programs change in the bank alone, without undo, since the parameter shows the current
    // name.
    if (index == m_currentIndex)
    {
        setCurrentPresetName(fullName, true, true, true, source, nullptr, 0);
        return;
    }
    CAudioPreset* preset = m_sessionBank != nullptr ? m_sessionBank->at(index) : nullptr;
    if (preset == nullptr) return;
    preset->name = fullName;
    notifyChange(source);
}

// Loads a factory preset over the current program: live values and session name are replaced,
// while m_currentIndex and the factory bank stay as they are.
void CAudioParamRegistry::activateFactoryPreset(int32_t index)
{
    if (!m_isMaster) return;
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const CAudioPreset* preset = m_factoryBank != nullptr ? m_factoryBank->at(index) : nullptr;
    if (preset == nullptr) return;
    CAudioParamUndoData* snapshot =
        m_undo != nullptr ? qrvNew<CAudioParamUndoData>(CString("ROM preset activate")) : nullptr;
    if (CError* e = applyPresetChecked(*preset, snapshot, 0, kAll))
    {
        qrvDelete(snapshot);
        qrvLogAndFreeError(e);
        return;
    }
    if (snapshot != nullptr) m_undo->push(snapshot);
}

// Loads with toDefault set, like the second pass of startUp, so parameters the preset does not
// mention stay as they are. A registry that is no master returns success without reading the
// stream.
CError* CAudioParamRegistry::setDefaultPreset(CInputStream& stream)
{
    if (!m_isMaster) return nullptr;
    CAudioPreset preset;
    if (CError* e = readPreset(stream, preset)) return e;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return applyPresetStates(preset.states, true, false, SParamChangeContext{}, kAll, kAll, 0);
}

// Resets storable parameters, then the preset-name parameter, as one undo step and one batch.
// Unlike in resetParams, a global flag alone does not qualify a parameter here.
void CAudioParamRegistry::activateDefaultPreset()
{
    if (!m_isMaster) return;
    CAudioParamUndoData* snapshot =
        m_undo != nullptr ? qrvNew<CAudioParamUndoData>(CString("Master reset")) : nullptr;
    SBatchScope batchScope(m_collector);
    std::lock_guard<std::recursive_mutex> apply(m_applyMutex);
    auto* batch = qrvNew<SParamPendingList>();
    SParamChangeContext context;
    context.undoData = snapshot;
    context.batch = batch;
    for (const auto& node : paramList())
    {
        CAudioParam* param = node.value;
        SScopedParamLock lock(param);
        const CAudioParamInfo* info = param->getInfo();
        if (info != nullptr && info->isStorable) param->resetToDefault(-1, -1, &lock.record, &context, 0);
    }
    if (m_presetNameParam != nullptr) m_presetNameParam->resetToDefault(-1, -1, nullptr, &context, 0);
    if (m_routingInfo != nullptr) m_routingInfo->updateRoutingInfo(snapshot, batch);
    if (batch != nullptr && m_collector != nullptr) m_collector->addPendingBatch(&batch);
    qrvDelete(batch);
    if (snapshot != nullptr) m_undo->push(snapshot);
}

void CAudioParamRegistry::copyUndoHistory(CAudioParamUndo* undo, SParamUndoHistory*& slot)
{
    if (undo != nullptr) undo->copyHistory(slot);
}

void CAudioParamRegistry::updateShadowPreset()
{
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_shadowPreset == nullptr) m_shadowPreset = qrvNew<CAudioPreset>();
    if (m_shadowPreset == nullptr) return;
    storePresetStates(*m_shadowPreset, kAll);
    // Copied and not exchanged, so the active history carries on undisturbed.
    if (m_undo != nullptr) copyUndoHistory(m_undo, m_shadowHistory);
}

// Swaps the live state with the shadow preset. The live values are saved into a new preset before
// the shadow is applied over them, and that preset becomes the next shadow, so a second call swaps
// back. Without a shadow, one is first made from the live state.
void CAudioParamRegistry::exchangeShadowPreset()
{
    runDeferredRename();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_shadowPreset == nullptr) updateShadowPreset();
    if (m_shadowPreset == nullptr) return;
    auto* other = qrvNew<CAudioPreset>();
    if (other == nullptr) return;
    storePresetStates(*other, kAll);
    applyPreset(*m_shadowPreset, nullptr, 0, kAll);
    if (m_undo != nullptr)
    {
        SParamUndoHistory* parked = nullptr;
        // If history A is active and B is in the shadow slot, A ends in parked and B becomes
        // active; A is then kept with the new shadow. This is why the preset above is applied
        // without an undo snapshot.
        exchangeUndoHistory(m_undo, parked, m_shadowHistory);
        m_shadowHistory = parked;
    }
    qrvDelete(m_shadowPreset);
    m_shadowPreset = other;
}

// Tells whether a stored routing block departs from the neutral setting. In modes 0 and 2 neutral
// means zeros. In mode 1 it means that each value equals its own index: 0, 1, 2 is unused, while
// 0, 1, 0 is used because of element 2. Group 0 alone is examined, and a block that cannot be read
// counts as unused.
bool CAudioParamRegistry::isRoutingStateUsed(const CArray<uint8_t>& block, uint32_t mode)
{
    CMemoryReader reader(block.data(), block.count());
    CString name;
    if (CError* e = reader.readString(name))
    {
        qrvFreeError(e);
        return false;
    }
    CAudioParamStorage storage;
    storage.setFormat(1, kParamDataFloat, 0, 0);
    if (CError* e = storage.load(reader))
    {
        qrvFreeError(e);
        return false;
    }
    if (storage.getGroupCount() < 1) return false;
    const int32_t n = storage.getElementCount(0);
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t v = roundSaturated(storage.getValue(0, uint32_t(i)));
        if ((mode == 0 || mode == 2) && v != 0) return true;
        if (mode == 1 && v != i) return true;
    }
    return false;
}

bool CAudioParamRegistry::isPresetRoutingCompatible(const CAudioPreset::StateMap& states,
                                                    bool midSideAvailable, bool sidechainAvailable)
{
    // A state missing from the preset counts as unused. A non-zero value in "ms-pairs" thus makes
    // the result false when mid/side is not available; for the side chain either of two states is
    // enough.
    const auto* ms = states.find("ms-pairs");
    const auto* sc = states.find("sidechain");
    const auto* mute = states.find("sidechain-mute");
    const bool midSideUsed = ms != nullptr && isRoutingStateUsed(ms->value, 0);
    const bool sidechainUsed = (sc != nullptr && isRoutingStateUsed(sc->value, 1)) ||
                               (mute != nullptr && isRoutingStateUsed(mute->value, 2));
    return (!midSideUsed || midSideAvailable) && (!sidechainUsed || sidechainAvailable);
}

} // namespace qrv
