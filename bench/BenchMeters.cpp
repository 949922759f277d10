// One frame of a level meter (its prepare pass and the draw of its rectangle) with N columns whose
// levels change every frame, beside the same lit lamps drawn one lamp at a time with a tinted lamp
// image per lamp, in the same run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CLevelMeterListener.h"
#include "UI/CUICreatorTable.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CLevelMeter.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

// Stands in for a real palette: whatever name is asked for, findColor answers with the same green
// ramp. The pointer it returns is to a member, so it holds only while the palette lives.
class CBenchPalette : public CDynamicPaletteBase
{
public:
    CBenchPalette() { qrvBuildLinearRamp(green, 22, 185, 0); }
    const CColor* findColor(const CString&, double) override { return &green; }
    CColor green;
};

// A new window is built for each benchmark run, but the creator tables are registered once per
// process. The static flag is initialised by the lambda on the first call, and later calls skip
// it.
void registerBenchCreators()
{
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        // The name in this row is the tag the meter window's XML uses for its palette element, so
        // the two must change together.
        static const qrvCreatorEntry table[] = {
            {"bench:palette", qrvCreateObject<CBenchPalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// A meter of `columns` channels (12 units each, 200 high) with its value ruler, on a headless window.
struct SMeterWindow
{
    // Brings the environment up in order of dependence: creators, console, run loop, window
    // system, then the tree. After that it looks up the objects, feeds every column once and draws
    // frame 0, so the first measured frame doesn't pay for layout and image building.
    SMeterWindow(int columns, double scale) : columnCount(columns)
    {
        registerBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        system->setScreens({plat::Screen{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}}});
        plat::installWindowSystem(system.get());
        // The ruler takes 20 units and each column 12, so 16 columns give a width of 212.
        const std::string width = std::to_string(20 + 12 * columns);
        const std::string xml =
            "<tree VisualScale=\"" + std::to_string(scale) +
            "\"><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<bench:palette name=\"palette\"/><ui:min-max name=\"range\" min=\"-48\" max=\"6\" "
            "scale-power=\"1\"/>"
            "<ui:param-group-selector name=\"groupsel\" group-index=\"0\"/>"
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"" +
            width +
            "\" height=\"200\" window-alignment=\"center\"><ui:window-renderer name=\"window-renderer\" "
            "is-main-window=\"true\"><ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/>"
            "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/></ui:window-renderer>"
            "<ui:ruler name=\"ruler-scale\" placement=\"left\" height=\"100%\" ruled-view=\"ui.main.meter\" "
            "min-max=\"ui.range\" hairline-lengths=\"4 5 6 8\" ruler-size=\"20\"/>"
            "<ui:level-meter name=\"meter\" placement=\"full\" width=\"100%\" height=\"100%\" "
            "is-vertical=\"true\" "
            "lamp-size=\"4\" is-update-ruler-scale=\"true\" is-peak-shown=\"true\" color=\"LevelMeter\" "
            "min-max=\"ui.range\" ruler-scale=\"ui.main.ruler-scale\" group-selector=\"ui.groupsel\" "
            "combo-mode=\"sum\" combo-mode-peak=\"max\" out-format=\"%0.1f\" zone-yellow=\"-12\" "
            "zone-red=\"0\">"
            "<ui:level-meter-listener name=\"listener\" viz-name=\"bench\" inactive-timeout=\"0\" "
            "init-band-count=\"1\" group-selector=\"ui.groupsel\"/></ui:level-meter></ui:view>"
            "</ui:ui-event-bridge></tree>";
        // The XML is compiled to the binary tree form in memory, because loadTree takes a reader
        // over bytes and not text.
        std::vector<std::string> errors;
        treec::CTreeCompiler::compile(xml, "bench-meters.xml", bytes, errors);
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        qrvLogAndFreeError(root->loadTree(reader, true));
        // A dynamic_cast gives null both for an object that isn't found and for one of another
        // type. ready() later checks the pointers that are kept as members.
        auto* main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        auto* renderer = dynamic_cast<CWindowRenderer*>(root->findObject(CString("ui.main.window-renderer")));
        meter = dynamic_cast<CLevelMeter*>(root->findObject(CString("ui.main.meter")));
        listener = dynamic_cast<CLevelMeterListener*>(root->findObject(CString("ui.main.meter.listener")));
        shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        // The view area is brought up to date and the renderer told that its content is ready
        // before the meter's rectangle is read below.
        if (main != nullptr) qrvLogAndFreeError(main->updateViewArea());
        if (renderer != nullptr) qrvLogAndFreeError(renderer->runEvent(CString("content-ready")));
        for (int c = 0; c < columns; ++c)
            feed(c, 0.5);
        if (meter != nullptr && meter->viewArea() != nullptr)
        {
            // The position is cut to whole pixels while the size is rounded to the nearest, so a
            // height of 199.6 becomes 200.
            const SViewAreaRect r = meter->viewArea()->totalRect();
            area = SRect{int32_t(r.x), int32_t(r.y), int32_t(std::lround(r.width)),
                         int32_t(std::lround(r.height))};
            // The canvas runs from the origin to the far edge of the meter, so window coordinates
            // can be used on it without a shift. A meter at x 20 that is 192 wide needs a canvas
            // 212 wide.
            canvas.resize(area.x + area.w, area.y + area.h, true);
            // Settles the layout and builds the images.
            frame(0);
        }
    }
    // The tree is destroyed first, while the run loop and window system it was built on still
    // exist. Each global pointer is cleared before its object goes, and the window system goes
    // before the loop it was created with.
    ~SMeterWindow()
    {
        root->destroy();
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
    }
    // The benchmarks check this before their loops, since frame() uses the pointers without a test
    // of its own.
    bool ready() const { return meter != nullptr && listener != nullptr && shared != nullptr && area.w > 0; }

    // Sends a level in through the listener's record callback, the way analysis data would arrive.
    // The name "bench" has to match viz-name in the XML. The second value is 1.2 times the first,
    // so a level of 0.5 travels with 0.6.
    void feed(int channel, double level)
    {
        CAudioVizDataMeter record;
        record.index = uint32_t(channel);
        record.value1 = level;
        record.value2 = level * 1.2;
        listener->onVizRecord(CString("bench"), record);
    }
    /// Linear level of a column in a frame: a slow wave per column over most of the range.
    static double levelAt(int column, int frameIndex)
    {
        // The inner term runs from -40 to 0 dB, and 8.6859 is 20 / ln 10, so the exponential turns
        // decibels into a linear factor. With a sine of 0 the level is -20 dB, which gives 0.1.
        // The column number shifts the phase, so columns differ within one frame.
        return std::exp((-40.0 + 20.0 * (1.0 + std::sin(0.05 * frameIndex + column))) / 8.685889638065037);
    }
    /// New levels, then the meter's prepare pass and the draw of its whole rectangle.
    void frame(int frameIndex)
    {
        for (int c = 0; c < columnCount; ++c)
            feed(c, levelAt(c, frameIndex));
        // When the prepare pass returns false, the frame ends here and nothing is drawn.
        if (!meter->prepareDraw()) return;
        shared->prepare(1);
        SSectorDrawContext context;
        context.target = &canvas;
        // The whole canvas counts as one sector, and the clip keeps the drawing inside the meter's
        // rectangle.
        context.sectorWidth = canvas.width;
        context.sectorHeight = canvas.height;
        context.clip = area;
        meter->draw(context);
    }

    int columnCount = 0;
    // The run loop is created with this clock. Declared ahead of it, the clock is destroyed after
    // it.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::unique_ptr<CConsoleWindow> console;
    std::vector<uint8_t> bytes;
    CObject* root = nullptr;
    CLevelMeter* meter = nullptr;
    CLevelMeterListener* listener = nullptr;
    CWindowSharedData* shared = nullptr;
    CLinearBitmap canvas;
    SRect area;
};

void BM_MeterFrame(benchmark::State& state)
{
    SMeterWindow w(int(state.range(0)), double(state.range(1)));
    if (!w.ready()) return state.SkipWithError("meter not built");
    // The constructor has already drawn frame 0. Counting from 1 gives every measured frame levels
    // that differ from the frame before.
    int frameIndex = 0;
    for (auto _ : state)
        w.frame(++frameIndex);
    state.counters["lamps"] = w.meter->lampCount();
}
// The product of both lists gives eight runs: four column counts, each at scale 1 and 2. The
// reference below uses the same lists, so its rows can be compared one to one.
BENCHMARK(BM_MeterFrame)->ArgsProduct({{1, 2, 8, 16}, {1, 2}});

/// The same lamps, each lit one drawn as its own tinted lamp image, every frame.
void BM_Reference_LampByLamp(benchmark::State& state)
{
    // Builds the same window so that lamp image, lamp count and colours come from the real meter.
    // Its own frame() isn't called in the timed loop.
    SMeterWindow w(int(state.range(0)), double(state.range(1)));
    if (!w.ready()) return state.SkipWithError("meter not built");
    CLevelMeter& m = *w.meter;
    const CImageLayer& lamp = m.lampImage(0);
    const int32_t n = m.lampCount();
    const int32_t s = m.lampImageHeight();
    CColor tint;
    int frameIndex = 0;
    for (auto _ : state)
    {
        ++frameIndex;
        for (int c = 0; c < w.columnCount; ++c)
        {
            // Undoes levelAt(): the logarithm times 20 / ln 10 gives back the decibels.
            const double db = std::log(w.levelAt(c, frameIndex)) * 8.685889638065037;
            // Maps the meter's range of -48 to 6 dB, 54 dB in all, onto the lamps. At -21 dB the
            // fraction is 27 / 54, so 20 of 40 lamps are lit. Levels stay between -40 and 0 dB,
            // which keeps the count inside 0 to n.
            const int32_t lit = int32_t((db + 48.0) / 54.0 * n);
            const int32_t x = w.area.x + c * m.baseColumnWidth();
            for (int32_t i = 0; i < n; ++i)
            {
                // If there are fewer colours than lamps, the remaining lamps take the last colour.
                const SLevelMeterColor& colour = m.lampColors()[std::min(i, m.lampColors().count() - 1)];
                // The ramp is rebuilt for every lamp, lit or not, which is part of the cost this
                // reference measures. Colour parts from 0 to 1 are scaled to 0 to 255, so 0.5
                // becomes 127.
                qrvBuildLinearRamp(tint, int32_t(255 * colour.r), int32_t(255 * colour.g),
                                   int32_t(255 * colour.b));
                SLayerDraw record;
                CLinearBitmap::prepareLayerDraw(record, lamp, &tint, true, i < lit ? 1.0 : 0.1);
                // Lamps stack upwards from the bottom edge. With a lamp height of 8 in an area 400
                // high, lamp 0 starts 392 below the top and lamp 1 at 384.
                w.canvas.drawLayer(record, x, w.area.y + w.area.h - s * (i + 1), w.area);
            }
        }
    }
}
BENCHMARK(BM_Reference_LampByLamp)->ArgsProduct({{1, 2, 8, 16}, {1, 2}});

} // namespace
