#pragma once
// The compiler's front door: XML source text in, compiled tree or "file:line: message" lines out.
// Source-form problems and what the compiled form cannot hold are all reported together, in line
// order; a malformed document stops at its first error. One call per file; any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/treec/STreeNode.h"

namespace qrv::treec
{

class CTreeCompiler
{
public:
    /// True with the compiled bytes in `out`; false with every problem in `errors` (`out` empty). With
    /// `source`, it also receives the tree as read from the XML.
    static bool compile(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                        std::vector<std::string>& errors, STreeNode* source = nullptr);
};

} // namespace qrv::treec
