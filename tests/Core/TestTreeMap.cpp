/*
 * Tests the red-black tree map against its structural rules and against std::map as the reference.
 * After changes, checkTree walks the tree for links, colours, order and count, while CLiveValue
 * counts objects to show that copies and removals create and destroy the right number. Nodes keep
 * their address for as long as their key stays in the map, and several tests rest on that by
 * holding node pointers across other operations. The string tests cover keys stored in either
 * character width, and the last ones insert during a walk or use keys without a strict order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Core/CString.h"
#include "Core/CTreeMap.h"

using namespace qrv;

namespace
{

// Checks order, parent links, the red-black rules and the count; returns the black height.
template <class K, class V>
int checkSubtree(const CTreeNode<K, V>* node, const CTreeNode<K, V>* parent, int& nodes)
{
    // An empty link counts as one black node, so a lone black node has height 2. Both sides of
    // each node must return the same height, which is what keeps the tree balanced.
    if (node == nullptr) return 1;
    ++nodes;
    EXPECT_EQ(node->parent, parent);
    EXPECT_TRUE(node->colour == kTreeRed || node->colour == kTreeBlack);
    if (node->colour == kTreeRed)
    {
        EXPECT_FALSE(node->left != nullptr && node->left->colour == kTreeRed);
        EXPECT_FALSE(node->right != nullptr && node->right->colour == kTreeRed);
    }
    if (node->left != nullptr)
    {
        // Compares a node with its direct children; the order of the whole sequence is checked by
        // expectSameOrder.
        EXPECT_LT(CTreeKeyOrder<K>::compare(node->left->key, node->key), 0);
    }
    if (node->right != nullptr)
    {
        EXPECT_GT(CTreeKeyOrder<K>::compare(node->right->key, node->key), 0);
    }
    const int lh = checkSubtree(node->left, node, nodes);
    const int rh = checkSubtree(node->right, node, nodes);
    EXPECT_EQ(lh, rh);
    return lh + (node->colour == kTreeBlack ? 1 : 0);
}

template <class K, class V> void checkTree(const CTreeMap<K, V>& map)
{
    if (map.root() != nullptr)
    {
        EXPECT_EQ(map.root()->colour, kTreeBlack);
    }
    int nodes = 0;
    checkSubtree<K, V>(map.root(), nullptr, nodes);
    EXPECT_EQ(nodes, map.count());
}

// Counts live values so that destruction and copies are visible.
struct CLiveValue
{
    // Shared by all instances, so each test that uses it sets it to 0 first. Assignment leaves it
    // alone, since it neither makes nor ends an object.
    static inline int live = 0;
    int v = 0;
    CLiveValue() { ++live; }
    CLiveValue(const CLiveValue& o) : v(o.v) { ++live; }
    CLiveValue& operator=(const CLiveValue&) = default;
    ~CLiveValue() { --live; }
};

} // namespace

TEST(TreeMap, InsertColoursAndRotation)
{
    CTreeMap<int32_t, int32_t> map;
    auto* one = map.findOrInsert(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(map.root(), one);
    EXPECT_EQ(one->colour, kTreeBlack);
    EXPECT_EQ(map.count(), 1);
    EXPECT_EQ(one->value, 0);

    auto* two = map.findOrInsert(2);
    EXPECT_EQ(two->colour, kTreeRed);
    EXPECT_EQ(one->right, two);
    EXPECT_EQ(map.findOrInsert(1), one);
    EXPECT_EQ(map.count(), 2);

    // 3 arrives red below the red 2, which is not allowed. A left turn around 1 lifts 2 to the
    // root and makes it black, with 1 and 3 as red children.
    auto* three = qrvTreeFindOrInsert(map, 3);
    EXPECT_EQ(map.root(), two);
    EXPECT_EQ(two->colour, kTreeBlack);
    EXPECT_EQ(two->left, one);
    EXPECT_EQ(two->right, three);
    EXPECT_EQ(one->colour, kTreeRed);
    EXPECT_EQ(three->colour, kTreeRed);
    checkTree(map);
}

TEST(TreeMap, RemovingRootRelinksSuccessorNode)
{
    CTreeMap<int32_t, int32_t> map;
    for (int32_t k : {2, 1, 3})
        map.set(k, k * 100);
    auto* one = map.find(1);
    auto* three = map.find(3);
    ASSERT_EQ(map.root()->key, 2);

    CTreeNode<int32_t, int32_t>* oldRoot = map.root();
    // The low-level removal only unlinks: the caller must destroy the node and lower the count
    // itself, as the next two lines do. The successor node 3 moves into the place of 2 as a node,
    // not by copying its key and value, so pointers to it stay valid.
    EXPECT_EQ(qrvTreeRemove(map, oldRoot), three); // unlinked below the successor
    treedetail::destroyNode(oldRoot);
    map.setCount(map.count() - 1);

    EXPECT_EQ(map.root(), three);
    EXPECT_EQ(three->key, 3);
    EXPECT_EQ(three->value, 300);
    EXPECT_EQ(three->left, one);
    EXPECT_EQ(map.find(1), one);
    EXPECT_EQ(map.find(2), nullptr);
    checkTree(map);
}

TEST(TreeMap, RandomOperationsMatchStdMapAndKeepNodesInPlace)
{
    std::mt19937 rng(1234);
    CTreeMap<int32_t, int32_t> map;
    std::map<int32_t, int32_t> reference;
    std::map<int32_t, const void*> addresses;
    std::uniform_int_distribution<int32_t> keyDist(-300, 300);
    std::uniform_int_distribution<int> opDist(0, 9);

    for (int step = 0; step < 20000; ++step)
    {
        const int32_t key = keyDist(rng);
        const int op = opDist(rng);
        // Out of ten operations about five insert, three remove and two only look up, over 601
        // possible keys, so hits, misses and repeated inserts all get exercised.
        if (op < 5)
        {
            auto* node = map.findOrInsert(key);
            ASSERT_NE(node, nullptr);
            // The address is recorded when a key enters and forgotten when it is removed, as a
            // later insert may get another node. In between, no rotation or removal of other keys
            // may move it.
            if (!addresses.count(key)) addresses[key] = node;
            EXPECT_EQ(addresses[key], node);
            node->value = step;
            reference[key] = step;
        }
        else if (op < 8)
        {
            EXPECT_EQ(map.remove(key), reference.erase(key) == 1);
            addresses.erase(key);
        }
        else
        {
            auto* node = map.find(key);
            auto it = reference.find(key);
            ASSERT_EQ(node != nullptr, it != reference.end());
            if (node != nullptr)
            {
                EXPECT_EQ(node->value, it->second);
            }
        }
        // The full check visits the whole tree, so it runs on every 50th step and on the last 99.
        if (step % 50 == 0 || step > 19900) checkTree(map);
        ASSERT_EQ(map.count(), int32_t(reference.size()));
    }
    for (const auto& [key, address] : addresses)
        EXPECT_EQ(map.find(key), address);

    auto it = reference.begin();
    for (const auto& node : map)
    {
        ASSERT_NE(it, reference.end());
        EXPECT_EQ(node.key, it->first);
        EXPECT_EQ(node.value, it->second);
        ++it;
    }
    EXPECT_EQ(it, reference.end());

    // Drain through the low-level removal, always taking the root, to cover two-child relinks.
    while (map.root() != nullptr)
    {
        auto* node = map.root();
        qrvTreeRemove(map, node);
        treedetail::destroyNode(node);
        map.setCount(map.count() - 1);
        checkTree(map);
    }
    EXPECT_EQ(map.count(), 0);
}

TEST(TreeMap, IntegerAndPointerKeysUseNumericOrder)
{
    CTreeMap<int32_t, int> signedMap;
    // The extremes rule out comparing by subtraction: 3 - INT32_MIN does not fit in 32 bits.
    for (int32_t k : {3, INT32_MIN, -5, INT32_MAX, 0})
        signedMap.set(k, 1);
    std::vector<int32_t> signedKeys;
    for (auto* n = signedMap.first(); n != nullptr; n = signedMap.next(n))
        signedKeys.push_back(n->key);
    EXPECT_EQ(signedKeys, (std::vector<int32_t>{INT32_MIN, -5, 0, 3, INT32_MAX}));

    CTreeMap<uint64_t, int> unsignedMap;
    // The two largest keys have the top bit set and would come first if they were compared as
    // signed.
    for (uint64_t k : {UINT64_MAX, uint64_t(1) << 63, uint64_t(7), uint64_t(0)})
        unsignedMap.set(k, 1);
    std::vector<uint64_t> unsignedKeys;
    for (const auto& n : unsignedMap)
        unsignedKeys.push_back(n.key);
    EXPECT_EQ(unsignedKeys, (std::vector<uint64_t>{0, 7, uint64_t(1) << 63, UINT64_MAX}));

    int cells[4] = {};
    CTreeMap<const int*, int> pointerMap;
    for (int i : {2, 0, 3, 1})
        pointerMap.set(&cells[i], i);
    std::vector<int> order;
    for (const auto& n : pointerMap)
        order.push_back(n.value);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pointerMap.find(&cells[3])->value, 3);
}

TEST(TreeMap, CloneIsDeepAndIndependent)
{
    CLiveValue::live = 0;
    {
        CTreeMap<int32_t, CLiveValue> map;
        // 101 is prime, so k * 7 % 101 differs for each k below 100 and makes 100 nodes in mixed
        // order. Key 7 belongs to k = 1, hence the value 1 expected further down.
        for (int32_t k = 0; k < 100; ++k)
            map.findOrInsert(k * 7 % 101)->value.v = k;
        EXPECT_EQ(CLiveValue::live, 100);

        CTreeMap<int32_t, CLiveValue> copy(map);
        EXPECT_EQ(CLiveValue::live, 200);
        EXPECT_EQ(copy.count(), 100);
        checkTree(copy);
        auto a = map.begin();
        for (auto b = copy.begin(); b != copy.end(); ++b, ++a)
        {
            EXPECT_NE(b.node(), a.node());
            EXPECT_EQ(b->key, a->key);
            EXPECT_EQ(b->value.v, a->value.v);
            EXPECT_EQ(b->colour, a->colour);
        }

        copy.find(7)->value.v = -1;
        EXPECT_EQ(map.find(7)->value.v, 1);
        copy.remove(7);
        EXPECT_NE(map.find(7), nullptr);
        EXPECT_EQ(CLiveValue::live, 199);

        // Assignment must destroy the 100 old values and copy 99 new ones: 199 - 100 + 99 = 198.
        map = copy;
        EXPECT_EQ(map.count(), 99);
        EXPECT_EQ(CLiveValue::live, 198);

        // A move that left the source's nodes in place would raise the live count to 297.
        CTreeMap<int32_t, CLiveValue> moved(std::move(map));
        EXPECT_EQ(map.count(), 0);
        EXPECT_EQ(moved.count(), 99);
        EXPECT_EQ(CLiveValue::live, 198);
    }
    EXPECT_EQ(CLiveValue::live, 0);
}

TEST(TreeMap, NestedMapsAreDestroyedWithTheirOwner)
{
    CLiveValue::live = 0;
    {
        CTreeMap<int32_t, CTreeMap<uint64_t, CLiveValue>> outer;
        for (int32_t i = 0; i < 20; ++i)
        {
            auto& inner = outer.findOrInsert(i)->value;
            for (uint64_t j = 0; j <= uint64_t(i); ++j)
                inner.findOrInsert(j)->value.v = i;
        }
        // Inner map i holds i + 1 values, so the total is 1 + 2 + ... + 20 = 210, and a deep copy
        // doubles it.
        EXPECT_EQ(CLiveValue::live, 210);

        auto copy = outer;
        EXPECT_EQ(CLiveValue::live, 420);
        EXPECT_EQ(copy.find(19)->value.count(), 20);

        // Destroys the 20 values of inner map 19; clear then ends the other 190, and only the 210
        // of the copy remain.
        outer.remove(19);
        EXPECT_EQ(CLiveValue::live, 400);
        outer.clear();
        EXPECT_EQ(CLiveValue::live, 210);
    }
    EXPECT_EQ(CLiveValue::live, 0);
}

namespace
{
CString wideString(const char* text)
{
    CString s(text);
    EXPECT_TRUE(qrvStringWiden(s, s.length()));
    return s;
}
} // namespace

TEST(TreeMap, CStringComparisonAgainstStoredKeys)
{
    struct Case
    {
        const char* key;
        bool wide;
        const char* text;
        int sign;
    } cases[] = {
        {"abc", false, "abc", 0}, {"abc", true, "abc", 0},   {"ab", false, "abc", -1},
        {"ab", true, "abc", -1},  {"abc", false, "ab", 1},   {"abc", true, "ab", 1},
        {"abd", true, "abc", 1},  {"", false, "", 0},        {"", true, "a", -1},
        {"a", false, "\xe9", -1}, {"\xe9", true, "\x7f", 1}, // bytes count as unsigned
    };
    for (const auto& c : cases)
    {
        const CString key = c.wide ? wideString(c.key) : CString(c.key);
        const int r = CTreeKeyOrder<CString>::compare(key, c.text);
        // Only the sign of a comparison is defined, so the result is reduced to -1, 0 or 1. As
        // signed bytes, 0xE9 would be -23 and sort before "a" instead of after it.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.key << " " << c.wide << " " << c.text;
    }
}

TEST(TreeMap, StringKeysFoundByCStringAcrossWidths)
{
    CTreeMap<CString, int> map;
    const char* names[] = {"gain", "gain-db", "mix", "\xe9t\xe9", "a", "output-level", "zeta", "band"};
    int i = 0;
    for (const char* name : names)
    {
        // Names at even positions are stored wide, the others narrow, and each gets its position
        // plus one as value. "mix" is third, so it is stored wide with value 3, and the narrow key
        // used after the loop must find that same node.
        const CString key = (i % 2 == 0) ? wideString(name) : CString(name);
        auto* node = qrvStringSetInsert(map, key);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, 0);
        node->value = ++i;
    }
    checkTree(map);
    EXPECT_EQ(qrvStringSetInsert(map, CString("mix"))->value, 3);
    EXPECT_EQ(map.count(), 8);

    i = 0;
    for (const char* name : names)
    {
        auto* node = map.find(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->value, ++i);
        EXPECT_EQ(map.find(CString(name)), node);
    }
    // Near misses: an empty text, prefixes of stored names, and one name that extends "mix".
    for (const char* missing : {"", "gai", "gain-", "mixer", "\xe9t", "zz"})
        EXPECT_EQ(map.find(missing), nullptr) << missing;
    // The cast picks the C string overload; a null text finds nothing.
    EXPECT_EQ(map.find(static_cast<const char*>(nullptr)), nullptr);
}

TEST(TreeMap, StringMapGetInsertsEmptyValueAndNestedMapsAreFreed)
{
    CTreeMap<CString, CString> strings;
    auto* node = qrvStringMapGet(strings, CString("version"));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->value.isEmpty());
    EXPECT_FALSE(node->value.isWide());
    node->value = "a value long enough to live in a pool block";
    EXPECT_EQ(qrvStringMapGet(strings, CString("version")), node);
    EXPECT_EQ(strings.count(), 1);

    // Every level owns heap strings; the leak checker of the sanitizer build sees any left behind.
    CTreeMap<CString, CTreeMap<CString, CString>> outer;
    for (const char* group : {"first group of entries", "second group of entries"})
    {
        auto* inner = qrvStringSetInsert(outer, CString(group));
        ASSERT_NE(inner, nullptr);
        for (const char* key : {"a key that needs a block", "another key that needs a block"})
            ASSERT_TRUE(inner->value.set(CString(key), node->value));
    }
    CTreeMap<CString, CTreeMap<CString, CString>> copy(outer);
    // Frees one group in the original; the copy must still own its strings for that group.
    outer.remove(CString("first group of entries"));
    ASSERT_NE(copy.find("first group of entries"), nullptr);
    EXPECT_EQ(copy.find("first group of entries")->value.find("a key that needs a block")->value,
              node->value);
}

namespace
{
// Walks the map both ways a caller can (iterator and next()) against the reference; a bound on the
// steps turns a link cycle into a failure instead of a hang.
template <class K, class V, class Ref> void expectSameOrder(const CTreeMap<K, V>& map, const Ref& reference)
{
    auto it = reference.begin();
    int32_t steps = 0;
    for (const auto* node = map.first(); node != nullptr; node = CTreeMap<K, V>::next(node))
    {
        // A walk without a cycle visits at most count nodes, so one step more ends it with a
        // failure.
        ASSERT_LE(++steps, map.count()) << "link cycle";
        ASSERT_NE(it, reference.end());
        EXPECT_EQ(CTreeKeyOrder<K>::compare(node->key, it->first), 0);
        EXPECT_EQ(node->value, it->second);
        ++it;
    }
    EXPECT_EQ(it, reference.end());
}
} // namespace

TEST(TreeMap, SmallKeyRangeChurnKeepsLinksAndOrder)
{
    // A narrow key range makes most removals hit inner nodes with two children, near the root.
    for (uint32_t seed : {1u, 7u, 99u, 2024u})
    {
        std::mt19937 rng(seed);
        CTreeMap<int32_t, int32_t> map;
        std::map<int32_t, int32_t> reference;
        std::uniform_int_distribution<int32_t> keyDist(0, 40);
        for (int step = 0; step < 4000; ++step)
        {
            const int32_t key = keyDist(rng);
            if (rng() % 2 == 0)
            {
                ASSERT_TRUE(map.set(key, step));
                reference[key] = step;
            }
            else
            {
                EXPECT_EQ(map.remove(key), reference.erase(key) == 1);
            }
            checkTree(map);
            expectSameOrder(map, reference);
            // A failed ASSERT inside expectSameOrder returns only from that helper, so the test
            // has to stop itself here.
            if (HasFatalFailure()) return;
        }
    }
}

TEST(TreeMap, InsertingWhileWalkingStringKeysEndsAndVisitsInOrder)
{
    // Owners walk their maps while the walk's callbacks insert newly claimed names.
    CTreeMap<CString, int> map;
    std::mt19937 rng(5);
    // Names are "p" and up to five of four letters, which allows 1 + 4 + 16 + 64 + 256 + 1024 =
    // 1365 different ones. Duplicates are common, and the limited supply is why the walk below
    // must end.
    auto name = [&rng](bool wide)
    {
        std::string text = "p";
        for (int i = 0, n = int(rng() % 6); i < n; ++i)
            text.push_back(char('a' + rng() % 4));
        return wide ? wideString(text.c_str()) : CString(text.c_str());
    };
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(map.set(name(i % 2 == 0), i));
    std::map<std::string, int> seen;
    const CTreeNode<CString, int>* last = nullptr;
    int32_t steps = 0;
    for (auto* node = map.first(); node != nullptr; node = CTreeMap<CString, int>::next(node))
    {
        // The count is read again on each step because the body inserts. A new name that sorts
        // after the current node is met later, one that sorts before it is passed over, and the
        // visited keys rise strictly either way.
        ASSERT_LE(++steps, map.count()) << "link cycle";
        if (last != nullptr)
        {
            EXPECT_LT(qrvStringCompare(last->key, node->key), 0);
        }
        last = node;
        EXPECT_EQ(++seen[qrvStringToUtf8(node->key)], 1);
        ASSERT_NE(qrvStringSetInsert(map, name(steps % 3 == 0)), nullptr);
        checkTree(map);
    }
}

namespace
{
// Counts the nodes reachable through child links and checks their parent links. budget limits the
// visits across both sides, so a cycle cannot recurse forever: called with count + 1, it then
// returns count + 1 and fails the comparison.
int linkedNodes(const CTreeNode<CString, int>* node, const CTreeNode<CString, int>* parent, int budget)
{
    if (node == nullptr || budget <= 0) return 0;
    EXPECT_EQ(node->parent, parent);
    const int left = linkedNodes(node->left, node, budget - 1);
    return 1 + left + linkedNodes(node->right, node, budget - 1 - left);
}
} // namespace

TEST(TreeMap, KeysWithZeroCharactersNeverBreakTheLinks)
{
    // Framework strings compare 8-bit texts of unequal length only up to a zero byte, so such keys
    // are not strictly ordered among themselves; the tree may misplace them but keeps its shape.
    std::mt19937 rng(3);
    CTreeMap<CString, int> map;
    for (int step = 0; step < 3000; ++step)
    {
        CString key;
        for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i)
            qrvStringAppendChar(key, rng() % 3 == 0 ? '\0' : char('a' + rng() % 2));
        // The result of a removal is not checked, since a search may miss a stored key when keys
        // lack a strict order.
        if (rng() % 3 != 0)
            ASSERT_NE(qrvStringSetInsert(map, key), nullptr);
        else
            map.remove(key);
        // checkTree would also compare keys and could fail on misplaced ones, so only the links
        // and the number of nodes are tested here.
        ASSERT_EQ(linkedNodes(map.root(), nullptr, map.count() + 1), map.count());
        int32_t walked = 0;
        for (auto* node = map.first(); node != nullptr && walked <= map.count(); node = map.next(node))
            ++walked;
        ASSERT_EQ(walked, map.count());
    }
}

TEST(TreeMap, IntMapGetInsertsOnceAndFindsAgain)
{
    CTreeMap<int32_t, int32_t> map;
    // Points at the value inside the node: a missing key is inserted with 0, and writing through
    // the pointer changes the map itself.
    int32_t* a = qrvIntMapGet(map, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*a, 0);
    *a = 7;
    EXPECT_EQ(qrvIntMapGet(map, 3), a);
    EXPECT_EQ(*qrvIntMapGet(map, 3), 7);
    *qrvIntMapGet(map, -1) = 2;
    EXPECT_EQ(map.count(), 2);
    EXPECT_EQ(map.first()->key, -1);
}
