#pragma once
// Catches the framework's console lines for the length of a test.
#include <cstdint>
#include <string>
#include <vector>

#include "Core/CLog.h"

namespace qrvtest
{

struct ConsoleCapture
{
    qrv::CConsoleWindow window;
    ConsoleCapture() { qrv::qrvConsole = &window; }
    ~ConsoleCapture() { qrv::qrvConsole = nullptr; }
    std::string line(int i) const { return qrv::qrvStringToUtf8(window.line(i)); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < window.lineCount(); ++i)
            out.push_back(qrv::qrvStringToUtf8(window.line(i)));
        return out;
    }
};

} // namespace qrvtest
