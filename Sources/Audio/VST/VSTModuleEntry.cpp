// The module's entry points, the only symbols it exports. Compiled into each module (see
// qrv_add_vst3_module), not into a library.
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/VSTPluginFactory.h"
#include "Core/CObject.h"

#define QRV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qrv;

QRV_MODULE_EXPORT bool ModuleEntry(void*)
{
    return true;
}

QRV_MODULE_EXPORT bool ModuleExit()
{
    return true;
}

QRV_MODULE_EXPORT Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    CObject* project = qrvSharedObject != nullptr ? qrvSharedObject->findObject(CString("project")) : nullptr;
    return qrvVstGetPluginFactory(project, &CAudioWrapperVST3::createInstance);
}

QRV_MODULE_EXPORT bool bundleEntry(void*) __attribute__((alias("ModuleEntry")));
QRV_MODULE_EXPORT bool bundleExit() __attribute__((alias("ModuleExit")));
