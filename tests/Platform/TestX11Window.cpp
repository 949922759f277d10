// The X11 window system against a virtual display. Skipped without a display; the CTest entry
// qrv_platform_x11 runs these under Xvfb, where they must pass.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/PlatPointer.h"
#include "Platform/X11/X11WindowSystem.h"

using namespace qrv::plat;

namespace
{

// Paints a pattern that depends on the device pixel, through whatever surface the window has.
struct PatternPainter : WindowListener
{
    // Stays null until open() has its window back. While it is null, a paint event is still
    // recorded in events but nothing is drawn and paints does not count up.
    PlatWindow* window = nullptr;
    std::vector<WindowEvent> events;
    int paints = 0;
    // Recording comes first, so tests can count paint events from events even when window is null.
    // The ASSERT below leaves only this callback, not the test that triggered it.
    void onWindowEvent(const WindowEvent& e) override
    {
        events.push_back(e);
        if (e.name != "paint" || window == nullptr) return;
        ++paints;
        // The event's rectangle is in logical units and the bitmap in device pixels. At a scale of
        // 2 an x of 10 becomes 20, and the cast cuts off any fraction.
        const double p = window->pixelScale();
        const auto x0 = int32_t(e.getDouble("x") * p), y0 = int32_t(e.getDouble("y") * p);
        const auto w = int32_t(e.getDouble("width") * p), h = int32_t(e.getDouble("height") * p);
        std::string error;
        auto bitmap = window->surface().createBitmap(w, h, error);
        ASSERT_TRUE(bitmap) << error;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // Four bytes a pixel and no padding between rows: with w = 64, the pixel x = 2, y
                // = 1 starts at byte (64 + 2) * 4 = 264. The 64-bit step keeps the index from
                // overflowing int32_t.
                uint8_t* px = bitmap->pixels() + (int64_t(y) * w + x) * 4;
                // The colour comes from the position in the window, not in the bitmap, so a
                // partial repaint gives the same pixels as a full one. Values wrap at 256: column
                // 90 gives 270, stored as 14.
                px[0] = uint8_t((x0 + x) * 3);
                px[1] = uint8_t((y0 + y) * 5);
                px[2] = uint8_t((x0 + x) ^ (y0 + y));
                px[3] = 0;
            }
        // The bitmap covers just the dirty rectangle, so it is shown at that rectangle's device
        // origin.
        window->surface().show(*bitmap, 0, 0, w, h, x0, y0);
    }
    // Searches from the newest event backwards and gives null when there is none of that name. The
    // pointer goes into events, so another event or a clear() may leave it dangling.
    const WindowEvent* last(const std::string& name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
};

// Plays both sides of a plug-in editor's life: host is the connection of the application that owns
// the parent window, display the one the window system under test uses. What one side sends
// reaches the other through the server alone, so tests have to sync the sender and then dispatch
// or poll on the receiving side.
class X11WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = XOpenDisplay(nullptr);
        if (host == nullptr)
        {
            // With QRV_REQUIRE_X11 set a missing display is a failure, so the run under Xvfb
            // cannot pass by skipping. Both macros return from SetUp, and gtest still calls
            // TearDown, which is why that checks host for null.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_platform_x11 runs these under Xvfb)";
        }
        std::string error;
        system = X11WindowSystem::open(loop, nullptr, error);
        ASSERT_TRUE(system) << error;
        // Borrowed from the system. Several tests go on using it after system.reset(), which works
        // because the connection is kept open for the next open().
        display = static_cast<Display*>(system->display());
        // The host's window, on the host's own connection.
        parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 40, 30, 300, 200, 0, 0, 0);
        // Must be selected before the map request, or the server reports no MapNotify and waitHost
        // blocks for good.
        XSelectInput(host, parent, StructureNotifyMask);
        XMapWindow(host, parent);
        XSync(host, False);
        waitHost(MapNotify);
    }
    void TearDown() override
    {
        // Windows go before the system that created them, and both before the host destroys the
        // parent, so the children are not torn away from under live objects.
        windows.clear();
        system.reset();
        if (host != nullptr)
        {
            XDestroyWindow(host, parent);
            XCloseDisplay(host);
        }
    }

    // Throws away events of other types on the way and has no time limit, so call it just for an
    // event that is sure to come.
    void waitHost(int type)
    {
        XEvent e;
        do
            XNextEvent(host, &e);
        while (e.type != type);
    }

    // The fixture owns the window and the caller gets a plain pointer, valid until windows is
    // cleared. On failure it records a test failure and returns null.
    PlatWindow* open(WindowKind kind, Rect frame, PatternPainter& painter, bool drops = false)
    {
        WindowParams params;
        params.kind = kind;
        // A popup gets no parent. Its frame is then in root coordinates, while a hosted child's is
        // relative to the host's window.
        params.parentId = kind == WindowKind::HostedChild ? parent : 0;
        params.frame = frame;
        params.acceptsDrops = drops;
        std::string error;
        auto w = system->createWindow(params, painter, error);
        EXPECT_TRUE(w) << error;
        if (!w) return nullptr;
        // Set after creation, so an event sent from inside createWindow is recorded but not
        // painted.
        painter.window = w.get();
        windows.push_back(std::move(w));
        return windows.back().get();
    }

    /// Whether the server lets clients define monitors.
    bool clientMonitors()
    {
        int event = 0, error = 0, major = 0, minor = 0;
        // Monitors that clients define came with RandR 1.5. Version 1.5 gives 105 and passes, 1.4
        // gives 104 and does not. The version is asked for only once the extension is known to be
        // there.
        return XRRQueryExtension(host, &event, &error) && XRRQueryVersion(host, &major, &minor) &&
               major * 100 + minor >= 105;
    }
    /// Defines a monitor on the root, as another client would.
    void defineMonitor(Atom name, Rect r)
    {
        // Zero outputs: the monitor is a bare rectangle on the root, tied to no real connector.
        XRRMonitorInfo* added = XRRAllocateMonitor(host, 0);
        ASSERT_NE(added, nullptr);
        added->name = name;
        added->x = int(r.x);
        added->y = int(r.y);
        added->width = int(r.width);
        added->height = int(r.height);
        // Physical size in millimetres. The tests compare pixel rectangles and do not look at it.
        added->mwidth = 100;
        added->mheight = 60;
        XRRSetMonitor(host, DefaultRootWindow(host), added);
        XFree(added);
        // Returns once the server has handled the request, so the change is in force when the test
        // goes on.
        XSync(host, False);
    }

    /// Serves the loop until done or five seconds passed (turns bounds the turns).
    template <typename F> bool serve(F done, int turns = 1000)
    {
        // A condition that already holds runs no turn at all. With a done that always says false
        // this is a plain settling wait: 20 turns take at least 100 ms.
        for (int i = 0; i < turns && !done(); ++i)
        {
            // Invalidated areas are painted while the loop runs, and X events are read in
            // dispatch(). Work that an event asks for is therefore done at the start of the
            // following turn, or not at all if this was the last.
            loop.runUntilIdle();
            system->dispatch();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Declared before system and windows, so it is destroyed after them: members go in reverse
    // order.
    HeadlessRunLoop loop;
    std::unique_ptr<X11WindowSystem> system;
    Display* display = nullptr;
    Display* host = nullptr;
    Window parent = 0;
    std::vector<std::unique_ptr<PlatWindow>> windows;
};

} // namespace

