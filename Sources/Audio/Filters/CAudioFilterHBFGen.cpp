/*
 * Turns two configured coefficient lists into one half-band stage. The lists are parsed and
 * checked once at init, and each design copies them into a fresh stage, so neither the values nor
 * the sample rate matter. The coefficient count alone picks the kernel.
 */
#include "Audio/Filters/CAudioFilterHBFGen.h"

#include "Audio/DCDAW/DCDAWFilters.h"
#include "Core/CError.h"

namespace qrv
{

CError* CAudioFilterHBFGen::init()
{
    if (CError* e = CAudioFilterGen::init()) return QRV_PASS_ERROR(e, getFullName());
    // Parsing appends, so the lists must start empty or a repeated init would double them.
    a.clear();
    b.clear();
    // An unreadable entry becomes 0, which keeps the counts paired; a section with c = 0 is a
    // plain two-sample delay.
    if (!qrvFilterParseList(getAttrString("a"), a, 0.0) || !qrvFilterParseList(getAttrString("b"), b, 0.0))
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterHBFGen_init_OutOfMemory Out of memory.");
    if (a.empty())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterHBFGen_init_NoCoeffsA Not enough 'a' coefficients defined.");
    if (b.empty())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterHBFGen_init_NoCoeffsB Not enough 'b' coefficients defined.");
    if (a.count() != b.count())
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioFilterHBFGen_init_CoeffsCountError Coefficient count should match in "
                         "'a' and 'b' coefficient lists.");
    if (a.count() > kMaxCoeffs)
        return QRV_ERROR(
            nullptr, getFullName(),
            "@qrvstr_CAudioFilterHBFGen_init_TooManyCoeffs Too many coefficients: at most %1 per "
            "list are supported.",
            qrvStringFromInt(kMaxCoeffs));
    return nullptr;
}

void CAudioFilterHBFGen::generate(SAudioFilterSpec* spec, const SAudioFilterParams*,
                                  CAudioBufferPool* context, double) const
{
    const int32_t n = a.count();
    // A failed init can leave lists of the wrong size behind, so the count is checked again before
    // it indexes the routine table.
    if (n < 1 || n > kMaxCoeffs || b.count() != n) return;
    SAudioFilterStage* stage = qrvFilterStageMake(a.data(), n, b.data(), n);
    if (stage == nullptr) return;
    if (context != nullptr)
    {
        // Records lie in pairs, init then process: n = 3 uses entries 4 and 5 and set id 3.
        const CDCDAWRoutine* init = &qrvDCDAWHalfBandRoutines[2 * (n - 1)];
        stage->routines = qrvFilterRoutineSet(context, kFltSetHalfBand1 + n - 1, init, init, init + 1,
                                              qrvFltHalfBandStateBytes(n));
        if (stage->routines == nullptr)
        {
            qrvFilterStageDelete(stage);
            return;
        }
    }
    qrvFilterSpecAppend(spec, stage);
}

} // namespace qrv
