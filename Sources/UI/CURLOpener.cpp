/*
 * Answers the event "open-url" by asking the desktop to show the address in the attribute "url".
 * The thunk calls openUrl, which encodes blanks, then uses the window system or, when there is
 * none, a separate process. A failed opening ends in the log, so the event's sender sees no error
 * from it.
 */
#include "UI/CURLOpener.h"

#include <string>

#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CStringReplace.h"
#include "Platform/PlatWindow.h"

namespace qrv
{

namespace
{

CError* openUrlThunk(CObject* object)
{
    if (CError* error = static_cast<CURLOpener*>(object)->openUrl())
        return qrvMakeError(error, "UI/CURLOpener", __LINE__, qrvEmptyString, qrvEmptyString);
    return nullptr;
}

} // namespace

CString CURLOpener::encodedUrl(const CString& url)
{
    CString text = url;
    // Existing escapes are left alone: "a b%20c" becomes "a%20b%20c".
    qrvStringReplaceAll(text, " ", CString("%20"));
    return text;
}

CError* CURLOpener::openUrl()
{
    const std::string url = qrvStringToUtf8(encodedUrl(getAttrString("url")));
    std::string error;
    plat::WindowSystem* system = plat::windowSystem();
    const bool opened =
        system != nullptr ? system->openUrl(url, error) : plat::openUrlWithProcess(url, error);
    if (!opened) qrvLogWithContext(("Cannot open the web page: " + error).c_str(), getFullName());
    return nullptr;
}

CObject* CURLOpener::create()
{
    return qrvCreateObject<CURLOpener>();
}

void CURLOpener::classSetup(CClassRecord* record)
{
    CObject::classSetup(record);
    // The thunk is stored only when the map hands out an entry.
    if (SEventEntry* entry = qrvClassEventMapGet(record->eventHandlers, CString("open-url")))
        *entry = SEventEntry{openUrlThunk, nullptr, 0};
}

} // namespace qrv
