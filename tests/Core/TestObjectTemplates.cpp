/*
 * Exercises how createChild builds an object from a template and how a scheme object passes its
 * attributes on to its members. The fixture loads Test/Loader.xml into the root, keeps
 * panel.row.cell as a deep starting point and clears the trace, so trace lines come from the
 * test's own calls. A template is looked for on the parent, then upwards to the root, then on
 * qrvSharedObject, and the one found is replayed onto the new object. Results are read from
 * attributes, object states, log lines and the trace.
 */
#include <algorithm>

#include "Core/CMemoryReader.h"
#include "TreeTestSupport.h"

using namespace qrvtest;

namespace
{

class TemplateTest : public LoadedTreeTest
{
protected:
    void SetUp() override
    {
        LoadedTreeTest::SetUp();
        load(root, "Test/Loader.xml");
        cell = root->findObject(CString("panel.row.cell"));
        ASSERT_NE(cell, nullptr);
        trace().clear();
    }
    void TearDown() override
    {
        // The global goes first, then the tree it pointed at, then the base fixture. The member
        // shared stays null in tests that build no shared tree.
        qrvSharedObject = nullptr;
        if (shared != nullptr) shared->destroy();
        LoadedTreeTest::TearDown();
    }

    // Creates a child with the lifecycle on. An error is reported with its first line and freed
    // here, but the expectation does not stop the test, so the caller gets whatever createChild
    // left in made, which starts as null.
    CObject* make(CObject* parent, const char* tag, const char* name = "k", const CAttrMap* stored = nullptr,
                  const CAttrMap* attributes = nullptr)
    {
        CObject* made = nullptr;
        CError* e = parent->createChild(&made, CString(tag), CString(name), true, stored, attributes);
        EXPECT_EQ(e, nullptr) << (e ? errorLines(e)[0] : "");
        qrvFreeError(e);
        return made;
    }

    static bool traced(const std::string& line)
    {
        return std::find(trace().begin(), trace().end(), line) != trace().end();
    }

    CObject* cell = nullptr;
    CObject* shared = nullptr;
};

// Fills a map outside any object, to be handed to createChild as stored or given attributes.
CAttrMap attrs(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    CAttrMap map;
    for (const auto& [name, value] : entries)
        qrvAttrSetFromText(*qrvAttrMapGet(map, name), CString(value));
    return map;
}

} // namespace

TEST_F(TemplateTest, TemplatesAreFoundOnTheParentChainThenOnTheSharedRoot)
{
    // The panel (the cell's grandparent) defines "knob" and hides the root's.
    CObject* k = make(cell, "knob");
    ASSERT_NE(dynamic_cast<CStepRecorder*>(k), nullptr);
    EXPECT_EQ(utf8(k->tag()), "test:steps");
    // The object remembers the very holder it was built from, which tells the panel's template
    // from the root's one of the same name.
    EXPECT_EQ(k->sourceTemplate(),
              root->findObject(CString("panel"))->templateMap().find(CString("knob"))->value);

    // The root's own "knob" has an unregistered class: a plain object under the requested tag.
    LogCapture log;
    CObject* plain = make(root, "knob", "plain-knob");
    EXPECT_EQ(typeid(*plain), typeid(CObject));
    // The object bears the tag that was asked for, while the log line names the tag of the element
    // inside the template.
    EXPECT_EQ(utf8(plain->tag()), "knob");
    EXPECT_EQ(text(plain, "kind"), "root-knob");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Creating CObject 'plain-knob' (tag 'test:unregistered')"}));

    shared = new CObject();
    shared->initAsRoot(nullptr);
    const std::vector<uint8_t> tree = compileXml(R"(<s>
        <template name="shared-only"><test:steps a="shared"/></template>
        <template name="knob"><core:object kind="shared-knob"/></template></s>)");
    CMemoryReader reader(tree.data(), int32_t(tree.size()));
    ASSERT_EQ(shared->loadTree(reader, true), nullptr);
    // Loading templates into a second tree is not enough: they come into reach only once the
    // global points at its root.
    EXPECT_FALSE(cell->hasTemplate(CString("shared-only")));
    qrvSharedObject = shared;
    EXPECT_TRUE(cell->hasTemplate(CString("shared-only")));
    EXPECT_EQ(text(make(cell, "shared-only", "s"), "a"), "shared");
    // The shared tree has a "knob" too, but the root's own is met first because the parent chain
    // is walked to its end before the shared root.
    EXPECT_EQ(text(make(root, "knob", "still-root"), "kind"), "root-knob");
    EXPECT_FALSE(root->hasTemplate(CString("label"))); // only inside the panel's template
    EXPECT_FALSE(cell->hasTemplate(CString("nope")));
}

