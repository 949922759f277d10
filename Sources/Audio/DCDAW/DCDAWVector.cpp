/*
 * Runs elementwise arithmetic on arrays of doubles whose pointers, count and scalar come from one
 * call frame, with the output in argument slot 0. Apart from the zero fill, a kernel unpacks its
 * pointers and hands elementwise() the same formula twice, once for a single element and once for
 * an SSE2 pair. elementwise() asks farApart() whether the buffers allow steps of four, then
 * finishes with the scalar form. Both forms must therefore agree in operand order, grouping and
 * NaN handling, or a result would depend on its index and on buffer placement.
 */
#include "Audio/DCDAW/DCDAWVector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <initializer_list>

namespace qrv
{

namespace
{

double* arg(CDCDAWCallFrame* f, int k) noexcept
{
    return static_cast<double*>(f->arguments[k]);
}

// The cast to a signed 32-bit value makes a count of all one bits read as -1, so the loops and the
// early returns treat it as empty.
int countOf(const CDCDAWCallFrame* f) noexcept
{
    return static_cast<int32_t>(f->count);
}

// Four elements per step give the same results as one at a time unless the output sits less than
// 32 bytes away from an input (then a later element would read an earlier result).
bool farApart(const double* out, std::initializer_list<const double*> ins) noexcept
{
    // Addresses are compared as integers because the buffers may be unrelated arrays, and the
    // larger minus the smaller keeps the unsigned difference from wrapping.
    const auto o = reinterpret_cast<uintptr_t>(out);
    for (const double* p : ins)
    {
        const auto q = reinterpret_cast<uintptr_t>(p);
        const uintptr_t d = o > q ? o - q : q - o;
        // Distance 0 is plain in-place work, where an element reads only its own slot. At 24 bytes
        // ahead, out[0] is in[3], which the same step of four has already loaded, so the scalar
        // loop must run. An output slightly behind an input is turned away too, which costs only
        // speed.
        if (d != 0 && d < 32) return false;
    }
    return true;
}

// List in ins the inputs that s and v read by index. An output read back at the index being
// written may be left out, since its distance is 0. Values read once before the call need no entry
// either.
template <class Scalar, class Vector>
inline void elementwise(double* out, int n, std::initializer_list<const double*> ins, Scalar s,
                        Vector v) noexcept
{
    int i = 0;
    if (n >= 4 && farApart(out, ins))
    {
        // The bound i + 4 <= n keeps loads and stores inside the arrays: n = 10 takes steps at 0
        // and 4, and elements 8 and 9 go to the scalar loop.
        for (; i + 4 <= n; i += 4)
        {
            // Both pairs are computed before either is stored, so a step sees its inputs as they
            // were when it began.
            const __m128d lo = v(i);
            const __m128d hi = v(i + 2);
            _mm_storeu_pd(out + i, lo);
            _mm_storeu_pd(out + i + 2, hi);
        }
    }
    for (; i < n; ++i)
        out[i] = s(i);
}

// Unaligned load, so buffers need no 16-byte alignment; the stores in elementwise() are unaligned
// as well.
inline __m128d ld(const double* p, int i) noexcept
{
    return _mm_loadu_pd(p + i);
}

// (a >= b) ? x : y lane by lane
inline __m128d selectGe(__m128d a, __m128d b, __m128d x, __m128d y) noexcept
{
    // The mask is all ones where a >= b holds and zero elsewhere. A NaN on either side compares
    // false and so selects y.
    const __m128d m = _mm_cmpge_pd(a, b);
    return _mm_or_pd(_mm_and_pd(m, x), _mm_andnot_pd(m, y));
}

// On a tie or a NaN the second operand comes back: maxOf(NaN, 2) is 2 but maxOf(2, NaN) is NaN.
// Swapping arguments therefore changes results.
inline double maxOf(double x, double y) noexcept
{
    return x > y ? x : y;
}

inline double minOf(double x, double y) noexcept
{
    return x < y ? x : y;
}

} // namespace

// Overlap behaves as a forward loop, not as memmove: with the output one element past the input,
// the first value spreads through the whole output.
void qrvVecCopy(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return a[i]; }, [&](int i) { return ld(a, i); });
}

