/*
 * Converts between a stored integer and a button index by one fixed offset. A new "value" has the
 * offset subtracted and goes to "active-button"; a button change that asks for notification has it
 * added and is written to the shared attribute. With an offset of 1, the value 3 selects button 2,
 * and choosing button 0 stores 1. The offset is read in init, so init must run before the first
 * conversion.
 */
#include "UI/Controls/CSelectorSharedAttr.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CSharedAttribute.h"

namespace qrv
{

namespace
{

const char* const kSelectorSharedAttrSource = "Sources/UI/Controls/CSelectorSharedAttr";

CError* sharedAttrValueThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CSelectorSharedAttr*>(object)->attrValue(value))
        return qrvMakeError(error, CString("UI/Controls/CSelectorSharedAttr"), __LINE__, qrvEmptyString,
                            qrvEmptyString);
    return nullptr;
}

} // namespace

CObject* CSelectorSharedAttr::create()
{
    return qrvCreateView<CSelectorSharedAttr>();
}

void CSelectorSharedAttr::classSetup(CClassRecord* record)
{
    CSelector::classSetup(record);
    qrvClassSetAttr(record, "value", sharedAttrValueThunk);
}

CError* CSelectorSharedAttr::init()
{
    if (CError* error = CView::init())
        return qrvMakeError(error, CString(kSelectorSharedAttrSource), __LINE__, getFullName(),
                            qrvEmptyString);
    m_valueOffset = getAttrInt("value-incr");
    return nullptr;
}

CError* CSelectorSharedAttr::initChilds()
{
    if (CError* error = CSelector::initChilds())
        return qrvMakeError(error, CString(kSelectorSharedAttrSource), __LINE__, getFullName(),
                            qrvEmptyString);
    m_sharedAttribute.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("shared-attribute"));
    // The first selection is made here from the current "value", once the base class has set up
    // its children.
    const int32_t index = qrvSelectorSub(getAttrInt("value"), m_valueOffset);
    if (CError* error = setAttrInt(CString("active-button"), index, true))
        return qrvMakeError(error, CString(kSelectorSharedAttrSource), __LINE__, getFullName(),
                            qrvEmptyString);
    return nullptr;
}

void CSelectorSharedAttr::release()
{
    m_sharedAttribute.clear();
    CSelector::release();
}

CError* CSelectorSharedAttr::attrValue(CAttrValue& value)
{
    const int32_t index = qrvSelectorSub(qrvAttrGetInt(value), m_valueOffset);
    if (CError* error = setAttrInt(CString("active-button"), index, true))
        return qrvMakeError(error, CString(kSelectorSharedAttrSource), __LINE__, getFullName(),
                            qrvEmptyString);
    return nullptr;
}

CError* CSelectorSharedAttr::setActiveButton(int32_t index, bool notify)
{
    // Kept from before the base call, because comparing it with m_activeIndex afterwards is how a
    // real change is recognised.
    const int32_t previous = m_activeIndex;
    if (CError* error = CSelector::setActiveButton(index, notify))
        return qrvMakeError(error, CString(kSelectorSharedAttrSource), __LINE__, getFullName(),
                            qrvEmptyString);
    // A call that leaves the active button as it was, or one with notify off, ends before the
    // write. Showing a value this way therefore does not store it again.
    if (m_activeIndex == previous || !notify) return nullptr;
    CSharedAttribute* shared = m_sharedAttribute.find();
    if (shared == nullptr) return nullptr;
    shared->setValue(qrvStringFromInt(qrvSelectorAdd(index, m_valueOffset)));
    return nullptr;
}

} // namespace qrv
