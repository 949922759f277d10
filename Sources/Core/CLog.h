#pragma once
// Diagnostics log: every framework log line goes through qrvConsoleWrite to an installed console
// object and, when the build names one, to a log file. Any thread may write.
#include <cstdint>
#include <mutex>

#include "Core/CArray.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CThread.h"

namespace qrv
{

/// Name of the log file; fixed at build time and empty in the product, which turns the file off.
extern const char* qrvLogFileName;
/// True until the first file write after load or after qrvConsoleClear: that write starts the file anew.
extern bool qrvLogTruncatePending;

/// A line-keeping sink for log lines. Called from any thread; implementations guard themselves.
class CConsole : public CCheckedObject
{
public:
    virtual void clear() = 0;
    virtual void writeLine(const char* text) = 0;
};

/// The installed console, or null (nothing in the product installs one).
extern CConsole* qrvConsole;

/// Serialises the file output; recursive so that a writer that logs while writing is not locked out.
std::recursive_mutex& qrvConsoleMutex();

/// Writes one zero-terminated 8-bit text; newline appends "\n" in the file.
void qrvConsoleWrite(const char* text, bool newline);
/// Clears the console and makes the next file write start the file anew.
void qrvConsoleClear();
/// Writes a message, followed by " // " and the context when there is one (cut to 1279 bytes).
void qrvLogWithContext(const char* message, const CString& context);
/// printf-style log line (cut to 1023 bytes).
void qrvLogf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Timing record of the benchmark counters: calls, total ticks and the largest single measurement.
struct qrvBenchCounter
{
    uint64_t calls = 0;
    uint64_t ticks = 0;
    uint64_t peakTicks = 0;
};

constexpr int kBenchCounterCount = 10;
constexpr double kBenchTicksPerSecond = 3.5e9;
extern qrvBenchCounter qrvBenchCounters[kBenchCounterCount];

/// Writes the BENCH line of one counter when it has calls.
void qrvBenchReport(int counter);

/// A console that keeps the last 250 lines, with a thread of its own ("console") that only waits
/// until it is stopped. Lines: any thread, guarded by the window's mutex. Thread: as CThread.
class CConsoleWindow : public CConsole, public CThread
{
public:
    static constexpr int kMaxLines = 250;

    explicit CConsoleWindow(int32_t setting = 0);
    ~CConsoleWindow() override;

    void clear() override;
    void writeLine(const char* text) override;

    int32_t lineCount() const;
    CString line(int32_t index) const;

protected:
    CError* run() override;

private:
    [[maybe_unused]] int32_t m_setting;
    mutable std::recursive_mutex m_mutex;
    CStringList m_lines;
};

} // namespace qrv
