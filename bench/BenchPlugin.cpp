// The whole plug-in loaded as a bundle, as a host runs it: stereo at 48 kHz in 512-sample blocks on
// one core, with the default preset and with each factory preset selected through the program list.
// The counter "xRealTime" is seconds of audio per second of processing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "host/HostModule.h"
#include "host/HostParameterChanges.h"
#include "host/HostProcessData.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct SInstance
{
    qrv::host::CHostModule module;
    qrv::host::CHostContext context;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;

    bool open()
    {
        if (!module.open(QRV_PLUGIN_BUNDLE "/Contents/x86_64-linux/Pelorix.so")) return false;
        component = module.create<IComponent>();
        if (component == nullptr || component->initialize(context.unknown()) != kResultOk) return false;
        component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
        if (processor == nullptr || controller == nullptr) return false;
        ProcessSetup setup{kRealtime, kSample64, kBlock, kRate};
        if (processor->setupProcessing(setup) != kResultOk || component->setActive(true) != kResultOk)
            return false;
        processor->setProcessing(true);
        return true;
    }
    ~SInstance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (controller != nullptr) controller->release();
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }
    /// The normalized value of program `index` and the program parameter's id, or false.
    bool programPoint(int index, ParamID& id, double& value)
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk) continue;
            if ((info.flags & ParameterInfo::kIsProgramChange) == 0 || info.stepCount <= 0) continue;
            id = info.id;
            value = double(index) / double(info.stepCount);
            return index <= info.stepCount;
        }
        return false;
    }
};

void fill(qrv::host::CHostProcessData& data, uint32_t& seed, int64_t& t)
{
    for (int i = 0; i < kBlock; ++i, ++t)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1u << 24) - 0.5) * 0.05;
        const double x = 0.3 * std::sin(2.0 * 3.14159265358979323846 * 110.0 * double(t) / kRate) + noise;
        data.setSample(false, 0, 0, i, x);
        data.setSample(false, 0, 1, i, 0.9 * x);
    }
}

// Argument: -1 for the preset the instance starts with, else the factory program's index.
void BM_PluginStereo48k(benchmark::State& state)
{
    SInstance p;
    if (!p.open())
    {
        state.SkipWithError("the bundle does not load");
        return;
    }
    qrv::host::CHostProcessData data(true, {2}, {2}, kBlock);
    uint32_t seed = 1;
    int64_t t = 0;
    const int program = int(state.range(0));
    qrv::host::CHostParameterChanges changes;
    if (program >= 0)
    {
        ParamID id = 0;
        double value = 0.0;
        if (!p.programPoint(program, id, value))
        {
            state.SkipWithError("no such program");
            return;
        }
        int32 index = 0;
        changes.queue(id).addPoint(0, value, index);
    }
    // Settle: the program change, crossfades and any redesigns.
    for (int b = 0; b < 200; ++b)
    {
        fill(data, seed, t);
        p.processor->process(data.prepare(kBlock, b == 0 ? &changes : nullptr));
        p.context.runOnce();
    }
    for (auto _ : state)
    {
        fill(data, seed, t);
        p.processor->process(data.prepare(kBlock));
        benchmark::DoNotOptimize(data.sample(true, 0, 0, kBlock - 1));
    }
    state.counters["xRealTime"] =
        benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PluginStereo48k)->DenseRange(-1, 14)->Unit(benchmark::kMicrosecond);

} // namespace
