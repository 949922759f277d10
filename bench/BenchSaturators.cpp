// Saturator kernels, the waveshaper smoother and the vector primitives, each beside a scalar loop of
// its formula built without vectorisation; and the update time of the saturators.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Audio/DCDAW/CDCDAWCallFrame.h"
#include "Audio/DCDAW/DCDAWSaturators.h"
#include "Audio/DCDAW/DCDAWVector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CModSaturators.h"
#include "Core/CMemPool.h"

using namespace qrv;

namespace
{

// Compares the block kernels with plain loops computing the same kind of result, one sample at a
// time, on the same generated input. A kernel is driven through a call frame: its init routine
// prepares a coefficient and state block, then its process routine runs over 512 samples per
// iteration. The scalar saturator benchmarks call the same init routine and hand the block to
// their own loop, so only the processing differs. State in the block carries over between
// iterations. A last group times the modules' update call, with no scalar partner.
constexpr int kBlock = 512;
constexpr double kFs = 44100.0;

// noinline keeps the loop a real call, and the two options stop GCC from vectorising or unrolling
// it, so the baseline stays scalar whatever flags the build uses.
#define QRV_SCALAR __attribute__((noinline, optimize("no-tree-vectorize", "no-unroll-loops")))

// Mixes a slow sine, about 203 samples per cycle, with a fast one of about 11, so the peak stays
// within level + 0.1. Sample 0 is exactly zero, which takes the loops through their zero-input
// branch.
std::vector<double> signal(double level)
{
    std::vector<double> x(kBlock);
    for (int i = 0; i < kBlock; ++i)
        x[i] = level * std::sin(0.031 * i) + 0.1 * std::sin(0.57 * i);
    return x;
}

// Init expects the block in argument 0, while process expects output, block and input in 0, 1 and
// 2, so the arguments are set again in between. The output has its own buffer, which leaves the
// input the same for every iteration.
void runKernel(benchmark::State& state, const CDCDAWRoutine* run, double* block)
{
    CDCDAWCallFrame f{};
    f.arguments[0] = block;
    f.sampleRate = kFs;
    run[kDCDAWSatInit].routine(&f);
    const auto x = signal(1.2);
    std::vector<double> y(kBlock);
    f.count = kBlock;
    f.arguments[0] = y.data();
    f.arguments[1] = block;
    f.arguments[2] = const_cast<double*>(x.data());
    for (auto _ : state)
    {
        run[kDCDAWSatProcess].routine(&f);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// ---- scalar loops of the formulas ----

QRV_SCALAR void satpxScalar(const double* b, const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
    {
        double g = 1.0;
        if (x[i] != 0.0)
        {
            double a = std::fabs(b[0] * x[i]);
            // Adds a raised-cosine bump that is zero at 0 and at 2.25, so the curve has no jump
            // there, and highest in the middle: 1.125 becomes 1.375.
            if (a < 2.25) a += (0.5 * std::cos(2.792526803190927 * a - 3.141592653589793) + 0.5) * 0.25;
            const double d = a - 1.625;
            double v = 0.0;
            // v is the reduction above the knee. It is zero up to d = -0.5, follows a circular
            // arc, then becomes the line -d; the arc meets both neighbours in value and slope. On
            // the line, a + v is always 1.625, so a = 3.25 gives v / a + 1 = 0.5.
            if (d >= 0.3535533905932736)
                v = -d;
            else if (d > -0.5)
                v = std::sqrt(1.4571067811865468 - (d + 0.5) * (d + 0.5)) - 1.2071067811865472;
            g = (v / a + 1.0) * b[1] + b[2];
        }
        y[i] = (x[i] * b[3]) * g;
    }
}

// The three followers are held in locals and written back at the end, so the next block continues
// where this one stopped. They are divisors, so none may be zero on entry.
QRV_SCALAR void thirdScalar(double* b, const double* x, double* y, int n)
{
    double z1 = b[5], z2 = b[7], z3 = b[9];
    for (int i = 0; i < n; ++i)
    {
        const double v = x[i] * z2 * z3 * b[0];
        const double c = std::fabs(v);
        double g;
        // Written as a negation so that NaN also lands here. Tiny levels skip the division by c; 3
        // is the limit of the cubic part, (c - 1)^3 + 1 over c, as c nears zero. At c = 0.5 that
        // part gives 0.875 / 0.5 = 1.75.
        if (!(c >= 1e-10))
            g = 3.0;
        else if (c >= 1.0)
            g = 1.0 / c;
        else
            g = (((c - 1.0) * (c - 1.0) * (c - 1.0) + 1.0) * b[2] + c * b[3]) / c;
        const double q = g / z1;
        // The order counts: q was taken with the old z1, and this step's rate uses the old z2.
        // Below, z2 and z3 climb gradually but drop at once.
        z1 = z1 + (g - z1) * b[4] / (z2 * z2);
        const double r = q / z2;
        z2 = q > z2 ? z2 + (q - z2) * b[6] / (z3 * z3) : q;
        z3 = r > z3 ? z3 + (r - z3) * b[8] : r;
        y[i] = (v * b[10]) * z1;
    }
    b[5] = z1;
    b[7] = z2;
    b[9] = z3;
}

QRV_SCALAR void tanhScalar(double* b, const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
    {
        double g = 1.0;
        if (x[i] != 0.0)
        {
            const double u = std::fabs(x[i]), t = 2.0 * u;
            g = (1.0 - 24.0 / ((((t + 3.0) * t + 6.0) * t + 12.0) * t + 24.0)) / u;
        }
        b[0] += (g - b[0]) * b[1];
        const double d = g - b[0];
        b[4] = d >= b[4] ? b[4] + (d - b[4]) * b[5] : d;
        b[2] += (b[4] - b[2]) * b[3];
        const double e = d - b[2];
        b[6] = e >= b[6] ? b[6] + (e - b[6]) * b[7] : e;
        // When e falls, b[6] equals e and the three parts add up to exactly g, so a drop in gain
        // acts at once. A rise is spread over the followers.
        y[i] = ((b[2] + b[0]) + b[6]) * x[i];
    }
}

// The g values start at 1 because the laws divide by some of them.
struct SLaw
{
    double c1 = 0.0687, c2 = 0.052, c3 = 0.035, g1 = 1, g2 = 1, g3 = 1, g4 = 1, g5 = 1;
};

// Splits the input into factors, each following what the earlier ones left over. When r2 does not
// exceed g5, the product comes back to x[i] exactly, so falls pass straight through and rises lag.
// The c1 and k rates are also divided by g3 and g5, which slows them as those grow.
QRV_SCALAR void lawAScalar(SLaw& s, const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
    {
        s.g1 += (x[i] - s.g1) * s.c1 / s.g3;
        const double r = x[i] / s.g1;
        const double k = (r > s.g3 ? s.c2 : s.c1) / s.g5;
        s.g2 += (r - s.g2) * k;
        s.g3 += (s.g2 - s.g3) * k;
        const double r2 = r / s.g3;
        if (r2 > s.g5)
        {
            s.g4 += (r2 - s.g4) * s.c3;
            s.g5 += (s.g4 - s.g5) * s.c3;
        }
        else
            s.g4 = s.g5 = r2;
        y[i] = (s.g3 * s.g1) * s.g5;
    }
}

// The same split with one follower per stage and fixed rates. From the initial state an input of
// 0.7 is a fall, so the output is 0.7 at once.
QRV_SCALAR void lawBScalar(SLaw& s, const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
    {
        s.g1 += (x[i] - s.g1) * s.c1;
        const double r = x[i] / s.g1;
        s.g2 += (r - s.g2) * (r > s.g2 ? s.c2 : s.c1);
        const double r2 = r / s.g2;
        s.g4 = r2 > s.g4 ? s.g4 + (r2 - s.g4) * s.c3 : r2;
        y[i] = (s.g1 * s.g2) * s.g4;
    }
}

QRV_SCALAR void addScalar(double* o, const double* a, const double* b, int n)
{
    for (int i = 0; i < n; ++i)
        o[i] = a[i] + b[i];
}
QRV_SCALAR void mulScalar(double* o, const double* a, const double* b, int n)
{
    for (int i = 0; i < n; ++i)
        o[i] = a[i] * b[i];
}
QRV_SCALAR void lerpScalar(double* o, const double* a, const double* b, const double* t, int n)
{
    for (int i = 0; i < n; ++i)
        o[i] = (a[i] - b[i]) * t[i] + b[i];
}
QRV_SCALAR void maxScalar(double* o, const double* a, const double* b, int n)
{
    for (int i = 0; i < n; ++i)
        o[i] = a[i] > b[i] ? a[i] : b[i];
}
QRV_SCALAR void clipScalar(double* o, const double* a, double k, int n)
{
    // The negated test sends NaN to k. With k = 0.8, an input of -1.0 passes it and is then held
    // at -0.8.
    for (int i = 0; i < n; ++i)
        o[i] = !(k >= a[i]) ? k : (a[i] >= -k ? a[i] : -k);
}

// ---- benchmarks ----

void BM_SatPX(benchmark::State& state)
{
    double b[16] = {1.0, 1.0};
    runKernel(state, qrvDCDAWSatPXRoutines, b);
}
void BM_SatPXScalar(benchmark::State& state)
{
    // Must match the start values in BM_SatPX, or the two would run with different coefficients.
    double b[16] = {1.0, 1.0};
    CDCDAWCallFrame f{};
    f.arguments[0] = b;
    f.sampleRate = kFs;
    qrvDCDAWSatPXRoutines[kDCDAWSatInit].routine(&f);
    const auto x = signal(1.2);
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        satpxScalar(b, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_SatThirdF(benchmark::State& state)
{
    // The scalar loop reads up to b[10], so the block needs all 11 entries.
    double b[11] = {1.0, 300.0, 0.5};
    runKernel(state, qrvDCDAWSatThirdFRoutines, b);
}
void BM_SatThirdFScalar(benchmark::State& state)
{
    double b[11] = {1.0, 300.0, 0.5};
    CDCDAWCallFrame f{};
    f.arguments[0] = b;
    f.sampleRate = kFs;
    qrvDCDAWSatThirdFRoutines[kDCDAWSatInit].routine(&f);
    const auto x = signal(1.2);
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        thirdScalar(b, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

void BM_SatTanh(benchmark::State& state)
{
    double b[8] = {};
    runKernel(state, qrvDCDAWSatTanhRoutines, b);
}
void BM_SatTanhScalar(benchmark::State& state)
{
    double b[8] = {};
    CDCDAWCallFrame f{};
    f.arguments[0] = b;
    f.sampleRate = kFs;
    qrvDCDAWSatTanhRoutines[kDCDAWSatInit].routine(&f);
    const auto x = signal(1.2);
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        tanhScalar(b, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// Values stay between 0.4 and 1.0, so the smoothing laws, which divide by followers of this input,
// never see zero.
std::vector<double> gains()
{
    std::vector<double> g(kBlock);
    for (int i = 0; i < kBlock; ++i)
        g[i] = 0.7 + 0.3 * std::sin(0.013 * i) * std::sin(0.41 * i);
    return g;
}

void BM_Smoother(benchmark::State& state)
{
    CModWSSmootherModule m;
    m.sampleRate = kFs;
    m.registerParams();
    m.update();
    // Argument 0 keeps the law that update left in place; 1 switches to type B. The choice comes
    // after update so that the call cannot replace it.
    if (state.range(0) != 0) m.law = &CModWSSmootherModule::smoothTypeB;
    const auto x = gains();
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        (m.*m.law)(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}
void BM_SmootherScalar(benchmark::State& state)
{
    SLaw s;
    const auto x = gains();
    std::vector<double> y(kBlock);
    for (auto _ : state)
    {
        if (state.range(0) != 0)
            lawBScalar(s, x.data(), y.data(), kBlock);
        else
            lawAScalar(s, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// The values double as benchmark arguments, registered as the range kAdd to kClip. Both switches
// treat kClip as the default, so a new entry belongs before it and needs a case in each.
enum EPrim
{
    kAdd,
    kMul,
    kLerp,
    kMax,
    kClip
};

void BM_Vec(benchmark::State& state)
{
    const auto a = signal(1.0), b = signal(0.5), t = gains();
    std::vector<double> o(kBlock);
    CDCDAWCallFrame f{};
    f.count = kBlock;
    // This field carries the clip bound here, equal to the 0.8 given to clipScalar. One frame
    // serves all five primitives, so it is filled with everything any of them takes.
    f.sampleRate = 0.8;
    f.arguments[0] = o.data();
    f.arguments[1] = const_cast<double*>(a.data());
    f.arguments[2] = const_cast<double*>(b.data());
    f.arguments[3] = const_cast<double*>(t.data());
    void (*fn)(CDCDAWCallFrame*) noexcept = nullptr;
    switch (state.range(0))
    {
    case kAdd:
        fn = qrvVecAdd;
        break;
    case kMul:
        fn = qrvVecMul;
        break;
    case kLerp:
        fn = qrvVecLerp;
        break;
    case kMax:
        fn = qrvVecMax;
        break;
    default:
        fn = qrvVecClip;
        break;
    }
    for (auto _ : state)
    {
        fn(&f);
        benchmark::DoNotOptimize(o.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}
void BM_VecScalar(benchmark::State& state)
{
    const auto a = signal(1.0), b = signal(0.5), t = gains();
    std::vector<double> o(kBlock);
    for (auto _ : state)
    {
        switch (state.range(0))
        {
        case kAdd:
            addScalar(o.data(), a.data(), b.data(), kBlock);
            break;
        case kMul:
            mulScalar(o.data(), a.data(), b.data(), kBlock);
            break;
        case kLerp:
            lerpScalar(o.data(), a.data(), b.data(), t.data(), kBlock);
            break;
        case kMax:
            maxScalar(o.data(), a.data(), b.data(), kBlock);
            break;
        default:
            clipScalar(o.data(), a.data(), 0.8, kBlock);
            break;
        }
        benchmark::DoNotOptimize(o.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}

// Update with its make-up measurement, in microseconds.
template <class TModule> void BM_Update(benchmark::State& state)
{
    // The pool is declared outside the inner block, so the module that points to it is destroyed
    // first.
    CAudioBufferPool pool;
    qrvAudioBufferPoolInit(&pool);
    {
        TModule m;
        m.bufferPool = &pool;
        m.slotTable = qrvAudioBufferPoolGetSlot(&pool, 0);
        m.sampleRate = kFs;
        m.registerParams();
        for (auto _ : state)
        {
            m.update();
            benchmark::ClobberMemory();
        }
    }
}

} // namespace

BENCHMARK(BM_SatPX);
BENCHMARK(BM_SatPXScalar);
BENCHMARK(BM_SatThirdF);
BENCHMARK(BM_SatThirdFScalar);
BENCHMARK(BM_SatTanh);
BENCHMARK(BM_SatTanhScalar);
BENCHMARK(BM_Smoother)->Arg(0)->Arg(1);
BENCHMARK(BM_SmootherScalar)->Arg(0)->Arg(1);
BENCHMARK(BM_Vec)->DenseRange(kAdd, kClip);
BENCHMARK(BM_VecScalar)->DenseRange(kAdd, kClip);
BENCHMARK_TEMPLATE(BM_Update, CModSatPXModule)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Update, CModSatThirdFModule)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Update, CModSatTanhModule)->Unit(benchmark::kMicrosecond);
