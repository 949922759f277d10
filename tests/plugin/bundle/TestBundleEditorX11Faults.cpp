// The bundle's editor where hosts make trouble: a bad or vanished parent window, removed while the
// pointer is held, two editors of two instances closed in either order. The host here installs an X
// error handler of its own, as DAWs do; nothing of the plug-in's connection may reach it. Runs under
// a 24-bit Xvfb (CTest entry qrv_plugin_x11_faults).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "PluginHarness.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

using namespace Steinberg;
using namespace qrvtest;

namespace
{

// Global because an Xlib error handler receives no user data. SetUp zeroes it and TearDown expects
// it still to be zero.
int g_hostErrors = 0;

// Xlib's default handler ends the process on a protocol error; this one counts and lets the test
// go on. Xlib ignores the returned value.
int countHostError(Display*, XErrorEvent*)
{
    ++g_hostErrors;
    return 0;
}

// An empty result means either no children or a failed query. Querying a destroyed window also
// raises an X error, which would be counted against the test, so pass only live windows.
std::vector<Window> childrenOf(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &parent, &list, &count) != 0 && list != nullptr)
        out.assign(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
}

/// Top-level windows that bypass the window manager: popups and helpers.
std::set<Window> overrideRedirectWindows(Display* display)
{
    std::set<Window> out;
    for (Window w : childrenOf(display, DefaultRootWindow(display)))
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, w, &a) != 0 && a.override_redirect) out.insert(w);
    }
    return out;
}

// The X11 embedding type carries the window id itself in the pointer argument, not the address of
// a variable holding it.
void* asParent(Window w)
{
    return reinterpret_cast<void*>(uintptr_t(w));
}

// Plays the host: it owns an X connection, the parent windows, the plug-in instances and the
// counting error handler. Tests attach editors to its parents and turn its loop. Each must call
// removed and release on its views before TearDown takes the instances away.
class BundleEditorX11Faults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
        {
            // With this variable set, a missing display is a failure, so a run that is meant to
            // have one cannot pass by skipping.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_plugin_x11_faults runs this under Xvfb)";
        }
        g_hostErrors = 0;
        // The handler is process-wide, not per connection. Installing it before the module loads
        // means errors raised during loading count too.
        m_previousHandler = XSetErrorHandler(countHostError);
        ASSERT_TRUE(m_harness.open()) << m_harness.error();
        // What the instance keeps on the host's loop without any editor.
        m_baseRegistrations = m_harness.context().timerCount() + m_harness.context().eventHandlerCount();
    }
    // GoogleTest calls this after a skipped SetUp as well, hence the null check on the display
    // before any Xlib call. Extra instances are released before the harness closes, since that
    // unloads the module their code is in.
    void TearDown() override
    {
        for (auto& [component, controller] : m_extra)
        {
            controller->release();
            component->terminate();
            component->release();
        }
        m_extra.clear();
        m_harness.close();
        if (m_display == nullptr) return;
        for (Window w : m_parents)
            XDestroyWindow(m_display, w);
        // X errors arrive asynchronously. Waiting for the server here brings in those of the last
        // requests before the count is read and the old handler returns.
        XSync(m_display, False);
        EXPECT_EQ(g_hostErrors, 0);
        XSetErrorHandler(m_previousHandler);
        XCloseDisplay(m_display);
    }

    Window makeParent(int y, int width, int height)
    {
        const Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, y, unsigned(width),
                                             unsigned(height), 0, 0, 0);
        XMapWindow(m_display, w);
        // The plug-in uses this id over another connection, so the server must know the window
        // before the id is handed out.
        XSync(m_display, False);
        m_parents.push_back(w);
        return w;
    }

    void destroyParent(Window w)
    {
        XDestroyWindow(m_display, w);
        XSync(m_display, False);
        // Forgetting the window keeps TearDown from destroying it a second time, which would raise
        // a BadWindow error and fail the count.
        std::erase(m_parents, w);
    }

    /// A second instance of the same module, in the same process, on the same host context.
    Vst::IEditController* makeInstance()
    {
        // The caller gets a borrowed pointer: m_extra holds both references until TearDown.
        Vst::IComponent* component = m_harness.module().create<Vst::IComponent>();
        if (component == nullptr || component->initialize(m_harness.context().unknown()) != kResultOk)
            return nullptr;
        Vst::IEditController* controller = nullptr;
        component->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller));
        if (controller == nullptr) return nullptr;
        m_extra.emplace_back(component, controller);
        // The baseline is taken again to include the new instance. Call this with no editor
        // attached, or that editor's registrations would become part of the baseline and be missed
        // later.
        m_baseRegistrations = m_harness.context().timerCount() + m_harness.context().eventHandlerCount();
        return controller;
    }

    // Each turn is followed by a 5 ms pause, so 20 turns give timers and the X server at least 100
    // ms to act.
    void turns(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            m_harness.context().runOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XSync(m_display, False);
    }

    /// Timers and descriptor handlers on the host's loop beyond the instance's own.
    size_t registrations()
    {
        // The subtraction is unsigned: falling below the baseline gives a huge number, so a
        // comparison with 0 fails in that case too.
        return m_harness.context().timerCount() + m_harness.context().eventHandlerCount() -
               m_baseRegistrations;
    }

    /// The share of the lower right quarter of a window that is painted (not the windows' black
    /// background), read from the screen.
    double paintedLowerRight(Window w)
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(m_display, w, &a) == 0) return 0;
        // For an 800 by 400 window this reads 400 by 200 pixels from (400, 200). X refuses the
        // read with an error unless the window is viewable and the area lies on the screen, and an
        // overlapping window spoils the content, so tests place their parents accordingly.
        XImage* image = XGetImage(m_display, w, a.width / 2, a.height / 2, unsigned(a.width / 2),
                                  unsigned(a.height / 2), AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        const unsigned long black = BlackPixel(m_display, DefaultScreen(m_display));
        size_t painted = 0, all = 0;
        // Every second pixel in both directions is sampled, 20000 of them for a 400 by 200 image.
        // A failed read returns 0, which misses the tests' 0.9 threshold.
        for (int y = 0; y < image->height; y += 2)
            for (int x = 0; x < image->width; x += 2, ++all)
                if (XGetPixel(image, x, y) != black) ++painted;
        XDestroyImage(image);
        return all > 0 ? double(painted) / double(all) : 0;
    }

    CPluginHarness m_harness;
    Display* m_display = nullptr;
    XErrorHandler m_previousHandler = nullptr;
    std::vector<Window> m_parents;
    size_t m_baseRegistrations = 0;
    std::vector<std::pair<Vst::IComponent*, Vst::IEditController*>> m_extra;
};

