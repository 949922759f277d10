/*
 * Ties five audio creator tags to the function that makes each object and the one that sets up its
 * class, closed by a row with an empty tag and null functions.
 */
#include "Audio/CAudioCreators.h"

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDefs.h"

namespace qrv
{

const qrvCreatorEntry qrvAudioCreatorTable[] = {
    {"audio:audio-env", CAudioEnv::createAudioEnv, CObject::classSetup},
    {"audio:param-collector", CAudioParamCollector::createParamCollector, CObject::classSetup},
    {"audio:param-alloc", CAudioParamAllocDef::createParamAllocDef, CObject::classSetup},
    {"audio:param-remap", CAudioParamRemapDef::createParamRemapDef, CObject::classSetup},
    {"audio:param-shared-storage", CAudioParamSharedStorage::createParamSharedStorage, CObject::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
