/*
 * Connects a host to the plug-in's parameters and its audio processes. init() builds the object
 * tree and the process pair, and completeInit() then attaches the listeners and runs one silent
 * sample each for start and stop before host calls are allowed. For a block, process() sorts the
 * queued events, cuts the block at their offsets, hands over pending changes, copies the host's
 * samples into pool buffers, runs the main process and writes what the output process delivers.
 * Work the audio thread must leave to others travels as notices or as a latency flag, both
 * collected by drainMainThread().
 */
#include "Audio/CAudioWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Audio/CAudioCCTable.h"
#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioInterfaceBase.h"
#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/CAudioParamUndo.h"
#include "Audio/CAudioParamUndoData.h"
#include "Audio/CAudioThreadMark.h"
#include "Audio/CAudioVizCollector.h"
#include "Audio/Processes/CAudioBufferPool.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/SParamPendingList.h"
#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CClockBase.h"
#include "Core/CCompressedData.h"
#include "Core/CDeferredLog.h"
#include "Core/CError.h"
#include "Core/CInputStream.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/COutputStream.h"
#include "Core/CWorkerThreadPool.h"
#include "Core/CWriteSeqBuffer.h"
#include "Core/MathHelpers.h"
#include "Platform/PlatFile.h"
#include "Platform/PlatFloatMode.h"

namespace qrv
{

namespace
{

const CString kUnit("CAudioWrapper");

/// The integer of element e of group 0 by the element-value rule (held value, else the default
/// element, else the fallback), rounded half away from zero. Call under the parameter's lock.
int64_t elementInt(CAudioParam* param, uint32_t element, double fallback)
{
    const CAudioParamStorage& v = param->getValues();
    double value = fallback;
    // Held values win and defaults fill in what the group does not hold: with 2 held elements and
    // 8 defaults, element 5 comes from the defaults. A default element starts at e times the
    // element size, and its first component is read.
    if (v.getElementCount(0) > int32_t(element))
        value = v.readValue(0, element);
    else if (v.getDefaultElementCount() > int32_t(element))
        value = v.getDefaultValues()[int64_t(element) * v.getElementSize()];
    return int64_t(std::llround(value));
}

/// Text of element e of group 0 (held, else default); empty when neither exists.
CString elementText(CAudioParam* param, uint32_t element)
{
    const CAudioParamStorage& v = param->getValues();
    if (v.getElementCount(0) > int32_t(element) || v.getDefaultElementCount() > int32_t(element))
        return param->getStringValue(0, element);
    return CString();
}

bool isDefinedAs(CAudioParam* param, uint32_t type)
{
    return param != nullptr && param->getInfo() != nullptr && param->getValues().isFormatSet() &&
           param->getValues().getDataType() == type;
}

/// A span over n values of the given type in group 0 from element 0, replacing what follows.
CAudioParamValueSpan groupZeroSpan(CAudioParam* param, int32_t n, const void* source, uint32_t dataType,
                                   const double* values)
{
    CAudioParamValueSpan span;
    span.group = 0;
    span.firstElement = 0;
    span.elementCount = n;
    span.truncate = 1;
    span.source = source;
    span.elementSize = 1;
    span.dataType = dataType;
    span.isSingleGroup = param->getValues().isSingleGroup();
    span.isSingleElement = param->getValues().isSingleElement();
    // The span points at the caller's array, which therefore has to live until setValue has
    // returned.
    span.values = values;
    return span;
}

/// Writes n numbers into group 0 from element 0 as one change.
void writeNumbers(CAudioParam* param, const double* values, int32_t n, const void* source, SParamLock* lock,
                  SParamChangeContext* context)
{
    const CAudioParamValueSpan span = groupZeroSpan(param, n, source, kParamDataFloat, values);
    param->setValue(span, lock, context);
}

/// Writes n texts into group 0 from element 0 as one change.
void writeTexts(CAudioParam* param, const CString* const* texts, int32_t n, const void* source,
                SParamLock* lock, SParamChangeContext* context)
{
    // Texts are written as numbers: each goes into this temporary pool and its id travels as a
    // double. The ids mean something only together with the pool, so span.data must name it, and
    // both live on this stack until setValue is done.
    CAudioParamData pool;
    CArray<double> ids;
    if (!ids.setCount(n)) return;
    for (int32_t i = 0; i < n; ++i)
        ids[i] = double(pool.addString(*texts[i]));
    CAudioParamValueSpan span = groupZeroSpan(param, n, source, kParamDataString, ids.data());
    span.data = &pool;
    param->setValue(span, lock, context);
}

// Writes one number under the parameter's lock, which it takes itself and may have to wait for.
// Null is ignored, and so is a parameter that is not numeric or whose elements have more than one
// component.
void setSingle(CAudioParam* param, double value, const void* source)
{
    if (param == nullptr) return;
    const double v[1] = {value};
    SParamChangeContext context;
    CAudioParamValueSpan span;
    span.elementCount = 1;
    span.source = source;
    span.values = v;
    SParamLock lock;
    qrvParamLock(lock, param, nullptr);
    const CAudioParamStorage& values = param->getValues();
    if (values.isFormatSet() && values.getDataType() == kParamDataFloat)
    {
        span.elementSize = values.getElementSize();
        span.isSingleGroup = values.isSingleGroup();
        span.isSingleElement = values.isSingleElement();
        if (span.elementSize == 1) param->setValue(span, &lock, &context);
    }
    qrvParamUnlock(lock);
}

// True for the three spellings of an automatic name: for number 3 these are "3", "G3" and "G-3".
bool isAutoGroupName(const CString& name, uint32_t number)
{
    const CString digits = qrvStringFromInt(int32_t(number));
    return name == digits || name == qrvStringConcat(CString("G"), digits) ||
           name == qrvStringConcat(CString("G-"), digits);
}

} // namespace

int32_t qrvEventOffsetCompare(const SWrapperEvent& a, const SWrapperEvent& b) noexcept
{
    // Negative when a comes first, 0 for equal offsets. The sign is right while the two offsets
    // lie less than 2^31 apart.
    return int32_t(a.offset - b.offset);
}

double qrvAppDataGetUiScale()
{
    CAppData* store = qrvAppDataLocal();
    if (store == nullptr) return 1.0;
    bool ok = false;
    // A setting of "9" yields 4.0 and "0.1" yields 0.25, while "0" or a text that is not a number
    // falls back to 1.0.
    const double v = qrvStringToDouble(qrvAppDataGetString(store, CString("ui-scale"), CString("1.0")), &ok);
    // The window renderer's range of visual scales: a damaged setting never sizes the editor beyond it.
    return ok && std::isfinite(v) && v > 0.0 ? std::clamp(v, 0.25, 4.0) : 1.0;
}

// --- Notice queue: a bounded multi-producer, single-consumer ring (sequence per cell). ---

struct CAudioWrapper::SNoticeCell
{
    // Says whose turn the cell is. For position pos, the value pos means free for the producer,
    // pos + 1 means filled for the consumer, and pos + kNoticeCapacity means free for the producer
    // of the next lap.
    std::atomic<uint64_t> sequence{0};
    SWrapperNotice notice;
};

bool CAudioWrapper::postNotice(const SWrapperNotice& notice) noexcept
{
    // Callable from several threads at once, and it neither waits for the consumer nor allocates.
    // False means that the ring is full and the notice was not queued.
    uint64_t pos = m_noticeTail.load(std::memory_order_relaxed);
    for (;;)
    {
        SNoticeCell& cell = m_notices[pos % kNoticeCapacity];
        const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        // Signed, so that it tells three cases apart: 0 is a free cell, negative a cell still
        // holding the notice of one lap ago (ring full), positive a position another producer has
        // taken meanwhile, for which the tail is read again.
        const int64_t diff = int64_t(seq) - int64_t(pos);
        if (diff == 0)
        {
            // Winning this exchange gives the cell to this thread alone. On failure pos already
            // holds the current tail, so the loop just tries again.
            if (m_noticeTail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
            {
                cell.notice = notice;
                // Set after the notice has been copied in, which would otherwise overwrite it, and
                // before the release store, which makes the cell visible. The drain uses the
                // number to deliver earlier parameter changes first.
                if (m_collector != nullptr) cell.notice.sequence = m_collector->takeAudioSequence();
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
            return false;
        else
            pos = m_noticeTail.load(std::memory_order_relaxed);
    }
}

// The ring's single consumer: the head is moved without an exchange and m_draining is not guarded,
// so calls must come from one thread. The latency flag is handled first, then the notices in
// posting order, then the remaining parameter changes and the deferred log.
void CAudioWrapper::drainMainThread()
{
    // A host call made from here (a listener's, a notice's) drains again: the outer call keeps the order.
    if (m_draining) return;
    m_draining = true;
    takeLatencyNotice();
    for (;;)
    {
        const uint64_t pos = m_noticeHead.load(std::memory_order_relaxed);
        SNoticeCell& cell = m_notices[pos % kNoticeCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != pos + 1) break;
        // Copied out, and the cell given back, before the handler runs, so the handler may cause
        // new notices even when the ring was full.
        const SWrapperNotice notice = cell.notice;
        cell.sequence.store(pos + kNoticeCapacity, std::memory_order_release);
        m_noticeHead.store(pos + 1, std::memory_order_relaxed);
        // The parameter changes the audio thread made before it posted this notice come first.
        if (m_collector != nullptr) m_collector->deliverAudioChanges(notice.sequence);
        onNotice(notice);
    }
    // Changes made after the last notice have no notice to bring them along, so they are delivered
    // here.
    if (m_collector != nullptr) m_collector->deliverAudioChanges();
    qrvDeferredLog().drain();
    m_draining = false;
}

// --- Listeners ---

class CAudioWrapper::CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper>
{
public:
    using COwnedUpdateListener<CAudioWrapper>::COwnedUpdateListener;
    // Unhooks in this destructor body because, once it has ended, a call of onUpdate would no
    // longer reach this class.
    ~CWinSizeParamListener() override { setNotifier(nullptr, 0); }
    void onUpdate(const SUpdateRecord*) override
    {
        if (m_owner != nullptr) m_owner->applyWindowSizeParam();
    }
};

void CAudioWrapper::CProgramChangeListener::onUpdate(const SUpdateRecord* update)
{
    CAudioWrapper* wrapper = owner();
    if (wrapper == nullptr || update == nullptr || !wrapper->m_isStarted) return;
    // The registry's record carries the originator as its sender.
    if (update->sender == wrapper) return;
    wrapper->onProgramChanged(update);
}

// --- Construction ---

CAudioWrapper::CAudioWrapper()
    : m_inputLabels(std::make_unique<CStringList>()), m_sidechainLabels(std::make_unique<CStringList>()),
      m_mainThread(std::this_thread::get_id()), m_notices(std::make_unique<SNoticeCell[]>(kNoticeCapacity))
{
    // Cell i starts with sequence i, which marks it free for position i, so the whole first lap
    // can be written at once.
    for (uint32_t i = 0; i < kNoticeCapacity; ++i)
        m_notices[i].sequence.store(i, std::memory_order_relaxed);
    m_programListener.setOwner(this);
    qrvNoiseSeed(m_noise);
}

CAudioWrapper::~CAudioWrapper()
{
    // Notifications are shut down before anything they might report on is taken apart.
    detachFromHost();
    releaseInstance();
    CWorkerThreadPool::freeIdleThreads();
}

void CAudioWrapper::detachFromHost() noexcept
{
    if (m_collector != nullptr) m_collector->shutDownNotifications();
}

void CAudioWrapper::releaseInstance()
{
    // Also cleans up after a runInit that stopped half-way, hence the null tests. Both flags fall
    // first, so host calls and program changes are turned away while the rest goes. Listeners and
    // back pointers to this object are then undone while the objects holding them still exist.
    m_isStarted = false;
    m_initialized = false;
    m_programListener.setNotifier(nullptr, 0);
    m_winSizeListener.reset();
    // Another provider may have been set meanwhile, so the link is cleared just when it still
    // names this object.
    if (m_interfaceBase != nullptr && m_interfaceBase->getDataProvider() == this)
        m_interfaceBase->setDataProvider(nullptr);
    if (m_registry != nullptr && m_registry->getRoutingInfo() == this) m_registry->setRoutingInfo(nullptr);
    if (m_extParams != nullptr)
        for (int32_t i = 0; i < m_extParams->count(); ++i)
            if (CAudioExtParam* ext = m_extParams->get(i)) ext->setHostBridge(nullptr);
    m_applying.clear();
    // The processes go before the tree whose environment and collectors they were given. The input
    // link was made on the main process, so its pointer is dropped along with it.
    delete m_mainProcess;
    m_mainProcess = nullptr;
    m_mainInputLink = nullptr;
    delete m_outputProcess;
    m_outputProcess = nullptr;
    m_outputModule = nullptr;
    if (m_root != nullptr) m_root->destroy();
    // The pointers cleared from here on were looked up in the tree and are invalid once the root
    // has been destroyed.
    m_root = nullptr;
    m_project = m_plugin = nullptr;
    m_extParams = nullptr;
    m_registry = nullptr;
    m_env = nullptr;
    m_collector = nullptr;
    m_vizCollector = nullptr;
    m_interfaceBase = nullptr;
    m_ccTable = nullptr;
    m_exportedIndex.clear();
    if (m_pool != nullptr)
    {
        // Comes after the processes are deleted, since their channels may still hold sample
        // buffers of this pool.
        qrvAudioBufferPoolClear(m_pool);
        delete m_pool;
        m_pool = nullptr;
    }
    m_slot0 = nullptr;
    m_context.reset();
    m_events.clear();
    m_eventCount = m_eventCapacity = 0;
    m_retryValues.clear();
    m_retryPending = false;
    m_vizChanges.clear();
    m_pHostOversampling = m_pHostOffline = m_pLatencyChange = m_pHostBpm = m_pHostRec = m_pTrackName =
        nullptr;
    m_pBypass = m_pWindowSize = nullptr;
    m_pInNames = m_pGroupNames = m_pInRouting = m_pGrouping = m_pOutRouting = m_pMsPairs = nullptr;
    m_pSidechain = m_pSidechainMute = nullptr;
}

// --- Start-up ---

CError* CAudioWrapper::init()
{
    // The calling thread is recorded as the main thread even when the instance is already
    // initialised. A failed start is rolled back completely, so init() can be called again.
    m_mainThread = std::this_thread::get_id();
    if (m_initialized) return nullptr;
    if (CError* e = runInit())
    {
        releaseInstance();
        return QRV_PASS_ERROR(e, qrvStringConcatC(kUnit, "::init"));
    }
    m_initialized = true;
    return nullptr;
}

CAudioParam* CAudioWrapper::bindParam(const char* name)
{
    return m_collector->getParam(CString(name));
}

CError* CAudioWrapper::runInit()
{
    // Does the start-up in order of dependence: object tree, attributes, the objects found in the
    // tree, pool and context, processes, parameters, host indices and event storage. An error
    // returns at once and leaves the clean-up to init().
    const uint64_t start = plat::monotonicRawNanoseconds();
    const CString context = qrvStringConcatC(kUnit, "::init");
    if (qrvApplication == nullptr)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_NoApp No application object created."));
    if (CError* e = qrvApplication->initRootObject(&m_root, CString())) return e;
    CObject* audio = nullptr;
    if (CError* e = m_root->findObjectChecked<CObject>(&audio, CString("shared::audio"))) return e;
    CObject* plugin = nullptr;
    // The class or template tag of the plug-in branch comes from the shared audio object. The
    // "plugin." paths below resolve only after this child exists.
    if (CError* e = m_root->createChild<CObject>(&plugin, audio->getAttrString("plugin-tag"),
                                                 CString("plugin"), true))
        return e;
    if (CError* e = m_root->findObjectChecked<CObject>(&m_plugin, CString("plugin"))) return e;
    if (CError* e = m_root->findObjectChecked<CObject>(&m_project, CString("shared::project"))) return e;

    m_pluginName = m_project->getAttrString("app-name");
    m_vendorName = m_project->getAttrString("app-vendor");
    if (m_pluginName.isEmpty())
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty."));
    if (m_vendorName.isEmpty())
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty."));
    m_internalChannels = m_project->getAttrInt("plugin-intchannel-count");
    // The count becomes the loop bound and the element count of the routing parameters in
    // updateChannelConfig.
    if (m_internalChannels < 1 || m_internalChannels > 16)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_InvalidIntChannelCount Invalid "
                                 "'plugin-intchannel-count' attribute value."));
    m_groupCount = m_project->getAttrInt("plugin-group-count");
    if (m_groupCount < 1 || m_groupCount > 8)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' "
                                 "attribute value."));
    if (CError* e = acquirePluginCode()) return e;
    if (CError* e = parseVersion()) return e;

