#include <gtest/gtest.h>

#include <algorithm>

#include "Core/CLog.h"
#include "LayoutTestSupport.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

using A = CViewArea;

// An area of placement 0 is placed by nobody: tests put it where they want.
CViewArea* placeAt(CAreaTree& t, CViewArea* parent, double x, double y, double w, double h,
                   bool scrollable = false)
{
    CViewArea* a = t.add(parent, scrollable);
    CViewAreaGraph* g = a->graph();
    g->setConstant(a->varIndex(A::kX), x);
    g->setConstant(a->varIndex(A::kY), y);
    g->setConstant(a->varIndex(A::kW), w);
    g->setConstant(a->varIndex(A::kH), h);
    return a;
}

struct Big : CAreaTree
{
    Big()
    {
        root()->setWidth(1000);
        root()->setHeight(1000);
    }
};

} // namespace

TEST(ViewAreaUpdate, NothingQueuedNothingReported)
{
    Big t;
    t.update();
    t.log.updates.clear();
    t.update();
    EXPECT_TRUE(t.log.updates.empty());
}

TEST(ViewAreaUpdate, ChangeTestForceFlagAndHiddenAreas)
{
    Big t;
    CViewArea* a = placeAt(t, t.root(), 10, 20, 30, 40);
    t.update();
    ASSERT_EQ(t.log.updates.size(), 2u);
    EXPECT_TRUE(sameRect(a->clipRect(), {10, 20, 30, 40}));
    EXPECT_EQ(t.root()->graph()->queuedAreas(kQueueViewAreaUpdate), (std::vector<CViewArea*>{t.root(), a}));
    delete t.root()->graph()->detachQueue(kQueueViewAreaUpdate);

    // Queued for arrange but nothing moved: not reported, not queued for redraw.
    t.log.updates.clear();
    t.root()->graph()->queueArrange(a);
    t.update();
    EXPECT_TRUE(t.log.updates.empty());
    a->setUnclipLevel(0);
    t.update();
    EXPECT_EQ(t.log.updates.size(), 1u);
    EXPECT_FALSE(a->forceRectUpdate());
    EXPECT_EQ(t.root()->graph()->queuedAreas(kQueueViewAreaUpdate), std::vector<CViewArea*>{a});
    delete t.root()->graph()->detachQueue(kQueueViewAreaUpdate);

    // Hidden: two zero rectangles each time, total cleared, clip kept, no redraw request.
    t.log.updates.clear();
    a->setVisible(false);
    t.root()->graph()->queueArrange(a);
    t.update();
    ASSERT_EQ(t.log.updates.size(), 1u);
    EXPECT_TRUE(sameRect(t.log.updates[0].total, {}));
    EXPECT_TRUE(sameRect(t.log.updates[0].clip, {}));
    EXPECT_TRUE(sameRect(a->totalRect(), {}));
    EXPECT_TRUE(sameRect(a->clipRect(), {10, 20, 30, 40}));
    EXPECT_EQ(t.root()->graph()->queue(kQueueViewAreaUpdate), nullptr);
    t.root()->graph()->queueArrange(a);
    t.update();
    EXPECT_EQ(t.log.updates.size(), 2u);
}

