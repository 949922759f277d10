#include <iterator>
#include <utility>

#include <gtest/gtest.h>

#include "LayoutTestSupport.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

using A = CViewArea;

struct Window : CAreaTree
{
    Window(double w, double h)
    {
        root()->setWidth(w);
        root()->setHeight(h);
    }
};

double x(const CViewArea* a)
{
    return a->var(A::kX);
}
double y(const CViewArea* a)
{
    return a->var(A::kY);
}

} // namespace

TEST(ViewAreaLayout, DockingOrderExample)
{
    Window t(400, 300);
    CViewArea* T = t.add(t.root(), A::kTop, 100, 20);
    CViewArea* L = t.add(t.root(), A::kLeft, 50, 40);
    CViewArea* R = t.add(t.root(), A::kRight, 60, 40);
    CViewArea* B = t.add(t.root(), A::kBottom, 100, 30);
    CViewArea* F = t.add(t.root(), A::kFull, 50, 50);
    t.update();
    EXPECT_TRUE(sameRect(T->totalRect(), {150, 0, 100, 20}));
    EXPECT_TRUE(sameRect(L->totalRect(), {0, 140, 50, 40}));
    EXPECT_TRUE(sameRect(R->totalRect(), {340, 140, 60, 40}));
    EXPECT_TRUE(sameRect(B->totalRect(), {145, 270, 100, 30}));
    EXPECT_TRUE(sameRect(F->totalRect(), {170, 120, 50, 50}));
    EXPECT_EQ(R->var(A::kPw), 400); // its run started with L
    EXPECT_EQ(B->var(A::kPh), 280);
    EXPECT_EQ(F->var(A::kPw), 290);
    EXPECT_EQ(F->var(A::kPh), 250);
    EXPECT_EQ(t.root()->var(A::kInFlowCount), 5);

    // The chain follows a neighbour at once: a wider L moves R's slot, B and F without a new arrange.
    L->setWidth(70);
    EXPECT_EQ(B->var(A::kX), 155);
    EXPECT_EQ(F->var(A::kPw), 270);
    EXPECT_EQ(t.root()->graph()->queue(kQueueArrangeChildren), nullptr);
}

TEST(ViewAreaLayout, RunsAndAlignments)
{
    Window t(300, 100);
    CViewArea* l1 = t.add(t.root(), A::kLeft, -1, 10);
    CViewArea* l2 = t.add(t.root(), A::kLeft, -1, 10);
    CViewArea* l3 = t.add(t.root(), A::kLeft, -1, 10);
    CViewArea* l4 = t.add(t.root(), A::kLeft, 40, 10);
    for (CViewArea* a : {l1, l2, l3})
        a->setWidthRatio(0.25);
    t.update();
    for (CViewArea* a : {l1, l2, l3})
    {
        EXPECT_EQ(a->var(A::kPw), 300);
        EXPECT_EQ(a->var(A::kW), 75);
    }
    EXPECT_EQ(x(l3), 150);
    EXPECT_EQ(l4->var(A::kPw), 75); // a new run: the free width at its turn
    EXPECT_EQ(x(l4), 225);

    // Top, full, top: the full child breaks the run and takes no space.
    Window u(200, 100);
    CViewArea* t1 = u.add(u.root(), A::kTop, 50, 10);
    CViewArea* f = u.add(u.root(), A::kFull, 20, 20);
    CViewArea* t2 = u.add(u.root(), A::kTop, 50, 10);
    CViewArea* in = u.add(u.root(), A::kInline, 10, 10);
    u.root()->setInlineAlignmentV(-1);
    u.update();
    EXPECT_EQ(f->var(A::kPrY), 10);
    EXPECT_EQ(t2->var(A::kPrY), 10);
    EXPECT_EQ(t2->var(A::kPh), 90);
    EXPECT_EQ(y(in), 20);
    EXPECT_EQ(y(t1), 0);

    // Top child of outer width 50 in 200 by its alignment; a right child at the far end.
    struct Case
    {
        int32_t align;
        double x;
    };
    for (const Case c : {Case{-1, 0}, Case{0, 75}, Case{1, 150}})
    {
        Window w(200, 100);
        CViewArea* top = w.add(w.root(), A::kTop, 40, 10);
        top->setOuterBorderLeft(4);
        top->setOuterBorderRight(6);
        top->setAlignmentH(c.align);
        CViewArea* right = w.add(w.root(), A::kRight, 30, 10);
        w.root()->setInnerBorderLeft(10);
        w.root()->setInnerBorderRight(-10);
        w.update();
        EXPECT_EQ(x(top), 10 + c.x + 4) << c.align;
        EXPECT_EQ(x(right), 180);
    }

    // Docked children larger than the space leave a negative free size.
    Window n(100, 100);
    n.add(n.root(), A::kLeft, 150, 10);
    CViewArea* after = n.add(n.root(), A::kFull, 10, 10);
    n.update();
    EXPECT_EQ(after->var(A::kPrW), -50);
}

