// Scaling, zero-fill, work buffers and spectral products.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// ---------------------------------------------------------------------------------------------
// Spectral products.

#if QRV_FFT_LEVEL >= 2
__m128d addSubPd(__m128d x, __m128d y)
{
    return _mm_addsub_pd(x, y);
}
#else
__m128d addSubPd(__m128d x, __m128d y)
{
    return _mm_add_pd(x, _mm_xor_pd(y, _mm_set_pd(0.0, -0.0)));
}
#endif

__m128d swapPd(__m128d x)
{
    return _mm_shuffle_pd(x, x, 1);
}

void mulPairs(const double* a, const double* b, double* dst, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const __m128d a0 = _mm_loadu_pd(a + 2 * i), a1 = _mm_loadu_pd(a + 2 * i + 2);
        const __m128d br0 = _mm_set1_pd(b[2 * i]), bi0 = _mm_set1_pd(b[2 * i + 1]);
        const __m128d br1 = _mm_set1_pd(b[2 * i + 2]), bi1 = _mm_set1_pd(b[2 * i + 3]);
        const __m128d r0 = addSubPd(_mm_mul_pd(a0, br0), _mm_mul_pd(swapPd(a0), bi0));
        const __m128d r1 = addSubPd(_mm_mul_pd(a1, br1), _mm_mul_pd(swapPd(a1), bi1));
        _mm_storeu_pd(dst + 2 * i, r0);
        _mm_storeu_pd(dst + 2 * i + 2, r1);
    }
    if (i < count)
    {
        const double ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        dst[2 * i] = ar * br - ai * bi;
        dst[2 * i + 1] = ai * br + ar * bi;
    }
}

int32_t mulPermCore(const double* a, const double* b, double* dst, int32_t n)
{
    dst[0] = a[0] * b[0];
    int32_t first = 1, count = (n - 1) / 2;
    if (n % 2 == 0)
    {
        dst[1] = a[1] * b[1];
        first = 2;
        count = (n - 2) / 2;
    }
    if (count > 0) mulPairs(a + first, b + first, dst + first, static_cast<uint32_t>(count));
    return dspOk;
}

} // namespace

void* dspWorkAlloc(int64_t size)
{
    return size <= 0 ? nullptr : dspMallocAligned(size);
}

void dspWorkFree(void* p)
{
    dspFreeAligned(p);
}

int32_t dspScaleInPlace(double* data, int64_t count, double factor)
{
    if (data == nullptr) return dspErrNullPointer;
    if (count <= 0) return dspErrLength;
    // 1 leaves the data as it is (NaN payloads included); 0 of either sign clears it.
    if (factor == 1.0) return dspOk;
    if (factor == 0.0) return dspZeroDoubles(data, count);
    dspMulByScalar(data, count, factor);
    return dspOk;
}

void dspMulByScalar(double* data, int64_t count, double factor)
{
    int64_t i = 0;
    const SVec f = vSet(factor);
    for (; i + 4 * kG <= count; i += 4 * kG)
        for (int j = 0; j < 4; ++j)
            vStore(data + i + j * kG, vMul(vLoad(data + i + j * kG), f));
    for (; i < count; ++i)
        data[i] *= factor;
}

int32_t dspZeroDoubles(double* data, int64_t count)
{
    if (data == nullptr) return dspErrNullPointer;
    if (count <= 0) return dspErrLength;
    dspZeroBytes(reinterpret_cast<uint8_t*>(data), count * 8);
    return dspOk;
}

uint8_t* dspZeroBytes(uint8_t* data, int64_t size)
{
    if (size <= 0) return data;
#if QRV_FFT_LEVEL == 4
    int32_t cache = 0;
    if (size > 2097152 && dspCpuGetMaxCacheSize(&cache) == dspOk && cache > 0 && size > cache)
    {
        // Larger than the largest cache: stream past it.
        uint8_t* p = data;
        int64_t n = size;
        const int64_t head = static_cast<int64_t>(align64(p) - p);
        if (head != 0)
        {
            memset(p, 0, 64);
            p += head;
            n -= head;
        }
        const __m256i zero = _mm256_setzero_si256();
        for (; n >= 64; n -= 64, p += 64)
        {
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p), zero);
            _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 32), zero);
        }
        memset(p, 0, static_cast<size_t>(n));
        _mm_sfence();
        _mm256_zeroupper();
        return data;
    }
#endif
    memset(data, 0, static_cast<size_t>(size));
    return data;
}

