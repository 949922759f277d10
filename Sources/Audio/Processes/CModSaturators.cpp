/*
 * Runs three saturators whose per-sample work is done by DCDAW routines, and a gain smoother whose
 * arithmetic is written out here. A saturator's update takes a state block, writes the settings
 * into it, runs the init routine and picks the routine that process later runs from input 0 to
 * output 0. Without a state block or an output buffer, the input is passed on unchanged. The
 * smoother's update derives three coefficients, chooses one of two laws and sets its states back
 * to 1. Both kinds offer processPair, which refuses before it requests outputs, so a refusal
 * changes neither module's state.
 */
#include "Audio/Processes/CModSaturators.h"

#include <cmath>

#include "Audio/DCDAW/CDCDAWRunners.h"
#include "Audio/DCDAW/DCDAWLanes.h"
#include "Audio/DCDAW/DCDAWSaturators.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Core/CMemPool.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

// The test is written so that NaN fails it and comes out as the floor, like zero and negative
// values.
inline double floored(double v) noexcept
{
    return v > CModWSSmootherModule::kFloor ? v : CModWSSmootherModule::kFloor;
}

// A one-pole step factor above 1 overshoots its target; with a floored divisor it could reach 1e7.
inline double stepFactor(double c, double divisor) noexcept
{
    // With c 0.01 and a divisor of 0 the quotient is 1e7 and the result 1, at which a state lands
    // on its target. A NaN quotient also gives 1, because the comparison below fails.
    const double k = c / floored(divisor);
    return k < 1.0 ? k : 1.0;
}

} // namespace

// ---- Kernel-driven saturators ------------------------------------------------------------------

CModSatKernelModule::~CModSatKernelModule()
{
    if (stateBlock != nullptr) qrvAudioBufferRelease(stateBlock);
}

// The request is 512 bytes whatever minBytes says, so a caller must not ask for more; the updates
// here ask for 128, 88 and 72.
bool CModSatKernelModule::ensureStateBlock(uint32_t minBytes) noexcept
{
    if (stateBlock != nullptr && qrvAudioBufferCapacity(stateBlock) >= minBytes) return true;
    // The old block goes back first, and stateBlock takes the new result even if it is null, so a
    // failed request leaves no pointer to a released block.
    if (stateBlock != nullptr) qrvAudioBufferRelease(stateBlock);
    stateBlock = static_cast<double*>(qrvAudioBufferAlloc(slotTable, 512));
    return stateBlock != nullptr;
}

// The init routine is handed the state block, so update writes its settings there before this
// call. A mode of 0.4 rounds to 0 and selects the full routine, while 0.5 rounds to 1 and selects
// the gain-only one.
void CModSatKernelModule::initAndSelect(double mode) noexcept
{
    qrvDCDAWRunInit(bufferPool, &routines[kDCDAWSatInit], 0, &stateBlock, sampleRate);
    processRoutine = roundHalfAway(mode) == 0.0 ? &routines[kDCDAWSatProcess] : &routines[kDCDAWSatGainOnly];
}

void CModSatKernelModule::reset()
{
    if (stateBlock != nullptr) qrvDCDAWRun1(bufferPool, &routines[kDCDAWSatClear], 0, &stateBlock);
}

void CModSatKernelModule::process()
{
    const double* in = inputData(0);
    // Without an update (or with a pool that had no block) the input goes on unchanged.
    if (in == nullptr || stateBlock == nullptr || processRoutine == nullptr)
    {
        passOutput(0, in);
        return;
    }
    runRoutine(in, newOutput(0));
}

void CModSatKernelModule::runRoutine(const double* in, double* out) noexcept
{
    if (out == nullptr)
        passOutput(0, in);
    else
        qrvDCDAWRun3(bufferPool, processRoutine, blockLength, &out, &stateBlock, &in);
}

