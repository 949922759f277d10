/*
 * Ties a parent object to a value that lives either in an element of a parameter bridge or in an
 * attribute. init picks the source, registers with the parent and reports whether the value is
 * available; initChilds then starts listening and asks for the first refresh. Changes of bridge,
 * element, group or value end in the parent's handleUIParam, and the getters let it read the
 * values back. Writes run the other way: openChangeGroup only records a gesture, the first write
 * opens it at the bridge through flushPendingChange, and endChange closes it.
 */
#include "UI/CUIParam.h"

#include <cstring>

#include "Audio/CAudioParamInfo.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CSharedAttribute.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

// Turns a member handler into the plain function pointer that the class record stores, one
// instance for each handler. The cast is unchecked, so register these thunks only on records of
// CUIParam and classes derived from it.
template <CError* (CUIParam::*Handler)(CAttrValue&)> CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CUIParam*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

// Out of line: inlined, its temporary file name gives the handlers that every change runs a large
// frame.
[[gnu::cold, gnu::noinline]] CError* passError(CError* error, CObject* object)
{
    return QRV_PASS_ERROR(error, object->getFullName());
}

// Event counterpart of attrThunk. The error path goes through passError to keep this frame small,
// as it runs for every delivered event.
template <CError* (CUIParam::*Handler)(CAttrMap&)> CError* eventThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CUIParam*>(object)->*Handler)(arguments))
        return passError(error, object);
    return nullptr;
}

/// "true" and "false" are kept as the numbers they stand for.
CString boolAsNumber(const CString& text)
{
    // attributeNumber parses the kept text as a number and yields 0.0 for text that does not
    // parse, so an unconverted "true" would read as 0 instead of 1.
    if (text == "true") return CString("1");
    if (text == "false") return CString("0");
    return text;
}

} // namespace

CObject* CUIParam::create()
{
    return qrvCreateObject<CUIParam>();
}

// The base class fills the record first, then this class adds its own entries or replaces entries
// of the same name. A subclass that calls this can override a handler in the same way afterwards.
// The 1 in the event entries marks handlers that take the argument map; keepParamChange tests that
// flag and the thunk's address.
void CUIParam::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("bridge")) = attrThunk<&CUIParam::attrBridge>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("element")) = attrThunk<&CUIParam::attrElement>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("shared-attribute-value")) =
        attrThunk<&CUIParam::attrSharedAttributeValue>;
    *qrvClassEventMapGet(record->eventHandlers, CString("group-change")) =
        SEventEntry{nullptr, eventThunk<&CUIParam::onGroupChange>, 1};
    *qrvClassEventMapGet(record->eventHandlers, CString("param-change")) =
        SEventEntry{nullptr, eventThunk<&CUIParam::onParamChange>, 1};
}

// Ends the error chain for methods that return void: the error is logged and freed here, so the
// caller must not touch it afterwards. Null is accepted and does nothing.
void CUIParam::logError(CError* error)
{
    if (error != nullptr) qrvLogAndFreeError(QRV_PASS_ERROR(error, getFullName()));
}

CError* CUIParam::findBridge()
{
    // Cleared first, so a lookup that fails or finds nothing leaves no pointer to the previous
    // bridge.
    m_bridge = nullptr;
    CParamBridge* found = nullptr;
    if (CError* error = findObjectByAttr<CParamBridge>(&found, CString("bridge"), false)) return error;
    m_bridge = found;
    return nullptr;
}

