// A small module on the framework, loaded and unloaded by the start-up tests: it lists Core's creator
// table and two of its own (one with a tag that another table already has), embeds a compiled
// "SharedData.xml" and an editor description with one object of each Core tag, has steps at
// the load-order positions of the subsystems above Core and one beside a step of Core's own, and an
// observer that records the order.
#include <atomic>
#include <cstring>
#include <string>
#include <typeinfo>

#include "Core/CApplication.h"
#include "Core/CAppData.h"
#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CObject.h"
#include "Core/CRandomState.h"
#include "Core/CResources.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStartupSteps.h"
#include "Core/CStaticGlobal.h"
#include "Core/CSystem.h"
#include "Core/CWorkerThreadPool.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/RunLoopClock.h"
#include "dsp/fft/DspCpu.h"
#include "tests/modules/StartupTestModuleApi.h"

// C linkage gives the exported functions unmangled names that the loading test can look up, and
// default visibility keeps them exported even when the build hides symbols.
#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace qrv;

namespace
{

// Receives the trace until a sink is set. It is plain static data, zero before any code of the
// module runs, so steps can be recorded at any point of the load.
SStartupTrace g_load;
SStartupTrace* g_sink = nullptr;
uint64_t g_seedAtLoad = 0;

SStartupTrace& currentTrace()
{
    return g_sink != nullptr ? *g_sink : g_load;
}

// Entries beyond the capacity are dropped. strncpy writes at most 47 characters and leaves the
// last byte alone, so a trace has to be zeroed before use for its names to be terminated.
void record(uint32_t step, const char* name)
{
    SStartupTrace& trace = currentTrace();
    if (trace.stepCount >= kStartupTraceCapacity) return;
    trace.steps[trace.stepCount] = step;
    std::strncpy(trace.names[trace.stepCount], name, kStartupNameBytes - 1);
    ++trace.stepCount;
}

// Ignores the flag, so every observed step is recorded alike; load and unload are told apart by
// which trace is current.
void observe(uint32_t step, const char* name, bool)
{
    record(step, name);
}

QRV_STARTUP_OBSERVER(g_observer, observe);

// Keeps the log lines of the load and of the unload.
class CTraceConsole : public CConsole
{
public:
    void clear() override {}
    void writeLine(const char* text) override
    {
        SStartupTrace& trace = currentTrace();
        // Once the log is full, later lines are dropped and the earliest ones are kept.
        if (trace.logCount >= kStartupLogCapacity) return;
        std::strncpy(trace.log[trace.logCount], text, kStartupLogLineBytes - 1);
        trace.log[trace.logCount][kStartupLogLineBytes - 1] = 0;
        ++trace.logCount;
    }
};

// Its own destructor would run before the unload's log lines are written.
constinit CStaticGlobal<CTraceConsole> g_console;

// A pooled global of a later subsystem: unless its teardown runs, its block leaks.
constinit CStaticGlobal<CString> g_pooledText;

// Points the console at the trace, so log lines are kept only from this step on, and notes the
// random counter now, before later use can move it.
void buildTestGlobals()
{
    qrvConsole = &g_console.get();
    g_pooledText.get() = "a text long enough to need a block of its own";
    g_seedAtLoad = qrvRandomState.counter;
}

// Clearing the console pointer ends the capture of log lines; the console object itself is left in
// place.
void freeTestGlobals()
{
    g_pooledText.release();
    qrvConsole = nullptr;
}

void identifyProcessor()
{
    record(kBootstrapProcessor, "processor");
}

QRV_STARTUP_STEP(g_stepParamBridge, kStepParamBridgeEmptyItem, "test globals", buildTestGlobals,
                 freeTestGlobals);
// A step with neither build nor teardown has no effect of its own; it is there for its position to
// show in the trace.
QRV_STARTUP_STEP(g_stepViz, kStepVizSlotManager, "viz slot manager", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepRawItem, kStepParamDataEmptyRawItem, "empty raw item", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepParamStorage, kStepEmptyParamStorage, "empty parameter storage", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepKeyFocus, kStepKeyFocusWindow, "key-focus window", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepWindowList, kStepWindowList, "window list", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepListMarks, kStepListMarks, "list marks", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepBesideServer, kStepNotifyServer, "beside the notify server", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepLayerCache, kStepScaledLayerCache, "scaled layer cache", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepFftTables, kStepFftWorkTables, "FFT work tables", nullptr, nullptr);
QRV_STARTUP_STEP(g_stepCpu, kBootstrapProcessor, "processor", identifyProcessor, nullptr);

// The class of "test:alpha": counts the runs of its "gain" handler.
class CAlpha : public CObject
{
public:
    int32_t gainCalls = 0;

    // The cast relies on setup registering this handler only in CAlpha's own class record. A null
    // result means no error.
    static CError* onGain(CObject* object, CAttrValue&)
    {
        ++static_cast<CAlpha*>(object)->gainCalls;
        return nullptr;
    }
    // Core's own setup runs first, so that "gain" is added on top of what every object handles.
    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassAttrMapGet(record->attrHandlers, CString("gain")) = onGain;
    }
};