int32_t dspZeroFill(uint8_t* p, int64_t n)
{
    if (p == nullptr) return dspErrNullPointer;
    if (n < 1) return dspErrLength;
    dspZeroBytes(p, n);
    return dspOk;
}

void dspMulComplexPairs(const double* a, const double* b, double* dst, uint32_t count)
{
    mulPairs(a, b, dst, count);
}

void dspMulComplexPairsInPlace(const double* src, double* srcDst, uint32_t count)
{
    mulPairs(src, srcDst, srcDst, count);
}

int32_t dspMulPermInPlace(const double* src, double* srcDst, int32_t n)
{
    if (src == nullptr || srcDst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
    return mulPermCore(src, srcDst, srcDst, n);
}

int32_t dspMulPerm(const double* a, const double* b, double* dst, int32_t n)
{
    if (b == dst) return dspMulPermInPlace(a, dst, n);
    if (a == dst) return dspMulPermInPlace(b, dst, n);
    if (a == nullptr || b == nullptr || dst == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
    return mulPermCore(a, b, dst, n);
}

namespace
{

#if QRV_FFT_LEVEL == 4
// acc[k] += a[k] b[k]: the product first, the accumulator last; two complex values per register.
QRV_FFT_INLINE void mulAccTwo(const double* a, const double* b, double* acc)
{
    const __m256d va = _mm256_loadu_pd(a), vb = _mm256_loadu_pd(b), vc = _mm256_loadu_pd(acc);
    const __m256d br = _mm256_movedup_pd(vb), bi = _mm256_permute_pd(vb, 0xF);
    const __m256d prod =
        _mm256_addsub_pd(_mm256_mul_pd(va, br), _mm256_mul_pd(_mm256_permute_pd(va, 0x5), bi));
    _mm256_storeu_pd(acc, _mm256_add_pd(prod, vc));
}

// Distances are prefetch distances in bytes for the three arrays; 0 prefetches nothing.
void dspMulAccComplexLoopAvx(const double* a, const double* b, double* acc, int32_t n, int32_t distA,
                             int32_t distB, int32_t distAcc)
{
    int32_t i = 0;
    if (distA != 0 || distAcc != 0)
        for (; i + 4 <= n; i += 4)
        {
            // Addresses past the arrays are only hints: formed as integers, never dereferenced.
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(a + 2 * i) + distA),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(b + 2 * i) + distB),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(acc + 2 * i) + distAcc),
                         _MM_HINT_T0);
            mulAccTwo(a + 2 * i, b + 2 * i, acc + 2 * i);
            mulAccTwo(a + 2 * i + 4, b + 2 * i + 4, acc + 2 * i + 4);
        }
    for (; i + 2 <= n; i += 2)
        mulAccTwo(a + 2 * i, b + 2 * i, acc + 2 * i);
    if (i < n)
    {
        const double ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        const double re = ar * br - ai * bi, im = ai * br + ar * bi;
        acc[2 * i] = re + acc[2 * i];
        acc[2 * i + 1] = im + acc[2 * i + 1];
    }
}

// Prefetches 256 bytes ahead once the three arrays together exceed 32 KB.
void dspMulAccComplexRunAvx(const double* a, const double* b, double* acc, int32_t n)
{
    const int32_t d = 48 * int64_t{n} > 32768 ? 256 : 0;
    dspMulAccComplexLoopAvx(a, b, acc, n, d, d, d);
}
#else
// acc[k] += a[k] b[k], the accumulator added before the cross term.
void dspMulAccComplexLoop(const double* a, const double* b, double* acc, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
    {
        const __m128d va = _mm_loadu_pd(a + 2 * i);
        const __m128d vc = _mm_loadu_pd(acc + 2 * i);
        const __m128d t = _mm_add_pd(_mm_mul_pd(va, _mm_set1_pd(b[2 * i])), vc);
        const __m128d u = _mm_mul_pd(swapPd(va), _mm_set1_pd(b[2 * i + 1]));
        _mm_storeu_pd(acc + 2 * i, addSubPd(t, u));
    }
}
#endif

} // namespace

int32_t dspMulAccComplex(const double* a, const double* b, double* acc, int32_t n)
{
    if (a == nullptr || b == nullptr || acc == nullptr) return dspErrNullPointer;
    if (n <= 0) return dspErrLength;
#if QRV_FFT_LEVEL == 4
    dspMulAccComplexRunAvx(a, b, acc, n);
#else
    dspMulAccComplexLoop(a, b, acc, n);
#endif
    return dspOk;
}

} // namespace qrv::QRV_FFT_NS
