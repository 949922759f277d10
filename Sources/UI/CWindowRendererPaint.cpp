// The window renderer's paint: draw lists of the dirty sectors, rendering on the main thread and
// render workers, and the blit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/CClockBase.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/CModuleGlobals.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/MathHelpers.h"
#include "Other/CLinearBitmapDC.h"
#include "Other/CSectorMap.h"
#include "Platform/RunLoopClock.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"

namespace qrv
{

namespace
{

// Zero or less means no override: onPaint then uses qrvProcessorCount.
int32_t g_processorOverride = 0;

bool isEmpty(const SRect& r)
{
    return r.w <= 0 || r.h <= 0;
}

// Edges are half-open, so rectangles that merely touch share nothing. Without overlap the result
// has zero width and height instead of negative sizes, which isEmpty and the area sums can rely
// on.
SRect clipRect(const SRect& a, const SRect& b)
{
    const int32_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int32_t r = std::min(a.x + a.w, b.x + b.w), u = std::min(a.y + a.h, b.y + b.h);
    if (r <= l || u <= t) return SRect{l, t, 0, 0};
    return SRect{l, t, r - l, u - t};
}

// A rectangle in window pixels moved into the sector and cut to its clip.
SRect toSector(const SRect& windowRect, const SSector& sector, const SRect& clip)
{
    SRect r{windowRect.x - sector.window.x, windowRect.y - sector.window.y, windowRect.w, windowRect.h};
    return clipRect(r, clip);
}

SRect pixelRect(const SViewAreaRect& r)
{
    const int32_t l = int32_t(std::floor(r.x)), t = int32_t(std::floor(r.y));
    const int32_t right = int32_t(std::ceil(r.x + r.width)), bottom = int32_t(std::ceil(r.y + r.height));
    return SRect{l, t, right - l, bottom - t};
}

// Black, not the allocator's leftovers, where no view draws: a fresh canvas is cleared except where a
// fully opaque view below the first dynamic one paints every pixel before anything reads them (so the
// snapshot taken at the first dynamic view is the same as over a cleared canvas).
void clearUncovered(SSector& sector, const SSectorPaintState& state)
{
    sector.canvasUncleared = false;
    CLinearBitmapDC& canvas = *sector.canvas;
    if (canvas.pixels == nullptr) return;
    // Two lists take turns: qrvRectSubtract appends to its output while the other list is being
    // read, so one list cannot serve as both.
    CArray<SRect> regions[2];
    int current = 0;
    regions[0].add(SRect{0, 0, canvas.width, canvas.height});
    for (int32_t i = 0; i < state.views.count() && !state.views[i]->isDynamic(); ++i)
    {
        CView* view = state.views[i];
        const SRect covered = clipRect(state.opaques[i], state.clips[i]);
        // The test asks for a full 1.0, although prepareSectorDrawList records an opaque rectangle
        // from 0.99 on. A view at 0.995 still mixes in a little of what lies beneath it, so those
        // pixels must be cleared first.
        if (isEmpty(covered) || view->effectiveOpacity() < 1.0 || view->effectiveDrawOpacity() < 1.0 ||
            view->getOpaqueness() < 1.0)
            continue;
        CArray<SRect>& next = regions[1 - current];
        next.clear();
        for (const SRect& r : regions[current])
            qrvRectSubtract(r, covered, next);
        current = 1 - current;
    }
    // What is left is covered by no such view. It is cleared row by row because a region can be
    // narrower than the canvas; each pixel takes four bytes.
    for (const SRect& r : regions[current])
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            std::memset(canvas.pixelAt(r.x, y), 0, size_t(r.w) * 4);
}

bool contains(const CArray<CSectorMapView*>& list, CSectorMapView* view)
{
    for (CSectorMapView* v : list)
        if (v == view) return true;
    return false;
}

/// One render worker of a paint: renders sectors from the renderer's list until none is left.
class CWindowRendererThread final : public CWorkerThread
{
public:
    // The renderer is borrowed. onPaint waits for its pool before it returns, so the pointer
    // outlives the task's run.
    explicit CWindowRendererThread(CWindowRenderer* renderer) noexcept : m_renderer(renderer) {}
    CError* run() override
    {
        while (m_renderer->renderNextSector())
        {
        }
        return nullptr;
    }

private:
    CWindowRenderer* m_renderer;
};

} // namespace

// Appends the parts of a that b does not cover, as up to four pieces that do not overlap. Left and
// right strips take the full height of a; top and bottom strips fill just the width between them.
// With a = {0, 0, 10, 10} and b = {2, 3, 4, 5} the pieces are {0, 0, 2, 10}, {6, 0, 4, 10}, {2, 0,
// 4, 3} and {2, 8, 4, 2}. If b covers a completely, nothing is added.
void qrvRectSubtract(const SRect& a, const SRect& b, CArray<SRect>& out)
{
    const int32_t aRight = a.x + a.w, aBottom = a.y + a.h;
    const int32_t bRight = b.x + b.w, bBottom = b.y + b.h;
    // An empty b must return a whole: if it lay inside a, the code below would cut a into needless
    // strips.
    if (b.x >= aRight || bRight <= a.x || b.y >= aBottom || bBottom <= a.y || isEmpty(b))
    {
        out.add(a);
        return;
    }
    const int32_t l = std::max(a.x, b.x), r = std::min(aRight, bRight);
    const int32_t u = std::min(aBottom, bBottom);
    if (a.x < b.x) out.add(SRect{a.x, a.y, b.x - a.x, a.h});
    if (aRight > bRight) out.add(SRect{bRight, a.y, aRight - bRight, a.h});
    if (a.y < b.y) out.add(SRect{l, a.y, r - l, b.y - a.y});
    if (aBottom > bBottom) out.add(SRect{l, u, r - l, aBottom - u});
}

// Takes 37 percent of the processors, rounded up and capped at nine, then subtracts one because
// the painting thread renders as well. Eight processors give 2.96, so 3, so 2 workers; one or two
// processors give none. Counts below one are treated as one.
int32_t CWindowRenderer::workerLimit(int32_t processors)
{
    const int32_t share = int32_t(std::ceil(double(std::max(processors, 1)) * 0.37));
    return std::min(share, 9) - 1;
}

// Estimates the cost as 400 units per draw item plus one per pixel and asks for about one worker
// per 600,000 units. 50 items and 2,000,000 pixels make 2,020,000 units, or 3.37, so 3 workers if
// the limit allows. 20 items and 200,000 pixels give 0.35, which rounds to zero: starting a thread
// would not pay.
int32_t CWindowRenderer::workerCount(int32_t limit, uint32_t drawItems, uint64_t pixelWork)
{
    const double cost = double(drawItems) * 400.0 + double(pixelWork);
    const double wanted = roundHalfAway(cost * 1.6666666666666667e-06);
    return int32_t(std::min(double(limit), wanted));
}

// Returns the previous value so that a caller can put it back afterwards.
int32_t CWindowRenderer::setProcessorCountOverride(int32_t processors)
{
    const int32_t previous = g_processorOverride;
    g_processorOverride = processors;
    return previous;
}

// Gives null for a sector that the latest paint did not prepare. The pointer lasts until the next
// paint that has a sector map, which empties the table.
const SSectorPaintState* CWindowRenderer::paintState(const SSector* sector) const
{
    auto it = m_paintStates.find(sector);
    return it != m_paintStates.end() ? &it->second : nullptr;
}

// Runs in fixed stages: prepare the dirty sectors, render them, then blit. Views are prepared on
// this thread before a worker starts, so the workers find finished lists and need the lock just
// for taking sectors.
CError* CWindowRenderer::onPaint(CAttrMap& arguments)
{
    const plat::MonotonicClock clock;
    const int64_t t0 = clock.nowNanos();
    CWindowSharedData* shared = m_sharedData.find();
    if (shared != nullptr)
    {
        shared->updateFrameTime();
        shared->hidInfo.dragX = shared->hidInfo.x;
        shared->hidInfo.dragY = shared->hidInfo.y;
    }
    // destroyNativeWindow sets the count back to zero, so "first" means the first paint of each
    // native window. The count also serves as the stamp that tells whether a view was already
    // prepared in this paint.
    ++m_paintCount;
    const bool first = m_paintCount == 1;
    if (first)
    {
        if (CError* error = updateScale(false)) return wrap(error, __LINE__);
        if (CError* error = postEvent(CString("render"), false)) return wrap(error, __LINE__);
    }
    if (CError* error = applyRedrawRequests()) return wrap(error, __LINE__);
    if (first) applyNativeFrame();
    if (m_sectorMap == nullptr) return nullptr;

    m_renderList.clear();
    // Sectors may have been replaced by a resize since the last paint.
    m_paintStates.clear();
    // prepareSectorDrawList adds to the pixel sum sector by sector, so both sums must start at
    // zero here.
    m_drawItems = 0;
    m_pixelWork = 0;
    for (const auto& [key, unused] : m_sectorMap->dirtySectors)
    {
        (void)unused;
        // The key holds the column in its low 16 bits and the row above them: 0x20003 is column 3,
        // row 2.
        SSector* sector = m_sectorMap->sectorAt(key & 0xFFFF, key >> 16);
        if (sector == nullptr) continue;
        prepareSectorDrawList(*sector);
        const SSectorPaintState& state = m_paintStates[sector];
        // Needs the lists just prepared, and comes before the test for an empty list so that a
        // fresh sector without views is blackened too.
        if (sector->canvasUncleared && sector->canvas != nullptr) clearUncovered(*sector, state);
        if (state.views.empty()) continue;
        m_renderList.add(sector);
        m_drawItems += uint32_t(state.views.count());
    }
    m_sectorMap->dirtySectors.clear();

    if (!m_renderList.empty())
    {
        const int32_t processors = g_processorOverride > 0 ? g_processorOverride : qrvProcessorCount;
        const int32_t limit = workerLimit(processors);
        if (shared != nullptr) shared->prepare(limit);
        const int32_t workers = workerCount(limit, m_drawItems, m_pixelWork);
        m_lastPaintWorkers = std::max(workers, 0);
        if (workers < 1)
        {
            // No worker exists on this path, so the list is taken from without the lock.
            while (!m_renderList.empty())
            {
                SSector* sector = m_renderList[m_renderList.count() - 1];
                m_renderList.setCount(m_renderList.count() - 1);
                renderSector(*sector);
            }
        }
        else
        {
            // The tasks are all added before the first one starts. If adding one fails, the
            // sectors are still in the list and are rendered before the error is returned.
            CWorkerThreadPool pool;
            for (int32_t i = 0; i < workers; ++i)
            {
                auto* task = new (std::nothrow) CWindowRendererThread(this);
                CError* error = task == nullptr ? qrvMakeError(nullptr, "UI/CWindowRenderer", __LINE__,
                                                               getFullName(), "Out of memory.")
                                                : pool.addTask(task);
                if (error != nullptr)
                {
                    // Workers already started must not outlive the sectors they take.
                    for (int32_t k = 0; k < pool.threadCount(); ++k)
                        pool.thread(k)->startTask();
                    while (renderNextSector())
                    {
                    }
                    qrvLogAndFreeError(pool.wait(false));
                    return wrap(error, __LINE__);
                }
            }
            for (int32_t k = 0; k < pool.threadCount(); ++k)
                pool.thread(k)->startTask();
            while (renderNextSector())
            {
            }
            // An empty list does not mean finished work: a worker may still be drawing the sector
            // it took last. The blit below must not begin before this wait.
            if (CError* error = pool.wait(true))
            {
                qrvLogAndFreeError(pool.wait(false));
                return wrap(error, __LINE__);
            }
        }
    }

    // Blit.
    double p = 1.0, q = 1.0, s = 1.0;
    getScale(p, q, s);
    // A missing argument counts as zero, so a paint without a rectangle ends up with the dirty
    // rectangle alone.
    auto arg = [&arguments](const char* name)
    {
        CAttrValue* v = qrvAttrMapFind(arguments, name);
        return v != nullptr ? qrvAttrGetDouble(*v) : 0.0;
    };
    const SRectD asked{arg("x") * p, arg("y") * p, arg("width") * p, arg("height") * p};
    SRect r{int32_t(roundHalfAway(asked.x)), int32_t(roundHalfAway(asked.y)), int32_t(roundHalfAway(asked.w)),
            int32_t(roundHalfAway(asked.h))};
    // The area to blit is the box around the requested and the dirty rectangle. {10, 10, 20, 20}
    // and {25, 5, 10, 10} give {10, 5, 25, 25}. The dirty rectangle has to be read before it is
    // reset below.
    const SRect d = getDirtyPixelRect(*m_sectorMap);
    if (d.w != 0 && d.h != 0)
    {
        if (r.w == 0 && r.h == 0)
            r = d;
        else
        {
            const int32_t l = std::min(r.x, d.x), t = std::min(r.y, d.y);
            const int32_t right = std::max(r.x + r.w, d.x + d.w), bottom = std::max(r.y + r.h, d.y + d.h);
            r = SRect{l, t, right - l, bottom - t};
        }
    }
    m_sectorMap->dirty = SRectD{};
    if (m_window != nullptr)
    {
        plat::CSurface& surface = m_window->surface();
        // The ranges are inclusive and start out empty, so the loops do nothing if getSectorRange
        // leaves them unchanged.
        int32_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
        m_sectorMap->getSectorRange(asked, c0, c1, r0, r1);
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t column = c0; column <= c1; ++column)
                if (SSector* sector = m_sectorMap->sectorAt(column, row);
                    sector != nullptr && sector->canvas != nullptr)
                    sector->canvas->draw(&surface, r);
    }
    if (first)
    {
        char line[1024];
        std::snprintf(line, sizeof line, "First render time: %.4f s @ %.4f s",
                      double(clock.nowNanos() - t0) * 1e-9, qrvSecondsSince(qrvClockBase));
        qrvLogWithContext(line, getFullName());
    }
    // Our windows are not layer-backed: nothing to set up.
    m_layerSetupPending = false;
    return nullptr;
}

