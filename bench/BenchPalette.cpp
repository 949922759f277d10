// The colour scheme, each case beside its reference in the same run: opening the editor's palette
// with a matching ramp cache against opening it without one (every ramp built), and the spotlight's
// and the gradient's sector drawing against a per-pixel double-precision loop of the same formulas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CCompressedData.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CStdEventBridge.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPalette.h"
#include "UI/CUICreatorTable.h"
#include "UI/Controls/CSimpleViews.h"
#include "tools/treec/CTreeCompiler.h"

using namespace qrv;

namespace
{

// The views' XML below spells out the same 256 for width and height, so a change here has to be
// made there too.
constexpr int kSide = 256;

// Compiles tree XML to bytes and resolves its includes from the resources folder. A failure prints
// the first error and aborts, since no benchmark can run without its tree.
std::vector<uint8_t> compile(const std::string& xml)
{
    // A file that can't be opened leaves the text empty, so missing and empty includes are both
    // reported as errors.
    treec::TreeIncludeReader reader = [](const std::string& name, std::string& text, std::string& error)
    {
        std::ifstream in(std::string(QRV_RESOURCES_DIR) + "/" + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.empty()) error = "missing";
        return !text.empty();
    };
    std::vector<uint8_t> bytes;
    std::vector<std::string> errors;
    if (!treec::CTreeCompiler::compile(xml, "bench.xml", bytes, errors, nullptr, &reader))
    {
        std::fprintf(stderr, "%s\n", errors.empty() ? "compile failed" : errors.front().c_str());
        std::abort();
    }
    return bytes;
}

/// One process-wide set-up: creator tables, application data in a temporary folder, the compiled
/// palette tree.
struct SSetup
{
    SSetup()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/qrv-bench-palette-XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        // The variable has to be set before the application data stores are initialised below, so
        // that they are set up with the temporary folder in place.
        setenv("XDG_CONFIG_HOME", folder, 1);
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        if (!qrvAppDataStoresInit(CString("Qorvant"), CString("Audio Plug-Ins"),
                                  CString("PelorixBenchPalette")))
            std::abort();
        // The outer object is named "ui", which is where the lookup of "ui.palette" starts.
        tree = compile("<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
                       "<ui:param-bridge name=\"uicolor-palette-bridge\"/><include file=\"Palette.xml\"/>"
                       "</core:object></tree>");
    }
    std::vector<uint8_t> tree;
};

// The set-up is built on the first call and shared afterwards. Benchmarks call this ahead of their
// loops so that its cost stays out of the timings.
SSetup& setup()
{
    static SSetup s;
    return s;
}

/// The scheme's first notification: every colour computed, or taken from its cached record.
void firstRecompute(CStdEventBridge* root)
{
    auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
    const uint32_t scheme[2] = {1, 0};
    if (palette == nullptr || palette->applyScheme(reinterpret_cast<const uint8_t*>(scheme), 8) != nullptr)
        std::abort();
}

// Overwrites the cache record with an empty array, which leaves the next palette no stored ramps
// to use.
void dropCache()
{
    CArray<uint8_t> empty;
    qrvAppDataLocal()->setData(CString("ui-palette-cache"), empty, nullptr, qrvRecordId("adat"));
}

/// The editor's palette opened: its tree built and the scheme's first notification applied.
CStdEventBridge* openPalette(bool applyScheme = true)
{
    auto* root = new CStdEventBridge();
    root->initAsRoot(qrvEventRegistryInit());
    CMemoryReaderStatic reader(setup().tree.data(), int32_t(setup().tree.size()));
    // loadTree returns null on success; otherwise the error is printed and the run ends.
    if (CError* e = root->loadTree(reader, true))
    {
        qrvPrintError(e);
        std::abort();
    }
    if (applyScheme) firstRecompute(root);
    return root;
}

