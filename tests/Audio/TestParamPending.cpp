// Pending audio-side changes: how later changes fold into earlier ones, and list order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/SParamPendingList.h"

namespace
{

using namespace qrv;

// The pointer serves only as an identity and must never be dereferenced. Parameter 2 becomes
// address 128, and describe() divides by 64 to get the number back.
CAudioParam* fakeParam(uintptr_t n)
{
    return reinterpret_cast<CAudioParam*>(n * 64);
}

// The field order matters because the tests fill this by position: {0, {1, 2}, false, 2, 2} is
// group 2 with two values to an element, thus a single element.
struct Change
{
    uint32_t first;
    std::vector<double> values;
    bool truncate = false;
    uint32_t group = 2;
    int32_t elementSize = 1;
    uint32_t dataType = kParamDataFloat;
};

// The span points into c.values, so the Change must outlive every use of it. A temporary passed
// within one call is fine, since it lives until the end of the full expression.
CAudioParamValueSpan spanOf(const Change& c)
{
    CAudioParamValueSpan s;
    s.group = c.group;
    s.firstElement = c.first;
    // The span counts elements, not values: four values at element size 2 make two elements.
    s.elementCount = int32_t(c.values.size()) / c.elementSize;
    s.truncate = c.truncate ? 1 : 0;
    s.elementSize = c.elementSize;
    s.dataType = c.dataType;
    s.values = c.values.empty() ? nullptr : c.values.data();
    return s;
}

// Callers pass temporaries and read the node later, so init() has to copy the values. The caller
// must delete the node or hand it to a list.
SParamPendingChange* nodeOf(CAudioParam* param, const Change& c)
{
    auto* node = qrvNew<SParamPendingChange>();
    EXPECT_TRUE(node->init(param, spanOf(c)));
    return node;
}

std::vector<double> valuesOf(const SParamPendingChange& node)
{
    // valueCount counts single numbers, so it is elementCount times the element size.
    return std::vector<double>(node.span.values, node.span.values + node.valueCount);
}

// The last three fields describe the node after the attempt. Where merges is false they repeat the
// earlier change, since a refused merge must leave the node as it was.
struct MergeCase
{
    const char* name;
    Change earlier;
    Change later;
    bool merges;
    uint32_t first;
    std::vector<double> values;
    bool truncate;
};

TEST(ParamPending, MergeTable)
{
    // A node holds one unbroken run of elements, so changes that touch or overlap merge and those
    // with a gap do not. In the overlapping case the earlier change covers elements 2 to 4 and the
    // later one 1 and 2, so 20 gives way to 2 and the result is 1, 2, 30, 40. A truncating change
    // also cuts off everything after its own end and passes the flag on, even when it has no
    // values.
    const MergeCase cases[] = {
        {"later before, touching", {2, {20, 30}}, {0, {1, 2}}, true, 0, {1, 2, 20, 30}, false},
        {"later before, overlapping", {2, {20, 30, 40}}, {1, {1, 2}}, true, 1, {1, 2, 30, 40}, false},
        {"later covers", {2, {20, 30}}, {1, {1, 2, 3, 4}}, true, 1, {1, 2, 3, 4}, false},
        {"later before with a gap", {3, {30}}, {0, {1}}, false, 3, {30}, false},
        {"later after with a gap", {0, {1, 2}}, {5, {5, 6}}, false, 0, {1, 2}, false},
        {"later after, touching", {0, {1, 2}}, {2, {3}}, true, 0, {1, 2, 3}, false},
        {"later inside", {0, {1, 2, 3, 4}}, {1, {9}}, true, 0, {1, 9, 3, 4}, false},
        {"later inside, truncating", {0, {1, 2, 3, 4}}, {1, {9}, true}, true, 0, {1, 9}, true},
        {"later before, truncating", {2, {20, 30}}, {0, {1}, true}, true, 0, {1}, true},
        {"later runs past the end", {0, {1, 2}}, {1, {8, 9, 10}}, true, 0, {1, 8, 9, 10}, false},
        {"empty truncating at 0", {0, {1, 2, 3}}, {0, {}, true}, true, 0, {}, true},
        {"element sizes differ", {0, {1, 2}}, {0, {1, 2}, false, 2, 2}, false, 0, {1, 2}, false},
        {"data types differ", {0, {1}}, {0, {1}, false, 2, 1, kParamDataRaw}, false, 0, {1}, false},
    };
    for (const MergeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SParamPendingChange* node = nodeOf(fakeParam(1), c.earlier);
        const CAudioParamValueSpan later = spanOf(c.later);
        EXPECT_EQ(node->merge(later), c.merges);
        EXPECT_EQ(node->span.firstElement, c.first);
        // Comparing with the number of values is right because every earlier change in the table
        // has element size 1.
        EXPECT_EQ(node->span.elementCount, int32_t(c.values.size()));
        EXPECT_EQ(valuesOf(*node), c.values);
        EXPECT_EQ(node->span.truncate != 0, c.truncate);
        qrvDelete(node);
    }
}

// The earlier change holds element 1 as (10, 11) and element 2 as (20, 21). The later one covers
// elements 0 and 1, so only (20, 21) survives behind its four values.
TEST(ParamPending, MergeOfElementsWiderThanOneValue)
{
    SParamPendingChange* node = nodeOf(fakeParam(1), {1, {10, 11, 20, 21}, false, 2, 2});
    ASSERT_TRUE(node->merge(spanOf({0, {1, 2, 3, 4}, false, 2, 2})));
    EXPECT_EQ(node->span.firstElement, 0u);
    EXPECT_EQ(valuesOf(*node), (std::vector<double>{1, 2, 3, 4, 20, 21}));
    qrvDelete(node);
}

// Eight values meet twelve that start at element 4. Elements 4 to 7 are replaced and 0 to 3 have
// to survive the move to larger storage, giving 16 values in all.
TEST(ParamPending, GrowingPastTheInlineBufferKeepsValues)
{
    SParamPendingChange* node = nodeOf(fakeParam(1), {0, {0, 1, 2, 3, 4, 5, 6, 7}});
    std::vector<double> later(12);
    for (size_t i = 0; i < later.size(); ++i)
        later[i] = double(100 + i);
    ASSERT_TRUE(node->merge(spanOf({4, later})));
    std::vector<double> expected{0, 1, 2, 3};
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(valuesOf(*node), expected);
    qrvDelete(node);
}

// String values: the node keeps copies of the items in its own pool, and items it no longer uses go.
TEST(ParamPending, StringItemsAreCopiedAndDroppedWithTheirElements)
{
    CAudioParamData source;
    const double a = source.addString(CString("a"));
    const double b = source.addString(CString("b"));
    const double c = source.addString(CString("c"));
    Change earlier{0, {a, b}, false, 2, 1, kParamDataString};
    CAudioParamValueSpan s1 = spanOf(earlier);
    // String values are ids into a pool, so the span must say which pool they belong to.
    s1.data = &source;
    auto* node = qrvNew<SParamPendingChange>();
    ASSERT_TRUE(node->init(fakeParam(1), s1));
    EXPECT_NE(node->span.data, &source);

    Change later{1, {c}, true, 2, 1, kParamDataString};
    CAudioParamValueSpan s2 = spanOf(later);
    s2.data = &source;
    // The truncating change puts "c" at element 1, where "b" was. Nothing refers to "b" any more,
    // so the node's pool drops to two items while the source keeps its three.
    ASSERT_TRUE(node->merge(s2));
    ASSERT_EQ(node->span.elementCount, 2);
    // Ids are resolved through the node's own pool; those handed out by source need not mean the
    // same item there.
    EXPECT_EQ(node->span.data->getStringItem(qrvParamValueToId(node->span.values[0])), "a");
    EXPECT_EQ(node->span.data->getStringItem(qrvParamValueToId(node->span.values[1])), "c");
    EXPECT_EQ(node->span.data->getCount(), 2);
    EXPECT_EQ(source.getCount(), 3);
    qrvDelete(node);
}

// Each line reads parameter:group@first element, then the values. "1:2@0 3 4" is parameter 1,
// group 2, with 3 and 4 from element 0 on.
std::vector<std::string> describe(const SParamPendingList& list)
{
    std::vector<std::string> out;
    for (const SParamPendingChange* n = list.head; n != nullptr; n = n->next)
    {
        std::string line = std::to_string(reinterpret_cast<uintptr_t>(n->param) / 64) + ":" +
                           std::to_string(n->span.group) + "@" + std::to_string(n->span.firstElement);
        for (int32_t i = 0; i < n->valueCount; ++i)
            line += " " + std::to_string(int(n->span.values[i]));
        out.push_back(line);
    }
    return out;
}

TEST(ParamPending, TryMergeTakesTheLastNodeOfTheGroupUnlessAWholeContentChangeFollows)
{
    SParamPendingList list;
    list.appendNode(nodeOf(fakeParam(1), {0, {1}}));
    list.appendNode(nodeOf(fakeParam(2), {0, {5}}));
    // The node of parameter 2 lies in between but does not block the merge, as it concerns another
    // parameter.
    EXPECT_TRUE(list.tryMerge(fakeParam(1), spanOf({0, {2}})));
    EXPECT_FALSE(list.tryMerge(fakeParam(1), spanOf({0, {3}, false, kParamAllGroups})));
    EXPECT_FALSE(list.tryMerge(fakeParam(1), spanOf({0, {3}, false, 3})));
    list.appendNode(nodeOf(fakeParam(1), {0, {7}, false, kParamAllGroups}));
    // Merging 4 into the older node of group 2 would place it before the whole-content change,
    // which would then override it. A refusal adds nothing to the list, so the caller has to
    // append the change itself.
    EXPECT_FALSE(list.tryMerge(fakeParam(1), spanOf({0, {4}})));
    EXPECT_EQ(describe(list), (std::vector<std::string>{"1:2@0 2", "2:2@0 5", "1:9999@0 7"}));
}

TEST(ParamPending, AppendMergedFoldsWhereTheMapWouldAndKeepsOrder)
{
    SParamPendingList list;
    list.appendNode(nodeOf(fakeParam(1), {0, {1}}));
    SParamPendingList batch;
    batch.appendNode(nodeOf(fakeParam(1), {0, {2}}));                         // merges into the first
    batch.appendNode(nodeOf(fakeParam(2), {0, {5}}));                         // new
    batch.appendNode(nodeOf(fakeParam(1), {0, {8}, false, kParamAllGroups})); // new, hides group 2
    batch.appendNode(nodeOf(fakeParam(1), {0, {3}}));                         // new: after the whole change
    batch.appendNode(nodeOf(fakeParam(1), {1, {4}}));                         // merges into the one before
    batch.appendNode(nodeOf(fakeParam(2), {3, {6}}));                         // gap: new
    // Two of the six batch nodes fold into earlier ones, so the list grows from one node to five.
    // The batch ends up empty in either case.
    list.appendMerged(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(describe(list),
              (std::vector<std::string>{"1:2@0 2", "2:2@0 5", "1:9999@0 8", "1:2@0 3 4", "2:2@3 6"}));

    SParamPendingList plain;
    plain.appendNode(nodeOf(fakeParam(1), {0, {9}}));
    // append() does not try to merge. The value 9 would fit the existing run at element 0 of group
    // 2, yet it stays a separate sixth node.
    list.append(plain);
    EXPECT_EQ(list.count(), 6);
    EXPECT_TRUE(plain.empty());
}

} // namespace

namespace
{

/// Group 0 of a storage as (count, values of elements 0 .. 11 by the reading rule).
std::vector<double> contentOf(const CAudioParamStorage& storage)
{
    std::vector<double> out{double(storage.getElementCount(0))};
    // The random changes below start at element 6 at most and hold up to four values, so they end
    // by element 9. Reading twelve elements therefore also covers what is returned past the stored
    // content.
    for (uint32_t e = 0; e < 12; ++e)
        out.push_back(storage.getValue(0, e));
    return out;
}

// Applies two random changes to a storage one after the other, then their merged node to an equal
// storage, and expects the same content from both.
TEST(ParamPending, MergedNodeActsLikeBothChangesInOrder)
{
    // The fixed seed makes every run repeat the same rounds, so a reported round number can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        return (seed >> 8) % range;
    };
    int merged = 0;
    for (int round = 0; round < 3000; ++round)
    {
        CAudioParamStorage start;
        // Each source of values has its own range: -1 for the defaults, 100 to 199 for the initial
        // content, from 1000 for the first change and from 2000 for the second. A mismatch thus
        // shows where the wrong value came from.
        const std::vector<double> defaults{-1.0};
        CAudioParamValueSpan whole;
        whole.group = kParamAllGroups;
        whole.elementCount = 1;
        whole.truncate = 1;
        whole.values = defaults.data();
        start.setValues(whole);
        std::vector<double> initial(next(6));
        for (double& v : initial)
            v = 100 + next(100);
        Change base{0, initial, true, 0};
        start.setValues(spanOf(base));

        auto randomChange = [&](double offset)
        {
            // Braced initialisers are evaluated from left to right, so the start element is drawn
            // before the truncate flag and the sequence stays the same everywhere.
            Change c{next(7), {}, next(3) == 0, 0};
            c.values.resize(next(5));
            for (double& v : c.values)
                v = offset + next(100);
            return c;
        };
        const Change p = randomChange(1000);
        const Change s = randomChange(2000);

        CAudioParamStorage sequential;
        sequential.setValues(whole);
        sequential.setValues(spanOf(base));
        sequential.setValues(spanOf(p));
        sequential.setValues(spanOf(s));

        SParamPendingChange* node = nodeOf(fakeParam(1), p);
        if (node->merge(spanOf(s)))
        {
            ++merged;
            // start still holds only the defaults and the initial content, so the merged node acts
            // here in place of both changes.
            start.setValues(node->span);
            ASSERT_EQ(contentOf(start), contentOf(sequential)) << "round " << round;
        }
        qrvDelete(node);
    }
    // Refused merges are skipped above, so this makes sure that the comparison really ran in more
    // than a third of the rounds.
    EXPECT_GT(merged, 1000);
}

} // namespace
