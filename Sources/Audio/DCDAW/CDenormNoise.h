#pragma once
// The denormal-guard noise: samples of at most 2.3e-13 in magnitude that stand in for silence, so that
// recursive filters downstream never decay into subnormal numbers.
#include <cstdint>

namespace qrv
{

/// Generator state of one user (an instance, or a module that outputs silence).
struct SDenormNoise
{
    uint64_t s0 = 0;
    uint64_t s1 = 0;
    uint64_t s2 = 0;
};

/// One step of the generator; the word gives four samples.
uint64_t qrvDenormNoiseStep(SDenormNoise& state) noexcept;
/// Fills count samples (nothing when count <= 0) and advances the state by ceil(count / 4) steps.
void qrvFillDenormNoise(SDenormNoise& state, double* buffer, int32_t count) noexcept;
/// out[i] = in[i] + noise, with the samples qrvFillDenormNoise would give; out may be in.
void qrvAddDenormNoise(SDenormNoise& state, const double* in, double* out, int32_t count) noexcept;
/// The same from 32-bit samples, widened first.
void qrvAddDenormNoise(SDenormNoise& state, const float* in, double* out, int32_t count) noexcept;
/// Seeds from the next value of the process-wide seed counter (its try-lock is the only lock a
/// module takes), then runs five steps, so every caller gets its own sequence.
void qrvNoiseSeed(SDenormNoise& state) noexcept;
/// As qrvNoiseSeed from a given counter value.
void qrvNoiseSeedFrom(SDenormNoise& state, uint64_t counterValue) noexcept;

} // namespace qrv
