/*
 * Connects an audio instance to the interfaces a VST3 host calls. For a block, process turns the
 * host's parameter queues into events, brings the channel configuration up to date and hands the
 * buffers to CAudioWrapper::process; onParamEvent stores the clamped values for the host to read.
 * Calls in the other direction go through toHost, which makes them directly on the main thread and
 * posts them as notices from other threads. Many host entry points and a run loop timer call pump
 * to deliver what was posted. initialize builds buses, parameters and timer, and terminate takes
 * parameters, editors and timer down again.
 */
#include "Audio/VST/CAudioWrapperVST3.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioExtParam.h"
#include "Audio/CAudioParamRegistry.h"
#include "Audio/VST/CAudioWrapperVST3Parameter.h"
#include "Audio/VST/CVSTStreams.h"
#include "Audio/VST/VSTText.h"
#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CSystem.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qrv
{

namespace
{

// Calls for the component handler that another thread posted for the main thread.
constexpr uint32_t kNoticeBeginEdit = kWrapperNoticeUser + 0;
constexpr uint32_t kNoticePerformEdit = kWrapperNoticeUser + 1;
constexpr uint32_t kNoticeEndEdit = kWrapperNoticeUser + 2;
constexpr uint32_t kNoticeProgramChanged = kWrapperNoticeUser + 3;

constexpr int32 kMaxPointsPerQueue = 32;

struct SDefaultArrangement
{
    int32 count;
    SpeakerArrangement arrangement;
};

// Rows must stay sorted by falling channel count, because defaultArrangement takes the first row
// that fits.
constexpr SDefaultArrangement kDefaultArrangements[] = {
    {8, 0x63F}, {7, 0x63B}, {6, 0x3F}, {5, 0x3B}, {4, 0x10B}, {3, 0x103}, {2, 0x3}, {1, 0x80000},
};

constexpr const char* kSpeakerLabels[] = {
    "L",   "R",   "C",   "Lfe", "Ls",   "Rs", "Lc",  "Rc",  "S",   "Sl",  "Sr",  "Tm",  "Tfl", "Tfc",
    "Tfr", "Trl", "Trc", "Trr", "Lfe2", "M",  "B-W", "B-X", "B-Y", "B-Z", "Tsl", "Tsr", "Lcs", "Rcs",
};

// Picks the largest arrangement with no more channels than wanted: 10 gives the 8-channel row.
// Zero or less matches no row and falls back to the last one, mono.
SpeakerArrangement defaultArrangement(int32 wanted)
{
    for (const SDefaultArrangement& row : kDefaultArrangements)
        if (row.count <= wanted) return row.arrangement;
    return kDefaultArrangements[7].arrangement;
}

// Each set bit of an arrangement stands for one speaker, so 0x3 has two channels.
int32 channelCount(SpeakerArrangement arrangement)
{
    return int32(std::popcount(uint64(arrangement)));
}

void labelsOf(SpeakerArrangement arrangement, CStringList& labels)
{
    qrvStringListClear(labels);
    // Labels come out in channel order, lowest bit first: 0x10B has bits 0, 1, 3 and 8 and gives
    // L, R, Lfe, S. Bits from 28 on have no entry in the table and add an empty label, which keeps
    // the number of labels equal to the number of channels.
    for (int bit = 0; bit < 64; ++bit)
        if ((uint64(arrangement) >> bit) & 1u)
            qrvStringListAdd(labels, CString(bit < 28 ? kSpeakerLabels[bit] : ""));
}

bool buffersPresent(void* const* buffers, int32 channels)
{
    // A bus without channels needs no buffer array, so a null pointer is accepted here.
    if (channels <= 0) return true;
    if (buffers == nullptr) return false;
    for (int32 c = 0; c < channels; ++c)
        if (buffers[c] == nullptr) return false;
    return true;
}

void setText(String128 field, const char* text)
{
    qrvStringToUtf16(CString(text), field, 128);
}

} // namespace

CAudioWrapperVST3::CAudioWrapperVST3() = default;

CAudioWrapperVST3::~CAudioWrapperVST3()
{
    // The run loop holds the address of m_timer, a member of this object, so the timer has to be
    // unregistered before the object goes away.
    detachFromHost();
    detachRunLoop();
}

FUnknown* CAudioWrapperVST3::createInstance(void*)
{
    auto* object = new (std::nothrow) CAudioWrapperVST3();
    if (object == nullptr) return nullptr;
    // The class reaches FUnknown through several bases; going through IAudioProcessor picks one of
    // them and makes the conversion unambiguous.
    return static_cast<IAudioProcessor*>(object);
}

tresult PLUGIN_API CAudioWrapperVST3::queryInterface(const TUID iid, void** obj)
{
    // The macro adds a reference and returns on a match, so the base class is asked about the
    // interfaces that are not matched here.
    QUERY_INTERFACE(iid, obj, IUnitInfo::iid, IUnitInfo)
    QUERY_INTERFACE(iid, obj, ChannelContext::IInfoListener::iid, ChannelContext::IInfoListener)
    return SingleComponentEffect::queryInterface(iid, obj);
}

// --- Main-thread delivery ---

void CAudioWrapperVST3::pump()
{
    // Does nothing on other threads, so entry points can call it without knowing which thread the
    // host uses.
    if (isMainThread()) drainMainThread();
}

void CAudioWrapperVST3::onHostTimer()
{
    pump();
    // By index: a view is not expected to go from here, but the list must not be walked stale.
    for (size_t i = 0; i < m_editors.size(); ++i)
        m_editors[i]->onHostTimer();
}

void CAudioWrapperVST3::attachRunLoop()
{
    // Dropping an earlier loop first keeps m_timer from being registered twice and its reference
    // from leaking.
    detachRunLoop();
    FUnknown* context = getHostContext();
    if (context == nullptr) return;
    Linux::IRunLoop* loop = nullptr;
    if (context->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk ||
        loop == nullptr)
        return;
    // The interval is in milliseconds. The reference that queryInterface returned is given back if
    // registration fails, and otherwise passes to m_runLoop until detachRunLoop.
    if (loop->registerTimer(&m_timer, 20) != kResultOk)
    {
        loop->release();
        return;
    }
    m_runLoop = loop;
}

void CAudioWrapperVST3::adoptViewRunLoop(Linux::IRunLoop* loop)
{
    if (loop == nullptr) return;
    if (m_runLoop != nullptr)
    {
        // A user count of zero with a loop present means that the loop came from the host context.
        // Views are not counted then, so closing one does not stop a timer it did not start.
        if (m_runLoop == loop && m_viewLoopUsers > 0) ++m_viewLoopUsers;
        return;
    }
    if (loop->registerTimer(&m_timer, 20) != kResultOk) return;
    // The view's pointer is borrowed, unlike the one queryInterface gives in attachRunLoop, so a
    // reference is taken to match the release in detachRunLoop.
    loop->addRef();
    m_runLoop = loop;
    m_viewLoopUsers = 1;
}

void CAudioWrapperVST3::releaseViewRunLoop()
{
    // With two views on an adopted loop the count goes 2, 1, 0 and the timer stops at the last
    // release. A loop from the host context has count 0 and is left alone.
    if (m_viewLoopUsers > 0 && --m_viewLoopUsers == 0) detachRunLoop();
}

void CAudioWrapperVST3::detachRunLoop()
{
    m_viewLoopUsers = 0;
    if (m_runLoop == nullptr) return;
    // The timer is unregistered while the reference still keeps the loop alive.
    m_runLoop->unregisterTimer(&m_timer);
    m_runLoop->release();
    m_runLoop = nullptr;
}

tresult PLUGIN_API CAudioWrapperVST3::CTimer::queryInterface(const TUID iid, void** obj)
{
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Linux::ITimerHandler)
    QUERY_INTERFACE(iid, obj, Linux::ITimerHandler::iid, Linux::ITimerHandler)
    *obj = nullptr;
    return kNoInterface;
}