// The class of "test:tick-counter": counts the "tick"s of "ui.timer".
class CTickCounter : public CObject
{
public:
    int32_t ticks = 0;

    // The base class goes first, and its error is passed on before any listening starts. After
    // that a "tick" of "ui.timer" arrives here as the event "count", which setup ties to onCount.
    CError* init() override
    {
        if (CError* error = CObject::init()) return error;
        listenObject(CString("ui.timer"), CString("tick"), CString("count"));
        return nullptr;
    }
    static CError* onCount(CObject* object)
    {
        ++static_cast<CTickCounter*>(object)->ticks;
        return nullptr;
    }
    static void setup(CClassRecord* record)
    {
        CObject::classSetup(record);
        *qrvClassEventMapGet(record->eventHandlers, CString("count")) = SEventEntry{onCount, nullptr, 0};
    }
};

// Atomic because the pool's tasks can run on several threads at once. It is not reset, so the
// count grows with each pass.
std::atomic<int32_t> g_tasksRun{0};

class CCountingTask : public CWorkerThread
{
public:
    CError* run() override
    {
        g_tasksRun.fetch_add(1);
        return nullptr;
    }
};

// One pass of the worker pool: its workers stay parked on the free list until the module goes.
void runWorkerPass(int32_t tasks)
{
    CWorkerThreadPool pool;
    for (int32_t i = 0; i < tasks; ++i)
        if (CError* error = pool.addTask(new CCountingTask())) qrvFreeError(error);
    // Starts the threads only after all tasks are in, and goes by the pool's own thread count,
    // which need not equal the number of tasks.
    for (int32_t i = 0; i < pool.threadCount(); ++i)
        pool.thread(i)->startTask();
    qrvFreeError(pool.wait(true));
}

// Each entry gives a tag, the function that creates its object and the setup of its class; the
// entry with the empty tag ends the table.
const qrvCreatorEntry kFirstTable[] = {
    {"test:alpha", qrvCreateObject<CAlpha>, CAlpha::setup},
    {"test:beta", qrvCreateObject<CObject>, CObject::classSetup},
    {"test:tick-counter", qrvCreateObject<CTickCounter>, CTickCounter::setup},
    {"", nullptr, nullptr},
};
// Repeats "test:alpha" with a plain CObject, so the report can show which table's entry is used.
// "test:delta" stands behind the repeated tag, so the creator count also depends on whether the
// rest of the table is still taken in.
const qrvCreatorEntry kSecondTable[] = {
    {"test:gamma", qrvCreateObject<CObject>, CObject::classSetup},
    {"test:alpha", qrvCreateObject<CObject>, CObject::classSetup},
    {"test:delta", qrvCreateObject<CObject>, CObject::classSetup},
    {"", nullptr, nullptr},
};

} // namespace

// The framework linked into this module finds its tables under this fixed name, and the null ends
// the list. Hidden visibility keeps the name inside the module, so several modules in one process
// can each have their own.
extern "C" __attribute__((visibility("hidden")))
const qrvCreatorEntry* const qrvCreatorTables[] = {qrvCoreCreatorTable, kFirstTable, kSecondTable, nullptr};

MODULE_EXPORT void startupModuleReport(SStartupModuleReport* report)
{
    // Everything not filled in below stays zero, which also terminates the strings, as each
    // strncpy stops one byte short of its array.
    std::memset(report, 0, sizeof *report);
    // Copied first: while no sink is set, log lines written by the calls below would still go into
    // g_load.
    report->load = g_load;
    report->started = qrvApplication != nullptr;
    report->clockBase = qrvClockBase;
    report->seedCounter = g_seedAtLoad;
    report->creatorCount = qrvCreatorMap().count();
    report->classRecordCount = qrvClassRecordList().count();
    report->sharedDataFound = qrvResourceFind(CString("SharedData.xml")) != nullptr;
    report->appDataStores =
        qrvAppDataGlobal() != nullptr && qrvAppDataGroup() != nullptr && qrvAppDataLocal() != nullptr;
    std::strncpy(report->modulePath, qrvStringToUtf8(qrvModulePath).c_str(), sizeof report->modulePath - 1);
    if (qrvSharedObject != nullptr)
    {
        if (CObject* project = qrvSharedObject->findObject(CString("project")))
            std::strncpy(report->projectAppName, qrvStringToUtf8(project->getAttrString("app-name")).c_str(),
                         sizeof report->projectAppName - 1);
        // The cast gives null both when the object is missing and when it is of another class,
        // such as the plain CObject of the second table; the two fields then stay 0.
        if (auto* main = dynamic_cast<CAlpha*>(qrvSharedObject->findObject(CString("audio.modMain"))))
        {
            report->mainMadeByCreator = 1;
            report->mainGainHandlerCalls = main->gainCalls;
        }
    }
    // The FFT engine's registered step identified the processor during the bootstrap.
    report->fftLevelAtReport = dspDispatchLevel();
    (void)dspCpuInit();
    // The earlier reading has to be taken before dspCpuInit runs, or both fields would show the
    // level that call sets.
    report->fftLevelAfterInit = dspDispatchLevel();

    // The count is cumulative: a first report after the load gives 2 tasks, a second one 4.
    runWorkerPass(2);
    report->tasksRun = g_tasksRun.load();
    // Read after runWorkerPass has returned and its local pool is gone, so the workers counted
    // belong to no running pass.
    report->parkedWorkers = CWorkerThreadPool::idleThreadCount();

    if (qrvApplication != nullptr)
    {
        CObject* root = nullptr;
        if (CError* error = qrvApplication->initRootObject(&root, CString()))
        {
            // On failure the root is not touched and firstRootRegistryId stays 0.
            qrvFreeError(error);
            return;
        }
        report->firstRootRegistryId = root->eventRegistry()->id;
        root->destroy();
    }
}

