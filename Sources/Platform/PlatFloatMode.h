#pragma once
// Floating-point mode of the calling thread.
#include <cstdint>

namespace qrv::plat
{

/// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the caller's mode after.
/// Wrap every block (and every test of a recursive kernel) in one. Thread: the one that made it.
class CDenormalGuard
{
public:
    static constexpr uint32_t kFlushBits = 0x8040;

    CDenormalGuard() noexcept;
    ~CDenormalGuard();
    CDenormalGuard(const CDenormalGuard&) = delete;
    CDenormalGuard& operator=(const CDenormalGuard&) = delete;

private:
    uint32_t m_saved;
};

/// The control and status register (MXCSR) of the calling thread.
uint32_t readFloatMode() noexcept;

} // namespace qrv::plat