TEST(ViewAreaLayout, InlineRowsUnderEachAlignment)
{
    struct Case
    {
        int32_t align;
        double x1, x2;
    };
    for (const Case c : {Case{-1, 0, 30}, Case{0, 60, 90}, Case{1, 120, 150}})
    {
        Window t(200, 100);
        t.root()->setInlineAlignmentH(c.align);
        CViewArea* a = t.add(t.root(), A::kInline, 30, 10);
        CViewArea* b = t.add(t.root(), A::kInline, 50, 10);
        t.update();
        EXPECT_EQ(x(a), c.x1) << c.align;
        EXPECT_EQ(x(b), c.x2) << c.align;
        // Vertical flow mirrors it.
        t.root()->setInlineVertical(true);
        t.root()->setInlineAlignmentV(c.align);
        t.root()->setHeight(200);
        a->setHeight(30);
        b->setHeight(50);
        t.update();
        EXPECT_EQ(y(a), c.x1) << c.align;
        EXPECT_EQ(y(b), c.x2) << c.align;
    }

    // Two rows of cross sizes 20 and 30 centred in 100; a short child at the bottom of its row.
    Window t(200, 100);
    t.root()->setInlineAlignmentV(0);
    CViewArea* r1 = t.add(t.root(), A::kInline, 30, 20);
    CViewArea* r2 = t.add(t.root(), A::kInline, 30, 30);
    CViewArea* low = t.add(t.root(), A::kInline, 30, 10);
    r2->setNewInlineRow(true);
    low->setAlignmentV(1);
    t.update();
    EXPECT_EQ(y(r1), 25);
    EXPECT_EQ(y(r2), 45);
    EXPECT_EQ(y(low), 45 + 20);
    EXPECT_EQ(t.root()->inlineRowCount(), 2u);
}

TEST(ViewAreaLayout, RowsSplitByMarksAndHiddenChildren)
{
    Window t(400, 100);
    CViewArea* a = t.add(t.root(), A::kInline, 30, 10);
    CViewArea* top = t.add(t.root(), A::kTop, 10, 5);
    CViewArea* b = t.add(t.root(), A::kInline, 40, 20);
    CViewArea* hidden = t.add(t.root(), A::kInline, 50, 10);
    CViewArea* c = t.add(t.root(), A::kInline, 60, 15);
    hidden->setNewInlineRow(true);
    hidden->setVisible(false);
    t.root()->setInlineAlignmentH(-1);
    t.root()->setInlineAlignmentV(-1);
    t.update();
    ASSERT_EQ(t.root()->inlineRowCount(), 2u);
    EXPECT_EQ(t.root()->inlineRow(0).first, 0);
    EXPECT_EQ(t.root()->inlineRow(0).last, 2);
    EXPECT_EQ(x(b), 30);
    EXPECT_EQ(x(c), 0);
    EXPECT_EQ(y(c), 5 + 20);
    EXPECT_EQ(y(top), 0);
    (void)a;
    // Compact size: the larger fixed row length (70 vs 60); the rows (20 + 15) and the top child stack.
    EXPECT_EQ(t.root()->var(A::kCompactW), 70);
    EXPECT_EQ(t.root()->var(A::kCompactH), 40);
}

TEST(ViewAreaLayout, RowSumsFollowAChildLeavingAndRejoiningTheFixedKinds)
{
    // Right alignment places the row by its whole length; the compact size counts fixed kinds only.
    Window t(200, 100);
    t.root()->setInlineAlignmentH(1);
    CViewArea* a = t.add(t.root(), A::kInline, 30, 10);
    CViewArea* b = t.add(t.root(), A::kInline, 40, 20);
    struct SStep
    {
        void (*change)(CViewArea* b);
        double xA, compactW, compactH;
    };
    const SStep steps[] = {
        {[](CViewArea*) {}, 200 - 70, 70, 20},
        {[](CViewArea* b) { b->setWidthBalanced(); }, 200 - 130, 30, 20}, // 200 / 2 children
        {[](CViewArea* b) { b->setHeightBalanced(); }, 200 - 130, 30, 10},
        {[](CViewArea* b) { b->setWidth(40); }, 200 - 70, 70, 10},
        {[](CViewArea* b) { b->setHeight(20); }, 200 - 70, 70, 20},
    };
    for (const SStep& s : steps)
    {
        s.change(b);
        t.update();
        EXPECT_EQ(x(a), s.xA);
        EXPECT_EQ(t.root()->var(A::kCompactW), s.compactW);
        EXPECT_EQ(t.root()->var(A::kCompactH), s.compactH);
    }
}