// Runs the same painter through the X11 window and the headless one and compares them pixel by
// pixel, then checks that invalidations are joined.
TEST_F(X11WindowTest, HostedChildPaintsWhatTheHeadlessFramebufferHolds)
{
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 64, 48}, painter);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    // Expose after the map may ask again: let it settle.
    serve([] { return false; }, 20);
    XSync(display, False);

    // The reference has the same kind and size and needs no server. pumpPaint() delivers its paint
    // at once, so there is nothing to wait for.
    HeadlessWindowSystem headless;
    PatternPainter reference;
    WindowParams params;
    params.kind = WindowKind::HostedChild;
    params.parentId = 1;
    params.frame = Rect{0, 0, 64, 48};
    std::string error;
    auto hw = headless.createWindow(params, reference, error);
    reference.window = hw.get();
    hw->show();
    headless.pumpPaint();
    auto& fb = static_cast<HeadlessWindow&>(*hw).framebuffer();

    Window child = Window(w->nativeId());
    Window root = 0, parentOfChild = 0, *children = nullptr;
    unsigned n = 0;
    // The child list is allocated by Xlib and has to be freed even though only the parent is of
    // interest here. It is null for a window without children.
    XQueryTree(display, child, &root, &parentOfChild, &children, &n);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parentOfChild, parent) << "the editor lives inside the host's window";

    // The server refuses this for a window that is not viewable or reaches off the screen, so the
    // paint must have been waited for first. The child covers 40..104 by 30..78 on the root.
    XImage* image = XGetImage(display, child, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    // The number of zero bits below a channel's mask is how far its byte must be shifted: a mask
    // of 0xFF0000 gives 16. This way the test does not assume a channel order.
    auto shiftOf = [](unsigned long mask) { return __builtin_ctzl(mask); };
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const uint8_t* p = fb.framebuffer().data() + (y * 64 + x) * 4;
            const unsigned long expected = (unsigned long)p[0] << shiftOf(visual->red_mask) |
                                           (unsigned long)p[1] << shiftOf(visual->green_mask) |
                                           (unsigned long)p[2] << shiftOf(visual->blue_mask);
            // The comparison drops what lies above the low 24 bits, since the fourth byte of a
            // pixel carries no colour.
            ASSERT_EQ(XGetPixel(image, x, y) & 0xFFFFFFu, expected) << x << "," << y;
        }
    XDestroyImage(image);

    // Invalidations of one turn give one paint of their union (a late Expose of the map may add
    // its own paint, or join in).
    painter.events.clear();
    // Clearing events leaves the paints counter as it was, so later checks count from this value.
    const int before = painter.paints;
    w->invalidate(Rect{1, 2, 3, 4});
    w->invalidate(Rect{10, 10, 5, 5});
    EXPECT_EQ(painter.paints, before) << "nothing paints inside invalidate";
    serve([] { return false; }, 20);
    // A paint counts as covering when it starts at or before (1, 2) and ends at or after (15, 15).
    // The two rectangles span x from 1 to 4 and 10 to 15, and y from 2 to 6 and 10 to 15.
    int covering = 0;
    for (const WindowEvent& e : painter.events)
        if (e.name == "paint" && e.getDouble("x") <= 1 && e.getDouble("y") <= 2 &&
            e.getDouble("x") + e.getDouble("width") >= 15 && e.getDouble("y") + e.getDouble("height") >= 15)
            ++covering;
    EXPECT_GE(covering, 1);
    const WindowEvent* paint = painter.last("paint");
    ASSERT_NE(paint, nullptr);
    // The exact rectangle can be checked only when no stray Expose added a paint. The union is
    // then 15 - 1 = 14 wide and 15 - 2 = 13 high.
    if (painter.paints == before + 1)
    {
        EXPECT_EQ(paint->getDouble("x"), 1);
        EXPECT_EQ(paint->getDouble("y"), 2);
        EXPECT_EQ(paint->getDouble("width"), 14);
        EXPECT_EQ(paint->getDouble("height"), 13);
    }
}

