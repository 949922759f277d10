/*
 * Compares the ring-buffer delay line with a model that keeps the entire input in a flat vector,
 * so that resizing, wrapping and crossfades in the ring can be checked sample by sample. The
 * fixture sends the same random blocks and the same delay changes to both, and the other tests
 * check single rules with hand-worked values. Model and line must get each change before the same
 * sample: a change before the first block applies at once, a later one starts a fade, and one
 * during a fade waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <vector>

#include "Audio/Filters/CDSPModDelay.h"
#include "Audio/Processes/CAudioBufferPool.h"

using namespace qrv;

namespace
{

/// Sample-by-sample model of the delay line over a flat history: the ring must read the same.
struct ReferenceDelay
{
    explicit ReferenceDelay(uint32_t length) : n(length) {}
    uint32_t n;
    double fill = 0.0;
    std::vector<double> x;
    uint32_t delay = 0;
    uint32_t oldDelay = 0;
    bool fading = false;
    uint32_t step = 0;
    // Holds the delay to fade to after the current fade, or -1 if none waits; it is signed and
    // wider than the delay so that -1 cannot clash with one.
    int64_t pending = -1;
    bool started = false;

    // Times before the first sample read the fill value. The time is signed because t - delay goes
    // below 0 until the line has run for a full delay.
    double at(int64_t t) const { return t < 0 ? fill : x[size_t(t)]; }
    void set(uint32_t d)
    {
        // During a fade only the latest request is kept, and asking for the delay already being
        // faded to drops the waiting one. Fading to 10, the requests 20 and 30 leave 30 waiting,
        // and a further 10 leaves nothing.
        if (fading)
        {
            pending = d == delay ? -1 : int64_t(d);
            return;
        }
        if (d == delay) return;
        if (!started)
        {
            delay = d;
            return;
        }
        oldDelay = delay;
        delay = d;
        fading = true;
        step = 0;
    }
    double next(double in)
    {
        started = true;
        const int64_t t = int64_t(x.size());
        // The input is stored before the read, so a delay of 0 returns the sample just passed in.
        x.push_back(in);
        if (!fading) return at(t - delay);
        // The two weights add up to 1 at each step. With n = 50, step 0 is the old delay alone and
        // step 25 is half of each; after step 49 the fade is over and the new delay is read
        // directly.
        const double y = 0.5 * std::cos(std::numbers::pi * step / n);
        const double out = (0.5 + y) * at(t - oldDelay) + (0.5 - y) * at(t - delay);
        if (++step == n)
        {
            // A waiting change starts its own fade on the very next sample, from the delay just
            // reached, with no plain sample between the two fades.
            if (pending >= 0)
            {
                oldDelay = delay;
                delay = uint32_t(pending);
                pending = -1;
                step = 0;
            }
            else
                fading = false;
        }
        return out;
    }
};

// The lines are locals of the test bodies, so they are destroyed before the pool their slot
// belongs to.
struct DelayFixture : ::testing::Test
{
    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    void SetUp() override { slot = qrvAudioBufferPoolGetSlot(&pool, 0); }

    /// Runs input through line and reference in blocks, applying delay changes at sample times.
    void compare(CDSPModDelay& line, ReferenceDelay& ref, const std::map<uint32_t, uint32_t>& changes,
                 uint32_t total, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<uint32_t> blockLength(1, 700);
        std::uniform_real_distribution<double> sample(-1.0, 1.0);
        uint32_t t = 0;
        auto change = changes.begin();
        while (t < total)
        {
            const uint32_t length = std::min(blockLength(rng), total - t);
            // Changes take effect at the first block that starts at or after their time. If 3000,
            // 3020 and 3030 all fall due at one block start, the first begins a fade, the second
            // waits and the third replaces it.
            for (; change != changes.end() && change->first <= t; ++change)
            {
                line.setDelay(change->second, 0.5);
                ref.set(change->second);
            }
            std::vector<double> block(length);
            for (double& s : block)
                s = sample(rng);
            // The expected values have to be worked out first, because the line then processes the
            // block in place and overwrites the input.
            std::vector<double> expected(length);
            for (uint32_t i = 0; i < length; ++i)
                expected[i] = ref.next(block[i]);
            line.process(block.data(), block.data(), length);
            for (uint32_t i = 0; i < length; ++i)
                ASSERT_NEAR(block[i], expected[i], 1e-9)
                    << "sample " << t + i << " delay " << line.getTap().delay;
            t += length;
        }
    }
};

} // namespace

TEST_F(DelayFixture, DelayChangesMidStreamKeepTheHistoryWhereReadsFindIt)
{
    // Small blocks make the ring grow and shrink across many blocks. Each longer delay stays within
    // the history the ring held since its last resize (at least (blocks - 1) * 64 samples).
    CDSPModDelay line;
    line.init(slot, 64, 50, false, 0);
    ReferenceDelay ref(50);
    const std::map<uint32_t, uint32_t> changes = {{0, 10},      {3000, 240}, {3020, 100},
                                                  {3030, 50},   {6000, 250}, {9000, 3},
                                                  {12000, 200}, {15000, 0},  {17000, 64}};
    compare(line, ref, changes, 20000, 1);
    EXPECT_FALSE(line.isCrossfading());
    EXPECT_EQ(line.getTap().delay, 64u);
    // The count is (delay + block + 255) / block rounded down, here 383 / 64 = 5, so the ring has
    // shrunk again after the longer delays.
    EXPECT_EQ(line.getBlockCount(), (64u + 64 + 255) / 64);
}

TEST_F(DelayFixture, ResetStartsAgainFromTheFillValue)
{
    CDSPModDelay line;
    line.init(slot, 128, 40, false, 100);
    ReferenceDelay ref(40);
    // The line starts at delay 100 and the model at 0, but the change at time 0 moves both to 37
    // before they have run, so neither fades.
    compare(line, ref, {{0, 37}, {500, 90}}, 1000, 2);
    line.reset();
    ReferenceDelay fresh(40);
    // The model is given the delay directly. The entry at time 0 then changes nothing in it and
    // makes sure that the line begins at 90 too.
    fresh.delay = 90;
    compare(line, fresh, {{0, 90}, {700, 20}}, 2000, 3);
}

TEST_F(DelayFixture, EdgeCases)
{
    CDSPModDelay line;
    line.init(slot, 512, 100, false, 0);
    EXPECT_EQ(line.getBlockCount(), 1u);
    // Delay 0 gives the input of the same call.
    std::vector<double> in{1, 2, 3, 4};
    std::vector<double> out(4);
    line.process(in.data(), out.data(), 4);
    EXPECT_EQ(out, in);

    // Before the first block after a reset a change applies at once.
    line.reset();
    line.setDelay(584, 0.5);
    EXPECT_FALSE(line.isCrossfading());
    // 584 + 767 = 1351, and divided by 512 this gives 2 blocks.
    EXPECT_EQ(line.getBlockCount(), (584u + 767) / 512);

    // A second change waits, a third replaces it, and setting the current target clears it.
    line.process(in.data(), out.data(), 4);
    line.setDelay(10, 0.5);
    EXPECT_TRUE(line.isCrossfading());
    line.setDelay(20, 0.5);
    line.setDelay(30, 0.5);
    EXPECT_EQ(line.getTap().pendingDelay, 30u);
    line.setDelay(10, 0.5);
    EXPECT_EQ(line.getTap().pendingDelay, SDSPDelayTap::kNoPending);
    std::vector<double> silence(100, 0.0);
    // 100 samples are exactly one fade length. Had a change still been waiting, a second fade
    // would have begun and the next check would fail.
    line.process(silence.data(), silence.data(), 100);
    EXPECT_FALSE(line.isCrossfading());
    EXPECT_EQ(line.getTap().delay, 10u);
}

TEST_F(DelayFixture, PrimeFillsWithTheFirstSample)
{
    for (bool prime : {false, true})
    {
        CDSPModDelay line;
        line.init(slot, 64, 10, prime, 0);
        line.setDelay(100, 0.5);
        std::vector<double> none;
        // A call with no samples must not use up the priming, which still has to take its value
        // from the 0.75 that comes next.
        line.process(none.data(), none.data(), 0);
        std::vector<double> block(150, 0.25);
        block[0] = 0.75;
        line.process(block.data(), block.data(), 150);
        EXPECT_EQ(block[0], prime ? 0.75 : 0.0);
        // With delay 100, output 99 reads time -1 and gets the fill value, output 100 reads the
        // first sample and output 101 the second. The first sample differs from the rest so that
        // these cases can be told apart.
        EXPECT_EQ(block[99], prime ? 0.75 : 0.0);
        EXPECT_EQ(block[100], 0.75);
        EXPECT_EQ(block[101], 0.25);
        // Reset primes again from the next block.
        line.reset();
        std::vector<double> next(10, -0.5);
        line.process(next.data(), next.data(), 10);
        EXPECT_EQ(next[9], prime ? -0.5 : 0.0);
    }
}

TEST_F(DelayFixture, HelpersMixAndAccumulate)
{
    CDSPModDelay line;
    const double a[3] = {1, 2, 3};
    double b[3] = {4, 5, 6};
    double out[3];
    line.mixScaled(a, b, out, 3, 0.5);
    // The scale applies to the second input alone: 3 + 0.5 * 6 = 6, whereas scaling the sum would
    // give 4.5.
    EXPECT_EQ(out[2], 6.0);
    line.accumulate(a, b, 3);
    // The sum goes into the second array, 1 + 4 = 5. Both helpers work here on a line that was
    // never initialised.
    EXPECT_EQ(b[0], 5.0);
}
