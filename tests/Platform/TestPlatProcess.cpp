/*
 * Starts child processes, stub programs among them, and checks what they receive, what comes back
 * and what is left afterwards. A task started on a HeadlessRunLoop reports through a callback, so
 * a test serves that loop until the callback has changed a local variable. The chooser tests
 * follow the same path: a request becomes an argument vector for a stubbed dialog tool, whose
 * output and exit status become the answer. Children that outlive their task, or that open a web
 * page, are collected with reapLeftChildren().
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HeadlessRunLoop.h"
#include "Platform/PlatProcess.h"
#include "Platform/PlatWindow.h"
#include "tests/Platform/StubPrograms.h"

using namespace qrv::plat;
using qrv::test::StubPrograms;

namespace
{

// Serves the loop until done or about ten seconds passed.
template <typename F> bool serveUntil(HeadlessRunLoop& loop, F done)
{
    // 2000 turns of 5 ms each, so a callback that does not come ends in a failed assertion instead
    // of a hang. The condition is asked once more at the end, so one met in the last turn still
    // counts.
    for (int i = 0; i < 2000 && !done(); ++i)
    {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

} // namespace

TEST(PlatProcess, ArgumentsReachTheChildVerbatimWithoutAShell)
{
    StubPrograms stubs;
    stubs.add("qrv-echo-args");
    // A shell would split, expand or run most of these: a space, a second command after a
    // semicolon, two forms of command substitution, ampersands. The empty string must arrive as an
    // argument of its own, and the UTF-8 bytes unchanged.
    const std::vector<std::string> argv{
        "qrv-echo-args", "a b", "x;touch " + stubs.dir() + "/pwned", "$(id)", "`id`", "&amp&", "",
        "caf\xC3\xA9"};
    HeadlessRunLoop loop;
    // -1 means that the callback has not run yet; the wait below ends when it is replaced.
    int status = -1;
    std::string error;
    auto task = ProcessTask::start(
        loop, argv, 4096, [&](int s, const std::string&, bool) { status = s; }, error);
    ASSERT_TRUE(task) << error;
    ASSERT_TRUE(serveUntil(loop, [&] { return status != -1; }));
    EXPECT_EQ(status, 0);
    // The first element is the program itself, so one call with the seven arguments after it is
    // expected.
    EXPECT_EQ(stubs.calls("qrv-echo-args"), (std::vector<std::vector<std::string>>{
                                                std::vector<std::string>(argv.begin() + 1, argv.end())}));
    // A shell would have run the touch and left this file in the stub folder.
    EXPECT_NE(access((stubs.dir() + "/pwned").c_str(), F_OK), 0);
}

TEST(PlatProcess, OnlyTheOutputPipeReachesTheChild)
{
    // A descriptor that the host left inheritable.
    const int leaked = open("/dev/null", O_RDONLY);
    // Opened without O_CLOEXEC, so it would survive into the child unless the start keeps it out.
    // It stays open until the child has reported.
    ASSERT_GE(leaked, 3);
    StubPrograms stubs;
    stubs.addScript("qrv-list-fds", "ls /proc/self/fd\n");
    HeadlessRunLoop loop;
    std::string output;
    bool done = false;
    std::string error;
    auto task = ProcessTask::start(
        loop, {"qrv-list-fds"}, 4096,
        [&](int, const std::string& out, bool)
        {
            output = out;
            done = true;
        },
        error);
    ASSERT_TRUE(task) << error;
    ASSERT_TRUE(serveUntil(loop, [&] { return done; }));
    close(leaked);
    // 0, 1, 2, and the descriptor ls itself opens to read the folder.
    std::istringstream lines(output);
    std::vector<int> fds;
    for (std::string line; std::getline(lines, line);)
        fds.push_back(std::stoi(line));
    ASSERT_GE(fds.size(), 3u);
    EXPECT_EQ(fds[0], 0);
    EXPECT_EQ(fds[1], 1);
    EXPECT_EQ(fds[2], 2);
    // With the leaked descriptor inherited there would be five entries: 0, 1, 2, the leaked one
    // and the folder's.
    EXPECT_LE(fds.size(), 4u) << output;
}

TEST(PlatProcess, OutputIsBoundedAndStatusesArrive)
{
    StubPrograms stubs;
    stubs.addScript("qrv-chatty",
                    "i=0; while [ $i -lt 2000 ]; do echo 0123456789; i=$((i+1)); done; exit 3\n");
    HeadlessRunLoop loop;
    int status = -1;
    std::string output;
    bool truncated = false;
    std::string error;
    auto task = ProcessTask::start(
        loop, {"qrv-chatty"}, 1000,
        [&](int s, const std::string& out, bool t)
        {
            status = s;
            output = out;
            truncated = t;
        },
        error);
    ASSERT_TRUE(task) << error;
    ASSERT_TRUE(serveUntil(loop, [&] { return status != -1; }));
    EXPECT_EQ(status, 3);
    // The child writes 2000 lines of 11 bytes, 22000 in all, against a limit of 1000. Its status 3
    // shows that it still ran to its own exit after the limit was reached.
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_TRUE(truncated);
    // The task object still lives here, but once finished it has nothing registered on the loop.
    EXPECT_EQ(loop.watchCount(), 0);
    EXPECT_EQ(loop.timerCount(), 0);
}

TEST(PlatProcess, MissingProgramsFailAtOnce)
{
    // A missing program is reported by the start itself, with its name in the message, not later
    // as an exit status.
    std::string error;
    EXPECT_FALSE(ChildProcess::spawn({"qrv-no-such-program-here"}, true, error));
    EXPECT_NE(error.find("qrv-no-such-program-here"), std::string::npos);
    EXPECT_FALSE(ChildProcess::spawn({}, false, error));
    EXPECT_EQ(findOnPath("qrv-no-such-program-here"), "");
    EXPECT_EQ(findOnPath("sh").empty(), false);
}

TEST(PlatProcess, EndingATaskEndsItsChildAndReapsItLater)
{
    StubPrograms stubs;
    // exec puts sleep in the shell's place, so the task's pid is the sleeper itself and a signal
    // to it leaves no grandchild running.
    stubs.addScript("qrv-sleeper", "exec sleep 30\n");
    HeadlessRunLoop loop;
    bool called = false;
    std::string error;
    auto task = ProcessTask::start(
        loop, {"qrv-sleeper"}, 100, [&](int, const std::string&, bool) { called = true; }, error);
    ASSERT_TRUE(task) << error;
    // Read now because the task is gone by the time the pid is probed.
    const pid_t pid = task->pid();
    ASSERT_GT(pid, 0);
    const auto start = std::chrono::steady_clock::now();
    task.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
        << "never waits for the child";
    EXPECT_EQ(loop.watchCount(), 0);
    // The child is gone (signalled, then reaped) within a few turns.
    for (int i = 0; i < 400 && reapLeftChildren() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reapLeftChildren(), 0);
    // Signal 0 only probes for the process. A child that has ended but is not reaped would still
    // be found, so this checks the reaping too.
    EXPECT_NE(kill(pid, 0), 0);
    // The callback goes with its task: the forced end is not reported.
    EXPECT_FALSE(called);
}

TEST(PlatProcess, WebPagesOpenThroughXdgOpenWithTheAddressAsOneArgument)
{
    StubPrograms stubs;
    stubs.add("xdg-open");
    std::string error;
    ASSERT_TRUE(openUrlWithProcess("https://example.org/a%20b?x=1&y=2", error)) << error;
    // The opening takes no loop and no callback, so the test waits for the stub's own record of
    // the call.
    ASSERT_TRUE(stubs.waitForCalls("xdg-open", 1));
    EXPECT_EQ(stubs.calls("xdg-open"),
              (std::vector<std::vector<std::string>>{{"https://example.org/a%20b?x=1&y=2"}}));
    // Not an option of xdg-open.
    EXPECT_FALSE(openUrlWithProcess("--help", error));
    for (int i = 0; i < 400 && reapLeftChildren() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reapLeftChildren(), 0);
}

struct ChooserCase
{
    const char* what;
    const char* tool;
    ChooserRequest request;
    std::vector<std::string> argv; // after the program; "@" stands for the stub folder
};

TEST(PlatProcess, ChoosersGetTheirArgumentVectors)
{
    // Mode 0 opens, 1 saves and 2 picks a folder. The open folder has no trailing slash and the
    // save folder has one, yet the expected paths are "/home/u/Presets/" and "/tmp/My Bank
    // \xC3\xA9.cbf": a slash is added just where it is lacking.
    ChooserRequest open;
    open.mode = 0;
    open.initialFolder = "/home/u/Presets";
    open.extensions = {"cbf", "cpf"};
    open.multiple = true;
    open.title = "Load";
    ChooserRequest save;
    save.mode = 1;
    save.initialFolder = "/tmp/";
    save.defaultName = "My Bank \xC3\xA9.cbf";
    save.extensions = {"cbf"};
    // No initial folder is set, so both tools are expected to get "." instead.
    ChooserRequest folder;
    folder.mode = 2;
    // Several paths are asked for one per line in both tools, by a newline separator for zenity
    // and by --separate-output for kdialog. A title or filter that the request leaves empty adds
    // no argument.
    const ChooserCase cases[] = {
        {"zenity open",
         "zenity",
         open,
         {"--file-selection", "--title=Load", "--multiple", "--separator=\n", "--filename=/home/u/Presets/",
          "--file-filter=*.cbf *.cpf"}},
        {"zenity save",
         "zenity",
         save,
         {"--file-selection", "--save", "--filename=/tmp/My Bank \xC3\xA9.cbf", "--file-filter=*.cbf"}},
        {"zenity folder", "zenity", folder, {"--file-selection", "--directory", "--filename=."}},
        {"kdialog open",
         "kdialog",
         open,
         {"--title", "Load", "--multiple", "--separate-output", "--getopenfilename", "/home/u/Presets/",
          "*.cbf *.cpf"}},
        {"kdialog save", "kdialog", save, {"--getsavefilename", "/tmp/My Bank \xC3\xA9.cbf", "*.cbf"}},
        {"kdialog folder", "kdialog", folder, {"--getexistingdirectory", "."}},
    };
    for (const ChooserCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        StubPrograms stubs(true);
        // The request names no tool; the one stub added for the case decides which command line is
        // built.
        stubs.add(c.tool, "/chosen/one\n", 0);
        HeadlessRunLoop loop;
        bool done = false;
        ChooserAnswer answer;
        std::string error;
        auto chooser = startChooserProcess(
            loop, c.request,
            [&](ChooserAnswer a)
            {
                answer = a;
                done = true;
            },
            error);
        ASSERT_TRUE(chooser) << error;
        ASSERT_TRUE(serveUntil(loop, [&] { return done; }));
        EXPECT_EQ(stubs.calls(c.tool), (std::vector<std::vector<std::string>>{c.argv}));
        EXPECT_FALSE(answer.cancelled);
        EXPECT_EQ(answer.paths, std::vector<std::string>{"/chosen/one"});
    }
}

TEST(PlatProcess, ChooserAnswersCancelsAndFailures)
{
    struct AnswerCase
    {
        const char* output;
        int status;
        bool cancelled;
        std::vector<std::string> paths;
        bool failed;
    };
    // Status 0 with paths is a choice, and the last line needs no newline. Status 1 is a cancel
    // even when something was printed, and so is status 0 without output. Status 5 counts as
    // cancelled too, but also carries a failure text.
    const AnswerCase cases[] = {
        {"/a/b c.cpf\n/a/\xC3\xA9.cpf\n", 0, false, {"/a/b c.cpf", "/a/\xC3\xA9.cpf"}, false},
        {"/no/newline", 0, false, {"/no/newline"}, false},
        {"", 1, true, {}, false},
        {"/a\n", 1, true, {}, false},
        {"", 0, true, {}, false},
        {"", 5, true, {}, true},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.status);
        StubPrograms stubs(true);
        stubs.add("zenity", c.output, c.status);
        HeadlessRunLoop loop;
        bool done = false;
        ChooserAnswer answer;
        std::string error;
        auto chooser = startChooserProcess(
            loop, ChooserRequest{},
            [&](ChooserAnswer a)
            {
                answer = a;
                done = true;
            },
            error);
        ASSERT_TRUE(chooser) << error;
        ASSERT_TRUE(serveUntil(loop, [&] { return done; }));
        EXPECT_EQ(answer.cancelled, c.cancelled);
        EXPECT_EQ(answer.paths, c.paths);
        EXPECT_EQ(!answer.failure.empty(), c.failed);
    }
}

TEST(PlatProcess, WithoutAnyChooserToolTheRequestFails)
{
    StubPrograms stubs(true);
    HeadlessRunLoop loop;
    std::string error;
    EXPECT_FALSE(startChooserProcess(
        loop, ChooserRequest{}, [](ChooserAnswer) {}, error));
    // No stub has been added yet, so the start fails and its message names a tool that could have
    // served.
    EXPECT_NE(error.find("zenity"), std::string::npos);
    ChooserRequest bad;
    bad.mode = 3;
    // A tool is present now, so the refusal below comes from the mode, which is outside 0 to 2.
    stubs.add("zenity");
    EXPECT_FALSE(startChooserProcess(
        loop, bad, [](ChooserAnswer) {}, error));
}
