// Allocation, remapping and shared-storage definitions read from their attributes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioParamDefs.h"
#include "tests/Core/ObjectTestSupport.h"

namespace
{

using namespace qrv;
using qrvtest::errorLines;
using qrvtest::utf8;

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Each test calls build() and then inspects the definition it left in made, casting it to the
// class that belongs to the tag used.
class ParamDefs : public qrvtest::TreeTest
{
protected:
    void SetUp() override
    {
        // The static initialiser runs once per process, so the creator table is registered before
        // the first test's tree is set up and not again for later tests.
        static const bool registered = (qrvRegisterCreatorTable(qrvAudioCreatorTable), true);
        (void)registered;
        TreeTest::SetUp();
    }

    /// Adds a definition with its attributes and "content" children, runs its lifecycle and returns the
    /// first line of its error ("" when none).
    std::string build(const char* tag, const Attrs& attrs, const std::vector<const char*>& contents = {})
    {
        // Earlier definitions are not removed, so a test that builds several times adds further
        // children named "def" under the same root and looks only at the newest.
        made = nullptr;
        EXPECT_EQ(root->addChild(CString(tag), CString("def"), &made), nullptr);
        // Errors from setting attributes are dropped here, so a bad value such as index "-1" has
        // to be reported by one of the lifecycle steps below.
        for (const auto& [name, value] : attrs)
            qrvFreeError(made->setAttributeText(CString(name), CString(value), true));
        for (const char* value : contents)
        {
            CObject* content = nullptr;
            EXPECT_EQ(made->addChild(CString("content"), CString("c"), &content), nullptr);
            qrvFreeError(content->setAttributeText(CString("value"), CString(value), true));
        }
        // The steps run in this order and stop at the first error. The content children already
        // exist by then, and made stays set after a failure, so a partly filled definition can
        // still be examined.
        for (auto step : {&CObject::init, &CObject::createChildren, &CObject::initChilds})
            if (CError* e = (made->*step)())
            {
                const std::string first = errorLines(e)[0];
                qrvFreeError(e);
                return first;
            }
        return "";
    }

    // The cast is unchecked, so this is valid only after build() with the tag "audio:param-remap".
    std::vector<std::string> pairs() const
    {
        std::vector<std::string> out;
        for (const SParamNameRemap* pair : static_cast<CAudioParamRemapDef*>(made)->getRemaps())
            out.push_back(utf8(pair->from) + "->" + utf8(pair->to));
        return out;
    }

    CObject* made = nullptr;
};

// An index left out reads as 0, while an explicit negative one is rejected. A missing name is an
// error even when the index is valid.
TEST_F(ParamDefs, AllocationReadsNameIndexAndFlags)
{
    EXPECT_EQ(build("audio:param-alloc", {{"param-name", "drive"}, {"use-all-groups", "1"}}), "");
    auto* def = static_cast<CAudioParamAllocDef*>(made);
    EXPECT_EQ(def->paramName, "drive");
    EXPECT_EQ(def->index, 0);
    EXPECT_TRUE(def->useAllGroups);
    EXPECT_FALSE(def->useAllElements);
    EXPECT_FALSE(def->isSmoothUpdate);

    EXPECT_EQ(build("audio:param-alloc", {{"param-name", "drive"}, {"index", "-1"}}),
              "Invalid parameter's 'drive' index '-1' specified.");
    EXPECT_EQ(build("audio:param-alloc", {{"index", "2"}}), "Invalid parameter name specified.");
}

TEST_F(ParamDefs, RemappingPairsFromAttributesAndContents)
{
    struct Case
    {
        Attrs attrs;
        std::vector<const char*> contents;
        std::string error;
        std::vector<std::string> pairs;
    };
    // A space separates pairs in "a=b c=d", but in the text with ';' it stays part of the name "c
    // d", and only the outer spaces go. Empty contents are skipped, and are an error only when
    // nothing else supplies a pair.
    const Case cases[] = {
        {{{"orig", "a"}, {"new", "b"}}, {}, "", {"a->b"}},
        {{}, {"a=b;c=d"}, "", {"a->b", "c->d"}},
        {{}, {"a=b c=d"}, "", {"a->b", "c->d"}},
        {{}, {" a = b ; c d=e "}, "", {"a->b", "c d->e"}},
        {{{"orig", "x"}, {"new", "y"}}, {"", "p=q"}, "", {"x->y", "p->q"}},
        {{}, {"a=b;cd"}, "Invalid remapping string 'a=b;cd' defined.", {"a->b"}},
        {{}, {"a=b=c"}, "Invalid remapping string 'a=b=c' defined.", {}},
        {{{"orig", "a"}}, {}, "No remappings defined.", {}},
        {{}, {"", ""}, "No remappings defined.", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.contents.empty() ? "attributes" : c.contents[0]);
        EXPECT_EQ(build("audio:param-remap", c.attrs, c.contents), c.error);
        // Pairs are compared after failures too: "a=b;cd" keeps a->b, which was read before the
        // bad part.
        EXPECT_EQ(pairs(), c.pairs);
    }
}

// Each failing build leaves out or spoils one attribute, so its message can come from that
// attribute alone. A missing storage type is reported as an empty quoted text.
TEST_F(ParamDefs, SharedStorageNeedsNameDataNameAndAKnownStoreType)
{
    EXPECT_EQ(
        build("audio:param-shared-storage", {{"param", "p"}, {"data-name", "d"}, {"storage-type", "local"}}),
        "");
    auto* def = static_cast<CAudioParamSharedStorage*>(made);
    EXPECT_EQ(def->paramName, "p");
    EXPECT_EQ(def->dataName, "d");
    EXPECT_EQ(def->store, qrvAppDataLocal());

    EXPECT_EQ(build("audio:param-shared-storage", {{"param", "p"}, {"data-name", "d"}}),
              "Invalid storage type \"\" specified.");
    EXPECT_EQ(
        build("audio:param-shared-storage", {{"param", "p"}, {"data-name", "d"}, {"storage-type", "Global"}}),
        "Invalid storage type \"Global\" "
        "specified.");
    EXPECT_EQ(build("audio:param-shared-storage", {{"data-name", "d"}, {"storage-type", "local"}}),
              "Invalid parameter name specified.");
    EXPECT_EQ(build("audio:param-shared-storage", {{"param", "p"}, {"storage-type", "local"}}),
              "Invalid shared data name specified.");
}

} // namespace
