// Large-order recursion: permutations, leaf transforms, column stage, copies and their tables.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Large-order recursion: permutation, rows (leaf transforms), column stage over gathered blocks.

constexpr int64_t kTileSide = int64_t{1} << kTileExp;
constexpr int64_t kTilePoints = kTileSide * kTileSide;
// Out of place, the whole-array permutation copies first from this m on (base build only)...
constexpr int kCopyFirstWholeFrom = kLevel == 0 ? 17 : 64;
// ...and the tiled one from this m on, in pieces of this many bytes.
constexpr int kCopyFirstTiledFrom = kLevel == 0 ? 19 : (kLevel == 2 ? 22 : 23);
constexpr int64_t kCopyPiece = int64_t{1} << (kLevel == 0 ? 23 : (kLevel == 2 ? 26 : 27));
constexpr int kRev2[4] = {0, 2, 1, 3};

QRV_FFT_INLINE __m128d loadPoint(const double* p, int64_t i)
{
    return _mm_loadu_pd(p + 2 * i);
}
QRV_FFT_INLINE void storePoint(double* p, int64_t i, __m128d v)
{
    _mm_storeu_pd(p + 2 * i, v);
}

#if QRV_FFT_LEVEL != 4
// Streaming copy of n bytes (n a multiple of 16, dst 16-byte aligned): each 256 KB source block is
// read-touched before its stores begin, so the loads do not wait on memory one by one.
void streamCopy(const uint8_t* s, uint8_t* d, int64_t n, int64_t touchStep)
{
    constexpr int64_t blockBytes = 262144;
    volatile uint8_t sink = 0;
    for (int64_t done = 0; done < n;)
    {
        const int64_t len = n - done < blockBytes ? n - done : blockBytes;
        uint8_t touched = 0;
        for (int64_t i = len - 1; i >= 0; i -= touchStep)
            touched = static_cast<uint8_t>(touched + s[done + i]);
        sink = touched;
        for (int64_t i = 0; i < len; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + done + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + done + i)));
        done += len;
    }
    (void)sink;
    _mm_sfence();
}

// Leaf-2 descriptors of the caches from 24 MB down to 512 KB, largest first, with their sizes.
struct SCopyCacheRow
{
    uint8_t descriptor;
    int32_t size;
};
constexpr int32_t kKB = 1024, kMB = 1024 * 1024;
constexpr SCopyCacheRow kCopyCacheTable[] = {
    {0xEC, 24 * kMB},  {0xEB, 18 * kMB},  {0x4D, 16 * kMB},  {0xEA, 12 * kMB},
    {0x4C, 12 * kMB},  {0xE4, 8 * kMB},   {0xDE, 8 * kMB},   {0x4B, 8 * kMB},
    {0x47, 8 * kMB},   {0x4E, 6 * kMB},   {0x4A, 6 * kMB},   {0xE3, 4 * kMB},
    {0xDD, 4 * kMB},   {0xD8, 4 * kMB},   {0x49, 4 * kMB},   {0x29, 4 * kMB},
    {0x46, 4 * kMB},   {0x48, 3 * kMB},   {0xE2, 2 * kMB},   {0xDC, 2 * kMB},
    {0xD7, 2 * kMB},   {0xD2, 2 * kMB},   {0x25, 2 * kMB},   {0x7D, 2 * kMB},
    {0x85, 2 * kMB},   {0x45, 2 * kMB},   {0xD6, 1 * kMB},   {0xD1, 1 * kMB},
    {0x23, 1 * kMB},   {0x87, 1 * kMB},   {0x7C, 1 * kMB},   {0x78, 1 * kMB},
    {0x84, 1 * kMB},   {0x44, 1 * kMB},   {0xD0, 512 * kKB}, {0x22, 512 * kKB},
    {0x7B, 512 * kKB}, {0x80, 512 * kKB}, {0x86, 512 * kKB}, {0x3E, 512 * kKB},
    {0x7F, 512 * kKB}, {0x83, 512 * kKB}, {0x43, 512 * kKB}, {0, 0}};
