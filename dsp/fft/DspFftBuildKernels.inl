// Fixed-size real and complex kernels and the kernel tables.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
namespace
{

// Forward split of a complex spectrum Z (n points) into Perm bins 1..n-1 of the real order; bins 0
// and n are left to the caller. Twiddles from the order-10 source.
void smallSplitForward(double* z, int n, int order)
{
    for (int k = 1; k <= n / 2; ++k)
    {
        const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, order);
        const double A = w.re * 0.5, B = 0.5 + w.im * 0.5;
        const SCx a = loadCx(z, k), b = loadCx(z, n - k);
        const double d = a.re - b.re, s = a.im + b.im;
        const double t1 = A * s + B * d, t2 = B * s - A * d;
        storeCx(z, k, {b.re + t1, t2 - b.im});
        storeCx(z, n - k, {a.re - t1, t2 - a.im});
    }
}

void smallSplitInverse(const double* x, double* z, int n, int order)
{
    for (int k = 1; k <= n / 2; ++k)
    {
        const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, k, order);
        const SCx a = loadCx(x, k), b = loadCx(x, n - k);
        const double p = a.re + b.re, q = a.im - b.im, d = a.re - b.re, s = a.im + b.im;
        const double u = w.im * d - w.re * s, v = w.re * d + w.im * s;
        storeCx(z, k, {p + u, v + q});
        storeCx(z, n - k, {p - u, v - q});
    }
}

template <int Order, bool Scaled> void realKernelFwd(const double* src, double* dst, double scale)
{
    constexpr int N = 1 << Order;
    if constexpr (N == 1)
        dst[0] = Scaled ? src[0] * scale : src[0];
    else if constexpr (N == 2)
    {
        const double a = src[0], b = src[1];
        dst[0] = Scaled ? (a + b) * scale : a + b;
        dst[1] = Scaled ? (a - b) * scale : a - b;
    }
    else
    {
        constexpr int n = N / 2;
        double z[N];
        smallComplexDft<false>(src, z, Order - 1);
        const double a = z[0], b = z[1];
        z[0] = a + b;
        z[1] = a - b;
        smallSplitForward(z, n, Order);
        for (int i = 0; i < N; ++i)
            dst[i] = Scaled ? z[i] * scale : z[i];
    }
}

template <int Order, bool Scaled> void realKernelInv(const double* src, double* dst, double scale)
{
    constexpr int N = 1 << Order;
    if constexpr (N <= 2)
        realKernelFwd<Order, Scaled>(src, dst, scale);
    else
    {
        constexpr int n = N / 2;
        double z[N];
        z[0] = src[0] + src[1];
        z[1] = src[0] - src[1];
        smallSplitInverse(src, z, n, Order);
        smallComplexDft<true>(z, z, Order - 1);
        for (int i = 0; i < N; ++i)
            dst[i] = Scaled ? z[i] * scale : z[i];
    }
}

// Tables of the 16-, 32- and 64-point complex kernels, made by this build's own builders on first
// use (the specification initialisation of this build uses them first).
struct SKernelTables
{
    double twiddles[3][128];
    int32_t bitRev[3][17];
    // W16^(n1 k2) for the 4 x 4 kernel of 16 points: row k2, lane n1.
    alignas(32) double w16Re[4][4];
    alignas(32) double w16Im[4][4];
};

const SKernelTables& kernelTables()
{
    static const SKernelTables tables = []
    {
        SKernelTables t{};
        for (int m = 4; m <= 6; ++m)
        {
            dspFftBuildBitRevTable(m, t.bitRev[m - 4]);
            dspFftBuildPassTwiddles(m, kCodeletSines, kCodeletOrder, t.twiddles[m - 4]);
        }
        for (int k2 = 0; k2 < 4; ++k2)
            for (int n1 = 0; n1 < 4; ++n1)
            {
                const STwiddle w = sourceTwiddle(kCodeletSines, kCodeletOrder, n1 * k2, 4);
                t.w16Re[k2][n1] = w.re;
                t.w16Im[k2][n1] = w.im;
            }
        return t;
    }();
    return tables;
}

#if QRV_FFT_LEVEL == 4
// 16 points as 4 x 4 in registers: point n1 + 4 n2 sits in lane n1 of vector n2; a 4-point DFT over
// the vectors, the twiddles W16^(n1 k2), a transpose, and a 4-point DFT again leave X[k2 + 4 k1] in
// lane k2 of vector k1.
QRV_FFT_INLINE void transpose4(SVec* v)
{
    const __m256d t0 = _mm256_unpacklo_pd(v[0].v, v[1].v), t1 = _mm256_unpackhi_pd(v[0].v, v[1].v);
    const __m256d t2 = _mm256_unpacklo_pd(v[2].v, v[3].v), t3 = _mm256_unpackhi_pd(v[2].v, v[3].v);
    v[0] = {_mm256_permute2f128_pd(t0, t2, 0x20)};
    v[1] = {_mm256_permute2f128_pd(t1, t3, 0x20)};
    v[2] = {_mm256_permute2f128_pd(t0, t2, 0x31)};
    v[3] = {_mm256_permute2f128_pd(t1, t3, 0x31)};
}

template <bool Inv> void complex16(const double* src, double* dst)
{
    const SKernelTables& t = kernelTables();
    SVCx v[4];
    for (int n2 = 0; n2 < 4; ++n2)
        vLoadPoints(src, 4 * n2, 1, v[n2].re, v[n2].im);
    vDft4<Inv>(v);
    for (int k2 = 1; k2 < 4; ++k2)
        v[k2] = vcRot<Inv>(v[k2], vLoad(t.w16Re[k2]), vLoad(t.w16Im[k2]));
    SVec re[4] = {v[0].re, v[1].re, v[2].re, v[3].re}, im[4] = {v[0].im, v[1].im, v[2].im, v[3].im};
    transpose4(re);
    transpose4(im);
    SVCx w[4] = {{re[0], im[0]}, {re[1], im[1]}, {re[2], im[2]}, {re[3], im[3]}};
    vDft4<Inv>(w);
    for (int k1 = 0; k1 < 4; ++k1)
        vStorePoints(dst, 4 * k1, 1, w[k1].re, w[k1].im);
}
#endif

