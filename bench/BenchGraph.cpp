// The graph's own cost per block: a container that chains N gain hosts (N = 8, 64) at blocks of 32 and
// 256 samples, beside a plain loop that calls the same modules' process on the same buffers. The
// graph's counters give its time per block relative to the loop's ("ratio") and the difference per
// block in ns ("overhead_ns"), from the medians of interleaved rounds timed in thread CPU time; both
// runs use the same pool and the same modules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "bench/BenchCompare.h"
#include "bench/BenchGraphHost.h"

namespace
{

using namespace qrv;
using namespace qrvbench;

class CBenchGainModule : public CAudioModule
{
public:
    // Out of line for both sides: the plain loop sees the module's type and would otherwise get the
    // body inlined into its loop, a different machine loop from the one the graph calls.
    [[gnu::noinline]] void process() override
    {
        const double* in = (*inputs[0])->buffer;
        double* out = qrvAudioBufferAllocSamples(slotTable, blockLength);
        for (uint32_t s = 0; s < blockLength; ++s)
            out[s] = 0.999 * in[s];
        outputs[0].buffer = out;
    }
};

class CBenchGainDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return new CAudioProcessTerminal<CBenchGainModule>();
    }
};

CObject* buildStep(CObject* parent, const char* tag, const char* name)
{
    CObject* child = nullptr;
    check(parent->addChild(CString(tag), CString(name), &child));
    return child;
}

/// The definition "chainN": a container with automatic links over N gain hosts.
CAudioProcessDefBase* chainDefinition(int n)
{
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        static const qrvCreatorEntry rows[] = {
            {"bench:modGain", qrvCreateObject<CBenchGainDef>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(rows);
        auto* r = new CObject();
        r->initAsRoot(qrvEventRegistryInit());
        return r;
    }();
    char name[32];
    std::snprintf(name, sizeof name, "chain%d", n);
    if (auto* found = dynamic_cast<CAudioProcessDefBase*>(root->findObject(CString(name)))) return found;
    CObject* def = buildStep(root, "audio:process-def", name);
    check(def->setAttributeText(CString("is-auto-links"), CString("true"), true));
    check(def->init());
    for (int i = 0; i < n; ++i)
    {
        char child[32];
        std::snprintf(child, sizeof child, "g%d", i);
        CObject* g = buildStep(def, "bench:modGain", child);
        check(g->setAttributeText(CString("bypass-state-id"), CString("-1"), true));
        check(g->init());
        check(g->createChildren());
        check(g->initChilds());
    }
    check(def->createChildren());
    check(def->initChilds());
    return dynamic_cast<CAudioProcessDefBase*>(def);
}

/// A chain made into a running graph, with the same modules reachable for the plain loop.
struct SBenchGraph : SGraphHost
{
    SBenchGraph(int n, uint32_t block) : SGraphHost([n] { return chainDefinition(n); }, 1, block) {}

    /// The modules of the chain's hosts, in chain order.
    std::vector<CAudioModule*> modules()
    {
        std::vector<CAudioModule*> out;
        auto* container = static_cast<CAudioProcess*>(main);
        for (CAudioProcessBase* p : container->getSequence())
            out.push_back(static_cast<CAudioProcessTerminalBase*>(p)->getModuleEntries()[0]->current);
        return out;
    }
};

/// The same modules called in a loop, each reading the previous one's buffer.
struct SPlainLoop
{
    explicit SPlainLoop(SBenchGraph& g) : graph(g), modules(g.modules()) {}

    void run()
    {
        const uint32_t n = uint32_t(graph.input[0].size());
        double* b = qrvAudioBufferAllocSamples(graph.slot, n);
        std::memcpy(b, graph.input[0].data(), n * sizeof(double));
        SAudioChannel source;
        source.buffer = b;
        SAudioChannel* sourcePtr = &source;
        for (CAudioModule* m : modules)
        {
            SAudioChannel** saved = m->inputs[0];
            m->inputs[0] = &sourcePtr;
            m->blockLength = n;
            m->process();
            m->inputs[0] = saved;
            qrvAudioBufferRelease(source.buffer);
            source.buffer = m->outputs[0].buffer;
            m->outputs[0].buffer = nullptr;
        }
        benchmark::DoNotOptimize(source.buffer[n - 1]);
        qrvAudioBufferRelease(source.buffer);
    }

    SBenchGraph& graph;
    std::vector<CAudioModule*> modules;
};

void BM_GraphChain(benchmark::State& state)
{
    SBenchGraph graph(int(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state)
        graph.runGraph();
    SPlainLoop loop(graph);
    qrvbench::countAgainstLoop(
        state, [&] { graph.runGraph(); }, [&] { loop.run(); });
}

void BM_PlainLoop(benchmark::State& state)
{
    SBenchGraph graph(int(state.range(0)), uint32_t(state.range(1)));
    SPlainLoop loop(graph);
    for (auto _ : state)
        loop.run();
}

BENCHMARK(BM_GraphChain)->ArgNames({"N", "block"})->ArgsProduct({{8, 64}, {32, 256}});
BENCHMARK(BM_PlainLoop)->ArgNames({"N", "block"})->ArgsProduct({{8, 64}, {32, 256}});

} // namespace
