/*
 * Drives the saturator and gain smoother modules directly, without a graph, and checks their
 * coefficients, state blocks, output samples and allocations. A rig owns the pool, input channel
 * and parameter storages around one module; a test usually binds slots, calls update() to turn
 * them into coefficients and a routine, then processes blocks. Expected samples come from worked
 * constants, from a long double reference of the two smoothing laws, or from twin rigs that run
 * alone. Output buffers are released after each block, which the pair tests also rely on to see
 * that a declined call produced nothing.
 */
#include "Audio/Processes/CModSaturators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/DCDAW/DCDAWSaturators.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CMemPool.h"
#include "Platform/PlatFloatMode.h"
#include "../AllocCounting.h"
#include "../ParamTestSupport.h"

using namespace qrv;

namespace
{

using LD = long double;
constexpr double kFs = 44100.0;

// One module outside a graph: its own pool, one input channel, parameter values given per slot.
template <class TModule> struct ModuleRig
{
    // The pool is initialised before its slot is taken. The module then keeps the addresses of the
    // pool and of inPtr, both members of the rig, so a rig must stay where it was built.
    explicit ModuleRig(uint32_t block = 64)
    {
        qrvAudioBufferPoolInit(&pool);
        module.bufferPool = &pool;
        module.slotTable = qrvAudioBufferPoolGetSlot(&pool, 0);
        module.sampleRate = kFs;
        module.blockLength = block;
        inPtr = &in;
        module.inputs[0] = &inPtr;
        module.inputCount = 1;
        module.registerParams();
    }
    // Both channel buffers go back here, in the destructor body, because the members, the pool
    // among them, are destroyed only after it.
    ~ModuleRig()
    {
        dropOutput();
        if (in.buffer != nullptr) qrvAudioBufferRelease(in.buffer);
    }
    // The slot gets a raw pointer while the rig keeps the ownership. Setting a slot twice leaves
    // the earlier storage alive in the vector, so a pointer taken from it does not dangle while
    // the rig is in use. Tests call update() afterwards to bring the value into the module's
    // coefficients.
    void set(int slot, double value)
    {
        auto s = std::make_unique<CAudioParamStorage>();
        qrvtest::initFloat(*s, {value});
        module.slots[slot] = s.get();
        storages.push_back(std::move(s));
    }
    void dropOutput()
    {
        // Clearing the pointer makes a second call harmless, as when the destructor follows
        // process().
        if (module.outputs[0].buffer != nullptr) qrvAudioBufferRelease(module.outputs[0].buffer);
        module.outputs[0].buffer = nullptr;
    }
    // Runs the samples block by block; returns the outputs.
    std::vector<double> process(const std::vector<double>& x)
    {
        // The module sees whole blocks only: a short tail is filled with zeros, and the results
        // for the filling are dropped. With a block of 64, an input of 2 samples runs 64 and
        // returns 2, but the module's state has moved on through the other 62 zeros as well.
        std::vector<double> y;
        const uint32_t n = module.blockLength;
        for (size_t at = 0; at < x.size(); at += n)
        {
            // Tested on each block, not just the first, and the samples are rewritten each time,
            // so nothing is assumed about what process() leaves in the channel.
            if (in.buffer == nullptr) in.buffer = qrvAudioBufferAllocSamples(module.slotTable, n);
            for (uint32_t i = 0; i < n; ++i)
                in.buffer[i] = at + i < x.size() ? x[at + i] : 0.0;
            module.process();
            for (uint32_t i = 0; i < n && at + i < x.size(); ++i)
                y.push_back(module.outputs[0].buffer[i]);
            dropOutput();
        }
        return y;
    }

    // The pool outlives the module, whose destructor gives its state block back.
    CAudioBufferPool pool;
    TModule module;
    SAudioChannel in;
    SAudioChannel* inPtr = nullptr;
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
};

// Expands (count, value) runs into samples: {{100, 1.0}, {100, 0.5}} gives 200 samples with the
// step at index 100.
std::vector<double> steps(std::initializer_list<std::pair<int, double>> runs)
{
    std::vector<double> x;
    for (auto [n, v] : runs)
        x.insert(x.end(), size_t(n), v);
    return x;
}

// Step factor of a one-pole follower, g += (x - g) * c, that is 3 dB down at f. For f = 500 and fs
// = 44100 the cosine is about 0.997464, which gives c = 0.0687317, the c1 expected in
// WorkedExamples.
LD onePole(LD f, LD fs)
{
    const LD k = std::cos(2 * 3.14159265358979323846264L * f / fs);
    return (k - 1) + std::sqrt((2 - k) * (2 - k) - 1);
}

// Laws A and B from their definitions, without guards (the inputs here stay well away from 0).
std::vector<double> smoothRef(const std::vector<double>& x, LD F, bool lawB)
{
    const LD c1 = onePole(F, kFs), c2 = onePole(0.75L * F, kFs), c3 = onePole(0.5L * F, kFs);
    // With all followers at 1, a constant input of 1 changes nothing, so the output is exactly 1
    // from the first sample.
    LD g1 = 1, g2 = 1, g3 = 1, g4 = 1, g5 = 1;
    std::vector<double> y;
    for (double xi : x)
    {
        if (!lawB)
        {
            // Feedback from the sample before: g3 here and g5 in k still hold their old values, so
            // these lines can't be moved below the updates of g3 and g5.
            g1 += (xi - g1) * c1 / g3;
            const LD r = xi / g1;
            // A rise uses the slower c2, a fall c1.
            const LD k = (r > g3 ? c2 : c1) / g5;
            g2 += (r - g2) * k;
            g3 += (g2 - g3) * k;
            const LD r2 = r / g3;
            // A rise passes through two more c3 stages. A fall sets g5 to r2 at once, and as r2 =
            // xi / (g1 * g3) the product then equals xi: falls reach the output without delay.
            if (r2 > g5)
            {
                g4 += (r2 - g4) * c3;
                g5 += (g4 - g5) * c3;
            }
            else
                g4 = g5 = r2;
            y.push_back(double(g3 * g1 * g5));
        }
        else
        {
            g1 += (xi - g1) * c1;
            const LD r = xi / g1;
            g2 += (r - g2) * (r > g2 ? c2 : c1);
            const LD r2 = r / g2;
            // Same idea with a single stage: when r2 does not exceed g4, the product g1 * g2 * g4
            // comes to xi itself.
            g4 = r2 > g4 ? g4 + (r2 - g4) * c3 : r2;
            y.push_back(double(g1 * g2 * g4));
        }
    }
    return y;
}

} // namespace