static_assert(sizeof(kCopyCacheTable) / sizeof(kCopyCacheTable[0]) == 44);

// The largest cache named by cpuid leaf 2 (per core sharing the package in the base build), or 0.
// Looked up on every long copy: nothing is cached.
int64_t copyCacheSize()
{
    uint32_t r[4];
    dspCpuid(r, 0, 0);
    const uint32_t highest = r[0];
    if (memcmp(&r[1], "Genu", 4) != 0 || memcmp(&r[3], "ineI", 4) != 0 || memcmp(&r[2], "ntel", 4) != 0)
        return 0;
    if (highest < 2) return 0;
    dspCpuid(r, 2, 0);
    if ((r[0] & 0xFF) != 1) return 0;
    uint8_t bytes[16];
    int count = 0;
    for (int reg = 0; reg < 4; ++reg)
    {
        if ((r[reg] >> 31) != 0) continue;
        for (int b = reg == 0 ? 1 : 0; b < 4; ++b)
            bytes[count++] = static_cast<uint8_t>(r[reg] >> (8 * b));
    }
    int64_t size = 0;
    for (const SCopyCacheRow* row = kCopyCacheTable; row->descriptor != 0 && size == 0; ++row)
        for (int i = 0; i < count; ++i)
            if (bytes[i] == row->descriptor) size = row->size;
    if (kLevel == 0 && size > 0 && highest >= 4)
    {
        dspCpuid(r, 4, 0);
        size /= static_cast<int64_t>(r[0] >> 26) + 1;
    }
    return size;
}
#endif

// The first pass of the leaf: groups of R consecutive points, already in bit-reversed order, each
// turned into its R-point transform in split layout; kG groups at once, one per lane.
template <bool Inv, int R> void leafFirstPass(const double* data, double* area, int64_t n)
{
    constexpr const int* rev = R == 4 ? kRev4 : kRev8;
    for (int64_t b = 0; b < n / R; b += kG)
    {
        SVCx y[R];
        for (int u = 0; u < R; ++u)
            vLoadPoints(data, b * R + rev[u], R, y[u].re, y[u].im);
        if constexpr (R == 4)
            vDft4<Inv>(y);
        else
            vDft8<Inv, true>(y);
#if QRV_FFT_LEVEL == 4
        const int64_t blockOf[4] = {b, b + 1, b + 2, b + 3};
#else
        const int64_t blockOf[2] = {b, b + 1};
#endif
        storeBlocks<R>(area, y, blockOf);
    }
}

template <bool Inv> void leafTransform(double* data, int64_t n, const double* tw, double* work, int32_t flag)
{
    int m = 0;
    while ((int64_t{1} << m) < n)
        ++m;
    constexpr uintptr_t alignMask = kAvx ? 31 : 15;
    double* area = (reinterpret_cast<uintptr_t>(data) & alignMask) == 0 ? data : work;
    const int r1 = firstRadix(m);
    if (r1 == 4)
        leafFirstPass<Inv, 4>(data, area, n);
    else
        leafFirstPass<Inv, 8>(data, area, n);
    if (flag == 1)
        laterPasses<Inv, true, true>(area, data, n, m, log2Radix(r1), tw);
    else
        laterPasses<Inv, false, true>(area, data, n, m, log2Radix(r1), tw);
}

