/*
 * Sorts the children of a process definition into typed lists, reads its attributes, and builds
 * live nodes from the result. initChilds fills the lists with a name suffix per entry;
 * createProcess later joins each suffix to the node's full name and registers remappings,
 * parameters and filters with the context's collector. The same definition can serve many nodes,
 * so everything specific to one node is written to the process and not to the definition.
 * createProcess relies on the lists and attributes being filled beforehand.
 */
#include "Audio/Processes/CAudioProcessDefBase.h"

#include "Audio/CAudioParam.h"
#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamDefs.h"
#include "Audio/CAudioParamInfo.h"
#include "Audio/ParamFilters/CAudioParamFilterDef.h"
#include "Audio/Processes/CAudioProcessBase.h"
#include "Audio/Processes/CAudioProcessLinkDefs.h"
#include "Audio/Processes/CAudioProcessMB.h"
#include "Audio/Processes/CAudioProcessStack.h"
#include "Core/CError.h"

namespace qrv
{

// Both hooks start with a usable maker, but they are writable globals, so createProcess still
// tests them for null before calling.
AudioContainerMaker qrvAudioMakeMultiband = qrvMakeMultibandProcess;
AudioContainerMaker qrvAudioMakeStack = qrvMakeStackProcess;

namespace
{
/// The last "."-separated part of the object's full name.
CString ownName(CObject* object)
{
    // With "synth.eq.gain" the scan from the end stops at index 8 and returns "gain". A name
    // without a dot leaves dot at -1, so the copy starts at 0 and returns the whole name.
    const CString& full = object->getFullName();
    int32_t dot = -1;
    for (int32_t i = full.length() - 1; i >= 0; --i)
        if (full.charAt(i) == '.')
        {
            dot = i;
            break;
        }
    return qrvStringMid(full, dot + 1);
}

// The suffix is either empty or starts with ".", so appending it to a process name gives a full
// name with no separator logic at the point of use.
void addEntry(CObjArray<SNamedDefEntry>& list, CObject* definition, const CString& suffix)
{
    SNamedDefEntry* entry = list.addNew();
    if (entry == nullptr) return;
    entry->definition = definition;
    entry->suffix = suffix;
}

CString dotted(const CString& a)
{
    return qrvStringConcat(CString("."), a);
}
} // namespace

CError* CAudioProcessDefBaseInit::initChilds()
{
    if (CError* error = CObject::initChilds()) return QRV_PASS_ERROR(error, getFullName());
    for (CObject* child : children())
    {
        // The first cast that succeeds claims the child, so the order of these tests decides where
        // an object matching several types ends up.
        if (auto* alloc = dynamic_cast<CAudioParamAllocDef*>(child))
            paramAllocs.set(alloc->index, alloc);
        else if (auto* remap = dynamic_cast<CAudioParamRemapDef*>(child))
            remapDefs.add(remap);
        else if (auto* shared = dynamic_cast<CAudioParamSharedStorage*>(child))
            addEntry(sharedStorages, shared, dotted(shared->getAttrString("param")));
        else if (auto* filter = dynamic_cast<CAudioParamFilterDef*>(child))
            addEntry(paramFilters, filter, CString());
        else if (auto* param = dynamic_cast<CAudioParamDef*>(child))
            addEntry(paramDefs, param, dotted(ownName(param)));
        else if (child->tag() == "core:object")
        {
            // A plain object acts as a name group: parameter "gain" inside group "eq" gets the
            // suffix ".eq.gain". Only one level is searched, and allocations and remappings inside
            // a group are not collected.
            const CString group = dotted(ownName(child));
            for (CObject* grandchild : child->children())
            {
                if (auto* gShared = dynamic_cast<CAudioParamSharedStorage*>(grandchild))
                    addEntry(sharedStorages, gShared,
                             qrvStringConcat(qrvStringConcatC(group, "."), gShared->getAttrString("param")));
                else if (auto* gParam = dynamic_cast<CAudioParamDef*>(grandchild))
                    addEntry(paramDefs, gParam,
                             qrvStringConcat(qrvStringConcatC(group, "."), ownName(gParam)));
                else if (dynamic_cast<CAudioParamFilterDef*>(grandchild) != nullptr)
                    addEntry(paramFilters, grandchild, group);
            }
        }
    }
    return nullptr;
}

void CAudioProcessDefBaseInit::registerDefParams(const CString& baseName, CAudioParamCollector* collector)
{
    for (const SNamedDefEntry* entry : paramDefs)
    {
        // The static casts here hold because initChilds puts only objects of the matching type in
        // each list.
        auto* param = static_cast<CAudioParamDef*>(entry->definition);
        if (!param->info.isGlobal) continue;
        const CString full = qrvStringConcat(baseName, entry->suffix);
        // A remapped name is left alone so that this definition's info is not applied through it.
        // This works only if the remappings are already in the collector.
        if (collector->isRemapped(full)) continue;
        CAudioParam* live = collector->getParam(full);
        if (live == nullptr) continue;
        SParamChangeContext context;
        context.applyNow = 1;
        live->setInfo(&param->info, nullptr, &context);
    }
    for (const SNamedDefEntry* entry : sharedStorages)
    {
        auto* shared = static_cast<CAudioParamSharedStorage*>(entry->definition);
        collector->addSharedParam(qrvStringConcat(baseName, entry->suffix), shared->store, shared->dataName);
    }
}

CError* CAudioProcessDefBase::init()
{
    if (CError* error = CObject::init()) return QRV_PASS_ERROR(error, getFullName());
    isStacked = getAttrBool("is-stacked");
    isSmoothUpdate = getAttrBool("is-smooth-update");
    multibandFreqParam = getAttrString("multiband-freq-param");
    multibandCountParam = getAttrString("multiband-count-param");
    stackParam = getAttrString("stack-param");
    stackIndexShift = getAttrInt("stack-index-shift");
    isMultiband = getAttrBool("is-multiband");
    isChannelStack = getAttrBool("is-channel-stack");
    isTerminalWhole = getAttrBool("is-terminal-whole");
    isPrototype = getAttrBool("is-prototype");
    isOutOfOrder = getAttrBool("is-outoforder");
    bypassStateId = getAttrInt("bypass-state-id");
    isCompInput = getAttrBool("is-comp-input");
    const CString& combo = getAttrString("input-combo-mode");
    inputComboMode = combo == "avg" ? kAudioComboAvg : combo == "max" ? kAudioComboMax : kAudioComboSum;
    // A negative shift must be refused because createProcess adds it as unsigned: element 0 with
    // shift -1 would wrap to 4294967295.
    if (stackIndexShift < 0)
        return QRV_ERROR(
            nullptr, getFullName(),
            CString("@qrvstr_CAudioProcessDefBase_init_InvalidStackIndexShift Invalid stack index "
                    "shift value '%1' specified."),
            qrvStringFromInt(stackIndexShift));
    return nullptr;
}

CError* CAudioProcessDefBase::createProcess(CAudioProcessBase** ownerSlot, const CString* name,
                                            SAudioProcessContext* context, uint32_t group, uint32_t element,
                                            SAudioBufferSlot* slotTable, bool noStack, bool noMultiband)
{
    CAudioProcessBase* process = nullptr;
    // Multiband takes precedence over stack. With both attributes set, clear flags give a
    // multiband container, noMultiband alone gives a stack, and both flags give the plain node
    // from newProcess.
    if (isMultiband && !noMultiband)
    {
        if (qrvAudioMakeMultiband == nullptr)
            return QRV_ERROR(nullptr, getFullName(), CString("No multiband container is available."));
        process = qrvAudioMakeMultiband();
    }
    else if (isStacked && !noStack)
    {
        if (qrvAudioMakeStack == nullptr)
            return QRV_ERROR(nullptr, getFullName(), CString("No stack container is available."));
        process = qrvAudioMakeStack();
    }
    else
    {
        process = newProcess(ownerSlot, name, context, group, element);
    }
    if (process == nullptr) return QRV_ERROR(nullptr, getFullName(), CString("Out of memory."));

    process->name = name;
    process->definition = this;
    process->context = context;
    process->group = group;
    // The shift applies to containers as well as plain nodes: element 2 with shift 1 is stored as
    // 3. newProcess above receives the unshifted element.
    process->element = element + uint32_t(stackIndexShift);
    process->bufferPool = context != nullptr ? context->pool : nullptr;
    process->slotTable = slotTable;

    CAudioParamCollector* collector = context != nullptr ? context->collector : nullptr;
    // Setting either flag skips this block, so a node made that way adds no remappings or filters
    // of its own. When it runs, name is dereferenced and must not be null.
    if (!noStack && !noMultiband && collector != nullptr)
    {
        // Remappings go in before registerDefParams, which asks the collector about them. Each
        // source name is also recorded in claimedNames on the process.
        for (CAudioParamRemapDef* remap : remapDefs)
        {
            for (const SParamNameRemap* pair : remap->getRemaps())
            {
                const CString from = qrvResolveDottedName(pair->from, *name);
                const CString to = qrvResolveDottedName(pair->to, *name);
                qrvStringListAdd(process->claimedNames, from);
                collector->addRemap(from, to);
            }
        }
        registerDefParams(*name, collector);
        for (const SNamedDefEntry* entry : paramFilters)
        {
            CError* error = process->addParamFilter(static_cast<CAudioParamFilterDef*>(entry->definition),
                                                    entry->suffix, this);
            if (error != nullptr)
            {
                // The slot does not own the process yet, so it has to be deleted here; whatever
                // the slot held before stays in place.
                delete process;
                return QRV_PASS_ERROR(error, getFullName());
            }
        }
    }
    process->registerParams();
    // Ownership passes to the slot before init runs. If init fails, the new process therefore
    // stays in the slot and must not be deleted here, and the previous one is already gone.
    delete *ownerSlot;
    *ownerSlot = process;
    if (CError* error = process->init()) return QRV_PASS_ERROR(error, getFullName());
    return nullptr;
}

CString qrvResolveDottedName(const CString& name, const CString& base)
{
    // With base "a.b.c", "/m.x" gives "m.x", "x" gives "a.b.c.x", "^x" gives "a.b.x" and "^^"
    // gives "a".
    if (name.charAt(0) == '/' && name.length() > 0) return qrvStringMid(name, 1);
    CString w = base;
    int32_t i = 0;
    while (i < name.length() && name.charAt(i) == '^')
    {
        int32_t dot = -1;
        for (int32_t j = w.length() - 1; j >= 0; --j)
            if (w.charAt(j) == '.')
            {
                dot = j;
                break;
            }
        // Climbing from a name without a dot leaves an empty string, and further "^" keep it
        // empty.
        w = dot >= 0 ? qrvStringMid(w, 0, dot) : CString();
        ++i;
    }
    if (i == name.length()) return w;
    // The remainder already brings its separator, so "^.x" and "^x" resolve alike.
    if (name.charAt(i) == '.') return qrvStringConcat(w, qrvStringMid(name, i));
    return qrvStringConcat(qrvStringConcatC(w, "."), qrvStringMid(name, i));
}

} // namespace qrv
