/*
 * Builds small trees of layout areas and checks what their setters leave behind in the shared
 * graph. A size setter writes a program of words into a graph value, so results are checked both
 * as numbers through var() and as raw words through words(). Changes also put areas on the graph's
 * queues. Building a tree queues areas too, so the tests that check a queue drain it first. Log
 * output is caught by pointing the global qrvConsole at a local window for the length of one call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Core/CLog.h"
#include "LayoutTestSupport.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

// Returns the areas queued in list `which` and empties that list. The areas are copied out first
// because detachQueue hands the queue to the caller, which deletes it here; the areas themselves
// stay in their tree.
std::vector<CViewArea*> drain(CViewAreaGraph* g, int which)
{
    std::vector<CViewArea*> r = g->queuedAreas(which);
    delete g->detachQueue(which);
    return r;
}

// Looks up the graph value behind one variable of an area and copies its program words, so they
// can be compared with a plain vector. An empty result means the variable holds a plain number
// that follows no other value.
std::vector<uint32_t> words(const CViewArea* a, int var)
{
    const CViewAreaProgramView p = a->graph()->value(a->varIndex(var)).program;
    return std::vector<uint32_t>(p.begin(), p.end());
}

} // namespace

TEST(ViewArea, RootAndChildDefaults)
{
    CAreaTree t;
    CViewArea* r = t.root();
    EXPECT_EQ(r->placement(), CViewArea::kFull);
    EXPECT_EQ(r->varCount(), 25);
    EXPECT_EQ(r->var(CViewArea::kMaxW), 999999);
    EXPECT_EQ(r->var(CViewArea::kMaxH), 999999);
    EXPECT_EQ(r->maxWidthKind(), CViewArea::kSizeFixed);
    EXPECT_EQ(r->windowScale(), 1.0);
    EXPECT_EQ(r->pixelScale(), 1.0);
    EXPECT_EQ(r->root(), r);

    // Discards what creating the root queued, so the check at the end sees only what the three add
    // calls cause.
    drain(r->graph(), kQueueArrangeChildren);
    CViewArea* a = t.add(r);
    t.add(r);
    CViewArea* s = t.add(a, true);
    // A scrollable area carries six variables more than the 25 of a plain one, the ratios among
    // them.
    EXPECT_EQ(s->varCount(), 31);
    EXPECT_EQ(s->var(CViewArea::kRatioX), 1.0);
    EXPECT_EQ(s->root(), r);
    // Adding a child queues its parent. The root gained two children but is listed once, and it
    // comes before a, which was queued later by its own child.
    EXPECT_EQ(drain(r->graph(), kQueueArrangeChildren), (std::vector<CViewArea*>{r, a}));
}

TEST(ViewArea, SettersFollowTheWindowScale)
{
    CAreaTree t;
    CViewArea* a = t.add(t.root());
    a->setOuterBorderLeft(3);
    a->setInnerBorderTop(3);
    a->setInnerBorderBottom(-2);
    a->setWidth(50);
    // Negative borders are kept, unlike negative sizes, which other tests show being raised to 0.
    EXPECT_EQ(a->var(CViewArea::kIbB), -2);
    // Nothing is set again after this call: the programs multiply by the window scale, so 3
    // becomes 6, 50 becomes 100 and even the default maximum of 999999 doubles.
    t.root()->setWindowScale(2, 2);
    EXPECT_EQ(a->var(CViewArea::kObL), 6);
    EXPECT_EQ(a->var(CViewArea::kIbT), 6);
    EXPECT_EQ(a->var(CViewArea::kMaxW), 1999998);
    EXPECT_EQ(a->var(CViewArea::kW), 100);
    // Values given in window pixels are taken at the scale in force.
    a->setOuterBorderRight(3);
    // Unlike the left border, set to 3 at scale 1 and now 6, this one was set at scale 2. It is
    // held as 1.5 unscaled, which gives 3 here.
    EXPECT_EQ(a->var(CViewArea::kObR), 3);
    t.root()->setWindowScale(1, 1);
    EXPECT_EQ(a->var(CViewArea::kObR), 2); // 1.5 rounds up
    // Not finite and zero values become the plain constant 0.
    a->setOuterBorderTop(NAN);
    EXPECT_EQ(a->var(CViewArea::kObT), 0);
    // With no program there is no link to the window scale, so a later scale change cannot turn
    // the NAN input into a stored value.
    EXPECT_TRUE(words(a, CViewArea::kObT).empty());
}

TEST(ViewArea, SettingsAndQueues)
{
    CAreaTree t;
    CViewArea* r = t.root();
    CViewArea* a = t.add(r);
    CViewArea* b = t.add(a);
    CViewAreaGraph* g = r->graph();
    drain(g, kQueueArrangeChildren);

    a->setCompactWidth(-5);
    // Negative compact sizes are raised to 0. Setting one axis by hand ends automatic sizing for
    // that axis alone.
    EXPECT_EQ(a->var(CViewArea::kCompactW), 0);
    EXPECT_FALSE(a->autoCompactWidth());
    EXPECT_TRUE(a->autoCompactHeight());

    a->setAlignmentH(0);
    // 0 is already the alignment in force, and setting an equal value must not cause a new
    // arrangement.
    EXPECT_TRUE(drain(g, kQueueArrangeChildren).empty());
    a->setAlignmentH(1);
    // An area's own alignment matters to the parent that places it, so r is queued. The inline
    // alignment below concerns the area's own children and queues a itself.
    EXPECT_EQ(drain(g, kQueueArrangeChildren), std::vector<CViewArea*>{r});
    a->setInlineAlignmentH(0);
    EXPECT_EQ(drain(g, kQueueArrangeChildren), std::vector<CViewArea*>{a});

    CConsoleWindow console;
    qrvConsole = &console;
    b->setPlacement(CViewArea::kScrollerV);
    // Reset before the ASSERT, which leaves the test on failure and would otherwise keep the
    // global pointing at a destroyed window.
    qrvConsole = nullptr;
    ASSERT_EQ(console.lineCount(), 1);
    EXPECT_EQ(qrvStringToUtf8(console.line(0)),
              "Invalid placement 11, parent view does not support scrolling");
    // The refused placement leaves b inline, yet b still counts as a scroller bar.
    EXPECT_EQ(b->placement(), CViewArea::kInline);
    EXPECT_TRUE(b->isScrollerBar());

    CViewArea* c = t.add(r);
    c->setPlacement(CViewArea::kFull);
    // Full placement turns off automatic compact sizing for the width only.
    EXPECT_FALSE(c->autoCompactWidth());
    EXPECT_TRUE(c->autoCompactHeight());

    // Offsets, ratios and scrollers only exist in scrollable areas.
    CViewArea* s = t.add(r, true);
    // a is not scrollable and has no such variables, so this call and the next must do nothing.
    a->setRatioX(0.5);
    a->setScrollerWidth(10);
    s->setMinRatioX(0.5);
    s->setRatioX(0.00001);
    // The requested 0.00001 is raised to the minimum ratio of 0.5. The minimum itself is held
    // between 0.0001 and 1, as the next checks show with -1 and 2.
    EXPECT_EQ(s->var(CViewArea::kRatioX), 0.5);
    s->setMinRatioX(2);
    EXPECT_EQ(s->minRatioX(), 1);
    s->setMinRatioY(-1);
    EXPECT_EQ(s->minRatioY(), 0.0001);
}

TEST(ViewArea, HidingAndShowingASubtree)
{
    CAreaTree t;
    CViewArea* r = t.root();
    CViewArea* a = t.add(r);
    CViewArea* b = t.add(a);
    CViewArea* c = t.add(b);
    CViewArea* d = t.add(a);
    d->setVisible(false);
    CViewAreaGraph* g = r->graph();
    drain(g, kQueueArrangeChildren);

    a->setVisible(false);
    EXPECT_FALSE(a->isShown());
    EXPECT_FALSE(b->isShown());
    EXPECT_FALSE(c->isShown());
    // Hiding runs from the deepest area up: hiding c queues b, hiding b queues a, hiding a queues
    // r. d was hidden already and adds nothing.
    EXPECT_EQ(drain(g, kQueueArrangeChildren), (std::vector<CViewArea*>{b, a, r}));
    a->setVisible(true);
    EXPECT_TRUE(c->isShown());
    // d keeps its own hidden setting when its parent is shown again, while b and c return with a.
    EXPECT_FALSE(d->isShown());
    r->setVisible(false);
    // The root cannot be hidden.
    EXPECT_TRUE(r->isShown());
    drain(g, kQueueArrangeChildren);
}

TEST(ViewArea, DebugInfoPrintsBordersTopRightBottomLeft)
{
    CAreaTree t;
    CViewArea* a = t.add(t.root());
    a->setInnerBorderTop(1);
    a->setInnerBorderRight(2);
    a->setInnerBorderBottom(3);
    a->setInnerBorderLeft(4);
    a->setOuterBorderTop(5);
    a->setOuterBorderRight(6);
    a->setOuterBorderBottom(7);
    a->setOuterBorderLeft(8);
    a->setCompactHeight(12);
    CConsoleWindow console;
    qrvConsole = &console;
    a->printDebugInfo(CString("  "));
    qrvConsole = nullptr;
    ASSERT_EQ(console.lineCount(), 5);
    // The height was set by hand, so its AUTO flag is 0 while the width's stays 1.
    EXPECT_EQ(qrvStringToUtf8(console.line(0)), "  * COMPACT-SIZE: 0.0 12.0 (AUTO 1 0)");
    EXPECT_EQ(qrvStringToUtf8(console.line(2)), "  * INNER-BORDER: 1.0 2.0 3.0 4.0");
    EXPECT_EQ(qrvStringToUtf8(console.line(3)), "  * OUTER-BORDER: 5.0 6.0 7.0 8.0");
    EXPECT_EQ(qrvStringToUtf8(console.line(4)), "  * PLACEMENT: 0.0 0.0 0.0 0.0 | 0.0 0.0");

    SViewAreaRect r{10, 20, 100, 50};
    a->setOpaqueBorder(true, 1, 2, 3, 4);
    t.root()->setWindowScale(2, 1);
    a->applyOpaqueBorder(r);
    // The border values are left, top, right, bottom, each doubled by the window scale. x is 10 +
    // 2, y is 20 + 4, the width loses 2 + 6 and the height loses 4 + 8.
    EXPECT_TRUE(sameRect(r, {12, 24, 92, 38}));
}

// Compares the exact words each size setter writes. The words form a stack program: 0 pushes a
// pooled constant and 13 a graph value, each followed by an index; 1 divides, 2 divides unless the
// divisor is 0, 5 takes the larger, 8 clamps, 9 subtracts, 10 multiplies, 11 adds and 12 rounds.
TEST(ViewAreaSize, ProgramsMatchTheirWords)
{
    CAreaTree t;
    CViewArea* r = t.root();
    CViewArea* par = t.add(r);
    CViewArea* a = t.add(par);
    CViewArea* s = t.add(par, true);
    CViewAreaGraph* g = r->graph();
    auto v = [](const CViewArea* x, int i) { return uint32_t(x->varIndex(i)); };
    // Adds the constant to the pool or finds it there. The table is built before any setter runs,
    // so the setters must arrive at these same indices.
    auto k = [g](double c) { return g->findOrAddConstant(c); };
    const uint32_t ws = uint32_t(r->windowScaleIndex()), ps = uint32_t(r->pixelScaleIndex());
    using A = CViewArea;
    struct Case
    {
        const char* name;
        CViewArea* area;
        std::function<void()> set;
        int var;
        std::vector<uint32_t> expected;
    };
    // Some inputs change the program's shape: a factor of 1 drops the multiplication, a ratio of
    // 1.5 is capped at 1 and a negative maximum ratio becomes 0. Fixed and compact sizes end by
    // dividing by the pixel scale, rounding and multiplying back. Balanced minimums on the root
    // and fixed minimums of 0 or less give no program at all.
    const Case cases[] = {
        {"balanced",
         a,
         [&] { a->setWidthBalanced(); },
         A::kW,
         {13, v(a, 23), 13, v(par, 12), 13, v(a, 23), 2, 13, v(a, 9), 9, 13, v(a, 10), 9, 13, v(a, 15), 13,
          v(a, 17), 8, 12}},
        {"balanced root",
         r,
         [&] { r->setWidthBalanced(); },
         A::kW,
         {0, k(0), 13, v(r, 15), 13, v(r, 17), 8, 12}},
        {"compact", a, [&] { a->setWidthCompact(); }, A::kW, {13, v(a, 13), 13, v(a, 5),  11, 13, v(a, 6), 11,
                                                              13, v(a, 15), 13, v(a, 17), 8,  13, ps,      1,
                                                              12, 13,       ps, 10,       12}},
        {"compact scrollable",
         s,
         [&] { s->setWidthCompact(); },
         A::kW,
         {13,       v(s, 13), 13,       v(s, 5), 11, 13, v(s, 6), 11, 13, v(s, 29), 11, 13,
          v(s, 15), 13,       v(s, 17), 8,       13, ps, 1,       12, 13, ps,       10, 12}},
        {"compact factor",
         a,
         [&] { a->setWidthCompactFactor(0.5); },
         A::kW,
         {13, v(par, 13), 13,     v(a, 23), 13, v(a, 9),  9,  13,       v(a, 10), 9,
          5,  0,          k(0.5), 10,       13, v(a, 15), 13, v(a, 17), 8,        12}},
        {"compact factor 1",
         a,
         [&] { a->setWidthCompactFactor(1); },
         A::kW,
         {13, v(par, 13), 13, v(a, 23), 13, v(a, 9), 9, 13, v(a, 10), 9, 5, 13, v(a, 15), 13, v(a, 17), 8,
          12}},
        {"full-simple scrollable",
         s,
         [&] { s->setWidthFullSimple(); },
         A::kW,
         {13, v(s, 23), 13, v(s, 9), 9, 13, v(s, 10), 9, 13, v(s, 29), 11, 13, v(s, 15), 13, v(s, 17), 8,
          12}},
        {"fixed",
         a,
         [&] { a->setWidth(120); },
         A::kW,
         {0, k(120), 13, ws, 10, 13, v(a, 15), 13, v(a, 17), 8, 13, ps, 1, 12, 13, ps, 10, 12}},
        {"ratio",
         a,
         [&] { a->setWidthRatio(1.5); },
         A::kW,
         {13, v(a, 23), 0, k(1), 10, 13, v(a, 9), 9, 13, v(a, 10), 9, 13, v(a, 15), 13, v(a, 17), 8, 12}},
        {"height balanced",
         a,
         [&] { a->setHeightBalanced(); },
         A::kH,
         {13, v(a, 24), 13, v(par, 12), 13, v(a, 24), 2, 13, v(a, 11), 9, 13, v(a, 8), 9, 13, v(a, 16), 13,
          v(a, 18), 8, 12}},
        {"height compact factor",
         a,
         [&] { a->setHeightCompactFactor(0.25); },
         A::kH,
         {13, v(par, 14), 13,      v(a, 24), 13, v(a, 11), 9,  13,       v(a, 8), 9,
          5,  0,          k(0.25), 10,       13, v(a, 16), 13, v(a, 18), 8,       12}},
        {"height compact scrollable",
         s,
         [&] { s->setHeightCompact(); },
         A::kH,
         {13,       v(s, 14), 13,       v(s, 7), 11, 13, v(s, 4), 11, 13, v(s, 30), 11, 13,
          v(s, 16), 13,       v(s, 18), 8,       13, ps, 1,       12, 13, ps,       10, 12}},
        {"min balanced",
         a,
         [&] { a->setMinWidthBalanced(); },
         A::kMinW,
         {13, v(a, 23), 13, v(par, 12), 13, v(a, 23), 2, 13, v(a, 9), 9, 13, v(a, 10), 9}},
        {"min balanced root", r, [&] { r->setMinWidthBalanced(); }, A::kMinW, {}},
        {"min compact",
         a,
         [&] { a->setMinHeightCompact(); },
         A::kMinH,
         {13, v(a, 14), 13, v(a, 7), 11, 13, v(a, 4), 11}},
        {"min fixed", a, [&] { a->setMinWidth(30); }, A::kMinW, {0, k(30), 13, ws, 10, 12}},
        {"min fixed zero", a, [&] { a->setMinWidth(-4); }, A::kMinW, {}},
        {"min ratio",
         a,
         [&] { a->setMinHeightRatio(0.5); },
         A::kMinH,
         {13, v(a, 24), 0, k(0.5), 10, 13, v(a, 11), 9, 13, v(a, 8), 9}},
        {"max fixed", a, [&] { a->setMaxWidth(300); }, A::kMaxW, {0, k(300), 13, ws, 10, 12}},
        {"max ratio",
         a,
         [&] { a->setMaxWidthRatio(-1); },
         A::kMaxW,
         {13, v(a, 23), 0, k(0), 10, 13, v(a, 9), 9, 13, v(a, 10), 9}},
    };
    for (const Case& c : cases)
    {
        // The cases share one tree and overwrite each other's variables, so the words must be read
        // right after each setter. The kinds checked after the loop are those of the last setter
        // to touch each variable.
        c.set();
        EXPECT_EQ(words(c.area, c.var), c.expected) << c.name;
    }
    EXPECT_EQ(a->maxWidthKind(), CViewArea::kSizeRatio);
    EXPECT_EQ(a->minHeightKind(), CViewArea::kSizeRatio);
    EXPECT_EQ(a->heightKind(), CViewArea::kSizeCompactFactor);
}

TEST(ViewAreaSize, Values)
{
    CAreaTree t;
    CViewArea* r = t.root();
    CViewArea* par = t.add(r);
    CViewArea* a = t.add(par);
    using A = CViewArea;
    // Balanced: the placement width shared by the parent's in-flow children.
    r->graph()->setConstant(par->varIndex(A::kInFlowCount), 4);
    // Writing the placement width straight into the graph stands in for an arrangement pass.
    r->graph()->setConstant(a->varIndex(A::kPw), 400);
    a->setOuterBorderLeft(3);
    a->setWidthBalanced();
    // 400 shared by 4 children is 100, less the left border of 3. With a count of 0 below, the
    // division is skipped and 400 - 3 remains.
    EXPECT_EQ(a->var(A::kW), 97);
    r->graph()->setConstant(par->varIndex(A::kInFlowCount), 0);
    EXPECT_EQ(a->var(A::kW), 397);
    a->setOuterBorderLeft(0);
    // With minimum 50 and maximum 40 the maximum wins.
    a->setMinWidth(50);
    a->setMaxWidth(40);
    // The inputs reach the clamp from both sides: a width of 10 is raised to 50 and then cut to
    // 40, while a ratio of 0.3 gives 120 and is cut directly.
    for (auto set :
         std::initializer_list<std::function<void()>>{
             [&] { a->setWidthBalanced(); }, [&] { a->setWidthCompact(); }, [&] { a->setWidthFullSimple(); },
             [&] { a->setWidth(10); }, [&] { a->setWidthRatio(0.3); }, [&] { a->setWidthCompactFactor(2); }})
    {
        set();
        EXPECT_EQ(a->var(A::kW), 40);
    }
    a->setMaxWidth(-1);
    EXPECT_EQ(a->var(A::kMaxW), 0);
    a->setMaxWidth(1000);
    // A negative fixed width still passes the clamp.
    a->setWidth(-20);
    EXPECT_EQ(a->var(A::kW), 50);
    a->setMinWidth(0);
    a->setWidth(101);
    r->setWindowScale(1, 2);
    // At pixel scale 2, 101 / 2 is 50.5, which rounds to 51 and gives 102. The pixel scale stays
    // at 2 for the rest of the test.
    EXPECT_EQ(a->var(A::kW), 102);
    // Compact with factor: the larger of the parent's compact width and the free placement width.
    par->setCompactWidth(300);
    a->setWidthCompactFactor(0.5);
    // The larger of 300 and 400 is halved. Raising the parent's compact width to 500 then makes it
    // the larger one.
    EXPECT_EQ(a->var(A::kW), 200);
    par->setCompactWidth(500);
    EXPECT_EQ(a->var(A::kW), 250);
    // The root counts its missing parent compact width as 0.
    r->graph()->setConstant(r->varIndex(A::kPw), 60);
    r->setWidthCompactFactor(0.5);
    EXPECT_EQ(r->var(A::kW), 30);
    r->setWidthBalanced();
    EXPECT_EQ(r->var(A::kW), 0);
    r->setMinWidth(25);           // odd at pixel scale 2
    EXPECT_EQ(r->var(A::kW), 25); // balanced without a parent: the minimum, not rounded to the pixel scale
    r->setMinWidthBalanced();
    // On the root this setter leaves an empty program, which keeps the value already held.
    EXPECT_EQ(r->var(A::kMinW), 25);
    // The root's fixed size also lands in its clip rectangle.
    r->setWidth(640);
    r->setHeight(480);
    EXPECT_EQ(r->clipRect().width, 640);
    EXPECT_EQ(r->clipRect().height, 480);
}