// An Expose can reach the client after a paint that the server handled later than the exposure.
// The test builds that order by holding the server with a grab, and checks that a new paint comes
// only when some of the exposed area was not covered.
TEST_F(X11WindowTest, AnExposureThatALaterPaintCoveredAsksNoPaintAgain)
{
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 60, 40}, painter);
    ASSERT_NE(w, nullptr);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    serve([] { return false; }, 20);
    // Paints are only counted from here: a painter's round trip would wait for a grabbed server.
    painter.window = nullptr;
    const Window id = Window(w->nativeId());
    // Counts recorded events rather than the painter's own counter, which stands still while its
    // window is null.
    auto paints = [&]
    {
        return std::count_if(painter.events.begin(), painter.events.end(),
                             [](const WindowEvent& e) { return e.name == "paint"; });
    };
    struct SCase
    {
        const char* what;
        bool exposedFirst;
        Rect painted;
        // Paints expected after the late Expose was handled, on top of the one that invalidate()
        // caused.
        long more;
    };
    // The window is 60 by 40. Painting all of it leaves nothing of the exposure; painting the left
    // 30 columns leaves the right 30, so one more paint is due; an exposure after the paint is new
    // damage in full.
    const SCase cases[] = {
        {"exposed, then all of it painted", true, Rect{0, 0, 60, 40}, 0},
        {"exposed, then a part painted", true, Rect{0, 0, 30, 40}, 1},
        {"painted, then exposed", false, Rect{0, 0, 60, 40}, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.exposedFirst)
        {
            // The server handles the exposure before the paint's requests, yet it reaches us after
            // the paint: as the map's exposure does on a first open.
            XGrabServer(host);
            // Makes sure the grab is in force before the other connection sends anything.
            // Otherwise its Expose could come back before the paint.
            XSync(host, False);
            // A width and height of 0 mean up to the window's edges, and the final True asks for
            // an Expose. The request is queued ahead of the paint's requests on the same
            // connection, so the server handles it first.
            XClearArea(display, id, 0, 0, 0, 0, True);
        }
        const long before = paints();
        w->invalidate(c.painted);
        // Runs the paint without dispatch(), so no Expose is read in between.
        loop.runUntilIdle();
        // No early return while the server is grabbed: a later round trip would wait for ever.
        EXPECT_EQ(paints(), before + 1);
        if (c.exposedFirst)
        {
            XUngrabServer(host);
            XSync(host, False);
        }
        else
            XClearArea(display, id, 0, 0, 0, 0, True);
        // The round trip brings the Expose into the client's queue without discarding it.
        // dispatch() then handles it, and the loop run after that does the paint it may have asked
        // for.
        XSync(display, False);
        system->dispatch();
        loop.runUntilIdle();
        EXPECT_EQ(paints(), before + 1 + c.more);
    }
}

// Input is faked through XTEST on the host's connection, so it reaches the window from the server
// as real input would. Each step waits for its events before the next one is sent.
TEST_F(X11WindowTest, SyntheticInputArrivesAsTheRenderersEvents)
{
    int major = 0, minor = 0, ev = 0, err = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &ev, &err, &major, &minor));
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 100, 80}, painter);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    // The host's window lies at (40, 30) without a border and the child at its origin, so the
    // child's frame on the root starts there too.
    const Rect f = w->frame();
    EXPECT_EQ(f.x, 40);
    EXPECT_EQ(f.y, 30);

    XTestFakeMotionEvent(host, DefaultScreen(host), 60, 50, 0);
    XSync(host, False);
    ASSERT_TRUE(serve([&] { return painter.last("mouse-move") != nullptr; }));
    // The event carries root coordinates: relative to the child the same point would be (20, 20).
    EXPECT_EQ(painter.last("mouse-move")->getDouble("x"), 60);
    EXPECT_EQ(painter.last("mouse-move")->getDouble("y"), 50);

    // Two quick clicks of button 1, a press of button 9 and one step of button 4. X has no
    // separate wheel events: a wheel step up is a press and release of button 4.
    XTestFakeButtonEvent(host, 1, True, 0);
    XTestFakeButtonEvent(host, 1, False, 0);
    XTestFakeButtonEvent(host, 1, True, 0);
    XTestFakeButtonEvent(host, 1, False, 0);
    XTestFakeButtonEvent(host, 9, True, 0);
    XTestFakeButtonEvent(host, 4, True, 0);
    XTestFakeButtonEvent(host, 4, False, 0);
    XSync(host, False);
    auto count = [&](const char* name)
    {
        return std::count_if(painter.events.begin(), painter.events.end(),
                             [&](const WindowEvent& e) { return e.name == name; });
    };
    // Two clicks give four mouse-button events. Button 9 arrives under a name of its own, and the
    // release of button 4 must not count as a second wheel step.
    ASSERT_TRUE(serve([&] { return count("mouse-button") == 4 && count("mouse-wheel") == 1; }));
    // Collected in order of arrival: press, release, press, release. The release of a double click
    // carries the flag as well, hence 0, 0, 1, 1.
    std::vector<int64_t> doubles;
    for (const WindowEvent& e : painter.events)
        if (e.name == "mouse-button") doubles.push_back(e.getInt("is-double-click"));
    EXPECT_EQ(doubles, (std::vector<int64_t>{0, 0, 1, 1})) << "the second press is a double click";
    ASSERT_NE(painter.last("mouse-xbutton"), nullptr);
    EXPECT_EQ(painter.last("mouse-xbutton")->getInt("xbutton"), 1);
    EXPECT_EQ(painter.last("mouse-wheel")->getInt("delta"), 1);
    // Left held, it would keep later clients' clicks grabbed by the window they went down in.
    XTestFakeButtonEvent(host, 9, False, 0);
    XSync(host, False);

    // Faked keys go to whichever window has the focus, and the change takes effect on the server,
    // so no key is sent before the window reports it.
    w->takeKeyFocus();
    ASSERT_TRUE(serve([&] { return w->hasKeyFocus(); }));
    // Keycodes depend on the server's keyboard map, so they are looked up from the key symbols
    // instead of being written down.
    const KeyCode a = XKeysymToKeycode(host, XK_a), ret = XKeysymToKeycode(host, XK_Return),
                  ctrl = XKeysymToKeycode(host, XK_Control_L);
    for (KeyCode k : {a, ret})
    {
        XTestFakeKeyEvent(host, k, True, 0);
        XTestFakeKeyEvent(host, k, False, 0);
    }
    XTestFakeKeyEvent(host, ctrl, True, 0);
    XTestFakeKeyEvent(host, a, True, 0);
    XTestFakeKeyEvent(host, a, False, 0);
    XTestFakeKeyEvent(host, ctrl, False, 0);
    XSync(host, False);
    // Three and not four: the press of Control alone gives no key-press event, it shows as is-ctrl
    // on the key that follows.
    ASSERT_TRUE(serve([&] { return count("key-press") == 3; }));
    // With Control held the keycode is still 'a' and not the control character 1 that X would give
    // as its text.
    std::vector<std::pair<int64_t, int64_t>> keys;
    for (const WindowEvent& e : painter.events)
        if (e.name == "key-press") keys.emplace_back(e.getInt("keycode"), e.getInt("is-ctrl"));
    EXPECT_EQ(keys, (std::vector<std::pair<int64_t, int64_t>>{{'a', 0}, {0xE006, 0}, {'a', 1}}));
    // A key the host forwards takes the same road.
    EXPECT_TRUE(system->forwardKey(XK_Insert, "", false, false, false));
    // Checked without serving the loop: forwardKey() delivers the event before it returns.
    EXPECT_EQ(painter.last("key-press")->getInt("keycode"), 0xE002);

    // The point (5, 5) is outside the host's window, which starts at (40, 30), so the pointer
    // leaves the child.
    XTestFakeMotionEvent(host, DefaultScreen(host), 5, 5, 0);
    XSync(host, False);
    ASSERT_TRUE(serve([&] { return painter.last("mouse-exit") != nullptr; }));
}

