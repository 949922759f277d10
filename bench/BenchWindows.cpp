// Window painting and mouse routing, each case beside its reference in the same run: a small
// dynamic view against redrawing every view, render workers against the main thread alone, and the
// sector map's hit test against testing every view in z order.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

/// Fills its clip with its "tone"; counts nothing, so the cost is the fill.
class CBenchView : public CView
{
public:
    // Paints the clip rectangle and nothing outside it. The same tone goes into all four bytes of
    // a pixel, hence w * 4 bytes per row.
    void draw(SSectorDrawContext& context) override
    {
        const uint8_t tone = uint8_t(getAttrIntC("tone"));
        for (int32_t y = context.clip.y; y < context.clip.y + context.clip.h; ++y)
        {
            uint8_t* row = context.target->pixelAt(context.clip.x, y);
            for (int32_t x = 0; x < context.clip.w * 4; ++x)
                row[x] = tone;
        }
    }
    static CError* onMove(CObject*, CAttrMap&) { return nullptr; }
    // The base setup runs first, then the mouse-move entry is put into the record's event map.
    // That gives a routed move a handler to reach, one that does no work of its own.
    static void classSetup(CClassRecord* record)
    {
        CView::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("mouse-move")) = SEventEntry{nullptr, onMove, 1};
    }
};

class CBenchPalette : public CDynamicPaletteBase
{
public:
    // Every name resolves to the same colour, so palette lookup adds next to nothing to the
    // measurements.
    const CColor* findColor(const CString&, double) override { return &fallbackColor; }
};

void registerBenchCreators()
{
    // The initialiser of a function-local static runs once per process, so building several
    // windows registers the tables a single time.
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        // Static so that the rows stay valid after this function returns; the row with the empty
        // name closes the table.
        static const qrvCreatorEntry table[] = {
            {"bench:view", qrvCreateObject<CBenchView>, CBenchView::classSetup},
            {"bench:palette", qrvCreateObject<CBenchPalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// One window of `count` small views in a grid (and one dynamic view) on the headless system.
struct SBenchWindow
{
    // Installs the console, run loop and window system first, then generates the tree as XML,
    // compiles it to bytes and loads it. The layout, the content-ready event and the first paint
    // also happen here, which keeps them out of the timed loops. Callers check ready() before
    // using the window.
    SBenchWindow(int count, int columns, int cell, bool retina)
    {
        registerBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        system->setScreens({plat::Screen{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}}});
        plat::installWindowSystem(system.get());
        // Rounds up so a partly filled last row still gets space: 500 views in 25 columns need 20
        // rows, 501 would need 21.
        const int rows = (count + columns - 1) / columns;
        std::string xml =
            "<tree><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<bench:palette name=\"palette\"/>";
        xml += "<ui:view name=\"main\" is-root-view=\"true\" width=\"" + std::to_string(columns * cell) +
               "\" height=\"" + std::to_string(rows * cell) + "\" window-alignment=\"center\">";
        xml += "<ui:window-renderer name=\"window-renderer\" is-main-window=\"true\"";
        xml += retina ? " is-retina-mode=\"true\">" : ">";
        xml += "<ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/>"
               "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/></ui:window-renderer>";
        // Views fill the grid row by row, each two units smaller than its cell. With 25 columns of
        // 24, view 27 sits in column 2, row 1, so it gets L48 T24, size 22 and tone 27.
        for (int i = 0; i < count; ++i)
            xml += "<bench:view name=\"v" + std::to_string(i) + "\" placement=\"overlay\" outer-border=\"L" +
                   std::to_string((i % columns) * cell) + " T" + std::to_string((i / columns) * cell) +
                   "\" width=\"" + std::to_string(cell - 2) + "\" height=\"" + std::to_string(cell - 2) +
                   "\" tone=\"" + std::to_string(i % 200) + "\"/>";
        // Lies inside the first grid view for each cell size used here (16, 24 and 80), and its
        // tone 250 is outside the grid's 0 to 199.
        xml +=
            "<bench:view name=\"dyn\" placement=\"overlay\" outer-border=\"L4 T4\" width=\"8\" height=\"8\" "
            "is-dynamic=\"true\" tone=\"250\"/>";
        xml += "</ui:view></ui:ui-event-bridge></tree>";
        std::vector<std::string> errors;
        treec::CTreeCompiler::compile(xml, "bench-windows.xml", bytes, errors);
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        qrvLogAndFreeError(root->loadTree(reader, true));
        // The cast gives null if the object was not found or has another type; the steps below
        // test for that.
        main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString("ui.main.window-renderer")));
        // The view area is computed before content-ready runs, and the native window is fetched
        // only after that event.
        if (main != nullptr) qrvLogAndFreeError(main->updateViewArea());
        if (renderer != nullptr)
        {
            qrvLogAndFreeError(renderer->runEvent(CString("content-ready")));
            // The static cast relies on the headless window system installed above being the one
            // that created this window.
            window = static_cast<plat::HeadlessWindow*>(renderer->nativeWindow());
        }
        system->pumpPaint();
    }
    // Takes things down in reverse: the tree goes while the window system and run loop are still
    // installed, and each global pointer is cleared before the object behind it is freed. The
    // system was built on the loop, so it is reset first. Setting the processor override to 0
    // undoes what fullPaint set.
    ~SBenchWindow()
    {
        root->destroy();
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
        CWindowRenderer::setProcessorCountOverride(0);
    }
    bool ready() const { return renderer != nullptr && window != nullptr; }

    /// Marks the views dirty as given, then one render tick and its paint.
    void frame(CView* dirty)
    {
        // Passing the main view dirties its children, which is the redraw-everything case; another
        // view dirties itself alone.
        if (dirty == main)
            main->invalidateChildren();
        else
            dirty->invalidate();
        // The timer's event is raised directly, so the frame rate is not limited by the fps in the
        // tree and the clock need not advance.
        qrvLogAndFreeError(renderer->runEvent(CString("render-timer")));
        system->pumpPaint();
    }

    // Declared before the loop that is built on it, so it is destroyed after the loop.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::unique_ptr<CConsoleWindow> console;
    std::vector<uint8_t> bytes;
    // This pointer and the three below are plain ones: the destructor destroys the tree through
    // root, and the others are lookups that must not be used after that.
    CObject* root = nullptr;
    CView* main = nullptr;
    CWindowRenderer* renderer = nullptr;
    plat::HeadlessWindow* window = nullptr;
};

