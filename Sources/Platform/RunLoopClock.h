#pragma once
// Clocks of the run loops: the system's monotonic clock, and a manual clock that tests move.
#include <atomic>
#include <cstdint>

namespace qrv::plat
{

/// A source of monotonic time in nanoseconds. Any thread.
class RunLoopClock
{
public:
    virtual ~RunLoopClock() = default;
    virtual int64_t nowNanos() const = 0;
};

/// CLOCK_MONOTONIC.
class MonotonicClock final : public RunLoopClock
{
public:
    int64_t nowNanos() const override;
};

/// Time that moves only when told to; starts at 0.
class ManualClock final : public RunLoopClock
{
public:
    int64_t nowNanos() const override { return m_now.load(std::memory_order_acquire); }
    void setNanos(int64_t now) { m_now.store(now, std::memory_order_release); }
    void advanceNanos(int64_t delta) { m_now.fetch_add(delta, std::memory_order_acq_rel); }

private:
    std::atomic<int64_t> m_now{0};
};

/// Seconds as whole nanoseconds (rounded), so that equal intervals add up exactly.
int64_t secondsToNanos(double seconds);

} // namespace qrv::plat
