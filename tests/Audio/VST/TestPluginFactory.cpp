/*
 * Exercises the class factory that a VST 3 host gets from the module, first as a CPluginFactory
 * built by hand and then through qrvVstGetPluginFactory. The direct tests register class records
 * together with create functions, ask for instances by class id and interface id, and read the
 * records back. The project test has the records made from attributes of a CObject instead. The
 * tests share gPluginFactory, so they give back their last reference before they end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/SingleComponentEffect.h"
#include "Audio/VST/VSTPluginFactory.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"

using namespace Steinberg;

namespace
{

// Counts the calls of createEffect. It is shared by the whole file, so a test sets it to 0 before
// relying on it.
int g_created = 0;

// Returns a new effect with the one reference it starts with. The effect inherits FUnknown along
// several paths, so the cast to IAudioProcessor is needed to choose one; a direct conversion would
// be ambiguous.
FUnknown* createEffect(void*)
{
    ++g_created;
    return static_cast<Vst::IAudioProcessor*>(new Vst::SingleComponentEffect());
}

// Plays a create function that fails, which the factory has to report as kOutOfMemory.
FUnknown* createNothing(void*)
{
    return nullptr;
}

// Makes a class record whose id differs from the others in its first byte only, the other 15 being
// zero. The name has to fit the record's field together with its terminator.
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
    // Creation already counts as one reference, so the first addRef gives 2.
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

    // Starting from a pointer that is not null shows that a failed call writes null instead of
    // leaving the old value.
    obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(cid, Vst::IUnitInfo::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    cid[0] = 2;
    EXPECT_EQ(factory->createInstance(cid, Vst::IComponent::iid, &obj), kOutOfMemory);
    // No class has this id. The answer is the same as for a known class that lacks the interface,
    // so the result code does not tell the two apart.
    cid[0] = 3;
    EXPECT_EQ(factory->createInstance(cid, Vst::IComponent::iid, &obj), kNoInterface);

    // Two classes are registered, so index 2 is one past the last.
    EXPECT_EQ(factory->getClassInfo2(2, &one), kInvalidArgument);
    ASSERT_EQ(factory->getClassInfo2(0, &one), kResultOk);
    EXPECT_STREQ(one.name, "Effect");
    factory->release();
}

TEST(PluginFactory, UnicodeClassInfoDecodesTheUtf8Fields)
{
    auto* factory = new CPluginFactory(PFactoryInfo("Maker", "", "", PFactoryInfo::kUnicode));
    // The two bytes C3 A9 become one UTF-16 unit. The four bytes F0 9F 8E B8 are U+1F3B8, which
    // lies above U+FFFF and needs the pair D83C DFB8.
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

namespace
{

// Owns a root object that carries the project attributes, and destroys it at the end of the scope.
struct SProject
{
    SProject()
    {
        object = new qrv::CObject();
        object->initAsRoot(qrv::qrvEventRegistryInit());
    }
    ~SProject() { object->destroy(); }
    void set(const char* name, const std::string& value)
    {
        qrv::qrvFreeError(object->setAttributeText(qrv::CString(name), qrv::CString(value.c_str()), true));
    }
    qrv::CObject* object;
};

} // namespace

// One test: the records are built once per process, at the first factory made.
TEST(PluginFactory, ProjectClassIdRecordsAndTheFactoryLifetime)
{
    SProject project;
    // The name field holds 64 characters with its terminator, so 70 letters are cut to 63.
    project.set("app-name", std::string(70, 'n'));
    project.set("app-vendor", "Maker");
    project.set("app-version", "1.2.3");
    project.set("plugin-category-vst3", "Fx|Distortion");

    const char* refused[] = {"", "6A0C2E4F-1B3D-4E5F-8A9B-0C1D2E3F4A5", // 35 characters
                             "6A0C2E4F-1B3D-4E5F-8A9B-0C1D2E3F4A5g"};   // not a digit
    // The refused ids come before the good one on purpose: a failed attempt must not leave records
    // behind, since the first set built is kept.
    for (const char* uuid : refused)
    {
        project.set("plugin-uuid", uuid);
        EXPECT_EQ(qrv::qrvVstGetPluginFactory(project.object, createEffect), nullptr) << uuid;
        EXPECT_EQ(gPluginFactory, nullptr);
    }

    // 36 digits without dashes: the characters at the dash positions are skipped.
    project.set("plugin-uuid", "6A0C2E4F01B3D04E5F08A9B00C1D2E3F4A5B");
    IPluginFactory* factory = qrv::qrvVstGetPluginFactory(project.object, createEffect);
    ASSERT_NE(factory, nullptr);
    // A second call returns the same factory with one more reference, so the release below goes
    // from 2 to 1.
    EXPECT_EQ(qrv::qrvVstGetPluginFactory(project.object, createEffect), factory);
    EXPECT_EQ(factory->release(), 1u);

    auto* factory2 = static_cast<IPluginFactory2*>(factory);
    PClassInfo2 info{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
    // The id bytes follow the order of the text. Positions 8, 13, 18 and 23 hold a 0 in the string
    // above, and none of these reaches the bytes.
    const uint8 cid[16] = {0x6A, 0x0C, 0x2E, 0x4F, 0x1B, 0x3D, 0x4E, 0x5F,
                           0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B};
    EXPECT_EQ(std::memcmp(info.cid, cid, 16), 0);
    EXPECT_EQ(std::string(info.name), std::string(63, 'n'));
    EXPECT_STREQ(info.version, "1.2.3");
    PFactoryInfo maker{};
    ASSERT_EQ(factory->getFactoryInfo(&maker), kResultOk);
    EXPECT_STREQ(maker.vendor, "Maker");
    EXPECT_STREQ(maker.url, "");

    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(gPluginFactory, nullptr);
    // A new factory after the last release, with the records built the first time.
    project.set("app-name", "Other");
    IPluginFactory* next = qrv::qrvVstGetPluginFactory(project.object, createEffect);
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(static_cast<IPluginFactory2*>(next)->getClassInfo2(0, &info), kResultOk);
    EXPECT_EQ(std::string(info.name), std::string(63, 'n'));
    next->release();
}