// The order matters: the value source and group are settled first, then the parent registers the
// handle, and only then does it hear whether the handle is active. Any error returned on the way
// leaves the remaining steps undone.
CError* CUIParam::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    m_isUpdateOnAnyGroup = getAttrBool("is-update-on-any-group");
    m_isSimpleAttr = getAttrBool("is-simple-attr");
    // Without "is-simple-attr" the limits stay 0 and 1, whatever the two limit attributes say.
    m_simpleMin = m_isSimpleAttr ? getAttrDouble("simple-min-value") : 0.0;
    m_simpleMax = m_isSimpleAttr ? getAttrDouble("simple-max-value") : 1.0;
    // The parent must implement the update handler interface. initChilds and attrBridge call it
    // without a null check and rely on init having failed here otherwise.
    m_updateHandler = dynamic_cast<CUIParamUpdateHandler*>(parent());
    if (m_updateHandler == nullptr)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CUIParam_init_InvalidParent Parent object does not support ui-param.");
    // A shared attribute takes precedence: when its path is set, the "bridge", "element" and
    // "group-selector" attributes are not read here. A path that leads to no shared attribute is
    // an error, not a fallback to the bridge.
    const CString sharedPath = getAttrString("shared-attribute");
    if (!sharedPath.isEmpty())
    {
        m_sharedAttribute = dynamic_cast<CSharedAttribute*>(findObject(sharedPath));
        if (m_sharedAttribute == nullptr)
            return QRV_ERROR(
                nullptr, getFullName(),
                "@qrvstr_CUIParam_init_NoSharedAttribute Invalid parameter shared attribute '%1'.",
                sharedPath);
        m_isActive = true;
    }
    else
    {
        if (CError* error = findBridge()) return QRV_PASS_ERROR(error, getFullName());
        m_element = getAttrInt("element");
        m_isActive = m_bridge != nullptr;
        // The attribute holds either a group number or a reference to a selector object. The text
        // "2" fixes the handle on group 2 and no group events are listened to; text that is not a
        // number is looked up as a selector, and without one the group is 0.
        const CString selector = getAttrString("group-selector");
        bool isNumber = false;
        const int32_t fixed = qrvStringToInt(selector, 0, &isNumber);
        if (!selector.isEmpty() && isNumber)
            m_group = fixed;
        else
        {
            CParamGroupSelector* found = nullptr;
            if (CError* error =
                    findObjectByAttr<CParamGroupSelector>(&found, CString("group-selector"), false))
                return QRV_PASS_ERROR(error, getFullName());
            m_groupSelector = found;
            if (m_groupSelector != nullptr)
            {
                // The current group is fetched directly because the event only reports later
                // changes.
                m_group = m_groupSelector->getGroup();
                listenObject(m_groupSelector->getFullName(), CString("group-change"),
                             CString("group-change"));
            }
            else
                m_group = 0;
        }
    }
    // The parent has to know the handle before the notifications below name it.
    if (CError* error = m_updateHandler->performRegisterUIParam(this))
        return QRV_PASS_ERROR(error, getFullName());
    CError* error = nullptr;
    if (m_bridge != nullptr)
    {
        // The earlier value only said that a bridge exists. A bridge without parameter info, or a
        // negative element, leaves the handle inactive until checkActive finds otherwise.
        m_isActive = m_element >= 0 && m_bridge->info() != nullptr;
        error =
            m_isActive ? m_updateHandler->notifyActivated(this) : m_updateHandler->notifyDeactivated(this);
    }
    else if (m_sharedAttribute != nullptr)
        error = m_updateHandler->notifyActivated(this);
    // From here on checkActive notifies the parent only when the state differs from the stored
    // one. A handle with neither bridge nor shared attribute got no notification above; it gets
    // one when checkActive first finds it active.
    m_activityKnown = true;
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CUIParam::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    // Listening starts before the first refresh below. m_listening records the registration, so
    // that attrBridge later removes only one that was made.
    if (m_bridge != nullptr)
    {
        listenObject(m_bridge->getFullName(), CString("param-change"), CString("param-change"));
        m_listening = true;
    }
    if (CError* error = m_updateHandler->handleUIParam(this, 0, 0))
        return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = postEvent(CString("ui-param-ready"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

// Clears the references before the base class releases the object, so later calls that test them
// find no bridge, selector or shared attribute.
void CUIParam::release()
{
    m_bridge = nullptr;
    m_groupSelector = nullptr;
    m_sharedAttribute = nullptr;
    CObject::release();
}

// ---------------------------------------------------------------------------------------------------
// Handlers

CError* CUIParam::attrBridge(CAttrValue&)
{
    // Before the second pass init reads the attribute itself.
    if (state() < kObjectChildrenInitialised || isAttributeBound()) return nullptr;
    // Has to come before findBridge, which overwrites m_bridge and with it the only way to the old
    // bridge's name.
    if (m_bridge != nullptr && m_listening) unlistenObject(m_bridge->getFullName(), CString("param-change"));
    m_listening = false;
    if (CError* error = findBridge()) return QRV_PASS_ERROR(error, getFullName());
    CError* error = nullptr;
    // The parent is notified even if the handle was active before, since the new bridge may
    // describe a different parameter. checkActive would stay silent when the state itself did not
    // change.
    if (m_bridge != nullptr && m_bridge->info() != nullptr && m_element >= 0)
    {
        m_isActive = true;
        error = m_updateHandler->notifyActivated(this);
    }
    else
    {
        m_isActive = false;
        error = m_updateHandler->notifyDeactivated(this);
    }
    if (error == nullptr) error = m_updateHandler->handleUIParam(this, 0, 0);
    // Done even when the parent reported an error, so the listener and m_listening match the new
    // bridge before the error is returned.
    if (m_bridge != nullptr)
    {
        listenObject(m_bridge->getFullName(), CString("param-change"), CString("param-change"));
        m_listening = true;
    }
    if (error != nullptr) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CUIParam::attrElement(CAttrValue& value)
{
    const int32_t element = qrvAttrGetInt(value);
    // Setting the same element again causes no refresh.
    if (element == m_element) return nullptr;
    m_element = element;
    // Before init has found the parent there is nobody to refresh; the element is just kept.
    if (m_updateHandler == nullptr) return nullptr;
    if (CError* error = m_updateHandler->handleUIParam(this, 0, 0))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CUIParam::attrSharedAttributeValue(CAttrValue& value)
{
    // The text is stored before the refresh because the parent reads it back through the getters.
    m_valueText = boolAsNumber(qrvAttrGetString(value));
    if (m_updateHandler == nullptr) return nullptr;
    if (CError* error = m_updateHandler->handleUIParam(this, 0, 0))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CUIParam::onGroupChange(CAttrMap& arguments)
{
    bool ok = false;
    const int32_t value = qrvStringToInt(qrvAttrGetString(*qrvAttrMapGet(arguments, "index")), -1, &ok);
    // An index that is not a number becomes -1, meaning no group is shown; the writing methods
    // then drop writes that name no group of their own.
    const int32_t group = ok ? value : -1;
    if (group == m_group) return nullptr;
    m_group = group;
    // Activity is settled before the refresh, so the parent hears of a change in state before it
    // is asked to read values.
    checkActive();
    if (m_updateHandler == nullptr) return nullptr;
    if (CError* error = m_updateHandler->handleUIParam(this, 0, 0))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

namespace
{

/// The key against a literal name: a narrow key compares its bytes with the name's known length
/// instead of measuring the name on every call.
template <size_t N> bool isKey(const CString& key, const char (&name)[N]) noexcept
{
    // N counts the terminating zero of the literal, hence N - 1: "group" has N = 6 and is compared
    // over 5 bytes.
    if (!key.isWide()) return key.length() == int32_t(N - 1) && std::memcmp(key.data8(), name, N - 1) == 0;
    return key == name;
}

// One walk over the few arguments instead of a lookup per name: every handle of a bridge reads
// them for every change of a preset switch.
[[gnu::noinline]] CParamBridge::SChange readParamChange(CAttrMap& arguments)
{
    CParamBridge::SChange out;
    for (auto& node : arguments)
    {
        const CString& key = node.key;
        // The four names have different lengths (5, 12, 13 and 14), so the length picks the one
        // candidate and at most one comparison runs for each argument. Arguments that are absent
        // leave the defaults of SChange; a new name of an already used length must share its case.
        switch (key.length())
        {
        case 5:
            if (isKey(key, "group")) out.group = qrvAttrGetInt(node.value);
            break;
        case 12:
            if (isKey(key, "is-replacing")) out.isReplacing = qrvAttrGetInt(node.value);
            break;
        case 13:
            if (isKey(key, "element-count")) out.count = qrvAttrGetInt(node.value);
            break;
        case 14:
            if (isKey(key, "element-offset")) out.offset = qrvAttrGetInt(node.value);
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace

// Decides whether a change in the given group matters to this handle. The value 9999 matches
// whatever group is shown, and a bridge with a single group makes the group number irrelevant. A
// handle on group 1 thus skips a change in group 3 unless one of the other conditions holds.
bool CUIParam::concernsGroup(int32_t group) const noexcept
{
    return group == 9999 || group == m_group || m_isUpdateOnAnyGroup ||
           (m_bridge != nullptr && m_bridge->isSingleGroup());
}

// Filter that can be asked before an event is delivered: false means the listener would ignore it.
// The context must point to the int32_t group of the change. It uses the same test as
// onParamChange, so the two cannot disagree.
bool CUIParam::keepParamChange(CObject* listener, const SEventListener& entry, const void* context)
{
    // Another handler (a subclass's own) decides for itself.
    if (entry.takesArguments == 0 || entry.handlerArgs != eventThunk<&CUIParam::onParamChange>) return true;
    return static_cast<CUIParam*>(listener)->concernsGroup(*static_cast<const int32_t*>(context));
}

CError* CUIParam::onParamChange(CAttrMap& arguments)
{
    // A change that is available as a struct is taken as it is; only otherwise are the named
    // arguments walked.
    const CParamBridge::SChange* posted = CParamBridge::postedChange(arguments);
    const CParamBridge::SChange change = posted != nullptr ? *posted : readParamChange(arguments);
    if (!concernsGroup(change.group)) return nullptr;
    checkActive();
    const int32_t offset = change.offset;
    // A replacing change is passed on with count 0, the count that the refreshes after a new
    // bridge, element or group also use. For example, count 8 with isReplacing 1 reaches the
    // parent as 0.
    const int32_t count = change.isReplacing != 0 ? 0 : change.count;
    if (m_updateHandler == nullptr) return nullptr;
    if (CError* error = m_updateHandler->handleUIParam(this, offset, count)) return passError(error, this);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool CUIParam::checkActive()
{
    // Works out the state anew at each call and tells the parent only about a change. With a true
    // result and no attribute binding, the bridge and its info are known to be non-null; the
    // getters and writers rely on this when they use m_bridge without a test.
    bool active = false;
    if (isAttributeBound())
        active = true;
    else
        active = m_bridge != nullptr && m_element >= 0 && m_bridge->info() != nullptr;
    if (active != m_isActive || !m_activityKnown)
    {
        // Stored before the notification, so a parent that reads values from inside it comes back
        // here with the state already settled and causes no second notification.
        m_isActive = active;
        m_activityKnown = true;
        if (m_updateHandler != nullptr)
            logError(active ? m_updateHandler->notifyActivated(this)
                            : m_updateHandler->notifyDeactivated(this));
    }
    return m_isActive;
}

// Text that is not a number reads as 0.0.
double CUIParam::attributeNumber() const
{
    bool ok = false;
    const double v = qrvStringToDouble(m_valueText, &ok);
    return ok ? v : 0.0;
}

double CUIParam::normalizeSimple(double v) const
{
    // Equal limits would divide by zero. Otherwise the result is clamped: with limits 20 and 120,
    // 45 gives 0.25, while 150 gives 1.3 and is cut to 1.0.
    if (m_simpleMax == m_simpleMin) return 0.0;
    const double n = (v - m_simpleMin) / (m_simpleMax - m_simpleMin);
    return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}

int32_t CUIParam::getElementCount(int32_t group)
{
    // An attribute counts as one element with one value, and an inactive handle as none, so
    // callers can loop over the count without asking for the state.
    if (isAttributeBound()) return 1;
    if (!checkActive()) return 0;
    return m_bridge->getElementCount(group < 0 ? m_group : group);
}

int32_t CUIParam::getElementSize()
{
    if (isAttributeBound()) return 1;
    if (m_bridge == nullptr || !checkActive()) return 0;
    return m_bridge->info()->elementSize;
}

// A negative group means the handle's own, and elementIndex counts from m_element: with m_element
// 4, index 2 reads bridge element 6. An inactive handle returns the default-constructed values.
// getValues and getValueText follow the same rules.
SUIParamValues CUIParam::getNormValues(int32_t elementIndex, int32_t group)
{
    SUIParamValues values;
    if (!checkActive()) return values;
    if (isAttributeBound())
    {
        const double v = attributeNumber();
        // Only a simple attribute has limits to scale by; a shared attribute's number is passed on
        // as it is.
        values[0] = m_isSimpleAttr ? normalizeSimple(v) : v;
        return values;
    }
    m_bridge->getNormValues(group < 0 ? m_group : group, m_element + elementIndex, values);
    return values;
}

SUIParamValues CUIParam::getValues(int32_t elementIndex, int32_t group)
{
    SUIParamValues values;
    if (!checkActive()) return values;
    if (isAttributeBound())
    {
        values[0] = attributeNumber();
        return values;
    }
    m_bridge->getValues(group < 0 ? m_group : group, m_element + elementIndex, values);
    return values;
}

void CUIParam::getValueText(int32_t elementIndex, CString& text, int32_t textForm, int32_t group,
                            int32_t valueIndex)
{
    // Emptied first, so the caller never keeps stale text when the handle is inactive.
    text = CString();
    if (!checkActive()) return;
    if (isAttributeBound())
    {
        text = m_valueText;
        return;
    }
    m_bridge->getValueText(group < 0 ? m_group : group, m_element + elementIndex, valueIndex, text,
                           textForm < 0 ? 0 : textForm);
}

double CUIParam::getMinValue(int32_t valueIndex)
{
    // A simple attribute presents itself as the range 0 to 1 here and in getMaxValue; its real
    // limits are applied in normalizeSimple and setAttrFromNorm.
    if (m_isSimpleAttr || m_bridge == nullptr || !checkActive()) return 0.0;
    return m_bridge->info()->getMin(valueIndex);
}

double CUIParam::getMaxValue(int32_t valueIndex)
{
    if (m_isSimpleAttr) return 1.0;
    if (m_bridge == nullptr || !checkActive()) return 0.0;
    return m_bridge->info()->getMax(valueIndex);
}

double CUIParam::getDefaultValue(int32_t elementIndex, int32_t valueIndex)
{
    // Needs only a bridge, not an active handle: this getter, the other default getters and the
    // display conversions do not call checkActive and so never notify the parent.
    return m_bridge != nullptr ? m_bridge->getDefaultValue(m_element + elementIndex, valueIndex) : 0.0;
}

double CUIParam::getNormDefaultValue(int32_t elementIndex, int32_t valueIndex)
{
    return m_bridge != nullptr ? m_bridge->getNormDefaultValue(m_element + elementIndex, valueIndex) : 0.0;
}

CString CUIParam::getDefaultValueText(int32_t elementIndex, int32_t valueIndex, int32_t textForm)
{
    if (m_bridge == nullptr) return CString();
    return m_bridge->formatNormValue(valueIndex, textForm,
                                     m_bridge->getNormDefaultValue(m_element + elementIndex, valueIndex));
}

double CUIParam::toDisplayValue(int32_t valueIndex, double normValue)
{
    return m_bridge != nullptr ? m_bridge->toDisplayValue(valueIndex, normValue) : 0.0;
}

double CUIParam::fromDisplayValue(int32_t valueIndex, double displayValue)
{
    return m_bridge != nullptr ? m_bridge->fromDisplayValue(valueIndex, displayValue) : 0.0;
}

const CArray<uint8_t>* CUIParam::getDataItem(int32_t elementIndex, int32_t valueIndex)
{
    // Returns the address of the bridge's own item, not a copy, and null when there is none to
    // show. The index is checked here against the element count of the shown group before the
    // bridge is asked.
    if (m_bridge == nullptr || isAttributeBound() || !checkActive()) return nullptr;
    const int32_t element = m_element + elementIndex;
    if (element < 0 || element >= m_bridge->getElementCount(m_group)) return nullptr;
    return &m_bridge->getDataItem(m_group, element, valueIndex);
}

// ---------------------------------------------------------------------------------------------------
// Changing

void CUIParam::clearPendingChange() noexcept
{
    m_hasPendingChange = false;
    m_pendingUndoKind = 0;
    m_pendingElement = -1;
    m_pendingGroups.clear();
    m_pendingNoUndo = false;
}

void CUIParam::openChangeGroup(uint8_t undoKind, int32_t pendingElement, const std::vector<int32_t>* groups,
                               bool noUndo)
{
    // Only the outermost call sets the undo data; a nested one just raises the depth and its
    // arguments are ignored. Nothing goes to the bridge yet, so a gesture that writes nothing
    // opens no change there. The groups are copied, so the caller's vector may go away afterwards.
    if (m_changeDepth == 0)
    {
        m_hasPendingChange = true;
        m_pendingUndoKind = undoKind;
        m_pendingElement = pendingElement;
        m_pendingNoUndo = noUndo;
        m_pendingGroups.clear();
        if (groups != nullptr) m_pendingGroups = *groups;
    }
    // Saturates instead of wrapping, so an unbalanced caller cannot make a later gesture look nested.
    if (m_changeDepth != 0xFFFFFFFFu) ++m_changeDepth;
}

void CUIParam::endChange(bool leaveUndoOpen)
{
    // An end without an open change group is the caller's slip: nothing to close.
    if (m_changeDepth == 0) return;
    --m_changeDepth;
    // Inner ends only lower the depth. After two opens, the first end goes from 2 to 1 and stops
    // here; the second reaches 0 and closes.
    if (m_changeDepth != 0) return;
    if (m_isChangeOpen)
    {
        // The bridge is told only if a write really opened a change. With leaveUndoOpen its change
        // stays open, yet this handle forgets it, so a later endChange here will not close it.
        if (!leaveUndoOpen && m_bridge != nullptr && checkActive()) m_bridge->endChange();
        m_isChangeOpen = false;
    }
    clearPendingChange();
}

// Called at the start of the value writers, before their own checks. The record is cleared whether
// or not the bridge could take it, so one gesture opens at most one change and later writes in it
// find nothing pending.
void CUIParam::flushPendingChange()
{
    if (!m_hasPendingChange) return;
    if (m_bridge != nullptr && !isAttributeBound() && checkActive())
    {
        m_bridge->beginChange(m_group, m_pendingUndoKind, m_pendingElement, &m_pendingGroups,
                              m_pendingNoUndo);
        m_isChangeOpen = true;
    }
    clearPendingChange();
}

void CUIParam::setNormValues(int32_t elementIndex, int32_t group, const SUIParamValues& values)
{
    writeValues(elementIndex, group, values, true);
}

void CUIParam::setValues(int32_t elementIndex, int32_t group, const SUIParamValues& values)
{
    writeValues(elementIndex, group, values, false);
}

// Common path of setNormValues and setValues; isNorm selects the bridge call. An inactive handle
// drops the write without an error.
void CUIParam::writeValues(int32_t elementIndex, int32_t group, const SUIParamValues& values, bool isNorm)
{
    flushPendingChange();
    if (!checkActive()) return;
    if (isAttributeBound())
    {
        logError(setAttrFromNorm(values[0]));
        return;
    }
    const int32_t g = group < 0 ? m_group : group;
    // A handle that shows no group writes nothing.
    if (g < 0) return;
    if (isNorm)
        m_bridge->setNormValues(g, m_element + elementIndex, values);
    else
        m_bridge->setValues(g, m_element + elementIndex, values);
}

void CUIParam::setNormValuesMulti(int32_t elementIndex, int32_t count, const SUIParamValues* values,
                                  bool isReplacing, int32_t group)
{
    flushPendingChange();
    if (!checkActive()) return;
    if (isAttributeBound())
    {
        // An attribute holds a single number, so only the first value of the first element is
        // used; the rest are ignored.
        if (count >= 1) logError(setAttrFromNorm(values[0][0]));
        return;
    }
    const int32_t g = group < 0 ? m_group : group;
    if (g < 0) return;
    m_bridge->setNormValuesMulti(g, m_element + elementIndex, count, values, isReplacing);
}

void CUIParam::setValueFromText(int32_t elementIndex, const CString& text, int32_t valueIndex)
{
    flushPendingChange();
    if (!checkActive()) return;
    if (isAttributeBound())
    {
        // The text goes to the attribute unchanged, without the scaling and rounding that
        // setAttrFromNorm applies to numbers.
        logError(setAttrText(text, false));
        return;
    }
    if (m_group < 0) return;
    m_bridge->setValueFromText(m_group, m_element + elementIndex, valueIndex, text);
}

void CUIParam::setRawData(int32_t elementIndex, int32_t valueIndex, const CArray<uint8_t>& data)
{
    flushPendingChange();
    // An attribute cannot hold raw data, so the call does nothing there.
    if (!checkActive() || isAttributeBound() || m_group < 0) return;
    m_bridge->setRawData(m_group, m_element + elementIndex, valueIndex, data);
}

void CUIParam::resetToDefault(int32_t elementIndex, bool doCreateUndo, bool useFirstElement, int32_t group,
                              int32_t undoId)
{
    // With a bridge the reset is handed over whole, including the undo arguments. Pending changes
    // are not flushed here, unlike in the writers above.
    if (m_bridge != nullptr && !isAttributeBound())
    {
        if (!checkActive()) return;
        const int32_t g = group < 0 ? m_group : group;
        // The handle's own group -1 (no group shown) resets nothing.
        if (g < 0) return;
        m_bridge->resetValues(g, m_element + elementIndex, undoId, doCreateUndo, useFirstElement);
        return;
    }
    if (!isAttributeBound()) return;
    // For an attribute the default comes from the shared attribute when there is one, otherwise
    // from this object's own attribute.
    double def = 0.0;
    if (m_sharedAttribute != nullptr)
        def = m_sharedAttribute->getAttrDouble("def-value");
    else
        def = getAttrDouble("simple-def-value");
    // setAttrFromNorm scales back from 0..1, so the default is normalised first. With limits 0 and
    // 50 a default of 20 becomes 0.4 and is written as 20; a default of 70 is clamped and written
    // as 50.
    if (m_isSimpleAttr) def = normalizeSimple(def);
    logError(setAttrFromNorm(def));
}

// Copies all elements of a group, not just those from m_element on. Negative or equal group
// numbers do nothing, which also covers a handle that shows no group.
void CUIParam::copyBetweenGroups(int32_t sourceGroup, int32_t targetGroup)
{
    if (m_bridge == nullptr || isAttributeBound() || !checkActive()) return;
    if (sourceGroup < 0 || targetGroup < 0 || sourceGroup == targetGroup) return;
    // Opened and closed directly at the bridge, outside the m_changeDepth count, so the whole copy
    // lies within one change of the target group.
    m_bridge->beginChange(targetGroup, 0, -1, nullptr, false);
    const int32_t count = m_bridge->getElementCount(sourceGroup);
    // All values are read before the first is written, and the target then receives them in one
    // replacing call.
    std::vector<SUIParamValues> values(size_t(count > 0 ? count : 0));
    for (int32_t e = 0; e < count; ++e)
        m_bridge->getNormValues(sourceGroup, e, values[size_t(e)]);
    m_bridge->setNormValuesMulti(targetGroup, 0, count, values.data(), true);
    m_bridge->endChange();
}

void CUIParam::copyFromGroup(int32_t sourceGroup)
{
    if (sourceGroup == m_group) return;
    copyBetweenGroups(sourceGroup, m_group);
}

void CUIParam::copyToGroup(int32_t targetGroup)
{
    if (targetGroup == m_group) return;
    copyBetweenGroups(m_group, targetGroup);
}

CError* CUIParam::setAttrFromNorm(double value)
{
    if (m_isSimpleAttr)
    {
        const double v = value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
        // Maps the clamped 0..1 value onto the limits: with -10 and 10, 0.25 gives -5.
        value = m_simpleMin + (m_simpleMax - m_simpleMin) * v;
    }
    const double scaled = std::round(value * 10000.0);
    // The number is kept with four decimals as a scaled integer, so -5 becomes -50000. The bounds
    // lie just inside the int64_t range, because converting a larger double would be undefined.
    const int64_t fixed =
        scaled >= 9.2e18 ? int64_t(9.2e18) : (scaled <= -9.2e18 ? int64_t(-9.2e18) : int64_t(scaled));
    if (CError* error = setAttrText(qrvFormatFixed(fixed, 4), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CUIParam::setAttrText(const CString& text, bool immediate)
{
    // A shared attribute receives the text itself; neither m_valueText nor the "value-changed"
    // event is touched on this path.
    if (m_sharedAttribute != nullptr)
    {
        m_sharedAttribute->setValue(text);
        return nullptr;
    }
    if (!m_isSimpleAttr) return nullptr;
    if (CError* error = setAttributeText(CString("shared-attribute-value"), text, immediate))
        return QRV_PASS_ERROR(error, getFullName());
    // Updated only after the attribute accepted the text and before the event is posted, so a
    // listener that reads back sees the new value.
    m_valueText = boolAsNumber(text);
    if (CError* error = postEvent(CString("value-changed"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
