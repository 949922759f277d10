#pragma once
// Stand-ins for programs on PATH (xdg-open, zenity, kdialog, ...): each records the argument vector
// of every call and answers with a fixed output and exit status.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qrv::test
{

class StubPrograms
{
public:
    /// The stubs' folder goes in front of PATH; with isolated, it is all of PATH.
    explicit StubPrograms(bool isolated = false)
    {
        char pattern[] = "/tmp/qrv-stubs-XXXXXX";
        m_dir = mkdtemp(pattern) != nullptr ? std::string(pattern) : std::string();
        const char* old = getenv("PATH");
        m_hadPath = old != nullptr;
        if (old != nullptr) m_oldPath = old;
        const std::string path = isolated || !m_hadPath ? m_dir : m_dir + ":" + m_oldPath;
        setenv("PATH", path.c_str(), 1);
    }
    ~StubPrograms()
    {
        if (m_hadPath)
            setenv("PATH", m_oldPath.c_str(), 1);
        else
            unsetenv("PATH");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StubPrograms(const StubPrograms&) = delete;
    StubPrograms& operator=(const StubPrograms&) = delete;

    const std::string& dir() const { return m_dir; }

    /// A recording stub that prints output and exits with status.
    void add(const std::string& name, const std::string& output = "", int status = 0)
    {
        std::string body = "[ $# -eq 0 ] || printf '%s\\0' \"$@\" >> '" + m_dir + "/" + name +
                           ".calls'\nprintf '\\001' >> '" + m_dir + "/" + name + ".calls'\n";
        if (!output.empty())
        {
            body += "printf '";
            for (unsigned char c : output)
            {
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", c);
                body += octal;
            }
            body += "'\n";
        }
        body += "exit " + std::to_string(status) + "\n";
        addScript(name, body);
    }

    /// A stub running a shell script body.
    void addScript(const std::string& name, const std::string& body)
    {
        const std::string path = m_dir + "/" + name;
        {
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body;
        }
        chmod(path.c_str(), 0755);
    }

    /// The argument vectors (without the program) of every call so far.
    std::vector<std::vector<std::string>> calls(const std::string& name) const
    {
        std::ifstream in(m_dir + "/" + name + ".calls", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::vector<std::string>> result;
        std::vector<std::string> current;
        std::string arg;
        for (char c : all)
        {
            if (c == '\1')
            {
                result.push_back(current);
                current.clear();
            }
            else if (c == '\0')
            {
                current.push_back(arg);
                arg.clear();
            }
            else
                arg += c;
        }
        return result;
    }

    /// Waits up to ten seconds for the given number of calls.
    bool waitForCalls(const std::string& name, size_t count) const
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (calls(name).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    std::string m_dir;
    std::string m_oldPath;
    bool m_hadPath = false;
};

} // namespace qrv::test
