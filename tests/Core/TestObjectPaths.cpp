/*
 * Checks how paths lead from one object to another and how a path is turned into a full name. A
 * fixed tree is built before each test, and most tests run a table of starting object, path and
 * expected result over it, printing the path of a row that fails. findObject gives an object or
 * null, while resolveName gives text even where no object bears the name. Paths beginning with
 * "shared::" go through the global qrvSharedObject, which is null unless a test sets it.
 */
#include "ObjectTestSupport.h"

using namespace qrvtest;

namespace
{
// root
//   list: x, x#1, x#5
//   a
//     b
//       c
//   ab
class PathTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        list = add(root, "list");
        x0 = add(list, "x");
        // The second child asked for as "x" takes index 1 by itself, whereas the third states its
        // index, so 2 to 4 stay unused and "x#2" finds nothing.
        x1 = add(list, "x");
        x5 = add(list, "x#5");
        a = add(root, "a");
        b = add(a, "b");
        c = add(b, "c");
        ab = add(root, "ab");
    }
    void TearDown() override
    {
        // The global outlives the fixture, so it is cleared here to keep one test's shared tree
        // out of the next.
        qrvSharedObject = nullptr;
        TreeTest::TearDown();
    }
    CObject *list, *x0, *x1, *x5, *a, *b, *c, *ab;
};
} // namespace

TEST_F(PathTest, FindChildByIndexedName)
{
    EXPECT_EQ(utf8(x1->getName()), "x#1");
    // Index 0 means the plain name, the number may be hexadecimal, and a "#" without a number
    // picks the last sibling: "x#" and "x#0x5" both give x5, while "x#a" is no number and gives
    // null.
    struct Case
    {
        const char* name;
        CObject* expected;
    } cases[] = {{"x", x0},   {"x#1", x1},   {"x#", x5},     {"x#2", nullptr}, {"x#a", nullptr},
                 {"x#0", x0}, {"x#0x5", x5}, {"y", nullptr}, {"", nullptr},    {"#", nullptr}};
    for (const auto& k : cases)
        EXPECT_EQ(list->findChild(CString(k.name)), k.expected) << k.name;
}

// Segments are looked up among siblings whose names extend them, are prefixes of them or hold
// characters above 255.
TEST_F(PathTest, SegmentsAmongPrefixAndWideNames)
{
    CObject* abc = add(root, "abc");
    CString wideName;
    // The bytes C4 81 decode to U+0101, which does not fit in 8 bits, so the string has to be wide
    // for this test to mean anything.
    qrvStringFromUtf8(wideName, "a\xC4\x81");
    ASSERT_TRUE(wideName.isWide());
    CObject* wide = nullptr;
    ASSERT_EQ(root->addChild(CString("test:recorder"), wideName, &wide), nullptr);
    // A plain first segment is looked up below the root, not near the caller: from c, "b" finds
    // nothing although b is its parent.
    struct Case
    {
        const char* path;
        CObject* expected;
    } cases[] = {{"a", a},   {"ab", ab},         {"abc", abc}, {"abcd", nullptr},
                 {"a.b", b}, {"abc.b", nullptr}, {"a.b.c", c}, {"b", nullptr}};
    for (const auto& k : cases)
        EXPECT_EQ(c->findObject(CString(k.path)), k.expected) << k.path;
    EXPECT_EQ(c->findObject(wideName), wide);
}

TEST_F(PathTest, FindObject)
{
    // A leading "." starts at the calling object and each "^" climbs one parent. From c, "^^b"
    // climbs to b, then to a, and takes a's child b. Climbing past the root gives null, and empty
    // segments, as in "a..b" or "a.b.", are skipped.
    struct Case
    {
        CObject* from;
        const char* path;
        CObject* expected;
    } cases[] = {
        {b, ".", b},
        {b, "", nullptr},
        {root, "^", nullptr},
        {root, "^x", nullptr},
        {b, "^", a},
        {b, ".c", c},
        {a, ".b.c", c},
        {c, "^^", a},
        {c, "^^b", b},
        {c, "^.c", c},
        {c, "^^.b.c", c},
        {c, "a.b", b},
        {c, "/a.b", b},
        {root, ".a.b", b},
        {c, "a..b", b},
        {c, "a.b.", b},
        {c, "list.x#5", x5},
        {c, "list.x#", x5},
        {c, "a.zz", nullptr},
        {c, "ab", ab},
        {c, "a.zz^list", list},
        {c, "a.b.c.^^b", b},
        {c, "^^^.a", a},
        {b, "/a/b", nullptr},
        {c, "shared::", nullptr},
        {c, "shared::a", nullptr},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.from->findObject(CString(k.path)), k.expected)
            << utf8(k.from->getFullName()) << " " << k.path;
}

TEST_F(PathTest, SharedPathsReachTheSharedTree)
{
    CObject* shared = new CObject();
    shared->initAsRoot(nullptr);
    CObject* audio = add(shared, "audio");
    CObject* modMain = add(audio, "modMain");
    qrvSharedObject = shared;
    EXPECT_EQ(c->findObject(CString("shared::")), shared);
    EXPECT_EQ(c->findObject(CString("shared::audio.modMain")), modMain);
    // The resolved name loses the "shared::" prefix, so the text alone no longer tells which tree
    // it belongs to.
    EXPECT_EQ(utf8(c->resolveName(CString("shared::audio.modMain"))), "audio.modMain");
    EXPECT_EQ(utf8(c->resolveName(CString("shared::audio.other"))), "audio.other");
    // Cleared before the tree is destroyed, so that the global never points at a dead object.
    qrvSharedObject = nullptr;
    shared->destroy();
}

TEST_F(PathTest, ResolveName)
{
    // Segments without a matching object are still appended: from b, ".y.z" gives "a.b.y.z". A
    // shared path resolves to empty text here because no shared tree is set.
    struct Case
    {
        CObject* from;
        const char* path;
        const char* expected;
    } cases[] = {
        {c, "^", "a.b"},
        {b, ".c", "a.b.c"},
        {b, ".c.y", "a.b.c.y"},
        {b, ".y.z", "a.b.y.z"},
        {c, "ui.global-data", "ui.global-data"},
        {c, "a.", "a"},
        {c, "a..b", "a.b"},
        {root, "^", ""},
        {c, "", ""},
        {c, "shared::x", ""},
        {c, ".", "a.b.c"},
        {c, "x/a.b", "a.b"}, // a "/" starts again at the root
        {c, "a.b/list.q", "list.q"},
        {c, "^^zz", "a.zz"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(utf8(k.from->resolveName(CString(k.path))), k.expected)
            << utf8(k.from->getFullName()) << " " << k.path;

    // The old text shows that both calls overwrite their output. Unlike resolveName, an unknown
    // path leaves it empty.
    CString out("stale");
    c->getFullNameByPath(CString("^.^"), out);
    EXPECT_EQ(utf8(out), "a");
    c->getFullNameByPath(CString("nothing"), out);
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(PathTest, Names)
{
    EXPECT_TRUE(root->getName().isEmpty());
    EXPECT_EQ(utf8(c->getName()), "c");
    EXPECT_EQ(utf8(a->getName()), "a");
    CObject* b2 = add(a, "b#2");
    EXPECT_EQ(utf8(b2->getFullName()), "a.b#2");
    EXPECT_EQ(utf8(b2->getName()), "b#2");
}
