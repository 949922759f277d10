#pragma once
// Word loads from byte addresses of any alignment, for comparing short byte runs a word at a time.
#include <cstdint>
#include <cstring>

namespace qrv
{

inline uint32_t qrvLoadWord32(const void* bytes) noexcept
{
    uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

inline uint64_t qrvLoadWord64(const void* bytes) noexcept
{
    uint64_t value = 0;
    std::memcpy(&value, bytes, 8);
    return value;
}

} // namespace qrv
