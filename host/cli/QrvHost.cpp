// qrv_host: renders a WAV file through a VST3 bundle the way a DAW drives it, through the VST3
// interfaces only. Any failure is one line on stderr and a non-zero exit.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/HostParameterChanges.h"
#include "host/HostProcessData.h"
#include "host/cli/HostCli.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qrv::hostcli;

namespace
{

const char* const kUsage =
    "usage: qrv_host BUNDLE IN.wav OUT.wav [--preset NAME|INDEX|FILE] [--param ID=VALUE]... [--block N] "
    "[--rate HZ] [--bits 32|64] [--load-state FILE] [--save-state FILE]";

// An empty optional means the option was not given; render() then falls back to the input's rate
// or skips the step.
struct SOptions
{
    std::string bundle, input, output;
    std::optional<std::string> preset;
    std::vector<std::pair<std::string, std::string>> params;
    int block = 512;
    std::optional<double> rate;
    bool use64 = false;
    std::optional<std::string> loadState, saveState;
};

// Options and file names may be mixed in any order, but exactly three arguments without leading
// dashes must remain: bundle, input and output. Repeating an option replaces its value, except
// --param, which adds to a list that keeps the order given.
SOptions parseArguments(int argc, char** argv)
{
    SOptions o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0)
        {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) fail("option " + arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--preset")
            o.preset = value;
        else if (arg == "--param")
        {
            // Split at the first equals sign, so the value may contain more of them but the ID or
            // title may not. An empty value passes here and is left to the parameter to judge.
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) fail("--param wants ID=VALUE, not '" + value + "'");
            o.params.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        }
        else if (arg == "--block")
        {
            const auto n = parseNumber<int>(value);
            if (!n || *n < 1 || *n > 1 << 20)
                fail("--block wants a size from 1 to 1048576, not '" + value + "'");
            o.block = *n;
        }
        else if (arg == "--rate")
        {
            const auto r = parseNumber<double>(value);
            // Negating the whole range test also refuses NaN.
            if (!r || !(*r >= 1000.0 && *r <= 1536000.0))
                fail("--rate wants a rate in Hz, not '" + value + "'");
            o.rate = *r;
        }
        else if (arg == "--bits")
        {
            if (value != "32" && value != "64") fail("--bits wants 32 or 64, not '" + value + "'");
            o.use64 = value == "64";
        }
        else if (arg == "--load-state")
            o.loadState = value;
        else if (arg == "--save-state")
            o.saveState = value;
        else
            fail("unknown option " + arg);
    }
    if (positional.size() != 3) fail(kUsage);
    o.bundle = positional[0];
    o.input = positional[1];
    o.output = positional[2];
    return o;
}

void writeWav(const std::string& path, const SAudio& audio, bool use64)
{
    SF_INFO info{};
    info.channels = audio.channels;
    // The header's rate is an integer, so a fractional --rate is rounded here although the effect
    // ran at the exact value.
    info.samplerate = int(std::lround(audio.rate));
    info.format = SF_FORMAT_WAV | (use64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) fail("cannot write " + path + ": " + sf_strerror(nullptr));
    const sf_count_t put = sf_writef_double(file, audio.samples.data(), audio.frames());
    // Closing can fail too, when the last data or the header is written, so its result counts as
    // much as the number of frames.
    const int closed = sf_close(file);
    if (put != audio.frames() || closed != 0)
    {
        // A short file would pass for a render.
        std::remove(path.c_str());
        fail("cannot write " + path);
    }
}

