#pragma once
// Stand-ins for crossover filters in the structural-node tests: memoryless, so a reference is exact.
// The low part is a x and the high part (1 - a) x with a = f / (f + 1000), f the "freq" value of the
// module's element: a pair that sums back to its input and shows which crossover a stage reads.
#include <algorithm>
#include <cstdint>

#include "GraphTestModules.h"

namespace qrvtest
{

inline double splitShare(double freq)
{
    return freq / (freq + 1000.0);
}

template <bool High> class CTestSplitModule : public CAudioModule
{
public:
    void registerParams() override
    {
        if (changedFlags.count() > 0) changedFlags[0] = &changed;
        regModuleParam(owner, 0, &freq);
    }
    void update() override
    {
        const double a = splitShare(qrvAudioStorageValue(freq, group, element, 1000.0));
        factor = High ? 1.0 - a : a;
        for (uint32_t i = 0; i < outputCount; ++i)
            outputs[i].latency = inputLatency;
    }
    void process() override
    {
        for (uint32_t i = 0; i < outputCount && i < inputCount; ++i)
        {
            const double* in = (*inputs[i])->buffer;
            double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, blockLength));
            for (uint32_t s = 0; s < blockLength; ++s)
                out[s] = factor * in[s];
            outputs[i].buffer = out;
        }
    }

    CAudioParamStorage* freq = nullptr;
    uint8_t changed = 0;
    double factor = 1.0;
};

using CTestLowHost = CAudioProcessTerminal<CTestSplitModule<false>>;
using CTestHighHost = CAudioProcessTerminal<CTestSplitModule<true>>;

} // namespace qrvtest
