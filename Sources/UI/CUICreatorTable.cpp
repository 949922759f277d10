#include "UI/CUICreatorTable.h"

#include "UI/CMinMax.h"
#include "UI/CParamBridge.h"
#include "UI/CParamGroupSelector.h"
#include "UI/CUIParam.h"
#include "UI/CUIParamConverter.h"
#include "UI/CValueList.h"
#include "UI/CGlobalSettings.h"
#include "UI/CWindowSharedData.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CVizExchange.h"
#include "UI/Controls/CParamGroupController.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvUICreatorTable[] = {
    {"font", qrvCreateObject<CFontObject>, CObject::classSetup},
    {"imageset", CImageSetObject::create, CImageSetObject::classSetup},
    {"ui:viz-exchange", CVizExchange::create, CVizExchange::classSetup},
    // UI parameters.
    {"ui:ui-param", CUIParam::create, CUIParam::classSetup},
    {"ui:param-bridge", CParamBridge::create, CParamBridge::classSetup},
    {"ui:ui-param-converter", CUIParamConverter::create, CUIParamConverter::classSetup},
    {"ui:min-max", CMinMax::create, CMinMax::classSetup},
    {"ui:param-group-selector", CParamGroupSelector::create, CParamGroupSelector::classSetup},
    {"ui:value-list-manual", CValueList::create, CValueList::classSetup},
    {"ui:param-group-controller", CParamGroupController::create, CParamGroupController::classSetup},
    {"ui:update-timer", CUpdateTimer::create, CUpdateTimer::setupClass},
    {"ui:update-timer-group", CUpdateTimerGroup::create, CUpdateTimerGroup::setupClass},
    {"ui:window-shared-data", CWindowSharedData::create, CWindowSharedData::classSetup},
    {"ui:global-settings", CGlobalSettings::create, CGlobalSettings::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