TEST(ViewAreaUpdate, ScrollAndSpreadRectangles)
{
    Big t;
    CViewArea* s = placeAt(t, t.root(), 10, 10, 100, 100, true);
    s->setScrollerWidth(20);
    s->setScrollerHeight(10);
    s->setRatioX(0.5);
    s->setRatioY(0.25);
    s->setOffsetX(0.5);
    s->setOffsetY(0.25);
    CViewArea* inner = placeAt(t, s, 0, 0, 500, 500);
    CViewArea* bar = placeAt(t, s, 90, 10, 20, 90);
    bar->setPlacement(A::kScrollerV);
    t.update();
    EXPECT_TRUE(sameRect(s->clipRect(), {10, 10, 80, 90}));
    EXPECT_TRUE(sameRect(s->totalRect(), {-70, -80, 160, 360}));
    // The bar's placement comes from the layout; put it back where the example has it.
    t.root()->graph()->setConstant(bar->varIndex(A::kX), 90);
    t.root()->graph()->setConstant(bar->varIndex(A::kY), 10);
    t.update();
    EXPECT_TRUE(sameRect(inner->clipRect(), {10, 10, 80, 90}));
    EXPECT_TRUE(sameRect(bar->clipRect(), {90, 10, 20, 90}));

    // Spread set at scale 1 doubles at scale 2; an empty rectangle gets none.
    CAreaTree u;
    u.root()->setWidth(1000);
    u.root()->setHeight(1000);
    CViewArea* a = placeAt(u, u.root(), 30, 35, 100, 50);
    CViewArea* e = placeAt(u, u.root(), 30, 35, 0, 50);
    for (CViewArea* x : {a, e})
    {
        x->setSpreadLeft(2);
        x->setSpreadTop(3);
        x->setSpreadRight(4);
        x->setSpreadBottom(5);
    }
    u.root()->setWindowScale(2, 1);
    for (CViewArea* x : {a, e})
        for (int v : {A::kX, A::kY, A::kW, A::kH})
            u.root()->graph()->setConstant(x->varIndex(v),
                                           std::vector<double>{30, 35, x == a ? 100. : 0., 50}[v]);
    u.update();
    EXPECT_TRUE(sameRect(a->totalRect(), {26, 29, 112, 66}));
    EXPECT_TRUE(sameRect(e->totalRect(), {30, 35, 0, 50}));
    EXPECT_TRUE(sameRect(e->clipRect(), {30, 35, 0, 50}));
}

TEST(ViewAreaUpdate, ClippingByLevels)
{
    Big t;
    CViewArea* p = placeAt(t, t.root(), 100, 100, 50, 50);
    p->setInnerBorderLeft(5);
    CViewArea* c = placeAt(t, p, 90, 120, 100, 10);
    CViewArea* ov = placeAt(t, p, 90, 120, 100, 10);
    ov->setPlacement(A::kOverlay);
    CViewArea* free1 = placeAt(t, p, 90, 120, 100, 10);
    free1->setUnclipLevel(1);
    CViewArea* win = placeAt(t, p, -10, 120, 2000, 10);
    win->setUnclipLevel(-2);
    CViewArea* away = placeAt(t, p, 300, 300, 10, 10);
    t.update();
    EXPECT_TRUE(sameRect(c->clipRect(), {105, 120, 45, 10}));
    EXPECT_TRUE(sameRect(free1->clipRect(), {90, 120, 100, 10}));
    EXPECT_TRUE(sameRect(win->clipRect(), {0, 120, 1000, 10}));
    EXPECT_TRUE(sameRect(away->clipRect(), {300, 300, 0, 0})); // no overlap keeps x and y
    // The overlay's placement put it back at the parent's corner: it may cover the inner border.
    EXPECT_EQ(ov->clipRect().x, 100);
}

TEST(ViewAreaUpdate, AreaWaitingBehindAMovedAncestorReclipsItsDescendants)
{
    // The middle area waits in the same batch as the root and keeps its rectangles; its child skips
    // it when clipping, so only the root's move reaches that child.
    Big t;
    CViewArea* mid = placeAt(t, t.root(), 0, 0, 100, 100);
    CViewArea* wide = placeAt(t, mid, 50, 0, 2000, 10);
    wide->setUnclipLevel(1);
    t.update();
    EXPECT_TRUE(sameRect(wide->clipRect(), {50, 0, 950, 10}));

    t.root()->setWidth(500);
    t.root()->graph()->queueArrange(mid);
    t.log.updates.clear();
    t.update();
    EXPECT_TRUE(sameRect(mid->clipRect(), {0, 0, 100, 100}));
    EXPECT_TRUE(sameRect(wide->clipRect(), {50, 0, 450, 10}));
}

