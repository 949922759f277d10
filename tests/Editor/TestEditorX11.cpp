// The editor on a real X server, in process: what the host's window shows equals what the editor
// paints headless, at content scales 1 and 2, and opening and closing many times leaves nothing under
// the parent nor on the host's loop. Runs under a 24-bit Xvfb (CTest entry qrv_editor_x11); skipped
// without a display.
#include <bit>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "EditorTestSupport.h"
#include "Core/CObject.h"
#include "UI/CDynamicPalette.h"

// Xlib's macros (None, Status, Bool) last, after the framework's and the test library's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace Steinberg;
using namespace edtest;

namespace
{

// Pixels of one picture, row by row without padding, three bytes each in the order red, green,
// blue. Pixel (x, y) starts at (y * width + x) * 3. Both read() overloads produce this layout, so
// an X window and a headless surface can be compared byte for byte.
struct SPixels
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Cuts one colour channel out of an X pixel and stretches it to 0..255, whatever the channel's
// width. With mask 0xFF0000 the shift is 16 and pixel 0x336699 gives 0x33; with a five-bit mask
// 0xF800 a full channel gives 31 * 255 / 31 = 255. The mask must not be zero, because it ends up
// as the divisor.
uint8_t channelOf(unsigned long pixel, unsigned long mask)
{
    const int shift = std::countr_zero(mask);
    return uint8_t(((pixel & mask) >> shift) * 255 / (mask >> shift));
}

class EditorX11 : public EditorHost
{
protected:
    void SetUp() override
    {
        EditorHost::SetUp();
        m_display = XOpenDisplay(nullptr);
        if (m_display == nullptr)
        {
            // With QRV_REQUIRE_X11 set, a missing display is a failure, so a run that is meant to
            // have a server cannot pass by skipping.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_editor_x11 runs this under Xvfb)";
        }
        // The pointer far from the editor: no hover changes the picture.
        XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0,
                     DisplayWidth(m_display, DefaultScreen(m_display)) - 1,
                     DisplayHeight(m_display, DefaultScreen(m_display)) - 1);
        // At the root's origin and without a border, so that root coordinates equal this window's
        // own. The pointer test below depends on it.
        m_parent = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 2000, 800, 0, 0, 0);
        XMapWindow(m_display, m_parent);
        XSync(m_display, False);
    }
    // Runs after a skipped SetUp too, which is why a null display ends it early. The base class
    // goes first, while the parent window and the connection still exist.
    void TearDown() override
    {
        EditorHost::TearDown();
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_parent);
        XCloseDisplay(m_display);
    }

    /// From here on the editor opens an X11 window system of its own when attached.
    void leaveHeadless() { qrv::plat::installWindowSystem(nullptr); }

    // VST3 passes the X11 parent as the window id itself, widened to pointer size, not as a
    // pointer to a variable holding it.
    tresult attachX11()
    {
        return view->attached(reinterpret_cast<void*>(uintptr_t(m_parent)), "X11EmbedWindowID");
    }

    // Nothing else runs the host's loop, so the editor's timers and X events are served only
    // during these calls. Thirty turns last at least 150 ms. The closing XSync waits until the
    // server has handled this connection's requests.
    void turns(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            context->runOnce();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        XSync(m_display, False);
    }

    // The windows directly under the parent, or an empty list when the query fails. Xlib allocates
    // the array, so it is copied and then freed here.
    std::vector<Window> children()
    {
        Window root = 0, parent = 0;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (XQueryTree(m_display, m_parent, &root, &parent, &list, &count) != 0 && list != nullptr)
            out.assign(list, list + count);
        if (list != nullptr) XFree(list);
        return out;
    }

    // Leaves the result at size 0 x 0 when the attributes or the image cannot be had, which the
    // callers' size checks then catch. XGetImage needs a window that is mapped and lies wholly on
    // the screen.
    SPixels read(Window w)
    {
        SPixels p;
        XWindowAttributes a{};
        if (XGetWindowAttributes(m_display, w, &a) == 0) return p;
        XImage* image =
            XGetImage(m_display, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
        if (image == nullptr) return p;
        p.width = image->width;
        p.height = image->height;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
            {
                const unsigned long v = XGetPixel(image, x, y);
                p.rgb.push_back(channelOf(v, image->red_mask));
                p.rgb.push_back(channelOf(v, image->green_mask));
                p.rgb.push_back(channelOf(v, image->blue_mask));
            }
        XDestroyImage(image);
        return p;
    }

    // The framebuffer has four bytes per pixel; the fourth is dropped to match what is read from
    // X.
    static SPixels read(qrv::plat::CHeadlessSurface& surface)
    {
        SPixels p;
        p.width = surface.width();
        p.height = surface.height();
        const std::vector<uint8_t>& fb = surface.framebuffer();
        for (size_t i = 0; i + 3 < fb.size(); i += 4)
            p.rgb.insert(p.rgb.end(), {fb[i], fb[i + 1], fb[i + 2]});
        return p;
    }

    // Stays null when SetUp found no display.
    Display* m_display = nullptr;
    Window m_parent = 0;
};

