/*
 * Turns one audio channel, with a reference channel for the difference meter, into two numbers per
 * report: a smoothed value and a held extreme. CModMeterModule reads the parameters in update,
 * which runs reset and configure; configure sizes the buffers, then calls setup and restart on
 * CMeterStats. After that, process cuts each block at the report boundaries, sends the pieces
 * through the routine setup chose, and at each boundary hands the collector a record filled by
 * getValues. Reporting does not clear the statistics; they restart only through configure. The
 * configured flag gates process, so nothing is measured before the first successful configure.
 */
#include "Audio/Processes/CModMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/CAudioVizData.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

/// One-pole coefficient whose smoothing is down 3 dB at 1 / (1.362 T) Hz.
double onePole(double T, double fs) noexcept
{
    const double c = std::cos(2.0 * M_PI / (1.362 * T * fs));
    // This is the positive root of a * a + 2a(1 - c) - 2(1 - c) = 0, the half-power condition of y
    // += (x - y) * a. For T = 0.15 and fs = 48000 it gives about 0.00064 per sample.
    return c - 1.0 + std::sqrt((2.0 - c) * (2.0 - c) - 1.0);
}

/// Loudness weighting sections: w0 = omega / fs, alpha = sin(w0) sinh(K / (fs sin w0)).
constexpr double kHighPassOmega = 239.61223106957323;
constexpr double kHighPassK = 211.07623108366076;
constexpr double kShelfOmega = 9429.912441572329;
constexpr double kShelfK = 6168.293148788002;
constexpr double kShelfA = 1.2588999027632095;
constexpr double kLoudnessScale = 0.927414538975768;
/// Keeps the difference and compression meters' ratios finite for silent inputs.
constexpr double kDiffFloor = 1e-15;
/// Times below this smooth nothing (coefficient 1).
constexpr double kShortestTime = 0.0001;

void designLoudnessFilter(double* coef, double fs) noexcept
{
    {
        const double w0 = kHighPassOmega / fs;
        const double cw = std::cos(w0);
        const double alpha = std::sin(w0) * std::sinh(kHighPassK / (fs * std::sin(w0)));
        const double a0 = 1.0 + alpha;
        // The three numerator terms add up to zero, so a constant offset in the input does not
        // count towards loudness once the filter has settled.
        coef[0] = (1.0 + cw) / 2.0 / a0;
        coef[1] = -(1.0 + cw) / a0;
        coef[2] = coef[0];
        coef[3] = -(-2.0 * cw) / a0;
        coef[4] = -(1.0 - alpha) / a0;
    }
    {
        const double A = kShelfA;
        const double w0 = kShelfOmega / fs;
        const double cw = std::cos(w0);
        const double alpha = std::sin(w0) * std::sinh(kShelfK / (fs * std::sin(w0)));
        const double root = 2.0 * std::sqrt(A) * alpha;
        const double a0 = (A + 1.0) - (A - 1.0) * cw + root;
        // The shelf has gain 1 at zero frequency and A * A at half the sample rate, here about
        // 1.585 or 4 dB.
        coef[5] = A * ((A + 1.0) + (A - 1.0) * cw + root) / a0;
        coef[6] = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / a0;
        coef[7] = A * ((A + 1.0) + (A - 1.0) * cw - root) / a0;
        coef[8] = -(2.0 * ((A - 1.0) - (A + 1.0) * cw)) / a0;
        coef[9] = -((A + 1.0) - (A - 1.0) * cw - root) / a0;
    }
}

} // namespace

uint32_t qrvMeterReportPeriod(double sampleRate, double rate) noexcept
{
    // The negated comparison also catches NaN, which would pass a plain rate <= 0 test.
    if (!(rate > 0.0) || !std::isfinite(rate)) rate = 30.0;
    const double p = roundHalfAway(sampleRate / rate);
    // NaN ends here too. From 33 upwards the value is kept and made even below: 44100 / 60 = 735
    // becomes 736.
    if (!(p >= 33.0)) return 32;
    // The cap comes before the cast because converting a double beyond the range of uint32_t is
    // undefined.
    if (p > 1e9) return 1000000000u;
    uint32_t period = uint32_t(p);
    if ((period & 1u) != 0) ++period;
    return period;
}

// ---------------------------------------------------------------------------------------------------
// Statistics

