/*
 * Tests the loading of compiled object trees into live objects. Bytes come from compileXml, from
 * embedded resources or, for nesting, from a hand-built chain; loadBytes feeds them to a target,
 * and the tests compare the objects, the trace of lifecycle steps or the first line of the error.
 * Several tests load the same bytes both in place and through a copying reader, since the two take
 * different paths. Others damage the bytes, check how string tables are shared, or hold loaded
 * texts against the same texts set by hand. A returned error belongs to the caller, which has to
 * free it.
 */
#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

#include "Core/CMemoryReader.h"
#include "TreeTestSupport.h"
#include "tools/treec/CXmlTreeParser.h"
#include "tools/treec/TreeFiles.h"

using namespace qrvtest;

namespace
{

using ObjectTreeTest = LoadedTreeTest;

const std::string kTreesDir = QRV_TEST_TREES_DIR;

// With inPlace set, templates of the target go on pointing into bytes, so the buffer must outlive
// them. Otherwise the loader makes its own copies and the buffer may go once the call returns.
CError* loadBytes(CObject* target, const std::vector<uint8_t>& bytes, bool inPlace, bool runLifecycle = true)
{
    if (inPlace)
    {
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        return target->loadTree(reader, runLifecycle);
    }
    CMemoryReader reader(bytes.data(), int32_t(bytes.size()));
    return target->loadTree(reader, runLifecycle);
}

// Takes over the error: the line is copied before the record is freed, so e must not be used
// afterwards. No error gives an empty string, which callers read as success.
std::string firstLine(CError* e)
{
    std::string line = e != nullptr ? errorLines(e)[0] : "";
    qrvFreeError(e);
    return line;
}

// Works down the whole subtree. The stable sort keeps attributes of equal name in their source
// order.
void sortAttributes(qrv::treec::STreeNode& node)
{
    std::stable_sort(node.attributes.begin(), node.attributes.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& child : node.children)
        sortAttributes(child);
}

// Low byte first, with bits above 16 dropped: 0x1234 is appended as 34 12.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The low half goes first, so that 65537 becomes 01 00 01 00.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Overwrites four existing bytes in the order put32 writes them; the vector does not grow, so at +
// 3 must lie inside it.
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

/// A chain of `depth` nested elements, each the only child of the one above; strings "" and "c".
std::vector<uint8_t> nestedTree(int depth)
{
    std::vector<uint8_t> b;
    // The header holds the string count and the block size. The block is 11 bytes: two 4-byte
    // offsets, one byte for "" and two for "c". Offsets count from the start of the block, so the
    // strings begin at 8 and 9.
    put32(b, 2);
    put32(b, 8 + 1 + 2);
    put32(b, 8);
    put32(b, 9);
    b.push_back(0);
    b.push_back('c');
    b.push_back(0);
    put32(b, 0); // root's lead tag index
    // Each round writes a node without attributes and with one child, 9 bytes in all: a kind byte,
    // the attribute count, the child count and two indexes of string 1 that introduce the child.
    // The child's own node follows directly, so the next round continues inside it.
    for (int level = 0; level < depth; ++level)
    {
        b.push_back(0);
        put16(b, 0);
        put16(b, 1);
        put16(b, 1);
        put16(b, 1);
    }
    // The innermost node has neither attributes nor children, which ends the chain. With depth 0
    // it is the root's own node.
    b.push_back(0);
    put16(b, 0);
    put16(b, 0);
    return b;
}

} // namespace

