// Redraw and keystroke cost of the controls, each beside its reference measured in the same run:
// prepare and draw of a control into one sector against blitting the same prepared layers alone, and
// one keystroke into a long field against measuring the same advances in a plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchCompare.h"
#include "Other/CFont.h"
#include "UI/Resources/CFontObject.h"
#include "tools/controlsheets/ReadOutAltScene.h"

using namespace qrv;
using namespace qrv::scene;

namespace
{

// ---- Alternative readout ------------------------------------------------------------------------

std::string textOf(int length)
{
    static const char kWords[] = "Left and right channels summed to mono at -6.0 dB ";
    std::string text;
    for (int i = 0; i < length; ++i)
        text += kWords[size_t(i) % (sizeof kWords - 1)];
    return text;
}

/// One field wide enough for its whole text, in a window of the same size.
struct SFieldBench
{
    explicit SFieldBench(int length)
    {
        width = 8 * length + 40;
        std::string error;
        scene = std::make_unique<CReadOutAltScene>(
            "<ui:readout-alt name=\"f\" font-name=\"ui.font\" placement=\"top\" width=\"" +
                std::to_string(width) + "\" height=\"" + std::to_string(height) +
                "\" inner-border=\"LR4\" text-color=\"Text\" word-break-chars=\" \" title=\"" +
                textOf(length) + "\"/>",
            width, height, error);
        if (error.empty()) error = scene->layout(1.0);
        if (!error.empty()) std::fprintf(stderr, "scene: %s\n", error.c_str());
        field = scene->field("f");
        canvas.resize(width, height, true);
    }

    std::unique_ptr<CReadOutAltScene> scene;
    CReadOutAlt* field = nullptr;
    CLinearBitmap canvas;
    int width = 0;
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
    std::vector<SLayerDraw> records;
    std::vector<SPointI> points;
    for (const SGlyphDrawItem& item : bench.field->glyphList())
        if (item.layer != nullptr)
        {
            records.push_back(*item.layer);
            points.push_back(SPointI{item.x, item.y});
        }
    const SRect clip{0, 0, bench.width, bench.height};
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
    field->setCaret(100, -1, -1, false);
    auto key = [field](int32_t code)
    {
        CAttrMap args;
        qrvAttrStore(*qrvAttrMapGet(args, "keycode"), CAttrValue::ofInt(code));
        qrvLogAndFreeError(field->onKeyPress(args));
    };
    CFont* face =
        dynamic_cast<CFontObject*>(field->findObject(CString("ui.font")))->getFace(kFontStyleRegular);
    const CString text = field->editText();
    volatile double sink = 0.0;
    auto measure = [&]
    {
        double x = 0.0;
        for (int32_t i = 0; i < text.length(); ++i)
        {
            const CImageLayer* layer = face->images[int32_t(text.charAt(i))]->layers[0];
            const double advance = layer->advance / (layer->scale > 0.0 ? layer->scale : 1.0);
            x += i + 1 < text.length() ? std::floor(advance) : std::round(advance);
        }
        sink = sink + x;
    };
    auto control = [&]
    {
        key('x');
        key(0xE004);
    };
    auto reference = [&]
    {
        measure();
        measure();
    };
    for (auto _ : state)
        qrvbench::countAgainstLoop(state, control, reference);
}
BENCHMARK(BM_ReadOutAltKeystroke)->Iterations(1)->Unit(benchmark::kMicrosecond);

// ---- Buttons and readouts -----------------------------------------------------------------------
// (cases of the button and the readout go here)

} // namespace
