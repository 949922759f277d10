// Redraw and keystroke cost of the controls, each beside its reference measured in the same run:
// prepare and draw of a control into one sector against drawing the same prepared layers with
// drawLayer alone, and one keystroke into a long field against measuring the same advances in a plain
// loop; and a knob drag storm through the controller, bridge and audio parameter and back, against
// setting that parameter on the audio side.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioWrapper.h"
#include "BenchCompare.h"
#include "BenchProduct.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "Other/CParamInterfaceUni.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CButton.h"
#include "UI/Controls/CKnob.h"
#include "UI/Controls/CReadOut.h"
#include "UI/Resources/CFontObject.h"
#include "tools/controlsheets/ReadOutAltScene.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;
using namespace qrv::scene;

namespace
{

/// What the renderer does for one view in a frame: colours, prepare, the scaling pass, draw.
void renderFrame(CView& view, CWindowSharedData& shared, SSectorDrawContext& context, int32_t maxWorkers)
{
    // The order matters: the shared pass scales the layers that prepareDraw asked for, and
    // drawInSector then blits them. Drawing before that pass would meet layers that are not ready.
    view.prepareColorStates();
    view.setPrepared(view.prepareDraw());
    shared.prepare(maxWorkers);
    view.drawInSector(context);
}

// ---- Alternative readout ------------------------------------------------------------------------

std::string textOf(int length)
{
    static const char kWords[] = "Left and right channels summed to mono at -6.0 dB ";
    std::string text;
    // sizeof counts the terminating zero, so 1 is taken off to keep it out of the text. The phrase
    // has 50 characters: a length of 200 repeats it four times, and a length of 20 stops after
    // "Left and right chann".
    for (int i = 0; i < length; ++i)
        text += kWords[size_t(i) % (sizeof kWords - 1)];
    return text;
}

/// One field wide enough for its whole text, in a window of the same size.
struct SFieldBench
{
    explicit SFieldBench(int length)
    {
        // 8 pixels for each character and 40 to spare: 20 characters give a field of 200 pixels,
        // 200 characters one of 1640.
        width = 8 * length + 40;
        std::string error;
        scene = std::make_unique<CReadOutAltScene>(
            "<ui:readout-alt name=\"f\" font-name=\"ui.font\" placement=\"top\" width=\"" +
                std::to_string(width) + "\" height=\"" + std::to_string(height) +
                "\" inner-border=\"LR4\" text-color=\"Text\" word-break-chars=\" \" title=\"" +
                textOf(length) + "\"/>",
            width, height, error);
        // Layout is tried only if the scene loaded. An error is printed and construction goes on,
        // so the benchmarks have to test field before using it.
        if (error.empty()) error = scene->layout(1.0);
        if (!error.empty()) std::fprintf(stderr, "scene: %s\n", error.c_str());
        field = scene->field("f");
        canvas.resize(width, height, true);
    }

    std::unique_ptr<CReadOutAltScene> scene;
    CReadOutAlt* field = nullptr;
    CLinearBitmap canvas;
    int width = 0;
    // Member initialisers run before the constructor's body, so the XML built there already sees
    // 24.
    int height = 24;
};

void BM_ReadOutAltRedraw(benchmark::State& state)
{
    SFieldBench bench(int(state.range(0)));
    if (bench.field == nullptr)
    {
        state.SkipWithError("no field");
        return;
    }
    SSectorDrawContext context = CReadOutAltScene::context(bench.canvas, bench.width, bench.height);
    // The reference: the same glyph records, prepared once and copied, blitted in a plain loop.
    bench.scene->prepare(bench.field);
    // Copies, not pointers: the control prepares the field again in each call, while the reference
    // has to keep drawing this one frame.
    std::vector<SLayerDraw> records;
    std::vector<SPointI> points;
    // Items without a layer blit nothing, so they are left out of the reference and of the
    // "glyphs" counter.
    for (const SGlyphDrawItem& item : bench.field->glyphList())
        if (item.layer != nullptr)
        {
            records.push_back(*item.layer);
            points.push_back(SPointI{item.x, item.y});
        }
    const SRect clip{0, 0, bench.width, bench.height};
    // The control pays for preparing as well as drawing, while the reference only blits.
    // overhead_ns is therefore the preparation plus whatever draw does beyond its blits.
    auto control = [&]
    {
        bench.scene->prepare(bench.field);
        bench.field->draw(context);
    };
    auto reference = [&]
    {
        for (size_t i = 0; i < records.size(); ++i)
            bench.canvas.drawLayer(records[i], points[i].x, points[i].y, clip);
    };
    // The benchmark is registered with one iteration because countAgainstLoop repeats by itself:
    // 200 warm-up calls of the reference, then 41 rounds of 200 calls for each side. The counters
    // hold the result; the framework's own time covers all of that together. Further iterations
    // would only overwrite the counters.
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
    state.counters["glyphs"] = double(records.size());
}
BENCHMARK(BM_ReadOutAltRedraw)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMicrosecond);

