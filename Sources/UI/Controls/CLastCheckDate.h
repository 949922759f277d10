#pragma once
// The text view that shows when the user last opened the version-check page, and opens it.
#include <ctime>

#include "Core/CTarget.h"
#include "UI/CTextView.h"

namespace qrv
{

class CURLOpener;

/// Tag "ui:last-check-date". Its "title" at initChilds is the template, in which "%date%" is replaced
/// by the stored date (local store, string "last-check-date"); no stored date shows nothing. "check"
/// asks the child URL opener to open its page and records today's date. Main thread.
class CLastCheckDate : public CTextView
{
public:
    static CObject* create();
    static void classSetup(CClassRecord* record);

    CError* initChilds() override;
    virtual CError* check();
    CError* updateText();

    CString date;
    CString dateTemplate;
    CTarget<CURLOpener*> urlOpener;
};

/// The calendar time "check" records; tests replace it.
extern std::time_t (*qrvLastCheckClock)();

/// Month, blank, day without leading zero, comma, blank, year from a ctime text; false (date
/// unchanged) unless the text has exactly five blank-separated parts.
bool qrvLastCheckDateFromCTime(const char* ctimeText, CString& date);
/// The template with every "%date%" replaced by the date; an inserted date is not searched again.
CString qrvLastCheckExpand(const CString& dateTemplate, const CString& date);

} // namespace qrv
