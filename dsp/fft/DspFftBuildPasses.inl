// Radix passes of the half-length complex FFT: first pass, later passes, fused sweeps.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// ---------------------------------------------------------------------------------------------
// The half-length FFT below 16 points, computed directly. The inverse transform is the forward one
// read backwards, y(k) = Y((L - k) mod L).
template <bool Inv> void smallComplexDft(const double* src, double* dst, int p)
{
    const int L = 1 << p;
    double buf[128];
    for (int i = 0; i < L; ++i)
    {
        const int j = static_cast<int>(reverseBits(static_cast<uint32_t>(i), p));
        buf[2 * i] = src[2 * j];
        buf[2 * i + 1] = src[2 * j + 1];
    }
    for (int lg = 1; lg <= p; ++lg)
    {
        const int len = 1 << lg, half = len / 2;
        for (int start = 0; start < L; start += len)
            for (int k = 0; k < half; ++k)
            {
                const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, lg);
                const SCx a = loadCx(buf, start + k);
                const SCx b = cxRot<false>(loadCx(buf, start + k + half), w.re, w.im);
                storeCx(buf, start + k, cxAdd(a, b));
                storeCx(buf, start + k + half, cxSub(a, b));
            }
    }
    for (int k = 0; k < L; ++k)
    {
        const int from = Inv ? (L - k) % L : k;
        dst[2 * k] = buf[2 * from];
        dst[2 * k + 1] = buf[2 * from + 1];
    }
}

// One decimation-in-time pass of radix R over blocks of span s (s >= kG), split layout in; split
// layout out, or interleaved for the last pass. Each group of points is read whole before it is
// written, so `in` and `out` may be the same array. The section holds, per kG positions and leg
// offset u = 1..R-1, kG cosines then kG negated sines.
template <bool Inv, int R, bool ToInterleaved, bool Low = false, int64_t FixedS = 0>
void splitPass(const double* in, double* out, int64_t n, int64_t sRun, const double* sec)
{
    const int64_t s = FixedS ? FixedS : sRun;
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    // Legs sit 2 s doubles apart; walking pointers keep the address arithmetic out of the loop.
    const int64_t S = 2 * s;
    const double* const inEnd = in + 2 * n;
    for (; in < inEnd; in += R * S, out += R * S)
    {
        const double* tw = sec;
        const double* src = in;
        double* dst = out;
        for (int64_t k = 0; k < s; k += kG, tw += (R - 1) * 2 * kG, src += 2 * kG, dst += 2 * kG)
        {
            const auto leg = [&](int p)
            {
                const SVCx x = {vLoad(src + p * S), vLoad(src + p * S + kG)};
                if (p == 0) return x;
                const double* w = tw + (rev[p] - 1) * 2 * kG;
                return vcRot<Inv>(x, vLoad(w), vLoad(w + kG));
            };
            const auto put = [&](int t, SVCx v)
            {
                if constexpr (ToInterleaved)
                    vStoreInterleaved(dst + t * S, v.re, v.im);
                else
                {
                    vStore(dst + t * S, v.re);
                    vStore(dst + t * S + kG, v.im);
                }
            };
            if constexpr (R == 4)
            {
                SVCx y[4] = {leg(0), leg(2), leg(1), leg(3)};
                vDft4<Inv>(y);
                for (int t = 0; t < 4; ++t)
                    put(t, y[t]);
            }
            else
            {
                // Even offsets (positions 0, 2, 1, 3) first, then odd (4, 6, 5, 7): fewer values
                // live at once than with all eight legs loaded.
                SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
                vDft4<Inv>(e);
                SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
                vDft4<Inv>(o);
                o[1] = vcEighth<Inv, Low>(o[1]);
                o[2] = vcQuarter<Inv>(o[2]);
                o[3] = vcThreeEighths<Inv, Low>(o[3]);
                for (int t = 0; t < 4; ++t)
                {
                    put(t, vcAdd(e[t], o[t]));
                    put(t + 4, vcSub(e[t], o[t]));
                }
            }
        }
    }
}

