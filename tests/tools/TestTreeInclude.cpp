// Include elements: fragments spliced in place, nested, and every way an include can fail.
#include <map>

#include "TreecTestSupport.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv::treec;

namespace
{

// Outcome of one compile. The dump stays empty when the compile fails, and asked holds the names
// passed to the reader, in call order.
struct SIncludeRun
{
    bool ok = false;
    std::string dump;
    std::vector<std::string> errors;
    std::vector<std::string> asked;
};

// Compiles xml as main.xml with a reader that serves fragments from the map instead of the disk,
// so a test controls which names exist.
SIncludeRun compileWith(const std::string& xml, const std::map<std::string, std::string>& files)
{
    SIncludeRun run;
    const TreeIncludeReader reader = [&](const std::string& name, std::string& text, std::string& error)
    {
        // Recorded before the lookup, so names that turn out to be missing are listed too.
        run.asked.push_back(name);
        const auto it = files.find(name);
        if (it == files.end())
        {
            // This text is expected again at the end of the compiler's own message for
            // Missing.xml.
            error = "no such file";
            return false;
        }
        text = it->second;
        return true;
    };
    std::vector<uint8_t> bytes;
    STreeNode source;
    run.ok = CTreeCompiler::compile(xml, "main.xml", bytes, run.errors, &source, &reader);
    if (run.ok) run.dump = dumpTree(source);
    return run;
}

} // namespace

TEST(TreeInclude, FragmentsReplaceTheirElementInOrderAndNest)
{
    const SIncludeRun run = compileWith(
        "<tree><core:object name=\"a\"/><include file=\"Frag.xml\"/><core:object name=\"z\"/></tree>",
        {{"Frag.xml", "<fragment><core:object name=\"b\"/><include file=\"sub/Inner.xml\"/></fragment>"},
         {"sub/Inner.xml", "<fragment><core:object name=\"c\" k=\"v\"/></fragment>"}});
    ASSERT_TRUE(run.ok) << (run.errors.empty() ? "" : run.errors.front());
    // The same tree written out by hand. Equal dumps mean that neither the include elements nor
    // the fragment wrappers leave a trace, and that b and c land between a and z.
    const SIncludeRun plain = compileWith(
        "<tree><core:object name=\"a\"/><core:object name=\"b\"/><core:object name=\"c\" k=\"v\"/>"
        "<core:object name=\"z\"/></tree>",
        {});
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(run.dump, plain.dump);
    // The outer fragment is requested before the one nested in it, each once, and the nested name
    // reaches the reader as written.
    EXPECT_EQ(run.asked, (std::vector<std::string>{"Frag.xml", "sub/Inner.xml"}));
}

TEST(TreeInclude, FailuresAsTable)
{
    // Self.xml includes itself, A.xml and B.xml include each other, and Bad.xml has a start tag
    // that is never closed.
    const std::map<std::string, std::string> files = {
        {"Self.xml", "<f><include file=\"Self.xml\"/></f>"},
        {"Bad.xml", "<f><core:object name=\"x\"</f>"},
        {"A.xml", "<f><include file=\"B.xml\"/></f>"},
        {"B.xml", "<f><include file=\"A.xml\"/></f>"},
    };
    const struct
    {
        const char* element;
        // Part of the expected error text. A leading file name and line also pin where the error
        // is reported: for A.xml the cycle is found in B.xml, whose include leads back to A.xml,
        // not in main.xml.
        const char* message;
    } cases[] = {
        {"<include file=\"../secret.xml\"/>", "main.xml:1: include file name not allowed: \"../secret.xml\""},
        {"<include file=\"/etc/passwd\"/>", "not allowed"},
        {"<include file=\"a//b.xml\"/>", "not allowed"},
        {"<include file=\"a b.xml\"/>", "not allowed"},
        {"<include/>", "exactly one attribute"},
        {"<include file=\"Missing.xml\"/>", "cannot include \"Missing.xml\": no such file"},
        {"<include file=\"Self.xml\"/>", "Self.xml:1: include cycle through \"Self.xml\""},
        {"<include file=\"A.xml\"/>", "B.xml:1: include cycle through \"A.xml\""},
        {"<include file=\"Bad.xml\"/>", "Bad.xml:1:"},
    };
    for (const auto& c : cases)
    {
        const SIncludeRun run = compileWith(std::string("<tree>") + c.element + "</tree>", files);
        EXPECT_FALSE(run.ok) << c.element;
        bool found = false;
        // The text may stand in any of the errors, so further errors around the expected one do
        // not fail the case.
        for (const std::string& e : run.errors)
            found |= e.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << c.element << " -> " << (run.errors.empty() ? "(none)" : run.errors.front());
    }
    // Without a reader an include is refused, not dropped.
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    EXPECT_FALSE(
        CTreeCompiler::compile("<tree><include file=\"Frag.xml\"/></tree>", "main.xml", bytes, errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("not available"), std::string::npos);
}