// One radix-8 column pass: leg l of super-column c at G + c + l C; the table gives T_1..T_7 per
// column pair (quad), read again from `tw` for every group.
template <bool Inv> void columnRadix8(double* block, int64_t C, int64_t groups, const double* tw)
{
    for (int64_t g = 0; g < groups; ++g)
    {
        double* G = block + 2 * g * 8 * C;
        const double* t = tw;
        for (int64_t c = 0; c < C; c += kG, t += 7 * 2 * kG)
        {
            const auto leg = [&](int l)
            {
                const SVCx x = vcLoadSplit(G, c + l * C);
                if (l == 0) return x;
                const double* w = t + (kRev8[l] - 1) * 2 * kG;
                return vcRot<Inv>(x, vLoad(w), vLoad(w + kG));
            };
            SVCx e[4] = {leg(0), leg(2), leg(1), leg(3)};
            vDft4<Inv>(e);
            SVCx o[4] = {leg(4), leg(6), leg(5), leg(7)};
            vDft4<Inv>(o);
            o[1] = vcEighth<Inv>(o[1]);
            o[2] = vcQuarter<Inv>(o[2]);
            o[3] = vcThreeEighths<Inv>(o[3]);
            for (int u = 0; u < 4; ++u)
            {
                vcStoreSplit(G, c + u * C, vcAdd(e[u], o[u]));
                vcStoreSplit(G, c + (u + 4) * C, vcSub(e[u], o[u]));
            }
        }
    }
}

// One radix-4 column pass. With one group it is the last pass, whose table holds only V and
// U = V^2 for the first half of the super-columns: the second half lies an eighth of a turn on.
template <bool Inv> void columnRadix4(double* block, int64_t C, int64_t groups, const double* tw)
{
    if (groups == 1)
    {
        for (int64_t half = 0; half < 2; ++half)
        {
            const double* t = tw;
            for (int64_t c = half * C / 2; c < (half + 1) * C / 2; c += kG, t += 2 * 2 * kG)
            {
                SVCx V = {vLoad(t), vLoad(t + kG)}, U = {vLoad(t + 2 * kG), vLoad(t + 3 * kG)};
                if (half == 1)
                {
                    V = vcEighth<false>(V);
                    U = vcQuarter<false>(U);
                }
                const SVCx x0 = vcLoadSplit(block, c), x1 = vcLoadSplit(block, c + C);
                const SVCx x2 = vcLoadSplit(block, c + 2 * C), x3 = vcLoadSplit(block, c + 3 * C);
                const SVCx ux1 = vcRot<Inv>(x1, U.re, U.im), ux3 = vcRot<Inv>(x3, U.re, U.im);
                const SVCx a = vcAdd(x0, ux1), b = vcSub(x0, ux1), e = vcAdd(x2, ux3), f = vcSub(x2, ux3);
                const SVCx ve = vcRot<Inv>(e, V.re, V.im);
                const SVCx vf = vcQuarter<Inv>(vcRot<Inv>(f, V.re, V.im));
                vcStoreSplit(block, c, vcAdd(a, ve));
                vcStoreSplit(block, c + 2 * C, vcSub(a, ve));
                vcStoreSplit(block, c + C, vcAdd(b, vf));
                vcStoreSplit(block, c + 3 * C, vcSub(b, vf));
            }
        }
        return;
    }
    for (int64_t g = 0; g < groups; ++g)
    {
        double* G = block + 2 * g * 4 * C;
        const double* t = tw;
        for (int64_t c = 0; c < C; c += kG, t += 3 * 2 * kG)
        {
            SVCx y[4];
            y[0] = vcLoadSplit(G, c);
            for (int l = 1; l < 4; ++l)
            {
                const double* w = t + (kRev4[l] - 1) * 2 * kG;
                y[kRev4[l]] = vcRot<Inv>(vcLoadSplit(G, c + l * C), vLoad(w), vLoad(w + kG));
            }
            vDft4<Inv>(y);
            for (int u = 0; u < 4; ++u)
                vcStoreSplit(G, c + u * C, y[u]);
        }
    }
}

