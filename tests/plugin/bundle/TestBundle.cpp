// The built bundle through the host library, as a DAW uses it: what the module exports and needs,
// loading and unloading, state, parameters and their texts, bypass and block-size independence.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "PluginHarness.h"
#include "pluginterfaces/base/ustring.h"

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace qrvtest;

namespace
{

struct SElfDynamic
{
    std::set<std::string> exported;
    std::set<std::string> needed;
};

/// Reads the dynamic symbols that the module defines (whatever their visibility) and its DT_NEEDED list.
bool readDynamic(const std::string& path, SElfDynamic& out)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    auto section = [&](size_t i)
    {
        Elf64_Shdr sh;
        std::memcpy(&sh, bytes.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i)
    {
        const Elf64_Shdr sh = section(i);
        if (sh.sh_type != SHT_DYNSYM && sh.sh_type != SHT_DYNAMIC) continue;
        const char* strings = bytes.data() + section(sh.sh_link).sh_offset;
        if (sh.sh_type == SHT_DYNSYM)
            for (size_t k = 1; k < sh.sh_size / sizeof(Elf64_Sym); ++k)
            {
                Elf64_Sym sym;
                std::memcpy(&sym, bytes.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
                const int bind = ELF64_ST_BIND(sym.st_info);
                if (sym.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK))
                    out.exported.insert(strings + sym.st_name);
            }
        else
            for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Dyn); ++k)
            {
                Elf64_Dyn d;
                std::memcpy(&d, bytes.data() + sh.sh_offset + k * sizeof d, sizeof d);
                if (d.d_tag == DT_NEEDED) out.needed.insert(strings + d.d_un.d_val);
            }
    }
    return true;
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

TEST(Bundle, ExportsExactlyTheEntryPoints)
{
    SElfDynamic d;
    ASSERT_TRUE(readDynamic(pluginPath(), d)) << pluginPath();
    std::set<std::string> exported;
    for (const std::string& name : d.exported)
        if (name != "_init" && name != "_fini") exported.insert(name);
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit", "bundleEntry",
                                               "bundleExit"}));
}

// What every Linux machine running a DAW with a display has: the C and C++ runtimes, zlib and the X11
// client libraries the editor's window system uses.
TEST(Bundle, NeedsOnlyTheRuntimesZlibAndTheX11Client)
{
    SElfDynamic d;
    ASSERT_TRUE(readDynamic(pluginPath(), d));
    const std::set<std::string> allowed{"libc.so.6",       "libm.so.6",      "libstdc++.so.6",
                                        "libgcc_s.so.1",   "libz.so.1",      "ld-linux-x86-64.so.2",
                                        "libpthread.so.0", "libdl.so.2",     "libX11.so.6",
                                        "libXext.so.6",    "libXrandr.so.2", "libXfixes.so.3"};
    for (const std::string& lib : d.needed)
    {
        // A sanitizer build links its runtime; no other library is allowed there either.
        if (sanitized() &&
            (lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0 || lib.rfind("libtsan", 0) == 0))
            continue;
        EXPECT_TRUE(allowed.count(lib)) << lib;
    }
}

std::vector<std::vector<double>> impulse(int frames)
{
    std::vector<std::vector<double>> s(2, std::vector<double>(size_t(frames), 0.0));
    s[0][10] = 0.5;
    s[1][20] = -0.25;
    return s;
}

/// One full round: load, instance, one processed block, release, unload.
std::vector<std::vector<double>> round()
{
    std::vector<std::vector<double>> out;
    {
        CPluginHarness h;
        EXPECT_TRUE(h.open()) << h.error();
        if (!h.component()) return out;
        EXPECT_TRUE(h.start(48000.0, true, 512));
        out = h.render(impulse(512), 512);
    }
    return out;
}

