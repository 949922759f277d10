#include "UI/CParamGroupSelector.h"

#include "Audio/CAudioInterfaceClient.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CUIParam.h"
#include "UI/CValueList.h"
#include "UI/UINumbers.h"

namespace qrv
{

namespace
{

CError* groupIndexThunk(CObject* object, CAttrValue& value)
{
    if (CError* error = static_cast<CParamGroupSelector*>(object)->attrGroupIndex(value))
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

CError* updateGroupCountThunk(CObject* object)
{
    if (CError* error = static_cast<CParamGroupSelector*>(object)->onUpdateGroupCount())
        return QRV_PASS_ERROR(error, object->getFullName());
    return nullptr;
}

int32_t findLastChar(const CString& text, uint32_t c)
{
    for (int32_t i = text.length() - 1; i >= 0; --i)
        if (text.charAt(i) == c) return i;
    return -1;
}

} // namespace

CObject* CParamGroupSelector::create()
{
    return qrvCreateObject<CParamGroupSelector>();
}

void CParamGroupSelector::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    *qrvClassAttrMapGet(record->attrHandlers, CString("group-index")) = groupIndexThunk;
    *qrvClassEventMapGet(record->eventHandlers, CString("update-group-count")) =
        SEventEntry{updateGroupCountThunk, nullptr, 0};
}

int32_t CParamGroupSelector::parseItemGroup(const CString& item)
{
    const int32_t at = findLastChar(item, ';');
    if (at < 0) return 0;
    return qrvStringToInt(qrvStringMid(item, at + 1), 0) - 1;
}

CString CParamGroupSelector::getItemLabel(const CString& item)
{
    const int32_t at = findLastChar(item, ';');
    return at < 0 ? item : qrvStringMid(item, 0, at);
}

CError* CParamGroupSelector::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    disableIfAbsent = false;
    m_paramId = registerUIParam(CString(".ui-param-group"), true);
    m_currentGroup = -1;
    m_fixedIndex = -1;
    m_interfaceClient.attach(this, qrvEmptyString, qrvEmptyString, nullptr, CString("interface-client"));
    m_interfaceClient.reportMissing = true;
    m_interfaceClient.listen(CString("update-group-count"), CString("update-group-count"));
    m_groupsList.attach(this, qrvEmptyString, CString("update-group-count"), nullptr,
                        CString("active-groups-list"));
    m_groupsList.listen(CString("values-changed"), CString("update-group-count"));
    return nullptr;
}

CError* CParamGroupSelector::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    m_interfaceClient.find();
    m_groupsList.find();
    if (CError* error = postEvent(CString("group-selector-ready"), false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CParamGroupSelector::release()
{
    m_interfaceClient.clear();
    m_groupsList.clear();
    CObject::release();
}

CError* CParamGroupSelector::attrGroupIndex(CAttrValue& value)
{
    if (CError* error = setGroup(qrvAttrGetInt(value))) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CParamGroupSelector::onUpdateGroupCount()
{
    if (CError* error = updateGroup()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CParamGroupSelector::onUIParamIdChanged(const SUIParamChange&)
{
    if (CError* error = updateGroup()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CUIParam* CParamGroupSelector::boundParam()
{
    if (!usesRegistration || !isActive) return nullptr;
    return registeredUIParam(m_paramId);
}

int32_t CParamGroupSelector::getGroup()
{
    int32_t g = 0;
    if (CUIParam* uiParam = boundParam())
        g = qrvRoundHalfAway(uiParam->getValues(0, -1)[0]);
    else
    {
        g = m_fixedIndex;
        if (g < 0) return g;
    }
    CValueList* list = m_groupsList.find();
    if (list == nullptr || list->count() == 0) return g;
    int32_t first = -1;
    for (int32_t i = 0; i < list->count(); ++i)
    {
        const int32_t item = parseItemGroup(list->title(i));
        if (item < 0) continue;
        if (item == g) return g;
        if (first < 0) first = item;
    }
    return first >= 0 ? first : 0;
}

CError* CParamGroupSelector::setGroup(int32_t group)
{
    if (CUIParam* uiParam = boundParam())
    {
        SUIParamValues values;
        values[0] = double(group);
        // One change group, so the choice enters the undo history.
        uiParam->openChangeGroup(0, -1, nullptr, false);
        uiParam->setValues(0, -1, values);
        uiParam->endChange(false);
        return nullptr;
    }
    m_fixedIndex = group;
    if (CError* error = updateGroup()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CParamGroupSelector::updateGroup()
{
    const int32_t g = getGroup();
    if (g == m_currentGroup) return nullptr;
    m_currentGroup = g;
    CAttrMap arguments;
    qrvAttrStore(*qrvAttrMapGet(arguments, "index"), CAttrValue::ofInt(g));
    if (CError* error = postEventArgs(CString("group-change"), arguments, false))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

void CParamGroupSelector::getActiveGroups(std::vector<uint32_t>& out)
{
    out.clear();
    CValueList* list = m_groupsList.getChecked();
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->count(); ++i)
    {
        const int32_t g = parseItemGroup(list->title(i));
        if (g < 0) continue;
        bool seen = false;
        for (uint32_t v : out)
            seen = seen || v == uint32_t(g);
        if (!seen) out.push_back(uint32_t(g));
    }
}

} // namespace qrv