TEST_F(ObjectTreeTest, RoundTripFromXmlThroughCompilerAndLoader)
{
    std::vector<uint8_t> sourceBytes;
    std::string error;
    ASSERT_TRUE(qrv::treec::readWholeFile(QRV_TEST_TREES_SOURCE_DIR "/roundtrip.xml", sourceBytes, error))
        << error;
    qrv::treec::STreeNode source;
    std::vector<qrv::treec::STreeDiagnostic> diagnostics;
    ASSERT_TRUE(qrv::treec::CXmlTreeParser::parse(std::string(sourceBytes.begin(), sourceBytes.end()), source,
                                                  diagnostics));
    ASSERT_TRUE(diagnostics.empty());
    // Objects keep their attributes by name.
    sortAttributes(source);
    // The parsed source is dumped in the same text form as live objects, so one comparison covers
    // both the compiler and the loader.
    const std::string expected = qrv::treec::dumpTree(source);

    // In place from the embedded resource, and from a stream (the compiled file read as a file).
    load(root, "Test/RoundTrip.xml");
    EXPECT_EQ(dumpObjects(root), expected);

    CObject* fromFile = new CObject();
    fromFile->initAsRoot(nullptr);
    load(fromFile, kTreesDir + "/roundtrip.bin");
    EXPECT_EQ(dumpObjects(fromFile), expected);
    fromFile->destroy();
}

TEST_F(ObjectTreeTest, LifecycleOrderAndStates)
{
    load(root, "Test/Loader.xml");
    // An object's own attributes are handled before its children are made, and a child is finished
    // before its parent's initChilds: "rec.inner" completes between "a=1@rec" and the last line.
    EXPECT_EQ(trace(),
              (std::vector<std::string>{"init rec", "createChildren rec", "c=3@rec", "b=2@rec", "a=1@rec",
                                        "init rec.inner", "createChildren rec.inner", "a=inner-a@rec.inner",
                                        "initChilds rec.inner", "initChilds rec 4"}));
    EXPECT_EQ(root->state(), kObjectBuilt);
    EXPECT_EQ(root->findObject(CString("rec"))->state(), kObjectBuilt);
    EXPECT_EQ(root->findObject(CString("rec.inner"))->state(), kObjectBuilt);
    EXPECT_EQ(text(root, "a"), "root-a");
}

TEST_F(ObjectTreeTest, ChildrenAreNamedByTheirIndexes)
{
    load(root, "Test/Loader.xml");
    CObject* names = root->findObject(CString("names"));
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (CObject* child : names->children())
        got.push_back(utf8(child->getFullName()) + "=" + text(child, "n"));
    // The indexes may have gaps: 2 to 4 are missing, and the sibling after x#5 is x#6, not the
    // free x#2.
    EXPECT_EQ(got, (std::vector<std::string>{"names.x=0", "names.x#1=1", "names.x#5=5", "names.x#6=6"}));
}

TEST_F(ObjectTreeTest, WithoutLifecycleTheTargetKeepsItsHandlersPending)
{
    CObject* target = nullptr;
    ASSERT_EQ(root->addChild(CString("test:steps"), CString("target"), &target), nullptr);
    // Without the lifecycle the attributes are set on the target but their handlers wait, while
    // the children below it are still built in full.
    load(target, "Test/Loader.xml", false);
    EXPECT_EQ(target->state(), kObjectCreated);
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().front(), "init target.rec"); // nothing ran on the target itself
    EXPECT_EQ(target->findObject(CString(".rec.inner"))->state(), kObjectBuilt);
    trace().clear();
    // The waiting handler now runs with the value taken from the tree, and the cleared trace shows
    // that nothing else runs with it.
    ASSERT_EQ(target->runDeferredAttrHandlers(), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=root-a@target"}));
}

TEST_F(ObjectTreeTest, TemplateHoldersStayUnbuilt)
{
    load(root, "Test/Loader.xml");
    std::vector<std::string> names;
    for (auto& node : root->templateMap())
        names.push_back(utf8(node.key));
    EXPECT_EQ(names, (std::vector<std::string>{"knob", "plain"}));
    // A holder counts as built although it has no children: its contents stay as raw data until
    // createChild replays them. Its own tag is "template", and the tag of the element to build is
    // kept in its record.
    CObject* holder = root->templateMap().find(CString("knob"))->value;
    EXPECT_EQ(holder->state(), kObjectBuilt);
    EXPECT_TRUE(holder->children().empty());
    EXPECT_EQ(utf8(holder->tag()), "template");
    EXPECT_EQ(utf8(holder->templateData()->tag), "test:unregistered");
    // The path has no leading mark, so the search starts at the root and finds the panel even
    // though it is called on a holder.
    EXPECT_EQ(holder->findObject(CString("panel"))->templateMap().count(), 1);
}

