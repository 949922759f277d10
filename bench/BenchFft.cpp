// Forward plus inverse real FFT, orders 5 to 24, at the AVX level and through FFTW (r2c/c2r,
// FFTW_MEASURE, one thread) in the same run. Each benchmark times both engines in alternating
// batches and reports the time per pair of transforms of each and their ratio (ours / FFTW), from
// the fastest batch of each: on a shared machine the slow batches measure the neighbours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fftw3.h>
#include <vector>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"

namespace
{

using namespace qrv;
using Clock = std::chrono::steady_clock;

void fftPairs(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int N = 1 << order;
    dspCpuInit();
    dspDispatchForceLevel(__builtin_cpu_supports("avx") ? 4 : dspDispatchLevel());

    int32_t specSize = 0, initSize = 0, workSize = 0;
    dspFftRealGetSize(order, 8, 0, &specSize, &initSize, &workSize);
    std::vector<uint8_t> specMem(specSize), initBuf(initSize + 1), work(workSize + 1);
    DspFftRealSpec* spec = nullptr;
    dspFftRealInit(&spec, order, 8, 0, specMem.data(), initBuf.data());
    auto* ours = static_cast<double*>(dspMallocAligned(8 * int64_t{N}));

    auto* real = fftw_alloc_real(static_cast<size_t>(N));
    auto* cplx = fftw_alloc_complex(static_cast<size_t>(N / 2 + 1));
    fftw_plan fwd = fftw_plan_dft_r2c_1d(N, real, cplx, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(N, cplx, real, FFTW_MEASURE);
    std::vector<double> input(static_cast<size_t>(N));
    for (int i = 0; i < N; ++i)
        input[static_cast<size_t>(i)] = std::sin(0.1 * i);
    // Unscaled round trips grow the data by N each: a batch stays well inside the double range,
    // and each batch starts again from the same input.
    const int batch = std::min((8 << 12) >> order, 512 / order) + 1;

    double oursBest = 1e30, fftwBest = 1e30;
    for (auto _ : state)
    {
        // FFTW_MEASURE planning overwrote its arrays; both engines start from the same data.
        std::copy(input.begin(), input.end(), ours);
        std::copy(input.begin(), input.end(), real);
        const auto t0 = Clock::now();
        for (int b = 0; b < batch; ++b)
        {
            dspFftRealForward(ours, ours, spec, work.data());
            dspFftRealInverse(ours, ours, spec, work.data());
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < batch; ++b)
        {
            fftw_execute(fwd);
            fftw_execute(inv);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(ours);
        benchmark::DoNotOptimize(real);
        oursBest = std::min(oursBest, std::chrono::duration<double>(t1 - t0).count() / batch);
        fftwBest = std::min(fftwBest, std::chrono::duration<double>(t2 - t1).count() / batch);
    }
    state.counters["ours_ns"] = 1e9 * oursBest;
    state.counters["fftw_ns"] = 1e9 * fftwBest;
    state.counters["ratio"] = oursBest / fftwBest;

    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(real);
    fftw_free(cplx);
    dspFreeAligned(ours);
}

} // namespace

BENCHMARK(fftPairs)->DenseRange(5, 24)->Unit(benchmark::kMicrosecond);