/// A keystroke (insert, layout, caret) and its Backspace into a 200-character field, caret in the middle,
/// against two plain loops over the same advances.
void BM_ReadOutAltKeystroke(benchmark::State& state)
{
    SFieldBench bench(200);
    CReadOutAlt* field = bench.field;
    if (field == nullptr)
    {
        state.SkipWithError("no field");
        return;
    }
    CAttrMap none;
    qrvLogAndFreeError(field->onFocus(none));
    // Position 100 of 200 characters, so that an inserted character has as much text behind it as
    // before it.
    field->setCaret(100, -1, -1, false);
    // Sends one key event with a fresh argument map, so the cost of building the map is part of
    // the measured keystroke.
    auto key = [field](int32_t code)
    {
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "keycode"), CAttrValue::ofInt(code));
        qrvLogAndFreeError(field->onKeyPress(args));
    };
    // Looked up under the same name as the field's font-name attribute, so the reference adds up
    // advances from the font the field was given.
    CFont* face =
        dynamic_cast<CFontObject*>(field->findObject(CString("ui.font")))->getFace(kFontStyleRegular);
    // Taken once, before the first key. The reference measures this fixed text whatever the field
    // holds at that moment.
    const CString text = field->editText();
    // Volatile, so the compiler may not drop a loop whose sum is otherwise unused.
    volatile double sink = 0.0;
    auto measure = [&]
    {
        double x = 0.0;
        for (int32_t i = 0; i < text.length(); ++i)
        {
            const CImageLayer* layer = face->images[int32_t(text.charAt(i))]->layers[0];
            // Divides the layer's scale out of its advance: 14 at scale 2 gives 7. A scale of zero
            // or less counts as 1, which also avoids a division by zero.
            const double advance = layer->advance / (layer->scale > 0.0 ? layer->scale : 1.0);
            // Advances are rounded down, except the last, which goes to the nearest integer: two
            // advances of 7.6 add up to 7 + 8 = 15.
            x += i + 1 < text.length() ? std::floor(advance) : std::round(advance);
        }
        sink = sink + x;
    };
    auto control = [&]
    {
        // The two keys cancel out, so each call starts from the same text and the field does not
        // grow over thousands of calls. 0xE004 is kKeyBackspace.
        key('x');
        key(0xE004);
    };
    auto reference = [&]
    {
        // One pass over the text for each of the control's two keys.
        measure();
        measure();
    };
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
}
BENCHMARK(BM_ReadOutAltKeystroke)->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

// ---- Button and readout (btn) ---------------------------------------------------------------------

