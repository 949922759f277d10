#include "Audio/Processes/CAudioModule.h"

#include <cstdio>

#include "Core/CDeferredLog.h"

namespace qrv
{

void CAudioModule::init() {}

void CAudioModule::reset() {}

void CAudioModule::update() {}

void CAudioModule::registerParams() {}

void CAudioModule::regModuleParam(const CArray<SAudioModuleParamBinding>& table, const CString* name,
                                  int32_t index, CAudioParamStorage** slot) noexcept
{
    for (const SAudioModuleParamBinding& binding : table)
    {
        if (binding.index != index) continue;
        *slot = binding.values;
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "regModuleParam error %i", index);
    qrvDeferredLog().postWithContext(line, name);
}

} // namespace qrv