// Covers popup placement and stacking, then the cursor's position and hide count, and last the
// screen queries.
TEST_F(X11WindowTest, PopupsSitWhereTheyAreToldCursorAndWarps)
{
    PatternPainter painter;
    PlatWindow* popup = open(WindowKind::Popup, Rect{100, 80, 50, 40}, painter);
    popup->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    EXPECT_EQ(popup->frame(), (Rect{100, 80, 50, 40}));
    popup->setFrame(Rect{210, 20, 60, 30});
    XSync(display, False);
    // The new frame must be there without a turn of the loop in between.
    EXPECT_EQ(popup->frame(), (Rect{210, 20, 60, 30}));
    XWindowAttributes attrs;
    XGetWindowAttributes(display, Window(popup->nativeId()), &attrs);
    // The override-redirect flag keeps a window manager from moving or decorating the popup.
    EXPECT_TRUE(attrs.override_redirect);
    // A second popup covers the first until the first is raised.
    PatternPainter other;
    // Spans 200..280 by 10..70 and so covers the first popup's 210..270 by 20..50 completely.
    PlatWindow* cover = open(WindowKind::Popup, Rect{200, 10, 80, 60}, other);
    cover->show();
    ASSERT_TRUE(serve([&] { return other.paints > 0; }));
    auto topmost = [&]
    {
        Window root = 0, parentOfTop = 0, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parentOfTop, &children, &n);
        // XQueryTree lists children from bottom to top, so the last one is the topmost. It has to
        // be read before the list is freed.
        Window top = n > 0 ? children[n - 1] : 0;
        if (children != nullptr) XFree(children);
        return top;
    };
    EXPECT_EQ(topmost(), Window(cover->nativeId()));
    popup->raise();
    XSync(display, False);
    EXPECT_EQ(topmost(), Window(popup->nativeId()));

    system->warpMouse(Point{222, 111});
    EXPECT_EQ(system->mousePosition(), (Point{222, 111}));
    // Hides are counted: two hides and one show leave 1. The two shows after that would give -1,
    // but the count stops at 0, so a surplus show cannot cancel a later hide.
    system->hideCursor();
    system->hideCursor();
    system->showCursor();
    EXPECT_EQ(system->cursorHideCount(), 1);
    system->showCursor();
    system->showCursor();
    EXPECT_EQ(system->cursorHideCount(), 0);

    // The full name is needed because Xlib has a type called Screen as well.
    const std::vector<qrv::plat::Screen> screens = system->screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_GT(screens[0].full.width, 0);
    EXPECT_EQ(screens[0].full.x, 0);
    Rect r;
    EXPECT_TRUE(system->monitorRect(Point{10, 10}, r, true));
}

// A closed system leaves its connection to the next open on the same display: what arrived while
// it was closed is dropped, and the new system's windows get their own input.
TEST_F(X11WindowTest, TheNextOpenTakesTheClosedConnectionWithoutWhatArrivedMeanwhile)
{
    // A window of the connection that no system knows, which another client changes while closed.
    const Window foreign = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    // Selected on the system's own connection, so that what another client does to this window is
    // sent there, even while no system is open.
    XSelectInput(display, foreign, StructureNotifyMask | PropertyChangeMask);
    // The window must exist on the server before the host's connection names it: requests of two
    // connections have no fixed order between them.
    XSync(display, False);
    system.reset();
    // The move and the new name each cause an event, a ConfigureNotify and a PropertyNotify, on
    // the connection that nobody is reading.
    XMoveWindow(host, foreign, 5, 5);
    XStoreName(host, foreign, "meanwhile");
    XSync(host, False);
    // Looks at the socket directly. A call into Xlib might read the events into its queue, and the
    // test wants them still unread when the system is opened.
    pollfd arrived{ConnectionNumber(display), POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 2000), 1);
    // poll() returns at the first bytes, so this leaves time for the rest to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::string error;
    system = X11WindowSystem::open(loop, nullptr, error);
    ASSERT_TRUE(system) << error;
    // The same connection: a closed one would have taken its window with it.
    ASSERT_EQ(system->display(), display);
    XWindowAttributes attributes{};
    // A nonzero result means the window still exists. The server would have destroyed it with the
    // connection that created it.
    EXPECT_NE(XGetWindowAttributes(host, foreign, &attributes), 0);
    // This mode also reads what is waiting on the socket, so 0 means that neither event was left
    // there or in the queue.
    EXPECT_EQ(XEventsQueued(display, QueuedAfterReading), 0);

    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 100, 80}, painter);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    XTestFakeMotionEvent(host, DefaultScreen(host), 70, 60, 0);
    XSync(host, False);
    ASSERT_TRUE(serve([&] { return painter.last("mouse-move") != nullptr; }));
    EXPECT_EQ(painter.last("mouse-move")->getDouble("x"), 70);
    // The connection outlives the test, so the server would not clean up this window when the test
    // ends.
    XDestroyWindow(display, foreign);
}