bool CModSatKernelModule::processPair(CAudioModule& other)
{
    // Comparing routine pointers also settles the kind of both modules: the other saturators
    // select from their own tables, and a nonzero mode selects another entry.
    const CDCDAWRoutine* direct = &qrvDCDAWSatThirdFRoutines[kDCDAWSatProcess];
    auto* b = dynamic_cast<CModSatKernelModule*>(&other);
    if (b == nullptr || processRoutine != direct || b->processRoutine != direct || stateBlock == nullptr ||
        b->stateBlock == nullptr)
        return false;
    const double* inA = inputData(0);
    const double* inB = b->inputData(0);
    if (inA == nullptr || inB == nullptr) return false;
    // From here on both modules are finished and true is returned. This module's blockLength
    // serves both, so the pair must share one block size.
    double* outA = newOutput(0);
    double* outB = b->newOutput(0);
    if (outA == nullptr || outB == nullptr)
    {
        runRoutine(inA, outA);
        b->runRoutine(inB, outB);
        return true;
    }
    // The buffers are held by the two modules and their inputs for the whole call, as the runner
    // would hold them.
    qrvSatThirdFProcessPair(stateBlock, inA, outA, b->stateBlock, inB, outB, blockLength);
    return true;
}

CModSatPXModule::CModSatPXModule() noexcept
{
    routines = qrvDCDAWSatPXRoutines;
}

void CModSatPXModule::registerParams()
{
    bindSlots(slots, changed, 3);
}

void CModSatPXModule::update()
{
    // After a failure processRoutine keeps its old value, but the null stateBlock makes process
    // pass the input on.
    if (!ensureStateBlock(128)) return;
    // The block takes gain first and smoothness second, the reverse of the slot order. Mode is not
    // stored; it picks the routine.
    stateBlock[0] = paramValue(slots[2], 1.0);
    stateBlock[1] = paramValue(slots[1], 1.0);
    initAndSelect(paramValue(slots[0], 0.0));
}

CModSatThirdFModule::CModSatThirdFModule() noexcept
{
    routines = qrvDCDAWSatThirdFRoutines;
}

void CModSatThirdFModule::registerParams()
{
    bindSlots(slots, changed, 4);
}

void CModSatThirdFModule::update()
{
    if (!ensureStateBlock(88)) return;
    // Gain, freq and smoothness fill entries 0 to 2, again against the slot order, before the init
    // routine sees the block.
    stateBlock[0] = paramValue(slots[3], 1.0);
    stateBlock[1] = paramValue(slots[2], 300.0);
    stateBlock[2] = paramValue(slots[1], 1.0);
    initAndSelect(paramValue(slots[0], 0.0));
}

CModSatTanhModule::CModSatTanhModule() noexcept
{
    routines = qrvDCDAWSatTanhRoutines;
}

void CModSatTanhModule::registerParams()
{
    bindSlots(slots, changed, 1);
}

void CModSatTanhModule::update()
{
    if (!ensureStateBlock(72)) return;
    initAndSelect(paramValue(slots[0], 0.0));
}

// ---- Waveshaper smoother -----------------------------------------------------------------------

void CModWSSmootherModule::registerParams()
{
    bindSlots(slots, changed, 2);
}

void CModWSSmootherModule::reset()
{
    // Ones are the resting state for a gain of 1: an input of 1 then gives x, r and r2 of 1 and an
    // output of 1, with no rise from zero.
    g1 = g2 = g3 = g4 = g5 = 1.0;
}

void CModWSSmootherModule::update()
{
    F = paramValue(slots[0], 300.0);
    type = int32_t(roundHalfAway(paramValue(slots[1], 0.0)));
    const double w = F * 6.283185307179586 / sampleRate;
    // The three coefficients belong to corners at F, 0.75 F and 0.5 F, so an F of 300 gives 300,
    // 225 and 150 Hz.
    c1 = qrvOnePoleFromCos(std::cos(w));
    c2 = qrvOnePoleFromCos(std::cos(0.75 * w));
    c3 = qrvOnePoleFromCos(std::cos(0.5 * w));
    law = type != 0 ? &CModWSSmootherModule::smoothTypeB : &CModWSSmootherModule::smoothTypeA;
    // The new coefficients start from resting states, so each update also restarts the smoothing.
    reset();
}

