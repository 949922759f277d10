// The recursive filter kernels in ns/sample: each biquad routine (steady and gliding), the first-order
// low-pass, the half-band kernels of 4 and 5 sections beside a scalar loop of the same filter built
// without vectorisation, and a cascade of two biquad stages run through the pooled runners as the IIR
// module runs them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/DCDAW/DCDAWFilters.h"
#include "Audio/Processes/CAudioBufferPool.h"

using namespace qrv;

namespace
{

// Block length shared by the kernels, the scalar loop and the cascade; perSample multiplies by it,
// so a benchmark with another length would report a wrong time.
constexpr int kBlock = 512;
constexpr double kFs = 44100.0;

// Without noinline the loop could be merged into its caller and compiled with that function's
// options instead of these.
#define QRV_SCALAR __attribute__((noinline, optimize("no-tree-vectorize", "no-unroll-loops")))

// The first half feeds branch a and the second half branch b, as BM_HalfBandScalar copies them.
const double kHbf10[10] = {0.017201989192148732, 0.143436416471937580, 0.347900769631093840,
                           0.577350269189625730, 0.810517970072601620, 0.066817741883400714,
                           0.239667767835860080, 0.461816363311925440, 0.693116558427877340,
                           0.933859775291256300};
const double kHbf8[8] = {0.019747343511862459, 0.165764431496057320, 0.410524501083486150,
                         0.716052980533127600, 0.076874187035829891, 0.279173852149949330,
                         0.555973057893185520, 0.897254635373222920};

std::vector<double> signal()
{
    std::vector<double> x(kBlock);
    for (int i = 0; i < kBlock; ++i)
        x[i] = std::sin(0.031 * i) + 0.1 * std::sin(0.57 * i);
    return x;
}

// Call it after the timed loop, when state.iterations() holds the finished count. Example: 1000
// iterations are 512,000 samples, and 1.28 ms for them gives 2.5 ns.
void perSample(benchmark::State& state)
{
    // Seconds per sample (printed with an SI prefix: "2.6n" is 2.6 ns).
    state.counters["per_sample"] = benchmark::Counter(
        double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Init with the block, then process blocks; `glide` re-sends the coefficients whenever the glide ended.
void runKernel(benchmark::State& state, const CDCDAWRoutine& init, const CDCDAWRoutine* update,
               const CDCDAWRoutine& process, const double* params, uint32_t count, bool glide)
{
    // The routines reach this zeroed state through a raw pointer, so it must hold the largest
    // state used here.
    std::vector<double> st(128, 0.0);
    // Init and update share this frame: state, coefficients, and the number of coefficients as
    // count. The process frame below carries output, state and input, with count in samples.
    CDCDAWCallFrame f{};
    f.arguments[0] = st.data();
    // The cast only fits the argument type: the arrays are const objects, so a routine must not
    // write to them.
    f.arguments[1] = const_cast<double*>(params);
    f.count = count;
    f.sampleRate = kFs;
    init.routine(&f);
    const auto x = signal();
    std::vector<double> y(kBlock);
    CDCDAWCallFrame p{};
    p.count = kBlock;
    p.arguments[0] = y.data();
    p.arguments[1] = st.data();
    p.arguments[2] = const_cast<double*>(x.data());
    for (auto _ : state)
    {
        // Testing glide first keeps other filters' states from being read as SFltBiqState and a
        // null update from being used. The update runs inside the timed loop, so its cost is part
        // of the result.
        if (glide && reinterpret_cast<SFltBiqState*>(st.data())->remaining == 0) update->routine(&f);
        process.routine(&p);
        benchmark::DoNotOptimize(y.data());
    }
    perSample(state);
}

// The first three sum to 0.0803335, and so does 1 plus the last two: unity gain at DC for
// coefficients ordered b0, b1, b2, a1, a2.
const double kBiq[5] = {0.0200833655642112, 0.0401667311284225, 0.0200833655642112, -1.5610180758007182,
                        0.6413515380575631};

void BM_Biquad(benchmark::State& state)
{
    runKernel(state, qrvDCDAWBiquadRoutines[kBiqInit], nullptr, qrvDCDAWBiquadRoutines[state.range(0)], kBiq,
              5, false);
}
BENCHMARK(BM_Biquad)
    ->ArgName("routine")
    ->Arg(kBiqCommon)
    ->Arg(kBiqLP)
    ->Arg(kBiqHP)
    ->Arg(kBiqBP)
    ->Arg(kBiqNotch);

void BM_BiquadGliding(benchmark::State& state)
{
    runKernel(state, qrvDCDAWBiquadRoutines[kBiqInit], &qrvDCDAWBiquadRoutines[kBiqUpdate],
              qrvDCDAWBiquadRoutines[kBiqCommon], kBiq, 5, true);
}
BENCHMARK(BM_BiquadGliding);

void BM_FirstOrderLowPass(benchmark::State& state)
{
    const double p[3] = {0.13, 0.0, -0.87};
    runKernel(state, qrvDCDAWLPHP1Routines[kLPHP1Init], nullptr, qrvDCDAWLPHP1Routines[kLPHP1LP], p, 3,
              false);
}
BENCHMARK(BM_FirstOrderLowPass);

void BM_HalfBand(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Each section count has two neighbouring table entries, init then process: 4 sections use 6
    // and 7, 5 sections use 8 and 9. Two branches make the coefficient count 2 * n.
    runKernel(state, qrvDCDAWHalfBandRoutines[2 * (n - 1)], nullptr,
              qrvDCDAWHalfBandRoutines[2 * (n - 1) + 1], n == 5 ? kHbf10 : kHbf8, uint32_t(2 * n), false);
}
BENCHMARK(BM_HalfBand)->ArgName("sections")->Arg(4)->Arg(5);

/// The same filter as a plain loop over both branches, one after the other.
template <int N> struct SScalarHalfBand
{
    // Not initialised here; the caller fills both arrays before run.
    double a[N], b[N];
    // Slot j holds the past inputs of section j, one and two samples old, which are also the past
    // outputs of section j - 1. The extra slot N keeps the last section's output.
    double ha1[N + 1] = {}, ha2[N + 1] = {}, hb1[N + 1] = {}, hb2[N + 1] = {};
    double carry = 0;

    QRV_SCALAR void run(const double* x, double* y, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            double u = x[i];
            for (int j = 0; j < N; ++j)
            {
                // All-pass step over a delay of two samples. Slot j + 1 must still hold its old
                // values here, which is why each pass shifts only slot j.
                const double v = a[j] * (u - ha2[j + 1]) + ha2[j];
                ha2[j] = ha1[j];
                ha1[j] = u;
                u = v;
            }
            ha2[N] = ha1[N];
            ha1[N] = u;
            // The carry is branch b's result for the previous sample, which delays that branch by
            // one. For a unit impulse, y[0] is half the product of a and y[1] half the product of
            // b.
            y[i] = 0.5 * (u + carry);
            // The input is read again after y[i] was written, so x and y must be different
            // buffers.
            double w = x[i];
            for (int j = 0; j < N; ++j)
            {
                const double v = b[j] * (w - hb2[j + 1]) + hb2[j];
                hb2[j] = hb1[j];
                hb1[j] = w;
                w = v;
            }
            hb2[N] = hb1[N];
            hb1[N] = w;
            carry = w;
        }
    }
};

template <int N> void BM_HalfBandScalar(benchmark::State& state)
{
    SScalarHalfBand<N> f;
    const double* c = N == 5 ? kHbf10 : kHbf8;
    for (int j = 0; j < N; ++j)
    {
        f.a[j] = c[j];
        f.b[j] = c[N + j];
    }
    const auto x = signal();
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        f.run(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    perSample(state);
}
BENCHMARK(BM_HalfBandScalar<4>);
BENCHMARK(BM_HalfBandScalar<5>);

/// Two biquad stages through the runners and pooled buffers, as the IIR module's process does.
void BM_IIRCascadeOfTwo(benchmark::State& state)
{
    CAudioBufferPool pool;
    qrvAudioBufferPoolInit(&pool);
    SAudioBufferSlot* slot = qrvAudioBufferPoolGetSlot(&pool, 0);
    double* states[2];
    for (double*& s : states)
    {
        s = static_cast<double*>(qrvAudioBufferAlloc(slot, kFltBiqStateBytes));
        double* p = qrvAudioBufferAllocSamples(slot, 5);
        std::copy(kBiq, kBiq + 5, p);
        qrvDCDAWRun2(&pool, &qrvDCDAWBiquadRoutines[kBiqInit], 5, &s, &p, kFs);
        // The coefficients are needed only for init; the timed loop passes just the state.
        qrvAudioBufferRelease(p);
    }
    double* in = qrvAudioBufferAllocSamples(slot, kBlock);
    const auto x = signal();
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state)
    {
        const double* src = in;
        double* previous = nullptr;
        for (double*& s : states)
        {
            double* out = qrvAudioBufferAllocSamples(slot, kBlock);
            qrvDCDAWRun3(&pool, &qrvDCDAWBiquadRoutines[kBiqLP], kBlock, &out, &s, &src);
            // The earlier stage's output can go only now that this stage has read it. On the first
            // stage previous is null, so the shared input buffer survives for the next iteration.
            if (previous != nullptr) qrvAudioBufferRelease(previous);
            previous = out;
            src = out;
        }
        benchmark::DoNotOptimize(previous);
        qrvAudioBufferRelease(previous);
    }
    perSample(state);
    qrvAudioBufferRelease(in);
    for (double* s : states)
        qrvAudioBufferRelease(s);
    // The pool is cleared last, after the input and both states have gone back to it.
    qrvAudioBufferPoolClear(&pool);
}
BENCHMARK(BM_IIRCascadeOfTwo);

} // namespace
