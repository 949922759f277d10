#include <gtest/gtest.h>

#include <cstring>

#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/SingleComponentEffect.h"
#include "Audio/VST/VSTPluginFactory.h"

using namespace Steinberg;

namespace
{

int g_created = 0;

FUnknown* createEffect(void*)
{
    ++g_created;
    return static_cast<Vst::IAudioProcessor*>(new Vst::SingleComponentEffect());
}

FUnknown* createNothing(void*)
{
    return nullptr;
}

PClassInfo2 classInfo(uint8 firstByte, const char* name)
{
    PClassInfo2 info{};
    info.cid[0] = char(firstByte);
    info.cardinality = PClassInfo::kManyInstances;
    std::strcpy(info.category, "Audio Module Class");
    std::strcpy(info.name, name);
    std::strcpy(info.version, "2.7");
    std::strcpy(info.sdkVersion, "VST 3.6.5");
    return info;
}

} // namespace

TEST(PluginFactory, LastReleaseClearsTheModulePointer)
{
    PFactoryInfo info("Maker", "https://example.invalid", "mail@example.invalid", PFactoryInfo::kUnicode);
    auto* factory = new CPluginFactory(info);
    gPluginFactory = factory;
    EXPECT_EQ(factory->addRef(), 2u);
    EXPECT_EQ(factory->release(), 1u);
    EXPECT_EQ(gPluginFactory, factory);
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(gPluginFactory, nullptr);
}

TEST(PluginFactory, CreatesRegisteredClassesAsAskedInterface)
{
    auto* factory = new CPluginFactory(PFactoryInfo("Maker", "", "", PFactoryInfo::kUnicode));
    ASSERT_TRUE(factory->registerClass(classInfo(1, "Effect"), createEffect));
    ASSERT_TRUE(factory->registerClass(classInfo(2, "Empty"), createNothing));
    EXPECT_EQ(factory->countClasses(), 2);

    PClassInfo2 one{};
    TUID cid{};
    cid[0] = 1;
    g_created = 0;
    void* obj = nullptr;
    ASSERT_EQ(factory->createInstance(cid, Vst::IComponent::iid, &obj), kResultOk);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(g_created, 1);
    // The factory's own reference went back: the caller holds the only one.
    EXPECT_EQ(static_cast<FUnknown*>(obj)->release(), 0u);

    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(cid, Vst::IUnitInfo::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    cid[0] = 2;
    EXPECT_EQ(factory->createInstance(cid, Vst::IComponent::iid, &obj), kOutOfMemory);
    cid[0] = 3;
    EXPECT_EQ(factory->createInstance(cid, Vst::IComponent::iid, &obj), kNoInterface);

    EXPECT_EQ(factory->getClassInfo2(2, &one), kInvalidArgument);
    ASSERT_EQ(factory->getClassInfo2(0, &one), kResultOk);
    EXPECT_STREQ(one.name, "Effect");
    factory->release();
}

TEST(PluginFactory, UnicodeClassInfoDecodesTheUtf8Fields)
{
    auto* factory = new CPluginFactory(PFactoryInfo("Maker", "", "", PFactoryInfo::kUnicode));
    PClassInfo2 info = classInfo(1, "Caf\xC3\xA9 \xF0\x9F\x8E\xB8");
    ASSERT_TRUE(factory->registerClass(info, createEffect));
    PClassInfoW wide{};
    ASSERT_EQ(factory->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(std::u16string(wide.name), u"Caf\u00e9 \U0001F3B8");
    EXPECT_EQ(std::u16string(wide.sdkVersion), u"VST 3.6.5");
    EXPECT_EQ(std::u16string(wide.version), u"2.7");
    factory->release();
}

TEST(PluginFactory, NoProjectGivesNoFactory)
{
    EXPECT_EQ(qrv::qrvVstGetPluginFactory(nullptr, createEffect), nullptr);
    EXPECT_EQ(gPluginFactory, nullptr);
}
