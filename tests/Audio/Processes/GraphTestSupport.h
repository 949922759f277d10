#pragma once
// Small nodes and a node definition for the graph tests, and a feeder that plays the host's part on
// a link record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Audio/Filters/CDSPModDelay.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Core/CDeferredLog.h"
#include "tests/Audio/CollectorTestSupport.h"

namespace qrvtest
{

using namespace qrv;

/// An own-output node: each slot of port 0 goes out as channel slot | outPort << 4, scaled by gain and
/// delayed by `latency` samples (which it adds to the channel latency). Records what it received.
class TestNode : public CAudioProcessBase
{
public:
    double gain = 1.0;
    uint32_t latency = 0;
    uint32_t outPort = 0;
    bool latencyDirty = false;
    /// Off where a test counts allocations.
    bool keep = true;
    int updates = 0;
    int inits = 0;
    int registers = 0;
    /// Per slot of port 0, every sample received.
    std::vector<std::vector<double>> received;
    CDSPModDelay lines[kAudioMaxSlots];

    CError* init() override
    {
        ++inits;
        return nullptr;
    }
    void registerParams() override { ++registers; }

    void setLatency(uint32_t samples)
    {
        latency = samples;
        latencyDirty = true;
        pending = 1;
    }

    void update() override
    {
        ++updates;
        if (!formatChanged && !latencyDirty) return;
        const bool renew = formatChanged != 0;
        latencyDirty = false;
        outputChannelCount = port0->slotCount;
        outputSampleRate = inputSampleRate;
        for (uint32_t k = 0; k < port0->slotCount; ++k)
        {
            outputChannels[k].channel = port0->slots[k].channel | int32_t(outPort << 4);
            outputChannels[k].group = port0->slots[k].group;
            outputChannels[k].latency = uint32_t(inputLatency) + latency;
            if (renew) lines[k].init(slotTable, 256, 32, false, 0);
            lines[k].setDelay(latency, 0.5);
        }
        sendOutputFormats();
    }

    void process() override
    {
        processBlock();
        if (keep && received.size() < port0->slotCount) received.resize(port0->slotCount);
        for (uint32_t k = 0; k < port0->slotCount; ++k)
        {
            const double* in = port0->sources[k]->buffer;
            if (keep) received[k].insert(received[k].end(), in, in + blockLength);
            if (k >= outputChannelCount) continue;
            double* out = qrvAudioBufferAllocSamples(slotTable, blockLength);
            for (uint32_t i = 0; i < blockLength; ++i)
                out[i] = gain * in[i];
            lines[k].process(out, out, blockLength);
            outputChannels[k].buffer = out;
        }
        storeOutputs();
        releaseBuffers();
    }
};

/// A composite node: writes no buffers of its own. Gives up its inputs as the containers do.
class TestComposite : public CAudioProcessBase
{
public:
    TestComposite() { ownOutput = 0; }
    void process() override
    {
        processBlock();
        releaseBuffersAfterPass();
    }
};

/// "test:graph-node": a definition whose processes are TestNodes.
class TestNodeDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return new TestNode();
    }
};

inline void registerGraphTestCreators()
{
    registerAudioCreators();
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:graph-node", qrvCreateObject<TestNodeDef>, CObject::classSetup},
            // Link-state definitions have no tag of their own: trees cannot make them.
            {"test:link-state", qrvCreateObject<CAudioProcessLinkStateDef>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// Plays the host: a link record into a node's port whose channels it fills every block.
struct Feeder
{
    SAudioLink* record = nullptr;
    SAudioBufferSlot* slot = nullptr;

    Feeder(CAudioProcessBase* target, int32_t port, SAudioBufferSlot* table, uint32_t sourcePort = 0)
        : record(CAudioProcessBase::addInputLink(target, port, sourcePort)), slot(table)
    {
    }

    /// Channels (number = slot | port << 4) with group and latency.
    void format(const std::vector<SAudioChannel>& channels, double rate)
    {
        CAudioPortFormat::update(record, channels.data(), uint32_t(channels.size()), rate);
    }

    /// One block: channel c gets signal(c, i) for i in 0..n-1.
    template <class Signal> void block(uint32_t n, Signal&& signal)
    {
        for (uint32_t c = 0; c < record->format.channelCount; ++c)
        {
            double* b = qrvAudioBufferAllocSamples(slot, n);
            for (uint32_t i = 0; i < n; ++i)
                b[i] = signal(c, i);
            record->format.channels[c].buffer = b;
        }
        record->blockLength = n;
    }
};

/// The first line of a record, or "" for none; the record is freed.
inline std::string errorMessage(CError* e)
{
    if (e == nullptr) return "";
    std::string out = qrvStringToUtf8(*e->lines[0]);
    qrvFreeError(e);
    return out;
}

inline SAudioChannel chan(int32_t number, uint32_t group = 0, uint32_t latency = 0)
{
    SAudioChannel c;
    c.channel = number;
    c.group = group;
    c.latency = latency;
    return c;
}

/// A pool with slot 0 and a context around it; checks that every buffer went back at the end.
class GraphTest : public CollectorTest
{
public:
    void SetUp() override
    {
        registerGraphTestCreators();
        CollectorTest::SetUp();
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        context.pool = &pool;
        context.collector = collector;
        context.env = env;
        CStringList stale;
        qrvDeferredLog().drainInto(stale);
    }

    /// Buffers on the free lists of slot 0.
    int listed() const
    {
        int n = 0;
        for (void* head : slot->heads)
            for (void* b = head; b != nullptr; b = *static_cast<void**>(b))
                ++n;
        return n;
    }

    std::vector<std::string> logLines()
    {
        CStringList lines;
        qrvDeferredLog().drainInto(lines);
        std::vector<std::string> out;
        for (const CString* line : lines)
            out.push_back(qrvStringToUtf8(*line));
        return out;
    }

    template <class T> T* node(const char* name = "node")
    {
        names.push_back(std::make_unique<CString>(name));
        T* n = new T();
        n->name = names.back().get();
        n->context = &context;
        n->bufferPool = &pool;
        n->slotTable = slot;
        return n;
    }

    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    SAudioProcessContext context;
    std::vector<std::unique_ptr<CString>> names;
};

} // namespace qrvtest
