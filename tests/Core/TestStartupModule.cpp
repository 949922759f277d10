#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "Core/CAttrDoubler.h"
#include "Core/CSharedAttribute.h"
#include "Core/CStartupSteps.h"
#include "Core/CStdEventBridge.h"
#include "Core/CTimerQueued.h"
#include "Platform/PlatFile.h"
#include "TempFolder.h"
#include "tests/modules/StartupTestModuleApi.h"

using namespace qrv;

namespace
{
std::vector<uint32_t> steps(const SStartupTrace& trace)
{
    return std::vector<uint32_t>(trace.steps, trace.steps + trace.stepCount);
}

// The names of the steps at one position, in the order they ran.
std::vector<std::string> namesAt(const SStartupTrace& trace, uint32_t position)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < trace.stepCount; ++i)
        if (trace.steps[i] == position) names.push_back(trace.names[i]);
    return names;
}

std::vector<std::string> logLines(const SStartupTrace& trace)
{
    return std::vector<std::string>(trace.log, trace.log + trace.logCount);
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const auto& line : lines)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// The module built on the framework as configured and, in the sanitizer build, one on the real pools.
std::vector<std::string> modulePaths()
{
    std::vector<std::string> paths;
    std::string all = QRV_STARTUP_TEST_MODULES;
    for (size_t start = 0; start <= all.size();)
    {
        const size_t end = std::min(all.find(':', start), all.size());
        if (end > start) paths.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

class StartupModule : public ::testing::TestWithParam<std::string>
{
};
} // namespace

// The module registers a step at every position that Core leaves to later subsystems, so the whole
// order shows: positions 1 to 32, the bootstrap's processor step, then the guard; unloading is the
// exact reverse. A second load must find nothing left of the first.
TEST_P(StartupModule, LoadBuildsEveryGlobalInOrderAndUnloadTearsThemDownInReverse)
{
    const std::string path = GetParam();
    std::vector<uint32_t> expectedLoad;
    for (uint32_t step = kStepClockBase; step < kStepStartupGuard; ++step)
    {
        expectedLoad.push_back(step);
        if (step == kStepNotifyServer) expectedLoad.push_back(step); // the module has one there too
    }
    expectedLoad.push_back(kBootstrapProcessor);
    expectedLoad.push_back(kStepStartupGuard);
    std::vector<uint32_t> expectedUnload;
    for (uint32_t step = kStepStartupGuard; step >= kStepClockBase; --step)
    {
        expectedUnload.push_back(step);
        if (step == kStepNotifyServer) expectedUnload.push_back(step);
    }

    uint64_t previousSeed = 0;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("load " + std::to_string(round + 1));
        const uint64_t beforeLoad = plat::monotonicRawNanoseconds();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const uint64_t afterLoad = plat::monotonicRawNanoseconds();
        ASSERT_NE(module, nullptr) << dlerror();
        auto report = reinterpret_cast<StartupModuleReportFn>(dlsym(module, "startupModuleReport"));
        auto setSink = reinterpret_cast<StartupModuleSetSinkFn>(dlsym(module, "startupModuleSetSink"));
        ASSERT_NE(report, nullptr);
        ASSERT_NE(setSink, nullptr);
        EXPECT_EQ(dlsym(module, "qrvMemAlloc"), nullptr) << "only the entry points are exported";

        auto r = std::make_unique<SStartupModuleReport>();
        report(r.get());
        EXPECT_EQ(steps(r->load), expectedLoad);
        const std::vector<std::string> atServer = {"notify server", "beside the notify server"};
        EXPECT_EQ(namesAt(r->load, kStepNotifyServer), atServer) << "Core's own step first";
        EXPECT_TRUE(r->started);
        EXPECT_GE(r->clockBase, beforeLoad);
        EXPECT_LE(r->clockBase, afterLoad);

        // Creators are registered before the shared tree is built from the embedded description.
        EXPECT_STREQ(r->projectAppName, "Pelorix Startup Test");
        EXPECT_TRUE(r->mainMadeByCreator);
        EXPECT_EQ(r->mainGainHandlerCalls, 1);
        EXPECT_TRUE(r->sharedDataFound);
        EXPECT_EQ(r->fftLevelAtReport, r->fftLevelAfterInit);

        // Core's five tags, then the module's own tables: the duplicate tag of the second is logged
        // and skipped, its neighbours register.
        EXPECT_EQ(r->creatorCount, 5 + 5);
        EXPECT_EQ(r->classRecordCount, 5 + 6);
        const auto log = logLines(r->load);
        EXPECT_EQ(log.front(), "Initializing application...");
        EXPECT_TRUE(contains(log, "Creator for 'test:alpha' has already been registered."));
        EXPECT_EQ(countStartingWith(log, "Core/CApplication("), 1) << "only the duplicate failed";

        EXPECT_EQ(r->modulePath, realPath(path));
        EXPECT_TRUE(r->appDataStores);
        EXPECT_EQ(r->firstRootRegistryId, 1);
        EXPECT_EQ(r->tasksRun, 2);
        EXPECT_EQ(r->parkedWorkers, 2);
        if (round > 0)
        {
            EXPECT_NE(r->seedCounter, previousSeed);
        }
        previousSeed = r->seedCounter;

        auto unload = std::make_unique<SStartupTrace>();
        setSink(unload.get());
        ASSERT_EQ(dlclose(module), 0);
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stays loaded";
        EXPECT_EQ(steps(*unload), expectedUnload);
        const std::vector<std::string> atServerReversed(atServer.rbegin(), atServer.rend());
        EXPECT_EQ(namesAt(*unload, kStepNotifyServer), atServerReversed);
        EXPECT_EQ(logLines(*unload), std::vector<std::string>{"Finalizing application..."});
    }
}

