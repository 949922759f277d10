/*
 * Keeps a vector of child views in step with a wanted count and shows in each the value of one
 * parameter element. The count comes from a title list, a count handle or a fixed attribute, and
 * passes through setObjectCount, which builds or drops only the difference. Values flow from the
 * values handle, or from the array's own attribute in attribute mode, through getObjectValue to an
 * item index and then to a title. Popup choices and toggles go the other way and write to the
 * handle inside a change group. The value list is bound on first need, and changes to handles,
 * lists or the disabled state lead back to updateObjectValues.
 */
#include "UI/CControlArray.h"

#include <algorithm>

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "UI/CDynList.h"
#include "UI/CDynListValueList.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/CViewArea.h"
#include "UI/CViewAreaGraph.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

// Turns a member function into a plain function that fits the class's handler table, adding the
// object's name to an error on its way out. The cast is unchecked, so register these thunks only
// in the record of CControlArray or of a class derived from it.
template <CError* (CControlArray::*Handler)(CAttrValue&)>
CError* attrThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = (static_cast<CControlArray*>(object)->*Handler)(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

template <CError* (CControlArray::*Handler)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CControlArray*>(object)->*Handler)())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

template <CError* (CControlArray::*Handler)(CAttrMap&)>
CError* argsThunk(CObject* object, CAttrMap& arguments)
{
    if (CError* error = (static_cast<CControlArray*>(object)->*Handler)(arguments))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

/// An argument as an integer; `fallback` when it is absent or no number.
int32_t intArg(CAttrMap& arguments, const char* name, int32_t fallback)
{
    // The separate flag distinguishes a parsed number that happens to equal the fallback from text
    // that is no number.
    bool ok = false;
    const int32_t v = qrvStringToInt(qrvAttrGetString(*qrvAttrMapGet(arguments, name)), fallback, &ok);
    return ok ? v : fallback;
}

// Sets slot 0 alone, the slot plainValue reads back; the other slots keep their
// default-constructed content.
SUIParamValues plainOnly(double v)
{
    SUIParamValues values;
    values[0] = v;
    return values;
}

} // namespace

CObject* CControlArray::create()
{
    return qrvCreateView<CControlArray>();
}

void CControlArray::classSetup(CClassRecord* record)
{
    // The base fills the record first, so an entry below replaces a base entry of the same name.
    // The two list-update names must match those given to listen() in initChilds and to
    // resolveDynList in bindValueList, or list changes no longer reach their handlers.
    CView::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("element")) = attrThunk<&CControlArray::attrElement>;
    *qrvClassAttrMapGet(record->attrHandlers, CString("selected-object")) =
        attrThunk<&CControlArray::attrSelectedObject>;
    *qrvClassEventMapGet(record->eventHandlers, CString("object-title-list-update")) =
        SEventEntry{eventThunk<&CControlArray::onObjectTitleListUpdate>, nullptr, 0};
    *qrvClassEventMapGet(record->eventHandlers, CString("object-value-list-update")) =
        SEventEntry{eventThunk<&CControlArray::onObjectValueListUpdate>, nullptr, 0};
    *qrvClassEventMapGet(record->eventHandlers, CString("set-object-value-by-string")) =
        SEventEntry{nullptr, argsThunk<&CControlArray::onSetObjectValueByString>, 1};
    *qrvClassEventMapGet(record->eventHandlers, CString("toggle-default-value")) =
        SEventEntry{nullptr, argsThunk<&CControlArray::onToggleDefaultValue>, 1};
}

// Callers pass __LINE__ themselves, because taken in here it would name this line for every
// failure.
CError* CControlArray::fail(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(__FILE__), line, getFullName(), qrvEmptyString);
}

// ---------------------------------------------------------------------------------------------------
// Lifecycle

