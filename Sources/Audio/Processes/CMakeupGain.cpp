/*
 * Turns a corner frequency into a one-pole coefficient and half-wave RMS sums into a gain.
 */
#include "Audio/Processes/CMakeupGain.h"

namespace qrv
{

double qrvOnePoleCoef(double f, double fs) noexcept
{
    const double k = std::cos(2.0 * M_PI * f / fs);
    return (k - 1.0) + std::sqrt((2.0 - k) * (2.0 - k) - 1.0);
}

double qrvMakeupFromTally(const SMakeupTally& tally) noexcept
{
    double total = 0.0;
    for (int i = 0; i < 4; ++i)
        if (tally.count[i] > 0) total += std::sqrt(tally.sum[i] / double(tally.count[i]));
    if (!(total > 0.0) || !std::isfinite(total)) return 1.0;
    // Four half-waves of a unit sine, 0.7071 each, total 2.8284 and give 1.
    return 2.8284 / total;
}

} // namespace qrv