void CAudioWrapperVST3::toHost(uint32_t kind, uint32_t id, double value)
{
    if (!isMainThread())
    {
        // A full queue loses the call; the next value of the parameter carries the state again.
        postNotice({kind, id, value});
        return;
    }
    // What other threads posted goes first, so the host sees the calls in order.
    drainMainThread();
    onNotice({kind, id, value});
}

void CAudioWrapperVST3::onNotice(const SWrapperNotice& notice)
{
    switch (notice.kind)
    {
    case kNoticeBeginEdit:
        EditController::beginEdit(notice.index);
        break;
    case kNoticePerformEdit:
        EditController::performEdit(notice.index, notice.value);
        break;
    case kNoticeEndEdit:
        EditController::endEdit(notice.index);
        break;
    case kNoticeProgramChanged:
        deliverProgramChange();
        break;
    // Kinds that are not one of the four handler calls above belong to the base class.
    default:
        CAudioWrapper::onNotice(notice);
        break;
    }
}

void CAudioWrapperVST3::onHostLatencyChanged()
{
    // Asks the host to read the latency again; without a handler there is nobody to tell.
    if (componentHandler != nullptr) componentHandler->restartComponent(kLatencyChanged);
}

// --- Start-up ---

tresult PLUGIN_API CAudioWrapperVST3::initialize(FUnknown* context)
{
    const tresult result = SingleComponentEffect::initialize(context);
    if (result != kResultOk) return result;
    // The instance itself is set up once, even if the host goes through terminate and initialize
    // again. Buses, parameters and timer below are built on each successful call, since terminate
    // takes them down.
    if (!m_initialised)
    {
        if (CError* e = init())
        {
            dropEditors();
            // The message box of a host plug-in is the log (it writes the record and frees it).
            CSystem::showErrorMessage(e);
            return kResultFalse;
        }
        completeInit();
        m_programListId = kProgramListId;
        m_rootUnit.id = kRootUnitId;
        m_rootUnit.parentUnitId = kNoParentUnitId;
        setText(m_rootUnit.name, "Root");
        m_rootUnit.programListId = kProgramListId;
        m_initialised = true;
    }
    addDefaultBuses();
    // Needs m_programListId from the set-up above, because the program parameter is created with
    // it.
    buildParameters();
    attachRunLoop();
    m_terminated = false;
    return kResultOk;
}

