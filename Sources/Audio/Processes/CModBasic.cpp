/*
 * Implements small per-block audio modules. Decisions are made in update, which leaves flags, a
 * weight or a cached slot pointer in the module; process acts on those, so it depends on an
 * earlier update. Where no arithmetic is needed, a buffer is handed on by reference or guard noise
 * goes out; otherwise a new output is filled by an SSE2 loop. Modules with two inputs look up the
 * port-1 slot on a full update and dereference it anew in each block.
 */
#include "Audio/Processes/CModBasic.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

/// Port 1's channel for the module's input 0 (same group and code, else the last of the group).
SAudioChannel** findSecondInput(CAudioModule* m) noexcept
{
    if (m->owner == nullptr || m->inputCount == 0 || m->inputs[0] == nullptr || *m->inputs[0] == nullptr)
        return nullptr;
    SAudioChannel** result[1] = {nullptr};
    const SAudioChannel* request[1] = {*m->inputs[0]};
    m->owner->findInputChannels(result, request, 1, 1);
    return result[0];
}

// Element-wise loops four samples at a time; each lane does the scalar formula's operations in
// the same order, so results equal the plain loop's bit for bit.
template <class TVec, class TOne>
inline void elementwise(double* out, const double* a, const double* b, int32_t count, TVec vec,
                        TOne one) noexcept
{
    // Unaligned loads and stores put no demand on the buffers. With count 10, two passes cover
    // samples 0 to 7 and the scalar loop does 8 and 9.
    int32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        _mm_storeu_pd(out + i, vec(_mm_loadu_pd(a + i), _mm_loadu_pd(b + i)));
        _mm_storeu_pd(out + i + 2, vec(_mm_loadu_pd(a + i + 2), _mm_loadu_pd(b + i + 2)));
    }
    for (; i < count; ++i)
        out[i] = one(a[i], b[i]);
}

const double* channelData(SAudioChannel** slot) noexcept
{
    return slot != nullptr && *slot != nullptr ? (*slot)->buffer : nullptr;
}

} // namespace

// Gain.

void CModGainModule::init()
{
    qrvNoiseSeed(noise);
}

void CModGainModule::registerParams()
{
    bindSlots(slots, changed, 3);
}

void CModGainModule::update()
{
    muted = paramValue(slots[1], 0.0) >= 0.5;
    const bool invert = paramValue(slots[2], 0.0) >= 0.5;
    if (muted != 0)
        factor = 0.0;
    else
        factor = invert ? -paramValue(slots[0], 1.0) : paramValue(slots[0], 1.0);
    // A relative plus absolute epsilon around 1: a factor of exactly 1 leaves active at 0 and the
    // buffer is passed on unprocessed. Mute sets factor 0, where 1 exceeds 2.2e-16, so a muted
    // module counts as active; process needs that, as it tests active before muted.
    active = std::fabs(factor - 1.0) > std::fabs(factor) * 2.2204461e-16 + 2.2204461e-16;
}

void CModGainModule::process()
{
    const double* in = inputData(0);
    if (active == 0 || in == nullptr)
    {
        passOutput(0, in);
        return;
    }
    if (muted != 0)
    {
        silentOutput(0, noise);
        return;
    }
    double* out = newOutput(0);
    if (out == nullptr)
    {
        passOutput(0, in);
        return;
    }
    const double f = factor;
    const __m128d k = _mm_set1_pd(f);
    elementwise(
        out, in, in, int32_t(blockLength), [k](__m128d x, __m128d) { return _mm_mul_pd(x, k); },
        [f](double x, double) { return x * f; });
}

// Mix.

void CModMixModule::registerParams()
{
    bindSlots(slots, changed, 1);
}

void CModMixModule::update()
{
    if (fullUpdate != 0) second = findSecondInput(this);
    if (paramChanged(&changed[0]))
    {
        const double m = paramValue(slots[0], 0.0);
        // Raised-cosine curve: m = 0.25 gives 0.5 - 0.5 * 0.7071 = 0.146, m = 0.5 gives 0.5 and m
        // = 1 gives 1.
        weight = 0.5 - 0.5 * std::cos(M_PI * m);
    }
    // At either end of the curve one input is forwarded instead of mixed, and a missing second
    // input counts as weight 0. passSecond keeps its old value here, which has no effect because
    // process looks at passFirst first.
    if (second == nullptr || weight <= 1e-10)
    {
        passFirst = 1;
        return;
    }
    passFirst = 0;
    passSecond = weight >= 0.9999999999;
}

void CModMixModule::process()
{
    const double* a = inputData(0);
    const double* b = channelData(second);
    if (passFirst != 0 || b == nullptr || a == nullptr)
    {
        passOutput(0, a != nullptr ? a : b);
        return;
    }
    if (passSecond != 0)
    {
        passOutput(0, b);
        return;
    }
    double* out = newOutput(0);
    if (out == nullptr)
    {
        passOutput(0, a);
        return;
    }
    const double w = weight;
    const __m128d k = _mm_set1_pd(w);
    elementwise(
        out, a, b, int32_t(blockLength),
        [k](__m128d x, __m128d y) { return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(y, x), k), x); },
        [w](double x, double y) { return (y - x) * w + x; });
}

// Multiply.

void qrvMultPlain(double* out, const double* a, const double* b, int32_t count) noexcept
{
    elementwise(
        out, a, b, count, [](__m128d x, __m128d y) { return _mm_mul_pd(y, x); },
        [](double x, double y) { return y * x; });
}

