#include "tools/treec/CTreeCompiler.h"

#include <algorithm>
#include <utility>

#include "tools/treec/CTreeWriter.h"
#include "tools/treec/CXmlTreeParser.h"

namespace qrv::treec
{

bool CTreeCompiler::compile(std::string_view xml, std::string_view fileName, std::vector<uint8_t>& out,
                            std::vector<std::string>& errors, STreeNode* source)
{
    out.clear();
    STreeNode root;
    std::vector<STreeDiagnostic> diagnostics;
    // A tree with source-form errors still goes through the writer, so that one run reports everything.
    bool wellFormed = CXmlTreeParser::parse(xml, root, diagnostics);
    if (wellFormed) CTreeWriter::write(root, out, diagnostics);
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const STreeDiagnostic& a, const STreeDiagnostic& b) { return a.line < b.line; });
    for (const STreeDiagnostic& diagnostic : diagnostics)
        errors.push_back(formatDiagnostic(fileName, diagnostic));
    if (wellFormed && diagnostics.empty())
    {
        if (source != nullptr) *source = std::move(root);
        return true;
    }
    out.clear();
    return false;
}

} // namespace qrv::treec
