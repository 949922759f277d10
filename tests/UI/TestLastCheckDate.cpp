// The last-check date text: the date taken from the C library's calendar text in the local zone,
// and the placeholders of the template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "UI/Controls/CLastCheckDate.h"

using namespace qrv;

namespace
{

std::string dateOf(const char* ctimeText, const char* before = "unchanged")
{
    CString date(before);
    qrvLastCheckDateFromCTime(ctimeText, date);
    return qrvStringToUtf8(date);
}

/// The date for a calendar time in a pinned zone, as "check" forms it.
std::string dateAt(std::time_t t, const char* zone)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", zone, 1);
    tzset();
    char text[64] = {};
    ctime_r(&t, text);
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return dateOf(text);
}

TEST(LastCheckDate, DateFromCalendarText)
{
    struct Case
    {
        const char* text;
        const char* date;
    };
    const Case cases[] = {
        {"Mon Nov 24 10:11:12 2025\n", "Nov 24, 2025"},
        // Days below 10 lose their padding.
        {"Sun Sep  1 00:00:00 2024\n", "Sep 1, 2024"},
        {"Sun Sep 01 00:00:00 2024\n", "Sep 1, 2024"},
        // Anything but five parts leaves the date as it was.
        {"Sun Sep 1 2024\n", "unchanged"},
        {"Sun Sep 1 00:00:00 2024 extra\n", "unchanged"},
        {"", "unchanged"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dateOf(c.text), c.date) << c.text;
    EXPECT_EQ(dateOf(nullptr), "unchanged");
}

TEST(LastCheckDate, TheDayIsTheLocalOne)
{
    const std::time_t septemberFirstUtc = 1725148800; // 2024-09-01 00:00:00 UTC
    EXPECT_EQ(dateAt(septemberFirstUtc, "UTC"), "Sep 1, 2024");
    EXPECT_EQ(dateAt(septemberFirstUtc, "EST5"), "Aug 31, 2024");
}

TEST(LastCheckDate, EveryPlaceholderIsReplacedOnce)
{
    struct Case
    {
        const char* dateTemplate;
        const char* date;
        const char* text;
    };
    const Case cases[] = {
        {"(last checked on %date%)", "Sep 1, 2024", "(last checked on Sep 1, 2024)"},
        {"%date% and %date%", "Sep 1, 2024", "Sep 1, 2024 and Sep 1, 2024"},
        {"no placeholder", "Sep 1, 2024", "no placeholder"},
        // A date that holds the placeholder is not expanded again.
        {"[%date%]", "%date%", "[%date%]"},
        {"%date%%date%", "x", "xx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrvStringToUtf8(qrvLastCheckExpand(CString(c.dateTemplate), CString(c.date))), c.text)
            << c.dateTemplate;
}

} // namespace
