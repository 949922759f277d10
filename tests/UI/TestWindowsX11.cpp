// Windows on a virtual X display, driven through the host's run loop as a plug-in's editor is: a
// hosted child paints what the headless back end paints, XTest input reaches the views, a dragged
// popup moves, "copy-to-clipboard" serves CLIPBOARD, and the focus holder focuses a popup; typed
// keys, control keys and the clipboard reach a focused text view.
// Skipped without a display; the CTest entry qrv_ui_x11_windows runs them under Xvfb.
// The framework and gtest first: Xlib's macros (None, Bool) would rename their names.
#include "TextEditTestSupport.h"
#include "WindowRendererTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Core/CResources.h"
#include "Platform/Clipboard.h"
#include "Platform/Host/HostRunLoop.h"
#include "Platform/X11/X11WindowSystem.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CTextView.h"
#include "UI/UIKeyCodes.h"
#include "UI/CUIParam.h"
#include "UI/Controls/CScrollerBar.h"
#include "UI/Controls/CSimpleSlider.h"
#include "host/HostContext.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

/// Two views of known tones in a 120x80 window.
std::string mainWindowXml()
{
    // The tests work with these numbers by hand: point 20,20 lies in a (10..49 by 10..39) and
    // 80,40 in b (60..109 by 20..59), so moving or resizing a view means changing the pointer
    // positions and the pixel check too.
    return "<ui:view name=\"main\" is-root-view=\"true\" width=\"120\" height=\"80\" "
           "window-alignment=\"center\">" +
           rendererXml() +
           "<test:paint-view name=\"back\" placement=\"overlay\" width=\"120\" height=\"80\" tone=\"30\"/>"
           "<test:paint-view name=\"a\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"40\" "
           "height=\"30\" tone=\"90\" is-focusable=\"true\"/>"
           "<test:paint-view name=\"b\" placement=\"overlay\" outer-border=\"L60 T20\" width=\"50\" "
           "height=\"40\" tone=\"200\"/></ui:view>";
}

/// A popup's renderer: a popup also has the timer that closes it once it loses the focus.
std::string popupRenderer()
{
    return rendererXml("", "<ui:update-timer name=\"deactivate-timer\" fps=\"40\" order-asc=\"0\"/>");
}

/// The window's pixels as 0xRRGGBB.
std::vector<uint32_t> grabX11(Display* d, Window w, int width, int height)
{
    // Stays empty when no image comes back, which the caller's size check turns into a failure.
    std::vector<uint32_t> out;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    // The channel masks are those of the screen's default visual, so the result holds for windows
    // that use that visual.
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    // Shifts a channel down by the trailing zeros of its mask: pixel 0x5A5A5A with green mask
    // 0xFF00 gives 0x5A00, shifted by 8 to 0x5A. The mask must not be zero, since the builtin is
    // undefined for it.
    auto channel = [](unsigned long pixel, unsigned long mask)
    { return uint32_t((pixel & mask) >> __builtin_ctzl(mask)) & 0xFF; };
    // Row by row, so pixel x,y ends up at index y * width + x, the order in which the headless
    // picture is compared.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            out.push_back(channel(p, visual->red_mask) << 16 | channel(p, visual->green_mask) << 8 |
                          channel(p, visual->blue_mask));
        }
    // Frees the pixel data together with the image structure.
    XDestroyImage(image);
    return out;
}

std::vector<uint32_t> grabHeadless(plat::HeadlessWindow& window)
{
    // Packs the headless picture like grabX11 does, so both vectors compare element by element.
    std::vector<uint32_t> out;
    auto& fb = window.framebuffer();
    const std::vector<uint8_t>& bytes = fb.framebuffer();
    // Four bytes make one pixel; the first three become red, green and blue and the fourth is
    // dropped. An incomplete pixel at the end is ignored.
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        out.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    return out;
}

/// The window's top-left corner on the root window.
plat::Point rootPosition(Display* d, Window w)
{
    // Asks the server to translate the window's own 0,0, which gives the real position on the
    // screen however deep the window is nested.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return plat::Point{double(x), double(y)};
}

/// A window test whose window system is X11, on the small host's run loop.
class X11WindowsTest : public WindowTest
{
protected:
    void SetUp() override
    {
        // Runs first because the loop, system and root of the base are needed later, for the
        // reference picture and for the tear-down.
        WindowTest::SetUp();
        // The headless system of the base stays for the reference pictures; X11 takes its place.
        hostDisplay = XOpenDisplay(nullptr);
        // Googletest calls TearDown even after a skip or a fatal failure here, so TearDown has to
        // cope with members that were never set.
        if (hostDisplay == nullptr)
        {
            // With the variable set, a missing display is a failure, so a run that is meant to
            // have a display cannot pass by skipping.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_ui_x11_windows runs these under Xvfb)";
        }
        int ev = 0, err = 0, major = 0, minor = 0;
        // All the pointer, button and key input of these tests goes through this extension.
        ASSERT_TRUE(XTestQueryExtension(hostDisplay, &ev, &err, &major, &minor));
        // The window system is opened on this loop, so the loop must outlive it; TearDown resets
        // x11 first and the loop after it.
        hostLoop = std::make_unique<plat::HostRunLoop>(&hostContext);
        ASSERT_TRUE(hostLoop->isValid());
        plat::attachRunLoop(hostLoop.get());
        std::string error;
        x11 = plat::X11WindowSystem::open(*hostLoop, nullptr, error);
        ASSERT_TRUE(x11) << error;
        plat::installWindowSystem(x11.get());
        // Placed at 40,30 on the root window. XTest positions are root coordinates, so the tests
        // of hosted windows add 40 and 30 to every position inside the editor.
        parent = XCreateSimpleWindow(hostDisplay, DefaultRootWindow(hostDisplay), 40, 30, 300, 200, 0, 0, 0);
        XMapWindow(hostDisplay, parent);
        // The window's id is used from another connection, and the server keeps no order between
        // connections; the round trip makes sure that the window exists by then.
        XSync(hostDisplay, False);
    }
    void TearDown() override
    {
        // The views go first, while the window system and the run loop behind their native windows
        // still exist.
        if (root != nullptr) root->destroy();
        root = nullptr;
        // Some tests install the clipboard that belongs to x11; the pointer must be gone before
        // x11 is reset.
        plat::installClipboard(nullptr);
        plat::installWindowSystem(nullptr);
        x11.reset();
        // Detached before it is deleted, so that the framework does not keep a pointer to a dead
        // loop.
        if (hostLoop != nullptr) plat::detachRunLoop(hostLoop.get());
        hostLoop.reset();
        if (hostDisplay != nullptr)
        {
            // Destroying a window destroys its children in the server too, so this waits until the
            // hosted editor window has been closed by its owner.
            XDestroyWindow(hostDisplay, parent);
            XCloseDisplay(hostDisplay);
        }
        // The base's own loop was attached first and is put back for its tear-down.
        plat::attachRunLoop(loop.get());
        // The base's tear-down finds its own headless system installed again, as its SetUp left
        // it.
        plat::installWindowSystem(system.get());
        WindowTest::TearDown();
    }

