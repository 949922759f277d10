// qrv_host run as a program, through the binding's test module: what it renders, and that every
// failure exits non-zero with one line on stderr and writes no output.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostRun.h"

namespace
{

namespace fs = std::filesystem;

using hosttest::SRun;

// Audio with interleaved channels. The default values, with no channels and no samples, are what a
// failed read returns.
struct SWav
{
    int channels = 0;
    int rate = 0;
    std::vector<double> samples;
    // The test for channels avoids a division by zero after a failed read.
    size_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

// Gives each test its own folder and the helpers to run the host and compare audio. A test
// typically calls render, which builds the command line, goes through run, and reads the written
// file back.
class QrvHost : public ::testing::Test
{
protected:
    // The process ID and test name in the folder name keep tests running in parallel processes
    // apart. The configuration variable is set in this process and reaches the host because
    // startHost passes environ on.
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("qrv-host-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // The rendering child reads the plug-in's settings: a fresh folder, so what the user or
        // another test stored does not change the sound.
        fs::create_directories(m_dir / "config");
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    /// Runs qrv_host with `args`; its standard error is kept.
    SRun run(const std::vector<std::string>& args) const
    {
        // startHost truncates the file, so the text belongs to this run alone. finishHost reads it
        // after the child has ended, when the child can write no more.
        return hosttest::finishHost(hosttest::startHost(args, path("stderr.txt")), path("stderr.txt"));
    }

    /// A render of the test signal that must succeed.
    SWav render(const std::string& name, std::vector<std::string> options,
                const std::string& input = QRV_TESTSIGNAL_WAV)
    {
        // The host takes bundle, input and output by position, and the options follow them.
        std::vector<std::string> args{QRV_HOST_TEST_BUNDLE, input, path(name)};
        args.insert(args.end(), options.begin(), options.end());
        const SRun r = run(args);
        // ASSERT macros need a function returning void, so a failed run is recorded here and the
        // test goes on, with an empty SWav if no file was written.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return read(path(name));
    }

    static SWav read(const std::string& file)
    {
        SF_INFO info{};
        SWav wav;
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (f == nullptr) return wav;
        wav.channels = info.channels;
        wav.rate = info.samplerate;
        wav.samples.resize(size_t(info.frames) * size_t(info.channels));
        // This call counts frames and not single samples, so the buffer above has to hold frames
        // times channels.
        sf_readf_double(f, wav.samples.data(), info.frames);
        sf_close(f);
        return wav;
    }

    // Writes 32-bit float WAV. The samples are interleaved and channels must not be 0, as it
    // divides the sample count. A failed ASSERT leaves this helper but not the calling test.
    static void write(const std::string& file, int channels, int rate, const std::vector<double>& samples)
    {
        SF_INFO info{};
        info.channels = channels;
        info.samplerate = rate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_double(f, samples.data(), sf_count_t(samples.size()) / channels);
        sf_close(f);
    }

    // Largest sample difference. Unequal lengths give infinity, so a comparison against an upper
    // limit fails instead of reading past the shorter one. Two empty recordings give 0; a failed
    // run is reported by render.
    static double maxDifference(const SWav& a, const SWav& b)
    {
        if (a.samples.size() != b.samples.size()) return INFINITY;
        double d = 0;
        for (size_t i = 0; i < a.samples.size(); ++i)
            d = std::max(d, std::abs(a.samples[i] - b.samples[i]));
        return d;
    }

    fs::path m_dir;
};

TEST_F(QrvHost, RendersTheTestSignalAlignedAndFollowedByTheTail)
{
    const SWav in = read(QRV_TESTSIGNAL_WAV);
    ASSERT_EQ(in.channels, 2);
    const SWav out = render("out.wav", {});
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, in.rate);
    // The test module's tail is 0.4 s.
    EXPECT_EQ(out.frames(), in.frames() + size_t(std::lround(0.4 * in.rate)));

