/*
 * Routes the event "copy-to-clipboard" to copyToClipboard() through a plain function, on top of
 * the dragging set up by CWinDrag.
 */
#include "UI/Controls/CWinErrorMessage.h"

#include "Core/CClassRecord.h"
#include "Core/CClipboard.h"

namespace qrv
{

namespace
{

CError* copyThunk(CObject* object)
{
    // The method is virtual, so an override in a derived class answers the event.
    return static_cast<CWinErrorMessage*>(object)->copyToClipboard();
}

} // namespace

CObject* CWinErrorMessage::create()
{
    return qrvCreateView<CWinErrorMessage>();
}

void CWinErrorMessage::classSetup(CClassRecord* record)
{
    CWinDrag::classSetup(record);
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("copy-to-clipboard")))
        *entry = SEventEntry{copyThunk, nullptr, 0};
}

CError* CWinErrorMessage::copyToClipboard()
{
    qrvClipboardSetText(getAttrString("title-message"));
    return nullptr;
}

} // namespace qrv