TEST(ViewAreaLayout, CompactSizes)
{
    Window t(400, 300);
    CViewArea* empty = t.add(t.root(), A::kTop, 10, 10);
    CViewArea* onlyOverlay = t.add(t.root(), A::kTop, 10, 10);
    t.add(onlyOverlay, A::kOverlay, 50, 50);
    CViewArea* sides = t.add(t.root(), A::kTop, 10, 10);
    CViewArea* bal = t.add(sides, A::kLeft, -1, 10);
    bal->setWidthBalanced();
    CViewArea* fac = t.add(sides, A::kLeft, -1, 10);
    fac->setCompactWidth(40);
    fac->setInnerBorderLeft(2);
    fac->setInnerBorderRight(3);
    fac->setOuterBorderLeft(1);
    fac->setWidthCompactFactor(2);
    CViewArea* oneTop = t.add(t.root(), A::kTop, 10, 10);
    CViewArea* tc = t.add(oneTop, A::kTop, 33, 12);
    tc->setOuterBorderLeft(2);
    t.update();
    EXPECT_EQ(empty->var(A::kCompactW), 0);
    EXPECT_EQ(empty->var(A::kInFlowCount), 0);
    EXPECT_TRUE(t.root()->graph()->value(empty->varIndex(A::kCompactW)).program.empty());
    EXPECT_EQ(onlyOverlay->var(A::kCompactW), 0);
    EXPECT_EQ(onlyOverlay->var(A::kCompactH), 0);
    EXPECT_EQ(sides->var(A::kCompactW), 40 + 2 + 3 + 1); // compact size and inner borders, not the width
    EXPECT_GT(fac->var(A::kW), 46);
    EXPECT_EQ(sides->var(A::kCompactH), 10);
    // The last docked child enters both the sum and the maximum: 35 either way.
    EXPECT_EQ(oneTop->var(A::kCompactW), 35);
    EXPECT_EQ(oneTop->var(A::kCompactH), 12);
}

TEST(ViewAreaLayout, CompactRootOfCompactBlocksWithRows)
{
    // A popup as the keyboards build it: compact blocks side by side, each with rows of fixed keys.
    CAreaTree t;
    t.root()->setWidthCompact();
    t.root()->setHeightCompact();
    for (auto set :
         {&A::setInnerBorderLeft, &A::setInnerBorderTop, &A::setInnerBorderRight, &A::setInnerBorderBottom})
        (t.root()->*set)(6);
    CViewArea* blocks[2];
    std::vector<CViewArea*> keys;
    for (int b = 0; b < 2; ++b)
    {
        blocks[b] = t.add(t.root(), A::kLeft, -1, -1);
        blocks[b]->setWidthCompact();
        blocks[b]->setHeightCompact();
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < 3 - b - row; ++k)
            {
                CViewArea* key = t.add(blocks[b], A::kInline, 26, 24);
                key->setOuterBorderLeft(1);
                key->setOuterBorderRight(1);
                key->setOuterBorderTop(1);
                key->setOuterBorderBottom(1);
                key->setNewInlineRow(k == 0);
                keys.push_back(key);
            }
    }
    blocks[0]->setOuterBorderRight(6);
    // Without a placement a child is in no flow: it adds nothing to its parent's size.
    CViewArea* unplaced = t.add(blocks[1]);
    unplaced->setWidth(500);
    unplaced->setHeight(500);
    t.update();
    EXPECT_EQ(blocks[0]->var(A::kW), 3 * 28);
    EXPECT_EQ(blocks[0]->var(A::kH), 2 * 26);
    EXPECT_EQ(blocks[1]->var(A::kW), 2 * 28);
    EXPECT_EQ(blocks[1]->var(A::kInFlowCount), 3);
    EXPECT_TRUE(sameRect(t.root()->totalRect(), {0, 0, 6 + 84 + 6 + 56 + 6, 6 + 52 + 6}));
    // Rows are centred in their block: the short ones move in by half a key.
    EXPECT_TRUE(sameRect(keys[4]->totalRect(), {6 + 14 + 28 + 1, 6 + 26 + 1, 26, 24}));
    EXPECT_TRUE(sameRect(keys[5]->totalRect(), {6 + 84 + 6 + 1, 6 + 1, 26, 24}));
    EXPECT_TRUE(sameRect(keys[7]->totalRect(), {6 + 84 + 6 + 14 + 1, 6 + 26 + 1, 26, 24}));
}