void BM_OpenPaletteWithoutCache(benchmark::State& state)
{
    setup();
    for (auto _ : state)
    {
        state.PauseTiming();
        // Destroying the previous palette wrote the cache again, so it is dropped before every
        // opening, with the clock stopped.
        dropCache();
        state.ResumeTiming();
        CStdEventBridge* root = openPalette();
        state.PauseTiming();
        root->destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPaletteWithoutCache)->Unit(benchmark::kMillisecond);

void BM_OpenPaletteWithCache(benchmark::State& state)
{
    setup();
    // Starts from an empty record, so the cache that is measured comes from the opening and
    // closing on the next line and not from an earlier benchmark.
    dropCache();
    openPalette()->destroy(); // closing writes the cache
    for (auto _ : state)
    {
        CStdEventBridge* root = openPalette();
        state.PauseTiming();
        root->destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPaletteWithCache)->Unit(benchmark::kMillisecond);

// The palette's own share of opening, without building the tree: the first recompute.
void recomputeCase(benchmark::State& state, bool cached)
{
    setup();
    dropCache();
    if (cached) openPalette()->destroy();
    for (auto _ : state)
    {
        state.PauseTiming();
        if (!cached) dropCache();
        // The tree is built with the clock stopped and without its scheme, so the colours are
        // still to be computed when timing resumes.
        CStdEventBridge* root = openPalette(false);
        state.ResumeTiming();
        firstRecompute(root);
        state.PauseTiming();
        root->destroy();
        state.ResumeTiming();
    }
}
void BM_FirstRecomputeWithoutCache(benchmark::State& state)
{
    recomputeCase(state, false);
}
BENCHMARK(BM_FirstRecomputeWithoutCache)->Unit(benchmark::kMicrosecond);
void BM_FirstRecomputeWithCache(benchmark::State& state)
{
    recomputeCase(state, true);
}
BENCHMARK(BM_FirstRecomputeWithCache)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------------
// Drawing

/// A 256 x 256 root view of one simple-view class over the palette, and a sector covering it.
struct SDrawScene
{
    // Loads the view into the root that already holds the palette, so the view can find its
    // colours there. All preparation happens here, and the timed loops only draw.
    explicit SDrawScene(const char* viewXml)
    {
        root = openPalette();
        views = compile(std::string("<tree>") + viewXml + "</tree>");
        CMemoryReaderStatic reader(views.data(), int32_t(views.size()));
        if (CError* e = root->loadTree(reader, true))
        {
            qrvPrintError(e);
            std::abort();
        }
        view = dynamic_cast<CView*>(root->findObject(CString("main")));
        if (view == nullptr) std::abort();
        // The target and the three scratch layers have the same size as the sector. resize returns
        // null on success.
        for (CLinearBitmap* b : {&bitmap, &scratch[0], &scratch[1], &scratch[2]})
            if (b->resize(kSide, kSide, true) != nullptr) std::abort();
        context.sectorWidth = context.sectorHeight = kSide;
        context.clip = SRect{0, 0, kSide, kSide};
        context.target = &bitmap;
        context.opacityLayer = &scratch[0];
        context.morphSource = &scratch[1];
        context.morphTarget = &scratch[2];
        // Colour states and the draw preparation come after the tree is loaded and before any
        // drawing. The spotlight reference also reads its cached amplitude after this point.
        fillGrey();
        view->prepareColorStates();
        view->prepareDraw();
    }
    // The body runs before the members are destroyed, so the tree goes while the bitmaps and the
    // compiled view bytes still exist.
    ~SDrawScene() { root->destroy(); }
    // Fills with an opaque colour of three different channel values, so that blending and
    // multiplying have something to change.
    void fillGrey()
    {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                uint8_t* p = bitmap.pixelAt(x, y);
                p[0] = 90;
                p[1] = 120;
                p[2] = 150;
                p[3] = 255;
            }
    }
    CStdEventBridge* root = nullptr;
    std::vector<uint8_t> views;
    CView* view = nullptr;
    CLinearBitmap bitmap;
    CLinearBitmap scratch[3];
    SSectorDrawContext context;
};

const char* const kSpotlight = "<ui:spotlight-base name=\"main\" is-root-view=\"true\" width=\"256\" "
                               "height=\"256\" color=\"SpotlightColor\" "
                               "brightness=\"1.0\" center-x=\"30%\" center-y=\"20%\" radius=\"160\"/>";
const char* const kGradient =
    "<ui:gradient-base name=\"main\" is-root-view=\"true\" width=\"256\" height=\"256\" "
    "mult-top=\"1.0\" mult-center=\"1.2\" mult-bottom=\"1.0\"/>";

void BM_SpotlightDraw(benchmark::State& state)
{
    SDrawScene scene(kSpotlight);
    for (auto _ : state)
    {
        // The bitmap isn't refilled between iterations, so each draw works on the result of the
        // one before. The reference loop does the same.
        scene.view->drawInSector(scene.context);
        benchmark::DoNotOptimize(scene.bitmap.pixelAt(0, 0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_SpotlightDraw);

// The glow A e^(-2.25 r^2 / R^2) evaluated per pixel in double precision.
void BM_SpotlightReference(benchmark::State& state)
{
    SDrawScene scene(kSpotlight);
    // The static_cast relies on the scene's XML creating a spotlight; with another view class it
    // would be undefined.
    auto* spot = static_cast<CSpotlightBase*>(scene.view);
    const double amplitude = spot->cachedAmplitude;
    const double cx = spot->centerX, cy = spot->centerY, r2 = spot->radius * spot->radius;
    // Points at entry 255, the last of the colour table, four bytes per entry and so 1020 bytes
    // in. Without a colour or a table the glow is white.
    const uint8_t* glow =
        spot->color != nullptr && spot->color->table() != nullptr ? spot->color->table() + 4 * 255 : nullptr;
    const double g[3] = {glow ? double(glow[0]) : 255.0, glow ? double(glow[1]) : 255.0,
                         glow ? double(glow[2]) : 255.0};
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
        {
            uint8_t* p = scene.bitmap.pixelAt(0, y);
            for (int x = 0; x < kSide; ++x, p += 4)
            {
                const double dx = x - cx, dy = y - cy;
                // The amplitude is in units of 1 / 32768. At the centre, 16384 gives a weight of
                // 0.5, and a channel of 90 under a glow of 255 goes to 172.5, rounded to 173. At
                // distance R the exponential has dropped to about 0.105.
                const double a = amplitude * std::exp(-2.25 * (dx * dx + dy * dy) / r2) / 32768.0;
                // Only the three colour channels are blended; the fourth byte keeps its value.
                for (int k = 0; k < 3; ++k)
                    p[k] = uint8_t(std::lround(p[k] + (g[k] - p[k]) * a));
            }
        }
        benchmark::DoNotOptimize(scene.bitmap.pixelAt(0, 0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_SpotlightReference);

void BM_GradientDraw(benchmark::State& state)
{
    SDrawScene scene(kGradient);
    for (auto _ : state)
    {
        scene.view->drawInSector(scene.context);
        benchmark::DoNotOptimize(scene.bitmap.pixelAt(0, 0)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GradientDraw);

// The row multiplier evaluated and applied per pixel in double precision.
void BM_GradientReference(benchmark::State& state)
{
    SDrawScene scene(kGradient);
    // These repeat mult-top, mult-center and mult-bottom from the gradient's XML and must be kept
    // equal to them.
    const double top = 1.0, centre = 1.2, bottom = 1.0;
    for (auto _ : state)
    {
        for (int y = 0; y < kSide; ++y)
        {
            uint8_t* p = scene.bitmap.pixelAt(0, y);
            for (int x = 0; x < kSide; ++x, p += 4)
            {
                // t runs from 0 to 255 / 256, so the last row stops just short of the bottom
                // multiplier.
                const double t = double(y) / kSide;
                // Two straight pieces that meet at the centre value. t = 0.25 gives 1 + 0.5 * 0.2
                // = 1.1, and t = 0.75 gives 1.2 * 0.5 + 1 * 0.5 = 1.1 as well.
                const double m =
                    t < 0.5 ? top + 2 * t * (centre - top) : centre * (2 - 2 * t) + bottom * (2 * t - 1);
                // Results are rounded down and limited to 255: 150 * 1.2 gives 180, while 230 *
                // 1.2 = 276 is cut to 255. Repeated passes keep brightening the middle rows, so
                // without the limit the value would soon leave the range of a byte.
                for (int k = 0; k < 3; ++k)
                    p[k] = uint8_t(std::min(255.0, std::floor(p[k] * m)));
            }
        }
        benchmark::DoNotOptimize(scene.bitmap.pixelAt(0, 0)[0]);
    }
    // One item is one pixel, 65536 in each iteration, the same count as in BM_GradientDraw.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GradientReference);

} // namespace
