/*
 * Reads the parameter names of a filter once, when the definition is initialised, and later makes
 * filters of the matching kind on request. The name lists are shared by all filters made from one
 * definition. Each newFilter differs only in the class it creates.
 */
#include "Audio/ParamFilters/CAudioParamFilterDef.h"

#include <new>

#include "Audio/ParamFilters/CAudioParamFilterBypass.h"
#include "Audio/ParamFilters/CAudioParamFilterFX.h"
#include "Core/CError.h"

namespace qrv
{

CError* CAudioParamFilterDef::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    // Only an empty list is refused here, so "," fails like a missing attribute. The number a kind
    // needs is stated by its filter's getMinSrcCount and getMinDstCount.
    qrvStringSplit(getAttrString("src"), m_sourceNames, ',', true, true);
    if (m_sourceNames.count() == 0)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
    qrvStringSplit(getAttrString("dst"), m_destinationNames, ',', true, true);
    if (m_destinationNames.count() == 0)
        return QRV_ERROR(nullptr, getFullName(),
                         "@qrvstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
    return nullptr;
}

CAudioParamFilter* CAudioParamFilterBypassGroupSoloDef::newFilter()
{
    return new (std::nothrow) CAudioParamFilterBypassGroupSolo();
}

CAudioParamFilter* CAudioParamFilterBypassMSDef::newFilter()
{
    return new (std::nothrow) CAudioParamFilterBypassMS();
}

CAudioParamFilter* CAudioParamFilterBypassOSDef::newFilter()
{
    return new (std::nothrow) CAudioParamFilterBypassOS();
}

CAudioParamFilter* CAudioParamFilterFXDef::newFilter()
{
    return new (std::nothrow) CAudioParamFilterFX();
}

} // namespace qrv
