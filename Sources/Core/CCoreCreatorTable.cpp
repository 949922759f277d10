#include "Core/CCoreCreatorTable.h"

#include "Core/CAttrDoubler.h"
#include "Core/CObject.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStdEventBridge.h"
#include "Core/CTimerQueued.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvCoreCreatorTable[] = {
    {"core:attr-doubler", CAttrDoubler::create, CAttrDoubler::classSetup},
    {"core:object", qrvCreateObject<CObject>, CObject::classSetup},
    {"core:shared-attribute", CSharedAttribute::create, CSharedAttribute::classSetup},
    {"core:timer", CTimerQueued::createTimerQueued, CTimerQueued::setupClass},
    // The bridge adds no handlers of its own.
    {"ui:ui-event-bridge", CStdEventBridge::createStdEventBridge, CObject::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
