/*
 * Follows one parameter through an interface client and passes the editor's reads and edits
 * between views and that client. Setting the attribute registers a listener; onParamInfo then
 * fills the description and storage, and onParamUpdate stores each span of values and posts
 * "param-change". The value setters convert to plain numbers and end in the general setValues,
 * which sends one span and can feed that same span to onParamUpdate as an echo. Resets and group
 * copies go straight to the client and leave the local storage alone. An edit gesture runs
 * beginChange, writes, endChange, tied together by m_undoId, while a null m_info turns reads into
 * fallbacks and writes into no-ops.
 */
#include "UI/CParamBridge.h"

#include <algorithm>
#include <string_view>

#include "Audio/CAudioInterfaceClient.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CWordLoad.h"
#include "Core/MathHelpers.h"
#include "UI/CUIParam.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

// The cast is unchecked; it holds because classSetup installs this handler in the record of this
// class.
CError* paramThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CParamBridge*>(object)->attrParam(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* resetThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = static_cast<CParamBridge*>(object)->onReset(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

// Without a converter the scale is linear: with ends -60 and 12, norm 0.5 gives -60 + 0.5 * 72 =
// -24. The linear path does not clamp, so callers that need a bounded result limit the input
// first.
double normToValue(const CAudioParamInfo& info, int32_t index, double norm)
{
    if (CAudioParamConverter* c = info.getConverter(index)) return c->normalizedToValue(info, index, norm);
    return info.getMin(index) + norm * (info.getMax(index) - info.getMin(index));
}

// Inverse of normToValue: with ends -60 and 12, -24 gives 36 / 72 = 0.5. Equal ends would divide
// by zero, so they give 0.
double valueToNorm(const CAudioParamInfo& info, int32_t index, double value)
{
    if (CAudioParamConverter* c = info.getConverter(index)) return c->valueToNormalized(info, index, value);
    const double range = info.getMax(index) - info.getMin(index);
    return range != 0.0 ? (value - info.getMin(index)) / range : 0.0;
}

/// Room for eight values before the buffer needs memory of its own.
class SpanBuffer
{
public:
    explicit SpanBuffer(int64_t n) : m_heap(n > 8 ? size_t(n) : 0) {}
    // An empty vector is the sign that the inline array is in use: eight values stay inline, nine
    // go to the vector. The pointer is valid only while this object lives.
    double* data() noexcept { return m_heap.empty() ? m_inline : m_heap.data(); }

private:
    double m_inline[8] = {};
    std::vector<double> m_heap;
};

} // namespace

// The description is held by a raw pointer and has to be freed by hand; the storage member cleans
// up after itself.
CParamBridge::~CParamBridge()
{
    qrvEventRegistryDropSender(m_senderKeep);
    CAudioParamInfo::freeOwned(m_info);
}

CObject* CParamBridge::create()
{
    return qrvCreateObject<CParamBridge>();
}

void CParamBridge::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    if (AttrHandler* handler = qrvClassAttrMapGet(record->attrHandlers, CString("param")))
        *handler = paramThunk;
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("reset")))
        *entry = SEventEntry{nullptr, resetThunk, 1};
}

CAudioInterfaceClient* CParamBridge::client()
{
    return m_interfaceClient.find();
}

bool CParamBridge::isSingleGroup() const noexcept
{
    return m_info != nullptr && m_info->isSingleGroup;
}

CError* CParamBridge::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    return nullptr;
}

// The listener and the open undo entry are removed while the link is still attached, because
// client() finds the client through it. The ids are reset even when the client is already gone, so
// no later call uses them.
void CParamBridge::release()
{
    if (CAudioInterfaceClient* link = client())
    {
        if (m_listenerId != -1) link->removeParamListener(uint32_t(m_listenerId));
        if (m_undoId != -1) link->removeUndoData(uint32_t(m_undoId));
    }
    m_listenerId = -1;
    m_undoId = -1;
    m_interfaceClient.clear();
    qrvEventRegistryDropSender(m_senderKeep);
    CObject::release();
}

// Description and storage are dropped together, since the stored numbers can only be read with the
// element size and data type that came with the description. The undo id and the changed groups
// are left as they are.
void CParamBridge::dropDescription()
{
    CAudioParamInfo::freeOwned(m_info);
    m_storage.clear();
}

