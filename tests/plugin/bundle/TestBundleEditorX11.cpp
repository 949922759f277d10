// The bundle's editor as a Linux host shows it: a child of the host's X11 window, served by the
// host's run loop, gone again when the host removes the view. Runs under Xvfb (ctest -L x11); without
// a display the view must stay detached.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "PluginHarness.h"
#include "pluginterfaces/gui/iplugview.h"

using namespace Steinberg;
using namespace qrvtest;

namespace
{

/// The children of a window on the host's connection.
std::vector<Window> childrenOf(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &parent, &list, &count) != 0) out.assign(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
}

void turns(CPluginHarness& h, int count)
{
    for (int i = 0; i < count; ++i)
    {
        h.context().runOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(BundleEditorX11, ShowsInsideTheHostWindowAndLeavesWithRemoved)
{
    Display* host = XOpenDisplay(nullptr);
    if (host == nullptr)
    {
        if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
        GTEST_SKIP() << "no X display (the CTest entry qrv_plugin_x11 runs this under Xvfb)";
    }
    const Window parent = XCreateSimpleWindow(host, DefaultRootWindow(host), 0, 0, 900, 300, 0, 0, 0);
    XMapWindow(host, parent);
    XSync(host, False);
    {
        CPluginHarness h;
        ASSERT_TRUE(h.open()) << h.error();
        IPlugView* view = h.controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
        ViewRect size;
        ASSERT_EQ(view->getSize(&size), kResultOk);
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"), kResultOk);
        turns(h, 20);
        XSync(host, False);
        const std::vector<Window> children = childrenOf(host, parent);
        ASSERT_EQ(children.size(), 1u);
        XWindowAttributes attrs{};
        ASSERT_NE(XGetWindowAttributes(host, children[0], &attrs), 0);
        EXPECT_EQ(attrs.map_state, IsViewable);
        EXPECT_EQ(attrs.width, size.getWidth());
        EXPECT_EQ(attrs.height, size.getHeight());

        EXPECT_EQ(view->removed(), kResultOk);
        turns(h, 2);
        XSync(host, False);
        EXPECT_TRUE(childrenOf(host, parent).empty());
        // Attached again after removed: a new child.
        ASSERT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(parent)), "X11EmbedWindowID"), kResultOk);
        turns(h, 5);
        XSync(host, False);
        EXPECT_EQ(childrenOf(host, parent).size(), 1u);
        view->removed();
        view->release();
    }
    XDestroyWindow(host, parent);
    XCloseDisplay(host);
}

TEST(BundleEditorX11, WithoutADisplayTheViewStaysDetached)
{
    if (std::getenv("DISPLAY") != nullptr) GTEST_SKIP() << "a display is set";
    CPluginHarness h;
    ASSERT_TRUE(h.open()) << h.error();
    IPlugView* view = h.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->attached(reinterpret_cast<void*>(uintptr_t(0x1234)), "X11EmbedWindowID"), kResultFalse);
    EXPECT_EQ(view->removed(), kResultOk);
    view->release();
}

} // namespace
