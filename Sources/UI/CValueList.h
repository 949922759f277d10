#pragma once
// The editor's list of item texts: the complete texts (values) and the shown texts (titles, cut
// before the last separator), from paragraph children and from what derived lists compute.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:value-list-manual". Attributes "add-empty-value", "is-add-manual-items", "separator-char"
/// (read by init) and "max-capacity" (handled whenever set). Answers "update-values"; raises
/// "value-list-ready" once after the first rebuild and "values-changed" after every change.
///
/// Threads: main thread only; no locks.
class CValueList : public CObject
{
public:
    CValueList() = default;
    ~CValueList() override = default;

    CError* init() override;
    CError* initChilds() override;

    virtual CError* attrMaxCapacity(CAttrValue& value);
    virtual CError* onUpdateValues();
    /// Appends the list's own items to the list being built.
    virtual CError* collectValues(CStringList& list);

    /// The rebuild: posts "values-changed" only when an item changed.
    CError* updateValues();
    /// Both lists become copies of `list`; always posts "values-changed".
    CError* setValues(const CStringList& list);
    /// The paragraph texts among the object's children.
    static void collectParagraphs(CObject* object, CStringList& list);

    int32_t count() const noexcept { return m_titles.count(); }
    const CString& title(int32_t i) const noexcept { return *m_titles[i]; }
    const CString& value(int32_t i) const noexcept { return *m_values[i]; }
    const CStringList& titles() const noexcept { return m_titles; }
    const CStringList& values() const noexcept { return m_values; }
    int32_t manualCount() const noexcept { return m_manualCount; }
    int32_t maxCapacity() const noexcept { return m_maxCapacity; }
    const CString& separator() const noexcept { return m_separator; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    int32_t m_manualCount = 0;
    bool m_addEmptyValue = false;
    bool m_addManualItems = false;
    int32_t m_maxCapacity = 0;
    CString m_separator;
    CStringList m_titles;
    CStringList m_values;
};

/// False for the rule line "[IMG=is.button#HR:Action]" and for texts beginning with "[N/A]": lists
/// show those as headings that cannot be chosen.
bool qrvIsSelectableItemText(const CString& text);

} // namespace qrv
