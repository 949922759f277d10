// Parameter mappings on the host's path: the converters' normalizedToValue and valueToNormalized
// through the base class, side by side with the same formula written inline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "Audio/CAudioParamInfo.h"
#include "Audio/Converters/CAudioParamConverterEnum.h"
#include "Audio/Converters/CAudioParamConverterGain.h"
#include "Audio/Converters/CAudioParamConverterFreq.h"
#include "Core/CError.h"

namespace
{

using namespace qrv;

// Number of inputs per pass. It sizes the fixture's arrays, and one benchmark iteration maps this
// many values.
constexpr int kCount = 1024;

/// One description and one converter of each benchmarked kind, with inputs spread over the range.
struct Fixture
{
    CAudioParamInfo gainInfo;
    CAudioParamInfo freqInfo;
    CAudioParamInfo enumInfo;
    CAudioParamConverter* gain = nullptr;
    CAudioParamConverter* freq = nullptr;
    CAudioParamConverter* choice = nullptr;
    // Input of the forward mappings for all three kinds. The three arrays below hold the matching
    // converter's output for these inputs and serve as input for the reverse mappings.
    double normalized[kCount];
    double gains[kCount];
    double hertz[kCount];
    double indices[kCount];

    // Sets up a converter without a compiled tree: it becomes its own root, gets its attributes as
    // text, and is then initialised, in that order. Errors are logged and freed without stopping.
    // The result belongs to the caller, and is null if the object is not a converter.
    static CAudioParamConverter* build(CObject* converter,
                                       std::initializer_list<std::pair<const char*, const char*>> attributes)
    {
        converter->initAsRoot(nullptr);
        for (const auto& [name, value] : attributes)
            qrvLogAndFreeError(converter->setAttributeText(CString(name), CString(value), true));
        qrvLogAndFreeError(converter->init());
        qrvLogAndFreeError(converter->initChilds());
        return dynamic_cast<CAudioParamConverter*>(converter);
    }

    static void range(CAudioParamInfo& info, double min, double max)
    {
        // One element per parameter, so the benchmarks pass element index 0 and read the range
        // from the first minimum and maximum.
        info.elementSize = 1;
        info.minValues.add(min);
        info.maxValues.add(max);
    }

    // Runs at program exit, as the only fixture is the static in fixture().
    ~Fixture()
    {
        for (CAudioParamConverter* c : {gain, freq, choice})
            if (c != nullptr) c->destroy();
    }

    Fixture()
    {
        gain = build(new CAudioParamConverterGain(),
                     {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}, {"decimals", "1"}});
        freq = build(new CAudioParamConverterFreq(), {{"scale-power", "1.0"}, {"scale-threshold", "-1.0"}});
        choice = build(new CAudioParamConverterEnum(), {{"is-discrete", "true"}});
        range(gainInfo, 0.0039810717055349725, 251.18864315095797); // -48 to 48 dB
        range(freqInfo, 20.0, 20000.0);
        range(enumInfo, 0.0, 4.0);
        for (int i = 0; i < kCount; ++i)
        {
            // Visits the inputs in steps of 7 so that neighbouring values jump instead of rising
            // smoothly. As 7 and 1024 share no factor, each of 0 to 1023 occurs once, and dividing
            // by 1023 reaches both 0.0 and 1.0. For example, i = 1 gives 7/1023, while i = 147
            // wraps from 1029 to 5/1023.
            normalized[i] = (i * 7 % kCount) / double(kCount - 1);
            // Produced by the converters themselves, so the reverse mappings get values that lie
            // on the forward curve. This needs the converters and ranges set up above.
            gains[i] = gain->normalizedToValue(gainInfo, 0, normalized[i]);
            hertz[i] = freq->normalizedToValue(freqInfo, 0, normalized[i]);
            indices[i] = choice->normalizedToValue(enumInfo, 0, normalized[i]);
        }
    }
};

Fixture& fixture()
{
    // Built on first use and shared by all benchmarks. Callers fetch it before they start timing,
    // which keeps the construction out of the figures.
    static Fixture f;
    return f;
}

