/*
 * Builds small trees with a CAttrDoubler in them and checks how its "value" is passed on to one
 * attribute of the objects named in "target". The fixture puts two recording children under the
 * root; addDoubler then adds the doubler, hands it its attributes and runs the build steps,
 * keeping the first error in buildError. Values reach the targets during the build and again when
 * "value" is set later or a reference in it changes. Handler calls are listed by trace() in order
 * as attribute, value and object, and tests clear it to look at one step alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CAttrDoubler.h"
#include "ObjectTestSupport.h"

using namespace qrvtest;

namespace
{

class AttrDoubler : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        registerCoreCreators();
        first = add(root, "first");
        second = add(root, "second");
    }

    /// Adds a doubler with the given attributes and builds it; the first failing step's error is kept.
    CAttrDoubler* addDoubler(const std::vector<std::pair<const char*, const char*>>& attributes)
    {
        CObject* child = nullptr;
        EXPECT_EQ(root->addChild(CString("core:attr-doubler"), CString("d"), &child), nullptr);
        // The child is given the address of this map, so it is a member that outlives the call.
        // Each call empties it, and tests that add several doublers destroy the earlier one first.
        stored = CAttrMap();
        for (const auto& [name, value] : attributes)
            qrvAttrSetFromText(*qrvAttrMapGet(stored, name), CString(value));
        child->setStoredAttributes(&stored);
        buildError = child->init();
        // Children are created only if init succeeded. The doubler is returned in either case, so
        // a test can look at the targets found before a failure.
        if (buildError == nullptr) buildError = child->createChildren();
        return static_cast<CAttrDoubler*>(child);
    }

    void TearDown() override
    {
        qrvFreeError(buildError);
        TreeTest::TearDown();
    }

    CObject* first = nullptr;
    CObject* second = nullptr;
    CAttrMap stored;
    CError* buildError = nullptr;
};

TEST_F(AttrDoubler, CopiesValueToEveryTarget)
{
    // Any run of blanks separates the names, and a leading slash is accepted too.
    CAttrDoubler* d = addDoubler({{"target", "  first   /second "}, {"attr", "a"}, {"value", "40"}});
    ASSERT_EQ(buildError, nullptr);
    ASSERT_EQ(d->targets().count(), 2);
    // The value given in the description reaches the targets once the build runs the handlers.
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=40@first", "a=40@second"}));
    EXPECT_EQ(first->getAttrInt("a"), 40);

    trace().clear();
    ASSERT_EQ(d->setAttributeText(CString("value"), CString("new text"), true), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a=new text@first", "a=new text@second"}));
    EXPECT_EQ(text(second, "a"), "new text");
}

TEST_F(AttrDoubler, FollowsALiveReference)
{
    ASSERT_EQ(first->setAttributeText(CString("b"), CString("5"), true), nullptr);
    // The value refers to attribute "b" of "first". A change there is recorded first and then
    // passed through the doubler to "second".
    addDoubler({{"target", "second"}, {"attr", "a"}, {"value", "{*/first b}"}});
    ASSERT_EQ(buildError, nullptr);
    EXPECT_EQ(text(second, "a"), "5");
    trace().clear();
    ASSERT_EQ(first->setAttributeText(CString("b"), CString("7"), true), nullptr);
    EXPECT_EQ(trace(), (std::vector<std::string>{"b=7@first", "a=7@second"}));
}

