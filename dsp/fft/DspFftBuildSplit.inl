// Split steps between the half-length complex spectrum and the Perm spectrum.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Split steps between the half-length complex spectrum and the Perm spectrum.

// Forward split step: bins 1..n/2 with their partners, kG bins per step; every value of a step
// is read before any is written, so the bin n/2 (its own partner) comes out right.
// `direction` is 1; no build reads it. The table form follows from n.
void dspFftRealSplitForward(double* z, int64_t n, int32_t, const double* table)
{
    if (2 * n < (int64_t{1} << kTwoLevelFrom))
    {
        for (int64_t k = 1; k <= n / 2; k += kG)
        {
            SVec A, B;
            loadSplitTable(table, k, A, B);
            const SVCx a = loadBins(z, k), b = loadPartners(z, n - k);
            const SVec d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
            const SVec t1 = vAdd(vMul(A, s), vMul(B, d)), t2 = vSub(vMul(B, s), vMul(A, d));
            storeBins(z, k, {vAdd(b.re, t1), vSub(t2, b.im)});
            storePartners(z, n - k, {vSub(a.re, t1), vSub(t2, a.im)});
        }
        return;
    }
    const double* coarse = table + 1024;
    const SVec half = vSet(0.5);
    for (int64_t mIdx = 0; mIdx < n / 1024; ++mIdx)
    {
        const SVec cr = vSet(coarse[2 * mIdx]), ci = vSet(coarse[2 * mIdx + 1]);
        for (int64_t j = 1; j <= 512; j += kG)
        {
            const int64_t k = 512 * mIdx + j;
            SVec fr, fi;
            loadSplitTable(table, j, fr, fi);
            const SVec wr = vSub(vMul(cr, fr), vMul(ci, fi)), wi = vAdd(vMul(cr, fi), vMul(ci, fr));
            const SVCx a0 = loadBins(z, k), b0 = loadPartners(z, n - k);
            const SVCx a = {vMul(a0.re, half), vMul(a0.im, half)}, b = {vMul(b0.re, half), vMul(b0.im, half)};
            const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
            const SVec t = vAdd(vMul(s, wr), vMul(d, wi)), u = vSub(vMul(s, wi), vMul(d, wr));
            storeBins(z, k, {vAdd(p, t), vAdd(u, q)});
            storePartners(z, n - k, {vSub(p, t), vSub(u, q)});
        }
    }
}

// Inverse split step from the Perm spectrum x into z (may be the same array).
QRV_FFT_INLINE void splitInverseStep(const double* x, double* z, int64_t n, int64_t k, SVec P, SVec Q)
{
    const SVCx a = loadBins(x, k), b = loadPartners(x, n - k);
    const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
    const SVec u = vSub(vMul(Q, d), vMul(P, s)), v = vAdd(vMul(P, d), vMul(Q, s));
    storeBins(z, k, {vAdd(p, u), vAdd(v, q)});
    storePartners(z, n - k, {vSub(p, u), vSub(v, q)});
}

// `direction` is -1; no build reads it.
void dspFftRealSplitInverse(const double* x, double* z, int64_t n, int32_t, const double* table)
{
    if (2 * n < (int64_t{1} << kTwoLevelFrom))
    {
        for (int64_t k = 1; k <= n / 2; k += kG)
        {
            SVec P, Q;
            loadSplitTable(table, k, P, Q);
            splitInverseStep(x, z, n, k, P, Q);
        }
        return;
    }
    const double* coarse = table + 1024;
    for (int64_t mIdx = 0; mIdx < n / 1024; ++mIdx)
    {
        const SVec cr = vSet(coarse[2 * mIdx]), ci = vSet(coarse[2 * mIdx + 1]);
        for (int64_t j = 1; j <= 512; j += kG)
        {
            SVec fr, fi;
            loadSplitTable(table, j, fr, fi);
            splitInverseStep(x, z, n, 512 * mIdx + j, vSub(vMul(cr, fr), vMul(ci, fi)),
                             vAdd(vMul(cr, fi), vMul(ci, fr)));
        }
    }
}

