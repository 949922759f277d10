/*
 * Checks SingleComponentEffect, a base that answers the component, processor and controller
 * interfaces with one object. A small subclass adds three audio buses, one event bus and one
 * parameter once the base has accepted the host context. The fixture creates and initialises a
 * fresh effect for each test, then terminates and releases it. The tests read the state back
 * through the interface calls a host would use, and one of them goes through terminate and
 * initialize again by itself.
 */
#include <gtest/gtest.h>

#include "Audio/VST/SingleComponentEffect.h"
#include "host/HostContext.h"
#include "host/HostMemoryStream.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

class CTestEffect : public SingleComponentEffect
{
public:
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        const tresult result = SingleComponentEffect::initialize(context);
        // A second initialize is refused by the base. Returning here keeps the buses and the
        // parameter from being added twice.
        if (result != kResultOk) return result;
        addAudioInput(STR16("In"), SpeakerArr::kStereo);
        // Differs from the first input in name, channel count, type and flags, so a lookup that
        // returns the wrong bus is noticed.
        addAudioInput(STR16("Side"), SpeakerArr::kMono, kAux, 0);
        addAudioOutput(STR16("Out"), SpeakerArr::kStereo);
        addEventInput(STR16("Events"), 1);
        // The parameter has id 7 and a normalised default of 0.5, which is the value expected
        // after each initialize.
        parameters.addParameter(STR16("Gain"), nullptr, 0, 0.5, ParameterInfo::kCanAutomate, 7);
        return kResultOk;
    }
    // Receives the component's setState under a name of its own. IComponent and IEditController
    // both declare setState with the same signature, so overriding that name here would replace
    // both.
    tresult loadComponentState(IBStream*) override
    {
        ++componentLoads;
        return kResultOk;
    }
    int componentLoads = 0;
};

struct SingleComponentEffectTest : ::testing::Test
{
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on an
    // effect that was not initialised.
    void SetUp() override { ASSERT_EQ(effect->initialize(context.unknown()), kResultOk); }
    void TearDown() override
    {
        // Terminate has to come before release, because release gives back the last reference and
        // the object is gone afterwards.
        effect->terminate();
        effect->release();
    }
    // Destroyed with the fixture, after TearDown, so the context outlives the effect that uses it.
    qrv::host::CHostContext context;
    CTestEffect* effect = new CTestEffect();
};

} // namespace

TEST_F(SingleComponentEffectTest, BusListsAnswerCountsInfoAndArrangements)
{
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(effect->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 1);
    EXPECT_EQ(effect->getBusCount(kEvent, kOutput), 0);

    BusInfo info{};
    ASSERT_EQ(effect->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 1);
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.direction, kInput);
    EXPECT_EQ(info.mediaType, kAudio);
    EXPECT_EQ(std::u16string(info.name), u"Side");

    SpeakerArrangement arr = 0;
    ASSERT_EQ(effect->getBusArrangement(kOutput, 0, arr), kResultTrue);
    EXPECT_EQ(arr, SpeakerArr::kStereo);

    // Indexes outside the lists.
    for (int32 index : {-1, 2})
        EXPECT_EQ(effect->getBusInfo(kAudio, kInput, index, info), kInvalidArgument) << index;
    EXPECT_EQ(effect->getBusArrangement(kOutput, 1, arr), kInvalidArgument);
    // There is no event output at all, so even index 0 is invalid.
    EXPECT_EQ(effect->activateBus(kEvent, kOutput, 0, true), kInvalidArgument);

    ASSERT_EQ(effect->activateBus(kAudio, kInput, 1, true), kResultTrue);
    ASSERT_EQ(effect->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
    EXPECT_EQ(info.flags & BusInfo::kDefaultActive, 0u); // activation is not the default flag
}

TEST_F(SingleComponentEffectTest, TerminateRemovesBusesAndParametersAndInitializeRebuildsThem)
{
    EXPECT_EQ(effect->getParameterCount(), 1);
    EXPECT_EQ(effect->initialize(context.unknown()), kResultFalse); // already holds a context
    ASSERT_EQ(effect->terminate(), kResultOk);
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(effect->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(effect->getParameterCount(), 0);
    // The parameter is gone, and an unknown id reads as 0.0.
    EXPECT_EQ(effect->getParamNormalized(7), 0.0);
    // Terminate let go of the context, so the effect accepts one again.
    ASSERT_EQ(effect->initialize(context.unknown()), kResultOk);
    EXPECT_EQ(effect->getBusCount(kAudio, kInput), 2);
    EXPECT_EQ(effect->getParamNormalized(7), 0.5);
}

TEST_F(SingleComponentEffectTest, InterfacesAndClassNames)
{
    const FUID* answered[] = {&IComponent::iid,       &IAudioProcessor::iid, &IEditController::iid,
                              &IEditController2::iid, &IPluginBase::iid,     &IConnectionPoint::iid,
                              &FUnknown::iid};
    for (const FUID* iid : answered)
    {
        void* obj = nullptr;
        ASSERT_EQ(effect->queryInterface(*iid, &obj), kResultOk);
        ASSERT_NE(obj, nullptr);
        // A successful queryInterface adds a reference. Without this release the one in TearDown
        // would not be the last.
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = nullptr;
    EXPECT_EQ(effect->queryInterface(IUnitInfo::iid, &obj), kNoInterface);

    for (const char* name : {"SingleComponentEffect", "EditController", "ComponentBase", "FObject"})
        EXPECT_TRUE(effect->isTypeOf(name)) << name;
    // The subclass declares no class name of its own, so the name of the base is reported.
    EXPECT_STREQ(effect->isA(), "SingleComponentEffect");
}

TEST_F(SingleComponentEffectTest, ComponentAndControllerStateCallsAreSeparate)
{
    qrv::host::CHostMemoryStream stream;
    // The same object seen through two interfaces. The static type of the pointer decides which of
    // the two setState functions is called.
    IComponent* component = effect;
    IEditController* controller = effect;
    EXPECT_EQ(component->setState(&stream), kResultOk);
    EXPECT_EQ(controller->setState(&stream), kNotImplemented);
    EXPECT_EQ(controller->getState(&stream), kNotImplemented);
    EXPECT_EQ(controller->setComponentState(&stream), kNotImplemented);
    // Only the component's setState reached loadComponentState. The controller calls did not.
    EXPECT_EQ(effect->componentLoads, 1);
}

TEST_F(SingleComponentEffectTest, SetupProcessingIsStored)
{
    ProcessSetup setup{kOffline, kSample32, 333, 96000.0};
    ASSERT_EQ(effect->setupProcessing(setup), kResultOk);
    EXPECT_EQ(effect->getProcessSetup().processMode, kOffline);
    EXPECT_EQ(effect->getProcessSetup().maxSamplesPerBlock, 333);
    EXPECT_EQ(effect->getProcessSetup().sampleRate, 96000.0);
    ProcessSetup wide{kRealtime, kSample64, 64, 44100.0};
    EXPECT_EQ(effect->setupProcessing(wide), kResultFalse); // the base takes 32-bit samples only
    // A refused setup leaves the stored one as it was: 96000, not 44100.
    EXPECT_EQ(effect->getProcessSetup().sampleRate, 96000.0);
}
