// The meter module: report timing, the statistics against brute-force references written from their
// definitions, the loudness weighting filter against its analytic response, and real-time rules.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <deque>
#include <random>
#include <vector>

#include "Audio/CAudioThreadMark.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CModMeter.h"
#include "ModuleTestSupport.h"
#include "Platform/PlatFloatMode.h"
#include "tests/Audio/AllocCounting.h"
#include "tests/Audio/CollectorTestSupport.h"
#include "tests/Audio/ParamTreeSupport.h"
#include "tests/Audio/VizTestSupport.h"
#include "tests/Audio/Subnormal.h"

namespace qrvtest
{
namespace
{

// The period is the rate divided by the reports per second, at least 32 and even: 44100 / 20 =
// 2205 becomes 2206, and 44100 / 2000 = 22.05 becomes 32. A report rate of zero, below zero or NaN
// counts as 30, hence 1470 at 44100 Hz.
TEST(MeterPeriod, RateToSamplesPerReport)
{
    struct Case
    {
        double fs, rate;
        uint32_t period;
    };
    const Case cases[] = {
        {48000, 6, 8000},  {44100, 30, 1470}, {44100, 2000, 32},
        {44100, 20, 2206}, {48000, 1500, 32}, {48000, 1454.5, 34},
        {44100, 0, 1470},  {44100, -5, 1470}, {44100, std::nan(""), 1470},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qrvMeterReportPeriod(c.fs, c.rate), c.period) << c.fs << " / " << c.rate;
}

/// A meter module with its storages, bound to a recording collector (a real viz collector whose
/// slot has one listener).
class MeterTest : public CollectorTest
{
protected:
    // The collector gets both of its references as attributes before init() runs. Errors from
    // setting them are freed unchecked; only a failing addChild() or init() stops the test.
    void SetUp() override
    {
        paramTree();
        CollectorTest::SetUp();
        CObject* made = nullptr;
        ASSERT_EQ(root->addChild(CString("audio:viz-collector"), CString("viz-collector"), &made), nullptr);
        qrvFreeError(made->setAttributeText(CString("env"), CString("^audio-env"), true));
        qrvFreeError(made->setAttributeText(CString("param-collector"), CString("^param-collector"), true));
        CError* e = made->init();
        ASSERT_EQ(e, nullptr) << message(e);
        viz = static_cast<CAudioVizCollector*>(made);
    }

    /// Values of slots 0..10 (NaN: no storage, the fallback applies).
    void makeMeter(std::vector<double> in, double fs, std::vector<double> slotValues, bool diff = false)
    {
        meter = std::make_unique<CModMeterModule>();
        rig.attach(*meter, in, fs);
        meter->env = env;
        meter->vizCollector = viz;
        meter->slotName = CString("modMeter");
        meter->stats.isDiff = diff ? 1 : 0;
        // A short list is padded with NaN, so slots the caller left out get no storage and the
        // meter uses its fallback for them.
        slotValues.resize(11, std::nan(""));
        for (int i = 0; i < 11; ++i)
            if (!std::isnan(slotValues[size_t(i)]))
            {
                // The meter holds raw pointers to these storages. The vector owns them through
                // unique_ptr, so they stay put when it grows, and storages of earlier meters
                // remain until the fixture ends.
                storages.push_back(floatStorage({slotValues[size_t(i)]}));
                meter->slots[i] = storages.back().get();
            }
        meter->init();
        // Set again after init(), so the full update below sees the requested mode whatever init()
        // left in stats.
        meter->stats.isDiff = diff ? 1 : 0;
        SVizSlot* slot = viz->getSlot(CString("modMeter"));
        // Each meter made in a test uses the same slot name, so the listener is added only for the
        // first one and the count stays at one.
        if (slot->listenCount == 0)
        {
            viz->addSlotListener(slot);
            viz->runPendingUpdate();
        }
        CModuleRig::fullUpdate(*meter);
    }

    /// Processes `in` in blocks of `block` samples (input 0 and the reference both carry it unless a
    /// reference is given).
    void run(const std::vector<double>& in, uint32_t block, const std::vector<double>* ref = nullptr)
    {
        ASSERT_LE(block * sizeof(double), qrvAudioBufferCapacity(rig.first.buffer));
        for (size_t at = 0; at < in.size(); at += block)
        {
            const size_t n = std::min<size_t>(block, in.size() - at);
            std::copy(in.begin() + long(at), in.begin() + long(at + n), rig.first.buffer);
            if (ref != nullptr)
                std::copy(ref->begin() + long(at), ref->begin() + long(at + n), rig.second.buffer);
            // The last block may be shorter than the others, so the module is told the real length
            // each time; 5000 samples in blocks of 512 end with one of 392.
            meter->blockLength = uint32_t(n);
            meter->process();
        }
    }