TEST(ModWSSmoother, WorkedExamples)
{
    const auto x = steps({{100, 1.0}, {100, 0.5}, {200, 1.0}});
    ModuleRig<CModWSSmootherModule> a;
    a.set(0, 500.0);
    a.set(1, 0.0);
    a.module.update();
    EXPECT_NEAR(a.module.c1, 0.0687317, 1e-7);
    EXPECT_NEAR(a.module.c2, 0.0520142, 1e-7);
    EXPECT_NEAR(a.module.c3, 0.0349884, 1e-7);
    const auto ya = a.process(x);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ya[i], 1.0) << i;
    // The drop passes in the same sample. Afterwards g1 and g3 keep sinking, r2 climbs again and
    // g5 lags behind it, so law A dips below the input (0.358 at index 150) before it returns
    // towards 0.5.
    EXPECT_NEAR(ya[100], 0.5, 1e-12);
    EXPECT_NEAR(ya[150], 0.358, 5e-4);
    EXPECT_NEAR(ya[199], 0.4857, 5e-5);
    EXPECT_NEAR(ya[200], 0.52248, 1e-5);
    EXPECT_NEAR(ya[201], 0.55867, 1e-5);
    EXPECT_NEAR(ya[202], 0.59420, 1e-5);
    EXPECT_NEAR(ya[250], 0.9878, 5e-5);

    ModuleRig<CModWSSmootherModule> b;
    b.set(0, 500.0);
    // The type is rounded, not truncated or compared with 1.
    b.set(1, 1.4); // rounds to 1: law B
    b.module.update();
    const auto yb = b.process(x);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(yb[i], 1.0) << i;
    EXPECT_NEAR(yb[100], 0.5, 1e-12);
    EXPECT_NEAR(yb[199], 0.5, 1e-3);
    // By hand from g1 = 0.5, g2 = g4 = 1, nearly the state here: g1 becomes 0.5344, r = 1.871, g2
    // = 1.0453, r2 = 1.790 and g4 = 1.0276, whose product is about 0.574.
    EXPECT_NEAR(yb[200], 0.57445, 1e-5);
    EXPECT_NEAR(yb[201], 0.64400, 1e-5);
    EXPECT_NEAR(yb[202], 0.70821, 1e-5);
}

