#pragma once
// The host-neutral plug-in instance: builds an instance tree from the shared tree, processes host
// blocks in slices with sample-accurate parameter events, keeps the channel configuration, the state
// and the host's settings. A host binding derives from it and implements the host hooks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Audio/CAudioExtParamHostBridge.h"
#include "Audio/CAudioInterfaceDataProvider.h"
#include "Audio/CAudioRoutingInfoProvider.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/DCDAW/CDenormNoise.h"
#include "Audio/SParamChange.h"
#include "Audio/SParamPendingList.h"
#include "Core/CArray.h"
#include "Core/CChangeNotify.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioCCTable;
class CAudioEnv;
class CAudioExtParamList;
class CAudioInterfaceBase;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamRegistry;
class CAudioParamUndoData;
class CAudioProcessBase;
class CAudioBufferPool;
class CAudioVizCollector;
class CError;
class CInputStream;
class CModOutput;
class CObject;
class COutputStream;
struct SAudioBufferSlot;
struct SAudioLink;
struct SAudioProcessContext;

/// A host event queued for the instance by the binding.
struct SWrapperEvent
{
    uint32_t offset = 0;
    uint32_t type = 0;
    /// For parameter events the index of the exported parameter (read as signed).
    uint32_t id = 0;
    /// For parameter events the normalized value.
    double value = 0.0;
};

constexpr uint32_t kWrapperEventHost = 0;
constexpr uint32_t kWrapperEventParam = 1;
/// Room reserved in the event queue per exported parameter.
constexpr uint32_t kWrapperEventsPerParam = 32;
/// The longest slice handed to the graph.
constexpr int32_t kWrapperMaxSlice = 512;

/// (a.offset - b.offset) as a 32-bit integer: the event sort order.
int32_t qrvEventOffsetCompare(const SWrapperEvent& a, const SWrapperEvent& b) noexcept;

/// What another thread hands to the main thread (drained by CAudioWrapper::drainMainThread).
struct SWrapperNotice
{
    uint32_t kind = 0;
    uint32_t index = 0;
    double value = 0.0;
    /// Stamped by postNotice from the collector's count of audio-thread changes, so that the main
    /// thread tells the changes made before the notice first.
    uint64_t sequence = 0;
};

/// Notice kinds used by the instance itself; bindings number their own from kWrapperNoticeUser.
constexpr uint32_t kWrapperNoticeParamValue = 0;
constexpr uint32_t kWrapperNoticeBeginEdit = 1;
constexpr uint32_t kWrapperNoticeEndEdit = 2;
constexpr uint32_t kWrapperNoticeProgram = 3;
constexpr uint32_t kWrapperNoticeUser = 16;

/// The "ui-scale" setting of the local store as a number within 0.25..4, 1.0 when it is not a positive
/// number.
double qrvAppDataGetUiScale();

/// One plug-in instance. Made by the host binding, one per host instance.
///
/// Threads: construction, init, completeInit, terminate, destruction, state, labels, window size and
/// drainMainThread on the host's main thread (the thread that ran init); process, queueEvent and the
/// per-block setters on the audio thread; startProcessing/stopProcessing on the thread that activates
/// processing, never with a block. The audio road takes no mutex that the editor can hold, allocates
/// nothing from the system and logs nothing: host automation whose parameter is locked elsewhere is
/// retried at the next slice, and what the main thread must do (the latency notice) is handed over
/// through atomics and a fixed lock-free queue.
class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider
{
public:
    CAudioWrapper();
    ~CAudioWrapper() override;
    CAudioWrapper(const CAudioWrapper&) = delete;
    CAudioWrapper& operator=(const CAudioWrapper&) = delete;

    // Host hooks (implemented by the binding; called only once the instance is started).
    /// An exported parameter changed inside the instance (any thread that closed the change batch).
    void setHostParamValue(uint32_t index, double normalized) override = 0;
    /// The master registry's current preset changed through someone else than this instance.
    virtual void onProgramChanged(const SUpdateRecord* update) = 0;
    virtual void beginHostEdit(uint32_t index) = 0;
    virtual void endHostEdit(uint32_t index) = 0;
    /// Asks the host to resize the editor to the stored window size; false here.
    virtual bool requestWindowResize();
    /// Main thread: the latency changed and "host-latency-change" was raised; the binding asks the
    /// host to restart with the new latency.
    virtual void onHostLatencyChanged();
    /// Main thread: a notice that another thread posted with postNotice.
    virtual void onNotice(const SWrapperNotice& notice);