// Two passes in one sweep: radix RA over span s, then radix RB over span RA s. For each position
// k < s the RA x RB points base + a RA s + p s + k are closed under both passes, so they are
// loaded once, combined twice and stored once.
template <bool Inv, int RA, int RB, bool ToInterleaved, bool Low = false, int64_t FixedS = 0>
void fusedPasses(const double* in, double* out, int64_t n, int64_t sRun, const double* secA,
                 const double* secB)
{
    const int64_t s = FixedS ? FixedS : sRun;
    constexpr const int* revA = RA == 4 ? kRev4 : kRev8;
    constexpr const int* revB = RB == 4 ? kRev4 : kRev8;
    const int64_t spanB = RA * s;
    for (int64_t base = 0; base < n; base += RB * spanB)
    {
        const double* twA = secA;
        for (int64_t k = 0; k < s; k += kG, twA += (RA - 1) * 2 * kG)
        {
            SVCx y[RB][RA];
            for (int a = 0; a < RB; ++a)
            {
                SVCx* g = y[a];
                const int64_t at = base + a * spanB + k;
                g[0] = vcLoadSplit(in, at);
                for (int p = 1; p < RA; ++p)
                {
                    const int u = revA[p];
                    const double* w = twA + (u - 1) * 2 * kG;
                    g[u] = vcRot<Inv>(vcLoadSplit(in, at + p * s), vLoad(w), vLoad(w + kG));
                }
                if constexpr (RA == 4)
                    vDft4<Inv>(g);
                else
                    vDft8<Inv, Low>(g);
            }
            for (int t = 0; t < RA; ++t)
            {
                const int64_t kB = t * s + k;
                const double* twB = secB + (kB / kG) * (RB - 1) * 2 * kG;
                SVCx z[RB];
                z[0] = y[0][t];
                for (int a = 1; a < RB; ++a)
                {
                    const int u = revB[a];
                    const double* w = twB + (u - 1) * 2 * kG;
                    z[u] = vcRot<Inv>(y[a][t], vLoad(w), vLoad(w + kG));
                }
                if constexpr (RB == 4)
                    vDft4<Inv>(z);
                else
                    vDft8<Inv, Low>(z);
                for (int t2 = 0; t2 < RB; ++t2)
                {
                    if constexpr (ToInterleaved)
                        vStoreInterleaved(out + 2 * (base + t2 * spanB + kB), z[t2].re, z[t2].im);
                    else
                        vcStoreSplit(out, base + t2 * spanB + kB, z[t2]);
                }
            }
        }
    }
}

// The forward split step runs inside the last sweep from this m on (AVX build; single-level split
// tables only). Below it the data stays in the first-level cache and a separate step over the
// split-layout output of the last sweep measured faster.
constexpr int kSplitSweepFrom = 11;

#if QRV_FFT_LEVEL == 4
// ---------------------------------------------------------------------------------------------
// The last sweep of the forward half-length FFT fused with the forward split step: the sweep's
// outputs go through the split step in registers and are stored once, as the Perm spectrum.

// The output rows of the last sweep at positions k..k+3, ordered by bin offset: row rho holds
// the bins rho s + k + i. A single pass of radix R over span s = n / R.
template <int R, bool Low> struct SLastPassRows
{
    static constexpr int kRows = R;
    const double* in;
    int64_t s;
    const double* sec;

    QRV_FFT_INLINE void operator()(int64_t k, SVCx* y) const
    {
        constexpr const int* rev = R == 4 ? kRev4 : kRev8;
        const double* tw = sec + k * (R - 1) * 2; // k is a multiple of kG
        const auto leg = [&](int p)
        {
            const SVCx x = vcLoadSplit(in, p * s + k);
            if (p == 0) return x;
            const double* w = tw + (rev[p] - 1) * 2 * kG;
            return vcRot<false>(x, vLoad(w), vLoad(w + kG));
        };
        if constexpr (R == 4)
        {
            y[0] = leg(0);
            y[1] = leg(2);
            y[2] = leg(1);
            y[3] = leg(3);
            vDft4<false>(y);
        }
        else
        {
            SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
            vDft4<false>(e);
            SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
            vDft4<false>(o);
            o[1] = vcEighth<false, Low>(o[1]);
            o[2] = vcQuarter<false>(o[2]);
            o[3] = vcThreeEighths<false, Low>(o[3]);
            for (int t = 0; t < 4; ++t)
            {
                y[t] = vcAdd(e[t], o[t]);
                y[t + 4] = vcSub(e[t], o[t]);
            }
        }
    }
};

