#pragma once
// Windows without a display: framebuffers in memory, input injected by tests, fake screens, and a
// record of everything the editor asked of the window system.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/PlatWindow.h"

namespace qrv::plat
{

class HeadlessRunLoop;
class HeadlessWindowSystem;

/// A window whose content is a framebuffer of its size in device pixels. Invalidations gather into
/// one dirty rectangle that pumpPaint (or the posted paint of the run loop) turns into one "paint".
class HeadlessWindow final : public PlatWindow
{
public:
    HeadlessWindow(HeadlessWindowSystem& system, const WindowParams& params, WindowListener& listener);
    ~HeadlessWindow() override;

    WindowKind kind() const override { return m_params.kind; }
    void setFrame(const Rect& frame) override;
    Rect frame() const override;
    void show() override;
    void hide() override;
    void minimise() override;
    void raise() override { ++m_raises; }
    bool isVisible() const override { return m_visible; }
    void invalidate(const Rect& rect) override;
    CSurface& surface() override { return *m_surface; }
    double pixelScale() const override { return m_params.pixelScale; }
    void setPixelScale(double scale) override;
    void takeKeyFocus() override;
    bool hasKeyFocus() const override;
    uint64_t nativeId() const override { return 0; }
    WindowListener* listener() const override { return m_listener; }

    const WindowParams& params() const noexcept { return m_params; }
    bool isMinimised() const noexcept { return m_minimised; }
    int raiseCount() const noexcept { return m_raises; }
    /// The framebuffer (R,G,B,pad, device pixels) and its size.
    CHeadlessSurface& framebuffer() noexcept { return *m_surface; }
    /// The dirty rectangle waiting for a paint (window points), empty when none.
    const Rect& pendingDirty() const noexcept { return m_dirty; }
    /// Runs "paint" for the dirty rectangle, if any; true when a paint ran.
    bool pumpPaint();
    int paintCount() const noexcept { return m_paints; }
    /// Sends an event to the listener as the window system would.
    void deliver(const WindowEvent& event);
    /// The host destroyed the window's parent: the listener receives "close-window".
    void destroyByHost();

private:
    friend class HeadlessWindowSystem;
    void resizeSurface();

    HeadlessWindowSystem& m_system;
    WindowParams m_params;
    WindowListener* m_listener;
    std::unique_ptr<CHeadlessSurface> m_surface;
    Rect m_dirty;
    bool m_visible = false;
    bool m_minimised = false;
    bool m_paintPosted = false;
    int m_paints = 0;
    int m_raises = 0;
    std::shared_ptr<bool> m_alive;
};

/// The headless window system. Screens, mouse and cursor are fake and recorded; web pages and
/// choosers are recorded and answered by the test (or, when useProcesses is set, started for real
/// as child processes). Install it with installWindowSystem. Main thread.
class HeadlessWindowSystem final : public WindowSystem
{
public:
    /// Paints are posted to the loop when given, else they wait for pumpPaint.
    explicit HeadlessWindowSystem(HeadlessRunLoop* loop = nullptr);
    ~HeadlessWindowSystem() override;

    std::unique_ptr<PlatWindow> createWindow(const WindowParams& params, WindowListener& listener,
                                             std::string& error) override;
    std::vector<Screen> screens() override { return m_screens; }
    Point mousePosition() override { return m_mouse; }
    void warpMouse(Point to) override;
    void hideCursor() override;
    void showCursor() override;
    int cursorHideCount() const override { return m_cursorHides; }
    bool openUrl(const std::string& url, std::string& error) override;
    std::unique_ptr<Chooser> startChooser(const ChooserRequest& request,
                                          std::function<void(ChooserAnswer)> onDone,
                                          std::string& error) override;

    /// Replaces the screens (the main one first; an empty list keeps one 1920 x 1080 screen).
    void setScreens(std::vector<Screen> screens);
    /// Moves the fake mouse without recording a warp.
    void setMousePosition(Point at) { m_mouse = at; }

    /// The windows alive, in creation order.
    const std::vector<HeadlessWindow*>& windows() const noexcept { return m_windows; }
    /// The window holding the key focus, or null.
    HeadlessWindow* keyFocus() const noexcept { return m_focus; }
    /// Paints every window with a dirty rectangle; returns how many painted.
    int pumpPaint();

    /// Injected input: moves the fake mouse to the event's point and delivers the event that the
    /// window system's input would give. Clicks are counted on the system's clock (setNowNanos).
    void injectMouseButton(HeadlessWindow& window, int button, bool isDown, Point global, bool shift = false,
                           bool control = false, bool alt = false);
    void injectMouseMove(HeadlessWindow& window, Point global, bool shift = false, bool control = false,
                         bool alt = false);
    void injectMouseExit(HeadlessWindow& window);
    /// A key by X11 keysym, or with keysym 0 by the UTF-8 text it produced; to the focused window
    /// (or the given one when none has the focus). False when nothing was delivered.
    bool injectKey(uint32_t keysym, const std::string& utf8, bool shift = false, bool control = false,
                   bool alt = false, HeadlessWindow* window = nullptr);
    /// A drop onto a window that accepts drops; false (nothing delivered) otherwise.
    bool injectDrop(HeadlessWindow& window, const std::vector<std::string>& paths, Point global);
    void setNowNanos(int64_t now) { m_now = now; }

    /// The record of what the editor asked.
    std::vector<Point> warps;
    std::vector<std::string> urls;
    std::vector<ChooserRequest> chooserRequests;
    /// Every change of the key focus (null when it was lost).
    std::vector<const HeadlessWindow*> focusChanges;
    /// Each hide (+1) and show (-1) request in order.
    std::vector<int> cursorCalls;

    /// Scripted answers: openUrl fails with this text when it is not empty; startChooser fails with
    /// chooserError when it is not empty.
    std::string urlError;
    std::string chooserError;
    /// Start real child processes instead of recording (web pages and choosers).
    bool useProcesses = false;
    /// Answers the oldest running scripted chooser; false when none runs.
    bool answerChooser(ChooserAnswer answer);
    int runningChoosers() const;

private:
    friend class HeadlessWindow;
    struct ScriptedChooser;

    void windowGone(HeadlessWindow* window);
    void setFocus(HeadlessWindow* window);
    void postPaint(HeadlessWindow& window);

    HeadlessRunLoop* m_loop;
    std::vector<Screen> m_screens;
    std::vector<HeadlessWindow*> m_windows;
    HeadlessWindow* m_focus = nullptr;
    Point m_mouse;
    int m_cursorHides = 0;
    int64_t m_now = 0;
    uint32_t m_held = 0;
    int m_lastCount = 1;
    input::ClickCounter m_clicks;
    using ChooserList = std::vector<std::shared_ptr<std::function<void(ChooserAnswer)>>>;
    // Shared with the choosers, which may outlive the system.
    std::shared_ptr<ChooserList> m_choosers = std::make_shared<ChooserList>();
};

} // namespace qrv::plat
