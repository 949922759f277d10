/*
 * Encodes a node tree by walking it once, depth first, into a body buffer while collecting each
 * distinct string in a table. Nodes refer to strings by 16-bit index, and the table, which comes
 * first in the output, is complete only after the walk, so the two are joined at the end. Problems
 * do not stop the walk: they are added to the caller's diagnostics, and the bytes written are then
 * thrown away.
 */
#include "tools/treec/CTreeWriter.h"

#include <limits>
#include <string>
#include <unordered_map>

namespace qrv::treec
{

namespace
{

class TreeEncoder
{
public:
    explicit TreeEncoder(std::vector<STreeDiagnostic>& diagnostics) : mDiagnostics(diagnostics)
    {
        // The empty string takes index 0 in both containers before anything else, which the root's
        // lead tag and the reader rely on.
        mIndexes.emplace(std::string(), 0);
        mStrings.emplace_back();
    }

    bool encode(const STreeNode& root, std::vector<uint8_t>& out);

private:
    void report(uint64_t line, std::string message) { mDiagnostics.push_back({line, std::move(message)}); }
    uint16_t intern(const std::string& text, uint64_t line);
    void put8(uint8_t value) { mBody.push_back(value); }
    void put16(uint16_t value);
    void put32(uint32_t value);
    void patch32(size_t at, uint32_t value);
    void writeNode(const STreeNode& node, uint32_t depth);
    void writeElementBody(const STreeNode& node, uint32_t depth);
    bool assemble(std::vector<uint8_t>& out, uint64_t rootLine);