namespace
{

// Answers every colour lookup with the same colour, so the scenes need no colour definitions of
// their own and any name in their XML resolves.
class CButtonBenchPalette : public CDynamicPaletteBase
{
public:
    const CColor* findColor(const CString&, double) override { return &fallbackColor; }
};

void registerButtonBenchCreators()
{
    // A static local is initialised once, so the tables are registered by the first bench built
    // and later ones skip the lambda.
    static const bool done = []
    {
        // The product's bootstrap (linked for the drag storm) has registered the tables already.
        if (qrvFindCreator(CString("ui:knob")) == nullptr)
        {
            qrvRegisterCreatorTable(qrvCoreCreatorTable);
            qrvRegisterCreatorTable(qrvUICreatorTable);
        }
        // Registered in either case: this tag belongs to the benches, so the check for the
        // product's tables above says nothing about it.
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
        // Piece 8 is the 2 x 2 centre. Pieces 0 and 3 are 1 wide and 4 high, pieces 1 and 2 are 4
        // wide and 1 high, and pieces 4 to 7 are the 4 x 4 corners.
        const int w = n == 8 ? 2 : (n == 0 || n == 3) ? 1 : 4;
        const int h = n == 8 ? 2 : (n == 1 || n == 2) ? 1 : 4;
        auto* image = qrvNew<CImage>();
        set.setImage(n, image);
        // Each piece is filled with one value of its own, from 60 for piece 0 to 60 + 8 * 20 = 220
        // for piece 8.
        std::vector<uint8_t> px(size_t(w * h), uint8_t(60 + n * 20));
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, w, h, 0, 0, 0, 0, 0, 1, 128, px.data(), 8, 1.0, 0.0);
        // encode is not told the width and height, so setup has to have run on the layer before.
        CImageLayerData::encode(*layer, px.data(), 8);
        image->layers.add(layer);
    }
    // The process id keeps two runs at the same time from writing the same file. SButtonBench
    // removes the file in its destructor.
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
        // The creators have to be known before loadTree meets their tags. The console, the run
        // loop and the window system are likewise put in place before a tree with timers and a
        // renderer is loaded.
        registerButtonBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        plat::installWindowSystem(system.get());
        path = writeFrameSet();
        // The image set is named by the file just written, so writeFrameSet has to come first. The
        // view's 140 x 40 has to agree with the canvas and the sector size set further down.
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
        // Compiles the XML to the binary form that loadTree reads. The messages in errors are not
        // looked at here; a tree that did not build shows up as a null button or shared in ready.
        std::vector<std::string> errors;
        treec::CTreeCompiler::compile(xml, "bench-controls.xml", bytes, errors);
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        qrvLogAndFreeError(root->loadTree(reader, true));
        main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        button = dynamic_cast<CButton*>(root->findObject(CString("ui.main.b")));
        shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        // Has to precede the last line of the constructor, which reads the button's rectangle for
        // the clip.
        if (main != nullptr) qrvLogAndFreeError(main->updateViewArea());
        qrvLogAndFreeError(canvas.resize(140, 40, true));
        context.target = &canvas;
        context.sectorWidth = 140;
        context.sectorHeight = 40;
        // Drawing is limited to the button's own rectangle, although the sector spans the whole
        // window.
        if (button != nullptr) context.clip = CView::toPixelRect(button->viewArea()->totalRect());
    }
    ~SButtonBench()
    {
        // The tree goes first, while the loop and the window system it was built on still exist.
        // After that each global pointer is cleared before the object behind it is deleted.
        root->destroy();
        std::remove(path.c_str());
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
    }
    // The benchmark has to ask this first, as frame and layersOnly use button and shared without a
    // test.
    bool ready() const { return button != nullptr && shared != nullptr; }

    /// What the renderer does for the button in one frame: colours, prepare, scale, draw.
    void frame() { renderFrame(*button, *shared, context, 0); }

    /// The prepared pieces drawn with drawLayer alone, tiled over their regions as the frame does.
    void layersOnly()
    {
        // Mind the index order: pieceLayers is addressed row first, pieceRegions and piecePos
        // column first.
        for (int32_t c = 0; c < CFrame::kColumns; ++c)
            for (int32_t r = 0; r < CFrame::kRows; ++r)
            {
                if (!button->isPieceDrawn(c, r)) continue;
                const SImageDraw& d = button->pieceLayers[r][c];
                const SViewRegion* region = button->region(button->pieceRegions[c][r]);
                SRect clip;
                // Leaves out a piece that has no layers, no region, or no part inside the sector.
                // Otherwise the call has set clip to the part of the region to draw in.
                if (d.count <= 0 || region == nullptr || !qrvClipRectToSector(*region, context, clip))
                    continue;
                const SPointI p = button->piecePos[c][r];
                // Columns 1 and 3 repeat sideways and row 1 repeats downwards; other pieces are
                // placed once.
                const bool tileX = c == 1 || c == 3;
                const bool tileY = r == 1;
                // In a direction that does not tile, the end lies one past the position and the
                // step is 1 << 30, so the loop runs exactly once. A tiling piece of width 1 over a
                // clip 112 pixels wide is drawn 112 times. A tiling piece of width 0 also gets the
                // huge step, because a step of 0 would never reach the end.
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

void BM_ButtonRedraw(benchmark::State& state)
{
    SButtonBench bench;
    if (!bench.ready())
    {
        state.SkipWithError("button not built");
        return;
    }
    // The reference draws the records of one prepared frame; the control's own frames hand the same
    // pool records out again, so each side prepares before the other draws.
    auto control = [&] { bench.frame(); };
    auto reference = [&] { bench.layersOnly(); };
    // One frame before the timing is required: countAgainstLoop begins with calls of the
    // reference, which can draw only pieces that have been prepared.
    bench.frame();
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
    // Marks the canvas as used, so the compiler cannot treat the drawing as dead work.
    benchmark::DoNotOptimize(bench.canvas.pixels);
}

/// A readout of `length` characters (no parameter: its title) in the controls scene's window.
struct SReadOutBench
{
    explicit SReadOutBench(int length)
    {
        // The same width rule as in SFieldBench, so both kinds of readout are measured at equal
        // field sizes for equal text lengths.
        width = 8 * length + 40;
        std::string error;
        scene = std::make_unique<CReadOutAltScene>(
            "<ui:readout name=\"r\" font-name=\"ui.font\" placement=\"top\" width=\"" +
                std::to_string(width) + "\" height=\"" + std::to_string(height) +
                "\" text-color=\"Text\" title=\"" + textOf(length) + "\"/>",
            width, height, error);
        if (error.empty()) error = scene->layout(1.0);
        if (!error.empty()) std::fprintf(stderr, "scene: %s\n", error.c_str());
        // Yields null when the main view is missing, when nothing is found under the name, or when
        // the object is of another class. The benchmark tests for that.
        readout = dynamic_cast<CReadOut*>(scene->main() != nullptr ? scene->main()->findObject(CString(".r"))
                                                                   : nullptr);
        qrvLogAndFreeError(canvas.resize(width, height, true));
    }
    // Requires a readout that was found; the pointer is dereferenced without a test.
    void frame(SSectorDrawContext& context) { renderFrame(*readout, *scene->shared(), context, 1); }

    std::unique_ptr<CReadOutAltScene> scene;
    CReadOut* readout = nullptr;
    CLinearBitmap canvas;
    int width = 0;
    int height = 24;
};

void BM_ReadOutRedraw(benchmark::State& state)
{
    SReadOutBench bench(int(state.range(0)));
    if (bench.readout == nullptr)
    {
        state.SkipWithError("no readout");
        return;
    }
    SSectorDrawContext context = CReadOutAltScene::context(bench.canvas, bench.width, bench.height);
    // The reference: the glyph records of one prepared frame, copied, blitted in a plain loop.
    bench.frame(context);
    // Copied by value, so that the frames prepared later by the control cannot change what the
    // reference draws.
    std::vector<SLayerDraw> records;
    std::vector<SPointI> points;
    // Goes from lines to glyphs to layers and skips empty layers. All layers of a glyph share the
    // glyph's position.
    for (const STextLineDraw* line : bench.readout->lineDraws)
        for (const STextGlyphDraw* glyph : line->glyphDraws)
            for (int32_t k = 0; k < glyph->layerCount; ++k)
                if (glyph->layers[k] != nullptr)
                {
                    records.push_back(*glyph->layers[k]);
                    points.push_back(SPointI{glyph->px, glyph->py});
                }
    const SRect clip{0, 0, bench.width, bench.height};
    auto control = [&] { bench.frame(context); };
    auto reference = [&]
    {
        for (size_t i = 0; i < records.size(); ++i)
            bench.canvas.drawLayer(records[i], points[i].x, points[i].y, clip);
    };
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
    // One record is kept per layer, so a glyph made of several layers counts several times here.
    state.counters["glyphs"] = double(records.size());
}

} // namespace

BENCHMARK(BM_ButtonRedraw)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOutRedraw)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMicrosecond);