TEST_F(ObjectTreeTest, TemplateContentsAreUsedInPlaceOrCopied)
{
    load(root, "Test/Loader.xml");
    const std::vector<uint8_t> resource = resourceBytes("Test/Loader.xml");
    const SResourceData* embedded = qrvResourceFind(CString("Test/Loader.xml"));
    const SObjectDataRecord* small = root->templateMap().find(CString("knob"))->value->templateData();
    const SObjectDataRecord* large =
        root->findObject(CString("panel"))->templateMap().find(CString("knob"))->value->templateData();
    // Both records must lie wholly within the embedded resource, from the first byte of their
    // contents to the end given by length.
    for (const SObjectDataRecord* r : {small, large})
    {
        EXPECT_EQ(r->inPlace, 1);
        EXPECT_GE(r->contents, embedded->bytes);
        EXPECT_LE(r->contents + r->length, embedded->bytes + embedded->size);
    }

    CObject* copy = new CObject();
    copy->initAsRoot(nullptr);
    // The same bytes through the stream reader, so differences from the first load come from the
    // way of reading alone.
    ASSERT_EQ(loadBytes(copy, resource, false), nullptr);
    const SObjectDataRecord* smallCopy = copy->templateMap().find(CString("knob"))->value->templateData();
    const SObjectDataRecord* largeCopy =
        copy->findObject(CString("panel"))->templateMap().find(CString("knob"))->value->templateData();
    // These two checks make sure that the test data reaches both kinds of copy: a template of at
    // most kInlineBytes is kept inside the record, a longer one in a heap buffer.
    ASSERT_LE(smallCopy->length, SObjectDataRecord::kInlineBytes);
    ASSERT_GT(largeCopy->length, SObjectDataRecord::kInlineBytes);
    EXPECT_EQ(smallCopy->inPlace, 0);
    EXPECT_EQ(smallCopy->contents, smallCopy->inlineCopy);
    EXPECT_EQ(largeCopy->contents, largeCopy->heapCopy);
    EXPECT_EQ(std::memcmp(largeCopy->contents, large->contents, large->length), 0);
    // The buffer of the load is gone; the copies are what the templates replay.
    EXPECT_EQ(dumpObjects(copy), dumpObjects(root));
    copy->destroy();
}

TEST_F(ObjectTreeTest, ValuesThatSayNothingAreNotSet)
{
    std::vector<uint8_t> tree =
        compileXml(R"(<t><core:object name="o" f="XXXXX" e="YYYY" upper="False" zero="0"/></t>)");
    // The texts are swapped in after compiling, so the bytes hold these values whatever the
    // compiler does with them. The placeholders are at least as long as their replacements.
    patchString(tree, "XXXXX", "false");
    patchString(tree, "YYYY", "");
    ASSERT_EQ(loadBytes(root, tree, true), nullptr);
    CObject* o = root->findObject(CString("o"));
    // Just the exact text "false" and the empty text are dropped. "False" with a capital is kept
    // as text, and "0" is kept as a number.
    EXPECT_EQ(qrvAttrMapFind(o->attributes(), "f"), nullptr);
    EXPECT_EQ(qrvAttrMapFind(o->attributes(), "e"), nullptr);
    EXPECT_EQ(text(o, "upper"), "False");
    ASSERT_NE(qrvAttrMapFind(o->attributes(), "zero"), nullptr);
    EXPECT_EQ(o->getAttrInt("zero"), 0);
}