#if QRV_FFT_LEVEL == 4
// ---------------------------------------------------------------------------------------------
// The inverse real transform's split step fused into the bit-reversing first pass: the pass reads
// the Perm spectrum, splits the values it loads and feeds them to its butterflies, so the split
// result never goes through memory. Row q of the pass (legs q s, s = n / R) at position i pairs
// with row R-1-q at position s - i; positions 0 and s/2 pair within their own columns.

// Inverse split step on kG pairs: a holds the smaller bins, b their partners, (P, Q) the split
// table rows of the smaller bins; za and zb receive the results at the same bins.
QRV_FFT_INLINE void splitInversePair(SVCx a, SVCx b, SVec P, SVec Q, SVCx& za, SVCx& zb)
{
    const SVec p = vAdd(a.re, b.re), q = vSub(a.im, b.im), d = vSub(a.re, b.re), s = vAdd(a.im, b.im);
    const SVec u = vSub(vMul(Q, d), vMul(P, s)), v = vAdd(vMul(P, d), vMul(Q, s));
    za = {vAdd(p, u), vAdd(v, q)};
    zb = {vSub(p, u), vSub(v, q)};
}

// Points i0, i1, i2, i3 of interleaved data as split vectors, in any order (one 16-byte load per
// point).
QRV_FFT_INLINE SVCx loadPointsAt(const double* z, int64_t i0, int64_t i1, int64_t i2, int64_t i3)
{
    const __m256d lo =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * i0)), _mm_loadu_pd(z + 2 * i2), 1);
    const __m256d hi =
        _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2 * i1)), _mm_loadu_pd(z + 2 * i3), 1);
    return {{_mm256_unpacklo_pd(lo, hi)}, {_mm256_unpackhi_pd(lo, hi)}};
}

// Inverse split step from the Perm spectrum x into z in split layout, bin 0 included (z may be x;
// n >= 16). Bins k = 4q+1..4q+4 fill group q, with bin 4q carried from the step before; their
// partners n-k fill group n/4-1-q. A step writes only points it has read: group q holds points
// 4q..4q+3 of x, and the partner group holds exactly the partners. Bin n/2 is its own partner: the
// partner group, stored last, gives it. Lanes hold bins k+2, k+3, k, k+1, the order of the two
// split-table pairs loaded swapped: then the bins need one lane-crossing shuffle per vector and
// the partners none.
void splitInverseToQuads(const double* x, double* z, int64_t n, const double* table)
{
    // {c1, a2, a3, a0}: group q from bins 4q+3, 4q+4, 4q+1, 4q+2 and bin 4q in lane 1 of c.
    const auto group = [](SVec c, SVec a)
    {
        return SVec{_mm256_shuffle_pd(_mm256_blend_pd(c.v, a.v, 0b1100), _mm256_permute2f128_pd(a.v, a.v, 1),
                                      0b0101)};
    };
    // Returns bins k+2, k+3, k, k+1, of which the next step needs k+3.
    const auto step = [&](int64_t k, SVCx carry)
    {
        const double* blk = table + 2 * (k - 1);
        const auto swapped = [](const double* p) {
            return SVec{
                _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + 4)), _mm_loadu_pd(p), 1)};
        };
        const int64_t j = n - k;
        SVCx za, zb;
        splitInversePair(loadPointsAt(x, k + 2, k + 3, k, k + 1), loadPointsAt(x, j - 2, j - 3, j, j - 1),
                         swapped(blk), swapped(blk + 2), za, zb);
        vcStoreSplit(z, k - 1, {group(carry.re, za.re), group(carry.im, za.im)});
        // Partners n-k-2, n-k-3, n-k, n-k-1: pairs swapped in lane.
        vcStoreSplit(z, j - 3, {{_mm256_permute_pd(zb.re.v, 0b0101)}, {_mm256_permute_pd(zb.im.v, 0b0101)}});
        return za;
    };
    SVCx carry = {vSet(x[0] + x[1]), vSet(x[0] - x[1])};
    // Two steps per round keep the carried bins in registers without copies.
    for (int64_t k = 1; k <= n / 2; k += 2 * kG)
        carry = step(k + kG, step(k, carry));
}

