/*
 * Drives one plug-in instance through the VST3 life cycle the way a host does. open loads the
 * module, creates and initialises the component and asks it for its other interfaces; start fixes
 * rate and sample width; render then pushes audio through in blocks; stop and close undo these
 * steps in reverse. State passes through memory streams and needs only an opened instance. The
 * interface pointers and the running flag are shared by these steps, so start and render need a
 * successful open first.
 */
#include "PluginHarness.h"

#include <cmath>
#include <cstdint>

#include "host/HostMemoryStream.h"
#include "host/HostProcessData.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qrvtest
{

std::string pluginPath()
{
    // QRV_PLUGIN_BUNDLE has to be a string literal, because it is joined to the rest of the path
    // at compile time.
    return QRV_PLUGIN_BUNDLE "/Contents/x86_64-linux/Pelorix.so";
}

bool CPluginHarness::open()
{
    if (!m_module.open(pluginPath()))
    {
        m_error = m_module.error();
        return false;
    }
    m_component = m_module.create<IComponent>();
    if (m_component == nullptr)
    {
        m_error = "no component";
        return false;
    }
    if (m_component->initialize(m_context.unknown()) != kResultOk)
    {
        m_error = "initialize refused";
        return false;
    }
    // A successful query hands over a reference of its own, which close releases. Units may stay
    // null, so callers test that pointer themselves.
    m_component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&m_processor));
    m_component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&m_controller));
    m_component->queryInterface(IUnitInfo::iid, reinterpret_cast<void**>(&m_units));
    if (m_processor == nullptr || m_controller == nullptr)
    {
        m_error = "no processor or controller";
        return false;
    }
    return true;
}

void CPluginHarness::close()
{
    stop();
    // These references go before terminate, and the module is unloaded last because the objects'
    // code lives in it.
    for (FUnknown* p : {static_cast<FUnknown*>(m_units), static_cast<FUnknown*>(m_controller),
                        static_cast<FUnknown*>(m_processor)})
        if (p != nullptr) p->release();
    m_units = nullptr;
    m_controller = nullptr;
    m_processor = nullptr;
    if (m_component != nullptr)
    {
        m_component->terminate();
        m_component->release();
        m_component = nullptr;
    }
    m_module.close();
}

bool CPluginHarness::start(double rate, bool use64, int maxBlock)
{
    // Setup may change only while the component is inactive, so a running instance is stopped
    // first.
    stop();
    ProcessSetup setup{kRealtime, use64 ? kSample64 : kSample32, maxBlock, rate};
    if (m_processor->setupProcessing(setup) != kResultOk) return false;
    if (m_component->setActive(true) != kResultOk) return false;
    m_processor->setProcessing(true);
    m_use64 = use64;
    m_running = true;
    return true;
}

void CPluginHarness::stop()
{
    if (!m_running) return;
    m_processor->setProcessing(false);
    m_component->setActive(false);
    m_running = false;
}

std::vector<std::vector<double>> CPluginHarness::render(const std::vector<std::vector<double>>& in, int block,
                                                        const std::vector<SParamPoint>& points)
{
    const int frames = in.empty() ? 0 : int(in[0].size());
    std::vector<std::vector<double>> out(in.size(), std::vector<double>(size_t(frames), 0.0));
    qrv::host::CHostProcessData data(m_use64, {int(in.size())}, {int(in.size())}, block);
    // With 4410 frames and blocks of 64 this makes 68 full blocks and a last one of 58. The block
    // size must be at least 1 and no larger than the maxBlock given to start.
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min(block, frames - start);
        qrv::host::CHostParameterChanges changes;
        if (start == 0)
            for (const SParamPoint& p : points)
            {
                int32 index = 0;
                changes.queue(p.id).addPoint(0, p.value, index);
            }
        for (size_t c = 0; c < in.size(); ++c)
            for (int i = 0; i < n; ++i)
                data.setSample(false, 0, int(c), i, in[c][size_t(start + i)]);
        // A refused block discards what was rendered so far; callers recognise the failure by the
        // empty result.
        if (m_processor->process(data.prepare(n, &changes)) != kResultOk) return {};
        for (size_t c = 0; c < in.size(); ++c)
            for (int i = 0; i < n; ++i)
                out[c][size_t(start + i)] = data.sample(true, 0, int(c), i);
    }
    return out;
}

std::vector<uint8_t> CPluginHarness::getState()
{
    qrv::host::CHostMemoryStream stream;
    if (m_component->getState(&stream) != kResultOk) return {};
    return stream.bytes();
}

tresult CPluginHarness::setState(const std::vector<uint8_t>& bytes)
{
    qrv::host::CHostMemoryStream stream(bytes);
    const tresult r = m_component->setState(&stream);
    // The host loop gets one turn even after a refusal, so work left on it runs before the caller
    // looks at the instance.
    m_context.runOnce();
    return r;
}

std::vector<std::vector<double>> testSignal(double rate, int frames)
{
    std::vector<std::vector<double>> s(2, std::vector<double>(size_t(frames)));
    uint32_t noise = 12345;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < frames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits scale to 0..1, then to -0.01..0.01. With the chord's 0.45 at most, the
        // left channel stays within 0.46.
        const double n = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.02;
        const double t = double(i) / rate;
        const double chord = 0.2 * std::sin(2 * pi * 220.0 * t) + 0.15 * std::sin(2 * pi * 277.18 * t) +
                             0.1 * std::sin(2 * pi * 329.63 * t);
        s[0][size_t(i)] = chord + n;
        s[1][size_t(i)] = 0.8 * chord - n;
    }
    return s;
}

} // namespace qrvtest
