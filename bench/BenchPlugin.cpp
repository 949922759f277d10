// The whole plug-in loaded as a bundle, driven as a host drives it: stereo, 48 kHz, 512-sample blocks,
// one thread. "x_realtime" is seconds of audio rendered per second of work. The default state first,
// then each program of the program list. QRV_BENCH_BUNDLE names another module to measure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/HostComponentHandler.h"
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

// Together these make one block 512 / 48000 s, about 10.7 ms of audio.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

qrv::host::CHostModule& module()
{
    // One module for the whole process. main opens it before the first instance is created and
    // closes it after the last one is gone.
    static qrv::host::CHostModule m;
    return m;
}

struct SProgramParam
{
    // A count of zero means that no program parameter was found.
    ParamID id = 0;
    int32 count = 0;
};

/// One initialised, processing stereo instance.
class CBenchInstance
{
public:
    // Cannot return a failure, so it stops early and leaves m_ok false; callers check ok() before
    // anything else.
    CBenchInstance()
    {
        m_component = module().create<IComponent>();
        if (m_component == nullptr) return;
        // Processor and controller are both asked of the component object, so a plug-in that keeps
        // its controller in a separate class does not become ok here. Each successful query adds a
        // reference, which the destructor releases.
        m_component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&m_processor));
        m_component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&m_controller));
        if (m_processor == nullptr || m_controller == nullptr ||
            m_component->initialize(m_context.unknown()) != kResultOk)
            return;
        m_controller->setComponentHandler(&m_handler);
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        m_processor->setBusArrangements(&in, 1, &out, 1);
        m_ok = true;
    }
    ~CBenchInstance()
    {
        if (m_component == nullptr) return;
        // Undoes start() in reverse, processing before activation, and only if activation
        // succeeded. The host objects are members and are still alive while this body runs.
        if (m_active)
        {
            m_processor->setProcessing(false);
            m_component->setActive(false);
        }
        m_component->terminate();
        if (m_controller != nullptr) m_controller->release();
        if (m_processor != nullptr) m_processor->release();
        m_component->release();
    }
    // A copy would release the same interfaces a second time.
    CBenchInstance(const CBenchInstance&) = delete;
    CBenchInstance& operator=(const CBenchInstance&) = delete;

    bool ok() const { return m_ok; }

    SProgramParam programParam() const
    {
        for (int32 i = 0, n = m_controller->getParameterCount(); i < n; ++i)
        {
            ParameterInfo info{};
            if (m_controller->getParameterInfo(i, info) == kResultOk &&
                (info.flags & ParameterInfo::kIsProgramChange))
                return {info.id, info.stepCount + 1};
        }
        return {};
    }

    /// The names of the program list (ASCII for the benchmark's labels).
    std::vector<std::string> programNames() const
    {
        std::vector<std::string> names;
        IUnitInfo* units = nullptr;
        ProgramListInfo list{};
        if (m_component->queryInterface(IUnitInfo::iid, reinterpret_cast<void**>(&units)) != kResultOk ||
            units == nullptr)
            return names;
        // Only the first program list is read. Without one the result is empty, and main then
        // registers the default state alone.
        if (units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == kResultOk)
            for (int32 i = 0; i < list.programCount; ++i)
            {
                String128 wide{};
                std::string name;
                if (units->getProgramName(list.id, i, wide) == kResultOk)
                    for (int k = 0; k < 128 && wide[k] != 0; ++k)
                        name += wide[k] < 0x80 ? char(wide[k]) : '?';
                // Added even when the name could not be read, so that the position in the vector
                // stays the program index that is passed to start().
                names.push_back(name);
            }
        units->release();
        return names;
    }

    /// Starts processing; a program index below zero keeps the default state.
    bool start(int program)
    {
        if (program >= 0)
        {
            const SProgramParam p = programParam();
            // Spreads the programs evenly over 0 to 1: with 16 of them, program 3 becomes 3/15 =
            // 0.2. A single program gives 0.0, which avoids dividing by zero.
            const double value = p.count > 1 ? double(program) / double(p.count - 1) : 0.0;
            m_controller->setParamNormalized(p.id, value);
            int32 index = 0;
            // The controller call above does not replace this: the processor gets the value as a
            // parameter change at sample 0 of the first block.
            m_changes.queue(p.id).addPoint(0, value, index);
        }
        ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
        // VST 3 requires the setup while the component is inactive and processing to start only
        // once it is active, hence this order.
        if (m_processor->setupProcessing(setup) != kResultOk || m_component->setActive(true) != kResultOk)
            return false;
        m_active = true;
        m_processor->setProcessing(true);
        // A deterministic, music-like level: noise around -12 dBFS.
        uint32_t seed = 0x2545F491u;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the seed, scaled to 0 up to but not including 1, are shifted
                // to -1 to 1 and reduced to a quarter. The seed starts from a constant, so every
                // instance gets the same input.
                m_data.setSample(false, 0, c, i, 0.25 * (double(seed >> 8) / double(1u << 24) * 2.0 - 1.0));
            }
        // The first blocks take the program and let the graph settle.
        for (int i = 0; i < 16; ++i)
        {
            // Only block 0 carries the program change. The 16 blocks are about 0.17 s of audio and
            // run before the timing starts.
            if (m_processor->process(m_data.prepare(kBlock, i == 0 ? &m_changes : nullptr)) != kResultOk)
                return false;
            // Gives the host's loop a turn after each warm-up block; the timed processBlock() does
            // not do this.
            m_context.runOnce();
        }
        return true;
    }

    bool processBlock() { return m_processor->process(m_data.prepare(kBlock)) == kResultOk; }

