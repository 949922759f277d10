/*
 * Runs the checked lookup and creation calls of a tree object and compares both of their results:
 * the returned error, null on success, and the object handed out through a pointer. The fixture
 * loads a tree, takes "rec" as the base object and gives it three name attributes. check() turns
 * an error into its first line and frees it. The out pointers start at a marker address, so a call
 * that writes null can be told from one that writes nothing.
 */
#include "TreeTestSupport.h"

using namespace qrvtest;

namespace
{

class CheckedLookupTest : public LoadedTreeTest
{
protected:
    void SetUp() override
    {
        LoadedTreeTest::SetUp();
        load(root, "Test/Loader.xml");
        rec = root->findObject(CString("rec"));
        ASSERT_NE(rec, nullptr);
        // One path leads to an object of the wanted class, one to an object of another class and
        // one to nothing.
        for (auto [name, path] :
             {std::pair{"target", "rec.inner"}, {"wrong", "panel"}, {"nowhere", "ui.global-data"}})
            ASSERT_EQ(rec->setAttributeText(CString(name), CString(path), true), nullptr);
    }

    /// First line of the error (empty for none) and whether the last line names this object.
    std::string check(CError* e)
    {
        if (e == nullptr) return "";
        // The lines are taken out first because the error is freed right after.
        const auto lines = errorLines(e);
        qrvFreeError(e);
        const std::string context = " // " + utf8(rec->getFullName());
        // With the full name "rec" the last line has to end in " // rec" and hold some text before
        // it.
        EXPECT_TRUE(lines.back().size() > context.size() &&
                    lines.back().compare(lines.back().size() - context.size(), context.size(), context) == 0)
            << lines.back();
        return lines[0];
    }

    CObject* rec = nullptr;
};

// Compared but never dereferenced; any non-null address that no real object has would do.
CStepRecorder* const kUnwritten = reinterpret_cast<CStepRecorder*>(uintptr_t(16));

} // namespace

TEST_F(CheckedLookupTest, FindObjectChecked)
{
    CStepRecorder* out = kUnwritten;
    EXPECT_EQ(check(rec->findObjectChecked(&out, CString(".inner"))), "");
    EXPECT_EQ(out, root->findObject(CString("rec.inner")));

    out = kUnwritten;
    EXPECT_EQ(check(rec->findObjectChecked(&out, CString("ui.global-data"))),
              "Unable to find object 'ui.global-data' ('ui.global-data') at rec.");
    EXPECT_EQ(out, kUnwritten);
    // The message quotes the path as given and then as resolved: the leading dot makes it relative
    // to rec.
    EXPECT_EQ(check(rec->findObjectChecked(&out, CString(".inner.deeper.still"))),
              "Unable to find object '.inner.deeper.still' ('rec.inner.deeper.still') at rec.");
    EXPECT_EQ(out, kUnwritten);

    // Unlike a missing object, one of the wrong class sets out to null.
    EXPECT_EQ(check(rec->findObjectChecked(&out, CString("panel"))),
              "Incompatible type of object 'panel' ('panel') at rec.");
    EXPECT_EQ(out, nullptr);

    // The same path succeeds with a CObject pointer, so the pointer's type decides what is
    // compatible.
    CObject* any = nullptr;
    EXPECT_EQ(check(rec->findObjectChecked(&any, CString("panel"))), "");
    EXPECT_EQ(any, root->findObject(CString("panel")));
}

TEST_F(CheckedLookupTest, FindObjectByAttr)
{
    struct Case
    {
        const char* attribute;
        bool required;
        const char* message;
        CObject* expected; // kUnwritten: out keeps its value
    } cases[] = {
        {"target", true, "", root->findObject(CString("rec.inner"))},
        {"missing", false, "", nullptr},
        {"missing", true, "Object name attribute 'missing' cannot be empty at rec.", nullptr},
        {"nowhere", false,
         "Name attribute 'nowhere' refers to a non-existent object 'ui.global-data' ('ui.global-data') at "
         "rec.",
         kUnwritten},
        {"wrong", true,
         "Name attribute 'wrong' refers to object 'panel' ('panel') of incompatible type at rec.", nullptr},
    };
    for (const Case& c : cases)
    {
        // Reset for each row, so an expected null must have been written by the call.
        CStepRecorder* out = kUnwritten;
        EXPECT_EQ(check(rec->findObjectByAttr(&out, CString(c.attribute), c.required)), c.message)
            << c.attribute;
        EXPECT_EQ(out, c.expected) << c.attribute;
    }
}

TEST_F(CheckedLookupTest, CreateChild)
{
    const int32_t before = rec->children().count();
    CStepRecorder* out = kUnwritten;
    EXPECT_EQ(check(rec->createChild(&out, CString("nope"), CString("n"), true)),
              "Run-time template 'nope' does not exist.");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rec->children().count(), before);

    // A template whose class is not T: the object made is destroyed again.
    EXPECT_EQ(check(rec->createChild(&out, CString("plain"), CString("p"), true)),
              "Object of invalid class created (child tag 'plain', child name 'p').");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rec->children().count(), before);
    EXPECT_EQ(rec->findObject(CString(".p")), nullptr);

    // Without a template the tag's creator makes it.
    EXPECT_EQ(check(rec->createChild(&out, CString("test:steps"), CString("s"), false)), "");
    ASSERT_NE(out, nullptr);
    // The child comes back already attached to rec and initialised.
    EXPECT_EQ(out->parent(), rec);
    EXPECT_EQ(out->state(), kObjectChildrenInitialised);
}
