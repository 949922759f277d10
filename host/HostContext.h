#pragma once
// The host context handed to initialize: the application interface and, on request, the Linux run
// loop, which the owner services by calling runOnce() (tests) or runTurn() (a real event loop).
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "host/HostUnknown.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

namespace qrv::host
{

/// Registered timers and file handlers run on the thread that calls runOnce() (the host's main
/// thread). Registration may come from any thread.
class CHostContext : public Steinberg::Vst::IHostApplication, public Steinberg::Linux::IRunLoop
{
public:
    /// Without a run loop the context answers only IHostApplication.
    explicit CHostContext(bool offerRunLoop = true) : m_offerRunLoop(offerRunLoop) {}
    virtual ~CHostContext() = default;

    Steinberg::FUnknown* unknown() { return static_cast<Steinberg::Vst::IHostApplication*>(this); }
    /// Runs every timer once and the handlers of readable descriptors; returns how many ran.
    int runOnce();
    /// One turn of a real event loop: waits until a timer is due, a registered descriptor or
    /// `extraFd` (the host's own, -1 for none) is readable, or maxWaitMs passed; then runs the
    /// handlers of readable descriptors and the timers that are due, each only while it is still
    /// registered. extraReady (optional) tells whether extraFd became readable. Returns how many ran.
    int runTurn(int extraFd, int maxWaitMs, bool* extraReady = nullptr);
    size_t timerCount() const;
    size_t eventHandlerCount() const;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    QRV_HOST_REFCOUNT

    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid,
                                                 void** obj) override;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

private:
    struct SEventHandler
    {
        Steinberg::Linux::IEventHandler* handler;
        Steinberg::Linux::FileDescriptor fd;
    };

    struct STimer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };

    bool isRegistered(Steinberg::Linux::ITimerHandler* handler) const;
    bool isRegistered(Steinberg::Linux::IEventHandler* handler) const;

    const bool m_offerRunLoop;
    mutable std::mutex m_mutex;
    std::vector<STimer> m_timers;
    std::vector<SEventHandler> m_handlers;
};

} // namespace qrv::host
