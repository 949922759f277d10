/*
 * Compares the FIR filter module with a plain convolution sum, both in its mode without delay and
 * in the one that delays by a first block. The rig offers two generators, one with taps chosen by
 * the test and one low-pass, and picks between them by the index parameter. A design is built by a
 * worker, so the rig waits until it is ready, and the next processed block takes it over. The
 * remaining tests cover unusable selections, the fixed design rate, constant input and redesign on
 * the audio thread.
 */
#include "Audio/Processes/CModFilterFIR.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../AllocCounting.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Core/CDeferredLog.h"
#include "ModuleTestSupport.h"
#include "tests/Audio/SignalTestSupport.h"

using namespace qrv;
using namespace qrvtest;

namespace
{

// Designs fixed taps (the values of "taps" are ignored) and a latency of its own.
class CFixedTapsGen : public CAudioFilterGen
{
public:
    void generate(SAudioFilterSpec* spec, const SAudioFilterParams*, CAudioBufferPool*, double) const override
    {
        SAudioFilterStage* s = qrvFilterStageMake(taps.data(), int32_t(taps.size()), nullptr, 0);
        // The latency is added only if the stage was accepted, so a failed append leaves the
        // spec's latency as it was.
        if (qrvFilterSpecAppend(spec, s)) spec->latency += latency;
    }
    std::vector<double> taps;
    uint32_t latency = 0;
};

// y[n] = sum h[k] x[n - delay - k], the input before time 0 being its first sample.
std::vector<double> direct(const std::vector<double>& h, const std::vector<double>& x, int64_t delay)
{
    std::vector<double> y(x.size());
    for (int64_t n = 0; n < int64_t(x.size()); ++n)
    {
        long double s = 0;
        for (int64_t k = 0; k < int64_t(h.size()); ++k)
            s += (long double)h[size_t(k)] * x[size_t(std::max<int64_t>(0, n - delay - k))];
        y[size_t(n)] = double(s);
    }
    return y;
}

// Goes by the length of a, so b must be at least as long.
double worstDiff(const std::vector<double>& a, const std::vector<double>& b)
{
    double w = 0;
    for (size_t i = 0; i < a.size(); ++i)
        w = std::max(w, std::fabs(a[i] - b[i]));
    return w;
}

// One FIR module outside a graph, with an array of two generators: 0 fixed taps, 1 the low-pass.
struct FIRRig
{
    FIRRig()
    {
        // The array keeps pointers to members of this rig, so the rig must stay where it was
        // built.
        items[0].gen = &fixedGen;
        items[1].gen = &lowpass;
        array.items.add(&items[0]);
        array.items.add(&items[1]);
    }

    // Binds the module, designs (the worker builds while the caller waits) and returns once the
    // design will be taken at the next block.
    void start(bool zeroLatency, double rate = 44100.0, uint32_t inputLatency = 0)
    {
        module.genArray = &array;
        module.zeroLatency = zeroLatency ? 1 : 0;
        module.fixed[CModFilterFIRModule::kCount] = count.get();
        module.fixed[CModFilterFIRModule::kIndex] = index.get();
        module.fixed[CModFilterFIRModule::kLatency] = latency.get();
        module.fixed[CModFilterFIRModule::kFixsr] = fixsr.get();
        // The names are those the low-pass looks up. The fixed generator gets the same values and
        // ignores them.
        module.addValueParam(CString("length"), length.get());
        module.addValueParam(CString("freq"), freq.get());
        module.addValueParam(CString("beta"), beta.get());
        // The single sample is only a placeholder, since run replaces the input buffer for each
        // block.
        rig.attach(module, std::vector<double>(1, 0.0), rate);
        // The latency of the input is set before the design, because the reported output latency
        // is built on it.
        module.inputLatency = inputLatency;
        module.outputs[0].latency = inputLatency;
        module.init();
        redesign(true);
    }
    void redesign(bool full)
    {
        if (full)
            CModuleRig::fullUpdate(module);
        else
            module.update();
        // Polls with a deadline, so a design that never finishes fails the test instead of hanging
        // it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!module.isDesignReady() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // A failure here returns from this function only; the calling test goes on.
        ASSERT_TRUE(module.isDesignReady());
    }
    // Runs the signal through in blocks; the output of each block is copied out.
    std::vector<double> run(const std::vector<double>& x, size_t block = 256)
    {
        std::vector<double> y;
        for (size_t p = 0; p < x.size(); p += block)
        {
            // The last block may be shorter than the others.
            const size_t n = std::min(block, x.size() - p);
            double* in = rig.buffer(std::vector<double>(x.begin() + long(p), x.begin() + long(p + n)));
            rig.first.buffer = in;
            module.blockLength = uint32_t(n);
            module.process();
            const double* out = module.outputs[0].buffer;
            // Stays true once any block has returned the input buffer itself, which tells a
            // pass-through from a filter that happens to give equal samples.
            passedThrough = passedThrough || out == in;
            // The samples are copied before the release, after which the buffer may be reused.
            y.insert(y.end(), out, out + n);
            qrvAudioBufferRelease(module.outputs[0].buffer);
            module.outputs[0].buffer = nullptr;
        }
        return y;
    }

