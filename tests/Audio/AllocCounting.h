#pragma once
// Counts the allocations made while the calling thread carries the audio-thread mark: the memory
// pools' system allocations and every global operator new of this test executable.
#include <cstdint>

namespace qrvtest
{

/// Installs the pools' hook (once per test that counts) and sets the count to 0.
void startCountingAudioThreadAllocs();
void stopCountingAudioThreadAllocs();
uint64_t audioThreadAllocs();

} // namespace qrvtest
