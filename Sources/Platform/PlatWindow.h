#pragma once
// Native windows as the editor sees them: windows of each kind with their frames, drawing and input,
// the screens, the mouse and the cursor, and the desktop's services (web pages, file choosers). The
// back ends are headless (tests, the command-line host) and X11.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/PlatBitmap.h"

namespace qrv::plat
{

class RunLoop;

/// A point in points, origin at the top-left corner of the main screen, y growing downward.
struct Point
{
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

/// A rectangle in points, same coordinates as Point.
struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
    bool contains(Point p) const noexcept
    {
        return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
    }
    /// True when other lies wholly inside this non-empty rectangle.
    bool contains(const Rect& other) const noexcept
    {
        return width > 0 && height > 0 && other.x >= x && other.y >= y &&
               other.x + other.width <= x + width && other.y + other.height <= y + height;
    }
    /// The common part; width and height 0 when there is none.
    Rect intersection(const Rect& other) const noexcept;
    /// The smallest rectangle holding both; other alone when this one is empty.
    Rect united(const Rect& other) const noexcept;
};

/// One parameter of a window event: an integer, a double or a text.
struct WindowEventParam
{
    enum class Kind
    {
        Int,
        Double,
        Text,
    };
    std::string key;
    Kind kind = Kind::Int;
    int64_t intValue = 0;
    double doubleValue = 0;
    std::string text;
};

/// A named event of a window ("paint", "mouse-button", "mouse-move", "mouse-wheel", "mouse-xbutton",
/// "mouse-exit", "key-press", "drop-files", "close-window", "update-pixel-size") with its parameters.
/// Mouse positions are global points; "paint" carries the dirty rectangle in the window's points.
struct WindowEvent
{
    std::string name;
    std::vector<WindowEventParam> params;

    WindowEvent& setInt(const std::string& key, int64_t value);
    WindowEvent& setDouble(const std::string& key, double value);
    WindowEvent& setText(const std::string& key, std::string value);
    const WindowEventParam* find(const std::string& key) const;
    /// The value as an integer (doubles rounded), or fallback when absent or a text.
    int64_t getInt(const std::string& key, int64_t fallback = 0) const;
    double getDouble(const std::string& key, double fallback = 0) const;
    std::string getText(const std::string& key) const;
};

/// Receives the events of one window. Main thread; the window may be destroyed from inside the call
/// only for "close-window".
class WindowListener
{
public:
    virtual ~WindowListener() = default;
    virtual void onWindowEvent(const WindowEvent& event) = 0;
};

enum class WindowKind
{
    HostedChild, // inside a window of the host, given by its native id
    TopLevel,    // a main window of its own (a stand-alone editor)
    Popup,       // popups and helpers: borderless, above others, never take the key focus by themselves
    Modal,
    Other,
};

class PlatWindow;

struct WindowParams
{
    WindowKind kind = WindowKind::Other;
    /// The host's native window for a hosted child (an X11 window id).
    uint64_t parentId = 0;
    /// The window this one stays above (transient for), or null.
    PlatWindow* owner = nullptr;
    /// Position (ignored for hosted children, which sit at 0, 0 of their parent) and size, in points.
    Rect frame;
    /// Device pixels per point.
    double pixelScale = 1.0;
    /// Whether files may be dropped onto the window ("drop-files").
    bool acceptsDrops = false;
    std::string title;
};

/// A native window. Destroying it removes it from the screen without any event. Main thread.
class PlatWindow
{
public:
    virtual ~PlatWindow() = default;

    virtual WindowKind kind() const = 0;
    /// Moves and resizes; a hosted child keeps its position at 0, 0 of its parent.
    virtual void setFrame(const Rect& frame) = 0;
    /// The content's rectangle on screen as the window system reports it, in global points.
    virtual Rect frame() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimise() = 0;
    /// Puts a shown window above the other windows of the process (hosted children: no effect).
    virtual void raise() = 0;
    virtual bool isVisible() const = 0;
    /// Asks for a "paint" of the rectangle (window points); requests of one loop turn coalesce.
    virtual void invalidate(const Rect& rect) = 0;
    /// Where a "paint" handler shows its bitmaps, in device pixels of the window's content. The
    /// surface is replaced when the size changes: ask for it in each paint.
    virtual CSurface& surface() = 0;
    virtual double pixelScale() const = 0;
    /// Changes the scale; the listener receives "update-pixel-size".
    virtual void setPixelScale(double scale) = 0;
    /// Gives the window the keyboard focus of the window system.
    virtual void takeKeyFocus() = 0;
    virtual bool hasKeyFocus() const = 0;
    /// The window system's id of the window (an X11 window id), 0 headless.
    virtual uint64_t nativeId() const = 0;
    virtual WindowListener* listener() const = 0;
};

/// A screen: its whole area and the part that windows may use, in global points.
struct Screen
{
    Rect full;
    Rect visible;
};

/// A file chooser's task. Mode 0 opens files, 1 saves a file, 2 chooses a folder.
struct ChooserRequest
{
    uint32_t mode = 0;
    std::string title;
    std::string initialFolder;
    std::string defaultName;
    /// Allowed extensions without the dot; empty = any file.
    std::vector<std::string> extensions;
    bool multiple = false;
};

/// What a chooser answered: absolute UTF-8 paths, none when cancelled.
struct ChooserAnswer
{
    bool cancelled = true;
    std::vector<std::string> paths;
    /// Why a chooser gave no answer other than the user's cancel (for the log), else empty.
    std::string failure;
};

/// A running chooser; destroying it ends the chooser without an answer. Main thread.
class Chooser
{
public:
    virtual ~Chooser() = default;
};

/// The window system of the process. Main thread only.
class WindowSystem
{
public:
    virtual ~WindowSystem() = default;

