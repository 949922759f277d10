// The layout engine against the plain recursive reference layout on a generated window of 10,000
// areas: nested docking, scroll areas and inline rows.
#include <benchmark/benchmark.h>

#include <memory>

#include "tests/UI/LayoutReference.h"

using namespace qrv;
using namespace qrv::test;

namespace
{

// Builds the tree as a flat list in which a parent precedes its children. A scroll area brings 1 +
// 1 + 5 * 49 = 247 nodes and a panel 1 + 5 * 247 = 1,236, so eight panels and the root make 9,889.
std::vector<SRefNode> makeWindow()
{
    std::vector<SRefNode> t(1);
    t[0].placement = CViewArea::kFull;
    t[0].kind[0] = t[0].kind[1] = 5;
    t[0].kindValue[0] = 1600;
    t[0].kindValue[1] = 1000;
    auto add = [&t](int parent, int32_t placement, uint32_t wk, double wv, uint32_t hk, double hv)
    {
        SRefNode d;
        d.parent = parent;
        d.placement = placement;
        d.kind[0] = wk;
        d.kindValue[0] = wv;
        d.kind[1] = hk;
        d.kindValue[1] = hv;
        t.push_back(d);
        // The push above may move the whole vector, so nodes are linked by index, and callers look
        // them up again instead of keeping references.
        t[size_t(parent)].children.push_back(int(t.size()) - 1);
        return int(t.size()) - 1;
    };
    const int32_t docks[] = {CViewArea::kTop, CViewArea::kLeft, CViewArea::kRight, CViewArea::kBottom};
    for (int p = 0; p < 8; ++p)
    {
        // Eight panels go round the four docking sides twice.
        const int panel = add(0, docks[p % 4], 6, 0.25, 6, 0.25);
        t[size_t(panel)].ib[1] = t[size_t(panel)].ib[3] = 2;
        for (int q = 0; q < 5; ++q)
        {
            // Four scroll areas stack from the top and the fifth is placed with kFull.
            const int scroll = add(panel, q == 4 ? CViewArea::kFull : CViewArea::kTop, 4, 0, 5, 60);
            t[size_t(scroll)].scrollable = true;
            t[size_t(scroll)].ratio[1] = 0.5;
            t[size_t(scroll)].off[1] = 0.25;
            t[size_t(scroll)].scroller[0] = 8;
            add(scroll, CViewArea::kScrollerV, 5, 8, 4, 0);
            for (int g = 0; g < 5; ++g)
            {
                const int group = add(scroll, CViewArea::kTop, 4, 0, 2, 0);
                t[size_t(group)].inlineAlign[0] = -1;
                for (int l = 0; l < 48; ++l)
                {
                    // Widths cycle through 10, 13 and so on up to 28, so neighbouring leaves
                    // differ.
                    const int leaf = add(group, CViewArea::kInline, 5, 10 + (l % 7) * 3, 5, 12);
                    t[size_t(leaf)].ob[1] = 1;
                    // A row break is forced at leaves 0, 12, 24 and 36 of each group.
                    t[size_t(leaf)].newInlineRow = l % 12 == 0;
                }
            }
        }
    }
    return t;
}

const std::vector<SRefNode>& window()
{
    static const std::vector<SRefNode> w = makeWindow();
    return w;
}

// Owns the areas in creation order, while areas holds plain pointers for access by index.
struct Engine
{
    std::vector<std::unique_ptr<CViewArea>> owned;
    std::vector<CViewArea*> areas;
    Engine()
    {
        buildAreas(window(), areas,
                   [this](CViewArea* parent, bool scrollable)
                   {
                       owned.push_back(std::make_unique<CViewArea>(nullptr, parent, scrollable));
                       return owned.back().get();
                   });
    }
    ~Engine()
    {
        // Children are created after their parents, so popping from the back destroys them first.
        // The vector's own destructor does not promise that order.
        while (!owned.empty())
            owned.pop_back();
    }
    void update() { qrvFreeError(areas[0]->update()); }
};

void BM_Reference_FullLayout(benchmark::State& state)
{
    for (auto _ : state)
    {
        CReferenceLayout ref(window(), 1, 1);
        benchmark::DoNotOptimize(ref.result.data());
    }
    state.counters["areas"] = double(window().size());
}

void BM_Reference_FullLayoutScale2(benchmark::State& state)
{
    for (auto _ : state)
    {
        CReferenceLayout ref(window(), 2, 2);
        benchmark::DoNotOptimize(ref.result.data());
    }
}

void BM_Engine_BuildTree(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto e = std::make_unique<Engine>();
        benchmark::DoNotOptimize(e->areas.data());
        state.PauseTiming();
        // Destroyed while the timer is paused; otherwise the end of the iteration would add the
        // teardown to the build time.
        e.reset();
        state.ResumeTiming();
    }
}

void BM_Engine_FirstLayout(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto e = std::make_unique<Engine>();
        state.ResumeTiming();
        // The tree is new in each iteration, so no earlier layout can be reused.
        e->update();
        state.PauseTiming();
        e.reset();
        state.ResumeTiming();
    }
}

void BM_Engine_Teardown(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto e = std::make_unique<Engine>();
        // Laid out before timing starts, so the teardown is that of a used tree.
        e->update();
        state.ResumeTiming();
        e.reset();
    }
}

void BM_Engine_LeafWidthChange(benchmark::State& state)
{
    Engine e;
    e.update();
    // Half of 9,889 is 4,944, which in window() is the last leaf of the fourth panel. Changing the
    // tree's counts can make this index land on another kind of area.
    CViewArea* leaf = e.areas[e.areas.size() / 2];
    bool wide = false;
    for (auto _ : state)
    {
        wide = !wide;
        // That leaf starts 25 wide and then alternates between 40 and 20, so every update follows
        // a real change.
        leaf->setWidth(wide ? 40 : 20);
        e.update();
    }
}

void BM_Engine_ScaleChange(benchmark::State& state)
{
    Engine e;
    e.update();
    bool two = false;

    for (auto _ : state)
    {
        // The first pass goes from scale 1 to 2 and later ones alternate, so no update repeats the
        // previous scale.
        two = !two;
        e.areas[0]->setWindowScale(two ? 2 : 1, two ? 2 : 1);
        e.update();
    }
}

} // namespace

BENCHMARK(BM_Reference_FullLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_FullLayoutScale2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_BuildTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_FirstLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_Teardown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_LeafWidthChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Engine_ScaleChange)->Unit(benchmark::kMicrosecond);
