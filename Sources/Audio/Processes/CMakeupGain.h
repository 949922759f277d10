#pragma once
// Helpers of the saturation stages: the one-pole coefficient and the test-tone make-up gain.
#include <cmath>
#include <cstdint>

namespace qrv
{

/// Coefficient c of y <- y + c (x - y) whose response is 3 dB down at f (Hz) for the rate fs.
double qrvOnePoleCoef(double f, double fs) noexcept;

/// Sums of one test-tone measurement; exposed for the tests.
struct SMakeupTally
{
    double sum[4] = {};
    int32_t count[4] = {};
};

/// Gain from a total of half-wave RMS values; 1.0 when the total is 0 or not finite (an infinite
/// gain would blow the stage up).
double qrvMakeupFromTally(const SMakeupTally& tally) noexcept;

/// The make-up gain of a stage: two unit sine tones (500 Hz for one period, then 2000 Hz), the stage
/// restarted before each; the half-wave RMS values of both are brought back to a sine's.
/// TStage offers restart() and double step(double) (its step without the gain being measured).
/// No allocation; the stage's state is left where the last tone left it.
template <class TStage> double qrvMeasureMakeupGain(double sampleRate, TStage& stage) noexcept
{
    const double w[2] = {(1.0 / sampleRate) * 3141.592653589793, (1.0 / sampleRate) * 12566.370614359172};
    const int32_t n[2] = {int32_t(std::floor(sampleRate * 0.002 + 0.5)),
                          int32_t(std::floor(sampleRate * 0.0005 + 0.5))};
    SMakeupTally tally;
    for (int t = 0; t < 2; ++t)
    {
        stage.restart();
        double previous = -std::sin(w[t]);
        double current = 0.0;
        const double k = 2.0 * std::cos(w[t]);
        for (int32_t i = 0; i < n[t]; ++i)
        {
            const double y = stage.step(current);
            const int side = y >= 0.0 ? 0 : 1;
            tally.sum[2 * t + side] += y * y;
            ++tally.count[2 * t + side];
            const double next = k * current - previous;
            previous = current;
            current = next;
        }
    }
    return qrvMakeupFromTally(tally);
}

} // namespace qrv
