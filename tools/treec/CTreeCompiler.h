#pragma once
// The compiler's front door: XML source text in, compiled tree or "file:line: message" lines out.
// Source-form problems and what the compiled form cannot hold are all reported together, in line
// order; a malformed document stops at its first error. One call per file; any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/treec/STreeNode.h"

namespace qrv::treec
{

/// Reads the text of an included fragment by the name its include element gives; false with a
/// message when there is none. The compiler has already refused names that could leave the folder.
using TreeIncludeReader = std::function<bool(const std::string& name, std::string& text, std::string& error)>;

/// The element that an included fragment replaces: <include file="Name.xml"/>. The fragment's root
/// element is a wrapper; its children take the include element's place, in order.
inline constexpr std::string_view kIncludeTag = "include";
/// Includes nest at most this deep (a cycle is reported before).
constexpr int kMaxIncludeDepth = 8;

class CTreeCompiler
{
public:
    /// True with the compiled bytes in `out`; false with every problem in `errors` (`out` empty). With
    /// `source`, it also receives the tree as read from the XML.
    static bool compile(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                        std::vector<std::string>& errors, STreeNode* source = nullptr,
                        const TreeIncludeReader* includes = nullptr);

    /// Whether an include name stays inside the including file's folder tree: relative, no "..",
    /// no empty part, letters, digits, '-', '_', '.' and '/' only.
    static bool isSafeIncludeName(std::string_view name);
};

} // namespace qrv::treec