TEST(ViewAreaLayout, OverlaysMatchAndScrollers)
{
    Window t(300, 200);
    CViewArea* panel = t.add(t.root(), A::kFull, 100, 80, true);
    panel->setInnerBorderLeft(5);
    panel->setInnerBorderTop(7);
    panel->setScrollerWidth(20);
    panel->setScrollerHeight(10);
    panel->setRatioX(0.5);
    panel->setOffsetX(0.25);
    CViewArea* content = t.add(panel, A::kTop, 300, 30);
    CViewArea* ov = t.add(panel, A::kOverlay, 10, 10);
    ov->setAlignmentH(1);
    ov->setOuterBorderLeft(3);
    CViewArea* sh = t.add(panel, A::kScrollerH, 40, 10);
    CViewArea* sv = t.add(panel, A::kScrollerV, 20, 40);
    CViewArea* sp = t.add(panel, A::kScrollerP, 20, 10);
    CViewArea* wo = t.add(content, A::kWindowOverlay, 10, 10);
    CViewArea* m = t.add(t.root(), A::kMatch, -1, -1);
    CViewArea* mNone = t.add(t.root(), A::kMatch, 5, 5);
    m->setMatchArea(panel);
    t.update();
    // The panel sits centred at (100, 60); its content is 160 wide, scrolled by a quarter.
    EXPECT_EQ(x(panel), 100);
    EXPECT_EQ(content->var(A::kPrX), 100 - 0.25 * 160 + 5);
    EXPECT_EQ(content->var(A::kPrW), 160 - 5);
    EXPECT_EQ(x(ov), 100 - 0.25 * 160 + 3); // overlay: top left of the box, no alignment
    EXPECT_EQ(y(ov), 60);
    EXPECT_TRUE(sameRect(sh->totalRect(), {100, 130, 40, 10}));
    EXPECT_EQ(sh->var(A::kPw), 80);
    EXPECT_TRUE(sameRect(sv->totalRect(), {180, 60, 20, 40}));
    EXPECT_EQ(sv->var(A::kPh), 70);
    EXPECT_TRUE(sameRect(sp->totalRect(), {180, 130, 20, 10}));
    EXPECT_EQ(wo->var(A::kPrW), 300);
    EXPECT_EQ(x(m), 100);
    EXPECT_EQ(m->var(A::kW), 100);
    EXPECT_EQ(mNone->var(A::kPrW), 300);
    EXPECT_EQ(mNone->var(A::kW), 5);

    // Scrolling moves the content through the graph, without a new arrange.
    panel->setOffsetX(0);
    EXPECT_EQ(content->var(A::kPrX), 105);
    EXPECT_EQ(t.root()->graph()->queue(kQueueArrangeChildren), nullptr);
}

TEST(ViewAreaLayout, MatchAreaGoneLeavesOnlyThePlacement)
{
    Window t(300, 200);
    CViewArea* m = t.add(t.root(), A::kMatch, 5, 5);
    CViewArea* target = t.add(t.root(), A::kTop, 80, 20);
    m->setMatchArea(target);
    t.update();
    EXPECT_EQ(m->var(A::kW), 80);
    CAreaTree other;
    m->setMatchArea(other.root()); // another window's area is refused
    EXPECT_EQ(m->matchArea(), nullptr);
    m->setMatchArea(target);
    t.areas.erase(t.areas.begin() + t.idOf(target));
    EXPECT_EQ(m->matchArea(), nullptr);
    m->setPlacement(A::kMatch);
    t.update();
    EXPECT_EQ(m->var(A::kPrW), 300);
}