    CModuleRig rig;
    CModFilterFIRModule module;
    CFixedTapsGen fixedGen;
    CAudioFilterFIRLPGen lowpass;
    CAudioFilterGenArrayItem items[2];
    CAudioFilterGenArray array;
    std::unique_ptr<CAudioParamStorage> count = floatStorage({1});
    std::unique_ptr<CAudioParamStorage> index = floatStorage({0});
    std::unique_ptr<CAudioParamStorage> latency = floatStorage({7});
    std::unique_ptr<CAudioParamStorage> fixsr = floatStorage({0});
    std::unique_ptr<CAudioParamStorage> length = floatStorage({0.015});
    std::unique_ptr<CAudioParamStorage> freq = floatStorage({11025});
    std::unique_ptr<CAudioParamStorage> beta = floatStorage({18});
    bool passedThrough = false;
};

// The taps lie on both sides of the limit of 64. The reported latency is the input's 10 plus the
// design's 5, with nothing added for a block.
TEST(ModFilterFIR, ZeroLatencyModeIsTheDirectConvolutionWithoutDelay)
{
    for (size_t taps : {50u, 64u, 100u, 3000u})
    {
        FIRRig r;
        r.fixedGen.taps = randomSignal(taps, uint32_t(taps), 0.0);
        r.fixedGen.latency = 5;
        r.start(true, 44100.0, 10);
        const std::vector<double> x = randomSignal(4000, 7, 0.3);
        const std::vector<double> y = r.run(x, 100);
        EXPECT_LT(worstDiff(y, direct(r.fixedGen.taps, x, 0)), 1e-12) << taps;
        EXPECT_EQ(r.module.outputs[0].latency, 15u);
        ASSERT_NE(r.module.current, nullptr);
        // Kernels of up to 64 taps need no convolver.
        EXPECT_EQ(r.module.current->sets[0] == nullptr, taps <= 64) << taps;
        EXPECT_NE(r.module.current->heads[0], nullptr);
    }
}

TEST(ModFilterFIR, NormalModeDelaysByTheFirstBlock)
{
    struct Case
    {
        double latency;
        int32_t block;
    };
    // "latency" outside 4..14 is clamped, and the clamped block is reported.
    for (const Case& c :
         {Case{7, 128}, Case{5, 32}, Case{0, 16}, Case{-3, 16}, Case{3.6, 16}, Case{20, 16384}})
    {
        // The block is 2 to the power of the latency value, so 7 gives 128. Values of 0 and -3 are
        // raised to 4 and give 16, 3.6 also ends at 4, and 20 is lowered to 14 and gives 16384.
        FIRRig r;
        r.latency = floatStorage({c.latency});
        r.fixedGen.taps = randomSignal(1323, 3, 0.0);
        r.fixedGen.latency = 661;
        r.start(false, 44100.0, 4);
        const std::vector<double> x = randomSignal(size_t(c.block) + 3000, 9, -0.2);
        const std::vector<double> y = r.run(x, 512);
        EXPECT_LT(worstDiff(y, direct(r.fixedGen.taps, x, c.block)), 1e-12) << c.latency;
        // Input, design and first block add up: 4 + 661 + 128 is 793 for a value of 7.
        EXPECT_EQ(r.module.outputs[0].latency, uint32_t(4 + 661 + c.block)) << c.latency;
        if (c.block == 128)
        {
            // Three partitions of 128 cover the first 384 taps, and the remaining 939 fit into two
            // of 512. The larger blocks can begin there because 384 plus the delay of 128 is 512,
            // the time they need to fill.
            const SFFTConvolverSet* set = r.module.current->sets[0];
            ASSERT_EQ(set->convolvers.count(), 2);
            EXPECT_EQ(set->convolvers[0]->blockSize, 128);
            EXPECT_EQ(set->convolvers[0]->partitionCount, 3);
            EXPECT_EQ(set->convolvers[1]->blockSize, 512);
            EXPECT_EQ(set->convolvers[1]->partitionCount, 2);
        }
    }
}

TEST(ModFilterFIR, CountsAndSelectors)
{
    // Removes messages of earlier tests, so that the checks below see only those of this one.
    drainLog();
    const std::vector<double> x = randomSignal(1000, 4, 0.0);
    {
        // Count 0 and a selector without a generator design nothing: the input passes through.
        for (auto [count, index] : {std::pair{0.0, 0.0}, std::pair{1.0, 5.0}, std::pair{1.0, -1.0}})
        {
            FIRRig r;
            r.count = floatStorage({count});
            r.index = floatStorage({index});
            r.fixedGen.taps = {0.5, 0.5};
            r.start(false);
            EXPECT_EQ(r.run(x), x);
            EXPECT_TRUE(r.passedThrough);
            EXPECT_EQ(r.module.outputs[0].latency, 0u);
        }
    }
    {
        // Count 1 without a format: one design.
        FIRRig r;
        r.count = std::make_unique<CAudioParamStorage>();
        r.fixedGen.taps = {1.0};
        r.start(false);
        EXPECT_TRUE(r.module.isDesignPending());
        // A single tap of 1 leaves the signal unchanged, so only the delay of 128 remains. The
        // design stays pending until the first block has taken it over.
        EXPECT_LT(worstDiff(r.run(x), direct({1.0}, x, 128)), 1e-15);
        EXPECT_FALSE(r.module.isDesignPending());
    }
    EXPECT_TRUE(drainLog().empty());
    {
        // Two FIR designs are not combined: logged, passed through, latency still raised.
        FIRRig r;
        r.count = floatStorage({2}, {{2, 2}});
        r.index = floatStorage({0}, {{0, 1}});
        r.fixedGen.taps = {0.25, 0.5, 0.25};
        r.fixedGen.latency = 1;
        r.start(false);
        EXPECT_EQ(r.run(x), x);
        EXPECT_TRUE(r.passedThrough);
        // Both designs count although neither is used: 1 from the fixed taps, 330 from the
        // low-pass, which is half of its 661 taps less one, and 128 for the block.
        EXPECT_EQ(r.module.outputs[0].latency, 1u + 330u + 128u);
        const std::vector<std::string> log = drainLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "FIR filter combining was not implemented yet!");
    }
}

