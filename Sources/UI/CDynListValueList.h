#pragma once
// A value list presented as a dynamic list, with an optional number per item.
#include <cstdint>

#include "Core/CTarget.h"
#include "UI/CDynList.h"

namespace qrv
{

class CClassRecord;
class CValueList;

/// Tag "ui:dynlist-value-list". Reads its value list anew on every fetch; an item "Text;3" with the
/// value list's separator ";" shows "Text" and carries the number 3. Main thread.
class CDynListValueList : public CDynListObject
{
public:
    CDynListValueList() = default;
    ~CDynListValueList() override;

    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* init() override;
    virtual CError* onValuesChanged();
    CError* getListItems(int32_t listId, CStringList& items) override;

    /// Binds owner's link to the dynamic list its attribute names; a plain value list gets a new
    /// "dynlist-value-list" child around it. updateEvent (when not empty) handles the list's
    /// "dynamic-list-updated".
    static CError* resolveDynList(CObject* owner, CTarget<CDynListObject*>& link,
                                  const CString& attributeName, const CString& updateEvent, bool required);

    CTarget<CValueList*> valueList;
};

/// Tag "ui:dynlist-whats-new": the change log built from the "whatsnew*" children of the shared
/// tree's root, a rule line between entries unless "is-rule-line-hidden" is true. Never announces
/// updates (the shared tree is read-only once started). Main thread.
class CDynListWhatsNew : public CDynListObject
{
public:
    static CObject* create();
    CError* getListItems(int32_t listId, CStringList& items) override;
};

} // namespace qrv