CError* CControlArray::init()
{
    if (CError* error = CView::init()) return fail(error, __LINE__);
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    // The undo group is set up only when an interface client is found.
    if (CAudioInterfaceClient* client = m_interfaceClient.find()) m_undoGroup.init(client);
    // These options are copied once; the methods below use the members and do not read the
    // attributes again.
    m_attrMode = getAttrBool("is-attr-mode");
    m_callPopupResult = getAttrBool("is-call-popup-result");
    m_disableValuesUpdate = getAttrBool("is-disable-values-update");
    m_ignoreInactiveValues = getAttrBool("is-ignore-inactive-values");
    m_uniqueValuesOnly = getAttrBool("is-unique-values-only");
    m_unknownValue = getAttrString("unknown-value-char");
    m_valueSeparator = getAttrString("value-separator-char");
    m_objectTag = getAttrString("object-tag");
    // setObjectCount creates each child from this tag, so an empty one stops the set-up here.
    if (m_objectTag.isEmpty())
        return QRV_ERROR(nullptr, getFullName(), "@qrvstr_CControlArray_init_NoTag Object tag not defined.");
    return nullptr;
}

CError* CControlArray::initChilds()
{
    if (CError* error = CView::initChilds()) return fail(error, __LINE__);
    m_titleList.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("object-title-list"));
    m_titleList.listen(CString("values-changed"), CString("object-title-list-update"));
    // The title list takes precedence over the other count sources. The fixed "object-count"
    // applies only when there is neither a title list nor a count handle, and -1 means not given.
    // With a count handle, the number arrives through onUIParamChanged.
    if (CValueList* titles = m_titleList.find())
    {
        if (CError* error = setObjectCount(titles->count())) return fail(error, __LINE__);
    }
    else if (m_countParam == nullptr && getAttrInt("object-count") != -1)
    {
        if (CError* error = setObjectCount(getAttrInt("object-count"))) return fail(error, __LINE__);
    }
    // Posted after the title list or the fixed count has made its objects, so a listener can
    // already find them.
    if (CError* error = postEvent(CString("control-array-ready"), false)) return fail(error, __LINE__);
    return nullptr;
}

void CControlArray::release()
{
    // The group may refer to the values handle, so it is closed before the handle pointers are
    // dropped. The vector holds plain pointers and clearing it destroys no view; the base release
    // comes last.
    m_undoGroup.close();
    m_interfaceClient.clear();
    m_titleList.clear();
    m_valueList.clear();
    m_objects.clear();
    m_toggleMemory.clear();
    m_countParam = nullptr;
    m_selectedParam = nullptr;
    m_valuesParam = nullptr;
    CView::release();
}

// ---------------------------------------------------------------------------------------------------
// Helpers

CError* CControlArray::bindValueList()
{
    // The flag is set only after a successful resolve, so a failed bind is tried again on the next
    // call. It does not promise that a list exists: users of m_valueList still test find() for
    // null.
    if (m_valueListBound) return nullptr;
    if (CError* error = CDynListValueList::resolveDynList(this, m_valueList, CString("object-value-list"),
                                                          CString("object-value-list-update"), false))
        return fail(error, __LINE__);
    m_valueListBound = true;
    return nullptr;
}

bool CControlArray::fetchValueList(CStringList& items)
{
    qrvStringListClear(items);
    CDynListObject* list = m_valueList.find();
    if (list == nullptr) return false;
    // Dropping the cache first makes the list produce its items anew. The result tells only
    // whether a list exists: an error from getListItems is freed, so callers must check an index
    // against the item count even after true.
    list->dropCache(0);
    qrvFreeError(list->getListItems(0, items));
    return true;
}

bool CControlArray::isDisabledInTree() const
{
    // Starts at this view and climbs to the root, so one disabled ancestor is enough.
    for (const CView* view = this; view != nullptr; view = view->parentView())
        if (view->disabled()) return true;
    return false;
}

CView* CControlArray::stateViewOf(CView* object)
{
    // An empty path, a path that finds nothing and a target that is not a view all fall back to
    // the object itself, so the result is not null for a valid object.
    const CString& path = object->getAttrString("object-state-path");
    CView* view = path.isEmpty() ? nullptr : dynamic_cast<CView*>(object->findObject(path));
    if (view == nullptr) view = object;
    // A view without a state record would drop the switch.
    view->ensureStateData();
    return view;
}

double CControlArray::plainValue(int32_t element)
{
    // Without a values handle, both this and roundedMin give 0, so callers need no null test of
    // their own.
    return m_valuesParam != nullptr ? m_valuesParam->getValues(element, -1)[0] : 0.0;
}

