#pragma once
// Reads the XML source form of an object description into a tree: one element per object (element
// name = tag, attribute "name" = object name, the other attributes in source order), the document's
// root element standing for the target object, and <template name="N"> wrapping the one element of a
// run-time template. Attributes whose value is empty or "false" are dropped here. One parser per call;
// any thread.
#include <string_view>
#include <vector>

#include "tools/treec/STreeNode.h"

namespace qrv::treec
{

class CXmlTreeParser
{
public:
    /// Fills `root` from the source text and adds every problem of the source form to `diagnostics`.
    /// False for a malformed document: its first error is reported and `root` is left empty. True means
    /// the tree was built; it is valid only when nothing was reported.
    static bool parse(std::string_view text, STreeNode& root, std::vector<STreeDiagnostic>& diagnostics);
};

} // namespace qrv::treec
