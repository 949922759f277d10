#pragma once
// Denormal checks for the tests that make sure no subnormal value leaves a process.
#include <cmath>

namespace qrvtest
{

inline bool subnormal(double v)
{
    return std::fpclassify(v) == FP_SUBNORMAL;
}

} // namespace qrvtest