    const CString tail = m_project->getAttrString("plugin-tail");
    // Three outcomes: no attribute means no tail, a finite number is taken as seconds, and a text
    // that is not a finite number counts as 0.4 s.
    m_hasTail = !tail.isEmpty();
    if (m_hasTail)
    {
        bool ok = false;
        const double seconds = qrvStringToDouble(tail, &ok);
        m_tailSeconds = ok && std::isfinite(seconds) ? seconds : 0.4;
    }
    else
        m_tailSeconds = 0.0;

    if (CError* e = m_root->findObjectChecked<CAudioEnv>(&m_env, CString("plugin.audio-env"))) return e;
    if (CError* e =
            m_root->findObjectChecked<CAudioParamCollector>(&m_collector, CString("plugin.param-collector")))
        return e;
    if (CError* e =
            m_root->findObjectChecked<CAudioVizCollector>(&m_vizCollector, CString("plugin.viz-collector")))
        return e;
    if (CError* e = m_root->findObjectChecked<CAudioInterfaceBase>(&m_interfaceBase,
                                                                   CString("plugin.interface-base")))
        return e;
    if (CError* e =
            m_root->findObjectChecked<CAudioExtParamList>(&m_extParams, CString("plugin.ext-param-list")))
        return e;
    if (CError* e = m_root->findObjectChecked<CAudioCCTable>(&m_ccTable, CString("plugin.cctable"))) return e;
    if (CError* e =
            m_root->findObjectChecked<CAudioParamRegistry>(&m_registry, CString("plugin.param-registry")))
        return e;

