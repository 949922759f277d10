#pragma once
// A definition made into a running graph the way the instance does it: the main process, the
// output node behind it and a host link in front, fed the same test signal every block.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CModNode.h"
#include "Core/CError.h"

namespace qrvbench
{

using namespace qrv;

/// A benchmark cannot go on without its graph: print the error and stop.
inline void check(CError* e)
{
    if (e == nullptr) return;
    qrvPrintError(e);
    qrvFreeError(e);
    std::abort();
}

struct SGraphHost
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
    /// One block of input per host channel.
    std::vector<std::vector<double>> input;

    /// define gives the definition once the environment, pool and collector exist.
    template <class Define> SGraphHost(Define&& define, uint32_t channels, uint32_t block) : input(channels)
    {
        collector.setEnv(&env);
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        context = SAudioProcessContext{&env, &pool, &collector, nullptr};
        check(define()->createProcess(&main, &mainName, &context, 0, 0, slot, false, false));
        output = new CModOutput();
        output->name = &outputName;
        output->context = &context;
        output->bufferPool = &pool;
        output->slotTable = slot;
        hostLink = CAudioProcessBase::addInputLink(main, 0, 0);
        main->connectOutput(output, 0, 0);
        std::vector<SAudioChannel> c(channels);
        for (uint32_t k = 0; k < channels; ++k)
        {
            c[k].channel = int32_t(k);
            input[k].resize(block);
            for (uint32_t s = 0; s < block; ++s)
                input[k][s] = double((s + 5 * k) % 17) - 8.0;
        }
        CAudioPortFormat::update(&hostLink->format, c.data(), channels, env.sampleRate);
        for (int i = 0; i < 4; ++i)
            runGraph();
    }
    ~SGraphHost()
    {
        delete main;
        delete output;
        qrvAudioBufferPoolClear(&pool);
    }
    SGraphHost(const SGraphHost&) = delete;
    SGraphHost& operator=(const SGraphHost&) = delete;

    void runGraph()
    {
        const uint32_t n = uint32_t(input[0].size());
        for (uint32_t k = 0; k < uint32_t(input.size()); ++k)
        {
            double* b = qrvAudioBufferAllocSamples(slot, n);
            std::memcpy(b, input[k].data(), n * sizeof(double));
            hostLink->format.channels[k].buffer = b;
        }
        hostLink->blockLength = n;
        main->process();
        output->processBlock();
        for (uint32_t k = 0; k < output->port0->slotCount; ++k)
            benchmark::DoNotOptimize(output->port0->sources[k]->buffer[n - 1]);
        output->releaseBuffers();
    }
};

} // namespace qrvbench