// The screens are kept per connection: each change another client makes to the root (work area,
// current desktop, monitors) must reach the next answer, dispatched or not.
TEST_F(X11WindowTest, KeptScreensFollowChangesToTheRoot)
{
    const Window root = DefaultRootWindow(host);
    const Atom workarea = XInternAtom(host, "_NET_WORKAREA", False);
    const Atom desktop = XInternAtom(host, "_NET_CURRENT_DESKTOP", False);
    // Xlib takes data of format 32 as an array of long, also where long has 64 bits. The values
    // must not be stored as 32-bit integers.
    auto setCardinals = [&](Atom property, std::vector<long> values)
    {
        XChangeProperty(host, root, property, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(host, False);
    };
    // The steps below compare against this: the full rectangle must stay the same whatever the
    // work area does.
    const Rect full = system->screens().at(0).full;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        Rect visible; // of the main screen afterwards
        // True lets dispatch() handle the change's event before the question. False asks at once,
        // so screens() has to notice the change by itself.
        bool dispatched;
    };
    // The steps build on each other and must run in this order: each one starts from the
    // properties the step before it left on the root.
    const std::vector<Step> steps{
        {"work area set", [&] { setCardinals(workarea, {0, 24, 800, 500}); }, Rect{0, 24, 800, 500}, false},
        {"work area changed", [&] { setCardinals(workarea, {10, 0, 640, 480}); }, Rect{10, 0, 640, 480}, true},
        {"desktop switched",
         [&]
         {
             // Four numbers for each desktop, so this describes two. Desktop 1 takes the second
             // group, {0, 30, 700, 400}.
             setCardinals(workarea, {10, 0, 640, 480, 0, 30, 700, 400});
             // Asks once before the switch, so there is a kept answer for the old desktop that the
             // change has to replace.
             system->screens();
             setCardinals(desktop, {1});
         },
         Rect{0, 30, 700, 400}, false},
        {"work area removed",
         [&]
         {
             // Without a work area the visible part falls back to the full screen. It also takes
             // the test's properties off the root, which other clients and later tests share.
             XDeleteProperty(host, root, workarea);
             XDeleteProperty(host, root, desktop);
             XSync(host, False);
         },
         full, true},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.change();
        if (step.dispatched)
        {
            // Let the change's event be read and handled by the loop first.
            XSync(display, False);
            system->dispatch();
        }
        const auto screens = system->screens();
        ASSERT_FALSE(screens.empty());
        EXPECT_EQ(screens[0].visible, step.visible);
        EXPECT_EQ(screens[0].full, full);
    }

    // A monitor added by another client, where the server lets clients define monitors.
    if (!clientMonitors()) return;
    const Atom name = XInternAtom(host, "QRV-TEST", False);
    defineMonitor(name, Rect{100, 50, 320, 200});
    bool seen = false;
    for (const qrv::plat::Screen& s : system->screens())
        seen = seen || s.full == (Rect{100, 50, 320, 200});
    // Removed before the result is checked, so the monitor does not stay on the server. The loop
    // below makes sure that the removal is noticed too.
    XRRDeleteMonitor(host, root, name);
    XSync(host, False);
    EXPECT_TRUE(seen);
    for (const qrv::plat::Screen& s : system->screens())
        EXPECT_NE(s.full, (Rect{100, 50, 320, 200}));
}

// The screens stay known with the kept connection: a change of the monitors or of the work area made
// just before a close, or while closed, reaches the next open's answer.
TEST_F(X11WindowTest, ScreensKeptWithTheConnectionFollowChangesAroundTheClose)
{
    const Window root = DefaultRootWindow(host);
    if (!clientMonitors()) GTEST_SKIP() << "the server lets no client define monitors";
    const Atom workarea = XInternAtom(host, "_NET_WORKAREA", False);
    const Atom name = XInternAtom(host, "QRV-KEPT", False);
    const Rect full = system->screens().at(0).full;
    // Both rounds start with an open system and differ in when it is closed: after the changes
    // were made, or before them.
    for (const bool whileClosed : {false, true})
    {
        SCOPED_TRACE(whileClosed ? "while closed" : "before the close");
        // Known, with no change left to handle.
        XSync(display, False);
        // Handles what the sync brought in, and screens() then stores a fresh answer. Changes made
        // after this point are the only reason to ask the server again.
        system->dispatch();
        system->screens();
        if (whileClosed) system.reset();
        // A single group of four numbers, so there is just one work area to choose and the current
        // desktop does not matter.
        const long area[] = {0, 20, 600, 400};
        XChangeProperty(host, root, workarea, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(area), 4);
        defineMonitor(name, Rect{700, 40, 300, 200});
        // Waits for the notice without reading it. In the first round the system is thus closed
        // with the event still unhandled on the socket.
        pollfd arrived{ConnectionNumber(display), POLLIN, 0};
        ASSERT_EQ(poll(&arrived, 1, 2000), 1);
        if (!whileClosed) system.reset();
        std::string why;
        system = X11WindowSystem::open(loop, nullptr, why);
        ASSERT_TRUE(system) << why;
        ASSERT_EQ(system->display(), display);
        // NextRequest is the serial number the next request will get, so the difference between
        // two readings is the number of requests sent in between.
        const unsigned long before = NextRequest(display);
        const auto screens = system->screens();
        // The root's properties selected again, the monitors, and the one work area, read without
        // asking for the current desktop.
        EXPECT_EQ(NextRequest(display) - before, 3u);
        bool seen = false;
        Rect visible;
        for (const qrv::plat::Screen& s : screens)
        {
            seen = seen || s.full == (Rect{700, 40, 300, 200});
            // The main screen is found by its rectangle, not its place in the list, because the
            // added monitor may change the order.
            if (s.full == full) visible = s.visible;
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(visible, (Rect{0, 20, 600, 400}));
        // Puts the root back for the next round. The open system must drop the monitor from its
        // answer as well.
        XRRDeleteMonitor(host, root, name);
        XDeleteProperty(host, root, workarea);
        XSync(host, False);
        for (const qrv::plat::Screen& s : system->screens())
            EXPECT_NE(s.full, (Rect{700, 40, 300, 200}));
    }
}

// Where a hosted child sits on the root is asked of the server at most once per loop turn; a move of
// the host's window shows from the next turn, and a pointer event tells it without asking.
TEST_F(X11WindowTest, AHostedChildsFrameIsAskedOncePerTurnAndFollowsTheHost)
{
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 50, 40}, painter);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    // Asks for the frame twice and returns how many requests that cost: 1 means the second answer
    // came from what the first had stored. The checks are EXPECT because ASSERT cannot be used in
    // a lambda that returns a value.
    auto requestsFor = [&](const Rect& expected)
    {
        const unsigned long before = NextRequest(display);
        EXPECT_EQ(w->frame(), expected);
        EXPECT_EQ(w->frame(), expected);
        return NextRequest(display) - before;
    };
    // Starts a new turn, after which the stored position may no longer be used.
    system->dispatch();
    EXPECT_EQ(requestsFor(Rect{40, 30, 50, 40}), 1u);

    // The child does not move within its parent, so the server sends it no event about this.
    // Asking again in a new turn is how the move is noticed.
    XMoveWindow(host, parent, 120, 90);
    XSync(host, False);
    system->dispatch();
    EXPECT_EQ(requestsFor(Rect{120, 90, 50, 40}), 1u);

    // The host's window moves again, and the pointer over the child tells where it went.
    XMoveWindow(host, parent, 200, 150);
    // A pointer event holds the position both on the root and in the window. Here that is (210,
    // 160) and (10, 10), and the difference is the child's new origin, (200, 150).
    XTestFakeMotionEvent(host, DefaultScreen(host), 210, 160, 0);
    XSync(host, False);
    pollfd arrived{ConnectionNumber(display), POLLIN, 0};
    ASSERT_EQ(poll(&arrived, 1, 2000), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system->dispatch();
    ASSERT_NE(painter.last("mouse-move"), nullptr);
    EXPECT_EQ(requestsFor(Rect{200, 150, 50, 40}), 0u);
}

