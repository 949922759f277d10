#include "Platform/RunLoopClock.h"

#include <time.h>

#include <cmath>

namespace qrv::plat
{

int64_t MonotonicClock::nowNanos() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t secondsToNanos(double seconds)
{
    if (!(seconds > 0)) return 0;
    // About 292 years; anything longer is as good as never.
    if (seconds > 9.2e9) return INT64_MAX;
    return int64_t(std::llround(seconds * 1e9));
}

} // namespace qrv::plat