int32_t CControlArray::roundedMin()
{
    return m_valuesParam != nullptr ? qrvRoundHalfAway(m_valuesParam->getMinValue(0)) : 0;
}

// ---------------------------------------------------------------------------------------------------
// Objects

CError* CControlArray::setObjectCount(int32_t count)
{
    // Counts come from host and preset state too.
    const int32_t n = std::clamp(count, 0, kMaxObjects);
    // Only the difference is worked on: going from 3 to 5 creates object3 and object4 and leaves
    // the first three as they are. An equal count returns before any layout is queued.
    const int32_t current = int32_t(m_objects.size());
    if (n == current) return nullptr;
    if (n < current)
    {
        // Views are released later than they leave the vector, so they are hidden first or they
        // would stay visible meanwhile. An error while hiding returns with the vector still
        // complete.
        for (int32_t i = n; i < current; ++i)
            if (CError* error = m_objects[size_t(i)]->setAttrInt(CString("is-hidden"), 1, true))
                return fail(error, __LINE__);
        while (int32_t(m_objects.size()) > n)
        {
            // Taking from the back keeps each remaining object's position equal to its
            // "object-index". The pointer leaves the vector before the release request, so no
            // later loop here touches a departing view.
            CView* surplus = m_objects.back();
            m_objects.pop_back();
            surplus->sendReleaseChildBridged();
        }
    }
    else
    {
        CValueList* titleList = m_titleList.find();
        // The list must be bound before the loop, since getObjectValue uses it to turn a parameter
        // value into an item index.
        if (CError* error = bindValueList()) return fail(error, __LINE__);
        CStringList valueTitles;
        const bool hasValueList = fetchValueList(valueTitles);
        const bool disabled = isDisabledInTree();
        for (int32_t i = current; i < n; ++i)
        {
            // The attributes go to createChild together with the tag, so the template is built
            // with its index, titles and value at hand.
            CAttrMap map;
            qrvAttrStore(*qrvAttrMapGet(map, "object-index"), CAttrValue::ofInt(i));
            qrvAttrStore(*qrvAttrMapGet(map, "object-index-incr"), CAttrValue::ofInt(i + 1));
            const CString title =
                titleList != nullptr && i < titleList->count() ? titleList->title(i) : m_unknownValue;
            qrvAttrStore(*qrvAttrMapGet(map, "object-title"), CAttrValue::ofString(title));
            const int32_t v = getObjectValue(i);
            qrvAttrStore(*qrvAttrMapGet(map, "object-value"), CAttrValue::ofInt(v));
            bool error = false;
            // With four titles, values 0 to 3 find a title; 4, or the -1 given without a handle,
            // takes the unknown text and the error state.
            CString valueTitle;
            if (disabled)
                error = true;
            else if (v >= 0 && v < valueTitles.count())
                valueTitle = *valueTitles[v];
            else
            {
                valueTitle = m_unknownValue;
                error = true;
            }
            qrvAttrStore(*qrvAttrMapGet(map, "object-value-title"), CAttrValue::ofString(valueTitle));
            if (hasValueList)
                qrvAttrStore(*qrvAttrMapGet(map, "object-value-list"),
                             CAttrValue::ofString(m_valueList.find()->getFullName()));
            CString name("object");
            qrvStringAppend(name, qrvStringFromInt(i));
            CView* object = nullptr;
            if (CError* e = createChild(&object, m_objectTag, name, true, nullptr, &map))
                return fail(e, __LINE__);
            // Stored before the state step, so an error there still leaves the new child counted
            // and at its own index.
            m_objects.push_back(object);
            if (error)
                if (CError* e = stateViewOf(object)->setState(CString("error"), false))
                    return fail(e, __LINE__);
        }
    }
    // Reached only when the count changed; the views then need a new arrangement, if the area
    // belongs to a graph.
    if (CViewArea* area = viewArea())
        if (area->graph() != nullptr) area->graph()->queueArrange(area);
    return nullptr;
}