    /// Lays the window out and creates its X11 window (the base's open() expects a headless one).
    plat::PlatWindow* openX11(const char* rootName = "main")
    {
        // Failed steps are only recorded by the EXPECTs and the method goes on, so callers assert
        // on the returned pointer. The window is not shown here; each test calls show() itself.
        CView* rootView = view<CView>(rootName);
        if (rootView == nullptr) return nullptr;
        EXPECT_EQ(firstLine(rootView->updateViewArea()), "");
        EXPECT_EQ(run(renderer(rootName), "content-ready"), "");
        return renderer(rootName)->nativeWindow();
    }

    /// Turns the host's loop until done, at most about five seconds.
    template <typename F> bool serve(F done, int turns = 1000)
    {
        // The predicate runs up to twice a turn and once more at the end, so it must be
        // repeatable. 1000 turns with a 5 ms sleep give the five seconds, plus the time spent in
        // the loop itself.
        for (int i = 0; i < turns && !done(); ++i)
        {
            hostContext.runOnce();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked again so that a condition met in the very last turn still counts.
        return done();
    }
    void settle(int turns = 20)
    {
        // A predicate that never holds uses up all the turns: 20 of them take at least 100 ms.
        // This is for places with no condition to wait for, such as showing that nothing moves any
        // more.
        serve([] { return false; }, turns);
    }
    void fake(std::initializer_list<std::pair<int, int>> moves)
    {
        // Positions are on the root window, and each pair is sent as a motion event of its own, so
        // a drag can be played in steps.
        for (const auto& [x, y] : moves)
            XTestFakeMotionEvent(hostDisplay, DefaultScreen(hostDisplay), x, y, 0);
        // Returns once the server has processed the input; the views see it only when the host's
        // loop is turned afterwards.
        XSync(hostDisplay, False);
    }
    void button(unsigned b, bool down)
    {
        // The button's state lives in the server and not in the fixture, so each press needs its
        // release.
        XTestFakeButtonEvent(hostDisplay, b, down ? True : False, 0);
        XSync(hostDisplay, False);
    }
    bool logged(const std::string& line)
    {
        // Looks at the log without emptying it: a line from before the action would satisfy it at
        // once, which is why tests call events().take() first.
        return serve([&] { return events().count(line) > 0; });
    }
    // Root attribute for load() that makes the editor a child of the host's window; the popup
    // tests leave it out and get windows placed on the root window.
    std::string parentAttr() const { return "ParentWindow=\"" + std::to_string(parent) + "\""; }

    // Declared in order of dependence: the loop points to the context and the window system runs
    // on the loop, so destruction in reverse order is right as well.
    qrv::host::CHostContext hostContext;
    std::unique_ptr<plat::HostRunLoop> hostLoop;
    std::unique_ptr<plat::X11WindowSystem> x11;
    // The host's own connection, separate from x11->display(). What is asked through it is the
    // server's state and not what the window system believes.
    Display* hostDisplay = nullptr;
    Window parent = 0;
};

} // namespace

TEST_F(X11WindowsTest, HostedChildPaintsThroughTheRendererWhatTheHeadlessFramebufferHolds)
{
    ASSERT_EQ(load(mainWindowXml(), parentAttr()), "");
    ASSERT_NE(openX11(), nullptr);
    plat::PlatWindow* window = renderer()->nativeWindow();
    ASSERT_NE(window, nullptr);
    window->show(); // a hosted window is shown by the plug-in's view once the host attached it
    // A first draw of b shows that the renderer has run; grabbing earlier could catch an empty
    // window.
    ASSERT_TRUE(serve([&] { return view("main.b") != nullptr && view("main.b")->draws.load() > 0; }));
    settle();
    // Drawing was sent on the window system's connection and the grab goes over the host's, so the
    // drawing has to be processed by the server before the grab is asked for.
    XSync(static_cast<Display*>(x11->display()), False);
    const Window child = Window(window->nativeId());
    Window rootWindow = 0, parentOfChild = 0, *children = nullptr;
    unsigned n = 0;
    // The parent is asked from the server; the child list that comes along is allocated by Xlib
    // and has to be freed.
    XQueryTree(hostDisplay, child, &rootWindow, &parentOfChild, &children, &n);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parentOfChild, parent) << "the editor lives inside the host's window";
    const std::vector<uint32_t> onScreen = grabX11(hostDisplay, child, 120, 80);
    ASSERT_EQ(onScreen.size(), 120u * 80u);
    // The X11 window must be closed while its own window system is still installed; the null keeps
    // the pointer from being used again before the new root exists.
    root->destroy();
    root = nullptr;

    // The same description on the headless back end.
    plat::installWindowSystem(system.get());
    // From here on the base's loop drives the framework; the host's loop is still alive and is
    // taken down by TearDown.
    plat::attachRunLoop(loop.get());
    root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    // A parent is given here too, so the two loads differ in nothing but its id.
    ASSERT_EQ(load(mainWindowXml(), "ParentWindow=\"4242\""), "");
    plat::HeadlessWindow* headless = open();
    ASSERT_NE(headless, nullptr);
    headless->show();
    // Pending work is finished before painting, so the picture shows the settled layout.
    loop->runUntilIdle();
    system->pumpPaint();
    const std::vector<uint32_t> reference = grabHeadless(*headless);
    ASSERT_EQ(reference.size(), onScreen.size());
    // Index 15 * 120 + 15 = 1815 is pixel 15,15, inside a, and tone 90 is 0x5A in each channel.
    // Without this check two equally blank pictures would pass the comparison.
    EXPECT_EQ(reference[15 * 120 + 15], 0x5A5A5Au) << "view a's tone";
    // Stops at the first difference and turns the index back into a position: 1815 gives 15,15.
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(onScreen[i], reference[i]) << "pixel " << i % 120 << "," << i / 120;
}

