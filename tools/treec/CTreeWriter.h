#pragma once
// Writes a tree in the compiled layout: u32 string count, u32 string block size, the string block
// (offsets relative to its start, then NUL-ended UTF-8 strings, string 0 empty, each string once in
// order of first use), the root's lead tag index 0 and the root node; element nodes (kind 0) with u16
// attribute pairs and u16 child entries, template holders (kind 1) with their class tag and u32-sized
// contents. Refuses what the loader cannot take back: names it would read differently, counts over
// 16 bits, more than 65536 strings. One writer per call; any thread.
#include <cstdint>
#include <vector>

#include "tools/treec/STreeNode.h"

namespace qrv::treec
{

class CTreeWriter
{
public:
    /// Compiles `root` into `out`. Every problem is added to `diagnostics` with the line of the node it
    /// concerns; `out` is then empty. True when nothing was reported.
    static bool write(const STreeNode& root, std::vector<uint8_t>& out,
                      std::vector<STreeDiagnostic>& diagnostics);
};

} // namespace qrv::treec
