#pragma once
// The junction node ("audio:modNode") and the end of an instance's graph ("audio:modOutput").
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace qrv
{

/// Gathers what its input links bring (combining links that meet at a slot) and hands it unchanged
/// to every output link. Inside a container a node definition is only a junction of links and gets
/// no process; this class runs where a node definition is made into a process of its own.
class CModNode : public CAudioProcessBase
{
public:
    void update() override;
    void process() override;
};

/// The end of the graph: the instance reads the host's output from its input port 0 between
/// processBlock and releaseBuffers. Reports the latency of the whole graph to the environment.
class CModOutput : public CAudioProcessBase
{
public:
    void update() override;

    /// Set and read by the instance: host samples of 64 bits (else 32), one interleaved host buffer
    /// (else one per channel), and the number of host output channels.
    uint8_t is64Bit = 0;
    uint8_t interleaved = 0;
    int32_t hostOutputChannels = 0;
};

class CModNodeDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

class CModOutputDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

} // namespace qrv
