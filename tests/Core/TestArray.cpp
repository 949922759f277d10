/*
 * Checks the growable containers: CArray with its inline storage, CObjArray, which owns the
 * objects it points to, and CStringList. Elements stay in an inline buffer while they fit and then
 * move to a pool block, whose size qrvMemBlockSize reports. Owned objects are deleted from the
 * highest index down, an order that CTracked records in static data reset by the fixture before a
 * test. Requests that are negative or need more bytes than 32 bits can count are refused, leaving
 * the container as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Core/CArray.h"
#include "Core/CString.h"

using namespace qrv;

namespace
{

// Sixteen bytes: four of these, 64 bytes, still fit the inline buffer, while five, 80 bytes, do
// not.
struct SPair
{
    uint64_t a;
    uint64_t b;
};

// With 4096-byte elements a count of 2^20 already passes the 32-bit byte limit, so the refusal is
// reached from a small array.
struct SPage
{
    uint8_t bytes[4096];
};

// Records construction and destruction order of owned elements.
struct CTracked
{
    static inline std::vector<int> destroyed;
    static inline int live = 0;
    static inline int nextId = 0;
    int id;

    // Default-made objects number themselves in order of creation, so in a list filled by resizing
    // alone the id equals the index.
    CTracked() : id(nextId++) { ++live; }
    explicit CTracked(int i) : id(i) { ++live; }
    ~CTracked()
    {
        destroyed.push_back(id);
        --live;
    }
};

class ObjArrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CTracked::destroyed.clear();
        CTracked::live = 0;
        CTracked::nextId = 0;
    }
    // The lists are locals of the test body and are gone by now, so a count above zero means an
    // object was not deleted and one below zero that an object was deleted twice.
    void TearDown() override { EXPECT_EQ(CTracked::live, 0); }
};

} // namespace

TEST(Array, AppendsFollowGrowthRuleAndLeaveInlineBufferAtTwelve)
{
    CArray<uint64_t> a;
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.data(), nullptr);

    // Each capacity is the one before plus five eighths of it, rounded down, plus one: 7 + 4 + 1 =
    // 12 and 12 + 7 + 1 = 20.
    const int32_t expected[] = {1, 2, 4, 7, 12, 20, 33, 54, 88, 144};
    std::vector<int32_t> seen;
    for (uint64_t i = 0; i < 144; ++i)
    {
        const int32_t before = a.capacity();
        uint64_t* slot = qrvArrayAdd(a);
        ASSERT_NE(slot, nullptr);
        *slot = i * 3;
        if (a.capacity() != before) seen.push_back(a.capacity());
        if (a.capacity() == 7)
        {
            EXPECT_TRUE(a.storage().isInline());
        }
        if (a.capacity() == 12 && before == 7)
        {
            EXPECT_FALSE(a.storage().isInline());
            // Twelve elements of 8 bytes need 96 bytes. The seven values written while the storage
            // was inline must have been copied into the block.
            EXPECT_EQ(qrvMemBlockSize(a.data()), 96u);
            for (uint64_t k = 0; k < 7; ++k)
                EXPECT_EQ(a[int32_t(k)], k * 3);
        }
    }
    EXPECT_EQ(seen, std::vector<int32_t>(std::begin(expected), std::end(expected)));
    EXPECT_EQ(a.count(), 144);
    for (int32_t k = 0; k < 144; ++k)
        EXPECT_EQ(a[k], uint64_t(k) * 3);
}

TEST(Array, StorageMovesToPoolBlockAndStaysThere)
{
    CSmallArray<SPair> s;
    ASSERT_TRUE(qrvSmallArrayResize(s, 4));
    EXPECT_TRUE(s.isInline());
    for (uint64_t i = 0; i < 4; ++i)
        s.data()[i] = {i, ~i};

    ASSERT_TRUE(qrvSmallArrayResize(s, 5));
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(qrvMemBlockSize(s.data()), 80u);
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(s.data()[i].b, ~i);

    // Two elements, 32 bytes, would fit inline again, yet the storage stays in the pool and the
    // block is cut down to them.
    ASSERT_TRUE(qrvSmallArrayResize(s, 2));
    EXPECT_FALSE(s.isInline());
    EXPECT_EQ(s.capacity(), 2);
    EXPECT_EQ(qrvMemBlockSize(s.data()), 32u);
    EXPECT_EQ(s.data()[1].a, 1u);
}

TEST(Array, GrownCapacityIsLimitedByByteSize)
{
    struct Case
    {
        int32_t capacity;
        int32_t required;
        size_t elementSize;
        int32_t expected;
    } cases[] = {
        {0, 1, 8, 1},
        {0, 5, 1, 7},
        {7, 8, 8, 12},
        {12, 100, 8, 144},
        {INT32_MAX - 10, INT32_MAX - 9, 1, INT32_MAX}, // growth past the limit is cut back
        {400000000, 400000001, 8, 536870911},          // limited by 4 GiB of 8-byte elements
        {100, 536870912, 8, -1},                       // more elements than 4 GiB holds
        {0, 1, 4096, 1},
    };
    // The growth step is repeated until the required count fits: from 12, a need of 100 leads
    // through 20, 33, 54 and 88 to 144. For 8-byte elements the ceiling is 536870911, as one more
    // would take 2^32 bytes, and a need above the ceiling gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(qrvArrayGrownCapacity(c.capacity, c.required, c.elementSize), c.expected)
            << c.capacity << " " << c.required << " " << c.elementSize;
}

TEST(Array, OversizedRequestsAreRefusedAndChangeNothing)
{
    CArray<SPage> pages;
    ASSERT_TRUE(pages.setCount(3));
    pages[2].bytes[7] = 42;
    // The address, the capacity and a byte of the last page are kept for comparison, so a refusal
    // that had already moved or cut the block would show.
    const SPage* data = pages.data();
    const int32_t capacity = pages.capacity();

    EXPECT_FALSE(pages.setCount(1 << 20)); // 4 GiB does not fit 32 bits
    EXPECT_FALSE(pages.setCount(-1));
    EXPECT_FALSE(qrvSmallArrayResize(pages.storage(), INT32_MAX));
    EXPECT_FALSE(qrvSmallArrayResize(pages.storage(), -5));
    EXPECT_EQ(pages.count(), 3);
    EXPECT_EQ(pages.capacity(), capacity);
    EXPECT_EQ(pages.data(), data);
    EXPECT_EQ(pages[2].bytes[7], 42);
}

TEST(Array, RemoveAtMovesLaterElementsAndIgnoresBadIndexes)
{
    CArray<int32_t> a;
    for (int32_t v : {10, 20, 30, 40})
        ASSERT_TRUE(a.add(v));
    EXPECT_FALSE(a.removeAt(4));
    EXPECT_FALSE(a.removeAt(-1));
    ASSERT_TRUE(a.removeAt(1));
    EXPECT_EQ(std::vector<int32_t>(a.begin(), a.end()), (std::vector<int32_t>{10, 30, 40}));
    // Clearing drops the count and keeps the storage; the capacity of 4 was reached by the steps
    // 1, 2, 4.
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 4);
}

TEST(Array, CopyAndMoveKeepElementsInTheirOwnStorage)
{
    CArray<int32_t> small;
    // Five integers stay inline, whereas forty lead to a capacity of 54, 216 bytes, and thus to a
    // pool block. The two moves below therefore take different paths.
    for (int32_t v = 0; v < 5; ++v)
        small.add(v);
    CArray<int32_t> big;
    for (int32_t v = 0; v < 40; ++v)
        big.add(v);

    CArray<int32_t> copy(big);
    copy[0] = 99;
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(copy.count(), 40);

    // Inline elements cannot be handed over by pointer, so they are copied into the new array and
    // the source is left empty.
    CArray<int32_t> movedSmall(std::move(small));
    EXPECT_TRUE(movedSmall.storage().isInline());
    EXPECT_EQ(movedSmall[4], 4);
    EXPECT_EQ(small.count(), 0);
    EXPECT_EQ(small.data(), nullptr);

    const int32_t* bigData = big.data();
    // A pool block changes owner instead: the address stays the same and no element is copied.
    movedSmall = std::move(big);
    EXPECT_EQ(movedSmall.data(), bigData);
    EXPECT_EQ(movedSmall[39], 39);

    // Copy assignment replaces the 99 written above and keeps a block of its own.
    copy = movedSmall;
    EXPECT_EQ(copy[0], 0);
    EXPECT_NE(copy.data(), movedSmall.data());
}

TEST_F(ObjArrayTest, ResizeAddsDefaultsAndDeletesFromTheTop)
{
    CObjArray<CTracked> list;
    ASSERT_TRUE(qrvObjArrayResize(list, 3));
    ASSERT_TRUE(qrvObjArrayResize(list, 5));
    EXPECT_EQ(list.count(), 5);
    EXPECT_EQ(list[4]->id, 4);
    EXPECT_TRUE(CTracked::destroyed.empty());

    // Shrinking from 5 to 1 deletes the entries at 4, 3, 2 and 1 in that order and leaves entry 0
    // alone.
    ASSERT_TRUE(qrvObjArrayResize(list, 1));
    EXPECT_EQ(CTracked::destroyed, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list[0]->id, 0);
    EXPECT_FALSE(qrvObjArrayResize(list, -1));
    EXPECT_EQ(list.count(), 1);
}

TEST_F(ObjArrayTest, ClearDeletesLastFirstAndKeepsStorage)
{
    CObjArray<CTracked> list;
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(list.addNew(i), nullptr);
    EXPECT_EQ(list.entries().capacity(), 20);
    list.clear();
    ASSERT_EQ(CTracked::destroyed.size(), 20u);
    EXPECT_EQ(CTracked::destroyed.front(), 19);
    EXPECT_EQ(CTracked::destroyed.back(), 0);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.entries().capacity(), 20);

    list.addNew(7);
    // Unlike clear, this gives back the storage as well, after deleting the object still in the
    // list.
    qrvObjArrayFree(list);
    EXPECT_EQ(list.entries().capacity(), 0);
    EXPECT_EQ(list.entries().data(), nullptr);
}

TEST_F(ObjArrayTest, DeleteRangeIsClippedAndSkipsNullEntries)
{
    CObjArray<CTracked> list;
    for (int i = 0; i < 4; ++i)
        list.addNew(i);
    ASSERT_TRUE(list.entries().add(nullptr));

    // The upper bound comes first and is exclusive, the lower bound second.
    qrvObjArrayDeleteRange(list, 1, 3); // high <= low: nothing
    EXPECT_TRUE(CTracked::destroyed.empty());

    qrvObjArrayDeleteRange(list, 100, 2); // clipped to the count; the null entry is skipped
    EXPECT_EQ(CTracked::destroyed, (std::vector<int>{3, 2}));
    // The range call sets the entries to null but leaves the count at 5, so the caller shortens
    // the list itself.
    EXPECT_EQ(list.count(), 5);
    EXPECT_EQ(list[2], nullptr);
    list.entries().setCount(2);

    // The low bound is clipped to 0, so entries 1 and 0 are deleted.
    qrvObjArrayDeleteRange(list, 2, -7);
    EXPECT_EQ(CTracked::destroyed, (std::vector<int>{3, 2, 1, 0}));
    list.entries().setCount(0);
}

TEST_F(ObjArrayTest, RemoveAtAndDestructor)
{
    {
        CObjArray<CTracked> list;
        for (int i = 0; i < 4; ++i)
            list.addNew(i);
        EXPECT_FALSE(list.removeAt(4));
        EXPECT_FALSE(list.removeAt(-1));
        ASSERT_TRUE(list.removeAt(1));
        EXPECT_EQ(CTracked::destroyed, (std::vector<int>{1}));
        std::vector<int> ids;
        for (CTracked* t : list)
            ids.push_back(t->id);
        EXPECT_EQ(ids, (std::vector<int>{0, 2, 3}));

        CObjArray<CTracked> other;
        other.addNew(50);
        other = std::move(list); // deletes 50, takes 0, 2, 3
        EXPECT_EQ(other.count(), 3);
        EXPECT_EQ(list.count(), 0);
    }
    // removeAt deletes 1 and the move assignment 50. At the end of the scope the destructor of
    // other deletes 3, 2 and 0 from the top, and the emptied list adds nothing.
    EXPECT_EQ(CTracked::destroyed, (std::vector<int>{1, 50, 3, 2, 0}));
}

TEST(StringList, AddCopiesWithWidthAndRemoveMovesDown)
{
    CStringList list;
    // Plain letters need no wide storage, so the width is forced here to show that the added copy
    // keeps it.
    CString wide("omega");
    ASSERT_TRUE(qrvStringWiden(wide, wide.length()));
    const CString longText("a text long enough to need a pool block of its own");

    ASSERT_NE(qrvStringListAdd(list, CString("first")), nullptr);
    CString* copy = qrvStringListAdd(list, wide);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isWide());
    EXPECT_EQ(*copy, wide);
    CString* empty = qrvStringListAddNew(list);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_FALSE(empty->isWide());
    qrvStringListAdd(list, longText);

    EXPECT_FALSE(qrvStringArrayRemoveAt(list, 4));
    EXPECT_FALSE(qrvStringArrayRemoveAt(list, -1));
    ASSERT_TRUE(qrvStringArrayRemoveAt(list, 1));
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(*list[0], "first");
    EXPECT_TRUE(list[1]->isEmpty());
    EXPECT_EQ(*list[2], longText);
}

TEST(StringList, JoinAndAssign)
{
    CStringList list;
    EXPECT_TRUE(qrvStringListJoin(list, CString(", ")).isEmpty());
    qrvStringListAdd(list, CString("L"));
    EXPECT_EQ(qrvStringListJoin(list, CString(", ")), "L");
    CString wide("R");
    ASSERT_TRUE(qrvStringWiden(wide, wide.length()));
    qrvStringListAdd(list, wide);
    // An empty last entry still gets its separator, which is why the joined text ends in a comma
    // and a blank.
    qrvStringListAdd(list, CString());
    EXPECT_EQ(qrvStringListJoin(list, CString(", ")), "L, R, ");

    CStringList copy;
    qrvStringListAdd(copy, CString("old"));
    ASSERT_TRUE(qrvStringListAssign(copy, list));
    ASSERT_EQ(copy.count(), 3);
    // The pointers differ because the strings are copied; sharing them would have two lists delete
    // the same object.
    EXPECT_NE(copy[1], list[1]);
    EXPECT_TRUE(copy[1]->isWide());
    EXPECT_EQ(*copy[1], "R");
    // Assigning a list to itself must keep its entries; emptying the target before reading the
    // source would lose them.
    ASSERT_TRUE(qrvStringListAssign(copy, copy));
    EXPECT_EQ(copy.count(), 3);
}

TEST(StringList, ResizeClearAndFree)
{
    CStringList list;
    for (const char* t : {"zero", "one", "two"})
        qrvStringListAdd(list, CString(t));
    ASSERT_TRUE(qrvObjArrayResize(list, 5));
    ASSERT_EQ(list.count(), 5);
    EXPECT_TRUE(list[3]->isEmpty() && list[4]->isEmpty());
    EXPECT_EQ(*list[2], "two");

    ASSERT_TRUE(qrvObjArrayResize(list, 1));
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(*list[0], "zero");

    // One string is left, so nineteen more make 20 and fill the capacity step of 20 exactly.
    for (int i = 0; i < 19; ++i)
        qrvStringListAdd(list, CString("a string that lives in a pool block"));
    EXPECT_EQ(list.entries().capacity(), 20);
    qrvStringListClear(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.entries().capacity(), 20);

    qrvStringListAddNew(list);
    CStringList moved(std::move(list));
    EXPECT_EQ(moved.count(), 1);
    qrvStringListFree(moved);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(moved.entries().capacity(), 0);
}
