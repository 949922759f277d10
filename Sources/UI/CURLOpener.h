#pragma once
// Opens a web page in the user's browser.
#include "Core/CObject.h"

namespace qrv
{

class CClassRecord;

/// Tag "ui:url-opener". Attribute "url"; the event "open-url" opens it. The address goes to the
/// desktop's opener as one argument with blanks sent as "%20"; nothing passes through a shell, so
/// nothing else is escaped. Main thread; never waits for the browser.
class CURLOpener : public CObject
{
public:
    /// Always none: an address that cannot be opened is written to the log.
    virtual CError* openUrl();

    /// The address as it is handed to the opener.
    static CString encodedUrl(const CString& url);

    static CObject* create();
    static void classSetup(CClassRecord* record);
};

} // namespace qrv
