/*
 * Allocates zeroed sample buffers for each bus and links them into one ProcessData record: the
 * record points at the bus arrays, these at channel pointer tables, and those at the samples. The
 * layout is fixed at construction; prepare() changes only the per-call fields, so samples written
 * through setSample() stay in place until the next process call.
 */
#include "host/HostProcessData.h"

using namespace Steinberg;

namespace qrv::host
{

CHostProcessData::CHostProcessData(bool use64, std::vector<int> inputChannels,
                                   std::vector<int> outputChannels, int maxFrames)
    : m_use64(use64)
{
    build(m_inBuses, m_inputs, inputChannels, maxFrames);
    build(m_outBuses, m_outputs, outputChannels, maxFrames);
    m_data.processMode = Vst::kRealtime;
    m_data.symbolicSampleSize = use64 ? Vst::kSample64 : Vst::kSample32;
    // Taken after both build() calls, when the bus arrays have their final size and will not move.
    // A side without buses gets a null pointer and a count of 0.
    m_data.numInputs = int32(m_inputs.size());
    m_data.numOutputs = int32(m_outputs.size());
    m_data.inputs = m_inputs.empty() ? nullptr : m_inputs.data();
    m_data.outputs = m_outputs.empty() ? nullptr : m_outputs.data();
}

void CHostProcessData::build(std::vector<SBus>& buses, std::vector<Vst::AudioBusBuffers>& out,
                             const std::vector<int>& channels, int maxFrames)
{
    buses.resize(channels.size());
    out.resize(channels.size());
    for (size_t b = 0; b < channels.size(); ++b)
    {
        SBus& bus = buses[b];
        const auto n = size_t(channels[b]);
        if (m_use64)
        {
            // All channels exist before their addresses are collected, and the pointer table is
            // complete before its own address is taken below; growing either vector later could
            // leave stale pointers.
            bus.f64.assign(n, std::vector<double>(size_t(maxFrames), 0.0));
            for (auto& c : bus.f64)
                bus.p64.push_back(c.data());
        }
        else
        {
            bus.f32.assign(n, std::vector<float>(size_t(maxFrames), 0.0f));
            for (auto& c : bus.f32)
                bus.p32.push_back(c.data());
        }
        out[b].numChannels = int32(n);
        out[b].silenceFlags = 0;
        // The 32- and 64-bit pointers share a union in AudioBusBuffers, so only the one matching
        // symbolicSampleSize is set.
        if (m_use64)
            out[b].channelBuffers64 = bus.p64.empty() ? nullptr : bus.p64.data();
        else
            out[b].channelBuffers32 = bus.p32.empty() ? nullptr : bus.p32.data();
    }
}

// frames must not exceed the maxFrames given at construction, since nothing is resized here. The
// plug-in gets no events and no place for output parameter changes.
Vst::ProcessData& CHostProcessData::prepare(int frames, Vst::IParameterChanges* changes,
                                            Vst::ProcessContext* context)
{
    m_data.numSamples = frames;
    m_data.inputParameterChanges = changes;
    m_data.outputParameterChanges = nullptr;
    m_data.inputEvents = nullptr;
    m_data.outputEvents = nullptr;
    m_data.processContext = context;
    return m_data;
}

// Indexes are not checked and must lie within the constructed layout.
double CHostProcessData::sample(bool output, int bus, int channel, int i) const
{
    const SBus& b = (output ? m_outBuses : m_inBuses)[size_t(bus)];
    return m_use64 ? b.f64[size_t(channel)][size_t(i)] : double(b.f32[size_t(channel)][size_t(i)]);
}

// With 32-bit samples the value is rounded to float, so 0.1 reads back through sample() as about
// 0.1000000015.
void CHostProcessData::setSample(bool output, int bus, int channel, int i, double value)
{
    SBus& b = (output ? m_outBuses : m_inBuses)[size_t(bus)];
    if (m_use64)
        b.f64[size_t(channel)][size_t(i)] = value;
    else
        b.f32[size_t(channel)][size_t(i)] = float(value);
}

} // namespace qrv::host
