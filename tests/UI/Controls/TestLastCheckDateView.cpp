// The last-check-date view built from a description: "check" records the day, shows it through the
// title's placeholders, keeps it for the next view and asks its opener for the page.
#include <cstdlib>
#include <ctime>

#include "Core/CAppData.h"
#include "UI/CURLOpener.h"
#include "UI/Controls/CLastCheckDate.h"
#include "../TextEditTestSupport.h"

using namespace qrv;
using namespace qrv::texttest;

namespace
{

/// Tag "test:url-opener": counts the pages it was asked to open.
class CRecordingOpener : public CURLOpener
{
public:
    // Opens nothing: the url goes into the shared event list, which the test compares later, and
    // null reports success.
    CError* openUrl() override
    {
        events().add("open-url " + utf8(getAttrString("url")));
        return nullptr;
    }
};

std::time_t septemberFirst()
{
    // Exactly 19967 days of 86400 seconds, so midnight UTC; a zone west of UTC would still give
    // Aug 31.
    return 1725148800; // 2024-09-01 00:00:00 UTC
}

// Fixes what the shown date depends on: the clock, the time zone and the stored value.
class LastCheckDateView : public TextViewTest
{
protected:
    void SetUp() override
    {
        static const qrvCreatorEntry table[] = {
            {"test:url-opener", qrvCreateObject<CRecordingOpener>, CURLOpener::classSetup},
            {"", nullptr, nullptr},
        };
        // A local static, so the table is registered once per process although SetUp runs for each
        // test and again for each case.
        static const bool done = (qrvRegisterCreatorTable(table), true);
        (void)done;
        TextViewTest::SetUp();
        const char* zone = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer from getenv. hadZone is kept
        // apart because an empty TZ is not the same as an unset one.
        savedZone = zone != nullptr ? zone : "";
        hadZone = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        qrvLastCheckClock = septemberFirst;
        ASSERT_TRUE(qrvAppDataStoresInit(CString("TestMaker"), CString("Texts"), CString("LastCheck")));
        // Needs the stores opened above; a date left by an earlier check would otherwise show in a
        // fresh view.
        qrvAppDataSetString(qrvAppDataLocal(), CString("last-check-date"), CString(), nullptr);
    }
    void TearDown() override
    {
        // Cleared while the stores are still open.
        qrvAppDataSetString(qrvAppDataLocal(), CString("last-check-date"), CString(), nullptr);
        qrvAppDataStoresDone();
        if (hadZone)
            setenv("TZ", savedZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        TextViewTest::TearDown();
    }
    // Returns an empty string on success. The title goes into the markup unescaped, so it must not
    // contain quotes.
    std::string loadDate(const char* title, bool withOpener = true)
    {
        return loadText(
            "<ui:last-check-date name=\"date\" placement=\"top\" width=\"200\" height=\"20\" title=\"" +
            std::string(title) + "\">" +
            (withOpener ? "<test:url-opener name=\"url-opener\" url=\"https://pelorix.example/check\"/>"
                        : "") +
            "</ui:last-check-date>");
    }

    std::string savedZone;
    bool hadZone = false;
};

} // namespace

TEST_F(LastCheckDateView, CheckRecordsTheDayAndOpensThePage)
{
    struct Case
    {
        const char* title;
        const char* shown;
    };
    const Case cases[] = {
        {"checked", "checked"},
        {"(last checked on %date%)", "(last checked on Sep 1, 2024)"},
        {"%date% / %date%", "Sep 1, 2024 / Sep 1, 2024"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        // The previous case has stored a date, so each case starts from a new fixture; the
        // framework's own TearDown ends the last one.
        TearDown();
        SetUp();
        ASSERT_EQ(loadDate(c.title), "");
        auto* date = view<CLastCheckDate>("main.date");
        ASSERT_NE(date, nullptr);
        // Nothing stored yet: nothing shown.
        EXPECT_EQ(utf8(date->getAttrString("title")), "");
        // Drops events from loading, leaving those of the check for the comparison below.
        events().take();
        EXPECT_EQ(run(date, "check"), "");
        // The title must be right before the loop runs; the open request is looked for only
        // afterwards.
        EXPECT_EQ(utf8(date->getAttrString("title")), c.shown);
        loop->runUntilIdle();
        EXPECT_EQ(events().take(), std::vector<std::string>{"open-url https://pelorix.example/check"});
    }
}

TEST_F(LastCheckDateView, NewViewShowsTheStoredDate)
{
    ASSERT_EQ(loadDate("on %date%", false), "");
    auto* date = view<CLastCheckDate>("main.date");
    ASSERT_NE(date, nullptr);
    // Without an opener the day is still recorded.
    EXPECT_EQ(run(date, "check"), "");
    EXPECT_EQ(utf8(date->getAttrString("title")), "on Sep 1, 2024");

    // A new editor: the tree goes, the store stays.
    root->destroy();
    root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    // No check runs on this tree, so the date can come only from the store. The different title
    // shows that the day is kept, not the finished text.
    ASSERT_EQ(loadDate("again %date%"), "");
    EXPECT_EQ(utf8(view<CLastCheckDate>("main.date")->getAttrString("title")), "again Sep 1, 2024");
}