// Points top, p + 1, p + 2, p of interleaved data (z at point p; top is p + 3 unless that point lies
// past the end): the partners, lane by lane, of the points loadAdjacent gives.
QRV_FFT_INLINE SVCx loadMirror(const double* z, const double* top)
{
    const __m256d h = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(top)), _mm_loadu_pd(z + 4), 1);
    const __m256d l = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(z + 2)), _mm_loadu_pd(z), 1);
    return {{_mm256_unpacklo_pd(h, l)}, {_mm256_unpackhi_pd(h, l)}};
}

// Split table rows of bins k + 0, 2, 1, 3 (at = table + 2k, k a multiple of 4; below is the block
// holding bin k, which the caller may replace when k is 0 and that lane is not used).
QRV_FFT_INLINE void loadSplitTableUp(const double* at, const double* below, SVec& P, SVec& Q)
{
    const __m256d t0 = _mm256_loadu_pd(below), t1 = _mm256_loadu_pd(at), t2 = _mm256_loadu_pd(at + 4);
    const __m256d u = _mm256_unpackhi_pd(t0, t1), v = _mm256_unpacklo_pd(t1, t2);
    P = {_mm256_permute2f128_pd(u, v, 0x20)};
    Q = {_mm256_permute2f128_pd(u, v, 0x31)};
}

// Split table rows of bins k - 0, 2, 1, 3 (at = table + 2k, k a multiple of 4, k >= 4).
QRV_FFT_INLINE void loadSplitTableDown(const double* at, SVec& P, SVec& Q)
{
    const __m256d a = _mm256_loadu_pd(at - 8), b = _mm256_loadu_pd(at - 4);
    const __m256d u = _mm256_unpackhi_pd(b, a), v = _mm256_unpacklo_pd(b, a);
    P = {_mm256_permute2f128_pd(u, v, 0x20)};
    Q = {_mm256_permute2f128_pd(u, v, 0x31)};
}

// Butterflies of R legs held in registers, then the stores of the first pass (lane i of the legs
// is block blockOf[i]).
template <bool Inv, int R, bool Low>
QRV_FFT_INLINE void firstBlocks(double* area, SVCx* y, const int64_t* blockOf)
{
    if constexpr (R == 4)
        vDft4<Inv>(y);
    else
        vDft8<Inv, Low>(y);
    storeBlocks<R>(area, y, blockOf);
}

// Position s/2 of row q pairs with the same position of row R-1-q: one split step on rows 0, 1, ..
// (lane q) and R-1, R-2, .. gives all rows at once (later lanes repeat the first rows when R is 4).
// half[0..1] receive re and im of rows 0, 1, .., half[2..3] those of rows R-1, R-2, ...
template <int R>
QRV_FFT_INLINE void splitInverseMiddle(const double* x, int64_t s, const double* table, double (*half)[4])
{
    SVCx a, c;
    vLoadPoints(x, s / 2, s, a.re, a.im);
    vLoadPoints(x, (R - 1) * s + s / 2, -s, c.re, c.im);
    const auto tab = [&](int q, int part) { return table[2 * ((q % (R / 2)) * s + s / 2) - 3 + 2 * part]; };
    const SVec P = {_mm256_set_pd(tab(3, 0), tab(2, 0), tab(1, 0), tab(0, 0))};
    const SVec Q = {_mm256_set_pd(tab(3, 1), tab(2, 1), tab(1, 1), tab(0, 1))};
    SVCx za, zc;
    splitInversePair(a, c, P, Q, za, zc);
    _mm256_store_pd(half[0], za.re.v);
    _mm256_store_pd(half[1], za.im.v);
    _mm256_store_pd(half[2], zc.re.v);
    _mm256_store_pd(half[3], zc.im.v);
}

