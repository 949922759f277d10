// Text wrapper costs, each case beside its reference: marked-up against plain text, the wrapper
// against a bare greedy wrap over precomputed advances, line lookup and the view's prepare step at
// 20,000 against 200 lines, a refill with unchanged items against clearing and adding them again, and
// one keystroke in a long text against wrapping all of it again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemPool.h"
#include "Core/CMemoryReader.h"
#include "Core/CStdEventBridge.h"
#include "Other/CFont.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CTextView.h"
#include "UI/CTextWrapper.h"
#include "UI/CUICreatorTable.h"
#include "UI/CValueList.h"
#include "UI/CWindowSharedData.h"
#include "UI/UIKeyCodes.h"
#include "UI/Resources/CFontObject.h"
#include "tools/treec/CTreeCompiler.h"

namespace
{

using namespace qrv;

struct SBenchFont
{
    SBenchFont()
    {
        for (auto& face : faces)
        {
            face = std::make_unique<CFont>();
            face->ascent = 9.0;
            face->descent = 3.0;
            face->riseHeight = 12.0;
            for (int32_t c = 32; c < 127; ++c)
            {
                CImage* image = qrvNew<CImage>();
                CImageLayer* layer = image->layers.addNew();
                layer->width = 6;
                layer->height = 10;
                layer->advance = c == ' ' ? 4.0 : 5.0 + (c % 5) * 0.6;
                face->setImage(c, image);
            }
        }
    }
    void attach(CTextWrapper& wrapper)
    {
        CFont* const list[5] = {faces[0].get(), faces[1].get(), faces[2].get(), faces[3].get(),
                                faces[4].get()};
        wrapper.setFonts(list);
    }
    std::unique_ptr<CFont> faces[5];
};

SBenchFont& benchFont()
{
    static SBenchFont font;
    return font;
}

/// About 100 characters of words per paragraph; with markup every third word is tagged.
std::string paragraph(int32_t i, bool markup)
{
    static const char* const words[] = {"gain", "drive", "band",    "split",
                                        "tone", "level", "ceiling", "release"};
    std::string text;
    for (int32_t w = 0; w < 16; ++w)
    {
        if (w > 0) text += ' ';
        const std::string word = words[(i + w) % 8];
        if (markup && w % 3 == 0)
            text += (w % 2 ? "[B]" : "[C1]") + word + (w % 2 ? "[/B]" : "[/C1]");
        else
            text += word;
    }
    return text;
}

void wrapAll(benchmark::State& state, bool markup)
{
    CTextWrapper wrapper;
    benchFont().attach(wrapper);
    wrapper.setTextWrapped(true);
    wrapper.setTextAlignment(1);
    for (int32_t i = 0; i < 2000; ++i)
        wrapper.addParagraph(CString(paragraph(i, markup).c_str()));
    double width = double(state.range(0));
    for (auto _ : state)
    {
        // Alternate by a pixel so that every pass wraps everything again.
        width = width == double(state.range(0)) ? width + 1.0 : double(state.range(0));
        wrapper.setLayoutWidth(width);
        wrapper.updateLayout();
        benchmark::DoNotOptimize(wrapper.textHeight);
    }
}

void BM_WrapMarkup(benchmark::State& state)
{
    wrapAll(state, true);
}
void BM_WrapPlain(benchmark::State& state)
{
    wrapAll(state, false);
}

/// The reference: a greedy break at blanks over advances looked up in a table.
void BM_GreedyReference(benchmark::State& state)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < 2000; ++i)
        texts.push_back(paragraph(i, false));
    double advances[128] = {};
    for (int32_t c = 32; c < 127; ++c)
        advances[c] = c == ' ' ? 4.0 : double(int32_t(5.0 + (c % 5) * 0.6));
    const double width = double(state.range(0));
    for (auto _ : state)
    {
        int64_t lines = 0;
        for (const std::string& text : texts)
        {
            double pen = 0.0, atBlank = -1.0;
            for (char c : text)
            {
                if (c == ' ') atBlank = pen;
                pen += advances[int32_t(c)];
                if (pen > width && atBlank > 0.0)
                {
                    ++lines;
                    pen -= atBlank;
                    atBlank = -1.0;
                }
            }
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
}

void BM_FindLineAt(benchmark::State& state)
{
    CTextWrapper wrapper;
    benchFont().attach(wrapper);
    wrapper.setLayoutWidth(300.0);
    for (int64_t i = 0; i < state.range(0); ++i)
        wrapper.addParagraph(CString("line"));
    wrapper.updateLayout();
    const double height = wrapper.textHeight;
    double y = 0.0;
    for (auto _ : state)
    {
        y += 97.0;
        if (y >= height) y -= height;
        benchmark::DoNotOptimize(wrapper.findLineAt(y, false));
    }
}

class CBenchTextPalette : public CDynamicPaletteBase
{
public:
    const CColor* findColor(const CString&, double) override { return &fallbackColor; }
};

CFont* benchFace()
{
    CFont* face = new CFont();
    face->ascent = 9.0;
    face->descent = 3.0;
    face->riseHeight = 12.0;
    for (int32_t c = 32; c < 127; ++c)
    {
        CImage* image = qrvNew<CImage>();
        CImageLayer* layer = image->layers.addNew();
        layer->width = 6;
        layer->height = 10;
        layer->advance = c == ' ' ? 4.0 : 6.0;
        face->setImage(c, image);
    }
    return face;
}

/// A window of one text view of 300 x 200 whose paragraphs come from a value list of `count` items.
struct SBenchTextView
{
    explicit SBenchTextView(int64_t count)
    {
        static const bool registered = []
        {
            qrvRegisterCreatorTable(qrvCoreCreatorTable);
            qrvRegisterCreatorTable(qrvUICreatorTable);
            static const qrvCreatorEntry table[] = {
                {"bench:palette", qrvCreateObject<CBenchTextPalette>, CObject::classSetup},
                {"", nullptr, nullptr},
            };
            qrvRegisterCreatorTable(table);
            return true;
        }();
        (void)registered;
        root = new CStdEventBridge();
        root->initAsRoot(qrvEventRegistryInit());
        load("<tree><core:object name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
             "<bench:palette name=\"palette\"/></core:object><font name=\"font\"/>"
             "<ui:value-list-manual name=\"values\"/></tree>");
        auto* font = dynamic_cast<CFontObject*>(root->findObject(CString("font")));
        for (int32_t s = 0; s < kFontStyleCount; ++s)
            font->setFace(s, benchFace());
        CStringList items;
        for (int64_t i = 0; i < count; ++i)
            qrvStringListAdd(items, CString(("item " + std::to_string(i)).c_str()));
        values = dynamic_cast<CValueList*>(root->findObject(CString("values")));
        qrvFreeError(values->setValues(items));
        load("<tree><ui:textview name=\"main\" is-root-view=\"true\" width=\"300\" height=\"200\" "
             "font-name=\"font\" text-source=\"values\" text-source-single-value=\"-1\" "
             "is-read-only=\"true\" text-alignment=\"left\"/></tree>");
        view = dynamic_cast<CTextView*>(root->findObject(CString("main")));
        view->textWrapper->updateLayout();
    }
    ~SBenchTextView() { root->destroy(); }
    void load(const std::string& xml)
    {
        std::vector<std::string> errors;
        std::vector<uint8_t>& bytes = kept.emplace_back();
        if (!treec::CTreeCompiler::compile(xml, "bench-text.xml", bytes, errors)) std::abort();
        CMemoryReaderStatic reader(bytes.data(), int32_t(bytes.size()));
        if (CError* e = root->loadTree(reader, true))
        {
            qrvFreeError(e);
            std::abort();
        }
    }

    CObject* root = nullptr;
    CValueList* values = nullptr;
    CTextView* view = nullptr;
    std::vector<std::vector<uint8_t>> kept;
};

/// The prepare step of a view that shows its first lines: it should not depend on the line count.
void BM_TextPrepare(benchmark::State& state)
{
    SBenchTextView bench(state.range(0));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(bench.view->prepareDraw());
        // The frame's pass takes the records back into the pool.
        bench.view->windowSharedData()->prepare(0);
    }
}