TEST_F(TemplateTest, WithoutTemplateLookUpTheTagDecides)
{
    LogCapture log;
    CObject* child = nullptr;
    ASSERT_EQ(cell->addChild(CString("knob"), CString("k"), false, &child), nullptr);
    EXPECT_EQ(child->sourceTemplate(), nullptr);
    EXPECT_EQ(utf8(child->tag()), "knob");
    // Neither "template" nor "content" adds a log line, so the single line expected below belongs
    // to "knob".
    ASSERT_EQ(cell->addChild(CString("template"), CString("t"), false, &child), nullptr);
    ASSERT_EQ(cell->addChild(CString("content"), CString("c"), true, &child), nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Creating CObject 'k' (tag 'knob') // panel.row.cell"}));
}

TEST_F(TemplateTest, ReplayGivesAttributesChildrenAndNestedTemplates)
{
    CObject* k = make(cell, "knob");
    // The object runs its init and createChildren steps before its attribute handlers, and
    // initChilds comes last, when attributes and children are in place.
    EXPECT_EQ(trace(), (std::vector<std::string>{"init panel.row.cell.k", "createChildren panel.row.cell.k",
                                                 "b=panel-b@panel.row.cell.k", "a=panel-a@panel.row.cell.k",
                                                 "initChilds panel.row.cell.k 4 4"}));
    // The created object itself stops at kObjectChildrenInitialised, while the child replayed from
    // the template is already kObjectBuilt.
    EXPECT_EQ(k->state(), kObjectChildrenInitialised);
    EXPECT_EQ(k->getAttrInt("size"), 24);
    CObject* cap = k->findObject(CString(".cap"));
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(text(cap, "label"), "panel");
    EXPECT_EQ(cap->state(), kObjectBuilt);

    // The template inside the template became the new object's own.
    EXPECT_EQ(k->templateMap().count(), 1);
    EXPECT_TRUE(k->hasTemplate(CString("label")));
    // The search only goes upwards, so a template owned by k cannot be seen from its parent.
    EXPECT_FALSE(cell->hasTemplate(CString("label")));
    EXPECT_EQ(text(make(k, "label", "l"), "c"), "label-c");
}

TEST_F(TemplateTest, StoredAttributesWinOverTheTemplateWhichWinsOverGivenAttributes)
{
    // Each attribute tests one rank: "a" is stored and in the template, so the stored text wins;
    // "size" is in the template as 24 and given as 99, so 24 wins; "c" is only given and therefore
    // kept.
    const CAttrMap stored = attrs({{"a", "stored-a"}});
    const CAttrMap given = attrs({{"size", "99"}, {"c", "given-c"}});
    CObject* k = make(cell, "knob", "k", &stored, &given);
    EXPECT_EQ(text(k, "a"), "stored-a");
    EXPECT_EQ(k->getAttrInt("size"), 24);
    EXPECT_EQ(text(k, "c"), "given-c");
    EXPECT_TRUE(traced("a=stored-a@panel.row.cell.k"));
    EXPECT_FALSE(traced("a=panel-a@panel.row.cell.k"));
    // The handler for "a" may run once only. Setting the template's value first and overwriting it
    // later would end with the right text but call the handler twice.
    EXPECT_EQ(std::count_if(trace().begin(), trace().end(), [](const std::string& l) { return l[0] == 'a'; }),
              1);
}

TEST_F(TemplateTest, ARemovedHolderLeavesTheTemplateMap)
{
    CObject* panel = root->findObject(CString("panel"));
    // Destroying the holder also takes its entry out of the panel's map, so the later look-up
    // passes the panel and reaches the root's "knob" instead of a dangling pointer.
    panel->templateMap().find(CString("knob"))->value->destroy();
    EXPECT_TRUE(panel->templateMap().empty());
    EXPECT_EQ(text(make(cell, "knob"), "kind"), "root-knob");
}

TEST_F(TemplateTest, TemplateContentsThatAreNoElementAreAnError)
{
    std::vector<uint8_t> tree = compileXml(R"(<t><template name="t"><core:object a="1"/></template></t>)");
    CObject* target = add(root, "target", "test:plain");
    // With the static reader the template's contents stay inside tree, so a byte changed after the
    // load is what createChild reads. The vector must therefore stay alive and keep its size.
    CMemoryReaderStatic reader(tree.data(), int32_t(tree.size()));
    ASSERT_EQ(target->loadTree(reader, true), nullptr);
    const SObjectDataRecord* record = target->templateMap().find(CString("t"))->value->templateData();
    tree[size_t(record->contents - tree.data()) + 4] = 1; // the element's kind byte
    CObject* made = nullptr;
    CError* e = target->createChild(&made, CString("t"), CString("m"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e)[0], "The contents of template 't' are not an element.");
    qrvFreeError(e);
}

TEST_F(TemplateTest, SchemeMembersFollowTheSchemesAttributes)
{
    CObject* scheme = add(root, "scheme");
    ASSERT_EQ(scheme->setAttributeText(CString("a"), CString("1"), true), nullptr);
    CObject* group = add(root, "group", "test:plain");
    CObject* all = add(group, "all");
    CObject* mapped = add(group, "mapped");
    trace().clear();

    // Found through an ancestor's child; every attribute under its own name, the name excepted.
    ASSERT_EQ(all->processSchemeAttribute(CString("scheme"), true), nullptr);
    // With no attribute list the member takes all the scheme's attributes, but its own name must
    // not be replaced by "scheme".
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=1@group.all"}));
    EXPECT_EQ(utf8(all->getFullName()), "group.all");
    // Extra blanks around and between the parts do no harm. "a=b" copies the scheme's "a" into the
    // member's "b".
    ASSERT_EQ(mapped->processSchemeAttribute(CString(" /scheme  a=b "), false), nullptr);
    EXPECT_EQ(text(mapped, "b"), "1");
    EXPECT_EQ(scheme->schemeMembers().count(), 2);
    EXPECT_EQ(mapped->schemes().count(), 1);

    trace().clear();
    // Later changes follow the same links: the member without a list also receives the new
    // attribute "c", the mapped one only "a", under the name "b".
    ASSERT_EQ(scheme->setAttributeText(CString("a"), CString("2"), true), nullptr);
    ASSERT_EQ(scheme->setAttributeText(CString("c"), CString("3"), true), nullptr);
    EXPECT_EQ(text(all, "a"), "2");
    EXPECT_EQ(text(all, "c"), "3");
    EXPECT_EQ(text(mapped, "b"), "2");
    EXPECT_EQ(qrvAttrMapFind(mapped->attributes(), "c"), nullptr);
    EXPECT_TRUE(traced("a=2@group.all"));
    EXPECT_TRUE(traced("c=3@group.all"));

    // A destroyed member leaves the scheme, which goes on passing changes to the other.
    all->destroy();
    EXPECT_EQ(scheme->schemeMembers().count(), 1);
    ASSERT_EQ(scheme->setAttributeText(CString("a"), CString("4"), true), nullptr);
    EXPECT_EQ(text(mapped, "b"), "4");
}

TEST_F(TemplateTest, SchemeAttachmentRefusals)
{
    CObject* scheme = add(root, "scheme");
    CObject* member = add(root, "member");
    // An empty text and a path that leads nowhere are accepted without an error, and neither
    // leaves a link behind.
    EXPECT_EQ(member->processSchemeAttribute(CString(""), true), nullptr);
    EXPECT_EQ(member->processSchemeAttribute(CString("nothing-here a"), true), nullptr);
    EXPECT_TRUE(member->schemes().empty());

    // A member that names itself is refused, since its own changes would be passed back to it.
    CError* e = member->processSchemeAttribute(CString("member"), true);
    EXPECT_EQ(errorLines(e)[0], "Circular scheme 'member' reference.");
    qrvFreeError(e);

    scheme->setReadOnly(true);
    // The refusal comes before any link is made, so the scheme's member list is still empty
    // afterwards.
    e = member->processSchemeAttribute(CString("scheme a"), true);
    EXPECT_EQ(errorLines(e)[0], "Attaching to read-only scheme 'scheme' is an error.");
    qrvFreeError(e);
    EXPECT_TRUE(scheme->schemeMembers().empty());
    scheme->setReadOnly(false);
}
