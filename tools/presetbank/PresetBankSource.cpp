/*
 * Parses a line-based text into an audio preset bank and packs that bank into one compressed
 * record. buildBank reads one statement a line (a bank name, a preset start, or a key with values)
 * and hands each value to makeState, which checks it against the key's layout and serializes it
 * into the preset's state block. A preset is checked for completeness only when the next one
 * starts or the text ends. bankRecord then takes the filled bank; it relies on an error string
 * that is still empty, which a successful buildBank leaves alone.
 */
#include "PresetBankSource.h"

#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "Audio/CAudioParamData.h"
#include "Audio/CAudioParamStorage.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv::presetbank
{

namespace
{

// Groups are separated by ';' and elements by ',' in the source. Both numbers are upper limits,
// not required counts: a key with 8 and 2 takes anything from an empty value to eight pairs.
struct SKeyLayout
{
    const char* key;
    bool isString;
    int maxGroups;
    int maxElements;
};

// Every preset holds exactly these states, relative to "plugin.modMain".
constexpr SKeyLayout kLayout[] = {
    {"bypass-enable", false, 1, 1},
    {"groupsel", false, 1, 1},
    {"instance-name", true, 1, 1},
    {"io-params.channel-group-solo", false, 8, 1},
    {"io-params.group-names", true, 1, 8},
    {"io-params.grouping", false, 1, 64},
    {"io-params.in-channel-names", true, 1, 64},
    {"io-params.in-routing", false, 1, 64},
    {"io-params.ms-pairs", false, 1, 64},
    {"io-params.out-routing", false, 1, 64},
    {"io-params.show-all-channels", false, 1, 1},
    {"mastersat-enable", false, 1, 1},
    {"modPelorix.band-count", false, 8, 1},
    {"modPelorix.dgtl-bypass", false, 8, 2},
    {"modPelorix.dgtl-fx", false, 8, 2},
    {"modPelorix.dgtl-mode", false, 8, 2},
    {"modPelorix.dgtl-pregain", false, 8, 2},
    {"modPelorix.drymix", false, 8, 2},
    {"modPelorix.outgain", false, 8, 2},
    {"modPelorix.outmute", false, 8, 2},
    {"modPelorix.valve-bypass", false, 8, 2},
    {"modPelorix.valve-fx", false, 8, 2},
    {"modPelorix.valve-pregain", false, 8, 2},
    {"modPelorix.xover-freq", false, 8, 1},
    {"modPelorix.xover-gain", false, 8, 1},
    {"modPelorix.xover-type", false, 1, 1},
    {"oversampling", false, 1, 1},
    {"preset-name", true, 1, 1},
};

const SKeyLayout* findLayout(const std::string& key)
{
    for (const SKeyLayout& k : kLayout)
        if (key == k.key) return &k;
    return nullptr;
}

// Dropping '\r' lets sources with CRLF line ends parse the same, since getline removes only the
// '\n'.
std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Keeps empty pieces and returns at least one: "1,,2" gives "1", "" and "2", and an empty string
// gives one empty piece, so makeState tests for empty text first. Quotes are not looked at, so a
// quoted string cannot hold the separator.
std::vector<std::string> split(const std::string& s, char c)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;)
    {
        const size_t i = s.find(c, start);
        out.push_back(trim(s.substr(start, i == std::string::npos ? std::string::npos : i - start)));
        if (i == std::string::npos) return out;
        start = i + 1;
    }
}

// There is no escape: an inner quote makes it fail, and out is already overwritten in that case.
bool unquote(const std::string& token, std::string& out)
{
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    out = token.substr(1, token.size() - 2);
    return out.find('"') == std::string::npos;
}

CString fromUtf8(const std::string& s)
{
    CString out;
    qrvStringFromUtf8(out, s.c_str());
    return out;
}