void CModWSSmootherModule::process()
{
    const double* in = inputData(0);
    if (in == nullptr)
    {
        passOutput(0, in);
        return;
    }
    double* out = newOutput(0);
    if (out == nullptr)
    {
        passOutput(0, in);
        return;
    }
    (this->*law)(in, out, int32_t(blockLength));
}

// Splits the gain into a slow part g1, a second part g3 and a remainder r2, then multiplies them
// back with the remainder smoothed while it rises. With all coefficients 0.5 and states 1, an
// input of 2 gives g1 1.5, g3 1.083, g5 1.058 and an output of 1.719; an input of 0.5 comes out as
// 0.5.
void CModWSSmootherModule::smoothTypeA(const double* in, double* out, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
    {
        const double x = floored(in[i]);
        // The divisor is g3 from the previous sample, and g5 below is likewise the previous one.
        // Updating either earlier would change the law.
        g1 = g1 + (x - g1) * stepFactor(c1, g3);
        const double r = x / floored(g1);
        const double k = stepFactor(r > g3 ? c2 : c1, g5);
        g2 = g2 + (r - g2) * k;
        g3 = g3 + (g2 - g3) * k;
        const double r2 = r / floored(g3);
        if (r2 > g5)
        {
            g4 = g4 + (r2 - g4) * c3;
            g5 = g5 + (g4 - g5) * c3;
        }
        else
        {
            // With the remainder taken over whole, the product gives back x, so a falling
            // remainder is followed without lag. Setting g4 as well makes the next rise start from
            // here.
            g4 = r2;
            g5 = r2;
        }
        out[i] = (g3 * g1) * g5;
    }
}

void CModWSSmootherModule::smoothTypeAPair(CModWSSmootherModule& a, const double* inA, double* outA,
                                           CModWSSmootherModule& b, const double* inB, double* outB,
                                           int32_t count) noexcept
{
    // Law A with a and b in the two lanes, operation for operation: floored is a maximum with the
    // floor and the step factor's limit a minimum, which give what the comparisons give, NaN included.
    const auto lanes = [&a, &b](double CModWSSmootherModule::*f) { return _mm_set_pd(b.*f, a.*f); };
    // The low lane belongs to a and the high lane to b. These locals hide the members of the same
    // names.
    const __m128d c1 = lanes(&CModWSSmootherModule::c1), c2 = lanes(&CModWSSmootherModule::c2);
    const __m128d c3 = lanes(&CModWSSmootherModule::c3);
    __m128d g1 = lanes(&CModWSSmootherModule::g1), g2 = lanes(&CModWSSmootherModule::g2);
    __m128d g3 = lanes(&CModWSSmootherModule::g3), g4 = lanes(&CModWSSmootherModule::g4);
    __m128d g5 = lanes(&CModWSSmootherModule::g5);
    const __m128d floor = _mm_set1_pd(kFloor), one = _mm_set1_pd(1.0);
    for (int32_t i = 0; i < count; ++i)
    {
        // The floor must stay the second operand: _mm_max_pd returns its second operand on NaN, as
        // floored does. The same holds for one in the _mm_min_pd calls.
        const __m128d x = _mm_max_pd(_mm_set_pd(inB[i], inA[i]), floor);
        g1 = _mm_add_pd(
            g1, _mm_mul_pd(_mm_sub_pd(x, g1), _mm_min_pd(_mm_div_pd(c1, _mm_max_pd(g3, floor)), one)));
        const __m128d r = _mm_div_pd(x, _mm_max_pd(g1, floor));
        const __m128d c = qrvLaneSelect(_mm_cmpgt_pd(r, g3), c2, c1);
        const __m128d k = _mm_min_pd(_mm_div_pd(c, _mm_max_pd(g5, floor)), one);
        g2 = _mm_add_pd(g2, _mm_mul_pd(_mm_sub_pd(r, g2), k));
        g3 = _mm_add_pd(g3, _mm_mul_pd(_mm_sub_pd(g2, g3), k));
        const __m128d r2 = _mm_div_pd(r, _mm_max_pd(g3, floor));
        const __m128d rising = _mm_cmpgt_pd(r2, g5);
        // The two channels may go different ways, so both outcomes are computed and each lane then
        // picks its own.
        const __m128d n4 = _mm_add_pd(g4, _mm_mul_pd(_mm_sub_pd(r2, g4), c3));
        const __m128d n5 = _mm_add_pd(g5, _mm_mul_pd(_mm_sub_pd(n4, g5), c3));
        g4 = qrvLaneSelect(rising, n4, r2);
        g5 = qrvLaneSelect(rising, n5, r2);
        const __m128d y = _mm_mul_pd(_mm_mul_pd(g3, g1), g5);
        _mm_store_sd(outA + i, y);
        _mm_storeh_pd(outB + i, y);
    }
    // The states return to their modules, so the next block may run either one alone or paired
    // again.
    _mm_store_sd(&a.g1, g1);
    _mm_storeh_pd(&b.g1, g1);
    _mm_store_sd(&a.g2, g2);
    _mm_storeh_pd(&b.g2, g2);
    _mm_store_sd(&a.g3, g3);
    _mm_storeh_pd(&b.g3, g3);
    _mm_store_sd(&a.g4, g4);
    _mm_storeh_pd(&b.g4, g4);
    _mm_store_sd(&a.g5, g5);
    _mm_storeh_pd(&b.g5, g5);
}

