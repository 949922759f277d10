/*
 * Records the calls a plug-in makes to its component and unit handler, and answers each with
 * kResultOk without acting on it. Every notification goes through add(), which stores kind, ID,
 * value and calling thread in order of arrival. One mutex guards the list, so calls may come from
 * several threads while another reads it.
 */
#include "host/HostComponentHandler.h"

using namespace Steinberg;

namespace qrv::host
{

// Returns a copy made under the lock, so the caller can walk it while further calls arrive.
std::vector<SHandlerCall> CHostComponentHandler::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void CHostComponentHandler::clear()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

// Counts calls made from any thread but the given one; 0 means that all recorded calls came from
// it, or that there are none.
size_t CHostComponentHandler::callsOffThread(std::thread::id thread) const
{
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const SHandlerCall& call : m_calls)
        if (call.thread != thread) ++n;
    return n;
}

// Has to run directly on the plug-in's calling thread, since the thread ID is taken here.
void CHostComponentHandler::add(EHandlerCall kind, int32 id, double value)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back({kind, id, value, std::this_thread::get_id()});
}

tresult PLUGIN_API CHostComponentHandler::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr) return kInvalidArgument;
    // FUnknown is answered through this base too: with two interface bases, a plain conversion
    // would be ambiguous.
    if (FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid) ||
        FUnknownPrivate::iidEqual(iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Vst::IComponentHandler*>(this);
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, Vst::IUnitHandler::iid))
    {
        addRef();
        *obj = static_cast<Vst::IUnitHandler*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API CHostComponentHandler::beginEdit(Vst::ParamID id)
{
    // IDs are unsigned in VST 3 but recorded as int32: 0x80000000 appears as -2147483648, and
    // casting back restores it.
    add(EHandlerCall::beginEdit, int32(id), 0.0);
    return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue valueNormalized)
{
    add(EHandlerCall::performEdit, int32(id), valueNormalized);
    return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::endEdit(Vst::ParamID id)
{
    add(EHandlerCall::endEdit, int32(id), 0.0);
    return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::restartComponent(int32 flags)
{
    add(EHandlerCall::restartComponent, flags, 0.0);
    return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::notifyUnitSelection(Vst::UnitID unitId)
{
    add(EHandlerCall::notifyUnitSelection, unitId, 0.0);
    return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::notifyProgramListChange(Vst::ProgramListID listId,
                                                                  int32 programIndex)
{
    // The program index travels in the value field; a double holds every int32 exactly.
    add(EHandlerCall::notifyProgramListChange, listId, programIndex);
    return kResultOk;
}

} // namespace qrv::host
