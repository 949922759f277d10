// qrv_soundcheck BUNDLE [PARAM]: measures the plug-in through its bundle at each value of its
// oversampling parameter (PARAM, by title; "Oversmp" unless given): the strongest alias of a 0 dBFS
// 10 kHz sine at 48 kHz (Blackman-Harris window, FFT), and the latency it reports against the delay an
// impulse shows. Prints a Markdown table.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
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

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// fft needs a power of two. One bin is 48000 / 32768 = 1.4648 Hz, so 10 kHz falls at 6826.67 and
// the sine goes to bin 6827.
constexpr int kFftSize = 1 << 15;
// 10 kHz moved onto the nearest bin (10000.5 Hz), so that the window leaks nothing beyond its main lobe.
const double kSine = std::round(10000.0 * kFftSize / kRate) * kRate / kFftSize;

// Reads at most 128 units and stops at a zero. Units from 0x80 up become '?', so titles and labels
// are compared in that reduced form.
std::string ascii(const String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

/// One stereo instance at 48 kHz with the parameter set before the first block.
class CInstance
{
public:
    // Expects one object that offers component, processor and controller. Each early return leaves
    // ok() false, and the destructor gives back whatever was obtained up to then.
    explicit CInstance(qrv::host::CHostModule& module)
    {
        m_component = module.create<IComponent>();
        if (m_component == nullptr) return;
        m_component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&m_processor));
        m_component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
        if (m_processor == nullptr || controller == nullptr ||
            m_component->initialize(m_context.unknown()) != kResultOk)
            return;
        m_initialised = true;
        controller->setComponentHandler(&m_handler);
        SpeakerArrangement in = SpeakerArr::kStereo, out = SpeakerArr::kStereo;
        m_processor->setBusArrangements(&in, 1, &out, 1);
    }
    // Undoes the set-up in reverse: processing off, inactive, terminate, then the references. The
    // flags and null tests are needed because the constructor or start may have stopped half-way.
    ~CInstance()
    {
        if (m_active)
        {
            m_processor->setProcessing(false);
            m_component->setActive(false);
        }
        if (m_initialised) m_component->terminate();
        if (controller != nullptr) controller->release();
        if (m_processor != nullptr) m_processor->release();
        if (m_component != nullptr) m_component->release();
    }
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    bool ok() const { return m_initialised; }

    // Needs ok() and is meant to run once per instance, because the queued change goes out only
    // with the first block.
    bool start(ParamID id, ParamValue value)
    {
        // The value is given twice: to the controller directly and, as a point at sample 0 of the
        // first block, to the processor.
        controller->setParamNormalized(id, value);
        int32 index = 0;
        m_changes.queue(id).addPoint(0, value, index);
        ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
        if (m_processor->setupProcessing(setup) != kResultOk || m_component->setActive(true) != kResultOk)
            return false;
        m_active = true;
        m_processor->setProcessing(true);
        // A second of silence: the setting lands, crossfades end, the latency settles.
        std::vector<double> silence(size_t(kRate), 0.0);
        // This render also uses up m_first, so the parameter change is sent here and not during
        // the measured signal.
        render(silence);
        return true;
    }

    uint32 latency()
    {
        m_context.runOnce();
        return m_processor->getLatencySamples();
    }

    /// The same signal on both channels; both outputs.
    std::vector<std::vector<double>> render(const std::vector<double>& input)
    {
        std::vector<std::vector<double>> out(2, std::vector<double>(input.size()));
        // The last block may be short: one second is 93 blocks of 512 and one of 384.
        for (size_t done = 0; done < input.size(); done += kBlock)
        {
            const int n = int(std::min<size_t>(kBlock, input.size() - done));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    m_data.setSample(false, 0, c, i, input[done + size_t(i)]);
            // The inputs must be filled before this call and the outputs read right after it,
            // because m_data is reused for each block.
            m_processor->process(m_data.prepare(n, m_first ? &m_changes : nullptr));
            m_first = false;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    out[size_t(c)][done + size_t(i)] = m_data.sample(true, 0, c, i);
            m_context.runOnce();
        }
        return out;
    }

    // Owned by the instance: callers may use it but must not release it or keep it past the
    // instance.
    IEditController* controller = nullptr;

private:
    // Members outlive the destructor's body, so the context and the handler still exist while the
    // plug-in terminates and is released.
    qrv::host::CHostContext m_context{true};
    qrv::host::CHostComponentHandler m_handler;
    qrv::host::CHostParameterChanges m_changes;
    qrv::host::CHostProcessData m_data{false, {2}, {2}, kBlock};
    IComponent* m_component = nullptr;
    IAudioProcessor* m_processor = nullptr;
    bool m_initialised = false;
    bool m_active = false;
    bool m_first = true;
};

// In-place radix-2 transform; the size must be a power of two. The result is not scaled, which
// strongestAlias makes up for.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the input in bit-reversed order, j being the mirror of i. With n = 8, i = 1 meets j = 4
    // and i = 3 meets j = 6; the test i < j swaps each pair once.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