TEST(Bundle, LoadsAndUnloadsTwiceTheSameWay)
{
    const auto first = round();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded after dlclose";
    const auto second = round();
    EXPECT_EQ(dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    ASSERT_EQ(second.size(), first.size());
    for (size_t c = 0; c < first.size(); ++c)
        for (size_t i = 0; i < first[c].size(); ++i)
            ASSERT_NEAR(second[c][i], first[c][i], 1e-9) << c << ":" << i;
}

class BundleInstance : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(h.open()) << h.error(); }

    /// The host parameters except the program selector.
    std::vector<ParameterInfo> exported()
    {
        std::vector<ParameterInfo> out;
        for (int32 i = 0; i < h.controller()->getParameterCount(); ++i)
        {
            ParameterInfo info{};
            if (h.controller()->getParameterInfo(i, info) != kResultOk) continue;
            if ((info.flags & ParameterInfo::kIsProgramChange) == 0) out.push_back(info);
        }
        return out;
    }

    CPluginHarness h;
};

TEST_F(BundleInstance, ParametersReadBackAndTheirTextsConvertBack)
{
    const auto params = exported();
    ASSERT_EQ(params.size(), 22u);
    for (const ParameterInfo& p : params)
        for (double v : {0.0, 0.3, 0.5, 1.0})
        {
            SCOPED_TRACE(testing::Message() << "param " << p.id << " at " << v);
            ASSERT_EQ(h.controller()->setParamNormalized(p.id, v), kResultOk);
            const double back = h.controller()->getParamNormalized(p.id);
            // A stepped parameter may keep the host's value or its step.
            const double step = p.stepCount > 0 ? std::round(v * p.stepCount) / p.stepCount : v;
            EXPECT_TRUE(std::fabs(back - v) < 1e-9 || std::fabs(back - step) < 1e-9) << back;
            // "DMode" spans 0 to 6 with two named states; the others show the reserve word.
            if (std::u16string(reinterpret_cast<const char16_t*>(p.title)) == u"DMode" && step > 1.5 / 6)
                continue;
            String128 text{};
            ASSERT_EQ(h.controller()->getParamStringByValue(p.id, back, text), kResultOk);
            double parsed = -1.0;
            ASSERT_EQ(h.controller()->getParamValueByString(p.id, text, parsed), kResultOk);
            // Within the text's precision: the parsed value shows as the same text.
            String128 again{};
            ASSERT_EQ(h.controller()->getParamStringByValue(p.id, parsed, again), kResultOk);
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(again)),
                      std::u16string(reinterpret_cast<const char16_t*>(text)));
        }
}

TEST_F(BundleInstance, ProgramListHoldsTheFactoryPresets)
{
    ASSERT_NE(h.units(), nullptr);
    ASSERT_EQ(h.units()->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(h.units()->getProgramListInfo(0, list), kResultOk);
    EXPECT_GE(list.programCount, 1);
    String128 name{};
    ASSERT_EQ(h.units()->getProgramName(list.id, 0, name), kResultOk);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Default");
}

TEST_F(BundleInstance, StateRoundTripsByteForByte)
{
    const auto a = h.getState();
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(h.setState(a), kResultOk);
    EXPECT_EQ(h.getState(), a);
    // Every parameter changed through a block: the state that comes back is the state that went in.
    std::vector<SParamPoint> points;
    for (const ParameterInfo& p : exported())
        points.push_back({p.id, p.stepCount == 1 ? 1.0 : 0.7});
    ASSERT_TRUE(h.start(48000.0, true, 512));
    ASSERT_EQ(h.render(testSignal(48000.0, 2048), 512, points).size(), 2u);
    h.stop();
    const auto b = h.getState();
    EXPECT_NE(b, a);
    ASSERT_EQ(h.setState(a), kResultOk);
    EXPECT_EQ(h.getState(), a);
    ASSERT_EQ(h.setState(b), kResultOk);
    EXPECT_EQ(h.getState(), b);
}

TEST_F(BundleInstance, DamagedStatesAreRefusedAndChangeNothing)
{
    std::vector<SParamPoint> points;
    for (const ParameterInfo& p : exported())
        points.push_back({p.id, 0.25});
    ASSERT_TRUE(h.start(48000.0, true, 512));
    ASSERT_EQ(h.render(testSignal(48000.0, 2048), 512, points).size(), 2u);
    h.stop();
    const auto good = h.getState();
    ASSERT_GT(good.size(), 16u);
    for (size_t n = 0; n < good.size(); ++n)
    {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + std::ptrdiff_t(n));
        ASSERT_EQ(h.setState(cut), kResultFalse) << "cut at " << n;
    }
    for (size_t at = 0; at < 16; ++at)
    {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x5A;
        EXPECT_EQ(h.setState(bad), kResultFalse) << "header byte " << at;
    }
    EXPECT_EQ(h.getState(), good);
}

