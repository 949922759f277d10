#pragma once
// The host tests run qrv_host as a child process: its standard error goes to a file, its standard
// output is dropped.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace hosttest
{

struct SRun
{
    int exitCode = -1;
    std::string err;
};

/// Starts qrv_host with `args`, its standard error into `errPath`; 0 when it could not start.
inline pid_t startHost(const std::vector<std::string>& args, const std::string& errPath)
{
    std::vector<std::string> all{QRV_HOST_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, QRV_HOST_EXE, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/// Waits for a started host and reads what it wrote to `errPath`; exit code -1 when it never
/// started, 128 plus the signal when a signal ended it.
inline SRun finishHost(pid_t pid, const std::string& errPath)
{
    SRun result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errPath);
    result.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

} // namespace hosttest
