#pragma once
// Process definitions: read-only objects of the shared tree from which graph nodes are made.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CObject.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class CAudioParamAllocDef;
class CAudioParamCollector;
class CAudioParamRemapDef;
class CAudioProcessBase;
class CAudioProcessBypassStateDef;
class CAudioProcessLinkDef;
class CAudioProcessLinkStateDef;
struct SAudioBufferSlot;
struct SAudioProcessContext;

/// A child definition and the suffix that names what it concerns below a process's full name.
struct SNamedDefEntry
{
    CObject* definition = nullptr;
    CString suffix;
};

/// Collects the parameter-related children common to every definition.
class CAudioProcessDefBaseInit : public CObject
{
public:
    CError* initChilds() override;
    /// Creates and describes the global parameters and mirrors the shared storages below baseName.
    void registerDefParams(const CString& baseName, CAudioParamCollector* collector);

    /// By "index"; a later allocation with the same index replaces an earlier one.
    CTreeMap<int32_t, CAudioParamAllocDef*> paramAllocs;
    CArray<CAudioParamRemapDef*> remapDefs;
    CObjArray<SNamedDefEntry> sharedStorages;
    CObjArray<SNamedDefEntry> paramFilters;
    CObjArray<SNamedDefEntry> paramDefs;
};

/// Reads the node attributes; every node definition derives from it.
class CAudioProcessDefBase : public CAudioProcessDefBaseInit
{
public:
    CError* init() override;

    /// A new node of the definition's class (the arguments may be ignored); null when out of memory.
    virtual CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                          SAudioProcessContext* context, uint32_t group,
                                          uint32_t element) = 0;

    /// Makes the process (in a multiband or stack container when the definition asks and the flags
    /// allow), fills its identity, registers remappings, parameters and filters (both flags clear),
    /// registerParams, stores it in ownerSlot (deleting what was there) and runs its init. `name` is
    /// kept by pointer and must outlive the process.
    CError* createProcess(CAudioProcessBase** ownerSlot, const CString* name, SAudioProcessContext* context,
                          uint32_t group, uint32_t element, SAudioBufferSlot* slotTable, bool noStack,
                          bool noMultiband);

    uint8_t isStacked = 0;
    uint8_t isSmoothUpdate = 0;
    CString multibandFreqParam;
    CString multibandCountParam;
    CString stackParam;
    int32_t stackIndexShift = 0;
    uint8_t isMultiband = 0;
    uint8_t isChannelStack = 0;
    uint8_t isTerminalWhole = 0;
    uint8_t isPrototype = 0;
    uint8_t isOutOfOrder = 0;
    int32_t bypassStateId = 0;
    uint8_t isCompInput = 0;
    int32_t inputComboMode = 0;
};

/// Makers of the multiband and stack containers, registered by the code that builds them; while
/// one is missing, a definition that asks for it fails createProcess.
using AudioContainerMaker = CAudioProcessBase* (*)();
extern AudioContainerMaker qrvAudioMakeMultiband;
extern AudioContainerMaker qrvAudioMakeStack;

/// "audio:process-def": a container with child definitions, links, link states and bypass states.
/// newProcess (a CAudioProcess) is defined with the container.
class CAudioProcessDef : public CAudioProcessDefBase
{
public:
    CError* initChilds() override;
    CAudioProcessBase* newProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                  SAudioProcessContext* context, uint32_t group, uint32_t element) override;

    uint8_t isAutoLinks = 0;
    CArray<CAudioProcessDefBase*> childDefs;
    /// Links by "state-id", each list in child order.
    CTreeMap<int32_t, CArray<CAudioProcessLinkDef*>> linkGroups;
    CArray<CAudioProcessLinkStateDef*> linkStateDefs;
    CArray<CAudioProcessBypassStateDef*> bypassStateDefs;
};

/// "/x" is absolute (x), each leading "^" climbs one level of base, anything else is appended with ".".
CString qrvResolveDottedName(const CString& name, const CString& base);

} // namespace qrv