TEST_F(AttrDoubler, TheBuildSkipsAnUnchangedValueOnlyWhereNoHandlerRuns)
{
    // "plain" has no handlers and passes its "a" on to "member"; "first" records its own handler.
    CObject* plain = add(root, "plain", "test:plain");
    CObject* member = add(root, "member");
    ASSERT_EQ(plain->setAttributeText(CString("a"), CString("6"), true), nullptr);
    ASSERT_EQ(first->setAttributeText(CString("a"), CString("6"), true), nullptr);
    // Because "plain" records nothing, this reference makes a write to its "a" visible as a trace
    // entry of "member".
    ASSERT_EQ(member->setAttributeText(CString("a"), CString("{*/plain a}"), true), nullptr);

    struct Case
    {
        const char* value;
        std::vector<std::string> atBuild;
    };
    // With "6" already in place, "plain" is skipped and "member" stays silent, while "first" is
    // written because its handler has to run. A changed value reaches both, in the order of the
    // target list.
    const Case cases[] = {
        {"6", {"a=6@first"}},
        {"7", {"a=7@member", "a=7@first"}},
        // The same number in another text is a change.
        {"06", {"a=06@member", "a=06@first"}},
    };
    for (const Case& c : cases)
    {
        // Both targets go back to "6", since the row before may have left another value in them.
        ASSERT_EQ(plain->setAttributeText(CString("a"), CString("6"), true), nullptr);
        ASSERT_EQ(first->setAttributeText(CString("a"), CString("6"), true), nullptr);
        trace().clear();
        CAttrDoubler* d = addDoubler({{"target", "plain first"}, {"attr", "a"}, {"value", c.value}});
        ASSERT_EQ(buildError, nullptr);
        EXPECT_EQ(trace(), c.atBuild) << c.value;
        EXPECT_EQ(text(plain, "a"), text(first, "a")) << c.value;

        // Once built, every value is passed on, unchanged or not.
        ASSERT_EQ(d->initChilds(), nullptr);
        // addDoubler stops after createChildren, so the remaining build step and the built state
        // are supplied here. From then on the same text sent again gives two entries, one from
        // "member" and one from "first".
        d->setState(kObjectBuilt);
        trace().clear();
        ASSERT_EQ(d->setAttributeText(CString("value"), CString(text(first, "a").c_str()), true), nullptr);
        EXPECT_EQ(trace().size(), 2u) << c.value;
        d->destroy();
    }
}

TEST_F(AttrDoubler, InitFailures)
{
    struct Case
    {
        const char* target;
        const char* message;
        int32_t targetsFound;
    };
    // Names are resolved from left to right and the first missing one ends the search, so "first"
    // is counted and "second" is not reached.
    const Case cases[] = {
        {"", "No target objects specified.", 0},
        {"   ", "No target objects specified.", 0},
        {"first missing second", "Target object 'missing' not found.", 1},
    };
    for (const Case& c : cases)
    {
        CAttrDoubler* d = addDoubler({{"target", c.target}, {"attr", "a"}});
        ASSERT_NE(buildError, nullptr);
        EXPECT_EQ(errorLines(buildError)[0], c.message);
        EXPECT_EQ(errorLines(buildError)[1].rfind("Core/CAttrDoubler( ", 0), 0u);
        EXPECT_EQ(d->targets().count(), c.targetsFound);
        qrvFreeError(buildError);
        // TearDown frees buildError as well, so the pointer is cleared to prevent a second
        // release.
        buildError = nullptr;
        d->destroy();
    }
}

TEST_F(AttrDoubler, TargetRefusingTheValueStopsTheFanOut)
{
    // No value is given, so the build passes; the refusal comes from the handler of "fails" when
    // the value is set below.
    CAttrDoubler* d = addDoubler({{"target", "first second"}, {"attr", "fails"}});
    ASSERT_EQ(buildError, nullptr);
    trace().clear();
    CError* e = d->setAttributeText(CString("value"), CString("x"), true);
    ASSERT_NE(e, nullptr);
    const std::vector<std::string> lines = errorLines(e);
    EXPECT_EQ(lines[0], "handler failed");
    bool fromDoubler = false;
    // Several callers may add their place to the error, so the doubler's line is looked for
    // anywhere in it.
    for (const std::string& line : lines)
        fromDoubler = fromDoubler || line.find("Core/CAttrDoubler( ") != std::string::npos;
    EXPECT_TRUE(fromDoubler);
    qrvFreeError(e);
    // "first" refused the value, so "second" was not written.
    EXPECT_EQ(text(second, "fails"), "");
}

TEST_F(AttrDoubler, ADoublerFeedingItselfEndsWithAnError)
{
    // The doubler's target is its own "value". Setting it makes it pass the text to itself over
    // and over, and without the limit of 64 the recursion would have no end.
    CAttrDoubler* d = addDoubler({{"target", "d"}, {"attr", "value"}});
    ASSERT_EQ(buildError, nullptr);
    CError* e = d->setAttributeText(CString("value"), CString("1"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(errorLines(e)[0], "Value passed through more than 64 doublers.");
    qrvFreeError(e);
}

} // namespace
