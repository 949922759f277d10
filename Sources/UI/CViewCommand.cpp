/*
 * Registers a command with its parent view under a trigger name and takes it off again. The view
 * lists bare pointers, so a binding made in init must end before the command does; detaching and
 * destruction both call unbind, and the second call finds no view and does nothing.
 */
#include "UI/CViewCommand.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CViewBaseState.h"

namespace qrv
{

namespace
{

const CString& viewCommandPath()
{
    static const CString path("UI/CViewCommand");
    return path;
}

} // namespace

CViewCommand::CViewCommand() = default;

CViewCommand::~CViewCommand()
{
    // Destroyed without a detach (a parent removed it directly): still never left bound.
    unbind();
}

CObject* CViewCommand::create()
{
    return qrvCreateObject<CViewCommand>();
}

void CViewCommand::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CViewCommand::init()
{
    if (CError* error = CObject::init())
        return qrvMakeError(error, viewCommandPath(), __LINE__, getFullName(), qrvEmptyString);
    auto* view = dynamic_cast<CViewBaseState*>(parent());
    if (view == nullptr)
        return qrvMakeError(nullptr, viewCommandPath(), __LINE__, getFullName(),
                            CString("@qrvstr_CViewCommand_init_InvalidParent Parent object is not a view."));
    // A repeated init would otherwise list the command twice or leave it under its former trigger.
    unbind();
    m_view = view;
    m_boundTrigger = getAttrString("on-event");
    view->addViewCommand(m_boundTrigger, this);
    return nullptr;
}

void CViewCommand::unbind()
{
    if (m_view == nullptr) return;
    // The trigger it was bound under, not the current "on-event".
    m_view->removeViewCommand(m_boundTrigger, this);
    m_view = nullptr;
    m_boundTrigger = CString();
}

void CViewCommand::detachFromParent()
{
    // Runs before the base class detaches, so the view cannot run a command that has left it.
    unbind();
    CObject::detachFromParent();
}

} // namespace qrv
