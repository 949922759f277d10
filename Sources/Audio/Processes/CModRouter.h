#pragma once
// The router ("audio:modRouter"): maps host input channels to internal channels and groups (input
// router), or internal channels to host outputs (output router).
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace qrv
{

class CAudioParam;

/// One output channel of a router and the input slots that feed it.
struct SRouterChannel
{
    uint32_t channel = 0;
    uint32_t group = 0;
    uint32_t sourceCount = 0;
    double gain = 1.0;
    // Beside the first source, so that a one-source channel's block reads one line of its record.
    SRouterChannel* next = nullptr;
    /// Entries of input port 0's sources; the block's buffer is read through them.
    SAudioChannel** sources[kAudioMaxSlots] = {};
};

/// Single-source channels share their input buffer; channels fed by several inputs carry their
/// average. With nothing routed one silent channel 0 goes out, so what follows never sees zero
/// channels. The input router writes the number of internal channels per group to its
/// channel-counts parameter when they change (that write takes the parameter's lock).
///
/// Threads: built on the thread that creates the graph; update and process on the audio thread.
class CModRouter : public CAudioProcessBase
{
public:
    static constexpr int32_t kGroups = 8;

    CError* init() override;
    void update() override;
    void process() override;
    void registerParams() override;
    /// Nothing while every channel of the one link goes on, unmixed, to its own output: the
    /// producer then publishes straight into the output record.
    CAudioProcessBase* const* handOnList() noexcept override;
    SAudioChannel* handOnTarget(const SAudioChannel* source) const noexcept override;
    SAudioLink* handOnRecord() const noexcept override { return publishRecord; }
    void takeBackHandOn() noexcept override;

    CAudioParamStorage* routing = nullptr;
    uint32_t routingMask = 0;
    CAudioParamStorage* grouping = nullptr;
    uint32_t groupingMask = 0;
    uint8_t isOutput = 0;
    SRouterChannel channels[kAudioMaxSlots];
    int32_t channelCount = 0;
    SRouterChannel* singleList = nullptr;
    SRouterChannel* multiList = nullptr;
    CAudioParam* channelCountsParam = nullptr;
    int32_t lastChannelCounts[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};

private:
    void buildTable() noexcept;
    /// The channel of the output record that the buffer of the single channel r goes to.
    SAudioChannel* outputTarget(const SRouterChannel* r) const noexcept;
};

class CModRouterDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

} // namespace qrv
