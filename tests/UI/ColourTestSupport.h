#pragma once
// Colour-scheme trees for tests: a root with "ui.palette" (the real dynamic palette) built from a
// description compiled in process, the log lines written meanwhile, and small ramp helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CStdEventBridge.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CDynamicColor.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreatorTable.h"
#include "TreeTestSupport.h"
#include "ViewTestPalette.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrvtest
{

/// Bytes of a ramp table as (r, g, b) of entry i.
inline std::vector<int> rampEntry(const CColor* c, int i)
{
    const uint8_t* t = c->table();
    if (t == nullptr) return {};
    return {t[i * 4], t[i * 4 + 1], t[i * 4 + 2]};
}

/// The ramp that qrvBuildToneRamp makes from these values, for comparison.
inline std::vector<uint8_t> referenceRamp(int r, int g, int b, double contrast, double opacity,
                                          double brightness)
{
    CColor c;
    qrvBuildToneRamp(c, r, g, b, contrast, opacity, brightness);
    return std::vector<uint8_t>(c.table(), c.table() + 1024);
}

/// referenceRamp of a 0x00RRGGBB tone.
inline std::vector<uint8_t> referenceRamp(uint32_t tone, double contrast, double opacity, double brightness)
{
    return referenceRamp(int(tone >> 16), int((tone >> 8) & 0xFF), int(tone & 0xFF), contrast, opacity,
                         brightness);
}

inline std::vector<uint8_t> rampBytes(const CColor* c)
{
    if (c == nullptr || c->table() == nullptr) return {};
    return std::vector<uint8_t>(c->table(), c->table() + 1024);
}

/// A root with an event bridge; descriptions are loaded under it.
class ColourTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool done = []
        {
            qrvRegisterCreatorTable(qrvCoreCreatorTable);
            qrvRegisterCreatorTable(qrvUICreatorTable);
            return true;
        }();
        (void)done;
        root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
    }
    void TearDown() override
    {
        if (root != nullptr) root->destroy();
        root = nullptr;
    }

    /// Compiles and builds "<tree>xml</tree>"; "" or every error line.
    std::string load(const std::string& xml)
    {
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::string compiled = compileTree("<tree>" + xml + "</tree>", "colour-test.xml", bytes);
        if (!compiled.empty()) return compiled;
        CError* e = loadCompiled(root, bytes);
        std::string all;
        for (const std::string& line : viewErrorLines(e))
            all += line + "\n";
        qrvFreeError(e);
        return all;
    }
    /// A palette "ui.palette" with a colour list, holding the given children.
    std::string loadPalette(const std::string& children)
    {
        return load(
            "<core:object name=\"ui\"><ui:dynamic-palette name=\"palette\" color-list=\".color-list\">"
            "<ui:value-list-manual name=\"color-list\"/>" +
            children + "</ui:dynamic-palette></core:object>");
    }
    CDynamicPalette* palette()
    {
        return dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
    }
    CDynamicColor* color(const std::string& path)
    {
        return dynamic_cast<CDynamicColor*>(root->findObject(CString(("ui.palette." + path).c_str())));
    }

    CStdEventBridge* root = nullptr;
    std::vector<std::vector<uint8_t>> kept;
};

/// A colour element with the usual scheme values; attributes in extra (name="value" ...) replace them.
inline std::string colourXml(const std::string& name, const std::string& extra,
                             const std::string& children = "")
{
    std::vector<std::pair<std::string, std::string>> attrs = {{"palette", "ui.palette"},
                                                              {"brightness", "0"},
                                                              {"contrast", "0.5"},
                                                              {"opacity", "1"},
                                                              {"gradient-size", "1"}};
    size_t pos = 0;
    while ((pos = extra.find('=', pos)) != std::string::npos)
    {
        size_t start = extra.rfind(' ', pos);
        start = start == std::string::npos ? 0 : start + 1;
        const std::string key = extra.substr(start, pos - start);
        const size_t end = extra.find('"', pos + 2);
        const std::string value = extra.substr(pos + 2, end - pos - 2);
        bool replaced = false;
        for (auto& attr : attrs)
            if (attr.first == key)
            {
                attr.second = value;
                replaced = true;
            }
        if (!replaced) attrs.emplace_back(key, value);
        pos = end + 1;
    }
    std::string xml = "<ui:dynamic-color name=\"" + name + "\"";
    for (const auto& attr : attrs)
        xml += " " + attr.first + "=\"" + attr.second + "\"";
    return xml + ">" + children + "</ui:dynamic-color>";
}

} // namespace qrvtest