// {p0, h3, h2, h1}: the partners of positions k..k+3 are k' = s - k - i, lanes 3..1 of the group
// h at s - k - 4 and lane 0 of the group p after it.
QRV_FFT_INLINE SVec partnerLanes(SVec h, SVec p)
{
    const __m256d u = _mm256_blend_pd(p.v, h.v, 0b1100);
    const __m256d v = _mm256_permute2f128_pd(h.v, h.v, 1);
    return {_mm256_shuffle_pd(u, v, 0b1010)};
}

// Split-table rows of the bins k..k+3, k a multiple of 4; with Zero (k = 0) lane 0 reads as zero.
template <bool Zero>
QRV_FFT_INLINE void loadSplitTableAligned(const double* table, int64_t k, SVec& first, SVec& second)
{
    // Bin k is the second of the pair (k-1, k) at 2 k - 4; k+1, k+2 and k+3 start the next pairs.
    const double* next = table + 2 * k;
    const __m128d low0 = Zero ? _mm_setzero_pd() : _mm_loadu_pd(next - 4);
    const __m128d low1 = Zero ? _mm_setzero_pd() : _mm_loadu_pd(next - 2);
    const __m128d mid0 = _mm_loadu_pd(next), mid1 = _mm_loadu_pd(next + 2);
    const __m256d a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(low0), mid0, 1);
    const __m256d a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(mid0), _mm_loadu_pd(next + 4), 1);
    const __m256d b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(low1), mid1, 1);
    const __m256d b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(mid1), _mm_loadu_pd(next + 6), 1);
    first = {_mm256_shuffle_pd(a0, a1, 0b0101)};
    second = {_mm256_shuffle_pd(b0, b1, 0b0101)};
}

// Split-table rows of the bins j+3, j+2, j+1, j (j = 1 mod 4), lane by lane.
QRV_FFT_INLINE void loadSplitTableReversed(const double* table, int64_t j, SVec& first, SVec& second)
{
    const double* blk = table + 2 * (j - 1);
    const __m256d a =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk + 4)), _mm_loadu_pd(blk), 1);
    const __m256d b =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(blk + 6)), _mm_loadu_pd(blk + 2), 1);
    first = {_mm256_permute_pd(a, 0b0101)};
    second = {_mm256_permute_pd(b, 0b0101)};
}

// The forward split of the bins x (the smaller ones) with their partners y, as the separate step
// does it: x becomes the Perm bins of the partners, y those of the smaller bins.
QRV_FFT_INLINE void splitPairForward(SVCx& x, SVCx& y, SVec A, SVec B)
{
    const SVec d = vSub(x.re, y.re), s = vAdd(x.im, y.im);
    const SVec t1 = vAdd(vMul(A, s), vMul(B, d)), t2 = vSub(vMul(B, s), vMul(A, d));
    const SVCx small = {vAdd(y.re, t1), vSub(t2, y.im)};
    x = {vSub(x.re, t1), vSub(t2, x.im)};
    y = small;
}