TEST(ModWSSmoother, LawsMatchReferenceOnRandomPositiveGains)
{
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0.4, 2.0);
    std::vector<double> x;
    // Runs of 1 to 40 equal samples mix abrupt steps with short plateaus. The last run may carry
    // the length past 6000, and the rig fills up its final block of 256.
    while (x.size() < 6000)
        x.insert(x.end(), size_t(1 + rng() % 40), u(rng));
    // Step factors c/g stay below 1 here; above it the follower is held at 1 (see the module).
    for (double F : {100.0, 500.0, 1000.0})
        for (int type : {0, 1})
        {
            ModuleRig<CModWSSmootherModule> rig(256);
            rig.set(0, F);
            rig.set(1, type);
            rig.module.update();
            const auto y = rig.process(x);
            const auto want = smoothRef(x, F, type != 0);
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], want[i], 1e-9 * std::fabs(want[i])) << F << " " << type << " " << i;
        }
}

// A bypassed path can feed silence or worse: the output stays finite, non-negative and bounded, and
// comes back to the input's level once a positive gain returns.
TEST(ModWSSmoother, NonPositiveInputStaysFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {0.0, -0.0, -1.0, -1e300, nan})
        for (int type : {0, 1})
        {
            ModuleRig<CModWSSmootherModule> rig;
            rig.set(0, 500.0);
            rig.set(1, type);
            rig.module.update();
            // The 50 good samples put the module at level 1 first, so the bounds below cover the
            // way into the bad stretch, the stretch itself and the return.
            const auto y = rig.process(steps({{50, 1.0}, {5000, bad}, {20000, 1.0}}));
            for (size_t i = 0; i < y.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(y[i])) << bad << " " << type << " " << i;
                ASSERT_GE(y[i], 0.0) << bad << " " << type << " " << i;
                ASSERT_LE(y[i], 1.0 + 1e-9) << bad << " " << type << " " << i;
            }
            EXPECT_NEAR(y.back(), 1.0, 1e-6) << bad << " " << type;
        }
}

TEST(ModWSSmoother, NoSubnormalsAfterDecayingImpulse)
{
    plat::CDenormalGuard guard;
    for (int type : {0, 1})
    {
        ModuleRig<CModWSSmootherModule> rig(512);
        rig.set(1, type);
        rig.module.update();
        // The impulse shrinks by 0.6 per sample and passes the smallest normal double, about
        // 2.2e-308, near i = 1387, so the end of the decay is itself subnormal or zero. From i =
        // 1500 the input rests at 1e-300, tiny but normal.
        std::vector<double> x(100000, 1e-300);
        x[0] = 1.0;
        for (size_t i = 1; i < 1500; ++i)
            x[i] = x[i - 1] * 0.6;
        for (double v : rig.process(x))
            ASSERT_FALSE(v != 0.0 && std::fabs(v) < std::numeric_limits<double>::min());
        // The state is read after the zeros that fill the last block: 100000 samples leave 160 in
        // it, followed by 352 zeros. An exact zero is accepted here, as it is for the output.
        for (double s : {rig.module.g1, rig.module.g2, rig.module.g3, rig.module.g4, rig.module.g5})
            EXPECT_FALSE(s != 0.0 && std::fabs(s) < std::numeric_limits<double>::min());
    }
}

