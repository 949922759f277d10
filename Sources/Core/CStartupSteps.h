#pragma once
// Registration point of the module's static initialisation: subsystems above Core put their globals
// into the load order with QRV_STARTUP_STEP, without Core knowing them.
#include <cstdint>

namespace qrv
{

/// Positions in the load order. Unloading runs the steps in exactly the reverse order.
enum EStartupStep : uint32_t
{
    kStepClockBase = 1,
    kStepRandomState = 2,
    kStepConsoleMutex = 3,
    kStepMemoryPools = 4,
    kStepBenchCounters = 5,
    kStepProcessorCount = 6,
    kStepEmptyString = 7,
    kStepParamBridgeEmptyItem = 8,
    kStepBuildInfo = 9,
    kStepModulePath = 10,
    kStepIdentityStrings = 11,
    kStepThreadNames = 12,
    kStepWorkerFreeList = 13,
    kStepNotifierMutexes = 14,
    kStepNotifierMaps = 15,
    kStepResourceMap = 16,
    kStepAppDataStores = 17,
    kStepSharedObject = 18,
    kStepDefaultClassRecord = 19,
    kStepCreatorMap = 20,
    kStepRegistryIdMap = 21,
    kStepClassRecordList = 22,
    kStepVizSlotManager = 23,
    kStepParamDataEmptyRawItem = 24,
    kStepEmptyParamStorage = 25,
    kStepKeyFocusWindow = 26,
    kStepWindowList = 27,
    kStepListMarks = 28,
    kStepNotifyServer = 29,
    kStepUIEventBridgeSet = 30,
    kStepScaledLayerCache = 31,
    kStepFftWorkTables = 32,
    kStepStartupGuard = 33,
    /// Not a load step: the bootstrap runs these first, before it starts the notify server
    /// (processor identification for the FFT engine). Their teardown is not called.
    kBootstrapProcessor = 100,
};

/// One step of the load order. build runs at load, teardown at unload; either may be null.
/// Both run on the loading thread, before any other framework thread exists or after all are gone,
/// and cannot fail: a global is built empty and filled later by its users.
struct SStartupStep
{
    uint32_t step;
    const char* name;
    void (*build)();
    void (*teardown)();
};

/// Told after each step was built and after each step was torn down (diagnostics and tests).
struct SStartupObserver
{
    void (*notify)(uint32_t step, const char* name, bool built);
};

} // namespace qrv

/// Registers a step of the load order at a position between the clock base and the start-up guard,
/// or at kBootstrapProcessor. Steps of one position run in link order after Core's own; their
/// teardowns run in the reverse order. Use at namespace scope in the source that owns the global.
#define QRV_STARTUP_STEP(id, position, name, build, teardown)                                                \
    static_assert(((position) > ::qrv::kStepClockBase && (position) < ::qrv::kStepStartupGuard) ||           \
                      (position) == ::qrv::kBootstrapProcessor,                                              \
                  "a start-up step lies between the clock base and the start-up guard");                     \
    [[gnu::used, gnu::section("qrv_startup_steps")]] constinit const ::qrv::SStartupStep id                  \
    {                                                                                                        \
        (position), (name), (build), (teardown)                                                              \
    }

/// Registers an observer of the load order.
#define QRV_STARTUP_OBSERVER(id, notify)                                                                     \
    [[gnu::used, gnu::section("qrv_startup_observers")]] constinit const ::qrv::SStartupObserver id          \
    {                                                                                                        \
        (notify)                                                                                             \
    }
