/*
 * Lays a window out as a grid of sectors, each with its own canvas, and keeps per sector the views
 * that reach into it, grouped by z-index. resize builds the grid and fills these view maps from
 * the root view; moveView and removeView then adjust them for single views. Changes gather in the
 * window's dirty rectangle, in a dirty rectangle per sector, and in dirtySectors, the sectors
 * waiting to be rendered. Until resize has made a grid, sector ranges are empty and the hit test
 * finds nothing. The hit test reads the same view maps from the highest z-index down.
 */
#include "Other/CSectorMap.h"

#include <algorithm>
#include <cmath>

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{
namespace
{
constexpr double kEmpty = 0.00001;

/// A double to int32 without overflow: out-of-range values stick to the limits.
int32_t toInt(double v) noexcept
{
    // Only NaN differs from itself; it has to leave here, since clamp would pass it on to an
    // undefined conversion.
    if (!(v == v)) return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// For v of 0 or more and g of at least 1: 144 with a granule of 15 gives 158 / 15 * 15 = 150.
int32_t roundUpTo(int32_t v, int32_t g) noexcept
{
    return (v + g - 1) / g * g;
}

bool contains(const CArray<CSectorMapView*>& list, const CSectorMapView* view) noexcept
{
    return std::find(list.begin(), list.end(), view) != list.end();
}

void removeFrom(CArray<CSectorMapView*>& list, const CSectorMapView* view) noexcept
{
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i] == view)
        {
            list.removeAt(i);
            return;
        }
}

// An inclusive range of sectors. The defaults end before they begin, so has() is false for every
// sector and loops over the range do not run.
struct SRange
{
    int32_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;
    bool has(int32_t c, int32_t r) const noexcept { return c >= c0 && c <= c1 && r >= r0 && r <= r1; }
};
} // namespace

bool qrvRectIsEmpty(const SRectD& r) noexcept
{
    // Written as negated comparisons so that a NaN width or height counts as empty too.
    return !(r.w >= kEmpty) || !(r.h >= kEmpty);
}

void qrvRectUnion(SRectD& into, const SRectD& add) noexcept
{
    if (qrvRectIsEmpty(add)) return;
    // The position of an empty rectangle is ignored; otherwise a fresh one at 0, 0 would stretch
    // the box to the window's origin.
    if (qrvRectIsEmpty(into))
    {
        into = add;
        return;
    }
    const double l = std::min(into.x, add.x), t = std::min(into.y, add.y);
    const double r = std::max(into.x + into.w, add.x + add.w), b = std::max(into.y + into.h, add.y + add.h);
    into = {l, t, r - l, b - t};
}

SSector::~SSector()
{
    // The sector owns its canvas. target starts as the same object, so it must not be deleted as
    // well.
    delete canvas;
}

CSectorMap::CSectorMap() noexcept = default;

CSectorMap::~CSectorMap()
{
    for (SSector* s : sectors)
        destroySector(s);
}

SSector* CSectorMap::createSector()
{
    auto* s = new SSector();
    s->canvas = new CLinearBitmapDC();
    s->canvas->setSurface(m_surface);
    // Black, not the allocator's leftovers, where no view draws.
    if (CError* e = s->canvas->resize(sectorWidth, sectorHeight, !m_clearsLater)) qrvLogAndFreeError(e);
    s->canvasUncleared = m_clearsLater;
    s->target = s->canvas;
    return s;
}

void CSectorMap::destroySector(SSector* sector) noexcept
{
    delete sector;
}

void CSectorMap::markDirty(const SSector& s)
{
    // Rows sort before columns: row 2, column 3 gives 131075. Columns must stay below 65536 to
    // keep keys distinct, and marking a sector twice leaves one entry.
    dirtySectors[(s.row << 16) | s.column] = 1;
}

void CSectorMap::getSectorRange(const SRectD& r, int32_t& c0, int32_t& c1, int32_t& r0, int32_t& r1) const
{
    c0 = r0 = 0;
    c1 = r1 = -1;
    if (qrvRectIsEmpty(r) || columns <= 0 || rows <= 0) return;
    c0 = std::clamp(toInt(std::floor(r.x)) / sectorWidth, 0, columns - 1);
    // The right edge is exclusive. With sectors 240 wide, x 0 and width 240 end at pixel 239 in
    // column 0, while x 230 and width 20 end at 249 in column 1. Clamping puts a rectangle wholly
    // outside the window into the nearest border sectors instead of giving an empty range.
    c1 = std::clamp(toInt(std::ceil(r.x + r.w) - 1) / sectorWidth, 0, columns - 1);
    r0 = std::clamp(toInt(std::floor(r.y)) / sectorHeight, 0, rows - 1);
    r1 = std::clamp(toInt(std::ceil(r.y + r.h) - 1) / sectorHeight, 0, rows - 1);
}

