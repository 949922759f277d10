/*
 * Follows one sample description through the whole tool chain. The XML is parsed directly,
 * compiled in-process, and also read as the binary that the build produced; the two binaries must
 * match byte for byte, and the dump of the built one must equal the dump of the parsed source.
 * Further checks look for chosen lines in that dump and for duplicates in the string table.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/tools/TreecTestSupport.h"
#include "tools/treec/CXmlTreeParser.h"
#include "tools/treec/TreeFiles.h"

using namespace qrv::treec;
using namespace qrv::treec::test;

namespace
{
// Reports a failure but returns normally, possibly with no bytes, because gtest's fatal assertions
// cannot be used in a function that returns a value.
std::vector<uint8_t> readOrFail(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(readWholeFile(path, bytes, error)) << error;
    return bytes;
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    // The low three bytes are promoted to int, which holds them; the top byte is cast first, since
    // shifting a value of 128 or more by 24 would not fit a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
} // namespace

TEST(TreeRoundTrip, BuiltSampleReadsAsItsSource)
{
    std::vector<uint8_t> sourceBytes = readOrFail(QRV_TREEC_SAMPLE_XML);
    std::string source(sourceBytes.begin(), sourceBytes.end());
    STreeNode fromXml;
    std::vector<STreeDiagnostic> diagnostics;
    ASSERT_TRUE(CXmlTreeParser::parse(source, fromXml, diagnostics));
    // A successful parse alone is not enough here: the sample must not raise any diagnostic
    // either.
    ASSERT_TRUE(diagnostics.empty()) << diagnostics.front().message;

    // The file the build made through qrv_compile_tree, and the same compile in-process.
    std::vector<uint8_t> built = readOrFail(QRV_TREEC_SAMPLE_BIN);
    Compiled compiled = compileText(source);
    ASSERT_TRUE(compiled.ok);
    EXPECT_EQ(built, compiled.bytes);

    std::string dump = dumpCompiled(built);
    EXPECT_EQ(dump, dumpTree(fromXml));

    // What the sample is there to carry through.
    for (const char* line : {
             "\n  attr \"version\" = \"1\"\n  element \"core:object\" \"project\"\n",
             "attr \"is-beta\" = \"False\"\n",
             "attr \"has-sidechain\" = \"0\"\n",
             "attr \"text\" = \"<silence> & \\\"more\\\"\"\n",
             "attr \"text\" = \"first\\x0Asecond\\x09tabbed \\\\ back\"\n",
             "attr \"wide\" = \"𝄞 clef\"\n",
             "element \"audio:band\" \"band#7\"\n",
             "element \"appdata\" \"appdata\"\n      attr \"file\" = \"../settings.xml|GlobalSettings\"\n",
             "    template 1 \"template\" \"band-strip\" class \"ui:group\"\n",
             "      template 1 \"template\" \"knob-label\" class \"ui:caption\"\n",
             "  template 1 \"template\" \"holder-of-holders\" class \"template\"\n"
             "    attr \"tag-note\" = \"its element's tag is 'template'\"\n"
             "    template 1 \"template\" \"inner\" class \"content\"\n",
             "  template 1 \"template\" \"ui:button\" class \"ui:button-base\"\n    attr \"height\" = "
             "\"24\"\n"
             "  element \"core:timer\" \"tick\"\n",
         })
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    EXPECT_EQ(dump.find("\"false\""), std::string::npos);
    EXPECT_EQ(dump.find("= \"\""), std::string::npos);

    // Every string is stored once.
    uint32_t count = get32(built, 0);
    std::set<std::string> strings;
    // String offsets count from byte 8, where the offset table starts, and each string ends at its
    // NUL. A duplicate collapses in the set and leaves it smaller than the count.
    for (uint32_t i = 0; i < count; ++i)
        strings.insert(reinterpret_cast<const char*>(built.data() + 8 + get32(built, 8 + 4 * i)));
    EXPECT_EQ(strings.size(), count);
}