// One iteration: G, H and P hold the rows at the position groups k = 4 g, s - k - 4 and s - k.
// Rows a < T/2 hold the smaller bins of their pairs, rows b = T-1-a the larger ones.
template <int T, bool First>
QRV_FFT_INLINE void splitRowsForward(double* dst, int64_t n, int64_t s, int64_t k, const double* table,
                                     const SVCx* G, const SVCx* H, const SVCx* P)
{
#pragma GCC unroll 8
    for (int a = 0; a < T / 2; ++a)
    {
        const int b = T - 1 - a;
        {
            // Bins a s + k + i; their partners n - a s - k - i sit in row b (bin n, the partner of
            // bin 0, is left to the caller).
            const int64_t K = a * s + k;
            SVec A, B;
            if (First && a == 0)
                loadSplitTableAligned<true>(table, K, A, B);
            else
                loadSplitTableAligned<false>(table, K, A, B);
            SVCx x = G[a], y = {partnerLanes(H[b].re, P[b].re), partnerLanes(H[b].im, P[b].im)};
            splitPairForward(x, y, A, B);
            storeBins(dst, K, y);
            if (First && a == 0)
            {
                const __m256d lo = _mm256_unpacklo_pd(x.re.v, x.im.v),
                              hi = _mm256_unpackhi_pd(x.re.v, x.im.v);
                _mm_storeu_pd(dst + 2 * (n - 1), _mm256_castpd256_pd128(hi));
                _mm_storeu_pd(dst + 2 * (n - 2), _mm256_extractf128_pd(lo, 1));
                _mm_storeu_pd(dst + 2 * (n - 3), _mm256_extractf128_pd(hi, 1));
            }
            else
                storePartners(dst, n - K, x);
        }
        {
            // Bins b s + k + i; their partners J - i (J = a s + s - k) are the smaller ones. The
            // larger side is stored last: bin n/2 is its own partner.
            const int64_t J = a * s + s - k;
            SVec A, B;
            loadSplitTableReversed(table, J - 3, A, B);
            SVCx x = {partnerLanes(H[a].re, P[a].re), partnerLanes(H[a].im, P[a].im)}, y = G[b];
            splitPairForward(x, y, A, B);
            storePartners(dst, J, y);
            storeBins(dst, n - J, x);
        }
    }
}

// The sweep `rows` (its input may be dst) followed by the split step into dst, bins 0 and n/2
// included. Iteration g reads the position groups g and h = s/4-1-g of every row; the partners of
// group g are lanes 3..1 of group h and lane 0 of group h+1, read one iteration earlier (for g = 0
// group h+1 is group 0 of the next row). Stores touch only groups read already.
template <class Rows>
void lastSweepSplitForward(const Rows& rows, double* dst, int64_t n, int64_t s, const double* table)
{
    constexpr int T = Rows::kRows;
    alignas(32) SVCx buf[3][T];
    SVCx* G = buf[0];
    SVCx* H = buf[1];
    SVCx* P = buf[2];
    rows(0, G);
    rows(s - 4, H);
    for (int r = 0; r < T; ++r)
        P[r] = G[(r + 1) % T];
    const double z0re = _mm256_cvtsd_f64(G[0].re.v), z0im = _mm256_cvtsd_f64(G[0].im.v);
    splitRowsForward<T, true>(dst, n, s, 0, table, G, H, P);
    dst[0] = z0re + z0im;
    dst[1] = z0re - z0im;
    for (int64_t k = 4; k < s / 2; k += 4)
    {
        SVCx* t = P;
        P = H;
        H = t;
        rows(k, G);
        rows(s - k - 4, H);
        splitRowsForward<T, false>(dst, n, s, k, table, G, H, P);
    }
    // Position s/2 (lane 0 of the last H) pairs row a with row T-1-a at the same position.
    for (int a = 0; a < T / 2; ++a)
    {
        const int64_t kk = a * s + s / 2;
        const int64_t l = (kk - 1) & 1;
        const double* blk = table + 2 * (kk - 1 - l);
        const double A = blk[l], B = blk[2 + l];
        const double xr = _mm256_cvtsd_f64(H[a].re.v), xi = _mm256_cvtsd_f64(H[a].im.v);
        const double yr = _mm256_cvtsd_f64(H[T - 1 - a].re.v), yi = _mm256_cvtsd_f64(H[T - 1 - a].im.v);
        const double d = xr - yr, sum = xi + yi;
        const double t1 = A * sum + B * d, t2 = B * sum - A * d;
        dst[2 * kk] = yr + t1;
        dst[2 * kk + 1] = t2 - yi;
        dst[2 * (n - kk)] = xr - t1;
        dst[2 * (n - kk) + 1] = t2 - xi;
    }
}

