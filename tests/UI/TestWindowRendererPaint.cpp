// Painting: draw lists of dirty sectors, snapshots of static views, covered views, render workers
// and the blit into the headless framebuffer.
#include <cstring>

#include "Platform/PlatBlockCache.h"
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// Builds the whole window around the given views. The size applies to the root view alone, so a
// caller that changes it must size its background view to match.
std::string paintWindow(std::string_view children, std::string_view size = "width=\"400\" height=\"200\"",
                        std::string_view rendererAttrs = "is-main-window=\"true\"")
{
    return "<ui:view name=\"main\" is-root-view=\"true\" " + std::string(size) +
           " window-alignment=\"center\">" + rendererXml(rendererAttrs) + std::string(children) +
           "</ui:view>";
}

} // namespace

// Checks the two static steps of choosing render workers: a limit from the processor count, then a
// number within that limit from the amount of work. Neither needs a window.
TEST(WindowRendererWorkers, LimitFollowsTheProcessorCount)
{
    // The rows fit a third of the processors, rounded down and capped at 8: 2 gives 0, 16 gives 5,
    // and 64 would give 21 but stays at 8.
    const std::pair<int, int> limits[] = {{1, 0}, {2, 0},  {3, 1},  {4, 1},  {6, 2},
                                          {8, 2}, {12, 4}, {16, 5}, {24, 8}, {64, 8}};
    for (const auto& [processors, limit] : limits)
        EXPECT_EQ(CWindowRenderer::workerLimit(processors), limit) << processors;
    struct Case
    {
        int32_t limit;
        uint32_t items;
        uint64_t pixels;
        int32_t workers;
    };
    // Work counts by items or by pixels. 1000 items justify a worker and 700 don't; 1500000 pixels
    // give 3, one per 500000, and 6000000 would give 12 at that rate but stop at the limit of 8. A
    // limit of 0 wins over any amount of work.
    const Case cases[] = {
        {2, 700, 0, 0},     {2, 1000, 0, 1},    {0, 1000, 0, 0},
        {8, 0, 6000000, 8}, {8, 0, 1500000, 3}, {2, 10, 250000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWindowRenderer::workerCount(c.limit, c.items, c.pixels), c.workers)
            << c.items << " " << c.pixels;
}

// The box is listed after the background and must paint over it: 200 is expected just inside its
// clip rectangle and the background's 20 just right of it.
TEST_F(WindowTest, PaintDrawsTheViewsIntoTheFramebuffer)
{
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"20\"/>"
            "<test:paint-view name=\"box\" placement=\"overlay\" width=\"40\" height=\"30\" "
            "tone=\"200\"/>")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    const SViewAreaRect box = view("main.box")->viewArea()->clipRect();
    // The probe below reads one pixel in from the corner, which lies inside the box only if the
    // box is wider than that.
    ASSERT_GT(box.width, 1.0);
    EXPECT_EQ(pixelAt(window, int(box.x) + 1, int(box.y) + 1), 200);
    EXPECT_EQ(pixelAt(window, int(box.x + box.width) + 2, int(box.y) + 1), 20);
    // Each view is prepared once per frame however many sectors it touches.
    EXPECT_EQ(view("main.bg")->prepares.load(), 1);
}

// Repainting the dynamic view must leave the static view's draw count alone, while repainting the
// static view must raise it.
TEST_F(WindowTest, DynamicViewRepaintsOverTheSnapshot)
{
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"20\"/>"
            "<test:paint-view name=\"dyn\" placement=\"overlay\" width=\"20\" height=\"20\" "
            "is-dynamic=\"true\" tone=\"90\"/>")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    CPaintView* bg = view("main.bg");
    CPaintView* dyn = view("main.dyn");
    // Kept as a baseline, since the first paint may draw a view once for each sector it touches.
    // Later checks compare against it rather than against a fixed count.
    const int bgDraws = bg->draws.load();
    const int dynDraws = dyn->draws.load();
    EXPECT_GT(bgDraws, 0);

    // Only the dynamic view: the static background comes from the snapshot.
    dyn->setAttributeText(CString("tone"), CString("150"), true);
    repaint(dyn);
    EXPECT_EQ(bg->draws.load(), bgDraws);
    EXPECT_GT(dyn->draws.load(), dynDraws);
    const SViewAreaRect d = dyn->viewArea()->clipRect();
    EXPECT_EQ(pixelAt(window, int(d.x) + 1, int(d.y) + 1), 150);

    // The static view drops the snapshot of its sectors: they are redrawn whole.
    repaint(bg);
    EXPECT_GT(bg->draws.load(), bgDraws);
}

