#pragma once
// Float value spans of one group, as the parameter and collector tests hand them to setValue.
#include <cstdint>
#include <vector>

#include "Audio/CAudioParamStorage.h"

namespace qrvtest
{

/// values must outlive the span; elementSize values make one element.
inline qrv::CAudioParamValueSpan floatSpan(uint32_t group, uint32_t first, const std::vector<double>& values,
                                           bool truncate = false, int32_t elementSize = 1)
{
    qrv::CAudioParamValueSpan s;
    s.group = group;
    s.firstElement = first;
    s.elementCount = int32_t(values.size()) / elementSize;
    s.truncate = truncate ? 1 : 0;
    s.elementSize = elementSize;
    s.values = values.empty() ? nullptr : values.data();
    return s;
}

/// A span of one-value string elements whose ids name items of `pool`; both must outlive the span.
inline qrv::CAudioParamValueSpan stringSpan(uint32_t group, uint32_t first, const std::vector<double>& ids,
                                            const qrv::CAudioParamData& pool, bool truncate = false)
{
    qrv::CAudioParamValueSpan s = floatSpan(group, first, ids, truncate);
    s.dataType = qrv::kParamDataString;
    s.data = &pool;
    return s;
}

/// A span of one-value elements that names its source.
inline qrv::CAudioParamValueSpan floatSpan(uint32_t group, uint32_t first, const std::vector<double>& values,
                                           bool truncate, const void* source)
{
    qrv::CAudioParamValueSpan s = floatSpan(group, first, values, truncate);
    s.source = source;
    return s;
}

} // namespace qrvtest