void CMeterStats::setup(double* historyBuffer, double* windowBuffer, uint32_t windowLength,
                        double fs) noexcept
{
    // The difference and compression meters work on ratios and hold minima, so they start from 1;
    // a start at 0 would be held as the minimum. The other two hold maxima and start from 0.
    V0 = isDiff != 0 || isCompression != 0 ? 1.0 : 0.0;
    a1 = T1 < kShortestTime ? 1.0 : onePole(T1, fs);
    a2 = T2 < kShortestTime ? 1.0 : onePole(T2, fs);
    // A bias time of 0 would give a NaN coefficient; it follows at once instead.
    a3 = T3 < kShortestTime ? 1.0 : onePole(T3, fs);
    // getValues tests the flags in this same order, since each routine leaves different quantities
    // in sx, o and m. Change both together.
    if (isDiff != 0)
        routine = &CMeterStats::measureDiff;
    else if (isCompression != 0)
        routine = &CMeterStats::measureCompression;
    else if (useEbu128 != 0)
        routine = &CMeterStats::measureLoudness;
    else
        routine = &CMeterStats::measureLevel;
    history = historyBuffer;
    window = windowBuffer;
    W = windowLength;
    if (useEbu128 != 0) designLoudnessFilter(coef, fs);
}

void CMeterStats::restart() noexcept
{
    sx = sy = o = b = h = m = V0;
    sCountdown = S;
    for (uint32_t i = 0; i < H; ++i)
        history[i] = V0;
    held = V0;
    // The start value counts as held for H sub-blocks, so if nothing replaces it, the first scan
    // comes just when the last filled-in entry has been overwritten.
    holdCountdown = H;
    lastIndex = H - 1;
    historyIndex = H - 1;
    if (useEbu128 != 0)
    {
        state[0] = state[1] = state[2] = state[3] = 0.0;
        windowIndex = 0;
        // For the first W samples nothing is subtracted from the sum, so the window buffer needs
        // no clearing.
        fillCountdown = resyncCountdown = W;
        partialSum = 0.0;
    }
}

void CMeterStats::endSubBlock(double v) noexcept
{
    const uint32_t newest = historyIndex;
    history[newest] = v;
    // The index walks downwards, so older entries lie at higher positions, modulo H.
    historyIndex = newest == 0 ? lastIndex : newest - 1;
    if (atLeastAsExtreme(v, held))
    {
        held = v;
        // With H = 4 an extreme is reported for its own sub-block and the three after it. The
        // count goes 3, 2, 1, 0; the scan at 0 still finds the entry at age 3, and the next
        // sub-block overwrites it.
        holdCountdown = H - 1;
    }
    else
    {
        if (holdCountdown > 0) --holdCountdown;
        if (holdCountdown > 0)
        {
            h = held;
            return;
        }
        // The held entry is leaving the window: scan from the newest entry to the oldest, so that
        // the newest of equal extremes wins, and keep it for the sub-blocks it has left.
        uint32_t best = newest;
        uint32_t bestAge = 0;
        for (uint32_t age = 1; age < H; ++age)
        {
            // With H = 4 and newest = 1, ages 1, 2 and 3 are entries 2, 3 and 0.
            const uint32_t i = (newest + age) % H;
            if (isMaxHold() ? history[i] > history[best] : history[i] < history[best])
            {
                best = i;
                bestAge = age;
            }
        }
        held = history[best];
        holdCountdown = H - 1 - bestAge;
    }
    h = held;
}

// Two second-order sections in series, each with two delays in state. The feedback products are
// added because designLoudnessFilter stores those coefficients negated.
double CMeterStats::filter(double x) noexcept
{
    const double w = x + coef[3] * state[0] + coef[4] * state[1];
    const double y = coef[0] * w + coef[1] * state[0] + coef[2] * state[1];
    state[1] = state[0];
    state[0] = w;
    const double w2 = y + coef[8] * state[2] + coef[9] * state[3];
    const double out = coef[5] * w2 + coef[6] * state[2] + coef[7] * state[3];
    state[3] = state[2];
    state[2] = w2;
    return out;
}

// sx is the smoothed power; o follows it upwards at once and falls back at the release rate a2. m
// takes the larger of the raw power and o, so a peak shorter than the smoothing time still shows.
void CMeterStats::measureLevel(const double* x, const double*, uint32_t n) noexcept
{
    // Runs up to the next sub-block end with the state in locals.
    while (n > 0)
    {
        // Stopping at the sub-block end makes the result independent of how the host splits its
        // blocks. S is at least 1, so each run makes progress.
        const uint32_t run = std::min(n, sCountdown);
        double lsx = sx, lo = o, lm = m;
        for (uint32_t i = 0; i < run; ++i)
        {
            const double p = x[i] * x[i];
            lm = std::max(lm, p);
            lsx += (p - lsx) * a1;
            if (lsx > lo)
                lo = lsx;
            else
                lo += (lsx - lo) * a2;
            lm = std::max(lm, lo);
        }
        sx = lsx;
        o = lo;
        m = lm;
        x += run;
        n -= run;
        sCountdown -= run;
        if (sCountdown == 0)
        {
            endSubBlock(m);
            m = o;
            sCountdown = S;
        }
    }
}