// The old listener is removed before a new one is added, and its description goes with it, so that
// values of the previous parameter are not shown under the new name. Empty text therefore only
// stops listening. With no client the old id is still forgotten.
CError* CParamBridge::attrParam(CAttrValue& value)
{
    const CString text = qrvAttrGetString(value);
    CAudioInterfaceClient* link = m_interfaceClient.getChecked();
    if (m_listenerId != -1)
    {
        if (link != nullptr) link->removeParamListener(uint32_t(m_listenerId));
        m_listenerId = -1;
        dropDescription();
    }
    if (!text.isEmpty() && link != nullptr) m_listenerId = int32_t(link->addParamListener(text, this));
    return nullptr;
}

CError* CParamBridge::onReset(CAttrMap& arguments)
{
    if (m_info == nullptr) return nullptr;
    bool ok = false;
    // The id arrives as text. Text that is no number leaves ok false and passes -1, which
    // resetValues takes as "no entry given".
    const int32_t undo = qrvStringToInt(qrvAttrGetString(*qrvAttrMapGet(arguments, "undo-id")), -1, &ok);
    resetValues(qrvAttrGetInt(*qrvAttrMapGet(arguments, "group")),
                qrvAttrGetInt(*qrvAttrMapGet(arguments, "element")), ok ? undo : -1,
                qrvAttrGetBool(*qrvAttrMapGet(arguments, "do-create-undo")),
                qrvAttrGetBool(*qrvAttrMapGet(arguments, "use-first-element")));
    return nullptr;
}

// The data starts with a four-byte flag. Zero means there is no description, which puts the bridge
// back into its waiting state without an error.
CError* CParamBridge::onParamInfo(CMemoryReader& reader)
{
    uint32_t hasInfo = 0;
    if (CError* error = reader.read(&hasInfo, 4)) return QRV_PASS_ERROR(error, getFullName());
    if (hasInfo == 0)
    {
        dropDescription();
        return nullptr;
    }
    // A failed load also clears the storage, so values in the former format do not outlive the
    // description they belonged to.
    if (CError* error = CAudioParamInfo::loadOwned(m_info, reader))
    {
        m_storage.clear();
        return QRV_PASS_ERROR(error, getFullName());
    }
    const CAudioParamInfo& info = *m_info;
    // These same four properties are compared with every incoming span in onParamUpdate. The
    // defaults come with their data pool, because string and raw defaults are item ids into it.
    m_storage.setFormat(info.elementSize, info.dataType, info.isSingleGroup ? 1 : 0,
                        info.isSingleElement ? 1 : 0);
    m_storage.setDefaults(info.defValues.getDefaultValues(), info.defValues.getDefaultCount(),
                          &info.defValues.getData());
    return nullptr;
}