// Drawing a view onto a canvas that doubles as the snapshot must not spoil the snapshot. If tone
// 99 leaked into it, the pass that turns skip-draw back on would still read 99 instead of the
// background's 20.
TEST_F(WindowTest, StaticViewDrawnOverASnapshotIsGoneWhenItStopsDrawing)
{
    // No dynamic view: each sector's snapshot is its canvas until something draws over it.
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"20\"/>"
            "<test:paint-view name=\"late\" placement=\"overlay\" width=\"40\" height=\"30\" tone=\"99\" "
            "skip-draw=\"true\"/>")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    CPaintView* bg = view("main.bg");
    CPaintView* late = view("main.late");
    const int bgDraws = bg->draws.load();
    const SViewAreaRect r = late->viewArea()->clipRect();
    ASSERT_GT(r.width, 1.0);
    const int x = int(r.x) + 1, y = int(r.y) + 1;
    // The view starts with skip-draw on, so the snapshot taken by the first paint holds the
    // background alone.
    EXPECT_EQ(pixelAt(window, x, y), 20);

    const char* skips[] = {"false", "true", "false"};
    const int tones[] = {99, 20, 99};
    // Draw, stop, draw again. The third pass shows that the view can still paint after its pixels
    // were taken away once.
    for (int i = 0; i < 3; ++i)
    {
        late->setAttributeText(CString("skip-draw"), CString(skips[i]), true);
        repaint(late);
        EXPECT_EQ(pixelAt(window, x, y), tones[i]) << i;
        EXPECT_EQ(pixelAt(window, int(r.x + r.width) + 2, y), 20) << i;
    }
    // The background came from the snapshot every time.
    EXPECT_EQ(bg->draws.load(), bgDraws);
}

// The cover declares itself opaque right to its edges through opaque-border and opaqueness, and it
// spans the whole window, so nothing of the view below it can show.
TEST_F(WindowTest, StaticViewUnderAnOpaqueOneIsNotDrawn)
{
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"under\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"10\"/>"
            "<test:paint-view name=\"cover\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"30\" "
            "opaque-border=\"0\" opaqueness=\"1\"/>")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(view("main.under")->drawnPixels.load(), 0);
    EXPECT_GT(view("main.cover")->drawnPixels.load(), 0);
    EXPECT_EQ(pixelAt(window, 5, 5), 30);
}

TEST_F(WindowTest, FreshCanvasesAreBlackWhereNoOpaqueViewPaints)
{
    // Catches a fresh canvas left uncleared, and one taken as covered beyond its opaque views.
    struct SCase
    {
        const char* children;
        int inside;
    };
    const SCase cases[] = {
        {"<test:paint-view name=\"box\" placement=\"overlay\" width=\"40\" height=\"30\" tone=\"200\"/>",
         200},
        {"<test:paint-view name=\"box\" placement=\"overlay\" width=\"100\" height=\"60\" tone=\"30\" "
         "opaque-border=\"0\" opaqueness=\"1\"/>",
         30},
    };
    // A 400 x 200 window has four sectors of 240 x 144; their canvases come from kept memory.
    const uint64_t canvasBytes = 240 * 144 * 4;
    for (const SCase& c : cases)
    {
        // Dirties the kept memory first. Every byte becomes 0xEE, so a canvas that reuses a block
        // without clearing it reads 238 where 0 is expected.
        void* leftovers[4];
        for (void*& p : leftovers)
        {
            p = plat::allocKeptBuffer(canvasBytes);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xEE, canvasBytes);
        }
        // Freed only after all four are allocated. Freeing inside the first loop could hand the
        // same block back each time and leave just one dirty block for four canvases.
        for (void* p : leftovers)
            plat::freeKeptBuffer(p, canvasBytes);
        if (root != nullptr) root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        ASSERT_EQ(load(paintWindow(c.children)), "") << c.children;
        plat::HeadlessWindow* window = openPainted();
        ASSERT_NE(window, nullptr);
        const SViewAreaRect box = view("main.box")->viewArea()->clipRect();
        ASSERT_GT(box.width, 1.0);
        EXPECT_EQ(pixelAt(window, int(box.x) + 1, int(box.y) + 1), c.inside) << c.children;
        // Beside the view, and in the other three sectors.
        const int outside[][2] = {
            {int(box.x + box.width) + 2, int(box.y) + 1}, {250, 10}, {10, 150}, {399, 199}};
        // With sectors of 240 x 144, (250, 10) falls in the upper right one, (10, 150) in the
        // lower left and (399, 199) in the lower right. The first point is in the box's own
        // sector, just past its edge.
        for (const auto& xy : outside)
            EXPECT_EQ(pixelAt(window, xy[0], xy[1]), 0) << c.children << " at " << xy[0] << "," << xy[1];
    }
}