// ---- Knob ----------------------------------------------------------------------------------------

namespace
{

/// A pointer knob's set: 126 pointer and 126 light frames, 6 teeth frames, the static parts; every
/// layer 72 x 72.
std::string writeKnobSet()
{
    CImageSet set;
    // The count must cover the ranges below: 126 + 126 + 6 + 1 + 1 = 260, so slots 0 to 259 are
    // filled.
    for (int n = 0; n < 260; ++n)
    {
        auto* image = qrvNew<CImage>();
        set.setImage(n, image);
        // Fill values run from 40 to 239 and start over at image 200, so image 259 gets 40 + 59 =
        // 99.
        std::vector<uint8_t> px(72 * 72, uint8_t(40 + n % 200));
        auto* layer = qrvNew<CImageLayer>();
        CImageLayerData::setup(*layer, 0, 72, 72, 0, 0, 0, 0, 0, 1, 128, px.data(), 72, 1.0, 0.0);
        CImageLayerData::encode(*layer, px.data(), 72);
        image->layers.add(layer);
    }
    // Both ends are inclusive: 0 to 125 is 126 images. The ranges follow one another without a
    // gap, so changing the length of one shifts those after it.
    const std::pair<const char*, std::pair<int, int>> ranges[] = {{"KnobPointer", {0, 125}},
                                                                  {"KnobLight", {126, 251}},
                                                                  {"KnobTeeth", {252, 257}},
                                                                  {"KnobStatic", {258, 258}},
                                                                  {"KnobStaticColor", {259, 259}}};
    for (const auto& [name, r] : ranges)
    {
        SImageRange* range = set.findOrAddRange(CString(name));
        range->first = r.first;
        range->last = r.second;
    }
    // Another file name than the button's set, so both benches can keep a file in the same
    // process. SKnobBench removes this one in its destructor.
    const std::string path = "/tmp/qrv-bench-knob-" + std::to_string(::getpid()) + ".set";
    CString file;
    qrvStringFromUtf8(file, path.c_str());
    qrvLogAndFreeError(set.save(file));
    return path;
}

/// One window holding one 74 x 74 knob (no parameter) at a window scale; the sector is the window.
struct SKnobBench
{
    explicit SKnobBench(bool retina)
    {
        // The same set-up order as in SButtonBench: creators, then the globals, then the image
        // file, then the tree that names it.
        registerButtonBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        plat::installWindowSystem(system.get());
        path = writeKnobSet();
        // The knob is 74 pixels wide and starts at 8 in a view of 90, which leaves 8 pixels on the
        // far side too. The renderer gets the retina attribute only when asked for, so the rest of
        // the scene is identical at both scales.
        const std::string xml =
            "<tree><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<bench:button-palette name=\"palette\"/><ui:color-swatch name=\"color-swatch\"/>"
            "<imageset name=\"knob\" file=\"" +
            path +
            "\"/><ui:view name=\"main\" is-root-view=\"true\" width=\"90\" height=\"90\" "
            "window-alignment=\"center\"><ui:window-renderer name=\"window-renderer\" "
            "is-main-window=\"true\"" +
            (retina ? " is-retina-mode=\"true\"" : "") +
            "><ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/><ui:interval-timer "
            "name=\"update-actual-pos-timer\" interval=\"0.3\"/></ui:window-renderer>"
            "<ui:knob name=\"k\" placement=\"overlay\" outer-border=\"L8 T8\" width=\"74\" height=\"74\" "
            "image-set=\"ui.knob\" color-swatch=\"/ui.color-swatch\" center-x=\"0.5\" center-y=\"0.4\" "
            "inner-radius=\"0.2\" outer-radius=\"0.38\" zone-start=\"0.89\" zone-end=\"0.6\" color=\"Knob\">"
            "<ui:ui-param-controller name=\"ui-param-controller\"/></ui:knob>"
            "</ui:view></ui:ui-event-bridge></tree>";
        std::vector<std::string> errors;
        treec::CTreeCompiler::compile(xml, "bench-knob.xml", bytes, errors);
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        qrvLogAndFreeError(root->loadTree(reader, true));
        main = dynamic_cast<CView*>(root->findObject(CString("ui.main")));
        knob = dynamic_cast<CKnob*>(root->findObject(CString("ui.main.k")));
        shared = dynamic_cast<CWindowSharedData*>(root->findObject(CString("ui.window-shared-data")));
        if (main != nullptr) qrvLogAndFreeError(main->updateViewArea());
        // Retina mode has two pixels for each unit, so the view of 90 needs a canvas of 180. The
        // clip read below comes from the laid-out view, which is why updateViewArea has to run
        // earlier.
        const int side = retina ? 180 : 90;
        qrvLogAndFreeError(canvas.resize(side, side, true));
        context.target = &canvas;
        context.sectorWidth = side;
        context.sectorHeight = side;
        if (knob != nullptr) context.clip = CView::toPixelRect(knob->viewArea()->totalRect());
    }
    ~SKnobBench()
    {
        // The tree has to go while the loop and the window system still exist; the globals are
        // cleared before their objects are deleted.
        root->destroy();
        std::remove(path.c_str());
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
    }
    // The test of the image kind rejects a knob that exists but did not take its images as this
    // bench expects, since its figures could not be compared.
    bool ready() const { return knob != nullptr && shared != nullptr && knob->imageKind() == 4; }

