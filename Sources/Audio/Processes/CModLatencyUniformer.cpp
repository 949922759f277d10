/*
 * Delays a channel by the difference between a latency looked up by sample rate and the latency
 * already on the input. The definition's init() parses the table, the module's init() finds it
 * through its owner, and the first update() sets the delay that process() applies; later updates
 * change nothing.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include <cmath>
#include <cstdio>

#include "Core/CDeferredLog.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{

} // namespace

void CLatencyDef::parseLatencies(const CString& text)
{
    CStringList parts;
    qrvStringSplit(text, parts, ';', true, true);
    for (int32_t i = 0; i < parts.count(); ++i)
    {
        CStringList pieces;
        qrvStringSplit(*parts[i], pieces, '=', true, true);
        if (pieces.count() < 2) continue;
        SLatencyPair pair;
        pair.sampleRate = qrvStringToInt(*pieces[0], -1);
        pair.latency = qrvStringToInt(*pieces[1], -1);
        if (pair.sampleRate > 0 && pair.latency >= 0) latencies.add(pair);
    }
}

const SLatencyPair* CLatencyDef::findPair(int64_t rate) const noexcept
{
    // Order matters, as the first match wins: with 44100 before 96000, a rate of 48000 takes the
    // 96000 pair, and 96000 written first would also catch 44100.
    for (int32_t i = 0; i < latencies.count(); ++i)
        if (latencies[i].sampleRate >= rate) return &latencies[i];
    return nullptr;
}

CError* CModLatencyUniformerDef::init()
{
    if (CError* error = CAudioModuleDef<CModLatencyUniformer>::init())
        return QRV_PASS_ERROR(error, getFullName());
    parseLatencies(getAttrString("latencies"));
    return nullptr;
}

void CModLatencyUniformerModule::init()
{
    if (table == nullptr && owner != nullptr) table = dynamic_cast<const CLatencyDef*>(owner->definition);
}

void CModLatencyUniformerModule::reset()
{
    delay.reset();
}

void CModLatencyUniformerModule::update()
{
    if (configured != 0) return;
    // Set before the lookup, so a missing pair is logged once and not at each update.
    configured = 1;
    delay.init(slotTable, 512, uint32_t(roundHalfAway(sampleRate * 0.015)), false, 0);
    const CString* name = owner != nullptr ? &owner->getName() : nullptr;
    const SLatencyPair* pair =
        table != nullptr ? table->findPair(int64_t(roundHalfAway(sampleRate))) : nullptr;
    char line[160];
    if (pair == nullptr)
    {
        std::snprintf(line, sizeof line, "Unsupported sample rate %f in LatencyUniformer", sampleRate);
        qrvDeferredLog().postWithContext(line, name);
        delay.setDelay(0, 0.5);
        return;
    }
    // The comparison keeps the unsigned subtraction from wrapping. A target of 300 with 100
    // already on the input gives a delay of 200 samples.
    const uint32_t target = uint32_t(pair->latency);
    if (target >= inputLatency)
        delay.setDelay(target - inputLatency, 0.5);
    else
    {
        std::snprintf(line, sizeof line, "Too high latency %i at sample rate %f in LatencyUniformer",
                      int32_t(inputLatency), sampleRate);
        qrvDeferredLog().postWithContext(line, name);
        delay.setDelay(0, 0.5);
    }
    // The table latency is reported even when the input is already later.
    if (outputCount > 0) outputs[0].latency = target;
}

void CModLatencyUniformerModule::process()
{
    const double* in = inputData(0);
    // No output is requested without an input; if either is missing, the input pointer is passed
    // on as it is.
    double* out = in != nullptr ? newOutput(0) : nullptr;
    if (out == nullptr)
    {
        passOutput(0, in);
        return;
    }
    delay.process(in, out, blockLength);
}

} // namespace qrv
