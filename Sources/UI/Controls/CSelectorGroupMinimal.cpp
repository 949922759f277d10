/*
 * Shows the current parameter group in a popup control and passes the user's choice on to the
 * group selector. Changes of the selector or the group list arrive at onUpdate, which only
 * refreshes the display; a popup result arrives at onPopupResult, which also applies the group
 * unless it is flagged "is-internal". Both meet in selectGroup, where m_lastGroup and m_lastItem
 * suppress repeated display updates. Separately, the hint text is filled with the names from the
 * channel list whenever that list changes.
 */
#include "UI/Controls/CSelectorGroupMinimal.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CControlArray.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

const char* const kSelectorGroupMinimalSource = "Sources/UI/Controls/CSelectorGroupMinimal";

template <CError* (CSelectorGroupMinimal::*Op)()> CError* eventThunk(CObject* object)
{
    if (CError* error = (static_cast<CSelectorGroupMinimal*>(object)->*Op)())
        return qrvMakeError(error, CString("UI/Controls/CSelectorGroupMinimal"), __LINE__, qrvEmptyString,
                            qrvEmptyString);
    return nullptr;
}

} // namespace

CString qrvReplaceEachPercentS(const CString& text, const CString& names)
{
    CString out = text;
    const CString marker("%s");
    // The search resumes behind the inserted names, so a "%s" inside them is not replaced again
    // and the loop ends. For "In %s or %s" with "A, B", the first match is at 3, the search goes
    // on at 7 and finds the next at 11.
    for (int32_t at = qrvStringFind(out, marker, 0); at >= 0;
         at = qrvStringFind(out, marker, at + names.length()))
        qrvStringReplace(out, at, marker.length(), names);
    return out;
}

CObject* CSelectorGroupMinimal::create()
{
    return qrvCreateView<CSelectorGroupMinimal>();
}

void CSelectorGroupMinimal::classSetup(CClassRecord* record)
{
    CView::classSetup(record);
    qrvClassSetEvent(record, "update", eventThunk<&CSelectorGroupMinimal::onUpdate>);
    qrvClassSetEvent(record, "update-hint", eventThunk<&CSelectorGroupMinimal::onUpdateHint>);
}

CError* CSelectorGroupMinimal::wrapError(CError* error, int32_t line)
{
    return qrvMakeError(error, CString(kSelectorGroupMinimalSource), line, getFullName(), qrvEmptyString);
}

CError* CSelectorGroupMinimal::initChilds()
{
    if (CError* error = CView::initChilds()) return wrapError(error, __LINE__);
    // The template is saved before onUpdateHint overwrites the "hint" attribute; read later, it
    // would no longer contain its markers.
    m_hintTemplate = getAttrString("hint");
    m_channelList.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("audio-channel-list"));
    m_channelList.reportMissing = true;
    m_channelList.listen(CString("values-changed"), CString("update-hint"));
    m_groupList.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("audio-group-list"));
    m_groupList.reportMissing = true;
    m_groupList.listen(CString("values-changed"), CString("update"));
    m_groupSelector.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("group-selector"));
    m_groupSelector.reportMissing = true;
    m_groupSelector.listen(CString("group-change"), CString("update"));
    // The listeners only report later changes, so the first display and hint are produced by
    // direct calls.
    if (CError* error = onUpdate()) return wrapError(error, __LINE__);
    if (CError* error = onUpdateHint()) return wrapError(error, __LINE__);
    return nullptr;
}

void CSelectorGroupMinimal::release()
{
    m_groupSelector.clear();
    m_groupList.clear();
    m_channelList.clear();
    CView::release();
}

// Updates the display first and then, if apply is set, the group selector. Without a group list it
// does neither.
CError* CSelectorGroupMinimal::selectGroup(int32_t group, bool apply)
{
    CValueList* groups = m_groupList.find();
    if (groups == nullptr) return nullptr;
    CControlArray* array = nullptr;
    if (CError* error = findObjectByAttr(&array, CString("value-selector"), true))
        return wrapError(error, __LINE__);

    // Item 0 is shown when no list entry belongs to the group; with several, the first one is
    // taken.
    int32_t item = 0;
    for (int32_t i = 0; i < groups->values().count(); ++i)
        if (CParamGroupSelector::parseItemGroup(*groups->values()[i]) == group)
        {
            item = i;
            break;
        }

    // The item is compared too, because a changed list can move the same group to another
    // position.
    if (group != m_lastGroup || item != m_lastItem)
    {
        // Both are stored before the event runs, so an echo that comes back with the same group
        // finds nothing to change and the exchange ends.
        m_lastGroup = group;
        m_lastItem = item;
        // Named like the list's items (counted from 1), so an echo of this text names the same group.
        CString text(";");
        // Group 2 gives ";3". INT32_MAX is used as it is, since adding 1 would overflow.
        qrvStringAppend(text, qrvStringFromInt(group == INT32_MAX ? group : group + 1));
        CAttrMap arguments;
        if (CAttrValue* v = qrvAttrMapGet(arguments, "index")) qrvAttrStore(*v, CAttrValue::ofInt(item));
        if (CAttrValue* v = qrvAttrMapGet(arguments, "object-value-string"))
            qrvAttrStore(*v, CAttrValue::ofString(text));
        // Marks the event as a display update, so that onPopupResult does not write the group back
        // to the selector.
        if (CAttrValue* v = qrvAttrMapGet(arguments, "is-internal")) qrvAttrStore(*v, CAttrValue::ofInt(1));
        if (CError* error = array->runEvent(CString("popup-result"), arguments))
            return wrapError(error, __LINE__);
    }

    if (apply)
        if (CParamGroupSelector* selector = m_groupSelector.find())
            if (CError* error = selector->setGroup(group)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorGroupMinimal::onPopupResult(CAttrMap& arguments)
{
    if (CError* error = CView::onPopupResult(arguments)) return wrapError(error, __LINE__);
    CString text;
    if (CAttrValue* value = qrvAttrMapFind(arguments, "object-value-string")) text = qrvAttrGetString(*value);
    const int32_t group = CParamGroupSelector::parseItemGroup(text);
    CAttrValue* internal = qrvAttrMapFind(arguments, "is-internal");
    // A result without the flag counts as the user's choice and is applied.
    const bool apply = internal == nullptr || !qrvAttrGetBool(*internal);
    if (CError* error = selectGroup(group, apply)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdate()
{
    CParamGroupSelector* selector = m_groupSelector.find();
    if (selector == nullptr) return nullptr;
    // The group comes from the selector itself, so apply is false and it is not set there again.
    if (CError* error = selectGroup(selector->getGroup(), false)) return wrapError(error, __LINE__);
    return nullptr;
}

CError* CSelectorGroupMinimal::onUpdateHint()
{
    CValueList* channels = m_channelList.find();
    if (channels == nullptr) return nullptr;
    CString names = qrvStringListJoin(channels->values(), CString(", "));
    if (names.isEmpty()) names = CString("N/A");
    // Starts from the saved template each time, so names from an earlier list do not remain in the
    // hint.
    const CString hint = qrvReplaceEachPercentS(m_hintTemplate, names);
    if (CError* error = setAttribute(CString("hint"), CAttrValue::ofString(hint), true))
        return wrapError(error, __LINE__);
    if (CWindowSharedData* shared = windowSharedData())
        if (CError* error = shared->setHintView()) return wrapError(error, __LINE__);
    return nullptr;
}

} // namespace qrv