void qrvVecAddScalar(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    // The sampleRate field carries the addend here; the other scalar kernels read their factor,
    // fill value or limit from it in the same way.
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return a[i] + k; }, [&](int i) { return _mm_add_pd(ld(a, i), kv); });
}

// The addend is the first element of slot 1, read once before the loop. If slot 1 points at the
// output, [3, 1] becomes [6, 4], because the 3 is kept and not read again.
void qrvVecAddFirstInPlace(CDCDAWCallFrame* f) noexcept
{
    if (countOf(f) < 1) return;
    double* o = arg(f, 0);
    const double k = arg(f, 1)[0];
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {o}, [&](int i) { return o[i] + k; }, [&](int i) { return _mm_add_pd(ld(o, i), kv); });
}

void qrvVecAdd(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] + b[i]; },
        [&](int i) { return _mm_add_pd(ld(a, i), ld(b, i)); });
}

void qrvVecAddInPlace(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return o[i] + a[i]; },
        [&](int i) { return _mm_add_pd(ld(o, i), ld(a, i)); });
}

// The grouping (a + b) + c is part of the result: 1e16, -1e16 and 1 give 1, while a + (b + c)
// would round to 0.
void qrvVecAdd3(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    elementwise(
        o, countOf(f), {a, b, c}, [&](int i) { return (a[i] + b[i]) + c[i]; },
        [&](int i) { return _mm_add_pd(_mm_add_pd(ld(a, i), ld(b, i)), ld(c, i)); });
}

// Sums strictly left to right. Adding the two pairs separately would round differently.
void qrvVecAdd4(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    const double* d = arg(f, 4);
    elementwise(
        o, countOf(f), {a, b, c, d}, [&](int i) { return ((a[i] + b[i]) + c[i]) + d[i]; },
        [&](int i) { return _mm_add_pd(_mm_add_pd(_mm_add_pd(ld(a, i), ld(b, i)), ld(c, i)), ld(d, i)); });
}

void qrvVecMulScalarAdd(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] * k + b[i]; },
        [&](int i) { return _mm_add_pd(_mm_mul_pd(ld(a, i), kv), ld(b, i)); });
}

// The output is also an operand, so it must hold valid values on entry; qrvVecMulAcc has the same
// need.
void qrvVecMulScalarAcc(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return o[i] + a[i] * k; },
        [&](int i) { return _mm_add_pd(ld(o, i), _mm_mul_pd(ld(a, i), kv)); });
}

void qrvVecSub(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] - b[i]; },
        [&](int i) { return _mm_sub_pd(ld(a, i), ld(b, i)); });
}

// _mm_max_pd(x, y) is x > y ? x : y and _mm_min_pd(x, y) is x < y ? x : y, the rules wanted here.
void qrvVecMax(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return maxOf(a[i], b[i]); },
        [&](int i) { return _mm_max_pd(ld(a, i), ld(b, i)); });
}

// The new value is the first operand, so a NaN in a leaves the stored maximum as it was, while a
// NaN already in the output stays there.
void qrvVecMaxInPlace(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return a[i] > o[i] ? a[i] : o[i]; },
        [&](int i) { return _mm_max_pd(ld(a, i), ld(o, i)); });
}

void qrvVecMax3(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    elementwise(
        o, countOf(f), {a, b, c}, [&](int i) { return maxOf(maxOf(a[i], b[i]), c[i]); },
        [&](int i) { return _mm_max_pd(_mm_max_pd(ld(a, i), ld(b, i)), ld(c, i)); });
}

// Compares as two pairs, not as a chain. With c NaN the result is still the maximum of a, b and d;
// a chain like the one in qrvVecMax3 would drop a and b and return d.
void qrvVecMax4(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    const double* d = arg(f, 4);
    elementwise(
        o, countOf(f), {a, b, c, d}, [&](int i) { return maxOf(maxOf(a[i], b[i]), maxOf(c[i], d[i])); },
        [&](int i) { return _mm_max_pd(_mm_max_pd(ld(a, i), ld(b, i)), _mm_max_pd(ld(c, i), ld(d, i))); });
}

