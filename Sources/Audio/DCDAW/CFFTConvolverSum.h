#pragma once
// The convolver's sum of products over its partitions, in one build per instruction set.
//
// Spectra of the products are kept split: the bins 1 to n - 1 four by four as (re x4, im x4), the
// last quad padded with a zero bin, then DC and Nyquist at 2n and 2n + 1. Every quad starts on a
// 32-byte boundary of a 64-byte aligned buffer, so each build loads whole vectors, and the sum needs
// no shuffles. Both builds compute each bin in the same order of operations: their sums are equal
// to the bit.
#include <cstdint>

namespace qrv
{

/// Doubles of a split spectrum of a block of n (n a multiple of 4).
constexpr int64_t qrvFFTConvolverSplitValues(int32_t n)
{
    return 2 * int64_t(n) + 2;
}

/// y = sum over k < count of x_k h_k: split spectra x_k and h_k (32-byte aligned), the sum y in the
/// packed layout of 2n values. SSE2: every x86-64 processor.
void qrvFFTConvolverSumSse2(const double* const* x, const double* const* h, int32_t count, double* y,
                            int32_t n) noexcept;
/// The same with 256-bit vectors; only where the FFT engine dispatches to its AVX build.
void qrvFFTConvolverSumAvx(const double* const* x, const double* const* h, int32_t count, double* y,
                           int32_t n) noexcept;

} // namespace qrv
