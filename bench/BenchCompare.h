#pragma once
// Timing a graph against the plain loop doing the same work, for the "ratio", "overhead_ns" and
// "loop_ns" counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace qrvbench
{

/// This thread's CPU time: on a shared machine, wall time would charge either side for the time it
/// spent descheduled.
inline double threadNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

template <class F> double nsPerCall(F&& f, int calls)
{
    const double t0 = threadNs();
    for (int i = 0; i < calls; ++i)
        f();
    return (threadNs() - t0) / calls;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 != 0 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/// The two side by side, alternating so that both see the same machine state; the medians of the
/// rounds keep a round disturbed by other work out of the figures.
template <class Graph, class Loop>
void countAgainstLoop(benchmark::State& state, Graph&& runGraph, Loop&& runLoop)
{
    for (int i = 0; i < 200; ++i)
        runLoop();
    constexpr int kRounds = 41;
    std::vector<double> graphNs, loopNs;
    for (int round = 0; round < kRounds; ++round)
    {
        graphNs.push_back(nsPerCall(runGraph, 200));
        loopNs.push_back(nsPerCall(runLoop, 200));
    }
    const double g = median(graphNs);
    const double l = median(loopNs);
    state.counters["ratio"] = g / l;
    state.counters["overhead_ns"] = g - l;
    state.counters["loop_ns"] = l;
}

} // namespace qrvbench
