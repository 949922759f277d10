#pragma once
// The meter family ("audio:modMeter"): measures one channel (and a reference for the difference
// meter) and hands two values per report period to the instance's visualisation collector.
#include <cstdint>

#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioEnv;
class CAudioVizCollector;
class CAudioVizDataMeter;
struct SVizSlot;

/// Samples per report for a rate: fs / rate rounded half away from zero, made even, at least 32.
/// A rate that is not a positive number counts as 30.
uint32_t qrvMeterReportPeriod(double sampleRate, double rate) noexcept;

/// The statistics of one meter: smoothed powers, the peak hold over the last H sub-blocks of S
/// samples, the loudness weighting filter and its sliding mean-square window. Plain state of the
/// module; audio thread only.
struct CMeterStats
{
    using Routine = void (CMeterStats::*)(const double* x, const double* y, uint32_t n) noexcept;

    /// Chooses the routine and the start value and derives the coefficients; history holds H and
    /// window W doubles.
    void setup(double* historyBuffer, double* windowBuffer, uint32_t windowLength, double fs) noexcept;
    /// Restarts every state at the start value (the history filled with it).
    void restart() noexcept;
    /// Ends a sub-block whose extreme is v: the history and the held extreme move on.
    void endSubBlock(double v) noexcept;
    /// The two reported values.
    void getValues(double& first, double& second) const noexcept;
    /// Runs the chosen routine over n samples of x and of the reference y.
    void measure(const double* x, const double* y, uint32_t n) noexcept { (this->*routine)(x, y, n); }

    void measureLevel(const double* x, const double* y, uint32_t n) noexcept;
    void measureLoudness(const double* x, const double* y, uint32_t n) noexcept;
    void measureCompression(const double* x, const double* y, uint32_t n) noexcept;
    void measureDiff(const double* x, const double* y, uint32_t n) noexcept;
    /// One sample through the loudness weighting filter.
    double filter(double x) noexcept;

    uint8_t isDiff = 0;
    uint8_t isCompression = 0;
    uint8_t isInverted = 0;
    double gain = 1.0;
    double peakGain = 1.0;
    uint32_t H = 1;
    uint32_t S = 1;
    double T1 = 0.15;
    double T2 = 0.0;
    double T3 = 1.0;
    uint8_t useBias = 0;
    uint8_t useEbu128 = 0;
    Routine routine = &CMeterStats::measureLevel;
    double V0 = 0.0;
    double a1 = 1.0;
    double a2 = 1.0;
    double a3 = 1.0;
    double sx = 0.0;
    double sy = 0.0;
    double o = 0.0;
    double b = 0.0;
    double h = 0.0;
    double m = 0.0;
    uint32_t sCountdown = 1;
    double* history = nullptr;
    double held = 0.0;
    uint32_t holdCountdown = 0;
    uint32_t historyIndex = 0;
    uint32_t lastIndex = 0;
    /// b0, b1, b2, a1, a2 of the high-pass, then of the high shelf (feedback terms negated).
    double coef[10] = {};
    double state[4] = {};
    double* window = nullptr;
    uint32_t W = 0;
    uint32_t windowIndex = 0;
    uint32_t fillCountdown = 0;
    uint32_t resyncCountdown = 0;
    double partialSum = 0.0;

private:
    bool atLeastAsExtreme(double v, double than) const noexcept
    {
        return isMaxHold() ? v >= than : v <= than;
    }
    bool isMaxHold() const noexcept { return isDiff == 0 && isCompression == 0; }
};

/// Base of the measuring modules: report timing, the viz slot and the measuring hooks.
class CModStatsModule : public CAudioModule
{
public:
    /// Prepares the statistics for the current parameters and rate.
    virtual void configure() = 0;
    /// Measures `stretch` samples from `stretchOffset`.
    virtual void measure() = 0;
    /// A new record with the statistics' values (null when out of memory).
    virtual CAudioVizDataMeter* makeVizData() = 0;

    double reportRate = 30.0;
    uint8_t fixedRate = 0;
    uint32_t stretch = 0;
    uint32_t stretchOffset = 0;
    SVizSlot* vizSlot = nullptr;
    double clock = 0.0;
    uint8_t configured = 0;
    uint32_t reportPeriod = 32;
    uint32_t reportCountdown = 32;
};

/// Slots: 0 "peak-time", 1 "rms-time", 2 "gain", 3 "bias-time", 4 "use-bias", 5 "release",
/// 6 "peak-gain", 7 "rms-time2", 8 "release2", 9 "use-time2", 10 "use-ebu128". A sink: no outputs.
/// The environment and collector come from the terminal's context; a module made outside a graph
/// has them (and slotName) set by its maker before init.
class CModMeterModule : public CModStatsModule
{
public:
    ~CModMeterModule() override;

    void init() override;
    void reset() override;
    void update() override;
    void process() override;
    void registerParams() override;
    void configure() override;
    void measure() override;
    CAudioVizDataMeter* makeVizData() override;

    CAudioEnv* env = nullptr;
    CAudioVizCollector* vizCollector = nullptr;
    CString slotName;
    CAudioParamStorage* slots[11] = {};
    uint8_t changed[11] = {};
    SAudioChannel** reference = nullptr;
    CMeterStats stats;
    double* historyBuffer = nullptr;
    double* windowBuffer = nullptr;

private:
    double environmentRate() const noexcept;
    const double* referenceData() const noexcept;
};

class CModMeter : public CAudioProcessTerminal<CModMeterModule>
{
};

/// "audio:modMeter"
class CModMeterDef : public CAudioModuleDef<CModMeter>
{
};

} // namespace qrv
