// The debug dump of a view tree: an indented, XML-like listing of geometry, attributes and children.
#include <string>

#include "Core/CError.h"
#include "Core/CLog.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"

namespace qrv
{
// Walks the tree depth first. A child view prints itself, while any other child is passed back to
// this view's method as object, so plain objects and their descendants are covered too. The root's
// tag pair is written at depth 0; deeper objects get theirs from the loop of their parent.
CError* CView::printDebugInfo(CObject* object, int32_t depth, const CStringList* extraLines)
{
    CObject* target = object != nullptr ? object : this;
    // Contents sit one step deeper than their tag: 4 blanks at depth 0, 8 at depth 1. A depth
    // below -1 would turn into a huge length in the size_t conversion.
    const std::string indent(size_t(4) * size_t(depth + 1), ' ');
    const std::string name = qrvStringToUtf8(target->getName());
    if (depth == 0) qrvLogf("<%s> // %s", name.c_str(), qrvStringToUtf8(target->getFullName()).c_str());
    if (extraLines != nullptr)
        for (int32_t i = 0; i < extraLines->count(); ++i)
            qrvLogf("%s%s", indent.c_str(), qrvStringToUtf8(*(*extraLines)[i]).c_str());
    if (auto* view = dynamic_cast<CView*>(target))
    {
        if (CViewArea* area = view->viewArea())
        {
            CString prefix;
            qrvStringFromUtf8(prefix, indent.c_str());
            area->printDebugInfo(prefix);
        }
    }
    CAttrMap& attrs = target->attributes();
    for (auto* node = attrs.first(); node != nullptr; node = CAttrMap::next(node))
        qrvLogf("%s%s=\"%s\"", indent.c_str(), qrvStringToUtf8(node->key).c_str(),
                qrvStringToUtf8(qrvAttrGetString(node->value)).c_str());
    for (int32_t i = 0; i < target->children().count(); ++i)
    {
        CObject* child = target->children()[i];
        const std::string childName = qrvStringToUtf8(child->getName());
        qrvLogf("%s<%s>    ", indent.c_str(), childName.c_str());
        auto* childView = dynamic_cast<CView*>(child);
        CError* e = childView != nullptr ? childView->printDebugInfo(nullptr, depth + 1, nullptr)
                                         : printDebugInfo(child, depth + 1, nullptr);
        // A failing child ends the dump here, with the tags opened so far left unclosed.
        if (e != nullptr) return wrap(e, __LINE__);
        qrvLogf("%s</%s>    ", indent.c_str(), childName.c_str());
    }
    if (depth == 0) qrvLogf("</%s>", name.c_str());
    return nullptr;
}

} // namespace qrv