void qrvVecMin(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return minOf(a[i], b[i]); },
        [&](int i) { return _mm_min_pd(ld(a, i), ld(b, i)); });
}

void qrvVecMin3(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    elementwise(
        o, countOf(f), {a, b, c}, [&](int i) { return minOf(minOf(a[i], b[i]), c[i]); },
        [&](int i) { return _mm_min_pd(_mm_min_pd(ld(a, i), ld(b, i)), ld(c, i)); });
}

void qrvVecMin4(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    const double* d = arg(f, 4);
    // The pairs pick the second operand on ties, unlike min().
    elementwise(
        o, countOf(f), {a, b, c, d},
        [&](int i)
        {
            // A NaN in the pair makes >= false and keeps the first operand: a = NaN, b = 2 gives
            // NaN here, where minOf would give 2.
            const double m12 = a[i] >= b[i] ? b[i] : a[i];
            const double m34 = c[i] >= d[i] ? d[i] : c[i];
            return minOf(m12, m34);
        },
        [&](int i)
        {
            const __m128d va = ld(a, i), vb = ld(b, i), vc = ld(c, i), vd = ld(d, i);
            // selectGe repeats the scalar pair rule; _mm_min_pd in its place would treat NaN
            // differently.
            return _mm_min_pd(selectGe(va, vb, vb, va), selectGe(vc, vd, vd, vc));
        });
}

// k is the weight of a: a = 10, b = 2, k = 0.25 gives 8 * 0.25 + 2 = 4. It is not clamped, and k =
// 1 returns a only up to rounding.
void qrvVecLerpScalar(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return (a[i] - b[i]) * k + b[i]; },
        [&](int i)
        {
            const __m128d vb = ld(b, i);
            return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(ld(a, i), vb), kv), vb);
        });
}

void qrvVecWeightedSum(CDCDAWCallFrame* f) noexcept
{
    // Returns before slot 3 is touched, so an empty call never reads the two weights.
    if (countOf(f) < 1) return;
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double w1 = arg(f, 3)[0];
    const double w2 = arg(f, 3)[1];
    const __m128d v1 = _mm_set1_pd(w1), v2 = _mm_set1_pd(w2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] * w1 + b[i] * w2; },
        [&](int i) { return _mm_add_pd(_mm_mul_pd(ld(a, i), v1), _mm_mul_pd(ld(b, i), v2)); });
}

// Takes the blend weight per element from slot 3. Weights outside 0 to 1 extrapolate: a = 10, b =
// 2, t = 1.5 gives 14.
void qrvVecLerp(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* t = arg(f, 3);
    elementwise(
        o, countOf(f), {a, b, t}, [&](int i) { return (a[i] - b[i]) * t[i] + b[i]; },
        [&](int i)
        {
            const __m128d vb = ld(b, i);
            return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(ld(a, i), vb), ld(t, i)), vb);
        });
}

// Blends first and scales the finished blend, so k also applies to the b term: a = 10, b = 2, t =
// 0.25, k = 0.5 gives 4 * 0.5 = 2.
void qrvVecLerpScaled(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* t = arg(f, 3);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a, b, t}, [&](int i) { return ((a[i] - b[i]) * t[i] + b[i]) * k; },
        [&](int i)
        {
            const __m128d vb = ld(b, i);
            return _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(ld(a, i), vb), ld(t, i)), vb), kv);
        });
}

void qrvVecAddScaled(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return (a[i] + b[i]) * k; },
        [&](int i) { return _mm_mul_pd(_mm_add_pd(ld(a, i), ld(b, i)), kv); });
}

