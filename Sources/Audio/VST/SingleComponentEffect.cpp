/*
 * Answers the host's bus, setup and interface queries for an object that is component, controller
 * and processor at once. The add calls fill four bus lists, one for each media type and direction,
 * and the host's bus calls look them up by index through busAt. setupProcessing stores the host's
 * settings once the sample size is accepted. Audio processing itself is left as not implemented,
 * for a derived class to override. terminate empties the parameters and the lists before the base
 * class shuts down.
 */
#include "Audio/VST/SingleComponentEffect.h"

namespace Steinberg::Vst
{

// These settings hold until setupProcessing replaces them.
SingleComponentEffect::SingleComponentEffect()
    : audioInputs(kAudio, kInput), audioOutputs(kAudio, kOutput), eventInputs(kEvent, kInput),
      eventOutputs(kEvent, kOutput)
{
    processSetup.processMode = kRealtime;
    processSetup.symbolicSampleSize = kSample32;
    processSetup.maxSamplesPerBlock = 1024;
    processSetup.sampleRate = 44100.0;
}

SingleComponentEffect::~SingleComponentEffect() = default;

AudioBus* SingleComponentEffect::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                               int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    // owned() takes over the reference the new bus starts with, without adding one, so the list
    // keeps it alive. The returned pointer is borrowed and must not be used after the bus is
    // removed. The other add calls work the same way.
    audioInputs.emplace_back(owned(bus));
    return bus;
}

AudioBus* SingleComponentEffect::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType,
                                                int32 flags)
{
    auto* bus = new AudioBus(name, busType, flags, arr);
    audioOutputs.emplace_back(owned(bus));
    return bus;
}

EventBus* SingleComponentEffect::addEventInput(const TChar* name, int32 channels, BusType busType,
                                               int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventInputs.emplace_back(owned(bus));
    return bus;
}

EventBus* SingleComponentEffect::addEventOutput(const TChar* name, int32 channels, BusType busType,
                                                int32 flags)
{
    auto* bus = new EventBus(name, busType, flags, channels);
    eventOutputs.emplace_back(owned(bus));
    return bus;
}

tresult SingleComponentEffect::removeAudioBusses()
{
    audioInputs.clear();
    audioOutputs.clear();
    return kResultOk;
}

tresult SingleComponentEffect::removeEventBusses()
{
    eventInputs.clear();
    eventOutputs.clear();
    return kResultOk;
}

tresult SingleComponentEffect::removeAllBusses()
{
    removeAudioBusses();
    removeEventBusses();
    return kResultOk;
}

BusList* SingleComponentEffect::getBusList(MediaType type, BusDirection dir)
{
    // Any direction other than kInput selects the output list.
    if (type == kAudio) return dir == kInput ? &audioInputs : &audioOutputs;
    if (type == kEvent) return dir == kInput ? &eventInputs : &eventOutputs;
    return nullptr;
}

Bus* SingleComponentEffect::busAt(MediaType type, BusDirection dir, int32 index)
{
    BusList* list = getBusList(type, dir);
    // Covers an unknown media type as well as the range: with two inputs, index 2 or -1 gives
    // null.
    if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size())) return nullptr;
    return list->at(static_cast<size_t>(index));
}

tresult PLUGIN_API SingleComponentEffect::initialize(FUnknown* context)
{
    return ControllerStateLayer::initialize(context);
}

tresult PLUGIN_API SingleComponentEffect::terminate()
{
    parameters.removeAll();
    removeAllBusses();
    return ControllerStateLayer::terminate();
}

tresult PLUGIN_API SingleComponentEffect::getControllerClassId(TUID)
{
    // There is no separate controller class to name; this object answers for IEditController
    // itself through queryInterface.
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::setIoMode(IoMode)
{
    return kNotImplemented;
}

int32 PLUGIN_API SingleComponentEffect::getBusCount(MediaType type, BusDirection dir)
{
    BusList* list = getBusList(type, dir);
    return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API SingleComponentEffect::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                                     BusInfo& info)
{
    Bus* bus = busAt(type, dir, index);
    if (bus == nullptr) return kInvalidArgument;
    // A bus does not know its media type or direction, so they are filled in here and getInfo adds
    // the rest.
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::activateBus(MediaType type, BusDirection dir, int32 index,
                                                      TBool state)
{
    Bus* bus = busAt(type, dir, index);
    if (bus == nullptr) return kInvalidArgument;
    bus->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::setActive(TBool)
{
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                             SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0) return kInvalidArgument;
    // Checked before any bus changes, so a refused call leaves the arrangements as they were: two
    // inputs asked of one give kResultFalse. Fewer than exist is accepted, and the buses past the
    // count keep theirs.
    if (numIns > static_cast<int32>(audioInputs.size()) || numOuts > static_cast<int32>(audioOutputs.size()))
        return kResultFalse;
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(audioInputs.at(static_cast<size_t>(i)).get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(audioOutputs.at(static_cast<size_t>(i)).get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::getBusArrangement(BusDirection dir, int32 index,
                                                            SpeakerArrangement& arr)
{
    // The cast relies on the media type being fixed to audio here; a null from busAt stays null
    // through it.
    auto* bus = static_cast<AudioBus*>(busAt(kAudio, dir, index));
    if (bus == nullptr) return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API SingleComponentEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SingleComponentEffect::setupProcessing(ProcessSetup& setup)
{
    // A virtual call, so a derived class that accepts another sample size widens this too. A
    // refusal keeps the old setup.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue) return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API SingleComponentEffect::setProcessing(TBool)
{
    return kNotImplemented;
}

tresult PLUGIN_API SingleComponentEffect::process(ProcessData&)
{
    return kNotImplemented;
}

// Several bases lead to IPluginBase and FUnknown, so a direct cast would be ambiguous and each is
// reached by a fixed path. A successful query adds a reference that the caller must release.
tresult PLUGIN_API SingleComponentEffect::queryInterface(const TUID iid, void** obj)
{
    // The controller and the component each derive from IPluginBase; hand out the base class one.
    if (FUnknownPrivate::iidEqual(iid, IPluginBase::iid))
    {
        addRef();
        *obj = static_cast<IPluginBase*>(static_cast<ComponentBase*>(this));
        return kResultOk;
    }
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        // The path through IEditController must stay the same for each query, since hosts may
        // compare FUnknown pointers to tell whether two interfaces belong to one object.
        addRef();
        *obj = static_cast<FUnknown*>(static_cast<IEditController*>(this));
        return kResultOk;
    }
    return EditController::queryInterface(iid, obj);
}

} // namespace Steinberg::Vst
