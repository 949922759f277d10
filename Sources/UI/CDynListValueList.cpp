/*
 * Supplies item texts to dynamic lists from two sources: a linked value list, and the change-log
 * entries under the shared object. For a value list, init binds the link and listens on it, a
 * change arrives through the thunk at onValuesChanged, and that announces the update so that the
 * texts can be fetched again with getListItems. resolveDynList lets an owner name either kind of
 * list in one attribute, by putting a plain value list inside a new dynamic-list child. The change
 * log has no link and no events and is built from the tree on each fetch.
 */
#include "UI/CDynListValueList.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "UI/CValueList.h"

namespace qrv
{

namespace
{

const char* const kDynListValueListSource = "Sources/UI/CDynListValueList";

// The static cast holds because classSetup enters this function only in the record of this class.
// The call is virtual, so a derived class can replace the reaction without a new entry.
CError* valuesChangedThunk(CObject* object)
{
    if (CError* error = static_cast<CDynListValueList*>(object)->onValuesChanged())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

} // namespace

CDynListValueList::~CDynListValueList() = default;

CObject* CDynListValueList::create()
{
    return qrvCreateObject<CDynListValueList>();
}

void CDynListValueList::classSetup(CClassRecord* record)
{
    // The base fills the record first, so the entry set below has the last word for its event
    // name.
    CObject::classSetup(record);
    *qrvClassEventMapGet(record->eventHandlers, CString("values-changed")) =
        SEventEntry{valuesChangedThunk, nullptr, 0};
}

CError* CDynListValueList::init()
{
    if (CError* error = CObject::init())
        return qrvMakeError(error, kDynListValueListSource, __LINE__, getFullName(), qrvEmptyString);
    // The path argument stays empty and the attribute is named instead, the reverse of what
    // resolveDynList does for a child it has made.
    valueList.attach(this, CString(), CString("values-changed"), this, CString("value-list"));
    valueList.reportMissing = true;
    // The event heard and the event raised here share one name, which is the key that classSetup
    // ties to the thunk.
    valueList.listen(CString("values-changed"), CString("values-changed"));
    return nullptr;
}

CError* CDynListValueList::onValuesChanged()
{
    if (CError* error = notifyListUpdated())
        return qrvMakeError(error, kDynListValueListSource, __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CDynListValueList::getListItems(int32_t listId, CStringList& items)
{
    CValueList* list = valueList.find();
    // Without a value list the fetch succeeds and adds nothing to items.
    if (list == nullptr) return nullptr;
    const CString separator = list->getAttrString("separator-char");
    const CStringList& texts = list->values();
    for (int32_t i = 0; i < texts.count(); ++i)
    {
        CString text = *texts[i];
        int32_t number = i;
        // The last separator counts, so with ";" the entry "a;b;7" shows "a;b" and carries 7. An
        // empty separator turns splitting off, and the number is then the index.
        const int32_t at = separator.isEmpty() ? -1 : qrvStringFindLast(text, separator);
        if (at >= 0)
        {
            bool ok = false;
            // The tail is cut off even when it is no number: "Text;x" at index 2 shows "Text" and
            // carries 2.
            const int32_t parsed = qrvStringToInt(qrvStringMid(text, at + separator.length()), i, &ok);
            number = ok ? parsed : i;
            text = qrvStringMid(text, 0, at);
        }
        // A null cache item loses only the number; the text is still added.
        if (SDynListItem* item = cacheItem(listId, i)) item->number = number;
        qrvStringListAdd(items, text);
    }
    return nullptr;
}

CError* CDynListValueList::resolveDynList(CObject* owner, CTarget<CDynListObject*>& link,
                                          const CString& attributeName, const CString& updateEvent,
                                          bool required)
{
    const CString path = owner->getAttrStringC(qrvStringToUtf8(attributeName).c_str());
    CObject* named = path.isEmpty() ? nullptr : owner->findObject(path);
    // The cast gives null both for a name that was not found and for a dynamic list, so both take
    // the else branch.
    if (CValueList* plain = dynamic_cast<CValueList*>(named))
    {
        CAttrMap attributes;
        // The full name lets the child's own link find the value list wherever the child stands in
        // the tree.
        if (CAttrValue* value = qrvAttrMapGet(attributes, "value-list"))
            *value = CAttrValue::ofString(plain->getFullName());
        CObject* child = nullptr;
        const CString tag = owner->getAttrString("dynlist-value-list-tag");
        if (CError* error =
                owner->createChild(&child, tag, CString("dynlist-value-list"), true, nullptr, &attributes))
            return error;
        // The link goes to the child by path, because the owner's attribute names the plain value
        // list and not the child around it.
        link.attach(owner, child->getFullName(), updateEvent, nullptr, CString());
    }
    else
        link.attach(owner, CString(), updateEvent, nullptr, attributeName);
    link.reportMissing = required;
    // An optional link that finds nothing still gets its listener and counts as success.
    if (link.find() != nullptr || !required)
    {
        if (!updateEvent.isEmpty()) link.listen(CString("dynamic-list-updated"), updateEvent);
        return nullptr;
    }
    return qrvMakeError(nullptr, kDynListValueListSource, __LINE__, qrvEmptyString,
                        CString("@qrvstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid "
                                "dynamic/value list '%2' (in '%3')."),
                        attributeName, path, owner->getFullName());
}

CObject* CDynListWhatsNew::create()
{
    return qrvCreateObject<CDynListWhatsNew>();
}

CError* CDynListWhatsNew::getListItems(int32_t, CStringList& items)
{
    // Clearing comes before the null test, so a fetch without the shared object gives an empty
    // list and not old items.
    qrvStringListClear(items);
    if (qrvSharedObject == nullptr) return nullptr;
    // A text view draws the rule as its bare image at the left edge: a log shown there hides it and
    // lets the bold headings part the entries.
    const bool rules = !getAttrBoolC("is-rule-line-hidden");
    bool first = true;
    for (CObject* entry : qrvSharedObject->children())
    {
        if (!qrvMatchWildcard(entry->getName(), "whatsnew*")) continue;
        // Rule lines stand only between entries.
        if (!first && rules) qrvStringListAdd(items, CString("[IMG=is.button#HR:Action]"));
        // Set only after the name test, so children that are skipped never cause a leading rule
        // line.
        first = false;
        CString heading("[B]Version ");
        qrvStringAppend(heading, entry->getAttrString("version"));
        qrvStringAppendC(heading, ", ");
        qrvStringAppend(heading, entry->getAttrString("date"));
        qrvStringAppendC(heading, "[/B]");
        qrvStringListAdd(items, heading);
        // The notes only group their lines and add no item themselves: two notes of three lines
        // each give one heading and six items.
        for (CObject* note : entry->children())
        {
            for (CObject* line : note->children())
            {
                CString text("[IMG=is.button#DynListCircle:ListItemMarker] ");
                qrvStringAppend(text, line->getAttrString("value"));
                qrvStringListAdd(items, text);
            }
        }
    }
    return nullptr;
}

} // namespace qrv
