/*
 * Checks CModTriodeModule against long double arithmetic done in the tests. TriodeRig feeds the
 * module constant settings through its slots and a signal through CModuleRig. A test then calls
 * fullUpdate, which sets coefficients and operating point and puts the state there, and run, which
 * yields one output block. The state s1, s2, s3 carries over between blocks, so the order of calls
 * matters. The tests cover filter design, the resting point, the sample recursion, two modules run
 * together, the cut-off clamps, and a long decay without allocation or subnormals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "Audio/Processes/CModTriode.h"
#include "ModuleTestSupport.h"
#include "Platform/PlatFloatMode.h"
#include "tests/Audio/AllocCounting.h"

namespace
{

using namespace qrv;
using namespace qrvtest;

double db(double d)
{
    return std::pow(10.0, d / 20.0);
}

// The product's first stage with a bias of 12.
struct TriodeRig
{
    explicit TriodeRig(std::vector<double> in = std::vector<double>(256, 0.0), double rate = 44100.0)
    {
        // The position in this array is the slot number. Slot 1 is the bias, slot 3 the output
        // gain and slot 4 the output inversion, which later tests replace. db(-10.5) is 10^-0.525,
        // about 0.2985.
        const double values[CModTriodeModule::kSlotCount] = {350,    12, 1,     db(-10.5), 1, 1,   1200,
                                                             db(-8), 1,  16000, db(12),    1, 5.1, 1};
        for (int i = 0; i < CModTriodeModule::kSlotCount; ++i)
        {
            storages.push_back(floatStorage({values[i]}));
            // The slot only borrows the storage. Growing the vector moves the unique_ptr but not
            // the object it owns, so slots filled earlier stay valid.
            module.slots[i] = storages.back().get();
        }
        rig.attach(module, in, rate);
    }
    CModuleRig rig;
    CModTriodeModule module;
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
};

long double powerResponse(long double a, long double f, long double fs)
{
    // Squared gain of the one-pole low-pass y += a * (x - y), that is of a / (1 - (1 - a) z^-1)
    // with z on the unit circle at angle w. At f = 0 it gives a * a / (a * a) = 1.
    const long double w = 2.0L * 3.14159265358979323846L * f / fs;
    const long double re = 1.0L - (1.0L - a) * cosl(w);
    const long double im = (1.0L - a) * sinl(w);
    return a * a / (re * re + im * im);
}

TEST(Triode, CoefficientDesign)
{
    struct Case
    {
        double f, fs, expect;
    };
    // The expected values are binary fractions (13/32, 41/256 and 993/1024) that a double holds
    // exactly, so they are compared without tolerance. An expect of 0 means that only the response
    // is checked.
    for (const Case& c : {Case{1200, 44100, 0.40625},
                          {400, 44100, 0.16015625},
                          {16000, 44100, 0.9697265625},
                          {1000, 48000, 0},
                          {20, 96000, 0},
                          {22000, 44100, 0}})
    {
        const double a = CModTriodeModule::bisectCorner(c.f, c.fs);
        if (c.expect != 0)
        {
            EXPECT_EQ(a, c.expect) << c.f;
        }
        // Within 0.1 % in amplitude of e^-0.05 at the corner.
        const long double r = expl(-0.1L) / powerResponse(a, c.f, c.fs);
        // The ratio is one of powers, so 0.1 % in amplitude becomes 0.999^2 = 0.998001 and 1.001^2
        // = 1.002001. The extra 1e-12 absorbs rounding.
        EXPECT_GE(double(r), 0.998001 - 1e-12) << c.f << " " << c.fs;
        EXPECT_LE(double(r), 1.0020009999999997 + 1e-12) << c.f << " " << c.fs;
    }
    // Corners with no answer still end, inside (0, 1).
    for (double f : {0.0, -5.0, 44100.0, 1e9, double(NAN), double(INFINITY)})
    {
        const double a = CModTriodeModule::bisectCorner(f, 44100.0);
        EXPECT_GT(a, 0.0) << f;
        EXPECT_LT(a, 1.0) << f;
    }

    TriodeRig t;
    t.module.readSettings();
    t.module.designFilters(44100.0);
    EXPECT_NEAR(t.module.a3, 0.00072636, 1e-8);
    EXPECT_NEAR(double(powerResponse(t.module.a3, 5.1, 44100.0)), 0.5, 1e-9) << "a3 is 3 dB down";
    // readSettings is not called again, so designFilters sees these zeros and not the values in
    // the slots. A disabled filter gets a coefficient just below 1, which lets nearly the whole
    // input through in one sample.
    t.module.enable1 = t.module.enable2 = t.module.enable3 = 0;
    t.module.designFilters(44100.0);
    EXPECT_EQ(t.module.a1, 0.9999999);
    EXPECT_EQ(t.module.a2, 0.9999999);
    EXPECT_EQ(t.module.a3, 0.9999999);
}

TEST(Triode, OperatingPointAndMakeupMatchTheWorkedExample)
{
    TriodeRig t;
    CModuleRig::fullUpdate(t.module);
    EXPECT_NEAR(t.module.o1, 0.379378, 2e-6);
    // o2 and o3 agree because the third state moves by a3 * (s2 - s3) and rests only when both are
    // equal. The output is O * (s2 - s3), so it is 0 there.
    EXPECT_NEAR(t.module.o2, 1.896890, 2e-6);
    EXPECT_NEAR(t.module.o3, 1.896890, 2e-6);
    EXPECT_NEAR(t.module.O, -2.12487, 2e-5);
    EXPECT_EQ(t.module.s1, t.module.o1) << "update restarts from the operating point";

    // Silence stays at (almost exactly) 0, block after block and after reset.
    for (int block = 0; block < 4; ++block)
        for (double y : CModuleRig::run(t.module))
            ASSERT_LT(std::fabs(y), 1e-9);
    const double o[3] = {t.module.o1, t.module.o2, t.module.o3};
    const double best = t.module.cost(o);
    EXPECT_LT(best, 1e-18);
    // A minimum: every small step away costs more.
    for (int k = 0; k < 3; ++k)
        for (double d : {-1e-4, 1e-4})
        {
            double p[3] = {o[0], o[1], o[2]};
            p[k] += d;
            EXPECT_GT(t.module.cost(p), best) << k << " " << d;
        }
    t.module.s1 = t.module.s2 = t.module.s3 = 0.0;
    t.module.reset();
    EXPECT_EQ(t.module.s2, t.module.o2);
}

TEST(Triode, ProcessFollowsTheModelStep)
{
    std::vector<double> in(300);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 3.0 * std::sin(0.05 * double(i)) + (i % 37 == 0 ? 20.0 : 0.0);
    TriodeRig t(in);
    CModuleRig::fullUpdate(t.module);
    CModTriodeModule& m = t.module;
    // The start state has to be copied before run, which moves the module's own state on.
    long double s1 = m.s1, s2 = m.s2, s3 = m.s3;
    const std::vector<double> out = CModuleRig::run(m);
    for (size_t i = 0; i < in.size(); ++i)
    {
        const long double U = std::max(0.0L, 1.0L - (s1 + s2) / m.P);
        const long double V = std::max(0.0L, 1.0L + (m.G * in[i] - s1) / m.B);
        const long double I = (1.0L - powl(1.0L - U, 3)) * powl(V, 1.5L);
        const long double n1 = s1 + m.a1 * (m.g1 * I - s1);
        const long double n2 = s2 + m.a2 * (m.g2 * I - s2 - m.g3 * s3);
        const long double n3 = s3 + m.a3 * (s2 - s3);
        // All three states change together: n2 needs the old s3 and n3 the old s2, so nothing is
        // assigned until each is computed.
        s1 = n1, s2 = n2, s3 = n3;
        ASSERT_NEAR(out[i], double(m.O * (n2 - n3)), 1e-9 * (1.0 + std::fabs(out[i]))) << i;
    }

    // outinv flips the sign and nothing else; outgain never reaches the output.
    TriodeRig plain(in);
    // This assignment frees the old storage, so the slot must be pointed at the new one before the
    // module reads it.
    plain.storages[4] = floatStorage({0.0});
    plain.module.slots[4] = plain.storages[4].get();
    plain.storages[3] = floatStorage({db(20)});
    plain.module.slots[3] = plain.storages[3].get();
    CModuleRig::fullUpdate(plain.module);
    const std::vector<double> other = CModuleRig::run(plain.module);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(other[i], -out[i]) << i;
}

// Two channels in one pass give each exactly its own run, whatever the other's settings and signal.
TEST(Triode, PairRunsEachChannelExactlyAsAlone)
{
    std::vector<double> left(700), right(700);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 3.0 * std::sin(0.05 * double(i)) + (i % 37 == 0 ? 20.0 : 0.0);
        right[i] = i % 3 == 0 ? -40.0 : 0.7 * std::cos(0.011 * double(i));
    }
    TriodeRig a(left), b(right), aloneA(left), aloneB(right);
    for (TriodeRig* r : {&b, &aloneB})
    {
        r->storages[1] = floatStorage({25.0});
        r->module.slots[1] = r->storages[1].get();
    }
    for (TriodeRig* r : {&a, &b, &aloneA, &aloneB})
        CModuleRig::fullUpdate(r->module);
    for (int block = 0; block < 3; ++block)
    {
        ASSERT_TRUE(a.module.processPair(b.module));
        const std::vector<double> wantA = CModuleRig::run(aloneA.module);
        const std::vector<double> wantB = CModuleRig::run(aloneB.module);
        for (auto [rig, want] : {std::pair{&a, &wantA}, std::pair{&b, &wantB}})
        {
            double* out = rig->module.outputs[0].buffer;
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(0, std::memcmp(out, want->data(), want->size() * sizeof(double))) << block;
            qrvAudioBufferRelease(out);
            // The released buffer must not stay in the output. The last check of this test also
            // relies on finding null here.
            rig->module.outputs[0].buffer = nullptr;
        }
        EXPECT_EQ(a.module.s1, aloneA.module.s1);
        EXPECT_EQ(b.module.s3, aloneB.module.s3);
    }
    // Another class in the second place: nothing is done.
    struct CNone : CAudioModule
    {
        void process() override {}
    } none;
    EXPECT_FALSE(a.module.processPair(none));
    EXPECT_EQ(a.module.outputs[0].buffer, nullptr);
}

TEST(Triode, ZeroCurrentBelowCutOff)
{
    TriodeRig t;
    CModuleRig::fullUpdate(t.module);
    CModTriodeModule& m = t.module;
    // Grid term at or below 0: V = 0, no current, every stage decays toward 0.
    m.s1 = 1.0, m.s2 = 2.0, m.s3 = 0.5;
    // With I = 0 the step s1 + a1 * (g1 * I - s1) shrinks to s1 - a1 * s1, which is 1 - a1 for s1
    // = 1.
    m.step(-(m.B + 10.0));
    EXPECT_DOUBLE_EQ(m.s1, 1.0 - m.a1 * 1.0);
    // Plate term at or below 0: U = 0.
    m.s1 = 200.0, m.s2 = 200.0, m.s3 = 0.0;
    // U = 0 makes the factor 1 - (1 - U)^3 zero, so there is no current whatever the grid term is.
    m.step(1.0);
    EXPECT_DOUBLE_EQ(m.s1, 200.0 - m.a1 * 200.0);
}

TEST(Triode, NoAllocationAndNoSubnormalsOnTheAudioThread)
{
    std::vector<double> impulse(512, 0.0);
    impulse[0] = 1.0;
    TriodeRig t(impulse);
    plat::CDenormalGuard guard;
    CModuleRig::fullUpdate(t.module);
    // The impulse goes through before counting starts, since run returns a vector and so
    // allocates. Afterwards the input is all zeros and only the decay remains.
    CModuleRig::run(t.module);
    t.rig.first.buffer[0] = 0.0;
    startCountingAudioThreadAllocs();
    {
        CAudioThreadScope audio;
        for (int block = 0; block < 200; ++block)
        {
            t.module.process();
            double* out = t.module.outputs[0].buffer;
            for (uint32_t i = 0; i < 512; ++i)
                ASSERT_TRUE(out[i] == 0.0 || std::isnormal(out[i])) << block << " " << i;
            qrvAudioBufferRelease(out);
            // Runs after blocks 0, 50, 100 and 150, so a full update is held to the same rule of
            // no allocation.
            if (block % 50 == 0) CModuleRig::fullUpdate(t.module);
        }
    }
    stopCountingAudioThreadAllocs();
    EXPECT_EQ(audioThreadAllocs(), 0u);
    for (double s : {t.module.s1, t.module.s2, t.module.s3})
        EXPECT_TRUE(s == 0.0 || std::isnormal(s));
}

} // namespace
