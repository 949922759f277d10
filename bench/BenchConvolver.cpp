// The FFT block convolver against direct convolution and against one unpartitioned overlap-save
// transform per block; the three FIR low-pass settings of the resamplers with their redesign time;
// the direct head of zero-latency mode against a one-accumulator loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "Audio/DCDAW/CFFTConvolver.h"
#include "Audio/Filters/CAudioFilterFIRLPGen.h"
#include "Audio/Processes/CModFilterFIR.h"
#include "Core/CMemPool.h"
#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"

using namespace qrv;

namespace
{

// The processor level the plug-in's bootstrap fixes, before any set-up is made: the convolver and
// the unpartitioned transform run the same engine build.
[[maybe_unused]] const int32_t g_processorLevel = dspCpuInit();

std::vector<double> noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

void perSample(benchmark::State& state, int64_t samples)
{
    state.counters["ns/sample"] = benchmark::Counter(
        double(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr int32_t kBlock = 256;

void BM_Convolver(benchmark::State& state)
{
    const auto taps = uint32_t(state.range(0));
    const auto latency = int32_t(state.range(1));
    const std::vector<double> h = noise(taps, 1);
    const std::vector<double> x = noise(16384, 2);
    std::vector<double> y(x.size());
    SFFTConvolverSet set;
    qrvFFTConvolverSetInit(&set, latency, h.data(), taps);
    for (auto _ : state)
    {
        for (size_t p = 0; p < x.size(); p += kBlock)
            qrvFFTConvolverSetProcess(&set, x.data() + p, y.data() + p, kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    qrvFFTConvolverSetFree(&set);
    perSample(state, int64_t(x.size()));
}

// One segment of a set alone (block, partitions): a plan's cost is the sum of its segments, each a
// transform pair of its block plus the products of its partitions, so the fixed and the per-partition
// parts show side by side with the unpartitioned transform of the same block.
void BM_ConvolverSegment(benchmark::State& state)
{
    const auto order = int32_t(state.range(0));
    const auto partitions = int32_t(state.range(1));
    const std::vector<double> h = noise(size_t(partitions) << order, 1);
    const std::vector<double> x = noise(16384, 2);
    std::vector<double> y(x.size());
    SFFTConvolver c{};
    const double* taps = h.data();
    auto remaining = uint32_t(h.size());
    qrvFFTConvolverInit(&c, order, partitions, true, &taps, &remaining);
    for (auto _ : state)
    {
        for (size_t p = 0; p < x.size(); p += kBlock)
            qrvFFTConvolverProcess(&c, x.data() + p, y.data() + p, kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    qrvFFTConvolverFree(&c);
    state.counters["block"] = double(1 << order);
    perSample(state, int64_t(x.size()));
}

// y[n] = sum h[k] x[n - k] over a doubled ring, the form a plain FIR loop takes.
void BM_Direct(benchmark::State& state)
{
    const auto taps = int32_t(state.range(0));
    const std::vector<double> h = noise(size_t(taps), 1);
    const size_t samples =
        size_t(std::max<int64_t>(256, std::min<int64_t>(16384, (int64_t(1) << 26) / taps)));
    const std::vector<double> x = noise(samples, 2);
    std::vector<double> ring(2 * size_t(taps), 0.0), y(samples);
    for (auto _ : state)
    {
        int32_t pos = 0;
        for (size_t n = 0; n < samples; ++n)
        {
            ring[size_t(pos)] = ring[size_t(pos + taps)] = x[n];
            const double* w = ring.data() + pos;
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            int32_t k = 0;
            for (; k + 4 <= taps; k += 4)
            {
                s0 += h[size_t(k)] * w[k];
                s1 += h[size_t(k + 1)] * w[k + 1];
                s2 += h[size_t(k + 2)] * w[k + 2];
                s3 += h[size_t(k + 3)] * w[k + 3];
            }
            for (; k < taps; ++k)
                s0 += h[size_t(k)] * w[k];
            y[n] = (s0 + s1) + (s2 + s3);
            pos = pos == 0 ? taps - 1 : pos - 1;
        }
        benchmark::DoNotOptimize(y.data());
    }
    perSample(state, int64_t(samples));
}

// One overlap-save block of the kernel's full length per block: forward, multiply, inverse.
void BM_Unpartitioned(benchmark::State& state)
{
    const auto taps = int32_t(state.range(0));
    int32_t order = 1;
    while ((1 << order) < taps)
        ++order;
    const int32_t m = 1 << order;
    SFFTSpecCacheEntry* e = qrvFFTSpecCacheGet(order + 1);
    std::vector<double> h(2 * size_t(m), 0.0), buf(2 * size_t(m)), spec(2 * size_t(m));
    const std::vector<double> hk = noise(size_t(taps), 1);
    std::copy(hk.begin(), hk.end(), h.begin());
    dspFftRealForward(h.data(), h.data(), e->spec, e->work);
    const std::vector<double> x = noise(2 * size_t(m), 2);
    for (auto _ : state)
    {
        std::copy(x.begin(), x.end(), buf.begin());
        dspFftRealForward(buf.data(), buf.data(), e->spec, e->work);
        dspSpecMulPerm(buf.data(), h.data(), spec.data(), 2 * m);
        dspFftRealInverse(spec.data(), spec.data(), e->spec, e->work);
        benchmark::DoNotOptimize(spec.data());
    }
    qrvFFTSpecCacheReturn(e);
    perSample(state, m);
}

// The resamplers' low-pass settings (length, freq, beta, latency exponent), designed at 44100 Hz.
struct SFirSetting
{
    double length, freq, beta;
    int32_t latencyLog;
};
constexpr SFirSetting kSettings[] = {{0.015, 11025, 18, 6}, {0.024, 10980, 18, 7}, {0.0016, 12000, 18.4, 5}};

std::vector<double> designTaps(const SFirSetting& s)
{
    CTreeMap<CString, int32_t> names;
    names.set(CString("length"), 0);
    names.set(CString("freq"), 1);
    names.set(CString("beta"), 2);
    const double values[3] = {s.length, s.freq, s.beta};
    SAudioFilterParams params;
    params.names = &names;
    params.values = values;
    params.count = 3;
    SAudioFilterSpec spec;
    CAudioFilterFIRLPGen().generate(&spec, &params, nullptr, 44100.0);
    return std::vector<double>(spec.stages[0]->coeffs1.begin(), spec.stages[0]->coeffs1.end());
}

void BM_ProductSetting(benchmark::State& state)
{
    const SFirSetting& s = kSettings[state.range(0)];
    const std::vector<double> h = designTaps(s);
    const std::vector<double> x = noise(16384, 2);
    std::vector<double> y(x.size());
    SFFTConvolverSet set;
    qrvFFTConvolverSetInit(&set, 1 << s.latencyLog, h.data(), uint32_t(h.size()));
    for (auto _ : state)
    {
        for (size_t p = 0; p < x.size(); p += kBlock)
            qrvFFTConvolverSetProcess(&set, x.data() + p, y.data() + p, kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    qrvFFTConvolverSetFree(&set);
    state.counters["taps"] = double(h.size());
    perSample(state, int64_t(x.size()));
}

// What the design worker does per redesign and channel: the taps, then the convolver set (the
// time per iteration is the redesign time).
void BM_ProductRedesign(benchmark::State& state)
{
    const SFirSetting& s = kSettings[state.range(0)];
    for (auto _ : state)
    {
        const std::vector<double> h = designTaps(s);
        SFFTConvolverSet set;
        qrvFFTConvolverSetInit(&set, 1 << s.latencyLog, h.data(), uint32_t(h.size()));
        benchmark::DoNotOptimize(set.convolvers.data());
        qrvFFTConvolverSetFree(&set);
    }
}

void BM_DirectHead(benchmark::State& state)
{
    const std::vector<double> h = noise(kFIRDirectTaps, 1);
    const std::vector<double> x = noise(4096, 2);
    std::vector<double> y(x.size());
    SFIRDirectSection d;
    std::vector<double> history(2 * kFIRDirectTaps);
    d.taps = const_cast<double*>(h.data());
    d.length = kFIRDirectTaps;
    d.history = history.data();
    for (auto _ : state)
    {
        qrvFIRDirectProcess(&d, x.data(), y.data(), int32_t(x.size()), false);
        benchmark::DoNotOptimize(y.data());
    }
    perSample(state, int64_t(x.size()));
}

void BM_DirectHeadScalar(benchmark::State& state)
{
    const int32_t taps = kFIRDirectTaps;
    const std::vector<double> h = noise(size_t(taps), 1);
    const std::vector<double> x = noise(4096, 2);
    std::vector<double> ring(2 * size_t(taps), 0.0), y(x.size());
    for (auto _ : state)
    {
        int32_t pos = 0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            ring[size_t(pos)] = ring[size_t(pos + taps)] = x[n];
            double s = 0;
            for (int32_t k = 0; k < taps; ++k)
                s += h[size_t(k)] * ring[size_t(pos + k)];
            y[n] = s;
            pos = pos == 0 ? taps - 1 : pos - 1;
        }
        benchmark::DoNotOptimize(y.data());
    }
    perSample(state, int64_t(x.size()));
}

void tapRange(benchmark::internal::Benchmark* b, bool withLatency)
{
    for (int64_t taps = 16; taps <= 65536; taps *= 2)
    {
        if (withLatency)
        {
            b->Args({taps, 64});
            b->Args({taps, 128});
        }
        else
            b->Args({taps});
    }
}

} // namespace

BENCHMARK(BM_Convolver)->Apply([](benchmark::internal::Benchmark* b) { tapRange(b, true); });
BENCHMARK(BM_ConvolverSegment)->ArgsProduct({benchmark::CreateDenseRange(6, 14, 1), {1, 4}});
BENCHMARK(BM_Direct)->Apply([](benchmark::internal::Benchmark* b) { tapRange(b, false); });
BENCHMARK(BM_Unpartitioned)->Apply([](benchmark::internal::Benchmark* b) { tapRange(b, false); });
BENCHMARK(BM_ProductSetting)->DenseRange(0, 2);
BENCHMARK(BM_ProductRedesign)->DenseRange(0, 2);
BENCHMARK(BM_DirectHead);
BENCHMARK(BM_DirectHeadScalar);