TEST(ViewAreaLayout, HiddenChildLosesItsPlacementProgramsEachTime)
{
    const int vars[] = {A::kX, A::kY, A::kPrX, A::kPrY, A::kPrW, A::kPrH, A::kPw, A::kPh};
    // An inline child's position and size copies read the parent's values in place: no programs,
    // but for a placement size that its own size program reads.
    const struct
    {
        int32_t placement;
        bool balancedWidth;
        int shownPrograms;
    } cases[] = {{A::kTop, false, 8},
                 {A::kInline, false, 2},
                 {A::kInline, true, 3},
                 {A::kOverlay, false, 8},
                 {A::kWindowOverlay, false, 8}};
    for (const auto& [placement, balancedWidth, shownPrograms] : cases)
    {
        Window t(200, 100);
        t.add(t.root(), A::kLeft, 20, 20);
        CViewArea* c = t.add(t.root(), placement, 30, 10);
        if (balancedWidth) c->setWidthBalanced();
        const CViewAreaGraph* g = t.root()->graph();
        auto programs = [&]
        {
            int n = 0;
            for (int v : vars)
                n += g->value(c->varIndex(v)).program.empty() ? 0 : 1;
            return n;
        };
        // Twice: the second hide follows a layout that placed the child again.
        for (int round = 0; round < 2; ++round)
        {
            c->setVisible(true);
            t.update();
            EXPECT_EQ(programs(), shownPrograms) << "placement " << placement << " round " << round;
            double placed[std::size(vars)];
            for (size_t i = 0; i < std::size(vars); ++i)
                placed[i] = c->var(vars[i]);
            c->setVisible(false);
            t.update();
            EXPECT_EQ(programs(), 0) << "placement " << placement << " round " << round;
            // The hidden child keeps the placement it last had.
            for (size_t i = 0; i < std::size(vars); ++i)
                EXPECT_EQ(c->var(vars[i]), placed[i]) << "placement " << placement << " var " << vars[i];
        }
    }
}

// An inline child of fixed sizes reads its placement size in place; a kind that reads it, set after
// the layout, sees the placement at once and follows it, whether or not the kind rearranges the parent.
TEST(ViewAreaLayout, AKindReadingThePlacementSizeFollowsItAfterTheLayout)
{
    const struct
    {
        const char* name;
        int axis;
        void (*set)(CViewArea*);
    } cases[] = {
        {"width balanced", 0, [](CViewArea* a) { a->setWidthBalanced(); }},
        {"width compact factor", 0, [](CViewArea* a) { a->setWidthCompactFactor(1); }},
        {"width full", 0, [](CViewArea* a) { a->setWidthFullSimple(); }},
        {"height ratio", 1, [](CViewArea* a) { a->setHeightRatio(0.5); }},
        {"min width balanced", 0, [](CViewArea* a) { a->setMinWidthBalanced(); }},
        {"min height ratio", 1, [](CViewArea* a) { a->setMinHeightRatio(0.75); }},
        {"max width ratio", 0, [](CViewArea* a) { a->setMaxWidthRatio(0.25); }},
    };
    for (const auto& c : cases)
    {
        const int size = c.axis == 0 ? A::kW : A::kH;
        const int placed = c.axis == 0 ? A::kPw : A::kPh;
        // The same settings made before a first layout.
        auto fresh = [&](double w, double h)
        {
            Window f(w, h);
            CViewArea* a = f.add(f.root(), A::kInline, 120, 80);
            c.set(a);
            f.update();
            return std::make_pair(a->var(size), a->var(placed));
        };
        Window t(200, 100);
        CViewArea* a = t.add(t.root(), A::kInline, 120, 80);
        t.update();
        c.set(a);
        EXPECT_EQ(std::make_pair(a->var(size), a->var(placed)), fresh(200, 100)) << c.name;
        t.root()->setWidth(300);
        t.root()->setHeight(150);
        t.update();
        EXPECT_EQ(std::make_pair(a->var(size), a->var(placed)), fresh(300, 150)) << c.name;
    }
}