TEST(ModFilterFIR, FixedRateDesignsAt44100)
{
    // At twice the rate, "fixsr" keeps the kernel of 44100 Hz (every frequency doubles).
    FIRRig r;
    r.index = floatStorage({1});
    r.fixsr = floatStorage({1});
    r.start(false, 88200.0);
    SAudioFilterSpec spec;
    // The numbers are positions in the values array below, so the two have to be kept in step.
    CTreeMap<CString, int32_t> names;
    names.set(CString("length"), 0);
    names.set(CString("freq"), 1);
    names.set(CString("beta"), 2);
    const double values[3] = {0.015, 11025, 18};
    SAudioFilterParams params;
    params.names = &names;
    params.values = values;
    params.count = 3;
    r.lowpass.generate(&spec, &params, nullptr, 44100.0);
    ASSERT_EQ(spec.stages.count(), 1);
    const std::vector<double> h(spec.stages[0]->coeffs1.begin(), spec.stages[0]->coeffs1.end());
    // 0.015 seconds are 661.5 samples at 44100 Hz but 1323 at 88200 Hz, so the tap count shows
    // which rate the design used.
    ASSERT_EQ(h.size(), 661u);
    const std::vector<double> x = randomSignal(2000, 5, 0.1);
    EXPECT_LT(worstDiff(r.run(x), direct(h, x, 128)), 1e-12);
    EXPECT_EQ(r.module.outputs[0].latency, 330u + 128u);
}