    std::vector<STreeDiagnostic>& mDiagnostics;
    std::unordered_map<std::string, uint16_t> mIndexes;
    std::vector<std::string> mStrings;
    std::vector<uint8_t> mBody;
    bool mReportedStringOverflow = false;
};

uint16_t TreeEncoder::intern(const std::string& text, uint64_t line)
{
    auto found = mIndexes.find(text);
    if (found != mIndexes.end()) return found->second;
    if (mStrings.size() == kMaxTreeStrings)
    {
        if (!mReportedStringOverflow)
            report(line, "more than " + std::to_string(kMaxTreeStrings) + " distinct strings");
        mReportedStringOverflow = true;
        // Index 0 just lets the walk go on. The overflow is reported once per encoder, and that
        // report is enough to have the output dropped.
        return 0;
    }
    auto index = static_cast<uint16_t>(mStrings.size());
    mIndexes.emplace(text, index);
    mStrings.push_back(text);
    return index;
}

void TreeEncoder::put16(uint16_t value)
{
    mBody.push_back(static_cast<uint8_t>(value));
    mBody.push_back(static_cast<uint8_t>(value >> 8));
}

void TreeEncoder::put32(uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        mBody.push_back(static_cast<uint8_t>(value >> shift));
}

void TreeEncoder::patch32(size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        mBody[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void TreeEncoder::writeNode(const STreeNode& node, uint32_t depth)
{
    if (!node.isTemplateHolder())
    {
        put8(0);
        writeElementBody(node, depth);
        return;
    }
    uint16_t classTag = intern(node.classTag, node.line);
    put8(kTemplateHolderKind);
    put16(classTag);
    size_t lengthAt = mBody.size();
    // The length is known only after the contents are written, so four zero bytes hold its place
    // until patch32 fills them in.
    put32(0);
    put32(classTag); // the contents repeat the tag ahead of the element; readers skip it
    put8(0);
    writeElementBody(node, depth);
    // Leaves out the length field itself. An element with no stored attributes and no children
    // gives 9: tag 4, kind 1 and two counts of 2 bytes.
    size_t length = mBody.size() - lengthAt - 4;
    if (length > std::numeric_limits<uint32_t>::max())
        report(node.line, "template '" + node.name + "' is larger than 4 GiB");
    patch32(lengthAt, static_cast<uint32_t>(length));
}

void TreeEncoder::writeElementBody(const STreeNode& node, uint32_t depth)
{
    size_t stored = 0;
    // The count precedes the pairs in the output, so attributes that are not stored must be left
    // out here by the same test as in the loop below.
    for (const STreeAttribute& attribute : node.attributes)
        stored += isStoredAttributeValue(attribute.value) ? 1 : 0;
    if (stored > kMaxTreeCount)
        report(node.line, "element has " + std::to_string(stored) + " attributes; at most " +
                              std::to_string(kMaxTreeCount) + " fit");
    // A count over the limit is cut to 16 bits here, but the report above already means that these
    // bytes are discarded.
    put16(static_cast<uint16_t>(stored));
    for (const STreeAttribute& attribute : node.attributes)
    {
        if (!isStoredAttributeValue(attribute.value)) continue;
        uint16_t name = intern(attribute.name, node.line);
        put16(name);
        put16(intern(attribute.value, node.line));
    }

    if (node.children.size() > kMaxTreeCount)
        report(node.line, "element has " + std::to_string(node.children.size()) + " children; at most " +
                              std::to_string(kMaxTreeCount) + " fit");
    put16(static_cast<uint16_t>(node.children.size()));
    if (!node.children.empty() && depth >= kMaxTreeDepth)
    {
        report(node.children.front().line,
               "elements nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
        // Leaving the children out keeps the recursion bounded; the walk goes on with the siblings
        // of this node.
        return;
    }
    for (const STreeNode& child : node.children)
    {
        if (std::string problem = checkObjectName(child.name); !problem.empty()) report(child.line, problem);
        // Tag before name: first use decides a string's index, so swapping the two calls would
        // change the output bytes.
        uint16_t tag = intern(child.tag, child.line);
        put16(tag);
        put16(intern(child.name, child.line));
        writeNode(child, depth + 1);
    }
}

bool TreeEncoder::assemble(std::vector<uint8_t>& out, uint64_t rootLine)
{
    // Summed in 64 bits so that the limit test sees the true size. With "" and "ab" it is 8 for
    // the offsets plus 1 and 3 for the strings with their NULs, 12 in all.
    uint64_t blockSize = 4 * static_cast<uint64_t>(mStrings.size());
    for (const std::string& text : mStrings)
        blockSize += text.size() + 1;
    if (blockSize > std::numeric_limits<uint32_t>::max())
    {
        report(rootLine, "the strings take more than 4 GiB");
        return false;
    }

    out.clear();
    out.reserve(8 + blockSize + mBody.size());
    auto put32 = [&out](uint64_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<uint8_t>(value >> shift));
    };
    put32(mStrings.size());
    put32(blockSize);
    uint64_t offset = 4 * static_cast<uint64_t>(mStrings.size());
    for (const std::string& text : mStrings)
    {
        put32(offset);
        offset += text.size() + 1;
    }
    for (const std::string& text : mStrings)
    {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    out.insert(out.end(), mBody.begin(), mBody.end());
    return true;
}

bool TreeEncoder::encode(const STreeNode& root, std::vector<uint8_t>& out)
{
    // The list may already hold entries from the parser, so only growth during this walk counts as
    // a failure.
    size_t reportedBefore = mDiagnostics.size();
    if (root.isTemplateHolder()) report(root.line, "the root element cannot be a template");
    put32(0); // lead tag index of the root: the empty string
    put8(0);
    writeElementBody(root, 0);
    if (mDiagnostics.size() != reportedBefore || !assemble(out, root.line))
    {
        out.clear();
        return false;
    }
    return true;
}

} // namespace

bool CTreeWriter::write(const STreeNode& root, std::vector<uint8_t>& out,
                        std::vector<STreeDiagnostic>& diagnostics)
{
    TreeEncoder encoder(diagnostics);
    return encoder.encode(root, out);
}

} // namespace qrv::treec
