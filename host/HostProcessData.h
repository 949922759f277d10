#pragma once
// Buffers and the ProcessData record of one process call, for 32- or 64-bit samples.
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"

namespace qrv::host
{

/// Owns the channel buffers of every bus (sized for maxFrames) and the ProcessData that points at
/// them. Built and filled on the test's thread; handed to process on the audio thread.
class CHostProcessData
{
public:
    /// Channel counts per input bus and per output bus.
    CHostProcessData(bool use64, std::vector<int> inputChannels, std::vector<int> outputChannels,
                     int maxFrames);
    CHostProcessData(const CHostProcessData&) = delete;
    CHostProcessData& operator=(const CHostProcessData&) = delete;

    /// Sets the block length, the parameter changes and the context for the next call.
    Steinberg::Vst::ProcessData& prepare(int frames, Steinberg::Vst::IParameterChanges* changes = nullptr,
                                         Steinberg::Vst::ProcessContext* context = nullptr);
    Steinberg::Vst::ProcessData& data() { return m_data; }

    /// Sample i of a channel as double, either width.
    double sample(bool output, int bus, int channel, int i) const;
    void setSample(bool output, int bus, int channel, int i, double value);
    bool is64() const { return m_use64; }

private:
    struct SBus
    {
        std::vector<std::vector<float>> f32;
        std::vector<std::vector<double>> f64;
        std::vector<float*> p32;
        std::vector<double*> p64;
    };

    void build(std::vector<SBus>& buses, std::vector<Steinberg::Vst::AudioBusBuffers>& out,
               const std::vector<int>& channels, int maxFrames);

    bool m_use64;
    std::vector<SBus> m_inBuses;
    std::vector<SBus> m_outBuses;
    std::vector<Steinberg::Vst::AudioBusBuffers> m_inputs;
    std::vector<Steinberg::Vst::AudioBusBuffers> m_outputs;
    Steinberg::Vst::ProcessData m_data;
};

} // namespace qrv::host
