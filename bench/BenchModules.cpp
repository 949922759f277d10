// The module kernels beside a scalar loop of their formula built without vectorisation, the update
// time of the triode, and a band's chain of modules at 512-sample blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CModBasic.h"
#include "Audio/Processes/CModSaturators.h"
#include "Audio/Processes/CModTriode.h"
#include "Platform/PlatFloatMode.h"

namespace
{

using namespace qrv;

// Buffer sizes, the modules' block length and the per-sample counters all use this one number, so
// it can be changed here alone.
constexpr uint32_t kBlock = 512;

// Gives a module one fixed parameter: a storage for a single float whose default is the wanted
// value.
std::unique_ptr<CAudioParamStorage> storage(double value)
{
    auto s = std::make_unique<CAudioParamStorage>();
    s->setFormat(1, kParamDataFloat, 0, 0);
    s->setDefaults(&value, 1, nullptr);
    return s;
}

/// A pool, a sine input, a partner input and storages for the modules.
struct Rig
{
    // The pool has to be initialised before a slot can be fetched from it, and the slot before
    // buffers can be allocated. The partner signal stays between 0.1 and 0.9, so it never changes
    // sign and can also serve as a gain signal.
    Rig()
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
        a.buffer = qrvAudioBufferAllocSamples(slot, kBlock);
        b.buffer = qrvAudioBufferAllocSamples(slot, kBlock);
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            a.buffer[i] = 0.8 * std::sin(0.031 * i);
            b.buffer[i] = 0.5 + 0.4 * std::cos(0.017 * i);
        }
        // Modules take an input as a pointer to a channel pointer. These two members supply that
        // extra level and point into the rig itself, so a rig must not be copied or moved.
        aSlot = &a;
        bSlot = &b;
    }
    // Both buffers go back before the pool they came from is cleared.
    ~Rig()
    {
        qrvAudioBufferRelease(a.buffer);
        qrvAudioBufferRelease(b.buffer);
        qrvAudioBufferPoolClear(&pool);
    }
    // Wires a module to the rig and computes its coefficients, after which process() can run. The
    // slots array needs room for at least as many entries as there are values. The module keeps
    // pointers to the rig's pool and storages, so the rig has to be declared first and outlive it.
    void attach(CAudioModule& m, SAudioChannel** input, std::vector<double> values,
                CAudioParamStorage** slots)
    {
        m.bufferPool = &pool;
        m.slotTable = slot;
        m.inputs[0] = input;
        m.inputCount = 1;
        m.outputCount = 1;
        m.sampleRate = 48000.0;
        m.blockLength = kBlock;
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The vector owns the storages through unique_ptr, so the raw pointers handed out stay
            // valid when later calls make it grow.
            storages.push_back(storage(values[i]));
            slots[i] = storages.back().get();
        }
        m.init();
        // The flag is raised for a single update, so that everything is computed once, and lowered
        // again for any later update() call.
        m.fullUpdate = 1;
        m.update();
        m.fullUpdate = 0;
    }
    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    SAudioChannel a, b;
    SAudioChannel* aSlot = nullptr;
    SAudioChannel* bSlot = nullptr;
    std::vector<std::unique_ptr<CAudioParamStorage>> storages;
};

// The order is that of the triode's parameter slots. The module, the scalar loop and both chains
// share this list, so all of them work with the same coefficients.
const std::vector<double> kTriode = {350, 12, 1, 0.3, 1, 1, 1200, 0.398, 1, 16000, 3.98, 1, 5.1, 1};

