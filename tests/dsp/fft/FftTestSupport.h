// Helpers shared by the FFT engine tests: levels the host can run, a record with its buffers, and
// long-double reference transforms.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/fft/DspCpu.h"
#include "dsp/fft/DspFft.h"

namespace qrv::ffttest
{

/// n uniform values in [lo, hi), the same for the same seed.
inline std::vector<double> randomDoubles(size_t n, unsigned seed, double lo = -1.0, double hi = 1.0)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

/// Dispatch levels this processor can execute.
inline std::vector<uint32_t> runnableLevels()
{
    std::vector<uint32_t> levels = {0, 1};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3")) levels.push_back(2);
    if (__builtin_cpu_supports("sse4.1")) levels.push_back(3);
    if (__builtin_cpu_supports("avx")) levels.push_back(4);
    return levels;
}

/// Forces a dispatch level for the lifetime of the object.
class CLevelScope
{
public:
    explicit CLevelScope(uint32_t level) : m_previous(dspDispatchLevel()) { dspDispatchForceLevel(level); }
    ~CLevelScope() { dspDispatchForceLevel(m_previous); }
    CLevelScope(const CLevelScope&) = delete;
    CLevelScope& operator=(const CLevelScope&) = delete;

private:
    uint32_t m_previous;
};

/// A record of one order built at the current level, in buffers of exactly the queried sizes that
/// start `offset` bytes past a 64-byte boundary.
class CFftSetup
{
public:
    CFftSetup(int32_t order, int32_t flag, int offset = 0)
    {
        status = dspFftRealGetSize(order, flag, 0, &specSize, &initSize, &workSize);
        if (status != dspOk) return;
        specMem = alignedBuffer(specStore, specSize, offset);
        initBuf = initSize > 0 ? alignedBuffer(initStore, initSize, offset) : nullptr;
        work = workSize > 0 ? alignedBuffer(workStore, workSize, offset) : nullptr;
        status = dspFftRealInit(&spec, order, flag, 0, specMem, initBuf);
    }