TEST(ViewAreaUpdate, ParentFirstAndCompactPasses)
{
    Big t;
    CViewArea* p = placeAt(t, t.root(), 0, 0, 100, 100);
    CViewArea* c = placeAt(t, p, 50, 50, 100, 100);
    t.update();
    t.log.updates.clear();
    // The child waits before its parent in the batch: the parent is brought up to date first.
    t.root()->graph()->setConstant(c->varIndex(A::kX), 40);
    t.root()->graph()->setConstant(p->varIndex(A::kW), 60);
    t.update();
    ASSERT_EQ(t.log.updates.size(), 2u);
    EXPECT_EQ(t.log.updates[0].id, t.idOf(p));
    EXPECT_EQ(t.log.updates[1].id, t.idOf(c));
    EXPECT_TRUE(sameRect(c->clipRect(), {40, 50, 20, 50}));

    // A compact-size request measures, and the size change is laid out in the same update.
    CViewArea* text = t.add(t.root(), A::kTop, -1, 10);
    text->setWidthCompact();
    t.handler(text)->measure = true;
    t.handler(text)->growBy = 77;
    t.update();
    t.log.compactCalls.clear();
    t.root()->graph()->queueCompactSizeUpdate(text);
    t.update();
    EXPECT_EQ(t.log.compactCalls, std::vector<int>{t.idOf(text)});
    EXPECT_EQ(text->totalRect().width, 77);
}

TEST(ViewAreaUpdate, FailingOwnerStopsTheUpdateAndLeavesTheRestQueued)
{
    auto t = std::make_unique<Big>();
    t->update();
    CViewArea* a = placeAt(*t, t->root(), 0, 0, 10, 10);
    CViewArea* b = placeAt(*t, t->root(), 0, 0, 20, 10);
    CViewArea* c = placeAt(*t, t->root(), 0, 0, 30, 10);
    t->handler(a)->failUpdate = true;
    t->log.updates.clear();
    CError* e = t->root()->update();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(qrvStringToUtf8(*e->lines[0]), "owner x failed");
    EXPECT_EQ(qrvStringToUtf8(*e->lines[e->lines.count() - 1]).rfind("UI/CViewArea", 0), 0u);
    qrvFreeError(e);
    // Only the failing owner was asked; the others wait on the arrange queue, linked to nothing.
    for (const SRecordedUpdate& u : t->log.updates)
        EXPECT_EQ(u.id, t->idOf(a));
    EXPECT_FALSE(b->waitsInBatch(kQueueArrange));
    std::vector<CViewArea*> waiting = t->root()->graph()->queuedAreas(kQueueArrange);
    EXPECT_NE(std::find(waiting.begin(), waiting.end(), b), waiting.end());
    EXPECT_NE(std::find(waiting.begin(), waiting.end(), c), waiting.end());

    t->handler(a)->failUpdate = false;
    t->update();
    EXPECT_EQ(c->totalRect().width, 30);

    // A failure again, then the areas go away before any further update: nothing refers to freed memory.
    t->root()->graph()->setConstant(b->varIndex(A::kW), 21);
    t->root()->graph()->setConstant(c->varIndex(A::kW), 31);
    t->root()->graph()->setConstant(a->varIndex(A::kW), 11);
    t->handler(b)->failUpdate = true;
    qrvFreeError(t->root()->update());
    t.reset();

    // A failing measurement leaves the rest of its batch on the compact-size queue.
    Big u;
    CViewArea* m1 = u.add(u.root());
    CViewArea* m2 = u.add(u.root());
    u.update();
    u.handler(m2)->failCompact = true;
    u.root()->graph()->queueCompactSizeUpdate(m1);
    u.root()->graph()->queueCompactSizeUpdate(m2);
    qrvFreeError(u.root()->update());
    EXPECT_EQ(u.root()->graph()->queuedAreas(kQueueCompactSize), std::vector<CViewArea*>{m1});
}

TEST(ViewAreaUpdate, EndlessMeasurementStopsAtThePassCap)
{
    Big t;
    CViewArea* text = t.add(t.root(), A::kTop, -1, 10);
    text->setWidthCompact();
    t.update();
    t.handler(text)->measure = true;
    t.handler(text)->growBy = 1;
    t.handler(text)->requeue = true;
    t.root()->graph()->queueCompactSizeUpdate(text);
    CConsoleWindow console;
    qrvConsole = &console;
    CError* e = t.root()->update();
    qrvConsole = nullptr;
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(console.lineCount(), 1);
    EXPECT_EQ(qrvStringToUtf8(console.line(0)),
              "Layout update stopped after 64 passes; the remaining work stays queued");
    EXPECT_EQ(int(t.log.compactCalls.size()), CViewArea::kMaxUpdatePasses);
    EXPECT_EQ(t.root()->graph()->queuedAreas(kQueueCompactSize), std::vector<CViewArea*>{text});
    t.handler(text)->requeue = false;
    t.update();
}
