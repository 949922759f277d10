/*
 * Expat callbacks build the tree on a stack with one frame for each open element that is kept. A
 * start tag pushes a frame with its filtered attributes, an end tag pops it and moves the finished
 * node into its parent, and the last pop hands the node to the caller's root. A template wrapper
 * and the element inside it are two frames that end up as one node. Problems of form are collected
 * as diagnostics while parsing goes on; only a failure of expat itself ends the run early, with an
 * empty root.
 */
#include "tools/treec/CXmlTreeParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace qrv::treec
{

namespace
{

constexpr std::string_view kNameAttribute = "name";

// Fixed at the start tag and used at the end tag to decide where the popped node goes. The
// parent's role is looked at before the tag, so a <template> directly inside a wrapper is a
// TemplateElement.
enum class FrameRole
{
    Element,         // an object
    TemplateWrapper, // <template name="N">: becomes the holder
    TemplateElement, // the element inside a wrapper: its tag, attributes and children go to the holder
};

// An element whose end tag has not come yet. Finished children are appended to `node` while the
// frame is still on the stack, and the node is moved out when the frame is popped.
struct Frame
{
    FrameRole role = FrameRole::Element;
    STreeNode node;
    uint32_t depth = 0;        // depth of the object this frame builds (wrapper and element share one)
    bool hasElement = false;   // wrappers: the template's element was seen
    bool reportedText = false; // one report of stray text per element
};

// Borrows the parser, the root and the diagnostics, so it must not outlive them; parse() keeps it
// for a single call.
class ParseState
{
public:
    ParseState(XML_Parser parser, STreeNode& root, std::vector<STreeDiagnostic>& diagnostics)
        : mParser(parser), mRoot(root), mDiagnostics(diagnostics)
    {
    }

    void startElement(const XML_Char* tag, const XML_Char** attributes);
    void endElement();
    void text(const XML_Char* data, int length);

private:
    uint64_t line() const { return XML_GetCurrentLineNumber(mParser); }
    // Stamps the line expat has reached at the moment of the call. A problem noticed at an end tag
    // but belonging to the start tag must push its own line, as endElement() does.
    void report(std::string message) { mDiagnostics.push_back({line(), std::move(message)}); }
    /// Splits off the "name" attribute and drops the values that are never stored.
    std::string takeAttributes(const XML_Char** attributes, std::vector<STreeAttribute>& kept, bool& hasName);

    XML_Parser mParser;
    STreeNode& mRoot;
    std::vector<STreeDiagnostic>& mDiagnostics;
    std::vector<Frame> mStack;
    // Counts the open elements of the skipped subtree: its top element sets 1, and that element's
    // end tag brings it back to 0.
    uint32_t mSkipDepth = 0; // elements below the nesting cap are read but not kept
};

std::string ParseState::takeAttributes(const XML_Char** attributes, std::vector<STreeAttribute>& kept,
                                       bool& hasName)
{
    // An empty result is ambiguous: `hasName` tells name="" (true) from no name at all (false).
    std::string name;
    hasName = false;
    // Expat passes names and values alternately in one array that ends with a null name, hence the
    // step of two.
    for (size_t i = 0; attributes[i] != nullptr; i += 2)
    {
        std::string_view key = attributes[i];
        std::string_view value = attributes[i + 1];
        if (key == kNameAttribute)
        {
            hasName = true;
            name = value;
        }
        else if (isStoredAttributeValue(value))
        {
            kept.push_back({std::string(key), std::string(value)});
        }
    }
    return name;
}

void ParseState::startElement(const XML_Char* tag, const XML_Char** attributes)
{
    // Nested starts must be counted although nothing is kept, or their end tags would pop frames
    // of the kept ancestors.
    if (mSkipDepth > 0)
    {
        ++mSkipDepth;
        return;
    }

    Frame frame;
    frame.node.line = line();
    std::string_view tagText = tag;
    bool hasName = false;

    // Only the document's root element meets an empty stack. Its depth stays 0, and even a root
    // tagged as a template goes on as a plain element after the report.
    if (mStack.empty())
    {
        // The root element is the object the tree is loaded into: its tag and name are not stored.
        takeAttributes(attributes, frame.node.attributes, hasName);
        if (tagText == kTemplateTag)
            report("the root element cannot be a template");
        else if (hasName)
            report("the root element cannot have a name (it is the object the tree is loaded into)");
        mStack.push_back(std::move(frame));
        return;
    }

    // This reference is valid only until the push_back at the end, which may reallocate the stack.
    Frame& parent = mStack.back();
    bool insideWrapper = parent.role == FrameRole::TemplateWrapper;
    // A wrapper and its element become one node, so they count as one level: a wrapper under the
    // root has depth 1, its element also 1, and that element's children 2.
    frame.depth = insideWrapper ? parent.depth : parent.depth + 1;
    // Depth 256 is still kept and 257 is not. The subtree is reported once, at its top element.
    if (frame.depth > kMaxTreeDepth)
    {
        report("elements nested deeper than " + std::to_string(kMaxTreeDepth) + " levels");
        mSkipDepth = 1;
        return;
    }

    if (insideWrapper)
    {
        // Whatever its tag, the one element directly inside <template> is the template's element.
        if (parent.hasElement) report("template '" + parent.node.name + "' must wrap exactly one element");
        // A second element is reported but still processed; at its end tag it replaces the tag,
        // attributes and children that the first one left in the holder.
        parent.hasElement = true;
        frame.role = FrameRole::TemplateElement;
        frame.node.tag = tagText;
        std::string name = takeAttributes(attributes, frame.node.attributes, hasName);
        if (hasName)
            report("the element of template '" + parent.node.name + "' cannot have a name ('" + name +
                   "'); the template's name is its name");
    }
    else if (tagText == kTemplateTag)
    {
        frame.role = FrameRole::TemplateWrapper;
        frame.node.kind = kTemplateHolderKind;
        frame.node.tag = tagText;
        std::vector<STreeAttribute> others;
        frame.node.name = takeAttributes(attributes, others, hasName);
        if (frame.node.name.empty()) report("a template needs a non-empty name");
        // Counts the raw array, because takeAttributes() has already dropped empty and "false"
        // values. <template name="A" hidden="false"> counts 2 where 1 is allowed, so it is
        // reported.
        size_t attributeCount = 0;
        while (attributes[attributeCount * 2] != nullptr)
            ++attributeCount;
        if (attributeCount > (hasName ? 1u : 0u))
            report("template '" + frame.node.name +
                   "' takes no attribute but its name; attributes belong on its element");
    }
    else
    {
        frame.node.tag = tagText;
        frame.node.name = takeAttributes(attributes, frame.node.attributes, hasName);
    }
    mStack.push_back(std::move(frame));
}

void ParseState::endElement()
{
    if (mSkipDepth > 0)
    {
        --mSkipDepth;
        return;
    }
    Frame frame = std::move(mStack.back());
    mStack.pop_back();

    // The caller's root is written only here, when the document's outermost element closes.
    if (mStack.empty())
    {
        mRoot = std::move(frame.node);
        return;
    }
    Frame& parent = mStack.back();
    switch (frame.role)
    {
    // The element's own line is dropped with its frame; the holder keeps the name and line of the
    // wrapper.
    case FrameRole::TemplateElement:
        parent.node.classTag = std::move(frame.node.tag);
        parent.node.attributes = std::move(frame.node.attributes);
        parent.node.children = std::move(frame.node.children);
        return;
    // Uses the stored line because report() would give the line of the end tag. The holder is
    // added to its parent even without an element.
    case FrameRole::TemplateWrapper:
        if (!frame.hasElement)
            mDiagnostics.push_back(
                {frame.node.line, "template '" + frame.node.name + "' must wrap exactly one element"});
        break;
    case FrameRole::Element:
        break;
    }
    parent.node.children.push_back(std::move(frame.node));
}

// Expat may deliver one run of text in several chunks, so the flag on the frame keeps the report
// to one per element. Blank chunks leave the flag alone, so later text is still noticed.
void ParseState::text(const XML_Char* data, int length)
{
    if (mSkipDepth > 0 || mStack.empty() || mStack.back().reportedText) return;
    std::string_view chunk(data, static_cast<size_t>(length));
    bool blank = std::all_of(chunk.begin(), chunk.end(),
                             [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    if (!blank)
    {
        mStack.back().reportedText = true;
        report("text is not part of a description; values go into attributes");
    }
}

// The three callbacks have C linkage for expat and get the ParseState back from the user data
// pointer that parse() sets.
extern "C" void onStartElement(void* user, const XML_Char* tag, const XML_Char** attributes)
{
    static_cast<ParseState*>(user)->startElement(tag, attributes);
}

extern "C" void onEndElement(void* user, const XML_Char*)
{
    static_cast<ParseState*>(user)->endElement();
}

extern "C" void onText(void* user, const XML_Char* data, int length)
{
    static_cast<ParseState*>(user)->text(data, length);
}

struct ParserDeleter
{
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

} // namespace

bool CXmlTreeParser::parse(std::string_view text, STreeNode& root, std::vector<STreeDiagnostic>& diagnostics)
{
    root = STreeNode{};
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
    {
        diagnostics.push_back({0, "out of memory"});
        return false;
    }
    ParseState state(parser.get(), root, diagnostics);
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser.get(), onText);

    // XML_Parse takes its length as an int, so longer texts go in pieces of at most 1073741823
    // bytes.
    constexpr size_t kChunk = INT_MAX / 2;
    // The body runs at least once, so that an empty text also reaches expat as a final chunk and
    // is reported as malformed.
    do
    {
        size_t size = std::min(text.size(), kChunk);
        bool final = size == text.size();
        if (XML_Parse(parser.get(), text.data(), static_cast<int>(size), final ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK)
        {
            diagnostics.push_back(
                {XML_GetCurrentLineNumber(parser.get()),
                 std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(parser.get()))});
            // Needed even though the root is filled last: junk after the closing root tag fails
            // when the tree has already been handed over.
            root = STreeNode{};
            return false;
        }
        text.remove_prefix(size);
    } while (!text.empty());
    return true;
}

} // namespace qrv::treec