struct SBypassCase
{
    bool use64;
    double tolerance;
};

TEST_F(BundleInstance, BypassPassesTheDelayedInput)
{
    for (const SBypassCase c : {SBypassCase{true, 1e-9}, SBypassCase{false, 1e-6}})
    {
        SCOPED_TRACE(c.use64 ? "64 bits" : "32 bits");
        ASSERT_TRUE(h.start(48000.0, c.use64, 512));
        const int frames = 48000;
        const auto in = testSignal(48000.0, frames);
        const auto out = h.render(in, 512, {{0, 1.0}});
        ASSERT_EQ(out.size(), 2u);
        const int latency = int(h.processor()->getLatencySamples());
        // After the crossfade (well under half a second) the output is the input, delayed.
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = frames / 2; i < frames; ++i)
                ASSERT_NEAR(out[ch][size_t(i)], in[ch][size_t(i - latency)], c.tolerance) << ch << ":" << i;
        h.stop();
    }
}

struct SBlockCase
{
    double rate;
    double oversampling; // normalized "Oversmp": 0.25 = 1X, 0.5 = 2X
};

class BundleBlocks : public BundleInstance, public ::testing::WithParamInterface<SBlockCase>
{
};

// Every block and every slice start from the same state whatever the block size; what may differ is
// the denormal-suppression noise on the inputs, whose level (near 1e-20) stays far below 1e-9 after
// the chain's largest gain, so 1e-9 catches any real difference.
TEST_P(BundleBlocks, BlockSizesDoNotChangeTheOutput)
{
    const SBlockCase c = GetParam();
    const int frames = int(c.rate / 10);
    const auto in = testSignal(c.rate, frames);
    auto renderWith = [&](int block)
    {
        CPluginHarness fresh;
        EXPECT_TRUE(fresh.open()) << fresh.error();
        EXPECT_TRUE(fresh.start(c.rate, true, std::max(frames, 4096)));
        return fresh.render(in, block, {{1, c.oversampling}});
    };
    const auto whole = renderWith(frames);
    ASSERT_EQ(whole.size(), 2u);
    double peak = 0.0;
    for (double x : whole[0])
        peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.05); // the signal comes through
    for (int block : {1, 7, 64, 4096})
    {
        const auto parts = renderWith(block);
        ASSERT_EQ(parts.size(), 2u) << block;
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < size_t(frames); ++i)
                ASSERT_NEAR(parts[ch][i], whole[ch][i], 1e-9)
                    << "block " << block << " at " << ch << ":" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BundleBlocks,
                         ::testing::Values(SBlockCase{44100, 0.25}, SBlockCase{48000, 0.25},
                                           SBlockCase{88200, 0.25}, SBlockCase{96000, 0.25},
                                           SBlockCase{176400, 0.25}, SBlockCase{192000, 0.25},
                                           SBlockCase{44100, 0.5}, SBlockCase{48000, 0.5},
                                           SBlockCase{88200, 0.5}, SBlockCase{96000, 0.5},
                                           SBlockCase{176400, 0.5}, SBlockCase{192000, 0.5}));

} // namespace