void CAudioWrapperVST3::addDefaultBuses()
{
    String128 name;
    setText(name, "Audio In");
    addAudioInput(name, SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    setText(name, "Audio Out");
    addAudioOutput(name, SpeakerArr::kStereo, kMain, BusInfo::kDefaultActive);
    // The sidechain has to be the second audio input, as process reads it from inputs[1]. Its
    // flags are 0, so it starts inactive until the host switches it on.
    if (useSidechain())
    {
        setText(name, "Sidechain");
        addAudioInput(name, SpeakerArr::kStereo, kAux, 0);
    }
    setText(name, "MIDI In");
    addEventInput(name, 1, kMain, BusInfo::kDefaultActive);
}

void CAudioWrapperVST3::buildParameters()
{
    m_hostParams.clear();
    CAudioExtParamList* list = getExtParamList();
    const int32_t count = getExtParamCount();
    // The slot index is the host's parameter id. A missing exported parameter leaves a null slot,
    // so the ids behind it do not shift; users of the list therefore check for null.
    m_hostParams.assign(size_t(count), nullptr);
    for (int32_t i = 0; i < count; ++i)
    {
        CAudioExtParam* ext = list->get(i);
        if (ext == nullptr) continue;
        auto* param = new CAudioWrapperVST3Parameter(ext, ParamID(i));
        // The container owns the parameter from here on; m_hostParams just keeps a pointer for
        // lookup by id.
        parameters.addParameter(param);
        m_hostParams[size_t(i)] = param;
    }
    m_programParam = new CAudioWrapperVST3ProgramParameter(getRegistry(), this, m_programListId);
    parameters.addParameter(m_programParam);
}

tresult PLUGIN_API CAudioWrapperVST3::terminate()
{
    // Posted notices are delivered first, while the parameters and the component handler still
    // exist.
    pump();
    m_terminated = true;
    dropEditors();
    detachRunLoop();
    // These pointers are dropped before the base class releases the parameters they point to. From
    // here on onParamEvent ignores events and deliverProgramChange returns early.
    m_hostParams.clear();
    m_programParam = nullptr;
    return SingleComponentEffect::terminate();
}

// --- Buses ---

tresult PLUGIN_API CAudioWrapperVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                         SpeakerArrangement* outputs, int32 numOuts)
{
    // Arrangements that don't fit are replaced by the nearest supported ones rather than refused
    // outright. The buses are rebuilt either way, and kResultFalse tells the host to read back
    // what it got.
    pump();
    if (numIns < 1 || numOuts < 1 || inputs == nullptr || outputs == nullptr) return kResultFalse;
    const int32 max = int32(getInternalChannelCount());
    int32 in = channelCount(inputs[0]);
    int32 out = channelCount(outputs[0]);
    const int32 side = numIns >= 2 && useSidechain() ? channelCount(inputs[1]) : 0;
    SpeakerArrangement inArr = inputs[0];
    SpeakerArrangement outArr = outputs[0];
    SpeakerArrangement sideArr = side >= 1 ? inputs[1] : 0;
    bool accepted = true;

    // With a maximum of 2, a request for 6 input channels becomes stereo.
    if (in < 1 || in > max)
    {
        in = max;
        inArr = defaultArrangement(max);
        accepted = false;
    }
    if (out > max)
    {
        out = max;
        outArr = defaultArrangement(max);
        accepted = false;
    }
    // The sidechain keeps one or two channels as asked; three or more are reduced to stereo.
    if (side >= 3)
    {
        sideArr = SpeakerArr::kStereo;
        accepted = false;
    }
    if (in != out)
    {
        // Symmetric instances raise the smaller side, so 1 in and 2 out become stereo on both.
        // Others may differ if the input is mono or the output is stereo; 2 in and 1 out match
        // neither and become mono in, stereo out.
        if (isSymmetricIO())
        {
            inArr = outArr = defaultArrangement(std::max(in, out));
            accepted = false;
        }
        else if (!(in == 1 || out == 2))
        {
            inArr = SpeakerArr::kMono;
            outArr = SpeakerArr::kStereo;
            accepted = false;
        }
    }

    // This removes the audio buses alone; the MIDI event input stays as it was added at
    // initialisation.
    removeAudioBusses();
    String128 name;
    setText(name, "Audio In");
    addAudioInput(name, inArr, kMain, BusInfo::kDefaultActive);
    setText(name, "Audio Out");
    addAudioOutput(name, outArr, kMain, BusInfo::kDefaultActive);
    if (side >= 1)
    {
        setText(name, "Sidechain");
        addAudioInput(name, sideArr, kAux, 0);
    }

    {
        // process tries the same mutex on the audio thread, so labels and channel configuration
        // change together from its point of view. If it finds the mutex taken, it retries in the
        // next block.
        std::lock_guard lock(getConfigMutex());
        CStringList labels;
        labelsOf(inArr, labels);
        setInputLabels(labels);
        setLabelsKnown(true);
        // Without a sidechain the arrangement is 0, which clears the labels left from an earlier
        // set-up.
        labelsOf(side >= 1 ? sideArr : 0, labels);
        setSidechainLabels(labels);
        updateChannelConfig(true, nullptr, nullptr);
    }
    return accepted ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API CAudioWrapperVST3::getLatencySamples()
{
    // Acknowledging delivers the main thread's queue, so only the main thread does it.
    if (isMainThread()) acknowledgeLatency();
    return CAudioWrapper::getLatencySamples();
}

uint32 PLUGIN_API CAudioWrapperVST3::getTailSamples()
{
    return uint32(CAudioWrapper::getTailSamples());
}

tresult PLUGIN_API CAudioWrapperVST3::setupProcessing(ProcessSetup& setup)
{
    pump();
    // Processing is stopped around the change of sample rate and offline mode, and started again
    // here without waiting for setProcessing.
    stopProcessing();
    setSampleRate(setup.sampleRate);
    setOffline(setup.processMode == kOffline);
    processSetup = setup;
    startProcessing();
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::setProcessing(TBool state)
{
    if (state)
        startProcessing();
    else
        stopProcessing();
    return kResultOk;
}

// --- Blocks (audio thread) ---

tresult PLUGIN_API CAudioWrapperVST3::process(ProcessData& data)
{
    // Parameter events are queued before the bus checks below, so a call that brings parameter
    // changes but no audio still takes effect.
    setOffline(data.processMode == kOffline);
    if (data.processContext != nullptr && useHostBpm()) setHostTempo(data.processContext->tempo);

    if (IParameterChanges* changes = data.inputParameterChanges)
    {
        const int32 queues = changes->getParameterCount();
        const int32 exported = getExtParamCount();
        for (int32 q = 0; q < queues; ++q)
        {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            // Ids with the top bit set turn negative and are skipped together with those past the
            // exported parameters, so the id can serve as an index later on.
            const int64 id = int64(int32(queue->getParameterId()));
            if (id < 0 || id >= exported) continue;
            const int32 n = queue->getPointCount();
            if (n <= 0) continue;
            const int32 m = std::min(n, kMaxPointsPerQueue);
            for (int32 j = 0; j < m; ++j)
            {
                // At most 32 points, spread over the queue; the last one always among them.
                const int32 index = j < m - 1 ? int32(int64(j) * n / m) : n - 1;
                int32 offset = 0;
                ParamValue value = 0.0;
                if (queue->getPoint(index, offset, value) != kResultOk) continue;
                SWrapperEvent event;
                event.offset = uint32_t(offset);
                event.type = kWrapperEventParam;
                event.id = uint32_t(id);
                event.value = value;
                queueEvent(event);
            }
        }
    }

    // Hosts may call without buses just to deliver parameter changes; these are queued by now, so
    // this counts as success.
    if (data.numInputs < 1 || data.numOutputs < 1 || data.inputs == nullptr || data.outputs == nullptr)
        return kResultOk;

    const bool is64 = data.symbolicSampleSize == kSample64;
    AudioBusBuffers& mainIn = data.inputs[0];
    uint32_t wantedIn = uint32_t(std::max(mainIn.numChannels, 0));
    uint32_t wantedSide = 0;
    setInputFormat(is64, false);
    if (data.numInputs >= 2 && data.inputs[1].numChannels >= 1)
    {
        AudioBusBuffers& side = data.inputs[1];
        void* const* buffers = is64 ? reinterpret_cast<void* const*>(side.channelBuffers64)
                                    : reinterpret_cast<void* const*>(side.channelBuffers32);
        setSidechainBuffers(buffers);
        // One bit per channel, so 2 channels give 0b11. Shifting a 64-bit value by 64 is
        // undefined, hence the separate case.
        const uint64 mask = side.numChannels >= 64 ? ~uint64(0) : (uint64(1) << side.numChannels) - 1;
        // A sidechain whose channels are all flagged silent, or that has no buffers, counts as
        // absent: wantedSide stays 0. Otherwise its channels are added to the main ones, so stereo
        // plus stereo gives wantedIn = 4 and wantedSide = 2.
        if ((side.silenceFlags & mask) != mask && buffers != nullptr)
        {
            setSidechainFormat(is64, false);
            wantedSide = uint32_t(side.numChannels);
            wantedIn += wantedSide;
        }
        else
            setSidechainFormat(false, false);
    }
    else
        setSidechainFormat(false, false);
    bool changed = setInputChannelCounts(wantedIn, wantedSide);

    AudioBusBuffers& mainOut = data.outputs[0];
    setOutputFormat(is64, false);
    // The setter stands left of the || on purpose: the other way round, a changed input would
    // short-circuit the expression and the output count would not be set.
    changed = setOutputChannelCount(uint32_t(std::max(mainOut.numChannels, 0))) || changed;
    // Zero marks no channel as silent, so the host does not skip the output.
    mainOut.silenceFlags = 0;

    // changed is worked out anew in each block, so m_configPending has to carry an update that
    // could not get the mutex over to the next one.
    if (changed || isChannelConfigChanged() || m_configPending)
    {
        updateInputFormat();
        // Never wait for the main thread here: a busy configuration is taken up next block.
        std::unique_lock lock(getConfigMutex(), std::try_to_lock);
        if (lock.owns_lock())
        {
            updateChannelConfig(true, nullptr, nullptr);
            m_configPending = false;
        }
        else
            m_configPending = true;
    }

    if (data.numSamples > 0)
    {
        void* const* in = is64 ? reinterpret_cast<void* const*>(mainIn.channelBuffers64)
                               : reinterpret_cast<void* const*>(mainIn.channelBuffers32);
        void* const* out = is64 ? reinterpret_cast<void* const*>(mainOut.channelBuffers64)
                                : reinterpret_cast<void* const*>(mainOut.channelBuffers32);
        // A host that announces channels without their buffers gets its block skipped, not a crash.
        if (!buffersPresent(in, mainIn.numChannels) || !buffersPresent(out, mainOut.numChannels))
            return kResultOk;
        CAudioWrapper::process(in, out, data.numSamples);
    }
    return kResultOk;
}

void CAudioWrapperVST3::onParamEvent(const SWrapperEvent& event)
{
    const int32_t id = int32_t(event.id);
    // The list is empty after terminate and has null slots for missing parameters, so both are
    // checked before use.
    if (id < 0 || size_t(id) >= m_hostParams.size() || m_hostParams[size_t(id)] == nullptr) return;
    CAudioWrapperVST3Parameter* param = m_hostParams[size_t(id)];
    double value = event.value;
    // The negated comparison also catches NaN, which becomes 0; a plain value < 0.0 would let it
    // through.
    if (!(value >= 0.0)) value = 0.0;
    if (value > 1.0) value = 1.0;
    // The stored value is written here; the exported parameter takes it through the instance, which
    // never waits for a parameter lock on this thread and retries a locked one with the same value
    // (so an equal stored value is no reason to skip).
    param->storeValue(value);
    // The base class gets a clamped copy, so the stored value and the instance's value agree.
    SWrapperEvent clamped = event;
    clamped.value = value;
    CAudioWrapper::onParamEvent(clamped);
}

// --- Parameters ---

tresult PLUGIN_API CAudioWrapperVST3::setParamNormalized(ParamID tag, ParamValue value)
{
    pump();
    // NaN is refused here because ordinary range comparisons would not stop it further down.
    if (std::isnan(value)) return kResultFalse;
    return EditController::setParamNormalized(tag, value);
}

ParamValue PLUGIN_API CAudioWrapperVST3::getParamNormalized(ParamID tag)
{
    pump();
    return EditController::getParamNormalized(tag);
}

tresult PLUGIN_API CAudioWrapperVST3::setComponentHandler(IComponentHandler* handler)
{
    pump();
    return EditController::setComponentHandler(handler);
}

namespace
{
// One factory serves all instances; until it is set, createView returns null and the host gets no
// editor.
CAudioWrapperVST3EditorFactory g_editorFactory = nullptr;
} // namespace

void qrvVst3SetEditorFactory(CAudioWrapperVST3EditorFactory factory) noexcept
{
    g_editorFactory = factory;
}

CAudioWrapperVST3EditorFactory qrvVst3GetEditorFactory() noexcept
{
    return g_editorFactory;
}

IPlugView* PLUGIN_API CAudioWrapperVST3::createView(FIDString name)
{
    pump();
    if (name == nullptr || std::strcmp(name, "editor") != 0) return nullptr;
    // An editor needs a fully set-up instance, so none is made before initialize has succeeded or
    // after terminate.
    if (g_editorFactory == nullptr || !m_initialised || m_terminated || getRoot() == nullptr) return nullptr;
    computeWindowSize();
    CAudioWrapperVST3EditorBase* editor = g_editorFactory(*this);
    if (editor == nullptr) return nullptr;
    // The list holds plain pointers without a reference; the host owns the view, and
    // editorDestroyed must take it out of the list before it is gone.
    m_editors.push_back(editor);
    return editor;
}

void CAudioWrapperVST3::editorDestroyed(EditorView* editor)
{
    // Both sides are compared as EditorView pointers, since a conversion between base and derived
    // class may change the address.
    std::erase_if(m_editors,
                  [editor](CAudioWrapperVST3EditorBase* e) { return static_cast<EditorView*>(e) == editor; });
}

void CAudioWrapperVST3::dropEditors()
{
    // A view may be released from inside its own teardown: walk a copy.
    const std::vector<CAudioWrapperVST3EditorBase*> editors = m_editors;
    for (CAudioWrapperVST3EditorBase* editor : editors)
        editor->onInstanceGone();
}

void CAudioWrapperVST3::setHostParamValue(uint32_t index, double normalized)
{
    // Stored before the host is told, so a host that reads the parameter back during performEdit
    // sees the new value. Before processing has started the value is stored without a
    // notification.
    if (index < m_hostParams.size() && m_hostParams[index] != nullptr)
        m_hostParams[index]->storeValue(normalized);
    if (isStarted()) toHost(kNoticePerformEdit, index, normalized);
}

void CAudioWrapperVST3::beginHostEdit(uint32_t index)
{
    toHost(kNoticeBeginEdit, index, 0.0);
}

void CAudioWrapperVST3::endHostEdit(uint32_t index)
{
    toHost(kNoticeEndEdit, index, 0.0);
}

void CAudioWrapperVST3::onProgramChanged(const SUpdateRecord*)
{
    // The notice carries no program index. deliverProgramChange reads the current one on delivery,
    // so several queued notices all report the state at that time.
    toHost(kNoticeProgramChanged, kProgramListId, 0.0);
}

void CAudioWrapperVST3::deliverProgramChange()
{
    // A notice may arrive when there is no program parameter, for example after terminate.
    if (m_programParam == nullptr) return;
    const double value = m_programParam->toNormalized(getRegistry()->getCurrentPresetIndex());
    m_programParam->storeValue(value);
    // The host expects performEdit between beginEdit and endEdit, so the change is sent as one
    // complete gesture.
    EditController::beginEdit(kProgramListId);
    EditController::performEdit(kProgramListId, value);
    EditController::endEdit(kProgramListId);
    if (componentHandler == nullptr) return;
    IUnitHandler* units = nullptr;
    // IUnitHandler is optional for a host, so it is queried on each delivery and its reference
    // released afterwards. The index -1 marks the whole list as changed rather than a single
    // program.
    if (componentHandler->queryInterface(IUnitHandler::iid, reinterpret_cast<void**>(&units)) == kResultOk &&
        units != nullptr)
    {
        units->notifyProgramListChange(kProgramListId, -1);
        units->release();
    }
}

// --- Units and program list ---

tresult PLUGIN_API CAudioWrapperVST3::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    // The root unit is the one unit there is, at index 0.
    if (unitIndex != 0) return kResultFalse;
    info = m_rootUnit;
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramListInfo(int32 listIndex, ProgramListInfo& info)
{
    if (listIndex != 0) return kResultFalse;
    info.id = kProgramListId;
    setText(info.name, "Programs");
    info.programCount = m_programParam != nullptr ? m_programParam->getProgramCount() : 0;
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::getProgramName(ProgramListID listId, int32 programIndex, String128 name)
{
    if (listId != kProgramListId || m_programParam == nullptr) return kResultFalse;
    // Goes through the program parameter's own conversion from index to normalised value to text,
    // so the list shows the same names as the parameter.
    m_programParam->toString(m_programParam->toNormalized(programIndex), name);
    return kResultOk;
}

tresult PLUGIN_API CAudioWrapperVST3::selectUnit(UnitID unitId)
{
    return unitId == 0 ? kResultOk : kResultFalse;
}

// --- Channel context ---

tresult PLUGIN_API CAudioWrapperVST3::setChannelContextInfos(IAttributeList* list)
{
    pump();
    if (list == nullptr) return kResultOk;
    String128 name{};
    // getString takes the size in bytes, hence sizeof name (256) and not 128. A missing name is no
    // error and leaves the track name unchanged.
    if (list->getString(ChannelContext::kChannelNameKey, name, sizeof name) != kResultOk) return kResultOk;
    setHostTrackName(qrvStringFromUtf16(name, 128));
    return kResultOk;
}

// --- State ---

tresult CAudioWrapperVST3::loadComponentState(IBStream* state)
{
    // Notices posted before the load are delivered first, so they don't reach the host after the
    // new state is in.
    pump();
    if (state == nullptr) return kResultFalse;
    CInputStreamVST stream(state);
    if (CError* e = loadState(stream))
    {
        // The error is owned here and has to be freed; the host learns of the failure through the
        // result code alone.
        qrvFreeError(e);
        return kResultFalse;
    }
    return kResultOk;
}

tresult CAudioWrapperVST3::saveComponentState(IBStream* state)
{
    pump();
    if (state == nullptr) return kResultFalse;
    COutputStreamVST stream(state);
    // Errors are handled as in loadComponentState: freed here and reported as kResultFalse.
    if (CError* e = saveState(stream))
    {
        qrvFreeError(e);
        return kResultFalse;
    }
    return kResultOk;
}

} // namespace qrv