// Inverse first pass of radix R from the Perm spectrum x (n complex bins, x[0], x[1] the DC and
// Nyquist values) into `area`, which must not overlap x. Row q holds the legs q s + i (s = n / R).
// Step j splits positions 4j..4j+3 of every row with their partners, positions s-4j-3..s-4j of the
// mirrored row; each lane is a block of its own, so both sets go through the butterflies at once.
// Position 0 pairs row q with row R-q and s/2 pairs with itself: in the first step the partner
// lane at s (position 0 again) takes s/2, and row 0 at position 0 is the DC pair.
template <int R, bool Low, int64_t FixedN = 0>
void firstPassSplitInverse(const double* x, double* area, int64_t nRun, const int32_t* bitRev,
                           const double* table)
{
    const int64_t n = FixedN ? FixedN : nRun;
    static_assert(R == 4 || R == 8, "the middle positions fill one vector of R / 2 lanes at most");
    constexpr int kLogR = R == 4 ? 2 : 3;
    const int64_t s = n / R;
    alignas(32) double half[4][4];
    splitInverseMiddle<R>(x, s, table, half);
    for (int64_t j = 0; j < s / 8; ++j)
    {
        const int64_t top = s - 4 * j;
        // Row q starts 2 q s doubles further: positions 4j.. (adjacent), top - 3.. (mirrored) and
        // the table at those bins.
        const double* xa = x + 8 * j;
        const double* xm = x + 2 * (top - 3);
        const double* ta = table + 8 * j;
        const double* tm = table + 2 * top;
        SVCx y[R], w[R];
#pragma GCC unroll 8
        for (int q = 0; q < R / 2; ++q)
        {
            const int64_t lo = 2 * q * s, hi = 2 * (R - 1 - q) * s;
            SVec P, Q;
            // Lane 0 of row 0 in the first step (the DC pair) would read before the table and past
            // the spectrum: the masks keep it inside, and the lane is replaced below.
            const double* below = q == 0 ? table + ((8 * j - 4) & (n - 1)) : ta + lo - 4;
            const double* partner = q == 0 ? x + ((2 * n - 8 * j) & (2 * n - 1)) : xm + hi + 6;
            loadSplitTableUp(ta + lo, below, P, Q);
            splitInversePair(loadAdjacent(xa + lo, 0), loadMirror(xm + hi, partner), P, Q, y[q],
                             w[R - 1 - q]);
            loadSplitTableDown(tm + lo, P, Q);
            splitInversePair(loadMirror(xm + lo, xm + lo + 6), loadAdjacent(xa + hi, 0), P, Q, w[q],
                             y[R - 1 - q]);
        }
        // The block of position 4g + c is rev(g) plus that of c. Lanes of y hold offsets 0, 2, 1, 3
        // from 4j; lanes of w hold top and top - 2, -1, -3.
        const int64_t b = bitRev[j << kLogR] / 2, bm = bitRev[(top / 4 - 1) << kLogR] / 2;
        const int64_t yBlocks[4] = {b, b + s / 4, b + s / 2, b + 3 * s / 4};
        int64_t wBlocks[4] = {0, bm + s / 4, bm + 3 * s / 4, bm + s / 2};
        if (j == 0)
        {
            y[0].re = {_mm256_blend_pd(y[0].re.v, _mm256_set1_pd(x[0] + x[1]), 1)};
            y[0].im = {_mm256_blend_pd(y[0].im.v, _mm256_set1_pd(x[0] - x[1]), 1)};
            for (int q = 0; q < R / 2; ++q)
            {
                const auto put = [&](SVCx& v, const double* re, const double* im)
                {
                    v.re = {_mm256_blend_pd(v.re.v, _mm256_broadcast_sd(re), 1)};
                    v.im = {_mm256_blend_pd(v.im.v, _mm256_broadcast_sd(im), 1)};
                };
                put(w[q], half[0] + q, half[1] + q);
                put(w[R - 1 - q], half[2] + q, half[3] + q);
            }
            wBlocks[0] = 1;
        }
        else
            wBlocks[0] = bitRev[(top / 4) << kLogR] / 2;
        firstBlocks<true, R, Low>(area, y, yBlocks);
        firstBlocks<true, R, Low>(area, w, wBlocks);
    }
}
#endif

