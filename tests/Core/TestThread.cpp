#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "Core/CLog.h"
#include "Core/CThread.h"
#include "ConsoleCapture.h"

using namespace qrv;
using qrvtest::ConsoleCapture;

namespace
{
// Counts go signals until it is asked to stop; reports each wake through a promise chain.
class CountingThread : public CThread
{
public:
    using CThread::CThread;
    ~CountingThread() override { stop(); }

    std::atomic<int> wakes{0};
    std::atomic<int> starts{0};

protected:
    CError* run() override
    {
        ++starts;
        while (waitForGo())
            ++wakes;
        return nullptr;
    }
};

class FailingThread : public CThread
{
public:
    FailingThread() : CThread(CString("failing")) {}
    ~FailingThread() override { stop(); }

protected:
    CError* run() override { return qrvMakeError(nullptr, "Test/Body", 7, qrvEmptyString, "body failed"); }
};

std::string firstErrorLine(CError* e)
{
    CString text;
    qrvTakeErrorText(e, text, false);
    return qrvStringToUtf8(text);
}
} // namespace

TEST(Thread, StartStopRestartAndNameRegistry)
{
    CountingThread thread(CString("counter"));
    thread.stop(); // not running: nothing happens
    EXPECT_FALSE(thread.isRunning());

    ASSERT_EQ(thread.runThread(false), nullptr);
    const pthread_t first = thread.handle();
    EXPECT_EQ(qrvStringToUtf8(qrvGetThreadName(first)), "counter");

    EXPECT_EQ(firstErrorLine(thread.runThread(false)), "Thread is already running.\n");
    EXPECT_TRUE(thread.isRunning());

    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(qrvGetThreadName(first).isEmpty());
    EXPECT_EQ(thread.starts.load(), 1);

    // A stopped thread can be started again; the stop of the first run is not seen as a go.
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    EXPECT_EQ(thread.starts.load(), 2);
    EXPECT_EQ(thread.wakes.load(), 0);
}

TEST(Thread, WakesReachTheBody)
{
    CountingThread thread;
    ASSERT_EQ(thread.runThread(false), nullptr);
    EXPECT_TRUE(qrvGetThreadName(thread.handle()).isEmpty()); // no name, no entry
    thread.wake();
    // Each wake is consumed before the next one counts; wait until the body has seen the first.
    while (thread.wakes.load() == 0)
        std::this_thread::yield();
    thread.stop();
    EXPECT_EQ(thread.wakes.load(), 1);
}

TEST(Thread, RealtimeRequestIsNotFatal)
{
    CountingThread thread(CString("rt"));
    ASSERT_EQ(thread.runThread(true), nullptr);
    EXPECT_TRUE(thread.isRunning());
    thread.stop();
    EXPECT_EQ(thread.starts.load(), 1);
}

TEST(Thread, ErrorOfTheBodyIsLogged)
{
    ConsoleCapture capture;
    FailingThread thread;
    ASSERT_EQ(thread.runThread(false), nullptr);
    thread.stop();
    ASSERT_EQ(capture.window.lineCount(), 2);
    EXPECT_EQ(qrvStringToUtf8(capture.window.line(0)), "body failed");
    EXPECT_EQ(qrvStringToUtf8(capture.window.line(1)), "Test/Body( 7 )");
}

namespace
{
// Stops itself, or deletes itself, from its own body.
class SelfStoppingThread : public CThread
{
public:
    explicit SelfStoppingThread(bool destroy, std::promise<void>* done) : m_destroy(destroy), m_done(done) {}
    ~SelfStoppingThread() override { stop(); }

protected:
    CError* run() override
    {
        std::promise<void>* done = m_done;
        if (m_destroy)
            delete this;
        else
            stop();
        done->set_value();
        return nullptr;
    }

private:
    bool m_destroy;
    std::promise<void>* m_done;
};
} // namespace

TEST(Thread, StopFromItsOwnThread)
{
    std::promise<void> stopped;
    SelfStoppingThread thread(false, &stopped);
    ASSERT_EQ(thread.runThread(false), nullptr);
    stopped.get_future().wait();
    EXPECT_TRUE(thread.isRunning()); // asked only; the owner joins it
    thread.stop();
    EXPECT_FALSE(thread.isRunning());

    std::promise<void> deleted;
    auto* own = new SelfStoppingThread(true, &deleted);
    ASSERT_EQ(own->runThread(false), nullptr);
    deleted.get_future().wait();
}

TEST(ConsoleWindow, RunsItsOwnThreadAndKeepsLines)
{
    auto window = std::make_unique<CConsoleWindow>(3);
    EXPECT_EQ(qrvStringToUtf8(window->name()), "console");
    ASSERT_EQ(window->runThread(false), nullptr);
    EXPECT_EQ(qrvStringToUtf8(qrvGetThreadName(window->handle())), "console");

    std::thread writer(
        [&]
        {
            for (int i = 1; i <= 251; ++i)
                window->writeLine(std::to_string(i).c_str());
        });
    writer.join();
    window->wake(); // a go signal does not end it
    ASSERT_EQ(window->lineCount(), 250);
    EXPECT_EQ(qrvStringToUtf8(window->line(0)), "2");
    EXPECT_EQ(qrvStringToUtf8(window->line(249)), "251");
    EXPECT_TRUE(window->isRunning());

    const pthread_t handle = window->handle();
    window.reset(); // destroyed while running: the thread is stopped first
    EXPECT_TRUE(qrvGetThreadName(handle).isEmpty());
}