// Times process() on a module that attach() has prepared. Every call leaves a buffer in
// outputs[0], and releasing it inside the loop keeps the pool from having to supply a new one for
// each iteration. The release is therefore part of the measured time.
void runModule(benchmark::State& state, CAudioModule& m)
{
    // runScalar() holds the same guard, so module and scalar loop run in the same floating-point
    // mode.
    plat::CDenormalGuard guard;
    for (auto _ : state)
    {
        m.process();
        benchmark::DoNotOptimize(m.outputs[0].buffer[kBlock - 1]);
        qrvAudioBufferRelease(m.outputs[0].buffer);
    }
    // A rate would be samples per second, and kInvert turns it into seconds per sample, which is
    // printed with an SI prefix. 1000 blocks are 512000 samples, and in 1.024 ms that reads as 2
    // ns.
    state.counters["ns/sample"] = benchmark::Counter(
        double(kBlock) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

// Scalar loops of the formulas, never vectorised.
#define QRV_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))

QRV_SCALAR void scalarGain(double* out, const double* in, double f, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = in[i] * f;
}
// A weight of 0 gives a and a weight of 1 gives b.
QRV_SCALAR void scalarMix(double* out, const double* a, const double* b, double w, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = (b[i] - a[i]) * w + a[i];
}
QRV_SCALAR void scalarMult(double* out, const double* a, const double* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = b[i] * a[i];
}
// Runs the triode formula with the coefficients of an attached module. The three state values are
// loaded into locals, carried from sample to sample and written back at the end, so the next block
// goes on where this one stopped.
QRV_SCALAR void scalarTriode(double* out, const double* in, uint32_t n, const CModTriodeModule& m, double* s)
{
    double s1 = s[0], s2 = s[1], s3 = s[2];
    for (uint32_t i = 0; i < n; ++i)
    {
        // U falls as the sum of the first two states grows. The clamp holds it at 0 from the point
        // where that sum reaches P.
        const double U = std::fmax(0.0, 1.0 - (s1 + s2) / m.P);
        // The clamp is also needed for the square root below, which would give NaN for a negative
        // V.
        const double V = std::fmax(0.0, 1.0 + (m.G * in[i] - s1) / m.B);
        // The first factor is 1 - (1 - U)^3, so U = 0.5 gives 0.875 and U = 0 cuts the current
        // off. The second is V to the power 1.5, so V = 4 gives 8.
        const double I = (1.0 - (1.0 - U) * (1.0 - U) * (1.0 - U)) * V * std::sqrt(V);
        // All three new values are computed from the old states and stored together afterwards.
        // Updating s1 or s2 in place would feed new values into the lines that follow.
        const double n1 = s1 + m.a1 * (m.g1 * I - s1);
        const double n2 = s2 + m.a2 * (m.g2 * I - s2 - m.g3 * s3);
        const double n3 = s3 + m.a3 * (s2 - s3);
        s1 = n1, s2 = n2, s3 = n3;
        out[i] = m.O * (n2 - n3);
    }
    s[0] = s1, s[1] = s2, s[2] = s3;
}

// The output vector is allocated once, ahead of the loop, so only the formula is timed. As a
// template it takes each lambda by its own type, without a std::function in between.
template <class F> void runScalar(benchmark::State& state, F f)
{
    plat::CDenormalGuard guard;
    std::vector<double> out(kBlock);
    for (auto _ : state)
    {
        f(out.data());
        benchmark::DoNotOptimize(out[kBlock - 1]);
    }
    state.counters["ns/sample"] = benchmark::Counter(
        double(kBlock) * double(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_Gain(benchmark::State& state)
{
    Rig rig;
    CModGainModule m;
    rig.attach(m, &rig.aSlot, {0.7, 0, 0}, m.slots);
    runModule(state, m);
}
void BM_GainScalar(benchmark::State& state)
{
    Rig rig;
    runScalar(state, [&](double* out) { scalarGain(out, rig.a.buffer, 0.7, kBlock); });
}
void BM_Mix(benchmark::State& state)
{
    Rig rig;
    CModMixModule m;
    rig.attach(m, &rig.aSlot, {0.3}, m.slots);
    // attach() has already run an update without the second input, so update() is called again
    // once it is set.
    m.second = &rig.bSlot;
    m.update();
    runModule(state, m);
}
void BM_MixScalar(benchmark::State& state)
{
    Rig rig;
    runScalar(state, [&](double* out) { scalarMix(out, rig.a.buffer, rig.b.buffer, 0.2061, kBlock); });
}
void BM_Mult(benchmark::State& state)
{
    Rig rig;
    CModMultModule m;
    // The multiplier has no parameters. With an empty value list attach() never writes to this
    // array, which is there only to fill the argument.
    CAudioParamStorage* none[1];
    rig.attach(m, &rig.aSlot, {}, none);
    m.second = &rig.bSlot;
    runModule(state, m);
}
void BM_MultScalar(benchmark::State& state)
{
    Rig rig;
    runScalar(state, [&](double* out) { scalarMult(out, rig.a.buffer, rig.b.buffer, kBlock); });
}
void BM_Triode(benchmark::State& state)
{
    Rig rig;
    CModTriodeModule m;
    rig.attach(m, &rig.aSlot, kTriode, m.slots);
    runModule(state, m);
}
void BM_TriodeScalar(benchmark::State& state)
{
    Rig rig;
    // The module is attached only for its coefficients and its starting state; its process() is
    // never called here.
    CModTriodeModule m;
    rig.attach(m, &rig.aSlot, kTriode, m.slots);
    // The state lives outside the lambda, so it carries over from one block to the next.
    double s[3] = {m.o1, m.o2, m.o3};
    runScalar(state, [&](double* out) { scalarTriode(out, rig.a.buffer, kBlock, m, s); });
}
void BM_TriodeUpdate(benchmark::State& state)
{
    Rig rig;
    CModTriodeModule m;
    rig.attach(m, &rig.aSlot, kTriode, m.slots);
    for (auto _ : state)
    {
        // attach() left the flag at 0. It is raised in every iteration so that each measured call
        // is a full update.
        m.fullUpdate = 1;
        m.update();
        benchmark::DoNotOptimize(m.O);
    }
    state.SetLabel("time per update");
}

/// The band chain of these modules: mute, two triodes, multiply, mix with the mute's output, gain.
void BM_BandChainPart(benchmark::State& state)
{
    Rig rig;
    CModMuteModule mute;
    CModTriodeModule t1, t2;
    CModMultModule mult;
    CModMixModule mix;
    CModGainModule gain;
    SAudioChannel c[5];
    SAudioChannel* cs[5];
    // The wiring goes through these fixed addresses. During the run only the buffer pointer in
    // each channel changes, so no module has to be attached again.
    for (int i = 0; i < 5; ++i)
        cs[i] = &c[i];
    rig.attach(mute, &rig.aSlot, {0, 0, 0}, mute.slots);
    rig.attach(t1, &cs[0], kTriode, t1.slots);
    rig.attach(t2, &cs[1], kTriode, t2.slots);
    CAudioParamStorage* none[1];
    rig.attach(mult, &cs[2], {}, none);
    mult.second = &rig.bSlot;
    rig.attach(mix, &cs[3], {0.5}, mix.slots);
    // The mute's output is read twice, by the first triode and by the mix. That is why no buffer
    // is released until the whole chain has run.
    mix.second = &cs[0];
    mix.update();
    rig.attach(gain, &cs[4], {0.8, 0, 0}, gain.slots);
    CAudioModule* chain[] = {&mute, &t1, &t2, &mult, &mix, &gain};
    plat::CDenormalGuard guard;
    for (auto _ : state)
    {
        for (int k = 0; k < 6; ++k)
        {
            chain[k]->process();
            // The output of module k becomes channel k, which the next module reads. The gain is
            // last, so its output has no channel and is released on its own.
            if (k < 5) c[k].buffer = chain[k]->outputs[0].buffer;
        }
        benchmark::DoNotOptimize(gain.outputs[0].buffer[0]);
        qrvAudioBufferRelease(gain.outputs[0].buffer);
        // Together with the gain's output this returns six buffers, one for each module, in every
        // iteration.
        for (int k = 0; k < 5; ++k)
            qrvAudioBufferRelease(c[k].buffer);
    }
    // Counts the samples that pass the whole chain, not those each module handles. One channel at
    // 48 kHz needs 0.048, so a reading of 4.8 means a hundred times real time.
    state.counters["Msamples/s"] =
        benchmark::Counter(double(kBlock) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

/// A whole band: mute, two triodes, SatPX, the smoother of a gain signal, multiply by the smoothed
/// gain, mix with the mute's output, gain. Samples per second of one channel.
void BM_BandChain(benchmark::State& state)
{
    Rig rig;
    CModMuteModule mute;
    CModTriodeModule t1, t2;
    CModSatPXModule sat;
    CModWSSmootherModule smoother;
    CModMultModule mult;
    CModMixModule mix;
    CModGainModule gain;
    // c[k] holds the output of chain[k]; the smoother reads the partner input as its gain signal.
    SAudioChannel c[7];
    SAudioChannel* cs[7];
    for (int i = 0; i < 7; ++i)
        cs[i] = &c[i];
    rig.attach(mute, &rig.aSlot, {0, 0, 0}, mute.slots);
    rig.attach(t1, &cs[0], kTriode, t1.slots);
    rig.attach(t2, &cs[1], kTriode, t2.slots);
    rig.attach(sat, &cs[2], {0, 1, 1}, sat.slots);
    // The smoother doesn't continue the audio path: its input is the rig's partner signal. Its
    // place in the chain only has to be ahead of the multiplier that uses its result.
    rig.attach(smoother, &rig.bSlot, {300, 0}, smoother.slots);
    CAudioParamStorage* none[1];
    // Reads SatPX from channel 3 and, as its second input, the smoothed gain from channel 4.
    rig.attach(mult, &cs[3], {}, none);
    mult.second = &cs[4];
    rig.attach(mix, &cs[5], {0.5}, mix.slots);
    mix.second = &cs[0];
    mix.update();
    rig.attach(gain, &cs[6], {0.8, 0, 0}, gain.slots);
    // A module must stand behind those whose output it reads, and its position is also its channel
    // number. Moving one means renumbering the cs[] indices used above.
    CAudioModule* chain[] = {&mute, &t1, &t2, &sat, &smoother, &mult, &mix, &gain};
    plat::CDenormalGuard guard;
    for (auto _ : state)
    {
        for (int k = 0; k < 8; ++k)
        {
            chain[k]->process();
            if (k < 7) c[k].buffer = chain[k]->outputs[0].buffer;
        }
        benchmark::DoNotOptimize(gain.outputs[0].buffer[0]);
        qrvAudioBufferRelease(gain.outputs[0].buffer);
        // Channel 0 is still read by the mix, the seventh module, so releases wait until the loop
        // over the chain is done.
        for (int k = 0; k < 7; ++k)
            qrvAudioBufferRelease(c[k].buffer);
    }
    state.counters["Msamples/s"] =
        benchmark::Counter(double(kBlock) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_Gain);
BENCHMARK(BM_GainScalar);
BENCHMARK(BM_Mix);
BENCHMARK(BM_MixScalar);
BENCHMARK(BM_Mult);
BENCHMARK(BM_MultScalar);
BENCHMARK(BM_Triode);
BENCHMARK(BM_TriodeScalar);
// An update is timed per call and not per sample, so this case reports in microseconds.
BENCHMARK(BM_TriodeUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandChainPart);
BENCHMARK(BM_BandChain);
