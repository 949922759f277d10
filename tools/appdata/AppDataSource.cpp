/*
 * Turns two hand-written text formats into data: colour schemes become a little-endian byte
 * stream, routing presets a list of structures. Both builders clear their output, read line by
 * line, drop comments and blank lines, and stop at the first error with its line number. Output
 * may already hold earlier entries when they return false, so it is meaningful just after true.
 */
#include "AppDataSource.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace qrv::appdata
{

namespace
{

constexpr uint32_t kSchemeVersion = 1;
// Marks an unused tone slot. Real tones have six hexadecimal digits, at most 0xFFFFFF, so they
// cannot equal it.
constexpr uint32_t kNoTone = 0xFFFFFFFFu;
constexpr size_t kChannels = 8;

std::string trim(const std::string& s)
{
    // The carriage return is included because getline removes just the newline, and files with
    // Windows line ends would otherwise keep it.
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

std::string withoutComment(const std::string& line)
{
    // A # starts a comment wherever it stands, inside quotes too. Without one, find gives npos and
    // substr keeps the whole line.
    return trim(line.substr(0, line.find('#')));
}

void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Low byte first by shifting, so the output does not depend on the byte order of the machine.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void putF64(std::vector<uint8_t>& out, double v)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
}

bool parseNumber(const std::string& token, double& out)
{
    char* end = nullptr;
    out = std::strtod(token.c_str(), &end);
    // The token must be used up entirely, so "1.5x" fails, and isfinite turns away "inf", "nan"
    // and values too large for a double. out is written even when the result is false.
    return !token.empty() && end != nullptr && *end == 0 && std::isfinite(out);
}

bool parseTone(const std::string& token, uint32_t& out)
{
    if (token.size() != 6) return false;
    uint32_t v = 0;
    for (char c : token)
    {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        // Each digit moves the earlier ones up by four bits, so "ff8000" gives 0xFF8000.
        v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
}

} // namespace

// Layout: the version, then for each colour the name length, the name, three doubles and three
// tones, and at the end a zero length. The line "bg 0.5 1 1 ff8000" gives a record of 4 + 2 + 24 +
// 12 = 42 bytes, and a stream of 50 with version and end mark. The names, if asked for, come in
// the same order.
bool buildScheme(const std::string& text, std::vector<uint8_t>& data, std::string& error,
                 std::vector<std::string>* names)
{
    data.clear();
    if (names != nullptr) names->clear();
    putU32(data, kSchemeVersion);
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::set<std::string> seen;
    while (std::getline(in, line))
    {
        ++lineNo;
        const std::string body = withoutComment(line);
        if (body.empty()) continue;
        auto fail = [&](const std::string& why)
        {
            error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        };
        std::istringstream fields(body);
        std::vector<std::string> tokens;
        for (std::string t; fields >> t;)
            tokens.push_back(t);
        if (tokens.size() < 5 || tokens.size() > 7)
            return fail("expected: name brightness contrast opacity tone [tone2 [tone3]]");
        // Names are compared exactly, so case matters. The set also tells after the loop whether
        // there was any colour.
        if (!seen.insert(tokens[0]).second) return fail("colour listed twice: " + tokens[0]);
        double values[3];
        for (int i = 0; i < 3; ++i)
            if (!parseNumber(tokens[size_t(i) + 1], values[i]))
                return fail("not a number: " + tokens[size_t(i) + 1]);
        // Brightness, values[0], has no range here beyond being finite.
        if (values[1] < 0.0 || values[1] > 1.0 || values[2] < 0.0 || values[2] > 1.0)
            return fail("contrast and opacity lie in 0..1");
        uint32_t tones[3] = {kNoTone, kNoTone, kNoTone};
        // The limit of seven tokens above keeps i - 4 within the three slots.
        for (size_t i = 4; i < tokens.size(); ++i)
            if (!parseTone(tokens[i], tones[i - 4]))
                return fail("not a tone of six hexadecimal digits: " + tokens[i]);
        if (names != nullptr) names->push_back(tokens[0]);
        putU32(data, uint32_t(tokens[0].size()));
        data.insert(data.end(), tokens[0].begin(), tokens[0].end());
        for (double v : values)
            putF64(data, v);
        for (uint32_t t : tones)
            putU32(data, t);
    }
    if (seen.empty())
    {
        error = "no colours";
        return false;
    }
    // Ends the list. Names come from whitespace splitting and are never empty, so a zero length
    // cannot be mistaken for a colour.
    putU32(data, 0);
    return true;
}

// Reads sections of the form [title] followed by "key = value, value" lines. A preset is added at
// its title and filled line by line, so presets.back() is the one being read.
bool buildRoutingPresets(const std::string& text, std::vector<SRoutingPreset>& presets, std::string& error)
{
    struct SRange
    {
        double min;
        double max;
    };
    // Inclusive limits for the keys with numeric values; group-names is handled apart because its
    // values are quoted texts.
    static const std::map<std::string, SRange> kNumberKeys = {
        {"in-routing", {0, 16}}, {"out-routing", {0, 16}}, {"grouping", {0, 7}}, {"ms-pairs", {0, 4}}};
    presets.clear();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::set<std::string> titles;
    std::set<std::string> keys;
    auto fail = [&](const std::string& why)
    {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    // Checks the preset just finished: apart from 0, which is skipped, each number in ms-pairs
    // must occur exactly twice. "1, 1, 0, 2, 2" passes, while "1, 1, 1" fails with a count of 3.
    auto checkPairs = [&]() -> bool
    {
        if (presets.empty()) return true;
        for (const SRoutingPreset::SValues& v : presets.back().values)
        {
            if (v.key != "ms-pairs") continue;
            std::map<int, int> uses;
            for (double n : v.numbers)
                if (n != 0) ++uses[int(n)];
            for (const auto& [pair, count] : uses)
                if (count != 2)
                    return fail("mid/side pair " + std::to_string(pair) + " of \"" + presets.back().title +
                                "\" must join exactly two channels");
        }
        return true;
    };
    while (std::getline(in, line))
    {
        ++lineNo;
        const std::string body = withoutComment(line);
        if (body.empty()) continue;
        if (body.front() == '[')
        {
            if (body.back() != ']' || body.size() < 3) return fail("a preset starts with [title]");
            // Must run before the new preset is added, while back() is still the finished one. An
            // error it finds therefore carries the line number of the next title.
            if (!checkPairs()) return false;
            const std::string title = trim(body.substr(1, body.size() - 2));
            if (title.empty() || !titles.insert(title).second)
                return fail("empty or repeated title: " + title);
            presets.push_back(SRoutingPreset{title, {}});
            // Keys must be unique within a preset but may return in the next one.
            keys.clear();
            continue;
        }
        if (presets.empty()) return fail("a value before the first [title]");
        const size_t eq = body.find('=');
        if (eq == std::string::npos) return fail("expected: key = values");
        SRoutingPreset::SValues values;
        values.key = trim(body.substr(0, eq));
        if (!keys.insert(values.key).second) return fail("key given twice: " + values.key);
        std::vector<std::string> tokens;
        std::istringstream list(body.substr(eq + 1));
        // Commas split before quotes are looked at, so a group name cannot contain one. An empty
        // value between two commas is kept and rejected below, while nothing after a final comma
        // adds no token.
        for (std::string t; std::getline(list, t, ',');)
            tokens.push_back(trim(t));
        if (tokens.empty() || tokens.size() > kChannels) return fail("one to 8 values");
        if (values.key == "group-names")
        {
            for (const std::string& t : tokens)
            {
                // The first quote after the opening one must be the last character. This rules out
                // inner quotes but lets "" through as an empty name.
                if (t.size() < 2 || t.front() != '"' || t.back() != '"' || t.find('"', 1) != t.size() - 1)
                    return fail("a group name must be quoted: " + t);
                values.texts.push_back(t.substr(1, t.size() - 2));
            }
        }
        else
        {
            const auto range = kNumberKeys.find(values.key);
            if (range == kNumberKeys.end()) return fail("unknown key: " + values.key);
            for (const std::string& t : tokens)
            {
                double v = 0;
                if (!parseNumber(t, v) || v != std::floor(v) || v < range->second.min ||
                    v > range->second.max)
                    return fail("not a whole number in range for " + values.key + ": " + t);
                values.numbers.push_back(v);
            }
        }
        presets.back().values.push_back(std::move(values));
    }
    // No title follows the last preset, so its pairs are checked here.
    if (!checkPairs()) return false;
    if (presets.empty())
    {
        error = "no presets";
        return false;
    }
    return true;
}

} // namespace qrv::appdata
