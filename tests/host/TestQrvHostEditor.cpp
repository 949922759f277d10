// qrv_host --editor run as a program: its failures (arguments, a missing display, a bundle without an
// editor) and, under a virtual display (CTest entry qrv_host_x11), its window, screenshots and close.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostRun.h"

namespace
{

namespace fs = std::filesystem;

using hosttest::SRun;

// Gives each test a folder of its own and runs qrv_host there as a child process. The path from
// start to finish goes through one file, stderr.txt in that folder, so a test should have one host
// running at a time: a second start would write to the same file.
class QrvHostEditorBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps two runs of this program apart and the test name keeps the tests of
        // one run apart, as in "qrv-host-editor-test-1234-WithoutADisplayExitsNonZeroWithOneLine".
        m_dir = fs::temp_directory_path() / ("qrv-host-editor-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "config");
        // The editor reads and stores the plug-in's settings: a fresh folder of its own.
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    /// Starts qrv_host with `args`, its standard error into a file of the test's folder.
    pid_t start(const std::vector<std::string>& args) const
    {
        return hosttest::startHost(args, path("stderr.txt"));
    }
    SRun finish(pid_t pid) const { return hosttest::finishHost(pid, path("stderr.txt")); }
    SRun run(const std::vector<std::string>& args) const { return finish(start(args)); }

    // Shared by the failure tests. The fatal check in here ends only this helper, so a caller's
    // loop goes on to its next case; `shown` names that case in each message.
    static void expectOneLineFailure(const SRun& r, const std::string& shown)
    {
        EXPECT_NE(r.exitCode, 0) << shown;
        EXPECT_LT(r.exitCode, 128) << shown; // no crash
        // Has to come before the newline check: on empty text find returns npos and size() - 1
        // wraps to the same value, so that check would pass with no message at all.
        ASSERT_FALSE(r.err.empty()) << shown;
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test.
        EXPECT_EQ(r.err.rfind("qrv_host: ", 0), 0u) << shown << ": " << r.err;
        // The first newline must also be the last character, which proves one terminated line. For
        // "qrv_host: x\n" both sides are 11.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << ": " << r.err;
    }

    fs::path m_dir;
};

using QrvHostEditor = QrvHostEditorBase;

TEST_F(QrvHostEditor, BadArgumentsAndABundleWithoutAnEditorExitNonZeroWithOneLine)
{
    // The test module loads and runs but makes no view.
    const std::string bundle = QRV_HOST_TEST_BUNDLE;
    // One path serves all the cases, and none of them may create it; a picture left by one case
    // would also fail the cases after it.
    const std::string shot = path("shot.png");
    struct SCase
    {
        std::vector<std::string> args;
        // A fragment the message must contain, so that a case fails for its intended reason and
        // not for some other error that also prints one line.
        const char* says;
    };
    // The first rows are about the command line: counts of bundles, a missing value, values
    // outside the range or not numeric, and each half of the screenshot pair alone. The last row
    // has complete, well-formed arguments, so its failure has to come from the bundle itself.
    const std::vector<SCase> cases = {
        {{"--editor"}, "usage"},
        {{bundle, bundle, "--editor"}, "usage"},
        {{bundle, "--editor", "--scale"}, "needs a value"},
        {{bundle, "--editor", "--scale", "9"}, "--scale"},
        {{bundle, "--editor", "--scale", "0.25"}, "--scale"},
        {{bundle, "--editor", "--scale", "big"}, "--scale"},
        {{bundle, "--editor", "--screenshot", shot}, "go together"},
        {{bundle, "--editor", "--after", "1"}, "go together"},
        {{bundle, "--editor", "--screenshot", shot, "--after", "-1"}, "--after"},
        {{bundle, "--editor", "--block", "64"}, "unknown option"},
        {{bundle, "--editor", "--play", path("missing.wav")}, "cannot read"},
        {{path("missing.vst3"), "--editor"}, "no module"},
        {{bundle, "--editor", "--screenshot", shot, "--after", "0"}, "no editor"},
    };
    for (const SCase& c : cases)
    {
        std::string shown;
        for (const auto& a : c.args)
            shown += " " + a;
        const SRun r = run(c.args);
        expectOneLineFailure(r, shown);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << shown << ": " << r.err;
        EXPECT_FALSE(fs::exists(shot)) << shown;
    }
}

TEST_F(QrvHostEditor, WithoutADisplayExitsNonZeroWithOneLine)
{
#ifndef QRV_PLUGIN_BUNDLE
    GTEST_SKIP() << "the product bundle is not part of this build";
#else
    const char* display = std::getenv("DISPLAY");
    // Copies the text, because a later setenv may overwrite what getenv pointed to. An empty
    // optional means the variable was unset, which is not the same as set to empty text.
    const std::optional<std::string> saved =
        display != nullptr ? std::optional<std::string>(display) : std::nullopt;
    // A display number that no server answers.
    ::setenv("DISPLAY", ":4093", 1);
    const SRun r = run({QRV_PLUGIN_BUNDLE, "--editor", "--screenshot", path("shot.png"), "--after", "0"});
    // Restored before the checks, so that whatever they find, later tests in this process open the
    // display they were started with.
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    expectOneLineFailure(r, "no display");
    EXPECT_NE(r.err.find("X display"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("shot.png")));
#endif
}

/// A PNG as the project's writer makes it (8-bit RGB, one IDAT, no row filter): size and pixels.
struct SPicture
{
    int width = 0;
    int height = 0;
    // Three bytes per pixel, rows from top to bottom with no padding, so the size is width *
    // height * 3.
    std::vector<uint8_t> rgb;
};

// Widens each byte before shifting, so a high first byte cannot run into the sign bit of an int.
// The bytes 00 00 01 2C give 300.
uint32_t bigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the size from the header, joins the IDAT data, inflates it and strips the filter byte of
// each row. The pixels are right only for rows with filter type 0, as no filter is undone here.
std::optional<SPicture> readPng(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 33 bytes are the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the fixed offsets read below are in range. A file that could not be opened
    // gives no bytes and ends here too.
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    SPicture p;
    p.width = int(bigEndian(&bytes[16]));
    p.height = int(bigEndian(&bytes[20]));
    // Bit depth 8 and colour type 2, plain RGB; the row arithmetic below holds for nothing else.
    if (bytes[24] != 8 || bytes[25] != 2) return std::nullopt;
    std::vector<uint8_t> packed;
    // Each chunk takes 12 bytes besides its data. IHDR starts at 8 with length 13, so the next
    // chunk starts at 8 + 12 + 13 = 33.
    for (size_t at = 8; at + 12 <= bytes.size();)
    {
        const uint32_t length = bigEndian(&bytes[at]);
        // The length comes from the file; a chunk that claims to run past the end is refused
        // before its bytes are copied.
        if (at + 12 + length > bytes.size()) return std::nullopt;
        if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0)
            packed.insert(packed.end(), bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    // One filter byte precedes each row's pixels: a width of 200 gives 601 bytes.
    const size_t row = size_t(p.width) * 3 + 1;
    std::vector<uint8_t> raw(row * size_t(p.height));
    // Goes in as the room available and comes back as the bytes written, so data that is too short
    // for the picture is caught as well as data that is too long.
    uLongf size = uLongf(raw.size());
    if (uncompress(raw.data(), &size, packed.data(), uLong(packed.size())) != Z_OK || size != raw.size())
        return std::nullopt;
    // Leaves out the filter byte: with rows of 601 bytes, row 1 is copied from byte 602 up to, not
    // including, 1202.
    for (int y = 0; y < p.height; ++y)
        p.rgb.insert(p.rgb.end(), raw.begin() + long(size_t(y) * row + 1),
                     raw.begin() + long(size_t(y + 1) * row));
    return p;
}

/// Under a virtual display: skipped without one, except where CTest asks for X11.
class QrvHostEditorX11 : public QrvHostEditorBase
{
protected:
    void SetUp() override
    {
        QrvHostEditorBase::SetUp();
#ifndef QRV_PLUGIN_BUNDLE
        GTEST_SKIP() << "the product bundle is not part of this build";
#endif
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
        {
            // With QRV_REQUIRE_X11 set, a missing display is a failure, so a broken virtual
            // display cannot pass unnoticed as a skip.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_host_x11 runs this under Xvfb)";
        }
    }
    void TearDown() override
    {
        // TearDown also runs after a skip or failure in SetUp, when there may be no connection to
        // close.
        if (m_display != nullptr) XCloseDisplay(m_display);
        QrvHostEditorBase::TearDown();
    }

    /// The host's top-level window, once it is shown with the editor inside.
    Window waitForHostWindow(pid_t pid)
    {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            // Notices a host that has already exited, so the test need not sit out the full 60
            // seconds.
            if (waitpid(pid, &status, WNOHANG) == pid) return 0;
            Window root = 0, parent = 0;
            Window* list = nullptr;
            unsigned count = 0;
            XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &list, &count);
            Window found = 0;
            for (unsigned i = 0; i < count && found == 0; ++i)
            {
                char* name = nullptr;
                if (XFetchName(m_display, list[i], &name) != 0 && name != nullptr)
                {
                    // The title alone is not enough: the host's window can exist before the editor
                    // is put inside. The one child window is the sign that it is there.
                    if (std::strcmp(name, "qrv_host editor") == 0 && childCount(list[i]) == 1)
                        found = list[i];
                    XFree(name);
                }
            }
            if (list != nullptr) XFree(list);
            if (found != 0) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    unsigned childCount(Window window)
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        if (XQueryTree(m_display, window, &root, &parent, &list, &count) == 0) return 0;
        if (list != nullptr) XFree(list);
        return count;
    }

    Display* m_display = nullptr;
};

TEST_F(QrvHostEditorX11, ScreenshotsAtContentScalesOneAndTwoShowTheEditor)
{
#ifdef QRV_PLUGIN_BUNDLE
    std::vector<SPicture> pictures;
    for (const char* scale : {"1.0", "2.0"})
    {
        const std::string shot = path(std::string("editor-") + scale + ".png");
        const SRun r = run({QRV_PLUGIN_BUNDLE, "--editor", "--scale", scale, "--play", QRV_TESTSIGNAL_WAV,
                            "--screenshot", shot, "--after", "1.5"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::optional<SPicture> picture = readPng(shot);
        ASSERT_TRUE(picture) << shot;
        pictures.push_back(*picture);
    }
    const SPicture& one = pictures[0];
    const SPicture& two = pictures[1];
    EXPECT_GT(one.width, 200);
    EXPECT_GT(one.height, 100);
    // One pixel of slack for rounding: a width of 401 at scale one accepts 801 to 803 at scale
    // two.
    EXPECT_NEAR(two.width, 2 * one.width, 1);
    EXPECT_NEAR(two.height, 2 * one.height, 1);
    // The editor painted its whole window: nothing of the host window's black stays.
    for (const SPicture* p : {&one, &two})
    {
        size_t black = 0;
        for (size_t i = 0; i + 2 < p->rgb.size(); i += 3)
            if (p->rgb[i] == 0 && p->rgb[i + 1] == 0 && p->rgb[i + 2] == 0) ++black;
        // Fewer than one pixel in a hundred may be pure black, since the editor may draw some
        // itself. A 400 by 200 picture has 80000 pixels and must stay below 800.
        EXPECT_LT(black, p->rgb.size() / 3 / 100) << p->width;
    }
#endif
}

TEST_F(QrvHostEditorX11, ClosingTheWindowRemovesTheEditorAndExitsZero)
{
#ifdef QRV_PLUGIN_BUNDLE
    // Uses start, not run, because the close message has to be sent while the host is still
    // running.
    const pid_t pid = start({QRV_PLUGIN_BUNDLE, "--editor", "--play", QRV_TESTSIGNAL_WAV});
    ASSERT_GT(pid, 0);
    const Window window = waitForHostWindow(pid);
    if (window == 0)
    {
        kill(pid, SIGKILL);
        FAIL() << "no host window with the editor inside: " << finish(pid).err;
    }
    // What a window manager sends when the user closes the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the host.
    XSendEvent(m_display, window, False, NoEventMask, &close);
    // Xlib buffers requests, and nothing below uses this connection before the wait; without the
    // flush the host might never get the message.
    XFlush(m_display);
    const SRun r = finish(pid);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
#endif
}

} // namespace
