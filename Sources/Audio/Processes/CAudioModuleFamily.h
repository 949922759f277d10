#pragma once
// The three classes of a module family: the definition (made by the object tree from its creator
// tag), the terminal host it makes for the graph, and the module the host makes per channel.
//
//     class CModGainModule : public CAudioModule { ... };
//     class CModGain : public CAudioProcessTerminal<CModGainModule> {};
//     class CModGainDef : public CAudioModuleDef<CModGain> {};
//     {"audio:modGain", qrvCreateObject<CModGainDef>, CObject::classSetup}   // creator table
#include <new>

#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Audio/Processes/CAudioProcessTerminal.h"

namespace qrv
{

/// A definition whose process is a fresh terminal of class TTerminal. Read-only once the tree is
/// built; the graph calls newProcess while it builds (the terminal's init reads the rest).
template <class TTerminal> class CAudioModuleDef : public CAudioProcessDefBase
{
public:
    CAudioProcessBase* newProcess(CAudioProcessBase**, const CString*, SAudioProcessContext*, uint32_t,
                                  uint32_t) override
    {
        return new (std::nothrow) TTerminal();
    }
};

/// The definition of the module's terminal (null for a module made outside a graph).
inline CAudioProcessDefBase* qrvModuleDefinition(const CAudioModule* module) noexcept
{
    return module->owner != nullptr ? module->owner->definition : nullptr;
}

} // namespace qrv