void CSectorMap::rebuildViewMaps(CSectorMapView* view)
{
    // One walk fills every sector: each sector's lists keep the walk's order.
    const SSectorViewArea& area = view->getViewArea();
    if (area.visible)
    {
        SRange range;
        getSectorRange(area.rect, range.c0, range.c1, range.r0, range.r1);
        if (range.c0 <= range.c1 && range.r0 <= range.r1)
        {
            const int32_t z = view->getZIndex();
            for (int32_t r = range.r0; r <= range.r1; ++r)
                for (int32_t c = range.c0; c <= range.c1; ++c)
                    sectorAt(c, r)->viewMap[z].add(view);
        }
    }
    // Children are visited even when this view is hidden or has no area, as each view is entered
    // by its own rectangle alone. Children without a layout parent are left out with their whole
    // subtree.
    for (int32_t i = 0; i < view->getChildCount(); ++i)
    {
        CSectorMapView* child = view->getChildView(i);
        if (child != nullptr && child->getParentView() != nullptr) rebuildViewMaps(child);
    }
}

void CSectorMap::resize(CSectorMapView* root, double width, double height, double newScale)
{
    // At 0.005 the percentage below still rounds to 1, so the granule is at least 1 and can be
    // divided by.
    if (!std::isfinite(newScale) || newScale < 0.005) newScale = 1.0;
    scale = newScale;
    const int32_t s = toInt(roundHalfAway(100.0 * newScale));
    // The scale in percent, cut by 100 or 10 where that leaves no remainder: 2.0 gives 2, 1.5
    // gives 15, 1.25 gives 125.
    const int32_t g = s % 100 == 0 ? s / 100 : s % 10 == 0 ? s / 10 : s;
    const bool tall = height > width;
    // Both sides are multiples of the granule, so sector borders fall on granule borders. At scale
    // 1.5 a wide window gets sectors of 240 by 150.
    const int32_t sw = roundUpTo(tall ? 144 : 240, g), sh = roundUpTo(tall ? 240 : 144, g);
    const int32_t w = std::max(toInt(roundHalfAway(width)), 0), h = std::max(toInt(roundHalfAway(height)), 0);
    const int32_t cols = int32_t((int64_t(w) + sw - 1) / sw), rws = int32_t((int64_t(h) + sh - 1) / sh);
    window.scale = newScale;
    window.granule = g;
    window.x = window.y = 0;
    window.w = int32_t(std::min<int64_t>((int64_t(w) + g - 1) / g * g, INT32_MAX));
    window.h = int32_t(std::min<int64_t>((int64_t(h) + g - 1) / g * g, INT32_MAX));

    // With the same grid, sectors and view maps stay, and only the cut sizes of the last column
    // and row can differ. A width of 500 with sectors of 240 makes 3 columns, the last 20 wide;
    // growing to 510 changes that to 30.
    if (sw == sectorWidth && sh == sectorHeight && cols == columns && rws == rows)
    {
        if (sectors.empty()) return;
        const int32_t lastW = w - sw * (cols - 1);
        if (sectorAt(cols - 1, 0)->local.w != lastW)
            for (int32_t r = 0; r < rws; ++r)
            {
                SSector& sec = *sectorAt(cols - 1, r);
                sec.local.w = lastW;
                sec.drawList.clear();
                if (lastW >= 1 && sec.local.h >= 1)
                    qrvRectUnion(dirty, {double(sec.window.x), double(sec.window.y), double(lastW),
                                         double(sec.local.h)});
                markDirty(sec);
            }
        const int32_t lastH = h - sh * (rws - 1);
        if (sectorAt(0, rws - 1)->local.h != lastH)
            for (int32_t c = 0; c < cols; ++c)
            {
                SSector& sec = *sectorAt(c, rws - 1);
                sec.local.h = lastH;
                sec.drawList.clear();
                if (lastH >= 1 && sec.local.w >= 1)
                    qrvRectUnion(dirty, {double(sec.window.x), double(sec.window.y), double(sec.local.w),
                                         double(lastH)});
                markDirty(sec);
            }
        if (sectors[0]->canvas->scale != newScale || sectors[0]->canvas->granule != g)
            for (SSector* sec : sectors)
            {
                sec->canvas->scale = newScale;
                sec->canvas->granule = g;
            }
        return;
    }

    // Rebuild. Sectors of an unchanged size are kept at their column and row.
    const int32_t oldCols = columns, oldRows = rows;
    // The old array is still indexed with the old column count below, so it is set aside before
    // columns changes.
    CArray<SSector*> old = std::move(sectors);
    sectors = CArray<SSector*>();
    if (sw != sectorWidth || sh != sectorHeight)
    {
        for (SSector* sec : old)
            destroySector(sec);
        old.clear();
    }
    // Must be set before the loop, because createSector sizes the canvas from these members.
    sectorWidth = sw;
    sectorHeight = sh;
    columns = cols;
    rows = rws;
    dirty = {0.0, 0.0, width, height};
    dirtySectors.clear();
    sectors.setCount(cols * rws);
    for (int32_t r = 0; r < rws; ++r)
        for (int32_t c = 0; c < cols; ++c)
        {
            SSector* sec = nullptr;
            if (!old.empty() && c < oldCols && r < oldRows)
            {
                sec = old[r * oldCols + c];
                // Cleared once taken over, so that the final loop destroys only sectors that found
                // no place in the new grid.
                old[r * oldCols + c] = nullptr;
            }
            else
            {
                sec = createSector();
            }
            sectors[r * cols + c] = sec;
            sec->sectorWidth = sw;
            sec->sectorHeight = sh;
            sec->column = c;
            sec->row = r;
            sec->local = {0, 0, c == cols - 1 ? w - sw * (cols - 1) : sw,
                          r == rws - 1 ? h - sh * (rws - 1) : sh};
            sec->window = {c * sw, r * sh, sw, sh};
            sec->canvas->scale = newScale;
            sec->canvas->granule = g;
            sec->canvas->x = sec->window.x;
            sec->canvas->y = sec->window.y;
            sec->canvas->w = sw;
            sec->canvas->h = sh;
            sec->drawList.clear();
            sec->viewMap.clear();
            markDirty(*sec);
        }
    // Needs the new grid in place, since it looks sectors up by columns and rows. With no root the
    // view maps stay empty.
    if (root != nullptr) rebuildViewMaps(root);
    for (SSector* sec : old)
        destroySector(sec);
}