    struct Report
    {
        double time, first, second;
        uint32_t group;
    };
    // Has the collector write its pending data to a byte stream, parses that, and picks the fields
    // out of each record by fixed offset. The doubles start at bytes such as 20, which is not a
    // multiple of 8, so they are copied with memcpy and not read through a pointer.
    std::vector<Report> reports()
    {
        std::vector<Report> out;
        const Bytes bytes = record([this](COutputStream& s) { return viz->writeVizData(s, 30.0); });
        for (const VizBlock& b : readVizBody(bytes).blocks)
            for (const Bytes& r : b.records)
            {
                Report rep{};
                std::memcpy(&rep.group, r.data() + 8 + 4, 4);
                std::memcpy(&rep.time, r.data() + 8 + 12, 8);
                std::memcpy(&rep.first, r.data() + 8 + 24, 8);
                std::memcpy(&rep.second, r.data() + 8 + 32, 8);
                out.push_back(rep);
            }
        return out;
    }

    CAudioVizCollector* viz = nullptr;
    CModuleRig rig;
    std::unique_ptr<CModMeterModule> meter;
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
};

TEST_F(MeterTest, ReportsAreTimedAcrossBlocksAndFollowTheEnvironmentRate)
{
    // Set before the meter is made, because its clock has to start from the stream time: the
    // report times below all count from 2.0.
    env->streamTime = 2.0;
    env->frameRate = 30.0;
    makeMeter(std::vector<double>(512, 0.5), 44100, {});
    EXPECT_EQ(meter->reportPeriod, 1470u);
    run(std::vector<double>(512 * 6, 0.5), 512); // 3072 samples: reports at 1470 and 2940
    env->frameRate = 60.0;                       // the next period after the following report
    run(std::vector<double>(512 * 6, 0.5), 512); // reports at 4410, then 735 later: 5145, 5880
    const std::vector<Report> r = reports();
    const double fs = 44100;
    // Pairs of the sample at which a report ends and the length it covers. The period running at
    // the rate change still finishes with 1470 samples at 4410; after that 44100 / 60 = 735 is
    // made even, so reports end at 5146 and 5882. The next would end at 6618, past the 6144
    // samples fed.
    const std::vector<std::pair<double, double>> expected = {
        {1470, 1470}, {2940, 1470}, {4410, 1470}, {5146, 736}, {5882, 736}};
    ASSERT_EQ(r.size(), expected.size());
    // A report is stamped with the middle of its period, not the end: the first gives 2.0 + 1470 /
    // 44100 - 735 / 44100, about 2.01667.
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_NEAR(r[i].time, 2.0 + expected[i].first / fs - 0.5 * expected[i].second / fs, 1e-12) << i;
    EXPECT_NEAR(meter->clock, 2.0 + 6144.0 / fs, 1e-12);
}

// At 48000 Hz a peak time of 1.0 s is 48000 samples, or 40 sub-blocks of 1200. With 0.01 s it is
// 480 samples, less than one sub-block, and the hold length is still 1.
TEST_F(MeterTest, SubBlocksAndHoldLengthFollowThePeakTime)
{
    makeMeter(std::vector<double>(64, 0.0), 48000, {1.0});
    EXPECT_EQ(meter->stats.S, 1200u);
    EXPECT_EQ(meter->stats.H, 40u);
    makeMeter(std::vector<double>(64, 0.0), 48000, {0.01});
    EXPECT_EQ(meter->stats.H, 1u);
}

/// The held extreme against the extreme of the last H sub-block values (the history starts at V0).
TEST(MeterStats, PeakHoldEqualsTheBruteForceExtremeOfTheWindow)
{
    std::mt19937 random(7);
    for (bool maxHold : {true, false})
        for (uint32_t H : {1u, 2u, 3u, 7u, 40u})
        {
            CMeterStats st;
            st.isCompression = maxHold ? 0 : 1;
            st.H = H;
            st.S = 1;
            std::vector<double> history(H);
            // The history belongs to the test and must have room for H values; no loudness window
            // is passed. Sub-block values go straight into endSubBlock(), so no samples are
            // needed.
            st.setup(history.data(), nullptr, 0, 48000);
            st.restart();
            // V0 is read after setup() and restart(), and the reference window starts full of it,
            // so the first H - 1 steps also compare against the start value.
            std::deque<double> window(H, st.V0);
            for (int i = 0; i < 3000; ++i)
            {
                // Few distinct values, long falling runs and repeats make ties and expiries common.
                const double v = i % 97 < 40 ? double(random() % 5) : 10.0 - double(i % 97 - 40) * 0.1;
                st.endSubBlock(v);
                window.pop_front();
                window.push_back(v);
                const double expected = maxHold ? *std::max_element(window.begin(), window.end())
                                                : *std::min_element(window.begin(), window.end());
                // Exact equality holds because the held value is one of the values put in, not the
                // result of arithmetic. The falling stretch lasts 57 steps, longer than the
                // largest H of 40, so an old maximum must expire while no new one arrives.
                ASSERT_EQ(st.h, expected) << "H " << H << " step " << i;
            }
        }
}

/// Loudness weighting from the formulas, in long double.
struct ReferenceLoudness
{
    // Two second-order sections, each stored as b0, b1, b2, a1, a2 already divided by a0.
    // magnitude() and filter() both rely on this order and on a1 and a2 keeping the sign they have
    // in the denominator.
    long double c[2][5];