TEST(ModFilterFIR, ConstantInputGivesTheTapSumFromTheFirstSample)
{
    for (bool zero : {false, true})
    {
        FIRRig r;
        r.index = floatStorage({1});
        r.start(zero);
        // The block length of 111 divides no power of two, so the calls drift against the filter's
        // own blocks.
        const std::vector<double> y = r.run(std::vector<double>(3000, 0.6), 111);
        const SFIRDesignResult* d = r.module.current;
        ASSERT_NE(d, nullptr);
        for (double v : y)
            ASSERT_NEAR(v, 0.6 * 1.0000000002, 1e-9) << zero;
    }
}

TEST(ModFilterFIR, RedesignOnTheAudioThreadAllocatesNothingAndTakesNoLock)
{
    FIRRig r;
    r.index = floatStorage({1});
    r.start(false);
    const std::vector<double> x = randomSignal(256, 8, 0.0);
    r.run(x);
    // The input is prepared once, before counting, and is used by every block; only the outputs
    // are released.
    double* in = r.rig.buffer(x);
    r.rig.first.buffer = in;
    r.module.blockLength = 256;
    // Used in place of the rig's run, which allocates vectors and an input buffer for each block.
    auto block = [&]
    {
        r.module.process();
        qrvAudioBufferRelease(r.module.outputs[0].buffer);
        r.module.outputs[0].buffer = nullptr;
    };
    block();
    qrvtest::startCountingAudioThreadAllocs();
    uint64_t locks = 0;
    for (int round = 0; round < 3; ++round)
    {
        // Each round sets another frequency, 9000, 10000 and then 11000, so there is a new design
        // to take over every time. Setting the value and waiting stay outside the audio thread
        // scope, since neither is part of what is measured.
        const double f = 9000.0 + 1000 * round;
        r.freq->setDefaults(&f, 1, nullptr);
        {
            CAudioThreadScope audio;
            const uint64_t before = qrvAudioThreadMutexCount();
            r.module.update();
            // These blocks run while the worker may still be designing, so the hand-over can fall
            // in this loop or in the next one.
            for (int i = 0; i < 20; ++i)
                block();
            locks += qrvAudioThreadMutexCount() - before;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!r.module.isDesignReady() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
            CAudioThreadScope audio;
            const uint64_t before = qrvAudioThreadMutexCount();
            // The design is ready by now, so at the latest the first of these blocks takes it
            // over, and nothing may be pending afterwards.
            for (int i = 0; i < 20; ++i)
                block();
            locks += qrvAudioThreadMutexCount() - before;
        }
        EXPECT_FALSE(r.module.isDesignPending());
    }
    qrvtest::stopCountingAudioThreadAllocs();
    EXPECT_EQ(qrvtest::audioThreadAllocs(), 0u);
    EXPECT_EQ(locks, 0u);
}

} // namespace
