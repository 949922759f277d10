#pragma once
// Windows on an X server: one connection of our own per process (never the host's), watched by the
// run loop, with hosted children of the host's window, override-redirect popups, input, cursor,
// screens, file drops and the CLIPBOARD selection. A closed system's connection is kept for the next
// open, with what was learnt on it, until the process ends.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Clipboard.h"
#include "Platform/PlatPointer.h"
#include "Platform/PlatWindow.h"

namespace qrv::plat
{

class RunLoop;
class X11Window;
class X11Clipboard;

/// The X11 window system. Main thread only; the connection is used by this thread alone.
/// Invalidations and Expose events gather per window into one "paint" per loop turn.
class X11WindowSystem final : public WindowSystem
{
public:
    /// Opens a connection (displayName null: $DISPLAY) watched by the loop, which must outlive the
    /// system, or takes the one a closed system left to the same display. Null with the reason when
    /// no display can be opened.
    static std::unique_ptr<X11WindowSystem> open(RunLoop& loop, const char* displayName, std::string& error);
    ~X11WindowSystem() override;

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    std::unique_ptr<PlatWindow> createWindow(const WindowParams& params, WindowListener& listener,
                                             std::string& error) override;
    std::vector<Screen> screens() override;
    Point mousePosition() override;
    void warpMouse(Point to) override;
    void hideCursor() override;
    void showCursor() override;
    int cursorHideCount() const override { return m_cursorHides; }
    std::unique_ptr<Chooser> startChooser(const ChooserRequest& request,
                                          std::function<void(ChooserAnswer)> onDone,
                                          std::string& error) override;

    /// Device pixels per point of global coordinates (the host's content scale); 1.0 by default.
    double scale() const noexcept { return m_scale; }
    void setScale(double scale);

    /// The connection (a Display*), for tests and the surface code.
    void* display() const noexcept { return m_display; }
    /// Handles every event that has arrived, then runs the pending paints.
    void dispatch();
    /// A key the host forwarded: it goes to the window holding the key focus, as if typed there.
    /// False when no window of ours has the focus or the key gives no code.
    bool forwardKey(uint32_t keysym, const std::string& utf8, bool shift, bool control, bool alt);
    /// The CLIPBOARD selection served and read through this connection.
    Clipboard& clipboard();

private:
    friend class X11Window;
    friend class X11Clipboard;
    struct Atoms;
    struct Kept;
    static Kept& kept();

    X11WindowSystem(RunLoop& loop, void* display);
    void handleEvent(void* event);
    void schedulePaint();
    void runPaints();
    void windowGone(X11Window* window);
    X11Window* find(unsigned long id) const;
    /// The connection's input method (an XIM), opened on first use; null when there is none.
    void* inputMethod();
    void handleDnd(X11Window& window, void* event);
    void finishDrop(X11Window& window, bool accepted);

    RunLoop& m_loop;
    void* m_display;
    std::unique_ptr<Atoms> m_atoms;
    uint64_t m_watch = 0;
    /// Serves events that a round trip outside dispatch read into Xlib's queue (the descriptor no
    /// longer wakes the loop for them): often without an after-handler hook, as a safety net with one.
    uint64_t m_queueTimer = 0;
    /// The loop's after-handler hook that serves the same queue, when the loop has one.
    uint64_t m_afterHandlers = 0;
    std::map<unsigned long, X11Window*> m_windows;
    bool m_paintPosted = false;
    /// Counts the loop's turns (each handler it serves, each dispatch): what a window learnt from
    /// the server holds within one.
    uint64_t m_turn = 1;
    int m_cursorHides = 0;
    bool m_hasXFixes = false;
    bool m_xfixesAsked = false;
    bool m_hasRandr = false;
    int m_randrEvent = 0;
    /// The monitors and work area (device pixels) as last read; kept per connection while the root
    /// window and RandR tell of no change, since reading them costs several round trips.
    bool m_monitorsKnown = false;
    bool m_workAreaKnown = false;
    /// The root's configuration and RandR changes are selected; its properties are selected apart.
    bool m_rootWatched = false;
    bool m_rootPropertiesWatched = false;
    std::vector<Rect> m_monitors;
    Rect m_workArea;
    /// What a root event changes: kMonitorsChange, kWorkAreaChange, or 0.
    int screenChange(const void* event) const;
    /// Forgets what the root event changed; true when it was one.
    bool noteScreenChange(void* event);
    /// Drops the queued events (mode: how far Xlib reads for them), noting changes of the screens.
    void dropQueued(int mode);
    std::vector<Screen> screensFromKnown() const;
    void readMonitors();
    void readWorkArea();
    double m_scale = 1.0;
    unsigned long m_focus = 0;
    /// The pointer query that was installed before this system's own.
    PointerQuery m_previousPointerQuery = nullptr;
    std::unique_ptr<X11Clipboard> m_clipboard;
    std::shared_ptr<bool> m_alive;
    void* m_inputMethod = nullptr;
    bool m_inputMethodTried = false;
};

} // namespace qrv::plat
