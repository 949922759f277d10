#pragma once
// What the parameter collector needs of a parameter registry: its hierarchy prefix, whether it is
// enumerated, the claim of a parameter and its start-up step. The registry class derives from it.
#include <cstdint>

#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

class CAudioParam;

/// A registry of the parameters below one name prefix, as the collector sees it. Registries add
/// themselves to the collector while their children are initialised and remove themselves when
/// released. Called under the collector's mutex.
class CAudioParamRegistryBase : public CObject
{
public:
    /// The hierarchy followed by '.': a claimed parameter's name is longer and begins with it.
    virtual const CString& getHierarchyPrefix() const = 0;
    /// An enumerated registry keeps the parameters it claims from every other registry.
    virtual bool isEnumerated() const = 0;
    /// Takes the parameter when it belongs to the registry; true when taken.
    virtual bool claimParam(CAudioParam* param) = 0;
    /// Runs once, when the collector binds its registries.
    virtual void startUp() = 0;
};

} // namespace qrv
