#pragma once
// Definitions that tell a process definition how its processes reach parameters: allocations
// ("audio:param-alloc"), name remappings ("audio:param-remap") and shared storages
// ("audio:param-shared-storage").
#include <cstdint>

#include "Audio/CAudioParam.h"
#include "Core/CAppData.h"
#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"

namespace qrv
{

/// One parameter a process uses, under a slot index, and how the process subscribes to it.
/// Filled once while the shared tree is built; read-only afterwards.
class CAudioParamAllocDef : public CObject
{
public:
    CError* init() override;

    /// Creator row "audio:param-alloc".
    static CObject* createParamAllocDef();

    /// Relative to the process's full name.
    CString paramName;
    int32_t index = 0;
    bool useAllGroups = false;
    bool useAllElements = false;
    bool isSmoothUpdate = false;
};

/// Name pairs that redirect a process's parameter names (resolved against the process's full name
/// when the process is created). Read in the children step; read-only afterwards.
class CAudioParamRemapDef : public CObject
{
public:
    CError* initChilds() override;

    /// Creator row "audio:param-remap".
    static CObject* createParamRemapDef();

    /// In the order they were read.
    const CObjArray<SParamNameRemap>& getRemaps() const noexcept { return m_remaps; }

private:
    CError* addPair(const CString& from, const CString& to);

    CObjArray<SParamNameRemap> m_remaps;
};

/// A parameter mirrored into an application-data record (the collector's shared parameters).
class CAudioParamSharedStorage : public CObject
{
public:
    CError* init() override;

    /// Creator row "audio:param-shared-storage".
    static CObject* createParamSharedStorage();

    /// Relative to the process's full name.
    CString paramName;
    CString dataName;
    CAppData* store = nullptr;
};

} // namespace qrv