/// The state block: the description's full name, then the value storage of every group.
bool makeState(const SKeyLayout& layout, const std::string& value, CArray<uint8_t>& block, std::string& error)
{
    CAudioParamStorage storage;
    storage.setFormat(1, layout.isString ? kParamDataString : kParamDataFloat, 0, 0);
    const std::string text = trim(value);
    // An empty value means no groups at all, while ";" means two empty ones.
    std::vector<std::string> groups = text.empty() ? std::vector<std::string>{} : split(text, ';');
    if (int(groups.size()) > layout.maxGroups)
    {
        error = "too many groups";
        return false;
    }
    for (size_t g = 0; g < groups.size(); ++g)
    {
        std::vector<std::string> elements =
            groups[g].empty() ? std::vector<std::string>{} : split(groups[g], ',');
        if (int(elements.size()) > layout.maxElements)
        {
            error = "too many elements in group " + std::to_string(g);
            return false;
        }
        std::vector<double> values;
        // String texts go into this pool; the value list holds what addString returned for each,
        // as a double, so strings and numbers share one path into the span.
        CAudioParamData pool;
        for (const std::string& e : elements)
        {
            if (layout.isString)
            {
                std::string s;
                if (!unquote(e, s))
                {
                    error = "a string value must be quoted: " + e;
                    return false;
                }
                values.push_back(double(pool.addString(fromUtf8(s))));
                continue;
            }
            char* end = nullptr;
            const double v = std::strtod(e.c_str(), &end);
            // strtod stops after a leading number, so the end must be the terminator: "1.5x"
            // fails. The empty test catches "1,,2", where strtod would stop at the terminator at
            // once and yield 0.
            if (e.empty() || end == nullptr || *end != 0)
            {
                error = "not a number: " + e;
                return false;
            }
            values.push_back(v);
        }
        CAudioParamValueSpan span;
        span.group = uint32_t(g);
        span.elementCount = int32_t(values.size());
        span.truncate = 1;
        span.dataType = layout.isString ? kParamDataString : kParamDataFloat;
        span.values = values.empty() ? nullptr : values.data();
        span.data = &pool;
        storage.setValues(span);
        if (storage.getGroupCount() <= int32_t(g))
        {
            // An empty group still counts: later groups keep their places.
            storage.resizeGroups(int32_t(g) + 1);
        }
    }
    CWriteSeqBuffer buffer;
    // The block begins with the prefixed name, such as "audio.modMain.groupsel", whereas buildBank
    // files the block in the preset under the bare key.
    CError* e = buffer.writeString(fromUtf8(std::string("audio.modMain.") + layout.key));
    if (e == nullptr) e = storage.save(buffer);
    if (e != nullptr || !buffer.copyTo(block))
    {
        qrvFreeError(e);
        error = "cannot write the state";
        return false;
    }
    return true;
}

} // namespace

bool buildBank(const std::string& text, CAudioPresetBank& bank, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    CAudioPreset* preset = nullptr;
    std::set<std::string> seen;
    std::string presetNameState;
    bool haveBank = false;
    auto fail = [&](const std::string& why)
    {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    // Closes the open preset, if there is one. A failure here carries the number of the line that
    // triggered the check (the next preset line or the last line of the text), not that of the gap
    // itself.
    auto finish = [&]() -> bool
    {
        if (preset == nullptr) return true;
        for (const SKeyLayout& k : kLayout)
            if (seen.count(k.key) == 0) return fail(std::string("missing key ") + k.key);
        // Only the first ':' splits: a preset "Drums:Kick" needs the preset-name "Kick", and a
        // name without ':' is refused.
        const std::string name = qrvStringToUtf8(preset->name);
        const size_t colon = name.find(':');
        if (colon == std::string::npos || name.substr(colon + 1) != presetNameState)
            return fail("the preset-name state must be the preset's name after its ':'");
        preset = nullptr;
        return true;
    };
    while (std::getline(in, line))
    {
        ++lineNo;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.rfind("bank ", 0) == 0)
        {
            std::string name;
            if (haveBank || !unquote(trim(t.substr(5)), name)) return fail("one quoted bank name expected");
            bank.name = fromUtf8(name);
            haveBank = true;
            continue;
        }
        if (t.rfind("preset ", 0) == 0)
        {
            if (!finish()) return false;
            std::string name;
            if (!unquote(trim(t.substr(7)), name)) return fail("quoted preset name expected");
            // Presets go straight into the bank, so after a failure it holds the part parsed so
            // far.
            preset = bank.addPreset();
            if (preset == nullptr) return fail("out of memory");
            preset->name = fromUtf8(name);
            seen.clear();
            presetNameState.clear();
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos || preset == nullptr)
            return fail("'key = values' inside a preset expected");
        const std::string key = trim(t.substr(0, eq));
        const SKeyLayout* layout = findLayout(key);
        if (layout == nullptr) return fail("unknown key " + key);
        // Besides catching repeats, this records the key for the completeness check in finish.
        if (!seen.insert(key).second) return fail("key given twice: " + key);
        CArray<uint8_t>* block = preset->findOrAddState(fromUtf8(key));
        std::string why;
        if (block == nullptr || !makeState(*layout, t.substr(eq + 1), *block, why))
            return fail(key + ": " + why);
        // makeState accepts an empty value, but here there must be a quoted string, which finish
        // compares with the preset's name.
        if (key == "preset-name" && !unquote(trim(t.substr(eq + 1)), presetNameState))
            return fail("preset-name holds one string");
    }
    if (!finish()) return false;
    if (!haveBank || bank.count() == 0)
    {
        error = "a bank name and at least one preset are required";
        return false;
    }
    return true;
}

bool bankRecord(const CAudioPresetBank& bank, CArray<uint8_t>& out, std::string& error)
{
    CWriteSeqBuffer inner;
    CArray<uint8_t> bytes;
    CError* e = bank.save(inner);
    // error doubles as the failure flag between the steps, so it must come in empty: leftover text
    // would skip the compression and return false.
    if (e == nullptr && !inner.copyTo(bytes)) error = "out of memory";
    CWriteSeqBuffer outer;
    if (e == nullptr && error.empty()) e = outer.writeCompressedData(bytes, kPresetBankRecordId);
    if (e != nullptr)
    {
        error = qrvStringToUtf8(qrvErrorText(e));
        qrvFreeError(e);
        return false;
    }
    if (!error.empty() || !outer.copyTo(out))
    {
        if (error.empty()) error = "out of memory";
        return false;
    }
    return true;
}

} // namespace qrv::presetbank