namespace
{

/// Argument maps of "param-change", one per nesting depth (a handler may cause another change),
/// kept between changes so that a preset switch builds no map per update. No bridge owns them: a
/// handler may destroy the sender while its map is in use.
struct SChangeArguments
{
    static constexpr int32_t kDepths = 4;
    static constexpr int32_t kKept = 6;
    CAttrMap maps[kDepths];
    // What each map holds, written with it.
    CParamBridge::SChange changes[kDepths];
    // Which kept name each position of a map's key order holds, as last seen; -1 while unknown.
    int8_t order[kDepths][kKept] = {{-1}, {-1}, {-1}, {-1}};
    // Number of dispatches now running on this thread, and so the index of the next free map. It
    // also counts levels beyond kDepths, which is why readers must limit it before using it as an
    // index.
    int32_t depth = 0;
};

// The arguments every change carries, by slot: the four values, then the two names a dispatch sets.
constexpr std::string_view kKeptNames[SChangeArguments::kKept] = {
    "group", "element-offset", "element-count", "is-replacing", "sender", "event-name"};

// Whether a key is the kept name of the slot. Every change checks six keys, so the names (4 to 16
// bytes) are compared in two overlapping words each, not by a library call.
bool isKeptName(const CString& key, int8_t slot) noexcept
{
    const std::string_view name = kKeptNames[slot];
    const size_t n = name.size();
    if (size_t(key.length()) != n) return false;
    // Two words cover a name only from 4 to 16 bytes, and only in 8-bit text; anything else takes
    // the general comparison.
    if (key.isWide() || n < 4 || n > 16) return qrvStringIsExactly(key, name);
    const char* a = key.data8();
    const char* b = name.data();
    // "element-offset" has 14 bytes, so the words cover bytes 0 to 7 and 6 to 13. The shorter
    // "group" takes the 32-bit line below, with bytes 0 to 3 and 1 to 4.
    if (n >= 8)
        return qrvLoadWord64(a) == qrvLoadWord64(b) && qrvLoadWord64(a + n - 8) == qrvLoadWord64(b + n - 8);
    return qrvLoadWord32(a) == qrvLoadWord32(b) && qrvLoadWord32(a + n - 4) == qrvLoadWord32(b + n - 4);
}

// The values of the kept map at `depth` by slot, read off its nodes in key order while it holds
// the kept names alone (what a handler did to it is seen in its keys, never trusted from node
// addresses, which the pool hands out again); else found by name. False when a value cannot be had.
bool keptValues(SChangeArguments& kept, int32_t depth, CAttrValue* (&values)[SChangeArguments::kKept])
{
    CAttrMap& map = kept.maps[depth];
    int8_t* order = kept.order[depth];
    // Only order[0] is tested, because the order is recorded as a whole once all six values are
    // known.
    if (map.count() == SChangeArguments::kKept && order[0] >= 0)
    {
        int32_t i = 0;
        for (auto& node : map)
        {
            // A mismatch may leave some values already set; the lookup by name below overwrites
            // all of them.
            if (!isKeptName(node.key, order[i])) break;
            values[order[i]] = &node.value;
            if (++i == SChangeArguments::kKept) return true;
        }
    }
    // The order is marked unknown before the map is touched, so an early return cannot leave
    // positions that no longer fit.
    order[0] = -1;
    if (map.count() > SChangeArguments::kKept) map.clear();
    for (int32_t slot = 0; slot < SChangeArguments::kKept; ++slot)
        if ((values[slot] = qrvAttrMapGet(map, kKeptNames[slot].data())) == nullptr) return false;
    // With a foreign key among the nodes the values are still good for this change, but the
    // positions are not recorded, so the next change looks up by name again.
    if (map.count() != SChangeArguments::kKept) return true;
    int32_t i = 0;
    for (auto& node : map)
    {
        // The search always ends on a real slot: the map has exactly six nodes and the six
        // distinct names were all found in it.
        int8_t slot = 0;
        while (slot < SChangeArguments::kKept && &node.value != values[slot])
            ++slot;
        order[i++] = slot;
    }
    return true;
}

SChangeArguments& changeArguments()
{
    // Each thread has its own maps and depth, so dispatches on different threads need no lock
    // between them, and postedChange recognises only maps of the calling thread.
    static thread_local SChangeArguments arguments;
    return arguments;
}

const CString& paramChangeName()
{
    static const CString name("param-change");
    return name;
}

} // namespace

// Takes both the client's updates and the echo of setValues, so the two reach storage and handlers
// in the same way.
void CParamBridge::onParamUpdate(const CAudioParamValueSpan& span)
{
    if (m_info == nullptr) return;
    // A span of another shape is dropped whole, neither stored nor posted: its values would be
    // split into elements by the wrong size or type.
    if (span.elementSize != m_info->elementSize || span.dataType != m_info->dataType ||
        (span.isSingleGroup != 0) != m_info->isSingleGroup ||
        (span.isSingleElement != 0) != m_info->isSingleElement)
        return;
    // Storing comes before posting, so a handler that reads the bridge during "param-change"
    // already sees the new values.
    m_storage.setValues(span);
    SChangeArguments& kept = changeArguments();
    CAttrMap nested;
    // The first four nesting levels use the kept maps; a deeper one falls back to the local map,
    // which has no recorded order and is not known to postedChange.
    CAttrMap& arguments = kept.depth < SChangeArguments::kDepths ? kept.maps[kept.depth] : nested;
    CAttrValue* values[SChangeArguments::kKept] = {};
    const bool found = &arguments != &nested && keptValues(kept, kept.depth, values);
    const int32_t fields[4] = {int32_t(span.group), int32_t(span.firstElement), span.elementCount,
                               span.truncate != 0 ? 1 : 0};
    for (int32_t i = 0; i < 4; ++i)
    {
        CAttrValue* value = found ? values[i] : qrvAttrMapGet(arguments, kKeptNames[i].data());
        // A kept map mostly holds the value already (a preset switch changes the group alone).
        if (value != nullptr && (value->type != kAttrInt || (value->flags & kAttrForms) != kAttrHasInt ||
                                 value->intForm != fields[i]))
            qrvAttrStoreInt(*value, fields[i]);
    }
    // The plain copy is written before the depth is raised, since postedChange reads the entries
    // below the depth.
    if (&arguments != &nested) kept.changes[kept.depth] = SChange{fields[0], fields[1], fields[2], fields[3]};
    const SEventNameSlots slots{values[4], values[5]};
    // Handles showing another group are not called at all.
    const SEventFilter filter{CUIParam::keepParamChange, &fields[0]};
    // While handlers run the depth is one higher, so a change caused inside a handler at level 0
    // takes map 1 and does not overwrite the arguments still being delivered.
    ++kept.depth;
    CError* error =
        postEventArgs(paramChangeName(), arguments, false, found ? &slots : nullptr, &filter, &m_senderKeep);
    // From here on only the thread's data and locals are used, no member, because a handler may
    // have destroyed this bridge.
    --kept.depth;
    // The four above, "sender" and "event-name" stay; anything a dispatch or handler added goes, so
    // that no later change carries it.
    if (arguments.count() > SChangeArguments::kKept) arguments.clear();
    if (error != nullptr) qrvLogAndFreeError(error);
}

