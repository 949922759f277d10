#pragma once
// The editor's end of the audio extension of the parameter interface: channel counts, sample rate,
// group names, visualisation listening and its hand-over to the viz processor.
#include <cstdint>

#include "Audio/CAudioParamStorage.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/CParamInterfaceClient.h"

namespace qrv
{

class CAudioInterfaceVizProcessor;
class CAudioParamInfo;

/// Tag "audio:interface-client". Adds to the parameter client the audio requests, the audio update
/// handlers (each raises the event of its message's name to the client's listeners) and the viz
/// listeners. Counts and sample rate keep their defaults (2, 2, 2, 2, 0 and 44100) until updates come.
///
/// Threads: main thread only, like its base.
class CAudioInterfaceClient : public CParamInterfaceClient
{
public:
    struct SVizEntry
    {
        uint32_t exportSlot = 0xFFFFFFFF;
        CString vizName;
    };

    /// Follows the group-names parameter for getGroupName.
    class CGroupNamesParamListener : public CParamInterfaceParamListener
    {
    public:
        CError* onParamInfo(CMemoryReader& reader) override;
        void onParamUpdate(const CAudioParamValueSpan& span) override;

        CAudioInterfaceClient* client = nullptr;
    };

    CAudioInterfaceClient();
    ~CAudioInterfaceClient() override;

    CError* init() override;
    /// Unlistens every viz listener (entries stay), then the base release.
    void release() override;

    virtual CError* onClearClient();
    virtual CError* onStartViz();
    virtual CError* onStopViz();
    virtual CError* onUpdateInternalChannelCount();
    virtual CError* onUpdateGroupCount();
    virtual CError* onUpdateIOChannelCounts();
    virtual CError* onUpdateSampleRate();
    virtual CError* onVizData();
    virtual CError* onExportSlotNames();
    /// Handler of the client's own event "import-channel-labels": sends the message of that name.
    virtual CError* importChannelLabels();

    void requestInternalChannelCount();
    void requestGroupCount();
    void requestIOChannelCounts();
    void requestSampleRate();
    void requestExportSlotNames();
    /// Sends "listen-viz" and returns the new listener id.
    uint32_t addVizListener(uint32_t exportSlot, const CString& vizName);
    void listenViz(const SVizEntry& entry, uint32_t listenerId);
    void removeVizListener(uint32_t listenerId);
    void unlistenViz(uint32_t listenerId);
    void requestVizData(double refreshRate);
    /// The base's visualisation activity number when the transport can read it without a message
    /// (see CParamInterfaceEndpoint::vizActivity); false otherwise.
    bool baseVizActivity(uint64_t& serial);

    /// Display text of a channel group: its group-names element, or index + 1 without a description.
    CString getGroupName(uint32_t groupIndex) const;

    void setVizProcessor(CAudioInterfaceVizProcessor* processor) noexcept { m_vizProcessor = processor; }
    CAudioInterfaceVizProcessor* vizProcessor() const noexcept { return m_vizProcessor; }

    uint32_t internalChannelCount() const noexcept { return m_internalChannelCount; }
    uint32_t groupCount() const noexcept { return m_groupCount; }
    uint32_t inChannelCount() const noexcept { return m_inChannelCount; }
    uint32_t outChannelCount() const noexcept { return m_outChannelCount; }
    uint32_t sidechainChannelCount() const noexcept { return m_sidechainChannelCount; }
    double sampleRate() const noexcept { return m_sampleRate; }
    uint32_t sampleRateSerial() const noexcept { return m_sampleRateSerial; }
    const CTreeMap<uint32_t, SVizEntry>& vizListeners() const noexcept { return m_vizListeners; }
    const CAudioParamInfo* groupNamesInfo() const noexcept { return m_groupNamesInfo; }

    static CObject* create();
    static void classSetup(CClassRecord* record);

private:
    CError* raise(const char* eventName, int32_t line);

    CParamInterfaceIdCounter m_vizCounter;
    CTreeMap<uint32_t, SVizEntry> m_vizListeners;
    CAudioInterfaceVizProcessor* m_vizProcessor = nullptr;
    uint32_t m_internalChannelCount = 2;
    uint32_t m_groupCount = 2;
    uint32_t m_inChannelCount = 2;
    uint32_t m_outChannelCount = 2;
    uint32_t m_sidechainChannelCount = 0;
    double m_sampleRate = 44100.0;
    CAudioParamInfo* m_groupNamesInfo = nullptr;
    CAudioParamStorage m_groupNamesValues;
    CGroupNamesParamListener m_groupNamesListener;
    uint32_t m_sampleRateSerial = 0;
};

} // namespace qrv