#if QRV_FFT_LEVEL == 4
// The real transform of 2n points through the half-length FFT of 2^m points with the split step on
// split layout, forward after the last sweep, inverse before the first pass (work: 16 n bytes).
template <bool Inv, bool Low>
void realViaQuads(const double* src, double* dst, int64_t n, int m, const double* passTw,
                  const int32_t* bitRev, const double* splitTw, double* work)
{
    if constexpr (!Inv)
    {
        halfComplexToQuads<Low>(src, dst, n, m, passTw, bitRev, work);
        splitForwardFromQuads<false>(dst, n, splitTw);
    }
    else
    {
        // Whole-vector stores in the split step, and a first pass without unpacks.
        splitInverseToQuads(src, dst, n, splitTw);
        const int r1 = anyFirstPass<true, Low, true>(dst, work, n, m, bitRev);
        laterPasses<true, true, Low>(work, dst, n, m, log2Radix(r1), passTw);
    }
}
#endif

// The inverse half-length complex FFT of the inverse real transform, from the Perm spectrum x, with
// the split step done on the way when the first pass has radix 8 (work: 16 n bytes, used when dst is
// x). Below 2^9 points, and with the radix-4 first pass of 2^15 points, the fused pass measured no
// faster than the separate step, which they keep; at 2^7 and 2^8 points that step writes split
// layout for the first pass.
void halfComplexFromPerm(const double* x, double* dst, int64_t n, const double* passTw, const int32_t* bitRev,
                         const double* splitTw, double* work)
{
#if QRV_FFT_LEVEL == 4
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    if (m >= 9 && firstRadix(m) == 8)
    {
        double* area = dst != x ? dst : work;
        withFixedSpan<512, 2048>(
            n, [&](auto fixed) { firstPassSplitInverse<8, true, fixed.value>(x, area, n, bitRev, splitTw); });
        laterPasses<true, true, true>(area, dst, n, m, 3, passTw);
        return;
    }
    if (m == 7 || m == 8)
    {
        realViaQuads<true, true>(x, dst, n, m, passTw, bitRev, splitTw, work);
        return;
    }
#endif
    const double a = x[0], b = x[1];
    dspFftRealSplitInverse(x, dst, n, -1, splitTw);
    dst[0] = a + b;
    dst[1] = a - b;
    halfComplex<true, true>(dst, dst, n, passTw, bitRev, work);
}

// ---------------------------------------------------------------------------------------------
// Quad order (dspFftRealForwardQuads): step j of the split step gives bins 4j+1..4j+4 and their
// partners n-4j-1..n-4j-4, each four as one quad (re x4, im x4), in place of split-layout groups j
// and n/4-1-j, the points each was made from. DC and Nyquist follow at 2n and 2n + 1. Bin n/2 lies
// in lane 3 of both middle quads; the partner quad, which the Perm step stores last, rules.

// The Perm spectrum of 2n values into quad order (2n + 2 values), in place.
void permToQuadOrder(double* z, int64_t n)
{
    const double dc = z[0], nyquist = z[1];
    for (int64_t j = 0; j < n / 8; ++j)
    {
        const int64_t k = 4 * j + 1, p = n - 4 * j - 1;
        double a[8], b[8];
        for (int i = 0; i < 4; ++i)
        {
            a[i] = z[2 * (k + i)];
            a[4 + i] = z[2 * (k + i) + 1];
            b[i] = z[2 * (p - i)];
            b[4 + i] = z[2 * (p - i) + 1];
        }
        for (int i = 0; i < 8; ++i)
        {
            z[8 * j + i] = a[i];
            z[2 * n - 8 * j - 8 + i] = b[i];
        }
    }
    z[2 * n] = dc;
    z[2 * n + 1] = nyquist;
}

// Quad order back to the Perm spectrum, in place (the steps from the middle out, so that no quad is
// overwritten before it is read).
void quadOrderToPerm(double* z, int64_t n)
{
    const double dc = z[2 * n], nyquist = z[2 * n + 1];
    for (int64_t j = n / 8 - 1; j >= 0; --j)
    {
        const int64_t k = 4 * j + 1, p = n - 4 * j - 1;
        double a[8], b[8];
        for (int i = 0; i < 8; ++i)
        {
            a[i] = z[8 * j + i];
            b[i] = z[2 * n - 8 * j - 8 + i];
        }
        for (int i = 0; i < 4; ++i)
        {
            z[2 * (k + i)] = a[i];
            z[2 * (k + i) + 1] = a[4 + i];
            z[2 * (p - i)] = b[i];
            z[2 * (p - i) + 1] = b[4 + i];
        }
    }
    z[0] = dc;
    z[1] = nyquist;
}