/// A refill from a source whose items did not change.
void BM_RefillUnchanged(benchmark::State& state)
{
    SBenchTextView bench(state.range(0));
    for (auto _ : state)
        qrvFreeError(bench.view->updateFromTextSource());
}

/// The reference: clearing the paragraphs, adding every item again and laying them out.
void BM_RefillRebuild(benchmark::State& state)
{
    SBenchTextView bench(state.range(0));
    CTextWrapper& w = *bench.view->textWrapper;
    for (auto _ : state)
    {
        w.clearParagraphs();
        for (const CString* item : bench.values->values())
            w.addParagraph(*item);
        w.updateLayout();
        benchmark::DoNotOptimize(w.textHeight);
    }
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// One keystroke (insert, re-wrap of its paragraph, restack, caret) in the middle of a 1,000-paragraph
/// text, against a full re-wrap of the same text, both timed in this run. Each round types a letter
/// and takes it back with Backspace, so the text stays the same; a keystroke is half a round.
void BM_KeystrokeVsRewrap(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    CTextWrapper wrapper;
    benchFont().attach(wrapper);
    wrapper.setTextWrapped(true);
    wrapper.setLayoutWidth(300.0);
    for (int32_t i = 0; i < 1000; ++i)
        wrapper.addParagraph(CString(paragraph(i, false).c_str()));
    wrapper.updateLayout();
    wrapper.setPositionByIndex(500, 40, wrapper.caret, false, true, false);
    wrapper.startEditing(false, false);
    std::vector<double> keyNs;
    std::vector<double> wrapNs;
    for (auto _ : state)
    {
        for (int32_t round = 0; round < 15; ++round)
        {
            const auto a = Clock::now();
            for (int32_t k = 0; k < 50; ++k)
            {
                bool done = false;
                wrapper.handleKey('x', false, false, done);
                wrapper.handleKey(kKeyBackspace, false, false, done);
            }
            const auto b = Clock::now();
            keyNs.push_back(std::chrono::duration<double, std::nano>(b - a).count() / 100.0);
            const auto c = Clock::now();
            for (int32_t k = 0; k < 4; ++k)
            {
                // A pixel more or less, so that everything wraps again.
                wrapper.setLayoutWidth(k % 2 == 0 ? 301.0 : 300.0);
                wrapper.updateLayout();
                benchmark::DoNotOptimize(wrapper.textHeight);
            }
            const auto d = Clock::now();
            wrapNs.push_back(std::chrono::duration<double, std::nano>(d - c).count() / 4.0);
        }
    }
    const double key = medianOf(keyNs);
    const double wrap = medianOf(wrapNs);
    state.counters["keystroke_us"] = key / 1000.0;
    state.counters["rewrap_us"] = wrap / 1000.0;
    state.counters["ratio"] = key / wrap; // goal: at most 1/20
    if (wrapper.paragraphAt(500).text != CString(paragraph(500, false).c_str()))
        state.SkipWithError("the typed letter was not taken back");
}

} // namespace

BENCHMARK(BM_KeystrokeVsRewrap)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapMarkup)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapPlain)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreedyReference)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLineAt)->Arg(200)->Arg(20000);
BENCHMARK(BM_TextPrepare)->Arg(200)->Arg(20000);
BENCHMARK(BM_RefillUnchanged)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefillRebuild)->Arg(2000)->Unit(benchmark::kMicrosecond);