    explicit ReferenceLoudness(long double fs)
    {
        {
            // High-pass section: its numerator is (1 + cw) / 2 times 1, -2, 1, which sums to zero,
            // so a constant input is blocked. sin(w0) is a divisor, so w0 must lie strictly
            // between 0 and pi.
            const long double w0 = 239.61223106957323L / fs;
            const long double alpha = std::sin(w0) * std::sinh(211.07623108366076L / (fs * std::sin(w0)));
            const long double cw = std::cos(w0);
            const long double a0 = 1 + alpha;
            const long double row[5] = {(1 + cw) / 2 / a0, -(1 + cw) / a0, (1 + cw) / 2 / a0, -2 * cw / a0,
                                        (1 - alpha) / a0};
            std::copy(row, row + 5, c[0]);
        }
        {
            // High-shelf section: the gain is 1 at 0 Hz and A squared at half the rate. A squared
            // is about 1.585, or 4 dB.
            const long double A = 1.2588999027632095L;
            const long double w0 = 9429.912441572329L / fs;
            const long double alpha = std::sin(w0) * std::sinh(6168.293148788002L / (fs * std::sin(w0)));
            const long double cw = std::cos(w0);
            const long double r = 2 * std::sqrt(A) * alpha;
            const long double a0 = (A + 1) - (A - 1) * cw + r;
            const long double row[5] = {A * ((A + 1) + (A - 1) * cw + r) / a0,
                                        -2 * A * ((A - 1) + (A + 1) * cw) / a0,
                                        A * ((A + 1) + (A - 1) * cw - r) / a0,
                                        2 * ((A - 1) - (A + 1) * cw) / a0, ((A + 1) - (A - 1) * cw - r) / a0};
            std::copy(row, row + 5, c[1]);
        }
    }

    /// Magnitude of both sections at f.
    long double magnitude(long double f, long double fs) const
    {
        // Evaluates the sections on the unit circle at z = e^(jw). Their magnitudes multiply, so
        // the phase can be ignored.
        const std::complex<long double> z1 = std::polar(1.0L, -2.0L * M_PIl * f / fs);
        const std::complex<long double> z2 = z1 * z1;
        long double mag = 1;
        for (const auto& s : c)
            mag *= std::abs((s[0] + s[1] * z1 + s[2] * z2) / (1.0L + s[3] * z1 + s[4] * z2));
        return mag;
    }

