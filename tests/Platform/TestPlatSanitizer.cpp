// Mutexes that end in memory that is used again, as pool blocks are (checked under ThreadSanitizer,
// which reports a lock-order cycle if the old mutexes' order sticks to the new ones).
#include <gtest/gtest.h>

#include <mutex>
#include <initializer_list>
#include <new>
#include <utility>

#include "Platform/PlatSanitizer.h"

using namespace qrv::plat;

TEST(PlatSanitizer, MutexesBuiltAgainInTheSameMemoryStartWithoutALockOrder)
{
    alignas(std::recursive_mutex) unsigned char memory[2][sizeof(std::recursive_mutex)];
    int rounds = 0;
    // Each round takes the mutex in the first block, then the one in the second; the second round
    // swaps the blocks, which would close a cycle if the first round's mutexes were still known.
    for (const auto& [outer, inner] : {std::pair{0, 1}, std::pair{1, 0}})
    {
        auto* a = new (memory[outer]) std::recursive_mutex;
        auto* b = new (memory[inner]) std::recursive_mutex;
        {
            std::lock_guard<std::recursive_mutex> first(*a);
            std::lock_guard<std::recursive_mutex> second(*b);
            ++rounds;
        }
        announceMutexEnd(*a);
        announceMutexEnd(*b);
        a->~recursive_mutex();
        b->~recursive_mutex();
    }
    EXPECT_EQ(rounds, 2);
}