// Below kSplitSweepFrom the last sweep writes split layout into dst and the split step reads it
// there: no interleaving stores in the sweep, and aligned loads in the split step.

// {a1, a2, a3, b0}
QRV_FFT_INLINE SVec shiftInNext(SVec a, SVec b)
{
    return {_mm256_shuffle_pd(a.v, _mm256_permute2f128_pd(a.v, b.v, 0x21), 0b0101)};
}

// Lanes 3, 2, 1, 0 of the split-layout group at point i.
QRV_FFT_INLINE SVCx loadSplitReversed(const double* p, int64_t i)
{
    const double* g = p + 2 * i;
    const auto rev = [](const double* v)
    {
        const __m256d x =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(v + 2)), _mm_loadu_pd(v), 1);
        return SVec{_mm256_permute_pd(x, 0b0101)};
    };
    return {rev(g), rev(g + kG)};
}

// DC and Nyquist after the quads, and bin n/2 of the partner quad in the other middle quad too
// (quad order: dspFftRealForwardQuads).
QRV_FFT_INLINE void finishQuadOrder(double* z, int64_t n, double dc, double nyquist)
{
    z[2 * n] = dc;
    z[2 * n + 1] = nyquist;
    z[n - 5] = z[n + 3];
    z[n - 1] = z[n + 7];
}

// Forward split step from a half-length spectrum in split layout (z, n points), in place, to the
// Perm spectrum or, with QuadOrder, to quad order (each step's bins and partners stored as they
// come out). Bins k = 4q+1..4q+4 span groups q and q+1 (carried in registers: the stores of step q
// overwrite the start of group q+1); their partners n-k are group n/4-1-q reversed, whose place the
// partner stores fill exactly.
template <bool QuadOrder> void splitForwardFromQuads(double* z, int64_t n, const double* table)
{
    SVCx cur = vcLoadSplit(z, 0);
    const double z0re = _mm256_cvtsd_f64(cur.re.v), z0im = _mm256_cvtsd_f64(cur.im.v);
    for (int64_t k = 1; k <= n / 2; k += kG)
    {
        const SVCx next = vcLoadSplit(z, k + 3);
        SVCx b = loadSplitReversed(z, n - k - 3);
        SVCx a = {shiftInNext(cur.re, next.re), shiftInNext(cur.im, next.im)};
        SVec A, B;
        loadSplitTable(table, k, A, B);
        // a becomes the partners' bins, b the bins k..k+3.
        splitPairForward(a, b, A, B);
        if constexpr (QuadOrder)
        {
            vcStoreSplit(z, k - 1, b);
            vcStoreSplit(z, n - k - 3, a);
        }
        else
        {
            storeBins(z, k, b);
            storePartners(z, n - k, a);
        }
        cur = next;
    }
    if constexpr (QuadOrder)
        finishQuadOrder(z, n, z0re + z0im, z0re - z0im);
    else
    {
        z[0] = z0re + z0im;
        z[1] = z0re - z0im;
    }
}
#endif

// Calls f with the span s as a compile-time constant when it is a power of two from S to Max
// (AVX build), else with 0: with constant leg strides every address is a displacement from one
// pointer, which frees the integer registers the loops otherwise spill.
template <int64_t V> struct SFixedSpan
{
    static constexpr int64_t value = V;
};
template <int64_t S, int64_t Max, class F> QRV_FFT_INLINE void withFixedSpan(int64_t s, const F& f)
{
    if constexpr (!kAvx || S > Max)
        f(SFixedSpan<0>{});
    else if (s == S)
        f(SFixedSpan<S>{});
    else
        withFixedSpan<S * 2, Max>(s, f);
}

// One sweep over the data: a single pass, or two fused radix-4 passes (second radix non-zero).
struct SSweep
{
    int radix;
    int radix2;
    int64_t span;
    const double* twiddles;
    const double* twiddles2;
    int64_t group() const { return radix * (radix2 ? radix2 : 1) * span; }
};

