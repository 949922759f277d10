// The date text of the last-check view, apart from the view so that it links on its own.
#include <string>
#include <vector>

#include "UI/Controls/CLastCheckDate.h"

namespace qrv
{
namespace
{

std::time_t systemClock()
{
    return std::time(nullptr);
}

} // namespace

std::time_t (*qrvLastCheckClock)() = systemClock;

// Splits the text at blanks and puts month, day and year together again. "Sun Jan  5 10:20:30
// 2025" gives the parts Sun, Jan, 5, 10:20:30 and 2025, and so "Jan 5, 2025".
bool qrvLastCheckDateFromCTime(const char* ctimeText, CString& date)
{
    if (ctimeText == nullptr) return false;
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = ctimeText;; ++p)
    {
        // ctime pads a one-digit day with a second blank; skipping empty parts keeps the count at
        // five.
        if (*p == ' ' || *p == '\0')
        {
            if (!part.empty()) parts.push_back(part);
            part.clear();
            if (*p == '\0') break;
        }
        else
            part += *p;
    }
    if (parts.size() != 5) return false;
    bool ok = false;
    const int32_t day = qrvStringToInt(CString(parts[2].c_str()), 0, &ok);
    if (!ok) return false;
    // A ctime text ends in a newline, which the split leaves attached to the year, so it is
    // trimmed here.
    std::string year = parts[4];
    const char* const space = " \t\r\n";
    const size_t first = year.find_first_not_of(space);
    year = first == std::string::npos ? std::string()
                                      : year.substr(first, year.find_last_not_of(space) - first + 1);
    const std::string text = parts[1] + " " + std::to_string(day) + ", " + year;
    qrvStringFromUtf8(date, text.c_str());
    return true;
}

CString qrvLastCheckExpand(const CString& dateTemplate, const CString& date)
{
    static const CString placeholder("%date%");
    CString out = qrvStringCopy(dateTemplate);
    int32_t at = qrvStringFind(out, placeholder, 0);
    while (at >= 0)
    {
        // The search goes on behind the inserted text. In "Last: %date%" the mark is at 6, and
        // after inserting "Jan 5, 2025" the next search starts at 17. Searching from 6 again would
        // loop forever on a date that held the mark itself.
        qrvStringReplace(out, at, placeholder.length(), date);
        at = qrvStringFind(out, placeholder, at + date.length());
    }
    return out;
}

} // namespace qrv
