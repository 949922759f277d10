#pragma once
// The module's clock base: the raw monotonic clock when the module was loaded. Timing lines in the
// log report seconds since it.
#include <cstdint>

namespace qrv
{

/// Raw monotonic nanoseconds at load; written once as the first step of the static initialisation,
/// read from any thread.
extern uint64_t qrvClockBase;

/// Takes the clock base (the first step of the load).
void qrvClockBaseInit() noexcept;

/// Seconds from `start` (raw monotonic nanoseconds) until now.
double qrvSecondsSince(uint64_t start) noexcept;

} // namespace qrv
