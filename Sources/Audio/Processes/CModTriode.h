#pragma once
// The valve stage: one triode amplifier with a three-halves-power plate current and three one-pole
// networks, resting at an operating point fitted by a simplex search, its level set by the test-tone
// make-up gain.
#include <cstdint>

#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Audio/Processes/CCostOptimizer.h"

namespace qrv
{

/// Slots 0..13: power, gbias, ggain, outgain, outinv, enable1, freq1, gain1, enable2, freq2, gain2,
/// enable3, freq3, gain3. update designs, fits and measures (expensive, allocation-free); process only
/// runs the model.
class CModTriodeModule : public CAudioModule, public CCostOptimizer<CModTriodeModule, 3>
{
public:
    static constexpr int32_t kSlotCount = 14;
    /// Bisection steps for a1 and a2 and costs for the simplex: far beyond what the graph's ranges
    /// need, they only stop a search that cannot end.
    static constexpr int32_t kMaxBisection = 200;
    static constexpr int32_t kMaxCosts = 100000;

    void reset() override;
    void update() override;
    void process() override;
    /// Both channels in the two lanes of one SSE2 pass.
    bool processPair(CAudioModule& other) override;
    bool hasPairForm() const noexcept override { return true; }
    void registerParams() override;

    /// Settings from the slots (fallbacks where none).
    void readSettings() noexcept;
    /// a1, a2, a3, kP and kB for the rate fs.
    void designFilters(double fs) noexcept;
    /// The coefficient of one corner: 1.001 / 0.999 amplitude bracket of e^-0.05 at f.
    static double bisectCorner(double f, double fs) noexcept;
    /// Squared distance of one zero-input step from c, plus the pull away from negative states.
    double cost(const double (&c)[3]) noexcept;
    /// One model step from (s1, s2, s3); returns s2 - s3 (the output before O).
    double step(double x) noexcept;
    /// The make-up gain stage: restart puts the state at the operating point.
    void restart() noexcept;
    /// The model over n samples of a (and of b in lane 1 when b is not null), writing O (s2 - s3).
    static void run(CModTriodeModule* a, const double* inA, double* outA, CModTriodeModule* b,
                    const double* inB, double* outB, uint32_t n) noexcept;

    CAudioParamStorage* slots[kSlotCount] = {};
    uint8_t changed[kSlotCount] = {};
    double P = 200.0, B = 7.0, G = 1.0, O = 1.0;
    uint8_t invert = 0, enable1 = 0, enable2 = 0, enable3 = 0;
    double f1 = 1000.0, g1 = 1.0, f2 = 22000.0, g2 = 1.0, f3 = 5.1, g3 = 1.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double o1 = 0.0, o2 = 0.0, o3 = 0.0;
    double a1 = 0.9999999, a2 = 0.9999999, a3 = 0.9999999;
    double kP = 0.0, kB = 0.0;
};

class CModTriode : public CAudioProcessTerminal<CModTriodeModule>
{
};
/// "audio:modTriode"
class CModTriodeDef : public CAudioModuleDef<CModTriode>
{
};

} // namespace qrv