    // Data-provider operations (asked by the interface base).
    uint32_t getInternalChannelCount() override;
    uint32_t getGroupCount() override;
    uint32_t getInChannelCount() override;
    uint32_t getOutChannelCount() override;
    uint32_t getSidechainChannelCount() override;
    double getSampleRate() override;
    void beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;
    void endParamEdit(CAudioParam* param, uint32_t group, uint32_t element) override;
    void importChannelLabels() override;

    // Start-up.
    /// Builds the instance. On failure everything it built is freed again, so a later init starts
    /// clean.
    virtual CError* init();
    /// After a successful init: data provider, program listener, registries, one start/stop.
    void completeInit();
    void startProcessing();
    void stopProcessing();

    // Channel configuration and routing.
    virtual void updateRouting(CAudioParamUndoData* undo, SParamPendingList* batch);
    void updateRoutingInfo(CAudioParamUndoData* undo, SParamPendingList* batch) override;
    /// Keeps the routing parameters in step with the host's layout while they are automatic. Call
    /// under the configuration mutex.
    void updateChannelConfig(bool force, CAudioParamUndoData* undo, SParamPendingList* batch);
    void setSampleRate(double rate);
    void updateInputFormat();
    /// Audio thread (or main thread while not processing): stores the counts under the environment's
    /// lock and raises the changed flag when they differ. True when they changed.
    bool setInputChannelCounts(uint32_t inputs, uint32_t sidechain) noexcept;
    bool setOutputChannelCount(uint32_t outputs) noexcept;
    bool isChannelConfigChanged() const noexcept { return m_channelConfigChanged; }
    /// Sample formats of the host buffers, set before each block.
    void setInputFormat(bool is64, bool interleaved) noexcept;
    void setSidechainFormat(bool is64, bool interleaved) noexcept;
    void setOutputFormat(bool is64, bool interleaved) noexcept;
    /// The sidechain's channel buffers (32- or 64-bit by the sidechain format).
    void setSidechainBuffers(void* const* buffers) noexcept { m_sidechainBuffers = buffers; }
    std::recursive_mutex& getConfigMutex() noexcept { return m_configMutex; }
    /// Labels from the host's arrangements; under the configuration mutex.
    void setInputLabels(const CStringList& labels);
    void setSidechainLabels(const CStringList& labels);
    void setLabelsKnown(bool known) noexcept { m_labelsKnown = known; }

    // Block processing.
    /// Audio thread. Reserves nothing: the queue's room is reserved by reserveEvents.
    void process(void* const* inputs, void* const* outputs, int32_t frames);
    void processSilentSample();
    /// Main thread, processing stopped: room for kWrapperEventsPerParam events per exported parameter
    /// (and as many host events).
    bool reserveEvents();
    /// Audio thread: appends an event without growing the queue. When the queue is full, a parameter
    /// event replaces the last queued event of its parameter (else the newest queued event); a host
    /// event is dropped. False when the event was dropped.
    bool queueEvent(const SWrapperEvent& event) noexcept;
    int32_t getEventCount() const noexcept { return m_eventCount; }
    int32_t getEventCapacity() const noexcept { return m_eventCapacity; }
    void sortEvents() noexcept;
    /// Dispatches the events at the current position and shortens the slice to the next one; true
    /// when at least one event was passed.
    bool dispatchDueEvents(int32_t& slice);
    virtual void onLatencyChanged();
    virtual void onHostEvent(const SWrapperEvent& event);
    virtual void onParamEvent(const SWrapperEvent& event);
    /// Main thread, whenever the host asks for the latency.
    void acknowledgeLatency();
    uint32_t getLatencySamples() const noexcept;
    /// The tail in samples at the current rate, halves away from zero; 0 without a tail.
    int32_t getTailSamples() const noexcept;

    // State and host settings.
    CError* saveState(COutputStream& stream);
    CError* loadState(CInputStream& stream);
    void setOffline(bool offline);
    void setHostTempo(double tempo);
    void setHostTrackName(const CString& name);
    void setHostRecording(bool recording);
    void updateOversampling(bool offline);

    // Editor window size.
    void computeWindowSize();
    void applyWindowSizeParam();
    bool getMinWindowSize(int32_t& width, int32_t& height);
    void setWindowSize(int32_t width, int32_t height);
    int32_t getWindowWidth() const noexcept { return m_windowWidth; }
    int32_t getWindowHeight() const noexcept { return m_windowHeight; }
    double getUiScale() const noexcept { return m_uiScale; }

    // Main thread.
    /// True on the thread that ran init (before init: the thread that constructed the instance).
    bool isMainThread() const noexcept { return std::this_thread::get_id() == m_mainThread; }
    /// Main thread: delivers the latency notice, the posted notices and the audio thread's parameter
    /// changes in the order they were made, then writes the deferred log. Inside itself it does
    /// nothing: the outer call goes on in order.
    void drainMainThread();
    /// Any thread, never blocks, never allocates; false when the queue is full.
    bool postNotice(const SWrapperNotice& notice) noexcept;

