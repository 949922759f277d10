// The structural nodes' cost per block: a stereo toy graph (input router, M/S encoder, 2X upsampler,
// a stacked two-band split with a gain per band at the high rate, 2X downsampler, M/S decoder, output
// router; fixed gains stand in for the resampler's and the crossover's filters) at 256-sample blocks,
// beside a plain loop that does the same arithmetic with the same modules called directly. Counters:
// the graph's time relative to the loop's ("ratio") and the difference per block in ns
// ("overhead_ns"), from the medians of interleaved rounds timed in thread CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Audio/CAudioCreatorTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcess.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessStack.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CModMSCoder.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/Processes/CModResampler.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "bench/BenchCompare.h"
#include "bench/BenchGraphHost.h"

namespace
{

using namespace qrv;
using namespace qrvbench;

/// out = K / 10 x in, one module per channel.
template <int K> class CBenchGainModule : public CAudioModule
{
public:
    void process() override
    {
        const double* in = (*inputs[0])->buffer;
        double* out = qrvAudioBufferAllocSamples(slotTable, blockLength);
        for (uint32_t s = 0; s < blockLength; ++s)
            out[s] = 0.1 * K * in[s];
        outputs[0].buffer = out;
    }
};

template <int K> class CBenchGainDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return new CAudioProcessTerminal<CBenchGainModule<K>>();
    }
};

CAudioProcessDefBase* toyDefinition()
{
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvAudioCreatorTable);
        static const qrvCreatorEntry rows[] = {
            {"bench:gain3", qrvCreateObject<CBenchGainDef<30>>, CObject::classSetup},
            {"bench:gain5", qrvCreateObject<CBenchGainDef<50>>, CObject::classSetup},
            {"bench:gain7", qrvCreateObject<CBenchGainDef<70>>, CObject::classSetup},
            {"bench:gainHalf", qrvCreateObject<CBenchGainDef<5>>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(rows);
        qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        auto* r = new CObject();
        r->initAsRoot(qrvEventRegistryInit());
        qrvSharedObject = r;
        check(r->loadXMLData(CString("Bench/Structural.xml"), true));
        return r;
    }();
    auto* def = dynamic_cast<CAudioProcessDefBase*>(root->findObject(CString("bench.toy")));
    if (def == nullptr) std::abort();
    return def;
}

/// The toy made into a running graph the way the instance does it.
struct SBenchGraph : SGraphHost
{
    static constexpr uint32_t kChannels = 2;

    explicit SBenchGraph(uint32_t block) : SGraphHost(toyDefinition, kChannels, block) {}

    CAudioProcessBase* child(const char* name)
    {
        SProcessEntry* e = static_cast<CAudioProcess*>(main)->findEntry(CString(name));
        if (e == nullptr || e->process == nullptr) std::abort();
        return e->process;
    }
};

CAudioModule* moduleOf(CAudioProcessBase* host, uint32_t channel)
{
    return static_cast<CAudioProcessTerminalBase*>(host)->getModuleEntries()[int32_t(channel)]->current;
}

/// The same arithmetic: encode, and per channel interpolate, the three gain modules, decimate;
/// then decode. Buffers come from the same pool.
struct SPlainLoop
{
    explicit SPlainLoop(SBenchGraph& g) : graph(g)
    {
        auto* up = static_cast<CModResampler*>(g.child("up"));
        auto* down = static_cast<CModResampler*>(g.child("down"));
        for (uint32_t c = 0; c < SBenchGraph::kChannels; ++c)
        {
            modules[c][0] = moduleOf(up->childAt(1), c);
            modules[c][1] = moduleOf(down->childAt(0), c);
        }
        // The split of group 0: the first band holds both crossover stages; low then band 0's gain,
        // high then band 1's gain.
        auto* stack = dynamic_cast<CAudioProcessStack*>(g.child("proc"));
        if (stack == nullptr || stack->getGroups().count() == 0) std::abort();
        CAudioProcessBase* copy = stack->getGroups()[0]->layers[0]->data()[0];
        auto* copyContainer = dynamic_cast<CAudioProcess*>(copy);
        if (copyContainer == nullptr) std::abort();
        auto* mb = dynamic_cast<CAudioProcessMB*>(copyContainer->findEntry(CString("mb"))->process);
        if (mb == nullptr || mb->getBands().count() != 2) std::abort();
        SMultibandBand* low = mb->getBands()[0];
        SMultibandBand* high = mb->getBands()[1];
        auto bandGain = [](SMultibandBand* b)
        {
            auto* band = dynamic_cast<CAudioProcess*>(b->process);
            if (band == nullptr) std::abort();
            return band->findEntry(CString("g"))->process;
        };
        for (uint32_t c = 0; c < SBenchGraph::kChannels; ++c)
        {
            bands[c][0][0] = moduleOf(low->lp[0], c);
            bands[c][0][1] = moduleOf(bandGain(low), c);
            bands[c][1][0] = moduleOf(low->hp[0], c);
            bands[c][1][1] = moduleOf(bandGain(high), c);
        }
    }

