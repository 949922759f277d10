#pragma once
// Two channels in the two lanes of an SSE2 register. Packed SSE2 arithmetic rounds each lane as the
// scalar operation does, so a lane gives exactly what a scalar loop gives; a kernel written on lanes
// serves one channel (lane 1 idle) or two at once for the price of one, its per-sample recursion
// being bound by latency rather than throughput.
#include <emmintrin.h>

namespace qrv
{

/// Field k of two records (lane 1 zero without a second record).
inline __m128d qrvLaneLoad(const double* r0, const double* r1, int k) noexcept
{
    return r1 != nullptr ? _mm_set_pd(r1[k], r0[k]) : _mm_load_sd(r0 + k);
}

/// Stores lane 0 to r0[k] and lane 1 to r1[k] when there is a second record.
inline void qrvLaneStore(double* r0, double* r1, int k, __m128d v) noexcept
{
    _mm_store_sd(r0 + k, v);
    if (r1 != nullptr) _mm_storeh_pd(r1 + k, v);
}

/// mask ? a : b, lane by lane.
inline __m128d qrvLaneSelect(__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

inline __m128d qrvLaneAbs(__m128d v) noexcept
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), v);
}

} // namespace qrv