    if (m_pool != nullptr)
    {
        qrvAudioBufferPoolClear(m_pool);
        delete m_pool;
    }
    m_pool = new CAudioBufferPool();
    qrvAudioBufferPoolInit(m_pool);
    m_slot0 = qrvAudioBufferPoolGetSlot(m_pool, 0);
    if (m_slot0 == nullptr)
        return QRV_ERROR(nullptr, context, CString("@qrvstr_CAudioWrapper_init_OutOfMemory Out of memory."));
    // Both processes are created with a bare pointer to this context, so it has to outlive them;
    // releaseInstance resets it after deleting them.
    m_context = std::make_unique<SAudioProcessContext>();
    m_context->env = m_env;
    m_context->pool = m_pool;
    m_context->collector = m_collector;
    m_context->vizCollector = m_vizCollector;

    m_pHostOversampling = bindParam("plugin.modMain.host-oversampling-mode");
    m_pHostOffline = bindParam("plugin.modMain.host-offline");
    m_pLatencyChange = bindParam("plugin.modMain.host-latency-change");
    m_pTrackName = bindParam("plugin.modMain.host-track-name");
    m_pBypass = bindParam("plugin.modMain.bypass-enable");

    m_rtOversamplingMode = m_project->getAttrInt("auto-oversampling-rtmode");
    m_vizAlwaysActive = m_project->getAttrBool("is-viz-always-active");
    m_symmetricIO = m_project->getAttrBool("is-symmetric-io");
    m_useHostBpm = m_project->getAttrBool("use-host-bpm");
    if (m_useHostBpm)
    {
        // Differs from a real tempo, so the first one the host reports gets past the equality test
        // in setHostTempo.
        m_lastTempo = -1.0;
        m_pHostBpm = bindParam("plugin.modMain.host-bpm");
    }
    m_useHostRecording = m_project->getAttrBool("use-host-recording");
    if (m_useHostRecording)
    {
        m_hostRecording = false;
        m_pHostRec = bindParam("plugin.modMain.host-rec");
    }

    CAudioProcessDefBase* mainDef = nullptr;
    if (CError* e =
            m_root->findObjectChecked<CAudioProcessDefBase>(&mainDef, CString("shared::audio.modMain")))
        return e;
    m_mainName = CString("plugin.modMain");
    if (CError* e =
            mainDef->createProcess(&m_mainProcess, &m_mainName, m_context.get(), 0, 0, m_slot0, false, false))
        return e;
    CAudioProcessDefBase* outputDef = nullptr;
    if (CError* e =
            m_root->findObjectChecked<CAudioProcessDefBase>(&outputDef, CString("shared::audio.modOutput")))
        return e;
    m_outputName = CString("plugin.modOutput");
    if (CError* e = outputDef->createProcess(&m_outputProcess, &m_outputName, m_context.get(), 0, 0, m_slot0,
                                             false, false))
        return e;
    // The concrete type is needed because host channel count, sample width and interleaving are
    // kept in its fields, where copyOutputs reads them.
    m_outputModule = dynamic_cast<CModOutput*>(m_outputProcess);
    if (m_outputModule == nullptr)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                                 "'shared::audio.modOutput' is not of required 'CModOutput' type."));

    m_pWindowSize = bindParam("plugin.modMain.main-window-size");
    // Reads the UI scale and sets the first window size. The steps for resizable windows below
    // depend on that stored scale.
    computeWindowSize();
    m_useWindowResizing = m_project->getAttrBool("use-window-resizing");
    if (m_useWindowResizing)
    {
        applyWindowSizeParam();
        m_winSizeListener = std::make_unique<CWinSizeParamListener>(this);
        // The parameter's address is the key of the subscription, so the listener hears of this
        // one parameter and not of the collector's others.
        m_winSizeListener->setNotifier(m_collector, uint64_t(reinterpret_cast<uintptr_t>(m_pWindowSize)));
    }
    m_useSidechain = m_project->getAttrBool("use-sidechain");
    if (m_useSidechain)
    {
        m_pSidechain = bindParam("plugin.modMain.io-params.sidechain");
        m_pSidechainMute = bindParam("plugin.modMain.io-params.sidechain-mute");
    }
    m_useRouting = m_project->getAttrBool("use-routing");
    m_useMidSide = false;
    if (m_useRouting)
    {
        m_useMidSide = m_project->getAttrBool("use-mid-side");
        m_pInNames = bindParam("plugin.modMain.io-params.in-channel-names");
        m_pGroupNames = bindParam("plugin.modMain.io-params.group-names");
        m_pInRouting = bindParam("plugin.modMain.io-params.in-routing");
        m_pGrouping = bindParam("plugin.modMain.io-params.grouping");
        m_pOutRouting = bindParam("plugin.modMain.io-params.out-routing");
        if (m_useMidSide) m_pMsPairs = bindParam("plugin.modMain.io-params.ms-pairs");
    }
    m_useDenorm = m_project->getAttrBool("use-denorm");
    m_registry->setRoutingInfo(this);

    // The wrapper plays the part of a preceding process here: copyInputs puts the host's channels
    // into this link, and the main process reads them from it.
    m_mainInputLink = CAudioProcessBase::addInputLink(m_mainProcess, 0, 0);
    if (m_mainInputLink == nullptr || !m_mainProcess->connectOutput(m_outputProcess, 0, 0))
        return QRV_ERROR(nullptr, context, CString("@qrvstr_CAudioWrapper_init_OutOfMemory Out of memory."));

    for (int32_t i = 0; i < m_extParams->count(); ++i)
    {
        CAudioExtParam* ext = m_extParams->get(i);
        if (ext == nullptr) continue;
        ext->setHostBridge(this);
        // The position in the list is the number the host uses, and onParamEvent looks it up again
        // as the event id.
        ext->setHostIndex(uint32_t(i));
        if (ext->getParam() == nullptr) continue;
        auto* node = m_exportedIndex.findOrInsert(ext->getParam());
        if (node == nullptr) continue;
        // Element and group share one key, the group in the low 8 bits: element 3 of group 2 gives
        // 770. Groups therefore have to stay below 256, and findExportedIndex must build the key
        // the same way.
        const uint32_t key = (uint32_t(ext->getElementIndex()) << 8) | uint32_t(ext->getGroup());
        if (auto* inner = node->value.findOrInsert(key)) inner->value = i;
    }
    if (!reserveEvents())
        return QRV_ERROR(nullptr, context, CString("@qrvstr_CAudioWrapper_init_OutOfMemory Out of memory."));
    // Room for the listen changes the editor side may hand over at once.
    if (!m_vizChanges.setCount(64))
        return QRV_ERROR(nullptr, context, CString("@qrvstr_CAudioWrapper_init_OutOfMemory Out of memory."));

    m_vizChanges.clear();
    {
        // One input, one output and no side-chain hold until the host states its layout. The
        // raised flag makes the first silent sample pass the layout on to the input link.
        CAudioEnvLock hold(m_env);
        m_inChannels = 1;
        m_outChannels = 1;
        m_sidechainChannels = 0;
        m_channelConfigChanged = true;
    }
    // Runs last because it writes a parameter bound above. It also sets the value for real-time
    // use before the first block.
    updateOversampling(false);
    qrvLogf("CAudioWrapper init time: %.4f s @ %.4f s", qrvSecondsSince(start),
            qrvSecondsSince(qrvClockBase));
    return nullptr;
}

CError* CAudioWrapper::acquirePluginCode()
{
    // Builds a 32-bit number from exactly four characters; another length is an error.
    const CString& text = m_project->getAttrString("plugin-code");
    if (text.length() != 4)
        return QRV_ERROR(
            nullptr, qrvStringConcatC(kUnit, "::acquirePluginCode"),
            CString("@qrvstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in "
                    "string '%1'."),
            text);
    // The first character ends up in the highest byte: "AbCd" becomes 0x41624364. The mask keeps
    // the low 8 bits of each character.
    uint32_t code = 0;
    for (int32_t i = 0; i < 4; ++i)
        code = (code << 8) + (text.charAt(i) & 0xFF);
    m_pluginCode = code;
    return nullptr;
}

CError* CAudioWrapper::parseVersion()
{
    const CString& text = m_project->getAttrString("app-version");
    CStringList parts;
    qrvStringSplit(text, parts, '.', true, true);
    auto fail = [&]
    {
        return QRV_ERROR(
            nullptr, qrvStringConcatC(kUnit, "::parseVersion"),
            CString("@qrvstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification "
                    "in string '%1'."),
            text);
    };
    if (parts.count() < 2 || parts.count() > 3) return fail();
    // A missing third part stays 0, so "2.5" is read as 2, 5, 0.
    int32_t numbers[3] = {0, 0, 0};
    for (int32_t i = 0; i < parts.count(); ++i)
    {
        bool ok = false;
        const int32_t n = qrvStringToInt(*parts[i], -1, &ok);
        // A part that is not a number is turned into -1, so the next line refuses it together with
        // negative ones.
        numbers[i] = ok ? n : -1;
        if (numbers[i] < 0) return fail();
    }
    m_versionMajor = numbers[0];
    m_versionMinor = numbers[1];
    m_versionMicro = numbers[2];
    return nullptr;
}