// The view is asked to prepare once and declines, so it is never drawn. It would have covered the
// window with 99, yet the background's 20 shows.
TEST_F(WindowTest, PrepareDrawFalseKeepsAViewOutOfTheFrame)
{
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"20\"/>"
            "<test:paint-view name=\"skip\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"99\" "
            "skip-draw=\"true\"/>")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(view("main.skip")->draws.load(), 0);
    EXPECT_EQ(view("main.skip")->prepares.load(), 1);
    EXPECT_EQ(pixelAt(window, 5, 5), 20);
}

// Paints the same tree twice, first as if on one processor and then as if on eight, and compares
// the framebuffers byte by byte.
TEST_F(WindowTest, WorkersRenderTheSameImageAsTheMainThreadAlone)
{
    std::string children =
        "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"1600\" height=\"1000\" tone=\"5\"/>";
    // Forty small views with tones from 10 to 205, which all fit in a byte, so a view missing or
    // painted in the wrong order is likely to change the image.
    for (int i = 0; i < 40; ++i)
        children += "<test:paint-view name=\"v" + std::to_string(i) +
                    "\" width=\"30\" height=\"20\" tone=\"" + std::to_string(10 + i * 5) + "\"/>";
    std::vector<uint8_t> images[2];
    int workers[2] = {-1, -1};
    const int processors[2] = {1, 8};
    for (int pass = 0; pass < 2; ++pass)
    {
        if (root != nullptr) root->destroy();
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CWindowRenderer::setProcessorCountOverride(processors[pass]);
        ASSERT_EQ(load(paintWindow(children, "width=\"1600\" height=\"1000\"")), "");
        plat::HeadlessWindow* window = open();
        ASSERT_NE(window, nullptr);
        system->pumpPaint();
        workers[pass] = renderer()->lastPaintWorkers();
        // Stored by value, because the next pass destroys the tree this window came from.
        images[pass] = window->framebuffer().framebuffer();
        // The pad byte of each pixel is not drawn.
        for (size_t i = 3; i < images[pass].size(); i += 4)
            images[pass][i] = 0;
    }
    // Without these two checks the comparison could pass with no worker having run. Eight
    // processors allow 2 workers, and the background alone has 1600000 pixels, enough work to use
    // both.
    EXPECT_EQ(workers[0], 0);
    EXPECT_EQ(workers[1], 2);
    EXPECT_EQ(images[0], images[1]);
}

// The window keeps its 400 point frame while views are laid out in pixels, so the root's clip
// width doubles to 800 and the sector map carries the scale of 2.
TEST_F(WindowTest, RetinaModeDoublesThePixelsOfTheSameFrame)
{
    ASSERT_EQ(
        load(paintWindow(
            "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" tone=\"20\"/>",
            "width=\"400\" height=\"200\"", "is-main-window=\"true\" is-retina-mode=\"true\"")),
        "");
    plat::HeadlessWindow* window = openPainted();
    ASSERT_NE(window, nullptr);
    EXPECT_DOUBLE_EQ(window->frame().width, 400);
    EXPECT_DOUBLE_EQ(view<CView>("main")->viewArea()->clipRect().width, 800);
    EXPECT_DOUBLE_EQ(renderer()->sectorMap()->scale, 2.0);
}
