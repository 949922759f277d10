#pragma once
// Reads the readable source of a preset bank and builds the bank record from it.
#include <string>

#include "Audio/CAudioPreset.h"

namespace qrv::presetbank
{

/// Parses the source text into the bank; false with a message naming the line on any fault (unknown
/// or missing key, a value layout the key does not allow, a preset name that disagrees with its
/// "preset-name" state).
bool buildBank(const std::string& text, CAudioPresetBank& bank, std::string& error);

/// The bank's compressed "abnk" record.
bool bankRecord(const CAudioPresetBank& bank, CArray<uint8_t>& out, std::string& error);

} // namespace qrv::presetbank
