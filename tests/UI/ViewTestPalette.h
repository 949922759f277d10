#pragma once
// A palette for view tests: named ramps of one flat colour each, and a record of every look-up.
#include <map>
#include <string>
#include <vector>

#include "Core/CLog.h"
#include "Core/CString.h"
#include "UI/CDynamicPaletteBase.h"

namespace qrvtest
{

using namespace qrv;

/// A ramp whose every entry is (r, g, b).
inline void viewTestFlatRamp(CColor& color, int r, int g, int b, double opacity = 1.0)
{
    uint8_t* t = color.ensureTable();
    for (int i = 0; i < 256; ++i)
    {
        t[i * 4] = uint8_t(r);
        t[i * 4 + 1] = uint8_t(g);
        t[i * 4 + 2] = uint8_t(b);
        t[i * 4 + 3] = 255;
    }
    color.opacity = opacity;
}

class CViewTestPalette : public CDynamicPaletteBase
{
public:
    CColor& add(const std::string& name, int r, int g, int b, double opacity = 1.0)
    {
        CColor& c = colors[name];
        viewTestFlatRamp(c, r, g, b, opacity);
        return c;
    }
    /// A ramp from a dark tone of (r, g, b) up to it, so image layers show their shading.
    CColor& addShaded(const std::string& name, int r, int g, int b)
    {
        CColor& c = colors[name];
        uint8_t* t = c.ensureTable();
        for (int i = 0; i < 256; ++i)
        {
            const int f = 96 + i * 160 / 255;
            t[i * 4] = uint8_t(r * f / 256);
            t[i * 4 + 1] = uint8_t(g * f / 256);
            t[i * 4 + 2] = uint8_t(b * f / 256);
            t[i * 4 + 3] = 255;
        }
        c.opacity = 1.0;
        return c;
    }
    const CColor* findColor(const CString& name, double phase) override
    {
        const std::string key = qrvStringToUtf8(name);
        lookups.push_back(key);
        phases.push_back(phase);
        const auto it = colors.find(key);
        if (it != colors.end()) return &it->second;
        qrvLogWithContext(("Color not found: '" + key + "'").c_str(), getFullName());
        return &fallbackColor;
    }
    const CColor* color(const std::string& name) { return &colors[name]; }

    std::map<std::string, CColor> colors;
    std::vector<std::string> lookups;
    std::vector<double> phases;
};

/// Collects the log lines written while it lives.
class CViewTestLog
{
public:
    CViewTestLog() { qrvConsole = &console; }
    ~CViewTestLog() { qrvConsole = nullptr; }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < console.lineCount(); ++i)
            out.push_back(qrvStringToUtf8(console.line(i)));
        return out;
    }
    CConsoleWindow console;
};

} // namespace qrvtest