// The converters are reached through the base class, as the host parameters and the editor do:
// one call per value, its result kept.
template <class Op> void runConverter(benchmark::State& state, Op op)
{
    Fixture& f = fixture();
    for (auto _ : state)
    {
        for (int i = 0; i < kCount; ++i)
        {
            double r = op(f, i);
            benchmark::DoNotOptimize(r);
        }
    }
    // One iteration covers kCount values, so the items rate is mappings per second, while the
    // plain time column is for a whole pass of 1024.
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The range as a call reads it from the description: opaque to the optimiser, so that the inline
// formula is computed per value as a converter call must (no hoisting of ln(B/A), no vectors).
inline double opaque(double x)
{
    // Emits no instruction, but tells the compiler that x, held in an SSE register, may have
    // changed. The operand constraint ties this to x86 and to compilers with GNU inline assembly.
    asm volatile("" : "+x"(x));
    return x;
}

double roundHalfAway(double x)
{
    // Negative input is mirrored so that halves move away from zero on both sides: 2.5 gives
    // floor(3.0) = 3, and -2.5 gives -floor(3.0) = -3, where floor(x + 0.5) alone would give -2.
    return x < 0.0 ? -std::floor(0.5 - x) : std::floor(x + 0.5);
}

void gainToValue(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i) { return f.gain->normalizedToValue(f.gainInfo, 0, f.normalized[i]); });
}
void gainToValueInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.gainInfo.minValues[0]);
                     const double b = opaque(f.gainInfo.maxValues[0]);
                     // Equals a * (b / a)^n, so equal steps of n multiply the value by equal
                     // factors; a must be above zero. With the gain range, n = 0.5 gives about
                     // 1.0, the geometric middle of 0.00398 and 251.19.
                     return std::exp(std::log(b / a) * f.normalized[i] + std::log(a));
                 });
}
void gainToNormalized(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i) { return f.gain->valueToNormalized(f.gainInfo, 0, f.gains[i]); });
}
void gainToNormalizedInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.gainInfo.minValues[0]);
                     const double b = opaque(f.gainInfo.maxValues[0]);
                     // Inverse of the formula above: the share of the logarithmic range that lies
                     // below the value. A gain of 1.0 comes back as about 0.5.
                     return std::log(f.gains[i] / a) / std::log(b / a);
                 });
}
void freqToValue(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i) { return f.freq->normalizedToValue(f.freqInfo, 0, f.normalized[i]); });
}
void freqToValueInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.freqInfo.minValues[0]);
                     const double b = opaque(f.freqInfo.maxValues[0]);
                     // Same curve as for the gain, over 20 to 20000: n = 1/3 gives 20 *
                     // 1000^(1/3), or about 200.
                     return std::exp(std::log(b / a) * f.normalized[i] + std::log(a));
                 });
}
void freqToNormalized(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i) { return f.freq->valueToNormalized(f.freqInfo, 0, f.hertz[i]); });
}
void freqToNormalizedInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.freqInfo.minValues[0]);
                     const double b = opaque(f.freqInfo.maxValues[0]);
                     // For 200 this is ln(10) / ln(1000), about 1/3.
                     return std::log(f.hertz[i] / a) / std::log(b / a);
                 });
}
void enumToValue(benchmark::State& state)
{
    runConverter(state, [](Fixture& f, int i)
                 { return f.choice->normalizedToValue(f.enumInfo, 0, f.normalized[i]); });
}
void enumToValueInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.enumInfo.minValues[0]);
                     const double b = opaque(f.enumInfo.maxValues[0]);
                     // Linear over the range, then rounded to a whole index. With 0 to 4, n = 0.6
                     // gives 2.4 and so 2, while n = 0.625 gives 2.5 and so 3. The first and last
                     // index get half as much of the input range as the others.
                     return roundHalfAway(a + f.normalized[i] * (b - a));
                 });
}
void enumToNormalized(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i) { return f.choice->valueToNormalized(f.enumInfo, 0, f.indices[i]); });
}
void enumToNormalizedInline(benchmark::State& state)
{
    runConverter(state,
                 [](Fixture& f, int i)
                 {
                     const double a = opaque(f.enumInfo.minValues[0]);
                     const double b = opaque(f.enumInfo.maxValues[0]);
                     // No rounding is needed on the way back: the indices are whole, so with this
                     // range the result is one of 0, 0.25, 0.5, 0.75 and 1. Equal limits would
                     // divide by zero.
                     return (f.indices[i] - a) / (b - a);
                 });
}

// The call alone: the bare enum formulas without any guard, called through a pointer the optimiser
// cannot see through, with the converters' arguments. A virtual call adds the load of the table
// entry to this, so its ratio to the inline formulas is a floor for a converter reached through its
// base class with a body this small.
using BareMapping = double (*)(const CAudioParamInfo& info, int32_t i, double x);

