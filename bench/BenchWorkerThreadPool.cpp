// One pool pass as the renderer makes it: two workers and the owner share fixed work, then the owner
// waits. The CPU column is the whole process's, so a wait that burns or wakes too often shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>

#include "Core/CWorkerThreadPool.h"

namespace
{
void work(int64_t rounds)
{
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int64_t i = 0; i < rounds; ++i)
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    benchmark::DoNotOptimize(x);
}

class CWorkTask : public qrv::CWorkerThread
{
public:
    explicit CWorkTask(int64_t rounds) : m_rounds(rounds) {}
    qrv::CError* run() override
    {
        work(m_rounds);
        return nullptr;
    }

private:
    int64_t m_rounds;
};

// Argument: rounds of work per worker; the owner does a quarter of it, so it usually waits.
void BM_PoolPass(benchmark::State& state)
{
    const int64_t rounds = state.range(0);
    for (auto _ : state)
    {
        qrv::CWorkerThreadPool pool;
        for (int i = 0; i < 2; ++i)
            if (pool.addTask(new (std::nothrow) CWorkTask(rounds)) != nullptr)
                return state.SkipWithError("no worker");
        for (int32_t i = 0; i < pool.threadCount(); ++i)
            pool.thread(i)->startTask();
        work(rounds / 4);
        if (qrv::CError* error = pool.wait(true))
        {
            qrv::qrvFreeError(error);
            return state.SkipWithError("a task failed");
        }
    }
    qrv::CWorkerThreadPool::freeIdleThreads();
}
BENCHMARK(BM_PoolPass)->Arg(0)->Arg(10000)->Arg(100000)->MeasureProcessCPUTime()->UseRealTime();
} // namespace