// Fills three parallel lists, in which one index stands for the same view, its clip and its opaque
// part. A sector whose drawList is filled already has a snapshot and repaints just its dirty part;
// without one, the whole sector is the clip.
void CWindowRenderer::prepareSectorDrawList(SSector& sector)
{
    SSectorPaintState& state = m_paintStates[&sector];
    SRect clip = sector.local;
    if (!sector.drawList.empty())
    {
        const SRectD& d = sector.dirty;
        // Dirty is in window coordinates and may be fractional. It is rounded outward and moved
        // into the sector: with a window origin of 256, x 260.3 and width 10.4 become 4 to 15.
        const int32_t l = int32_t(std::floor(d.x)) - sector.window.x;
        const int32_t t = int32_t(std::floor(d.y)) - sector.window.y;
        const int32_t right = int32_t(std::ceil(d.x + d.w)) - sector.window.x;
        const int32_t bottom = int32_t(std::ceil(d.y + d.h)) - sector.window.y;
        clip = clipRect(SRect{l, t, right - l, bottom - t}, sector.local);
        if (isEmpty(clip)) clip = SRect{l, t, 0, 0};
    }
    sector.clip = clip;
    state.views.clear();
    state.clips.clear();
    state.opaques.clear();
    if (isEmpty(clip)) return;
    // The order of the map becomes the drawing order. renderSector relies on it, since it treats a
    // later view as lying on top of an earlier one.
    for (auto& [z, views] : sector.viewMap)
    {
        (void)z;
        for (CSectorMapView* candidate : views)
        {
            auto* view = dynamic_cast<CView*>(candidate);
            if (view == nullptr || view->viewArea() == nullptr) continue;
            const CViewArea* area = view->viewArea();
            // The size tests are negated so that a NaN width or height also rejects the view.
            if (!area->isShown() || view->effectiveOpacity() < 0.005 || !(area->clipRect().width > 0.1) ||
                !(area->clipRect().height > 0.1))
                continue;
            const SViewRegion* visible = view->region(1);
            const SRect visibleRect = visible != nullptr ? visible->effective : pixelRect(area->clipRect());
            const SRect viewClip = toSector(visibleRect, sector, clip);
            if (isEmpty(viewClip)) continue;
            // A view that spans several sectors is prepared once per paint. The other sectors find
            // the current stamp and reuse the result, including a refusal to draw.
            if (view->prepareStamp() >= int32_t(m_paintCount))
            {
                if (!view->isPrepared()) continue;
            }
            else
            {
                view->setPrepareStamp(-1);
                view->setDrawnDisabled(qrvViewDisabledOrInside(view));
                view->prepareColorStates();
                view->setPrepared(view->prepareDraw());
                view->setPrepareStamp(int32_t(m_paintCount));
                if (!view->isPrepared()) continue;
            }
            SRect opaque;
            // A view without a region gets an empty opaque rectangle and therefore hides nothing
            // below it.
            if (view->effectiveOpacity() >= 0.99 && view->effectiveDrawOpacity() >= 0.99 &&
                visible != nullptr && visible->hasOpaque && view->getOpaqueness() >= 0.99)
            {
                opaque = toSector(visible->opaque, sector, sector.local);
                if (isEmpty(opaque)) opaque = SRect{};
            }
            // Overlapping views each count in full, because the sum measures drawing work and not
            // the visible area.
            m_pixelWork += uint64_t(viewClip.w) * uint64_t(viewClip.h);
            state.views.add(view);
            state.clips.add(viewClip);
            state.opaques.add(opaque);
        }
    }
}