private:
    qrv::host::CHostContext m_context{true};
    qrv::host::CHostComponentHandler m_handler;
    qrv::host::CHostParameterChanges m_changes;
    qrv::host::CHostProcessData m_data{false, {2}, {2}, kBlock};
    IComponent* m_component = nullptr;
    IAudioProcessor* m_processor = nullptr;
    IEditController* m_controller = nullptr;
    bool m_ok = false;
    bool m_active = false;
};

void BM_Plugin(benchmark::State& state, int program)
{
    // A fresh instance per run, so no state carries over from another program. Construction and
    // start lie outside the timed loop.
    CBenchInstance instance;
    if (!instance.ok() || !instance.start(program))
    {
        state.SkipWithError("the plug-in does not start");
        return;
    }
    for (auto _ : state)
        if (!instance.processBlock())
        {
            state.SkipWithError("process failed");
            return;
        }
    // kIsRate divides by the elapsed time: 10000 blocks are about 106.7 s of audio, so 2 s of work
    // reports about 53.
    state.counters["x_realtime"] =
        benchmark::Counter(double(kBlock) * double(state.iterations()) / kRate, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    const char* path = std::getenv("QRV_BENCH_BUNDLE");
    // An empty variable counts as unset.
    if (path == nullptr || path[0] == 0) path = QRV_PLUGIN_MODULE;
    if (!module().open(path))
    {
        std::fprintf(stderr, "cannot load %s: %s\n", path, module().error().c_str());
        return 1;
    }
    std::vector<std::string> programs;
    {
        // Used only to read the names. The block ends its life before any benchmark creates an
        // instance of its own.
        CBenchInstance probe;
        if (!probe.ok())
        {
            std::fprintf(stderr, "the plug-in in %s does not initialise\n", path);
            return 1;
        }
        programs = probe.programNames();
    }
    benchmark::RegisterBenchmark("BM_Plugin/default", BM_Plugin, -1)->Unit(benchmark::kMicrosecond);
    for (size_t i = 0; i < programs.size(); ++i)
        benchmark::RegisterBenchmark(("BM_Plugin/" + std::to_string(i) + ":" + programs[i]).c_str(),
                                     BM_Plugin, int(i))
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    module().close();
    return 0;
}
