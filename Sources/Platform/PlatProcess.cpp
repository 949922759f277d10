/*
 * Starts children with posix_spawnp, reads their output through a non-blocking pipe and collects
 * their exit status with waitpid and WNOHANG, so waiting for a child never blocks. ProcessTask
 * chains these steps on a run loop: the watched pipe fills the output until its end, then the
 * child is reaped at once or by a polling timer, and the callback comes last. A child given up
 * while it may still run goes to a shared list that each spawn and a timer sweep. That list and
 * the timer's record are statics without a lock.
 */
#include "Platform/PlatProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/RunLoop.h"

extern char** environ;

namespace qrv::plat
{

namespace
{

std::vector<pid_t>& leftChildren()
{
    static std::vector<pid_t> list;
    return list;
}

// While children are left, a timer of the loop attached at that time reaps them; it removes itself
// when none remain. A loop destroyed meanwhile takes the timer with it, and the next child left
// behind asks the loop attached then.
struct Reaper
{
    RunLoop* loop = nullptr;
    RunLoop::TimerId timer = 0;
};

Reaper& reaper()
{
    static Reaper r;
    return r;
}

void scheduleReaping()
{
    RunLoop* loop = attachedRunLoop();
    Reaper& r = reaper();
    if (loop == nullptr || (r.timer != 0 && r.loop == loop)) return;
    r.loop = loop;
    // The callback needs its own timer's id, which addTimer returns only after the callback is
    // built, so both share it through this cell.
    auto own = std::make_shared<RunLoop::TimerId>(0);
    r.timer = *own = loop->addTimer(0.5,
                                    [loop, own]
                                    {
                                        Reaper& self = reaper();
                                        // A timer whose record now names another loop or timer
                                        // must not clear that record; it only removes itself.
                                        const bool current = self.loop == loop && self.timer == *own;
                                        if (current && reapLeftChildren() > 0) return;
                                        if (current)
                                        {
                                            self.timer = 0;
                                            self.loop = nullptr;
                                        }
                                        loop->removeTimer(*own);
                                    });
}

void leaveChild(pid_t pid)
{
    leftChildren().push_back(pid);
    if (reapLeftChildren() > 0) scheduleReaping();
}

int statusOf(int raw)
{
    // An exit code of 3 stays 3, and an end by signal 15 gives 128 + 15 = 143.
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

} // namespace

std::string findOnPath(const std::string& name)
{
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = getenv("PATH");
    if (path == nullptr) return {};
    std::string all(path);
    size_t start = 0;
    // The <= lets a trailing colon count as an empty entry: for "/bin:" (size 5) the second round
    // starts at 5 and tries the current folder.
    while (start <= all.size())
    {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        // An empty entry means the current folder.
        const std::string dir = end > start ? all.substr(start, end - start) : std::string(".");
        const std::string candidate = dir + "/" + name;
        struct stat st;
        // A folder can pass the X_OK test too, so only regular files count.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

int reapLeftChildren()
{
    std::vector<pid_t>& list = leftChildren();
    for (size_t i = 0; i < list.size();)
    {
        int raw = 0;
        const pid_t r = waitpid(list[i], &raw, WNOHANG);
        // ECHILD means the pid is no longer there to wait for; keeping it would hold the list
        // above zero and the timer running.
        if (r == list[i] || (r < 0 && errno == ECHILD))
        {
            // The last entry fills the gap, so i stays put and the moved pid is checked next.
            list[i] = list.back();
            list.pop_back();
        }
        else
            ++i;
    }
    return int(list.size());
}

ChildProcess::~ChildProcess()
{
    closeOutput();
    if (m_pid > 0 && !m_ended)
    {
        int status = 0;
        // Once reaped, a pid may be given to another process, so the signal goes out only while
        // the child is still unreaped.
        if (!tryReap(status))
        {
            kill(m_pid, SIGTERM);
            leaveChild(m_pid);
        }
    }
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv, bool captureOutput,
                                                  std::string& error)
{
    reapLeftChildren();
    if (argv.empty() || argv[0].empty())
    {
        error = "No program to start.";
        return nullptr;
    }
    int pipeFds[2] = {-1, -1};
    // Both ends close on exec; the copy that dup2 makes on descriptor 1 does not carry the flag,
    // so it stays open in the child.
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0)
    {
        error = std::string("Cannot make a pipe: ") + strerror(errno);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The host may hold descriptors without close-on-exec: none of them reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling whatever the host changed.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write end: while that is open, the read end would never report end
    // of file.
    if (captureOutput) close(pipeFds[1]);
    if (rc != 0)
    {
        if (captureOutput) close(pipeFds[0]);
        // The reason comes from the returned code, since posix_spawnp reports failure that way and
        // not through errno.
        error = "Cannot start '" + argv[0] + "': " + strerror(rc);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->m_pid = pid;
    if (captureOutput)
    {
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
        child->m_out = pipeFds[0];
    }
    return child;
}

void ChildProcess::detach()
{
    closeOutput();
    if (m_pid > 0 && !m_ended) leaveChild(m_pid);
    // With the pid cleared after the hand-over, the destructor no longer signals the child.
    m_pid = -1;
    m_ended = true;
}

bool ChildProcess::readOutput(std::string& output, size_t limit)
{
    if (m_out < 0) return false;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(m_out, buffer, sizeof buffer);
        if (n > 0)
        {
            // With 10 bytes kept, a limit of 12 and a read of 5, room is 2: two bytes are appended
            // and the output counts as truncated. Reading goes on past the limit so that the child
            // does not stall on a full pipe.
            const size_t room = output.size() < limit ? limit - output.size() : 0;
            if (size_t(n) > room) m_truncated = true;
            output.append(buffer, std::min(size_t(n), room));
            continue;
        }
        // False covers end of file and hard errors alike; only a pipe that is empty for now gives
        // true.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

void ChildProcess::closeOutput()
{
    if (m_out >= 0) close(m_out);
    m_out = -1;
}

bool ChildProcess::tryReap(int& status)
{
    // The system hands out an exit status once, so later calls repeat the stored one.
    if (m_ended)
    {
        status = m_status;
        return true;
    }
    if (m_pid <= 0) return false;
    int raw = 0;
    const pid_t r = waitpid(m_pid, &raw, WNOHANG);
    if (r == m_pid)
    {
        m_ended = true;
        m_status = statusOf(raw);
    }
    else if (r < 0 && errno == ECHILD)
    {
        // Someone else reaped it (a host's SIGCHLD handler): its status is lost.
        m_ended = true;
        m_status = -1;
    }
    // While the child runs this is only the initial 0: the return value, not status, tells whether
    // it ended.
    status = m_status;
    return m_ended;
}

ProcessTask::~ProcessTask()
{
    // Both callbacks hold a bare pointer to this task, so they are withdrawn before it goes. The
    // child member is destroyed after this body, which ends a child still running.
    if (m_watch != 0) m_loop.unwatchFd(m_watch);
    if (m_timer != 0) m_loop.removeTimer(m_timer);
}

std::unique_ptr<ProcessTask> ProcessTask::start(RunLoop& loop, const std::vector<std::string>& argv,
                                                size_t limit, Done onDone, std::string& error)
{
    std::unique_ptr<ProcessTask> task(new ProcessTask(loop));
    task->m_child = ChildProcess::spawn(argv, true, error);
    if (!task->m_child) return nullptr;
    task->m_limit = limit;
    task->m_onDone = std::move(onDone);
    ProcessTask* self = task.get();
    task->m_watch = loop.watchFd(task->m_child->outputFd(), [self](int) { self->onReadable(); });
    if (task->m_watch == 0)
    {
        error = "The run loop cannot watch the child's output.";
        return nullptr;
    }
    return task;
}

void ProcessTask::onReadable()
{
    if (m_child->readOutput(m_output, m_limit)) return;
    // The watch goes before the descriptor is closed, because the system may reuse its number for
    // the next file opened.
    m_loop.unwatchFd(m_watch);
    m_watch = 0;
    m_child->closeOutput();
    // The child may close its output a moment before it ends.
    int status = 0;
    if (!m_child->tryReap(status))
    {
        m_timer = m_loop.addTimer(0.02, [this] { poll(); });
        return;
    }
    // The status read above is dropped; poll asks again and gets the stored one.
    poll();
}

void ProcessTask::poll()
{
    int status = 0;
    if (!m_child->tryReap(status)) return;
    // The timer is removed before the callback runs, so the result is delivered once.
    if (m_timer != 0) m_loop.removeTimer(m_timer);
    m_timer = 0;
    // onDone may destroy this task: nothing of it is used afterwards.
    Done done = std::move(m_onDone);
    const std::string output = std::move(m_output);
    const bool truncated = m_child->truncated();
    if (done) done(status, output, truncated);
}

} // namespace qrv::plat