    std::vector<long double> filter(const std::vector<double>& x) const
    {
        std::vector<long double> y(x.begin(), x.end());
        for (const auto& s : c)
        {
            // Each section runs over the whole signal in place before the next one starts, with
            // its own zeroed state. For linear sections in series this equals passing every sample
            // through both in turn.
            long double w1 = 0, w2 = 0;
            for (long double& v : y)
            {
                const long double w = v - s[3] * w1 - s[4] * w2;
                v = s[0] * w + s[1] * w1 + s[2] * w2;
                w2 = w1;
                w1 = w;
            }
        }
        return y;
    }
};

TEST_F(MeterTest, LoudnessWeightingMatchesItsAnalyticMagnitude)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        // The 1.0 in slot 10 turns on the loudness weighting.
        makeMeter(std::vector<double>(16, 0.0), fs, {1.0, 0.4, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, 1.0});
        // The response must have died away before the sum is cut off. The slowest case is the
        // high-pass at 96000 Hz, whose poles shrink by about 0.25 % per sample, so after 65536
        // samples nothing measurable is left.
        const int n = 1 << 16;
        std::vector<double> impulse(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            impulse[size_t(i)] = meter->stats.filter(i == 0 ? 1.0 : 0.0);
        const ReferenceLoudness reference(fs);
        for (double f : {20.0, 38.0, 100.0, 1000.0, 1500.0, 4000.0, 10000.0, 0.4 * fs})
        {
            // One term of a Fourier sum over the impulse response, taken directly at f, so the
            // frequency need not fall on a transform bin.
            std::complex<long double> sum = 0;
            for (int i = 0; i < n; ++i)
                sum += (long double)impulse[size_t(i)] * std::polar(1.0L, -2.0L * M_PIl * f * i / fs);
            const double measured = 20 * std::log10(double(std::abs(sum)));
            const double analytic = 20 * std::log10(double(reference.magnitude(f, fs)));
            EXPECT_NEAR(measured, analytic, 1e-6) << fs << " Hz rate, " << f << " Hz";
        }
        // Checks the reference itself and not the meter: at 10 kHz the high-pass is close to 1 and
        // the shelf has almost reached its 4 dB.
        EXPECT_NEAR(20 * std::log10(double(reference.magnitude(10000, fs))), 4.0, 0.2);
    }
}

TEST_F(MeterTest, LoudnessWindowIsTheMeanSquareOfTheLastWindowOfWeightedSamples)
{
    const double fs = 48000;
    const double T1 = 0.01; // W = 480
    makeMeter(std::vector<double>(512, 0.0), fs, {1.0, T1, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, 1.0});
    ASSERT_EQ(meter->stats.W, 480u);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 0.3);
    // From sample 2500 the noise is 100 times weaker, so its energy is 10000 times smaller.
    // Rounding errors left in a running sum by the loud part would then stand out in the final
    // check.
    std::vector<double> x(5000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = noise(random) * (i < 2500 ? 1.0 : 0.01);
    const std::vector<long double> k = ReferenceLoudness(fs).filter(x);
    size_t done = 0;
    // The sizes sit below, at and just above the window of 480, so the window is filled, partly
    // replaced and replaced whole within a block.
    for (uint32_t block : {1u, 7u, 100u, 479u, 480u, 481u, 333u, 64u})
    {
        if (done + block > x.size()) break;
        const std::vector<double> part(x.begin() + long(done), x.begin() + long(done + block));
        run(part, block);
        done += block;
        long double sum = 0;
        // Until 480 samples have arrived the window reaches back to the start, and what lies
        // before counts as silence. stats.o is compared with the sum of squares, not the mean.
        for (size_t i = done > 480 ? done - 480 : 0; i < done; ++i)
            sum += k[i] * k[i];
        EXPECT_NEAR(meter->stats.o, double(sum), 1e-9 * double(sum) + 1e-15) << done;
    }
    run(std::vector<double>(x.begin() + long(done), x.end()), 512);
    long double sum = 0;
    for (size_t i = x.size() - 480; i < x.size(); ++i)
        sum += k[i] * k[i];
    double first = 0, second = 0;
    meter->stats.getValues(first, second);
    // The reported value is the root of the mean over 480 samples times a fixed factor; the
    // division by W happens here and not in stats.o.
    EXPECT_NEAR(first, 0.927414538975768 * std::sqrt(double(sum) / 480.0), 1e-9);
}

TEST_F(MeterTest, ADifferenceMeterInSilenceReportsOneTimesItsGains)
{
    for (double useBias : {0.0, 1.0})
    {
        makeMeter(std::vector<double>(256, 0.0), 48000, {1.0, 0.05, 2.0, 0.5, useBias, NAN, 3.0}, true);
        rig.setSecond(std::vector<double>(256, 0.0));
        // makeMeter() has already updated the meter with its first input only, so after the second
        // is connected a full update has to run again.
        meter->inputs[1] = &rig.secondSlot;
        meter->inputCount = 2;
        CModuleRig::fullUpdate(*meter);
        reports();
        const std::vector<double> zeros(48000, 0.0);
        run(zeros, 256, &zeros);
        const std::vector<Report> r = reports();
        ASSERT_FALSE(r.empty());
        for (const Report& rep : r)
        {
            // With both inputs silent the ratio must come out as 1 and not as 0 / 0. The first
            // value is then 1 times slot 2, which is 2.0, and the second is that times slot 6: 2.0
            // * 3.0 = 6.0.
            EXPECT_DOUBLE_EQ(rep.first, 2.0) << useBias;
            EXPECT_DOUBLE_EQ(rep.second, 6.0) << useBias;
        }
    }
}

TEST_F(MeterTest, ALevelMeterWithoutReleaseFollowsFallingPowerAtOnce)
{
    // With slots 1 and 5 at zero there is neither averaging nor release, so stats.o is the square
    // of the newest sample: 0.8 gives 0.64, then 0.1 gives 0.01.
    makeMeter(std::vector<double>(64, 0.0), 48000, {1.0, 0.0, 1.0, NAN, NAN, 0.0});
    run(std::vector<double>(64, 0.8), 64);
    EXPECT_NEAR(meter->stats.o, 0.64, 1e-15);
    run(std::vector<double>(1, 0.1), 1);
    EXPECT_NEAR(meter->stats.o, 0.01, 1e-15);
    double first = 0, second = 0;
    meter->stats.getValues(first, second);
    EXPECT_NEAR(first, 0.1, 1e-14);
    // Only 65 samples have run, fewer than the 1200 of a sub-block at 48000 Hz, so the peak of 0.8
    // still belongs to the open sub-block.
    EXPECT_NEAR(second, 0.8, 1e-15) << "the sub-block's peak stays";
}

using qrvtest::subnormal;

TEST_F(MeterTest, NoStateOrValueIsSubnormalAfterADecayingImpulse)
{
    struct Kind
    {
        const char* what;
        std::vector<double> slots;
        bool diff;
        bool compression;
    };
    const std::vector<Kind> kinds = {
        {"level", {1.0, 0.01, 1.0, NAN, NAN, 0.05}, false, false},
        {"loudness", {1.0, 0.01, 1.0, NAN, NAN, 0.05, NAN, NAN, NAN, NAN, 1.0}, false, false},
        {"compression with bias", {1.0, 0.01, 1.0, 0.1, 1.0, 0.05}, false, true},
        {"difference with bias", {1.0, 0.01, 1.0, 0.1, 1.0}, true, false},
    };
    plat::CDenormalGuard guard;
    for (const Kind& kind : kinds)
    {
        makeMeter(std::vector<double>(512, 0.0), 48000, kind.slots, kind.diff);
        if (kind.compression)
        {
            // makeMeter() can only choose the difference mode, so compression is switched on
            // afterwards and needs another full update to take effect.
            meter->stats.isCompression = 1;
            CModuleRig::fullUpdate(*meter);
        }
        std::vector<double> x(48000 * 4, 0.0);
        x[0] = 1.0;
        // 0.7 to the power 1999 is about 2e-310, below the smallest normal double of about
        // 2.2e-308, so the input itself decays through the critical range. The silence that
        // follows lets the meter's own states decay for almost four seconds.
        for (size_t i = 1; i < 2000; ++i)
            x[i] = x[i - 1] * 0.7;
        run(x, 512);
        const CMeterStats& st = meter->stats;
        for (double v : {st.sx, st.sy, st.o, st.b, st.h, st.m, st.held, st.state[0], st.state[1], st.state[2],
                         st.state[3], st.partialSum})
            EXPECT_FALSE(subnormal(v)) << kind.what;
        for (const Report& r : reports())
        {
            EXPECT_FALSE(subnormal(r.first)) << kind.what;
            EXPECT_FALSE(subnormal(r.second)) << kind.what;
        }
    }
}

TEST_F(MeterTest, ProcessingAndReportingMakeNoSystemAllocationOnceWarm)
{
    makeMeter(std::vector<double>(512, 0.0), 48000, {1.0, 0.1, NAN, NAN, NAN, 0.2, NAN, NAN, NAN, NAN, 1.0});
    const std::vector<double> x(512 * 200, 0.25);
    // Two rounds of processing and reading let the pools and record lists grow to their working
    // size before counting starts.
    run(x, 512);
    reports();
    run(x, 512);
    reports();
    CAudioThreadScope audio;
    // The input is built beforehand, run() only copies into existing buffers, and reports() is
    // left out because it builds vectors of its own. What is counted is therefore the meter and
    // the collector's update.
    startCountingAudioThreadAllocs();
    run(x, 512);
    viz->runPendingUpdate();
#if !QRV_POOL_SYSTEM_ALLOC
    // Records come from the pools; sanitizer builds pass every pool block to the system.
    EXPECT_EQ(audioThreadAllocs(), 0u);
#endif
    stopCountingAudioThreadAllocs();
}

} // namespace
} // namespace qrvtest