// The expressions that a pass's children share are values of the parent: the children follow them
// when the parent moves without a new pass, and each pass gives back those of the pass before.
TEST(ViewAreaLayout, SharedExpressionsFollowTheParentAndAreGivenBack)
{
    Window t(400, 200);
    CViewArea* side = t.add(t.root(), A::kLeft, 50, 10);
    CViewArea* group = t.add(t.root(), A::kLeft, 200, 100);
    group->setInnerBorderLeft(5);
    group->setInnerBorderTop(3);
    group->setInlineAlignmentV(-1);
    std::vector<CViewArea*> leaves;
    for (int i = 0; i < 6; ++i)
        leaves.push_back(t.add(group, A::kInline, 20, 10));
    leaves[3]->setNewInlineRow(true);
    CViewArea* over = t.add(group, A::kOverlay, 10, 10);
    CViewAreaGraph* g = t.root()->graph();
    auto probe = [g]
    {
        const int32_t v = g->allocValue(nullptr);
        g->freeValue(v);
        return v;
    };
    int32_t first = -1;
    for (int round = 0; round < 6; ++round)
    {
        const int32_t align = round / 2 % 2 == 0 ? -1 : 1;
        if (round % 2 == 0) group->setInlineAlignmentH(align); // a new pass every other round
        side->setWidth(50 + 10 * round);
        t.update();
        const double gx = 50 + 10 * round, gy = 50;
        const double left = gx + 5 + (align < 0 ? 0 : 195 - 60);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(x(leaves[size_t(i)]), left + 20 * (i % 3)) << "round " << round << " leaf " << i;
            EXPECT_EQ(y(leaves[size_t(i)]), gy + 3 + 10 * (i / 3)) << "round " << round << " leaf " << i;
        }
        EXPECT_EQ(x(over), gx) << round;
        EXPECT_EQ(y(over), gy) << round;
        if (round == 0) first = probe();
        EXPECT_EQ(probe(), first) << round;
    }
}

// The parents of one arrange batch build their content space in turn in the same programs: a
// scrolled panel with docked children (which narrow the space child by child) and a panel of inline
// rows must each land as they do alone, whichever of them is arranged first.
TEST(ViewAreaLayout, ParentsArrangedInOneBatchEachBuildTheirOwnContentSpace)
{
    struct SPanels
    {
        std::vector<CViewArea*> scrolled, rows; // the panel first, then its children
    };
    auto addScrolled = [](Window& t, SPanels& p)
    {
        CViewArea* s = t.add(t.root(), A::kOverlay, 200, 100, true);
        s->setInnerBorderLeft(5);
        s->setInnerBorderTop(7);
        s->setScrollerWidth(20);
        s->setRatioX(0.5);
        s->setOffsetX(0.25);
        p.scrolled = {s, t.add(s, A::kTop, 300, 30), t.add(s, A::kLeft, 40, 20), t.add(s, A::kFull, 50, 10),
                      t.add(s, A::kOverlay, 10, 10)};
    };
    auto addRows = [](Window& t, SPanels& p)
    {
        CViewArea* r = t.add(t.root(), A::kOverlay, 150, 80);
        r->setInnerBorderLeft(4);
        r->setInnerBorderTop(6);
        r->setInlineAlignmentH(-1);
        r->setInlineAlignmentV(-1);
        p.rows = {r};
        for (int i = 0; i < 5; ++i)
            p.rows.push_back(t.add(r, A::kInline, 20 + 10 * i, 10 + 5 * i));
        p.rows[4]->setNewInlineRow(true);
        p.rows.push_back(t.add(r, A::kOverlay, 10, 10));
    };
    auto rects = [](const std::vector<CViewArea*>& areas)
    {
        std::vector<SViewAreaRect> r;
        for (const CViewArea* a : areas)
            r.push_back(a->totalRect());
        return r;
    };
    auto same = [](const std::vector<SViewAreaRect>& a, const std::vector<SViewAreaRect>& b)
    {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameRect(a[i], b[i])) return false;
        return true;
    };
    Window scrolledAlone(400, 300), rowsAlone(400, 300);
    SPanels alone;
    addScrolled(scrolledAlone, alone);
    addRows(rowsAlone, alone);
    scrolledAlone.update();
    rowsAlone.update();
    // The inline rows, placed by hand: from the content corner (4, 6), each child centred across its
    // row, the second row below the first's 20.
    const std::vector<SViewAreaRect> rowsByHand = {{0, 0, 150, 80}, {4, 11, 20, 10}, {24, 9, 30, 15},
                                                   {54, 6, 40, 20}, {4, 29, 50, 25}, {54, 26, 60, 30},
                                                   {0, 0, 10, 10}};
    EXPECT_TRUE(same(rects(alone.rows), rowsByHand));
    for (bool scrolledFirst : {true, false})
    {
        Window t(400, 300);
        SPanels p;
        if (scrolledFirst) addScrolled(t, p);
        addRows(t, p);
        if (!scrolledFirst) addScrolled(t, p);
        t.update();
        EXPECT_TRUE(same(rects(p.scrolled), rects(alone.scrolled))) << "scrolled first " << scrolledFirst;
        EXPECT_TRUE(same(rects(p.rows), rects(alone.rows))) << "scrolled first " << scrolledFirst;
    }
}