[[gnu::noinline]] double bareToValue(const CAudioParamInfo& info, int32_t i, double n)
{
    // The range is read from info in each call. As the function is never inlined, the loop cannot
    // hoist this work, so opaque() is not needed here.
    const double a = info.minValues[i];
    return roundHalfAway(a + n * (info.maxValues[i] - a));
}
[[gnu::noinline]] double bareToNormalized(const CAudioParamInfo& info, int32_t i, double v)
{
    const double a = info.minValues[i];
    return (v - a) / (info.maxValues[i] - a);
}

template <class Input> void runBareCall(benchmark::State& state, BareMapping mapping, Input input)
{
    // Hides which function the pointer holds. Without it the compiler could turn the indirect call
    // into a direct one, and the call cost would no longer be what is measured.
    benchmark::DoNotOptimize(mapping);
    // The pointer is captured after it was made opaque. input(f) returns a pointer to one of the
    // fixture's arrays, so choosing the input copies nothing.
    runConverter(state, [mapping, input](Fixture& f, int i) { return mapping(f.enumInfo, 0, input(f)[i]); });
}

void enumToValueBareCall(benchmark::State& state)
{
    runBareCall(state, &bareToValue, [](Fixture& f) { return f.normalized; });
}
void enumToNormalizedBareCall(benchmark::State& state)
{
    runBareCall(state, &bareToNormalized, [](Fixture& f) { return f.indices; });
}

/// This thread's CPU time: on a shared machine, wall time would charge either side for the time it
/// spent descheduled.
double threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

/// ns per value of one pass over the inputs.
template <class Op> double nsPerValue(Op op, int passes)
{
    // Fetched before the first clock reading, because the first call may have to construct the
    // fixture.
    Fixture& f = fixture();
    const double t0 = threadNs();
    for (int p = 0; p < passes; ++p)
        for (int i = 0; i < kCount; ++i)
        {
            double r = op(f, i);
            benchmark::DoNotOptimize(r);
        }
    // Loop overhead and the two clock readings are included, but spread over all values: 20 passes
    // are 20480 values. Both sides of a pair carry the same overhead.
    return (threadNs() - t0) / (double(passes) * kCount);
}

// Takes a copy because sorting reorders it. The input must not be empty. An even count gives the
// mean of the middle two, so 1, 2, 4, 9 yields 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/// A converter call and its inline formula side by side, alternating in short rounds so that both
/// see the same machine state; the median of the rounds' ratios keeps a disturbed round out.
template <class Converter, class Inline>
void runPaired(benchmark::State& state, Converter converter, Inline formula)
{
    // An odd number of rounds makes each median a figure that was really measured, the 21st of the
    // 41 sorted values.
    constexpr int kRounds = 41;
    constexpr int kPasses = 20;
    std::vector<double> ratios;
    std::vector<double> converterNs;
    std::vector<double> inlineNs;
    for (auto _ : state)
    {
        // Cleared per iteration, so the counters describe the last iteration only. The
        // registrations below ask for exactly one.
        ratios.clear();
        converterNs.clear();
        inlineNs.clear();
        for (int round = 0; round < kRounds; ++round)
        {
            const double c = nsPerValue(converter, kPasses);
            const double l = nsPerValue(formula, kPasses);
            converterNs.push_back(c);
            inlineNs.push_back(l);
            // Divided within the round, so a slowdown that hits both sides cancels out: 30 ns
            // against 20 ns gives the same 1.5 as 15 against 10.
            ratios.push_back(c / l);
        }
    }
    // The median of the ratios, which need not equal the quotient of the two medians reported next
    // to it.
    state.counters["ratio"] = median(ratios);
    state.counters["converter_ns"] = median(converterNs);
    state.counters["inline_ns"] = median(inlineNs);
}

double gainValueCall(Fixture& f, int i)
{
    return f.gain->normalizedToValue(f.gainInfo, 0, f.normalized[i]);
}
// Shared by the gain and frequency pairs, which differ only in their range. The range is made
// opaque inside, so each call computes its logarithms afresh.
double logValueInline(const CAudioParamInfo& info, double n)
{
    const double a = opaque(info.minValues[0]);
    const double b = opaque(info.maxValues[0]);
    return std::exp(std::log(b / a) * n + std::log(a));
}
double logNormalizedInline(const CAudioParamInfo& info, double v)
{
    const double a = opaque(info.minValues[0]);
    const double b = opaque(info.maxValues[0]);
    return std::log(v / a) / std::log(b / a);
}