TEST_F(X11WindowsTest, XTestInputArrivesAsTheRenderersEvents)
{
    ASSERT_EQ(load(mainWindowXml(), parentAttr()), "");
    ASSERT_NE(openX11(), nullptr);
    renderer()->nativeWindow()->show();
    ASSERT_TRUE(serve([&] { return view("main.b")->draws.load() > 0; }));
    settle();
    // Empties the log, so that the lines waited for below can only come from the input that
    // follows.
    events().take();
    // The parent sits at 40,30 on the root window; a is at 10,10 inside, b at 60,20.
    fake({{40 + 20, 30 + 20}});
    EXPECT_TRUE(logged("mouse-move ui.main.a"));
    button(1, true);
    button(1, false);
    EXPECT_TRUE(logged("mouse-press ui.main.a"));
    EXPECT_TRUE(logged("mouse-release ui.main.a"));
    // The left press gave view a the key focus, and its window the X input focus.
    ASSERT_TRUE(serve([&] { return renderer()->nativeWindow()->hasKeyFocus(); }));
    // XTest takes keycodes, so the symbol is looked up in the server's current layout. The server
    // sends keys to the window with the input focus, hence the wait for the focus before this.
    const KeyCode k = XKeysymToKeycode(hostDisplay, XK_q);
    XTestFakeKeyEvent(hostDisplay, k, True, 0);
    XTestFakeKeyEvent(hostDisplay, k, False, 0);
    XSync(hostDisplay, False);
    // 113 is the character code of a lower-case q, not the X keycode that was sent.
    EXPECT_TRUE(logged("key-press ui.main.a keycode=113"));
    fake({{40 + 80, 30 + 40}});
    EXPECT_TRUE(logged("mouse-move ui.main.b"));
    // Button 3 is the right button and has an event name of its own, with the suffix -r.
    button(3, true);
    button(3, false);
    EXPECT_TRUE(logged("mouse-press-r ui.main.b"));
    // X reports the wheel as buttons: one press and release of button 4 is one notch up, which
    // arrives as delta 1.
    button(4, true);
    button(4, false);
    EXPECT_TRUE(logged("mouse-wheel ui.main.b delta=1"));
}

TEST_F(X11WindowsTest, ADraggedPopupMovesExactlyAsFarAsThePointer)
{
    ASSERT_EQ(
        load("<ui:window-drag name=\"pop\" is-root-view=\"true\" is-popup-window=\"true\" width=\"100\" "
             "height=\"50\" is-window-draggable=\"true\" window-alignment=\"center\">" +
             popupRenderer() + "</ui:window-drag>"),
        "");
    ASSERT_NE(openX11("pop"), nullptr);
    plat::PlatWindow* window = renderer("pop")->nativeWindow();
    ASSERT_NE(window, nullptr);
    // Overrides the centred placement, so the positions expected below are exact numbers.
    window->setFrame(plat::Rect{300, 200, 100, 50});
    window->show();
    settle();
    const Window id = Window(window->nativeId());
    // Moves and maps reach the server asynchronously; the grab below is right only once the window
    // really is at 300.
    ASSERT_TRUE(serve([&] { return rootPosition(hostDisplay, id).x == 300; }));
    // 337,211 is 37,11 inside the popup. That offset should stay the same through the whole drag.
    fake({{337, 211}});
    settle(5);
    button(1, true);
    settle(5);
    // The window moves under the pointer between the steps, so offsets measured inside it must not
    // add up twice. From 337,211 to 367,201 is +30,-10, which takes the window from 300,200 to
    // 330,190.
    fake({{347, 208}, {367, 201}}); // 30 right and 10 up in two steps
    ASSERT_TRUE(serve([&] { return rootPosition(hostDisplay, id).x == 330; }));
    button(1, false);
    settle();
    EXPECT_EQ(rootPosition(hostDisplay, id).x, 330);
    EXPECT_EQ(rootPosition(hostDisplay, id).y, 190);
    // The window object's own frame has to follow the drag as well, not just the position in the
    // server.
    EXPECT_EQ(window->frame().x, 330);
    EXPECT_EQ(window->frame().y, 190);
    // Released: moving on leaves it where it is.
    fake({{400, 260}});
    // There is no event to wait for when nothing should happen; these turns give a wrong move the
    // time to show.
    settle();
    EXPECT_EQ(rootPosition(hostDisplay, id).x, 330);
}