// Out: 0 in place in `area`, 1 into `out` in split layout, 2 into `out` as interleaved points,
// 3 (forward, AVX build, last sweep) into `out` through the forward split step with table `split`.
template <bool Inv, int Out, bool Low = false>
void runSweep(double* area, double* out, int64_t n, const SSweep& w,
              [[maybe_unused]] const double* split = nullptr)
{
#if QRV_FFT_LEVEL == 4
    if constexpr (Out == 3)
    {
        const int64_t s = w.span;
        if (w.radix == 4)
            lastSweepSplitForward(SLastPassRows<4, Low>{area, s, w.twiddles}, out, n, s, split);
        else
            lastSweepSplitForward(SLastPassRows<8, Low>{area, s, w.twiddles}, out, n, s, split);
        return;
    }
#endif
    constexpr bool interleave = Out == 2;
    double* to = Out == 0 ? area : out;
    const int64_t s = w.span;
    if (w.radix2 == 0)
    {
        withFixedSpan<4, 128>(
            s,
            [&](auto fixed)
            {
                if (w.radix == 4)
                    splitPass<Inv, 4, interleave, Low, fixed.value>(area, to, n, s, w.twiddles);
                else
                    splitPass<Inv, 8, interleave, Low, fixed.value>(area, to, n, s, w.twiddles);
            });
    }
    else
        withFixedSpan<4, 128>(s,
                              [&](auto fixed) {
                                  fusedPasses<Inv, 4, 4, interleave, Low, fixed.value>(
                                      area, to, n, s, w.twiddles, w.twiddles2);
                              });
}

// Runs the passes after the first over `area` (split layout), the last one into `out` (which may
// be `area`), as interleaved points or in split layout. Pairs of radix-4 passes (16 points per butterfly
// group) are fused; sweeps whose groups fit in a block of kCacheBlock points run block by block while the
// block stays in the first-level cache, the others over the whole array.
constexpr int64_t kCacheBlock = 1024;

// With a split table (forward, AVX build, single-level table), the last sweep writes the Perm spectrum.
template <bool Inv, bool ToInterleaved = true, bool Low = false>
void laterPasses(double* area, double* out, int64_t n, int m, int d, const double* tw,
                 const double* split = nullptr)
{
    SSweep sweeps[16];
    int count = 0;
    while (d < m)
    {
        const int radix = laterRadix(m, d);
        const int64_t s = int64_t{1} << d;
        const double* first = tw;
        tw += 2 * (radix - 1) * s;
        d += log2Radix(radix);
        int radix2 = 0;
        const double* second = nullptr;
        if (d < m)
        {
            const int next = laterRadix(m, d);
            // A last sweep that takes the split step is a single pass.
            if (radix * next <= 16 && (split == nullptr || d + log2Radix(next) < m))
            {
                radix2 = next;
                second = tw;
                tw += 2 * (next - 1) * (int64_t{1} << d);
                d += log2Radix(next);
            }
        }
        sweeps[count++] = {radix, radix2, s, first, second};
    }
    int blocked = 0;
    while (blocked < count && sweeps[blocked].group() <= kCacheBlock)
        ++blocked;
    const int64_t block = n < kCacheBlock ? n : kCacheBlock;
    constexpr int lastOut = ToInterleaved ? 2 : 1;
    // AVX build: when `out` is not the area, the first sweep already moves the data there and the
    // rest run in place in `out`, so the last sweeps no longer touch the area as well.
    const bool move = kAvx && count > 1 && area != out;
    const auto run = [&](int i, int64_t start, int64_t len)
    {
        double* from = move && i > 0 ? out : area;
        if (kAvx && !Inv && i == count - 1 && split != nullptr)
            runSweep<Inv, 3, Low>(from, out, n, sweeps[i], split); // a blocked one is the whole
        else if (i == count - 1)
            runSweep<Inv, lastOut, Low>(from + 2 * start, out + 2 * start, len, sweeps[i]);
        else if (move && i == 0)
            runSweep<Inv, 1, Low>(area + 2 * start, out + 2 * start, len, sweeps[i]);
        else
            runSweep<Inv, 0, Low>(from + 2 * start, from + 2 * start, len, sweeps[i]);
    };
    if (blocked > 1)
        for (int64_t start = 0; start < n; start += block)
            for (int i = 0; i < blocked; ++i)
                run(i, start, block);
    else
        blocked = 0;
    for (int i = blocked; i < count; ++i)
        run(i, 0, n);
}

