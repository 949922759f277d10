#pragma once
// Oversampling: the resampler ("audio:modResampler"), a chain of interpolator or decimator stages
// with their filters that it rebuilds itself, and the interpolator ("audio:modInterpolator") and
// decimator ("audio:modDecimator") that double and halve the sample rate.
#include <cstdint>

#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"

namespace qrv
{

class CDSPModDelay;

/// A child of a sequence: its full name (which the child keeps by pointer) and the child, or null
/// when it could not be made or started.
struct SSeqChild
{
    CString name;
    CAudioProcessBase* process = nullptr;
};

/// A composite node whose output is its last child's. Children run in signal order; one that could
/// not be made or started keeps its place in the list but is never wired, run, reset or
/// disconnected: the chain goes around it.
///
/// Threads: children are inserted and removed on the thread that runs the blocks (the audio thread
/// once running), with memory from the framework's pools; retired records are reused first.
class CModProcessSeq : public CAudioProcessBase
{
public:
    CModProcessSeq() noexcept;
    ~CModProcessSeq() override;

    void reset() override;
    void process() override;
    void disconnect() override;
    /// The run list while a block would only move the one link's buffers on to the first child.
    CAudioProcessBase* const* handOnList() noexcept override;

    /// Creates the child from definition and wires it in at index; a creation error is logged
    /// (deferred) and the record stays without a process.
    void insertChild(int32_t index, const char* name, CAudioProcessDefBase* definition) noexcept;
    /// Unwires, disconnects and destroys the child at index.
    void removeChild(int32_t index) noexcept;

    int32_t childCount() const noexcept { return children.count(); }
    CAudioProcessBase* childAt(int32_t index) const noexcept { return children[index]->process; }
    const CString& childName(int32_t index) const noexcept { return children[index]->name; }

    uint8_t numberChildren = 0;
    /// The next running number of a child name; never reset.
    uint32_t counter = 0;
    CArray<SSeqChild*> children;

private:
    /// The nearest child with a process before (step -1) or after (step 1) index, or null.
    CAudioProcessBase* liveNeighbour(int32_t index, int32_t step) const noexcept;
    /// m_runList from the children with a process.
    void rebuildRunList() noexcept;

    CArray<SSeqChild*> m_retired;
    /// The children's processes in order, null-terminated: a block reads no child record. Inline up
    /// to seven; when it could not grow, m_runListShort makes blocks walk the records.
    CArray<CAudioProcessBase*> m_runList;
    uint8_t m_runListShort = 0;
};

/// Raises (upsampler) or lowers the rate by 2, 4 or 8 with one stage of two children per factor of
/// two; grows and shrinks at the high-rate end, so the stages that stay keep their state.
class CModResampler : public CModProcessSeq
{
public:
    CError* init() override;
    void update() override;
    void registerParams() override;

    /// Factor-two stages for the mode (0 Auto, 1 to 4 for 1X to 8X) and the host's mode.
    static int32_t stagesFor(double mode, bool hasMode, double hostMode, bool hasHostMode) noexcept;

    CAudioParamStorage* mode = nullptr;
    uint32_t modeMask = 0;
    CAudioParamStorage* hostMode = nullptr;
    uint32_t hostModeMask = 0;
    uint8_t isUpsampler = 0;
    /// [0] interpolator or decimator, [1] upsampler's steep filter, [2] downsampler's steep filter,
    /// [3] soft filter.
    CAudioProcessDefBase* stageDefs[4] = {};
};

/// Doubles the rate: out[2i] = 2 in[i], out[2i + 1] = 0; the latency field doubles with it.
class CModInterpolator : public CAudioProcessBase
{
public:
    void update() override;
    void process() override;
};

/// Halves the rate by keeping every second sample, after a one-sample delay when the input latency
/// is odd, so that the halved latency (rounded up) stays exact. No filtering: the stage before it
/// removes what would alias.
class CModDecimator : public CAudioProcessBase
{
public:
    ~CModDecimator() override;

    void reset() override;
    void update() override;
    void process() override;

    /// One line per channel while the input latency is odd (delayCount), none otherwise. Lines
    /// made once are kept for later use.
    CArray<CDSPModDelay*> delays;
    uint32_t delayCount = 0;
};

class CModResamplerDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

class CModInterpolatorDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

class CModDecimatorDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;
};

} // namespace qrv