    int32_t status = 0;
    int32_t specSize = 0, initSize = 0, workSize = 0;
    DspFftRealSpec* spec = nullptr;
    uint8_t* specMem = nullptr;
    uint8_t* initBuf = nullptr;
    uint8_t* work = nullptr;

private:
    static uint8_t* alignedBuffer(std::vector<uint8_t>& store, int32_t size, int offset)
    {
        store.assign(static_cast<size_t>(size) + 128, 0xA5);
        const auto base = reinterpret_cast<uintptr_t>(store.data());
        return store.data() + (((base + 63) & ~uintptr_t{63}) - base) + offset;
    }
    std::vector<uint8_t> specStore, initStore, workStore;
};

/// Perm spectrum of x by a long-double direct DFT.
inline std::vector<long double> referencePerm(const std::vector<double>& x)
{
    const size_t N = x.size();
    std::vector<long double> c(N), s(N);
    const long double twoPi = 6.283185307179586476925286766559L;
    for (size_t i = 0; i < N; ++i)
    {
        c[i] = std::cos(twoPi * static_cast<long double>(i) / static_cast<long double>(N));
        s[i] = std::sin(twoPi * static_cast<long double>(i) / static_cast<long double>(N));
    }
    std::vector<long double> out(N, 0.0L);
    for (size_t k = 0; k <= N / 2; ++k)
    {
        long double re = 0, im = 0;
        for (size_t j = 0; j < N; ++j)
        {
            re += x[j] * c[(j * k) % N];
            im -= x[j] * s[(j * k) % N];
        }
        if (k == 0)
            out[0] = re;
        else if (k == N / 2)
            out[1] = re;
        else
        {
            out[2 * k] = re;
            out[2 * k + 1] = im;
        }
    }
    return out;
}

/// Unnormalised inverse of a Perm spectrum (all N bins, the upper ones conjugate) in long double.
inline std::vector<long double> referenceInverse(const std::vector<double>& X)
{
    const size_t N = X.size();
    const long double twoPi = 6.283185307179586476925286766559L;
    std::vector<long double> out(N, 0.0L);
    for (size_t j = 0; j < N; ++j)
    {
        long double sum = X[0];
        if (N > 1) sum += (j % 2 == 0 ? 1.0L : -1.0L) * X[1];
        for (size_t k = 1; k < N / 2; ++k)
        {
            const long double angle =
                twoPi * static_cast<long double>((j * k) % N) / static_cast<long double>(N);
            sum += 2.0L * (X[2 * k] * std::cos(angle) - X[2 * k + 1] * std::sin(angle));
        }
        out[j] = sum;
    }
    return out;
}

/// ||y - ref|| / ||ref|| in long double.
inline double relativeError(const double* y, const std::vector<long double>& ref)
{
    long double diff = 0, norm = 0;
    for (size_t i = 0; i < ref.size(); ++i)
    {
        const long double d = static_cast<long double>(y[i]) - ref[i];
        diff += d * d;
        norm += ref[i] * ref[i];
    }
    return norm == 0 ? static_cast<double>(std::sqrt(diff)) : static_cast<double>(std::sqrt(diff / norm));
}

/// The levels with a build of their own (level 1 runs the base build of level 0).
inline std::vector<uint32_t> distinctBuildLevels()
{
    std::vector<uint32_t> levels;
    for (uint32_t level : runnableLevels())
        if (level != 1) levels.push_back(level);
    return levels;
}

/// cos and sin of 2 pi e / N for integer e, in long double, from one quarter wave: a quarter of
/// the evaluations of a direct reference.
class CUnitCircle
{
public:
    explicit CUnitCircle(int order) : m_n(int64_t{1} << order), m_sine(static_cast<size_t>(m_n / 4 + 1))
    {
        const long double twoPi = 6.283185307179586476925286766559L;
        for (int64_t j = 0; j <= m_n / 4; ++j)
            m_sine[static_cast<size_t>(j)] =
                std::sin(twoPi * static_cast<long double>(j) / static_cast<long double>(m_n));
    }
    long double sin(int64_t e) const
    {
        e &= m_n - 1;
        const int64_t q = m_n / 4;
        if (e <= q) return m_sine[static_cast<size_t>(e)];
        if (e <= 2 * q) return m_sine[static_cast<size_t>(2 * q - e)];
        if (e <= 3 * q) return -m_sine[static_cast<size_t>(e - 2 * q)];
        return -m_sine[static_cast<size_t>(m_n - e)];
    }
    long double cos(int64_t e) const { return sin(e + m_n / 4); }

private:
    int64_t m_n;
    std::vector<long double> m_sine;
};

/// ||X - F|| / ||F|| for F the Perm spectrum of a unit impulse at p (bin k = e^(-2 pi i p k / N)),
/// computed on the fly so that the largest orders need no reference array.
inline double impulseError(const double* X, int order, size_t p, const CUnitCircle& circle)
{
    const size_t N = size_t{1} << order;
    long double diff = 0, norm = 0;
    const auto add = [&](double got, long double want)
    {
        diff += (static_cast<long double>(got) - want) * (static_cast<long double>(got) - want);
        norm += want * want;
    };
    add(X[0], 1.0L);
    if (N > 1) add(X[1], p % 2 == 0 ? 1.0L : -1.0L);
    for (size_t k = 1; k < N / 2; ++k)
    {
        const auto e = static_cast<int64_t>((p * k) % N);
        add(X[2 * k], circle.cos(e));
        add(X[2 * k + 1], -circle.sin(e));
    }
    return static_cast<double>(std::sqrt(diff / norm));
}

/// ||y - c|| / ||c|| for c[j] = amplitude cos(2 pi f j / N), on the fly.
inline double cosineError(const double* y, int order, size_t f, long double amplitude,
                          const CUnitCircle& circle)
{
    const size_t N = size_t{1} << order;
    long double diff = 0, norm = 0;
    for (size_t j = 0; j < N; ++j)
    {
        const long double want = amplitude * circle.cos(static_cast<int64_t>((f * j) % N));
        diff += (static_cast<long double>(y[j]) - want) * (static_cast<long double>(y[j]) - want);
        norm += want * want;
    }
    return static_cast<double>(std::sqrt(diff / norm));
}

/// The accuracy bound of every transform: 5 eps max(1, log2 N).
inline double errorBound(int order)
{
    return 5.0 * 2.220446049250313e-16 * (order > 1 ? order : 1);
}

/// A complex value for the reference transforms written out pass by pass.
struct Cx
{
    double re, im;
};
inline Cx operator+(Cx a, Cx b)
{
    return {a.re + b.re, a.im + b.im};
}
inline Cx operator-(Cx a, Cx b)
{
    return {a.re - b.re, a.im - b.im};
}

/// The build a level runs: levels 0 and 1 share the first.
inline int buildOf(uint32_t level)
{
    return level <= 1 ? 0 : static_cast<int>(level) - 1;
}

} // namespace qrv::ffttest
