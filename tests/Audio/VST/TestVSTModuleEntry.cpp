/*
 * Checks the plug-in module from the host's side: the symbols it exports, what its factory reports
 * and which interfaces a created instance answers. The tests reach the module through vstModule(),
 * whose factory() pointer is the host's own reference. A test that obtains a further reference
 * therefore releases it again, so that the counts stay as they were found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VSTModuleSupport.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstchannelcontextinfo.h"

using namespace Steinberg;
using namespace qrvtest;

TEST(VSTModuleEntry, ExportsOnlyTheEntryPoints)
{
    qrv::host::CHostModule& module = vstModule();
    for (const char* name : {"ModuleEntry", "ModuleExit", "GetPluginFactory", "bundleEntry", "bundleExit"})
        EXPECT_NE(module.symbol(name), nullptr) << name;
    // Both entry names must resolve to the same address, so a host may look up either one and run
    // the same code.
    EXPECT_EQ(module.symbol("bundleEntry"), module.symbol("ModuleEntry"));
    // Framework and SDK symbols stay inside.
    for (const char* name : {"qrvSharedObject", "_ZN3qrv15qrvSharedObjectE", "qrvCreatorTables",
                             "_ZN9Steinberg14gPluginFactoryE", "_ZN9Steinberg8FUnknown3iidE"})
        EXPECT_EQ(module.symbol(name), nullptr) << name;
}

TEST(VSTModuleEntry, FactoryDescribesTheMakerAndOneEffectFromTheProject)
{
    IPluginFactory* factory = vstModule().factory();
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Test Maker");
    EXPECT_STREQ(info.url, "https://maker.invalid");
    EXPECT_STREQ(info.email, "help@maker.invalid");
    EXPECT_EQ(info.flags, 16);

    // Exactly one class makes index 0 the only valid argument for getClassInfo2 below.
    ASSERT_EQ(factory->countClasses(), 1);
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 c;
    ASSERT_EQ(factory2->getClassInfo2(0, &c), kResultOk);
    // The query added a reference. It can go at once because the class information has been copied
    // into c.
    factory2->release();
    const uint8_t cid[16] = {0x6A, 0x0C, 0x2E, 0x4F, 0x1B, 0x3D, 0x4E, 0x5F,
                             0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B};
    // A class ID is 16 raw bytes without a terminator, so it is compared by memory and not as a
    // string.
    EXPECT_EQ(std::memcmp(c.cid, cid, 16), 0);
    EXPECT_EQ(c.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(c.category, "Audio Module Class");
    EXPECT_STREQ(c.name, "Pelorix VST Test");
    EXPECT_EQ(c.classFlags, 0u);
    EXPECT_STREQ(c.subCategories, "Fx|Distortion");
    // The class leaves its own vendor empty, while the factory information above carries one.
    EXPECT_STREQ(c.vendor, "");
    EXPECT_STREQ(c.version, "2.7");
    EXPECT_STREQ(c.sdkVersion, "VST 3.6.5");
}

TEST(VSTModuleEntry, FactoryIsSharedWhileHeld)
{
    qrv::host::CHostModule& module = vstModule();
    IPluginFactory* held = module.factory();
    // A second call hands out the same object with its count raised from 1 to 2.
    IPluginFactory* again = module.callGetPluginFactory();
    EXPECT_EQ(again, held);
    // Two references now: one more release leaves the host's own.
    EXPECT_EQ(again->release(), 1u);
}

TEST(VSTModuleEntry, CreatedInstanceAnswersItsInterfacesAndClassNames)
{
    CVstInstance instance;
    ASSERT_NE(instance.component, nullptr);
    ASSERT_EQ(instance.initResult, kResultOk);
    EXPECT_NE(instance.units, nullptr);
    Vst::ChannelContext::IInfoListener* listener = nullptr;
    ASSERT_EQ(instance.component->queryInterface(Vst::ChannelContext::IInfoListener::iid,
                                                 reinterpret_cast<void**>(&listener)),
              kResultOk);
    listener->release();
    void* none = nullptr;
    // A view is not an interface of the component, so the query must fail with kNoInterface and
    // not hand out an unrelated pointer.
    EXPECT_EQ(instance.component->queryInterface(IPlugView::iid, &none), kNoInterface);
    EXPECT_EQ(instance.controller->createView("editor"), nullptr);
}
