/*
 * Checks the log output: context suffixes, the optional log file, the benchmark report and the
 * bounded console window. Text goes in through the log functions and is read back from a captured
 * window or from disk. The file name and the counters are globals, so the tests put back what
 * later ones would otherwise inherit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/CLog.h"
#include "ConsoleCapture.h"

using namespace qrv;
using qrvtest::ConsoleCapture;

namespace
{
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

TEST(Log, ContextLines)
{
    ConsoleCapture capture;
    qrvLogWithContext("Something failed", qrvEmptyString);
    CString wide;
    qrvStringFromUtf8(wide, "ui.knob\xE2\x82\xAC");
    qrvLogWithContext("Something failed", wide);
    std::string longMessage(2000, 'x');
    qrvLogWithContext(longMessage.c_str(), CString("ctx"));

    ASSERT_EQ(capture.window.lineCount(), 3);
    EXPECT_EQ(capture.line(0), "Something failed");
    // The euro sign is three bytes in UTF-8 but counts as one character in the window, hence the +
    // 1.
    EXPECT_EQ(capture.window.line(1).length(), int32_t(std::strlen("Something failed // ui.knob")) + 1);
    EXPECT_EQ(capture.window.line(2).length(), 1279);
}

TEST(Log, NoFileWithoutAName)
{
    const auto dir = std::filesystem::temp_directory_path() / "qrv_log_none";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto cwd = std::filesystem::current_path();
    // A file opened under a relative name would land in the current directory, so an empty one is
    // made current for the write.
    std::filesystem::current_path(dir);
    ASSERT_STREQ(qrvLogFileName, "");
    qrvConsoleWrite("line", true);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

TEST(Log, FileStartsAnewAfterLoadAndAfterClear)
{
    const auto path = std::filesystem::temp_directory_path() / "qrv_log_test.txt";
    std::filesystem::remove(path);
    {
        std::ofstream(path) << "old content\n";
    }
    const std::string name = path.string();
    const char* saved = qrvLogFileName;
    qrvLogFileName = name.c_str();
    // The pending flag makes the next write replace "old content"; the write after it appends.
    // Clearing the console has the same effect, so only "three" remains.
    qrvLogTruncatePending = true; // as at load

    qrvConsoleWrite("one", true);
    qrvConsoleWrite("two", false);
    EXPECT_EQ(readFile(path), "one\ntwo");
    qrvConsoleClear();
    qrvConsoleWrite("three", true);
    EXPECT_EQ(readFile(path), "three\n");

    qrvLogFileName = saved;
    std::filesystem::remove(path);
}

TEST(Log, BenchReport)
{
    ConsoleCapture capture;
    qrvBenchCounters[2] = {};
    qrvBenchReport(2);
    EXPECT_EQ(capture.window.lineCount(), 0);

    // Two calls share 7000000000 ticks, so 3500000000 each; the expected 2000 ms means 3500000000
    // ticks per second.
    qrvBenchCounters[3] = {2, 7000000000ull, 4000000000ull};
    qrvBenchReport(3);
    qrvBenchCounters[3] = {};
    ASSERT_EQ(capture.window.lineCount(), 1);
    EXPECT_EQ(
        capture.line(0),
        "BENCH 3: 2000.0 msec,       2 calls, 1000.00000000 ms/call, 3500000000 tk/call, peak 4000000000 tk");
}

TEST(Log, ConsoleWindowKeepsTheLast250Lines)
{
    CConsoleWindow window;
    // One line over the limit drops "1", so index 0 holds "2".
    for (int i = 1; i <= 251; ++i)
        window.writeLine(std::to_string(i).c_str());
    ASSERT_EQ(window.lineCount(), 250);
    EXPECT_EQ(qrvStringToUtf8(window.line(0)), "2");
    EXPECT_EQ(qrvStringToUtf8(window.line(249)), "251");
    window.clear();
    EXPECT_EQ(window.lineCount(), 0);
}
