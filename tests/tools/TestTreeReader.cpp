/*
 * Feeds CTreeReader damaged binary trees and checks that it refuses them with a fitting message
 * and byte offset. Most tests start from a good file made by compileText, change or cut bytes in a
 * copy, and read the result through readable(). The deep nesting test builds its bytes by hand
 * instead. The expected offsets depend on the exact layout of the tiny tree, so a change to its
 * text or to the format means working them out again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tools/TreecTestSupport.h"

using namespace qrv::treec;
using namespace qrv::treec::test;

namespace
{
// 140 bytes: header 0-7, offsets 8-47 (string i at 8 + 4i), strings 48-89, root lead 90, root kind 94,
// root attributes 95-100, child count 101; child "a" entry 103, kind 107, attributes 108-113, children
// 114; template entry 116, kind 120, class tag 121, length 123, contents 127-139 (kind 131, attribute
// pair 134-137).
const char* const kTinyTree = "<tree on=\"yes\">\n"
                              "  <core:object name=\"a\" k=\"yes\"/>\n"
                              "  <template name=\"t\"><ui:b k=\"v\"/></template>\n"
                              "</tree>\n";

std::vector<uint8_t> tinyTree()
{
    Compiled compiled = compileText(kTinyTree);
    EXPECT_TRUE(compiled.ok);
    // The fixed offsets in the damage table hold just for this size, so a layout change is
    // reported here first.
    EXPECT_EQ(compiled.bytes.size(), 140u);
    return compiled.bytes;
}

// Writes the low byte first, as the format stores its 16-bit counts and string indexes: 10 becomes
// 0A 00.
void set16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool readable(const std::vector<uint8_t>& bytes, STreeReadError& error)
{
    STreeNode root;
    return CTreeReader::read(bytes, root, error);
}
} // namespace

TEST(TreeReader, DamageIsReportedWithItsOffset)
{
    using Damage = std::function<void(std::vector<uint8_t>&)>;
    struct Case
    {
        // Label shown when the case fails; it plays no part in the check.
        const char* what;
        Damage damage;
        // Where the reader must place the error: usually the start of the damaged field, but for a
        // too short template the field that no longer fits. With length 12 the contents end at
        // 139, one byte into the child count at 138.
        size_t offset;
        // Part of the expected message. The limits follow from the layout: the string block is 82
        // bytes counted from byte 8, ten offsets fill its first 40, so 36 points into the table
        // and 82 just past the end.
        const char* message;
    } cases[] = {
        {"no strings", [](auto& b) { set32(b, 0, 0); }, 0, "string count 0 is not between 1 and 65536"},
        {"too many strings", [](auto& b) { set32(b, 0, 65537); }, 0,
         "string count 65537 is not between 1 and 65536"},
        {"block past the end", [](auto& b) { set32(b, 4, 133); }, 4, "string block of 133 bytes runs past"},
        {"block smaller than its offsets", [](auto& b) { set32(b, 4, 39); }, 4, "cannot hold 10 offsets"},
        {"offset into the table", [](auto& b) { set32(b, 12, 36); }, 12,
         "string 1 starts outside the strings"},
        {"offset past the block", [](auto& b) { set32(b, 44, 82); }, 44,
         "string 9 starts outside the strings"},
        {"no NUL in the block", [](auto& b) { b[89] = 'w'; }, 88, "string 9 has no NUL inside the block"},
        {"string 0 not empty", [](auto& b) { set32(b, 8, 41); }, 8, "string 0 is not empty"},
        {"root holder", [](auto& b) { b[94] = 1; }, 94, "the root node is not an element"},
        {"attribute index", [](auto& b) { set16(b, 99, 10); }, 99, "attribute value index 10 is not below"},
        {"child tag index", [](auto& b) { set16(b, 116, 0xFFFF); }, 116, "child tag index 65535"},
        {"too many children", [](auto& b) { set16(b, 101, 5); }, 101, "5 children run past"},
        {"too many attributes", [](auto& b) { set16(b, 108, 9); }, 108, "9 attributes run past"},
        {"template longer than the file", [](auto& b) { set32(b, 123, 14); }, 123,
         "template contents of 14 bytes"},
        {"template shorter than its contents", [](auto& b) { set32(b, 123, 12); }, 138,
         "child count runs past"},
        {"template element not an element", [](auto& b) { b[131] = 1; }, 131, "do not start with an element"},
        {"trailing byte", [](auto& b) { b.push_back(0); }, 140, "1 bytes follow the root node"},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so that damage does not add up.
        std::vector<uint8_t> bytes = tinyTree();
        c.damage(bytes);
        STreeReadError error;
        EXPECT_FALSE(readable(bytes, error)) << c.what;
        EXPECT_EQ(error.offset, c.offset) << c.what << ": " << error.message;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.message;
    }
}

TEST(TreeReader, ContentsLongerThanTheirElementAreDamage)
{
    // A holder whose length also covers the next sibling: the element ends before its length does.
    Compiled compiled = compileText("<tree><template name=\"t\"><x/></template><y/></tree>");
    ASSERT_TRUE(compiled.ok);
    std::vector<uint8_t> bytes = compiled.bytes;
    // Both x and y are empty elements: four bytes of entry, one of kind, two of attribute count
    // and two of child count make nine. The length field therefore starts 22 bytes before the end.
    size_t lengthAt = bytes.size() - 9 - 9 - 4; // y (entry and element), the contents, their length
    ASSERT_EQ(bytes[lengthAt], 9u);
    // The new length is 18, so after the nine bytes of x another nine are left over, which is the
    // number in the message.
    set32(bytes, lengthAt, 9 + 4 + 5);
    STreeReadError error;
    EXPECT_FALSE(readable(bytes, error));
    EXPECT_NE(error.message.find("template contents end 9 bytes before their length"), std::string::npos)
        << error.message;
}

TEST(TreeReader, EveryTruncationAndByteChangeIsHandled)
{
    const std::vector<uint8_t> good = tinyTree();
    for (size_t size = 0; size < good.size(); ++size)
    {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        STreeReadError error;
        EXPECT_FALSE(readable(cut, error)) << size;
        // The offset may equal the size, when the data ends just where the next field should
        // start.
        EXPECT_LE(error.offset, size) << size;
    }
    // Single-byte damage anywhere: an error or a tree, never a read outside the data.
    for (size_t at = 0; at < good.size(); ++at)
    {
        // The last value wraps from 255 to 0. Some values equal the byte already there, and others
        // still give a well-formed tree, so success is allowed below.
        for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(0x7F), uint8_t(0xFF), uint8_t(good[at] + 1)})
        {
            std::vector<uint8_t> bytes = good;
            bytes[at] = value;
            STreeNode root;
            STreeReadError error;
            if (CTreeReader::read(bytes, root, error))
                EXPECT_FALSE(dumpTree(root).empty());
            else
                EXPECT_LE(error.offset, bytes.size());
        }
    }
}

TEST(TreeReader, DeepNestingIsRefusedBeforeTheStackRunsOut)
{
    // Strings "" and "x", then a chain of elements each holding one child "x".
    std::vector<uint8_t> bytes = {2, 0, 0, 0, 12, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0, 'x', 0, 0};
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    const size_t levels = 100000;
    // Nine bytes a level: kind 0, no attributes, one child, then that child's entry with tag index
    // 1 ("x") and index 0. The five bytes after the loop close the innermost element, so apart
    // from its depth the tree is well formed.
    for (size_t i = 0; i < levels; ++i)
        bytes.insert(bytes.end(), {0, 0, 0, 1, 0, 1, 0, 0, 0});
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0});
    STreeReadError error;
    EXPECT_FALSE(readable(bytes, error));
    EXPECT_NE(error.message.find("nested deeper than 256 levels"), std::string::npos) << error.message;
}
