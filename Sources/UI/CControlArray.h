#pragma once
// A row of like child views made from one run-time template: one per element of a UI parameter, per
// item of a title list or a fixed number, each showing its value as an item of a value list.
#include <cstdint>
#include <map>
#include <vector>

#include "Core/CString.h"
#include "Core/CTarget.h"
#include "UI/CUIParamUndoGroup.h"
#include "UI/CUIParamUpdateHandler.h"
#include "UI/CView.h"

namespace qrv
{

class CAudioInterfaceClient;
class CClassRecord;
class CDynListObject;
class CUIParam;
class CValueList;

/// Tag "ui:control-array". Objects are named "object0", "object1", ... and carry "object-index",
/// "object-index-incr", "object-title", "object-value" (an item index of the value list),
/// "object-value-title" and "object-value-list"; an object whose value has no title takes the view
/// state "error" on the view its "object-state-path" names. Handle children "ui-param-count",
/// "ui-param-selected-object" and "ui-param-values" drive the number, the selection and the values.
/// A popup choice changes one element of the values handle inside one change group (one undo entry).
///
/// The number of objects is clamped to 0 ... kMaxObjects whatever drives it. In attribute mode
/// ("is-attr-mode") "object-value" is always an item index: a popup choice stores the chosen index.
/// Surplus objects are hidden at once and destroyed after the current event.
///
/// Threads: main thread only; no locks.
class CControlArray : public CView, public CUIParamUpdateHandler
{
public:
    static constexpr int32_t kMaxObjects = 256;

    CControlArray() = default;
    ~CControlArray() override = default;

    CError* init() override;
    CError* initChilds() override;
    void release() override;
    CError* setDisabled(bool disabled) override;
    CError* attrIsDisabled(CAttrValue& value) override;
    CError* updateDisabledState() override;
    CError* onPopupResult(CAttrMap& arguments) override;

    void attachUIParam(CUIParam* uiParam) override;
    void onUIParamActivated(CUIParam* uiParam) override;
    void onUIParamDeactivated(CUIParam* uiParam) override;
    CError* onUIParamChanged(CUIParam* uiParam, int32_t elementOffset, int32_t elementCount) override;
    virtual CError* attrElement(CAttrValue& value);
    virtual CError* attrSelectedObject(CAttrValue& value);
    virtual CError* onObjectTitleListUpdate();
    virtual CError* onObjectValueListUpdate();
    virtual CError* onSetObjectValueByString(CAttrMap& arguments);
    virtual CError* onToggleDefaultValue(CAttrMap& arguments);

    CError* setObjectCount(int32_t count);
    int32_t getObjectValue(int32_t index);
    CError* updateObjectValues();
    CError* updateDisabled(bool flag);

    const std::vector<CView*>& objects() const noexcept { return m_objects; }
    int32_t selectedObject() const noexcept { return m_selectedObject; }
    int32_t elementKey() const noexcept { return m_elementKey; }
    CUIParam* countParam() const noexcept { return m_countParam; }
    CUIParam* valuesParam() const noexcept { return m_valuesParam; }
    CUIParamUndoGroup& undoGroup() noexcept { return m_undoGroup; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* bindValueList();
    /// The value list's items of list 0 after dropping its cache.
    bool fetchValueList(CStringList& items);
    bool isDisabledInTree() const;
    CView* stateViewOf(CView* object);
    double plainValue(int32_t element);
    int32_t roundedMin();
    CError* fail(CError* error, int32_t line);

    int32_t m_elementKey = 0;
    CTarget<CAudioInterfaceClient*> m_interfaceClient;
    bool m_attrMode = false;
    bool m_callPopupResult = false;
    bool m_disableValuesUpdate = false;
    bool m_ignoreInactiveValues = false;
    bool m_uniqueValuesOnly = false;
    std::vector<CView*> m_objects;
    CString m_objectTag;
    CTarget<CValueList*> m_titleList;
    CTarget<CDynListObject*> m_valueList;
    bool m_valueListBound = false;
    CUIParamUndoGroup m_undoGroup;
    std::map<int32_t, std::map<int32_t, double>> m_toggleMemory;
    int32_t m_selectedObject = -1;
    CUIParam* m_countParam = nullptr;
    CUIParam* m_selectedParam = nullptr;
    CUIParam* m_valuesParam = nullptr;
    CString m_unknownValue;
    CString m_valueSeparator;
};

} // namespace qrv
