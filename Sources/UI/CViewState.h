#pragma once
// Tag "ui:view-state": a child of a view that declares one named view state.
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CClassRecord;
class CError;
class CViewBaseState;

/// Declares the state "state-name" on its parent view once the children are initialised. The view
/// reads "state-attrs", "duration", "morph-duration" and the listed attributes from this object
/// whenever it collects the state. Unbinds under the name it registered, even when "state-name"
/// changed since. Main thread only.
class CViewState : public CObject
{
public:
    CViewState();
    ~CViewState() override;

    /// Registers the state on the parent view.
    CError* initChilds() override;
    /// Removes the declaration from the view, then detaches.
    void detachFromParent() override;

    const CString& stateName() const noexcept { return m_stateName; }
    CViewBaseState* view() const noexcept { return m_view; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CViewBaseState* m_view = nullptr;
    CString m_stateName;
};

} // namespace qrv
