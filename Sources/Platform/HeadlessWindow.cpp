/*
 * Simulates windows and their window system in memory. A change to a window's size, scale or
 * visibility ends in invalidate(), which grows one dirty rectangle and asks the system for a
 * paint; pumpPaint() later hands that rectangle to the listener as a "paint" event. Injected input
 * first updates the system's mouse, button and click state, then reaches a listener through
 * deliver(). The system keeps plain pointers to windows their creators own, and each window holds
 * a reference back, so the system must outlive its windows.
 */
#include "Platform/HeadlessWindow.h"

#include <algorithm>
#include <cmath>

#include "Platform/HeadlessRunLoop.h"

namespace qrv::plat
{

namespace
{

int32_t devicePixels(double points, double scale)
{
    // Rounds halves up, then clamps to 1..32768: 100.5 points at scale 1.5 give 150.75 and so 151
    // pixels, while a zero-sized window still gets a 1 x 1 framebuffer.
    const double v = std::floor(points * scale + 0.5);
    return v < 1 ? 1 : v > 32768 ? 32768 : int32_t(v);
}

double validScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace

HeadlessWindow::HeadlessWindow(HeadlessWindowSystem& system, const WindowParams& params,
                               WindowListener& listener)
    : m_system(system), m_params(params), m_listener(&listener), m_alive(std::make_shared<bool>(true))
{
    // The scale must be valid before resizeSurface() multiplies by it. The listener is kept by
    // address and has to outlive the window.
    m_params.pixelScale = validScale(m_params.pixelScale);
    if (m_params.kind == WindowKind::HostedChild)
    {
        m_params.frame.x = 0;
        m_params.frame.y = 0;
    }
    resizeSurface();
}

HeadlessWindow::~HeadlessWindow()
{
    *m_alive = false;
    m_system.windowGone(this);
}

void HeadlessWindow::resizeSurface()
{
    const int32_t w = devicePixels(m_params.frame.width, m_params.pixelScale);
    const int32_t h = devicePixels(m_params.frame.height, m_params.pixelScale);
    // Keeps the framebuffer and its contents when rounding hides the change: at scale 1, widths
    // 100 and 100.3 are both 100 pixels. Otherwise the old surface is freed, so references from
    // surface() or framebuffer() must not be held across a resize.
    if (m_surface && m_surface->width() == w && m_surface->height() == h) return;
    m_surface = std::make_unique<CHeadlessSurface>(w, h);
}

void HeadlessWindow::setFrame(const Rect& frame)
{
    const bool resized = frame.width != m_params.frame.width || frame.height != m_params.frame.height;
    m_params.frame = frame;
    if (m_params.kind == WindowKind::HostedChild)
    {
        m_params.frame.x = 0;
        m_params.frame.y = 0;
    }
    // A pure move keeps the content, so nothing is repainted.
    if (!resized) return;
    resizeSurface();
    // A new framebuffer has nothing on it yet.
    invalidate(Rect{0, 0, frame.width, frame.height});
}

Rect HeadlessWindow::frame() const
{
    return m_params.frame;
}

void HeadlessWindow::show()
{
    // Only a window coming back from hidden or minimised is repainted in full; showing one already
    // on screen does nothing.
    if (m_visible && !m_minimised) return;
    m_visible = true;
    m_minimised = false;
    invalidate(Rect{0, 0, m_params.frame.width, m_params.frame.height});
}

void HeadlessWindow::hide()
{
    m_visible = false;
}

void HeadlessWindow::minimise()
{
    // Leaves m_visible alone, so isVisible() still reports true; pumpPaint() tests both flags.
    m_minimised = true;
}

void HeadlessWindow::invalidate(const Rect& rect)
{
    // Clips to the window, so a rectangle wholly outside it neither grows the dirty area nor posts
    // a paint. Hidden windows gather dirt too, and keep it until they can paint.
    const Rect cut = rect.intersection(Rect{0, 0, m_params.frame.width, m_params.frame.height});
    if (cut.width <= 0 || cut.height <= 0) return;
    m_dirty = m_dirty.united(cut);
    m_system.postPaint(*this);
}

void HeadlessWindow::setPixelScale(double scale)
{
    scale = validScale(scale);
    if (scale == m_params.pixelScale) return;
    m_params.pixelScale = scale;
    resizeSurface();
    WindowEvent e;
    e.name = "update-pixel-size";
    // The listener learns of the new scale before the repaint is requested, with the framebuffer
    // already at its new size.
    deliver(e);
    invalidate(Rect{0, 0, m_params.frame.width, m_params.frame.height});
}

void HeadlessWindow::takeKeyFocus()
{
    m_system.setFocus(this);
}

bool HeadlessWindow::hasKeyFocus() const
{
    return m_system.keyFocus() == this;
}

bool HeadlessWindow::pumpPaint()
{
    // Cleared even when nothing gets painted; otherwise a posted paint that found the window
    // hidden would block later posts.
    m_paintPosted = false;
    if (!m_visible || m_minimised || m_dirty.width <= 0 || m_dirty.height <= 0) return false;
    const Rect dirty = m_dirty;
    // Emptied before the event goes out, so whatever the listener invalidates while painting is
    // kept for the next paint.
    m_dirty = Rect{};
    ++m_paints;
    WindowEvent e;
    e.name = "paint";
    e.setDouble("x", dirty.x)
        .setDouble("y", dirty.y)
        .setDouble("width", dirty.width)
        .setDouble("height", dirty.height);
    deliver(e);
    return true;
}

void HeadlessWindow::deliver(const WindowEvent& event)
{
    m_listener->onWindowEvent(event);
}

void HeadlessWindow::destroyByHost()
{
    // Only notifies; the window object stays alive until its owner destroys it.
    WindowEvent e;
    e.name = "close-window";
    deliver(e);
}

struct HeadlessWindowSystem::ScriptedChooser final : public Chooser
{
    std::weak_ptr<ChooserList> list;
    std::shared_ptr<std::function<void(ChooserAnswer)>> onDone;
    ~ScriptedChooser() override
    {
        // Dropping a chooser withdraws its pending answer, matched by pointer identity. After an
        // answer the entry is already gone and nothing is erased; the weak pointer covers a system
        // destroyed first.
        if (auto running = list.lock())
            running->erase(std::remove(running->begin(), running->end(), onDone), running->end());
    }
};

HeadlessWindowSystem::HeadlessWindowSystem(HeadlessRunLoop* loop) : m_loop(loop)
{
    setScreens({});
}

HeadlessWindowSystem::~HeadlessWindowSystem()
{
    // Uninstalls only itself, leaving another system installed in the meantime in place.
    if (windowSystem() == this) installWindowSystem(nullptr);
}

std::unique_ptr<PlatWindow> HeadlessWindowSystem::createWindow(const WindowParams& params,
                                                               WindowListener& listener, std::string& error)
{
    // The negated comparison also rejects NaN, which fails every comparison. Zero sizes pass.
    if (!(params.frame.width >= 0) || !(params.frame.height >= 0) || !std::isfinite(params.frame.width) ||
        !std::isfinite(params.frame.height))
    {
        error = "Invalid window size.";
        return nullptr;
    }
    if (params.kind == WindowKind::HostedChild && params.parentId == 0)
    {
        error = "A hosted window needs its parent window.";
        return nullptr;
    }
    auto window = std::make_unique<HeadlessWindow>(*this, params, listener);
    m_windows.push_back(window.get());
    return window;
}

void HeadlessWindowSystem::warpMouse(Point to)
{
    warps.push_back(to);
    m_mouse = to;
}

void HeadlessWindowSystem::hideCursor()
{
    cursorCalls.push_back(1);
    ++m_cursorHides;
}

void HeadlessWindowSystem::showCursor()
{
    cursorCalls.push_back(-1);
    --m_cursorHides;
}

bool HeadlessWindowSystem::openUrl(const std::string& url, std::string& error)
{
    if (useProcesses) return openUrlWithProcess(url, error);
    // Recorded before the scripted failure is checked, so failed requests show up in urls as well.
    urls.push_back(url);
    if (!urlError.empty())
    {
        error = urlError;
        return false;
    }
    return true;
}

std::unique_ptr<Chooser> HeadlessWindowSystem::startChooser(const ChooserRequest& request,
                                                            std::function<void(ChooserAnswer)> onDone,
                                                            std::string& error)
{
    if (useProcesses)
    {
        if (m_loop == nullptr)
        {
            error = "No run loop for the chooser.";
            return nullptr;
        }
        return startChooserProcess(*m_loop, request, std::move(onDone), error);
    }
    chooserRequests.push_back(request);
    if (!chooserError.empty())
    {
        error = chooserError;
        return nullptr;
    }
    auto chooser = std::make_unique<ScriptedChooser>();
    chooser->list = m_choosers;
    chooser->onDone = std::make_shared<std::function<void(ChooserAnswer)>>(std::move(onDone));
    m_choosers->push_back(chooser->onDone);
    return chooser;
}

bool HeadlessWindowSystem::answerChooser(ChooserAnswer answer)
{
    if (m_choosers->empty()) return false;
    auto onDone = m_choosers->front();
    // Taken off the list before the call, so the callback may start or drop choosers; the local
    // pointer keeps it alive even if it destroys its own chooser.
    m_choosers->erase(m_choosers->begin());
    if (*onDone) (*onDone)(std::move(answer));
    return true;
}

int HeadlessWindowSystem::runningChoosers() const
{
    return int(m_choosers->size());
}

void HeadlessWindowSystem::setScreens(std::vector<Screen> screens)
{
    if (screens.empty()) screens.push_back(Screen{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}});
    m_screens = std::move(screens);
}

int HeadlessWindowSystem::pumpPaint()
{
    int painted = 0;
    // A paint may open or close windows: walk a copy, checking each is still alive.
    const std::vector<HeadlessWindow*> list = m_windows;
    // Windows opened by a paint are not in the copy and wait for the next call.
    for (HeadlessWindow* w : list)
        if (std::find(m_windows.begin(), m_windows.end(), w) != m_windows.end() && w->pumpPaint()) ++painted;
    return painted;
}

void HeadlessWindowSystem::injectMouseButton(HeadlessWindow& window, int button, bool isDown, Point global,
                                             bool shift, bool control, bool alt)
{
    m_mouse = global;
    input::MouseButton in;
    in.button = button;
    in.isDown = isDown;
    in.global = global;
    in.shift = shift;
    in.control = control;
    in.alt = alt;
    // The buttons held before this event: a left press with nothing held reports 0, and its
    // release reports 1.
    in.heldButtons = m_held;
    // A release carries the count of its press; wheel steps count nothing.
    if (button == 4 || button == 5)
        in.clickCount = 0;
    else if (isDown)
        in.clickCount = m_lastCount = m_clicks.press(button, global, m_now);
    else
        in.clickCount = m_lastCount;
    // Updated before delivery, so input injected from inside the listener sees the new state. Only
    // buttons 1 and 3 are tracked, as bits 1 and 2.
    if (button == 1) m_held = isDown ? m_held | 1u : m_held & ~1u;
    if (button == 3) m_held = isDown ? m_held | 2u : m_held & ~2u;
    WindowEvent e;
    if (input::mouseButtonEvent(in, e)) window.deliver(e);
}

void HeadlessWindowSystem::injectMouseMove(HeadlessWindow& window, Point global, bool shift, bool control,
                                           bool alt)
{
    m_mouse = global;
    window.deliver(input::mouseMoveEvent(global, m_held, shift, control, alt));
}

void HeadlessWindowSystem::injectMouseExit(HeadlessWindow& window)
{
    WindowEvent e;
    e.name = "mouse-exit";
    window.deliver(e);
}

bool HeadlessWindowSystem::injectKey(uint32_t keysym, const std::string& utf8, bool shift, bool control,
                                     bool alt, HeadlessWindow* window)
{
    // The focused window wins even when another is passed in.
    HeadlessWindow* target = m_focus != nullptr ? m_focus : window;
    if (target == nullptr) return false;
    WindowEvent e;
    if (!input::keyPressEvent(keysym, utf8, shift, control, alt, e)) return false;
    target->deliver(e);
    return true;
}

bool HeadlessWindowSystem::injectDrop(HeadlessWindow& window, const std::vector<std::string>& paths,
                                      Point global)
{
    // Checked first, so a refused drop leaves the mouse where it was.
    if (!window.params().acceptsDrops || paths.empty()) return false;
    m_mouse = global;
    window.deliver(input::dropFilesEvent(paths, global));
    return true;
}

void HeadlessWindowSystem::windowGone(HeadlessWindow* window)
{
    m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), window), m_windows.end());
    // Losing the focused window this way adds a null entry to focusChanges.
    if (m_focus == window) setFocus(nullptr);
}

void HeadlessWindowSystem::setFocus(HeadlessWindow* window)
{
    // Taking focus again is not a change and is not recorded.
    if (m_focus == window) return;
    m_focus = window;
    focusChanges.push_back(window);
}

void HeadlessWindowSystem::postPaint(HeadlessWindow& window)
{
    // One posted paint serves all invalidations made before it runs: three in a row give one
    // "paint" over their united area.
    if (m_loop == nullptr || window.m_paintPosted) return;
    window.m_paintPosted = true;
    // The task may run after the window is gone, so it checks this flag before touching the raw
    // pointer.
    std::weak_ptr<bool> alive = window.m_alive;
    HeadlessWindow* target = &window;
    m_loop->post(
        [alive, target]
        {
            if (auto a = alive.lock(); a && *a) target->pumpPaint();
        });
}

} // namespace qrv::plat
