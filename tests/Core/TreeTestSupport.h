#pragma once
// Helpers of the compiled-tree, template and link tests: a class that traces its lifecycle steps,
// the embedded test trees, in-process compilation and a dump of loaded objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CObjectTree.h"
#include "Core/CResources.h"
#include "ObjectTestSupport.h"
#include "tools/treec/CTreeCompiler.h"
#include "tools/treec/STreeNode.h"

namespace qrvtest
{

/// A recorder that also traces its lifecycle steps (with its state on entry and, for initChilds, the
/// states of its children) and answers "request-view-area-updates".
class CStepRecorder : public CRecorder
{
public:
    CError* init() override
    {
        trace().push_back("init " + utf8(getFullName()));
        return CRecorder::init();
    }
    CError* createChildren() override
    {
        trace().push_back("createChildren " + utf8(getFullName()));
        return CRecorder::createChildren();
    }
    CError* initChilds() override
    {
        std::string line = "initChilds " + utf8(getFullName());
        for (CObject* child : children())
            line.append(" ").append(std::to_string(child->state())); // see CRecorder::record
        trace().push_back(line);
        return CRecorder::initChilds();
    }

    static CError* onViewAreaRequest(CObject* o)
    {
        trace().push_back("view-area " + utf8(o->getFullName()));
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CRecorder::setup(record);
        *qrvClassEventMapGet(record->eventHandlers, "request-view-area-updates") =
            SEventEntry{onViewAreaRequest, nullptr, 0};
    }
};

inline void registerTreeTestCreators()
{
    registerTestCreators();
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:steps", qrvCreateObject<CStepRecorder>, CStepRecorder::setup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

inline void loadTestResources()
{
    static const bool loaded = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    ASSERT_TRUE(loaded);
}

/// Bytes of an embedded resource.
inline std::vector<uint8_t> resourceBytes(const char* name)
{
    loadTestResources();
    const SResourceData* data = qrvResourceFind(CString(name));
    if (data == nullptr) return {};
    return std::vector<uint8_t>(data->bytes, data->bytes + data->size);
}

/// Compiles XML source in-process; a rejected source fails the test.
inline std::vector<uint8_t> compileXml(std::string_view xml)
{
    std::vector<uint8_t> out;
    std::vector<std::string> errors;
    EXPECT_TRUE(qrv::treec::CTreeCompiler::compile(xml, "test.xml", out, errors))
        << (errors.empty() ? "" : errors.front());
    return out;
}

/// Replaces the first stored string `from` by `to` (no longer than `from`) inside a compiled tree.
inline void patchString(std::vector<uint8_t>& tree, const std::string& from, const std::string& to)
{
    ASSERT_LE(to.size(), from.size());
    const std::string needle = from + '\0';
    auto it = std::search(tree.begin(), tree.end(), needle.begin(), needle.end());
    ASSERT_NE(it, tree.end()) << from;
    std::memcpy(&*it, to.c_str(), to.size() + 1);
}

/// A tree of objects in the text form of the compiler's dump: one line per object and per attribute
/// ("full-name" left out), indented by depth. A template holder is shown as the object its template
/// makes, created through its parent and removed again.
inline void dumpObject(std::string& out, CObject* o, size_t depth);

inline std::string quoted(const std::string& text)
{
    std::string out;
    qrv::treec::appendQuoted(out, text);
    return out;
}

inline void dumpBody(std::string& out, CObject* o, const std::string& indent, size_t depth)
{
    for (auto& node : o->attributes())
        if (!(node.key == "full-name"))
            out += indent + "  attr " + quoted(utf8(node.key)) + " = " +
                   quoted(utf8(qrvAttrGetString(node.value))) + "\n";
    // Dumping a holder adds a child to this object for a moment.
    const std::vector<CObject*> children(o->children().begin(), o->children().end());
    for (CObject* child : children)
        dumpObject(out, child, depth + 1);
}

inline void dumpObject(std::string& out, CObject* o, size_t depth)
{
    const std::string indent(depth * 2, ' ');
    const SObjectDataRecord* record = o->templateData();
    if (record == nullptr)
    {
        out += indent + "element " + quoted(o->parent() ? utf8(o->tag()) : "") + " " +
               quoted(utf8(o->getName())) + "\n";
        dumpBody(out, o, indent, depth);
        return;
    }
    out += indent + "template 1 " + quoted(utf8(o->tag())) + " " + quoted(utf8(o->getName())) + " class " +
           quoted(utf8(record->tag)) + "\n";
    CObject* made = nullptr;
    CError* e = o->parent()->createChild(&made, o->getName(), CString("dump-probe"), true);
    EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
    qrvFreeError(e);
    if (made == nullptr) return;
    dumpBody(out, made, indent, depth);
    made->destroy();
}

inline std::string dumpObjects(CObject* root)
{
    std::string out;
    dumpObject(out, root, 0);
    return out;
}

/// A root with the test trees and creators at hand.
class LoadedTreeTest : public TreeTest
{
protected:
    void SetUp() override
    {
        registerTreeTestCreators();
        loadTestResources();
        TreeTest::SetUp();
    }

    /// Loads a resource (or file) into the object, failing the test on an error.
    static void load(CObject* target, const std::string& name, bool runLifecycle = true)
    {
        CError* e = target->loadXMLData(CString(name.c_str()), runLifecycle);
        EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        qrvFreeError(e);
    }
};

} // namespace qrvtest
