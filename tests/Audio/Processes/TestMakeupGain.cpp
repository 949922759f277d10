/*
 * Checks the measured makeup gain against a second computation of the same procedure, with sums in
 * long double. A stage is anything with restart and step; the stage used here wraps a function and
 * counts its calls, which shows how many tones were played and how long they were. The last test
 * is separate and puts the one-pole coefficient into its own transfer function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Audio/Processes/CMakeupGain.h"

namespace
{

using namespace qrv;

struct FnStage
{
    std::function<double(double)> f;
    int restarts = 0;
    int steps = 0;
    void restart() { ++restarts; }
    double step(double x)
    {
        ++steps;
        return f(x);
    }
};

// The procedure with sums in long double; the tones come from the oscillator the procedure names
// (its samples near a zero crossing decide which half they count in).
long double referenceGain(double fs, const std::function<long double(long double)>& f)
{
    const double w[2] = {2.0 * M_PI * 500.0 / fs, 2.0 * M_PI * 2000.0 / fs};
    // Each length is one period of its tone, rounded to whole samples: at 44100 Hz, 88.2 becomes
    // 88 for 500 Hz and 22.05 becomes 22 for 2000 Hz.
    const int n[2] = {int(std::floor(fs * 0.002 + 0.5)), int(std::floor(fs * 0.0005 + 0.5))};
    long double total = 0.0L;
    for (int t = 0; t < 2; ++t)
    {
        long double sum[2] = {}, count[2] = {};
        // The seeds are sin(-w) and sin(0), from which 2 cos(w) sin(iw) - sin((i-1)w) gives the
        // next sine sample without calling sin again.
        double previous = -std::sin(w[t]), current = 0.0;
        for (int i = 0; i < n[t]; ++i)
        {
            const long double y = f(current);
            const double next = 2.0 * std::cos(w[t]) * current - previous;
            previous = current;
            current = next;
            const int side = y >= 0.0L ? 0 : 1;
            sum[side] += y * y;
            count[side] += 1;
        }
        // A half that received no sample adds no term, which also avoids dividing by zero. For a
        // linear stage all four terms are near 0.7071, so the total is near 2.8284 and the gain
        // near 1.
        for (int s = 0; s < 2; ++s)
            if (count[s] > 0) total += sqrtl(sum[s] / count[s]);
    }
    return 2.8284L / total;
}

TEST(MakeupGain, StagesAgainstTheFormula)
{
    struct Case
    {
        const char* name;
        double rate;
        std::function<long double(long double)> f;
        double expect; // 0: only against the reference
    };
    const Case cases[] = {
        {"linear 44.1k", 44100.0, [](long double x) { return x; }, 0.99722},
        {"linear 48k", 48000.0, [](long double x) { return x; }, 0.99868},
        {"half gain", 44100.0, [](long double x) { return 0.5L * x; }, 2 * 0.99722},
        {"rectifier", 48000.0, [](long double x) { return fabsl(x); }, 0.0},
        {"soft clip", 96000.0, [](long double x) { return tanhl(3.0L * x); }, 0.0},
    };
    for (const Case& c : cases)
    {
        FnStage stage{[&](double x) { return double(c.f(x)); }};
        const double g = qrvMeasureMakeupGain(c.rate, stage);
        EXPECT_NEAR(g, double(referenceGain(c.rate, c.f)), 1e-12) << c.name;
        if (c.expect != 0.0)
        {
            EXPECT_NEAR(g, c.expect, 1e-5) << c.name;
        }
        // One restart for each tone, so that state left by the first cannot leak into the second.
        EXPECT_EQ(stage.restarts, 2) << c.name;
    }
}

TEST(MakeupGain, ToneLengthsAndTheOneSidedCase)
{
    for (auto [rate, steps] : {std::pair{44100.0, 88 + 22}, std::pair{48000.0, 96 + 24}})
    {
        FnStage stage{[](double x) { return x; }};
        qrvMeasureMakeupGain(rate, stage);
        EXPECT_EQ(stage.steps, steps);
    }
    // Only non-negative outputs: two terms, both the RMS of a full tone's rectified values.
    FnStage rect{[](double x) { return std::fabs(x); }};
    const double g = qrvMeasureMakeupGain(44100.0, rect);
    SMakeupTally two;
    two.count[0] = 88;
    two.count[2] = 22;
    for (int i = 0; i < 88; ++i)
        two.sum[0] += std::pow(std::sin(2 * M_PI * 500 / 44100 * i), 2);
    for (int i = 0; i < 22; ++i)
        two.sum[2] += std::pow(std::sin(2 * M_PI * 2000 / 44100 * i), 2);
    // Both terms are near 0.7071, so leaving out the two empty halves makes the gain about 2
    // instead of 1.
    EXPECT_NEAR(g, 2.8284 / (std::sqrt(two.sum[0] / 88) + std::sqrt(two.sum[2] / 22)), 1e-12);
}

TEST(MakeupGain, SilentOrBrokenStagesGetUnity)
{
    // Silence makes the sum of the RMS terms 0, and NaN or infinity makes it unusable, so a plain
    // division would not give a finite gain. A rate of 0 gets the same answer, its tones being
    // zero samples long.
    for (double out : {0.0, double(NAN), double(INFINITY)})
    {
        FnStage stage{[out](double) { return out; }};
        EXPECT_EQ(qrvMeasureMakeupGain(44100.0, stage), 1.0) << out;
    }
    FnStage stage{[](double x) { return x; }};
    EXPECT_EQ(qrvMeasureMakeupGain(0.0, stage), 1.0) << "no tone at all";
}

TEST(OnePoleCoef, IsThreeDecibelsDownAtItsCorner)
{
    for (auto [f, fs] : {std::pair{5.1, 44100.0}, {100.0, 48000.0}, {1000.0, 44100.0}, {15000.0, 96000.0}})
    {
        // The coefficient belongs to y += c * (x - y). Half power at the corner means a squared
        // magnitude of 0.5, computed here from the real and imaginary parts of the denominator.
        const long double c = qrvOnePoleCoef(f, fs);
        const long double w = 2.0L * 3.14159265358979323846L * f / fs;
        // |c / (1 - (1 - c) e^-jw)|^2
        const long double re = 1.0L - (1.0L - c) * cosl(w);
        const long double im = (1.0L - c) * sinl(w);
        EXPECT_NEAR(double(c * c / (re * re + im * im)), 0.5, 1e-12) << f << " " << fs;
    }
}

} // namespace
