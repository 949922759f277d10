/*
 * Hashes the time of day and three addresses into a 64-bit start value, then hands out successive
 * values by counting up from it. All hashing goes through one widening multiply whose two halves
 * are folded back into a pair of words. qrvRandomSeedInit has to run before the first draw, or
 * counting starts from zero.
 */
#include "Core/CRandomState.h"

#include <sys/time.h>

#include <cstdlib>

namespace qrv
{

// constinit rules out a dynamic initialiser, which could run after the seeding and overwrite the
// counter.
constinit SRandomState qrvRandomState;

namespace
{
using u128 = unsigned __int128;

constexpr uint64_t kSeed1 = 0x243F6A8885A308D3ull;
constexpr uint64_t kSeed5 = 0x452821E638D01377ull;

// (lo, hi) = a × b, s5 += hi, s1 = s5 XOR lo.
inline void mixProduct(uint64_t a, uint64_t b, uint64_t& s1, uint64_t& s5) noexcept
{
    // Widening before the multiply keeps the high half. With a = 2^63 and b = s5 = 4 the product
    // is 2^65, so hi is 2 and lo is 0, and both s5 and s1 become 6.
    const u128 p = u128(a) * b;
    s5 += uint64_t(p >> 64);
    s1 = s5 ^ uint64_t(p);
}

// The even bits of v go into one word and the odd bits into the other, so all of v takes part; m
// joins between two mixing steps.
uint64_t hashInto(uint64_t v, uint64_t m) noexcept
{
    uint64_t s1 = (v & 0x5555555555555555ull) ^ kSeed1;
    uint64_t s5 = (v & 0xAAAAAAAAAAAAAAAAull) ^ kSeed5;
    qrvRandomMix(s1, s5);
    mixProduct(s1 ^ m, s5 ^ 1, s1, s5);
    qrvRandomMix(s1, s5);
    return s1;
}
} // namespace

void qrvRandomMix(uint64_t& s1, uint64_t& s5) noexcept
{
    mixProduct(s1, s5, s1, s5);
}

uint64_t qrvRandomSeed(uint64_t seconds, uint64_t microseconds, const uint64_t (&addresses)[3]) noexcept
{
    uint64_t s1 = kSeed1;
    uint64_t s5 = kSeed5;
    qrvRandomMix(s1, s5);
    mixProduct(s1 ^ seconds, s5 ^ microseconds, s1, s5);
    mixProduct(s1 ^ 1, s5, s1, s5);
    qrvRandomMix(s1, s5);
    uint64_t v = s1;
    // Each result is the input of the next round, so the order of the addresses matters.
    for (uint64_t m : addresses)
        v = hashInto(v, m);
    return v;
}

void qrvRandomSeedInit(SRandomState& state) noexcept
{
    state.lock.unlock();
    timeval now{};
    gettimeofday(&now, nullptr);
    state.block = std::malloc(1);
    // Exists only for its address: the seed takes one address from the heap, one from the state
    // itself and one from the stack. A failed malloc merely makes the first of them 0.
    volatile uint8_t local = 0;
    const uint64_t addresses[3] = {uint64_t(reinterpret_cast<uintptr_t>(state.block)),
                                   uint64_t(reinterpret_cast<uintptr_t>(&state.block)),
                                   uint64_t(reinterpret_cast<uintptr_t>(&local))};
    state.counter = qrvRandomSeed(uint64_t(now.tv_sec), uint64_t(uint32_t(now.tv_usec)), addresses);
}

void qrvRandomStateFree(SRandomState& state) noexcept
{
    std::free(state.block);
    state.block = nullptr;
}

uint64_t qrvRandomNextSeed(SRandomState& state) noexcept
{
    // The lock covers a single increment, so waiting threads spin instead of sleeping. The first
    // draw returns the seed plus one.
    while (!state.lock.tryLock())
        plat::cpuRelax();
    const uint64_t value = ++state.counter;
    state.lock.unlock();
    return value;
}

} // namespace qrv
