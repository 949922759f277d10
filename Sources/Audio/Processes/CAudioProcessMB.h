#pragma once
// The multiband split: crossover stages made from prototype definitions and one copy of the
// definition's own process per band.
#include <cstdint>

#include "Audio/Processes/CAudioBlockList.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Core/CArray.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParamStorage;

/// One wiring step a band made, kept so that removing a port undoes exactly what building it did.
struct SMultibandLink
{
    /// The input port number the link was made for.
    int32_t port;
    /// Null: the container's input port `port`; else the source's output port 0.
    CAudioProcessBase* source;
    CAudioProcessBase* target;
    uint32_t targetPort;
};

/// One band: its stages per input port number and its copy of the definition's process.
struct SMultibandBand : public CQrvMemAllocator
{
    uint32_t index = 0;
    CArray<uint8_t> portFlags;
    CArray<CAudioProcessBase*> pre;
    CArray<CAudioProcessBase*> lp;
    CArray<CAudioProcessBase*> hp;
    CArray<SMultibandLink> links;
    CAudioProcessBase* process = nullptr;
};

/// Made by createProcess for a definition with "is-multiband". Splits its input into bands with
/// LP/HP (and optional pre) stages; each band's process is an output process of the container, so
/// the receivers sum the bands.
///
/// Threads: init where the graph is built; update, process, reset and every rebuild on the thread
/// that runs the blocks. Rebuilds take memory from the pools and reuse retired bands first.
class CAudioProcessMB : public CAudioProcessBase
{
public:
    CAudioProcessMB() noexcept;
    ~CAudioProcessMB() override;

    CError* init() override;
    void reset() override;
    void update() override;
    void process() override;
    void disconnect() override;

    /// Bands in order (for inspection).
    const CArray<SMultibandBand*>& getBands() const noexcept { return m_bands; }
    /// The children in run order, null-terminated.
    const CArray<CAudioProcessBase*>& getRunList() const noexcept { return m_runList; }
    /// A block runs the child's hand-on list in its place (a band process that only hands on).
    bool skips(const CAudioProcessBase* child) const noexcept { return m_blocks.skips(child); }
    /// The band count the parameters give now (the band-count rule).
    int32_t computeBandCount() const noexcept;

private:
    void bringBand(SMultibandBand* band, bool last, bool removing);
    void buildPort(SMultibandBand* band, int32_t port, bool last);
    void removePort(SMultibandBand* band, int32_t port);
    void link(SMultibandBand* band, int32_t port, CAudioProcessBase* source, CAudioProcessBase* target,
              uint32_t targetPort);
    CAudioProcessBase* stageSource(uint32_t bandIndex, int32_t port) const noexcept;
    CAudioProcessBase* makeStage(CAudioProcessDefBase* prototype, const CString* stageName, uint32_t element);
    void addBand(bool last);
    void removeLastBand();
    void rebuildRunList();
    bool isPassThroughPort(int32_t port) const noexcept;

    CString m_lpName;
    CString m_hpName;
    CString m_preName;
    CString m_bandName;
    CAudioParamStorage* m_freqValues = nullptr;
    uint32_t m_freqMask = 0;
    CAudioParamStorage* m_countValues = nullptr;
    uint32_t m_countMask = 0;
    CArray<CAudioProcessBase*> m_runList;
    /// The run list as a block runs it.
    CAudioBlockList m_blocks;
    CArray<uint8_t> m_portFlags;
    CArray<int32_t> m_passPorts;
    CArray<SMultibandBand*> m_bands;
    /// Retired bands, reused before new ones are made.
    CArray<SMultibandBand*> m_retired;
    CAudioProcessDefBase* m_pre = nullptr;
    CAudioProcessDefBase* m_lp = nullptr;
    CAudioProcessDefBase* m_hp = nullptr;
};

/// The maker createProcess calls for "is-multiband".
CAudioProcessBase* qrvMakeMultibandProcess();

} // namespace qrv
