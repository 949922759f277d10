/*
 * Exercises CWorkerThreadPool with RecordingTask objects, whose run() counts itself, notes its
 * thread and can wait at a gate or return an error. The tests add tasks, start the workers through
 * startAll() and collect the outcome with wait(). When a pool leaves its scope, its workers move
 * to an idle list that later pools draw from, which is why several tests put the pool in an inner
 * block and look at idleThreadCount() afterwards. The fixture empties that list around each test
 * so that the counts start from zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Core/CLog.h"
#include "ConsoleCapture.h"
#include "Core/CWorkerThreadPool.h"

using namespace qrv;
using qrvtest::ConsoleCapture;

namespace
{
class RecordingTask : public CWorkerThread
{
public:
    // The counter and the thread slot belong to the test and must outlive the run. The failure
    // text is kept as a bare pointer, so pass a string literal; null means success. A gate left
    // out is a future without state, on which wait() would be undefined, so run() tests valid()
    // first.
    RecordingTask(std::atomic<int>* runs, pthread_t* ranOn, const char* failure = nullptr,
                  std::shared_future<void> gate = {})
        : m_runs(runs), m_ranOn(ranOn), m_failure(failure), m_gate(std::move(gate))
    {
    }

    CError* run() override
    {
        if (m_gate.valid()) m_gate.wait();
        ++*m_runs;
        // This plain write needs no lock because each task gets its own slot and the test reads it
        // only after wait().
        if (m_ranOn != nullptr) *m_ranOn = pthread_self();
        if (m_failure != nullptr) return qrvMakeError(nullptr, "Test/Task", 1, qrvEmptyString, m_failure);
        return nullptr;
    }

private:
    std::atomic<int>* m_runs;
    pthread_t* m_ranOn;
    const char* m_failure;
    std::shared_future<void> m_gate;
};

void startAll(CWorkerThreadPool& pool)
{
    for (int32_t i = 0; i < pool.threadCount(); ++i)
        pool.thread(i)->startTask();
}

class WorkerPool : public ::testing::Test
{
protected:
    void SetUp() override { CWorkerThreadPool::freeIdleThreads(); }
    void TearDown() override { CWorkerThreadPool::freeIdleThreads(); }
};
} // namespace

TEST_F(WorkerPool, EmptyPoolWaitsForNothing)
{
    CWorkerThreadPool pool;
    EXPECT_EQ(pool.wait(true), nullptr);
    EXPECT_EQ(pool.wait(false), nullptr);
    CWorkerThreadPool::freeIdleThreads(); // empty list: nothing happens
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
}

TEST_F(WorkerPool, RunsEveryTaskOnItsOwnWorkerAndWaits)
{
    constexpr int kTasks = 5;
    std::atomic<int> runs{0};
    pthread_t ranOn[kTasks]{};
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < kTasks; ++i)
            ASSERT_EQ(pool.addTask(new RecordingTask(&runs, &ranOn[i])), nullptr);
        ASSERT_EQ(pool.threadCount(), kTasks);
        startAll(pool);
        EXPECT_EQ(pool.wait(true), nullptr);
        EXPECT_EQ(runs.load(), kTasks);
        for (int i = 0; i < kTasks; ++i)
        {
            // Task i was added i-th, so thread(i) is the worker it must have run on. The check
            // stays inside the block because it needs the pool alive.
            EXPECT_TRUE(pthread_equal(ranOn[i], pool.thread(i)->handle()));
            EXPECT_EQ(qrvStringToUtf8(qrvGetThreadName(ranOn[i])), "worker-thread");
        }
    }
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), kTasks);
}

TEST_F(WorkerPool, ParkedWorkersServeTheNextPoolLastParkedFirst)
{
    std::atomic<int> runs{0};
    std::vector<CPersistentThread*> first;
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr)), nullptr);
        startAll(pool);
        ASSERT_EQ(pool.wait(true), nullptr);
        // The addresses are noted while the pool still holds its workers; later they are only
        // compared, never dereferenced.
        for (int i = 0; i < 3; ++i)
            first.push_back(pool.thread(i));
    }
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr)), nullptr);
        // Workers 0, 1 and 2 were parked in that order, so taking from the end of the list gives
        // 2, 1, 0.
        EXPECT_EQ(pool.thread(0), first[2]);
        EXPECT_EQ(pool.thread(1), first[1]);
        EXPECT_EQ(pool.thread(2), first[0]);
        EXPECT_NE(pool.thread(3), first[0]); // the list ran dry: a new worker
        EXPECT_NE(pool.thread(3), first[1]);
        EXPECT_NE(pool.thread(3), first[2]);
        startAll(pool);
        ASSERT_EQ(pool.wait(true), nullptr);
    }
    // The 7 runs are 3 from the first pool and 4 from the second; the 4 idle workers are 3 reused
    // ones and the new one.
    EXPECT_EQ(runs.load(), 7);
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 4);
    CWorkerThreadPool::freeIdleThreads();
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 0);
}

TEST_F(WorkerPool, FailFastReturnsOneErrorAndReleaseLogsTheOther)
{
    ConsoleCapture capture;
    std::atomic<int> runs{0};
    std::promise<void> open;
    // The gate fixes the order: the second task cannot fail before set_value(), so the error that
    // wait(true) returns must be the first one's.
    std::shared_future<void> gate = open.get_future().share();
    CError* error = nullptr;
    {
        CWorkerThreadPool pool;
        ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr, "first failed")), nullptr);
        ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr, "second failed", gate)), nullptr);
        startAll(pool);
        // The second task is still held at its gate: fail-fast does not wait for it.
        error = pool.wait(true);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(capture.window.lineCount(), 0);
        // The gate must open before the pool leaves its scope, because the release waits for the
        // held task: runs is 2 right after the block.
        open.set_value();
    }
    EXPECT_EQ(runs.load(), 2);
    ASSERT_EQ(error->lines.count(), 3);
    EXPECT_EQ(qrvStringToUtf8(*error->lines[0]), "first failed");
    EXPECT_EQ(qrvStringFind(*error->lines[2], CString("Core/CWorkerThreadPool( ")), 0);
    qrvFreeError(error);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "second failed");
}

TEST_F(WorkerPool, WaitWithoutFailFastLogsEveryErrorAndReturnsNone)
{
    ConsoleCapture capture;
    std::atomic<int> runs{0};
    CWorkerThreadPool pool;
    ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr, "a")), nullptr);
    ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr)), nullptr);
    ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr, "b")), nullptr);
    startAll(pool);
    EXPECT_EQ(pool.wait(false), nullptr);
    EXPECT_EQ(runs.load(), 3);
    EXPECT_EQ(capture.window.lineCount(), 4); // two records of two lines
}

TEST_F(WorkerPool, ManyPassesReuseTheSameWorkers)
{
    std::atomic<int> runs{0};
    for (int pass = 0; pass < 200; ++pass)
    {
        CWorkerThreadPool pool;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(pool.addTask(new RecordingTask(&runs, nullptr)), nullptr);
        startAll(pool);
        ASSERT_EQ(pool.wait(true), nullptr);
    }
    // 200 passes of 3 tasks give 600 runs, yet only 3 workers are left at the end because each
    // pass takes back those parked by the pass before.
    EXPECT_EQ(runs.load(), 600);
    EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), 3);
}

TEST_F(WorkerPool, WaitSleepsUntilTheLastOfStaggeredWorkersIsDone)
{
    // Workers end one by one, well after the owner's short watch: it must sleep and be woken once all
    // are done, in both modes, and the pool may go the moment wait returns.
    constexpr int kTasks = 4;
    for (const bool failFast : {true, false})
    {
        std::atomic<int> runs{0};
        // Declared outside the pool's block, while opener is joined inside it, so the promises
        // outlive both the opener and the tasks.
        std::vector<std::promise<void>> gates(kTasks);
        {
            CWorkerThreadPool pool;
            for (int i = 0; i < kTasks; ++i)
                ASSERT_EQ(
                    pool.addTask(new RecordingTask(&runs, nullptr, nullptr, gates[i].get_future().share())),
                    nullptr);
            startAll(pool);
            std::thread opener(
                [&gates]
                {
                    for (auto& gate : gates)
                    {
                        // Four gates opened at least 2 ms apart keep the last worker busy for 8 ms
                        // or more.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        gate.set_value();
                    }
                });
            EXPECT_EQ(pool.wait(failFast), nullptr);
            EXPECT_EQ(runs.load(), kTasks) << "failFast " << failFast;
            opener.join();
        }
        // Still 4 in the second round, since its pool reuses the four workers parked by the first.
        EXPECT_EQ(CWorkerThreadPool::idleThreadCount(), kTasks);
    }
}