// Does nothing unless init() succeeded. The started flag is set last: the trial start and stop may
// change parameters or latency, and the calls to the host test this flag and stay silent until
// then.
void CAudioWrapper::completeInit()
{
    if (!m_initialized) return;
    m_interfaceBase->setDataProvider(this);
    m_programListener.setNotifier(m_registry, 0);
    m_collector->bindRegistries();
    startProcessing();
    stopProcessing();
    m_isStarted = true;
}

// Goes on only when switchProcessing reports success. The single silent sample at the end lets the
// processes take in the channel layout and pending changes before the first real block.
void CAudioWrapper::startProcessing()
{
    if (m_env == nullptr) return;
    plat::CDenormalGuard guard;
    if (!m_env->switchProcessing(true)) return;
    m_interfaceBase->startViz(~0u);
    if (!m_vizAlwaysActive) m_interfaceBase->clearClient();
    processSilentSample();
}

// The silent sample runs after the switch and before the resets, so changes still waiting are
// applied and the processes are then left in their reset state.
void CAudioWrapper::stopProcessing()
{
    if (m_env == nullptr) return;
    plat::CDenormalGuard guard;
    if (!m_env->switchProcessing(false)) return;
    processSilentSample();
    m_mainProcess->reset();
    m_outputProcess->reset();
    if (!m_vizAlwaysActive) m_interfaceBase->stopViz(~0u);
    m_vizCollector->clearData();
    if (m_vizAlwaysActive) m_interfaceBase->clearClient();
}

bool CAudioWrapper::requestWindowResize()
{
    return false;
}

void CAudioWrapper::onHostLatencyChanged() {}

void CAudioWrapper::onNotice(const SWrapperNotice&) {}

// --- Data provider ---

uint32_t CAudioWrapper::getInternalChannelCount()
{
    return uint32_t(m_internalChannels);
}

uint32_t CAudioWrapper::getGroupCount()
{
    return uint32_t(m_groupCount);
}

// The layout is written under the environment's lock and so is read under it. Before init() there
// is no environment and no lock to take. The other two counts work the same way.
uint32_t CAudioWrapper::getInChannelCount()
{
    if (m_env == nullptr) return m_inChannels;
    CAudioEnvLock hold(m_env);
    return m_inChannels;
}

uint32_t CAudioWrapper::getOutChannelCount()
{
    if (m_env == nullptr) return m_outChannels;
    CAudioEnvLock hold(m_env);
    return m_outChannels;
}

uint32_t CAudioWrapper::getSidechainChannelCount()
{
    if (m_env == nullptr) return m_sidechainChannels;
    CAudioEnvLock hold(m_env);
    return m_sidechainChannels;
}

double CAudioWrapper::getSampleRate()
{
    if (m_env == nullptr) return 0.0;
    CAudioEnvLock hold(m_env);
    return m_env->sampleRate;
}

// Returns -1 for a parameter, group or element the host does not know. The all-groups value does
// not fit the key and has to be replaced by 0 beforehand, as the two edit methods do.
int32_t CAudioWrapper::findExportedIndex(CAudioParam* param, uint32_t group, uint32_t element)
{
    auto* node = m_exportedIndex.find(param);
    if (node == nullptr) return -1;
    auto* inner = node->value.find((element << 8) | group);
    return inner != nullptr ? inner->value : -1;
}

void CAudioWrapper::beginParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    // A gesture on all groups is the group-0 exported parameter's.
    if (group == kParamAllGroups) group = 0;
    const int32_t index = findExportedIndex(param, group, element);
    if (index >= 0 && m_isStarted) beginHostEdit(uint32_t(index));
}

void CAudioWrapper::endParamEdit(CAudioParam* param, uint32_t group, uint32_t element)
{
    if (group == kParamAllGroups) group = 0;
    const int32_t index = findExportedIndex(param, group, element);
    if (index >= 0 && m_isStarted) endHostEdit(uint32_t(index));
}

// Copies the host's labels, inputs first and side-chain after them, into the channel-name
// parameter as one step that can be undone.
void CAudioWrapper::importChannelLabels()
{
    if (m_collector == nullptr) return;
    CAudioParam* names = m_collector->getParam(CString("plugin.modMain.io-params.in-channel-names"));
    // The configuration mutex before the parameter's lock, as updateChannelConfig takes them.
    std::lock_guard<std::recursive_mutex> config(m_configMutex);
    SParamLock lock;
    qrvParamLock(lock, names, nullptr);
    if (!isDefinedAs(names, kParamDataString))
    {
        qrvParamUnlock(lock);
        return;
    }
    const int32_t inputs = m_inputLabels->count();
    const int32_t total = inputs + m_sidechainLabels->count();
    // Stays true when each label already stands in its place, and then no empty step enters the
    // history. Names held beyond the last label are not compared.
    bool same = true;
    CArray<const CString*> labels;
    for (int32_t i = 0; i < total; ++i)
    {
        const CString* label = i < inputs ? (*m_inputLabels)[i] : (*m_sidechainLabels)[i - inputs];
        labels.add(label);
        if (names->getValues().getElementCount(0) <= i || names->getStringValue(0, uint32_t(i)) != *label)
            same = false;
    }
    if (total == 0 || same)
    {
        qrvParamUnlock(lock);
        return;
    }
    // The history frees its entries with qrvDelete.
    auto* undo = qrvNew<CAudioParamUndoData>(CString("Channel label import"));
    if (undo == nullptr)
    {
        qrvParamUnlock(lock);
        return;
    }
    SParamChangeContext context;
    context.undoData = undo;
    writeTexts(names, labels.data(), total, this, &lock, &context);
    qrvParamUnlock(lock);
    // Pushed after the lock is given back. The history takes the data over; when there is none, it
    // is freed here.
    if (CAudioParamUndo* history = m_interfaceBase != nullptr ? m_interfaceBase : m_registry->getUndo())
        history->push(undo);
    else
        qrvDelete(undo);
}

// --- Channel configuration ---

void CAudioWrapper::updateRouting(CAudioParamUndoData* undo, SParamPendingList* batch)
{
    // Taken before any parameter lock, and it also keeps the two label lists still while
    // updateChannelConfig borrows pointers to their texts.
    std::lock_guard<std::recursive_mutex> config(m_configMutex);
    updateChannelConfig(false, undo, batch);
}

void CAudioWrapper::updateRoutingInfo(CAudioParamUndoData* undo, SParamPendingList* batch)
{
    updateRouting(undo, batch);
}

void CAudioWrapper::setInputLabels(const CStringList& labels)
{
    std::lock_guard<std::recursive_mutex> config(m_configMutex);
    m_inputLabels->clear();
    for (const CString* l : labels)
        qrvStringListAdd(*m_inputLabels, *l);
}

void CAudioWrapper::setSidechainLabels(const CStringList& labels)
{
    std::lock_guard<std::recursive_mutex> config(m_configMutex);
    m_sidechainLabels->clear();
    for (const CString* l : labels)
        qrvStringListAdd(*m_sidechainLabels, *l);
}