// Takes a sector from the end of the list under the lock and renders it outside, so threads draw
// different sectors at the same time. False can come with work done: with two sectors left, the
// first call renders one and returns true, the second renders the last and returns false.
bool CWindowRenderer::renderNextSector()
{
    m_sectorLock.lock();
    const int32_t n = m_renderList.count();
    if (n < 1)
    {
        m_sectorLock.unlock();
        return false;
    }
    SSector* sector = m_renderList[n - 1];
    m_renderList.setCount(n - 1);
    m_sectorLock.unlock();
    renderSector(*sector);
    return n >= 2;
}

// Redraws one sector around a snapshot of the static views below its first dynamic view. While the
// snapshot holds, a change in a dynamic view costs a copy back and a redraw from that view upward,
// not a redraw of everything beneath it.
void CWindowRenderer::renderSector(SSector& sector)
{
    if (sector.canvas == nullptr) return;
    if (sector.canvas->width == 0 && sector.sectorWidth > 0)
    {
        qrvLogAndFreeError(sector.canvas->resize(sector.sectorWidth, sector.sectorHeight, true));
        // The snapshot the canvas held is gone with it.
        if (sector.backgroundInCanvas) sector.drawList.clear();
        sector.backgroundInCanvas = false;
    }
    // Only this thread touches this sector's state during the parallel phase.
    const SSectorPaintState& state = m_paintStates.find(&sector)->second;
    // The sector's clip is overwritten for each piece drawn, so the original is kept here and
    // restored at the end.
    const SRect c0 = sector.clip;
    sector.target = sector.canvas;
    // A filled drawList means a snapshot exists and names the views in it. listApplies says
    // whether those views may still be skipped, which ends at the first dynamic view.
    bool snapshotValid = !sector.drawList.empty();
    bool listApplies = snapshotValid;
    if (!snapshotValid)
        sector.backgroundInCanvas = false;
    else if (!sector.backgroundInCanvas)
        sector.canvas->copyRectFrom(sector.background, c0);
    // Where the canvas still holds the snapshot, it is copied out only once something draws over it.
    auto takeSnapshot = [&sector, &snapshotValid]
    {
        sector.background.copyFrom(*sector.canvas);
        snapshotValid = true;
        sector.backgroundInCanvas = false;
    };
    SSectorDrawContext context;
    context.originX = sector.window.x;
    context.originY = sector.window.y;
    context.sectorWidth = sector.local.w;
    context.sectorHeight = sector.local.h;
    context.target = sector.canvas;
    // Translucent views and colour crossfades draw through the sector's scratch canvases, sized by
    // the view that first needs one: most sectors never do.
    context.opacityLayer = &sector.scratch[0];
    context.morphSource = &sector.scratch[1];
    context.morphTarget = &sector.scratch[2];
    CArray<SRect> regions[2];
    for (int32_t i = 0; i < state.views.count(); ++i)
    {
        CView* view = state.views[i];
        if (view->isDynamic())
        {
            // Must come before the dynamic view draws, or its pixels would end up in the snapshot
            // and stay there in later paints.
            if (!snapshotValid || sector.backgroundInCanvas) takeSnapshot();
            context.clip = state.clips[i];
            sector.clip = context.clip;
            view->drawInSector(context);
            // The snapshot ends below this view, so static views above it have to be drawn again
            // even if the list names them.
            listApplies = false;
            continue;
        }
        if (listApplies && contains(sector.drawList, view)) continue;
        // While no snapshot has been taken, each static view drawn becomes part of the coming one
        // and is listed. A new view over a snapshot still held in the canvas is not part of it, so
        // the snapshot is copied out first.
        if (!snapshotValid)
            sector.drawList.add(view);
        else if (sector.backgroundInCanvas)
            takeSnapshot();
        int current = 0;
        regions[0].clear();
        regions[0].add(state.clips[i]);
        // Cuts away what opaque views above will paint over: a clip of {0, 0, 100, 100} under an
        // opaque {0, 0, 100, 60} leaves {0, 60, 100, 40} to draw. The search stops at the next
        // dynamic view, because views above that one are not in the snapshot and leaving out their
        // area would leave holes in it.
        for (int32_t j = i + 1; j < state.views.count() && !state.views[j]->isDynamic(); ++j)
        {
            if (isEmpty(state.opaques[j])) continue;
            CArray<SRect>& next = regions[1 - current];
            next.clear();
            for (const SRect& r : regions[current])
                qrvRectSubtract(r, state.opaques[j], next);
            current = 1 - current;
        }
        // The view is called once per remaining piece and not at all if it is fully hidden.
        for (const SRect& r : regions[current])
        {
            if (isEmpty(r)) continue;
            context.clip = r;
            sector.clip = r;
            view->drawInSector(context);
        }
    }
    // A sector without dynamic views keeps its snapshot in the canvas until a later paint draws.
    if (!snapshotValid && !sector.drawList.empty()) sector.backgroundInCanvas = true;
    sector.clip = c0;
    sector.dirty = SRectD{};
}

} // namespace qrv
