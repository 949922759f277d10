#include "Audio/DCDAW/CDenormNoise.h"

#include <bit>

#include "Core/CRandomState.h"

namespace qrv
{

uint64_t qrvDenormNoiseStep(SDenormNoise& state) noexcept
{
    const uint64_t m = state.s0 * (2 * state.s1 + 1);
    const uint64_t r = std::rotl(m, 32);
    state.s2 = state.s2 + 0xAAAAAAAAAAAAAAAAull + r;
    state.s1 = state.s1 + 0x5555555555555555ull + m;
    state.s0 = m ^ state.s2;
    return r ^ state.s1;
}

void qrvFillDenormNoise(SDenormNoise& state, double* buffer, int32_t count) noexcept
{
    constexpr double kScale = 6.938893903907228e-18;   // 2^-57
    constexpr double kOffset = 2.2737367544323206e-13; // 2^-42
    for (int32_t i = 0; i < count; i += 4)
    {
        uint64_t w = qrvDenormNoiseStep(state);
        const int32_t n = count - i < 4 ? count - i : 4;
        for (int32_t k = 0; k < n; ++k, w >>= 16)
            buffer[i + k] = double(w & 0xFFFF) * kScale - kOffset;
    }
}

void qrvNoiseSeedFrom(SDenormNoise& state, uint64_t counterValue) noexcept
{
    state = SDenormNoise{counterValue, 0, 0};
    for (int i = 0; i < 5; ++i)
        qrvDenormNoiseStep(state);
}

void qrvNoiseSeed(SDenormNoise& state) noexcept
{
    qrvNoiseSeedFrom(state, qrvRandomNextSeed(qrvRandomState));
}

} // namespace qrv