void CSectorMap::moveView(CSectorMapView* view, const SRectD& oldRect, const SRectD& newRect)
{
    qrvRectUnion(dirty, oldRect);
    qrvRectUnion(dirty, newRect);
    SRange o, n;
    getSectorRange(oldRect, o.c0, o.c1, o.r0, o.r1);
    getSectorRange(newRect, n.c0, n.c1, n.r0, n.r1);
    const int32_t z = view->getZIndex();
    for (int32_t r = n.r0; r <= n.r1; ++r)
        for (int32_t c = n.c0; c <= n.c1; ++c)
        {
            // Sectors in both ranges already list the view and keep its place there; only newly
            // reached ones get it appended.
            if (o.has(c, r)) continue;
            SSector& s = *sectorAt(c, r);
            qrvRectUnion(s.dirty, newRect);
            CArray<CSectorMapView*>& list = s.viewMap[z];
            // One entry per view and sector is the rule: removeFrom takes out a single entry, so a
            // duplicate would stay behind when the view leaves.
            if (!contains(list, view)) list.add(view);
            markDirty(s);
        }
    for (int32_t r = o.r0; r <= o.r1; ++r)
        for (int32_t c = o.c0; c <= o.c1; ++c)
        {
            SSector& s = *sectorAt(c, r);
            qrvRectUnion(s.dirty, oldRect);
            markDirty(s);
            if (n.has(c, r)) continue;
            if (!view->isDynamic() && contains(s.drawList, view)) s.drawList.clear();
            // find rather than [], which would leave an empty list behind for a z-index not in
            // use.
            const auto it = s.viewMap.find(z);
            if (it != s.viewMap.end()) removeFrom(it->second, view);
        }
}

// The view must still report the z-index, and rect must reach the sectors, it was entered under.
// Entries elsewhere are not searched for and would keep pointing at the view.
void CSectorMap::removeView(CSectorMapView* view, const SRectD& rect)
{
    qrvRectUnion(dirty, rect);
    SRange range;
    getSectorRange(rect, range.c0, range.c1, range.r0, range.r1);
    const int32_t z = view->getZIndex();
    for (int32_t r = range.r0; r <= range.r1; ++r)
        for (int32_t c = range.c0; c <= range.c1; ++c)
        {
            SSector& s = *sectorAt(c, r);
            const auto it = s.viewMap.find(z);
            if (it == s.viewMap.end()) continue;
            if (!view->isDynamic() && contains(s.drawList, view))
                s.drawList.clear();
            else
                qrvRectUnion(s.dirty, rect);
            markDirty(s);
            removeFrom(it->second, view);
        }
}

