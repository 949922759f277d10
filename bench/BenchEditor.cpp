// The editor on a real X server, in process, each case beside its reference in the same run: opening
// (attach to the first full frame that shows the parameters, warm and first in the process) against an
// XPutImage of a window-size bitmap on the editor's own window, a full redraw at content scale 2 against
// blitting the same sector canvases, and ten idle seconds with the editor open against ten with it closed.
// Wall time where the X server does part of the work; process CPU time for the idle case. Without
// a display it says so and ends successfully (./run bench starts it under xvfb-run).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Audio/VST/CAudioWrapperVST3.h"
#include "BenchCompare.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Editor/CAudioWrapperVST3Editor.h"
#include "Other/CLinearBitmapDC.h"
#include "Other/CSectorMap.h"
#include "Platform/PlatBitmap.h"
#include "Platform/PlatBlockCache.h"
#include "Platform/PlatWindow.h"
#include "Platform/X11/X11WindowSystem.h"
#include "UI/CParamBridge.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "UI/UIViewCast.h"
#include "host/HostComponentHandler.h"
#include "host/HostContext.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

// Xlib's macros last.
#include <X11/Xlib.h>

extern char** environ;

using namespace Steinberg;

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// Drops the log (the first paint logs its time); counts the lines so a broken open shows.
class CQuietConsole : public qrv::CConsole
{
public:
    void clear() override {}
    void writeLine(const char* text) override
    {
        ++lines;
        last = text;
    }
    int lines = 0;
    std::string last;
};

/// One product instance made and initialised as a host does, with the host's run loop; its view
/// attaches to a top-level window of the bench's own connection.
class CEditorBench
{
public:
    CEditorBench()
    {
        qrv::qrvConsole = &m_console;
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr) return;
        m_parent = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1800, 1400, 0, 0, 0);
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
        FUnknown* unknown = qrv::CAudioWrapperVST3::createInstance(nullptr);
        if (unknown == nullptr) return;
        unknown->queryInterface(Vst::IComponent::iid, reinterpret_cast<void**>(&m_component));
        unknown->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&m_controller));
        unknown->release();
        if (m_component == nullptr || m_controller == nullptr ||
            m_component->initialize(m_context.unknown()) != kResultOk)
            return;
        m_controller->setComponentHandler(&m_handler);
        m_view = m_controller->createView("editor");
        if (m_view == nullptr) return;
        m_view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&m_scale));
        m_ok = m_scale != nullptr;
    }
    ~CEditorBench()
    {
        if (m_view != nullptr)
        {
            if (isOpen()) m_view->removed();
            if (m_scale != nullptr) m_scale->release();
            m_view->release();
        }
        if (m_component != nullptr)
        {
            m_component->terminate();
            if (m_controller != nullptr) m_controller->release();
            m_component->release();
        }
        if (m_display != nullptr)
        {
            XDestroyWindow(m_display, m_parent);
            XCloseDisplay(m_display);
        }
        qrv::qrvConsole = nullptr;
    }
    CEditorBench(const CEditorBench&) = delete;
    CEditorBench& operator=(const CEditorBench&) = delete;

    bool hasDisplay() const { return m_display != nullptr; }
    bool ok() const { return m_ok; }
    std::string lastLogLine() const { return m_console.last; }

    qrv::CAudioWrapperVST3Editor* editor() const
    {
        return dynamic_cast<qrv::CAudioWrapperVST3Editor*>(m_view);
    }
    qrv::CWindowRenderer* renderer() const
    {
        return editor() != nullptr ? editor()->windowRenderer() : nullptr;
    }
    /// Runs inside the timed open: it asks with the editor's remembered cast, so the bench's own
    /// walk costs little beside the open.
    static void collectBridges(qrv::CObject* object, std::vector<qrv::CParamBridge*>& bridges)
    {
        if (object == nullptr) return;
        if (auto* bridge = qrv::qrvViewCast<qrv::CParamBridge>(object)) bridges.push_back(bridge);
        for (qrv::CObject* child : object->children())
            collectBridges(child, bridges);
    }
    static bool allAnswered(const std::vector<qrv::CParamBridge*>& bridges)
    {
        for (const qrv::CParamBridge* bridge : bridges)
            if (bridge->info() == nullptr) return false;
        return true;
    }
    bool isOpen() const { return renderer() != nullptr; }
    qrv::plat::PlatWindow* window() const { return isOpen() ? renderer()->nativeWindow() : nullptr; }
    /// The editor's own connection (the window system it opened), or null.
    Display* editorDisplay() const
    {
        auto* system = dynamic_cast<qrv::plat::X11WindowSystem*>(qrv::plat::windowSystem());
        return system != nullptr ? static_cast<Display*>(system->display()) : nullptr;
    }

    /// Attaches at the content scale and turns the host's loop until the first frame that shows the
    /// parameters has been shown (every bridge answered, and painted since); the milliseconds from
    /// attach to there, or a negative number when it did not open.
    double open(double contentScale)
    {
        if (m_scale->setContentScaleFactor(float(contentScale)) != kResultTrue) return -1.0;
        rusage usage0{};
        getrusage(RUSAGE_SELF, &usage0);
        const double cpu0 = processCpuSeconds();
        const Clock::time_point t0 = Clock::now();
        if (m_view->attached(reinterpret_cast<void*>(uintptr_t(m_parent)), "X11EmbedWindowID") != kResultOk ||
            !isOpen())
            return -1.0;
        std::vector<qrv::CParamBridge*> bridges;
        collectBridges(editor()->uiRoot(), bridges);
        // The paint count when the answers were in; none yet while a bridge waits.
        constexpr uint32_t kWaiting = ~uint32_t(0);
        uint32_t paintsAnswered = allAnswered(bridges) ? 0 : kWaiting;
        while (paintsAnswered == kWaiting || renderer()->paintCount() <= paintsAnswered)
        {
            if (msSince(t0) > 20000.0) return -1.0;
            m_context.runTurn(-1, 50);
            if (paintsAnswered != kWaiting || !allAnswered(bridges)) continue;
            // A turn that answered and then painted with nothing left to draw has shown them.
            paintsAnswered = renderer()->paintCount();
            if (paintsAnswered > 0 && renderer()->isRenderResting()) break;
        }
        XSync(editorDisplay(), False);
        const double ms = msSince(t0);
        lastOpenCpuMs = (processCpuSeconds() - cpu0) * 1000.0;
        rusage usage1{};
        getrusage(RUSAGE_SELF, &usage1);
        lastOpenFaults = double(usage1.ru_minflt - usage0.ru_minflt);
        return ms;
    }
    void close()
    {
        if (isOpen()) m_view->removed();
    }
    /// Host loop turns for that many milliseconds, as a host's idle time runs them.
    void idle(double ms)
    {
        const Clock::time_point t0 = Clock::now();
        for (double left = ms; left > 0.0; left = ms - msSince(t0))
        {
            m_context.runTurn(-1, int(left) + 1);
            ++turns;
        }
    }
    size_t hostTimers() const { return m_context.timerCount(); }
    size_t hostWatches() const { return m_context.eventHandlerCount(); }
    /// Loop turns that idle ran (each one wake-up of the host's loop).
    int64_t turns = 0;
    /// CPU time of every thread and page faults during the last open (less noisy than wall time on
    /// a shared machine).
    double lastOpenCpuMs = 0.0;
    double lastOpenFaults = 0.0;

    /// The view's size in device pixels.
    ViewRect size() const
    {
        ViewRect r;
        m_view->getSize(&r);
        return r;
    }

