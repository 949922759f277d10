#include "Platform/X11/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "Platform/RunLoop.h"

namespace qrv::plat
{

// --- Error trap ---------------------------------------------------------------------------------

namespace
{

bool g_trapped = false;
/// The first request whose error marks the trap: errors of earlier ones, still in flight when it
/// was set, do not count.
unsigned long g_trapFrom = 0;

/// The connections of the window systems open in this process. Their errors never reach the host's
/// handler (Xlib's default one ends the process): a request on a window that the host destroyed
/// under us is not worth a crash.
std::vector<Display*> g_ownDisplays;
/// The handler that was in place before ours; errors of other connections go there.
XErrorHandler g_chainedHandler = nullptr;

/// The system whose connection answers `queryPointer` (one connection per process).
X11WindowSystem* g_pointerSystem = nullptr;

bool queryPointerOfSystem(PointerState& out)
{
    if (g_pointerSystem == nullptr || !queryX11Pointer(g_pointerSystem->display(), out)) return false;
    // Root pixels to global points.
    out.position =
        Point{out.position.x / g_pointerSystem->scale(), out.position.y / g_pointerSystem->scale()};
    return true;
}

int ownErrorHandler(Display* display, XErrorEvent* event)
{
    if (std::find(g_ownDisplays.begin(), g_ownDisplays.end(), display) != g_ownDisplays.end())
    {
        if (event->serial >= g_trapFrom) g_trapped = true;
        return 0;
    }
    return g_chainedHandler != nullptr ? g_chainedHandler(display, event) : 0;
}

void adoptDisplay(Display* display)
{
    g_ownDisplays.push_back(display);
    const XErrorHandler previous = XSetErrorHandler(ownErrorHandler);
    if (previous != ownErrorHandler) g_chainedHandler = previous;
}

void releaseDisplay(Display* display)
{
    std::erase(g_ownDisplays, display);
    if (!g_ownDisplays.empty()) return;
    // Put the earlier handler back unless someone replaced ours in the meantime.
    const XErrorHandler current = XSetErrorHandler(g_chainedHandler);
    if (current != ownErrorHandler) XSetErrorHandler(current);
    g_chainedHandler = nullptr;
}

/// Tells whether the requests made during its life failed. The handler is (re)installed around
/// them in case the host replaced ours since, and put back after. Errors are told apart by serial,
/// so setting the trap costs no round trip; ending it costs one.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display) : m_display(display)
    {
        g_trapFrom = NextRequest(m_display);
        g_trapped = false;
        m_previous = XSetErrorHandler(ownErrorHandler);
        if (m_previous != ownErrorHandler)
        {
            m_chained = g_chainedHandler;
            g_chainedHandler = m_previous;
        }
    }
    ~ErrorTrap() { finish(true); }
    /// Whether a request failed. Without sync, only when the last request bore a reply: the
    /// server answers in order, so every error of the earlier ones has arrived with it.
    bool failed(bool sync = true)
    {
        finish(sync);
        return m_failed;
    }

private:
    void finish(bool sync)
    {
        if (m_done) return;
        if (sync) XSync(m_display, False);
        m_failed = g_trapped;
        if (m_previous != ownErrorHandler)
        {
            XSetErrorHandler(m_previous);
            g_chainedHandler = m_chained;
        }
        m_done = true;
    }
    Display* m_display;
    XErrorHandler m_previous = nullptr;
    XErrorHandler m_chained = nullptr;
    bool m_failed = false;
    bool m_done = false;
};

int toPixels(double points, double scale)
{
    const double v = std::floor(points * scale + 0.5);
    return v < -32768 ? -32768 : v > 32767 ? 32767 : int(v);
}

unsigned toSize(double points, double scale)
{
    const double v = std::floor(points * scale + 0.5);
    return v < 1 ? 1u : v > 32767 ? 32767u : unsigned(v);
}

double validScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

// file:// URIs of a drop as local paths; other schemes are skipped.
std::vector<std::string> pathsOfUriList(const std::string& list)
{
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < list.size())
    {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 7, "file://") != 0) continue;
        const size_t slash = line.find('/', 7);
        if (slash == std::string::npos) continue;
        std::string path;
        for (size_t i = slash; i < line.size(); ++i)
        {
            if (line[i] == '%' && i + 2 < line.size() && isxdigit((unsigned char)line[i + 1]) &&
                isxdigit((unsigned char)line[i + 2]))
            {
                path += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
            else
                path += line[i];
        }
        paths.push_back(path);
    }
    return paths;
}

} // namespace

struct X11WindowSystem::Atoms
{
    Atom wmProtocols, wmDeleteWindow, netWmWindowType, typeUtility, typeDialog, typePopup, netWmState,
        stateModal, netWorkarea, netCurrentDesktop, netWmName, utf8String, xdndAware, xdndEnter, xdndPosition,
        xdndStatus, xdndLeave, xdndDrop, xdndFinished, xdndSelection, xdndTypeList, xdndActionCopy, uriList,
        dropProperty;
    explicit Atoms(Display* d)
    {
        const char* names[] = {"WM_PROTOCOLS",
                               "WM_DELETE_WINDOW",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_UTILITY",
                               "_NET_WM_WINDOW_TYPE_DIALOG",
                               "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_MODAL",
                               "_NET_WORKAREA",
                               "_NET_CURRENT_DESKTOP",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "XdndAware",
                               "XdndEnter",
                               "XdndPosition",
                               "XdndStatus",
                               "XdndLeave",
                               "XdndDrop",
                               "XdndFinished",
                               "XdndSelection",
                               "XdndTypeList",
                               "XdndActionCopy",
                               "text/uri-list",
                               "QRV_DROP"};
        Atom out[24];
        XInternAtoms(d, const_cast<char**>(names), 24, False, out);
        Atom* fields[] = {&wmProtocols,  &wmDeleteWindow, &netWmWindowType, &typeUtility,  &typeDialog,
                          &typePopup,    &netWmState,     &stateModal,      &netWorkarea,  &netCurrentDesktop,
                          &netWmName,    &utf8String,     &xdndAware,       &xdndEnter,    &xdndPosition,
                          &xdndStatus,   &xdndLeave,      &xdndDrop,        &xdndFinished, &xdndSelection,
                          &xdndTypeList, &xdndActionCopy, &uriList,         &dropProperty};
        for (int i = 0; i < 24; ++i)
            *fields[i] = out[i];
    }
};

// --- Window -------------------------------------------------------------------------------------

