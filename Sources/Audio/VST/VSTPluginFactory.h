#pragma once
// The module's factory as the host sees it: maker and the one audio-effect class, from the shared
// tree's "project" object.
#include "Audio/VST/CPluginFactory.h"

namespace qrv
{

class CObject;

/// Maker record from "app-vendor", "app-vendor-url" and "app-vendor-email"; Unicode flag.
Steinberg::PFactoryInfo qrvVstFactoryInfo(CObject* project);
/// Class record of the audio effect from "app-name", "plugin-category-vst3" and "app-version".
Steinberg::PClassInfo2 qrvVstClassInfo(CObject* project, const uint8_t classId[16]);
/// The class ID parsed from "plugin-uuid"; false when absent, short or not hexadecimal.
bool qrvVstClassId(CObject* project, uint8_t classId[16]);

/// GetPluginFactory: the live factory with a reference added, else a new one registered with
/// `create`; null without a valid class ID. The records are built once per process. Main thread.
Steinberg::IPluginFactory* qrvVstGetPluginFactory(CObject* project,
                                                  Steinberg::CPluginFactory::CreateFunction create);

} // namespace qrv
