// One ruler layout pass (the scale's hairlines and labels, then each label's caption measured)
// against formatting and measuring the same label texts in a plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "BenchCompare.h"
#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CObject.h"
#include "UI/CUICreatorTable.h"
#include "UI/CValueList.h"
#include "Other/CFont.h"
#include "UI/Controls/CCaption.h"
#include "UI/Controls/SRulerScale.h"

namespace
{

using namespace qrv;

/// A face with the product's small-font metrics: digits and signs 6.6 px, blanks 3.
std::unique_ptr<CFont> makeFace()
{
    auto face = std::make_unique<CFont>();
    face->ascent = 12.375;
    face->descent = 3.625;
    // Only printable ASCII, 32 to 126, gets an image. plainLoop indexes the images by character
    // without a check, which holds for the digits and minus sign that "%.0f" prints for ruler
    // values.
    for (int32_t c = 32; c < 127; ++c)
    {
        CImage* image = qrvNew<CImage>();
        CImageLayer* layer = image->layers.addNew();
        layer->width = 6;
        layer->height = 12;
        layer->advance = c == ' ' ? 3.0 : 6.6;
        face->setImage(c, image);
    }
    return face;
}

/// The product's value ruler over its meter range, or a channel ruler with line-count labels.
void setUpValueRuler(SRulerScale& scale, double height, double windowScale)
{
    // A height of 400 at window scale 2 gives positions 0 to 799 and a visibleHigh of 800.
    scale.start = 0.0;
    scale.end = height * windowScale - 1.0;
    scale.minimum = -60.0;
    scale.maximum = 6.0;
    scale.labelFormat = CString("%.0f");
    scale.labelSize = 13.0;
    scale.stepThreshold = 13.0 * 1.6;
    scale.windowScale = windowScale;
    scale.visibleHigh = scale.end + 1.0;
    // Ordered from fine to coarse: each row is the one before moved one place to the left, with a
    // new coarsest step at the end.
    const double entries[3][3] = {{0.5, 1, 3}, {1, 3, 6}, {3, 6, 12}};
    for (const auto& e : entries)
    {
        SRulerStep step;
        for (int32_t i = 0; i < 3; ++i)
            step.step[i] = e[i];
        scale.steps.add(step);
    }
}

/// An 8-channel ruler below a meter: linear labels from a value list of channel names.
CObject* channelTree()
{
    // The static initialiser runs once, so the creator tables are registered a single time and
    // repeated runs share one tree, which stays alive until the process ends. Registration comes
    // first because addChild names the list by its type string.
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        CObject* tree = new CObject();
        tree->initAsRoot(nullptr);
        CObject* list = nullptr;
        qrvLogAndFreeError(tree->addChild(CString("ui:value-list-manual"), CString("channels"), &list));
        CStringList names;
        for (const char* name :
             {"Left;L", "Right;R", "Centre;C", "LFE;F", "Side L;SL", "Side R;SR", "Rear L;RL", "Rear R;RR"})
            qrvStringListAdd(names, CString(name));
        if (auto* values = dynamic_cast<CValueList*>(list)) qrvLogAndFreeError(values->setValues(names));
        // The leading dot makes the path relative to this tree, where the list is the child
        // "channels". setUpChannelRuler attaches to this attribute by the name "titles", so the
        // two must stay the same.
        qrvLogAndFreeError(tree->setAttributeText(CString("titles"), CString(".channels"), true));
        return tree;
    }();
    return root;
}

void setUpChannelRuler(SRulerScale& scale)
{
    // Start lies above end, so this ruler runs backwards over 400 positions, unlike the value
    // ruler. It adds no steps and asks for linear labels instead.
    scale.start = 399.0;
    scale.end = 0.0;
    scale.minimum = 0.0;
    scale.maximum = 1.0;
    scale.labelFormat = CString("%.0f");
    scale.labelSize = 13.0;
    scale.windowScale = 1.0;
    scale.labelsLinear = 1;
    scale.titles.attach(channelTree(), qrvEmptyString, qrvEmptyString, nullptr, CString("titles"));
}

/// The pass: scale update, then every label snapped to its nearest hairline and measured as a caption.
double layoutPass(SRulerScale& scale, CCaptionLayout& caption)
{
    scale.update(1);
    double sum = 0.0;
    for (const SRulerLabel* label : scale.labels)
    {
        const double p = scale.snapToHairline(label->position);
        caption.text = label->text;
        // measure writes its results into the caption's own width and height, and the width is
        // read on the next line. Adding it to the sum gives the caller a value that depends on
        // every label.
        caption.measure(caption.textWidth, caption.textHeight, false);
        sum += p + caption.textWidth;
    }
    return sum;
}

/// The reference: the same values printed with snprintf and their glyph advances summed.
double plainLoop(const CArray<double>& values, const CFont& face, double windowScale)
{
    double sum = 0.0;
    char buffer[64];
    for (double v : values)
    {
        // snprintf returns the full text length even when it had to cut, so the loop over n stays
        // inside the buffer only while labels are shorter than 64 characters.
        const int n = std::snprintf(buffer, sizeof buffer, "%.0f", v);
        double width = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const CImage* image = face.images[uint8_t(buffer[i])];
            const double advance = image->layers[0]->advance * windowScale;
            // Each advance is rounded down except the last, which is rounded to nearest. "-60" at
            // scale 1 has three advances of 6.6 and measures 6 + 6 + 7 = 19; at scale 2 it is 13 +
            // 13 + 13 = 39.
            width += i == n - 1 ? std::round(advance) : std::floor(advance);
        }
        sum += width;
    }
    return sum;
}

void run(benchmark::State& state, SRulerScale& scale)
{
    // The face is static, so it outlives each caption that holds its raw pointer, and building the
    // glyphs is not repeated for each run.
    static std::unique_ptr<CFont> face = makeFace();
    CCaptionLayout caption;
    caption.faceOverride = face.get();
    caption.windowScale = scale.windowScale;
    // A first update fills the labels, whose texts are then parsed back to numbers once, outside
    // the measurement, so the plain loop covers as many labels as the pass.
    scale.update(1);
    CArray<double> values;
    for (const SRulerLabel* label : scale.labels)
        values.add(qrvStringToDouble(label->text));
    for (auto _ : state)
    {
        qrvbench::countAgainstLoop(
            state, [&] { benchmark::DoNotOptimize(layoutPass(scale, caption)); },
            [&] { benchmark::DoNotOptimize(plainLoop(values, *face, scale.windowScale)); });
        state.counters["labels"] = double(scale.labels.count());
        // The time per call comes in nanoseconds, so 5,200 is reported as 5.2 microseconds.
        state.counters["pass_us"] = qrvbench::nsPerCall([&] { layoutPass(scale, caption); }, 200) * 1e-3;
    }
}

void BM_ValueRuler(benchmark::State& state)
{
    SRulerScale scale;
    setUpValueRuler(scale, double(state.range(0)), double(state.range(1)));
    run(state, scale);
}

void BM_ChannelRuler(benchmark::State& state)
{
    SRulerScale scale;
    setUpChannelRuler(scale);
    run(state, scale);
}

} // namespace

// One iteration is enough, because the helpers inside the loop do their own timing.
BENCHMARK(BM_ValueRuler)
    ->ArgsProduct({{100, 400, 1600}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelRuler)->Iterations(1)->Unit(benchmark::kMicrosecond);
