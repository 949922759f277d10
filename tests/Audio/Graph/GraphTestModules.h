#pragma once
// Small modules under test tags for the graph tests: a gain with an optional delay and channel shift,
// a whole-terminal module, a host whose init fails and a definition that cannot make its process.
#include <algorithm>
#include <cstdint>

#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/CError.h"
#include "Core/CObject.h"

namespace qrvtest
{

using namespace qrv;

/// out = gain x input delayed by `delay` samples (at most kMaxDelay), on output channel slot + shift.
/// Parameter slots: 0 gain (1), 1 delay (0), 2 shift (0); the delay adds to the output latency.
class CTestGainModule : public CAudioModule
{
public:
    static constexpr uint32_t kMaxDelay = 1024;

    void registerParams() override
    {
        for (int32_t i = 0; i < 3; ++i)
        {
            if (i < changedFlags.count()) changedFlags[i] = &changed[i];
            regModuleParam(owner, i, &values[i]);
        }
    }
    void init() override
    {
        ++inits;
        pendingBlocks = nextPendingBlocks;
    }
    /// Stands in for a design built elsewhere: pending for the first blocks after init.
    bool isDesignPending() const noexcept override { return pendingBlocks > 0; }
    void reset() override
    {
        std::fill(std::begin(ring), std::end(ring), 0.0);
        ++resets;
    }
    void update() override
    {
        ++updates;
        if (fullUpdate != 0 || changed[0] != 0) gain = qrvAudioStorageValue(values[0], group, element, 1.0);
        if (fullUpdate != 0 || changed[1] != 0)
            delay = std::min<uint32_t>(kMaxDelay - 1,
                                       uint32_t(qrvAudioStorageValue(values[1], group, element, 0)));
        if (fullUpdate != 0 || changed[2] != 0)
            shift = int32_t(qrvAudioStorageValue(values[2], group, element, 0));
        for (uint32_t i = 0; i < outputCount; ++i)
        {
            outputs[i].latency = inputLatency + delay;
            if (channel >= 0) outputs[i].channel = (channel + shift) & 15;
        }
    }
    void process() override
    {
        for (uint32_t i = 0; i < outputCount && i < inputCount; ++i)
        {
            const double* in = (*inputs[i])->buffer;
            double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, blockLength));
            for (uint32_t s = 0; s < blockLength; ++s)
            {
                ring[pos] = in[s];
                out[s] = gain * ring[(pos + kMaxDelay - delay) % kMaxDelay];
                pos = (pos + 1) % kMaxDelay;
            }
            outputs[i].buffer = out;
        }
        ++blocks;
        if (pendingBlocks > 0) --pendingBlocks;
    }

    /// Blocks that modules initialised from now on report a pending design.
    static inline int nextPendingBlocks = 0;
    int pendingBlocks = 0;

    CAudioParamStorage* values[3] = {};
    uint8_t changed[3] = {};
    double gain = 1.0;
    uint32_t delay = 0;
    int32_t shift = 0;
    int inits = 0, updates = 0, resets = 0, blocks = 0;
    double ring[kMaxDelay] = {};
    uint32_t pos = 0;
};

/// A whole-terminal module: every output is the sum of all inputs.
class CTestWholeModule : public CAudioModule
{
public:
    void process() override
    {
        for (uint32_t i = 0; i < outputCount; ++i)
        {
            double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, blockLength));
            std::fill(out, out + blockLength, 0.0);
            for (uint32_t k = 0; k < inputCount; ++k)
                for (uint32_t s = 0; s < blockLength; ++s)
                    out[s] += (*inputs[k])->buffer[s];
            outputs[i].buffer = out;
        }
    }
};

/// Three copies of its input, on output ports 0, 1 and 2 of its slot.
class CTestFanModule : public CAudioModule
{
public:
    void init() override
    {
        outputCount = 3;
        for (uint32_t k = 0; k < 3; ++k)
        {
            outputs[k] = outputs[0];
            outputs[k].channel = channel | int32_t(k << 4);
        }
    }
    void process() override
    {
        for (uint32_t k = 0; k < outputCount; ++k)
        {
            double* out = qrvAudioBufferAllocSamples(slotTable, std::max(1u, blockLength));
            std::copy_n((*inputs[0])->buffer, blockLength, out);
            outputs[k].buffer = out;
        }
    }
};

/// The gain with a joint pass for two of its kind: counts the pairs it ran, and refuses them while
/// `refusePairs` is set (its terminal then runs each module alone).
class CTestPairModule : public CTestGainModule
{
public:
    bool hasPairForm() const noexcept override { return true; }
    bool processPair(CAudioModule& other) override
    {
        auto* b = dynamic_cast<CTestPairModule*>(&other);
        if (b == nullptr || refusePairs) return false;
        process();
        b->process();
        ++pairs;
        return true;
    }

    static inline bool refusePairs = false;
    int pairs = 0;
};

using CTestGainHost = CAudioProcessTerminal<CTestGainModule>;
using CTestPairHost = CAudioProcessTerminal<CTestPairModule>;
using CTestFanHost = CAudioProcessTerminal<CTestFanModule>;
using CTestWholeHost = CAudioProcessTerminal<CTestWholeModule>;

class CTestInitFailsHost : public CTestGainHost
{
public:
    CError* init() override { return QRV_ERROR(nullptr, getName(), CString("test host refuses to start")); }
};

template <class THost> class CTestModuleDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return new THost();
    }
};

class CTestCreateFailsDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return nullptr;
    }
};

/// Registers the test tags once: "test:modGain", "test:modWhole", "test:modInitFails",
/// "test:modCreateFails", and "test:link-state" for the link-state definition, which has no tag of
/// its own.
void registerModuleTestCreators();

} // namespace qrvtest