// Stops at the terminator or after 128 units, so a title that fills the whole array without a
// terminator is not overrun.
std::string toUtf8(const String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i)
    {
        uint32_t c = uint16_t(text[i]);
        // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A half without its partner falls through to the three-byte
        // form.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < 128 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (uint16_t(text[++i]) - 0xDC00);
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

/// UTF-8 to UTF-16; false when the text does not fit String128.
bool toUtf16(const std::string& text, String128 out)
{
    // Units written so far. The checks in put() hold back one place for the terminator, so 127
    // units are the most that fit, and a surrogate pair is written whole or not at all.
    int n = 0;
    auto put = [&](uint32_t c)
    {
        if (c >= 0x10000)
        {
            if (n + 2 >= 128) return false;
            c -= 0x10000;
            out[n++] = TChar(0xD800 + (c >> 10));
            out[n++] = TChar(0xDC00 + (c & 0x3FF));
            return true;
        }
        if (n + 1 >= 128) return false;
        out[n++] = TChar(c);
        return true;
    };
    for (size_t i = 0; i < text.size();)
    {
        const auto b = uint8_t(text[i]);
        // Counts the bytes that follow the lead byte; -1 marks a continuation byte where a
        // character should start, which fails the conversion, as does text that ends inside a
        // character.
        const int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || (extra > 0 && i + size_t(extra) >= text.size())) return false;
        // The mask strips the length bits from the lead byte. For C3 A9, extra is 1, C3 & 0x1F is
        // 3, and (3 << 6) | 0x29 gives 0xE9.
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (uint8_t(text[i + size_t(k)]) & 0x3F);
        i += size_t(extra) + 1;
        if (!put(c)) return false;
    }
    out[n] = 0;
    return true;
}

/// A parameter by ID or by title (long or short).
ParameterInfo findParameter(IEditController& controller, const std::string& key)
{
    const int32 count = controller.getParameterCount();
    // The key is tried as an ID and as a title in the same pass, and the first parameter in index
    // order that matches either way wins. Titles must match exactly, including case.
    const auto id = parseNumber<uint32_t>(key);
    for (int32 i = 0; i < count; ++i)
    {
        ParameterInfo info{};
        if (controller.getParameterInfo(i, info) != kResultOk) continue;
        if ((id && info.id == *id) || toUtf8(info.title) == key || toUtf8(info.shortTitle) == key)
            return info;
    }
    fail("no parameter '" + key + "'");
}

/// A number from 0 to 1 is a normalized value; anything else is the parameter's own text.
ParamValue normalizedValue(IEditController& controller, const ParameterInfo& info, const std::string& text)
{
    // The whole text has to be a number for this. "0.5" is the middle of the range and "1" its
    // top, not a plain value of 1, while "-6" or "2 dB" goes to the controller as text.
    if (const auto v = parseNumber<double>(text); v && *v >= 0.0 && *v <= 1.0) return *v;
    String128 wide{};
    ParamValue value = 0;
    // A result outside 0 to 1, or NaN, is refused like text the controller does not understand.
    if (!toUtf16(text, wide) || controller.getParamValueByString(info.id, wide, value) != kResultOk ||
        !(value >= 0.0 && value <= 1.0))
        fail("parameter '" + toUtf8(info.title) + "' does not take '" + text + "'");
    return value;
}

/// The program of the program list as its parameter's normalized value.
std::pair<ParamID, ParamValue> programValue(IEditController& controller, IUnitInfo* units,
                                            const std::string& preset)
{
    std::optional<ParameterInfo> param;
    // The first parameter flagged as a program change is the one that selects programs.
    for (int32 i = 0, n = controller.getParameterCount(); i < n; ++i)
    {
        ParameterInfo info{};
        if (controller.getParameterInfo(i, info) == kResultOk &&
            (info.flags & ParameterInfo::kIsProgramChange))
        {
            param = info;
            break;
        }
    }
    if (!param || units == nullptr) fail("the effect has no program list");
    // A stepped parameter has one more value than it has steps. The count from the program list,
    // when there is one, replaces this.
    int32 programs = param->stepCount + 1;
    ProgramListInfo list{};
    const bool hasList = units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == kResultOk;
    if (hasList) programs = list.programCount;
    int32 index = -1;
    // A number is always taken as an index from zero, so a program whose name is a number cannot
    // be chosen by name. Names are searched in the first list only, and the first match wins.
    if (const auto n = parseNumber<int32>(preset))
        index = *n;
    else if (hasList)
        for (int32 i = 0; i < programs && index < 0; ++i)
        {
            String128 name{};
            if (units->getProgramName(list.id, i, name) == kResultOk && toUtf8(name) == preset) index = i;
        }
    if (index < 0 || index >= programs) fail("no preset '" + preset + "'");
    // Program indices are spread evenly over 0 to 1: with stepCount 7, index 2 becomes 2 / 7,
    // about 0.286. The test avoids a division by zero when there are no steps.
    const ParamValue value = param->stepCount > 0 ? double(index) / param->stepCount : 0.0;
    return {param->id, value};
}