bool CModWSSmootherModule::processPair(CAudioModule& other)
{
    auto* b = dynamic_cast<CModWSSmootherModule*>(&other);
    // Both modules must use law A, since law B has no two-lane form. Their coefficients may
    // differ, because each lane loads its own.
    if (b == nullptr || law != &CModWSSmootherModule::smoothTypeA || b->law != law) return false;
    const double* inA = inputData(0);
    const double* inB = b->inputData(0);
    if (inA == nullptr || inB == nullptr) return false;
    double* outA = newOutput(0);
    double* outB = b->newOutput(0);
    if (outA != nullptr && outB != nullptr)
    {
        smoothTypeAPair(*this, inA, outA, *b, inB, outB, int32_t(blockLength));
        return true;
    }
    // The pool ran short: whichever has a buffer runs alone, the other passes its input on.
    if (outA != nullptr)
        smoothTypeA(inA, outA, int32_t(blockLength));
    else
        passOutput(0, inA);
    if (outB != nullptr)
        b->smoothTypeA(inB, outB, int32_t(blockLength));
    else
        b->passOutput(0, inB);
    return true;
}

// A simpler split than law A: the step factors are not divided by states, and g3 and g5 take no
// part. With coefficients 0.5 and states 1, an input of 2 gives g1 1.5, g2 1.167, g4 1.071 and an
// output of 1.875.
void CModWSSmootherModule::smoothTypeB(const double* in, double* out, int32_t count) noexcept
{
    for (int32_t i = 0; i < count; ++i)
    {
        const double x = floored(in[i]);
        g1 = g1 + (x - g1) * c1;
        const double r = x / floored(g1);
        g2 = g2 + (r - g2) * (r > g2 ? c2 : c1);
        const double r2 = r / floored(g2);
        // A remainder that does not rise is taken over at once, which again makes the output equal
        // x.
        g4 = r2 > g4 ? g4 + (r2 - g4) * c3 : r2;
        out[i] = (g1 * g2) * g4;
    }
}

} // namespace qrv