class X11Window final : public PlatWindow
{
public:
    X11Window(X11WindowSystem& system, const WindowParams& params, WindowListener& listener, Window id,
              Visual* visual, int depth)
        : m_system(system), m_params(params), m_listener(&listener), m_id(id), m_visual(visual), m_depth(depth)
    {
    }
    ~X11Window() override
    {
        m_system.windowGone(this);
        if (m_xic != nullptr) XDestroyIC(m_xic);
        m_surface.reset();
        // The host may have destroyed our child with its own window already.
        if (!m_destroyed)
        {
            ErrorTrap trap(dpy());
            XDestroyWindow(dpy(), m_id);
        }
        XFlush(dpy());
    }

    WindowKind kind() const override { return m_params.kind; }
    void setFrame(const Rect& frame) override
    {
        m_params.frame = frame;
        m_originTurn = 0;
        const double p = m_params.pixelScale;
        const double g = m_system.scale();
        if (m_params.kind == WindowKind::HostedChild)
            XResizeWindow(dpy(), m_id, toSize(frame.width, p), toSize(frame.height, p));
        else
            XMoveResizeWindow(dpy(), m_id, toPixels(frame.x, g), toPixels(frame.y, g), toSize(frame.width, p),
                              toSize(frame.height, p));
        XFlush(dpy());
    }
    Rect frame() const override
    {
        const double g = m_system.scale();
        Rect r{0, 0, m_params.frame.width, m_params.frame.height};
        // Asked of the server once per loop turn: an open or a tick asks several times, and a
        // round trip costs more than all the rest of the answer.
        if (m_originTurn != m_system.m_turn)
        {
            Window child = 0;
            int x = 0, y = 0;
            if (!XTranslateCoordinates(dpy(), m_id, DefaultRootWindow(dpy()), 0, 0, &x, &y, &child)) return r;
            m_originX = x;
            m_originY = y;
            m_originTurn = m_system.m_turn;
        }
        r.x = m_originX / g;
        r.y = m_originY / g;
        return r;
    }
    /// Where the window's origin is on the root, as a pointer event of this turn tells it.
    void noteOrigin(int x, int y)
    {
        m_originX = x;
        m_originY = y;
        m_originTurn = m_system.m_turn;
    }
    void show() override
    {
        if (m_params.kind == WindowKind::Popup)
            XMapRaised(dpy(), m_id);
        else
            XMapWindow(dpy(), m_id);
        m_visible = true;
        invalidate(Rect{0, 0, m_params.frame.width, m_params.frame.height});
    }
    void hide() override
    {
        XUnmapWindow(dpy(), m_id);
        XFlush(dpy());
        m_visible = false;
    }
    void minimise() override
    {
        if (m_params.kind == WindowKind::HostedChild) return;
        XIconifyWindow(dpy(), m_id, DefaultScreen(dpy()));
        XFlush(dpy());
    }
    void raise() override
    {
        if (m_params.kind == WindowKind::HostedChild) return;
        XRaiseWindow(dpy(), m_id);
        XFlush(dpy());
    }
    bool isVisible() const override { return m_visible; }
    void invalidate(const Rect& rect) override
    {
        const Rect cut = rect.intersection(Rect{0, 0, m_params.frame.width, m_params.frame.height});
        if (cut.width <= 0 || cut.height <= 0) return;
        m_dirty = m_dirty.united(cut);
        m_system.schedulePaint();
    }
    CSurface& surface() override
    {
        if (!m_surface)
        {
            std::string error;
            m_surface = createX11Surface(dpy(), m_id, m_visual, m_depth, true, error);
            // A visual we cannot draw to: paints go nowhere rather than failing.
            if (!m_surface)
                m_surface = std::make_unique<CHeadlessSurface>(int32_t(toSize(m_params.frame.width, 1)),
                                                               int32_t(toSize(m_params.frame.height, 1)));
        }
        return *m_surface;
    }
    double pixelScale() const override { return m_params.pixelScale; }
    void setPixelScale(double scale) override
    {
        scale = validScale(scale);
        if (scale == m_params.pixelScale) return;
        m_params.pixelScale = scale;
        setFrame(m_params.frame);
        WindowEvent e;
        e.name = "update-pixel-size";
        deliver(e);
        invalidate(Rect{0, 0, m_params.frame.width, m_params.frame.height});
    }
    void takeKeyFocus() override
    {
        // Fails while the window is not viewable: nothing to focus yet.
        ErrorTrap trap(dpy());
        XSetInputFocus(dpy(), m_id, RevertToParent, CurrentTime);
        if (!trap.failed()) m_system.m_focus = m_id;
    }
    bool hasKeyFocus() const override { return m_system.m_focus == m_id; }
    uint64_t nativeId() const override { return m_id; }
    WindowListener* listener() const override { return m_listener; }

    void deliver(const WindowEvent& e) { m_listener->onWindowEvent(e); }
    bool paintIfDirty()
    {
        if (!m_visible || m_dirty.width <= 0 || m_dirty.height <= 0) return false;
        const Rect d = m_dirty;
        m_dirty = Rect{};
        // Whatever the server exposed before this paint's first request is drawn over by it.
        m_paintFrom = NextRequest(dpy());
        m_painted = d;
        WindowEvent e;
        e.name = "paint";
        e.setDouble("x", d.x).setDouble("y", d.y).setDouble("width", d.width).setDouble("height", d.height);
        deliver(e);
        return true;
    }

    Display* dpy() const { return static_cast<Display*>(m_system.m_display); }

    /// The input context, made at the first key: most windows never take one, and opening the
    /// input method costs more than the rest of a window.
    XIC inputContext()
    {
        if (!m_xicTried)
        {
            m_xicTried = true;
            if (auto im = static_cast<XIM>(m_system.inputMethod()))
                m_xic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                                  m_id, XNFocusWindow, m_id, nullptr);
        }
        return m_xic;
    }

    X11WindowSystem& m_system;
    WindowParams m_params;
    WindowListener* m_listener;
    Window m_id;
    Visual* m_visual;
    int m_depth;
    XIC m_xic = nullptr;
    bool m_xicTried = false;
    /// The origin on the root (pixels) and the loop turn it holds for.
    mutable int m_originX = 0;
    mutable int m_originY = 0;
    mutable uint64_t m_originTurn = 0;
    std::unique_ptr<CSurface> m_surface;
    Rect m_dirty;
    /// The last paint's rectangle and the serial of its first request.
    Rect m_painted;
    unsigned long m_paintFrom = 0;
    bool m_visible = false;
    bool m_destroyed = false;
    input::ClickCounter m_clicks;
    int m_lastCount = 1;
    // Drag and drop in progress.
    Window m_dndSource = 0;
    bool m_dndHasUris = false;
    Point m_dndPoint;
    long m_dndVersion = 0;
};

