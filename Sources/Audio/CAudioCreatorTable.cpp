#include "Audio/CAudioCreatorTable.h"

#include "Audio/CAudioParamInfo.h"
#include "Core/CObject.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvAudioCreatorTable[] = {
    {"audio:param", qrvCreateObject<CAudioParamDef>, CObject::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
