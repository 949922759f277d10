/*
 * Exercises a random state on three levels: one mixing step against fixed results, the seed
 * function's reaction to each of its inputs, and a counter that several threads draw from at once.
 * Just the last test builds a state, so it also frees it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Core/CRandomState.h"

using namespace qrv;

TEST(RandomState, FirstMixingStepOfTheSeedConstants)
{
    uint64_t s1 = 0x243F6A8885A308D3ull;
    uint64_t s5 = 0x452821E638D01377ull;
    qrvRandomMix(s1, s5);
    EXPECT_EQ(s5, 0x4EF2E8526FEA8BC9ull);
    EXPECT_EQ(s1, 0x01D2EE0AE40A48DCull);
}

TEST(RandomState, SeedDependsOnTimeAndEveryAddress)
{
    const uint64_t addresses[3] = {0x1000, 0x2000, 0x3000};
    const uint64_t base = qrvRandomSeed(1700000000, 250000, addresses);
    EXPECT_EQ(qrvRandomSeed(1700000000, 250000, addresses), base);
    EXPECT_NE(qrvRandomSeed(1700000001, 250000, addresses), base);
    EXPECT_NE(qrvRandomSeed(1700000000, 250001, addresses), base);
    for (int i = 0; i < 3; ++i)
    {
        uint64_t moved[3] = {addresses[0], addresses[1], addresses[2]};
        // Shifting one address while the other two stay put proves that each position counts: a
        // seed built from the first address alone would pass at i = 0 and fail at i = 1.
        moved[i] += 16;
        EXPECT_NE(qrvRandomSeed(1700000000, 250000, moved), base) << "address " << i;
    }
}

TEST(RandomState, EveryDrawIsTheNextCounterValueAcrossThreads)
{
    SRandomState state;
    qrvRandomSeedInit(state);
    ASSERT_NE(state.block, nullptr);
    const uint64_t first = state.counter;
    EXPECT_EQ(qrvRandomNextSeed(state), first + 1);
    EXPECT_EQ(qrvRandomNextSeed(state), first + 2);

    constexpr int kThreads = 4;
    constexpr int kDraws = 2000;
    std::vector<std::vector<uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kDraws; ++i)
                    drawn[t].push_back(qrvRandomNextSeed(state));
            });
    for (auto& thread : threads)
        thread.join();

    std::vector<uint64_t> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(kThreads * kDraws));
    // Sorting removes the interleaving of the threads. Two draws came before them, so the 4 * 2000
    // = 8000 values must run from first + 3 to first + 8002; a lost update would show up as a
    // duplicate.
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], first + 3 + i) << "no value twice, none skipped";
    qrvRandomStateFree(state);
    EXPECT_EQ(state.block, nullptr);
}
