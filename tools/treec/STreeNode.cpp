/*
 * Holds the rules for attribute values and object names, and the text forms of diagnostics and
 * trees. The functions share no state: each works on its arguments alone. The dump walks the tree
 * depth first and appends to a single string, passing each tag, name and value through the same
 * quoting, so equal trees give equal text.
 */
#include "tools/treec/STreeNode.h"

#include <cstdio>

namespace qrv::treec
{

bool isStoredAttributeValue(std::string_view value)
{
    return !value.empty() && value != "false";
}

namespace
{
// The loader turns "base#n" into base and index n and names the object base#n again (base alone for
// n = 0); only a canonical non-zero 32-bit decimal survives that unchanged.
bool isCanonicalIndex(std::string_view text)
{
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    // Starting with 1 to 9 rules out "0", "-0" and "007". Ten digits are enough for any 32-bit
    // value and keep the sum below far from overflowing 64 bits.
    if (text.empty() || text.size() > 10 || text.front() < '1' || text.front() > '9') return false;
    int64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // The negative range reaches one further: "-2147483648" passes, "2147483648" does not.
    return value <= (negative ? 2147483648LL : 2147483647LL);
}
} // namespace

// Returns the first problem found, in the order of the tests; an empty name passes them all.
std::string checkObjectName(std::string_view name)
{
    std::string quoted = "name '" + std::string(name) + "'";
    if (name.find('.') != std::string_view::npos) return quoted + " contains '.'";
    if (name.find('^') != std::string_view::npos) return quoted + " contains '^'";
    if (name.starts_with('/')) return quoted + " starts with '/'";
    if (name.starts_with("shared::")) return quoted + " starts with 'shared::'";
    // Everything after the first '#' must be the index: "door#3" passes, while "door#", "door#0"
    // and "door#1#2" are refused.
    size_t hash = name.find('#');
    if (hash != std::string_view::npos && !isCanonicalIndex(name.substr(hash + 1)))
        return quoted + " must have a non-zero decimal index after '#'";
    return {};
}

std::string formatDiagnostic(std::string_view fileName, const STreeDiagnostic& diagnostic)
{
    return std::string(fileName) + ":" + std::to_string(diagnostic.line) + ": " + diagnostic.message;
}

void appendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text)
    {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass for
        // control bytes; as unsigned they are copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += c;
        }
        else if (byte < 0x20 || byte == 0x7F)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    out += '"';
}

// Attributes are indented two spaces more than their node, the same column as its children, and
// come before them. The recursion goes one call deeper per tree level, which is why the nesting
// cap matters here.
void dumpNode(std::string& out, const STreeNode& node, size_t depth)
{
    std::string indent(depth * 2, ' ');
    out += indent;
    if (node.isTemplateHolder())
    {
        out += "template ";
        out += std::to_string(node.kind);
        out += ' ';
    }
    else
    {
        out += "element ";
    }
    appendQuoted(out, node.tag);
    out += ' ';
    appendQuoted(out, node.name);
    if (node.isTemplateHolder())
    {
        out += " class ";
        appendQuoted(out, node.classTag);
    }
    out += '\n';
    for (const STreeAttribute& attribute : node.attributes)
    {
        out += indent;
        out += "  attr ";
        appendQuoted(out, attribute.name);
        out += " = ";
        appendQuoted(out, attribute.value);
        out += '\n';
    }
    for (const STreeNode& child : node.children)
        dumpNode(out, child, depth + 1);
}

std::string dumpTree(const STreeNode& root)
{
    std::string out;
    dumpNode(out, root, 0);
    return out;
}

} // namespace qrv::treec