// --- Clipboard ----------------------------------------------------------------------------------

/// The CLIPBOARD selection: UTF-8 text served by a hidden window of our connection, and read from
/// other owners with UTF8_STRING (INCR transfers included), bounded in size and time.
class X11Clipboard final : public Clipboard
{
public:
    static constexpr size_t kMaxBytes = 16u << 20;
    static constexpr int kTimeoutMs = 1000;

    explicit X11Clipboard(X11WindowSystem& system) : m_system(system)
    {
        Display* d = dpy();
        m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(d, m_window, PropertyChangeMask);
        m_clipboard = XInternAtom(d, "CLIPBOARD", False);
        m_targets = XInternAtom(d, "TARGETS", False);
        m_incr = XInternAtom(d, "INCR", False);
        m_text = XInternAtom(d, "TEXT", False);
        m_property = XInternAtom(d, "QRV_CLIPBOARD", False);
    }
    ~X11Clipboard() override { XDestroyWindow(dpy(), m_window); }

    int32_t itemCount() override
    {
        const Window owner = XGetSelectionOwner(dpy(), m_clipboard);
        if (owner == None) return 0;
        if (owner == m_window) return m_owned ? 1 : 0;
        std::vector<ClipboardFlavor> flavors;
        return itemFlavors(0, flavors) && !flavors.empty() ? 1 : 0;
    }
    bool itemFlavors(int32_t item, std::vector<ClipboardFlavor>& flavors) override
    {
        flavors.clear();
        if (item != 0) return false;
        const Window owner = XGetSelectionOwner(dpy(), m_clipboard);
        if (owner == None) return false;
        if (owner == m_window)
        {
            flavors.push_back(ClipboardFlavor::Utf8Text);
            return m_owned;
        }
        std::vector<uint8_t> data;
        Atom type = None;
        if (!read(m_targets, data, type) || type != XA_ATOM) return false;
        bool utf8 = false, plain = false;
        for (size_t i = 0; i + sizeof(Atom) <= data.size(); i += sizeof(Atom))
        {
            Atom a;
            std::memcpy(&a, data.data() + i, sizeof a);
            utf8 = utf8 || a == m_system.m_atoms->utf8String;
            plain = plain || a == XA_STRING;
        }
        if (utf8) flavors.push_back(ClipboardFlavor::Utf8Text);
        if (plain) flavors.push_back(ClipboardFlavor::PlainText);
        return true;
    }
    bool copyFlavorData(int32_t item, size_t flavor, std::vector<uint8_t>& data) override
    {
        data.clear();
        std::vector<ClipboardFlavor> flavors;
        if (!itemFlavors(item, flavors) || flavor >= flavors.size()) return false;
        if (XGetSelectionOwner(dpy(), m_clipboard) == m_window)
        {
            data = m_data;
            return true;
        }
        Atom type = None;
        return read(flavors[flavor] == ClipboardFlavor::Utf8Text ? m_system.m_atoms->utf8String : XA_STRING,
                    data, type);
    }
    bool clear() override
    {
        m_data.clear();
        m_owned = false;
        XSetSelectionOwner(dpy(), m_clipboard, m_window, CurrentTime);
        XFlush(dpy());
        return XGetSelectionOwner(dpy(), m_clipboard) == m_window;
    }
    bool putUtf8Text(const uint8_t* bytes, size_t n) override
    {
        if (XGetSelectionOwner(dpy(), m_clipboard) != m_window && !clear()) return false;
        m_data.assign(bytes, bytes + n);
        m_owned = true;
        return true;
    }

    /// Events for the clipboard's window; true when handled.
    bool handle(XEvent& e)
    {
        if (e.type == SelectionClear && e.xselectionclear.window == m_window)
        {
            m_owned = false;
            m_data.clear();
            return true;
        }
        if (e.type == SelectionRequest && e.xselectionrequest.owner == m_window)
        {
            serve(e.xselectionrequest);
            return true;
        }
        return false;
    }

private:
    Display* dpy() const { return static_cast<Display*>(m_system.m_display); }

    void serve(const XSelectionRequestEvent& r)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        const Atom property = r.property != None ? r.property : r.target;
        const size_t maxBytes = size_t(XMaxRequestSize(dpy())) * 4 - 256;
        ErrorTrap trap(dpy());
        if (m_owned && r.target == m_targets)
        {
            const Atom list[] = {m_targets, m_system.m_atoms->utf8String, XA_STRING, m_text};
            XChangeProperty(dpy(), r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 4);
            reply.property = property;
        }
        else if (m_owned &&
                 (r.target == m_system.m_atoms->utf8String || r.target == XA_STRING || r.target == m_text) &&
                 m_data.size() <= maxBytes)
        {
            XChangeProperty(dpy(), r.requestor, property, m_system.m_atoms->utf8String, 8, PropModeReplace,
                            m_data.data(), int(m_data.size()));
            reply.property = property;
        }
        XSendEvent(dpy(), r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        if (trap.failed()) reply.property = None;
    }

