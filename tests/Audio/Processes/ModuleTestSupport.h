#pragma once
// Runs a module outside a graph: a buffer pool of its own, one or two input channels, parameter
// storages bound straight into the module's slots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioModule.h"
#include "Core/CDeferredLog.h"
#include "Core/CString.h"

namespace qrvtest
{

using namespace qrv;

/// Takes the deferred log's lines so far, as UTF-8.
inline std::vector<std::string> drainLog()
{
    CStringList lines;
    qrvDeferredLog().drainInto(lines);
    std::vector<std::string> out;
    for (int32_t i = 0; i < lines.count(); ++i)
        out.push_back(qrvStringToUtf8(*lines[i]));
    return out;
}

/// A float storage with the given defaults and, optionally, group values.
inline std::unique_ptr<CAudioParamStorage> floatStorage(const std::vector<double>& defaults,
                                                        const std::vector<std::vector<double>>& groups = {})
{
    auto s = std::make_unique<CAudioParamStorage>();
    s->setFormat(1, kParamDataFloat, 0, 0);
    s->setDefaults(defaults.data(), int32_t(defaults.size()), nullptr);
    for (size_t g = 0; g < groups.size(); ++g)
    {
        CAudioParamValueSpan span;
        span.group = uint32_t(g);
        span.elementCount = int32_t(groups[g].size());
        span.truncate = 1;
        span.elementSize = 1;
        span.values = groups[g].empty() ? nullptr : groups[g].data();
        s->setValues(span);
    }
    return s;
}

/// Owns a pool, input buffers and storages; `attach` wires a module to them.
class CModuleRig
{
public:
    CModuleRig()
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
    }
    ~CModuleRig()
    {
        for (double* b : m_inputs)
            qrvAudioBufferRelease(b);
        qrvAudioBufferPoolClear(&pool);
    }
    CModuleRig(const CModuleRig&) = delete;
    CModuleRig& operator=(const CModuleRig&) = delete;

    /// A pooled buffer holding `values` (the rig keeps one reference).
    double* buffer(const std::vector<double>& values)
    {
        double* b = qrvAudioBufferAllocSamples(slot, uint32_t(values.size() > 0 ? values.size() : 1));
        std::copy(values.begin(), values.end(), b);
        m_inputs.push_back(b);
        return b;
    }

    /// Input 0 carries `in`; a second channel (for port 1) is kept in `second`.
    void attach(CAudioModule& m, const std::vector<double>& in, double rate = 44100.0, uint32_t group = 0)
    {
        first.buffer = buffer(in);
        first.group = group;
        firstSlot = &first;
        m.bufferPool = &pool;
        m.slotTable = slot;
        m.group = group;
        m.inputs[0] = &firstSlot;
        m.inputCount = 1;
        m.outputCount = 1;
        m.outputs[0] = SAudioChannel{};
        m.outputs[0].group = group;
        m.sampleRate = rate;
        m.blockLength = uint32_t(in.size());
    }
    void setSecond(const std::vector<double>& values)
    {
        second.buffer = buffer(values);
        secondSlot = &second;
    }

    /// One full update (as after creation), then process; the output's samples are returned and
    /// the output buffer released.
    static void fullUpdate(CAudioModule& m)
    {
        m.fullUpdate = 1;
        m.updatePending = 1;
        m.update();
        m.fullUpdate = 0;
        m.updatePending = 0;
    }
    static std::vector<double> run(CAudioModule& m)
    {
        m.process();
        double* out = m.outputs[0].buffer;
        std::vector<double> v(out, out + m.blockLength);
        qrvAudioBufferRelease(out);
        m.outputs[0].buffer = nullptr;
        return v;
    }

    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    SAudioChannel first;
    SAudioChannel* firstSlot = nullptr;
    SAudioChannel second;
    SAudioChannel* secondSlot = nullptr;

private:
    std::vector<double*> m_inputs;
};

} // namespace qrvtest
