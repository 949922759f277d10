#pragma once
// Reads a compiled tree back into its in-memory form, checking every count, index, offset and length
// against the bytes at hand: damaged data gives an error with the byte offset where it was found,
// never a read outside the data. Used by the dump mode and the tests. One reader per call; any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/treec/STreeNode.h"

namespace qrv::treec
{

struct STreeReadError
{
    size_t offset = 0;
    std::string message;
};

class CTreeReader
{
public:
    /// Fills `root` from the data. Attributes are kept exactly as stored. On failure `root` is empty and
    /// `error` tells what and where.
    static bool read(std::span<const uint8_t> data, STreeNode& root, STreeReadError& error);
};

} // namespace qrv::treec
