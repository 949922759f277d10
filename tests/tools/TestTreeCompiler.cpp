/*
 * Compiles short XML texts into the binary tree format and checks the exact bytes, a readable dump
 * of the decoded result, or the full list of errors. compileText returns success, bytes and errors
 * together, while roundTrip goes on to decode the bytes into the dump. Error texts start with
 * "t.xml:" and a line number, so the line breaks inside the XML strings are part of what is
 * tested. The tests at the size limits generate their input with repeatLines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/TreecTestSupport.h"
#include "tools/treec/CTreeWriter.h"

using namespace qrv::treec;
using namespace qrv::treec::test;

namespace
{
// Appends the low byte first, whatever the byte order of the machine: 0x0102 becomes 02 01.
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Low byte first as well: 82 becomes 52 00 00 00 in hexadecimal.
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Joins count copies of the line between head and tail and replaces each '@' in a copy with its
// index, from 0. With count 2, "n@" gives "n0" and "n1". The head and tail are left as they are.
std::string repeatLines(const std::string& line, size_t count, const std::string& head,
                        const std::string& tail)
{
    std::string text = head;
    for (size_t i = 0; i < count; ++i)
    {
        std::string numbered = line;
        // Searches from the start again after each replacement. This ends because the digits put
        // in never contain an '@'.
        for (size_t at; (at = numbered.find('@')) != std::string::npos;)
            numbered.replace(at, 1, std::to_string(i));
        text += numbered;
    }
    return text + tail;
}
} // namespace

// Pins the format byte by byte, so a change in the order of strings or fields fails here even if
// writer and reader still agree with each other.
TEST(TreeCompiler, TinyTreeBytes)
{
    Compiled compiled = compileText("<tree on=\"yes\" off=\"false\">\n"
                                    "  <core:object name=\"a\" k=\"yes\"/>\n"
                                    "  <template name=\"t\"><ui:b k=\"v\"/></template>\n"
                                    "</tree>\n");
    ASSERT_TRUE(compiled.ok);

    // Strings in order of first use; "off" and "false" are never stored; "yes" and "k" are shared.
    std::vector<uint8_t> expected;
    put32(expected, 10); // string count
    put32(expected, 82); // block size: 40 bytes of offsets + 42 bytes of strings
    // Offsets count from the start of the block, which opens with the ten 4-byte offsets. So ""
    // lies at 40, "on" at 41 after its one zero byte, and "yes" at 44.
    for (uint32_t offset : {40, 41, 44, 48, 60, 62, 64, 73, 75, 80})
        put32(expected, offset);
    // The + 1 takes in the terminating zero of each string.
    for (const char* s : {"", "on", "yes", "core:object", "a", "k", "template", "t", "ui:b", "v"})
        expected.insert(expected.end(), s, s + std::string(s).size() + 1);
    put32(expected, 0); // root lead tag: ""
    expected.push_back(0);
    // The root was given two attributes, but the count is 1 because off="false" is left out before
    // counting.
    put16(expected, 1); // on=yes
    put16(expected, 1);
    put16(expected, 2);
    put16(expected, 2); // two children
    put16(expected, 3); // core:object "a"
    put16(expected, 4);
    expected.push_back(0);
    put16(expected, 1); // k=yes
    put16(expected, 5);
    put16(expected, 2);
    put16(expected, 0);
    put16(expected, 6); // template "t"
    put16(expected, 7);
    // This byte is 1 for a template holder and 0 for a plain element.
    expected.push_back(1);
    put16(expected, 8); // class tag ui:b
    // Length in bytes of the contents that follow: 4 for the repeated tag, 1 for the flag, 2 for
    // the attribute count, 4 for the name and value, and 2 for the child count make 13.
    put32(expected, 13);
    put32(expected, 8); // contents: the tag again, then the element
    expected.push_back(0);
    put16(expected, 1); // k=v
    put16(expected, 5);
    put16(expected, 9);
    put16(expected, 0);

    EXPECT_EQ(compiled.bytes, expected);
}

TEST(TreeCompiler, OnlyEmptyAndExactFalseValuesAreDropped)
{
    struct Case
    {
        const char* value;
        bool stored;
    } cases[] = {
        {"false", false}, {"", false},      {"False", true},  {"FALSE", true},
        {"0", true},      {" false", true}, {"false ", true}, {"no", true},
    };
    for (const Case& c : cases)
    {
        std::string attr = std::string("v=\"") + c.value + "\"";
        std::string dump = roundTrip("<tree " + attr + "><x " + attr + "/><template name=\"t\"><y " + attr +
                                     "/></template></tree>");
        // The closing quote and the line end belong to the search text, so a value cannot match as
        // the beginning of a longer one.
        std::string line = std::string("attr \"v\" = \"") + c.value + "\"\n";
        size_t count = 0;
        for (size_t at = dump.find(line); at != std::string::npos; at = dump.find(line, at + 1))
            ++count;
        // A stored value appears three times: on the root, on a plain element and on the element
        // inside a template. The rule has to hold in all three places.
        EXPECT_EQ(count, c.stored ? 3u : 0u) << "value '" << c.value << "'\n" << dump;
    }

    // The writer keeps the rule for trees that did not come from XML as well.
    STreeNode root;
    // Goes straight to the writer with a tree built by hand, so no XML step can have removed the
    // values first. Only "c" may remain, since "0" is neither empty nor "false".
    root.attributes = {{"a", "false"}, {"b", ""}, {"c", "0"}};
    std::vector<uint8_t> bytes;
    std::vector<STreeDiagnostic> diagnostics;
    ASSERT_TRUE(CTreeWriter::write(root, bytes, diagnostics));
    EXPECT_EQ(dumpCompiled(bytes), "element \"\" \"\"\n  attr \"c\" = \"0\"\n");
}

TEST(TreeCompiler, TemplateHoldersNestAndKeepTheirElementInOrder)
{
    // The dump shows a holder and its element as one line, with the element's tag as the class. In
    // "group" the inner template is itself the wrapped element, so it needs no name and may carry
    // an attribute. The final content element shows that reading goes on correctly after the
    // nested holders.
    std::string dump = roundTrip(R"(<tree>
  <template name="outer">
    <ui:window title="T" width="300" height="200">
      <ui:view name="body"/>
      <template name="inner">
        <ui:caption text="x">
          <template name="innermost"><ui:fill/></template>
        </ui:caption>
      </template>
    </ui:window>
  </template>
  <template name="group"><template a="1"><content/></template></template>
  <content name="after"/>
</tree>)");
    EXPECT_EQ(dump, R"(element "" ""
  template 1 "template" "outer" class "ui:window"
    attr "title" = "T"
    attr "width" = "300"
    attr "height" = "200"
    element "ui:view" "body"
    template 1 "template" "inner" class "ui:caption"
      attr "text" = "x"
      template 1 "template" "innermost" class "ui:fill"
  template 1 "template" "group" class "template"
    attr "a" = "1"
    element "content" ""
  element "content" "after"
)");
}

TEST(TreeCompiler, RejectionsNameTheirLine)
{
    struct Case
    {
        const char* xml;
        // The complete list is expected, in order and word for word. The line is that of the
        // offending element: an empty template is reported at the holder, but one with two
        // elements at the second of them.
        std::vector<std::string> errors;
    } cases[] = {
        {"<tree>\n<x name=\"a.b\"/></tree>", {"t.xml:2: name 'a.b' contains '.'"}},
        {"<tree>\n\n<x name=\"up^\"/></tree>", {"t.xml:3: name 'up^' contains '^'"}},
        {"<tree>\n<x name=\"/abs\"/></tree>", {"t.xml:2: name '/abs' starts with '/'"}},
        {"<tree>\n<x name=\"shared::x\"/></tree>", {"t.xml:2: name 'shared::x' starts with 'shared::'"}},
        {"<tree>\n<template name=\"w.x\">\n<y/></template></tree>", {"t.xml:2: name 'w.x' contains '.'"}},
        {"<tree name=\"r\"/>",
         {"t.xml:1: the root element cannot have a name (it is the object the tree is loaded into)"}},
        {"<template name=\"r\"><x/></template>", {"t.xml:1: the root element cannot be a template"}},
        {"<tree>\n<template><x/></template></tree>", {"t.xml:2: a template needs a non-empty name"}},
        {"<tree>\n<template name=\"w\" a=\"1\"><x/></template></tree>",
         {"t.xml:2: template 'w' takes no attribute but its name; attributes belong on its element"}},
        {"<tree>\n<template name=\"w\">\n</template></tree>",
         {"t.xml:2: template 'w' must wrap exactly one element"}},
        {"<tree>\n<template name=\"w\">\n<x/>\n<y/></template></tree>",
         {"t.xml:4: template 'w' must wrap exactly one element"}},
        {"<tree>\n<template name=\"w\">\n<x name=\"n\"/></template></tree>",
         {"t.xml:3: the element of template 'w' cannot have a name ('n'); the template's name is its name"}},
        {"<tree>\n<x>\nwords</x></tree>",
         {"t.xml:3: text is not part of a description; values go into attributes"}},
        {"<tree>\n<x>\n</y></tree>", {"t.xml:3: malformed XML: mismatched tag"}},
        {"", {"t.xml:1: malformed XML: no element found"}},
        // Several problems: all of them, in line order.
        {"<tree>\n<x name=\"a.b\">\n<template name=\"\"><y/></template></x>\n<z name=\"c^\"/></tree>",
         {"t.xml:2: name 'a.b' contains '.'", "t.xml:3: a template needs a non-empty name",
          "t.xml:4: name 'c^' contains '^'"}},
    };
    for (const Case& c : cases)
    {
        Compiled compiled = compileText(c.xml);
        EXPECT_FALSE(compiled.ok) << c.xml;
        // A rejected text must not leave partly written output behind.
        EXPECT_TRUE(compiled.bytes.empty()) << c.xml;
        EXPECT_EQ(compiled.errors, c.errors) << c.xml;
    }
}

TEST(TreeCompiler, IndexSuffixesMustSurviveTheLoader)
{
    // The accepted indexes reach both ends of the signed 32-bit range, and a name may consist of
    // the index alone.
    for (const char* name :
         {"x#1", "x#-3", "#2", "x#2147483647", "x#-2147483648", "a/b", "shared:x", "x-y z"})
        EXPECT_TRUE(compileText(std::string("<tree><x name=\"") + name + "\"/></tree>").ok) << name;
    // Each name has an index that is zero, is out of range by one, or is not written in plain
    // decimal form, such as a leading zero or a plus sign. "x#1#2" fails because of its second
    // '#'.
    for (const char* name : {"x#0", "x#01", "x#", "x#a", "x#1#2", "x#2147483648", "x#-0", "x#+1", "x#0x10"})
    {
        Compiled compiled = compileText(std::string("<tree><x name=\"") + name + "\"/></tree>");
        // Has to be fatal, since the next check reads errors[0].
        ASSERT_EQ(compiled.errors.size(), 1u) << name;
        EXPECT_EQ(compiled.errors[0],
                  std::string("t.xml:1: name '") + name + "' must have a non-zero decimal index after '#'");
    }
}

TEST(TreeCompiler, SixteenBitLimits)
{
    // 65535 children fit, 65536 do not; the parent's line is named.
    EXPECT_TRUE(compileText(repeatLines("<x/>", 65535, "<tree>\n<p>", "</p></tree>")).ok);
    EXPECT_EQ(compileText(repeatLines("<x/>", 65536, "<tree>\n<p>", "</p></tree>")).errors,
              std::vector<std::string>{"t.xml:2: element has 65536 children; at most 65535 fit"});

    // 65535 attributes of the root (whose tag is not stored), each value repeating its name: 65536
    // strings with the empty one, so they fit.
    EXPECT_TRUE(compileText(repeatLines(" a@=\"a@\"", 65535, "<tree\n", "/>")).ok);
    // One attribute more breaks two limits at once: the attribute count is 65536, and with the
    // empty string there are 65537 distinct strings. Both errors are expected, count first.
    EXPECT_EQ(compileText(repeatLines(" a@=\"a@\"", 65536, "<tree\n", "/>")).errors,
              (std::vector<std::string>{"t.xml:1: element has 65536 attributes; at most 65535 fit",
                                        "t.xml:1: more than 65536 distinct strings"}));

    // "", "x" and 65534 names are 65536 strings; one more name is reported where it first appears.
    EXPECT_TRUE(compileText(repeatLines("<x name=\"n@\"/>\n", 65534, "<tree>\n", "</tree>")).ok);
    EXPECT_EQ(compileText(repeatLines("<x name=\"n@\"/>\n", 65535, "<tree>\n", "</tree>")).errors,
              std::vector<std::string>{"t.xml:65536: more than 65536 distinct strings"});
}

TEST(TreeCompiler, NestingIsCapped)
{
    auto nested = [](size_t depth) { return repeatLines("<x>\n", depth, "<tree>\n", ""); };
    auto close = [](size_t depth)
    {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += "</x>";
        return text + "</tree>";
    };
    EXPECT_TRUE(compileText(nested(kMaxTreeDepth) + close(kMaxTreeDepth)).ok);
    // The first element too deep is at depth kMaxTreeDepth + 1 and therefore on line kMaxTreeDepth
    // + 2, which is 258 for 256 levels. The four levels below it must not add errors of their own.
    EXPECT_EQ(compileText(nested(kMaxTreeDepth + 5) + close(kMaxTreeDepth + 5)).errors,
              std::vector<std::string>{"t.xml:" + std::to_string(kMaxTreeDepth + 2) +
                                       ": elements nested deeper than 256 levels"});

    // A template's element shares its holder's level.
    std::string inTemplate =
        repeatLines("<x>\n", kMaxTreeDepth - 1, "<tree>\n", "<template name=\"t\"><y/></template>");
    // Closes the kMaxTreeDepth - 1 plain elements. The template sits on the last level allowed, so
    // the text would be rejected if the element inside it counted as a further level.
    for (size_t i = 0; i < kMaxTreeDepth - 1; ++i)
        inTemplate += "</x>";
    EXPECT_TRUE(compileText(inTemplate + "</tree>").ok);
}
