// Redraw cost per control, each case beside its reference in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Other/CImageSet.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

// ---- Button and readout (btn) ---------------------------------------------------------------------

namespace
{

class CButtonBenchPalette : public CDynamicPaletteBase
{
public:
    const CColor* findColor(const CString&, double) override { return &fallbackColor; }
};

void registerButtonBenchCreators()
{
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        static const qrvCreatorEntry table[] = {
            {"bench:button-palette", qrvCreateObject<CButtonBenchPalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// A nine-piece frame set of a button's proportions (corners 4 x 4, edges 1 px, a 2 x 2 centre).
std::string writeFrameSet()
{
    CImageSet set;
    for (int n = 0; n < 9; ++n)
    {
        const int w = n == 8 ? 2 : (n == 0 || n == 3) ? 1 : 4;
        const int h = n == 8 ? 2 : (n == 1 || n == 2) ? 1 : 4;
        auto* image = qrvNew<CImage>();
        set.setImage(n, image);
        std::vector<uint8_t> px(size_t(w * h), uint8_t(60 + n * 20));
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 8);
        image->layers.add(layer);
    }
    const std::string path = "/tmp/qrv-bench-button-" + std::to_string(::getpid()) + ".set";
    CString file;
    qrvStringFromUtf8(file, path.c_str());
    qrvLogAndFreeError(set.save(file));
    return path;
}

/// One window holding one 120 x 24 button on the headless system; the sector is the whole window.
struct SButtonBench
{
    SButtonBench()
    {
        registerButtonBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        plat::installWindowSystem(system.get());
        path = writeFrameSet();
        const std::string xml =
            "<tree><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<bench:button-palette name=\"palette\"/><imageset name=\"frame\" file=\"" +
            path +
            "\"/><ui:view name=\"main\" is-root-view=\"true\" width=\"140\" height=\"40\" "
            "window-alignment=\"center\"><ui:window-renderer name=\"window-renderer\" "
            "is-main-window=\"true\">"
            "<ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/><ui:interval-timer "
            "name=\"update-actual-pos-timer\" interval=\"0.3\"/></ui:window-renderer>"
            "<ui:button-base name=\"b\" placement=\"overlay\" outer-border=\"L10 T8\" width=\"120\" "
            "height=\"24\" image-set=\"ui.frame\" has-borders=\"true\" has-center=\"true\" color=\"Button\"/>"
            "</ui:view></ui:ui-event-bridge></tree>";
        std::vector<std::string> errors;
        treec::CTreeCompiler::compile(xml, "bench-controls.xml", bytes, errors);
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        qrvLogAndFreeError(root->loadTree(reader, true));
        main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        button = dynamic_cast<CButton*>(root->findObject(CString("ui.main.b")));
        shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        if (main != nullptr) qrvLogAndFreeError(main->updateViewArea());
        qrvLogAndFreeError(canvas.resize(140, 40, true));
        context.target = &canvas;
        context.sectorWidth = 140;
        context.sectorHeight = 40;
        if (button != nullptr) context.clip = CView::toPixelRect(button->viewArea()->totalRect());
    }
    ~SButtonBench()
    {
        root->destroy();
        std::remove(path.c_str());
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
    }
    bool ready() const { return button != nullptr && shared != nullptr; }

    /// What the renderer does for the button in one frame: colours, prepare, scale, draw.
    void frame()
    {
        button->prepareColorStates();
        button->setPrepared(button->prepareDraw());
        shared->prepare(0);
        button->drawInSector(context);
    }

    /// The prepared pieces drawn with drawLayer alone, tiled over their regions as the frame does.
    void layersOnly()
    {
        for (int32_t c = 0; c < CFrame::kColumns; ++c)
            for (int32_t r = 0; r < CFrame::kRows; ++r)
            {
                if (!button->isPieceDrawn(c, r)) continue;
                const SImageDraw& d = button->pieceLayers[r][c];
                const SViewRegion* region = button->region(button->pieceRegions[c][r]);
                SRect clip;
                if (d.count <= 0 || region == nullptr || !qrvClipRectToSector(*region, context, clip))
                    continue;
                const SPointI p = button->piecePos[c][r];
                const bool tileX = c == 1 || c == 3;
                const bool tileY = r == 1;
                const int32_t stepX = tileX && d.width > 0 ? d.width : 1 << 30;
                const int32_t stepY = tileY && d.height > 0 ? d.height : 1 << 30;
                const int32_t endX = tileX ? clip.x + clip.w : p.x + 1;
                const int32_t endY = tileY ? clip.y + clip.h : p.y + 1;
                for (int32_t y = p.y; y < endY; y += stepY)
                    for (int32_t x = p.x; x < endX; x += stepX)
                        for (int32_t j = 0; j < d.count && j < d.layers.count(); ++j)
                            if (const SLayerDraw* record = d.layers[j]) canvas.drawLayer(*record, x, y, clip);
            }
    }

    plat::ManualClock clock;
    std::unique_ptr<CConsoleWindow> console;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::string path;
    std::vector<uint8_t> bytes;
    CObject* root = nullptr;
    CView* main = nullptr;
    CButton* button = nullptr;
    CWindowSharedData* shared = nullptr;
    CLinearBitmap canvas;
    SSectorDrawContext context;
};

void BM_ButtonPrepareAndDraw(benchmark::State& state)
{
    SButtonBench bench;
    if (!bench.ready())
    {
        state.SkipWithError("button not built");
        return;
    }
    for (auto _ : state)
    {
        bench.frame();
        benchmark::DoNotOptimize(bench.canvas.pixels);
    }
}

void BM_ButtonLayersOnly(benchmark::State& state)
{
    SButtonBench bench;
    if (!bench.ready())
    {
        state.SkipWithError("button not built");
        return;
    }
    bench.frame(); // prepared once: the records stay valid until the pool hands them out again
    for (auto _ : state)
    {
        bench.layersOnly();
        benchmark::DoNotOptimize(bench.canvas.pixels);
    }
}

} // namespace

BENCHMARK(BM_ButtonPrepareAndDraw);
BENCHMARK(BM_ButtonLayersOnly);