void BM_SmallDynamicViewIn500AtScale2(benchmark::State& state)
{
    // 500 views of 24 units in 25 columns make a 600 by 480 main view, of which each timed frame
    // invalidates one 8 by 8 view.
    SBenchWindow w(500, 25, 24, true);
    if (!w.ready()) return state.SkipWithError("window not built");
    CView* dyn = dynamic_cast<CView*>(w.root->findObject(CString("ui.main.dyn")));
    for (auto _ : state)
        w.frame(dyn);
}
BENCHMARK(BM_SmallDynamicViewIn500AtScale2);

void BM_Reference_EveryViewRedrawnIn500AtScale2(benchmark::State& state)
{
    // Same window as the case above, so the difference between the two is how much is invalidated
    // per frame.
    SBenchWindow w(500, 25, 24, true);
    if (!w.ready()) return state.SkipWithError("window not built");
    for (auto _ : state)
        w.frame(w.main);
}
BENCHMARK(BM_Reference_EveryViewRedrawnIn500AtScale2);

void fullPaint(benchmark::State& state, int processors)
{
    // Set before the window exists so that its first paint already runs with this count; the
    // SBenchWindow destructor sets it back to 0.
    CWindowRenderer::setProcessorCountOverride(processors);
    SBenchWindow w(400, 20, 80, true);
    if (!w.ready()) return state.SkipWithError("window not built");
    for (auto _ : state)
        w.frame(w.main);
    // Read after the loop, so it reports the worker count of the last frame and shows whether the
    // workers really took part.
    state.counters["workers"] = w.renderer->lastPaintWorkers();
}

void BM_FullPaintWithWorkersOn8Cpus(benchmark::State& state)
{
    fullPaint(state, 8);
}
// Wall time is what counts here: the default CPU time covers the main thread and would leave out
// painting done on workers.
BENCHMARK(BM_FullPaintWithWorkersOn8Cpus)->UseRealTime();

void BM_Reference_FullPaintMainThreadAlone(benchmark::State& state)
{
    fullPaint(state, 1);
}
BENCHMARK(BM_Reference_FullPaintMainThreadAlone)->UseRealTime();

// Produces a repeatable path of screen positions that stay at least 3 units inside the window. In
// a frame 800 wide, step 22 gives 814 mod 794 = 20, so x lies 23 from the left edge. The frame
// must be wider and higher than 6, or the modulo has no valid divisor.
CAttrMap moveArguments(SBenchWindow& w, int step)
{
    const plat::Rect f = w.window->frame();
    CAttrMap a;
    qrvAttrStore(*qrvAttrMapGet(a, "x"), CAttrValue::ofDouble(f.x + 3 + (step * 37) % int(f.width - 6)));
    qrvAttrStore(*qrvAttrMapGet(a, "y"), CAttrValue::ofDouble(f.y + 3 + (step * 53) % int(f.height - 6)));
    return a;
}

