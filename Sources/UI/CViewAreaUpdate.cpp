// The layout update: drains the graph's queues in passes, recomputes rectangles, clips them by the
// ancestors and reports them to the owners.
#include <cmath>

#include "Core/CLog.h"
#include "UI/CViewArea.h"

namespace qrv
{

namespace
{

// Inline: the clip of every area runs these once or twice per ancestor.
[[gnu::always_inline]] inline bool isEmpty(const SViewAreaRect& r)
{
    return r.width < 0.00001 || r.height < 0.00001;
}

// std::fmax and std::fmin without the library calls, which cost more than the rest of a clip: a NaN
// operand gives the other one, and equal operands give the second.
[[gnu::always_inline]] inline double maxOf(double a, double b)
{
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return a > b ? a : b;
}

[[gnu::always_inline]] inline double minOf(double a, double b)
{
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return a < b ? a : b;
}

[[gnu::always_inline]] inline void intersect(SViewAreaRect& r, const SViewAreaRect& q)
{
    if (isEmpty(r)) return;
    const double left = maxOf(r.x, q.x);
    const double top = maxOf(r.y, q.y);
    const double width = minOf(r.x + r.width, q.x + q.width) - left;
    const double height = minOf(r.y + r.height, q.y + q.height) - top;
    if (!(width > 0) || !(height > 0))
    {
        r.width = 0;
        r.height = 0;
        return;
    }
    r = {left, top, width, height};
}

[[gnu::always_inline]] inline void applySpread(SViewAreaRect& r, const double* s, double scale)
{
    if (isEmpty(r)) return;
    // Most areas have no spread: at a finite scale each side would round to +0 and leave the
    // rectangle as it is.
    if (s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0 && std::isfinite(scale)) return;
    const double left = roundHalfAway(s[1] * scale);
    const double top = roundHalfAway(s[3] * scale);
    const double right = roundHalfAway(s[2] * scale);
    const double bottom = roundHalfAway(s[0] * scale);
    r.x -= left;
    r.y -= top;
    r.width += left + right;
    r.height += top + bottom;
}

const CString kSource("UI/CViewArea");

// One context line per level an owner's failure passes through.
#define QRV_AREA_PASS(e) qrvMakeError((e), kSource, __LINE__, qrvEmptyString, qrvEmptyString)

} // namespace

void CViewArea::takeFromBatch(int which)
{
    SViewAreaQueue* batch = m_batch[which];
    if (batch == nullptr) return;
    batch->areas[m_batchPos[which]] = nullptr;
    --batch->live;
    m_batch[which] = nullptr;
}

void CViewArea::requeueBatch(CViewAreaGraph* graph, SViewAreaQueue* batch, int which)
{
    // Areas that did not have their turn go back on their queue, so setters and the next update still
    // reach them and nothing points to the released batch.
    for (uint32_t i = batch->head; i < batch->areas.size(); ++i)
    {
        CViewArea* a = batch->areas[i];
        if (a == nullptr) continue;
        a->m_batch[which] = nullptr;
        batch->areas[i] = nullptr;
        if (which == kQueueArrange)
            graph->queueArrange(a);
        else if (which == kQueueCompactSize)
            graph->queueCompactSizeUpdate(a);
        else
            graph->queueArrangeChildren(a);
    }
    delete batch;
}

CError* CViewArea::update()
{
    for (int pass = 0; pass < kMaxUpdatePasses; ++pass)
    {
        bool again = false;
        if (CError* e = updatePass(again)) return QRV_AREA_PASS(e);
        if (!again) return nullptr;
    }
    qrvLogf("Layout update stopped after %i passes; the remaining work stays queued", kMaxUpdatePasses);
    return nullptr;
}

CError* CViewArea::updatePass(bool& again)
{
    CViewAreaGraph* g = m_graph;
    again = false;
    if (SViewAreaQueue* batch = g->detachQueue(kQueueArrangeChildren))
    {
        for (uint32_t i = 0; i < batch->areas.size(); ++i)
            if (CViewArea* a = batch->areas[i])
            {
                a->m_batch[kQueueArrangeChildren] = batch;
                a->m_batchPos[kQueueArrangeChildren] = i;
            }
        // The children's programs of all these areas are built first and then run once, inputs
        // first: run one by one, a value would be recomputed for each program set above it.
        g->beginDeferral();
        CViewAreaProgram content[4];
        while (!batch->areas.empty())
        {
            CViewArea* a = batch->areas.back();
            batch->areas.pop_back();
            if (a == nullptr) continue;
            a->m_batch[kQueueArrangeChildren] = nullptr;
            --batch->live;
            a->arrangeChildren(content);
        }
        delete batch;
        g->endDeferral();
    }

    if (SViewAreaQueue* batch = g->detachQueue(kQueueArrange))
    {
        for (uint32_t i = 0; i < batch->areas.size(); ++i)
            if (CViewArea* a = batch->areas[i])
            {
                a->m_batch[kQueueArrange] = batch;
                a->m_batchPos[kQueueArrange] = i;
            }
        while (batch->live > 0)
        {
            while (batch->areas[batch->head] == nullptr)
                ++batch->head;
            if (CError* e = updateRects(batch->areas[batch->head]))
            {
                requeueBatch(g, batch, kQueueArrange);
                return QRV_AREA_PASS(e);
            }
        }
        delete batch;
        if (g->queue(kQueueArrange) != nullptr && g->queue(kQueueArrange)->live > 0)
        {
            again = true;
            return nullptr;
        }
    }

    if (SViewAreaQueue* batch = g->detachQueue(kQueueCompactSize))
    {
        for (uint32_t i = 0; i < batch->areas.size(); ++i)
            if (CViewArea* a = batch->areas[i])
            {
                a->m_batch[kQueueCompactSize] = batch;
                a->m_batchPos[kQueueCompactSize] = i;
            }
        while (!batch->areas.empty())
        {
            CViewArea* a = batch->areas.back();
            if (a == nullptr)
            {
                batch->areas.pop_back();
                continue;
            }
            batch->areas.pop_back();
            a->m_batch[kQueueCompactSize] = nullptr;
            --batch->live;
            if (CError* e = a->m_owner != nullptr ? a->m_owner->updateCompactSize() : nullptr)
            {
                requeueBatch(g, batch, kQueueCompactSize);
                return QRV_AREA_PASS(e);
            }
        }
        delete batch;
        again = true;
    }
    return nullptr;
}

CError* CViewArea::updateRects(CViewArea* a)
{
    a->takeFromBatch(kQueueArrange);
    // Before anything can fail: the descendants wait for this turn.
    if (a->m_clipDescendants) a->queueDescendantsForClip();
    if (!a->m_shown)
    {
        a->m_total = {};
        const SViewAreaRect zero{};
        if (a->m_owner == nullptr) return nullptr;
        if (CError* e = a->m_owner->handleViewAreaUpdate(zero, zero)) return QRV_AREA_PASS(e);
        return nullptr;
    }
    const double s = *m_windowScalePtr;
    SViewAreaRect c, t;
    for (int round = 0; round < 2; ++round)
    {
        const double x = a->var(kX), y = a->var(kY), w = a->var(kW), h = a->var(kH);
        c = t = {x, y, w, h};
        if (a->m_scrollable)
        {
            const double sw = a->var(kScrW), sh = a->var(kScrH);
            c = {x, y, w - sw, h - sh};
            const double cw = (w - sw) / a->var(kRatioX), ch = (h - sh) / a->var(kRatioY);
            t = {x - a->var(kOffX) * cw, y - a->var(kOffY) * ch, cw, ch};
        }
        applySpread(c, a->m_spread, s);
        applySpread(t, a->m_spread, s);
        bool done = false;
        CError* e = nullptr;
        if (a->m_unclipLevel == -1)
            e = a->clipToScrollAncestors(c, done);
        else if (a->m_unclipLevel == -2)
            intersect(c, m_root->m_clip);
        else
            e = a->clipToAncestors(c, a->m_unclipLevel, done);
        if (e != nullptr) return QRV_AREA_PASS(e);
        if (!done) break;
    }
    if (qrvRectChanged(a->m_total, t) || qrvRectChanged(a->m_clip, c) || a->m_forceRectUpdate)
    {
        a->m_total = t;
        a->m_clip = c;
        a->m_forceRectUpdate = false;
        if (a->m_owner != nullptr)
            if (CError* e = a->m_owner->handleViewAreaUpdate(a->m_total, a->m_clip)) return QRV_AREA_PASS(e);
        m_graph->queueViewAreaUpdate(a);
        a->queueDescendantsForClip();
    }
    else
    {
        // The children's clip also reads the inner borders (the content rectangle).
        bool bordersMoved = false;
        for (int k = 0; k < 4; ++k)
            bordersMoved = bordersMoved || qrvLayoutChanged(a->m_clipBorders[k], a->var(kIbB + k));
        if (bordersMoved) a->queueDescendantsForClip();
    }
    for (int k = 0; k < 4; ++k)
        a->m_clipBorders[k] = a->var(kIbB + k);
    return nullptr;
}

void CViewArea::queueDescendantsForClip()
{
    // The clip of every descendant depends on this area's rectangles, whether or not its own
    // variables moved. A child still waiting in the running batch sees the new rectangles anyway and
    // passes the work on to its own descendants when its turn comes, so that a first layout, where
    // every area waits, does not walk each subtree once per ancestor.
    m_clipDescendants = false;
    if (m_children.empty()) return; // a leaf reads no more of its list than the count
    for (CViewArea* c : m_children)
    {
        if (c->m_batch[kQueueArrange] != nullptr)
        {
            c->m_clipDescendants = true;
            continue;
        }
        m_graph->queueArrange(c);
        c->queueDescendantsForClip();
    }
}

CError* CViewArea::clipToAncestors(SViewAreaRect& c, int32_t level, bool& done)
{
    if (m_placement == kWindowOverlay)
    {
        intersect(c, m_root->m_clip);
        return nullptr;
    }
    CViewArea* p = m_parent;
    if (p == nullptr) return nullptr;
    if (SViewAreaQueue* batch = p->m_batch[kQueueArrange]; batch != nullptr && batch->live > 0)
    {
        if (CError* e = updateRects(p)) return QRV_AREA_PASS(e);
        done = true;
    }
    if (!p->m_shown)
    {
        if (level <= 0) c = {};
        return nullptr;
    }
    if (level <= 0)
    {
        if (m_scrollerBar && p->m_scrollable)
        {
            SViewAreaRect pc = p->m_clip;
            pc.width += p->var(kScrW);
            pc.height += p->var(kScrH);
            intersect(c, pc);
        }
        else
        {
            SViewAreaRect content = p->m_total;
            if (m_placement != kOverlay)
            {
                content.x += p->var(kIbL);
                content.y += p->var(kIbT);
                content.width = content.width - p->var(kIbL) - p->var(kIbR);
                content.height = content.height - p->var(kIbT) - p->var(kIbB);
            }
            intersect(c, content);
            intersect(c, p->m_clip);
        }
    }
    if (CError* e = p->clipToAncestors(c, level - 1, done)) return QRV_AREA_PASS(e);
    return nullptr;
}

CError* CViewArea::clipToScrollAncestors(SViewAreaRect& c, bool& done)
{
    if (m_placement == kWindowOverlay)
    {
        intersect(c, m_root->m_clip);
        return nullptr;
    }
    CViewArea* p = m_parent;
    if (p == nullptr) return nullptr;
    if (SViewAreaQueue* batch = p->m_batch[kQueueArrange]; batch != nullptr && batch->live > 0)
    {
        if (CError* e = updateRects(p)) return QRV_AREA_PASS(e);
        done = true;
    }
    if (!p->m_shown) return nullptr;
    if (p->m_scrollable)
    {
        if (m_scrollerBar)
        {
            SViewAreaRect pc = p->m_clip;
            pc.width += p->var(kScrW);
            pc.height += p->var(kScrH);
            intersect(c, pc);
        }
        else
        {
            SViewAreaRect content = p->m_total;
            if (m_placement != kOverlay)
            {
                content.x += p->var(kIbL);
                content.y += p->var(kIbT);
                content.width = content.width - p->var(kIbL) - p->var(kIbR);
                content.height = content.height - p->var(kIbT) - p->var(kIbB);
            }
            intersect(c, content);
            intersect(c, p->m_clip);
        }
    }
    if (CError* e = p->clipToScrollAncestors(c, done)) return QRV_AREA_PASS(e);
    return nullptr;
}

} // namespace qrv
