#pragma once
// The process-wide seed counter: every user draws the next value as the seed of its own generator.
#include <cstdint>

#include "Platform/PlatLocks.h"

namespace qrv
{

/// Seeded once at load from the time of day and three addresses, so that two loads start apart.
/// The counter is read and advanced only under the unfair lock; any thread may draw.
struct SRandomState
{
    plat::CUnfairLock lock;
    uint64_t counter = 0;
    void* block = nullptr; // one byte from the system allocator, freed at unload
};

extern SRandomState qrvRandomState;

/// One mixing step of the seed hash: (lo, hi) = s1 × s5, s5 += hi, s1 = s5 XOR lo.
void qrvRandomMix(uint64_t& s1, uint64_t& s5) noexcept;
/// The seed of a time of day (seconds, microseconds) and three addresses.
uint64_t qrvRandomSeed(uint64_t seconds, uint64_t microseconds, const uint64_t (&addresses)[3]) noexcept;

/// Clears the lock, allocates the state's byte and stores the seeded counter.
void qrvRandomSeedInit(SRandomState& state) noexcept;
/// Frees the state's byte.
void qrvRandomStateFree(SRandomState& state) noexcept;
/// Advances the counter by one and returns the new value.
uint64_t qrvRandomNextSeed(SRandomState& state) noexcept;

} // namespace qrv
