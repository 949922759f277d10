/*
 * Runs the gain, mix, multiply, mute and bypass modules outside a graph, each in a rig that owns
 * its parameter storages and its input buffers. A test binds the storages, lets the rig do a full
 * update and then compares one processed block with the input, the partner signal or very quiet
 * noise. Comparisons are mostly exact, because the pass paths must not alter a sample. Later tests
 * cover allocation on the audio thread, the multiply routines at odd lengths and offsets, and
 * modules with unbound slots.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "Audio/Processes/CModBasic.h"
#include "Core/CDeferredLog.h"
#include "ModuleTestSupport.h"
#include "tests/Audio/AllocCounting.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

const std::vector<double> kIn = {0.5, -1.0, 2.0, 0.25, -0.125};
const std::vector<double> kDry = {1.0, 1.0, -3.0, 0.0, 8.0};

// Accepts a signal only if every sample stays below 2.3e-13 and at least one is not zero, so plain
// digital silence fails, as does an empty vector. The comparison is negated so that NaN is
// rejected too.
bool isNoise(const std::vector<double>& v)
{
    bool nonzero = false;
    for (double x : v)
    {
        if (!(std::fabs(x) < 2.3e-13)) return false;
        nonzero = nonzero || x != 0.0;
    }
    return nonzero;
}

/// Storages for the module's slots, `nullptr` for a slot left unbound (no format).
template <class TModule> struct Rig
{
    // The order matters: the module is attached to its buffers and its slots are filled before
    // init runs. The slots hold raw pointers, so the storages are kept in the rig beside the
    // module.
    Rig(std::vector<std::unique_ptr<CAudioParamStorage>> values, uint32_t group = 0, uint32_t element = 0)
        : storages(std::move(values))
    {
        rig.attach(module, kIn, 44100.0, group);
        module.element = element;
        // Module types without a slots member compile as well, since the loop is then discarded.
        if constexpr (requires { module.slots; })
            for (size_t i = 0; i < storages.size(); ++i)
                module.slots[i] = storages[i].get();
        module.init();
    }
    std::vector<double> run()
    {
        CModuleRig::fullUpdate(module);
        return CModuleRig::run(module);
    }
    /// After an update whose port-1 lookup found `second`.
    std::vector<double> runWithSecond()
    {
        // The partner buffer is made once, so repeated calls reuse it.
        if (rig.secondSlot == nullptr) rig.setSecond(kDry);
        CModuleRig::fullUpdate(module);
        // The partner is set after the full update and before a plain one, so that the second
        // update already sees it.
        if constexpr (requires { module.second; }) module.second = &rig.secondSlot;
        module.update();
        return CModuleRig::run(module);
    }
    CModuleRig rig;
    TModule module;
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
};

// Makes one storage per argument in argument order, which is the slot order. NaN stands for an
// unbound slot and gives a null pointer.
template <class... T> std::vector<std::unique_ptr<CAudioParamStorage>> params(T... defaults)
{
    std::vector<std::unique_ptr<CAudioParamStorage>> v;
    (v.push_back(std::isnan(double(defaults)) ? nullptr : floatStorage({double(defaults)})), ...);
    return v;
}

std::vector<double> scaled(const std::vector<double>& v, double f)
{
    std::vector<double> out;
    for (double x : v)
        out.push_back(x * f);
    return out;
}

TEST(ModGain, Paths)
{
    struct Case
    {
        const char* name;
        double gain, mute, invert;
        int path; // 0 pass, 1 noise, 2 computed with the factor
        double factor;
    };
    // 1.0 + 1e-16 is exactly 1.0 in double, where half a step above 1 is about 1.1e-16, so it
    // takes the pass path like plain unity. Inverted unity has to be computed, and mute wins even
    // when the gain is 1.
    const Case cases[] = {
        {"unity", 1.0, 0, 0, 0, 1.0},          {"unity within rounding", 1.0 + 1e-16, 0, 0, 0, 1.0},
        {"gain", 0.5, 0, 0, 2, 0.5},           {"inverted unity", 1.0, 0, 1, 2, -1.0},
        {"inverted gain", 2.0, 0, 1, 2, -2.0}, {"muted", 1.0, 1, 0, 1, 0.0},
        {"no formats", NAN, NAN, NAN, 0, 1.0},
    };
    for (const Case& c : cases)
    {
        Rig<CModGainModule> r(params(c.gain, c.mute, c.invert));
        // The steps are done by hand here because the checks need the output pointer itself, not a
        // copy of its samples.
        CModuleRig::fullUpdate(r.module);
        r.module.process();
        double* out = r.module.outputs[0].buffer;
        std::vector<double> v(out, out + kIn.size());
        if (c.path == 0)
        {
            // Passing means handing on the input buffer with one more reference: one held by the
            // rig and one by the output.
            EXPECT_EQ(out, r.rig.first.buffer) << c.name;
            EXPECT_EQ(qrvAudioBufferRefCount(out), 2) << c.name;
        }
        else if (c.path == 1)
            EXPECT_TRUE(isNoise(v)) << c.name;
        else
            EXPECT_EQ(v, scaled(kIn, c.factor)) << c.name;
        // Gives back the reference held by the output; the rig keeps its own.
        qrvAudioBufferRelease(out);
    }
    Rig<CModGainModule> a(params(1.0, 1.0, 0.0)), b(params(1.0, 1.0, 0.0));
    EXPECT_NE(a.run(), b.run()) << "every instance has noise of its own";
}

TEST(ModMix, WeightsAndPartners)
{
    // The weight follows 0.5 - 0.5 cos(pi m), so 0.25 gives about 0.146 rather than 0.25, while 0,
    // 0.5 and 1 map to themselves.
    for (auto [m, expectWeight] :
         {std::pair{0.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}, {0.25, 0.5 - 0.5 * std::cos(M_PI / 4)}})
    {
        Rig<CModMixModule> r(params(m));
        const std::vector<double> out = r.runWithSecond();
        EXPECT_DOUBLE_EQ(r.module.weight, expectWeight) << m;
        // At both ends the output must equal one of the signals exactly. In between, the
        // expectation uses the same order of operations as the module, since another order could
        // round differently.
        if (m == 0.0)
            EXPECT_EQ(out, kIn);
        else if (m == 1.0)
            EXPECT_EQ(out, kDry);
        else
            for (size_t i = 0; i < kIn.size(); ++i)
                EXPECT_EQ(out[i], (kDry[i] - kIn[i]) * r.module.weight + kIn[i]) << m;
    }
    Rig<CModMixModule> alone(params(0.5));
    EXPECT_EQ(alone.run(), kIn) << "without a partner input 0 passes";
}

TEST(ModMult, Routines)
{
    struct Case
    {
        bool inverted, division;
        double (*f)(double, double);
    };
    // With both flags set the inverted formula wins and no division takes place.
    const Case cases[] = {{false, false, [](double a, double b) { return b * a; }},
                          {true, false, [](double a, double b) { return a * (1.0 - b); }},
                          {false, true, [](double a, double b) { return a / b; }},
                          {true, true, [](double a, double b) { return a * (1.0 - b); }}};
    for (const Case& c : cases)
    {
        Rig<CModMultModule> r({});
        r.module.routine = c.inverted ? qrvMultInverted : c.division ? qrvMultDivide : qrvMultPlain;
        const std::vector<double> out = r.runWithSecond();
        for (size_t i = 0; i < kIn.size(); ++i)
        {
            const double expect = c.f(kIn[i], kDry[i]);
            // NaN never equals itself and needs a branch of its own. Infinity does compare equal,
            // as at index 3, where 0.25 is divided by 0.
            if (std::isnan(expect))
                EXPECT_TRUE(std::isnan(out[i]));
            else
                EXPECT_EQ(out[i], expect) << c.inverted << c.division << i;
        }
    }
    Rig<CModMultModule> alone({});
    EXPECT_EQ(alone.run(), kIn);
}

TEST(ModMute, MuteAndSolo)
{
    struct Case
    {
        const char* name;
        double mute;
        std::vector<double> solo;
        double count;
        uint32_t element;
        bool muted;
    };
    // Solo holds one value per band, and a band is muted when another band within the count is
    // soloed but it is not. The count 2.5 has to become 3 to reach the solo at index 2; rounding
    // half to even would give 2 and miss it. 1e300 fits no integer type and must still leave the
    // band audible.
    const Case cases[] = {
        {"mute", 1.0, {0, 0, 0}, 3, 0, true},
        {"nothing soloed", 0.0, {0, 0, 0}, 3, 1, false},
        {"another band soloed", 0.0, {0, 0, 1}, 3, 1, true},
        {"this band soloed", 0.0, {0, 1, 1}, 3, 1, false},
        {"solo count 0 ignores solo", 0.0, {1, 0, 0}, 0, 1, false},
        {"solo past the count", 0.0, {0, 0, 1}, 2, 1, false},
        {"count rounds half away", 0.0, {0, 0, 1}, 2.5, 1, true},
        {"absurd count", 0.0, {0, 0, 0}, 1e300, 1, false},
    };
    for (const Case& c : cases)
    {
        std::vector<std::unique_ptr<CAudioParamStorage>> p;
        p.push_back(floatStorage({c.mute}));
        p.push_back(floatStorage({0.0}, {c.solo}));
        p.push_back(floatStorage({c.count}));
        Rig<CModMuteModule> r(std::move(p), 0, c.element);
        const std::vector<double> out = r.run();
        EXPECT_EQ(r.module.muted != 0, c.muted) << c.name;
        if (c.muted)
            EXPECT_TRUE(isNoise(out)) << c.name;
        else
            EXPECT_EQ(out, kIn) << c.name;
    }
    // The state is evaluated only when a flag is raised.
    Rig<CModMuteModule> r(params(1.0, 0.0, 0.0));
    r.run();
    // The assignment frees the old storage, so the slot has to be pointed at the new one before
    // the module runs again. No flag is raised yet, so the next update must keep the old state of
    // 1.
    r.storages[0] = floatStorage({0.0});
    r.module.slots[0] = r.storages[0].get();
    r.module.update();
    EXPECT_EQ(r.module.muted, 1);
    r.module.changed[0] = 1;
    r.module.update();
    EXPECT_EQ(r.module.muted, 0);
}

TEST(ModBypass, EnableAndGroupSolo)
{
    struct Case
    {
        const char* name;
        double enable; // NaN: no format
        std::vector<std::vector<double>> solo;
        uint32_t group;
        bool dry;
        int expect; // 0 input, 1 dry, 2 noise
    };
    // The outer index of solo is the group. A group that is not soloed while another one is gives
    // noise even though a dry input is there. The soloed group itself follows enable as usual: the
    // input at 0, the dry signal at 1.
    const Case cases[] = {
        {"off", 0.0, {{0}, {0}}, 0, true, 0},
        {"on", 1.0, {{0}, {0}}, 0, true, 1},
        {"on without dry", 1.0, {{0}, {1}}, 0, false, 2},
        {"no format", NAN, {{0}, {0}}, 0, true, 0},
        {"no group soloed", 0.0, {{0}, {0}, {0}}, 1, true, 0},
        {"group 2 soloed, this is 1", 0.0, {{0}, {0}, {1}}, 1, true, 2},
        {"group 2 soloed, this is 2", 0.0, {{0}, {0}, {1}}, 2, true, 0},
        {"group 2 soloed, bypass on, this is 2", 1.0, {{0}, {0}, {1}}, 2, true, 1},
        {"empty groups do not count", 0.0, {{}, {0}, {1}}, 2, true, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<std::unique_ptr<CAudioParamStorage>> p;
        p.push_back(std::isnan(c.enable) ? nullptr : floatStorage({c.enable}));
        p.push_back(floatStorage({0.0}, c.solo));
        Rig<CModBypassModule> r(std::move(p), c.group);
        const std::vector<double> out = c.dry ? r.runWithSecond() : r.run();
        if (c.expect == 0)
            EXPECT_EQ(out, kIn) << c.name;
        else if (c.expect == 1)
            EXPECT_EQ(out, kDry) << c.name;
        else
            EXPECT_TRUE(isNoise(out)) << c.name;
    }
}

TEST(ModBasic, NoAllocationOnceWarm)
{
    Rig<CModGainModule> gain(params(0.5, 0.0, 0.0));
    Rig<CModGainModule> muted(params(0.5, 1.0, 0.0));
    Rig<CModMixModule> mix(params(0.5));
    Rig<CModMultModule> mult({});
    mult.module.routine = qrvMultPlain;
    Rig<CModMuteModule> mute(params(1.0, 0.0, 0.0));
    Rig<CModBypassModule> bypass(params(1.0, 0.0));
    // The partners are set up before counting starts, as building their buffers may allocate.
    mix.runWithSecond();
    mult.runWithSecond();
    CAudioModule* const modules[] = {&gain.module, &muted.module, &mix.module,
                                     &mult.module, &mute.module,  &bypass.module};
    auto round = [&]
    {
        for (CAudioModule* m : modules)
        {
            m->update();
            m->process();
            // Releasing the output after each block keeps the rounds from piling up buffer
            // references.
            qrvAudioBufferRelease(m->outputs[0].buffer);
        }
    };
    // One round before counting lets the modules take whatever they allocate on first use.
    round();
    startCountingAudioThreadAllocs();
    {
        CAudioThreadScope audio;
        for (int i = 0; i < 100; ++i)
            round();
    }
    stopCountingAudioThreadAllocs();
    EXPECT_EQ(audioThreadAllocs(), 0u);
}

} // namespace

namespace
{

TEST(ModMult, RoutinesEqualTheElementLoopBitForBit)
{
    std::vector<double> a(520), b(520);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = std::sin(0.3 * double(i)) * 1e3;
        // The zeros make the divide routine produce infinities, for example at output index 8,
        // which reads b[11].
        b[i] = i % 11 == 0 ? 0.0 : std::cos(0.7 * double(i)) * 1e-3;
    }
    a[5] = NAN;
    using Fn = void (*)(double*, const double*, const double*, int32_t) noexcept;
    const std::pair<Fn, double (*)(double, double)> routines[] = {
        {qrvMultPlain, [](double x, double y) { return y * x; }},
        {qrvMultInverted, [](double x, double y) { return x * (1.0 - y); }},
        {qrvMultDivide, [](double x, double y) { return x / y; }}};
    for (const auto& [routine, formula] : routines)
        for (int32_t n : {-1, 0, 1, 3, 4, 5, 7, 513})
        {
            std::vector<double> out(520, 42.0), expect(520, 42.0);
            // The offsets 1 and 3 give the two inputs different alignments, and the lengths fall
            // on and beside multiples of four. Lengths of -1 and 0 must write nothing.
            routine(out.data(), a.data() + 1, b.data() + 3, n);
            for (int32_t i = 0; i < n; ++i)
                expect[size_t(i)] = formula(a[size_t(i) + 1], b[size_t(i) + 3]);
            // All 520 elements are compared, so a write past n shows up as a changed 42. Comparing
            // bytes also covers NaN and the sign of zero, which == would not.
            EXPECT_EQ(std::memcmp(out.data(), expect.data(), out.size() * sizeof(double)), 0) << n;
        }
}

} // namespace

namespace
{

TEST(ModBasic, UnboundSlotsAreLoggedAndTheFlagTableHasRoomForEverySlot)
{
    // Empties the log first, since the checks below expect this module's messages at indices 0 to
    // 2.
    qrvDeferredLog().drain();
    CModMuteModule m;
    m.registerParams();
    ASSERT_EQ(m.changedFlags.count(), 3);
    // Each table entry has to point at the flag with its own index, otherwise a change to one
    // parameter would raise the flag of another.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.changedFlags[i], &m.changed[i]);
    CStringList lines;
    qrvDeferredLog().drainInto(lines);
    ASSERT_GE(lines.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(qrvStringToUtf8(*lines[i]), "regModuleParam error " + std::to_string(i));
    // Unbound slots read their fallbacks: not muted.
    CModuleRig rig;
    rig.attach(m, kIn);
    CModuleRig::fullUpdate(m);
    EXPECT_EQ(CModuleRig::run(m), kIn);
}

} // namespace
