#pragma once
// The attribute doubler: copies its "value" to one attribute of several target objects.
#include "Core/CArray.h"
#include "Core/CClassRecord.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

/// Tag "core:attr-doubler". Fans a value out: whenever its attribute "value" is set (typically a live
/// reference to another object's attribute), it sets the attribute named by "attr" on every object
/// named in "target" (paths separated by blanks), each target's handler running at once. init finds
/// the targets; they are not owned and belong to the same tree, which outlives the doubler's use of
/// them. Used by the thread that owns its tree.
class CAttrDoubler : public CObject
{
public:
    CAttrDoubler() = default;
    ~CAttrDoubler() override = default;

    /// Finds the targets and takes the target attribute's name.
    CError* init() override;
    /// Handler of "value": sets the target attribute of every target; stops at the first error.
    virtual CError* attrValue();

    const CArray<CObject*>& targets() const noexcept { return m_targets; }
    const CString& targetAttribute() const noexcept { return m_targetAttribute; }

    static CObject* create() { return qrvCreateObject<CAttrDoubler>(); }
    /// The events of CObject and the handler of "value".
    static void classSetup(CClassRecord* record);

private:
    CError* wrapError(CError* error, int32_t line);
    /// True when the target already holds the value and has no handler for the attribute.
    bool holdsUnchanged(CObject* target, const CString& value) const;

    CArray<CObject*> m_targets;
    CString m_targetAttribute;
};

} // namespace qrv
