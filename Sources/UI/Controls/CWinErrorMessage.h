#pragma once
// The error window: a draggable modal frame that shows a message and copies it to the clipboard.
#include "UI/Controls/CWinDrag.h"

namespace qrv
{

/// Tag "ui:win-error-message". "copy-to-clipboard" puts the attribute "title-message" on the
/// system clipboard as UTF-8 text. Main thread.
class CWinErrorMessage : public CWinDrag
{
public:
    static CObject* create();
    static void classSetup(CClassRecord* record);

    virtual CError* copyToClipboard();
};

} // namespace qrv