    // Waits for an event matching the predicate, until the deadline; other events stay queued.
    template <typename F> bool waitFor(XEvent& out, F match, std::chrono::steady_clock::time_point deadline)
    {
        Display* d = dpy();
        for (;;)
        {
            if (XCheckIfEvent(
                    d, &out,
                    [](Display*, XEvent* e, XPointer arg) -> Bool
                    { return (*reinterpret_cast<F*>(arg))(*e); },
                    reinterpret_cast<XPointer>(&match)))
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left.count(), 50)));
            XEventsQueued(d, QueuedAfterReading);
        }
    }

    bool read(Atom target, std::vector<uint8_t>& data, Atom& type)
    {
        Display* d = dpy();
        data.clear();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        XDeleteProperty(d, m_window, m_property);
        XConvertSelection(d, m_clipboard, target, m_property, m_window, CurrentTime);
        XFlush(d);
        XEvent e;
        const Window w = m_window;
        if (!waitFor(
                e,
                [w](const XEvent& ev) { return ev.type == SelectionNotify && ev.xselection.requestor == w; },
                deadline))
            return false;
        if (e.xselection.property == None) return false;
        if (!takeProperty(data, type, true)) return false;
        if (type != m_incr) return true;
        // INCR: chunks arrive as new values of the property until an empty one. A notice may be
        // stale (one from before the INCR property was taken, or for a chunk an earlier notice
        // already took): the property is gone then, and the wait goes on. None is dropped unread,
        // since the owner may already have announced the first chunk.
        data.clear();
        const Atom prop = m_property;
        for (;;)
        {
            if (!waitFor(
                    e,
                    [w, prop](const XEvent& ev)
                    {
                        return ev.type == PropertyNotify && ev.xproperty.window == w &&
                               ev.xproperty.atom == prop && ev.xproperty.state == PropertyNewValue;
                    },
                    deadline))
                return false;
            std::vector<uint8_t> chunk;
            if (!takeProperty(chunk, type, true)) return false;
            if (type == None) continue;
            if (chunk.empty()) return true;
            if (data.size() + chunk.size() > kMaxBytes)
            {
                data.clear();
                return false;
            }
            data.insert(data.end(), chunk.begin(), chunk.end());
        }
    }

    bool takeProperty(std::vector<uint8_t>& data, Atom& type, bool remove)
    {
        Display* d = dpy();
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* bytes = nullptr;
        if (XGetWindowProperty(d, m_window, m_property, 0, long(kMaxBytes / 4), remove ? True : False,
                               AnyPropertyType, &type, &format, &count, &after, &bytes) != Success)
            return false;
        const size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
        if (bytes != nullptr)
        {
            if (type == XA_ATOM && format == 32)
            {
                // Atoms arrive as longs: kept as Atom values.
                for (unsigned long i = 0; i < count; ++i)
                {
                    Atom a = Atom(reinterpret_cast<long*>(bytes)[i]);
                    const auto* p = reinterpret_cast<const uint8_t*>(&a);
                    data.insert(data.end(), p, p + sizeof a);
                }
            }
            else
                data.assign(bytes, bytes + count * unit);
            XFree(bytes);
        }
        // Larger than the bound: refused rather than cut.
        return after == 0;
    }

    X11WindowSystem& m_system;
    Window m_window = 0;
    Atom m_clipboard = 0, m_targets = 0, m_incr = 0, m_text = 0, m_property = 0;
    std::vector<uint8_t> m_data;
    bool m_owned = false;
};

// --- System -------------------------------------------------------------------------------------

namespace
{
/// Closes a connection and its input method (null: none).
void closeConnection(Display* d, void* inputMethod)
{
    if (inputMethod != nullptr) XCloseIM(static_cast<XIM>(inputMethod));
    XCloseDisplay(d);
}
} // namespace

/// A closed system's connection and what was learnt on it (atoms, extensions, monitors, input method), for the
/// next open on the same display: opening a connection and learning all that again costs a dozen
/// round trips. Closed when the process ends or the module is unloaded.
struct X11WindowSystem::Kept
{
    Display* display = nullptr;
    std::unique_ptr<Atoms> atoms;
    bool hasRandr = false;
    int randrEvent = 0;
    bool rootWatched = false;
    bool monitorsKnown = false;
    std::vector<Rect> monitors;
    bool hasXFixes = false;
    bool xfixesAsked = false;
    void* inputMethod = nullptr;
    bool inputMethodTried = false;
    /// The process that kept it: a forked child that exits must not speak on its parent's connection.
    pid_t owner = 0;
    /// Kept connections whose server went away, with their input methods: never spoken on again,
    /// since Xlib ends the process at the first request or read that finds the connection broken,
    /// and so never freed (held here for the process' life).
    std::vector<std::pair<Display*, void*>>* lost = nullptr;

    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept()
    {
        if (display != nullptr && getpid() == owner && serverStillThere(display))
            closeConnection(display, inputMethod);
    }

    /// Whether the server of a kept connection is still there, asked of the socket alone.
    static bool serverStillThere(Display* d)
    {
        pollfd p{ConnectionNumber(d), POLLIN | POLLRDHUP, 0};
        int ready;
        do
            ready = poll(&p, 1, 0);
        while (ready < 0 && errno == EINTR);
        return ready >= 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0;
    }

    /// Lets go of the kept connection when its server went away while it was kept.
    void dropIfLost()
    {
        if (display == nullptr || serverStillThere(display)) return;
        close(ConnectionNumber(display));
        if (lost == nullptr) lost = new std::vector<std::pair<Display*, void*>>;
        lost->emplace_back(display, inputMethod);
        display = nullptr;
        inputMethod = nullptr;
        atoms.reset();
        monitors.clear();
    }
};

X11WindowSystem::Kept& X11WindowSystem::kept()
{
    static Kept k;
    return k;
}

std::unique_ptr<X11WindowSystem> X11WindowSystem::open(RunLoop& loop, const char* displayName,
                                                       std::string& error)
{
    Kept& k = kept();
    k.dropIfLost();
    const char* wanted = displayName != nullptr ? displayName : getenv("DISPLAY");
    Display* d = nullptr;
    const bool reuse =
        k.display != nullptr && wanted != nullptr && std::strcmp(DisplayString(k.display), wanted) == 0;
    if (reuse)
    {
        d = k.display;
        k.display = nullptr;
    }
    else
        d = XOpenDisplay(displayName);
    if (d == nullptr)
    {
        error = std::string("Cannot open the X display '") +
                (displayName != nullptr ? displayName : (getenv("DISPLAY") ? getenv("DISPLAY") : "")) + "'.";
        return nullptr;
    }
    adoptDisplay(d);
    std::unique_ptr<X11WindowSystem> system(new X11WindowSystem(loop, d));
    X11WindowSystem* self = system.get();
    if (reuse)
    {
        system->m_atoms = std::move(k.atoms);
        system->m_hasRandr = k.hasRandr;
        system->m_randrEvent = k.randrEvent;
        system->m_rootWatched = k.rootWatched;
        system->m_monitorsKnown = k.monitorsKnown;
        system->m_monitors = std::move(k.monitors);
        system->m_hasXFixes = k.hasXFixes;
        system->m_xfixesAsked = k.xfixesAsked;
        system->m_inputMethod = std::exchange(k.inputMethod, nullptr);
        system->m_inputMethodTried = k.inputMethodTried;
        // What arrived while no system had the connection belongs to windows that are gone: read
        // without waiting for the server, and dropped, but for changes of the monitors.
        system->dropQueued(QueuedAfterReading);
    }
    else
    {
        system->m_atoms = std::make_unique<Atoms>(d);
        int event = 0, err = 0;
        system->m_hasRandr = XRRQueryExtension(d, &event, &err);
        system->m_randrEvent = event;
    }
    system->m_watch = loop.watchFd(ConnectionNumber(d), [self](int) { self->dispatch(); });
    if (system->m_watch == 0)
    {
        error = "The run loop cannot watch the X connection.";
        return nullptr;
    }
    // A round trip outside dispatch can read events into Xlib's queue, where the descriptor no
    // longer announces them. Loops that run a hook after each handler serve them there, with a
    // bound of 100 ms for round trips made from outside the loop's handlers (the loop's own timers
    // meet it while one of them ticks that often); others poll the queue.
    auto serveQueued = [self, d]
    {
        ++self->m_turn;
        if (XEventsQueued(d, QueuedAlready) > 0) self->dispatch();
    };
    system->m_afterHandlers = loop.addAfterHandlers(serveQueued, 0.1);
    if (system->m_afterHandlers == 0) system->m_queueTimer = loop.addTimer(0.02, serveQueued);
    if (g_pointerSystem == nullptr)
    {
        g_pointerSystem = self;
        system->m_previousPointerQuery = setPointerQuery(queryPointerOfSystem);
    }
    return system;
}