    // Accessors for the binding.
    bool isInitialized() const noexcept { return m_initialized; }
    bool isStarted() const noexcept { return m_isStarted; }
    CObject* getRoot() const noexcept { return m_root; }
    CObject* getProject() const noexcept { return m_project; }
    CAudioEnv* getEnv() const noexcept { return m_env; }
    CAudioParamCollector* getCollector() const noexcept { return m_collector; }
    CAudioVizCollector* getVizCollector() const noexcept { return m_vizCollector; }
    CAudioInterfaceBase* getInterfaceBase() const noexcept { return m_interfaceBase; }
    CAudioExtParamList* getExtParamList() const noexcept { return m_extParams; }
    int32_t getExtParamCount() const noexcept;
    CAudioParamRegistry* getRegistry() const noexcept { return m_registry; }
    CAudioCCTable* getCCTable() const noexcept { return m_ccTable; }
    CAudioProcessBase* getMainProcess() const noexcept { return m_mainProcess; }
    CModOutput* getOutputProcess() const noexcept { return m_outputModule; }
    const CString& getPluginName() const noexcept { return m_pluginName; }
    const CString& getVendorName() const noexcept { return m_vendorName; }
    uint32_t getPluginCode() const noexcept { return m_pluginCode; }
    int32_t getVersionMajor() const noexcept { return m_versionMajor; }
    int32_t getVersionMinor() const noexcept { return m_versionMinor; }
    int32_t getVersionMicro() const noexcept { return m_versionMicro; }
    bool hasTail() const noexcept { return m_hasTail; }
    double getTailSeconds() const noexcept { return m_tailSeconds; }
    bool useSidechain() const noexcept { return m_useSidechain; }
    bool isSymmetricIO() const noexcept { return m_symmetricIO; }
    bool isVizAlwaysActive() const noexcept { return m_vizAlwaysActive; }
    bool useHostBpm() const noexcept { return m_useHostBpm; }
    bool useHostRecording() const noexcept { return m_useHostRecording; }
    bool useRouting() const noexcept { return m_useRouting; }
    bool useMidSide() const noexcept { return m_useMidSide; }
    bool useDenorm() const noexcept { return m_useDenorm; }
    bool useWindowResizing() const noexcept { return m_useWindowResizing; }
    bool isChannelConfigKnown() const noexcept { return m_channelConfigKnown; }
    bool isOffline() const noexcept { return m_offline; }
    const SDenormNoise& getNoiseState() const noexcept { return m_noise; }
    const CStringList& getInputLabels() const noexcept { return *m_inputLabels; }
    const CStringList& getSidechainLabels() const noexcept { return *m_sidechainLabels; }

protected:
    /// Stops the instance's background threads and drops the host notifications not yet delivered.
    /// A subclass whose destructor must not see host calls any more calls it first there; the base
    /// calls it again (repeating it does nothing).
    void detachFromHost() noexcept;
    /// Moves the editor side's requests into the audio side at a slice boundary.
    void handOverRequests(bool firstSlice, int32_t length);
    void copyInputs(void* const* buffers, int32_t n, int32_t offset, bool interleaved, bool is64,
                    uint32_t firstChannel, uint32_t count);
    void copyOutputs(void* const* outputs, int32_t n, int32_t offset);

private:
    class CWinSizeParamListener;
    class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper>
    {
    public:
        ~CProgramChangeListener() override { setNotifier(nullptr, 0); }
        void onUpdate(const SUpdateRecord* update) override;
    };
    struct SNoticeCell;

    CError* runInit();
    /// Frees everything init built (the failure path and destruction).
    void releaseInstance();
    CError* acquirePluginCode();
    CError* parseVersion();
    CAudioParam* bindParam(const char* name);
    int32_t findExportedIndex(CAudioParam* param, uint32_t group, uint32_t element);
    void dispatchEvent(const SWrapperEvent& event);
    /// Host automation that found its parameter locked elsewhere; retried at the next slice.
    void retryParamEvents();
    void runMainGraph(bool silent);
    void computeWindowSizeFrom(double scale, int32_t& width, int32_t& height);
    void raiseLatencyNotice() noexcept;
    /// Main thread: raises "host-latency-change" and tells the binding when the audio thread noted a
    /// change.
    void takeLatencyNotice();

    CObject* m_root = nullptr;
    CObject* m_project = nullptr;
    CObject* m_plugin = nullptr;
    CAudioExtParamList* m_extParams = nullptr;
    CAudioParamRegistry* m_registry = nullptr;