// Replaces the routing with the automatic one for the current layout, but only if the present
// values still look automatic; the first deviation counts as the user's own routing and ends the
// call without a write. Until a forced call has marked the layout as known, other calls do
// nothing. The caller holds the configuration mutex.
void CAudioWrapper::updateChannelConfig(bool force, CAudioParamUndoData* undo, SParamPendingList* batch)
{
    if (force)
        m_channelConfigKnown = true;
    else if (!m_channelConfigKnown)
        return;
    if (!m_useRouting || m_collector == nullptr) return;

    // Locks in the fixed order; released in reverse at every end.
    struct SHeld
    {
        // At most 5 + 1 + 2 locks are taken. The indices are fixed: 0 channel names, 1 group
        // names, 2 input routing, 3 grouping, 4 output routing, then the mid-side pairs if used,
        // then side-chain and mute. The writes below pick their lock by these numbers.
        SParamLock locks[8];
        int count = 0;
        ~SHeld()
        {
            while (count > 0)
                qrvParamUnlock(locks[--count]);
        }
        bool take(CAudioParam* p, uint32_t type)
        {
            if (p == nullptr) return false;
            // The lock is counted before the type is tested, so the destructor also releases the
            // lock of a parameter that is refused.
            qrvParamLock(locks[count++], p, nullptr);
            return isDefinedAs(p, type);
        }
    } held;
    if (!held.take(m_pInNames, kParamDataString) || !held.take(m_pGroupNames, kParamDataString) ||
        !held.take(m_pInRouting, kParamDataFloat) || !held.take(m_pGrouping, kParamDataFloat) ||
        !held.take(m_pOutRouting, kParamDataFloat))
        return;
    if (m_useMidSide && !held.take(m_pMsPairs, kParamDataFloat)) return;
    if (m_useSidechain &&
        (!held.take(m_pSidechain, kParamDataFloat) || !held.take(m_pSidechainMute, kParamDataFloat)))
        return;

    const int32_t n = m_internalChannels;
    // Recognise the automatic routing.
    if (m_useMidSide)
        for (int32_t i = 0; i < n; ++i)
            if (elementInt(m_pMsPairs, uint32_t(i), -1) != 0) return;
    // The first group may bear a number or one of the layout names; the "MONO", "STEREO" and
    // "MULTI" written further down are among them, so an automatic routing is recognised again
    // next time.
    static const char* const kFirstGroup[] = {"1", "G1", "G-1", "MONO", "STEREO", "ALL CH", "MULTI"};
    const CString group1 = elementText(m_pGroupNames, 0);
    if (std::none_of(std::begin(kFirstGroup), std::end(kFirstGroup),
                     [&](const char* name) { return group1 == CString(name); }))
        return;
    for (uint32_t g = 2; g <= 8; ++g)
        if (!isAutoGroupName(elementText(m_pGroupNames, g - 1), g)) return;
    // The muted channels are taken for the side-chain.
    int32_t sideCount = 0;
    int32_t first = -1;
    int32_t last = -1;
    if (m_useSidechain)
    {
        for (int32_t i = 0; i < n; ++i)
            if (elementInt(m_pSidechainMute, uint32_t(i), 0) != 0)
            {
                ++sideCount;
                if (first < 0) first = i;
                last = i;
            }
        if (sideCount > 0)
        {
            // They must form one unbroken run. Mutes 0, 0, 1, 1 give first 2, last 3 and count 2,
            // which fits; 0, 1, 0, 1 span 3 channels with a count of 2 and are left alone.
            if (last - first + 1 != sideCount || !m_labelsKnown) return;
        }
        else
            for (int32_t i = 0; i < n; ++i)
                if (elementInt(m_pSidechain, uint32_t(i), -1) != i) return;
    }
    // Input routing must read 1, 2, 3 and so on, followed by zeros to the end. For 1, 2, 0, 0
    // firstMissing becomes 2. For 1, 0, 2, 0 the expected value has dropped to 0 at the gap, so
    // the later 2 ends the call.
    int32_t expected = 1;
    int32_t firstMissing = n;
    for (int32_t i = 0; i < n; ++i)
    {
        const int64_t r = elementInt(m_pInRouting, uint32_t(i), 0);
        if (expected != 0 && r == expected)
            ++expected;
        else
        {
            if (r != 0) return;
            if (firstMissing == n) firstMissing = i;
            expected = 0;
        }
        const int64_t o = elementInt(m_pOutRouting, uint32_t(i), 0);
        const bool sideChannel = sideCount > 0 && i >= first && i <= last;
        // Outputs mirror the inputs, except that a side-chain channel may be switched off.
        if (o != r && !(o == 0 && sideChannel)) return;
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const int64_t g = elementInt(m_pGrouping, uint32_t(i), -1);
        // Routed channels belong to group 0 and the unused ones are paired off by index: with 6
        // channels and 2 routed, the groups read 0, 0, 1, 1, 2, 2.
        if (g != (i < firstMissing ? 0 : i / 2)) return;
    }
    if (m_useSidechain && sideCount > 0)
    {
        // The side-chain has to be the last part of the routed channels: with 4 routed and 2 muted
        // it starts at channel 2.
        if (first != firstMissing - sideCount) return;
        for (int32_t i = first; i <= last; ++i)
            if (elementInt(m_pSidechain, uint32_t(i), -1) != i) return;
        for (int32_t i = 0; i < first; ++i)
        {
            // A single side-chain channel serves each main channel. With several, main channel i
            // takes the i-th of them, and main channels beyond their number refer to themselves.
            // With first 2 and count 2, channels 0 and 1 expect 2 and 3.
            const int64_t want = sideCount == 1 ? first : (i < sideCount ? first + i : i);
            if (elementInt(m_pSidechain, uint32_t(i), -1) != want) return;
        }
    }

    // Write the automatic routing of the current layout.
    const int32_t inputs = m_inputLabels->count();
    const int32_t sideLabels = m_sidechainLabels->count();
    const int32_t total = inputs + sideLabels;
    // Without input labels there is no layout to write, and the parameters keep their values.
    if (inputs == 0) return;
    SParamChangeContext change;
    change.undoData = undo;
    change.batch = batch;
    CArray<const CString*> labels;
    for (int32_t i = 0; i < total; ++i)
        labels.add(i < inputs ? (*m_inputLabels)[i] : (*m_sidechainLabels)[i - inputs]);
    writeTexts(m_pInNames, labels.data(), total, this, &held.locks[0], &change);

    CStringList groupNames;
    // The name follows the number of main inputs; side-chain channels are not counted. The names
    // and values written from here on satisfy the tests above, which lets a later layout change
    // replace them again.
    qrvStringListAdd(groupNames, CString(inputs == 1 ? "MONO" : inputs == 2 ? "STEREO" : "MULTI"));
    for (int32_t g = 2; g <= 8; ++g)
        qrvStringListAdd(groupNames, qrvStringConcat(CString("G-"), qrvStringFromInt(g)));
    writeTexts(m_pGroupNames, groupNames.entries().data(), groupNames.count(), this, &held.locks[1], &change);

    CArray<double> values;
    values.setCount(n);
    for (int32_t i = 0; i < n; ++i)
        values[i] = i < total ? double(i + 1) : 0.0;
    writeNumbers(m_pInRouting, values.data(), n, this, &held.locks[2], &change);

    int32_t sideFirst = n;
    int32_t sideEnd = n;
    if (m_useSidechain)
    {
        // The mid-side pairs hold lock 5 when they are in use, which moves the two side-chain
        // locks up by one.
        const int lockBase = m_useMidSide ? 6 : 5;
        CArray<double> side;
        CArray<double> mute;
        side.setCount(n);
        mute.setCount(n);
        // With no known side-chain, or with main inputs that already fill the internal channels,
        // each channel refers to itself and nothing is muted.
        if (!m_labelsKnown || sideLabels == 0 || inputs >= n)
            for (int32_t i = 0; i < n; ++i)
            {
                side[i] = double(i);
                mute[i] = 0.0;
            }
        else
        {
            sideFirst = inputs;
            // Labels beyond the internal channel count have no channel to go to and are cut off.
            sideEnd = std::min(total, n);
            const int32_t s = sideEnd - sideFirst;
            for (int32_t i = 0; i < n; ++i)
            {
                // With 8 channels, 2 inputs and 2 side-chain labels, side becomes 2, 3, 2, 3, 0,
                // 0, 0, 0 and mute 0, 0, 1, 1, 0, 0, 0, 0. With a single side-chain label both
                // main channels get 2.
                if (i < sideFirst)
                    side[i] = s == 1 ? double(sideFirst) : (i < s ? double(sideFirst + i) : double(i));
                else if (i < sideEnd)
                    side[i] = double(i);
                else
                    side[i] = 0.0;
                mute[i] = i >= sideFirst && i < sideEnd ? 1.0 : 0.0;
            }
        }
        writeNumbers(m_pSidechain, side.data(), n, this, &held.locks[lockBase], &change);
        writeNumbers(m_pSidechainMute, mute.data(), n, this, &held.locks[lockBase + 1], &change);
    }
    // Same as the input routing, but with 0 for the side-chain, which is not sent to the host: in
    // the example above 1, 2, 0, 0, 0, 0, 0, 0.
    for (int32_t i = 0; i < n; ++i)
        values[i] = i < total && !(i >= sideFirst && i < sideEnd) ? double(i + 1) : 0.0;
    writeNumbers(m_pOutRouting, values.data(), n, this, &held.locks[4], &change);
    // In the same example the groups are 0, 0, 0, 0, 2, 2, 3, 3.
    for (int32_t i = 0; i < n; ++i)
        values[i] = i < total ? 0.0 : double(i / 2);
    writeNumbers(m_pGrouping, values.data(), n, this, &held.locks[3], &change);
}

void CAudioWrapper::setSampleRate(double rate)
{
    if (m_env == nullptr) return;
    if (!m_env->changeSampleRate(rate)) return;
    {
        CAudioEnvLock hold(m_env);
        // The input link's format carries the sample rate as well, so a new rate needs the same
        // update as a new layout.
        m_channelConfigChanged = true;
    }
    m_interfaceBase->updateSampleRate(~0u);
}

// Passes layout and sample rate on to the main process's input link, once for each change.
// processSilentSample calls this and process() does not, so a new layout has to reach the link
// before blocks with it arrive.
void CAudioWrapper::updateInputFormat()
{
    if (!m_channelConfigChanged || m_mainInputLink == nullptr) return;
    m_channelConfigChanged = false;
    m_interfaceBase->updateIOChannelCounts(~0u);
    SAudioChannel channels[kAudioMaxChannels];
    const uint32_t n = std::min<uint32_t>(m_inChannels, kAudioMaxChannels);
    for (uint32_t c = 0; c < n; ++c)
    {
        channels[c] = SAudioChannel{};
        channels[c].channel = int32_t(c);
    }
    CAudioPortFormat::update(m_mainInputLink, channels, n, m_env->sampleRate);
}

// The first count includes the side-chain: 4 inputs with 2 side-chain channels leave 2 main ones
// in process(). True tells the caller that the layout changed.
bool CAudioWrapper::setInputChannelCounts(uint32_t inputs, uint32_t sidechain) noexcept
{
    if (m_env == nullptr) return false;
    if (m_inChannels == inputs && m_sidechainChannels == sidechain) return false;
    CAudioEnvLock hold(m_env);
    m_inChannels = inputs;
    m_sidechainChannels = sidechain;
    m_channelConfigChanged = true;
    return true;
}

