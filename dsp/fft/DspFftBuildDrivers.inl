// Size query, specification initialisation and the real-FFT drivers.
// A stage of one processor build, included once by DspFftBuildImpl.inl inside the build's namespace.

namespace qrv::QRV_FFT_NS
{
int32_t dspFftRealSizes(int32_t order, int32_t flag, int32_t, int32_t* specSize, int32_t* initSize,
                        int32_t* workSize)
{
    if (order < 0 || order > 30) return dspErrOrder;
    if (specSize == nullptr || initSize == nullptr || workSize == nullptr) return dspErrNullPointer;
    if (flag != 8 && flag != 4 && flag != 1 && flag != 2) return dspErrFlag;
    if (order > dspFftMaxOrder) return dspErrOrder;
    int64_t spec = 0, init = 0, work = 0;
    const int m = order - 1;
    if (order <= kRealKernelMax)
        spec = 200;
    else if (order <= kComplexKernelMax)
        spec = 2 * splitTableBytes(order) + 256;
    else
    {
        int64_t w = 0;
        if (m <= kDirect)
        {
            spec = r64(16 * (int64_t{1} << m) + 16) + r64((int64_t{1} << m) + 4);
            w = r64(16 * (int64_t{1} << m));
        }
        else
        {
            const SLargeSizes large = dspFftLargeSizes(m);
            spec = large.spec;
            w = large.work;
        }
        spec += 2 * splitTableBytes(order) + 256;
        init = order > 10 ? r64(8 * ((int64_t{1} << order) / 4) + 8) + 64 : 0;
        work = w + 64;
    }
    *specSize = static_cast<int32_t>(spec);
    *initSize = static_cast<int32_t>(init);
    *workSize = static_cast<int32_t>(work);
    return dspOk;
}

int32_t dspFftRealInitSpec(DspFftRealSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMem,
                           uint8_t* initBuf)
{
    if (spec == nullptr) return dspErrNullPointer;
    if (order < 0 || order > dspFftMaxOrder) return dspErrOrder;
    if (specMem == nullptr) return dspErrNullPointer;
    DspFftRealSpec* rec = reinterpret_cast<DspFftRealSpec*>(align64(specMem));
    dspZeroFill(reinterpret_cast<uint8_t*>(rec), sizeof(DspFftRealSpec));
    rec->hint = hint;
    rec->order = order;
    const double N = static_cast<double>(int64_t{1} << order);
    switch (flag)
    {
    case 8:
        break;
    case 1:
        rec->isFwdScaled = 1;
        rec->scale = 1.0 / N;
        break;
    case 2:
        rec->isInvScaled = 1;
        rec->scale = 1.0 / N;
        break;
    case 4:
        rec->isFwdScaled = 1;
        rec->isInvScaled = 1;
        rec->scale = 1.0 / sqrt(N);
        break;
    default:
        return dspErrFlag;
    }
    // The id is set last, so that no failed initialisation leaves a record the transforms accept.
    if (order <= kRealKernelMax)
    {
        rec->workSize = 0;
        rec->id = dspFftRealSpecId;
        *spec = rec;
        return dspOk;
    }
    const double* S = dspFftSineTable;
    int q = 10;
    if (order > 10)
    {
        if (initBuf == nullptr) return dspErrNullPointer;
        double* table = reinterpret_cast<double*>(align64(initBuf));
        dspFftBuildSineTable(order, table);
        S = table;
        q = order;
    }
    uint8_t* next;
    if (order <= kComplexKernelMax)
    {
        rec->workSize = 0;
        next = nextAligned(rec + 1);
    }
    else
    {
        const int m = order - 1;
        rec->bitRevTable = reinterpret_cast<int32_t*>(rec + 1);
        if (m <= kDirect)
        {
            rec->passTwiddles = reinterpret_cast<double*>(dspFftBuildBitRevTable(m, rec->bitRevTable));
            next = dspFftBuildPassTwiddles(m, S, q, rec->passTwiddles);
            rec->workSize = static_cast<int32_t>(r64(16 * (int64_t{1} << m)));
        }
        else
            next = dspFftBuildLargeTables(rec, m, S, q, rec->bitRevTable);
    }
    rec->splitTwiddlesFwd = reinterpret_cast<double*>(next);
    rec->splitTwiddlesInv =
        reinterpret_cast<double*>(dspFftBuildSplitTwiddlesFwd(order, S, q, rec->splitTwiddlesFwd));
    dspFftBuildSplitTwiddlesInv(order, S, q, rec->splitTwiddlesInv);
    rec->id = dspFftRealSpecId;
    *spec = rec;
    return dspOk;
}

namespace
{

// The work buffer of a transform past the codelets: the caller's, else one of its own.
struct SRealWork
{
    double* w = nullptr;
    void* own = nullptr;
    bool get(const DspFftRealSpec* spec, uint8_t* work)
    {
        if (spec->workSize <= 0) return true;
        if (work != nullptr)
        {
            w = reinterpret_cast<double*>(align64(work));
            return true;
        }
        own = dspWorkAlloc(spec->workSize);
        w = static_cast<double*>(own);
        return own != nullptr;
    }
    ~SRealWork()
    {
        if (own != nullptr) dspWorkFree(own);
    }
};

// The record and pointer checks every real transform makes before it writes anything.
int32_t checkRealArgs(const double* src, const double* dst, const DspFftRealSpec* spec)
{
    if (spec == nullptr) return dspErrNullPointer;
    if (spec->id != dspFftRealSpecId) return dspErrSpec;
    if (src == nullptr || dst == nullptr) return dspErrNullPointer;
    return dspOk;
}

template <bool Inv>
int32_t realDriver(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    if (const int32_t st = checkRealArgs(src, dst, spec); st != dspOk) return st;
    const int order = spec->order;
    const bool scaled = (Inv ? spec->isInvScaled : spec->isFwdScaled) != 0;
    const DspFftKernel* kernels = dspFftCodeletTables[Inv ? 1 : 0];
    if (order <= kRealKernelMax)
    {
        kernels[scaled ? 6 + order : order](src, dst, spec->scale);
        return dspOk;
    }
    SRealWork work64;
    if (!work64.get(spec, work)) return dspErrNoMemory;
    double* w = work64.w;
    const int m = order - 1;
    const int64_t n = int64_t{1} << m;
    const int64_t slot = scaled ? kScaledComplexSlot + m : 12 + m;
    // The paths that take the split step inside a pass scale the finished result: only the inverse
    // direction, whose scaling follows the complex FFT anyway, takes them when scaled.
    [[maybe_unused]] const auto finishFused = [&]
    {
        if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
        return dspOk;
    };
    if constexpr (!Inv)
    {
        if (order <= kComplexKernelMax)
            kernels[slot](src, dst, spec->scale);
        else
        {
#if QRV_FFT_LEVEL == 4
            if (m >= 7 && m < kSplitSweepFrom && !scaled)
            {
                realViaQuads<false, true>(src, dst, n, m, spec->passTwiddles, spec->bitRevTable,
                                          spec->splitTwiddlesFwd, w);
                return finishFused();
            }
#endif
            if (kAvx && m >= kSplitSweepFrom && order < kTwoLevelFrom && !scaled)
            {
                // The last sweep of the half-length FFT does the split step as well.
                halfComplex<false, true>(src, dst, n, spec->passTwiddles, spec->bitRevTable, w,
                                         spec->splitTwiddlesFwd);
                return finishFused();
            }
            if (m <= kDirect)
            {
                dspFftHalfComplexForward(src, dst, n, spec->passTwiddles, spec->bitRevTable, w);
                if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
            }
            else
                dspFftLargeForward(spec, src, dst, m, reinterpret_cast<uint8_t*>(w));
        }
        const double a = dst[0], b = dst[1];
        dst[0] = a + b;
        dst[1] = a - b;
        dspFftRealSplitForward(dst, n, 1, spec->splitTwiddlesFwd);
    }
    else
    {
        // AVX: the split step runs inside the first pass (single-level split tables only).
        if (kAvx && order > kComplexKernelMax && order < kTwoLevelFrom)
        {
            halfComplexFromPerm(src, dst, n, spec->passTwiddles, spec->bitRevTable, spec->splitTwiddlesInv,
                                w);
            return finishFused();
        }
        const double a = src[0], b = src[1];
        dspFftRealSplitInverse(src, dst, n, -1, spec->splitTwiddlesInv);
        dst[0] = a + b;
        dst[1] = a - b;
        if (order <= kComplexKernelMax)
            kernels[slot](dst, dst, spec->scale);
        else
        {
            if (m <= kDirect)
            {
                dspFftHalfComplexInverse(dst, dst, n, spec->passTwiddles, spec->bitRevTable, w);
                if (scaled) dspScaleInPlace(dst, 2 * n, spec->scale);
            }
            else
                dspFftLargeInverse(spec, dst, dst, m, reinterpret_cast<uint8_t*>(w));
        }
    }
    return dspOk;
}

// Orders whose quad order comes straight from the split step: AVX, unscaled, up to 2^14 points.
// Past the codelets the split step runs on its own after the last sweep, and before the first pass
// of the inverse: without the shuffles to and from Perm it costs less than they save. At 2^15 points
// it measured no faster than the fused sweep and first pass with the shuffles.
constexpr int kQuadOrderDirectMax = 14;

bool quadOrderDirect(const DspFftRealSpec* spec, const void* data)
{
    const int order = spec->order;
    return kAvx && order > kRealKernelMax && order <= kQuadOrderDirectMax && spec->isFwdScaled == 0 &&
           spec->isInvScaled == 0 && (reinterpret_cast<uintptr_t>(data) & 31) == 0;
}

int32_t checkQuadArgs(const double* src, const double* dst, const DspFftRealSpec* spec)
{
    if (const int32_t st = checkRealArgs(src, dst, spec); st != dspOk) return st;
    return spec->order < 4 ? dspErrOrder : dspOk;
}

} // namespace

int32_t dspFftRealFwdQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    if (const int32_t st = checkQuadArgs(src, dst, spec); st != dspOk) return st;
    const int m = spec->order - 1;
    const int64_t n = int64_t{1} << m;
#if QRV_FFT_LEVEL == 4
    if (quadOrderDirect(spec, dst))
    {
        if (m + 1 <= kComplexKernelMax)
        {
            dspFftCodeletTables[0][12 + m](src, dst, spec->scale);
            splitForwardInterleavedToQuadOrder(dst, n, spec->splitTwiddlesFwd);
            return dspOk;
        }
        SRealWork w;
        if (!w.get(spec, work)) return dspErrNoMemory;
        halfComplexToQuads<true>(src, dst, n, m, spec->passTwiddles, spec->bitRevTable, w.w);
        splitForwardFromQuads<true>(dst, n, spec->splitTwiddlesFwd);
        return dspOk;
    }
#endif
    const int32_t st = realDriver<false>(src, dst, spec, work);
    if (st == dspOk) permToQuadOrder(dst, n);
    return st;
}

