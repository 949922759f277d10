#pragma once
// What both modes of qrv_host share: failures as one line, files, WAV input, the bundle's module path
// and one initialised instance driven through the VST3 interfaces.
#include <sndfile.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/HostComponentHandler.h"
#include "host/HostContext.h"
#include "host/HostModule.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace qrv::hostcli
{

/// A failure that ends the program with its message as one line on stderr.
struct SFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message);

template <class T> std::optional<T> parseNumber(const std::string& text)
{
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool isRegularFile(const std::string& path);
/// A bundle folder names its library inside; a plain path is the library itself.
std::string modulePath(const std::string& bundle);

struct SAudio
{
    int channels = 0;
    double rate = 0;
    std::vector<double> samples; // interleaved
    sf_count_t frames() const { return channels > 0 ? sf_count_t(samples.size()) / channels : 0; }
};

SAudio readWav(const std::string& path);

Steinberg::Vst::SpeakerArrangement arrangementFor(int channels);
int channelsOf(Steinberg::Vst::SpeakerArrangement arrangement);

template <class T> struct SReleaser
{
    void operator()(T* p) const
    {
        if (p != nullptr) p->release();
    }
};
template <class T> using Ptr = std::unique_ptr<T, SReleaser<T>>;

template <class T> Ptr<T> query(Steinberg::FUnknown* unknown)
{
    T* out = nullptr;
    if (unknown == nullptr ||
        unknown->queryInterface(T::iid, reinterpret_cast<void**>(&out)) != Steinberg::kResultOk)
        return nullptr;
    return Ptr<T>(out);
}

/// One initialised instance; terminated and released in reverse order. Main thread.
class CInstance
{
public:
    CInstance() = default;
    /// Creates and initialises the effect; the destructor undoes whatever was done.
    void create(qrv::host::CHostModule& module);
    ~CInstance();
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    Steinberg::Vst::IComponent* component() const { return m_component.get(); }
    qrv::host::CHostContext& context() { return m_context; }
    qrv::host::CHostComponentHandler& handler() { return m_handler; }
    void service() { m_context.runOnce(); }
    void activate();
    /// setProcessing(false) and setActive(false) when active.
    void deactivate();

    /// The component's state in a host stream; the controller learns it too.
    void loadState(const std::string& path, const char* what);
    void saveState(const std::string& path);

    Ptr<Steinberg::Vst::IAudioProcessor> processor;
    Ptr<Steinberg::Vst::IEditController> controller;
    Ptr<Steinberg::Vst::IUnitInfo> units;

private:
    // The context and the handler outlive the instance that holds them.
    qrv::host::CHostContext m_context{true};
    qrv::host::CHostComponentHandler m_handler;
    Ptr<Steinberg::Vst::IComponent> m_component;
    bool m_initialised = false;
    bool m_active = false;
    bool m_separateController = false;
};

/// qrv_host BUNDLE --editor ...: shows the effect's editor in a window of its own.
int runEditor(int argc, char** argv);

} // namespace qrv::hostcli