// Every update keeps a state block that is large enough and replaces one that is not.
TEST(ModSaturators, StateBlockKeptWhenLargeEnough)
{
    // Tries a block one double too small, then one of exactly the smallest size. Both are real
    // 512-byte blocks whose recorded capacity is overwritten, so update() decides on the size it
    // reads there, not on the memory behind it.
    auto check = [](auto& rig, uint32_t smallest)
    {
        SAudioBufferSlot* slot = rig.module.slotTable;
        for (uint32_t have : {smallest - 8, smallest})
        {
            // The block held so far is released before its pointer is overwritten, or it would be
            // lost to the pool.
            if (rig.module.stateBlock != nullptr) qrvAudioBufferRelease(rig.module.stateBlock);
            // Raw blocks of exactly `have` bytes are not in the pool's classes; a 512-byte one is
            // shrunk in its header to stand for a small buffer.
            double* blk = static_cast<double*>(qrvAudioBufferAlloc(slot, 512));
            const uint32_t real = qrvAudioBufferCapacity(blk);
            reinterpret_cast<uint32_t*>(blk)[-3] = have;
            // Our own reference keeps a replaced block off the free list until its size is put back.
            ++qrvAudioBufferRefCount(blk);
            rig.module.stateBlock = blk;
            rig.module.update();
            if (have >= smallest)
                EXPECT_EQ(rig.module.stateBlock, blk) << smallest;
            else
                EXPECT_NE(rig.module.stateBlock, blk) << smallest;
            EXPECT_GE(qrvAudioBufferCapacity(rig.module.stateBlock), smallest);
            // The true capacity must be back before our reference is given up. In the too-small
            // case the module has moved to another block; in the other it still holds this one.
            reinterpret_cast<uint32_t*>(blk)[-3] = real;
            qrvAudioBufferRelease(blk);
        }
    };
    ModuleRig<CModSatPXModule> px;
    // The sizes are in bytes: 16 doubles here, then 11 and 9 for the other two classes. The 11
    // match stateBlock[10], the highest index the tests read from the third-order block.
    check(px, 128);
    ModuleRig<CModSatThirdFModule> third;
    check(third, 88);
    ModuleRig<CModSatTanhModule> tanh;
    check(tanh, 72);
}

TEST(ModSaturators, ModeRoundsHalvesAwayFromZero)
{
    // A rounded mode other than 0 picks the gain-only routine: -0.5 becomes -1 and counts as on,
    // just like 2.0. Rounding halves to even would turn both 0.5 and -0.5 into 0 and fail two
    // rows.
    const std::pair<double, int> rows[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {-0.49, 0}, {-0.5, 1}, {2.0, 1}};
    for (auto [mode, gainOnly] : rows)
    {
        ModuleRig<CModSatPXModule> px;
        px.set(0, mode);
        px.module.update();
        EXPECT_EQ(px.module.processRoutine, &qrvDCDAWSatPXRoutines[gainOnly ? 3 : 2]) << mode;
        ModuleRig<CModSatThirdFModule> third;
        third.set(0, mode);
        third.module.update();
        EXPECT_EQ(third.module.processRoutine, &qrvDCDAWSatThirdFRoutines[gainOnly ? 3 : 2]) << mode;
        ModuleRig<CModSatTanhModule> tanh;
        tanh.set(0, mode);
        tanh.module.update();
        EXPECT_EQ(tanh.module.processRoutine, &qrvDCDAWSatTanhRoutines[gainOnly ? 3 : 2]) << mode;
    }
}

