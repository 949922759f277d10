/*
 * Checks the map that splits a window into a grid of sectors, each with its own canvas, draw list,
 * dirty rectangle and lists of views by z value. The tests build a small tree of fake views, let
 * resize lay out the grid and file the views, then move, invalidate or look up views and inspect
 * the sectors. Look-ups go through the sector lists, not the tree, so a view's changes have to be
 * reported to the map. The last tests connect the map to surfaces that refuse bitmaps, show them
 * or hand them out filled with leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Other/CSectorMap.h"

using namespace qrv;

namespace
{
/// A view of the fake tree: plain fields behind the interface.
class CFakeView : public CSectorMapView
{
public:
    // Adds itself to the parent's child list, so the order of declaration in a test is the order
    // of the tree walk. The links are raw pointers: a parent must be declared before its children,
    // and a view must not be copied or moved afterwards.
    CFakeView(CFakeView* parent, SRectD rect, int32_t z = 0) : parent(parent), z(z)
    {
        area.rect = rect;
        area.visible = true;
        if (parent != nullptr) parent->children.push_back(this);
    }
    int32_t getZIndex() const override { return z; }
    bool isDynamic() const override { return dynamic; }
    bool isDecorative() const override { return decorative; }
    bool isClickThrough() const override { return clickThrough; }
    double getDrawOpacity() const override { return opacity; }
    // Returned by reference, so a test that edits the area in place changes what the map reads
    // next.
    const SSectorViewArea& getViewArea() const override { return area; }
    CSectorMapView* getParentView() const override { return parent; }
    CSectorMapView* getHintParentView() const override { return parent; }
    int32_t getChildCount() const override { return int32_t(children.size()); }
    CSectorMapView* getChildView(int32_t i) const override { return children[size_t(i)]; }
    bool hasHint() const override { return hint; }

    CFakeView* parent;
    int32_t z;
    SSectorViewArea area;
    bool dynamic = false, decorative = false, clickThrough = false, hint = false;
    double opacity = 1.0;
    std::vector<CSectorMapView*> children;
};

bool holds(const SSector& s, const CSectorMapView* v)
{
    // Searches the lists of all z values instead of the view's own one, so a view left behind
    // under another z is found as well.
    for (const auto& [z, list] : s.viewMap)
        for (const CSectorMapView* x : list)
            if (x == v) return true;
    return false;
}
} // namespace

TEST(SectorMap, GridsForScalesAndShapes)
{
    struct Case
    {
        double w, h, scale;
        int sw, sh, cols, rows, lastW, lastH, granule;
    };
    // At 1656 x 568 and scale 2, 240 x 144 sectors need 7 columns and 4 rows, the last 1656 - 6 *
    // 240 = 216 wide and 568 - 3 * 144 = 136 high. A window taller than wide swaps the sector's
    // sides. At fractional scales the sides are multiples of the granule, such as 240 and 150 for
    // 15. A NaN or tiny scale gives the same grid as scale 1.
    const Case cases[] = {
        {828, 284, 1.0, 240, 144, 4, 2, 108, 140, 1},        {1656, 568, 2.0, 240, 144, 7, 4, 216, 136, 2},
        {300, 500, 1.0, 144, 240, 3, 3, 12, 20, 1},          {600, 300, 1.5, 240, 150, 3, 2, 120, 150, 15},
        {600, 300, 1.25, 250, 250, 3, 2, 100, 50, 125},      {600, 300, 1.75, 350, 175, 2, 2, 250, 125, 175},
        {100, 50, std::nan(""), 240, 144, 1, 1, 100, 50, 1}, {100, 50, 0.001, 240, 144, 1, 1, 100, 50, 1},
    };
    for (const Case& c : cases)
    {
        CSectorMap map;
        CFakeView root(nullptr, {0, 0, c.w, c.h});
        map.resize(&root, c.w, c.h, c.scale);
        EXPECT_EQ(map.sectorWidth, c.sw) << c.w << " @ " << c.scale;
        EXPECT_EQ(map.sectorHeight, c.sh) << c.w << " @ " << c.scale;
        ASSERT_EQ(map.columns, c.cols) << c.w << " @ " << c.scale;
        ASSERT_EQ(map.rows, c.rows) << c.w << " @ " << c.scale;
        EXPECT_EQ(map.window.granule, c.granule);
        EXPECT_EQ(map.sectorAt(c.cols - 1, 0)->local.w, c.lastW);
        EXPECT_EQ(map.sectorAt(0, c.rows - 1)->local.h, c.lastH);
        EXPECT_EQ(map.sectorAt(c.cols - 1, c.rows - 1)->window.x, (c.cols - 1) * c.sw);
        // Canvases have the full sector size even where the window covers less: in the 100 x 50
        // cases the sector shows 100 pixels of a 240 wide canvas.
        EXPECT_EQ(map.sectorAt(0, 0)->canvas->width, c.sw);
        // The remainder picks column 1, or column 0 when the grid has a single column.
        EXPECT_EQ(map.sectorAt(1 % c.cols, 0)->canvas->x, (1 % c.cols) * c.sw);
        // The first layout leaves the whole grid dirty, since nothing has been drawn yet.
        EXPECT_EQ(int(map.dirtySectors.size()), c.cols * c.rows);
        EXPECT_TRUE(holds(*map.sectorAt(c.cols - 1, c.rows - 1), &root));
    }
}

TEST(SectorMap, RangesAndResizes)
{
    CSectorMap map;
    CFakeView root(nullptr, {0, 0, 828, 284});
    int c0, c1, r0, r1;
    // An empty range is reported by a last column of -1, so a loop from first to last does
    // nothing.
    map.getSectorRange({0, 0, 10, 10}, c0, c1, r0, r1);
    EXPECT_EQ(c1, -1); // no sectors yet
    map.resize(&root, 828, 284, 1.0);
    // The right edge is exclusive: a width of 240 ends exactly at the sector boundary and stays in
    // column 0, while 241 reaches column 1.
    map.getSectorRange({0, 0, 240, 10}, c0, c1, r0, r1);
    EXPECT_EQ(c0, 0);
    EXPECT_EQ(c1, 0);
    map.getSectorRange({0, 0, 241, 10}, c0, c1, r0, r1);
    EXPECT_EQ(c1, 1);
    // The columns are clamped to the grid, 0 to 3. The rows come from y 100 to 150, which crosses
    // the boundary at 144.
    map.getSectorRange({-50, 100, 5000, 50}, c0, c1, r0, r1);
    EXPECT_EQ(c0, 0);
    EXPECT_EQ(c1, 3);
    EXPECT_EQ(r0, 0);
    EXPECT_EQ(r1, 1);
    // A sliver this thin counts as empty, although its width is above zero.
    map.getSectorRange({10, 10, 0.000001, 10}, c0, c1, r0, r1);
    EXPECT_EQ(c1, -1);

    // A few pixels wider: only the last column changes and becomes dirty.
    SSector* kept = map.sectorAt(0, 0);
    // Cleared so that the checks below see just what the next resize marks.
    map.dirtySectors.clear();
    map.dirty = {};
    map.sectorAt(3, 0)->drawList.add(&root);
    map.resize(&root, 832, 284, 1.0);
    EXPECT_EQ(map.sectorAt(3, 0)->local.w, 112);
    EXPECT_EQ(map.sectorAt(3, 1)->local.w, 112);
    EXPECT_TRUE(map.sectorAt(3, 0)->drawList.empty());
    EXPECT_EQ(map.dirtySectors.size(), 2u);
    // The key holds the row in the upper bits and the column in the lower 16, so 3 is column 3 of
    // row 0 and 1 << 16 | 3 is the same column in row 1.
    EXPECT_EQ(map.dirtySectors.count(3), 1u);
    EXPECT_EQ(map.dirtySectors.count(1 << 16 | 3), 1u);
    EXPECT_EQ(map.dirty.x, 720);
    EXPECT_EQ(map.dirty.w, 112);
    EXPECT_EQ(map.dirty.h, 284);

    // Past a sector boundary: the grid is rebuilt around the kept sectors.
    map.resize(&root, 970, 284, 1.0);
    EXPECT_EQ(map.columns, 5);
    EXPECT_EQ(map.sectorAt(0, 0), kept);
    EXPECT_EQ(map.dirty.w, 970);
    EXPECT_EQ(map.dirtySectors.size(), 10u);
    EXPECT_EQ(map.sectorAt(4, 1)->local.w, 10);

    // Another scale only: canvases follow it.
    map.resize(&root, 970, 284, 2.0);
    EXPECT_EQ(map.sectorAt(2, 1)->canvas->granule, 2);
    EXPECT_EQ(map.sectorAt(2, 1)->canvas->scale, 2.0);
}

TEST(SectorMap, ViewMapsFollowTheTree)
{
    CFakeView root(nullptr, {0, 0, 500, 300});
    CFakeView hidden(&root, {0, 0, 500, 300});
    // An invisible view is not filed itself, yet its child still is; the walk does not stop at it.
    hidden.area.visible = false;
    CFakeView child(&hidden, {250, 10, 20, 20}, 3);
    CSectorMap map;
    map.resize(&root, 500, 300, 1.0);
    EXPECT_FALSE(holds(*map.sectorAt(0, 0), &hidden));
    EXPECT_TRUE(holds(*map.sectorAt(1, 0), &child));
    EXPECT_FALSE(holds(*map.sectorAt(0, 0), &child));

    // Moving from column 1 to column 0 moves the view between view maps and dirties both.
    map.dirtySectors.clear();
    map.sectorAt(1, 0)->drawList.add(&child);
    // Both rectangles are passed in, and the view's own one is updated afterwards, so the map must
    // work from the arguments to find the sectors to leave and to enter.
    map.moveView(&child, {250, 10, 20, 20}, {100, 10, 20, 20});
    child.area.rect = {100, 10, 20, 20};
    EXPECT_TRUE(holds(*map.sectorAt(0, 0), &child));
    EXPECT_FALSE(holds(*map.sectorAt(1, 0), &child));
    EXPECT_TRUE(map.sectorAt(1, 0)->drawList.empty());
    EXPECT_EQ(map.dirtySectors.size(), 2u);
    // Sector dirty rectangles are in window coordinates: the one in column 1 starts at 250, not at
    // 10 from the sector's edge.
    EXPECT_EQ(map.sectorAt(0, 0)->dirty.x, 100);
    EXPECT_EQ(map.sectorAt(1, 0)->dirty.x, 250);
    EXPECT_EQ(map.sectorAt(0, 0)->viewMap.count(3), 1u);
    EXPECT_EQ(map.sectorAt(1, 0)->viewMap.count(3), 1u); // the entry stays, empty

    // Invalidating a dynamic view keeps draw lists; a static one drops them.
    child.dynamic = true;
    map.sectorAt(0, 0)->drawList.add(&child);
    map.invalidateRect({100, 10, 20, 20}, &child);
    EXPECT_FALSE(map.sectorAt(0, 0)->drawList.empty());
    // Dropping the draw lists directly works for a dynamic view too, unlike the invalidation
    // above.
    map.resetDrawLists({100, 10, 20, 20}, &child);
    EXPECT_TRUE(map.sectorAt(0, 0)->drawList.empty());
    child.dynamic = false;
    map.sectorAt(0, 0)->drawList.add(&child);
    map.invalidateRect({100, 10, 20, 20}, &child);
    EXPECT_TRUE(map.sectorAt(0, 0)->drawList.empty());

    map.removeView(&child, child.area.rect);
    EXPECT_FALSE(holds(*map.sectorAt(0, 0), &child));
    // The view is still in the tree here, but it was taken out of the sector lists, so the look-up
    // falls through to the root.
    EXPECT_EQ(map.findViewAt(false, false, 105, 15), &root);
}

TEST(SectorMap, RebuiltViewMapsKeepTreeOrderInEverySectorTheyCover)
{
    // Two levels and three z values; b's child comes before c in the walk.
    CFakeView root(nullptr, {0, 0, 720, 288});
    // The rectangles are chosen around the boundaries at x 240 and 480 and y 144. View c is 2 x 2
    // pixels on a crossing and so belongs to four sectors, while b ends at 720 and must not reach
    // the column added later.
    CFakeView a(&root, {200, 100, 300, 100}, 1), b(&root, {0, 0, 720, 288}, 2);
    CFakeView bChild(&b, {230, 130, 20, 20}, 1), c(&root, {479, 143, 2, 2}, 1);
    CSectorMap map;
    map.resize(&root, 720, 288, 1.0);
    // A wider window keeps the sectors' size: the new grid shape rebuilds the maps again.
    map.resize(&root, 960, 288, 1.0);
    using List = std::vector<const CSectorMapView*>;
    auto listAt = [&](int32_t col, int32_t row, int32_t z)
    {
        const auto& viewMap = map.sectorAt(col, row)->viewMap;
        const auto found = viewMap.find(z);
        // A missing z entry and an empty list count as the same, because the map may keep an entry
        // after its last view has gone.
        return found == viewMap.end() ? List() : List(found->second.begin(), found->second.end());
    };
    struct Case
    {
        int32_t col, row, z;
        List views;
    };
    // Within one z value the walk order a, b, bChild, c leaves a, bChild, c. Column 2 lacks
    // bChild, whose right edge is at 250.
    const Case cases[] = {
        {0, 0, 0, {&root}}, {2, 1, 0, {&root}},          {3, 1, 0, {}},      {0, 0, 2, {&b}},
        {3, 0, 2, {}},      {0, 0, 1, {&a, &bChild}},    {0, 1, 1, {&a, &bChild}},
        {1, 0, 1, {&a, &bChild, &c}},                    {1, 1, 1, {&a, &bChild, &c}},
        {2, 0, 1, {&a, &c}}, {2, 1, 1, {&a, &c}},        {3, 0, 1, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(listAt(k.col, k.row, k.z), k.views) << k.col << "," << k.row << " z " << k.z;
}

TEST(SectorMap, FindViewAt)
{
    CFakeView root(nullptr, {0, 0, 400, 200});
    CFakeView a(&root, {10, 10, 50, 50}, 1), b(&root, {30, 30, 50, 50}, 1);
    // The lower view is added last, so finding the upper one shows that z counts before the order
    // of the tree.
    CFakeView top(&root, {300, 10, 50, 50}, 5), under(&root, {300, 10, 50, 50}, 2);
    CFakeView deco(&root, {100, 100, 20, 20}, 9);
    deco.decorative = true;
    CFakeView through(&root, {150, 100, 20, 20}, 9);
    through.clickThrough = true;
    CFakeView faded(&root, {200, 100, 20, 20}, 9);
    faded.opacity = 0.0;
    CFakeView hinted(&root, {250, 100, 40, 40}, 1);
    hinted.hint = true;
    CFakeView plain(&hinted, {255, 105, 10, 10}, 4);
    CSectorMap map;
    // Without a grid there is no sector to search, so the look-up returns null.
    EXPECT_EQ(map.findViewAt(false, false, 5, 5), nullptr);
    map.resize(&root, 400, 200, 1.0);

    EXPECT_EQ(map.findViewAt(false, false, 40, 40), &b); // equal z: the later one
    EXPECT_EQ(map.findViewAt(false, false, 15, 15), &a);
    EXPECT_EQ(map.findViewAt(false, false, 310, 20), &top);
    EXPECT_EQ(map.findViewAt(false, false, 105, 105), &root);
    // Set after the map was built: the flag is read at look-up time. A decorative view can then
    // answer a hint search, but still not an ordinary one.
    deco.hint = true;
    EXPECT_EQ(map.findViewAt(true, false, 105, 105), &deco);
    EXPECT_EQ(map.findViewAt(false, false, 105, 105), &root);
    EXPECT_EQ(map.findViewAt(false, false, 155, 105), &through);
    // The second flag skips click-through views, so the root beneath is found. The fully faded
    // view is passed over without any flag.
    EXPECT_EQ(map.findViewAt(false, true, 155, 105), &root);
    EXPECT_EQ(map.findViewAt(false, false, 205, 105), &root);
    EXPECT_EQ(map.findViewAt(true, false, 258, 108), &hinted); // the hint comes from the parent
    EXPECT_EQ(map.findViewAt(false, false, 258, 108), &plain);
    EXPECT_EQ(map.findViewAt(false, false, -3, 5), nullptr);
    EXPECT_EQ(map.findViewAt(false, false, 5000, 5), nullptr);
    EXPECT_EQ(map.findViewAt(true, false, 40, 40), nullptr); // nothing with a hint up the chain

    // One pass gives both answers, as the two look-ups do.
    const double points[][2] = {{40, 40}, {105, 105}, {155, 105}, {258, 108}, {310, 20}, {-3, 5}};
    for (const auto& p : points)
        for (const bool skip : {false, true})
        {
            // Both start as a valid view, so a point that hits nothing shows whether the call
            // really writes null instead of leaving the old value.
            CSectorMapView* hit = &root;
            CSectorMapView* hint = &root;
            map.findViewsAt(skip, p[0], p[1], hit, &hint);
            EXPECT_EQ(hit, map.findViewAt(false, skip, p[0], p[1])) << p[0] << "," << p[1];
            EXPECT_EQ(hint, map.findViewAt(true, skip, p[0], p[1])) << p[0] << "," << p[1];
            // The hint result is optional; passing null must not change the ordinary answer.
            map.findViewsAt(skip, p[0], p[1], hit, nullptr);
            EXPECT_EQ(hit, map.findViewAt(false, skip, p[0], p[1]));
        }
}

TEST(SectorMap, CanvasesComeFromTheSurfaceAndFailuresAreLogged)
{
    class CRefusingSurface : public plat::CSurface
    {
    public:
        // Fails each request for a bitmap. The grid must still be laid out in full, with canvases
        // whose pixels are null.
        std::unique_ptr<plat::CBitmap> createBitmap(int32_t, int32_t, std::string& error) override
        {
            error = "refused";
            return nullptr;
        }
        void show(plat::CBitmap&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    };
    CFakeView root(nullptr, {0, 0, 300, 100});
    CRefusingSurface refusing;
    CSectorMap failing;
    failing.setSurface(&refusing);
    failing.resize(&root, 300, 100, 1.0);
    EXPECT_EQ(failing.columns, 2);
    EXPECT_EQ(failing.sectorAt(1, 0)->canvas->pixels, nullptr);

    plat::CHeadlessSurface screen(300, 100);
    CSectorMap map;
    map.setSurface(&screen);
    map.resize(&root, 300, 100, 1.0);
    SSector& s = *map.sectorAt(1, 0);
    ASSERT_NE(s.canvas->pixels, nullptr);
    // The rectangle is local to the canvas: the second sector starts at window x 240, so 60
    // columns reach the window's right edge at 300.
    s.canvas->fillRect({0, 0, 60, 100}, nullptr, 0, 1.0);
    for (SSector* sec : map.sectors)
        sec->canvas->draw(&screen, {0, 0, 300, 100});
    // Reads the first byte of the pixels at x 240 and 299 in row 10, the first and last column of
    // the second sector, which shows that its canvas landed at its window position.
    EXPECT_EQ(screen.framebuffer()[(10 * 300 + 240) * 4], 255);
    EXPECT_EQ(screen.framebuffer()[(10 * 300 + 299) * 4], 255);
}

TEST(SectorMap, NewCanvasesStartBlack)
{
    // A surface that hands out bitmaps full of leftovers, as reused memory is.
    class CDirtySurface : public plat::CHeadlessSurface
    {
    public:
        CDirtySurface() : plat::CHeadlessSurface(300, 100) {}
        std::unique_ptr<plat::CBitmap> createBitmap(int32_t w, int32_t h, std::string& error) override
        {
            auto bitmap = plat::CHeadlessSurface::createBitmap(w, h, error);
            if (bitmap != nullptr) std::memset(bitmap->pixels(), 0xA5, size_t(w) * size_t(h) * 4);
            return bitmap;
        }
    };
    CFakeView root(nullptr, {0, 0, 300, 100});
    CDirtySurface screen;
    CSectorMap map;
    map.setSurface(&screen);
    // The second pass turns the 2 x 1 grid into 3 x 2, as 600 x 200 is split by 240 x 144, so
    // sectors added by a later resize are checked too.
    for (const double scale : {1.0, 2.0})
    {
        map.resize(&root, 300 * scale, 100 * scale, scale);
        for (SSector* sec : map.sectors)
        {
            ASSERT_NE(sec->canvas->pixels, nullptr);
            const uint8_t* p = sec->canvas->pixels;
            const size_t bytes = size_t(sec->canvas->stride) * size_t(sec->canvas->height);
            // Black here means that the pad byte is zero as well, over the full stride of every
            // row.
            EXPECT_EQ(std::count(p, p + bytes, uint8_t(0)), ptrdiff_t(bytes)) << scale;
        }
    }
}
