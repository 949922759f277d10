/*
 * Builds a list of item texts in two parallel forms, the complete text and a shorter title, and
 * announces changes through events. Once the children are initialised, updateValues gathers the
 * optional "---" entry, the manual paragraphs and whatever collectValues appends, trims the
 * result, cuts the titles and moves both lists into place. Later capacity changes and the
 * update-values event go through the same rebuild, while setValues bypasses it. A derived list
 * supplies its own items by overriding collectValues.
 */
#include "UI/CValueList.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"

namespace qrv
{

namespace
{

CError* maxCapacityThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CValueList*>(object)->attrMaxCapacity(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* updateValuesThunk(CObject* object)
{
    if (CError* error = static_cast<CValueList*>(object)->onUpdateValues())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

bool sameLists(const CStringList& a, const CStringList& b)
{
    if (a.count() != b.count()) return false;
    for (int32_t i = 0; i < a.count(); ++i)
        if (!(*a[i] == *b[i])) return false;
    return true;
}

// Text gathers in one buffer until a paragraph ends it: content values and [BR] marks before a
// paragraph join the paragraph's own content in a single item. The paragraph's children are then
// collected as further items. Content "A", a break, then a paragraph with content "B" that holds
// content "C" give "A[BR]B" and "C". Children with other tags are skipped together with what they
// contain.
void collectInto(CObject* object, CStringList& list)
{
    CString text;
    for (int32_t i = 0; i < object->children().count(); ++i)
    {
        CObject* child = object->children()[i];
        const CString& tag = child->tag();
        if (tag == "content")
            qrvStringAppend(text, child->getAttrString("value"));
        else if (tag == "ui:textview-br")
            qrvStringAppendC(text, "[BR]");
        else if (tag == "ui:textview-p")
        {
            const CString& content = child->getAttrString("content");
            if (!content.isEmpty()) qrvStringAppend(text, content);
            if (!text.isEmpty())
            {
                qrvStringListAdd(list, text);
                text = CString();
            }
            collectInto(child, list);
        }
    }
    if (!text.isEmpty()) qrvStringListAdd(list, text);
}

} // namespace

bool qrvIsSelectableItemText(const CString& text)
{
    if (text == "[IMG=is.button#HR:Action]") return false;
    return !qrvStringStartsWith(text, CString("[N/A]"));
}

CObject* CValueList::create()
{
    return qrvCreateObject<CValueList>();
}

void CValueList::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("max-capacity")) = maxCapacityThunk;
    *qrvClassEventMapGet(record->eventHandlers, CString("update-values")) =
        SEventEntry{updateValuesThunk, nullptr, 0};
}

CError* CValueList::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    m_addEmptyValue = getAttrBool("add-empty-value");
    m_addManualItems = getAttrBool("is-add-manual-items");
    m_separator = getAttrString("separator-char");
    return nullptr;
}

CError* CValueList::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    // The rebuild reads the children, so the base call has to come first. Listeners can get
    // values-changed before value-list-ready.
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    if (CError* error = postEvent(CString("value-list-ready"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueList::attrMaxCapacity(CAttrValue& value)
{
    const int32_t capacity = qrvAttrGetInt(value);
    if (capacity == m_maxCapacity) return nullptr;
    m_maxCapacity = capacity;
    // The first rebuild comes with the children; before that there is nothing to rebuild.
    if (state() < kObjectChildrenInitialised) return nullptr;
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueList::onUpdateValues()
{
    if (CError* error = updateValues()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueList::collectValues(CStringList& list)
{
    // With manual items on, updateValues has already added the paragraphs, so adding them here
    // would double them.
    if (!m_addManualItems) collectParagraphs(this, list);
    return nullptr;
}

void CValueList::collectParagraphs(CObject* object, CStringList& list)
{
    collectInto(object, list);
}

CError* CValueList::updateValues()
{
    CStringList shown;
    if (m_addEmptyValue) qrvStringListAdd(shown, CString("---"));
    if (m_addManualItems) collectParagraphs(this, shown);
    // Everything added up to here, the "---" entry included, is exempt from the capacity. With 3
    // such entries and a capacity of 10, at most 13 items stay; a capacity of 0 or less sets no
    // limit.
    m_manualCount = shown.count();
    if (CError* error = collectValues(shown)) return QRV_PASS_ERROR(error, getFullName());
    if (m_maxCapacity > 0 && shown.count() > m_manualCount + m_maxCapacity)
        while (shown.count() > m_manualCount + m_maxCapacity)
            qrvStringArrayRemoveAt(shown, shown.count() - 1);
    CStringList complete;
    qrvStringListAssign(complete, shown);
    if (!m_separator.isEmpty())
        for (int32_t i = 0; i < shown.count(); ++i)
        {
            // Only the last separator counts: with "|" as separator, "a|b|c" stays whole as the
            // value and gets the title "a|b".
            const int32_t at = qrvStringFindLast(*shown[i], m_separator);
            if (at >= 0) *shown[i] = qrvStringMid(*shown[i], 0, at);
        }
    if (sameLists(shown, m_titles) && sameLists(complete, m_values)) return nullptr;
    m_titles = std::move(shown);
    m_values = std::move(complete);
    if (CError* error = postEvent(CString("values-changed"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CValueList::setValues(const CStringList& list)
{
    // Neither the separator cut nor the capacity applies here, and the next rebuild that finds a
    // difference replaces these lists.
    qrvStringListAssign(m_titles, list);
    qrvStringListAssign(m_values, m_titles);
    if (CError* error = postEvent(CString("values-changed"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
