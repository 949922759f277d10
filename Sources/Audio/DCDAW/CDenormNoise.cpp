/*
 * Adds noise far below audibility so that silence never reaches later filters as zeros. The fill
 * form and both add forms share one template that cuts each 64-bit generator word into four
 * samples, so equal states give equal noise in all three. A state left unseeded starts on the same
 * sequence as any other such state.
 */
#include "Audio/DCDAW/CDenormNoise.h"

#include <bit>
#include <type_traits>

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

namespace
{

constexpr double kNoiseScale = 6.938893903907228e-18;   // 2^-57
constexpr double kNoiseOffset = 2.2737367544323206e-13; // 2^-42

// One generator for the three forms: each word gives four samples, its last fields dropped at the end.
template <class In> void fillNoise(SDenormNoise& state, const In* in, double* out, int32_t count) noexcept
{
    // Six samples take two steps and drop half of the second word, so cutting a stream at other
    // than multiples of four changes the sequence.
    for (int32_t i = 0; i < count; i += 4)
    {
        uint64_t w = qrvDenormNoiseStep(state);
        const int32_t n = count - i < 4 ? count - i : 4;
        for (int32_t k = 0; k < n; ++k, w >>= 16)
        {
            // Field 0 gives -2^-42, 32768 gives exactly 0 and 65535 gives 2^-42 - 2^-57.
            const double noise = double(w & 0xFFFF) * kNoiseScale - kNoiseOffset;
            if constexpr (std::is_same_v<In, void>)
                out[i + k] = noise;
            else
                out[i + k] = double(in[i + k]) + noise;
        }
    }
}

} // namespace

void qrvFillDenormNoise(SDenormNoise& state, double* buffer, int32_t count) noexcept
{
    fillNoise<void>(state, nullptr, buffer, count);
}

void qrvAddDenormNoise(SDenormNoise& state, const double* in, double* out, int32_t count) noexcept
{
    fillNoise(state, in, out, count);
}

void qrvAddDenormNoise(SDenormNoise& state, const float* in, double* out, int32_t count) noexcept
{
    fillNoise(state, in, out, count);
}

void qrvNoiseSeedFrom(SDenormNoise& state, uint64_t counterValue) noexcept
{
    // With counter 0 the first product is 0, yet the added constants leave all three words
    // nonzero.
    state = SDenormNoise{counterValue, 0, 0};
    for (int i = 0; i < 5; ++i)
        qrvDenormNoiseStep(state);
}

void qrvNoiseSeed(SDenormNoise& state) noexcept
{
    qrvNoiseSeedFrom(state, qrvRandomNextSeed(qrvRandomState));
}

} // namespace qrv