void qrvVecAdd3Scaled(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    const double* c = arg(f, 3);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a, b, c}, [&](int i) { return ((a[i] + b[i]) + c[i]) * k; },
        [&](int i) { return _mm_mul_pd(_mm_add_pd(_mm_add_pd(ld(a, i), ld(b, i)), ld(c, i)), kv); });
}

void qrvVecScale(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return a[i] * k; }, [&](int i) { return _mm_mul_pd(ld(a, i), kv); });
}

// The output is its own input at distance 0, so the overlap test passes and four or more elements
// take the vector path.
void qrvVecScaleInPlace(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {o}, [&](int i) { return o[i] * k; }, [&](int i) { return _mm_mul_pd(ld(o, i), kv); });
}

void qrvVecMul(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] * b[i]; },
        [&](int i) { return _mm_mul_pd(ld(a, i), ld(b, i)); });
}

void qrvVecMulInPlace(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return o[i] * a[i]; },
        [&](int i) { return _mm_mul_pd(ld(o, i), ld(a, i)); });
}

void qrvVecMulAcc(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return o[i] + a[i] * b[i]; },
        [&](int i) { return _mm_add_pd(ld(o, i), _mm_mul_pd(ld(a, i), ld(b, i))); });
}

// Divisors are not tested: 1 / 0 gives infinity and 0 / 0 gives NaN, as IEEE arithmetic defines.
void qrvVecDiv(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double* b = arg(f, 2);
    elementwise(
        o, countOf(f), {a, b}, [&](int i) { return a[i] / b[i]; },
        [&](int i) { return _mm_div_pd(ld(a, i), ld(b, i)); });
}

void qrvVecAbs(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    // -0.0 has only the sign bit set, so and-not clears that bit and leaves the rest, turning -0.0
    // into 0.0.
    const __m128d sign = _mm_set1_pd(-0.0);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return std::fabs(a[i]); },
        [&](int i) { return _mm_andnot_pd(sign, ld(a, i)); });
}

// Negative inputs give NaN in both forms.
void qrvVecSqrt(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    elementwise(
        o, countOf(f), {a}, [&](int i) { return std::sqrt(a[i]); },
        [&](int i) { return _mm_sqrt_pd(ld(a, i)); });
}

void qrvVecZero(CDCDAWCallFrame* f) noexcept
{
    const int n = countOf(f);
    // Must precede the cast to size_t, which would turn a negative count into a huge byte length.
    if (n < 1) return;
    std::memset(arg(f, 0), 0, static_cast<size_t>(n) * sizeof(double));
}

// Reads no array, so the input list is empty and farApart() returns true.
void qrvVecFill(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double k = f->sampleRate;
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {}, [&](int) { return k; }, [&](int) { return kv; });
}

void qrvVecFillFirst(CDCDAWCallFrame* f) noexcept
{
    if (countOf(f) < 1) return;
    double* o = arg(f, 0);
    // Read once up front, so the fill value holds even when slot 1 lies inside the output.
    const double k = arg(f, 1)[0];
    const __m128d kv = _mm_set1_pd(k);
    elementwise(
        o, countOf(f), {}, [&](int) { return k; }, [&](int) { return kv; });
}

void qrvVecClip(CDCDAWCallFrame* f) noexcept
{
    double* o = arg(f, 0);
    const double* a = arg(f, 1);
    const double k = f->sampleRate;
    const double nk = -k;
    const __m128d kv = _mm_set1_pd(k), nkv = _mm_set1_pd(nk);
    elementwise(
        o, countOf(f), {a},
        [&](int i)
        {
            const double x = a[i];
            // Written as a negated >= so that NaN also ends at k. With k = 0.5, 0.8 gives 0.5,
            // -0.8 gives -0.5 and NaN gives 0.5.
            if (!(k >= x)) return k;
            return x >= nk ? x : nk;
        },
        [&](int i)
        {
            const __m128d x = ld(a, i);
            // The outer select tests the upper limit first, as the scalar form does, so a NaN lane
            // takes kv whatever the inner select produced.
            return selectGe(kv, x, selectGe(x, nkv, x, nkv), kv);
        });
}

} // namespace qrv
