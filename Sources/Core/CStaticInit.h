#pragma once
// The module's static initialiser: every process-wide global built in one fixed order at load, the
// bootstrap of the application, and the teardown in exactly the reverse order at unload.
#include <cstdint>

#include "Core/CStartupSteps.h"

namespace qrv
{

class CError;

/// One instance per module, constructed before any other dynamic initialiser of the module and so
/// destroyed after all of them. Its construction runs every step of the load order (Core's own and
/// those registered with QRV_STARTUP_STEP), the last one being the start-up guard, which runs the
/// bootstrap; its destruction runs the steps' teardowns in the reverse order.
/// Threads: the loading / unloading thread only.
class CStaticInit
{
public:
    CStaticInit() noexcept;
    ~CStaticInit();
    CStaticInit(const CStaticInit&) = delete;
    CStaticInit& operator=(const CStaticInit&) = delete;
};

/// The bootstrap: identifies the processor, starts the notify server with the application name, sets
/// the module path, then creates the application object and runs its initialisation. On an error no
/// application object remains. Called once, by the start-up guard.
CError* qrvInitApplication();

/// The product's hooks for the construction and destruction of a plug-in instance. The instance
/// writes a returned record to the log. Any thread that creates an instance.
CError* qrvPluginInit();
void qrvPluginDone();

} // namespace qrv