int32_t dspFftRealInvQuads(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    if (const int32_t st = checkQuadArgs(src, dst, spec); st != dspOk) return st;
    const int m = spec->order - 1;
    const int64_t n = int64_t{1} << m;
#if QRV_FFT_LEVEL == 4
    if (quadOrderDirect(spec, dst) && (src == dst || (reinterpret_cast<uintptr_t>(src) & 31) == 0))
    {
        if (m + 1 <= kComplexKernelMax)
        {
            splitInverseQuadOrderToInterleaved(src, dst, n, spec->splitTwiddlesInv);
            dspFftCodeletTables[1][12 + m](dst, dst, spec->scale);
            return dspOk;
        }
        SRealWork w;
        if (!w.get(spec, work)) return dspErrNoMemory;
        splitInverseQuadOrderToSplit(src, dst, n, spec->splitTwiddlesInv);
        const int r1 = anyFirstPass<true, true, true>(dst, w.w, n, m, spec->bitRevTable);
        laterPasses<true, true, true>(w.w, dst, n, m, log2Radix(r1), spec->passTwiddles);
        return dspOk;
    }
#endif
    // The Perm inverse reads its source once: a copy in dst keeps the caller's quads.
    if (src != dst)
        for (int64_t i = 0; i < 2 * n + 2; ++i)
            dst[i] = src[i];
    quadOrderToPerm(dst, n);
    return realDriver<true>(dst, dst, spec, work);
}

int32_t dspFftRealQuadsDirect(const DspFftRealSpec* spec)
{
    return spec != nullptr && spec->id == dspFftRealSpecId && quadOrderDirect(spec, nullptr) ? 1 : 0;
}

int32_t dspFftRealFwd(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return realDriver<false>(src, dst, spec, work);
}

int32_t dspFftRealInv(const double* src, double* dst, const DspFftRealSpec* spec, uint8_t* work)
{
    return realDriver<true>(src, dst, spec, work);
}

} // namespace qrv::QRV_FFT_NS
