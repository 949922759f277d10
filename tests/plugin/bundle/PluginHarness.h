#pragma once
// The built bundle as a host sees it: loaded with dlopen through the host library, one instance with
// its processor and controller, and blocks of planar audio in and out.
#include <string>
#include <vector>

#include "host/HostContext.h"
#include "host/HostModule.h"
#include "host/HostParameterChanges.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace qrvtest
{

/// The shared object inside the bundle.
std::string pluginPath();

/// One parameter point for the first block of a render.
struct SParamPoint
{
    Steinberg::Vst::ParamID id;
    double value;
};

class CPluginHarness
{
public:
    CPluginHarness() = default;
    ~CPluginHarness() { close(); }
    CPluginHarness(const CPluginHarness&) = delete;
    CPluginHarness& operator=(const CPluginHarness&) = delete;

    /// Loads the module and makes an initialised instance; false with error() set on any failure.
    bool open();
    /// Releases the instance and unloads the module.
    void close();
    /// setupProcessing, setActive and setProcessing for stereo at this rate and sample size.
    bool start(double rate, bool use64, int maxBlock);
    void stop();

    /// Processes `in` (channels of equal length) in blocks of `block` frames; `points` go into the
    /// first block's parameter changes.
    std::vector<std::vector<double>> render(const std::vector<std::vector<double>>& in, int block,
                                            const std::vector<SParamPoint>& points = {});

    std::vector<uint8_t> getState();
    Steinberg::tresult setState(const std::vector<uint8_t>& bytes);

    const std::string& error() const { return m_error; }
    qrv::host::CHostModule& module() { return m_module; }
    qrv::host::CHostContext& context() { return m_context; }
    Steinberg::Vst::IComponent* component() const { return m_component; }
    Steinberg::Vst::IAudioProcessor* processor() const { return m_processor; }
    Steinberg::Vst::IEditController* controller() const { return m_controller; }
    Steinberg::Vst::IUnitInfo* units() const { return m_units; }

private:
    qrv::host::CHostModule m_module;
    qrv::host::CHostContext m_context;
    Steinberg::Vst::IComponent* m_component = nullptr;
    Steinberg::Vst::IAudioProcessor* m_processor = nullptr;
    Steinberg::Vst::IEditController* m_controller = nullptr;
    Steinberg::Vst::IUnitInfo* m_units = nullptr;
    bool m_use64 = true;
    bool m_running = false;
    std::string m_error;
};

/// Deterministic stereo test material: a chord with a little noise, peak near -6 dBFS.
std::vector<std::vector<double>> testSignal(double rate, int frames);

} // namespace qrvtest