template <int Order, bool Inv, bool Scaled> void complexKernel(const double* src, double* dst, double scale)
{
    constexpr int L = 1 << (Order - 1);
    if constexpr (L == 1)
    {
        if (Scaled)
        {
            dst[0] = src[0] * scale;
            dst[1] = src[1] * scale;
        }
        else
            memmove(dst, src, 2 * sizeof(double));
        return;
    }
    else if constexpr (L < 16)
        smallComplexDft<Inv>(src, dst, Order - 1);
#if QRV_FFT_LEVEL == 4
    else if constexpr (L == 16)
        complex16<Inv>(src, dst);
#endif
    else
    {
        const SKernelTables& tables = kernelTables();
        alignas(64) double work[2 * L];
        halfComplex<Inv>(src, dst, L, tables.twiddles[Order - 5], tables.bitRev[Order - 5], work);
    }
    if constexpr (Scaled)
        for (int i = 0; i < 2 * L; ++i)
            dst[i] *= scale;
}

// ---------------------------------------------------------------------------------------------
// Fixed-size kernel tables.

template <bool Inv> constexpr DspFftKernel realUnscaled(int order)
{
    switch (order)
    {
    case 0:
        return Inv ? &realKernelInv<0, false> : &realKernelFwd<0, false>;
    case 1:
        return Inv ? &realKernelInv<1, false> : &realKernelFwd<1, false>;
    case 2:
        return Inv ? &realKernelInv<2, false> : &realKernelFwd<2, false>;
    case 3:
        return Inv ? &realKernelInv<3, false> : &realKernelFwd<3, false>;
    case 4:
        return Inv ? &realKernelInv<4, false> : &realKernelFwd<4, false>;
    default:
        return Inv ? &realKernelInv<5, false> : &realKernelFwd<5, false>;
    }
}

template <bool Inv> constexpr DspFftKernel realScaled(int order)
{
    switch (order)
    {
    case 0:
        return Inv ? &realKernelInv<0, true> : &realKernelFwd<0, true>;
    case 1:
        return Inv ? &realKernelInv<1, true> : &realKernelFwd<1, true>;
    case 2:
        return Inv ? &realKernelInv<2, true> : &realKernelFwd<2, true>;
    case 3:
        return Inv ? &realKernelInv<3, true> : &realKernelFwd<3, true>;
    case 4:
        return Inv ? &realKernelInv<4, true> : &realKernelFwd<4, true>;
    default:
        return Inv ? &realKernelInv<5, true> : &realKernelFwd<5, true>;
    }
}

template <bool Inv, bool Scaled> constexpr DspFftKernel complexSlot(int order)
{
    switch (order)
    {
    case 1:
        return &complexKernel<1, Inv, Scaled>;
    case 2:
        return &complexKernel<2, Inv, Scaled>;
    case 3:
        return &complexKernel<3, Inv, Scaled>;
    case 4:
        return &complexKernel<4, Inv, Scaled>;
    case 5:
        return &complexKernel<5, Inv, Scaled>;
    case 6:
        return &complexKernel<6, Inv, Scaled>;
    default:
        return &complexKernel<7, Inv, Scaled>;
    }
}

template <bool Inv> constexpr DspFftKernel slotKernel(int slot)
{
    if (slot < 6) return realUnscaled<Inv>(slot);
    if (slot < 12) return realScaled<Inv>(slot - 6);
    if (slot < kScaledComplexSlot) return complexSlot<Inv, false>(slot - 11);
    return complexSlot<Inv, true>(slot - kScaledComplexSlot + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Build interface.

const DspFftKernel dspFftCodeletTables[2][codeletSlots] = {
#define QRV_FWD(s) slotKernel<false>(s)
#define QRV_INV(s) slotKernel<true>(s)
    {QRV_FWD(0),  QRV_FWD(1),  QRV_FWD(2),  QRV_FWD(3),  QRV_FWD(4),  QRV_FWD(5),  QRV_FWD(6),  QRV_FWD(7),
     QRV_FWD(8),  QRV_FWD(9),  QRV_FWD(10), QRV_FWD(11), QRV_FWD(12), QRV_FWD(13), QRV_FWD(14), QRV_FWD(15),
     QRV_FWD(16), QRV_FWD(17), QRV_FWD(18), QRV_FWD(19), QRV_FWD(20), QRV_FWD(21), QRV_FWD(22), QRV_FWD(23),
#if QRV_FFT_LEVEL == 4
     QRV_FWD(24), QRV_FWD(25)
#endif
    },
    {QRV_INV(0),  QRV_INV(1),  QRV_INV(2),  QRV_INV(3),  QRV_INV(4),  QRV_INV(5),  QRV_INV(6),  QRV_INV(7),
     QRV_INV(8),  QRV_INV(9),  QRV_INV(10), QRV_INV(11), QRV_INV(12), QRV_INV(13), QRV_INV(14), QRV_INV(15),
     QRV_INV(16), QRV_INV(17), QRV_INV(18), QRV_INV(19), QRV_INV(20), QRV_INV(21), QRV_INV(22), QRV_INV(23),
#if QRV_FFT_LEVEL == 4
     QRV_INV(24), QRV_INV(25)
#endif
    },
#undef QRV_FWD
#undef QRV_INV
};

} // namespace qrv::QRV_FFT_NS