bool CAudioWrapper::setOutputChannelCount(uint32_t outputs) noexcept
{
    if (m_env == nullptr) return false;
    // Set before the equality test: init() presets the wrapper's own count to 1 without telling
    // the module, so a host asking for 1 output must still get through to it.
    if (m_outputModule != nullptr) m_outputModule->hostOutputChannels = int32_t(outputs);
    if (m_outChannels == outputs) return false;
    CAudioEnvLock hold(m_env);
    m_outChannels = outputs;
    m_channelConfigChanged = true;
    return true;
}

void CAudioWrapper::setInputFormat(bool is64, bool interleaved) noexcept
{
    m_inputs64 = is64;
    m_inputsInterleaved = interleaved;
}

void CAudioWrapper::setSidechainFormat(bool is64, bool interleaved) noexcept
{
    m_sidechain64 = is64;
    m_sidechainInterleaved = interleaved;
}

void CAudioWrapper::setOutputFormat(bool is64, bool interleaved) noexcept
{
    m_outputs64 = is64;
    m_outputsInterleaved = interleaved;
    // copyOutputs takes the format from the module, so it is stored there as well.
    if (m_outputModule != nullptr)
    {
        m_outputModule->is64Bit = is64 ? 1 : 0;
        m_outputModule->interleaved = interleaved ? 1 : 0;
    }
}

// --- Events ---

int32_t CAudioWrapper::getExtParamCount() const noexcept
{
    return m_extParams != nullptr ? m_extParams->count() : 0;
}