X11WindowSystem::X11WindowSystem(RunLoop& loop, void* display)
    : m_loop(loop), m_display(display), m_alive(std::make_shared<bool>(true))
{
}

X11WindowSystem::~X11WindowSystem()
{
    *m_alive = false;
    if (windowSystem() == this) installWindowSystem(nullptr);
    if (g_pointerSystem == this)
    {
        setPointerQuery(m_previousPointerQuery);
        g_pointerSystem = nullptr;
    }
    if (m_watch != 0) m_loop.unwatchFd(m_watch);
    if (m_queueTimer != 0) m_loop.removeTimer(m_queueTimer);
    if (m_afterHandlers != 0) m_loop.removeAfterHandlers(m_afterHandlers);
    m_clipboard.reset();
    // Every window (and its input context) is gone by now.
    Display* d = static_cast<Display*>(m_display);
    if (m_cursorHides > 0 && m_hasXFixes) XFixesShowCursor(d, DefaultRootWindow(d));
    Kept& k = kept();
    if (k.display != nullptr || !m_atoms)
    {
        closeConnection(d, m_inputMethod);
        releaseDisplay(d);
        return;
    }
    // Kept for the next open. The root's properties change with every window focused elsewhere:
    // no longer listened to while nobody reads the connection, so the work area is read again;
    // the monitors change rarely and stay watched.
    if (m_rootPropertiesWatched) XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
    // The errors of the last requests still reach our handler; the events of the windows just
    // destroyed are dropped, but for changes of the screens not yet handled.
    XSync(d, False);
    dropQueued(QueuedAlready);
    releaseDisplay(d);
    k.display = d;
    k.owner = getpid();
    k.atoms = std::move(m_atoms);
    k.hasRandr = m_hasRandr;
    k.randrEvent = m_randrEvent;
    k.rootWatched = m_rootWatched;
    k.monitorsKnown = m_monitorsKnown;
    k.monitors = std::move(m_monitors);
    k.hasXFixes = m_hasXFixes;
    k.xfixesAsked = m_xfixesAsked;
    k.inputMethod = m_inputMethod;
    k.inputMethodTried = m_inputMethodTried;
}

void* X11WindowSystem::inputMethod()
{
    // Opening one reads the locale's compose tables: done once per connection, not per window.
    if (!m_inputMethodTried)
    {
        m_inputMethodTried = true;
        m_inputMethod = XOpenIM(static_cast<Display*>(m_display), nullptr, nullptr, nullptr);
    }
    return m_inputMethod;
}

void X11WindowSystem::setScale(double scale)
{
    m_scale = validScale(scale);
}

std::unique_ptr<PlatWindow> X11WindowSystem::createWindow(const WindowParams& params,
                                                          WindowListener& listener, std::string& error)
{
    Display* d = static_cast<Display*>(m_display);
    const double p = validScale(params.pixelScale);
    const double g = m_scale;
    Window parent = DefaultRootWindow(d);
    int x = toPixels(params.frame.x, g), y = toPixels(params.frame.y, g);
    if (params.kind == WindowKind::HostedChild)
    {
        if (params.parentId == 0)
        {
            error = "A hosted window needs its parent window.";
            return nullptr;
        }
        parent = Window(params.parentId);
        x = y = 0;
    }
    XSetWindowAttributes attrs{};
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                       StructureNotifyMask | FocusChangeMask;
    attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
    attrs.override_redirect = params.kind == WindowKind::Popup ? True : False;
    Window id = 0;
    // The new window's attributes answer in the round trip that tells whether it was made; the
    // surface takes its visual from them.
    XWindowAttributes made{};
    {
        ErrorTrap trap(d);
        id = XCreateWindow(d, parent, x, y, toSize(params.frame.width, p), toSize(params.frame.height, p), 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWEventMask | CWBackPixel | CWOverrideRedirect, &attrs);
        const Status known = XGetWindowAttributes(d, id, &made);
        if (trap.failed(false) || !known)
        {
            error = "Cannot make a window inside the parent window.";
            return nullptr;
        }
    }
    const Atoms& a = *m_atoms;
    if (params.kind != WindowKind::HostedChild && params.kind != WindowKind::Popup)
    {
        Atom protocols[] = {a.wmDeleteWindow};
        XSetWMProtocols(d, id, protocols, 1);
        if (params.owner != nullptr && params.owner->nativeId() != 0)
            XSetTransientForHint(d, id, Window(params.owner->nativeId()));
        // Levels are approximated by the window types a window manager knows.
        if (params.kind == WindowKind::Modal)
        {
            XChangeProperty(d, id, a.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&a.typeDialog), 1);
            XChangeProperty(d, id, a.netWmState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&a.stateModal), 1);
        }
        else if (params.kind == WindowKind::Other)
            XChangeProperty(d, id, a.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&a.typeUtility), 1);
        if (!params.title.empty())
        {
            XStoreName(d, id, params.title.c_str());
            XChangeProperty(d, id, a.netWmName, a.utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(params.title.data()),
                            int(params.title.size()));
        }
        XSizeHints hints{};
        hints.flags = PPosition | PSize;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(d, id, &hints);
    }
    else if (params.kind == WindowKind::Popup)
        XChangeProperty(d, id, a.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&a.typePopup), 1);
    if (params.acceptsDrops)
    {
        const long version = 5;
        XChangeProperty(d, id, a.xdndAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
    }
    WindowParams kept = params;
    kept.pixelScale = p;
    if (kept.kind == WindowKind::HostedChild) kept.frame.x = kept.frame.y = 0;
    auto window = std::make_unique<X11Window>(*this, kept, listener, id, made.visual, made.depth);
    m_windows[id] = window.get();
    XFlush(d);
    // The error trap's round trip may have read events that no handler of the loop serves when the
    // window is made from outside one (the host attaching the view).
    if (m_afterHandlers != 0 && XEventsQueued(d, QueuedAlready) > 0) schedulePaint();
    return window;
}