// Recognises a map by its address, not its content. The depth is limited to the number of kept
// maps, as deeper levels have no entry here.
const CParamBridge::SChange* CParamBridge::postedChange(const CAttrMap& arguments) noexcept
{
    const SChangeArguments& kept = changeArguments();
    const int32_t open = kept.depth < SChangeArguments::kDepths ? kept.depth : SChangeArguments::kDepths;
    for (int32_t i = 0; i < open; ++i)
        if (&kept.maps[i] == &arguments)
            // A dispatch to another thread's listener or a handler that added arguments may have
            // changed the map: then it is read as any other.
            return arguments.count() == SChangeArguments::kKept ? &kept.changes[i] : nullptr;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Reading

int32_t CParamBridge::groupIndex(int32_t group) const noexcept
{
    // A parameter with a single group keeps its values at index 0, so any group maps there, even
    // -1. The "below 0" checks in the writers thus reject a group only when the parameter has
    // several.
    return isSingleGroup() ? 0 : group;
}

const double* CParamBridge::defaultRow(int32_t element) const noexcept
{
    // With 6 defaults and element size 2 there are 3 rows: element 1 starts at offset 2, while
    // element 7 has no row of its own and takes row 0. Fewer defaults than one row give null.
    const int32_t size = m_storage.getElementSize();
    const int32_t rows = size > 0 ? m_storage.getDefaultCount() / size : 0;
    if (rows <= 0) return nullptr;
    const int32_t row = element >= 0 && element < rows ? element : 0;
    return m_storage.getDefaultValues() + int64_t(row) * size;
}

// Falls back to the default row for a group or element that is not stored, so null comes back only
// when there are no defaults either.
const double* CParamBridge::elementValues(int32_t group, int32_t element) const noexcept
{
    const int32_t g = groupIndex(group);
    // A group below 0 never reads a stored group: it gets the defaults.
    if (g >= 0 && g < m_storage.getGroupCount() && element >= 0 && element < m_storage.getElementCount(g))
        if (const double* values = m_storage.getGroupValues(g))
            return values + int64_t(element) * m_storage.getElementSize();
    return defaultRow(element);
}

int32_t CParamBridge::getElementCount(int32_t group) const
{
    const int32_t g = groupIndex(group);
    if (g < 0 || g >= m_storage.getGroupCount()) return 0;
    return m_storage.getElementCount(g);
}

// Returns the full element size even though at most four values are copied: size 6 returns 6 with
// four filled. Callers that loop over the result must stop at four, as getNormValues does.
int32_t CParamBridge::getValues(int32_t group, int32_t element, SUIParamValues& values) const
{
    values = SUIParamValues();
    if (m_info == nullptr) return 0;
    const int32_t size = m_storage.getElementSize();
    if (const double* source = elementValues(group, element))
        for (int32_t i = 0; i < size && i < 4; ++i)
            values[i] = source[i];
    return size;
}

int32_t CParamBridge::getNormValues(int32_t group, int32_t element, SUIParamValues& values) const
{
    const int32_t size = getValues(group, element, values);
    // m_info is not checked again: without it getValues returned 0 and the loop does not run.
    for (int32_t i = 0; i < size && i < 4; ++i)
        values[i] = valueToNorm(*m_info, i, values[i]);
    return size;
}

void CParamBridge::getValueText(int32_t group, int32_t element, int32_t valueIndex, CString& text,
                                int32_t textForm) const
{
    // Cleared first, so every early return leaves empty text and not the caller's old one.
    text = CString();
    if (m_info == nullptr || valueIndex < 0 || valueIndex >= m_storage.getElementSize()) return;
    const double* source = elementValues(group, element);
    text = formatValue(valueIndex, textForm, source != nullptr ? source[valueIndex] : 0.0);
}

const CArray<uint8_t>& CParamBridge::getDataItem(int32_t group, int32_t element, int32_t valueIndex) const
{
    // The pool answers an absent id with its constant empty block.
    const CArray<uint8_t>& empty = m_storage.getData().getRawItem(0xFFFFFFFF);
    if (m_info == nullptr || valueIndex < 0 || valueIndex >= m_storage.getElementSize()) return empty;
    const double* source = elementValues(group, element);
    if (source == nullptr) return empty;
    // Item ids travel as doubles like all other values, so they are rounded back to an integer
    // before the lookup; a negative one names no item.
    const int32_t id = qrvRoundHalfAway(source[valueIndex]);
    return id >= 0 ? m_storage.getData().getRawItem(uint32_t(id)) : empty;
}

double CParamBridge::getDefaultValue(int32_t element, int32_t valueIndex) const
{
    if (m_info == nullptr || valueIndex < 0 || valueIndex >= m_storage.getElementSize()) return 0.0;
    const double* row = defaultRow(element);
    return row != nullptr ? row[valueIndex] : 0.0;
}

double CParamBridge::getNormDefaultValue(int32_t element, int32_t valueIndex) const
{
    // While waiting, the normalized default is the middle of the scale, unlike the plain default,
    // which is 0.
    if (m_info == nullptr) return 0.5;
    return valueToNorm(*m_info, valueIndex, getDefaultValue(element, valueIndex));
}

double CParamBridge::toPlain(int32_t valueIndex, double norm) const
{
    return m_info != nullptr ? normToValue(*m_info, valueIndex, norm) : 0.0;
}

double CParamBridge::toNormalized(int32_t valueIndex, double plain) const
{
    return m_info != nullptr ? valueToNorm(*m_info, valueIndex, plain) : 0.0;
}

double CParamBridge::toDisplayValue(int32_t valueIndex, double norm) const
{
    if (m_info == nullptr) return 0.0;
    if (CAudioParamConverter* c = m_info->getConverter(valueIndex))
        return c->normalizedToDisplay(*m_info, valueIndex, norm);
    return normToValue(*m_info, valueIndex, norm);
}

double CParamBridge::fromDisplayValue(int32_t valueIndex, double display) const
{
    if (m_info == nullptr) return 0.0;
    if (CAudioParamConverter* c = m_info->getConverter(valueIndex))
        return c->displayToNormalized(*m_info, valueIndex, display);
    // The ends may be given in descending order, and std::clamp needs the lower one first. With
    // min 10 and max 0, a display value of -3 is limited to 0 and gives (0 - 10) / -10 = 1.
    const double lo = std::min(m_info->getMin(valueIndex), m_info->getMax(valueIndex));
    const double hi = std::max(m_info->getMin(valueIndex), m_info->getMax(valueIndex));
    return valueToNorm(*m_info, valueIndex, std::clamp(display, lo, hi));
}

CString CParamBridge::formatNormValue(int32_t valueIndex, int32_t textForm, double norm) const
{
    if (m_info == nullptr) return CString();
    return formatValue(valueIndex, textForm, normToValue(*m_info, valueIndex, norm));
}

CString CParamBridge::formatValue(int32_t valueIndex, int32_t textForm, double plain) const
{
    if (m_info == nullptr) return CString();
    CAudioParamConverter* c = m_info->getConverter(valueIndex);
    // Text comes only from a converter; a parameter without one shows empty text. A negative text
    // form is treated as form 0.
    if (c == nullptr) return CString();
    return c->valueToText(*m_info, valueIndex, &m_storage.getData(), textForm < 0 ? 0 : textForm, plain);
}

// ---------------------------------------------------------------------------------------------------
// Changing

void CParamBridge::beginChange(int32_t group, uint8_t undoKind, int32_t element,
                               const std::vector<int32_t>* groups, bool noUndo)
{
    if (m_info == nullptr) return;
    if (noUndo)
    {
        // The entry is an undo group's: the groups its earlier handles wrote still belong to it.
        m_isChanged = false;
        return;
    }
    CAudioInterfaceClient* link = client();
    if (link == nullptr) return;
    // An entry still open from an earlier gesture is removed, not submitted, so the bridge holds
    // at most one at a time.
    if (m_undoId != -1)
    {
        link->removeUndoData(uint32_t(m_undoId));
        m_undoId = -1;
    }
    CString title = m_info->visualName;
    // A list of groups takes precedence over the single group: a parameter called "Gain" with two
    // groups named A and B gives "Gain change (A, B)". With a single shared group the name would
    // say nothing, so it is left out.
    if (m_info->isSingleGroup)
        qrvStringAppendC(title, " change");
    else
    {
        qrvStringAppendC(title, " change (");
        if (groups != nullptr && !groups->empty())
            for (size_t i = 0; i < groups->size(); ++i)
            {
                if (i > 0) qrvStringAppendC(title, ", ");
                qrvStringAppend(title, link->getGroupName(uint32_t((*groups)[i])));
            }
        else
            qrvStringAppend(title, link->getGroupName(uint32_t(group)));
        qrvStringAppendC(title, ")");
    }
    m_undoId = int32_t(link->createUndoData(title, undoKind == 1, uint32_t(element)));
    clearChanged();
}

// Submits the entry whether or not anything was written. The change flag and the group list stay
// readable until the next beginChange or a new undo id.
void CParamBridge::endChange()
{
    if (m_undoId == -1) return;
    if (CAudioInterfaceClient* link = client()) link->submitUndoData(uint32_t(m_undoId), CString());
    m_undoId = -1;
}

// Lets several bridges write into one entry. Passing -1 only forgets the id and leaves the entry
// with the client, and it works without a description too. Any other new id removes the entry held
// so far and starts a fresh list of changed groups.
void CParamBridge::setUndoId(int32_t id)
{
    if (id == m_undoId) return;
    if (id == -1)
    {
        m_undoId = -1;
        return;
    }
    if (m_info == nullptr) return;
    if (m_undoId != -1)
        if (CAudioInterfaceClient* link = client()) link->removeUndoData(uint32_t(m_undoId));
    m_undoId = id;
    clearChanged();
}

// The list is searched before adding, so repeated writes during a drag keep one entry per group in
// first-written order.
void CParamBridge::markChanged(int32_t group)
{
    m_isChanged = true;
    if (std::find(m_changedGroups.begin(), m_changedGroups.end(), group) == m_changedGroups.end())
        m_changedGroups.push_back(group);
}

void CParamBridge::clearChanged() noexcept
{
    m_isChanged = false;
    m_changedGroups.clear();
}

void CParamBridge::pollClient()
{
    CAudioInterfaceClient* link = client();
    if (link != nullptr && link->connector() != nullptr) qrvLogAndFreeError(link->connector()->poll());
}

// Every value setter ends here. The values are plain, laid out element after element, and are
// copied before they are limited, so the caller's array stays unchanged.
void CParamBridge::setValues(int32_t group, int32_t firstElement, int32_t count, const double* values,
                             bool isReplacing, bool echo)
{
    if (m_info == nullptr) return;
    const int32_t g = groupIndex(group);
    // Like every other send, a group below 0 (no group shown) sends nothing.
    if (g < 0 || firstElement < 0 || count < 0) return;
    // Marked before the size and client checks: the flag says that a write was requested, not that
    // it was delivered.
    markChanged(g);
    const int32_t size = m_storage.getElementSize();
    if (size <= 0) return;
    // A write beyond the stored end is widened to leave no hole. With 2 elements stored,
    // firstElement 5 and count 1, start is 2, gap 3 and total 4: elements 2 to 4 get defaults and
    // the caller's value goes to element 5. A write at or before the end has gap 0.
    const int32_t stored = g < m_storage.getGroupCount() ? m_storage.getElementCount(g) : 0;
    const int32_t start = firstElement <= stored ? firstElement : stored;
    const int64_t gap = int64_t(firstElement) - start;
    const int64_t total = gap + count;
    SpanBuffer buffer(total * size);
    double* out = buffer.data();
    for (int64_t e = 0; e < gap; ++e)
    {
        const double* row = defaultRow(int32_t(start + e));
        for (int32_t k = 0; k < size; ++k)
            out[e * size + k] = row != nullptr ? row[k] : 0.0;
    }
    // Item ids of string and raw values are no quantities: only float values are clamped.
    const bool clampValues = m_storage.getDataType() == kParamDataFloat;
    for (int64_t i = 0; i < int64_t(count) * size; ++i)
    {
        double v = values[i];
        if (clampValues)
        {
            // The remainder picks the position inside the element, since each position has its own
            // limits: with size 2, i = 5 is value 1 of element 2.
            const int32_t k = int32_t(i % size);
            const double lo = std::min(m_info->getMin(k), m_info->getMax(k));
            const double hi = std::max(m_info->getMin(k), m_info->getMax(k));
            v = v < lo ? lo : (v > hi ? hi : v);
        }
        out[gap * size + i] = v;
    }
    // The span only borrows the local buffer and the storage's pool, so its pointers must not be
    // used after this function returns.
    CAudioParamValueSpan span;
    span.group = uint32_t(g);
    span.firstElement = uint32_t(start);
    span.elementCount = int32_t(total);
    span.truncate = isReplacing ? 1 : 0;
    span.elementSize = size;
    span.dataType = m_storage.getDataType();
    span.isSingleGroup = m_storage.isSingleGroup();
    span.isSingleElement = m_storage.isSingleElement();
    span.values = total > 0 ? out : nullptr;
    span.data = &m_storage.getData();
    if (CAudioInterfaceClient* link = client())
        link->changeParam(uint32_t(m_listenerId), span, uint32_t(m_undoId));
    // The echo does not depend on the client being found, so the local storage and its handles
    // follow the edit either way.
    if (echo) onParamUpdate(span);
    pollClient();
}

void CParamBridge::sendOneElement(int32_t group, int32_t element, const double* values)
{
    setValues(group, element, 1, values, false, true);
}

void CParamBridge::setValues(int32_t group, int32_t element, const SUIParamValues& values)
{
    if (m_info == nullptr || groupIndex(group) < 0) return;
    sendOneElement(group, element, values.values);
}

// Each value goes through clamp01 before conversion, so a converter is not asked for a position
// outside the scale.
void CParamBridge::setNormValues(int32_t group, int32_t element, const SUIParamValues& values)
{
    if (m_info == nullptr || groupIndex(group) < 0) return;
    SUIParamValues plain;
    for (int32_t k = 0; k < m_storage.getElementSize() && k < 4; ++k)
        plain[k] = normToValue(*m_info, k, clamp01(values[k]));
    sendOneElement(group, element, plain.values);
}

void CParamBridge::setNormValuesMulti(int32_t group, int32_t firstElement, int32_t count,
                                      const SUIParamValues* values, bool isReplacing)
{
    if (m_info == nullptr || groupIndex(group) < 0 || count < 0) return;
    const int32_t size = m_storage.getElementSize();
    // SUIParamValues carries four values, so wider elements are refused here and must use the
    // general setValues.
    if (size <= 0 || size > 4) return;
    std::vector<double> plain(size_t(count) * size);
    for (int32_t e = 0; e < count; ++e)
        for (int32_t k = 0; k < size; ++k)
            plain[size_t(e) * size + k] = normToValue(*m_info, k, clamp01(values[e][k]));
    // The whole run goes out as one span and causes one "param-change", not one per element.
    setValues(group, firstElement, count, plain.data(), isReplacing, true);
}

// How the text is read depends on the data type: string parameters store it in the pool and send
// its id, float parameters parse it to a plain number. Text that cannot be parsed sends nothing
// and keeps the current value.
void CParamBridge::setValueFromText(int32_t group, int32_t element, int32_t valueIndex, const CString& text)
{
    if (m_info == nullptr || groupIndex(group) < 0) return;
    const int32_t size = m_storage.getElementSize();
    if (valueIndex < 0 || valueIndex >= size || size > 4) return;
    double value = 0.0;
    if (m_storage.getDataType() == kParamDataString)
        value = double(m_storage.getData().addString(text));
    else if (m_storage.getDataType() == kParamDataFloat)
    {
        CAudioParamConverter* c = m_info->getConverter(valueIndex);
        bool ok = false;
        value = c != nullptr ? c->textToValue(*m_info, valueIndex, text, &ok) : qrvStringToDouble(text, &ok);
        if (!ok) return;
    }
    else
        return;
    SUIParamValues values;
    // A send covers a complete element, so its other values are filled in from the current ones
    // first; otherwise changing one would overwrite its neighbours with zeros.
    if (const double* current = elementValues(group, element))
        for (int32_t k = 0; k < size; ++k)
            values[k] = current[k];
    values[valueIndex] = value;
    sendOneElement(group, element, values.values);
}

void CParamBridge::setRawData(int32_t group, int32_t element, int32_t valueIndex, const CArray<uint8_t>& data)
{
    if (m_info == nullptr || groupIndex(group) < 0 || m_storage.getDataType() != kParamDataRaw) return;
    const int32_t size = m_storage.getElementSize();
    if (valueIndex < 0 || valueIndex >= size || size > 4) return;
    SUIParamValues values;
    if (const double* current = elementValues(group, element))
        for (int32_t k = 0; k < size; ++k)
            values[k] = current[k];
    // The bytes are copied into the pool and the new item's id becomes the value, so the caller
    // keeps its own array.
    values[valueIndex] = double(m_storage.getData().addRawCopy(data));
    sendOneElement(group, element, values.values);
}

void CParamBridge::resetValues(int32_t group, int32_t element, int32_t undoId, bool doCreateUndo,
                               bool useFirstElement)
{
    if (m_info == nullptr) return;
    CAudioInterfaceClient* link = client();
    if (link == nullptr) return;
    // -1 asks for every group and is kept even for a single-group parameter, where groupIndex
    // would turn it into 0.
    const int32_t g = group == -1 ? -1 : groupIndex(group);
    const uint32_t listener = uint32_t(m_listenerId);
    // An entry passed in belongs to the caller: the reset is added to it but it is neither
    // submitted nor recorded among this bridge's changed groups.
    if (undoId != -1)
    {
        link->resetParam(listener, uint32_t(g), uint32_t(element), uint32_t(undoId), useFirstElement);
        return;
    }
    if (!doCreateUndo)
    {
        link->resetParam(listener, uint32_t(g), uint32_t(element), 0xFFFFFFFF, useFirstElement);
        return;
    }
    // During an open gesture the reset joins its entry, so one undo step covers both; endChange
    // submits it later.
    if (m_undoId != -1)
    {
        markChanged(g);
        link->resetParam(listener, uint32_t(g), uint32_t(element), uint32_t(m_undoId), useFirstElement);
        return;
    }
    CString title = m_info->visualName;
    if (!m_info->isSingleGroup && g != -1)
    {
        qrvStringAppendC(title, " reset (");
        qrvStringAppend(title, link->getGroupName(uint32_t(g)));
        qrvStringAppendC(title, ")");
    }
    else
        qrvStringAppendC(title, " reset");
    // With no entry open, the reset gets one of its own, which is created, used and submitted in
    // this order at once; m_undoId stays -1 throughout.
    const uint32_t id = link->createUndoData(title, false, 0xFFFFFFFF);
    link->resetParam(listener, uint32_t(g), uint32_t(element), id, useFirstElement);
    link->submitUndoData(id, CString());
}

// Copies all values of one group over another, which makes no sense with a single shared group. It
// neither echoes nor marks the target as changed, and the undo entry is the caller's to submit.
void CParamBridge::changeGroupValues(int32_t sourceGroup, int32_t targetGroup, int32_t undoId)
{
    if (m_info == nullptr || m_info->isSingleGroup || sourceGroup < 0 || targetGroup < 0) return;
    CAudioInterfaceClient* link = client();
    if (link == nullptr) return;
    // The span is built from the source group and then redirected by replacing its group number.
    // Starting at element 0 with truncate set makes the target take over the source's length as
    // well as its values.
    CAudioParamValueSpan span = m_storage.makeGroupSpan(uint32_t(sourceGroup), 1, nullptr);
    span.group = uint32_t(targetGroup);
    span.firstElement = 0;
    span.truncate = 1;
    link->changeParam(uint32_t(m_listenerId), span, uint32_t(undoId));
}

} // namespace qrv