// The tiled permutation: tiles of S x S points (rows n/S points apart) go through the tile
// buffers, where their points are bit-reversed, to their partner tiles.
void tiledExchange(double* data, int64_t n, const int32_t* table, double* bufA, double* bufB)
{
    const int64_t stride = n / kTileSide, tiles = n / kTilePoints;
    const int32_t* list = table + tiles;
    for (int64_t t = 0; t < tiles; ++t)
    {
        const int64_t o = kTileSide * t, p = table[t];
        if (p < o) continue;
        dspFftGatherBlock(data + 2 * o, bufA, stride, kTileSide, kTileSide);
        dspBitReverseTile(bufA, kTilePoints, list);
        if (p > o)
        {
            dspFftGatherBlock(data + 2 * p, bufB, stride, kTileSide, kTileSide);
            dspBitReverseTile(bufB, kTilePoints, list);
            dspFftScatterBlock(data + 2 * p, bufA, stride, kTileSide, kTileSide, 0);
            dspFftScatterBlock(data + 2 * o, bufB, stride, kTileSide, kTileSide, 0);
        }
        else
            dspFftScatterBlock(data + 2 * o, bufA, stride, kTileSide, kTileSide, 0);
    }
}

void tiledCopy(const double* src, double* dst, int64_t n, const int32_t* table, double* buf)
{
    const int64_t stride = n / kTileSide, tiles = n / kTilePoints;
    const int32_t* list = table + tiles;
    for (int64_t t = 0; t < tiles; ++t)
    {
        dspFftGatherBlock(src + 2 * int64_t{table[t]}, buf, stride, kTileSide, kTileSide);
        dspBitReverseTile(buf, kTilePoints, list);
        dspFftScatterBlock(dst + 2 * kTileSide * t, buf, stride, kTileSide, kTileSide, 0);
    }
}

template <bool Inv> void largeStep(const DspFftRealSpec* spec, double* data, int m, int level, uint8_t* work)
{
    const int k = rowOrder(m), mr = m - k;
    const int64_t nr = int64_t{1} << k, nc = int64_t{1} << mr;
    const bool scaled = (Inv ? spec->isInvScaled : spec->isFwdScaled) != 0;
    double* w = reinterpret_cast<double*>(work);
    for (int64_t s = 0; s < nr; ++s)
    {
        double* row = data + 2 * s * nc;
        // The order-split tables leave every row of a second split at or below the leaf limit.
        if (mr > kDirect && level == 0)
            largeStep<Inv>(spec, row, mr, 1, work);
        else
        {
            leafTransform<Inv>(row, nc, spec->passTwiddles, w, 0);
            if (scaled) dspScaleInPlace(row, 2 * nc, spec->scale);
        }
    }
    const int64_t B = int64_t{1} << (blockOrder(m) - k);
    const double* tw = spec->columnTwiddles[level == 0 ? 0 : 1];
    for (int64_t c0 = 0; c0 < nc; c0 += B)
    {
        dspFftGatherBlock(data + 2 * c0, w, nc, nr, B);
        int64_t C = B, groups = nr;
        for (int d = 0; d < k;)
        {
            const int r = k - d;
            if (r == 2 || r == 4 || r == 6)
            {
                groups /= 4;
                if constexpr (Inv)
                    dspFftColumnRadix4Inverse(w, w, C, groups, tw);
                else
                    dspFftColumnRadix4Forward(w, w, C, groups, tw);
                tw += 2 * (groups == 1 ? C : 3 * C);
                C *= 4;
                d += 2;
            }
            else
            {
                groups /= 8;
                if constexpr (Inv)
                    dspFftColumnRadix8Inverse(w, w, C, groups, tw);
                else
                    dspFftColumnRadix8Forward(w, w, C, groups, tw);
                tw += 2 * 7 * C;
                C *= 8;
                d += 3;
            }
        }
        dspFftScatterBlock(data + 2 * c0, w, nc, nr, B, level == 0 ? 1 : 0);
    }
}