namespace
{
constexpr int kMonitorsChange = 1;
constexpr int kWorkAreaChange = 2;
} // namespace

int X11WindowSystem::screenChange(const void* event) const
{
    const XEvent& e = *static_cast<const XEvent*>(event);
    Display* d = static_cast<Display*>(m_display);
    if (e.xany.window != DefaultRootWindow(d)) return 0;
    if (e.type == ConfigureNotify) return kMonitorsChange;
    if (e.type == PropertyNotify)
        return e.xproperty.atom == m_atoms->netWorkarea || e.xproperty.atom == m_atoms->netCurrentDesktop
                   ? kWorkAreaChange
                   : 0;
    return m_hasRandr && (e.type == m_randrEvent + RRScreenChangeNotify || e.type == m_randrEvent + RRNotify)
               ? kMonitorsChange
               : 0;
}

bool X11WindowSystem::noteScreenChange(void* event)
{
    XEvent& e = *static_cast<XEvent*>(event);
    const int change = screenChange(&e);
    if (change == 0) return false;
    if ((change & kMonitorsChange) != 0) m_monitorsKnown = false;
    if ((change & kWorkAreaChange) != 0) m_workAreaKnown = false;
    if (e.type == ConfigureNotify || e.type == m_randrEvent + RRScreenChangeNotify) XRRUpdateConfiguration(&e);
    return true;
}

void X11WindowSystem::dropQueued(int mode)
{
    Display* d = static_cast<Display*>(m_display);
    XEvent stale;
    while (XEventsQueued(d, mode) > 0)
    {
        XNextEvent(d, &stale);
        noteScreenChange(&stale);
    }
}

std::vector<Screen> X11WindowSystem::screens()
{
    Display* d = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(d);
    if (!m_rootPropertiesWatched)
    {
        // Watched before the first read, so that no change after it goes unseen.
        XSelectInput(d, root, StructureNotifyMask | PropertyChangeMask);
        if (!m_rootWatched && m_hasRandr)
            XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        m_rootWatched = m_rootPropertiesWatched = true;
    }
    if (m_monitorsKnown || m_workAreaKnown)
    {
        // A change already read or waiting on the socket, not yet dispatched, still counts: the
        // look reads what has arrived without waiting for the server and leaves the queue as it is.
        struct Peek
        {
            const X11WindowSystem* self;
            int changed;
        } peek{this, 0};
        XEvent unused;
        XCheckIfEvent(
            d, &unused,
            [](Display*, XEvent* ev, XPointer arg) -> Bool
            {
                auto* p = reinterpret_cast<Peek*>(arg);
                p->changed |= p->self->screenChange(ev);
                return False;
            },
            reinterpret_cast<XPointer>(&peek));
        if ((peek.changed & kMonitorsChange) != 0) m_monitorsKnown = false;
        if ((peek.changed & kWorkAreaChange) != 0) m_workAreaKnown = false;
    }
    if (!m_monitorsKnown) readMonitors();
    if (!m_workAreaKnown) readWorkArea();
    return screensFromKnown();
}

void X11WindowSystem::readMonitors()
{
    Display* d = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(d);
    std::vector<Rect> monitors;
    if (m_hasRandr)
    {
        int n = 0;
        XRRMonitorInfo* info = XRRGetMonitors(d, root, True, &n);
        for (int i = 0; i < n; ++i)
        {
            const Rect r{double(info[i].x), double(info[i].y), double(info[i].width), double(info[i].height)};
            // The primary monitor is the main screen.
            if (info[i].primary)
                monitors.insert(monitors.begin(), r);
            else
                monitors.push_back(r);
        }
        if (info != nullptr) XRRFreeMonitors(info);
    }
    if (monitors.empty())
        monitors.push_back(Rect{0, 0, double(DisplayWidth(d, DefaultScreen(d))),
                                double(DisplayHeight(d, DefaultScreen(d)))});
    m_monitors = std::move(monitors);
    m_monitorsKnown = true;
}

void X11WindowSystem::readWorkArea()
{
    Display* d = static_cast<Display*>(m_display);
    const Window root = DefaultRootWindow(d);
    // The work area of the current desktop, when a window manager publishes one. The current
    // desktop is asked only when the areas of several are published: it picks none of fewer.
    Rect work{-1e9, -1e9, 2e9, 2e9};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, m_atoms->netWorkarea, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr)
    {
        long desktop = 0;
        Atom desktopType = None;
        int desktopFormat = 0;
        unsigned long desktopCount = 0, desktopAfter = 0;
        unsigned char* desktopData = nullptr;
        if (format == 32 && count >= 8 &&
            XGetWindowProperty(d, root, m_atoms->netCurrentDesktop, 0, 1, False, XA_CARDINAL, &desktopType,
                               &desktopFormat, &desktopCount, &desktopAfter, &desktopData) == Success &&
            desktopData != nullptr)
        {
            if (desktopCount == 1 && desktopFormat == 32) desktop = reinterpret_cast<long*>(desktopData)[0];
            XFree(desktopData);
        }
        const long* v = reinterpret_cast<long*>(data);
        const unsigned long at =
            (desktop >= 0 && (unsigned long)(desktop + 1) * 4 <= count) ? desktop * 4 : 0;
        if (format == 32 && count >= at + 4)
            work = Rect{double(v[at]), double(v[at + 1]), double(v[at + 2]), double(v[at + 3])};
        XFree(data);
    }
    m_workArea = work;
    m_workAreaKnown = true;
}

