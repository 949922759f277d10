#pragma once
// The VST3 binding of the plug-in instance: component, edit controller and audio processor in one
// object, the program list's unit information, and the listener of the host's channel context.
#include <atomic>
#include <vector>

#include "Audio/CAudioWrapper.h"
#include "Audio/VST/CAudioWrapperVST3EditorBase.h"
#include "Audio/VST/SingleComponentEffect.h"
#include "Core/CMemPool.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace qrv
{

class CAudioWrapperVST3Parameter;
class CAudioWrapperVST3ProgramParameter;

/// Made by the factory, one per host instance; freed to the memory pools on its last release.
///
/// Threads: everything but process and setProcessing comes on the host's main thread (the thread of
/// initialize). The component handler is called on that thread only: what arises on the audio
/// thread (parameter values, gestures, program changes) is posted to the instance's notice queue and
/// delivered by the run loop's timer when the host offers one, else at the next main-thread call.
class CAudioWrapperVST3 : public Steinberg::Vst::SingleComponentEffect,
                          public Steinberg::Vst::IUnitInfo,
                          public Steinberg::Vst::ChannelContext::IInfoListener,
                          public CAudioWrapper
{
public:
    static constexpr Steinberg::Vst::ProgramListID kProgramListId = 999;

    CAudioWrapperVST3();
    ~CAudioWrapperVST3() override;

    static Steinberg::FUnknown* createInstance(void* context);
    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return qrvMemAlloc(n); }
    static void operator delete(void* p) noexcept
    {
        if (p != nullptr) qrvMemFree(p);
    }

    // IPluginBase
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // IComponent's state calls.
    Steinberg::tresult loadComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult saveComponentState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) SMTG_OVERRIDE;

    // IEditController
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID tag,
                                                     Steinberg::Vst::ParamValue value) SMTG_OVERRIDE;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID tag) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler)
        SMTG_OVERRIDE;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) SMTG_OVERRIDE;

    // IUnitInfo
    Steinberg::int32 PLUGIN_API getUnitCount() SMTG_OVERRIDE { return 1; }
    Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex,
                                              Steinberg::Vst::UnitInfo& info) SMTG_OVERRIDE;
    Steinberg::int32 PLUGIN_API getProgramListCount() SMTG_OVERRIDE { return 1; }
    Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                     Steinberg::Vst::ProgramListInfo& info) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId,
                                                 Steinberg::int32 programIndex,
                                                 Steinberg::Vst::String128 name) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID, Steinberg::int32,
                                                 Steinberg::Vst::CString,
                                                 Steinberg::Vst::String128) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID,
                                                       Steinberg::int32) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID, Steinberg::int32,
                                                      Steinberg::int16,
                                                      Steinberg::Vst::String128) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() SMTG_OVERRIDE { return m_selectedUnit; }
    Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType, Steinberg::Vst::BusDirection,
                                               Steinberg::int32, Steinberg::int32,
                                               Steinberg::Vst::UnitID&) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32, Steinberg::int32,
                                                     Steinberg::IBStream*) SMTG_OVERRIDE
    {
        return Steinberg::kResultFalse;
    }

    // ChannelContext::IInfoListener
    Steinberg::tresult PLUGIN_API setChannelContextInfos(Steinberg::Vst::IAttributeList* list) SMTG_OVERRIDE;

    // Instance hooks.
    void setHostParamValue(uint32_t index, double normalized) override;
    void onProgramChanged(const SUpdateRecord* update) override;
    void beginHostEdit(uint32_t index) override;
    void endHostEdit(uint32_t index) override;
    void onParamEvent(const SWrapperEvent& event) override;
    void onHostLatencyChanged() override;
    void onNotice(const SWrapperNotice& notice) override;

    /// Main thread: delivers what other threads posted for the host.
    void pump();
    /// The host context's run loop while the instance holds one, else null.
    Steinberg::Linux::IRunLoop* getHostRunLoop() const noexcept { return m_runLoop; }
    /// Main thread: when the host context offered no run loop, services the main-thread queues (the
    /// audio thread's parameter changes among them) from the one an editor view found, until the last
    /// view that adopted it is released again. Counted per view.
    void adoptViewRunLoop(Steinberg::Linux::IRunLoop* loop);
    /// Main thread: a view that adopted a run loop lets go of it.
    void releaseViewRunLoop();
    /// Editor views made by createView and not yet destroyed. Main thread.
    const std::vector<CAudioWrapperVST3EditorBase*>& getEditors() const noexcept { return m_editors; }
    void editorDestroyed(Steinberg::Vst::EditorView* editor) SMTG_OVERRIDE;
    CAudioWrapperVST3ProgramParameter* getProgramParameter() const { return m_programParam; }

    OBJ_METHODS(CAudioWrapperVST3, SingleComponentEffect)
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
    REFCOUNT_METHODS(SingleComponentEffect)

private:
    /// Services the notice queue from the host's run loop.
    class CTimer : public Steinberg::Linux::ITimerHandler
    {
    public:
        explicit CTimer(CAudioWrapperVST3* owner) : m_owner(owner) {}
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) SMTG_OVERRIDE;
        Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
        Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }
        void PLUGIN_API onTimer() SMTG_OVERRIDE { m_owner->onHostTimer(); }

    private:
        CAudioWrapperVST3* m_owner;
    };

    /// The run loop's timer: the notice queue, then the editors' resting parts.
    void onHostTimer();
    void addDefaultBuses();
    void buildParameters();
    void attachRunLoop();
    void detachRunLoop();
    /// Calls the handler now on the main thread, else posts the call for it.
    void toHost(uint32_t kind, uint32_t id, double value);
    void deliverProgramChange();
    /// Tears down the trees of every view before the instance goes away.
    void dropEditors();

    Steinberg::Vst::ProgramListID m_programListId = 0;
    CAudioWrapperVST3ProgramParameter* m_programParam = nullptr;
    bool m_initialised = false;
    Steinberg::Vst::UnitInfo m_rootUnit{};
    Steinberg::int32 m_selectedUnit = 0;

    /// Host parameters by exported index; fixed between initialize and terminate.
    std::vector<CAudioWrapperVST3Parameter*> m_hostParams;
    CTimer m_timer{this};
    Steinberg::Linux::IRunLoop* m_runLoop = nullptr;
    /// Views that adopted m_runLoop (0: it is the host context's, or none).
    int32_t m_viewLoopUsers = 0;
    /// A channel-configuration update that found the configuration mutex busy.
    bool m_configPending = false;
    std::vector<CAudioWrapperVST3EditorBase*> m_editors;
    /// Between terminate and the next successful initialize no editor is made.
    bool m_terminated = false;
};

} // namespace qrv