template <bool Inv>
void largeTop(const DspFftRealSpec* spec, const double* src, double* dst, int m, uint8_t* work)
{
    const int64_t n = int64_t{1} << m;
    const int32_t* table = spec->bitRevTable;
    double* bufA = reinterpret_cast<double*>(work);
    if (src != dst && (m >= kTiledFrom ? m >= kCopyFirstTiledFrom : m >= kCopyFirstWholeFrom))
    {
        const int64_t piece = m >= kTiledFrom ? kCopyPiece : 16 * n;
        for (int64_t at = 0; at < 16 * n; at += piece)
            dspCopyBytes(reinterpret_cast<const uint8_t*>(src) + at, reinterpret_cast<uint8_t*>(dst) + at,
                         16 * n - at < piece ? 16 * n - at : piece);
        src = dst;
    }
    if (m < kTiledFrom)
    {
        if (src == dst)
            dspBitReverseInPlace(dst, n, table);
        else
            dspBitReverseCopy(src, dst, n, table);
    }
    else if (src == dst)
        tiledExchange(dst, n, table, bufA, bufA + 2 * kTilePoints);
    else
        tiledCopy(src, dst, n, table, bufA);
    largeStep<Inv>(spec, dst, m, 0, work);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Routines of the large-order recursion, callable one by one.

void dspBitReverseInPlace(double* data, int64_t n, const int32_t* table)
{
    // Point (a, t, b) = a n/4 + 4t + b goes to (rev2 b, P(t), rev2 a): groups t and P(t) trade places.
    const int64_t quarter = n / 4;
    for (int64_t t = n / 16 - 1; t >= 0; --t)
    {
        const int64_t p = table[t] / 8;
        if (p < t) continue;
        __m128d g[16], h[16];
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                g[4 * a + b] = loadPoint(data, a * quarter + 4 * t + b);
        if (p > t)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    h[4 * a + b] = loadPoint(data, a * quarter + 4 * p + b);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                storePoint(data, kRev2[b] * quarter + 4 * p + kRev2[a], g[4 * a + b]);
        if (p > t)
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    storePoint(data, kRev2[b] * quarter + 4 * t + kRev2[a], h[4 * a + b]);
    }
}

void dspBitReverseCopy(const double* src, double* dst, int64_t n, const int32_t* table)
{
    const int64_t quarter = n / 4;
    // One side runs sequentially: the source for small arrays, the destination for large ones.
    const bool readInOrder = n <= 65536;
    for (int64_t t = n / 16 - 1; t >= 0; --t)
    {
        const int64_t p = table[t] / 8;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
            {
                if (readInOrder)
                    storePoint(dst, kRev2[b] * quarter + 4 * p + kRev2[a],
                               loadPoint(src, a * quarter + 4 * t + b));
                else
                    storePoint(dst, a * quarter + 4 * t + b,
                               loadPoint(src, kRev2[b] * quarter + 4 * p + kRev2[a]));
            }
    }
}

void dspBitReverseTile(double* buf, int64_t count, const int32_t* list)
{
    if (count < 4) return;
    const int64_t h = count / 2;
    int64_t i = 0;
    for (; list[i] > 0; i += 2)
    {
        const int64_t p = list[i] / 2, q = list[i + 1] / 2;
        const __m128d p0 = loadPoint(buf, p), p1 = loadPoint(buf, p + 1);
        const __m128d p2 = loadPoint(buf, h + p), p3 = loadPoint(buf, h + p + 1);
        const __m128d q0 = loadPoint(buf, q), q1 = loadPoint(buf, q + 1);
        const __m128d q2 = loadPoint(buf, h + q), q3 = loadPoint(buf, h + q + 1);
        storePoint(buf, q, p0);
        storePoint(buf, q + 1, p2);
        storePoint(buf, h + q, p1);
        storePoint(buf, h + q + 1, p3);
        storePoint(buf, p, q0);
        storePoint(buf, p + 1, q2);
        storePoint(buf, h + p, q1);
        storePoint(buf, h + p + 1, q3);
    }
    // Self-reversed groups, from the 0 that closed the pairs up to the next 0.
    do
    {
        const int64_t p = list[i] / 2;
        const __m128d a = loadPoint(buf, p + 1), b = loadPoint(buf, h + p);
        storePoint(buf, p + 1, b);
        storePoint(buf, h + p, a);
        ++i;
    } while (list[i] != 0);
}

void dspFftGatherBlock(const double* src, double* dst, int64_t stride, int64_t rows, int64_t cols)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * r * stride;
        double* d = dst + 2 * r * cols;
        for (int64_t i = 0; i < 2 * cols; i += 4 * kG)
            for (int j = 0; j < 4; ++j)
                vStore(d + i + j * kG, vLoad(s + i + j * kG));
    }
}