// Stores R outputs of kG first-pass blocks (lane i of y[t] belongs to block blockOf[i]) as the
// R consecutive split-layout points of each block.
template <int R> QRV_FFT_INLINE void storeBlocks(double* area, const SVCx* y, const int64_t* blockOf)
{
#if QRV_FFT_LEVEL == 4
    double* const base[4] = {area + 2 * R * blockOf[0], area + 2 * R * blockOf[1], area + 2 * R * blockOf[2],
                             area + 2 * R * blockOf[3]};
    for (int t0 = 0; t0 < R; t0 += 4)
        for (int part = 0; part < 2; ++part)
        {
            const __m256d a = part ? y[t0].im.v : y[t0].re.v, b = part ? y[t0 + 1].im.v : y[t0 + 1].re.v;
            const __m256d c = part ? y[t0 + 2].im.v : y[t0 + 2].re.v,
                          d = part ? y[t0 + 3].im.v : y[t0 + 3].re.v;
            const __m256d u0 = _mm256_unpacklo_pd(a, b), u1 = _mm256_unpackhi_pd(a, b);
            const __m256d u2 = _mm256_unpacklo_pd(c, d), u3 = _mm256_unpackhi_pd(c, d);
            // Column i is lane i of a, b, c, d: its two pairs are halves of u0..u3.
            const __m256d first[4] = {u0, u1, u0, u1}, second[4] = {u2, u3, u2, u3};
            for (int i = 0; i < 4; ++i)
            {
                double* at = base[i] + 2 * t0 + 4 * part;
                if (i < 2)
                {
                    _mm_storeu_pd(at, _mm256_castpd256_pd128(first[i]));
                    _mm_storeu_pd(at + 2, _mm256_castpd256_pd128(second[i]));
                }
                else
                {
                    _mm_storeu_pd(at, _mm256_extractf128_pd(first[i], 1));
                    _mm_storeu_pd(at + 2, _mm256_extractf128_pd(second[i], 1));
                }
            }
        }
#else
    for (int t0 = 0; t0 < R; t0 += 2)
        for (int part = 0; part < 2; ++part)
        {
            const __m128d a = part ? y[t0].im.v : y[t0].re.v, b = part ? y[t0 + 1].im.v : y[t0 + 1].re.v;
            _mm_storeu_pd(area + 2 * (blockOf[0] * R + t0) + 2 * part, _mm_unpacklo_pd(a, b));
            _mm_storeu_pd(area + 2 * (blockOf[1] * R + t0) + 2 * part, _mm_unpackhi_pd(a, b));
        }
#endif
}

// Lane i holds point r + kLaneBin[i] (r + i with FromQuads), the base of block rev(b) + that offset.
struct SBlockOf
{
    int64_t at[kG];
};
template <bool FromQuads> QRV_FFT_INLINE SBlockOf firstBlockOf(int64_t b, int64_t blocks)
{
#if QRV_FFT_LEVEL == 4
    if constexpr (FromQuads)
        return {{b, b + blocks / 2, b + blocks / 4, b + 3 * blocks / 4}};
    else
        return {{b, b + blocks / 4, b + blocks / 2, b + 3 * blocks / 4}};
#else
    return {{b, b + blocks / 2}};
#endif
}

