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
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"

namespace
{

using namespace qrv;

class CBenchGainModule : public CAudioModule
{
public:
    void process() override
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

void check(CError* e)
{
    if (e == nullptr) return;
    qrvPrintError(e);
    qrvFreeError(e);
    std::abort();
}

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

/// A chain made into a running graph the way the instance does it, with the same modules reachable
/// for the plain loop.
struct SBenchGraph
{
    CAudioEnv env;
    CAudioParamCollector collector;
    CAudioBufferPool pool;
    SAudioProcessContext context;
    CString mainName{"plugin.modMain"};
    CString outputName{"plugin.modOutput"};
    CAudioProcessBase* main = nullptr;
    CModOutput* output = nullptr;
    SAudioLink* hostLink = nullptr;
    SAudioBufferSlot* slot = nullptr;
    std::vector<double> input;

    SBenchGraph(int n, uint32_t block) : input(block)
    {
        collector.setEnv(&env);
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        context = SAudioProcessContext{&env, &pool, &collector, nullptr};
        check(chainDefinition(n)->createProcess(&main, &mainName, &context, 0, 0, slot, false, false));
        output = new CModOutput();
        output->name = &outputName;
        output->context = &context;
        output->bufferPool = &pool;
        output->slotTable = slot;
        hostLink = CAudioProcessBase::addInputLink(main, 0, 0);
        main->connectOutput(output, 0, 0);
        SAudioChannel c;
        CAudioPortFormat::update(&hostLink->format, &c, 1, env.sampleRate);
        for (uint32_t s = 0; s < block; ++s)
            input[s] = double(s % 17) - 8.0;
        for (int i = 0; i < 4; ++i)
            runGraph();
    }
    ~SBenchGraph()
    {
        delete main;
        delete output;
        qrvAudioBufferPoolClear(&pool);
    }

    void runGraph()
    {
        const uint32_t n = uint32_t(input.size());
        double* b = qrvAudioBufferAllocSamples(slot, n);
        std::memcpy(b, input.data(), n * sizeof(double));
        hostLink->format.channels[0].buffer = b;
        hostLink->blockLength = n;
        main->process();
        output->processBlock();
        benchmark::DoNotOptimize(output->port0->sources[0]->buffer[n - 1]);
        output->releaseBuffers();
    }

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
        const uint32_t n = uint32_t(graph.input.size());
        double* b = qrvAudioBufferAllocSamples(graph.slot, n);
        std::memcpy(b, graph.input.data(), n * sizeof(double));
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

/// This thread's CPU time: on a shared machine, wall time would charge either side for the time it
/// spent descheduled.
double threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

template <class F> double nsPerCall(F&& f, int calls)
{
    const double t0 = threadNs();
    for (int i = 0; i < calls; ++i)
        f();
    return (threadNs() - t0) / calls;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_GraphChain(benchmark::State& state)
{
    SBenchGraph graph(int(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state)
        graph.runGraph();
    // The two side by side, alternating so that both see the same machine state; the medians of the
    // rounds keep a round disturbed by other work out of the figures.
    SPlainLoop loop(graph);
    for (int i = 0; i < 200; ++i)
        loop.run();
    constexpr int kRounds = 41;
    std::vector<double> graphNs, loopNs;
    for (int round = 0; round < kRounds; ++round)
    {
        graphNs.push_back(nsPerCall([&] { graph.runGraph(); }, 200));
        loopNs.push_back(nsPerCall([&] { loop.run(); }, 200));
    }
    const double g = median(graphNs);
    const double l = median(loopNs);
    state.counters["ratio"] = g / l;
    state.counters["overhead_ns"] = g - l;
    state.counters["loop_ns"] = l;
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