private:
    CQuietConsole m_console;
    Display* m_display = nullptr;
    Window m_parent = 0;
    qrv::host::CHostContext m_context{true};
    qrv::host::CHostComponentHandler m_handler;
    Vst::IComponent* m_component = nullptr;
    Vst::IEditController* m_controller = nullptr;
    IPlugView* m_view = nullptr;
    IPlugViewContentScaleSupport* m_scale = nullptr;
    bool m_ok = false;
};

/// A window-size bitmap shown on the editor's window through its surface and waited for.
class CPutImageReference
{
public:
    explicit CPutImageReference(CEditorBench& bench) : m_bench(bench)
    {
        const ViewRect r = bench.size();
        m_width = r.getWidth();
        m_height = r.getHeight();
        std::string error;
        m_bitmap = bench.window()->surface().createBitmap(m_width, m_height, error);
        if (m_bitmap != nullptr)
            for (int32_t i = 0; i < m_width * m_height * 4; ++i)
                m_bitmap->pixels()[i] = uint8_t(i * 7);
    }
    bool ok() const { return m_bitmap != nullptr; }
    bool usesShm() const { return m_bitmap != nullptr && qrv::plat::x11BitmapUsesShm(*m_bitmap); }
    double ms()
    {
        const Clock::time_point t0 = Clock::now();
        m_bench.window()->surface().show(*m_bitmap, 0, 0, m_width, m_height, 0, 0);
        XSync(m_bench.editorDisplay(), False);
        return msSince(t0);
    }

private:
    CEditorBench& m_bench;
    std::unique_ptr<qrv::plat::CBitmap> m_bitmap;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

/// One open at scale 1 and the reference on the window it opened, both in milliseconds (the median
/// of the reference's steady puts); false when the editor did not open.
bool openBesideReference(CEditorBench& bench, double& openMs, double& referenceMs, bool* shm = nullptr)
{
    openMs = bench.open(1.0);
    if (openMs < 0.0) return false;
    {
        // The bitmap goes before the connection that the close shuts.
        CPutImageReference reference(bench);
        if (!reference.ok()) return false;
        // A new segment's first put pays 5-35 ms for the first touch of its pages, on both sides, and
        // the next one is still slow: neither is the put the goal names, so both stay out.
        for (int i = 0; i < 2; ++i)
            reference.ms();
        std::vector<double> refs;
        for (int i = 0; i < 21; ++i)
            refs.push_back(reference.ms());
        referenceMs = qrvbench::median(refs);
        if (shm != nullptr) *shm = reference.usesShm();
    }
    bench.close();
    return true;
}

std::string g_self;

// What the pools asked of the system while the hook was set (every thread).
std::atomic<uint64_t> g_systemAllocBytes{0};
std::atomic<uint64_t> g_systemAllocs{0};

void countSystemAlloc(uint64_t bytes)
{
    g_systemAllocBytes.fetch_add(bytes, std::memory_order_relaxed);
    g_systemAllocs.fetch_add(1, std::memory_order_relaxed);
}

/// Opens measured beside their reference, reported as medians.
struct SOpenRounds
{
    std::vector<double> opens, refs, ratios, cpus, faults;
    void add(double openMs, double referenceMs)
    {
        opens.push_back(openMs);
        refs.push_back(referenceMs);
        ratios.push_back(openMs / referenceMs);
    }
    void report(benchmark::State& state, double goal) const
    {
        state.counters["open_ms"] = qrvbench::median(opens);
        state.counters["putimage_ms"] = qrvbench::median(refs);
        state.counters["ratio"] = qrvbench::median(ratios);
        state.counters["goal"] = goal;
    }
};

void BM_OpenWarmAtScale1(benchmark::State& state)
{
    CEditorBench bench;
    if (!bench.ok()) return state.SkipWithError("the instance or its view was not made");
    double openMs = 0.0, referenceMs = 0.0;
    bool shm = false;
    // Two opens warm the caches (fonts, images, palette, descriptions).
    for (int i = 0; i < 2; ++i)
        if (!openBesideReference(bench, openMs, referenceMs))
            return state.SkipWithError(("the editor did not open: " + bench.lastLogLine()).c_str());
    SOpenRounds rounds;
    g_systemAllocBytes = 0;
    g_systemAllocs = 0;
    qrv::qrvMemSetSystemAllocHook(countSystemAlloc);
    rusage usage0{};
    getrusage(RUSAGE_SELF, &usage0);
    const double cpu0 = processCpuSeconds();
    for (auto _ : state)
        for (int round = 0; round < 9; ++round)
        {
            if (!openBesideReference(bench, openMs, referenceMs, &shm))
            {
                qrv::qrvMemSetSystemAllocHook(nullptr);
                return state.SkipWithError("the editor did not open");
            }
            rounds.add(openMs, referenceMs);
            rounds.cpus.push_back(bench.lastOpenCpuMs);
            rounds.faults.push_back(bench.lastOpenFaults);
        }
    qrv::qrvMemSetSystemAllocHook(nullptr);
    const double cpu = processCpuSeconds() - cpu0;
    rusage usage1{};
    getrusage(RUSAGE_SELF, &usage1);
    rounds.report(state, 60);
    // All threads' CPU and the page faults of one round (open, nine references, close).
    state.counters["cpu_ms_per_round"] = cpu * 1000.0 / 9.0;
    state.counters["faults_per_round"] = double(usage1.ru_minflt - usage0.ru_minflt) / 9.0;
    // The open alone: CPU of every thread (the rest of its wall time is the X server and waits)
    // and page faults.
    state.counters["open_cpu_ms"] = qrvbench::median(rounds.cpus);
    state.counters["open_faults"] = qrvbench::median(rounds.faults);
    // Chunk refills and large blocks the pools took from the system per round.
    state.counters["system_kb_per_open"] = double(g_systemAllocBytes.load()) / 1024.0 / 9.0;
    state.counters["system_allocs_per_open"] = double(g_systemAllocs.load()) / 9.0;
    // What the closed editor leaves in the kept large blocks and pixel buffers for the next open.
    state.counters["kept_kb"] = double(qrv::plat::keptAllocationBytes()) / 1024.0;
    state.counters["shm"] = shm ? 1 : 0;
}
BENCHMARK(BM_OpenWarmAtScale1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The child's part of the first-open case: one open in a fresh process beside its reference.
int firstOpenChild()
{
    CEditorBench bench;
    if (!bench.ok()) return 2;
    double openMs = 0.0, referenceMs = 0.0;
    if (!openBesideReference(bench, openMs, referenceMs)) return 3;
    std::printf("%.6f %.6f %.6f %.0f\n", openMs, referenceMs, bench.lastOpenCpuMs, bench.lastOpenFaults);
    return 0;
}

/// Runs this program as a child in first-open mode; false when it failed.
bool runFirstOpenChild(double& openMs, double& referenceMs, double& cpuMs, double& faults)
{
    int pipes[2];
    if (pipe(pipes) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipes[0]);
    posix_spawn_file_actions_addclose(&actions, pipes[1]);
    std::string self = g_self, mode = "--first-open-child";
    char* argv[] = {self.data(), mode.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipes[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(pipes[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    close(pipes[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(out.c_str(), "%lf %lf %lf %lf", &openMs, &referenceMs, &cpuMs, &faults) == 4 &&
           referenceMs > 0.0;
}

void BM_OpenFirstInProcessAtScale1(benchmark::State& state)
{
    SOpenRounds rounds;
    std::vector<double> cpus, faults;
    for (auto _ : state)
        for (int round = 0; round < 5; ++round)
        {
            double openMs = 0.0, referenceMs = 0.0, cpuMs = 0.0, openFaults = 0.0;
            if (!runFirstOpenChild(openMs, referenceMs, cpuMs, openFaults))
                return state.SkipWithError("the child process did not open the editor");
            rounds.add(openMs, referenceMs);
            cpus.push_back(cpuMs);
            faults.push_back(openFaults);
        }
    rounds.report(state, 200);
    // All threads' CPU and the page faults of the open alone (fresh pages are dear in a VM).
    state.counters["cpu_ms"] = qrvbench::median(cpus);
    state.counters["faults"] = qrvbench::median(faults);
}
BENCHMARK(BM_OpenFirstInProcessAtScale1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Every sector canvas of the window shown on its surface: the blit part of a full paint.
double blitSectorsMs(CEditorBench& bench)
{
    qrv::CSectorMap* map = bench.renderer()->sectorMap();
    qrv::plat::CSurface& surface = bench.window()->surface();
    const ViewRect r = bench.size();
    const qrv::SRect all{0, 0, r.getWidth(), r.getHeight()};
    const Clock::time_point t0 = Clock::now();
    for (int32_t row = 0; row < map->rows; ++row)
        for (int32_t column = 0; column < map->columns; ++column)
            if (qrv::SSector* sector = map->sectorAt(column, row);
                sector != nullptr && sector->canvas != nullptr)
                sector->canvas->draw(&surface, all);
    XSync(bench.editorDisplay(), False);
    return msSince(t0);
}

/// Every view asked to redraw, the render tick that turns that into dirty sectors, and the paint
/// that draws and blits them.
double fullRedrawMs(CEditorBench& bench)
{
    qrv::CWindowRenderer* renderer = bench.renderer();
    auto* system = dynamic_cast<qrv::plat::X11WindowSystem*>(qrv::plat::windowSystem());
    const uint32_t paints = renderer->paintCount();
    const Clock::time_point t0 = Clock::now();
    renderer->rootView()->invalidate();
    renderer->rootView()->invalidateChildren();
    qrv::qrvLogAndFreeError(renderer->runEvent(qrv::CString("render-timer")));
    system->dispatch();
    XSync(bench.editorDisplay(), False);
    const double ms = msSince(t0);
    return renderer->paintCount() > paints ? ms : -1.0;
}

void BM_FullRedrawAtScale2(benchmark::State& state)
{
    CEditorBench bench;
    if (!bench.ok()) return state.SkipWithError("the instance or its view was not made");
    if (bench.open(2.0) < 0.0) return state.SkipWithError("the editor did not open");
    bench.idle(300);
    std::vector<double> redraws, blits, ratios;
    for (auto _ : state)
        for (int round = 0; round < 41; ++round)
        {
            const double redraw = fullRedrawMs(bench);
            if (redraw < 0.0) return state.SkipWithError("no paint followed the redraw request");
            const double blit = blitSectorsMs(bench);
            redraws.push_back(redraw);
            blits.push_back(blit);
            ratios.push_back(redraw / blit);
            // Whatever the tick posted runs outside the figures.
            bench.idle(2);
        }
    const qrv::CSectorMap* map = bench.renderer()->sectorMap();
    state.counters["redraw_ms"] = qrvbench::median(redraws);
    state.counters["blit_ms"] = qrvbench::median(blits);
    state.counters["ratio"] = qrvbench::median(ratios);
    state.counters["goal"] = 4;
    state.counters["sectors"] = double(map->columns * map->rows);
    state.counters["workers"] = bench.renderer()->lastPaintWorkers();
}
BENCHMARK(BM_FullRedrawAtScale2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Ten seconds of the host's loop, with the editor open or closed: process CPU seconds (all ten,
/// and the nine after the first second, which holds the open), and the editor's paints after its
/// first second.
void idleTenSeconds(CEditorBench& bench, bool open, double& cpu, double& cpuAfter1s, double& latePaints,
                    double& wakeups, double& timers)
{
    const double c0 = processCpuSeconds();
    const Clock::time_point t0 = Clock::now();
    if (open && bench.open(1.0) < 0.0)
    {
        cpu = -1.0;
        return;
    }
    bench.idle(1000.0 - msSince(t0));
    const uint32_t paints = open ? bench.renderer()->paintCount() : 0;
    const int64_t turns = bench.turns;
    const double c1 = processCpuSeconds();
    bench.idle(10000.0 - msSince(t0));
    latePaints = open ? double(bench.renderer()->paintCount() - paints) : 0.0;
    cpu = processCpuSeconds() - c0;
    cpuAfter1s = processCpuSeconds() - c1;
    wakeups = double(bench.turns - turns) / 9.0;
    timers = double(bench.hostTimers());
    bench.close();
}

void BM_IdleTenSecondsOpenAgainstClosed(benchmark::State& state)
{
    CEditorBench bench;
    if (!bench.ok()) return state.SkipWithError("the instance or its view was not made");
    // One open and close first: the first open's one-off work is not idle time.
    if (bench.open(1.0) < 0.0) return state.SkipWithError("the editor did not open");
    bench.close();
    double cpuOpen = 0.0, cpuClosed = 0.0, latePaints = 0.0, none = 0.0;
    double cpuOpenAfter1s = 0.0, cpuClosedAfter1s = 0.0;
    double wakeupsOpen = 0.0, wakeupsClosed = 0.0, timersOpen = 0.0, timersClosed = 0.0;
    for (auto _ : state)
    {
        idleTenSeconds(bench, false, cpuClosed, cpuClosedAfter1s, none, wakeupsClosed, timersClosed);
        idleTenSeconds(bench, true, cpuOpen, cpuOpenAfter1s, latePaints, wakeupsOpen, timersOpen);
    }
    if (cpuOpen < 0.0) return state.SkipWithError("the editor did not open");
    state.counters["cpu_open_s"] = cpuOpen;
    state.counters["cpu_closed_s"] = cpuClosed;
    // Percent of one core over the ten seconds; the goal is 1.
    state.counters["extra_cpu_pct"] = (cpuOpen - cpuClosed) / 10.0 * 100.0;
    // The same for the nine seconds after the open: what the idle editor itself costs.
    state.counters["extra_cpu_pct_after_1s"] = (cpuOpenAfter1s - cpuClosedAfter1s) / 9.0 * 100.0;
    state.counters["paints_after_1s"] = latePaints;
    // Host loop wake-ups per second and the host timers registered, open and closed.
    state.counters["wakeups_open"] = wakeupsOpen;
    state.counters["wakeups_closed"] = wakeupsClosed;
    state.counters["timers_open"] = timersOpen;
    state.counters["timers_closed"] = timersClosed;
}
BENCHMARK(BM_IdleTenSecondsOpenAgainstClosed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Settings of our own: what the user stored does not change the figures, and nothing is stored.
    std::string config = (std::filesystem::temp_directory_path() / "qrv-bench-editor-XXXXXX").string();
    const bool ownConfig = std::getenv("QRV_BENCH_EDITOR_CONFIG") == nullptr;
    if (ownConfig)
    {
        if (mkdtemp(config.data()) == nullptr)
        {
            std::perror("mkdtemp");
            return 1;
        }
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("QRV_BENCH_EDITOR_CONFIG", config.c_str(), 1);
    }
    if (argc > 1 && std::string(argv[1]) == "--first-open-child") return firstOpenChild();

    int result = 0;
    if (Display* d = XOpenDisplay(nullptr))
    {
        XCloseDisplay(d);
        std::error_code ec;
        g_self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    else
        std::printf("qrv_bench_editor: no X display, skipped (./run bench starts it under xvfb-run)\n");
    if (ownConfig)
    {
        std::error_code ec;
        std::filesystem::remove_all(config, ec);
    }
    return result;
}