TEST_F(ObjectTreeTest, TimingLineNamesTheTargetObject)
{
    LogCapture log;
    load(root, "Test/RoundTrip.xml");
    CObject* named = add(root, "named", "test:plain");
    load(named, "Test/RoundTrip.xml");
    std::vector<std::string> lines;
    // Searching backwards from position 0 can match only at the start, so this keeps the timing
    // lines and ignores other log output.
    for (const std::string& line : log.lines())
        if (line.rfind("loadXMLData", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    const std::string time = R"(init time: \d+\.\d{4} s @ \d+\.\d{4} s)";
    // The line for the root ends after the times, because the root has no name to add; the line
    // for a named target ends with " // named".
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("loadXMLData \"Test/RoundTrip.xml\" " + time)))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("loadXMLData \"Test/RoundTrip.xml\" " + time + " // named")))
        << lines[1];
}

TEST_F(ObjectTreeTest, FailuresAreReturnedAndTheFailedChildIsDestroyed)
{
    CError* missing = root->loadXMLData(CString("/nonexistent/Test/None.xml"), true);
    ASSERT_NE(missing, nullptr);
    // The cause stands in the first line of a record, and the place in Core/CObject that passed it
    // on stands in the last.
    EXPECT_EQ(utf8(*missing->lines[missing->lines.count() - 1]).rfind("Core/CObject( ", 0), 0u);
    qrvFreeError(missing);

    const std::vector<uint8_t> tree = compileXml(
        R"(<t><test:steps name="ok"/><test:steps name="bad" fails="1"/><test:steps name="never"/></t>)");
    CError* e = loadBytes(root, tree, true);
    const auto lines = errorLines(e);
    qrvFreeError(e);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "handler failed");
    EXPECT_EQ(lines.back().rfind("Core/CObject( ", 0), 0u);
    // The load stops at the first failure but keeps what was finished: "ok" stays, "bad" is
    // destroyed, and "never" is not made.
    ASSERT_EQ(root->children().count(), 1);
    EXPECT_EQ(utf8(root->children()[0]->getName()), "ok");
    EXPECT_NE(std::find(trace().begin(), trace().end(), "delete bad"), trace().end());
}

TEST_F(ObjectTreeTest, DamagedTreesGiveErrorRecords)
{
    const std::vector<uint8_t> good = compileXml(R"(<t a="1"><core:object name="o" b="2"/></t>)");
    // Strings: "", "a", "1", "core:object", "o", "b", "2".
    const uint32_t count = 7;
    // Two bytes are enough for the size of this small block: 28 bytes of offsets and 23 of strings
    // with their end bytes make 51.
    const uint32_t blockSize = uint32_t(good[4] | good[5] << 8);
    // The root's node starts after the 8-byte header, the string block and the 4-byte lead tag
    // index, here at byte 63. From there, the attribute count is at +1, the first value index at
    // +5 and the child's tag index at +9; the cases below rely on this.
    const size_t nodes = 8 + blockSize + 4;
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        // Compared as a prefix, so an expected text may stop before a byte position or size that
        // need not be fixed here.
        const char* message;
    } cases[] = {
        {"too many strings", [](auto& b) { set32(b, 0, 65537); },
         "The object tree holds 65537 strings; at most 65536 "
         "are allowed."},
        {"block beyond the data", [](auto& b) { set32(b, 4, uint32_t(b.size())); }, "The string block of "},
        {"block smaller than its offsets", [](auto& b) { set32(b, 4, 4 * count - 1); },
         "The string block of 27 bytes does not fit the object "
         "tree's 7 strings."},
        {"offset past the block", [&](auto& b) { set32(b, 8 + 4 * 3, blockSize); },
         "String 3 of the object tree lies outside its string "
         "block."},
        {"offset into the offsets", [](auto& b) { set32(b, 8 + 4 * 2, 4); },
         "String 2 of the object tree lies outside its string "
         "block."},
        {"last string without its end", [&](auto& b) { b[8 + blockSize - 1] = 'x'; },
         "String 6 of the object tree lies outside its string "
         "block."},
        {"attribute value index", [&](auto& b) { b[nodes + 5] = 7; },
         "The object tree refers to string 7 of 7 (byte "},
        {"child tag index", [&](auto& b) { b[nodes + 9] = 0xFF; },
         "The object tree refers to string 255 of 7 (byte "},
        {"attribute count", [&](auto& b) { b[nodes + 1] = 0xFF; }, nullptr},
        {"cut in the nodes", [](auto& b) { b.resize(b.size() - 3); },
         "The object tree ends inside a node (byte "},
        {"header only", [](auto& b) { b.resize(6); }, nullptr},
    };
    for (const Case& c : cases)
    {
        for (bool inPlace : {true, false})
        {
            // Each attempt damages a new copy and loads it into a new root, so no case sees what
            // an earlier one left.
            std::vector<uint8_t> bad = good;
            c.damage(bad);
            CObject* target = new CObject();
            target->initAsRoot(nullptr);
            const std::string line = firstLine(loadBytes(target, bad, inPlace));
            // nullptr: any error (an in-place read and a stream read fail differently).
            EXPECT_FALSE(line.empty()) << c.what;
            if (c.message != nullptr)
            {
                EXPECT_EQ(line.rfind(c.message, 0), 0u)
                    << c.what << (inPlace ? " in place: " : " streamed: ") << line;
            }
            target->destroy();
        }
    }
}

