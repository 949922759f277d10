#pragma once
// Runs designed filter stages through their real kernels (pool, call frames, parameter blocks as the
// IIR module builds them) and measures responses in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CTreeMap.h"

namespace qrvtest
{

using namespace qrv;
using cld = std::complex<long double>;

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

/// A parameter set by name ("freq", "gain", "bw", ...).
class CFilterValues
{
public:
    CFilterValues(std::initializer_list<std::pair<const char*, double>> named)
    {
        for (const auto& [name, value] : named)
        {
            names.set(CString(name), int32_t(values.size()));
            values.push_back(value);
        }
    }
    SAudioFilterParams params() const { return {&names, values.data(), int32_t(values.size()), nullptr}; }

    CTreeMap<CString, int32_t> names;
    std::vector<double> values;
};

/// One pool (the DCDAW context) and the running state of a design's stages.
class CStageRig
{
public:
    CStageRig()
    {
        qrvAudioBufferPoolInit(&pool);
        slot = qrvAudioBufferPoolGetSlot(&pool, 0);
    }
    ~CStageRig()
    {
        for (double* s : states)
            qrvAudioBufferRelease(s);
        qrvAudioBufferPoolClear(&pool);
    }
    CStageRig(const CStageRig&) = delete;
    CStageRig& operator=(const CStageRig&) = delete;

    /// The parameter block of a stage in a pooled buffer (coeffs1 then coeffs2).
    double* block(const SAudioFilterStage& st, uint32_t& count)
    {
        count = uint32_t(st.coeffs1.count() + st.coeffs2.count());
        double* b = qrvAudioBufferAllocSamples(slot, count);
        int32_t k = 0;
        for (double v : st.coeffs1)
            b[k++] = v;
        for (double v : st.coeffs2)
            b[k++] = v;
        return b;
    }
    /// Runs the init routine of every stage on fresh state blocks.
    void init(const SAudioFilterSpec& spec, double rate)
    {
        for (double* s : states)
            qrvAudioBufferRelease(s);
        states.clear();
        for (const SAudioFilterStage* st : spec.stages)
        {
            double* state = static_cast<double*>(qrvAudioBufferAlloc(slot, st->routines->stateBytes));
            states.push_back(state);
            setup(st->routines->init, state, *st, rate);
        }
    }
    /// Runs the update routine of every stage with the spec's coefficients.
    void update(const SAudioFilterSpec& spec, double rate)
    {
        for (size_t i = 0; i < states.size(); ++i)
            setup(spec.stages[int32_t(i)]->routines->update, states[i], *spec.stages[int32_t(i)], rate);
    }
    void setup(const CDCDAWRoutine* r, double* state, const SAudioFilterStage& st, double rate)
    {
        uint32_t count = 0;
        double* b = block(st, count);
        ASSERT_TRUE(qrvDCDAWRun2(&pool, r, count, &state, &b, rate));
        qrvAudioBufferRelease(b);
    }
    /// The signal through every stage in series.
    std::vector<double> run(const SAudioFilterSpec& spec, const std::vector<double>& in)
    {
        std::vector<double> cur = in;
        const uint32_t n = uint32_t(in.size());
        for (size_t i = 0; i < states.size(); ++i)
        {
            double* src = qrvAudioBufferAllocSamples(slot, n);
            double* dst = qrvAudioBufferAllocSamples(slot, n);
            std::copy(cur.begin(), cur.end(), src);
            EXPECT_TRUE(
                qrvDCDAWRun3(&pool, spec.stages[int32_t(i)]->routines->process, n, &dst, &states[i], &src));
            cur.assign(dst, dst + n);
            qrvAudioBufferRelease(src);
            qrvAudioBufferRelease(dst);
        }
        return cur;
    }

    CAudioBufferPool pool;
    SAudioBufferSlot* slot = nullptr;
    std::vector<double*> states;
};

inline std::vector<double> impulse(size_t n)
{
    std::vector<double> v(n, 0.0);
    v[0] = 1.0;
    return v;
}

/// |sum h[k] e^{-jwk}| in long double (w in radians per sample).
inline long double dtftMag(const std::vector<double>& h, long double w)
{
    cld sum = 0;
    const cld step = std::polar(1.0L, -w);
    cld z = 1;
    for (size_t k = 0; k < h.size(); ++k)
    {
        sum += (long double)h[k] * z;
        z *= step;
        if ((k & 255) == 255) z = std::polar(1.0L, -w * (long double)(k + 1));
    }
    return std::abs(sum);
}

/// |(b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2)| at w, long double.
inline long double biquadMag(long double b0, long double b1, long double b2, long double a0, long double a1,
                             long double a2, long double w)
{
    const cld z1 = std::polar(1.0L, -w), z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

} // namespace qrvtest