std::vector<Screen> X11WindowSystem::screensFromKnown() const
{
    std::vector<Screen> list;
    const double g = m_scale;
    const Rect& work = m_workArea;
    for (const Rect& m : m_monitors)
    {
        Rect visible = m.intersection(work);
        if (visible.width <= 0 || visible.height <= 0) visible = m;
        list.push_back(Screen{Rect{m.x / g, m.y / g, m.width / g, m.height / g},
                              Rect{visible.x / g, visible.y / g, visible.width / g, visible.height / g}});
    }
    return list;
}

Point X11WindowSystem::mousePosition()
{
    Display* d = static_cast<Display*>(m_display);
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return Point{rx / m_scale, ry / m_scale};
}

void X11WindowSystem::warpMouse(Point to)
{
    Display* d = static_cast<Display*>(m_display);
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, toPixels(to.x, m_scale), toPixels(to.y, m_scale));
    XFlush(d);
}

void X11WindowSystem::hideCursor()
{
    Display* d = static_cast<Display*>(m_display);
    // The extension is asked for on the first hide: most opens never hide the cursor, and asking
    // costs round trips.
    if (!m_xfixesAsked)
    {
        m_xfixesAsked = true;
        int event = 0, err = 0;
        m_hasXFixes = XFixesQueryExtension(d, &event, &err);
    }
    if (m_cursorHides++ == 0 && m_hasXFixes)
    {
        XFixesHideCursor(d, DefaultRootWindow(d));
        XFlush(d);
    }
}

void X11WindowSystem::showCursor()
{
    Display* d = static_cast<Display*>(m_display);
    if (m_cursorHides <= 0) return;
    if (--m_cursorHides == 0 && m_hasXFixes)
    {
        XFixesShowCursor(d, DefaultRootWindow(d));
        XFlush(d);
    }
}

std::unique_ptr<Chooser> X11WindowSystem::startChooser(const ChooserRequest& request,
                                                       std::function<void(ChooserAnswer)> onDone,
                                                       std::string& error)
{
    return startChooserProcess(m_loop, request, std::move(onDone), error);
}

Clipboard& X11WindowSystem::clipboard()
{
    if (!m_clipboard) m_clipboard = std::make_unique<X11Clipboard>(*this);
    return *m_clipboard;
}

void X11WindowSystem::dispatch()
{
    Display* d = static_cast<Display*>(m_display);
    std::weak_ptr<bool> alive = m_alive;
    ++m_turn;
    while (XPending(d) > 0)
    {
        XEvent e;
        XNextEvent(d, &e);
        handleEvent(&e);
        // A listener may have destroyed the whole system.
        if (alive.expired()) return;
    }
    runPaints();
}

bool X11WindowSystem::forwardKey(uint32_t keysym, const std::string& utf8, bool shift, bool control, bool alt)
{
    X11Window* target = find(m_focus);
    if (target == nullptr) return false;
    WindowEvent e;
    if (!input::keyPressEvent(keysym, utf8, shift, control, alt, e)) return false;
    target->deliver(e);
    return true;
}

void X11WindowSystem::schedulePaint()
{
    if (m_paintPosted) return;
    m_paintPosted = true;
    std::weak_ptr<bool> alive = m_alive;
    if (!m_loop.post(
            [this, alive]
            {
                if (alive.expired()) return;
                dispatch();
            }))
        m_paintPosted = false;
}

void X11WindowSystem::runPaints()
{
    m_paintPosted = false;
    std::vector<unsigned long> ids;
    for (const auto& [id, w] : m_windows)
        ids.push_back(id);
    for (unsigned long id : ids)
        if (X11Window* w = find(id)) w->paintIfDirty();
    XFlush(static_cast<Display*>(m_display));
}

void X11WindowSystem::windowGone(X11Window* window)
{
    m_windows.erase(window->m_id);
    if (m_focus == window->m_id) m_focus = 0;
}

X11Window* X11WindowSystem::find(unsigned long id) const
{
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second;
}