TEST_F(X11WindowsTest, AnotherClientReadsCopyToClipboardTextAsUtf8String)
{
    // The literal is split after \xBC because the b and e that follow are hex digits and would be
    // read as part of the escape. The text mixes characters of two and three UTF-8 bytes.
    const std::string message = "Gain \xC3\xBC"
                                "ber 0 dB \xE2\x80\x94 \xE6\xBC\xA2";
    ASSERT_EQ(load("<ui:win-error-message name=\"error\" is-root-view=\"true\" width=\"160\" height=\"60\" "
                   "window-alignment=\"center\" title-message=\"" +
                   message + "\">" + rendererXml("") + "</ui:win-error-message>"),
              "");
    // Has to be installed before the command runs, so that the text goes to the X11 clipboard.
    plat::installClipboard(&x11->clipboard());
    ASSERT_EQ(run(view<CView>("error"), "copy-to-clipboard"), "");

    // This process owns the selection and answers requests from the host's loop, so the reader
    // needs a thread of its own while this thread turns the loop. got and type are plain strings,
    // read here only after the join.
    std::atomic<bool> done{false};
    std::string got, type;
    std::thread reader(
        [&]
        {
            // A connection of its own makes the reader a real second client and keeps the
            // fixture's connection out of this thread.
            Display* d = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom sel = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                       prop = XInternAtom(d, "READ", False);
            // Asks the owner to store the text in the property READ of w; the answer arrives as a
            // SelectionNotify event. XPending below sends the request out.
            XConvertSelection(d, sel, utf8, prop, w, CurrentTime);
            XEvent e;
            e.xselection.property = None;
            // Bounded: an unanswered request fails the test instead of hanging it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() < end)
            {
                // Events that Xlib has already read no longer show on the socket, so the queue is
                // drained before each poll.
                while (!answered && XPending(d) > 0)
                {
                    XNextEvent(d, &e);
                    answered = e.type == SelectionNotify;
                }
                pollfd p{ConnectionNumber(d), POLLIN, 0};
                if (!answered) poll(&p, 1, 10);
            }
            Atom actual = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // A property of None means that the owner refused the target. The length is counted in
            // 32-bit units, so 1 << 16 allows 256 KiB, and True deletes the property once it has
            // been read completely.
            if (answered && e.xselection.property != None &&
                XGetWindowProperty(d, w, prop, 0, 1 << 16, True, AnyPropertyType, &actual, &format, &count,
                                   &after, &data) == Success &&
                data != nullptr)
            {
                got.assign(reinterpret_cast<char*>(data), count);
                // The type's name is kept to show that the owner really answered in UTF8_STRING
                // and not in some other text encoding.
                char* name = XGetAtomName(d, actual);
                type = name != nullptr ? name : "";
                if (name != nullptr) XFree(name);
                XFree(data);
            }
            XCloseDisplay(d);
            done = true;
        });
    serve([&] { return done.load(); });
    // The reader ends by its own time limit even when no answer comes, so the join cannot wait for
    // ever on its event loop.
    reader.join();
    EXPECT_EQ(type, "UTF8_STRING");
    EXPECT_EQ(got, message);
}

TEST_F(X11WindowsTest, FocusSetGivesAPopupTheInputFocus)
{
    ASSERT_EQ(load("<ui:view name=\"pop\" is-root-view=\"true\" is-popup-window=\"true\" width=\"80\" "
                   "height=\"40\" window-alignment=\"center\">" +
                   popupRenderer() + "</ui:view>"),
              "");
    ASSERT_NE(openX11("pop"), nullptr);
    plat::PlatWindow* window = renderer("pop")->nativeWindow();
    ASSERT_NE(window, nullptr);
    window->setFrame(plat::Rect{500, 100, 80, 40});
    window->show();
    settle();
    // The framework's owner changes at once, while the input focus in the server follows
    // asynchronously; that is why the second is waited for.
    qrvFocusSet(qrvKeyFocusHolder, renderer("pop"));
    EXPECT_EQ(qrvFocusOwner(qrvKeyFocusHolder), renderer("pop"));
    // Pushes the focus request through on the window system's connection before the host's
    // connection asks for the result.
    XSync(static_cast<Display*>(x11->display()), False);
    Window focus = 0;
    int revert = 0;
    ASSERT_TRUE(serve(
        [&]
        {
            XGetInputFocus(hostDisplay, &focus, &revert);
            return focus == Window(window->nativeId());
        }));
    EXPECT_TRUE(window->hasKeyFocus());
    // Released before TearDown destroys the renderer, so the global holder is not left with an
    // owner that is gone.
    qrvFocusClear(qrvKeyFocusHolder, renderer("pop"));
}

// ---- Scroller bars and sliders on X11 ---------------------------------------------------------

namespace
{

// The names build the paths used by the controls: object is and image set scroller are reached as
// ui.is.scroller.
const char* const kControlImageSets =
    "<core:object name=\"is\"><imageset name=\"scroller\" file=\"../../../Gfx/Imagesets/scroller.is\"/>"
    "<imageset name=\"csurface\" file=\"../../../Gfx/Imagesets/csurface.is\"/></core:object>"
    "<ui:global-settings name=\"global-settings\" drag-precision=\"0\"/>";

void addEmbeddedResources()
{
    // The local static adds the table once per process, however many tests call this.
    static const bool done = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    (void)done;
}

plat::Point queryPointer(Display* d)
{
    // Read in root coordinates, the same space that fake() uses, so both can be compared directly.
    Window rootWindow = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &rootWindow, &child, &rx, &ry, &wx, &wy, &mask);
    return plat::Point{double(rx), double(ry)};
}

} // namespace

