/*
 * Loads files and WAV input, finds the library inside a bundle and takes one effect instance
 * through its life, reporting trouble by throwing SFailure. An instance goes through create(),
 * then optionally loadState(), then activate(); setup of the processor is the caller's task
 * between create() and activate(). Flags record how far an instance has come, so its destructor
 * can undo a creation that stopped halfway. The arrangement helpers turn channel counts into
 * speaker bit masks and back.
 */
#include "host/cli/HostCli.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/HostMemoryStream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qrv::hostcli
{

void fail(const std::string& message)
{
    throw SFailure(message);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path + ": " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing first flushes the buffer, so the check below also catches an error that shows up
    // only then, such as a full disk.
    out.close();
    if (!out) fail("cannot write " + path);
}

bool isRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/// A bundle folder names its library inside; a plain path is the library itself.
std::string modulePath(const std::string& bundle)
{
    if (isRegularFile(bundle)) return bundle;
    std::string folder = bundle;
    // Trailing slashes would leave the name empty. "/x/Gain.vst3/" becomes name "Gain" and library
    // "/x/Gain.vst3/Contents/x86_64-linux/Gain.so".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.find_last_of('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) name.resize(name.size() - 5);
    const std::string library = folder + "/Contents/x86_64-linux/" + name + ".so";
    if (!isRegularFile(library)) fail("no module in " + bundle + " (looked for " + library + ")");
    return library;
}

SAudio readWav(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // Without a handle, sf_strerror(nullptr) gives the reason of the failed open.
    if (file == nullptr) fail("cannot read " + path + ": " + sf_strerror(nullptr));
    SAudio audio;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (got != info.frames) fail("cannot read " + path + ": the file is shorter than its header says");
    if (audio.channels < 1) fail(path + " has no channels");
    return audio;
}

SpeakerArrangement arrangementFor(int channels)
{
    if (channels == 1) return SpeakerArr::kMono;
    if (channels == 2) return SpeakerArr::kStereo;
    // One bit per channel from the lowest up: 3 channels give binary 111. From 64 on all bits are
    // set, since shifting a 64-bit value by 64 is undefined.
    return channels >= 64 ? ~SpeakerArrangement(0) : (SpeakerArrangement(1) << channels) - 1;
}

int channelsOf(SpeakerArrangement arrangement)
{
    return std::popcount(uint64_t(arrangement));
}

void CInstance::create(qrv::host::CHostModule& module)
{
    m_component.reset(module.create<IComponent>());
    if (!m_component) fail("the module has no audio effect class");
    processor = query<IAudioProcessor>(m_component.get());
    controller = query<IEditController>(m_component.get());
    units = query<IUnitInfo>(m_component.get());
    if (!processor) fail("the effect has no audio processor");
    if (m_component->initialize(m_context.unknown()) != kResultOk) fail("the effect does not initialise");
    // Set only after success, so the destructor does not terminate a component that was never
    // initialised.
    m_initialised = true;
    if (!controller)
    {
        // A component with a separate controller class.
        TUID cid{};
        if (m_component->getControllerClassId(cid) == kResultOk)
        {
            IEditController* c = nullptr;
            if (module.factory()->createInstance(cid, IEditController::iid, reinterpret_cast<void**>(&c)) ==
                    kResultOk &&
                c != nullptr)
            {
                // Owned from here on, so a failing initialize still releases it;
                // m_separateController stays false and terminate() is skipped.
                controller.reset(c);
                if (controller->initialize(m_context.unknown()) != kResultOk)
                    fail("the edit controller does not initialise");
                m_separateController = true;
            }
        }
        if (!controller) fail("the effect has no edit controller");
        units = query<IUnitInfo>(controller.get());
    }
    controller->setComponentHandler(&m_handler);
}

// The interfaces are released before the component is terminated. A controller that is the
// component itself gets no terminate() of its own, as the component's call covers it.
CInstance::~CInstance()
{
    deactivate();
    if (m_separateController && controller) controller->terminate();
    controller.reset();
    units.reset();
    processor.reset();
    if (m_initialised) m_component->terminate();
}

void CInstance::activate()
{
    if (m_component->setActive(true) != kResultOk) fail("the effect does not activate");
    m_active = true;
    // Only kResultFalse counts as a refusal, so an effect that answers kNotImplemented is
    // accepted. m_active is already set, and the destructor then undoes setActive.
    if (processor->setProcessing(true) == kResultFalse) fail("the effect does not start processing");
}

void CInstance::deactivate()
{
    if (!m_active) return;
    m_active = false;
    processor->setProcessing(false);
    m_component->setActive(false);
}

void CInstance::loadState(const std::string& path, const char* what)
{
    // Host objects are owned by the host; their count only checks.
    qrv::host::CHostMemoryStream stream(readFile(path));
    if (m_component->setState(&stream) != kResultOk)
        fail("the effect refuses the " + std::string(what) + " " + path);
    // The component has read the stream to some position, so it is rewound for the controller to
    // read the same bytes from the start.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState(&stream);
}

void CInstance::saveState(const std::string& path)
{
    qrv::host::CHostMemoryStream stream;
    if (m_component->getState(&stream) != kResultOk) fail("the effect gives no state");
    writeFile(path, stream.bytes());
}

} // namespace qrv::hostcli