// The bit-reversing first pass: the legs of block b are the points r + q n/R with r = rev(b). The
// kG blocks whose bases are the adjacent points r .. r + kG - 1 are done together, one per lane.
// With FromQuads (AVX build) src is in split layout: lane i holds point r + i, no unpacks needed.
template <bool Inv, int R, bool Low = false, bool FromQuads = false>
void firstPass(const double* src, double* area, int64_t n, const int32_t* bitRev)
{
    const int64_t blocks = n / R;
    // Legs sit 2 blocks doubles apart: one pointer per group keeps the address arithmetic short.
    const int64_t S = 2 * blocks;
    const auto leg = [](const double* p) { return FromQuads ? vcLoadSplit(p, 0) : loadAdjacent(p, 0); };
    for (int64_t b = 0; b < blocks / kG; ++b)
    {
        const double* at = src + (R == 4 ? bitRev[b] : bitRev[2 * b]);
        SVCx y[R];
        if constexpr (R == 4)
        {
            for (int q = 0; q < 4; ++q)
                y[q] = leg(at + q * S);
            vDft4<Inv>(y);
        }
        else
        {
            // Even legs first, then odd, as in the later radix-8 passes.
            SVCx e[4], o[4];
            for (int q = 0; q < 4; ++q)
                e[q] = leg(at + 2 * q * S);
            vDft4<Inv>(e);
            for (int q = 0; q < 4; ++q)
                o[q] = leg(at + (2 * q + 1) * S);
            vDft4<Inv>(o);
            o[1] = vcEighth<Inv, Low>(o[1]);
            o[2] = vcQuarter<Inv>(o[2]);
            o[3] = vcThreeEighths<Inv, Low>(o[3]);
            for (int t = 0; t < 4; ++t)
            {
                y[t] = vcAdd(e[t], o[t]);
                y[t + 4] = vcSub(e[t], o[t]);
            }
        }
        storeBlocks<R>(area, y, firstBlockOf<FromQuads>(b, blocks).at);
    }
}

// The bit-reversing first pass of the plan for 2^m points; returns its radix.
template <bool Inv, bool Low, bool FromQuads = false>
int anyFirstPass(const double* src, double* area, int64_t n, int m, const int32_t* bitRev)
{
    const int r1 = firstRadix(m);
    if (r1 == 4)
        firstPass<Inv, 4, Low, FromQuads>(src, area, n, bitRev);
    else
        firstPass<Inv, 8, Low, FromQuads>(src, area, n, bitRev);
    return r1;
}

// With a split table (forward only), dst receives the Perm spectrum instead (see laterPasses).
template <bool Inv, bool Low = false>
void halfComplex(const double* src, double* dst, int64_t n, const double* passTw, const int32_t* bitRev,
                 double* work, const double* split = nullptr)
{
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    if (m <= 3)
    {
        smallComplexDft<Inv>(src, dst, m);
        return;
    }
    double* area = dst != src ? dst : work;
    const int r1 = anyFirstPass<Inv, Low>(src, area, n, m, bitRev);
    laterPasses<Inv, true, Low>(area, dst, n, m, log2Radix(r1), passTw, split);
}

#if QRV_FFT_LEVEL == 4
// The forward half-length FFT of 2^m points (m >= 4) into dst in split layout.
template <bool Low>
void halfComplexToQuads(const double* src, double* dst, int64_t n, int m, const double* passTw,
                        const int32_t* bitRev, double* work)
{
    double* area = dst != src ? dst : work;
    const int r1 = anyFirstPass<false, Low>(src, area, n, m, bitRev);
    laterPasses<false, false, Low>(area, dst, n, m, log2Radix(r1), passTw);
}
#endif

// The half-length complex FFT (work: 16 n bytes, used when dst is src).
void dspFftHalfComplexForward(const double* src, double* dst, int64_t n, const double* passTwiddles,
                              const int32_t* bitRevTable, double* work)
{
    halfComplex<false, true>(src, dst, n, passTwiddles, bitRevTable, work);
}

void dspFftHalfComplexInverse(const double* src, double* dst, int64_t n, const double* passTwiddles,
                              const int32_t* bitRevTable, double* work)
{
    halfComplex<true, true>(src, dst, n, passTwiddles, bitRevTable, work);
}

} // namespace

} // namespace qrv::QRV_FFT_NS
