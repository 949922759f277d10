/*
 * Sends diagnostic lines through one function to the installed console, if there is one, and then
 * to the log file, if one is named. The formatting helpers build their line in a stack buffer and
 * pass it on. A shared mutex guards the file and its truncate flag, while the console window
 * guards its bounded list of lines with its own.
 */
#include "Core/CLog.h"

#include <cstdarg>
#include <cstdio>

#ifndef QRV_LOG_FILE_NAME
#define QRV_LOG_FILE_NAME ""
#endif

namespace qrv
{

const char* qrvLogFileName = QRV_LOG_FILE_NAME;
bool qrvLogTruncatePending = true;
CConsole* qrvConsole = nullptr;
qrvBenchCounter qrvBenchCounters[kBenchCounterCount];

std::recursive_mutex& qrvConsoleMutex()
{
    // Constructed on first use, so a log call from another static initialiser finds the mutex
    // ready.
    static std::recursive_mutex mutex;
    return mutex;
}

void qrvConsoleWrite(const char* text, bool newline)
{
    // Called before the file mutex is taken, and without the newline flag, which affects the file
    // alone.
    if (qrvConsole != nullptr) qrvConsole->writeLine(text);
    if (qrvLogFileName == nullptr || qrvLogFileName[0] == 0) return;

    // The file is opened for each line on its own handle: the host's standard error stays untouched.
    std::lock_guard<std::recursive_mutex> guard(qrvConsoleMutex());
    FILE* file = std::fopen(qrvLogFileName, qrvLogTruncatePending ? "wb" : "ab");
    qrvLogTruncatePending = false;
    if (file == nullptr) return;
    std::fputs(text, file);
    if (newline) std::fputc('\n', file);
    // Closing after each line hands it to the system, so it survives a later crash of the process.
    std::fclose(file);
}

void qrvConsoleClear()
{
    if (qrvConsole != nullptr) qrvConsole->clear();
    std::lock_guard<std::recursive_mutex> guard(qrvConsoleMutex());
    // The old file content stays until the next line is written.
    qrvLogTruncatePending = true;
}

void qrvLogWithContext(const char* message, const CString& context)
{
    if (context.isEmpty())
    {
        qrvConsoleWrite(message, true);
        return;
    }
    // The context may hold 32-bit characters, which %s cannot print; the named copy keeps its
    // bytes alive through the snprintf.
    const CString narrow = qrvStringNarrowCopy(context);
    char line[1280];
    std::snprintf(line, sizeof line, "%s // %s", message, narrow.data8());
    qrvConsoleWrite(line, true);
}

void qrvLogf(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    qrvConsoleWrite(line, true);
}

void qrvBenchReport(int counter)
{
    if (counter < 0 || counter >= kBenchCounterCount) return;
    const qrvBenchCounter& c = qrvBenchCounters[counter];
    // Without calls the averages below would divide by zero.
    if (c.calls == 0) return;
    const double calls = double(c.calls);
    const double ticks = double(c.ticks);
    // For example, 7000000 ticks over 4 calls give 2 ms in total and 0.5 ms per call.
    const double totalMs = ticks / kBenchTicksPerSecond * 1000.0;
    qrvLogf("BENCH %i: %6.1f msec, %7.0f calls, %.8f ms/call, %4.0f tk/call, peak %4.0f tk", counter, totalMs,
            calls, totalMs / calls, ticks / calls, double(c.peakTicks));
}

// --- CConsoleWindow --------------------------------------------------------------------------

CConsoleWindow::CConsoleWindow(int32_t setting) : CThread(CString("console")), m_setting(setting) {}

CConsoleWindow::~CConsoleWindow()
{
    // The thread goes first: its body uses the window's mutex.
    stop();
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    qrvStringListClear(m_lines);
}

CError* CConsoleWindow::run()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
    }
    // A go wakes the loop without any work; it ends once waitForGo returns false.
    while (waitForGo())
    {
    }
    return nullptr;
}

void CConsoleWindow::clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    qrvStringListClear(m_lines);
}

void CConsoleWindow::writeLine(const char* text)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    qrvStringListAdd(m_lines, CString(text));
    if (m_lines.count() > kMaxLines) qrvStringArrayRemoveAt(m_lines, 0);
}

int32_t CConsoleWindow::lineCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_lines.count();
}

CString CConsoleWindow::line(int32_t index) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (index < 0 || index >= m_lines.count()) return CString();
    // Returns the text by value under the lock, since another thread may drop the line right
    // afterwards.
    return *m_lines[index];
}

} // namespace qrv