TEST_F(EditorX11, ShowsWhatItPaintsHeadlessAtScalesOneAndTwo)
{
    IPlugViewContentScaleSupport* scale = nullptr;
    // A fatal assertion inside a helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(openWithDescriptionScheme(scale));
    const float factors[] = {1.0f, 2.0f};
    std::vector<SPixels> headless;
    for (float factor : factors)
    {
        ASSERT_EQ(scale->setContentScaleFactor(factor), kResultTrue);
        pump(6);
        // read() copies the pixels, so the pictures outlive the scale change and the removal of
        // the view.
        headless.push_back(read(mainWindow()->framebuffer()));
    }
    ASSERT_EQ(view->removed(), kResultOk);

    leaveHeadless();
    for (size_t i = 0; i < 2; ++i)
    {
        // Set before attaching, so the window is opened at this scale rather than resized to it.
        ASSERT_EQ(scale->setContentScaleFactor(factors[i]), kResultTrue);
        ASSERT_EQ(attachX11(), kResultOk);
        turns(30);
        ASSERT_EQ(children().size(), 1u);
        const SPixels shown = read(children()[0]);
        // Equal sizes are a precondition of the loop below, which uses one index for both
        // pictures.
        ASSERT_EQ(shown.width, headless[i].width) << factors[i];
        ASSERT_EQ(shown.height, headless[i].height) << factors[i];
        // The window's rounded corners leave what lies beneath: the X window's black, or whatever a
        // headless framebuffer held before. Only they may differ.
        const int corner = int(8 * factors[i]);
        size_t differing = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x)
            {
                // Both coordinates must lie near an edge. At scale 1, (3, 5) is skipped but (3,
                // 100) is compared.
                const bool inCorner =
                    (x < corner || x >= shown.width - corner) && (y < corner || y >= shown.height - corner);
                const size_t k = (size_t(y) * size_t(shown.width) + size_t(x)) * 3;
                if (!inCorner &&
                    (shown.rgb[k] != headless[i].rgb[k] || shown.rgb[k + 1] != headless[i].rgb[k + 1] ||
                     shown.rgb[k + 2] != headless[i].rgb[k + 2]))
                    ++differing;
            }
        EXPECT_EQ(differing, 0u) << "scale " << factors[i];
        ASSERT_EQ(view->removed(), kResultOk);
    }
    scale->release();
}

TEST_F(EditorX11, OpenedAndClosedTwentyTimesLeavesNothingBehind)
{
    ASSERT_NE(makeView(), nullptr);
    leaveHeadless();
    // Taken after the view exists but before it is first attached, so each round has to give back
    // whatever attaching added.
    const size_t base = context->timerCount() + context->eventHandlerCount();
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_EQ(attachX11(), kResultOk) << i;
        turns(3);
        // Proves that a window was there, without which the empty list after removal would mean
        // nothing.
        ASSERT_EQ(children().size(), 1u) << i;
        ASSERT_EQ(view->removed(), kResultOk) << i;
        XSync(m_display, False);
        EXPECT_TRUE(children().empty()) << i;
        EXPECT_EQ(context->timerCount() + context->eventHandlerCount(), base) << i;
        EXPECT_EQ(qrv::plat::attachedRunLoop(), nullptr) << i;
    }
}

} // namespace