    // Its gain module passes the signal scaled, without delay: the output is a multiple of the input.
    ASSERT_GE(out.frames(), in.frames());
    // dot / energy is the least-squares gain from input to output. Input 1, -2 and output 0.5, -1
    // give 2.5 / 5 = 0.5. A delayed or distorted output would leave a residual after this gain is
    // taken out.
    double dot = 0, energy = 0;
    for (size_t i = 0; i < in.samples.size(); ++i)
    {
        dot += in.samples[i] * out.samples[i];
        energy += in.samples[i] * in.samples[i];
    }
    ASSERT_GT(energy, 0.0);
    const double gain = dot / energy;
    // Rules out a nearly silent render, for which the residual below would say little.
    EXPECT_GT(std::abs(gain), 0.01);
    double residual = 0;
    for (size_t i = 0; i < in.samples.size(); ++i)
        residual = std::max(residual, std::abs(out.samples[i] - gain * in.samples[i]));
    EXPECT_LT(residual, 1e-4 * std::abs(gain));
    // Past the input's length the signal must have died away, as the gain has no delay to carry it
    // into the tail.
    for (size_t i = in.samples.size(); i < out.samples.size(); ++i)
        ASSERT_LT(std::abs(out.samples[i]), 1e-6);
}

TEST_F(QrvHost, BlockSizeAndSampleWidthDoNotChangeTheResult)
{
    const SWav reference = render("ref.wav", {"--block", "512"});
    // The first list spells out its type so that the element type of the range can be deduced; the
    // others then convert to it. Block 1 is the smallest possible, and 777 is not a divisor or
    // multiple of the reference's 512.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--block", "1"}, {"--block", "4096"}, {"--block", "777", "--bits", "64"}})
    {
        const SWav out = render("other.wav", options);
        EXPECT_LT(maxDifference(out, reference), 1e-6) << options[1];
    }
}

TEST_F(QrvHost, ChannelCountAndRateFollowTheInputAndOptions)
{
    std::vector<double> mono(4800);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5 * std::sin(double(i) * 0.05);
    write(path("mono.wav"), 1, 44100, mono);
    const SWav out = render("out.wav", {"--rate", "96000"}, path("mono.wav"));
    // The module is symmetric: one channel in, one out; the rate is the one asked for.
    EXPECT_EQ(out.channels, 1);
    // The input says 44100, so this rate can come from the option alone.
    EXPECT_EQ(out.rate, 96000);
    // The 4800 input frames are counted unchanged, not stretched to the new rate, which would make
    // about 10449. With a tail of 38400 frames the total is 43200.
    EXPECT_EQ(out.frames(), mono.size() + size_t(std::lround(0.4 * 96000)));
}

TEST_F(QrvHost, ParametersByIdTitleOrTextAndPresetsByIndexOrName)
{
    const SWav reference = render("ref.wav", {});
    // The gain parameter (ID 1, 0 to 4 plain): a normalized value and its text agree.
    const SWav byId = render("id.wav", {"--param", "1=0.25"});
    const SWav byTitle = render("title.wav", {"--param", "Gain=0.25"});
    EXPECT_EQ(maxDifference(byId, byTitle), 0.0);
    // Shows that the parameter took effect at all; two runs that both ignored it would also agree
    // with each other.
    EXPECT_GT(maxDifference(byId, reference), 1e-3);
    // A gain of 0 must give exact zeros, tail included.
    const SWav silent = render("silent.wav", {"--param", "Gain=0"});
    for (double v : silent.samples)
        ASSERT_EQ(v, 0.0);

    const SWav byIndex = render("index.wav", {"--preset", "0"});
    const SWav byName = render("name.wav", {"--preset", "Default"});
    EXPECT_EQ(maxDifference(byIndex, byName), 0.0);
}

TEST_F(QrvHost, SavedStateLoadsBackToTheSameRender)
{
    const SWav changed = render("changed.wav", {"--param", "Gain=0.25", "--save-state", path("state.bin")});
    ASSERT_TRUE(fs::exists(path("state.bin")));
    // No parameter is given here, so the gain of 0.25 has to come from the state file.
    const SWav loaded = render("loaded.wav", {"--load-state", path("state.bin")});
    EXPECT_EQ(maxDifference(changed, loaded), 0.0);
    // A state file given as the preset takes the same road.
    const SWav preset = render("preset.wav", {"--preset", path("state.bin")});
    EXPECT_EQ(maxDifference(changed, preset), 0.0);
}

TEST_F(QrvHost, FailuresExitNonZeroWithOneLineAndNoOutput)
{
    const std::string in = QRV_TESTSIGNAL_WAV;
    const std::string bundle = QRV_HOST_TEST_BUNDLE;
    const std::string out = path("out.wav");
    {
        // The temporary streams close at the end of their statements, so the files are complete
        // before a host reads them. The second one just creates an empty file.
        std::ofstream(path("text.wav")) << "not a wave file";
        std::ofstream(path("empty.state"));
    }
    const std::vector<std::vector<std::string>> cases = {
        {},
        {bundle, in},
        {bundle, in, out, "extra"},
        {bundle, in, out, "--block"},
        {bundle, in, out, "--block", "0"},
        {bundle, in, out, "--block", "12x"},
        {bundle, in, out, "--bits", "16"},
        {bundle, in, out, "--rate", "fast"},
        {bundle, in, out, "--rate", "0"},
        {bundle, in, out, "--frobnicate", "1"},
        {bundle, in, out, "--param", "Gain"},
        {bundle, in, out, "--param", "NoSuchParameter=0.5"},
        {bundle, in, out, "--param", "=0.5"},
        {bundle, in, out, "--preset", "9999"},
        {bundle, in, out, "--preset", "No such preset"},
        {bundle, in, out, "--load-state", path("missing.state")},
        {bundle, in, out, "--load-state", path("empty.state")},
        {path("missing.vst3"), in, out},
        {in, in, out},
        {bundle, path("missing.wav"), out},
        {bundle, path("text.wav"), out},
        {bundle, in, path("no/such/folder/out.wav")},
    };
    for (const auto& args : cases)
    {
        std::string shown;
        for (const auto& a : args)
            shown += " " + a;
        const SRun r = run(args);
        EXPECT_NE(r.exitCode, 0) << shown;
        // finishHost reports a signal as 128 plus its number, so a lower code means the host ended
        // by itself.
        EXPECT_LT(r.exitCode, 128) << shown; // no crash
        // Must stop here on empty text: find would give npos, and size() - 1 would wrap to the
        // same value, so the next check would pass.
        ASSERT_FALSE(r.err.empty()) << shown;
        // The first newline must be the last character, which means exactly one line. "a\nb\n"
        // fails, with 1 against 3.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << shown;
    }
}

TEST_F(QrvHost, DamagedLoadStateExitsNonZero)
{
    render("out.wav", {"--save-state", path("good.state")});
    std::ifstream in(path("good.state"), std::ios::binary);
    const std::vector<char> good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // More than 16 bytes keeps the cuts at 1, 4 and 8 shorter than the file and the changed byte
    // at offset 8 inside it.
    ASSERT_GT(good.size(), 16u);
    std::vector<std::vector<char>> damaged;
    for (size_t cut : {size_t(1), size_t(4), size_t(8), good.size() / 2, good.size() - 1})
        damaged.emplace_back(good.begin(), good.begin() + std::ptrdiff_t(cut));
    for (size_t at : {size_t(0), size_t(3), size_t(4), size_t(8)})
    {
        damaged.push_back(good);
        // XOR with a non-zero mask changes the byte whatever its value was.
        damaged.back()[at] = char(damaged.back()[at] ^ 0x5A);
    }
    // Cases 0 to 4 are the shortened files and 5 to 8 the ones with a changed byte.
    for (size_t i = 0; i < damaged.size(); ++i)
    {
        {
            // The inner block closes the stream, so the bytes are on disk before the host starts.
            std::ofstream f(path("bad.state"), std::ios::binary | std::ios::trunc);
            f.write(damaged[i].data(), std::streamsize(damaged[i].size()));
        }
        // Clears the output of an earlier case, so a file found afterwards was written by this
        // one.
        fs::remove(path("bad.wav"));
        const SRun r = run(
            {QRV_HOST_TEST_BUNDLE, QRV_TESTSIGNAL_WAV, path("bad.wav"), "--load-state", path("bad.state")});
        EXPECT_NE(r.exitCode, 0) << "case " << i;
        EXPECT_LT(r.exitCode, 128) << "case " << i;
        EXPECT_FALSE(fs::exists(path("bad.wav"))) << "case " << i;
    }
}

// Through the product: bypassed at an oversampling mode with latency, the output is the input again
// (the host removed the delay the plug-in reports), up to the denormal-suppression noise.
TEST_F(QrvHost, ProductBypassedRenderIsTheInputAligned)
{
#ifndef QRV_PLUGIN_BUNDLE
    GTEST_SKIP() << "the product bundle is not part of this build";
#else
    const SWav in = read(QRV_TESTSIGNAL_WAV);
    for (const char* mode : {"0.25", "0.5", "0.75"})
    {
        const std::vector<std::string> args{
            QRV_PLUGIN_BUNDLE, QRV_TESTSIGNAL_WAV, path("out.wav"), "--param", "Oversmp=" + std::string(mode),
            "--param",         "Bypass=1"};
        const SRun r = run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const SWav out = read(path("out.wav"));
        ASSERT_EQ(out.channels, in.channels);
        ASSERT_GE(out.frames(), in.frames());
        // Past the bypass crossfade.
        double worst = 0;
        // Skips the first half second. Halving the rate before multiplying by the channels keeps
        // the start on a frame boundary: 48000 Hz stereo starts at sample 48000, which is frame
        // 24000.
        for (size_t i = size_t(in.rate) / 2 * size_t(in.channels); i < in.samples.size(); ++i)
            worst = std::max(worst, std::abs(out.samples[i] - in.samples[i]));
        EXPECT_LT(worst, 1e-5) << "mode " << mode;
    }
#endif
}

} // namespace
