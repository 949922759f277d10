// Windows on a virtual X display, driven through the host's run loop as a plug-in's editor is: a
// hosted child paints what the headless back end paints, XTest input reaches the views, a dragged
// popup moves, "copy-to-clipboard" serves CLIPBOARD, and the focus holder focuses a popup.
// Skipped without a display; the CTest entry qrv_ui_x11_windows runs them under Xvfb.
// The framework and gtest first: Xlib's macros (None, Bool) would rename their names.
#include "WindowRendererTestSupport.h"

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
    std::vector<uint32_t> out;
    XImage* image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    auto channel = [](unsigned long pixel, unsigned long mask)
    { return uint32_t((pixel & mask) >> __builtin_ctzl(mask)) & 0xFF; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            out.push_back(channel(p, visual->red_mask) << 16 | channel(p, visual->green_mask) << 8 |
                          channel(p, visual->blue_mask));
        }
    XDestroyImage(image);
    return out;
}

std::vector<uint32_t> grabHeadless(plat::HeadlessWindow& window)
{
    std::vector<uint32_t> out;
    auto& fb = window.framebuffer();
    const std::vector<uint8_t>& bytes = fb.framebuffer();
    for (size_t i = 0; i + 3 < bytes.size(); i += 4)
        out.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    return out;
}

