#include "Core/CStaticInit.h"

#include <iterator>

#include "Core/CAppData.h"
#include "Core/CApplication.h"
#include "Core/CBuildInfo.h"
#include "Core/CChangeNotify.h"
#include "Core/CClassRecord.h"
#include "Core/CClockBase.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/CModuleGlobals.h"
#include "Core/CNotifyServer.h"
#include "Core/CObject.h"
#include "Core/CObjectTree.h"
#include "Core/CRandomState.h"
#include "Core/CResources.h"
#include "Core/CSystem.h"
#include "Core/CThread.h"
#include "Core/CUIEventBridge.h"
#include "Core/CWorkerThreadPool.h"

// The records registered by the subsystems; null when the module has none of a kind.
extern "C" const qrv::SStartupStep __start_qrv_startup_steps[] __attribute__((weak, visibility("hidden")));
extern "C" const qrv::SStartupStep __stop_qrv_startup_steps[] __attribute__((weak, visibility("hidden")));
extern "C" const qrv::SStartupObserver __start_qrv_startup_observers[]
    __attribute__((weak, visibility("hidden")));
extern "C" const qrv::SStartupObserver __stop_qrv_startup_observers[]
    __attribute__((weak, visibility("hidden")));

namespace qrv
{

CApplication* qrvApplication = nullptr;

namespace
{

template <class T> struct SRecordRange
{
    const T* first;
    const T* last;
    const T* begin() const { return first; }
    const T* end() const { return last; }
};

SRecordRange<SStartupStep> registeredSteps()
{
    return {__start_qrv_startup_steps, __stop_qrv_startup_steps};
}

SRecordRange<SStartupObserver> observers()
{
    return {__start_qrv_startup_observers, __stop_qrv_startup_observers};
}

void tell(const SStartupStep& step, bool built)
{
    for (const SStartupObserver& observer : observers())
        if (observer.notify != nullptr) observer.notify(step.step, step.name, built);
}

// --- Core's own steps ---------------------------------------------------------------------------

void buildRandomState()
{
    qrvRandomSeedInit(qrvRandomState);
}

void freeRandomState()
{
    qrvRandomStateFree(qrvRandomState);
}

// The record handed out when memory runs out lives in pool memory as long as the pools.
void buildMemoryPools()
{
    qrvPoolsInit();
    qrvErrorRecordsInit();
}

void freeMemoryPools()
{
    qrvErrorRecordsDone();
    qrvPoolsFreeAll();
}

void buildConsoleMutex()
{
    (void)qrvConsoleMutex();
}

void buildBenchCounters()
{
    for (qrvBenchCounter& counter : qrvBenchCounters)
        counter = qrvBenchCounter{};
}

void reportBenchCounters()
{
    for (int i = kBenchCounterCount - 1; i >= 0; --i)
        qrvBenchReport(i);
}

void buildModulePath()
{
    qrvModulePath = CString();
    qrvModuleFolder = CString();
}

void buildNotifierMutexes()
{
    qrvNotifierStripesInit(); // the maps are built with their mutexes
}

void buildResourceMap()
{
    (void)qrvResourceMap();
}

void freeResourceMap()
{
    qrvResourceMap().clear(); // the resource bytes are the module's constant data
    // String tables decoded from those bytes are kept for later loads; they are pool memory.
    CObjectTreeStrings::dropKeptTables();
}

void buildAppDataStores()
{
    // Without memory a store stays null, and its users read defaults.
    (void)qrvAppDataStoresInit(qrvMakerName, qrvProductCategory, qrvProductName);
}

void buildSharedObject()
{
    qrvSharedObject = nullptr;
}

void buildDefaultClassRecord()
{
    (void)qrvDefaultClassRecord();
}

void freeDefaultClassRecord()
{
    CClassRecord& record = qrvDefaultClassRecord();
    record.eventHandlers.clear();
    record.attrHandlers.clear();
}

void buildCreatorMap()
{
    (void)qrvCreatorMap();
}

void freeCreatorMap()
{
    qrvCreatorMap().clear();
}

void buildRegistryIdMap()
{
    (void)qrvRegistryIdMap();
    (void)qrvRegistryIdMapMutex();
}

void freeRegistryIdMap()
{
    // The registries themselves belong to their trees.
    qrvRegistryIdMap().clear();
}

void buildClassRecordList()
{
    (void)qrvClassRecordList();
}

void freeClassRecordList()
{
    // Objects consult their class records while they are destroyed: the shared tree goes first.
    if (qrvSharedObject != nullptr)
    {
        CObject* shared = qrvSharedObject;
        qrvSharedObject = nullptr;
        shared->destroy();
    }
    qrvClassRecordList().free();
}

void buildNotifyServer()
{
    (void)qrvNotifyServer();
}

void buildStartupGuard()
{
    if (CError* error = qrvInitApplication()) CSystem::showErrorMessage(error);
}

void finalizeApplication()
{
    if (qrvApplication == nullptr) return;
    qrvApplication->finalize();
    qrvApplication = nullptr;
}

const SStartupStep kCoreSteps[] = {
    {kStepClockBase, "clock base", qrvClockBaseInit, nullptr},
    {kStepRandomState, "random state", buildRandomState, freeRandomState},
    {kStepConsoleMutex, "console mutex", buildConsoleMutex, nullptr},
    {kStepMemoryPools, "memory pools", buildMemoryPools, freeMemoryPools},
    {kStepBenchCounters, "benchmark counters", buildBenchCounters, reportBenchCounters},
    {kStepProcessorCount, "processor count", qrvProcessorCountInit, nullptr},
    {kStepEmptyString, "empty string", nullptr, nullptr}, // constant-initialised, holds no memory
    {kStepBuildInfo, "build information", qrvBuildInfoInit, qrvBuildInfoDone},
    {kStepModulePath, "module path and folder", buildModulePath, qrvModulePathDone},
    {kStepIdentityStrings, "identity strings", qrvIdentityStringsInit, qrvIdentityStringsDone},
    {kStepThreadNames, "thread-name registry", qrvThreadNamesInit, qrvThreadNamesDone},
    {kStepWorkerFreeList, "worker free list", CWorkerThreadPool::initFreeList,
     CWorkerThreadPool::freeIdleThreads},
    {kStepNotifierMutexes, "change-notification mutexes", buildNotifierMutexes, nullptr},
    {kStepNotifierMaps, "change-notification maps", nullptr, qrvNotifierStripesDone},
    {kStepResourceMap, "resource map", buildResourceMap, freeResourceMap},
    {kStepAppDataStores, "application-data stores", buildAppDataStores, qrvAppDataStoresDone},
    {kStepSharedObject, "shared object pointer", buildSharedObject, nullptr},
    {kStepDefaultClassRecord, "default class record", buildDefaultClassRecord, freeDefaultClassRecord},
    {kStepCreatorMap, "creator map", buildCreatorMap, freeCreatorMap},
    {kStepRegistryIdMap, "event-registry id map", buildRegistryIdMap, freeRegistryIdMap},
    {kStepClassRecordList, "class-record list", buildClassRecordList, freeClassRecordList},
    {kStepNotifyServer, "notify server", buildNotifyServer, nullptr},
    {kStepUIEventBridgeSet, "UI event-bridge set", qrvUIEventBridgeSetInit, qrvUIEventBridgeSetDone},
};

const SStartupStep kGuardStep = {kStepStartupGuard, "start-up guard", buildStartupGuard, finalizeApplication};

// Steps run by position; within a position Core's own first, then the registered ones in link
// order. The bootstrap's records are not part of this walk, and the guard comes after it.
bool inLoadOrder(const SStartupStep& step)
{
    return step.step != kBootstrapProcessor;
}

template <class F> void visitPosition(uint32_t position, bool forward, F&& visit)
{
    const SRecordRange<SStartupStep> registered = registeredSteps();
    if (forward)
    {
        for (const SStartupStep& step : kCoreSteps)
            if (step.step == position) visit(step);
        for (const SStartupStep& step : registered)
            if (step.step == position) visit(step);
        return;
    }
    for (const SStartupStep* step = registered.end(); step != registered.begin();)
        if ((--step)->step == position) visit(*step);
    for (const SStartupStep* step = std::end(kCoreSteps); step != std::begin(kCoreSteps);)
        if ((--step)->step == position) visit(*step);
}

// The next position after `current` in the walk's direction, or false when there is none.
bool nextPosition(uint32_t& current, bool started, bool forward)
{
    bool found = false;
    uint32_t best = 0;
    auto consider = [&](const SStartupStep& step)
    {
        if (!inLoadOrder(step)) return;
        if (started && (forward ? step.step <= current : step.step >= current)) return;
        if (!found || (forward ? step.step < best : step.step > best))
        {
            best = step.step;
            found = true;
        }
    };
    for (const SStartupStep& step : kCoreSteps)
        consider(step);
    for (const SStartupStep& step : registeredSteps())
        consider(step);
    if (found) current = best;
    return found;
}

template <class F> void walk(bool forward, F&& visit)
{
    uint32_t position = 0;
    bool started = false;
    while (nextPosition(position, started, forward))
    {
        started = true;
        visitPosition(position, forward, visit);
    }
}

void build(const SStartupStep& step)
{
    if (step.build != nullptr) step.build();
    tell(step, true);
}

void tearDown(const SStartupStep& step)
{
    if (step.teardown != nullptr) step.teardown();
    tell(step, false);
}

} // namespace

CStaticInit::CStaticInit() noexcept
{
    walk(true, build);
    build(kGuardStep);
}

CStaticInit::~CStaticInit()
{
    tearDown(kGuardStep);
    walk(false, tearDown);
}

CError* qrvInitApplication()
{
    for (const SStartupStep& step : registeredSteps())
        if (step.step == kBootstrapProcessor && step.build != nullptr) step.build();

    if (CError* error = qrvNotifyServer().start(qrvApplicationName()))
        return qrvMakeError(error, "Core/Application", __LINE__, qrvEmptyString, qrvEmptyString);

    // The module is found through its own address; a build without a bundle identifier has no path.
    const auto* bundleId = qrvBuildInfo.find("_bundle-id");
    if (bundleId != nullptr && !bundleId->value.isEmpty()) CSystem::initModulePath();

    CApplication* application = qrvNew<CApplication>();
    if (application == nullptr)
        return qrvMakeError(nullptr, "Core/Application", __LINE__, qrvEmptyString,
                            "@qrvstr_CApplication_create_OutOfMemory Out of memory.");
    qrvApplication = application;
    if (CError* error = application->init())
    {
        application->finalize();
        qrvApplication = nullptr;
        return error;
    }
    return nullptr;
}

// Beside the bootstrap rather than in CApplication.cpp: the module's lists are read only by a module.
CError* CApplication::init()
{
    return init(qrvCreatorTables, qrvResourceTable, CString("SharedData.xml"));
}

CError* qrvPluginInit()
{
    return nullptr;
}

void qrvPluginDone() {}

// Before every other dynamic initialiser of the module, so that they find the globals built, and
// destroyed after all of them.
CStaticInit qrvStaticInit __attribute__((init_priority(101)));

} // namespace qrv
