#pragma once
// Child processes started from an argument vector (never through a shell), their output read
// through a pipe that the run loop watches, and reaped without ever blocking the main thread.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrv::plat
{

class RunLoop;

/// The full path of an executable found on PATH, or empty.
std::string findOnPath(const std::string& name);

/// A started child. Its standard input and error are /dev/null; its standard output is a pipe when
/// the output is captured, else /dev/null; no other descriptor of this process reaches it.
/// Destroying a running child ends it (SIGTERM) and leaves its reaping to a later turn. Main thread.
class ChildProcess
{
public:
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Starts argv[0] (looked up on PATH) with the arguments as given; null with the reason in error.
    static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv, bool captureOutput,
                                               std::string& error);

    pid_t pid() const noexcept { return m_pid; }
    /// The read end of the output pipe (non-blocking), or -1.
    int outputFd() const noexcept { return m_out; }
    /// Reads what the pipe holds into output, keeping at most limit bytes (the rest is read and
    /// dropped, and truncated() becomes true). Returns false once the pipe reached its end.
    bool readOutput(std::string& output, size_t limit);
    bool truncated() const noexcept { return m_truncated; }
    void closeOutput();
    /// Without blocking: true once the child ended, with its exit status (128 + signal when killed).
    bool tryReap(int& status);
    bool hasEnded() const noexcept { return m_ended; }
    /// Lets the child run on by itself; it is reaped on a later turn.
    void detach();

private:
    ChildProcess() = default;

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_ended = false;
    bool m_truncated = false;
    int m_status = 0;
};

/// Reaps children that were left running or unreaped, without blocking; returns how many remain.
/// Runs on every spawn, and from a run-loop timer while any remain.
int reapLeftChildren();

/// Runs a child to its end on the run loop: its output (bounded by limit) is collected while the
/// loop watches the pipe, and onDone(status, output, truncated) runs on the loop's thread once the
/// pipe closed and the child was reaped. Destroying the task ends the child without onDone.
class ProcessTask
{
public:
    using Done = std::function<void(int status, const std::string& output, bool truncated)>;
    ~ProcessTask();
    ProcessTask(const ProcessTask&) = delete;
    ProcessTask& operator=(const ProcessTask&) = delete;

    static std::unique_ptr<ProcessTask> start(RunLoop& loop, const std::vector<std::string>& argv,
                                              size_t limit, Done onDone, std::string& error);
    pid_t pid() const noexcept { return m_child ? m_child->pid() : -1; }

private:
    ProcessTask(RunLoop& loop) : m_loop(loop) {}
    void onReadable();
    void poll();

    RunLoop& m_loop;
    std::unique_ptr<ChildProcess> m_child;
    std::string m_output;
    size_t m_limit = 0;
    Done m_onDone;
    uint64_t m_watch = 0;
    uint64_t m_timer = 0;
};

} // namespace qrv::plat
