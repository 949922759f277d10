#pragma once
// Elementwise vector primitives of the routine library, called with a call frame like every kernel:
// count n (read as i32; below 1 does nothing), scalar k in the sample-rate field, b0 the output,
// b1..b4 the inputs. Results equal an element-by-element loop in increasing order, overlaps included.
// Audio thread (or any thread owning the buffers); no state, no allocation.
#include "Audio/DCDAW/CDCDAWCallFrame.h"

namespace qrv
{

void qrvVecCopy(CDCDAWCallFrame* frame) noexcept;
void qrvVecAddScalar(CDCDAWCallFrame* frame) noexcept;
void qrvVecAddFirstInPlace(CDCDAWCallFrame* frame) noexcept;
void qrvVecAdd(CDCDAWCallFrame* frame) noexcept;
void qrvVecAddInPlace(CDCDAWCallFrame* frame) noexcept;
void qrvVecAdd3(CDCDAWCallFrame* frame) noexcept;
void qrvVecAdd4(CDCDAWCallFrame* frame) noexcept;
void qrvVecMulScalarAdd(CDCDAWCallFrame* frame) noexcept;
void qrvVecMulScalarAcc(CDCDAWCallFrame* frame) noexcept;
void qrvVecSub(CDCDAWCallFrame* frame) noexcept;
void qrvVecMax(CDCDAWCallFrame* frame) noexcept;
void qrvVecMaxInPlace(CDCDAWCallFrame* frame) noexcept;
void qrvVecMax3(CDCDAWCallFrame* frame) noexcept;
void qrvVecMax4(CDCDAWCallFrame* frame) noexcept;
void qrvVecMin(CDCDAWCallFrame* frame) noexcept;
void qrvVecMin3(CDCDAWCallFrame* frame) noexcept;
void qrvVecMin4(CDCDAWCallFrame* frame) noexcept;
void qrvVecLerpScalar(CDCDAWCallFrame* frame) noexcept;
void qrvVecWeightedSum(CDCDAWCallFrame* frame) noexcept;
void qrvVecLerp(CDCDAWCallFrame* frame) noexcept;
void qrvVecLerpScaled(CDCDAWCallFrame* frame) noexcept;
void qrvVecAddScaled(CDCDAWCallFrame* frame) noexcept;
void qrvVecAdd3Scaled(CDCDAWCallFrame* frame) noexcept;
void qrvVecScale(CDCDAWCallFrame* frame) noexcept;
void qrvVecScaleInPlace(CDCDAWCallFrame* frame) noexcept;
void qrvVecMul(CDCDAWCallFrame* frame) noexcept;
void qrvVecMulInPlace(CDCDAWCallFrame* frame) noexcept;
void qrvVecMulAcc(CDCDAWCallFrame* frame) noexcept;
void qrvVecDiv(CDCDAWCallFrame* frame) noexcept;
void qrvVecAbs(CDCDAWCallFrame* frame) noexcept;
void qrvVecSqrt(CDCDAWCallFrame* frame) noexcept;
void qrvVecZero(CDCDAWCallFrame* frame) noexcept;
void qrvVecFill(CDCDAWCallFrame* frame) noexcept;
void qrvVecFillFirst(CDCDAWCallFrame* frame) noexcept;
void qrvVecClip(CDCDAWCallFrame* frame) noexcept;

} // namespace qrv