// One view goes through two refusals and then a good parent, so state left by a refused attach
// would show in the later steps.
TEST_F(BundleEditorX11Faults, BadParentIsRefusedAndLeavesNothingBehind)
{
    IPlugView* view = m_harness.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    const Window gone = makeParent(0, 400, 300);
    destroyParent(gone);
    // An id that no client owns, and the id of a window the host has destroyed.
    for (const Window bad : {Window(0x7ffff00), gone})
    {
        EXPECT_EQ(view->attached(asParent(bad), "X11EmbedWindowID"), kResultFalse) << bad;
        // Turning the loop before counting gives anything the refused attach had deferred a chance
        // to show up.
        turns(3);
        EXPECT_EQ(registrations(), 0u) << bad;
        EXPECT_EQ(view->removed(), kResultOk) << bad;
    }
    // The view is whole: a good parent takes it.
    const Window parent = makeParent(0, 1200, 500);
    ASSERT_EQ(view->attached(asParent(parent), "X11EmbedWindowID"), kResultOk);
    turns(5);
    EXPECT_EQ(childrenOf(m_display, parent).size(), 1u);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(registrations(), 0u);
    view->release();
}

TEST_F(BundleEditorX11Faults, ParentDestroyedBeforeRemovedStillCleansUp)
{
    IPlugView* view = m_harness.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    const Window parent = makeParent(0, 1200, 500);
    ASSERT_EQ(view->attached(asParent(parent), "X11EmbedWindowID"), kResultOk);
    turns(10);
    // Destroying a window destroys its children on the server too, so the editor's own window
    // vanishes without the view having been told by removed.
    destroyParent(parent);
    // Requests on the vanished child: a rescale resizes and repaints it.
    IPlugViewContentScaleSupport* scaling = nullptr;
    view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling));
    ASSERT_NE(scaling, nullptr);
    scaling->setContentScaleFactor(2.0f);
    scaling->release();
    // The loop runs on with the window gone. Errors from late requests must stay with the plug-in;
    // TearDown's count checks that.
    turns(20);
    EXPECT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(registrations(), 0u);
    view->release();
}

