#pragma once
// A component handler that records every call with the thread it came on.
#include <mutex>
#include <thread>
#include <vector>

#include "host/HostUnknown.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace qrv::host
{

enum class EHandlerCall
{
    beginEdit,
    performEdit,
    endEdit,
    restartComponent,
    notifyProgramListChange,
    notifyUnitSelection,
};

struct SHandlerCall
{
    EHandlerCall kind;
    Steinberg::int32 id;    // parameter ID, restart flags, or program list ID
    double value;           // performEdit's value, or the program index
    std::thread::id thread; // the thread the call came on
};

/// Answers IComponentHandler and IUnitHandler; calls may come on any thread and are all recorded.
class CHostComponentHandler : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IUnitHandler
{
public:
    CHostComponentHandler() = default;
    virtual ~CHostComponentHandler() = default;

    std::vector<SHandlerCall> calls() const;
    void clear();
    /// Calls that did not come on `thread`.
    size_t callsOffThread(std::thread::id thread) const;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                              Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override;
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                                          Steinberg::int32 programIndex) override;

private:
    void add(EHandlerCall kind, Steinberg::int32 id, double value);

    mutable std::mutex m_mutex;
    std::vector<SHandlerCall> m_calls;
};

} // namespace qrv::host