void BM_MouseMoveOver2000Views(benchmark::State& state)
{
    SBenchWindow w(2000, 50, 16, false);
    if (!w.ready()) return state.SkipWithError("window not built");
    int step = 0;
    for (auto _ : state)
    {
        // Building the arguments is inside the timed loop here and in the reference, so it weighs
        // equally on both.
        CAttrMap a = moveArguments(w, step++);
        qrvLogAndFreeError(w.renderer->runEvent(CString("mouse-move"), a));
    }
}
BENCHMARK(BM_MouseMoveOver2000Views);

// The topmost view the routing would pick, by testing every view of the tree in z order with the
// sector map's rules: shown, drawn, not decorative (in hint mode: unless it has a hint), and in hint
// mode only a view whose hint chain holds a hint, which is then the answer.
void hitEveryView(CSectorMapView* view, bool hintMode, double x, double y, CSectorMapView*& found,
                  int32_t& foundZ)
{
    const SSectorViewArea& area = view->getViewArea();
    const SRectD& r = area.rect;
    const double o = view->getDrawOpacity();
    if (area.visible && o != 0.0 && (!view->isDecorative() || (hintMode && view->hasHint())) && x >= r.x &&
        y >= r.y && x < r.x + r.w && y < r.y + r.h && (found == nullptr || view->getZIndex() >= foundZ))
    {
        // The rectangle test is half open, so a point on the edge shared by two neighbours hits
        // just one of them. On equal z the view visited later wins, because the test accepts z >=
        // foundZ.
        CSectorMapView* answer = view;
        if (hintMode)
            for (answer = view; answer != nullptr && !answer->hasHint(); answer = answer->getHintParentView())
            {
            }
        if (answer != nullptr)
        {
            // The recorded z is that of the view under the point, not of the ancestor that
            // supplied the hint, so later views compete with what was hit.
            found = answer;
            foundZ = view->getZIndex();
        }
    }
    // Children are tested whatever the result for their parent, which makes this a scan of the
    // whole tree.
    for (int32_t i = 0; i < view->getChildCount(); ++i)
        if (CSectorMapView* child = view->getChildView(i)) hitEveryView(child, hintMode, x, y, found, foundZ);
}

// Starts the scan with nothing found. The result is null if no view qualifies or the one found is
// not a CView.
CView* hitEveryView(CView* root, bool hintMode, double x, double y)
{
    CSectorMapView* found = nullptr;
    int32_t foundZ = 0;
    hitEveryView(root, hintMode, x, y, found, foundZ);
    return dynamic_cast<CView*>(found);
}

// The renderer's routing of a plain move (no capture, no popup) with its hit tests replaced by the
// scan: the same mouse record, event, hover chain and hint updates.
void BM_Reference_MouseMoveHitTestingEveryView(benchmark::State& state)
{
    SBenchWindow w(2000, 50, 16, false);
    if (!w.ready()) return state.SkipWithError("window not built");
    CWindowSharedData* shared = w.renderer->sharedData();
    if (shared == nullptr) return state.SkipWithError("no shared data");
    int step = 0;
    for (auto _ : state)
    {
        CAttrMap a = moveArguments(w, step++);
        shared->hidInfo.setFromMouseEvent(a, false);
        const plat::Rect f = w.window->frame();
        // The mouse record holds screen coordinates; taking off the window origin gives the space
        // of the view rectangles.
        const double x = shared->hidInfo.x - f.x;
        const double y = shared->hidInfo.y - f.y;
        CView* target = hitEveryView(w.main, false, x, y);
        CView* hint = hitEveryView(w.main, true, x, y);
        // Climbs to the nearest ancestor that is not decorative; if none is left, the event and
        // hover update are skipped.
        while (target != nullptr && target->decorative())
            target = target->parentView();
        if (target != nullptr)
        {
            CAttrMap event;
            const SViewAreaRect& r = target->viewArea()->totalRect();
            // Handlers get positions relative to the view's own corner: a hit at x 50 in a view
            // starting at 48 is sent as 2.
            qrvAttrStore(*qrvAttrMapGet(event, "x"), CAttrValue::ofDouble(x - r.x));
            qrvAttrStore(*qrvAttrMapGet(event, "y"), CAttrValue::ofDouble(y - r.y));
            qrvAttrStore(*qrvAttrMapGet(event, "button"), CAttrValue::ofInt(shared->pressedButton));
            qrvLogAndFreeError(target->runEvent(CString("mouse-move"), event));
            qrvLogAndFreeError(shared->updateHoverChain(target));
        }
        // Runs even without a target, so a null hint is passed on when the pointer is over nothing
        // with a hint.
        qrvLogAndFreeError(shared->setHintSource(hint, nullptr));
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_Reference_MouseMoveHitTestingEveryView);

} // namespace