void dspFftScatterBlock(double* dst, const double* src, int64_t stride, int64_t rows, int64_t cols,
                        int32_t mode)
{
    for (int64_t r = 0; r < rows; ++r)
    {
        const double* s = src + 2 * r * cols;
        double* d = dst + 2 * r * stride;
        if (mode == 0)
        {
            for (int64_t i = 0; i < 2 * cols; i += 4 * kG)
                for (int j = 0; j < 4; ++j)
                    vStore(d + i + j * kG, vLoad(s + i + j * kG));
        }
        else
            for (int64_t i = 0; i < 2 * cols; i += 2 * kG)
                vStoreInterleaved(d + i, vLoad(s + i), vLoad(s + i + kG));
    }
}

void dspFftColumnRadix8Forward(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix8<false>(block, C, groups, tw);
}

void dspFftColumnRadix8Inverse(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix8<true>(block, C, groups, tw);
}

void dspFftColumnRadix4Forward(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix4<false>(block, C, groups, tw);
}

void dspFftColumnRadix4Inverse(double* block, double*, int64_t C, int64_t groups, const double* tw)
{
    columnRadix4<true>(block, C, groups, tw);
}

#if QRV_FFT_LEVEL == 4
void* dspCopyBytesBody(const void* src, void* dst, int64_t n)
{
    memcpy(dst, src, static_cast<size_t>(n));
    return dst;
}