void CSectorMap::invalidateRect(const SRectD& rect, CSectorMapView* view)
{
    if (qrvRectIsEmpty(rect)) return;
    qrvRectUnion(dirty, rect);
    SRange range;
    getSectorRange(rect, range.c0, range.c1, range.r0, range.r1);
    for (int32_t r = range.r0; r <= range.r1; ++r)
        for (int32_t c = range.c0; c <= range.c1; ++c)
        {
            SSector& s = *sectorAt(c, r);
            // Dynamic views never join a draw list, which spares the search. A null view marks the
            // area dirty and leaves the draw lists alone.
            if (view != nullptr && !view->isDynamic() && contains(s.drawList, view)) s.drawList.clear();
            qrvRectUnion(s.dirty, rect);
            markDirty(s);
        }
}

// Unlike invalidateRect this adds no dirty rectangle; it drops the draw lists naming the view and
// queues the sectors for rendering.
void CSectorMap::resetDrawLists(const SRectD& rect, CSectorMapView* view)
{
    SRange range;
    getSectorRange(rect, range.c0, range.c1, range.r0, range.r1);
    for (int32_t r = range.r0; r <= range.r1; ++r)
        for (int32_t c = range.c0; c <= range.c1; ++c)
        {
            SSector& s = *sectorAt(c, r);
            if (contains(s.drawList, view)) s.drawList.clear();
            markDirty(s);
        }
}

CSectorMapView* CSectorMap::findViewAt(bool hintMode, bool skipClickThrough, double x, double y) const
{
    CSectorMapView* hit = nullptr;
    CSectorMapView* hint = nullptr;
    // Without hint mode the null pointer lets the search stop at the first hit.
    findViewsAt(skipClickThrough, x, y, hit, hintMode ? &hint : nullptr);
    return hintMode ? hint : hit;
}

void CSectorMap::findViewsAt(bool skipClickThrough, double x, double y, CSectorMapView*& hit,
                             CSectorMapView** hint) const
{
    hit = nullptr;
    if (hint != nullptr) *hint = nullptr;
    if (sectors.empty() || !(x == x) || !(y == y)) return;
    const double rx = roundHalfAway(x), ry = roundHalfAway(y);
    // Integer division truncates toward zero, so -100 / 240 would land in column 0; negative
    // points have to leave first.
    if (rx < 0 || ry < 0) return;
    const SSector* s = sectorAt(toInt(rx) / sectorWidth, toInt(ry) / sectorHeight);
    if (s == nullptr) return;
    bool hitDone = false;
    bool hintDone = hint == nullptr;
    // Plain iterators: a reverse iterator's -> walks the tree again on every use.
    for (auto it = s->viewMap.end(); it != s->viewMap.begin();)
    {
        --it;
        const CArray<CSectorMapView*>& list = it->second;
        // Backwards, because among views of one z-index the one entered last is hit first.
        for (int32_t i = list.count() - 1; i >= 0; --i)
        {
            CSectorMapView* v = list[i];
            const SSectorViewArea& area = v->getViewArea();
            const SRectD& r = area.rect;
            // The rectangle first: most views of a sector miss the point, and it costs no call.
            if (!(x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) || !area.visible) continue;
            const double o = v->getDrawOpacity();
            // False for 0, NaN and infinity; any other opacity passes, however small or negative.
            if (!(std::fabs(o) > std::fabs(o) * 2.2204461e-16)) continue;
            if (skipClickThrough && v->isClickThrough()) continue;
            const bool decorative = v->isDecorative();
            if (!hitDone && !decorative)
            {
                hit = v;
                hitDone = true;
            }
            // A decorative view is never the hit, but its own hint counts. If the chain from a
            // view holds no hint, hintDone stays false and the views beneath are tried, so hint
            // and hit may come from different views.
            if (!hintDone && (!decorative || v->hasHint()))
            {
                // Bounded: a hint chain is a path up a tree, far shorter than this.
                int32_t steps = 0;
                for (CSectorMapView* h = v; h != nullptr && steps < 4096; h = h->getHintParentView(), ++steps)
                    if (h->hasHint())
                    {
                        *hint = h;
                        hintDone = true;
                        break;
                    }
            }
            if (hitDone && hintDone) return;
        }
    }
}

} // namespace qrv