void pairedGainToValue(benchmark::State& state)
{
    runPaired(state, gainValueCall,
              [](Fixture& f, int i) { return logValueInline(f.gainInfo, f.normalized[i]); });
}
void pairedGainToNormalized(benchmark::State& state)
{
    runPaired(
        state, [](Fixture& f, int i) { return f.gain->valueToNormalized(f.gainInfo, 0, f.gains[i]); },
        [](Fixture& f, int i) { return logNormalizedInline(f.gainInfo, f.gains[i]); });
}
void pairedFreqToValue(benchmark::State& state)
{
    runPaired(
        state, [](Fixture& f, int i) { return f.freq->normalizedToValue(f.freqInfo, 0, f.normalized[i]); },
        [](Fixture& f, int i) { return logValueInline(f.freqInfo, f.normalized[i]); });
}
void pairedFreqToNormalized(benchmark::State& state)
{
    runPaired(
        state, [](Fixture& f, int i) { return f.freq->valueToNormalized(f.freqInfo, 0, f.hertz[i]); },
        [](Fixture& f, int i) { return logNormalizedInline(f.freqInfo, f.hertz[i]); });
}
void pairedEnumToValue(benchmark::State& state)
{
    runPaired(
        state, [](Fixture& f, int i) { return f.choice->normalizedToValue(f.enumInfo, 0, f.normalized[i]); },
        [](Fixture& f, int i)
        {
            const double a = opaque(f.enumInfo.minValues[0]);
            const double b = opaque(f.enumInfo.maxValues[0]);
            return roundHalfAway(a + f.normalized[i] * (b - a));
        });
}
void pairedEnumToNormalized(benchmark::State& state)
{
    runPaired(
        state, [](Fixture& f, int i) { return f.choice->valueToNormalized(f.enumInfo, 0, f.indices[i]); },
        [](Fixture& f, int i)
        {
            const double a = opaque(f.enumInfo.minValues[0]);
            const double b = opaque(f.enumInfo.maxValues[0]);
            return (f.indices[i] - a) / (b - a);
        });
}
void pairedEnumToValueBareCall(benchmark::State& state)
{
    BareMapping mapping = &bareToValue;
    // Must come before the lambda below copies the pointer, so that the copy is one the optimiser
    // cannot trace back to bareToValue.
    benchmark::DoNotOptimize(mapping);
    runPaired(
        state, [mapping](Fixture& f, int i) { return mapping(f.enumInfo, 0, f.normalized[i]); },
        [](Fixture& f, int i)
        {
            const double a = opaque(f.enumInfo.minValues[0]);
            const double b = opaque(f.enumInfo.maxValues[0]);
            return roundHalfAway(a + f.normalized[i] * (b - a));
        });
}
void pairedEnumToNormalizedBareCall(benchmark::State& state)
{
    BareMapping mapping = &bareToNormalized;
    benchmark::DoNotOptimize(mapping);
    runPaired(
        state, [mapping](Fixture& f, int i) { return mapping(f.enumInfo, 0, f.indices[i]); },
        [](Fixture& f, int i)
        {
            const double a = opaque(f.enumInfo.minValues[0]);
            const double b = opaque(f.enumInfo.maxValues[0]);
            return (f.indices[i] - a) / (b - a);
        });
}

} // namespace

BENCHMARK(gainToValue);
BENCHMARK(gainToValueInline);
BENCHMARK(gainToNormalized);
BENCHMARK(gainToNormalizedInline);
BENCHMARK(freqToValue);
BENCHMARK(freqToValueInline);
BENCHMARK(freqToNormalized);
BENCHMARK(freqToNormalizedInline);
BENCHMARK(enumToValue);
BENCHMARK(enumToValueInline);
BENCHMARK(enumToNormalized);
BENCHMARK(enumToNormalizedInline);
BENCHMARK(enumToValueBareCall);
BENCHMARK(enumToNormalizedBareCall);
// Ratios to the inline formula from interleaved rounds ("ratio"); the figures to compare on a loaded
// machine.
BENCHMARK(pairedGainToValue)->Iterations(1);
// One iteration already runs 41 rounds of 20 passes for both sides. Left to choose, the library
// could repeat all of that, although only the last iteration's counters survive.
BENCHMARK(pairedGainToNormalized)->Iterations(1);
BENCHMARK(pairedFreqToValue)->Iterations(1);
BENCHMARK(pairedFreqToNormalized)->Iterations(1);
BENCHMARK(pairedEnumToValue)->Iterations(1);
BENCHMARK(pairedEnumToNormalized)->Iterations(1);
BENCHMARK(pairedEnumToValueBareCall)->Iterations(1);
BENCHMARK(pairedEnumToNormalizedBareCall)->Iterations(1);