namespace
{

TEST_F(EditorX11, TwoInstancesEachSeeOnlyTheirOwnPointer)
{
    // A second instance of the product in the same process, on the same host loop.
    FUnknown* unknown = qrv::CAudioWrapperVST3::createInstance(nullptr);
    ASSERT_NE(unknown, nullptr);
    Vst::IComponent* component2 = nullptr;
    Vst::IEditController* controller2 = nullptr;
    unknown->queryInterface(Vst::IComponent::iid, reinterpret_cast<void**>(&component2));
    unknown->queryInterface(Vst::IEditController::iid, reinterpret_cast<void**>(&controller2));
    // Each successful queryInterface added a reference of its own, so the first one can go.
    unknown->release();
    ASSERT_NE(component2, nullptr);
    ASSERT_NE(controller2, nullptr);
    ASSERT_EQ(component2->initialize(context->unknown()), kResultOk);

    leaveHeadless();
    // Created later, this window lies above the first parent and covers part of it from y = 400
    // down.
    const Window parent2 =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 400, 1000, 300, 0, 0, 0);
    XMapWindow(m_display, parent2);
    XSync(m_display, False);
    ASSERT_NE(makeView(), nullptr);
    IPlugView* view2 = controller2->createView("editor");
    ASSERT_NE(view2, nullptr);
    ASSERT_EQ(attachX11(), kResultOk);
    ASSERT_EQ(view2->attached(reinterpret_cast<void*>(uintptr_t(parent2)), "X11EmbedWindowID"), kResultOk);
    turns(20);
    // Reads the status text of one editor, which tells whether that editor saw the pointer. A
    // missing status object gives "?", which matches neither expected text.
    auto statusOf = [](IPlugView* v)
    {
        auto* e = dynamic_cast<qrv::CAudioWrapperVST3Editor*>(v);
        qrv::CObject* status = e->uiRoot()->findObject(qrv::CString("ui.main-window.window-status"));
        return status != nullptr ? qrv::qrvStringToUtf8(status->getAttrString("title")) : std::string("?");
    };
    const std::string crossover = "Crossover: frequency, gain, filter type and band count.";
    const std::string output = "Output: dry mix, oversampling, bypass and the level meters.";
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(m_display, &event, &error, &major, &minor));

    // Over the first editor's crossover panel, then over the second's output panel.
    XTestFakeMotionEvent(m_display, -1, 60, 150, CurrentTime);
    // The server must have handled the motion before the loop turns, or the editors might find no
    // event yet.
    XSync(m_display, False);
    turns(10);
    EXPECT_EQ(statusOf(view), crossover);
    EXPECT_NE(statusOf(view2), crossover);
    // The second parent starts at y = 400, so root y 554 is 154 inside it.
    XTestFakeMotionEvent(m_display, -1, 789, 400 + 154, CurrentTime);
    XSync(m_display, False);
    turns(10);
    EXPECT_EQ(statusOf(view2), output);
    EXPECT_NE(statusOf(view), output);

    // Either may go first; here the second, and the first still follows the pointer.
    EXPECT_EQ(view2->removed(), kResultOk);
    view2->release();
    // The same spot as before, now in the first editor: closing the second must not have cut the
    // first off from the shared loop.
    XTestFakeMotionEvent(m_display, -1, 789, 154, CurrentTime);
    XSync(m_display, False);
    turns(10);
    EXPECT_EQ(statusOf(view), output);
    ASSERT_EQ(view->removed(), kResultOk);

    controller2->release();
    // Pairs with initialize above and has to come before the last release.
    component2->terminate();
    component2->release();
    // TearDown knows only the first parent, so this one is destroyed here, after its view is gone.
    XDestroyWindow(m_display, parent2);
    XWarpPointer(m_display, None, DefaultRootWindow(m_display), 0, 0, 0, 0, 2500, 1500);
}

} // namespace