void qrvMultInverted(double* out, const double* a, const double* b, int32_t count) noexcept
{
    const __m128d one = _mm_set1_pd(1.0);
    elementwise(
        out, a, b, count, [one](__m128d x, __m128d y) { return _mm_mul_pd(x, _mm_sub_pd(one, y)); },
        [](double x, double y) { return x * (1.0 - y); });
}

void qrvMultDivide(double* out, const double* a, const double* b, int32_t count) noexcept
{
    elementwise(
        out, a, b, count, [](__m128d x, __m128d y) { return _mm_div_pd(x, y); },
        [](double x, double y) { return x / y; });
}

void CModMultModule::init()
{
    CAudioProcessDefBase* def = qrvModuleDefinition(this);
    const bool inverted = def != nullptr && def->getAttrBool("is-inverted");
    const bool division = def != nullptr && def->getAttrBool("is-division");
    // Inverted wins when both attributes are set; a module without a definition multiplies
    // plainly.
    routine = inverted ? qrvMultInverted : division ? qrvMultDivide : qrvMultPlain;
}

void CModMultModule::update()
{
    if (fullUpdate != 0) second = findSecondInput(this);
}

void CModMultModule::process()
{
    const double* a = inputData(0);
    const double* b = channelData(second);
    if (b == nullptr || a == nullptr || routine == nullptr)
    {
        passOutput(0, a);
        return;
    }
    double* out = newOutput(0);
    if (out == nullptr)
    {
        passOutput(0, a);
        return;
    }
    routine(out, a, b, int32_t(blockLength));
}

// Mute.

void CModMuteModule::init()
{
    qrvNoiseSeed(noise);
}

void CModMuteModule::registerParams()
{
    bindSlots(slots, changed, 3);
}

void CModMuteModule::update()
{
    // The walk over the solo switches below can be long, so the previous decision stands until one
    // of the three parameters changes.
    if (!(paramChanged(&changed[0]) || paramChanged(&changed[1]) || paramChanged(&changed[2]))) return;
    if (slots[0] != nullptr && slots[0]->isFormatSet() && paramValue(slots[0], 0.0) >= 0.5)
    {
        muted = 1;
        return;
    }
    const double count = roundHalfAway(qrvAudioStorageValue(slots[2], group, 0, 0.0));
    // Written as a negated comparison so that NaN, like a count below 1, ends with no solo in
    // force.
    if (!(count >= 1.0))
    {
        muted = 0;
        return;
    }
    bool any = false;
    bool mine = false;
    if (slots[1] != nullptr && slots[1]->isFormatSet())
    {
        // Past the held elements and the defaults every element reads default 0, so one element
        // beyond them stands for all the rest: an absurd count costs no more than a sane one.
        const CAudioParamStorage* solo = slots[1];
        const int32_t g = solo->isSingleGroup() != 0 ? 0 : int32_t(group);
        double limit = double(element) + 1.0;
        limit = std::max(limit, double(solo->getElementCount(g)));
        limit = std::max(limit, double(solo->getDefaultElementCount()));
        // With element 2, eight held elements, four defaults and a count of 1e9, limit is 8 and n
        // becomes 9; the clamp also keeps the conversion to uint32_t in range.
        const uint32_t n = uint32_t(std::min(count, limit + 1.0));
        for (uint32_t e = 0; e < n; ++e)
        {
            const bool on = qrvAudioStorageValue(slots[1], group, e, 0.0) >= 0.5;
            any = any || on;
            if (e == element) mine = on;
            // Once a solo is known and this module's own element has been read, later elements
            // cannot alter the result.
            if (any && e >= element) break;
        }
    }
    // With no switch on, nothing is muted. An element at or beyond the count never sets mine, so
    // any solo mutes it.
    muted = any && !mine;
}

void CModMuteModule::process()
{
    if (muted != 0)
        silentOutput(0, noise);
    else
        passOutput(0, inputData(0));
}

// Bypass.

void CModBypassModule::init()
{
    qrvNoiseSeed(noise);
}

void CModBypassModule::registerParams()
{
    bindSlots(slots, changed, 2);
}

void CModBypassModule::update()
{
    if (fullUpdate != 0) second = findSecondInput(this);
    silent = 0;
    if (slots[0] == nullptr || !slots[0]->isFormatSet())
    {
        passFirst = 1;
    }
    else
    {
        const double e = paramValue(slots[0], 0.0);
        passFirst = e < 0.5;
        if (e >= 0.5 && second == nullptr)
        {
            // Enabled but without a second input there is nothing to forward, so guard noise goes
            // out; passFirst is already 0 here.
            silent = 1;
            return;
        }
    }
    const CAudioParamStorage* solo = slots[1];
    if (solo == nullptr || !solo->isFormatSet()) return;
    bool any = false;
    bool mine = false;
    for (int32_t g = 0; g < solo->getGroupCount(); ++g)
    {
        if (solo->getElementCount(g) < 1) continue;
        const bool on = solo->readValue(uint32_t(g), 0) >= 0.5;
        any = any || on;
        if (uint32_t(g) == group) mine = on;
    }
    silent = any && !mine;
    // process tests passFirst before silent, so a group silenced by another group's solo must drop
    // passFirst as well. With solo on in group 1 only, group 0 ends with any true and mine false
    // and falls silent, whatever its enable says.
    if (silent != 0) passFirst = 0;
}

void CModBypassModule::process()
{
    if (passFirst != 0)
        passOutput(0, inputData(0));
    else if (silent != 0)
        silentOutput(0, noise);
    else
        passOutput(0, channelData(second));
}

} // namespace qrv