TEST_F(X11WindowsTest, SliderDragEndsWithThePointerAtTheGrabPoint)
{
    addEmbeddedResources();
    const std::string xml =
        std::string(kControlImageSets) +
        "<ui:view name=\"main\" is-root-view=\"true\" width=\"240\" height=\"100\" "
        "window-alignment=\"center\">" +
        rendererXml() +
        "<ui:simple-slider name=\"slider\" placement=\"overlay\" outer-border=\"L20 T30\" width=\"200\" "
        "height=\"40\" image-set=\"ui.is.csurface\" image-set-range=\"HSlider\" is-intercepting=\"true\">"
        "<ui:ui-param name=\"ui-param\" is-simple-attr=\"true\" simple-min-value=\"0\" "
        "simple-max-value=\"1\" "
        "shared-attribute-value=\"0.5\"/><ui:ui-param-controller name=\"ui-param-controller\" "
        "ui-param=\"^ui-param\"/></ui:simple-slider></ui:view>";
    ASSERT_EQ(load(xml, parentAttr()), "");
    ASSERT_NE(openX11(), nullptr);
    renderer()->nativeWindow()->show();
    auto* slider = view<CSimpleSlider>("main.slider");
    ASSERT_NE(slider, nullptr);
    settle(40);
    // Value 0.5: the thumb's centre is 100 into the slider; grab it 3 right and 2 down of it.
    const int gx = 40 + 20 + 100 + 3, gy = 30 + 30 + 20 + 2;
    fake({{gx, gy}});
    settle();
    button(1, true);
    // The drag must have begun before the pointer moves on, or the moves could be handled as plain
    // hovering.
    ASSERT_TRUE(serve([&] { return slider->isDragging(); }));
    fake({{gx + 4, gy}, {gx + 8, gy}});
    settle();
    button(1, false);
    ASSERT_TRUE(serve([&] { return !slider->isDragging(); }));
    settle();
    CUIParam* param = view<CUIParam>("main.slider.ui-param");
    const double value = param->getNormValues(0, -1)[0];
    // The exact value is left open; the expected pointer position is worked out from whatever
    // value the drag gave.
    EXPECT_GT(value, 0.5);
    // Back over the same spot of the thumb, wherever the thumb went.
    const int centre = 20 + int(std::floor(7 + value * 186 + 0.5));
    const plat::Point p = queryPointer(hostDisplay);
    EXPECT_EQ(p.x, 40 + centre + 3);
    EXPECT_EQ(p.y, gy);
    // Each hiding of the cursor during the drag has to be matched by a showing.
    EXPECT_EQ(x11->cursorHideCount(), 0);
}

TEST_F(X11WindowsTest, ScrollerThumbDragThatHidTheCursorShowsItAgain)
{
    addEmbeddedResources();
    // A ratio of 0.05 on a 200-high bar: the thumb is enlarged to 40, so its drag hides the cursor.
    const std::string xml =
        std::string(kControlImageSets) +
        "<ui:view name=\"main\" is-root-view=\"true\" width=\"240\" height=\"220\" "
        "window-alignment=\"center\">" +
        rendererXml() +
        "<ui:view name=\"list\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"200\" height=\"200\" "
        "is-scrollable=\"true\" ratio-y=\"0.05\"><ui:view name=\"scroller-v\" placement=\"scroller-v\" "
        "scrolled-view=\"^\" width=\"22\" height=\"100%\"><ui:scroller-bar name=\"bar\" placement=\"full\" "
        "width=\"100%\" height=\"100%\" is-intercepting=\"true\" is-vertical=\"true\" "
        "image-set=\"ui.is.scroller\" "
        "image-set-range=\"VBar\" scroll-step-size=\"0.1\"/></ui:view></ui:view></ui:view>";
    ASSERT_EQ(load(xml, parentAttr()), "");
    ASSERT_NE(openX11(), nullptr);
    renderer()->nativeWindow()->show();
    auto* bar = view<CScrollerBar>("main.list.scroller-v.bar");
    ASSERT_NE(bar, nullptr);
    settle(40);
    // 40 of 200 pixels. The drag below needs the enlarged thumb, so the test stops here if it has
    // another length.
    ASSERT_EQ(bar->thumbLength, 0.2);
    const SViewAreaRect& r = bar->viewArea()->totalRect();
    // 11 is the middle of the 22 wide bar and 20 the middle of the 40 long thumb, which sits at
    // the top while the offset is 0.
    const int gx = 40 + int(r.x) + 11, gy = 30 + int(r.y) + 20;
    fake({{gx, gy}});
    settle();
    button(1, true);
    // Part 0 is the thumb here; after the release the value goes back to -1, for no part.
    ASSERT_TRUE(serve([&] { return bar->pressedPart == 0; }));
    fake({{gx, gy + 10}, {gx, gy + 30}});
    // Shows that the cursor was really hidden; otherwise the zero checked at the end would prove
    // nothing.
    ASSERT_TRUE(serve([&] { return x11->cursorHideCount() > 0; }));
    EXPECT_GT(bar->offset, 0.0);
    button(1, false);
    ASSERT_TRUE(serve([&] { return bar->pressedPart == -1; }));
    EXPECT_EQ(x11->cursorHideCount(), 0);
}

// ---- Text editing on X11 ----------------------------------------------------------------------