// The parameters reach the block: drive, amount, frequency (fallbacks where nothing is bound).
TEST(ModSaturators, UpdateFillsTheKernelBlock)
{
    ModuleRig<CModSatPXModule> px;
    px.module.update();
    EXPECT_DOUBLE_EQ(px.module.stateBlock[0], 4.5 * 0.777778);
    EXPECT_EQ(px.module.stateBlock[1], 1.0);
    px.set(1, 0.25);
    px.set(2, 2.0);
    px.module.update();
    // Slot 2 multiplies the drive: 2.0 turns the fallback of about 3.5 into about 7.
    EXPECT_DOUBLE_EQ(px.module.stateBlock[0], 2.0 * 4.5 * 0.777778);
    EXPECT_EQ(px.module.stateBlock[1], 0.25);
    const auto y = px.process({0.1, 0.0});
    EXPECT_NEAR(y[0], 0.1 * px.module.stateBlock[3] * qrvSatPXGain(px.module.stateBlock, 0.1), 1e-15);

    ModuleRig<CModSatThirdFModule> third;
    third.module.update();
    EXPECT_EQ(third.module.stateBlock[0], 1.0);
    EXPECT_EQ(third.module.stateBlock[1], 300.0);
    EXPECT_EQ(third.module.stateBlock[2], 1.0);
    EXPECT_NEAR(third.module.stateBlock[10], 0.84981, 1e-5);
    // Slots and block entries run in different orders: slot 1 lands in entry 2, slot 2 in entry 1
    // and slot 3 in entry 0.
    third.set(1, 0.25);
    third.set(2, 100.0);
    third.set(3, 1.5);
    third.module.update();
    EXPECT_EQ(third.module.stateBlock[0], 1.5);
    EXPECT_EQ(third.module.stateBlock[1], 100.0);
    EXPECT_EQ(third.module.stateBlock[2], 0.25);
    // Moves the running state away from its start value, as the check on entry 7 confirms, so that
    // reset() has something to undo.
    third.process(std::vector<double>(100, 0.9));
    EXPECT_NE(third.module.stateBlock[7], 1.0);
    third.module.reset();
    EXPECT_EQ(third.module.stateBlock[5], 1.0);
    EXPECT_EQ(third.module.stateBlock[7], 1.0);
    EXPECT_EQ(third.module.stateBlock[9], 1.0);
}

TEST(ModSaturators, WarmBlocksAndUpdatesAllocateNothing)
{
    ModuleRig<CModSatPXModule> px(128);
    ModuleRig<CModSatThirdFModule> third(128);
    ModuleRig<CModSatTanhModule> tanh(128);
    ModuleRig<CModWSSmootherModule> smooth(128);
    std::vector<double> x(128);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5 + 0.4 * std::sin(0.05 * double(i));
    px.set(0, 1.0);
    px.process(x);
    third.process(x);
    tanh.process(x);
    smooth.process(x);
    // Calls the modules directly because the rig's process() grows a result vector, which would
    // itself allocate. Each output is dropped before the next block, so the loop doesn't pile up
    // buffers.
    auto round = [&]
    {
        CAudioThreadScope mark;
        px.module.update();
        third.module.update();
        tanh.module.update();
        smooth.module.update();
        for (int b = 0; b < 4; ++b)
        {
            px.module.process();
            third.module.process();
            tanh.module.process();
            smooth.module.process();
            px.dropOutput();
            third.dropOutput();
            tanh.dropOutput();
            smooth.dropOutput();
        }
    };
    // One round goes uncounted, so whatever is allocated only the first time is done before the 20
    // counted rounds, 80 blocks per module, begin.
    round();
    qrvtest::startCountingAudioThreadAllocs();
    for (int i = 0; i < 20; ++i)
        round();
    qrvtest::stopCountingAudioThreadAllocs();
    EXPECT_EQ(qrvtest::audioThreadAllocs(), 0u);
}

