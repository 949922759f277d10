#pragma once
// The VST3 test module as a host loads it, and one initialised instance of its effect.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "host/HostComponentHandler.h"
#include "host/HostContext.h"
#include "host/HostModule.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "tests/modules/VSTTestModuleApi.h"

namespace qrvtest
{

/// Loaded once for the test program: the module keeps its shared tree for its whole life.
inline qrv::host::CHostModule& vstModule()
{
    static qrv::host::CHostModule module;
    if (module.factory() == nullptr)
    {
        const bool opened = module.open(QRV_VST_TEST_MODULE);
        EXPECT_TRUE(opened) << module.error();
    }
    return module;
}

template <class F> F vstTestCall(const char* name)
{
    return reinterpret_cast<F>(vstModule().symbol(name));
}

/// One instance, initialised with a host context and a recording component handler.
struct CVstInstance
{
    explicit CVstInstance(bool offerRunLoop = true) : context(offerRunLoop)
    {
        component = vstModule().create<Steinberg::Vst::IComponent>();
        if (component == nullptr) return;
        component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        component->queryInterface(Steinberg::Vst::IEditController::iid,
                                  reinterpret_cast<void**>(&controller));
        component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units));
        initResult = component->initialize(context.unknown());
        controller->setComponentHandler(&handler);
    }
    ~CVstInstance()
    {
        if (component == nullptr) return;
        component->terminate();
        for (Steinberg::FUnknown* i :
             {static_cast<Steinberg::FUnknown*>(processor), static_cast<Steinberg::FUnknown*>(controller),
              static_cast<Steinberg::FUnknown*>(units)})
            if (i != nullptr) i->release();
        component->release();
    }
    CVstInstance(const CVstInstance&) = delete;
    CVstInstance& operator=(const CVstInstance&) = delete;

    void setup(double rate, bool is64, int maxBlock = 4096)
    {
        Steinberg::Vst::ProcessSetup s{Steinberg::Vst::kRealtime,
                                       is64 ? Steinberg::Vst::kSample64 : Steinberg::Vst::kSample32, maxBlock,
                                       rate};
        ASSERT_EQ(processor->setupProcessing(s), Steinberg::kResultOk);
        ASSERT_EQ(processor->setProcessing(true), Steinberg::kResultOk);
    }

    qrv::host::CHostContext context;
    qrv::host::CHostComponentHandler handler;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    Steinberg::tresult initResult = Steinberg::kInternalError;
};

/// A parameter's plain value, as the test module reads it from the instance.
inline double plainOf(CVstInstance& instance, int32_t index)
{
    return vstTestCall<VstTestPlainValueFunc>("vstTestPlainValue")(instance.component, index);
}

} // namespace qrvtest