#if QRV_FFT_LEVEL == 4
// Forward split step from the interleaved half-length spectrum (n >= 16 points) to quad order, in
// place: step j reads the points of the two groups it writes, and bin 4j the step before.
void splitForwardInterleavedToQuadOrder(double* z, int64_t n, const double* table)
{
    const double z0re = z[0], z0im = z[1];
    for (int64_t j = 0; j < n / 8; ++j)
    {
        const int64_t k = 4 * j + 1;
        SVec A, B;
        loadSplitTable(table, k, A, B);
        SVCx a = loadBins(z, k), b = loadPartners(z, n - k);
        splitPairForward(a, b, A, B);
        vcStoreSplit(z, k - 1, b);
        vcStoreSplit(z, n - k - 3, a);
    }
    finishQuadOrder(z, n, z0re + z0im, z0re - z0im);
}

// Step j of the inverse split step from quad order x: the bins za and partners zb it gives. Bin n/2
// of the middle step comes from the partner quad in both lanes.
QRV_FFT_INLINE void splitInverseQuadStep(const double* x, int64_t n, int64_t j, const double* table, SVCx& za,
                                         SVCx& zb)
{
    SVCx a = vcLoadSplit(x, 4 * j);
    const SVCx b = vcLoadSplit(x, n - 4 * j - 4);
    if (j == n / 8 - 1)
        a = {{_mm256_blend_pd(a.re.v, b.re.v, 0b1000)}, {_mm256_blend_pd(a.im.v, b.im.v, 0b1000)}};
    SVec P, Q;
    loadSplitTable(table, 4 * j + 1, P, Q);
    splitInversePair(a, b, P, Q, za, zb);
}

// Inverse split step from quad order x to the interleaved half-length spectrum z (z may be x): the
// steps from the middle out, so that the bins a step stores were read already.
void splitInverseQuadOrderToInterleaved(const double* x, double* z, int64_t n, const double* table)
{
    const double dc = x[2 * n], nyquist = x[2 * n + 1];
    for (int64_t j = n / 8 - 1; j >= 0; --j)
    {
        SVCx za, zb;
        splitInverseQuadStep(x, n, j, table, za, zb);
        storeBins(z, 4 * j + 1, za);
        storePartners(z, n - 4 * j - 1, zb);
    }
    z[0] = dc + nyquist;
    z[1] = dc - nyquist;
}

// Inverse split step from quad order x to the half-length spectrum in split layout z (z may be x).
// Group j takes bin 4j from the step before and the step's first three bins; the partners fill group
// n/4-1-j reversed. Bin n/2, the last step's fourth bin, is the partner group's first.
void splitInverseQuadOrderToSplit(const double* x, double* z, int64_t n, const double* table)
{
    const double dc = x[2 * n], nyquist = x[2 * n + 1];
    SVCx carry = {vSet(dc + nyquist), vSet(dc - nyquist)};
    const auto shiftIn = [](SVec c, SVec v)
    { return SVec{_mm256_shuffle_pd(_mm256_permute2f128_pd(c.v, v.v, 0x21), v.v, 0b0101)}; };
    const auto reverse = [](SVec v) { return SVec{_mm256_permute_pd(_mm256_permute2f128_pd(v.v, v.v, 1), 0b0101)}; };
    for (int64_t j = 0; j < n / 8; ++j)
    {
        SVCx za, zb;
        splitInverseQuadStep(x, n, j, table, za, zb);
        vcStoreSplit(z, 4 * j, {shiftIn(carry.re, za.re), shiftIn(carry.im, za.im)});
        vcStoreSplit(z, n - 4 * j - 4, {reverse(zb.re), reverse(zb.im)});
        carry = za;
    }
}
#endif

int64_t splitTableBytes(int order)
{
    const int64_t N = int64_t{1} << order;
    return order < kTwoLevelFrom ? r64(4 * N) : r64(N / 128 + 8192);
}

} // namespace

} // namespace qrv::QRV_FFT_NS