void X11WindowSystem::handleEvent(void* event)
{
    XEvent& e = *static_cast<XEvent*>(event);
    if (m_clipboard && m_clipboard->handle(e)) return;
    if (noteScreenChange(&e)) return;
    X11Window* w = find(e.xany.window);
    if (w == nullptr) return;
    const double g = m_scale;
    switch (e.type)
    {
    case Expose:
    {
        const double p = w->m_params.pixelScale;
        const Rect exposed{e.xexpose.x / p, e.xexpose.y / p, e.xexpose.width / p, e.xexpose.height / p};
        // The map's exposure usually arrives after the first paint, which was drawn after it: the
        // server handles requests in order, so a paint that began later and covered the area
        // holds. Asking again would draw and send the whole window twice.
        if (e.xexpose.serial < w->m_paintFrom && w->m_painted.contains(exposed)) break;
        w->m_dirty = w->m_dirty.united(exposed);
        schedulePaint();
        break;
    }
    case ButtonPress:
    case ButtonRelease:
    {
        const XButtonEvent& b = e.xbutton;
        input::MouseButton in;
        in.button = int(b.button);
        in.isDown = e.type == ButtonPress;
        in.global = Point{b.x_root / g, b.y_root / g};
        w->noteOrigin(b.x_root - b.x, b.y_root - b.y);
        in.shift = (b.state & ShiftMask) != 0;
        in.control = (b.state & ControlMask) != 0;
        in.alt = (b.state & Mod1Mask) != 0;
        in.heldButtons = ((b.state & Button1Mask) != 0 ? 1u : 0u) | ((b.state & Button3Mask) != 0 ? 2u : 0u);
        if (in.button == 4 || in.button == 5)
            in.clickCount = 0;
        else if (in.isDown)
            in.clickCount = w->m_lastCount =
                w->m_clicks.press(in.button, in.global, int64_t(b.time) * 1000000);
        else
            in.clickCount = w->m_lastCount;
        WindowEvent out;
        if (input::mouseButtonEvent(in, out)) w->deliver(out);
        break;
    }
    case MotionNotify:
    {
        // Only the latest position of a burst matters.
        while (XCheckTypedWindowEvent(static_cast<Display*>(m_display), w->m_id, MotionNotify, &e))
        {
        }
        const XMotionEvent& m = e.xmotion;
        w->noteOrigin(m.x_root - m.x, m.y_root - m.y);
        const uint32_t held =
            ((m.state & Button1Mask) != 0 ? 1u : 0u) | ((m.state & Button3Mask) != 0 ? 2u : 0u);
        w->deliver(input::mouseMoveEvent(Point{m.x_root / g, m.y_root / g}, held, (m.state & ShiftMask) != 0,
                                         (m.state & ControlMask) != 0, (m.state & Mod1Mask) != 0));
        break;
    }
    case LeaveNotify:
        if (e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior)
        {
            WindowEvent out;
            out.name = "mouse-exit";
            w->deliver(out);
        }
        break;
    case KeyPress:
    {
        XKeyEvent k = e.xkey;
        const bool shift = (k.state & ShiftMask) != 0, control = (k.state & ControlMask) != 0,
                   alt = (k.state & Mod1Mask) != 0;
        // Control+letter gives the letter, as the shortcuts expect.
        k.state &= ~unsigned(ControlMask);
        char buffer[64] = {};
        KeySym keysym = NoSymbol;
        int n = 0;
        if (XIC xic = w->inputContext())
        {
            Status status = 0;
            n = Xutf8LookupString(xic, &k, buffer, int(sizeof buffer) - 1, &keysym, &status);
            if (status == XBufferOverflow || status == XLookupNone) n = 0;
        }
        else
        {
            n = XLookupString(&k, buffer, int(sizeof buffer) - 1, &keysym, nullptr);
            // Latin-1 into UTF-8.
            std::string utf8;
            for (int i = 0; i < n; ++i)
            {
                const auto c = static_cast<unsigned char>(buffer[i]);
                if (c < 0x80)
                    utf8 += char(c);
                else
                {
                    utf8 += char(0xC0 | (c >> 6));
                    utf8 += char(0x80 | (c & 0x3F));
                }
            }
            n = int(std::min(utf8.size(), sizeof buffer - 1));
            std::memcpy(buffer, utf8.data(), size_t(n));
        }
        WindowEvent out;
        if (input::keyPressEvent(uint32_t(keysym), std::string(buffer, size_t(std::max(n, 0))), shift,
                                 control, alt, out))
            w->deliver(out);
        break;
    }
    case FocusIn:
        if (e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed) m_focus = w->m_id;
        break;
    case FocusOut:
        if (m_focus == w->m_id && e.xfocus.detail != NotifyInferior) m_focus = 0;
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == w->m_id)
        {
            // The host destroyed our window with its own.
            w->m_destroyed = true;
            WindowEvent out;
            out.name = "close-window";
            w->deliver(out);
        }
        break;
    case ClientMessage:
        if (e.xclient.message_type == m_atoms->wmProtocols &&
            Atom(e.xclient.data.l[0]) == m_atoms->wmDeleteWindow)
        {
            WindowEvent out;
            out.name = "close-window";
            w->deliver(out);
        }
        else
            handleDnd(*w, &e);
        break;
    case SelectionNotify:
        if (e.xselection.property == m_atoms->dropProperty) finishDrop(*w, true);
        break;
    default:
        break;
    }
}

void X11WindowSystem::handleDnd(X11Window& w, void* event)
{
    Display* d = static_cast<Display*>(m_display);
    const XClientMessageEvent& m = static_cast<XEvent*>(event)->xclient;
    const Atoms& a = *m_atoms;
    if (!w.m_params.acceptsDrops) return;
    if (m.message_type == a.xdndEnter)
    {
        w.m_dndSource = Window(m.data.l[0]);
        w.m_dndVersion = (m.data.l[1] >> 24) & 0xFF;
        w.m_dndHasUris = false;
        if ((m.data.l[1] & 1) != 0)
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            ErrorTrap trap(d);
            if (XGetWindowProperty(d, w.m_dndSource, a.xdndTypeList, 0, 1024, False, XA_ATOM, &type, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr)
            {
                for (unsigned long i = 0; i < count; ++i)
                    w.m_dndHasUris = w.m_dndHasUris || Atom(reinterpret_cast<long*>(data)[i]) == a.uriList;
                XFree(data);
            }
        }
        else
            for (int i = 2; i < 5; ++i)
                w.m_dndHasUris = w.m_dndHasUris || Atom(m.data.l[i]) == a.uriList;
        return;
    }
    if (Window(m.data.l[0]) != w.m_dndSource || w.m_dndSource == 0) return;
    if (m.message_type == a.xdndPosition)
    {
        const long packed = m.data.l[2];
        w.m_dndPoint = Point{double((packed >> 16) & 0xFFFF) / m_scale, double(packed & 0xFFFF) / m_scale};
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.display = d;
        reply.xclient.window = w.m_dndSource;
        reply.xclient.message_type = a.xdndStatus;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = long(w.m_id);
        reply.xclient.data.l[1] = w.m_dndHasUris ? 1 : 0;
        reply.xclient.data.l[4] = w.m_dndHasUris ? long(a.xdndActionCopy) : 0;
        ErrorTrap trap(d);
        XSendEvent(d, w.m_dndSource, False, NoEventMask, &reply);
    }
    else if (m.message_type == a.xdndLeave)
        w.m_dndSource = 0;
    else if (m.message_type == a.xdndDrop)
    {
        if (!w.m_dndHasUris)
        {
            finishDrop(w, false);
            return;
        }
        XConvertSelection(d, a.xdndSelection, a.uriList, a.dropProperty, w.m_id,
                          w.m_dndVersion >= 1 ? Time(m.data.l[2]) : CurrentTime);
        XFlush(d);
    }
}

void X11WindowSystem::finishDrop(X11Window& w, bool accepted)
{
    Display* d = static_cast<Display*>(m_display);
    const Atoms& a = *m_atoms;
    std::vector<std::string> paths;
    if (accepted)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w.m_id, a.dropProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr)
        {
            if (format == 8) paths = pathsOfUriList(std::string(reinterpret_cast<char*>(data), count));
            XFree(data);
        }
    }
    const Window source = w.m_dndSource;
    w.m_dndSource = 0;
    if (source != 0)
    {
        XEvent reply{};
        reply.xclient.type = ClientMessage;
        reply.xclient.display = d;
        reply.xclient.window = source;
        reply.xclient.message_type = a.xdndFinished;
        reply.xclient.format = 32;
        reply.xclient.data.l[0] = long(w.m_id);
        reply.xclient.data.l[1] = paths.empty() ? 0 : 1;
        reply.xclient.data.l[2] = paths.empty() ? 0 : long(a.xdndActionCopy);
        ErrorTrap trap(d);
        XSendEvent(d, source, False, NoEventMask, &reply);
    }
    if (!paths.empty()) w.deliver(input::dropFilesEvent(paths, w.m_dndPoint));
}

} // namespace qrv::plat