// The module registers Core's table through its list of tables, so a description with Core's tags
// builds their classes: the timer ticks on the loop, the doubler copies, the shared attribute follows
// its store through the "ui" bridge. The stores write into a private configuration folder.
TEST_P(StartupModule, CoreTagsBuildTheirClassesFromADescription)
{
    qrv::test::TempFolder config;
    std::optional<std::string> savedConfig;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig = old;
    setenv("XDG_CONFIG_HOME", config.dir().c_str(), 1);

    void* module = dlopen(GetParam().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto build = reinterpret_cast<StartupModuleCoreTagsFn>(dlsym(module, "startupModuleCoreTags"));
    ASSERT_NE(build, nullptr);
    auto r = std::make_unique<SCoreTagsReport>();
    build(r.get());
    ASSERT_EQ(dlclose(module), 0);
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    ASSERT_STREQ(r->buildError, "");
    const char* expected[kCoreTagObjects] = {typeid(CStdEventBridge).name(), typeid(CObject).name(),
                                             typeid(CTimerQueued).name(), typeid(CAttrDoubler).name(),
                                             typeid(CSharedAttribute).name()};
    for (int i = 0; i < kCoreTagObjects; ++i)
        EXPECT_STREQ(r->className[i], expected[i]) << kCoreTagObjectPaths[i];
    EXPECT_EQ(r->ticks, 4) << "every 25 ms for 0.1 s";
    EXPECT_STREQ(r->doubledAtBuild, "120");
    EXPECT_STREQ(r->doubledAfterChange, "96");
    EXPECT_STREQ(r->sharedAtBuild, "40");
    EXPECT_STREQ(r->sharedBeforeLoop, "40") << "the change comes back through the bridge";
    EXPECT_STREQ(r->sharedAfterLoop, "55");
    EXPECT_EQ(r->timersLeft, 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, StartupModule, ::testing::ValuesIn(modulePaths()),
                         [](const auto& info) { return std::to_string(info.index); });
