#pragma once
// What the start-up test module reports to the test that loads it. Plain data only: the module and
// the test each link their own copy of the framework.
#include <cstdint>

constexpr int kStartupTraceCapacity = 96;
constexpr int kStartupLogCapacity = 32;
constexpr int kStartupLogLineBytes = 160;
constexpr int kStartupNameBytes = 48;

/// Load-order positions in the order their steps were built or torn down, and the log lines
/// written meanwhile.
struct SStartupTrace
{
    uint32_t steps[kStartupTraceCapacity];
    char names[kStartupTraceCapacity][kStartupNameBytes];
    int32_t stepCount;
    char log[kStartupLogCapacity][kStartupLogLineBytes];
    int32_t logCount;
};

struct SStartupModuleReport
{
    SStartupTrace load;
    int32_t started;              // the application object exists
    char projectAppName[64];      // "app-name" of the shared tree's "project" object
    int32_t mainMadeByCreator;    // "audio.modMain" is of the class registered for its tag
    int32_t mainGainHandlerCalls; // the class's "gain" handler ran while the tree was built
    int32_t creatorCount;
    int32_t classRecordCount;
    int32_t sharedDataFound; // "SharedData.xml" is in the resource map
    char modulePath[512];
    int32_t firstRootRegistryId; // the registry id of the first instance root made after start-up
    uint64_t clockBase;          // raw monotonic nanoseconds taken at load
    uint64_t seedCounter;        // the random state's counter at load
    int32_t appDataStores;       // global, group and local stores made
    uint32_t fftLevelAtReport;   // the FFT engine's dispatch level as the bootstrap left it
    uint32_t fftLevelAfterInit;  // the level that identifying the processor now gives
    int32_t tasksRun;            // tasks of a worker-pool pass
    int32_t parkedWorkers;       // workers left on the free list for the unload to stop
};

/// The objects of the compiled description "Test/CoreTags.xml", one of each Core tag, in the order
/// their class names are reported.
constexpr int kCoreTagObjects = 5;
constexpr const char* kCoreTagObjectPaths[kCoreTagObjects] = {"ui", "ui.plain", "ui.timer", "ui.doubler",
                                                              "ui.settings.frames-per-second"};
constexpr int kCoreTagTextBytes = 64;

/// An editor root built from "Test/CoreTags.xml" through the application object, on a headless
/// run loop of the module's own.
struct SCoreTagsReport
{
    char buildError[kStartupLogLineBytes]; // first line of the build's error record, empty when built
    char className[kCoreTagObjects][kCoreTagTextBytes]; // typeid names; empty where no object was found
    int32_t ticks;                                      // "tick"s heard in 0.1 s of loop time
    char doubledAtBuild[kCoreTagTextBytes];             // the doubler's target attribute after the build
    char doubledAfterChange[kCoreTagTextBytes];         // ... after the source of its "value" changed
    char sharedAtBuild[kCoreTagTextBytes];              // the shared attribute's attribute after the build
    char sharedBeforeLoop[kCoreTagTextBytes];           // ... after setValue, before the loop ran
    char sharedAfterLoop[kCoreTagTextBytes];            // ... once the store's announcement went through "ui"
    int32_t timersLeft;                                 // timers on the loop once the root was destroyed
};

/// Exported by the module.
using StartupModuleReportFn = void (*)(SStartupModuleReport* report);
/// Where the module writes its teardown; the sink must outlive the unload.
using StartupModuleSetSinkFn = void (*)(SStartupTrace* sink);
using StartupModuleCoreTagsFn = void (*)(SCoreTagsReport* report);
