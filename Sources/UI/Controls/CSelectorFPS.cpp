/*
 * A button row whose titles are numbers, kept in step with the "value" attribute and a shared
 * attribute. A change of "value" searches the titles and sets "active-button", whose handler
 * selects without notification; a click selects with notification, and only then is the title
 * written to the shared attribute. This split keeps a value that is merely being displayed from
 * being stored again.
 */
#include "UI/Controls/CSelectorFPS.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace qrv
{

namespace
{

const char* const kSelectorFPSSource = "Sources/UI/Controls/CSelectorFPS";

CError* valueThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CSelectorFPS*>(object)->attrValue(value))
        return qrvMakeError(error, CString("UI/Controls/CSelectorFPS"), __LINE__, qrvEmptyString,
                            qrvEmptyString);
    return nullptr;
}

} // namespace

CObject* CSelectorFPS::create()
{
    return qrvCreateView<CSelectorFPS>();
}

void CSelectorFPS::classSetup(CClassRecord* record)
{
    CSelector::classSetup(record);
    qrvClassSetAttr(record, "value", valueThunk);
}

CError* CSelectorFPS::initChilds()
{
    // The base builds the row that syncActiveButton searches. It already calls the override of
    // setActiveButton, before the shared attribute is attached, but with notify false, so the link
    // is not used yet.
    if (CError* error = CSelector::initChilds())
        return qrvMakeError(error, CString(kSelectorFPSSource), __LINE__, getFullName(), qrvEmptyString);
    m_sharedAttribute.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("shared-attribute"));
    if (CError* error = syncActiveButton())
        return qrvMakeError(error, CString(kSelectorFPSSource), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

void CSelectorFPS::release()
{
    m_sharedAttribute.clear();
    CSelector::release();
}

CError* CSelectorFPS::syncActiveButton()
{
    const int32_t value = getAttrInt("value");
    int32_t found = -1;
    // The first match wins when titles repeat. With titles "24", "25", "30" and value 25, found
    // becomes 1; without a match it stays -1 and no button is active.
    for (int32_t i = 0; i < m_buttons.count() && found < 0; ++i)
        if (qrvStringToInt(m_buttons[i]->getAttrString("title"), 0) == value) found = i;
    if (CError* error = setAttrInt(CString("active-button"), found, true))
        return qrvMakeError(error, CString(kSelectorFPSSource), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CSelectorFPS::attrValue(CAttrValue&)
{
    // Reads "value" again from the object: the handler's argument may be of any type.
    if (CError* error = syncActiveButton())
        return qrvMakeError(error, CString(kSelectorFPSSource), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

CError* CSelectorFPS::setActiveButton(int32_t index, bool notify)
{
    // Saved first because the base call changes m_activeIndex; a click on the button that is
    // already active then stores nothing.
    const int32_t previous = m_activeIndex;
    if (CError* error = CSelector::setActiveButton(index, notify))
        return qrvMakeError(error, CString(kSelectorFPSSource), __LINE__, getFullName(), qrvEmptyString);
    if (m_activeIndex == previous || !notify) return nullptr;
    // An index outside the row has only cleared the mark, so there is no title to store.
    if (index < 0 || index >= m_buttons.count()) return nullptr;
    CSharedAttribute* shared = m_sharedAttribute.find();
    if (shared == nullptr) return nullptr;
    shared->setValue(m_buttons[index]->getAttrString("title"));
    return nullptr;
}

} // namespace qrv
