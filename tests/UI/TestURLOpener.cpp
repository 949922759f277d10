// The url opener: the address it hands to the desktop, through the recording window system and
// through a stub xdg-open on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../Core/ObjectTestSupport.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/PlatProcess.h"
#include "UI/CUICreatorTable.h"
#include "UI/CURLOpener.h"
#include "tests/Platform/StubPrograms.h"

namespace qrvtest
{
namespace
{

class URLOpenerTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The comma expression runs the registration at the first SetUp of the process and not
        // again for later tests.
        static const bool registered = (qrvRegisterCreatorTable(qrvUICreatorTable), true);
        (void)registered;
        qrv::plat::installWindowSystem(&system);
    }
    void TearDown() override
    {
        // Uninstalled before the fixture ends, since the installed pointer is to its own member.
        qrv::plat::installWindowSystem(nullptr);
        TreeTest::TearDown();
    }

    // Stores the url straight in the new object's attribute map.
    CObject* opener(const std::string& url)
    {
        CObject* o = add(root, "opener", "ui:url-opener");
        EXPECT_NE(dynamic_cast<CURLOpener*>(o), nullptr);
        CString text;
        qrvStringFromUtf8(text, url.c_str());
        if (CAttrValue* v = qrvAttrMapGet(o->attributes(), "url"))
            qrvAttrStore(*v, CAttrValue::ofString(text));
        return o;
    }

    qrv::plat::HeadlessWindowSystem system;
};

} // namespace

TEST_F(URLOpenerTest, OpenUrlSendsTheAddressWithBlanksEncodedAndNothingElseEscaped)
{
    // The bytes of an accented letter pass as they are, and a %20 already there does not become
    // %2520.
    const struct
    {
        const char* url;
        const char* sent;
    } cases[] = {
        {"https://example.org/a page?x=1&y=2", "https://example.org/a%20page?x=1&y=2"},
        {"", ""},
        {"https://example.org/caf\xC3\xA9 ", "https://example.org/caf\xC3\xA9%20"},
        {"https://example.org/%20", "https://example.org/%20"},
    };
    for (const auto& c : cases)
    {
        system.urls.clear();
        CObject* o = opener(c.url);
        EXPECT_EQ(o->runEvent(CString("open-url")), nullptr);
        // The whole list is compared: the empty address too must give one entry, an empty string.
        EXPECT_EQ(system.urls, std::vector<std::string>{c.sent}) << c.url;
        o->destroy();
    }
}

TEST_F(URLOpenerTest, AFailedOpenIsLoggedNotReturned)
{
    LogCapture log;
    // The system reports this text as its failure; the event still returns nullptr, so the log is
    // where the test looks.
    system.urlError = "no browser";
    CObject* o = opener("https://example.org");
    EXPECT_EQ(o->runEvent(CString("open-url")), nullptr);
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("no browser") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(URLOpenerTest, XdgOpenGetsTheAddressAsItsOneArgument)
{
    qrv::test::StubPrograms stubs;
    stubs.add("xdg-open");
    system.useProcesses = true;
    CObject* o = opener("https://example.org/a b?q=\"x\"&r=$(id);`id`");
    EXPECT_EQ(o->runEvent(CString("open-url")), nullptr);
    // The stub runs as a process of its own, so its call may be recorded after runEvent returns.
    ASSERT_TRUE(stubs.waitForCalls("xdg-open", 1));
    // Quotes, $(id) and backticks arrive as plain text within one argument; a shell in between
    // would have expanded them.
    EXPECT_EQ(stubs.calls("xdg-open"),
              (std::vector<std::vector<std::string>>{{"https://example.org/a%20b?q=\"x\"&r=$(id);`id`"}}));
    // Waits up to 400 * 5 ms = 2 s, giving a started child time to end before the stubs go.
    for (int i = 0; i < 400 && qrv::plat::reapLeftChildren() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace qrvtest