// The sliding window takes the place of one-pole smoothing here, with T1 as its length. m holds
// the peak amplitude of the unweighted input, not a power, so getValues takes no root of it.
void CMeterStats::measureLoudness(const double* x, const double*, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        m = std::max(m, std::fabs(x[i]));
        const double k = filter(x[i]);
        const double q = k * k;
        sx += q;
        if (fillCountdown > 0)
            --fillCountdown;
        else
            sx -= window[windowIndex];
        window[windowIndex] = q;
        windowIndex = windowIndex == 0 ? W - 1 : windowIndex - 1;
        // An exact sum every W samples, so the add-subtract rounding cannot accumulate.
        partialSum += q;
        if (--resyncCountdown == 0)
        {
            // partialSum now covers exactly the W entries in the window, so the swap removes
            // rounding error without a jump in the value.
            sx = partialSum;
            partialSum = 0.0;
            resyncCountdown = W;
        }
        // o is the sum over the window, not the mean; getValues divides by W.
        o = sx;
        if (--sCountdown == 0)
        {
            endSubBlock(m);
            m = 0.0;
            sCountdown = S;
        }
    }
}

// The mirror image of measureLevel: o drops with sx at once and recovers at the rate a2, and m
// keeps the minimum. With the bias on, each power is divided by the bias from before that sample,
// and only then does the bias move.
void CMeterStats::measureCompression(const double* x, const double*, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        const double p = x[i] * x[i];
        double r = p;
        if (useBias != 0)
        {
            // The bias decays to 0 in silence; the floor keeps 0 / 0 out of the ratio.
            r = p / std::max(b, kDiffFloor);
            b += (p - b) * a3;
        }
        m = std::min(m, r);
        sx += (r - sx) * a1;
        if (sx >= o)
            o += (sx - o) * a2;
        else
            o = sx;
        m = std::min(m, o);
        if (--sCountdown == 0)
        {
            endSubBlock(m);
            // Starting from 0 as the loudness meter does would pin the minimum at 0.
            m = o;
            sCountdown = S;
        }
    }
}

void CMeterStats::measureDiff(const double* x, const double* y, uint32_t n) noexcept
{
    for (uint32_t i = 0; i < n; ++i)
    {
        sx += (x[i] * x[i] - sx) * a1;
        sy += (y[i] * y[i] - sy) * a1;
        // Without the bias only the two smoothed powers are kept; no sub-blocks end, and getValues
        // forms the ratio itself.
        if (useBias == 0) continue;
        // With the floor on both sides, two silent channels give a ratio of 1 rather than 0 / 0.
        const double r = (sx + kDiffFloor) / (sy + kDiffFloor);
        // The bias moves before the division, so o shows how far the ratio departs from its own
        // slow average; a steady ratio of 4 settles at o = 1.
        b += (r - b) * a3;
        o = r / b;
        m = std::min(m, o);
        if (--sCountdown == 0)
        {
            endSubBlock(m);
            m = o;
            sCountdown = S;
        }
    }
}

void CMeterStats::getValues(double& first, double& second) const noexcept
{
    if (isDiff != 0 && useBias == 0)
    {
        first = std::sqrt((sx + kDiffFloor) / (sy + kDiffFloor)) * gain;
        second = first * peakGain;
    }
    else if (isDiff != 0 || isCompression != 0)
    {
        first = std::sqrt(std::fabs(o)) * gain;
        // h covers the finished sub-blocks and m the running one, so a new extreme shows without
        // waiting for the sub-block to end.
        second = std::sqrt(std::min(m, h)) * gain * peakGain;
    }
    else if (useEbu128 != 0)
    {
        // Adding and subtracting can leave the sum of squares slightly below zero; fabs keeps the
        // root from giving NaN.
        first = gain * kLoudnessScale * std::sqrt(std::fabs(o / double(W)));
        second = std::max(m, h) * gain * peakGain;
    }
    else
    {
        first = std::sqrt(std::fabs(o)) * gain;
        second = std::sqrt(std::max(m, h)) * gain * peakGain;
    }
    if (isInverted != 0)
    {
        // A gain of 0.5 is reported as 2.
        first = 1.0 / first;
        second = 1.0 / second;
    }
}