// The direct third-order routine runs two modules in one pass, exactly as each alone; other routines
// and other classes decline and leave both modules untouched.
TEST(ModSatThirdF, PairRunsBothChannelsAsAlone)
{
    std::vector<double> x0(256), x1(256);
    for (size_t i = 0; i < x0.size(); ++i)
    {
        x0[i] = 1.3 * std::sin(0.07 * double(i));
        x1[i] = i % 5 == 0 ? 0.0 : 0.4 * std::cos(0.3 * double(i));
    }
    // Each of the two paired rigs has a twin with the same amount that runs alone. The amounts
    // differ between the channels, 0.3 and 0.9, so mixed-up state or coefficients would show.
    ModuleRig<CModSatThirdFModule> a(128), b(128), aloneA(128), aloneB(128);
    for (auto* r : {&a, &b, &aloneA, &aloneB})
    {
        r->set(1, r == &a || r == &aloneA ? 0.3 : 0.9);
        r->module.update();
    }
    const auto wantA = aloneA.process(x0);
    const auto wantB = aloneB.process(x1);
    for (size_t at = 0; at < x0.size(); at += 128)
    {
        // Both inputs must be loaded before the call, since one processPair() consumes a block of
        // each.
        for (auto [r, x] : {std::pair{&a, &x0}, std::pair{&b, &x1}})
        {
            if (r->in.buffer == nullptr) r->in.buffer = qrvAudioBufferAllocSamples(r->module.slotTable, 128);
            std::copy_n(x->data() + at, 128, r->in.buffer);
        }
        ASSERT_TRUE(a.module.processPair(b.module));
        for (auto [r, want] : {std::pair{&a, &wantA}, std::pair{&b, &wantB}})
        {
            ASSERT_NE(r->module.outputs[0].buffer, nullptr);
            // Compared byte for byte, so even a difference in the last bit or in the sign of a
            // zero fails.
            EXPECT_EQ(0, std::memcmp(r->module.outputs[0].buffer, want->data() + at, 128 * sizeof(double)));
            r->dropOutput();
        }
    }

    ModuleRig<CModSatThirdFModule> gainOnly;
    gainOnly.set(0, 1.0);
    gainOnly.module.update();
    ModuleRig<CModSatPXModule> px, px2;
    px.module.update();
    px2.module.update();
    // Asked both ways round, because either module can be the one that has to decline.
    EXPECT_FALSE(a.module.processPair(gainOnly.module));
    EXPECT_FALSE(gainOnly.module.processPair(a.module));
    EXPECT_FALSE(px.module.processPair(px2.module));
    EXPECT_FALSE(a.module.processPair(px.module));
    // The loop dropped the last output, so a null pointer here shows that the declined calls
    // attached no buffer.
    EXPECT_EQ(a.module.outputs[0].buffer, nullptr);
}

// Law A runs two smoothers in one pass, exactly as each alone, bad gains included; law B declines.
TEST(ModWSSmoother, PairRunsLawAAsAlone)
{
    std::vector<double> x0(512), x1(512);
    for (size_t i = 0; i < x0.size(); ++i)
    {
        // The extra 0.5 taken off at every 97th sample pushes some gains below zero, about -0.30
        // at i = 97, while others only dip.
        x0[i] = 0.6 + 0.4 * std::sin(0.05 * double(i)) - (i % 97 == 0 ? 0.5 : 0.0);
        // NaN takes precedence at every 61st sample; otherwise the first 5 of each 50 samples are
        // -1 and the rest 0.9. One channel thus meets bad gains where the other is often ordinary.
        x1[i] = i % 61 == 0 ? std::numeric_limits<double>::quiet_NaN() : (i % 50 < 5 ? -1.0 : 0.9);
    }
    ModuleRig<CModWSSmootherModule> a(128), b(128), aloneA(128), aloneB(128);
    for (auto* r : {&a, &b, &aloneA, &aloneB})
    {
        // Different frequencies give the two channels different coefficients, so sharing one set
        // between them would fail the comparison.
        r->set(0, r == &a || r == &aloneA ? 500.0 : 90.0);
        r->set(1, 0.0);
        r->module.update();
    }
    const auto wantA = aloneA.process(x0);
    const auto wantB = aloneB.process(x1);
    for (size_t at = 0; at < x0.size(); at += 128)
    {
        for (auto [r, x] : {std::pair{&a, &x0}, std::pair{&b, &x1}})
        {
            if (r->in.buffer == nullptr) r->in.buffer = qrvAudioBufferAllocSamples(r->module.slotTable, 128);
            std::copy_n(x->data() + at, 128, r->in.buffer);
        }
        ASSERT_TRUE(a.module.processPair(b.module));
        for (auto [r, want] : {std::pair{&a, &wantA}, std::pair{&b, &wantB}})
        {
            ASSERT_NE(r->module.outputs[0].buffer, nullptr);
            EXPECT_EQ(0, std::memcmp(r->module.outputs[0].buffer, want->data() + at, 128 * sizeof(double)))
                << at;
            r->dropOutput();
        }
    }
    ModuleRig<CModWSSmootherModule> lawB;
    lawB.set(1, 1.0);
    lawB.module.update();
    EXPECT_FALSE(a.module.processPair(lawB.module));
    EXPECT_FALSE(lawB.module.processPair(a.module));
    EXPECT_EQ(a.module.outputs[0].buffer, nullptr);
}
