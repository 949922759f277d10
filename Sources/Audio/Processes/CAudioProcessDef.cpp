// The container definition's children. Its newProcess is defined with the container (CAudioProcess), so
// this unit is linked only where containers are.
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"

namespace qrv
{

CError* CAudioProcessDef::initChilds()
{
    if (CError* error = CAudioProcessDefBaseInit::initChilds()) return error;
    isAutoLinks = getAttrBool("is-auto-links");
    for (CObject* child : children())
    {
        if (auto* def = dynamic_cast<CAudioProcessDefBase*>(child))
            childDefs.add(def);
        else if (auto* link = dynamic_cast<CAudioProcessLinkDef*>(child))
            linkGroups.findOrInsert(link->stateId)->value.add(link);
        else if (auto* linkState = dynamic_cast<CAudioProcessLinkStateDef*>(child))
            linkStateDefs.add(linkState);
        else if (auto* bypass = dynamic_cast<CAudioProcessBypassStateDef*>(child))
            bypassStateDefs.add(bypass);
    }
    return nullptr;
}

} // namespace qrv
