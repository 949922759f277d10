#include "Audio/CAudioCreatorTable.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvAudioCreatorTable[] = {
    {"audio:param", qrvCreateObject<CAudioParamDef>, CObject::classSetup},
    {"audio:audio-env", CAudioEnv::createAudioEnv, CObject::classSetup},
    {"audio:param-collector", CAudioParamCollector::createParamCollector, CObject::classSetup},
    {"audio:param-alloc", CAudioParamAllocDef::createParamAllocDef, CObject::classSetup},
    {"audio:param-remap", CAudioParamRemapDef::createParamRemapDef, CObject::classSetup},
    {"audio:param-shared-storage", CAudioParamSharedStorage::createParamSharedStorage, CObject::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
