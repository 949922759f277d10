/*
 * Decodes compiled tree bytes into nodes, checking stored counts, lengths and offsets against the
 * bytes left before using them. The header and string table come first, because later names and
 * values are indexes into that table. A recursive descent then reads the root and its children
 * depth first, moving one shared position forward inside a region whose end templates narrow for
 * their contents. The first failure records an offset and a message, then returns as false through
 * the callers, and the partial tree is discarded.
 */
#include "tools/treec/CTreeReader.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace qrv::treec
{

namespace
{

// Good for one decode. The position never passes mEnd, which keeps mEnd - mPos from wrapping
// around. The string views point into the input, so the input must outlive the decoder.
class TreeDecoder
{
public:
    explicit TreeDecoder(std::span<const uint8_t> data) : mData(data) {}

    bool decode(STreeNode& root);
    const STreeReadError& error() const { return mError; }

private:
    bool fail(size_t offset, std::string message)
    {
        mError = {offset, std::move(message)};
        return false;
    }
    bool need(size_t bytes, const char* what);
    uint32_t take(size_t bytes);
    bool readIndex(std::string& text, const char* what);
    bool readStrings();
    bool readNode(STreeNode& node, uint32_t depth);
    bool readElementBody(STreeNode& node, uint32_t depth);

    std::span<const uint8_t> mData;
    size_t mPos = 0;
    size_t mEnd = 0; // end of the current region: the data, or a template's contents
    std::vector<std::string_view> mStrings;
    STreeReadError mError;
};

bool TreeDecoder::need(size_t bytes, const char* what)
{
    if (mEnd - mPos < bytes) return fail(mPos, std::string(what) + " runs past the end of its data");
    return true;
}

// Reads a little-endian number of at most 4 bytes, so the bytes 34 12 give 0x1234. It checks no
// bounds itself: call need first, or prove the range beforehand as readStrings does for its offset
// table.
uint32_t TreeDecoder::take(size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(mData[mPos + i]) << (8 * i);
    mPos += bytes;
    return value;
}

bool TreeDecoder::readIndex(std::string& text, const char* what)
{
    if (!need(2, what)) return false;
    size_t at = mPos;
    uint32_t index = take(2);
    if (index >= mStrings.size())
        return fail(at, std::string(what) + " index " + std::to_string(index) +
                            " is not below the string count " + std::to_string(mStrings.size()));
    text = mStrings[index];
    return true;
}

bool TreeDecoder::readStrings()
{
    mEnd = mData.size();
    if (!need(8, "header")) return false;
    uint32_t count = take(4);
    uint32_t blockSize = take(4);
    if (count == 0 || count > kMaxTreeStrings)
        return fail(0, "string count " + std::to_string(count) + " is not between 1 and " +
                           std::to_string(kMaxTreeStrings));
    if (blockSize > mData.size() - 8)
        return fail(4,
                    "string block of " + std::to_string(blockSize) + " bytes runs past the end of its data");
    uint64_t tableSize = 4 * static_cast<uint64_t>(count);
    if (tableSize > blockSize)
        return fail(4, "string block of " + std::to_string(blockSize) + " bytes cannot hold " +
                           std::to_string(count) + " offsets");

    const uint8_t* block = mData.data() + 8;
    mStrings.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        size_t at = mPos;
        uint32_t offset = take(4);
        // Offsets count from the start of the block, so the strings begin after the table. For ""
        // and "ab" the table takes 8 bytes, the offsets are 8 and 9, and the block is 12 bytes
        // long. An offset below the block size also leaves memchr at least one byte to search.
        if (offset < tableSize || offset >= blockSize)
            return fail(at, "string " + std::to_string(i) + " starts outside the strings of the block");
        const void* nul = std::memchr(block + offset, 0, blockSize - offset);
        if (nul == nullptr)
            return fail(8 + offset, "string " + std::to_string(i) + " has no NUL inside the block");
        mStrings.emplace_back(reinterpret_cast<const char*>(block + offset),
                              static_cast<const uint8_t*>(nul) - (block + offset));
    }
    if (!mStrings[0].empty()) return fail(8, "string 0 is not empty");
    // The loop stops after the last offset, so the string bytes are stepped over here to reach the
    // root node.
    mPos = 8 + blockSize;
    return true;
}

bool TreeDecoder::readNode(STreeNode& node, uint32_t depth)
{
    if (!need(1, "node kind")) return false;
    node.kind = static_cast<uint8_t>(take(1));
    if (node.kind == 0) return readElementBody(node, depth);

    if (!readIndex(node.classTag, "template class tag") || !need(4, "template length")) return false;
    size_t lengthAt = mPos;
    uint32_t length = take(4);
    if (length > mEnd - mPos)
        return fail(lengthAt, "template contents of " + std::to_string(length) +
                                  " bytes run past the end of their data");
    size_t outerEnd = mEnd;
    // Narrowing the end confines nested reads to this template. The outer end is put back only on
    // success, as a failure stops the whole decode.
    mEnd = mPos + length;
    if (!need(5, "template contents")) return false;
    take(4); // the element's tag again; the loader skips it
    size_t kindAt = mPos;
    if (take(1) != 0) return fail(kindAt, "template contents do not start with an element");
    // The holder and its element are one node, so the depth does not grow here.
    if (!readElementBody(node, depth)) return false;
    if (mPos != mEnd)
        return fail(mPos,
                    "template contents end " + std::to_string(mEnd - mPos) + " bytes before their length");
    mEnd = outerEnd;
    return true;
}

bool TreeDecoder::readElementBody(STreeNode& node, uint32_t depth)
{
    if (!need(2, "attribute count")) return false;
    uint32_t attributeCount = take(2);
    // An attribute is two 16-bit indexes. Testing the size before the resize keeps a damaged count
    // from allocating more entries than the data can hold.
    if (attributeCount * 4u > mEnd - mPos)
        return fail(mPos - 2, std::to_string(attributeCount) + " attributes run past the end of their data");
    node.attributes.resize(attributeCount);
    for (STreeAttribute& attribute : node.attributes)
    {
        if (!readIndex(attribute.name, "attribute name") || !readIndex(attribute.value, "attribute value"))
            return false;
    }

    if (!need(2, "child count")) return false;
    uint32_t childCount = take(2);
    // Every child takes at least its entry (4 bytes) and an empty element (5 bytes).
    if (childCount * 9u > mEnd - mPos)
        return fail(mPos - 2, std::to_string(childCount) + " children run past the end of their data");
    // The root has depth 0, and a node at the greatest depth is accepted only without children.
    // This also bounds the recursion.
    if (childCount > 0 && depth >= kMaxTreeDepth)
        return fail(mPos - 2, "nodes nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
    node.children.resize(childCount);
    for (STreeNode& child : node.children)
    {
        if (!readIndex(child.tag, "child tag") || !readIndex(child.name, "child name") ||
            !readNode(child, depth + 1))
            return false;
    }
    return true;
}

bool TreeDecoder::decode(STreeNode& root)
{
    if (!readStrings() || !need(5, "root node")) return false;
    take(4); // the root's tag: the empty string, skipped by the loader
    size_t kindAt = mPos;
    if (take(1) != 0) return fail(kindAt, "the root node is not an element");
    if (!readElementBody(root, 0)) return false;
    if (mPos != mData.size())
        return fail(mPos, std::to_string(mData.size() - mPos) + " bytes follow the root node");
    return true;
}

} // namespace

bool CTreeReader::read(std::span<const uint8_t> data, STreeNode& root, STreeReadError& error)
{
    TreeDecoder decoder(data);
    // Reset before decoding and again after a failure, so nothing of an earlier or partial tree
    // remains. On success the error is left untouched.
    root = STreeNode{};
    if (decoder.decode(root)) return true;
    root = STreeNode{};
    error = decoder.error();
    return false;
}

} // namespace qrv::treec