    void frame() { renderFrame(*knob, *shared, context, 0); }

    plat::ManualClock clock;
    std::unique_ptr<CConsoleWindow> console;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::string path;
    std::vector<uint8_t> bytes;
    CObject* root = nullptr;
    CView* main = nullptr;
    CKnob* knob = nullptr;
    CWindowSharedData* shared = nullptr;
    CLinearBitmap canvas;
    SSectorDrawContext context;
};

void BM_KnobRedraw(benchmark::State& state)
{
    // Argument 2 selects the retina window; the registered 1 gives the plain one.
    SKnobBench bench(state.range(0) == 2);
    if (!bench.ready())
    {
        state.SkipWithError("knob not built");
        return;
    }
    bench.frame();
    // The reference: the layer records of one prepared frame drawn with drawLayer alone.
    std::vector<SKnobLayer> layers = bench.knob->layerList();
    auto control = [&] { bench.frame(); };
    auto reference = [&]
    {
        // Subtracting the sector's origin turns window positions into canvas positions. The list
        // was copied, but draw is a pointer, so the records it leads to are still those the knob
        // prepared.
        for (const SKnobLayer& l : layers)
            bench.canvas.drawLayer(*l.draw, l.x - bench.context.originX, l.y - bench.context.originY,
                                   bench.context.clip);
    };
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
    state.counters["layers"] = double(layers.size());
    benchmark::DoNotOptimize(bench.canvas.pixels);
}

} // namespace

