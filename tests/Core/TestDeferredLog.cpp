/*
 * Checks a log whose lines are posted now and taken out later in one drain. Posting reports
 * whether the line found room; a drain returns the waiting lines in order, empties the queue and
 * adds a notice if lines were dropped since the last one. The tests cover the text forms, a full
 * queue and several writing threads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CArray.h"
#include "Core/CDeferredLog.h"

using namespace qrv;

namespace
{
std::vector<std::string> drained(CDeferredLog& log)
{
    CStringList lines;
    log.drainInto(lines);
    std::vector<std::string> out;
    for (const CString* line : lines)
        out.push_back(qrvStringToUtf8(*line));
    return out;
}
} // namespace

TEST(DeferredLog, LinesComeOutInOrderWithContext)
{
    auto log = std::make_unique<CDeferredLog>();
    const CString name("plugin.modMain");
    EXPECT_TRUE(log->post("first"));
    EXPECT_TRUE(log->postf("regModuleParam error %i", 7));
    EXPECT_TRUE(log->postWithContext("third", &name));
    EXPECT_TRUE(log->postWithContext("fourth", nullptr));
    EXPECT_EQ(log->pendingCount(), 4u);
    // A context object is appended after " // ", and a null one adds nothing.
    EXPECT_EQ(drained(*log), (std::vector<std::string>{"first", "regModuleParam error 7",
                                                       "third // plugin.modMain", "fourth"}));
    EXPECT_EQ(log->pendingCount(), 0u);
    EXPECT_TRUE(drained(*log).empty());
}

TEST(DeferredLog, FullQueueDropsAndCountsLines)
{
    auto log = std::make_unique<CDeferredLog>();
    const std::string longLine(1000, 'x');
    for (uint32_t i = 0; i < CDeferredLog::kCapacity; ++i)
        EXPECT_TRUE(log->post(longLine.c_str()));
    EXPECT_FALSE(log->post("lost"));
    EXPECT_FALSE(log->post("lost too"));
    EXPECT_EQ(log->droppedCount(), 2u);
    const auto lines = drained(*log);
    // The extra line is the drop notice, which comes after the queued ones.
    ASSERT_EQ(lines.size(), CDeferredLog::kCapacity + 1);
    // A line of 1000 characters is accepted but cut to one less than kLineBytes.
    EXPECT_EQ(lines.front().size(), CDeferredLog::kLineBytes - 1);
    EXPECT_EQ(lines.back(), "deferred log: 2 lines dropped");
    // Room again, and the drop is not reported twice.
    EXPECT_TRUE(log->post("again"));
    EXPECT_EQ(drained(*log), std::vector<std::string>{"again"});
}

TEST(DeferredLog, ConcurrentWritersLoseNothingWithinCapacity)
{
    auto log = std::make_unique<CDeferredLog>();
    constexpr int kThreads = 4;
    // Four writers with 60 lines make 240, which must stay within kCapacity or the final count of
    // zero drops fails.
    constexpr int kEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&log, t]
            {
                for (int i = 0; i < kEach; ++i)
                    log->postf("%d %d", t, i);
            });
    for (auto& t : threads)
        t.join();
    const auto lines = drained(*log);
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines)
    {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2);
        // Writers may interleave freely; next[t] holds the number expected from writer t, so a
        // lost, doubled or swapped line shows up here.
        EXPECT_EQ(i, next[t]++) << "per-writer order";
    }
    EXPECT_EQ(log->droppedCount(), 0u);
}
