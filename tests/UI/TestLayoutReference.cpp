/*
 * Checks the layout engine of CViewArea against CReferenceLayout, a second computation of the same
 * layout. Both start from one list of SRefNode settings: EngineTree turns it into live areas, and
 * expectMatches compares total and clip rectangles index by index, so areas and nodes must stay in
 * the same order. The tests cover random trees, fixed examples, repeated scale switches on one
 * tree, and edits made to a living tree. For edits, each change goes into both the node and the
 * area, because the node list is what a fresh tree and the reference are built from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "LayoutExamples.h"
#include "LayoutReference.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

// A tree of areas built from settings, with plain owners.
struct EngineTree
{
    // Holds the areas in creation order and owns them; the raw pointers in areas, indexed like the
    // nodes, borrow from here.
    std::vector<std::unique_ptr<CViewArea>> owned;
    std::vector<CViewArea*> areas;

    explicit EngineTree(const std::vector<SRefNode>& t)
    {
        buildAreas(t, areas,
                   [this](CViewArea* parent, bool scrollable)
                   {
                       owned.push_back(std::make_unique<CViewArea>(nullptr, parent, scrollable));
                       return owned.back().get();
                   });
    }
    // An area receives its parent when constructed, so parents come earlier in the list. Popping
    // from the back destroys children before their parents, an order that the vector's own
    // destructor does not promise.
    ~EngineTree()
    {
        while (!owned.empty())
            owned.pop_back();
    }
    void update(double scale)
    {
        // The scale is set on the root alone, and one update from there has to bring the whole
        // tree up to date. A failed ASSERT leaves this helper but not the calling test.
        areas[0]->setWindowScale(scale, scale);
        CError* e = areas[0]->update();
        ASSERT_EQ(e, nullptr) << qrvStringToUtf8(qrvErrorText(e));
    }
};

bool near(double a, double b)
{
    // The tolerance is absolute near zero and relative for large values: 1e-9 around 0, about 2e-6
    // when both values are near 1000.
    return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a) + std::fabs(b));
}

bool nearRect(const SViewAreaRect& a, const SViewAreaRect& b)
{
    return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height);
}

std::string text(const SViewAreaRect& r)
{
    return qrvStringToUtf8(qrvRectToText(r));
}

// Every area's rectangles against the reference; hidden areas only have an empty total.
void expectMatches(const EngineTree& e, const std::vector<SRefResult>& ref, const char* what)
{
    for (size_t i = 0; i < ref.size(); ++i)
    {
        const CViewArea* a = e.areas[i];
        if (!ref[i].shown)
        {
            // The clip of a hidden area is not compared, since the reference defines just its
            // empty total.
            EXPECT_TRUE(nearRect(a->totalRect(), {})) << what << " hidden area " << i;
            continue;
        }
        EXPECT_TRUE(nearRect(a->totalRect(), ref[i].total))
            << what << " area " << i << " total " << text(a->totalRect()) << " expected "
            << text(ref[i].total);
        EXPECT_TRUE(nearRect(a->clipRect(), ref[i].clip))
            << what << " area " << i << " clip " << text(a->clipRect()) << " expected " << text(ref[i].clip);
    }
}

} // namespace

TEST(LayoutReference, RandomTreesMatchThePlainLayout)
{
    for (uint32_t seed = 1; seed <= 100; ++seed)
        for (double scale : {1.0, 1.5, 2.0})
        {
            const std::vector<SRefNode> t = makeRandomTree(seed);
            // A new tree for each scale keeps one scale's layout from influencing the next.
            EngineTree e(t);
            e.update(scale);
            const CReferenceLayout ref(t, scale, scale);
            const std::string what = "seed " + std::to_string(seed) + " scale " + std::to_string(scale);
            expectMatches(e, ref.result, what.c_str());
            // The helpers use EXPECT, which does not stop the test, so this check ends it at the
            // first tree that differs and keeps the output short.
            if (::testing::Test::HasFailure()) return;
        }
}

TEST(LayoutReference, IncrementalEqualsFresh)
{
    for (uint32_t seed = 100; seed < 200; ++seed)
    {
        std::vector<SRefNode> t = makeRandomTree(seed);
        EngineTree e(t);
        e.update(1);
        // The edits are seeded like the tree, so a reported seed and round can be replayed
        // exactly.
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        double scale = 1;
        for (int round = 0; round < 4; ++round)
        {
            for (int change = 0; change < 6; ++change)
            {
                // Index 0 is skipped, so the root is never edited. The tree needs at least two
                // nodes, because pick takes a remainder by its argument.
                const int i = 1 + pick(int(t.size()) - 1);
                SRefNode& d = t[size_t(i)];
                CViewArea* a = e.areas[size_t(i)];
                switch (pick(8))
                {
                case 0:
                    if (d.kind[0] == 5 && d.placement != CViewArea::kMatch)
                    {
                        d.kindValue[0] = 5 + pick(120);
                        // The node keeps the unscaled width, 5 to 124, while the area is given the
                        // scaled one: 60 at scale 2 is stored as 60 and set as 120.
                        a->setWidth(d.kindValue[0] * scale);
                    }
                    break;
                case 1:
                    d.ob[1] = pick(6);
                    a->setOuterBorderLeft(d.ob[1] * scale);
                    break;
                case 2:
                    d.ib[3] = pick(6);
                    // Unlike the width and the outer border, the inner border is handed over
                    // unscaled.
                    a->setInnerBorderTop(d.ib[3]);
                    break;
                case 3:
                    d.align[0] = pick(3) - 1;
                    a->setAlignmentH(d.align[0]);
                    break;
                case 4:
                    d.visible = !d.visible;
                    a->setVisible(d.visible);
                    break;
                case 5:
                    d.newInlineRow = !d.newInlineRow;
                    a->setNewInlineRow(d.newInlineRow);
                    break;
                case 6:
                    if (d.scrollable)
                    {
                        // Offsets are 0, 0.25, 0.5 or 0.75 and are passed without scaling.
                        d.off[1] = pick(4) * 0.25;
                        a->setOffsetY(d.off[1]);
                    }
                    break;
                default:
                    d.inlineAlign[1] = pick(3) - 1;
                    a->setInlineAlignmentV(d.inlineAlign[1]);
                    break;
                }
            }
            // The scale may flip after the edits, so sizes set under the old scale must still come
            // out right under the new one.
            if (pick(3) == 0) scale = scale == 1 ? 2 : 1;
            e.update(scale);
            // A tree built from the edited nodes has no layout history; a difference from it means
            // the living tree kept something stale.
            EngineTree fresh(t);
            fresh.update(scale);
            for (size_t i = 0; i < t.size(); ++i)
            {
                EXPECT_TRUE(nearRect(e.areas[i]->totalRect(), fresh.areas[i]->totalRect()))
                    << "seed " << seed << " round " << round << " area " << i << " total "
                    << text(e.areas[i]->totalRect()) << " fresh " << text(fresh.areas[i]->totalRect());
                if (e.areas[i]->isShown())
                {
                    EXPECT_TRUE(nearRect(e.areas[i]->clipRect(), fresh.areas[i]->clipRect()))
                        << "seed " << seed << " round " << round << " area " << i << " clip";
                }
            }
            expectMatches(e, CReferenceLayout(t, scale, scale).result, "incremental");
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(LayoutReference, ExamplesMatchThePlainLayout)
{
    for (const SLayoutExample& x : layoutExamples())
        for (double scale : {1.0, 1.5, 2.0})
        {
            EngineTree e(x.nodes);
            e.update(scale);
            expectMatches(e, CReferenceLayout(x.nodes, scale, scale).result, x.name.c_str());
        }
}

// The window scale switched back and forth: later switches reuse the propagation order of the
// earlier ones.
TEST(LayoutReference, ScaleSwitchedBackAndForth)
{
    for (uint32_t seed = 200; seed < 240; ++seed)
    {
        const std::vector<SRefNode> t = makeRandomTree(seed);
        EngineTree e(t);
        // Even seeds switch between 1 and 2, odd seeds between 1 and 1.5, which also brings in
        // fractional sizes.
        const double other = seed % 2 == 0 ? 2.0 : 1.5;
        for (double scale : {1.0, other, 1.0, other, 1.0, other})
        {
            e.update(scale);
            const std::string what = "seed " + std::to_string(seed) + " scale " + std::to_string(scale);
            expectMatches(e, CReferenceLayout(t, scale, scale).result, what.c_str());
            if (::testing::Test::HasFailure()) return;
        }
    }
}