// ---------------------------------------------------------------------------------------------------
// Module

CModMeterModule::~CModMeterModule()
{
    // The module owns both buffers; stats only borrows the pointers.
    if (historyBuffer != nullptr) qrvAudioBufferRelease(historyBuffer);
    if (windowBuffer != nullptr) qrvAudioBufferRelease(windowBuffer);
}

void CModMeterModule::init()
{
    CAudioProcessDefBase* def = qrvModuleDefinition(this);
    if (owner != nullptr)
    {
        if (owner->context != nullptr)
        {
            env = owner->context->env;
            vizCollector = owner->context->vizCollector;
        }
        // The slot carries the terminal's full name, the one the editor's listeners ask for; the
        // valve and digital meters of a band are two slots.
        slotName = owner->getName();
    }
    const CString fps = def != nullptr ? def->getAttrString("fps") : CString();
    if (!fps.isEmpty())
    {
        const CString text = qrvStringNarrowCopy(fps);
        char* end = nullptr;
        const double v = std::strtod(text.data8(), &end);
        // A text that is no positive number gives 30 reports per second.
        reportRate = end != text.data8() && *end == 0 && v > 0.0 && std::isfinite(v) ? v : 30.0;
        // Set even when the text was unusable, so such a meter stays at 30 and does not follow the
        // environment's rate.
        fixedRate = 1;
    }
    else
    {
        reportRate = environmentRate();
        fixedRate = 0;
    }
    // The lookup needs vizCollector and slotName, so it has to follow the owner block above.
    vizSlot = vizCollector != nullptr ? vizCollector->getSlot(slotName) : nullptr;
    stats.isDiff = def != nullptr && def->getAttrBool("is-diff") ? 1 : 0;
    stats.isCompression = def != nullptr && def->getAttrBool("is-compression") ? 1 : 0;
    stats.isInverted = def != nullptr && def->getAttrBool("is-inverted") ? 1 : 0;
    configured = 0;
}

double CModMeterModule::environmentRate() const noexcept
{
    if (env == nullptr) return 30.0;
    CAudioEnvLock hold(env);
    return env->frameRate;
}

void CModMeterModule::registerParams()
{
    bindSlots(slots, changed, 11);
}

void CModMeterModule::update()
{
    // Slots 2 and 6 are absent because the gains are applied only in getValues; changing them must
    // not restart the statistics.
    static constexpr int kTimingSlots[] = {0, 1, 3, 4, 5, 7, 8, 9, 10};
    bool timing = fullUpdate != 0;
    for (int s : kTimingSlots)
        timing = timing || changed[s] != 0;
    if (timing)
    {
        reference = nullptr;
        if (owner != nullptr && inputCount > 0 && inputs[0] != nullptr && *inputs[0] != nullptr)
        {
            SAudioChannel** result[1] = {nullptr};
            const SAudioChannel* request[1] = {*inputs[0]};
            owner->findInputChannels(result, request, 1, 1);
            reference = result[0];
        }
        if (reference == nullptr) reference = inputs[inputCount >= 2 ? 1 : 0];
        // Set before reset, which returns at once when it is 0; configure clears it again if the
        // history buffer cannot be had.
        configured = 1;
        outputCount = 0;
        reset();
    }
    if (paramChanged(&changed[2])) stats.gain = paramValue(slots[2], 1.0);
    if (paramChanged(&changed[6])) stats.peakGain = paramValue(slots[6], 1.0);
}

void CModMeterModule::reset()
{
    if (configured == 0) return;
    reportPeriod = reportCountdown = qrvMeterReportPeriod(sampleRate, reportRate);
    clock = env != nullptr ? env->streamTime : 0.0;
    configure();
}

