#pragma once
// Filter definitions: objects of the shared tree that name a filter's sources and destinations and
// make filters of their kind for process nodes.
#include "Core/CArray.h"
#include "Core/CObject.h"

namespace qrv
{

class CAudioParamFilter;

/// A filter definition, child of a process definition: "src" and "dst" are comma-separated names
/// relative to the node. Read-only once the shared tree is built; newFilter may be called from any
/// thread that builds a graph.
class CAudioParamFilterDef : public CObject
{
public:
    /// Splits "src" and "dst" at ',' (empty pieces dropped); either list empty is an error.
    CError* init() override;
    /// A new filter of this definition's kind, not initialised; null when out of memory.
    virtual CAudioParamFilter* newFilter() = 0;

    const CStringList& getSourceNames() const noexcept { return m_sourceNames; }
    const CStringList& getDestinationNames() const noexcept { return m_destinationNames; }

private:
    CStringList m_sourceNames;
    CStringList m_destinationNames;
};

/// "audio:param-filter-bypass-group-solo"
class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDef
{
public:
    CAudioParamFilter* newFilter() override;
};

/// "audio:param-filter-bypass-ms"
class CAudioParamFilterBypassMSDef : public CAudioParamFilterDef
{
public:
    CAudioParamFilter* newFilter() override;
};

/// "audio:param-filter-bypass-os"
class CAudioParamFilterBypassOSDef : public CAudioParamFilterDef
{
public:
    CAudioParamFilter* newFilter() override;
};

/// "audio:param-filter-fx"; its "min" and "max" attributes are read by the filter's init.
class CAudioParamFilterFXDef : public CAudioParamFilterDef
{
public:
    CAudioParamFilter* newFilter() override;
};

} // namespace qrv
