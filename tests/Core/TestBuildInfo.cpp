/*
 * Checks how a text of key=value parts separated by semicolons becomes a string map, first with
 * the built-in module text and then with odd input. Results are compared as a std::map, so the
 * order of the parsed map's nodes plays no part.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Core/CBuildInfo.h"

using namespace qrv;

namespace
{
std::map<std::string, std::string> parsed(const char* text)
{
    CBuildInfoMap map;
    map.set(CString("stale"), CString("x")); // parsing starts from an empty map
    qrvParseBuildInfo(map, text);
    std::map<std::string, std::string> out;
    for (const auto& node : map)
        out[qrvStringToUtf8(node.key)] = qrvStringToUtf8(node.value);
    return out;
}
} // namespace

TEST(BuildInfo, ModuleTextGivesItsFiveKeys)
{
    const std::map<std::string, std::string> expected = {
        {"_build-arch-list", "x86_64 arm64"},
        {"_build-plat", "gcc-mac64"},
        {"_bundle-id", "com.qorvant.audio-plugins.VST3.Pelorix"},
        {"_is-release-version", "true"},
        {"_plugin-format", "VST3"},
    };
    EXPECT_EQ(parsed(qrvBuildInfoText), expected);
}

TEST(BuildInfo, PartsAndPieces)
{
    using Map = std::map<std::string, std::string>;
    // Empty parts are skipped, a later duplicate replaces the earlier value, spaces are kept, and
    // a value ends at a second equals sign: "k=v=w" gives "v".
    const struct
    {
        const char* text;
        Map expected;
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {";;a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},
        {"flag", {{"flag", ""}}},
        {"k=", {{"k", ""}}},
        {"k=v=w", {{"k", "v"}}},
        {"=x", {{"", "x"}}},
        {"k=1;k=2", {{"k", "2"}}},
        {" k = v ", {{" k ", " v "}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsed(c.text), c.expected) << (c.text != nullptr ? c.text : "(null)");
}