BENCHMARK(BM_KnobRedraw)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMicrosecond);

// ---- Knob drag storm ------------------------------------------------------------------------------

namespace
{

using CStormInstance = qrvbench::CSilentHostInstance;

/// The product's instance and an editor with one knob on the valve FX parameter ("update-fps" 0: the
/// controller sends every move) in a headless window, dragged from its inner disc.
struct SKnobStorm
{
    SKnobStorm()
    {
        registerButtonBenchCreators();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        system->setScreens({plat::Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}}});
        plat::installWindowSystem(system.get());
        instance = std::make_unique<CStormInstance>();
        // An early return leaves ok false, which makes the benchmark skip. The destructor copes
        // with a half-built object, as it tests window and editor and the other members may be
        // empty.
        if (!qrvbench::startStereoInstance(*instance)) return;
        instanceRoot = instance->getRoot();
        // This path must stay the same as the param attribute of the bridge in the XML below, so
        // that the knob and directSet work on one parameter. A null result is caught with the
        // other lookups further down.
        param = instance->getCollector()->findParam(CString("plugin.modMain.modPelorix.valve-fx"));
        // The links in this tree form the measured path: the knob's ui-param names the bridge, the
        // bridge names the interface client, the client names the connector, and the connector
        // names the base connector on the plugin's side. Renaming one object means changing each
        // attribute that refers to it.
        const std::string xml =
            "<tree><template name=\"ui:update-timer\"><core:timer/></template>"
            "<ui:ui-event-bridge name=\"ui\"><other:param-interface-client-connector-uni "
            "name=\"interface-client-connector\" timer-tag=\"ui:update-timer\" "
            "base-connector=\"plugin.interface-base-connector\"/><audio:interface-client "
            "name=\"interface-client\" client-connector=\"^interface-client-connector\"/>"
            "<ui:param-bridge name=\"b\" interface-client=\"ui.interface-client\" "
            "param=\"plugin.modMain.modPelorix.valve-fx\"/><ui:param-group-selector name=\"groupsel\" "
            "group-index=\"0\" interface-client=\"ui.interface-client\"/>"
            "<ui:window-shared-data name=\"window-shared-data\"/><bench:button-palette name=\"palette\"/>"
            "<ui:global-settings name=\"global-settings\" drag-precision=\"0\"/>"
            "<ui:color-swatch name=\"color-swatch\"/>"
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"100\" height=\"100\" "
            "window-alignment=\"center\"><ui:window-renderer name=\"window-renderer\" "
            "is-main-window=\"true\">"
            "<ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/><ui:interval-timer "
            "name=\"update-actual-pos-timer\" interval=\"0.3\"/></ui:window-renderer>"
            "<ui:knob name=\"k\" placement=\"overlay\" outer-border=\"L13 T13\" width=\"74\" height=\"74\" "
            "is-intercepting=\"true\" color-swatch=\"/ui.color-swatch\" center-x=\"0.5\" center-y=\"0.4\" "
            "inner-radius=\"0.2\" outer-radius=\"0.38\" zone-start=\"0.89\" zone-end=\"0.6\" "
            "element=\"0\" color=\"Knob\"><ui:ui-param name=\"ui-param\" bridge=\"ui.b\" "
            "group-selector=\"ui.groupsel\" element=\"0\"/><ui:ui-param-controller "
            "name=\"ui-param-controller\" ui-param=\"^ui-param\" interface-client=\"ui.interface-client\" "
            "timer-tag=\"ui:update-timer\" update-fps=\"0\" is-click-through=\"true\" "
            "is-vertical=\"true\"/></ui:knob></ui:view></ui:ui-event-bridge></tree>";
        if (!qrvbench::loadConnectedEditor(xml, "bench-storm.xml", bytes, &instanceRoot, editor)) return;
        connector = dynamic_cast<CParamInterfaceClientConnector*>(
            editor->findObject(CString("ui.interface-client-connector")));
        knob = dynamic_cast<CKnob*>(editor->findObject(CString("ui.main.k")));
        shared = dynamic_cast<CWindowSharedData*>(editor->findObject(CString("ui.window-shared-data")));
        auto* main = dynamic_cast<CView*>(editor->findObject(CString("ui.main")));
        auto* renderer =
            dynamic_cast<CWindowRenderer*>(editor->findObject(CString("ui.main.window-renderer")));
        // Tested here once, because pump, move and directSet use these pointers without asking
        // again.
        if (main == nullptr || renderer == nullptr || knob == nullptr || shared == nullptr ||
            connector == nullptr || param == nullptr)
            return;
        qrvLogAndFreeError(main->updateViewArea());
        CAttrMap none;
        qrvLogAndFreeError(renderer->runEvent(CString("content-ready"), none));
        // Fetched only after content-ready has been run. The unchecked cast holds because the
        // window system installed above is the headless one.
        window = static_cast<plat::HeadlessWindow*>(renderer->nativeWindow());
        // Lets the pending work finish before the knob's rectangle is read for the press.
        pump();
        if (window == nullptr) return;
        // Press on the inner disc: a relative drag that the moves below keep alive.
        const SViewAreaRect r = knob->lastTotal();
        // The fractions repeat center-x and center-y from the XML: in a knob of 74 x 74 the press
        // lands 37 pixels from the left and 29.6 from the top.
        x = window->frame().x + r.x + r.width * 0.5;
        y0 = window->frame().y + r.y + r.height * 0.4;
        // The pointer is moved there first, so that the press happens where the window already has
        // the pointer.
        system->injectMouseMove(*window, {x, y0});
        system->injectMouseButton(*window, 1, true, {x, y0});
        pump();
        // Stays false unless the press really began the expected drag; otherwise the moves would
        // be timed without changing the knob.
        ok = knob->dragMode() == 1;
    }
    ~SKnobStorm()
    {
        // Tears down in reverse: the button is released while window and editor still exist, the
        // editor goes before the instance it is connected to, and the window system and the loop
        // go last.
        if (window != nullptr) system->injectMouseButton(*window, 1, false, {x, y0});
        if (editor != nullptr) editor->destroy();
        instance.reset();
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
    }
    void pump()
    {
        // The connector is polled before the loop runs, so that work resulting from the poll can
        // be done within the same pump. An error from the poll is freed without being logged.
        qrvFreeError(connector->poll());
        loop->runUntilIdle();
    }
    /// One pointer move of the drag, up and down over 8 pixels (a fifth of the range, so the value
    /// never reaches its ends), sampled by a frame as the renderer does, then delivered and answered
    /// until the knob holds the new value.
    void move()
    {
        // Phases 0 to 7 lie 1 to 8 pixels above the press, phases 8 to 15 come back from 7 to 0,
        // so neighbouring moves differ by one pixel. directSet advances the same step: its 200
        // calls shift the phase by 8, so a batch of 200 moves starts with a jump from 0 to 7
        // pixels.
        const int phase = step++ % 16;
        const plat::Point p{x, y0 - double(phase < 8 ? phase + 1 : 15 - phase)};
        const double before = knob->value();
        // The same point is sent twice, around the copy into dragX and dragY. The first move
        // brings hidInfo up to date, and the second is handled with the sampled position already
        // in place. With a single move the knob would work from the sample of the move before.
        system->injectMouseMove(*window, p);
        shared->hidInfo.dragX = shared->hidInfo.x;
        shared->hidInfo.dragY = shared->hidInfo.y;
        system->injectMouseMove(*window, p);
        pump();
        // Counts the moves after which the knob holds another value. An answer that does not
        // arrive within the pump lowers redraws_per_move.
        redraws += knob->value() != before ? 1 : 0;
        ++moves;
    }
    /// The same parameter set directly on the audio side, on its other element: a set of the dragged
    /// one would move the knob under the gesture.
    void directSet()
    {
        // Runs through 0, 2, 4 up to 78 and starts over, so that consecutive sets ask for
        // different values.
        double v = double(step++ % 40) * 2.0;
        // Describes one value at group 0, element 1, whereas the knob in the XML is bound to
        // element 0. values points to the local v, so the span is good only during this call.
        CAudioParamValueSpan span;
        span.group = 0;
        span.firstElement = 1;
        span.elementCount = 1;
        span.values = &v;
        span.elementSize = 1;
        span.dataType = param->getValues().getDataType();
        span.isSingleGroup = param->getValues().isSingleGroup();
        span.isSingleElement = param->getValues().isSingleElement();
        SParamChangeContext context;
        param->setValue(span, nullptr, &context);
    }

    plat::ManualClock clock;
    std::unique_ptr<CConsoleWindow> console;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::unique_ptr<CStormInstance> instance;
    CObject* instanceRoot = nullptr;
    CAudioParam* param = nullptr;
    std::vector<uint8_t> bytes;
    CObject* editor = nullptr;
    CParamInterfaceClientConnector* connector = nullptr;
    CKnob* knob = nullptr;
    CWindowSharedData* shared = nullptr;
    plat::HeadlessWindow* window = nullptr;
    double x = 0.0, y0 = 0.0;
    // Advanced by move and directSet alike, so neither sees consecutive numbers across batches.
    int step = 0;
    int64_t moves = 0, redraws = 0;
    // Set at the very end of the constructor; the benchmark must not call move or directSet while
    // it is false.
    bool ok = false;
};

