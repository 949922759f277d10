/*
 * Boils user settings down to one bypass value, 0.0 or 1.0. Each apply reads its source entries,
 * decides from a whole group or from all groups at once, and hands the result to setSingleResult,
 * so the base's element-by-element path is not used. Sources without a format never block a
 * result: they count as settings that lead to 1.0.
 */
#include "Audio/ParamFilters/CAudioParamFilterBypass.h"
#include "Core/MathHelpers.h"

#include <cstring>

namespace qrv
{

void CAudioParamFilterBypassGroupSolo::apply(SParamFilterEntry* sources, SParamFilterEntry* destinations,
                                             const CAudioParamValueSpan& span, SParamChangeContext* context)
{
    // The whole content is scanned whatever the span says: when one group is switched off, only
    // the others tell whether a solo remains.
    const SParamFilterEntry& solo = sources[0];
    bool soloed = false;
    if (solo.isFormatSet())
    {
        const int32_t groups = solo.values->getGroupCount();
        // A group without elements is passed over, since read would answer with a default element
        // and could report a solo nobody stored.
        for (int32_t g = 0; g < groups && !soloed; ++g)
            soloed = solo.values->getElementCount(g) > 0 && solo.read(uint32_t(g), 0) >= 0.5;
    }
    setSingleResult(destinations[0], 0, span, soloed ? 0.0 : 1.0, context);
}

void CAudioParamFilterBypassMS::apply(SParamFilterEntry* sources, SParamFilterEntry* destinations,
                                      const CAudioParamValueSpan& span, SParamChangeContext* context)
{
    const SParamFilterEntry& pairs = sources[0];
    const uint32_t group = span.group == kParamAllGroups ? 0 : span.group;
    // The comparison is made in 64 bits so that a large group number cannot turn negative. A group
    // past the end counts as empty and gives 1.0.
    const int32_t count = pairs.isFormatSet() && int64_t(group) < pairs.values->getGroupCount()
                              ? pairs.values->getElementCount(int32_t(group))
                              : 0;
    // Pair numbers seen so far: a bit each for the usual small numbers; larger ones (damaged values)
    // are compared with the elements before them.
    constexpr uint32_t kBits = 256;
    uint8_t seen[kBits / 8];
    std::memset(seen, 0, sizeof seen);
    bool shared = false;
    for (int32_t e = 0; e < count && !shared; ++e)
    {
        const double p = roundHalfAway(pairs.read(group, uint32_t(e)));
        // Numbers below 1 name no pair and may repeat. The negated test also drops a NaN and keeps
        // the conversion to uint32_t below in range.
        if (!(p >= 1.0)) continue;
        if (p < kBits)
        {
            // Pair 10 is byte 1, bit 2. With 3, 0, 3 the first 3 sets bit 3 of byte 0, the 0 is
            // skipped and the second 3 finds the bit set, so the result is 0.0.
            const uint32_t bit = uint32_t(p);
            shared = (seen[bit / 8] >> (bit % 8)) & 1;
            seen[bit / 8] = uint8_t(seen[bit / 8] | (1u << (bit % 8)));
            continue;
        }
        for (int32_t before = 0; before < e && !shared; ++before)
            shared = roundHalfAway(pairs.read(group, uint32_t(before))) == p;
    }
    setSingleResult(destinations[0], span.group, span, shared ? 0.0 : 1.0, context);
}

void CAudioParamFilterBypassOS::apply(SParamFilterEntry* sources, SParamFilterEntry* destinations,
                                      const CAudioParamValueSpan& span, SParamChangeContext* context)
{
    if (span.group != 0 && span.group != kParamAllGroups) return;
    const double mode = sources[0].isFormatSet() ? roundHalfAway(sources[0].read(0, 0)) : 1.0;
    const double hostMode = sources[1].isFormatSet() ? roundHalfAway(sources[1].read(0, 0)) : 0.0;
    // A fixed mode (not "Auto") applies unless the host forces stages; "1X" has no stage. Otherwise
    // the host's request decides: 0 means no stage.
    double bypass;
    // Mode 2 with host 0 gives 0.0, and mode 1 with host 0 gives 1.0. Mode 1 with host -1 falls to
    // the host's branch and gives 0.0.
    if (mode != 0.0 && hostMode >= 0.0)
        bypass = mode == 1.0 ? 1.0 : 0.0;
    else
        bypass = hostMode == 0.0 ? 1.0 : 0.0;
    setSingleResult(destinations[0], span.group, span, bypass, context);
}

} // namespace qrv
