/*
 * Ties a named view state to its parent view for as long as the object is attached. initChilds()
 * registers it with the parent, which must be a CViewBaseState; detachFromParent() or, without a
 * detach, the destructor unregisters it. Both use the name stored at registration, so m_view and
 * m_stateName must be set together.
 */
#include "UI/CViewState.h"

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CViewBaseState.h"
#include "UI/UIViewCast.h"

namespace qrv
{

namespace
{

const CString& viewStatePath()
{
    static const CString path("UI/CViewState");
    return path;
}

} // namespace

CViewState::CViewState() = default;
CViewState::~CViewState()
{
    // Destroyed without a detach: the view must not keep a pointer to it.
    if (m_view != nullptr) m_view->unregisterViewState(m_stateName);
}

CObject* CViewState::create()
{
    return qrvCreateObject<CViewState>();
}

void CViewState::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
}

CError* CViewState::initChilds()
{
    if (CError* error = CObject::initChilds())
        return qrvMakeError(error, viewStatePath(), __LINE__, getFullName(), qrvEmptyString);
    // Only the view chain's state layer can hold states; every concrete view is one.
    auto* view = qrvViewCast<CViewBaseState>(parent());
    if (view == nullptr)
        return qrvMakeError(
            nullptr, viewStatePath(), __LINE__, getFullName(),
            CString("@qrvstr_CViewState_initChilds_InvalidParent Parent object is not a view."));
    const CString name = getAttrString("state-name");
    if (name.isEmpty())
        return qrvMakeError(nullptr, viewStatePath(), __LINE__, getFullName(),
                            CString("@qrvstr_CViewState_initChilds_NoStateName State name is empty."));
    // Stored before registering, so that a detach or the destructor still unregisters the name
    // after a failed registration.
    m_view = view;
    m_stateName = name;
    if (CError* error = view->registerViewState(name, this))
        return qrvMakeError(error, viewStatePath(), __LINE__, getFullName(), qrvEmptyString);
    return nullptr;
}

void CViewState::detachFromParent()
{
    // Unregistering comes before the base detach; clearing m_view then keeps the destructor from
    // doing it a second time.
    if (m_view != nullptr)
    {
        m_view->unregisterViewState(m_stateName);
        m_view = nullptr;
    }
    CObject::detachFromParent();
}

} // namespace qrv