namespace
{
// Keeps at most 63 bytes; the terminator comes from the report having been zeroed by
// startupModuleCoreTags.
void copyText(char* out, const CString& text)
{
    std::strncpy(out, qrvStringToUtf8(text).c_str(), kCoreTagTextBytes - 1);
}

// Needs the loop attached and the report zeroed by its caller. It builds the root, takes its
// readings in a fixed order around the loop's progress, and destroys the root again before the
// caller counts the timers left.
void buildCoreTags(SCoreTagsReport* report, plat::HeadlessRunLoop& loop)
{
    CObject* root = nullptr;
    if (CError* error = qrvApplication->initRootObject(&root, CString("Test/CoreTags.xml")))
    {
        // The "?" keeps buildError from being empty when the error has no lines, since an empty
        // text stands for success.
        const std::string first = error->lines.count() > 0 ? qrvStringToUtf8(*error->lines[0]) : "?";
        std::strncpy(report->buildError, first.c_str(), kStartupLogLineBytes - 1);
        qrvFreeError(error);
        return;
    }
    for (int i = 0; i < kCoreTagObjects; ++i)
        if (CObject* object = root->findObject(CString(kCoreTagObjectPaths[i])))
            std::strncpy(report->className[i], typeid(*object).name(), kCoreTagTextBytes - 1);

    // The loop moves only when told to, so the ticks read next are those of exactly 0.1 s of its
    // time.
    loop.advance(0.1);
    if (auto* counter = dynamic_cast<CTickCounter*>(root->findObject(CString("ui.counter"))))
        report->ticks = counter->ticks;

    CObject* view = root->findObject(CString("ui.view"));
    CObject* scroller = root->findObject(CString("ui.scroller"));
    if (view != nullptr && scroller != nullptr)
    {
        // Read before the width changes. The loop does not run between the two readings, so the
        // second one shows what setAttributeText brings about by itself.
        copyText(report->doubledAtBuild, view->getAttrString("scroller-width"));
        qrvFreeError(scroller->setAttributeText(CString("width"), CString("96"), true));
        copyText(report->doubledAfterChange, view->getAttrString("scroller-width"));
    }

    auto* shared = dynamic_cast<CSharedAttribute*>(root->findObject(CString(kCoreTagObjectPaths[4])));
    if (shared != nullptr)
    {
        copyText(report->sharedAtBuild, shared->getAttrString("frames-per-second"));
        shared->setValue(CString("55"));
        // Taken before the loop runs and again after it is idle, which separates the direct effect
        // of setValue from what is delivered through the loop.
        copyText(report->sharedBeforeLoop, shared->getAttrString("frames-per-second"));
        loop.runUntilIdle();
        copyText(report->sharedAfterLoop, shared->getAttrString("frames-per-second"));
    }
    root->destroy();
}
} // namespace

// Builds the editor description of Core's tags on a run loop of its own, as the editor binding
// would on the main thread.
MODULE_EXPORT void startupModuleCoreTags(SCoreTagsReport* report)
{
    std::memset(report, 0, sizeof *report);
    // Without an application object nothing can be built, and the report goes back all zero.
    if (qrvApplication == nullptr) return;
    plat::ManualClock clock;
    plat::HeadlessRunLoop loop(clock);
    // Attached before the build, so that objects which need a run loop find this one, and detached
    // again below before the local loop is destroyed.
    plat::attachRunLoop(&loop);
    buildCoreTags(report, loop);
    // The root is already destroyed here, so any timer still counted has outlived it.
    report->timersLeft = loop.timerCount();
    plat::detachRunLoop(&loop);
}

// To be called before the unload, so that the teardown is written to the caller's memory, which
// remains when g_load goes with the module. Null switches back to g_load.
MODULE_EXPORT void startupModuleSetSink(SStartupTrace* sink)
{
    g_sink = sink;
}