int32_t CControlArray::getObjectValue(int32_t index)
{
    // In attribute mode every object shows the array's single "object-value", whatever its index.
    if (m_attrMode) return getAttrInt("object-value");
    if (m_valuesParam == nullptr) return -1;
    // Value and minimum are rounded separately, then subtracted: value 3.0 with minimum 1.0 gives
    // 2. A bound list is then asked which item carries number 2; without a list, 2 is itself the
    // index.
    const int32_t k = qrvRoundHalfAway(plainValue(index)) - roundedMin();
    if (CDynListObject* list = m_valueList.find()) return list->findItemByValue(0, k);
    return k;
}

CError* CControlArray::updateObjectValues()
{
    // Disabling or a handle change can arrive before the object is built; there is nothing to
    // refresh then.
    if (state() < kObjectBuilt) return nullptr;
    if (CError* error = bindValueList()) return fail(error, __LINE__);
    // With this option a missing or inactive handle leaves the objects showing their last values.
    if (m_ignoreInactiveValues && (m_valuesParam == nullptr || !m_valuesParam->checkActive())) return nullptr;
    if (m_objects.empty()) return nullptr;
    CStringList items;
    const bool hasValueList = fetchValueList(items);
    const bool disabled = isDisabledInTree();
    for (size_t i = 0; i < m_objects.size(); ++i)
    {
        CView* object = m_objects[i];
        const int32_t v = getObjectValue(int32_t(i));
        if (CError* error = object->setAttrInt(CString("object-value"), v, true))
            return fail(error, __LINE__);
        // The unknown text stays when there is no list or the index is out of range, and the
        // comparison below then turns it into the error state.
        CString title = m_unknownValue;
        if (hasValueList)
        {
            // Item text that is not selectable loses its first five characters before it is shown.
            if (v >= 0 && v < items.count())
                title = qrvIsSelectableItemText(*items[v]) ? *items[v] : qrvStringMid(*items[v], 5);
            // Cuts at the last separator: with "/" as separator, "A/B/C" becomes "A/B". An empty
            // separator switches the cut off.
            const int32_t at = m_valueSeparator.isEmpty() ? -1 : qrvStringFindLast(title, m_valueSeparator);
            if (at >= 0) title = qrvStringMid(title, 0, at);
        }
        CView* stateView = stateViewOf(object);
        // A disabled array shows blank titles and leaves the error state untouched. Otherwise the
        // state follows the text itself, so an item whose title equals the unknown text also
        // counts as an error.
        if (disabled)
            title = CString();
        else if (title == m_unknownValue)
        {
            if (CError* error = stateView->setState(CString("error"), true)) return fail(error, __LINE__);
        }
        else if (CError* error = stateView->unsetState(CString("error"), true))
            return fail(error, __LINE__);
        if (CError* error = object->setAttributeText(CString("object-value-title"), title, true))
            return fail(error, __LINE__);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Handles and disabled state

void CControlArray::attachUIParam(CUIParam* uiParam)
{
    // The name decides a handle's role, and later callbacks compare pointers only. A handle with
    // another name is ignored.
    const CString name = uiParam->getName();
    if (name == "ui-param-count")
        m_countParam = uiParam;
    else if (name == "ui-param-selected-object")
        m_selectedParam = uiParam;
    else if (name == "ui-param-values")
        m_valuesParam = uiParam;
}

void CControlArray::onUIParamActivated(CUIParam*)
{
    // This callback returns nothing, so an error is logged and freed here. The array's own
    // attribute is read again because it is combined with the activity of the handles.
    if (CError* error = updateDisabled(getAttrBool("is-disabled"))) qrvLogAndFreeError(fail(error, __LINE__));
}

void CControlArray::onUIParamDeactivated(CUIParam*)
{
    if (CError* error = updateDisabled(getAttrBool("is-disabled"))) qrvLogAndFreeError(fail(error, __LINE__));
}

CError* CControlArray::onUIParamChanged(CUIParam* uiParam, int32_t, int32_t)
{
    if (uiParam == nullptr) return nullptr;
    // The plain value is rounded half away from zero, so a count of 2.5 gives 3 objects. A change
    // of the values handle refreshes all objects, because the element range in the arguments is
    // not used.
    if (uiParam == m_countParam)
    {
        if (CError* error = setObjectCount(qrvRoundHalfAway(uiParam->getValues(0, -1)[0])))
            return fail(error, __LINE__);
    }
    else if (uiParam == m_selectedParam)
        m_selectedObject = qrvRoundHalfAway(uiParam->getValues(0, -1)[0]);
    else if (uiParam == m_valuesParam)
    {
        if (CError* error = updateObjectValues()) return fail(error, __LINE__);
    }
    return nullptr;
}

CError* CControlArray::updateDisabled(bool flag)
{
    // The array is disabled when the flag is set or when an attached handle is inactive; an absent
    // handle does not count. With the flag clear and one of three handles inactive, the result is
    // disabled.
    bool disabled = flag;
    for (CUIParam* p : {m_countParam, m_selectedParam, m_valuesParam})
        if (!disabled && p != nullptr && !p->checkActive()) disabled = true;
    if (CError* error = setDisabled(disabled)) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::attrIsDisabled(CAttrValue& value)
{
    if (CError* error = updateDisabled(qrvAttrGetBool(value))) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::setDisabled(bool disabled)
{
    // The base runs first because updateObjectValues asks disabled() whether to blank the titles.
    if (CError* error = CView::setDisabled(disabled)) return fail(error, __LINE__);
    if (CError* error = updateObjectValues()) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::updateDisabledState()
{
    if (CError* error = CView::updateDisabledState()) return fail(error, __LINE__);
    if (CError* error = updateObjectValues()) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::attrElement(CAttrValue& value)
{
    // The key selects which toggle memory onToggleDefaultValue uses, so each key remembers its own
    // set of values.
    m_elementKey = qrvAttrGetInt(value);
    return nullptr;
}

CError* CControlArray::attrSelectedObject(CAttrValue& value)
{
    // An attached handle owns the selection, and the attribute is then ignored.
    if (m_selectedParam == nullptr) m_selectedObject = qrvAttrGetInt(value);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Events

CError* CControlArray::onObjectTitleListUpdate()
{
    CValueList* titles = m_titleList.find();
    if (titles == nullptr) return nullptr;
    if (CError* error = setObjectCount(titles->count())) return fail(error, __LINE__);
    // setObjectCount gives titles only to objects it creates, so the titles of all objects are
    // written again here.
    for (size_t i = 0; i < m_objects.size(); ++i)
    {
        const CString title = int32_t(i) < titles->count() ? titles->title(int32_t(i)) : m_unknownValue;
        if (CError* error = m_objects[i]->setAttributeText(CString("object-title"), title, true))
            return fail(error, __LINE__);
    }
    return nullptr;
}

CError* CControlArray::onObjectValueListUpdate()
{
    if (m_attrMode)
    {
        if (CError* error = updateObjectValues()) return fail(error, __LINE__);
    }
    else if (m_valuesParam != nullptr)
    {
        // Takes the same path as a real value change; the zeros are placeholders, as that method
        // ignores the range.
        if (CError* error = onUIParamChanged(m_valuesParam, 0, 0)) return fail(error, __LINE__);
    }
    return nullptr;
}

CError* CControlArray::onPopupResult(CAttrMap& arguments)
{
    const bool combine = qrvAttrGetBool(*qrvAttrMapGet(arguments, "combine-changes"));
    int32_t i = 0;
    // The source object's "object-index" names the element to change. Without a source, or when it
    // is not found, element 0 is used; a negative index ends the call with no change.
    const CString& source = qrvAttrGetString(*qrvAttrMapGet(arguments, "source"));
    if (CObject* object = source.isEmpty() ? nullptr : findObject(source))
        i = object->getAttrInt("object-index");
    if (i < 0) return nullptr;
    const int32_t index = intArg(arguments, "index", 0);
    // The chosen item's number when a bound list gives one; attribute mode keeps the item index.
    int32_t v = index;
    CDynListObject* list = m_valueList.find();
    if (!m_attrMode && list != nullptr)
    {
        // The list's own number replaces the item index unless it is -1: choosing item 4 with
        // number 7 makes v 7.
        const int32_t number = list->getItemValue(0, index);
        if (number != -1) v = number;
    }
    // The attribute is stored and the objects refreshed before the command runs, and the command's
    // arguments gain the new value and its text.
    if (m_attrMode)
    {
        if (CError* error = setAttrInt(CString("object-value"), v, true)) return fail(error, __LINE__);
        if (CError* error = updateObjectValues()) return fail(error, __LINE__);
        qrvAttrStore(*qrvAttrMapGet(arguments, "object-value"), CAttrValue::ofInt(v));
        const CString text = list != nullptr ? list->getItemText(0, v, false) : CString();
        qrvAttrStore(*qrvAttrMapGet(arguments, "object-value-string"), CAttrValue::ofString(text));
        if (CError* error = runCommand(CString("popup-result"), &arguments)) return fail(error, __LINE__);
    }
    if (m_valuesParam != nullptr && !m_disableValuesUpdate)
    {
        // Adds back the minimum that getObjectValue subtracts: number 7 with minimum 1 is stored
        // as 8, and reading gives 8 - 1 = 7 again.
        const double p = double(v) + double(roundedMin());
        // Both branches open a group that the matching branch after the writes must close, so do
        // not return between them.
        if (combine)
        {
            m_undoGroup.restart();
            m_undoGroup.addParam(m_valuesParam);
        }
        else
            m_valuesParam->openChangeGroup(0, -1, nullptr, false);
        m_valuesParam->setValues(i, -1, plainOnly(p));
        // Other objects' elements that already hold the chosen value are set to 0.0 inside the
        // same group, so undoing the choice restores them too.
        if (m_uniqueValuesOnly)
            for (size_t j = 0; j < m_objects.size(); ++j)
            {
                if (int32_t(j) == i) continue;
                if (qrvIsSameDouble(plainValue(int32_t(j)), p))
                    m_valuesParam->setValues(int32_t(j), -1, plainOnly(0.0));
            }
        if (combine)
            m_undoGroup.finish(CString());
        else
            m_valuesParam->endChange(false);
    }
    if (m_callPopupResult)
        if (CError* error = runCommand(CString("popup-result"), &arguments)) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::onSetObjectValueByString(CAttrMap& arguments)
{
    if (!m_valueListBound)
    {
        if (CError* error = bindValueList()) return fail(error, __LINE__);
    }
    CDynListObject* list = m_valueList.find();
    if (list == nullptr) return nullptr;
    const CString& wanted = qrvAttrGetString(*qrvAttrMapGet(arguments, "string"));
    CStringList items;
    list->dropCache(0);
    qrvFreeError(list->getListItems(0, items));
    for (int32_t i = 0; i < items.count(); ++i)
    {
        // The whole text must match, and the first of several equal items wins. If none matches,
        // the attribute keeps its value and the refresh below still runs.
        if (!(*items[i] == wanted)) continue;
        if (CError* error = setAttrInt(CString("object-value"), i, true)) return fail(error, __LINE__);
        break;
    }
    if (CError* error = updateObjectValues()) return fail(error, __LINE__);
    return nullptr;
}

CError* CControlArray::onToggleDefaultValue(CAttrMap& arguments)
{
    if (m_valuesParam == nullptr) return nullptr;
    const int32_t i = intArg(arguments, "object-index", 0);
    // The index comes with the event: only elements the handle has are remembered.
    if (i < 0 || i >= m_valuesParam->getElementCount(-1)) return nullptr;
    const double c = plainValue(i);
    std::map<int32_t, double>& memory = m_toggleMemory[m_elementKey];
    // Keys run from 0 without gaps, so the map's size is the first one missing. With elements 0
    // and 1 known, toggling element 4 fills 2, 3 and 4 with their defaults.
    for (int32_t m = int32_t(memory.size()); m <= i; ++m)
        if (memory.count(m) == 0) memory[m] = m_valuesParam->getDefaultValue(m, 0);
    const double d = m_valuesParam->getDefaultValue(i, 0);
    // With default 0.5 and current value 0.8, the first toggle remembers 0.8 and writes 0.5; the
    // next finds the default and writes 0.8 back. An element still at its default with nothing
    // remembered gets the default again.
    double target = d;
    if (!qrvIsSameDouble(c, d))
        memory[i] = c;
    else
        target = memory[i];
    // One change group: one undo entry and a complete edit for the host.
    m_valuesParam->openChangeGroup(0, -1, nullptr, false);
    m_valuesParam->setValues(i, -1, plainOnly(target));
    m_valuesParam->endChange(false);
    return nullptr;
}

} // namespace qrv