    uint32_t m_pluginCode = 0;
    int32_t m_internalChannels = 0;
    int32_t m_groupCount = 0;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    int32_t m_versionMicro = 0;
    bool m_hasTail = false;
    double m_tailSeconds = 0.0;
    bool m_useSidechain = false;
    bool m_vizAlwaysActive = false;
    bool m_symmetricIO = false;

    SAudioLink* m_mainInputLink = nullptr;
    uint32_t m_inChannels = 0;
    uint32_t m_outChannels = 0;
    bool m_channelConfigChanged = false;
    void* const* m_sidechainBuffers = nullptr;
    uint32_t m_sidechainChannels = 0;

    std::recursive_mutex m_configMutex;
    std::unique_ptr<CStringList> m_inputLabels;
    std::unique_ptr<CStringList> m_sidechainLabels;
    bool m_labelsKnown = false;
    bool m_isStarted = false;
    bool m_initialized = false;

    CArray<SWrapperEvent> m_events;
    int32_t m_eventCount = 0;
    int32_t m_eventCapacity = 0;
    int32_t m_eventCursor = 0;
    int32_t m_position = 0;
    /// Per exported parameter: a value waiting for its parameter's lock (NaN: none).
    CArray<double> m_retryValues;
    bool m_retryPending = false;
    bool m_draining = false;
    /// The pending changes a slice applies (block thread); empty between slices.
    SParamPendingList m_applying;

    CAudioEnv* m_env = nullptr;
    CAudioInterfaceBase* m_interfaceBase = nullptr;
    CAudioBufferPool* m_pool = nullptr;
    std::unique_ptr<SAudioProcessContext> m_context;
    CAudioParamCollector* m_collector = nullptr;
    CAudioVizCollector* m_vizCollector = nullptr;
    SAudioBufferSlot* m_slot0 = nullptr;

    CString m_pluginName;
    CString m_vendorName;
    CString m_mainName;
    CAudioProcessBase* m_mainProcess = nullptr;
    CString m_outputName;
    CAudioProcessBase* m_outputProcess = nullptr;
    CModOutput* m_outputModule = nullptr;
    CAudioCCTable* m_ccTable = nullptr;
    CTreeMap<CAudioParam*, CTreeMap<uint32_t, int32_t>> m_exportedIndex;

    bool m_inputs64 = false;
    bool m_inputsInterleaved = false;
    bool m_outputs64 = false;
    bool m_outputsInterleaved = false;
    bool m_sidechain64 = false;
    bool m_sidechainInterleaved = false;

    bool m_latencyAcknowledged = false;
    int32_t m_rtOversamplingMode = 0;
    int32_t m_lastOversampling = 0;
    double m_lastTempo = -1.0;
    bool m_hostRecording = false;
    bool m_useHostBpm = false;
    bool m_useHostRecording = false;
    bool m_offline = false;

    CAudioParam* m_pHostOversampling = nullptr;
    CAudioParam* m_pHostOffline = nullptr;
    CAudioParam* m_pLatencyChange = nullptr;
    CAudioParam* m_pHostBpm = nullptr;
    CAudioParam* m_pHostRec = nullptr;
    CAudioParam* m_pTrackName = nullptr;
    CAudioParam* m_pBypass = nullptr;
    CAudioParam* m_pWindowSize = nullptr;

    double m_uiScale = 1.0;
    int32_t m_windowWidth = 0;
    int32_t m_windowHeight = 0;
    bool m_useWindowResizing = false;
    bool m_useRouting = false;
    bool m_channelConfigKnown = false;
    bool m_useMidSide = false;

    SDenormNoise m_noise;
    bool m_useDenorm = false;

    CAudioParam* m_pInNames = nullptr;
    CAudioParam* m_pGroupNames = nullptr;
    CAudioParam* m_pInRouting = nullptr;
    CAudioParam* m_pGrouping = nullptr;
    CAudioParam* m_pOutRouting = nullptr;
    CAudioParam* m_pMsPairs = nullptr;
    CAudioParam* m_pSidechain = nullptr;
    CAudioParam* m_pSidechainMute = nullptr;

    std::unique_ptr<CWinSizeParamListener> m_winSizeListener;
    CProgramChangeListener m_programListener;

    std::thread::id m_mainThread;
    /// Raised by the audio thread when the latency changed; taken by drainMainThread.
    std::atomic<bool> m_latencyNotice{false};
    static constexpr uint32_t kNoticeCapacity = 1024;
    std::unique_ptr<SNoticeCell[]> m_notices;
    /// The listen changes taken from the visualisation collector at a block start (room kept).
    CArray<SVizListenChange> m_vizChanges;
    std::atomic<uint64_t> m_noticeHead{0};
    std::atomic<uint64_t> m_noticeTail{0};
};

} // namespace qrv