/// The window's top-left corner on the root window.
plat::Point rootPosition(Display* d, Window w)
{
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
        WindowTest::SetUp();
        // The headless system of the base stays for the reference pictures; X11 takes its place.
        hostDisplay = XOpenDisplay(nullptr);
        if (hostDisplay == nullptr)
        {
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_ui_x11_windows runs these under Xvfb)";
        }
        int ev = 0, err = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(hostDisplay, &ev, &err, &major, &minor));
        hostLoop = std::make_unique<plat::HostRunLoop>(&hostContext);
        ASSERT_TRUE(hostLoop->isValid());
        plat::attachRunLoop(hostLoop.get());
        std::string error;
        x11 = plat::X11WindowSystem::open(*hostLoop, nullptr, error);
        ASSERT_TRUE(x11) << error;
        plat::installWindowSystem(x11.get());
        parent = XCreateSimpleWindow(hostDisplay, DefaultRootWindow(hostDisplay), 40, 30, 300, 200, 0, 0, 0);
        XMapWindow(hostDisplay, parent);
        XSync(hostDisplay, False);
    }
    void TearDown() override
    {
        if (root != nullptr) root->destroy();
        root = nullptr;
        plat::installClipboard(nullptr);
        plat::installWindowSystem(nullptr);
        x11.reset();
        if (hostLoop != nullptr) plat::detachRunLoop(hostLoop.get());
        hostLoop.reset();
        if (hostDisplay != nullptr)
        {
            XDestroyWindow(hostDisplay, parent);
            XCloseDisplay(hostDisplay);
        }
        // The base's own loop was attached first and is put back for its tear-down.
        plat::attachRunLoop(loop.get());
        plat::installWindowSystem(system.get());
        WindowTest::TearDown();
    }

    /// Lays the window out and creates its X11 window (the base's open() expects a headless one).
    plat::PlatWindow* openX11(const char* rootName = "main")
    {
        CView* rootView = view<CView>(rootName);
        if (rootView == nullptr) return nullptr;
        EXPECT_EQ(firstLine(rootView->updateViewArea()), "");
        EXPECT_EQ(run(renderer(rootName), "content-ready"), "");
        return renderer(rootName)->nativeWindow();
    }

    /// Turns the host's loop until done, at most about five seconds.
    template <typename F> bool serve(F done, int turns = 1000)
    {
        for (int i = 0; i < turns && !done(); ++i)
        {
            hostContext.runOnce();
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    void settle(int turns = 20)
    {
        serve([] { return false; }, turns);
    }
    void fake(std::initializer_list<std::pair<int, int>> moves)
    {
        for (const auto& [x, y] : moves)
            XTestFakeMotionEvent(hostDisplay, DefaultScreen(hostDisplay), x, y, 0);
        XSync(hostDisplay, False);
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(hostDisplay, b, down ? True : False, 0);
        XSync(hostDisplay, False);
    }
    bool logged(const std::string& line)
    {
        return serve([&] { return events().count(line) > 0; });
    }
    std::string parentAttr() const { return "ParentWindow=\"" + std::to_string(parent) + "\""; }

    qrv::host::CHostContext hostContext;
    std::unique_ptr<plat::HostRunLoop> hostLoop;
    std::unique_ptr<plat::X11WindowSystem> x11;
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
    ASSERT_TRUE(serve([&] { return view("main.b") != nullptr && view("main.b")->draws.load() > 0; }));
    settle();
    XSync(static_cast<Display*>(x11->display()), False);
    const Window child = Window(window->nativeId());
    Window rootWindow = 0, parentOfChild = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(hostDisplay, child, &rootWindow, &parentOfChild, &children, &n);
    if (children != nullptr) XFree(children);
    EXPECT_EQ(parentOfChild, parent) << "the editor lives inside the host's window";
    const std::vector<uint32_t> onScreen = grabX11(hostDisplay, child, 120, 80);
    ASSERT_EQ(onScreen.size(), 120u * 80u);
    root->destroy();
    root = nullptr;

    // The same description on the headless back end.
    plat::installWindowSystem(system.get());
    plat::attachRunLoop(loop.get());
    root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    ASSERT_EQ(load(mainWindowXml(), "ParentWindow=\"4242\""), "");
    plat::HeadlessWindow* headless = open();
    ASSERT_NE(headless, nullptr);
    headless->show();
    loop->runUntilIdle();
    system->pumpPaint();
    const std::vector<uint32_t> reference = grabHeadless(*headless);
    ASSERT_EQ(reference.size(), onScreen.size());
    EXPECT_EQ(reference[15 * 120 + 15], 0x5A5A5Au) << "view a's tone";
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
    const KeyCode k = XKeysymToKeycode(hostDisplay, XK_q);
    XTestFakeKeyEvent(hostDisplay, k, True, 0);
    XTestFakeKeyEvent(hostDisplay, k, False, 0);
    XSync(hostDisplay, False);
    EXPECT_TRUE(logged("key-press ui.main.a keycode=113"));
    fake({{40 + 80, 30 + 40}});
    EXPECT_TRUE(logged("mouse-move ui.main.b"));
    button(3, true);
    button(3, false);
    EXPECT_TRUE(logged("mouse-press-r ui.main.b"));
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
    window->setFrame(plat::Rect{300, 200, 100, 50});
    window->show();
    settle();
    const Window id = Window(window->nativeId());
    ASSERT_TRUE(serve([&] { return rootPosition(hostDisplay, id).x == 300; }));
    fake({{337, 211}});
    settle(5);
    button(1, true);
    settle(5);
    fake({{347, 208}, {367, 201}}); // 30 right and 10 up in two steps
    ASSERT_TRUE(serve([&] { return rootPosition(hostDisplay, id).x == 330; }));
    button(1, false);
    settle();
    EXPECT_EQ(rootPosition(hostDisplay, id).x, 330);
    EXPECT_EQ(rootPosition(hostDisplay, id).y, 190);
    EXPECT_EQ(window->frame().x, 330);
    EXPECT_EQ(window->frame().y, 190);
    // Released: moving on leaves it where it is.
    fake({{400, 260}});
    settle();
    EXPECT_EQ(rootPosition(hostDisplay, id).x, 330);
}

TEST_F(X11WindowsTest, AnotherClientReadsCopyToClipboardTextAsUtf8String)
{
    const std::string message = "Gain \xC3\xBC"
                                "ber 0 dB \xE2\x80\x94 \xE6\xBC\xA2";
    ASSERT_EQ(load("<ui:win-error-message name=\"error\" is-root-view=\"true\" width=\"160\" height=\"60\" "
                   "window-alignment=\"center\" title-message=\"" +
                   message + "\">" + rendererXml("") + "</ui:win-error-message>"),
              "");
    plat::installClipboard(&x11->clipboard());
    ASSERT_EQ(run(view<CView>("error"), "copy-to-clipboard"), "");

    std::atomic<bool> done{false};
    std::string got, type;
    std::thread reader(
        [&]
        {
            Display* d = XOpenDisplay(nullptr);
            Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            const Atom sel = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
                       prop = XInternAtom(d, "READ", False);
            XConvertSelection(d, sel, utf8, prop, w, CurrentTime);
            XEvent e;
            e.xselection.property = None;
            // Bounded: an unanswered request fails the test instead of hanging it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() < end)
            {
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
            if (answered && e.xselection.property != None &&
                XGetWindowProperty(d, w, prop, 0, 1 << 16, True, AnyPropertyType, &actual, &format, &count,
                                   &after, &data) == Success &&
                data != nullptr)
            {
                got.assign(reinterpret_cast<char*>(data), count);
                char* name = XGetAtomName(d, actual);
                type = name != nullptr ? name : "";
                if (name != nullptr) XFree(name);
                XFree(data);
            }
            XCloseDisplay(d);
            done = true;
        });
    serve([&] { return done.load(); });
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
    qrvFocusSet(qrvKeyFocusHolder, renderer("pop"));
    EXPECT_EQ(qrvFocusOwner(qrvKeyFocusHolder), renderer("pop"));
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
    qrvFocusClear(qrvKeyFocusHolder, renderer("pop"));
}

// ---- Scroller bars and sliders on X11 ---------------------------------------------------------

namespace
{

const char* const kControlImageSets =
    "<core:object name=\"is\"><imageset name=\"scroller\" file=\"../../../Gfx/Imagesets/scroller.is\"/>"
    "<imageset name=\"csurface\" file=\"../../../Gfx/Imagesets/csurface.is\"/></core:object>"
    "<ui:global-settings name=\"global-settings\" drag-precision=\"0\"/>";

void addEmbeddedResources()
{
    static const bool done = qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
    (void)done;
}

plat::Point queryPointer(Display* d)
{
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
    ASSERT_TRUE(serve([&] { return slider->isDragging(); }));
    fake({{gx + 4, gy}, {gx + 8, gy}});
    settle();
    button(1, false);
    ASSERT_TRUE(serve([&] { return !slider->isDragging(); }));
    settle();
    CUIParam* param = view<CUIParam>("main.slider.ui-param");
    const double value = param->getNormValues(0, -1)[0];
    EXPECT_GT(value, 0.5);
    // Back over the same spot of the thumb, wherever the thumb went.
    const int centre = 20 + int(std::floor(7 + value * 186 + 0.5));
    const plat::Point p = queryPointer(hostDisplay);
    EXPECT_EQ(p.x, 40 + centre + 3);
    EXPECT_EQ(p.y, gy);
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
    ASSERT_EQ(bar->thumbLength, 0.2);
    const SViewAreaRect& r = bar->viewArea()->totalRect();
    const int gx = 40 + int(r.x) + 11, gy = 30 + int(r.y) + 20;
    fake({{gx, gy}});
    settle();
    button(1, true);
    ASSERT_TRUE(serve([&] { return bar->pressedPart == 0; }));
    fake({{gx, gy + 10}, {gx, gy + 30}});
    ASSERT_TRUE(serve([&] { return x11->cursorHideCount() > 0; }));
    EXPECT_GT(bar->offset, 0.0);
    button(1, false);
    ASSERT_TRUE(serve([&] { return bar->pressedPart == -1; }));
    EXPECT_EQ(x11->cursorHideCount(), 0);
}
