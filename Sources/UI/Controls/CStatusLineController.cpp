/*
 * Extends a frame so that a pointer entry, once the base class has handled it, rewrites the
 * placement attribute.
 */
#include "UI/Controls/CStatusLineController.h"

#include "Core/CClassRecord.h"

namespace qrv
{

CObject* CStatusLineController::create()
{
    return qrvCreateView<CStatusLineController>();
}

void CStatusLineController::classSetup(CClassRecord* record)
{
    CFrame::classSetup(record);
}

CError* CStatusLineController::onMouseEnter()
{
    if (CError* error = CFrame::onMouseEnter()) return QRV_PASS_ERROR(error, getFullName());
    // Any text other than "bottom" counts as top, so the next entry then sets "bottom".
    const bool atBottom = getAttrString("placement") == "bottom";
    if (CError* error = setAttributeText(CString("placement"), CString(atBottom ? "top" : "bottom"), true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