TEST_F(ObjectTreeTest, NestingIsCappedAsTheCompilerCapsIt)
{
    CObject* target = new CObject();
    target->initAsRoot(nullptr);
    // The depth counts elements below the root, and 256 is the deepest chain accepted. One more
    // must fail and take the whole partly built chain with it.
    EXPECT_EQ(loadBytes(target, nestedTree(256), true), nullptr);
    target->destroy();

    target = new CObject();
    target->initAsRoot(nullptr);
    EXPECT_EQ(firstLine(loadBytes(target, nestedTree(257), false))
                  .rfind("The object tree is nested deeper than 256 levels", 0),
              0u);
    EXPECT_TRUE(target->children().empty()); // the failed chain is gone
    target->destroy();
}

TEST_F(ObjectTreeTest, EveryTruncationAndByteChangeIsAnErrorOrATree)
{
    const std::vector<uint8_t> good = resourceBytes("Test/Loader.xml");
    ASSERT_FALSE(good.empty());
    // Passing means getting through without a crash. With mustFail an error is also required;
    // otherwise either result will do, because a changed byte may still give a valid tree. The
    // target is destroyed before bytes goes out of scope, since templates loaded in place point
    // into it.
    auto attempt = [&](const std::vector<uint8_t>& bytes, bool mustFail)
    {
        for (bool inPlace : {true, false})
        {
            CObject* target = new CObject();
            target->initAsRoot(nullptr);
            CError* e = loadBytes(target, bytes, inPlace);
            // Templates replay from whatever the damage left in them.
            if (e == nullptr)
                for (const char* name : {"knob", "plain"})
                {
                    // The replay may fail as well, and its error is freed at once, as damage
                    // inside a template need not show until it is used.
                    CObject* made = nullptr;
                    qrvFreeError(target->createChild(&made, CString(name), CString("made"), false));
                }
            if (mustFail)
            {
                EXPECT_NE(e, nullptr) << bytes.size();
            }
            qrvFreeError(e);
            target->destroy();
        }
    };
    // Each proper prefix, from no bytes at all to all but the last, has to fail: the format leaves
    // no byte at the end that could be missing unnoticed.
    for (size_t size = 0; size < good.size(); ++size)
        attempt(std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(size)), true);
    // Flipping the lowest bit turns a count or an index into its neighbour, while 0xFF makes it
    // large. Both are tried at each byte.
    for (size_t at = 0; at < good.size(); ++at)
        for (uint8_t value : {uint8_t(good[at] ^ 0x01), uint8_t(0xFF)})
        {
            std::vector<uint8_t> bad = good;
            bad[at] = value;
            attempt(bad, false);
        }
    trace().clear();
}