/// The strongest component away from DC and the sine's harmonics below Nyquist, in dBFS (a full-scale
/// sine reads 0).
double strongestAlias(const std::vector<double>& signal)
{
    std::vector<std::complex<double>> bins(kFftSize);
    double windowSum = 0;
    for (int i = 0; i < kFftSize; ++i)
    {
        const double x = 2.0 * M_PI * double(i) / double(kFftSize - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        // A sine of amplitude A peaks at A * windowSum / 2 in its bin, so the factor 2 / windowSum
        // below gives A back.
        windowSum += w;
        // Takes the last kFftSize samples, so whatever comes before them serves as settling time.
        // The signal must be at least that long.
        bins[size_t(i)] = w * signal[signal.size() - size_t(kFftSize) + size_t(i)];
    }
    fft(bins);
    const double binHz = kRate / kFftSize;
    const int guard = 8; // the window's main lobe is four bins wide each side
    double strongest = 0;
    // Starting at guard leaves out DC and the 8 bins, about 11.7 Hz, that its main lobe could
    // reach.
    for (int k = guard; k < kFftSize / 2; ++k)
    {
        const double f = k * binHz;
        bool harmonic = false;
        // Only 10000.5 and 20001 Hz are left out. The third harmonic, 30001.5 Hz, would fold to
        // 17998.5 Hz at this rate and so counts as an alias.
        for (double h = kSine; h < kRate / 2; h += kSine)
            harmonic |= std::abs(f - h) <= guard * binHz;
        if (!harmonic) strongest = std::max(strongest, std::abs(bins[size_t(k)]) * 2.0 / windowSum);
    }
    return strongest > 0 ? 20.0 * std::log10(strongest) : -INFINITY;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: qrv_soundcheck BUNDLE-MODULE [PARAMETER-TITLE]\n");
        return 2;
    }
    const std::string title = argc == 3 ? argv[2] : "Oversmp";
    qrv::host::CHostModule module;
    if (!module.open(argv[1]))
    {
        std::fprintf(stderr, "qrv_soundcheck: cannot load %s: %s\n", argv[1], module.error().c_str());
        return 1;
    }
    ParameterInfo param{};
    {
        CInstance probe(module);
        bool found = false;
        // The loop ends at the first match and leaves param filled with it. A plug-in that fails
        // to initialise has a count of 0 here and ends in the same message.
        for (int32 i = 0, n = probe.ok() ? probe.controller->getParameterCount() : 0; i < n && !found; ++i)
            found = probe.controller->getParameterInfo(i, param) == kResultOk && ascii(param.title) == title;
        if (!found)
        {
            std::fprintf(stderr, "qrv_soundcheck: no parameter '%s'\n", title.c_str());
            return 1;
        }
    }

    // The modes: the runs of equal text over the normalized range, each taken at its middle.
    std::vector<std::pair<ParamValue, std::string>> modes;
    {
        CInstance probe(module);
        constexpr int kProbes = 256;
        std::string last;
        int start = 0;
        for (int i = 0; i <= kProbes; ++i)
        {
            String128 label{};
            // The default text is the probe number, so a value for which the plug-in gives no
            // label forms a run of its own. The extra pass at i = kProbes closes the last run.
            std::string text = i < kProbes ? std::to_string(i) : std::string();
            if (i < kProbes && probe.controller->getParamStringByValue(param.id, double(i) / (kProbes - 1),
                                                                       label) == kResultOk)
                text = ascii(label);
            if (i > 0 && (text != last || i == kProbes))
            {
                // start and i - 1 are the run's ends. With two labels changing at probe 128, the
                // runs 0 to 127 and 128 to 255 give 63.5 / 255 = 0.249 and 191.5 / 255 = 0.751.
                modes.emplace_back(double(start + i - 1) / 2.0 / (kProbes - 1), last);
                start = i;
            }
            last = text;
        }
        // A continuous parameter: its ends only.
        if (modes.size() > 16) modes = {{0.0, modes.front().second}, {1.0, modes.back().second}};
    }

    std::printf("| %s | strongest alias (dBFS) | reported latency | impulse delay |\n|---|---|---|---|\n",
                title.c_str());
    for (const auto& [value, name] : modes)
    {
        CInstance sine(module);
        if (!sine.ok() || !sine.start(param.id, value))
        {
            std::fprintf(stderr, "qrv_soundcheck: the plug-in does not start\n");
            return 1;
        }
        // One second to settle, then the 32768 samples that strongestAlias analyses.
        std::vector<double> input(size_t(kRate) + kFftSize);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = std::sin(2.0 * M_PI * kSine * double(i) / kRate);
        double alias = -INFINITY;
        for (const auto& channel : sine.render(input))
            alias = std::max(alias, strongestAlias(channel));

        // A small impulse (the saturation stays near linear) in a fresh instance.
        CInstance impulse(module);
        if (!impulse.ok() || !impulse.start(param.id, value)) return 1;
        const uint32 reported = impulse.latency();
        std::vector<double> click(size_t(kRate), 0.0);
        // The click sits at sample 0, so the index of the output's peak is the delay itself; among
        // equal peaks the strict comparison below keeps the first one found.
        click[0] = 0.01;
        // The delay of the strongest peak on either channel.
        double peak = 0;
        size_t at = 0;
        for (const auto& channel : impulse.render(click))
            for (size_t i = 0; i < channel.size(); ++i)
                if (std::abs(channel[i]) > peak)
                {
                    peak = std::abs(channel[i]);
                    at = i;
                }
        // A peak of 1e-6 or less, 80 dB under the click, counts as silence, and no delay is given.
        std::printf("| %s | %.1f | %u | %s |\n", name.c_str(), alias, unsigned(reported),
                    peak > 1e-6 ? std::to_string(at).c_str() : "none");
    }
    return 0;
}
