#pragma once
// Shared helpers of the description compiler's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/treec/CTreeCompiler.h"
#include "tools/treec/CTreeReader.h"
#include "tools/treec/STreeNode.h"

namespace qrv::treec::test
{

struct Compiled
{
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
};

inline Compiled compileText(std::string_view xml, std::string_view fileName = "t.xml")
{
    Compiled result;
    result.ok = CTreeCompiler::compile(xml, fileName, result.bytes, result.errors);
    return result;
}

/// Dump of a compiled file; an unreadable file fails the test and gives its error text.
inline std::string dumpCompiled(const std::vector<uint8_t>& bytes)
{
    STreeNode root;
    STreeReadError error;
    if (!CTreeReader::read(bytes, root, error))
    {
        ADD_FAILURE() << "unreadable at byte " << error.offset << ": " << error.message;
        return "error: " + error.message;
    }
    return dumpTree(root);
}

/// Compiles and reads back; a rejected source fails the test.
inline std::string roundTrip(std::string_view xml)
{
    Compiled compiled = compileText(xml);
    EXPECT_TRUE(compiled.ok) << (compiled.errors.empty() ? "" : compiled.errors.front());
    return dumpCompiled(compiled.bytes);
}

} // namespace qrv::treec::test