// Runs in a fixed order: arrangements, state, parameter values, setup, activation, blocks, then
// the files. The output is shifted back by the effect's latency and extended by its tail, so it
// lines up with the input and comes out at input length plus tail.
int render(const SOptions& o)
{
    SAudio input = readWav(o.input);
    // A different --rate does not resample: the same samples are fed in and written out labelled
    // with the new rate.
    const double rate = o.rate.value_or(input.rate);

    qrv::host::CHostModule module;
    if (!module.open(modulePath(o.bundle))) fail("cannot load " + o.bundle + ": " + module.error());
    {
        CInstance instance;
        instance.create(module);
        IAudioProcessor& processor = *instance.processor;
        IEditController& controller = *instance.controller;

        // The input's channel count asks for the arrangement; the effect may correct it.
        SpeakerArrangement inArr = arrangementFor(input.channels);
        SpeakerArrangement outArr = inArr;
        processor.setBusArrangements(&inArr, 1, &outArr, 1);
        std::vector<int> inChannels, outChannels;
        for (int32 i = 0, n = instance.component()->getBusCount(kAudio, kInput); i < n; ++i)
        {
            SpeakerArrangement a = 0;
            // A bus that does not answer leaves the mask at 0 and so counts as having no channels.
            processor.getBusArrangement(kInput, i, a);
            inChannels.push_back(channelsOf(a));
        }
        for (int32 i = 0, n = instance.component()->getBusCount(kAudio, kOutput); i < n; ++i)
        {
            SpeakerArrangement a = 0;
            processor.getBusArrangement(kOutput, i, a);
            outChannels.push_back(channelsOf(a));
        }
        if (inChannels.empty() || outChannels.empty() || outChannels[0] < 1)
            fail("the effect has no audio buses");

        if (o.loadState) instance.loadState(*o.loadState, "state");

        // Program and parameters: given to the controller now and as points of the first block.
        std::vector<std::pair<ParamID, ParamValue>> changes;
        if (o.preset)
        {
            // A path to an existing file takes precedence over a program of the same name. A file
            // is loaded as state at once, while a program becomes a parameter change.
            if (isRegularFile(*o.preset))
                instance.loadState(*o.preset, "preset");
            else
                changes.push_back(programValue(controller, instance.units.get(), *o.preset));
        }
        // Appended after the program, so on the controller a --param takes effect after the
        // program it adjusts.
        for (const auto& [key, text] : o.params)
        {
            const ParameterInfo info = findParameter(controller, key);
            changes.emplace_back(info.id, normalizedValue(controller, info, text));
        }
        for (const auto& [id, value] : changes)
            controller.setParamNormalized(id, value);

        const int32 sampleSize = o.use64 ? kSample64 : kSample32;
        if (processor.canProcessSampleSize(sampleSize) != kResultTrue)
            fail("the effect does not process " + std::string(o.use64 ? "64" : "32") + "-bit samples");
        // Setup has to come before activation, and o.block is the most frames that any process
        // call below will carry.
        ProcessSetup setup{kOffline, sampleSize, o.block, rate};
        if (processor.setupProcessing(setup) != kResultOk) fail("the effect refuses the processing setup");
        instance.activate();
        instance.service();

        qrv::host::CHostProcessData data(o.use64, inChannels, outChannels, o.block);
        qrv::host::CHostParameterChanges points;
        for (const auto& [id, value] : changes)
        {
            // Offset 0 puts the change at the first sample of the block. The queue is passed with
            // the first block only, so the values are not sent again.
            int32 index = 0;
            points.queue(id).addPoint(0, value, index);
        }

        SAudio output;
        output.channels = outChannels[0];
        output.rate = rate;
        const sf_count_t frames = input.frames();
        // Effect channels beyond the input's get silence; input channels beyond the effect's are
        // dropped.
        const int copyChannels = std::min(input.channels, inChannels[0]);
        uint64_t latency = processor.getLatencySamples();
        // Stays 0 until the first block has run, because the tail is asked for only after the
        // parameter changes have reached the processor.
        uint64_t tail = 0;
        sf_count_t done = 0;
        ProcessContext context{};
        context.sampleRate = rate;
        context.tempo = 120;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.state =
            ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        for (bool first = true;; first = false)
        {
            // Worked out anew on each pass, since latency and tail are updated after the first
            // block. With 1000 input frames, latency 100, no tail and blocks of 512, the blocks
            // are 512, 512 and 76 frames, and 1000 frames remain after the latency is dropped.
            const sf_count_t total = frames + sf_count_t(latency) + sf_count_t(tail);
            if (done >= total) break;
            const int n = int(std::min<sf_count_t>(o.block, total - done));
            for (int c = 0; c < inChannels[0]; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const sf_count_t at = done + i;
                    // Past the end of the input the effect is fed silence, which pushes out the
                    // delayed samples and the tail.
                    const double v = c < copyChannels && at < frames
                                         ? input.samples[size_t(at * input.channels + c)]
                                         : 0.0;
                    data.setSample(false, 0, c, i, v);
                }
            context.projectTimeSamples = done;
            if (processor.process(data.prepare(n, first ? &points : nullptr, &context)) != kResultOk)
                fail("the effect fails to process a block");
            for (int i = 0; i < n; ++i)
                if (done + i >= sf_count_t(latency))
                    for (int c = 0; c < output.channels; ++c)
                        output.samples.push_back(data.sample(true, 0, c, i));
            done += n;
            instance.service();
            if (first)
            {
                // The first block's changes may move the latency; the tail follows the same settings.
                const uint64_t now = processor.getLatencySamples();
                if (now != latency)
                {
                    latency = now;
                    // Keep only what falls after the new aligned start.
                    output.samples.clear();
                    // In the first block done equals n, and the buffers still hold its output, so
                    // i indexes them directly. If latency goes from 0 to 64 in a block of 512, the
                    // 512 frames collected are replaced by the 448 from index 64 on.
                    for (sf_count_t i = 0; i < done; ++i)
                        if (i >= sf_count_t(latency))
                            for (int c = 0; c < output.channels; ++c)
                                output.samples.push_back(data.sample(true, 0, c, int(i)));
                }
                const uint32 t = processor.getTailSamples();
                // An endless tail is cut at ten seconds.
                tail = t == kInfiniteTail ? uint64_t(rate * 10) : std::min<uint64_t>(t, uint64_t(rate * 600));
            }
        }
        // Taken after the last block, so the state includes the program and parameter changes the
        // processor has received.
        if (o.saveState) instance.saveState(*o.saveState);
        writeWav(o.output, output, o.use64);
    }
    // Reached only once the block above has released the instance, whose code lives in the module.
    module.close();
    return 0;
}

} // namespace

// The handlers matter beyond the message: a caught exception is sure to unwind the stack, so the
// instance is deactivated and terminated before the program exits with 1.
int main(int argc, char** argv)
{
    try
    {
        // The switch may stand anywhere among the arguments, and the editor mode then parses all
        // of them by its own rules.
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--editor") == 0) return runEditor(argc, argv);
        return render(parseArguments(argc, argv));
    }
    catch (const SFailure& e)
    {
        std::fprintf(stderr, "qrv_host: %s\n", e.what());
        return 1;
    }
    catch (const std::exception& e)
    {
        // Catches what the standard library throws, such as running out of memory, in the same
        // one-line form.
        std::fprintf(stderr, "qrv_host: %s\n", e.what());
        return 1;
    }
}