    double* runModule(CAudioModule* m, double* in, uint32_t n, bool release = true)
    {
        SAudioChannel source;
        source.buffer = in;
        SAudioChannel* sourcePtr = &source;
        SAudioChannel** saved = m->inputs[0];
        m->inputs[0] = &sourcePtr;
        m->blockLength = n;
        m->process();
        m->inputs[0] = saved;
        if (release) qrvAudioBufferRelease(in);
        double* out = m->outputs[0].buffer;
        m->outputs[0].buffer = nullptr;
        return out;
    }

    /// Each band's stage then its gain, both stages reading the one input, summed.
    double* split(uint32_t c, double* in, uint32_t n)
    {
        SAudioBufferSlot* slot = graph.slot;
        double* out[2] = {};
        for (uint32_t b = 0; b < 2; ++b)
        {
            out[b] = runModule(bands[c][b][1], runModule(bands[c][b][0], in, n, false), n);
        }
        qrvAudioBufferRelease(in);
        double* sum = qrvAudioBufferAllocSamples(slot, n);
        for (uint32_t i = 0; i < n; ++i)
            sum[i] = out[0][i] + out[1][i];
        qrvAudioBufferRelease(out[0]);
        qrvAudioBufferRelease(out[1]);
        return sum;
    }

    void run()
    {
        SAudioBufferSlot* slot = graph.slot;
        const uint32_t n = uint32_t(graph.input[0].size());
        double* in[2];
        for (uint32_t k = 0; k < 2; ++k)
        {
            in[k] = qrvAudioBufferAllocSamples(slot, n);
            std::memcpy(in[k], graph.input[k].data(), n * sizeof(double));
        }
        double* coded[2] = {qrvAudioBufferAllocSamples(slot, n), qrvAudioBufferAllocSamples(slot, n)};
        CModMSCoder::encode(in[0], in[1], coded[0], coded[1], n);
        qrvAudioBufferRelease(in[0]);
        qrvAudioBufferRelease(in[1]);
        for (uint32_t c = 0; c < 2; ++c)
        {
            double* up = qrvAudioBufferAllocSamples(slot, 2 * n);
            // size_t indices, as the resampler's own loops: 32-bit ones that could wrap would keep
            // these loops scalar, a slower reference than the modules it stands beside.
            for (size_t i = 0; i < n; ++i)
            {
                up[2 * i] = 2.0 * coded[c][i];
                up[2 * i + 1] = 0.0;
            }
            qrvAudioBufferRelease(coded[c]);
            up = runModule(modules[c][0], up, 2 * n);
            up = split(c, up, 2 * n);
            up = runModule(modules[c][1], up, 2 * n);
            double* down = qrvAudioBufferAllocSamples(slot, n);
            for (size_t i = 0; i < n; ++i)
                down[i] = up[2 * i];
            qrvAudioBufferRelease(up);
            coded[c] = down;
        }
        double* out[2] = {qrvAudioBufferAllocSamples(slot, n), qrvAudioBufferAllocSamples(slot, n)};
        CModMSCoder::decode(coded[0], coded[1], out[0], out[1], n);
        for (uint32_t k = 0; k < 2; ++k)
        {
            benchmark::DoNotOptimize(out[k][n - 1]);
            qrvAudioBufferRelease(coded[k]);
            qrvAudioBufferRelease(out[k]);
        }
    }

    SBenchGraph& graph;
    CAudioModule* modules[2][2] = {};
    /// Per channel and band: the crossover stage and the band's gain.
    CAudioModule* bands[2][2][2] = {};
};

void BM_StructuralToy(benchmark::State& state)
{
    SBenchGraph graph(uint32_t(state.range(0)));
    for (auto _ : state)
        graph.runGraph();
    SPlainLoop loop(graph);
    qrvbench::countAgainstLoop(
        state, [&] { graph.runGraph(); }, [&] { loop.run(); });
}

void BM_StructuralPlainLoop(benchmark::State& state)
{
    SBenchGraph graph(uint32_t(state.range(0)));
    SPlainLoop loop(graph);
    for (auto _ : state)
        loop.run();
}

BENCHMARK(BM_StructuralToy)->ArgName("block")->Arg(256);
BENCHMARK(BM_StructuralPlainLoop)->ArgName("block")->Arg(256);

} // namespace
