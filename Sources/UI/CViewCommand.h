#pragma once
// Tag "ui:view-command": a child of a view that binds itself to one of the view's triggers.
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CClassRecord;
class CError;
class CViewBaseState;

/// Binds itself under its "on-event" when initialised; the view runs it (CViewBaseState::runCommand),
/// reading its other attributes afresh at every run. It unbinds under the trigger it was bound
/// under, so a later change of "on-event" cannot leave it listed after it is gone. Main thread only.
class CViewCommand : public CObject
{
public:
    CViewCommand();
    ~CViewCommand() override;

    /// Binds the command to its parent view.
    CError* init() override;
    /// Unbinds it, then detaches.
    void detachFromParent() override;

    CViewBaseState* view() const noexcept { return m_view; }
    /// The trigger the command is bound under; empty while unbound.
    const CString& boundTrigger() const noexcept { return m_boundTrigger; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    void unbind();

    CViewBaseState* m_view = nullptr;
    CString m_boundTrigger;
};

} // namespace qrv