// A forked child of the host that exits runs the process's exit handlers: it must leave the kept
// connection, which it shares with its parent, unspoken on.
TEST_F(X11WindowTest, AForkedChildThatExitsLeavesTheKeptConnectionAlone)
{
    // Leaves the connection kept but unused at the moment of the fork, so parent and child share
    // its socket.
    system.reset();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // exit() and not _exit(), because the exit handlers are what is being tested. The fixture's
    // destructors do not run in the child.
    if (child == 0) std::exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, for instance a crash in an exit handler.
    ASSERT_TRUE(WIFEXITED(status));
    std::string error;
    system = X11WindowSystem::open(loop, nullptr, error);
    ASSERT_TRUE(system) << error;
    ASSERT_EQ(system->display(), display);
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 30, 20}, painter);
    ASSERT_NE(w, nullptr);
    w->show();
    EXPECT_TRUE(serve([&] { return painter.paints > 0; }));
    EXPECT_EQ(w->frame(), (Rect{40, 30, 30, 20}));
}

// The server of a kept connection goes away while no window system has it: the next open on
// that display says it cannot open it, where a word on the broken connection would end the process.
TEST_F(X11WindowTest, AKeptConnectionWhoseServerWentAwayIsLetGo)
{
    // Xvfb picks a free display by itself and writes its number and a newline to this pipe once it
    // is ready.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0)
    {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "64x64x24",
               static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit() keeps the forked copy from running the test
        // process's exit handlers.
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and the read loop would never see the
    // end of the pipe when Xvfb cannot be started.
    close(ready[1]);
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    // Waiting for the process matters as much as the signal: afterwards the server is surely gone,
    // and no zombie is left.
    auto stopServer = [&]
    {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    };
    // No number means the pipe was closed before anything was written, as when exec fails.
    if (number.empty())
    {
        stopServer();
        GTEST_SKIP() << "no Xvfb to start";
    }
    const std::string name = ":" + number;
    std::string error;
    // The fixture's system holds the default display's connection, so this one is the kept one.
    auto other = X11WindowSystem::open(loop, name.c_str(), error);
    ASSERT_TRUE(other) << error;
    // Closes the system but keeps its connection, whose server is then stopped.
    other.reset();
    stopServer();

    other = X11WindowSystem::open(loop, name.c_str(), error);
    EXPECT_FALSE(other);
    EXPECT_NE(error.find("Cannot open the X display"), std::string::npos) << error;
    // The default display's connection is kept and taken again as before.
    system.reset();
    system = X11WindowSystem::open(loop, nullptr, error);
    ASSERT_TRUE(system) << error;
    EXPECT_EQ(system->display(), display);
}

// Destroying the host's window destroys the child with it on the server. The window object stays
// and must report this as close-window, then go away without an X error. The rest checks that
// createWindow reports its own errors and no older ones.
TEST_F(X11WindowTest, AHostedChildTheHostDestroysAsksToClose)
{
    PatternPainter painter;
    PlatWindow* w = open(WindowKind::HostedChild, Rect{0, 0, 20, 20}, painter);
    w->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    XDestroyWindow(host, parent);
    XSync(host, False);
    // A new parent is needed for the window opened at the end and for TearDown, which destroys
    // whatever parent names.
    parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 10, 10, 0, 0, 0);
    ASSERT_TRUE(serve([&] { return painter.last("close-window") != nullptr; }));
    windows.clear(); // no error for a window the host already destroyed
    // X errors come back later than the request that caused them. The round trip makes one from
    // the clearing show up here.
    XSync(display, False);

    WindowParams bad;
    bad.kind = WindowKind::HostedChild;
    bad.parentId = 0x7ffffff0; // no such window
    bad.frame = Rect{0, 0, 10, 10};
    std::string error;
    // A bad parent has to give null and a message. Xlib's default handling of such an error would
    // end the process.
    EXPECT_FALSE(system->createWindow(bad, painter, error));
    EXPECT_FALSE(error.empty());

    // The error of a request made before, still unanswered, is no failure of the next window.
    XSync(host, False);
    // The pixmap gives an id that is valid at first. Freed once and synced, the id is dead, so the
    // second free is an error for certain, and its answer is still outstanding when the next
    // window is created.
    const Pixmap gone = XCreatePixmap(display, parent, 1, 1, unsigned(DefaultDepth(display, 0)));
    XFreePixmap(display, gone);
    XSync(display, False);
    XFreePixmap(display, gone);
    error.clear();
    EXPECT_TRUE(open(WindowKind::HostedChild, Rect{0, 0, 10, 10}, painter)) << error;
}

