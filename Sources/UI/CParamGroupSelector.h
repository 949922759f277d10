#pragma once
// The channel group the editor shows and edits: chosen through a UI parameter (or a fixed index),
// checked against the groups a value list names, and published as "group-change".
#include <cstdint>
#include <vector>

#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUpdateHandler.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CValueList;

/// Tag "ui:param-group-selector". Attributes "group-index", "interface-client", "active-groups-list";
/// child handle ".ui-param-group". Raises "group-selector-ready" and "group-change" ("index").
/// Item texts name groups as a label, ';' and the group's number counted from 1.
///
/// Threads: main thread only; no locks.
class CParamGroupSelector : public CObject, public CUIParamUpdateHandler
{
public:
    CParamGroupSelector() = default;
    ~CParamGroupSelector() override = default;

    CError* init() override;
    CError* initChilds() override;
    void release() override;

    virtual CError* attrGroupIndex(CAttrValue& value);
    virtual CError* onUpdateGroupCount();
    CError* onUIParamIdChanged(const SUIParamChange& change) override;

    int32_t getGroup();
    CError* setGroup(int32_t group);
    void getActiveGroups(std::vector<uint32_t>& out);
    CError* updateGroup();
    static int32_t parseItemGroup(const CString& item);
    static CString getItemLabel(const CString& item);

    int32_t currentGroup() const noexcept { return m_currentGroup; }
    int32_t fixedIndex() const noexcept { return m_fixedIndex; }
    int32_t paramId() const noexcept { return m_paramId; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CUIParam* boundParam();

    CTarget<CValueList*> m_groupsList;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    int32_t m_currentGroup = -1;
    int32_t m_fixedIndex = -1;
    int32_t m_paramId = -1;
};

} // namespace qrv