/// Pointer moves through the knob, its controller and bridge to the audio parameter and back until
/// the knob redraws, against setting the parameter on the audio side.
void BM_KnobDragStorm(benchmark::State& state)
{
    SKnobStorm storm;
    if (!storm.ok)
    {
        state.SkipWithError("no knob drag");
        return;
    }
    auto control = [&] { storm.move(); };
    auto reference = [&] { storm.directSet(); };
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
    // overhead_ns is the control's median minus the loop's, so adding loop_ns gives back the time
    // of one move. With 9000 and 1000 a move takes 10000 ns, which is 100000 moves per second.
    const double moveNs = state.counters["overhead_ns"] + state.counters["loop_ns"];
    state.counters["moves_per_s"] = moveNs > 0.0 ? 1e9 / moveNs : 0.0;
    state.counters["sets_per_s"] = state.counters["loop_ns"] > 0.0 ? 1e9 / state.counters["loop_ns"] : 0.0;
    // The lower bound of 1 avoids a division by zero when no move was made; one iteration makes 41
    // * 200 = 8200 moves.
    state.counters["redraws_per_move"] = double(storm.redraws) / double(std::max<int64_t>(storm.moves, 1));
}

} // namespace

BENCHMARK(BM_KnobDragStorm)->Iterations(1)->Unit(benchmark::kMicrosecond);
