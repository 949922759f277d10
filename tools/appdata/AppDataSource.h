#pragma once
// Reads the readable sources of the built-in application data: colour schemes and routing presets.
#include <cstdint>
#include <string>
#include <vector>

namespace qrv::appdata
{

/// A colour scheme's text, one colour a line: "<name> <brightness> <contrast> <opacity> <tone> [<tone2>
/// [<tone3>]]", tones as six hexadecimal digits; '#' starts a comment. Gives the scheme data the
/// palette applies (u32 version 1, the entries, an empty name as the end mark); false with a message
/// naming the line on any fault.
/// names, when given, receives the colours' names in order.
bool buildScheme(const std::string& text, std::vector<uint8_t>& data, std::string& error,
                 std::vector<std::string>* names = nullptr);

/// One routing preset: its title and, per routing parameter (relative to "io-params"), the values of
/// group 0 (numbers, or texts for "group-names").
struct SRoutingPreset
{
    struct SValues
    {
        std::string key;
        std::vector<double> numbers;
        std::vector<std::string> texts;
    };
    std::string title;
    std::vector<SValues> values;
};

/// Routing presets, each a "[<title>]" line followed by "<key> = <v>,<v>,..." lines for the keys
/// "in-routing" and "out-routing" (0..16, 0 = none), "grouping" (0..7), "ms-pairs" (0..4, each pair
/// used by exactly two channels) and "group-names" (quoted texts), at most 8 values each.
bool buildRoutingPresets(const std::string& text, std::vector<SRoutingPreset>& presets, std::string& error);

} // namespace qrv::appdata