namespace
{

/// Every glyph 10 px wide, Latin-1 and a few Greek letters included, so typed and pasted text lays out.
CFont* editFont()
{
    // Built once on first use and kept for the whole process, so every text view shares the same
    // glyphs.
    static CFont* font = []
    {
        auto* f = new CFont();
        // Ascent 9 and descent 3 add up to the line height of 12.
        f->ascent = 9.0;
        f->descent = 3.0;
        f->riseHeight = 12.0;
        auto add = [f](int32_t c)
        {
            CImage* image = qrvNew<CImage>();
            CImageLayer* layer = image->layers.addNew();
            // The picture is 8 wide but the pen moves on by 10, and the layout goes by the
            // advance.
            layer->width = 8;
            layer->height = 10;
            layer->advance = 10.0;
            f->setImage(c, image);
        };
        // Adds 32..126 and 161..255, leaving out DEL, the C1 control codes and the no-break space.
        // The accented letters that the tests type are all in the upper range.
        for (int32_t c = 32; c < 256; ++c)
            if (c < 127 || c > 160) add(c);
        // 0x3A9 is the capital omega that the paste test needs.
        for (int32_t c : {0x3A9, 0x3B1, 0x3B2})
            add(c);
        return f;
    }();
    return font;
}

/// Tag "test:x11-textview": a text view in the test font that logs the key codes it is given
/// ("key <code>") before its own handling.
class CKeyLoggingTextView : public CTextView
{
public:
    CError* init() override
    {
        // The base runs first and its error is passed on; the fonts are then set over whatever it
        // chose.
        if (CError* error = CTextView::init()) return error;
        // All five faces are the same font, so a change of style cannot change a width.
        CFont* const faces[5] = {editFont(), editFont(), editFont(), editFont(), editFont()};
        if (textWrapper != nullptr) textWrapper->setFonts(faces);
        return nullptr;
    }
    CError* onKeyPress(CAttrMap& arguments) override
    {
        // A missing code is logged as 0. Logging comes before the base's handling, so keys that
        // change nothing, such as Tab in the control key test, still leave a line.
        CAttrValue* code = qrvAttrMapFind(arguments, "keycode");
        events().add("key " + std::to_string(code != nullptr ? qrvAttrGetInt(*code) : 0));
        return CTextView::onKeyPress(arguments);
    }
};

void registerX11TextCreators()
{
    texttest::registerTextCreators();
    // The static guard registers the table once, although SetUp calls this for each test. The
    // entry with the empty name ends the table.
    static const bool done = []
    {
        static const qrvCreatorEntry table[] = {
            {"test:x11-textview", qrvCreateView<CKeyLoggingTextView>, CTextView::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

std::string paragraphsOf(CTextView* v)
{
    // Paragraphs are joined with a bar, so one and two come out as one|two; a bar inside a text
    // could not be told from a break.
    std::string out;
    for (int32_t i = 0; i < v->textWrapper->paragraphCount(); ++i)
        out += (i > 0 ? "|" : "") + utf8(v->textWrapper->paragraphAt(i).text);
    return out;
}

/// A keycode without symbols mapped to a Latin-1 keysym for the test's life; the old row comes back.
class CSpareKey
{
public:
    CSpareKey(Display* d, KeySym lower, KeySym upper) : m_display(d)
    {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        // Returns one row of m_perCode symbols for each keycode from minCode on, so the row of a
        // code starts at (code - minCode) * m_perCode. With codes from 8 and 7 symbols each, code
        // 10 starts at 14.
        KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &m_perCode);
        if (map == nullptr) return;
        // Searches from the top and stops at the first free code, since m_code is then no longer
        // 0.
        for (int kc = maxCode; kc >= minCode && m_code == 0; --kc)
        {
            const KeySym* row = map + (kc - minCode) * m_perCode;
            if (std::all_of(row, row + m_perCode, [](KeySym s) { return s == NoSymbol; }))
            {
                m_code = KeyCode(kc);
                // The complete old row is kept for the destructor, because the map is freed below.
                m_old.assign(row, row + m_perCode);
            }
        }
        XFree(map);
        // X keycodes start at 8, so 0 can stand for none found; tests check code() for it before
        // typing.
        if (m_code == 0) return;
        // The first symbol is for the plain key and the second for the key with Shift.
        KeySym syms[2] = {lower, upper};
        // The mapping belongs to the server and is seen by all its clients, so it would outlive
        // this process if the destructor did not put it back.
        XChangeKeyboardMapping(d, m_code, 2, syms, 1);
        XSync(d, False);
    }
    ~CSpareKey()
    {
        if (m_code == 0) return;
        // Needs the display still open, which holds for an object local to a test body: it goes
        // before TearDown closes the connection.
        XChangeKeyboardMapping(m_display, m_code, m_perCode, m_old.data(), 1);
        XSync(m_display, False);
    }
    // A copy would put the old row back a second time, and too early.
    CSpareKey(const CSpareKey&) = delete;
    CSpareKey& operator=(const CSpareKey&) = delete;
    KeyCode code() const { return m_code; }

private:
    Display* m_display;
    KeyCode m_code = 0;
    int m_perCode = 0;
    std::vector<KeySym> m_old;
};

/// Waits for the next event of the display that matches, at most five seconds.
template <typename F> bool nextEvent(Display* d, XEvent& e, F match)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end)
    {
        while (XPending(d) > 0)
        {
            // Events that do not match are dropped, so this suits connections with nothing else to
            // listen for.
            XNextEvent(d, &e);
            if (match(e)) return true;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        // Sleeps until data arrives, but at most 10 ms, so the time limit is checked again soon.
        poll(&p, 1, 10);
    }
    return false;
}

/// Another X client's view of CLIPBOARD as UTF8_STRING ("" when nobody answers).
std::string readClipboardAsAnotherClient()
{
    // Call it from a second thread while the test turns the host's loop: when the clipboard's
    // owner is the view under test, a call from the test's own thread would block the answer it
    // waits for.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return "";
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom sel = XInternAtom(d, "CLIPBOARD", False), utf8String = XInternAtom(d, "UTF8_STRING", False),
               prop = XInternAtom(d, "READ", False);
    XConvertSelection(d, sel, utf8String, prop, w, CurrentTime);
    XFlush(d);
    std::string got;
    XEvent e;
    if (nextEvent(d, e, [](const XEvent& ev) { return ev.type == SelectionNotify; }) &&
        e.xselection.property != None)
    {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, prop, 0, 1 << 16, True, AnyPropertyType, &actual, &format, &count,
                               &after, &data) == Success &&
            data != nullptr)
        {
            got.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return got;
}

/// Another X client that owns CLIPBOARD with a UTF-8 text and serves it until stopped.
class CClipboardOwner
{
public:
    explicit CClipboardOwner(std::string text) : m_text(std::move(text))
    {
        // Started in the body and not in the initialiser list: the flags are declared after
        // m_thread and must be initialised before the thread touches them.
        m_thread = std::thread([this] { serve(); });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Waits until the thread has tried to take the selection, so owns() is meaningful right
        // after construction.
        while (!m_ready && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~CClipboardOwner()
    {
        // The flag must be set before the join; the thread looks at it between polls of at most 10
        // ms.
        m_stop = true;
        m_thread.join();
    }
    CClipboardOwner(const CClipboardOwner&) = delete;
    CClipboardOwner& operator=(const CClipboardOwner&) = delete;
    bool owns() const { return m_owns; }

private:
    void serve()
    {
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr)
        {
            // Set on failure too, so the constructor does not wait out its five seconds; m_owns
            // stays false.
            m_ready = true;
            return;
        }
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const Atom sel = XInternAtom(d, "CLIPBOARD", False),
                   utf8String = XInternAtom(d, "UTF8_STRING", False),
                   targets = XInternAtom(d, "TARGETS", False);
        XSetSelectionOwner(d, sel, w, CurrentTime);
        // Setting the owner returns no result, so the server is asked who owns it now.
        m_owns = XGetSelectionOwner(d, sel) == w;
        // Comes after m_owns, because the constructor returns as soon as it sees this flag and
        // owns() may be called next.
        m_ready = true;
        while (!m_stop)
        {
            while (XPending(d) > 0)
            {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                // None in the reply means refused, and stays that way for any target other than
                // the two below.
                reply.property = None;
                // A requestor that names no property gets the answer in one named after the
                // target, the convention for old clients.
                const Atom property = r.property != None ? r.property : r.target;
                if (r.target == targets)
                {
                    // Tells the requestor which formats it may ask for. Format 32 takes an array
                    // of longs in Xlib, which is what Atom is, so the count is 2 and not a number
                    // of bytes.
                    const Atom list[] = {targets, utf8String};
                    XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(list), 2);
                    reply.property = property;
                }
                else if (r.target == utf8String)
                {
                    // Format 8 counts in bytes, so the length is that of the UTF-8 text and not
                    // its number of characters.
                    XChangeProperty(d, r.requestor, property, utf8String, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(m_text.data()),
                                    int(m_text.size()));
                    reply.property = property;
                }
                // Sent only after the property is written, since the requestor reads it as soon as
                // it gets this event.
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 10);
        }
        XCloseDisplay(d);
    }

    // Read by the thread without a lock; it is not changed once the thread runs.
    std::string m_text;
    std::thread m_thread;
    std::atomic<bool> m_ready{false}, m_stop{false}, m_owns{false};
};

/// A window with one logging text view at 10,10 on the host's parent window.
class X11TextEditTest : public X11WindowsTest
{
protected:
    void SetUp() override
    {
        // The tag test:x11-textview has to be known before openText() loads a description that
        // uses it.
        registerX11TextCreators();
        X11WindowsTest::SetUp();
    }

    /// Opens the window with the view's attributes, clicks into its first line and waits for the focus.
    CTextView* openText(const std::string& attrs, const std::string& outside = "")
    {
        // attrs goes into the text view's own tag, while outside is placed beside the root view,
        // for objects that the view refers to.
        const std::string xml =
            "<ui:global-settings name=\"global-settings\" show-virtual-keyboard=\"false\"/>" + outside +
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"240\" height=\"100\" "
            "window-alignment=\"center\">" +
            rendererXml("", "<ui:interval-timer name=\"cursor-timer\" interval=\"0.3\"/>") +
            "<test:paint-view name=\"back\" placement=\"overlay\" width=\"240\" height=\"100\" tone=\"30\"/>"
            "<test:x11-textview name=\"text\" placement=\"overlay\" outer-border=\"L10 T10\" width=\"200\" "
            "height=\"60\" is-focusable=\"true\" " +
            attrs + "/></ui:view>";
        EXPECT_EQ(load(xml, parentAttr()), "");
        if (openX11() == nullptr) return nullptr;
        plat::installClipboard(&x11->clipboard());
        renderer()->nativeWindow()->show();
        if (!serve([&] { return view("main.back")->draws.load() > 0; })) return nullptr;
        settle();
        auto* t = view<CTextView>("main.text");
        if (t == nullptr) return nullptr;
        // Parent 40,30 plus the view's 10,10 plus 5 gives 55,45, inside the first line of 12 px
        // height.
        fake({{40 + 10 + 5, 30 + 10 + 5}});
        settle(5);
        button(1, true);
        button(1, false);
        // Both are needed: the view must be editing, and its window must hold the input focus for
        // the server to send it keys.
        EXPECT_TRUE(serve([&] { return t->isEditing && renderer()->nativeWindow()->hasKeyFocus(); }));
        // The click's lines are removed, so a test can compare the complete log with the keys it
        // sends.
        events().take();
        return t;
    }

    /// Presses and releases a key by keysym (or keycode when given) with the modifiers held.
    void tap(KeySym sym, std::initializer_list<KeySym> modifiers = {}, KeyCode code = 0)
    {
        // A keycode carries no case, so a capital needs Shift held: h with Shift_L goes down as
        // Shift, h and comes up as h, Shift. The modifiers are released in reverse so none stays
        // pressed for the next key.
        for (KeySym m : modifiers)
            XTestFakeKeyEvent(hostDisplay, XKeysymToKeycode(hostDisplay, m), True, 0);
        const KeyCode k = code != 0 ? code : XKeysymToKeycode(hostDisplay, sym);
        XTestFakeKeyEvent(hostDisplay, k, True, 0);
        XTestFakeKeyEvent(hostDisplay, k, False, 0);
        for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
            XTestFakeKeyEvent(hostDisplay, XKeysymToKeycode(hostDisplay, *m), False, 0);
        XSync(hostDisplay, False);
    }
};

} // namespace

TEST_F(X11TextEditTest, TypedAsciiAndALatin1LetterLandInTheFocusedView)
{
    CTextView* t = openText("title=\"\"");
    ASSERT_NE(t, nullptr);
    // The layout in use may have no key for this letter, so one is lent to it until the test ends.
    CSpareKey spare(hostDisplay, XK_eacute, XK_Eacute);
    ASSERT_NE(spare.code(), 0) << "no keycode without symbols";
    tap(XK_h, {XK_Shift_L});
    for (KeySym s : {XK_i, XK_space, XK_4, XK_2})
        tap(s);
    tap(0, {}, spare.code());
    tap(0, {XK_Shift_L}, spare.code());
    const std::string expected = "Hi 42\xC3\xA9\xC3\x89";
    EXPECT_TRUE(serve([&] { return paragraphsOf(t) == expected; })) << paragraphsOf(t);
    // Seven characters in nine bytes: the caret counts characters, not UTF-8 bytes.
    EXPECT_EQ(t->textWrapper->caret.charIndex, 7u);
}

TEST_F(X11TextEditTest, ControlKeysReachTheEngineAsTheirCodes)
{
    CTextView* t = openText("title=\"abcd\"");
    ASSERT_NE(t, nullptr);
    struct Case
    {
        KeySym sym;
        KeySym held; // a modifier, 0 for none
        int32_t code;
        const char* text; // paragraphs after the key, "|" between them
        uint32_t caret;   // the caret's index in its paragraph
    };
    // The rows are one running session, so each starts from the state the row before left and none
    // can be moved alone. Backspace at 3 in abcd removes the c and leaves abd with the caret at 2;
    // Return at 1 in bd gives b|d with the caret at 0 of the second paragraph.
    const Case cases[] = {
        {XK_End, 0, kKeyEnd, "abcd", 4},
        {XK_Left, 0, kKeyLeft, "abcd", 3},
        {XK_BackSpace, 0, kKeyBackspace, "abd", 2},
        {XK_Home, 0, kKeyHome, "abd", 0},
        {XK_Delete, 0, kKeyDelete, "bd", 0},
        {XK_Right, 0, kKeyRight, "bd", 1},
        {XK_Return, 0, kKeyReturn, "b|d", 0},
        {XK_Up, 0, kKeyUp, "b|d", 0},
        {XK_Down, 0, kKeyDown, "b|d", 0},
        {XK_Tab, 0, kKeyTab, "b|d", 0}, // no tab group: nothing moves
        {XK_a, XK_Control_L, kKeySelectAll, "b|d", 1},
        {XK_c, XK_Control_L, kKeyCopy, "b|d", 1},
        {XK_x, XK_Control_L, kKeyCut, "", 0},
        {XK_v, XK_Control_L, kKeyPaste, "b|d", 1},
        {XK_z, XK_Control_L, kKeyUndo, "", 0},
        {XK_Escape, 0, kKeyEscape, "abcd", 0}, // cancelled: the text as it was at focus
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        if (c.held != 0)
            tap(c.sym, {c.held});
        else
            tap(c.sym);
        const std::string line = "key " + std::to_string(c.code);
        ASSERT_TRUE(serve([&] { return events().count(line) > 0; }));
        // Two more turns let a surplus line arrive before the log is compared.
        settle(2);
        // Exactly one line per key: the press of Control itself must not reach the view as a key.
        EXPECT_EQ(events().take(), std::vector<std::string>{line});
        EXPECT_EQ(paragraphsOf(t), c.text);
        // Escape ends the editing, so the caret in its row is not compared.
        if (t->isEditing)
        {
            EXPECT_EQ(t->textWrapper->caret.charIndex, c.caret);
        }
    }
    EXPECT_FALSE(t->isEditing);
}

TEST_F(X11TextEditTest, CopyAcrossParagraphsGivesAnotherClientCrLf)
{
    CTextView* t = openText("title=\"one\"");
    ASSERT_NE(t, nullptr);
    CSpareKey spare(hostDisplay, XK_odiaeresis, XK_Odiaeresis);
    ASSERT_NE(spare.code(), 0) << "no keycode without symbols";
    // End comes first because the click put the caret near the start of the line, and the break
    // belongs after one.
    for (KeySym s : {XK_End, XK_Return, XK_t, XK_w})
        tap(s);
    tap(0, {}, spare.code());
    ASSERT_TRUE(serve([&] { return paragraphsOf(t) == "one|tw\xC3\xB6"; })) << paragraphsOf(t);
    tap(XK_a, {XK_Control_L});
    tap(XK_c, {XK_Control_L});
    // The copy must have been handled before the other client asks, or it would find the clipboard
    // without the text.
    ASSERT_TRUE(logged("key " + std::to_string(kKeyCopy)));
    std::atomic<bool> done{false};
    std::string got;
    std::thread reader(
        [&]
        {
            got = readClipboardAsAnotherClient();
            done = true;
        });
    serve([&] { return done.load(); });
    reader.join();
    EXPECT_EQ(got, "one\r\ntw\xC3\xB6");
}

TEST_F(X11TextEditTest, PasteOfAnotherClientsTextSplitsIntoParagraphs)
{
    CTextView* t = openText("title=\"\"");
    ASSERT_NE(t, nullptr);
    // Split after \x9F because the e that follows is a hex digit. The text has both a lone LF and
    // a CR LF, and each must make a single break.
    CClipboardOwner owner("Gr\xC3\xBC\xC3\x9F"
                          "e\n\xCE\xA9mega\r\nend");
    // Without ownership the paste would take its text from somewhere else and the result would say
    // nothing.
    ASSERT_TRUE(owner.owns());
    // The owner answers from its own thread, so it can serve the request while this thread is busy
    // in the host's loop.
    tap(XK_v, {XK_Control_L});
    const std::string expected = "Gr\xC3\xBC\xC3\x9F"
                                 "e|\xCE\xA9mega|end";
    EXPECT_TRUE(serve([&] { return paragraphsOf(t) == expected; })) << paragraphsOf(t);
    EXPECT_EQ(t->textWrapper->paragraphCount(), 3);
}
