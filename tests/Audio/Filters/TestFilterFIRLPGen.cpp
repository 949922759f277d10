/*
 * Checks the windowed-sinc low-pass designer against a reference worked out here in long double,
 * then runs one of its kernels through the FFT convolver as an oversampling filter. design() packs
 * named values, calls generate() without a pool and hands back the taps, with an empty vector
 * standing for a refused design. The half length Nr = fs^2 / 8 x length / freq sets the sizes
 * under test: 2 floor(Nr) + 1 taps and a latency of floor(Nr).
 */
#include "Audio/Filters/CAudioFilterFIRLPGen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/DCDAW/CFFTConvolver.h"
#include "Core/CDeferredLog.h"

using namespace qrv;

namespace
{

// The values a module hands over, by name.
struct Values
{
    explicit Values(std::vector<std::pair<const char*, double>> list)
    {
        for (const auto& [name, v] : list)
        {
            names.set(CString(name), int32_t(values.size()));
            values.push_back(v);
        }
        // params points into this object, so it must not be copied or moved once built; the
        // pointer to values is taken after the loop because push_back may reallocate.
        params.names = &names;
        params.values = values.data();
        params.count = int32_t(values.size());
    }
    CTreeMap<CString, int32_t> names;
    std::vector<double> values;
    SAudioFilterParams params;
};

// I0 by its power series, summed until the terms vanish.
long double besselI0(long double x)
{
    long double sum = 1, term = 1;
    // Each term is the one before times (x / 2k)^2, so for x = 350 the terms grow up to k = 175
    // and fall afterwards. The stop test compares with the sum, which keeps it from firing while
    // they still grow.
    for (int k = 1; k < 1000 && term > sum * 1e-22L; ++k)
    {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

std::vector<double> design(double fs, double length, double freq, double beta, uint32_t* latency = nullptr)
{
    Values v({{"length", length}, {"freq", freq}, {"beta", beta}});
    SAudioFilterSpec spec;
    CAudioFilterFIRLPGen gen;
    gen.generate(&spec, &v.params, nullptr, fs);
    // Written before the check for a refused design, so callers can test the latency of that case
    // too.
    if (latency != nullptr) *latency = spec.latency;
    if (spec.stages.empty()) return {};
    EXPECT_EQ(spec.stages.count(), 1);
    const SAudioFilterStage* s = spec.stages[0];
    EXPECT_EQ(s->routines, nullptr);
    EXPECT_TRUE(s->coeffs2.empty());
    return std::vector<double>(s->coeffs1.begin(), s->coeffs1.end());
}

TEST(FilterFIRLPGen, TapsMatchTheWindowedSincAndAreSymmetric)
{
    struct Case
    {
        double fs, length, freq, beta;
        // floor(Nr), for example 44100^2 / 8 x 0.015 / 11025 = 330.75, hence 330, and 531.37 for
        // the second case.
        int32_t n;
    };
    const Case cases[] = {
        {44100, 0.015, 11025, 18, 330},   {44100, 0.024, 10980, 18, 531}, {44100, 0.0016, 12000, 18.4, 32},
        {96000, 0.002, 30000, 5, 76},     {48000, 0.01, 1000, 2.5, 2880}, {44100, 0.015, 11025, 0.2, 330},
        {44100, 0.015, 11025, 1000, 330}, {44100, 0.001, 30000, 9, 8},
    };
    for (const Case& c : cases)
    {
        uint32_t latency = 0;
        const std::vector<double> h = design(c.fs, c.length, c.freq, c.beta, &latency);
        ASSERT_EQ(int32_t(h.size()), 2 * c.n + 1) << c.freq;
        EXPECT_EQ(latency, uint32_t(c.n));
        const long double nr = (long double)c.fs * c.fs * 0.125L * c.length / c.freq;
        const long double w = 2 * 3.14159265358979323846L * c.freq / c.fs;
        const long double beta = std::min(std::max((long double)c.beta, 1.0L), 350.0L);
        const long double i0 = besselI0(beta);
        for (int32_t k = 0; k <= c.n; ++k)
        {
            // Compares bits, not values within a tolerance: mirrored taps must be identical down
            // to the last place.
            EXPECT_EQ(std::memcmp(&h[size_t(c.n + k)], &h[size_t(c.n - k)], sizeof(double)), 0) << k;
            // t divides by the unrounded Nr, not by n, so the window does not quite reach its edge
            // at the last tap: 330 / 330.75 = 0.9977.
            const long double t = k / nr;
            const long double win = besselI0(beta * std::sqrt(1 - t * t)) / i0;
            const long double sinc =
                k == 0 ? w / 3.14159265358979323846L : std::sin(k * w) / (3.14159265358979323846L * k);
            // The window's polynomials hold I0 to a few parts in 1e7.
            EXPECT_NEAR(h[size_t(c.n + k)], double(sinc * win), 6e-7 * std::fabs(double(sinc)) + 1e-13)
                << "fs " << c.fs << " freq " << c.freq << " tap " << k;
        }
    }
}

TEST(FilterFIRLPGen, WorkedExample)
{
    uint32_t latency = 0;
    const std::vector<double> h = design(44100, 0.015, 11025, 18, &latency);
    ASSERT_EQ(h.size(), 661u);
    EXPECT_EQ(latency, 330u);
    EXPECT_EQ(h[330], 0.5);
    double sum = 0;
    for (double v : h)
        sum += v;
    // The sum is the gain at 0 Hz. The tolerance is smaller than the excess of 2e-10, so a kernel
    // normalised to exactly 1 would fail.
    EXPECT_NEAR(sum, 1.0000000002, 5e-11);
    // Clamped betas design as their bounds.
    EXPECT_EQ(design(44100, 0.015, 11025, -4), design(44100, 0.015, 11025, 1));
    EXPECT_EQ(design(44100, 0.015, 11025, 1e6), design(44100, 0.015, 11025, 350));
}

TEST(FilterFIRLPGen, ShortLongAndRefusedDesigns)
{
    uint32_t latency = 7;
    // Nr below 1: a single tap of 2 freq / fs, no latency.
    EXPECT_EQ(design(44100, 1e-5, 11025, 18, &latency), std::vector<double>{0.5});
    EXPECT_EQ(latency, 0u);
    // Above half the rate still designs.
    EXPECT_EQ(design(44100, 0.001, 30000, 9).size(), 17u);
    for (double length : {0.0, -0.01})
        EXPECT_TRUE(design(44100, length, 11025, 18, &latency).empty());
    EXPECT_TRUE(design(44100, 0.015, 0.0, 18).empty());
    EXPECT_TRUE(design(44100, 0.015, -100.0, 18).empty());
    EXPECT_TRUE(design(0.0, 0.015, 11025, 18).empty());
    // Comparisons with NaN are false, so this beta must be refused, not clamped like the
    // out-of-range ones.
    EXPECT_TRUE(design(44100, 0.015, 11025, std::nan("")).empty());
    // A missing value.
    Values v({{"length", 0.015}, {"freq", 11025}});
    SAudioFilterSpec spec;
    CAudioFilterFIRLPGen().generate(&spec, &v.params, nullptr, 44100);
    EXPECT_TRUE(spec.stages.empty());
    EXPECT_EQ(spec.latency, 0u);
}

TEST(FilterFIRLPGen, KernelsAboveTheCapAreRefusedWithALogLine)
{
    CStringList lines;
    // Lines that earlier tests left in the log are taken out before the designs run, or the later
    // drain would bring them along with the two expected ones.
    qrvDeferredLog().drainInto(lines);
    // Nr = fs^2 / 8 x length / freq: 65535.9 designs 131071 taps, 65536 would exceed 2^17.
    const double fs = 44100;
    const double ok = 65535.9 * 8 * 1000 / (fs * fs);
    EXPECT_EQ(design(fs, ok, 1000, 10).size(), 131071u);
    uint32_t latency = 9;
    EXPECT_TRUE(design(fs, 65536.0 * 8 * 1000 / (fs * fs), 1000, 10, &latency).empty());
    EXPECT_EQ(latency, 0u);
    // Nr is about 6.1e9 here, more than int32_t holds, and the design must still end as a plain
    // refusal with its log line.
    EXPECT_TRUE(design(fs, 500, 20, 10).empty());
    qrvDeferredLog().drainInto(lines);
    EXPECT_EQ(lines.count(), 2);
}

TEST(FilterFIRLPGen, OversamplingRoundTripReturnsTheBandLimitedSignalDelayed)
{
    // The upsampler's kernel: designed at 44100 Hz, run at twice the rate, so its edge is at a
    // quarter of the running rate.
    const std::vector<double> h = design(44100, 0.015, 11025, 18);
    ASSERT_EQ(h.size(), 661u);
    const size_t n = 6000;
    const auto signal = [](double t)
    {
        return 0.5 * std::sin(2 * M_PI * 1000.0 * t) + 0.3 * std::sin(2 * M_PI * 7000.0 * t + 1) +
               0.2 * std::sin(2 * M_PI * 15000.0 * t + 2);
    };
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = signal(double(i) / 44100);
    std::vector<double> up(2 * n, 0.0);
    // Stuffing zeros halves the level at the doubled rate, and the factor 2 restores it.
    for (size_t i = 0; i < n; ++i)
        up[2 * i] = 2 * x[i];
    const auto filter = [&h](const std::vector<double>& in)
    {
        SFFTConvolverSet set;
        EXPECT_TRUE(qrvFFTConvolverSetInit(&set, 64, h.data(), uint32_t(h.size())));
        std::vector<double> out(in.size());
        qrvFFTConvolverSetProcess(&set, in.data(), out.data(), int32_t(in.size()));
        qrvFFTConvolverSetFree(&set);
        return out;
    };
    const std::vector<double> twice = filter(filter(up));
    // Two kernels of 330 samples' delay and two first blocks of 64, at the doubled rate.
    const size_t delay = (2 * 330 + 2 * 64) / 2;
    double worst = 0;
    // Two kernels reach 660 doubled-rate samples, or 330 input samples, to either side, so
    // starting at 800 keeps the signal's abrupt start out of the comparison.
    for (size_t i = 800; i + delay < n; ++i)
        worst = std::max(worst, std::fabs(twice[2 * (i + delay)] - x[i]));
    EXPECT_LT(worst, 1e-7);
    // Once filtered, the samples between the input's are the signal at those instants.
    const std::vector<double> once = filter(up);
    double between = 0;
    // Odd k are the stuffed positions; a single pass delays by 330 + 64 = 394 doubled-rate
    // samples.
    for (size_t k = 1601; k + 394 < 2 * n; k += 2)
        between = std::max(between, std::fabs(once[k + 394] - signal(double(k) / 88200)));
    EXPECT_LT(between, 1e-7);
}

} // namespace
