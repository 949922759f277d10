#pragma once
// Component, edit controller and audio processor in one object, for plug-ins whose processor and
// controller share their state directly. The packaged SDK copy has no such class.
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/vst/vstbus.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace Steinberg::Vst
{

/// IEditController and IComponent both declare setState and getState with one signature; these two
/// layers give each interface its own implementation.
class ControllerStateLayer : public EditController
{
public:
    /// The component's state carries everything; the controller keeps none of its own.
    tresult PLUGIN_API setState(IBStream*) SMTG_OVERRIDE final { return kNotImplemented; }
    tresult PLUGIN_API getState(IBStream*) SMTG_OVERRIDE final { return kNotImplemented; }
    tresult PLUGIN_API setComponentState(IBStream*) SMTG_OVERRIDE { return kNotImplemented; }
};

class ComponentStateLayer : public IComponent
{
public:
    tresult PLUGIN_API setState(IBStream* state) SMTG_OVERRIDE final { return loadComponentState(state); }
    tresult PLUGIN_API getState(IBStream* state) SMTG_OVERRIDE final { return saveComponentState(state); }

protected:
    virtual tresult loadComponentState(IBStream*) { return kNotImplemented; }
    virtual tresult saveComponentState(IBStream*) { return kNotImplemented; }
};

/// Keeps the bus lists, the processing setup and (through EditController) the parameter container
/// and the component handler. Created and released by the host; all calls but process and
/// setProcessing come on the host's main thread.
class SingleComponentEffect : public ControllerStateLayer, public ComponentStateLayer, public IAudioProcessor
{
public:
    SingleComponentEffect();
    ~SingleComponentEffect() override;

    /// Bus lists (the list of a media type and direction; null for an unknown type).
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    tresult removeAudioBusses();
    tresult removeEventBusses();
    tresult removeAllBusses();
    BusList* getBusList(MediaType type, BusDirection dir);
    const ProcessSetup& getProcessSetup() const { return processSetup; }

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) SMTG_OVERRIDE;
    tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID classID) SMTG_OVERRIDE;
    tresult PLUGIN_API setIoMode(IoMode mode) SMTG_OVERRIDE;
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) SMTG_OVERRIDE;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) SMTG_OVERRIDE;
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) SMTG_OVERRIDE;
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API setActive(TBool state) SMTG_OVERRIDE;

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                         SpeakerArrangement& arr) SMTG_OVERRIDE;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE { return kNoTail; }

    OBJ_METHODS(SingleComponentEffect, EditController)
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) SMTG_OVERRIDE;
    REFCOUNT_METHODS(EditController)

protected:
    ProcessSetup processSetup;
    BusList audioInputs;
    BusList audioOutputs;
    BusList eventInputs;
    BusList eventOutputs;

private:
    Bus* busAt(MediaType type, BusDirection dir, int32 index);
};

} // namespace Steinberg::Vst