    /// A window, or null with the reason in error. The listener must outlive the window.
    virtual std::unique_ptr<PlatWindow> createWindow(const WindowParams& params, WindowListener& listener,
                                                     std::string& error) = 0;
    /// The screens, the main one first; never empty.
    virtual std::vector<Screen> screens() = 0;
    virtual Point mousePosition() = 0;
    virtual void warpMouse(Point to) = 0;
    /// Counted: the cursor is hidden while more hides than shows were asked.
    virtual void hideCursor() = 0;
    virtual void showCursor() = 0;
    virtual int cursorHideCount() const = 0;

    /// Opens a web page in the user's browser; false with the reason when it could not be started.
    virtual bool openUrl(const std::string& url, std::string& error);
    /// Starts a chooser; onDone runs on the main thread when it ends (not when it is destroyed
    /// first). Null with the reason when no chooser could be started.
    virtual std::unique_ptr<Chooser> startChooser(const ChooserRequest& request,
                                                  std::function<void(ChooserAnswer)> onDone,
                                                  std::string& error);

    /// The screen containing the point: its visible frame, or its whole area when full is set.
    bool monitorRect(Point point, Rect& out, bool full);
    /// The screen a window rectangle is on: the one holding most of it, else the one nearest to its
    /// centre (a window may lie wholly off the screens). False only when there is no screen.
    bool monitorRectOf(const Rect& window, Rect& out, bool full);
    /// The visible frame of the main screen.
    Rect mainScreenVisibleFrame();
};

/// The process's window system, or null when none is installed. Main thread.
WindowSystem* windowSystem();
/// Makes a window system the one in use (null uninstalls); it must stay alive until uninstalled.
void installWindowSystem(WindowSystem* system);

/// The desktop's services through child processes, without any window system: xdg-open for web
/// pages, zenity or kdialog for choosers, answered through the run loop.
bool openUrlWithProcess(const std::string& url, std::string& error);
std::unique_ptr<Chooser> startChooserProcess(RunLoop& loop, const ChooserRequest& request,
                                             std::function<void(ChooserAnswer)> onDone, std::string& error);

/// Input of a window system in neutral form, turned into the named events by one set of rules that
/// every back end shares.
namespace input
{

/// Buttons numbered as X11 does: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 8/9 back/forward.
struct MouseButton
{
    int button = 1;
    bool isDown = true;
    /// 1 for a single click, 2 for a double click, ...; counted by ClickCounter.
    int clickCount = 1;
    Point global;
    bool shift = false;
    bool control = false;
    bool alt = false;
    /// Buttons held before this event (bit 0 left, bit 1 right).
    uint32_t heldButtons = 0;
};

/// Counts clicks: a press of the same button within the interval and distance continues the count.
class ClickCounter
{
public:
    static constexpr int64_t kIntervalNanos = 400'000'000;
    static constexpr double kMaxDistance = 4.0;
    int press(int button, Point at, int64_t nowNanos);

private:
    int m_button = 0;
    int m_count = 0;
    Point m_at;
    int64_t m_time = 0;
};

/// The event of a button press or release (wheel buttons give "mouse-wheel" on the press and
/// nothing on the release); false when the button means nothing to the editor.
bool mouseButtonEvent(const MouseButton& in, WindowEvent& out);
/// "mouse-move" at a global point with held buttons and modifiers.
WindowEvent mouseMoveEvent(Point global, uint32_t heldButtons, bool shift, bool control, bool alt);
/// The editor's key code for an X11 keysym of the editor's table, or 0.
uint32_t keyCodeForKeysym(uint32_t keysym);
/// "key-press" for a keysym, or for the first character of the UTF-8 text the key produced; false
/// when neither gives a code.
bool keyPressEvent(uint32_t keysym, const std::string& utf8, bool shift, bool control, bool alt,
                   WindowEvent& out);
/// "drop-files" with "count", "0".."n-1" and the global drop point.
WindowEvent dropFilesEvent(const std::vector<std::string>& paths, Point global);

} // namespace input

} // namespace qrv::plat
