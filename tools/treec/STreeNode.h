#pragma once
// The in-memory form of an object description: what the compiler reads from its XML source, writes
// in the compiled layout and reads back from it. A template holder keeps the tag of its template's
// element as `classTag` and that element's attributes and children as its own. Plain values, used by
// one thread at a time.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::treec
{

/// Every name, tag and value is a 16-bit index into the string table.
constexpr uint32_t kMaxTreeStrings = 65536;
/// Attribute and child counts are stored in 16 bits.
constexpr uint32_t kMaxTreeCount = 65535;
/// Nesting cap (the root is depth 0), so that nothing that walks a tree recursively can run out of stack.
constexpr uint32_t kMaxTreeDepth = 256;
/// Node kind byte of a template holder as the compiler writes it; any non-zero kind reads as a holder.
constexpr uint8_t kTemplateHolderKind = 1;
/// Entry tag of a template holder among its parent's children.
inline constexpr std::string_view kTemplateTag = "template";

struct STreeAttribute
{
    std::string name;
    std::string value;

    bool operator==(const STreeAttribute&) const = default;
};

struct STreeNode
{
    uint8_t kind = 0;     // 0: element; else a template holder
    std::string tag;      // the entry's tag: creator tag, "template" for a holder, empty for the root
    std::string name;     // empty for the root
    std::string classTag; // holders only: the tag of the template's element
    std::vector<STreeAttribute> attributes;
    std::vector<STreeNode> children;
    uint64_t line = 0; // source line; 0 when read from a compiled file

    bool isTemplateHolder() const { return kind != 0; }
};

/// One problem found in a source file, reported as "file:line: message".
struct STreeDiagnostic
{
    uint64_t line = 0;
    std::string message;
};

/// A compiled description never stores an attribute whose value is empty or exactly "false".
bool isStoredAttributeValue(std::string_view value);

/// Why the loader could not give an object this name (it would read it as a path or another index);
/// empty when the name is fine.
std::string checkObjectName(std::string_view name);

/// "file:line: message".
std::string formatDiagnostic(std::string_view fileName, const STreeDiagnostic& diagnostic);

/// Canonical text of a tree: one line per node and per attribute in stored order, indented by depth;
/// source lines are not part of it. Texts are quoted with \" \\ and \xHH escapes for control bytes.
std::string dumpTree(const STreeNode& root);

/// Appends text in double quotes as the dump shows it: '"' and '\\' escaped, control bytes as \xHH.
void appendQuoted(std::string& out, std::string_view text);

} // namespace qrv::treec
