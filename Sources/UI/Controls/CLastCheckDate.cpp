/*
 * Keeps the date of the last check in the app's local data and shows it through a text template.
 * initChilds loads the template and the stored date, and the "check" event opens the page, takes
 * the current time and stores the new date. Both paths end in updateText, which builds the visible
 * title from the two fields.
 */
#include "UI/Controls/CLastCheckDate.h"

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CError.h"
#include "UI/CURLOpener.h"

namespace qrv
{
namespace
{

const char* const kStoreName = "last-check-date";

CError* onCheck(CObject* object)
{
    return static_cast<CLastCheckDate*>(object)->check();
}

} // namespace

CObject* CLastCheckDate::create()
{
    return qrvCreateView<CLastCheckDate>();
}

void CLastCheckDate::classSetup(CClassRecord* record)
{
    CTextView::classSetup(record);
    *qrvClassEventMapGet(record->eventHandlers, CString("check")) = SEventEntry{onCheck, nullptr, 0};
}

CError* CLastCheckDate::initChilds()
{
    if (CError* error = CTextView::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    urlOpener.attach(this, CString(".url-opener"), qrvEmptyString, nullptr, qrvEmptyString);
    urlOpener.reportMissing = true;
    // The template must be copied before updateText runs, because that call writes the expanded
    // text into the same "title" attribute and the "%date%" mark would be lost.
    dateTemplate = qrvStringCopy(getAttrString("title"));
    date = qrvAppDataGetString(qrvAppDataLocal(), CString(kStoreName), qrvEmptyString);
    if (CError* error = updateText()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CLastCheckDate::updateText()
{
    const CString text = date.isEmpty() ? CString() : qrvLastCheckExpand(dateTemplate, date);
    if (CError* error = setAttributeText(CString("title"), text, true))
        return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CError* CLastCheckDate::check()
{
    // Without an opener the link logs it; the date is recorded all the same.
    if (CURLOpener* opener = urlOpener.getChecked())
    {
        CAttrMap arguments;
        opener->sendBridgeEvent(getFullName(), CString("open-url"), arguments);
    }
    const std::time_t now = qrvLastCheckClock();
    // ctime_r needs room for at least 26 characters. If it or the parsing fails, date and the
    // store keep their old values and the old date is shown again.
    char text[64] = {};
    if (ctime_r(&now, text) != nullptr && qrvLastCheckDateFromCTime(text, date))
        qrvAppDataSetString(qrvAppDataLocal(), CString(kStoreName), date, this);
    if (CError* error = updateText()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

} // namespace qrv