void CModMeterModule::configure()
{
    const double fs = sampleRate;
    CMeterStats& st = stats;
    // A sub-block lasts 25 ms: 1200 samples at 48000. A peak time of 1 s then gives H = 40.
    st.S = std::max<uint32_t>(1, uint32_t(roundHalfAway(0.025 * fs)));
    const double peakTime = paramValue(slots[0], 1.0);
    const double hold = roundHalfAway(peakTime * fs / double(st.S));
    // At most an hour of sub-blocks; an absurd peak time must not size the history by itself.
    st.H = !(hold >= 2.0) ? 1u : uint32_t(std::min(hold, 144000.0));
    const bool useTime2 = paramValue(slots[9], 0.0) >= 0.5;
    st.T1 = useTime2 ? paramValue(slots[7], 0.15) : paramValue(slots[1], 0.15);
    st.T2 = useTime2 ? paramValue(slots[8], 0.0) : paramValue(slots[5], 0.0);
    st.T3 = paramValue(slots[3], 1.0);
    st.useBias = paramValue(slots[4], 0.0) >= 0.5 ? 1 : 0;
    st.useEbu128 = paramValue(slots[10], 0.0) >= 0.5 ? 1 : 0;

    uint32_t W = 0;
    if (st.useEbu128 != 0)
    {
        // T1 = 0.4 at 48000 gives 19200 samples; the cap below is four minutes.
        const double w = roundHalfAway(st.T1 * fs);
        // One sample at least: the loudness value divides by the window length.
        W = !(w >= 1.0) ? 1u : uint32_t(std::min(w, 4.0 * fs * 60.0));
        // A buffer is replaced only when it is too small, so shorter settings reuse it.
        if (windowBuffer == nullptr || qrvAudioBufferCapacity(windowBuffer) < W * sizeof(double))
        {
            if (windowBuffer != nullptr) qrvAudioBufferRelease(windowBuffer);
            windowBuffer = qrvAudioBufferAllocSamples(slotTable, W);
        }
        // Without a window the meter still runs, with the routine the remaining flags select.
        if (windowBuffer == nullptr) st.useEbu128 = 0;
    }
    if (historyBuffer == nullptr || qrvAudioBufferCapacity(historyBuffer) < st.H * sizeof(double))
    {
        if (historyBuffer != nullptr) qrvAudioBufferRelease(historyBuffer);
        historyBuffer = qrvAudioBufferAllocSamples(slotTable, st.H);
    }
    if (historyBuffer == nullptr)
    {
        // process then does nothing until a later timing change makes update try again.
        configured = 0;
        return;
    }
    // restart reads V0, the history pointer and W, so setup must come first.
    st.setup(historyBuffer, windowBuffer, st.useEbu128 != 0 ? W : 0, fs);
    st.restart();
}

const double* CModMeterModule::referenceData() const noexcept
{
    return reference != nullptr && *reference != nullptr ? (*reference)->buffer : nullptr;
}

void CModMeterModule::measure()
{
    const double* x = inputData(0);
    // The clock and countdown in process still advance, so reports go on with the last values.
    if (x == nullptr || stretch == 0) return;
    const double* y = referenceData();
    // The difference meter then compares the input with itself, a ratio of 1.
    if (y == nullptr) y = x;
    stats.measure(x + stretchOffset, y + stretchOffset, stretch);
}

CAudioVizDataMeter* CModMeterModule::makeVizData()
{
    auto* record = new (std::nothrow) CAudioVizDataMeter();
    if (record != nullptr) stats.getValues(record->value1, record->value2);
    return record;
}

void CModMeterModule::process()
{
    if (configured == 0 || !(sampleRate > 0.0)) return;
    const double fs = sampleRate;
    uint32_t left = blockLength;
    stretchOffset = 0;
    while (left > 0)
    {
        // With a period of 1600 and blocks of 512, three blocks leave 64 in the countdown. The
        // fourth measures 64 samples, reports, then measures the other 448 and leaves 1152.
        if (reportCountdown > left)
        {
            stretch = left;
            reportCountdown -= left;
            clock += double(left) / fs;
            measure();
            return;
        }
        stretch = reportCountdown;
        clock += double(reportCountdown) / fs;
        measure();
        if (vizSlot != nullptr)
        {
            if (CAudioVizDataMeter* record = makeVizData())
            {
                record->index = channel < 0 ? 0u : uint32_t(channel);
                record->group = group;
                record->element = element;
                // The record is dated to the middle of its period; clock already stands at the
                // end. reportPeriod must still be the period just finished, so the rate is read
                // again only further down.
                record->time = clock - 0.5 * double(reportPeriod) / fs;
                vizCollector->addData(vizSlot, record);
            }
        }
        stretchOffset += stretch;
        left -= stretch;
        if (fixedRate == 0)
        {
            reportRate = environmentRate();
            reportPeriod = qrvMeterReportPeriod(fs, reportRate);
        }
        reportCountdown = reportPeriod;
    }
}

} // namespace qrv
