/*
 * Turns one XML document into compiled tree bytes or formatted error lines. The text is parsed
 * into nodes, include elements are replaced recursively by the children of the fragments they
 * name, and the finished tree goes to the writer. Include problems go straight into the caller's
 * error list, while those of the main document are gathered as diagnostics, sorted by line and
 * formatted at the end. A parse or include failure skips the writer.
 */
#include "tools/treec/CTreeCompiler.h"

#include <algorithm>
#include <utility>

#include "tools/treec/CTreeWriter.h"
#include "tools/treec/CXmlTreeParser.h"

namespace qrv::treec
{

namespace
{

// Shared by every level of one expansion. The reader may be null, and the error list belongs to
// the caller. The last stack entry names the file whose elements are being walked.
struct SIncludeState
{
    const TreeIncludeReader* reader = nullptr;
    std::vector<std::string> stack; // file names from the outermost
    std::vector<std::string>* errors = nullptr;
};

std::string attributeValue(const STreeNode& node, std::string_view name)
{
    for (const STreeAttribute& a : node.attributes)
        if (a.name == name) return a.value;
    return {};
}

// Replaces every include element below `node` by the children of its fragment's root. False when an
// include failed (its message is in the errors).
bool expandIncludes(STreeNode& node, SIncludeState& state)
{
    bool ok = true;
    std::vector<STreeNode> expanded;
    expanded.reserve(node.children.size());
    for (STreeNode& child : node.children)
    {
        if (child.isTemplateHolder() || child.tag != kIncludeTag)
        {
            // The recursive call stands before the && so that it runs even after an earlier
            // failure, and one pass collects the errors of later siblings too.
            ok = expandIncludes(child, state) && ok;
            expanded.push_back(std::move(child));
            continue;
        }
        // Fetched again for each child, since the push further down may reallocate the stack and
        // leave an older reference dangling.
        const std::string& from = state.stack.back();
        const std::string name = attributeValue(child, "file");
        auto fail = [&](const std::string& message)
        {
            state.errors->push_back(formatDiagnostic(from, STreeDiagnostic{child.line, message}));
            ok = false;
        };
        if (!child.children.empty() || child.attributes.size() != 1 || name.empty())
        {
            fail("an include element has exactly one attribute, \"file\", and no children");
            continue;
        }
        if (!CTreeCompiler::isSafeIncludeName(name))
        {
            fail("include file name not allowed: \"" + name + "\"");
            continue;
        }
        if (state.reader == nullptr)
        {
            fail("includes are not available here");
            continue;
        }
        // The stack holds just the files currently open, so a fragment may be included twice side
        // by side but not from within itself.
        if (std::find(state.stack.begin(), state.stack.end(), name) != state.stack.end())
        {
            fail("include cycle through \"" + name + "\"");
            continue;
        }
        // The main document takes one stack entry. With a limit of 8, eight nested fragments make
        // nine entries, and an include inside the eighth is refused.
        if (int(state.stack.size()) > kMaxIncludeDepth)
        {
            fail("includes nested too deeply at \"" + name + "\"");
            continue;
        }
        std::string text;
        std::string readError;
        if (!(*state.reader)(name, text, readError))
        {
            fail("cannot include \"" + name + "\": " + readError);
            continue;
        }
        STreeNode fragment;
        std::vector<STreeDiagnostic> diagnostics;
        const bool wellFormed = CXmlTreeParser::parse(text, fragment, diagnostics);
        for (const STreeDiagnostic& d : diagnostics)
            state.errors->push_back(formatDiagnostic(name, d));
        if (!wellFormed || !diagnostics.empty())
        {
            ok = false;
            continue;
        }
        state.stack.push_back(name);
        ok = expandIncludes(fragment, state) && ok;
        state.stack.pop_back();
        // Only the children move over; the tag and attributes of the fragment's root are dropped.
        for (STreeNode& part : fragment.children)
            expanded.push_back(std::move(part));
    }
    node.children = std::move(expanded);
    return ok;
}

} // namespace

bool CTreeCompiler::isSafeIncludeName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        // Only whole parts of one or two dots are refused, so "a..b" passes, while "a//b" fails on
        // its empty middle part.
        if (part.empty() || part == "." || part == "..") return false;
        for (char c : part)
        {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_' || c == '.';
            if (!allowed) return false;
        }
        start = end + 1;
    }
    return true;
}

bool CTreeCompiler::compile(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                            std::vector<std::string>& errors, STreeNode* source,
                            const TreeIncludeReader* includes)
{
    out.clear();
    const size_t errorsBefore = errors.size();
    STreeNode root;
    std::vector<STreeDiagnostic> diagnostics;
    // A tree with source-form errors still goes through the writer, so that one run reports everything.
    bool wellFormed = CXmlTreeParser::parse(xml, root, diagnostics);
    if (wellFormed)
    {
        // Fragments are spliced in before writing; their problems are reported under their own names.
        SIncludeState state{includes, {std::string(fileName)}, &errors};
        if (!expandIncludes(root, state)) wellFormed = false;
    }
    if (wellFormed) CTreeWriter::write(root, out, diagnostics);
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const STreeDiagnostic& a, const STreeDiagnostic& b) { return a.line < b.line; });
    for (const STreeDiagnostic& diagnostic : diagnostics)
        errors.push_back(formatDiagnostic(fileName, diagnostic));
    if (wellFormed && diagnostics.empty() && errors.size() == errorsBefore)
    {
        if (source != nullptr) *source = std::move(root);
        return true;
    }
    // The writer judges only its own reports, so it may have filled the output although the parser
    // left diagnostics. That output is dropped here.
    out.clear();
    return false;
}

} // namespace qrv::treec
