#pragma once
// Whole-file reading and atomic replacement for the compiler's inputs and outputs. Errors come back as
// text naming the file. Any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qrv::treec
{

/// Reads the whole file; false with `error` set when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string& error);

/// Writes the data to a new file in the target's folder and renames it over the target, so that the
/// target is either the old file or the complete new one. No temporary file stays behind.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> data, std::string& error);

} // namespace qrv::treec