TEST_F(ObjectTreeTest, StringTablesAreSharedByEqualBytesOnly)
{
    std::vector<uint8_t> tree = compileXml(R"(<t><core:object name="o" v="AAAA"/></t>)");
    const std::vector<uint8_t> elsewhere = tree;
    // Each call gives the caller one reference. The table ends after the 8-byte header but before
    // the end of the data, because the nodes follow it.
    auto acquire = [](const std::vector<uint8_t>& bytes)
    {
        size_t used = 0;
        CObjectTreeStrings* strings = nullptr;
        EXPECT_EQ(CObjectTreeStrings::acquireInPlace(bytes.data(), bytes.size(), used, strings), nullptr);
        EXPECT_GT(used, 8u);
        EXPECT_LT(used, bytes.size());
        return strings;
    };
    // The references stay held until the end of the comparisons, so a repeated address means a
    // shared table and not memory used again.
    CObjectTreeStrings* first = acquire(tree);
    CObjectTreeStrings* again = acquire(tree);
    CObjectTreeStrings* copied = acquire(elsewhere);
    EXPECT_EQ(again, first);
    EXPECT_EQ(copied, first) << "equal bytes at another address share the table";
    // The same address with other bytes is another tree.
    patchString(tree, "AAAA", "BBB");
    // The address alone must not decide: the buffer is the same as for first, but its text has
    // changed.
    CObjectTreeStrings* changed = acquire(tree);
    EXPECT_NE(changed, first);
    bool seen = false;
    for (uint32_t i = 0; i < changed->count(); ++i)
        seen = seen || *changed->string(i) == "BBB";
    EXPECT_TRUE(seen);
    // One release for each acquire. Three of the four pointers name the same table, so it is
    // released three times.
    for (CObjectTreeStrings* s : {first, again, copied, changed})
        s->releaseReference();

    // Loads see the bytes they are given, whatever was loaded from that buffer before.
    for (const char* value : {"CC", "D"})
    {
        // Each round replaces what the one before left: "BBB" becomes "CC", and "CC" becomes "D".
        // No replacement is longer than the text it overwrites.
        patchString(tree, value[0] == 'C' ? "BBB" : "CC", value);
        CObject* target = new CObject();
        target->initAsRoot(nullptr);
        ASSERT_EQ(loadBytes(target, tree, true), nullptr);
        EXPECT_EQ(text(target->findObject(CString("o")), "v"), value);
        target->destroy();
    }
}

namespace
{

/// A member's scheme links to a source as text ("" when it is no member).
std::string schemeLinks(CObject* source, CObject* member)
{
    const auto* node = source->schemeMembers().find(member);
    if (node == nullptr) return "";
    // A link that the member does not know about shows as "one-sided", so a twin linked on one
    // side only compares unequal even when the names agree.
    std::string out = member->schemes().find(source) != nullptr ? "linked" : "one-sided";
    for (const auto& link : node->value.targets)
        out += " " + utf8(link.key) + ">" + utf8(link.value);
    for (const auto& link : node->value.sourceOf)
        out += " " + utf8(link.key) + "<" + utf8(link.value);
    return out;
}

} // namespace