// Tests both directions against a second client on a thread with its own connection: first our
// text is read by it, then we read a text so large that it comes in pieces.
TEST_F(X11WindowTest, ClipboardTextTravelsBetweenConnections)
{
    Clipboard& clipboard = system->clipboard();
    const std::string text = "h\xC3\xA9llo, clipboard";
    ASSERT_TRUE(clipboard.putUtf8Text(reinterpret_cast<const uint8_t*>(text.data()), text.size()));

    // Another client reads it while we serve.
    std::atomic<bool> done{false};
    // Written by the reader thread and read here only after join(), so it needs no lock.
    std::string got;
    std::thread reader(
        [&]
        {
            Display* d = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom sel = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                       prop = XInternAtom(d, "READ", False);
            // Asks the owner to store the text in a property of this window. Our side answers from
            // its event handling, which is why the main thread serves the loop meanwhile.
            XConvertSelection(d, sel, utf8, prop, w, CurrentTime);
            XEvent e;
            do
                XNextEvent(d, &e);
            while (e.type != SelectionNotify);
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // A property of None is the owner's refusal. The length is given in units of four
            // bytes, so up to 262144 bytes are read, and True deletes the property afterwards.
            if (e.xselection.property != None &&
                XGetWindowProperty(d, w, prop, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data != nullptr)
            {
                got.assign(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
            XCloseDisplay(d);
            done = true;
        });
    serve([&] { return done.load(); });
    reader.join();
    EXPECT_EQ(got, text);

    // Another client owns it and answers with INCR for a large text; we read it whole.
    std::string big(300000, 'x');
    // The letters repeat every 26 bytes, which does not divide the chunk size: the second chunk
    // starts at 65536 % 26 = 16, the letter q. A lost or swapped chunk therefore changes the text
    // and not just its length.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    std::atomic<bool> owning{false}, stop{false};
    std::thread owner(
        [&]
        {
            Display* d = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom sel = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                       targets = XInternAtom(d, "TARGETS", False), incr = XInternAtom(d, "INCR", False);
            XSetSelectionOwner(d, sel, w, CurrentTime);
            // The flag is raised only after the server has recorded the new owner. Otherwise the
            // main thread could still find the old one.
            XSync(d, False);
            owning = true;
            Window requestor = 0;
            Atom requestProp = None;
            size_t sent = 0;
            bool incrActive = false;
            while (!stop)
            {
                // XPending does not block, so the loop keeps coming back to look at stop.
                // XNextEvent on an empty queue would hang the final join().
                while (XPending(d) > 0)
                {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type == SelectionRequest)
                    {
                        const XSelectionRequestEvent& r = e.xselectionrequest;
                        XSelectionEvent reply{};
                        reply.type = SelectionNotify;
                        reply.requestor = r.requestor;
                        reply.selection = r.selection;
                        reply.target = r.target;
                        reply.time = r.time;
                        reply.property = r.property;
                        // TARGETS asks which formats there are. The list is what the flavors
                        // checked below are derived from.
                        if (r.target == targets)
                        {
                            Atom list[] = {targets, utf8};
                            XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                            reinterpret_cast<unsigned char*>(list), 2);
                        }
                        else
                        {
                            // Selected before the reply is sent, since the reader may delete the
                            // property as soon as it has it, and that deletion is the signal for
                            // the first chunk.
                            XSelectInput(d, r.requestor, PropertyChangeMask);
                            long size = long(big.size());
                            // Type INCR says that the text will follow in pieces. The property
                            // holds its size, not its content.
                            XChangeProperty(d, r.requestor, r.property, incr, 32, PropModeReplace,
                                            reinterpret_cast<unsigned char*>(&size), 1);
                            requestor = r.requestor;
                            requestProp = r.property;
                            sent = 0;
                            incrActive = true;
                        }
                        // With an empty event mask the event goes to the client that created the
                        // requestor window, whatever that client has selected.
                        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                        XFlush(d);
                    }
                    else if (e.type == PropertyNotify && incrActive && e.xproperty.window == requestor &&
                             e.xproperty.atom == requestProp && e.xproperty.state == PropertyDelete)
                    {
                        // Each deletion by the reader asks for the next piece. 300000 bytes give
                        // four chunks of 65536 and one of 37856.
                        const size_t chunk = std::min<size_t>(65536, big.size() - sent);
                        XChangeProperty(d, requestor, requestProp, utf8, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(big.data() + sent),
                                        int(chunk));
                        sent += chunk;
                        // An empty chunk tells the reader that the text is complete. A new request
                        // sets sent back to 0 and starts over.
                        if (chunk == 0) incrActive = false;
                        XFlush(d);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            XCloseDisplay(d);
        });
    while (!owning)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(clipboard.itemCount(), 1);
    std::vector<ClipboardFlavor> flavors;
    ASSERT_TRUE(clipboard.itemFlavors(0, flavors));
    ASSERT_EQ(flavors, std::vector<ClipboardFlavor>{ClipboardFlavor::Utf8Text});
    std::vector<uint8_t> data;
    // Called without serving the loop: the call itself waits for the chunks and returns with the
    // whole text.
    EXPECT_TRUE(clipboard.copyFlavorData(0, 0, data));
    EXPECT_EQ(data.size(), big.size());
    // A plain comparison, so that a failure does not print 300000 characters.
    EXPECT_TRUE(std::string(data.begin(), data.end()) == big);

    // A reader held up after each request, as a loaded machine may hold it, finds the owner's next
    // chunk already announced when it looks again: that notice must not be lost.
    XSetAfterFunction(display,
                      [](Display*)
                      {
                          // Xlib calls this after each of its request functions on the connection,
                          // which gives the owner thread time to act before the reader goes on.
                          std::this_thread::sleep_for(std::chrono::milliseconds(10));
                          return 0;
                      });
    // Emptied so that the first copy cannot pass for the second.
    data.clear();
    EXPECT_TRUE(clipboard.copyFlavorData(0, 0, data));
    XSetAfterFunction(display, nullptr);
    // The thread uses locals of this test by reference, so it has to end before they do.
    stop = true;
    owner.join();
    EXPECT_EQ(data.size(), big.size());
    EXPECT_TRUE(std::string(data.begin(), data.end()) == big);
}

// The thread plays the source of a drag under the XDND protocol: enter, position, drop after the
// target's status, then the data on request, until the target reports that it is finished.
TEST_F(X11WindowTest, FilesDroppedFromAnotherClientArriveAsDropFiles)
{
    PatternPainter painter;
    PlatWindow* target = open(WindowKind::HostedChild, Rect{0, 0, 100, 80}, painter, true);
    target->show();
    ASSERT_TRUE(serve([&] { return painter.paints > 0; }));
    const Window targetId = Window(target->nativeId());
    std::atomic<bool> finished{false};
    // Stays -1 until XdndFinished arrives, so no answer can be told from a refusal.
    std::atomic<long> accepted{-1};
    std::thread source(
        [&]
        {
            Display* d = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            auto atom = [d](const char* n) { return XInternAtom(d, n, False); };
            // The target fetches the files through this selection, so it must be owned before the
            // drag is announced.
            XSetSelectionOwner(d, atom("XdndSelection"), w, CurrentTime);
            auto send = [&](const char* type, long l1, long l2, long l3, long l4)
            {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = targetId;
                e.xclient.message_type = atom(type);
                e.xclient.format = 32;
                // These messages name the source window first, so the target knows where to send
                // its answers.
                e.xclient.data.l[0] = long(w);
                e.xclient.data.l[1] = l1;
                e.xclient.data.l[2] = l2;
                e.xclient.data.l[3] = l3;
                e.xclient.data.l[4] = l4;
                XSendEvent(d, targetId, False, NoEventMask, &e);
                XFlush(d);
            };
            // The top byte holds the protocol version, 5. The lowest bit is clear because there
            // are no more than three types, so they are given in the message itself.
            send("XdndEnter", 5L << 24, long(atom("text/uri-list")), 0, 0);
            // The pointer position on the root, x in the upper 16 bits and y in the lower: 70 and
            // 60 are packed as 4587580.
            send("XdndPosition", 0, (70L << 16) | 60L, CurrentTime, long(atom("XdndActionCopy")));
            for (;;)
            {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus"))
                {
                    send("XdndDrop", 0, CurrentTime, 0, 0);
                }
                else if (e.type == SelectionRequest)
                {
                    const XSelectionRequestEvent& r = e.xselectionrequest;
                    // Lines end in CR LF. The first path has an escaped space, the second a host
                    // name and an escaped two-byte letter. The third is no file, so the event's
                    // count is 2.
                    const std::string uris = "file:///tmp/a%20b.cpf\r\nfile://localhost/tmp/%C3%A9.cbf\r\n"
                                             "https://example.org/x\r\n";
                    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                    XSelectionEvent reply{};
                    reply.type = SelectionNotify;
                    reply.requestor = r.requestor;
                    reply.selection = r.selection;
                    reply.target = r.target;
                    reply.property = r.property;
                    reply.time = r.time;
                    XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                    XFlush(d);
                }
                else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished"))
                {
                    // The lowest bit of this field says whether the target accepted the drop.
                    accepted = e.xclient.data.l[1];
                    break;
                }
            }
            XCloseDisplay(d);
            finished = true;
        });
    const bool ok = serve([&] { return finished.load(); });
    // The thread is joined before the ASSERT: returning with it still joinable would end the
    // process.
    source.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(accepted.load(), 1);
    const WindowEvent* drop = painter.last("drop-files");
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(drop->getInt("count"), 2);
    EXPECT_EQ(drop->getText("0"), "/tmp/a b.cpf");
    EXPECT_EQ(drop->getText("1"), "/tmp/\xC3\xA9.cbf");
    // The drop is reported at its root position, not relative to the target, which starts at (40,
    // 30).
    EXPECT_EQ(drop->getDouble("x"), 70);
    EXPECT_EQ(drop->getDouble("y"), 60);
}

// queryPointer() is a free function and finds the open system by itself. The injected state has a
// position no real pointer has, so it is clear which source gave the answer.
TEST_F(X11WindowTest, ThePointerQueryReadsThisConnectionWhileItIsOpen)
{
    PointerState injected;
    injected.position = Point{-7, -9};
    injectPointerState(injected);
    // At a scale of 2 the device position (90, 64) must come back as (45, 32).
    system->setScale(2.0);
    XTestFakeMotionEvent(host, DefaultScreen(host), 90, 64, 0);
    XTestFakeButtonEvent(host, 3, True, 0);
    XSync(host, False);
    // No dispatch() before this: the query must give the server's present state and not wait for
    // events.
    PointerState state = queryPointer();
    EXPECT_EQ(state.position, (Point{45, 32}));
    EXPECT_TRUE(state.buttonR);
    EXPECT_FALSE(state.buttonL);
    // The button state belongs to the server, so a button left down would carry over into later
    // tests.
    XTestFakeButtonEvent(host, 3, False, 0);
    XSync(host, False);
    // Closed, the query falls back to the injected state.
    system.reset();
    state = queryPointer();
    EXPECT_EQ(state.position, (Point{-7, -9}));
    // The injected state outlives this test's system, so it is put back to the default for
    // whatever runs next.
    injectPointerState(PointerState{});
}