TEST_F(BundleEditorX11Faults, RemovedWhileThePointerIsHeldReleasesItsGrab)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) GTEST_SKIP() << "no XTest";
    // Taken before the view exists, so any popup or helper window the editor leaves behind shows
    // as a difference at the end. The parent is not override-redirect and does not enter the set.
    const std::set<Window> before = overrideRedirectWindows(m_display);
    IPlugView* view = m_harness.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    const Window parent = makeParent(0, 1200, 500);
    ASSERT_EQ(view->attached(asParent(parent), "X11EmbedWindowID"), kResultOk);
    turns(10);
    // The parent covers (0, 0) to (1200, 500), so (300, 200) lands inside it. The pointer moves
    // first so that the press goes to the window there; -1 means the screen the pointer is on.
    XTestFakeMotionEvent(m_display, -1, 300, 200, CurrentTime);
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XSync(m_display, False);
    turns(5);
    // The press gave the editor's window the pointer.
    EXPECT_EQ(XGrabPointer(m_display, parent, False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              AlreadyGrabbed);
    EXPECT_EQ(view->removed(), kResultOk);
    XSync(m_display, False);
    // The button is still down here, so success means removal ended the grab, not a release of the
    // button. The host now holds the pointer itself and must let it go.
    EXPECT_EQ(XGrabPointer(m_display, parent, False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None,
                           None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(m_display, CurrentTime);
    // The simulated button state lives in the server and would outlast this test if it were not
    // released.
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
    EXPECT_EQ(overrideRedirectWindows(m_display), before);
    EXPECT_TRUE(childrenOf(m_display, parent).empty());
    EXPECT_EQ(registrations(), 0u);
    view->release();
}

// The first pass closes view 0 and keeps view 1, the second the reverse. Both passes use the same
// two instances with fresh views and parents.
TEST_F(BundleEditorX11Faults, TwoInstancesCloseInEitherOrderAndTheOtherKeepsWorking)
{
    Vst::IEditController* second = makeInstance();
    ASSERT_NE(second, nullptr);
    for (const bool firstGoesFirst : {true, false})
    {
        IPlugView* views[2] = {m_harness.controller()->createView("editor"), second->createView("editor")};
        ASSERT_NE(views[0], nullptr);
        ASSERT_NE(views[1], nullptr);
        // Rows 0 to 699 and 720 to 1419 do not overlap, so both editors can be read from the
        // screen. Parents of the first pass remain until TearDown; the new ones are created above
        // them.
        const Window parents[2] = {makeParent(0, 2200, 700), makeParent(720, 2200, 700)};
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(views[i]->attached(asParent(parents[i]), "X11EmbedWindowID"), kResultOk);
        turns(20);
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_EQ(childrenOf(m_display, parents[i]).size(), 1u);
            EXPECT_GT(paintedLowerRight(childrenOf(m_display, parents[i])[0]), 0.9) << i;
        }

        const int gone = firstGoesFirst ? 0 : 1;
        const int kept = 1 - gone;
        EXPECT_EQ(views[gone]->removed(), kResultOk);
        turns(3);
        EXPECT_TRUE(childrenOf(m_display, parents[gone]).empty());
        // What remains registered belongs to the kept editor; zero would mean that closing one
        // view had cut the other off the loop.
        EXPECT_GT(registrations(), 0u);

        // The other one resizes and draws its new area through the shared connection and run loop.
        const Window child = childrenOf(m_display, parents[kept])[0];
        XWindowAttributes small{};
        XGetWindowAttributes(m_display, child, &small);
        IPlugViewContentScaleSupport* scaling = nullptr;
        views[kept]->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling));
        ASSERT_NE(scaling, nullptr);
        ASSERT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
        scaling->release();
        turns(40);
        XWindowAttributes large{};
        XGetWindowAttributes(m_display, child, &large);
        EXPECT_EQ(large.width, 2 * small.width);
        // If the window grows from 500 by 200 to 1000 by 400, the quarter read starts at (500,
        // 200), the old lower right corner. Pixels painted before the resize therefore cannot
        // satisfy this check.
        EXPECT_GT(paintedLowerRight(child), 0.9);

        EXPECT_EQ(views[kept]->removed(), kResultOk);
        // The baseline covers both instances, so zero means neither editor left a timer or handler
        // behind.
        EXPECT_EQ(registrations(), 0u);
        for (IPlugView* v : views)
            v->release();
    }
}

} // namespace

namespace
{

// Painting is checked before and after another window hides the editor, which tests the answer to
// expose events rather than the first drawing.
TEST_F(BundleEditorX11Faults, UncoveredEditorPaintsAgain)
{
    IPlugView* view = m_harness.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    const Window parent = makeParent(0, 1200, 500);
    ASSERT_EQ(view->attached(asParent(parent), "X11EmbedWindowID"), kResultOk);
    turns(20);
    const Window child = childrenOf(m_display, parent)[0];
    EXPECT_GT(paintedLowerRight(child), 0.9);
    // Another program's window over it, then gone: the server asks for the uncovered part again.
    const Window cover = makeParent(0, 1200, 500);
    turns(5);
    destroyParent(cover);
    // Exposure reaches the plug-in through the host's loop, so the repaint needs these turns
    // before the screen is read.
    turns(20);
    EXPECT_GT(paintedLowerRight(child), 0.9);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

} // namespace
