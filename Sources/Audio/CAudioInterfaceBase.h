#pragma once
// The instance's "interface-base": the parameter interface base plus visualisation requests, channel
// counts, sample rate, export-slot names and the link to the plug-in instance.
#include <cstdint>
#include <map>
#include <memory>

#include "Audio/CAudioInterfaceDataProvider.h"
#include "Core/CChangeNotify.h"
#include "Other/CParamInterfaceBase.h"

namespace qrv
{

class CAudioVizCollector;

/// Tag "audio:interface-base". Forwards the edit hooks to the data provider (the host's begin-edit
/// and end-edit). Until the instance sets its provider the senders report 1 channel, 1 group, no
/// sidechain and 44100 Hz, and the hooks and the label import do nothing.
///
/// Threads: requests as the base class. The senders take no lock of this object except
/// updateSampleRate, which holds the message lock so a rate report never interleaves with a request;
/// they are safe from any thread (the connector's queues are spin-locked).
class CAudioInterfaceBase : public CParamInterfaceBase
{
public:
    /// Sends "export-slot-names" to every client whenever the collector notifies.
    class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase>
    {
    public:
        using COwnedUpdateListener<CAudioInterfaceBase>::COwnedUpdateListener;
        ~CExportSlotNameListener() override;
        void onUpdate(const SUpdateRecord* update) override;
    };

    CAudioInterfaceBase();
    ~CAudioInterfaceBase() override;

    /// The base's init, then the collector by "viz-collector" and a fresh export-slot-name listener.
    CError* init() override;
    /// Detaches the export-slot-name listener and takes back every listen count at the collector.
    void release() override;

    void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;
    void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;

    virtual CError* onListenViz();
    virtual CError* onUnlistenViz();
    virtual CError* onRequestVizData();
    virtual CError* onRequestExportSlotNames();
    virtual CError* onRequestInternalChannelCount();
    virtual CError* onRequestGroupCount();
    virtual CError* onRequestIOChannelCounts();
    virtual CError* onRequestSampleRate();
    virtual CError* onImportChannelLabels();
    /// The collector's activity; false without a collector.
    bool vizActivity(uint64_t& serial) noexcept override;

    /// Senders; client 0xFFFFFFFF means all clients.
    void clearClient();
    void startViz(uint32_t client);
    void stopViz(uint32_t client);
    void updateInternalChannelCount(uint32_t client);
    void updateGroupCount(uint32_t client);
    void updateIOChannelCounts(uint32_t client);
    /// Each report carries the next serial (the first is 1).
    void updateSampleRate(uint32_t client);
    void exportSlotNames(uint32_t client);

    /// Called once by the instance after its start-up; not owned.
    void setDataProvider(CAudioInterfaceDataProvider* provider) noexcept { m_provider = provider; }
    CAudioInterfaceDataProvider* getDataProvider() const noexcept { return m_provider; }
    CAudioVizCollector* getVizCollector() const noexcept { return m_vizCollector; }
    int32_t getVizListenerCount();

    /// Creator row "audio:interface-base".
    static CObject* createAudioInterfaceBase();
    /// The base class's requests, then the nine of this class.
    static void classSetup(CClassRecord* record);

private:
    struct SVizListener;
    /// Takes back the entry's listen count at the collector.
    void dropVizCount(SVizListener& entry);
    /// A message with no fields after its name.
    void sendBare(uint32_t client, const char* name);
    void sendCounts(uint32_t client, const char* name, const uint32_t* values, int32_t n);

    CAudioInterfaceDataProvider* m_provider = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    std::map<uint32_t, std::unique_ptr<SVizListener>> m_vizListeners;
    std::unique_ptr<CExportSlotNameListener> m_exportSlotNameListener;
};

} // namespace qrv
