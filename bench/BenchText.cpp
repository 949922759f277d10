// Text wrapper costs, each case beside its reference: marked-up against plain text, the wrapper
// against a bare greedy wrap over precomputed advances, and line lookup at 20,000 against 200 lines.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "UI/CTextWrapper.h"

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

} // namespace

BENCHMARK(BM_WrapMarkup)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapPlain)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreedyReference)->Arg(300)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindLineAt)->Arg(200)->Arg(20000);