// Allocates everything the event path needs, so that queueEvent and onParamEvent can work without
// allocating. It has to run again when the number of exported parameters changes, and not while a
// block is being processed.
bool CAudioWrapper::reserveEvents()
{
    const int32_t params = getExtParamCount();
    // The extra share keeps room for events even without a parameter. The product is formed in 64
    // bits, and a size above half the int32 range is refused.
    const int64_t room = int64_t(params + 1) * kWrapperEventsPerParam;
    if (room > std::numeric_limits<int32_t>::max() / 2) return false;
    if (m_events.capacity() < room)
    {
        // Growing the count and clearing it again leaves an empty queue with the larger capacity.
        if (!m_events.setCount(int32_t(room))) return false;
        m_events.clear();
    }
    m_eventCapacity = m_events.capacity();
    // Every event of a block may change a parameter on the block thread before the next hand-over.
    if (m_collector != nullptr && !m_collector->reserveAudioNodes(int32_t(room))) return false;
    if (m_retryValues.count() != params)
    {
        if (!m_retryValues.setCount(params)) return false;
        // NaN marks a parameter without a value to retry.
        for (double& v : m_retryValues)
            v = std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}

// Adds an event in arrival order without growing the storage. False means that the event was not
// taken.
bool CAudioWrapper::queueEvent(const SWrapperEvent& event) noexcept
{
    if (m_eventCount < m_eventCapacity)
    {
        m_events.setCount(m_eventCount + 1);
        m_events[m_eventCount++] = event;
        return true;
    }
    // With the queue full, a parameter event may still replace an older one, since the latest
    // value is what counts. Events of other types are refused, as is everything while no storage
    // was reserved.
    if (event.type != kWrapperEventParam || m_eventCount == 0) return false;
    for (int32_t i = m_eventCount - 1; i >= 0; --i)
        if (m_events[i].type == kWrapperEventParam && m_events[i].id == event.id)
        {
            m_events[i] = event;
            return true;
        }
    // No event of this parameter is queued, so the newest entry gives way to it.
    m_events[m_eventCount - 1] = event;
    return true;
}

void CAudioWrapper::sortEvents() noexcept
{
    // Insertion sort: stable, no allocation, and queues are short and mostly ordered.
    SWrapperEvent* e = m_events.data();
    for (int32_t i = 1; i < m_eventCount; ++i)
    {
        const SWrapperEvent key = e[i];
        int32_t j = i - 1;
        // The strict comparison leaves events of equal offset in arrival order, so the later value
        // of a parameter is applied last.
        while (j >= 0 && qrvEventOffsetCompare(e[j], key) > 0)
        {
            e[j + 1] = e[j];
            --j;
        }
        e[j + 1] = key;
    }
    // Offsets count from the start of the block, so cursor and position begin again with each
    // sort.
    m_eventCursor = 0;
    m_position = 0;
}

void CAudioWrapper::dispatchEvent(const SWrapperEvent& event)
{
    if (event.type == kWrapperEventParam)
        onParamEvent(event);
    else if (event.type == kWrapperEventHost)
        onHostEvent(event);
}

// Dispatches the events due at the current position and shortens the slice to end at the next one.
// With events at 0 and 100 in a block of 256, and slices allowed to be that long, the first call
// leaves a slice of 100 and the second, at position 100, leaves 156. True asks the caller to hand
// the changes over.
bool CAudioWrapper::dispatchDueEvents(int32_t& slice)
{
    bool passed = false;
    while (m_eventCursor < m_eventCount)
    {
        const SWrapperEvent& event = m_events[m_eventCursor];
        if (int64_t(event.offset) != int64_t(m_position))
        {
            const int64_t until = int64_t(event.offset) - m_position;
            if (until > 0 && until < slice) slice = int32_t(until);
            break;
        }
        dispatchEvent(event);
        ++m_eventCursor;
        passed = true;
    }
    return passed;
}

void CAudioWrapper::onHostEvent(const SWrapperEvent&) {}

void CAudioWrapper::onParamEvent(const SWrapperEvent& event)
{
    // The id arrives from outside and is checked against the list before it is used as an index.
    const int32_t id = int32_t(event.id);
    if (id < 0 || id >= getExtParamCount()) return;
    CAudioExtParam* ext = m_extParams->get(id);
    if (ext == nullptr || ext->getParam() == nullptr) return;
    // Never wait on the audio thread for a lock the editor holds: try, else retry at the next slice.
    SParamLock lock;
    if (!qrvParamTryLock(lock, ext->getParam()))
    {
        if (id < m_retryValues.count())
        {
            // A second failure overwrites the first, so the newest value alone waits for the next
            // slice.
            m_retryValues[id] = event.value;
            m_retryPending = true;
        }
        return;
    }
    // This newer value got through, so an older one still waiting must not be applied after it.
    if (id < m_retryValues.count()) m_retryValues[id] = std::numeric_limits<double>::quiet_NaN();
    ext->setNormalizedValue(event.value);
    qrvParamUnlock(lock);
}

void CAudioWrapper::retryParamEvents()
{
    if (!m_retryPending) return;
    // Flag and value are cleared before the new attempt because onParamEvent sets both again when
    // the lock is still taken.
    m_retryPending = false;
    for (int32_t i = 0; i < m_retryValues.count(); ++i)
    {
        const double v = m_retryValues[i];
        if (std::isnan(v)) continue;
        m_retryValues[i] = std::numeric_limits<double>::quiet_NaN();
        SWrapperEvent event;
        event.type = kWrapperEventParam;
        event.id = uint32_t(i);
        event.value = v;
        onParamEvent(event);
    }
}

// --- Blocks ---

void CAudioWrapper::handOverRequests(bool firstSlice, int32_t length)
{
    retryParamEvents();
    bool reload = false;
    if (firstSlice)
    {
        CAudioEnvLock hold(m_env);
        // Stream time at the end of the first slice: 480 samples at 48000 Hz lie 0.01 s ahead.
        m_env->blockTime = m_env->streamTime + double(length) / m_env->sampleRate;
        m_env->frameRate = m_env->requestedFrameRate;
    }
    if (firstSlice && m_vizCollector != nullptr)
    {
        m_vizChanges.clear();
        m_vizCollector->takePendingChanges(m_vizChanges, reload);
    }
    // Changes are taken into m_applying first and applied after the visualisation collector has
    // been updated. The list is emptied again at the end, ready for the next hand-over.
    m_collector->takePendingChanges(m_applying);
    if (firstSlice && m_vizCollector != nullptr) m_vizCollector->update(m_vizChanges, reload);
    m_collector->applyPendingChanges(&m_applying);
    m_applying.clear();
}

void CAudioWrapper::copyInputs(void* const* buffers, int32_t n, int32_t offset, bool interleaved, bool is64,
                               uint32_t firstChannel, uint32_t count)
{
    // Copies one slice per channel into new pool buffers of doubles and hangs them on the link,
    // starting at firstChannel. Main inputs and side-chain use separate calls with separate
    // ranges.
    for (uint32_t c = 0; c < count; ++c)
    {
        const uint32_t channel = firstChannel + c;
        // The link may have been set up for fewer channels than the host sends; the surplus is not
        // copied.
        if (channel >= m_mainInputLink->format.channelCount) break;
        double* out = qrvAudioBufferAllocSamples(m_slot0, uint32_t(n));
        if (out == nullptr) continue;
        // Interleaved data lies in the first buffer for all channels. A null buffer stands for a
        // silent channel.
        const void* base = buffers == nullptr ? nullptr : (interleaved ? buffers[0] : buffers[c]);
        if (base == nullptr)
        {
            if (m_useDenorm)
                qrvFillDenormNoise(m_noise, out, n);
            else
                std::memset(out, 0, size_t(n) * sizeof(double));
        }
        else if (!interleaved || count == 1)
        {
            if (is64)
            {
                const double* src = static_cast<const double*>(base) + offset;
                if (m_useDenorm)
                    qrvAddDenormNoise(m_noise, src, out, n);
                else
                    std::memcpy(out, src, size_t(n) * sizeof(double));
            }
            else
            {
                const float* src = static_cast<const float*>(base) + offset;
                if (m_useDenorm)
                    qrvAddDenormNoise(m_noise, src, out, n);
                else
                    for (int32_t k = 0; k < n; ++k)
                        out[k] = double(src[k]);
            }
        }
        else
        {
            for (int32_t k = 0; k < n; ++k)
            {
                // Channels alternate within a frame: channel 1 of 2 at frame 2 lies at index 5.
                // The stride is count, so for interleaved data count must be the full width of the
                // host's buffer.
                const size_t at = (size_t(offset) + size_t(k)) * count + c;
                out[k] =
                    is64 ? static_cast<const double*>(base)[at] : double(static_cast<const float*>(base)[at]);
            }
            if (m_useDenorm) qrvAddDenormNoise(m_noise, out, out, n);
        }
        SAudioChannel& target = m_mainInputLink->format.channels[channel];
        // A buffer left over from an earlier slice goes back to the pool before its pointer is
        // replaced.
        if (target.buffer != nullptr) qrvAudioBufferRelease(target.buffer);
        target.buffer = out;
    }
    m_mainInputLink->blockLength = uint32_t(n);
}

// Runs the output process and writes its buffers to the host, then fills with silence whatever it
// did not deliver, so the host's slice is complete for each channel below the limit.
void CAudioWrapper::copyOutputs(void* const* outputs, int32_t n, int32_t offset)
{
    const int32_t channels = std::max(m_outputModule->hostOutputChannels, 0);
    const int32_t limit = std::min<int32_t>(channels, kAudioMaxChannels);
    // Samples already written per host channel. Several port slots may name the same channel, and
    // each continues where the one before ended.
    int32_t written[kAudioMaxChannels] = {};
    const bool is64 = m_outputModule->is64Bit != 0;
    const bool interleaved = m_outputModule->interleaved != 0;
    m_outputProcess->processBlock();
    const SAudioPort* port = m_outputProcess->port0;
    const int32_t held = int32_t(m_outputProcess->blockLength);
    for (uint32_t i = 0; port != nullptr && i < port->slotCount; ++i)
    {
        const int32_t ch = port->slots[i].channel;
        const SAudioChannel* source = port->sources[i];
        // Slots with no matching host channel, no source or no buffer are passed over; their
        // channels get silence below.
        if (ch < 0 || ch >= limit || source == nullptr || source->buffer == nullptr || outputs == nullptr)
            continue;
        // Bounded both by what the channel still lacks in this slice and by what the process
        // produced.
        const int32_t k = std::min(n - written[ch], held);
        if (k <= 0) continue;
        const double* src = source->buffer;
        const int32_t at = offset + written[ch];
        if (!interleaved)
        {
            void* dst = outputs[ch];
            if (dst != nullptr)
            {
                if (is64)
                    std::memcpy(static_cast<double*>(dst) + at, src, size_t(k) * sizeof(double));
                else
                    for (int32_t j = 0; j < k; ++j)
                        static_cast<float*>(dst)[at + j] = float(src[j]);
            }
        }
        else if (outputs[0] != nullptr)
        {
            for (int32_t j = 0; j < k; ++j)
            {
                // The stride is the host's full channel count, not the capped limit, because a
                // frame holds all its channels.
                const size_t pos = (size_t(at) + size_t(j)) * size_t(channels) + size_t(ch);
                if (is64)
                    static_cast<double*>(outputs[0])[pos] = src[j];
                else
                    static_cast<float*>(outputs[0])[pos] = float(src[j]);
            }
        }
        written[ch] += k;
    }
    // Given back even when the host passed no outputs, once the copying is done.
    m_outputProcess->releaseBuffers();
    if (outputs == nullptr) return;
    for (int32_t ch = 0; ch < limit; ++ch)
    {
        // With a slice of 64 and 48 samples written, the last 16 are zeroed; a channel nobody
        // wrote to is zeroed from the slice's start.
        const int32_t from = offset + written[ch];
        const int32_t to = offset + n;
        if (from >= to) continue;
        if (!interleaved)
        {
            void* dst = outputs[ch];
            if (dst == nullptr) continue;
            if (is64)
                std::fill(static_cast<double*>(dst) + from, static_cast<double*>(dst) + to, 0.0);
            else
                std::fill(static_cast<float*>(dst) + from, static_cast<float*>(dst) + to, 0.0f);
        }
        else if (outputs[0] != nullptr)
            for (int32_t j = from; j < to; ++j)
            {
                const size_t pos = size_t(j) * size_t(channels) + size_t(ch);
                if (is64)
                    static_cast<double*>(outputs[0])[pos] = 0.0;
                else
                    static_cast<float*>(outputs[0])[pos] = 0.0f;
            }
    }
}

void CAudioWrapper::raiseLatencyNotice() noexcept
{
    // A flag and not a queued notice: several changes before the next drain merge into one, and a
    // full ring cannot lose it.
    m_latencyNotice.store(true, std::memory_order_release);
}

void CAudioWrapper::onLatencyChanged()
{
    // The parameter write and the host's restart happen on the main thread (drainMainThread).
    raiseLatencyNotice();
}

void CAudioWrapper::takeLatencyNotice()
{
    // Reading and clearing are one step, so a change raised during the handling stays set for the
    // next drain.
    if (!m_latencyNotice.exchange(false, std::memory_order_acq_rel)) return;
    m_latencyAcknowledged = false;
    setSingle(m_pLatencyChange, 1.0, this);
    if (m_isStarted) onHostLatencyChanged();
}

void CAudioWrapper::acknowledgeLatency()
{
    // A change the audio thread found since the last drain is raised first, then acknowledged.
    takeLatencyNotice();
    // Further calls without a new latency change write nothing.
    if (m_latencyAcknowledged) return;
    m_latencyAcknowledged = true;
    setSingle(m_pLatencyChange, 0.0, this);
}

uint32_t CAudioWrapper::getLatencySamples() const noexcept
{
    return m_env != nullptr ? m_env->latency : 0;
}

int32_t CAudioWrapper::getTailSamples() const noexcept
{
    if (!m_hasTail || m_env == nullptr) return 0;
    // A tail of 0.4 s at 44100 Hz is 17640 samples.
    const double samples = std::round(m_tailSeconds * m_env->sampleRate);
    // Written as a negated test so that NaN is caught along with negative values.
    if (!(samples >= 0.0)) return 0;
    return samples > double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                 : int32_t(samples);
}

void CAudioWrapper::process(void* const* inputs, void* const* outputs, int32_t frames)
{
    if (m_mainProcess == nullptr) return;
    CAudioThreadScope audioThread;
    // Sets FTZ|DAZ only when the caller has not; restores the caller's mode either way.
    plat::CDenormalGuard guard;
    // Remembered so that one comparison after the loop raises a single notice, however many slices
    // changed the latency.
    const uint32_t latency = m_env->latency;
    sortEvents();
    // The subtraction is unsigned, and the minimum stops it from wrapping when the side-chain
    // count exceeds the input count.
    const uint32_t mainChannels = m_inChannels - std::min(m_sidechainChannels, m_inChannels);
    int32_t done = 0;
    while (done < frames)
    {
        int32_t slice = std::min(frames - done, kWrapperMaxSlice);
        const bool passed = dispatchDueEvents(slice);
        // The first slice takes over waiting changes even without events; later slices do so only
        // when events were dispatched at their start.
        if (passed || done == 0) handOverRequests(done == 0, slice);
        copyInputs(inputs, slice, done, m_inputsInterleaved, m_inputs64, 0, mainChannels);
        if (m_sidechainChannels > 0)
            copyInputs(m_sidechainBuffers, slice, done, m_sidechainInterleaved, m_sidechain64, mainChannels,
                       m_sidechainChannels);
        m_mainProcess->process();
        copyOutputs(outputs, slice, done);
        // Keeps the position in step with the event offsets, which dispatchDueEvents compares for
        // equality.
        m_position += slice;
        m_env->streamTime += double(slice) / m_env->sampleRate;
        done += slice;
    }
    if (m_env->latency != latency) onLatencyChanged();
    // The queue is emptied with the block, so an event needs an offset below frames to be
    // dispatched.
    m_eventCount = 0;
    m_events.clear();
}

// Runs a block of one zero sample through both processes without host buffers. This lets layout,
// queued events at offset 0 and pending changes take effect while the host sends no audio.
void CAudioWrapper::processSilentSample()
{
    if (m_mainProcess == nullptr) return;
    CAudioThreadScope audioThread;
    if (m_channelConfigChanged) updateInputFormat();
    sortEvents();
    int32_t slice = 1;
    dispatchDueEvents(slice);
    handOverRequests(true, 1);
    for (uint32_t c = 0; c < m_mainInputLink->format.channelCount; ++c)
    {
        // Room for 64 doubles is requested, but the block length below is 1, so the first sample
        // is the one that matters.
        double* b = qrvAudioBufferAllocSamples(m_slot0, 512 / sizeof(double));
        if (b == nullptr) continue;
        b[0] = 0.0;
        SAudioChannel& target = m_mainInputLink->format.channels[c];
        if (target.buffer != nullptr) qrvAudioBufferRelease(target.buffer);
        target.buffer = b;
    }
    m_mainInputLink->blockLength = 1;
    const uint32_t latency = m_env->latency;
    m_mainProcess->process();
    m_outputProcess->processBlock();
    // The result is not copied anywhere, yet its buffers have to go back to the pool.
    m_outputProcess->releaseBuffers();
    m_env->streamTime += 1.0 / m_env->sampleRate;
    if (m_env->latency != latency) onLatencyChanged();
    m_eventCount = 0;
    m_events.clear();
}

// --- State and host settings ---

CError* CAudioWrapper::saveState(COutputStream& stream)
{
    const CString context = qrvStringConcatC(kUnit, "::saveState");
    if (m_registry == nullptr)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_saveState_NotReady Instance not started."));
    // The preset is collected in memory first because it is compressed as a whole into one record.
    CWriteSeqBuffer buffer;
    if (CError* e = m_registry->acquirePreset(false, -1, 0, buffer)) return QRV_PASS_ERROR(e, context);
    CArray<uint8_t> bytes;
    if (!buffer.copyTo(bytes))
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_saveState_OutOfMemory Out of memory."));
    // loadState asks for the same record id, so the two have to stay equal.
    if (CError* e = stream.writeCompressedData(bytes, qrvRecordId("aprs"))) return QRV_PASS_ERROR(e, context);
    return nullptr;
}

CError* CAudioWrapper::loadState(CInputStream& stream)
{
    const CString context = qrvStringConcatC(kUnit, "::loadState");
    if (m_registry == nullptr)
        return QRV_ERROR(nullptr, context,
                         CString("@qrvstr_CAudioWrapper_loadState_NotReady Instance not started."));
    CArray<uint8_t> bytes;
    if (CError* e = stream.readCompressedData(bytes, qrvRecordId("aprs"))) return QRV_PASS_ERROR(e, context);
    // Reads directly from bytes, which must stay unchanged until activatePreset has returned.
    CMemoryReader reader(bytes.data(), bytes.count());
    // The instance state carries the persistent parameters too (bypass, instance name, group selection).
    if (CError* e = m_registry->activatePreset(reader, 1, ~0u)) return QRV_PASS_ERROR(e, context);
    return nullptr;
}

void CAudioWrapper::setOffline(bool offline)
{
    // Repeated calls with the same mode end here, so the parameter and the oversampling are left
    // alone.
    if (offline == m_offline) return;
    m_offline = offline;
    setSingle(m_pHostOffline, offline ? 1.0 : 0.0, this);
    updateOversampling(offline);
}

// Derives the oversampling mode: in real time from the project's attribute less one, offline from
// the stored level adapted to the sample rate.
void CAudioWrapper::updateOversampling(bool offline)
{
    int32_t value = 0;
    if (!offline)
        value = m_rtOversamplingMode - 1;
    else
    {
        int32_t level = 1;
        if (CAppData* group = qrvAppDataGroup())
            level =
                qrvStringToInt(qrvAppDataGetString(group, CString("oversampling-level"), CString("1")), 1);
        const double rate = m_env != nullptr ? m_env->sampleRate : 44100.0;
        // Low rates get one step more and high ones one step less: level 2 becomes 3 at 48000 Hz,
        // stays 2 at 96000 Hz and becomes 1 at 192000 Hz. The result is kept between 0 and 3.
        if (rate < 72000.0)
            ++level;
        else if (rate >= 144000.0)
            --level;
        level = std::clamp(level, 0, 3);
        bool force = false;
        if (CAppData* local = qrvAppDataLocal())
        {
            const CString text = qrvAppDataGetString(local, CString("force-auto-oversampling"), CString("0"));
            bool ok = false;
            const double number = qrvStringToDouble(text, &ok);
            force = text == CString("true") || (ok && number != 0.0);
        }
        // The sign carries the force setting: a forced level 2 is written as -2, while level 0
        // looks the same either way.
        value = force ? -level : level;
    }
    // An unchanged value is not written again, which spares listeners a change without effect.
    if (value == m_lastOversampling) return;
    m_lastOversampling = value;
    setSingle(m_pHostOversampling, double(value), this);
}

void CAudioWrapper::setHostTempo(double tempo)
{
    // Hosts may report the tempo often; the parameter is locked and written only when it differs
    // from the last one.
    if (!m_useHostBpm || tempo == m_lastTempo) return;
    m_lastTempo = tempo;
    setSingle(m_pHostBpm, tempo, this);
}

void CAudioWrapper::setHostRecording(bool recording)
{
    if (!m_useHostRecording || recording == m_hostRecording) return;
    m_hostRecording = recording;
    setSingle(m_pHostRec, recording ? 1.0 : 0.0, this);
}

void CAudioWrapper::setHostTrackName(const CString& name)
{
    if (m_pTrackName == nullptr) return;
    SParamLock lock;
    qrvParamLock(lock, m_pTrackName, nullptr);
    // Compared under the lock, so repeating the same name makes no change.
    if (isDefinedAs(m_pTrackName, kParamDataString) && m_pTrackName->getStringValue(0, 0) != name)
        m_pTrackName->setStringValue(0, 0, name, this, &lock, nullptr);
    qrvParamUnlock(lock);
}

// --- Window size ---

void CAudioWrapper::computeWindowSizeFrom(double scale, int32_t& width, int32_t& height)
{
    // Sizes are in unscaled units, and 400 by 300 serves when the parameter offers nothing.
    double w = 400.0;
    double h = 300.0;
    if (m_pWindowSize != nullptr)
    {
        SParamLock lock;
        qrvParamLock(lock, m_pWindowSize, nullptr);
        const CAudioParamStorage& v = m_pWindowSize->getValues();
        if (m_pWindowSize->getInfo() != nullptr && v.isFormatSet())
        {
            const int32_t held = v.getElementCount(0);
            const int32_t defaults = v.getDefaultElementCount();
            const double* d = v.getDefaultValues();
            // Each dimension takes the held value, else the default, else the fallback. With a
            // single default element the height uses it too, which gives a square window.
            w = held >= 1 ? v.readValue(0, 0) : (defaults >= 1 ? d[0] : w);
            h = held >= 2 ? v.readValue(0, 1)
                          : (defaults >= 2 ? d[v.getElementSize()] : (defaults >= 1 ? d[0] : h));
        }
        qrvParamUnlock(lock);
    }
    width = roundNearestInt(w * scale);
    height = roundNearestInt(h * scale);
    int32_t minW = 0;
    int32_t minH = 0;
    // getMinWindowSize multiplies by m_uiScale, so the asked-for scale is put there for the call
    // and the old one restored. At scale 1.5, a size of 500 by 150 becomes 750 by 225, and a
    // minimum of 300 by 200 then raises it to 750 by 300.
    const double saved = m_uiScale;
    m_uiScale = scale;
    if (getMinWindowSize(minW, minH))
    {
        width = std::max(width, minW);
        height = std::max(height, minH);
    }
    m_uiScale = saved;
}

void CAudioWrapper::computeWindowSize()
{
    // The stored setting is read here and not in applyWindowSizeParam, so a new scale takes effect
    // with the next call of this method.
    m_uiScale = qrvAppDataGetUiScale();
    computeWindowSizeFrom(m_uiScale, m_windowWidth, m_windowHeight);
}

void CAudioWrapper::applyWindowSizeParam()
{
    if (!m_useWindowResizing || !isDefinedAs(m_pWindowSize, kParamDataFloat)) return;
    int32_t w = 0;
    int32_t h = 0;
    computeWindowSizeFrom(m_uiScale, w, h);
    // A change that rounds to the same pixels ends here, and the host is not asked to resize.
    if (w == m_windowWidth && h == m_windowHeight) return;
    m_windowWidth = w;
    m_windowHeight = h;
    if (m_isStarted) requestWindowResize();
}

bool CAudioWrapper::getMinWindowSize(int32_t& width, int32_t& height)
{
    if (m_project == nullptr) return false;
    const int32_t minW = m_project->getAttrInt("min-window-width");
    const int32_t minH = m_project->getAttrInt("min-window-height");
    // Both attributes must be positive; with one missing there is no minimum at all and the
    // outputs stay untouched.
    if (minW < 1 || minH < 1) return false;
    width = roundNearestInt(minW * m_uiScale);
    height = roundNearestInt(minH * m_uiScale);
    return true;
}

void CAudioWrapper::setWindowSize(int32_t width, int32_t height)
{
    if (!m_useWindowResizing || m_pWindowSize == nullptr || m_uiScale <= 0.0) return;
    SParamLock lock;
    qrvParamLock(lock, m_pWindowSize, nullptr);
    if (isDefinedAs(m_pWindowSize, kParamDataFloat) && m_pWindowSize->getValues().getElementSize() == 1)
    {
        // Turns pixels back into unscaled units: 900 pixels at scale 1.5 are stored as 600. The
        // window fields are not set here; they follow through the listener and
        // applyWindowSizeParam.
        const double v[2] = {double(roundNearestInt(width / m_uiScale)),
                             double(roundNearestInt(height / m_uiScale))};
        SParamChangeContext context;
        CAudioParamValueSpan span;
        span.elementCount = 2;
        span.source = this;
        span.isSingleGroup = m_pWindowSize->getValues().isSingleGroup();
        span.values = v;
        m_pWindowSize->setValue(span, &lock, &context);
    }
    qrvParamUnlock(lock);
}

} // namespace qrv
