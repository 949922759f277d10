// Builders of the sine source, bit-reversal, pass twiddle and split-step tables.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
uint8_t* dspFftBuildSineTable(int32_t order, double* buf)
{
    const int64_t N = int64_t{1} << order;
    const double step = 6.283185307179586 / static_cast<double>(N);
    for (int64_t k = 0; k <= N / 8; ++k)
        buf[k] = sin(static_cast<double>(k) * step);
    for (int64_t k = N / 8 + 1; k <= N / 4; ++k)
        buf[k] = cos(static_cast<double>(N / 4 - k) * step);
    return nextAligned(buf + N / 4 + 1);
}

uint8_t* dspFftBuildBitRevTable(int32_t m, int32_t* t)
{
    if (m < 2) return reinterpret_cast<uint8_t*>(t);
    const int64_t count = int64_t{1} << (m - 2);
    // Incremental bit-reversed counter over m - 2 bits.
    int64_t j = 0;
    for (int64_t i = 0; i < count; ++i)
    {
        t[i] = static_cast<int32_t>(2 * j);
        int64_t h = count / 2;
        while (h > 0 && h <= j)
        {
            j -= h;
            h /= 2;
        }
        j += h;
    }
    t[count] = 0;
    return nextAligned(t + count + 1);
}

uint8_t* dspFftBuildTileSwapList(int32_t c, int32_t* t)
{
    const int b = c - 2;
    const int64_t count = int64_t{1} << b;
    int64_t front = 0, back = count - 1;
    for (int64_t i = 1; i < count; ++i)
    {
        const int64_t j = reverseBits(static_cast<uint32_t>(i), b);
        if (i < j)
        {
            t[front++] = static_cast<int32_t>(4 * i);
            t[front++] = static_cast<int32_t>(4 * j);
        }
        else if (i == j)
            t[back--] = static_cast<int32_t>(4 * i);
    }
    t[front] = 0;
    t[count] = 0;
    return nextAligned(t + count + 1);
}

uint8_t* dspFftBuildTiledBitRevTable(int32_t m, int32_t s, int32_t* t)
{
    const int bits = m - 2 * s;
    const int64_t count = int64_t{1} << bits;
    for (int64_t i = 0; i < count; ++i)
        t[i] = static_cast<int32_t>(int64_t{reverseBits(static_cast<uint32_t>(i), bits)} << s);
    return dspFftBuildTileSwapList(2 * s, t + count);
}

uint8_t* dspFftBuildPassTwiddles(int32_t m, const double* S, int32_t q, double* dst)
{
    if (m <= 3) return reinterpret_cast<uint8_t*>(dst);
    uint8_t* result = nextAligned(dst + 2 * (int64_t{1} << m));
    int d = log2Radix(firstRadix(m));
    double* t = dst;
    while (d < m)
    {
        const int radix = laterRadix(m, d);
        d += log2Radix(radix);
        const int64_t span = int64_t{1} << d;
        for (int64_t k = 0; k < span / radix; k += kG)
            for (int p = 1; p < radix; ++p)
            {
                for (int lane = 0; lane < kG; ++lane)
                    t[lane] = sourceTwiddle(S, q, p * (k + lane), d).re;
                for (int lane = 0; lane < kG; ++lane)
                    t[kG + lane] = sourceTwiddle(S, q, p * (k + lane), d).im;
                t += 2 * kG;
            }
    }
    return result;
}

uint8_t* dspFftBuildSplitTwiddlesFwd(int32_t n, const double* S, int32_t q, double* dst)
{
    const int64_t N = int64_t{1} << n;
    if (n >= kTwoLevelFrom) return dspFftBuildSplitTwiddlesInv(n, S, q, dst);
    const int64_t t = int64_t{1} << (q - n);
    for (int64_t k = 1; k <= N / 4; k += 2)
    {
        double* blk = dst + 4 * ((k - 1) / 2);
        blk[0] = S[(N / 4 - k) * t] * 0.5;
        blk[1] = S[(N / 4 - k - 1) * t] * 0.5;
        blk[2] = 0.5 - S[k * t] * 0.5;
        blk[3] = 0.5 - S[(k + 1) * t] * 0.5;
    }
    return nextAligned(dst + N / 2);
}

uint8_t* dspFftBuildSplitTwiddlesInv(int32_t n, const double* S, int32_t q, double* dst)
{
    const int64_t N = int64_t{1} << n;
    const int64_t t = int64_t{1} << (q - n);
    if (n < kTwoLevelFrom)
    {
        for (int64_t k = 1; k <= N / 4; k += 2)
        {
            double* blk = dst + 4 * ((k - 1) / 2);
            blk[0] = S[(N / 4 - k) * t];
            blk[1] = S[(N / 4 - k - 1) * t];
            blk[2] = -S[k * t];
            blk[3] = -S[(k + 1) * t];
        }
        return nextAligned(dst + N / 2);
    }
    for (int64_t k = 1; k <= 512; k += 2)
    {
        double* blk = dst + 4 * ((k - 1) / 2);
        blk[0] = S[(N / 4 - k) * t];
        blk[1] = S[(N / 4 - k - 1) * t];
        blk[2] = -S[k * t];
        blk[3] = -S[(k + 1) * t];
    }
    double* coarse = dst + 1024;
    for (int64_t j = 0; j < N / 2048; ++j)
    {
        coarse[2 * j] = S[(N / 4 - 512 * j) * t];
        coarse[2 * j + 1] = -S[512 * j * t];
    }
    return nextAligned(coarse + 2 * (N / 2048));
}

} // namespace qrv::QRV_FFT_NS
