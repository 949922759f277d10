#pragma once
// The latency uniformer: delays its channel so that the plug-in's latency equals a value fixed per
// range of sample rates, whatever sits before it.
#include <cstdint>

#include "Audio/Filters/CDSPModDelay.h"
#include "Audio/Processes/CAudioModule.h"
#include "Audio/Processes/CAudioModuleFamily.h"
#include "Core/CArray.h"

namespace qrv
{

class CString;

struct SLatencyPair
{
    int32_t sampleRate = 0;
    int32_t latency = 0;
};

/// The (sample rate, latency) table of a definition, in the order written. Read-only once built.
class CLatencyDef
{
public:
    virtual ~CLatencyDef() = default;

    /// Appends the pairs of "rate=latency;rate=latency"; malformed parts, rates of 0 or below and
    /// negative latencies are dropped.
    void parseLatencies(const CString& text);
    /// The first pair whose rate is at least `rate` (null when none).
    const SLatencyPair* findPair(int64_t rate) const noexcept;

    CArray<SLatencyPair> latencies;
};

/// One channel's delay; the first update after creation picks the pair for the running rate, later
/// updates do nothing. Audio thread.
class CModLatencyUniformerModule : public CAudioModule
{
public:
    void init() override;
    void reset() override;
    void update() override;
    void process() override;

    CDSPModDelay delay;
    const CLatencyDef* table = nullptr;
    uint8_t configured = 0;
};

class CModLatencyUniformer : public CAudioProcessTerminal<CModLatencyUniformerModule>
{
};

/// "audio:modLatencyUniformer"; attribute "latencies".
class CModLatencyUniformerDef : public CAudioModuleDef<CModLatencyUniformer>, public CLatencyDef
{
public:
    CError* init() override;
};

} // namespace qrv
