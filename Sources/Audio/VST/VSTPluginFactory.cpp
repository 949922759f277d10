/*
 * Builds the plug-in factory the host asks for from the attributes of the project object. A
 * factory that is still live is shared with one more reference; otherwise the class ID is parsed
 * first, the maker and class records are filled, and the class is registered with the given create
 * function. The records are static and outlive any one factory.
 */
#include "Audio/VST/VSTPluginFactory.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Audio/VST/VSTText.h"
#include "Core/CObject.h"
#include "Core/CSystem.h"

using namespace Steinberg;

namespace qrv
{

namespace
{

constexpr const char* kSdkVersion = "VST 3.6.5";

const CString& projectText(CObject* project, const char* name)
{
    // A missing project reads as empty text, so the record fields become empty strings.
    return project != nullptr ? project->getAttrStringC(name) : qrvEmptyString;
}

void copyText(char* field, size_t size, const char* text)
{
    std::strncpy(field, text, size - 1);
    // strncpy writes no terminator when the text fills the space it is given, so the last byte is
    // set here; size must be at least 1.
    field[size - 1] = 0;
}

} // namespace

bool qrvVstClassId(CObject* project, uint8_t classId[16])
{
    if (project == nullptr) return false;
    std::memset(classId, 0, 16);
    return qrvParseGuid(project->getAttrStringC("plugin-uuid"), classId);
}

PFactoryInfo qrvVstFactoryInfo(CObject* project)
{
    PFactoryInfo info{};
    qrvStringToUtf8Field(projectText(project, "app-vendor"), info.vendor, PFactoryInfo::kNameSize);
    qrvStringToUtf8Field(projectText(project, "app-vendor-url"), info.url, PFactoryInfo::kURLSize);
    qrvStringToUtf8Field(projectText(project, "app-vendor-email"), info.email, PFactoryInfo::kEmailSize);
    info.flags = PFactoryInfo::kUnicode;
    return info;
}

PClassInfo2 qrvVstClassInfo(CObject* project, const uint8_t classId[16])
{
    PClassInfo2 info{};
    std::memcpy(info.cid, classId, sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    // Hosts look for exactly this category text to find audio effects in a factory.
    copyText(info.category, sizeof info.category, "Audio Module Class");
    qrvStringToUtf8Field(projectText(project, "app-name"), info.name, PClassInfo::kNameSize);
    // The distributable flag stays off: processor and controller are one object and cannot be run
    // apart.
    info.classFlags = 0;
    qrvStringToUtf8Field(projectText(project, "plugin-category-vst3"), info.subCategories,
                         PClassInfo2::kSubCategoriesSize);
    qrvStringToUtf8Field(projectText(project, "app-version"), info.version, PClassInfo2::kVersionSize);
    copyText(info.sdkVersion, sizeof info.sdkVersion, kSdkVersion);
    return info;
}

IPluginFactory* qrvVstGetPluginFactory(CObject* project, CPluginFactory::CreateFunction create)
{
    if (gPluginFactory != nullptr)
    {
        gPluginFactory->addRef();
        return gPluginFactory;
    }
    uint8_t classId[16];
    if (!qrvVstClassId(project, classId)) return nullptr;

    static PFactoryInfo factoryInfo;
    static std::once_flag factoryOnce;
    std::call_once(factoryOnce, [&] { factoryInfo = qrvVstFactoryInfo(project); });

    auto* factory = new (std::nothrow) CPluginFactory(factoryInfo);
    if (factory == nullptr) return nullptr;

    static PClassInfo2 classInfo;
    static std::once_flag classOnce;
    // Later factories reuse this record, including the class ID of the first successful pass.
    std::call_once(classOnce, [&] { classInfo = qrvVstClassInfo(project, classId); });

    if (!factory->registerClass(classInfo, create))
    {
        factory->release();
        return nullptr;
    }
    // Published only after registration succeeded, so a later call cannot pick up a factory
    // without its class.
    gPluginFactory = factory;
    return factory;
}

} // namespace qrv