// The loader sets a tree's texts with what their string table worked out about them; the same text
// set by hand on a twin beside the loaded object gives the same value and the same links.
TEST_F(ObjectTreeTest, TreeTextsSetAsTheSameTextSetByHand)
{
    const char* const texts[] = {
        "{*/^ v}",
        "{*/^ brightness}",
        "{*/^  v}",
        "{*/^ v other}",
        "{*/^}",
        "{*}",
        "{**}",
        "{*/^ v?9}",
        "{*/^ raw}",
        "{*/^ wide}",
        "x{*/^ v}",
        "{*/^ v}x",
        "{*{p-path} v}",
        "{*/p brightness}",
        "{*p v}",
        "{*/^ v}{*/^ v}",
        "{*/^ v}}",
        "{*/^ p-path}",
        // One reference that is not live, by name or from a path.
        "{v}",
        "{@v}",
        "{missing}",
        "{raw}",
        "{wide}",
        "{p-path}",
        "{/^ v}",
        "{@/^ v}",
        "{/p brightness}",
        "{/^ }",
        "{/^ raw}",
        "{/nowhere v}",
        "{v?9}",
        // A live reference whose path is the value of a name.
        "{*/{p-path} v}",
        "{*/{p-path} brightness}",
        "{*/{p-path} raw}",
        "{*/{p-path} wide}",
        "{*/{up} v}",
        "{*/{missing} v}",
        "{*/{blank} v}",
        "{*/{raw} v}",
        "{*/{wide} v}",
        "{*/{@p-path} v}",
        "{*/{/^ p-path} v}",
        "{*/{p-path} v?9}",
        "{*/{p-path}  v}",
        "{*/{p-path} v w}",
        "{*/{p-path}}",
        "12",
        "-0",
        "007",
        "true",
        "x",
        "\u2713",
    };
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        CObject* p = nullptr;
        // The parent has to be called "p" each time, because "/p" in the texts and in p-path leads
        // to it from the root.
        ASSERT_EQ(root->addChild(CString("core:object"), CString("p"), &p), nullptr);
        // "/p" reaches this object from the root and "^" reaches it from a child, so paths taken
        // from p-path and from up end at the same source.
        for (const auto& [name, value] : {std::pair{"v", "5"},
                                          {"brightness", "0.25"},
                                          {"p-path", "/p"},
                                          {"up", "^"},
                                          {"blank", "^ brightness"}})
            ASSERT_EQ(p->setAttributeText(CString(name), CString(value), false), nullptr);
        // A source text that is itself a reference: expansion goes on from the value taken.
        qrvAttrSetFromText(*qrvAttrMapGet(p->attributes(), "raw"), CString("{v}"));
        // A wide source value taken into a narrow text.
        CString wide;
        qrvStringFromUtf8(wide, "\u2713");
        ASSERT_EQ(p->setAttributeText(CString("wide"), wide, false), nullptr);

        const std::vector<uint8_t> tree =
            compileXml(std::string(R"(<t><core:object name="o" v=")") + text + R"("/></t>)");
        // Loaded without the lifecycle and in place. The twin is then added below the same p, so
        // that "^" means the same object for both.
        ASSERT_EQ(loadBytes(p, tree, true, false), nullptr);
        CObject* o = p->findObject(CString(".o"));
        CObject* twin = nullptr;
        ASSERT_EQ(p->addChild(CString("core:object"), CString("twin"), &twin), nullptr);
        CString source;
        qrvStringFromUtf8(source, text);
        ASSERT_EQ(twin->setAttributeText(CString("v"), source, false), nullptr);

        ASSERT_NE(o, nullptr);
        const CAttrValue* got = qrvAttrMapFind(o->attributes(), "v");
        const CAttrValue* want = qrvAttrMapFind(twin->attributes(), "v");
        ASSERT_NE(got, nullptr);
        ASSERT_NE(want, nullptr);
        // The number and truth forms are compared along with the text, since a loaded value may
        // have them worked out beforehand. Wideness needs its own check because the conversion to
        // UTF-8 hides it.
        EXPECT_EQ(got->type, want->type);
        EXPECT_EQ(got->intForm, want->intForm);
        EXPECT_EQ(got->boolForm, want->boolForm);
        EXPECT_EQ(utf8(got->stringForm), utf8(want->stringForm));
        EXPECT_EQ(got->stringForm.isWide(), want->stringForm.isWide());
        EXPECT_EQ(schemeLinks(p, o), schemeLinks(p, twin));
        // Frees the name for the next text. Otherwise the next object would become "p#1", and "/p"
        // would still lead to this one.
        p->destroy();
    }
}

