#include "UI/CUICreatorTable.h"

#include "UI/CURLOpener.h"
#include "UI/CVizExchange.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

namespace qrv
{

// Constant-initialised: the bootstrap may read it before any dynamic initialiser of the module ran.
constinit const qrvCreatorEntry qrvUICreatorTable[] = {
    {"font", qrvCreateObject<CFontObject>, CObject::classSetup},
    {"imageset", CImageSetObject::create, CImageSetObject::classSetup},
    {"ui:viz-exchange", CVizExchange::create, CVizExchange::classSetup},
    {"ui:url-opener", CURLOpener::create, CURLOpener::classSetup},
    {"", nullptr, nullptr},
};

} // namespace qrv