void* dspCopyBytesString(const void* src, void* dst, int64_t n)
{
    // The ABI keeps the direction flag clear across calls, so the string moves run forwards.
    void* d = dst;
    const void* s = src;
    size_t count = static_cast<size_t>(n);
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return dst;
}
#else
void* dspCopyBytesBody(const void* src, void* dst, int64_t n)
{
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    const int64_t head = static_cast<int64_t>((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15);
    constexpr int64_t longFrom = kLevel == 0 ? 524288 : 1048576;
    if (n >= 64 && n - head >= longFrom)
    {
        const int64_t cache = copyCacheSize();
        if (cache > 0 && n - head >= cache / 2)
        {
            memcpy(d, s, static_cast<size_t>(head));
            const int64_t body = (n - head) & ~int64_t{15};
            streamCopy(s + head, d + head, body, kLevel == 0 ? 128 : 64);
            memcpy(d + head + body, s + head + body, static_cast<size_t>(n - head - body));
            return dst;
        }
    }
    memcpy(d, s, static_cast<size_t>(n));
    return dst;
}
#endif

int32_t dspCopyBytes(const void* src, void* dst, int64_t n)
{
    if (src == nullptr || dst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
#if QRV_FFT_LEVEL == 4
    if (n < 32768)
        dspCopyBytesBody(src, dst, n);
    else
        dspCopyBytesString(src, dst, n);
#else
    dspCopyBytesBody(src, dst, n);
#endif
    return dspOk;
}

void dspFftLeafForward(double* data, int64_t n, const double* passTwiddles, double* work, int32_t flag)
{
    leafTransform<false>(data, n, passTwiddles, work, flag);
}

void dspFftLeafInverse(double* data, int64_t n, const double* passTwiddles, double* work, int32_t flag)
{
    leafTransform<true>(data, n, passTwiddles, work, flag);
}

void dspFftLargeForwardStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level, uint8_t* work)
{
    largeStep<false>(spec, data, m, level, work);
}

void dspFftLargeInverseStep(const DspFftRealSpec* spec, double* data, int32_t m, int32_t level, uint8_t* work)
{
    largeStep<true>(spec, data, m, level, work);
}

void dspFftLargeForward(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m, uint8_t* work)
{
    largeTop<false>(spec, src, dst, m, work);
}

void dspFftLargeInverse(const DspFftRealSpec* spec, const double* src, double* dst, int32_t m, uint8_t* work)
{
    largeTop<true>(spec, src, dst, m, work);
}

namespace
{

struct SLargeSizes
{
    int64_t spec;
    int64_t work;
};

SLargeSizes dspFftLargeSizesStep(int m)
{
    const int a = rowOrder(m), m2 = m - a;
    SLargeSizes r;
    if (m2 <= kDirect)
        r = {r64(16 * (int64_t{1} << m2) + 16), r64(16 * (int64_t{1} << m2))};
    else
        r = dspFftLargeSizesStep(m2);
    r.spec += 8 * (int64_t{1} << m);
    const int64_t block = 16 * (int64_t{1} << blockOrder(m));
    if (block > r.work) r.work = block;
    return r;
}

SLargeSizes dspFftLargeSizes(int m)
{
    SLargeSizes r = dspFftLargeSizesStep(m);
    if (m >= kTiledFrom)
    {
        r.spec += 4 * (int64_t{1} << (m - 2 * kTileExp)) + kTiledSlack;
        if (kTiledMinWork > r.work) r.work = kTiledMinWork;
    }
    else
        r.spec += r64((int64_t{1} << m) + 4);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Table builders of the recursion.

uint8_t* dspFftBuildColumnTwiddles(DspFftRealSpec* rec, int m, const double* S, int q, int level,
                                   uint8_t* next)
{
    const int a = rowOrder(m), m2 = m - a;
    if (m2 <= kDirect)
    {
        rec->passTwiddles = reinterpret_cast<double*>(next);
        next = dspFftBuildPassTwiddles(m2, S, q, rec->passTwiddles);
        rec->workSize = static_cast<int32_t>(r64(16 * (int64_t{1} << m2)));
    }
    else
        next = dspFftBuildColumnTwiddles(rec, m2, S, q, level + 1, next);
    double* t = reinterpret_cast<double*>(next);
    rec->columnTwiddles[level] = t;
    const int64_t rowLen = int64_t{1} << m2;
    const int64_t width = int64_t{1} << (blockOrder(m) - a);
    for (int64_t c0 = 0; c0 < rowLen; c0 += width)
    {
        int64_t u = 1;
        for (int d = m2; d < m;)
        {
            const int radix = columnRadix(m - d);
            const bool last = m - d == 2;
            const int dAfter = d + log2Radix(radix);
            const int64_t subBlocks = last ? u / 2 : u;
            const int powers = last ? 2 : radix - 1;
            for (int64_t v = 0; v < subBlocks; ++v)
                for (int64_t c = 0; c < width; c += kG)
                    for (int p = 1; p <= powers; ++p)
                    {
                        for (int lane = 0; lane < kG; ++lane)
                            t[lane] = sourceTwiddle(S, q, p * (c0 + v * rowLen + c + lane), dAfter).re;
                        for (int lane = 0; lane < kG; ++lane)
                            t[kG + lane] = sourceTwiddle(S, q, p * (c0 + v * rowLen + c + lane), dAfter).im;
                        t += 2 * kG;
                    }
            u *= radix;
            d = dAfter;
        }
    }
    const int64_t block = 16 * (int64_t{1} << blockOrder(m));
    if (block > rec->workSize) rec->workSize = static_cast<int32_t>(block);
    return next + 16 * (int64_t{1} << (m - 1));
}

uint8_t* dspFftBuildLargeTables(DspFftRealSpec* rec, int m, const double* S, int q, int32_t* bitRev)
{
    uint8_t* next =
        m < kTiledFrom ? dspFftBuildBitRevTable(m, bitRev) : dspFftBuildTiledBitRevTable(m, kTileExp, bitRev);
    next = dspFftBuildColumnTwiddles(rec, m, S, q, 0, next);
    if (m >= kTiledFrom && rec->workSize < kTiledMinWork) rec->workSize = static_cast<int32_t>(kTiledMinWork);
    return next;
}

} // namespace

} // namespace qrv::QRV_FFT_NS