// A reference whose source value is too long fails a load as it fails setting it by hand.
TEST_F(ObjectTreeTest, TreeTextTakingATooLongValueIsAnError)
{
    CObject* p = nullptr;
    ASSERT_EQ(root->addChild(CString("core:object"), CString("p"), &p), nullptr);
    ASSERT_EQ(p->setAttributeText(CString("p-path"), CString("/p"), false), nullptr);
    // Each kind of reference is tried on both sides of the limit: 65536 characters are still taken
    // and 65537 are refused.
    const std::pair<const char*, int> cases[] = {
        {"{*/^ v}", 65536},
        {"{*/^ v}", 65537},
        {"{v}", 65536},
        {"{v}", 65537},
        {"{/^ v}", 65536},
        {"{/^ v}", 65537},
        {"{*/{p-path} v}", 65536},
        {"{*/{p-path} v}", 65537},
    };
    for (const auto& [text, length] : cases)
    {
        SCOPED_TRACE(std::string(text) + " " + std::to_string(length));
        // The source itself takes either length without an error; the limit applies when a
        // reference takes the value over.
        ASSERT_EQ(p->setAttributeText(CString("v"), CString(std::string(size_t(length), 'y').c_str()), false),
                  nullptr);
        CError* e = loadBytes(
            p, compileXml(std::string(R"(<t><core:object name="o" v=")") + text + R"("/></t>)"), true, false);
        if (length == 65536)
        {
            EXPECT_EQ(e, nullptr);
            CObject* o = p->findObject(CString(".o"));
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->getAttrString("v").length(), length);
            // Removed so that ".o" in the next round finds the newly loaded child and not this
            // one.
            o->destroy();
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_NE(errorLines(e)[0].find("longer than 65536"), std::string::npos) << errorLines(e)[0];
        qrvFreeError(e);
    }
}

// Objects built from one string table share what a name's class handler look-up found, by class:
// an object of another class, or of a class without that handler, never takes a handler found for
// the first. A table kept for a second load of the same bytes serves its remembered look-ups.
TEST_F(ObjectTreeTest, HandlersFoundForATreesNamesServeOnlyTheirOwnClass)
{
    struct SCase
    {
        const char* xml;
        // Listed in sorted order, as the collected lines are sorted before they are compared.
        std::vector<std::string> handled; // "attribute=value@object"
    };
    // The first tree begins with a class that has no handler for "a", the second with one that
    // has. So neither a remembered miss nor a remembered hit may reach the other class.
    const SCase cases[] = {
        {R"(<t><test:plain name="p1" a="1"/><test:recorder name="r1" a="2" b="3"/><test:plain name="p2" a="4"/>)"
         R"(<test:recorder name="r2" a="5"/><test:bridge-owner name="o" a="6" c="7"/></t>)",
         {"a=2@r1", "a=5@r2", "a=6@o", "b=3@r1", "c=7@o"}},
        {R"(<t><test:recorder name="r1" a="1"/><test:plain name="p" a="2" b="3"/>)"
         R"(<test:recorder name="r2" a="3" b="4"/><test:plain name="q" a="5"/></t>)",
         {"a=1@r1", "a=3@r2", "b=4@r2"}},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.xml);
        const std::vector<uint8_t> tree = compileXml(c.xml);
        // The second round loads the same bytes again, so it can meet a string table whose
        // look-ups were already remembered in the first.
        for (int load = 0; load < 2; ++load)
        {
            CObject* host = nullptr;
            ASSERT_EQ(root->addChild(CString("core:object"), CString("host"), &host), nullptr);
            const std::string prefix = utf8(host->getFullName()) + ".";
            trace().clear();
            ASSERT_EQ(loadBytes(host, tree, true), nullptr);
            std::vector<std::string> handled;
            for (std::string line : trace())
            {
                // Lifecycle lines have no "@", and lines for objects outside the host lack its
                // prefix; both are passed over.
                const size_t at = line.find('@');
                if (at == std::string::npos || line.compare(at + 1, prefix.size(), prefix) != 0) continue;
                handled.push_back(line.erase(at + 1, prefix.size()));
            }
            // Only which handlers ran is compared here, not the order in which they ran.
            std::sort(handled.begin(), handled.end());
            EXPECT_EQ(handled, c.handled) << "load " << load;
            host->destroy();
        }
    }
}
