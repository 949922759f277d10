/*
 * Checks the path a canvas takes to the screen: widening a clip rectangle to whole granules,
 * copying that rectangle from a linear bitmap to a surface, and shifting colour bytes to a
 * display's channel masks. Canvases are filled with values that depend on position, drawn through
 * a surface, then read back and compared pixel by pixel. The headless test reads the surface's
 * framebuffer directly, while the X11 tests share one connection, get a fresh window each and read
 * it back from the server. X requests are queued, so the tests synchronise before they count
 * errors or restore the error handler.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Other/CLinearBitmapDC.h"

using namespace qrv;

namespace
{
/// Distinct bytes per pixel and channel, pad included.
void pattern(CLinearBitmap& c)
{
    // The casts wrap modulo 256. Pixel (3, 3) becomes 24, 44, 108, 203, so a swapped channel or a
    // copy that is off by one row or column changes the compared bytes.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
        {
            uint8_t* p = c.pixelAt(x, y);
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 13 + 5);
            p[2] = uint8_t(x * y + 99);
            p[3] = uint8_t(x + 200);
        }
}
} // namespace

TEST(ScreenBridge, WideningToTheGranule)
{
    struct Case
    {
        SRect clip, canvas;
        int granule;
        SRect expected;
    };
    // With granule 15 the clip spans x 7 to 17 and y 8 to 11, which grows to 0 to 30 and 0 to 15.
    // The clip at -5 is cut to the canvas before one granule of 125 covers it, and a clip wholly
    // outside the canvas gives four zeros.
    const Case cases[] = {
        {{10, 20, 5, 5}, {0, 0, 240, 144}, 1, {10, 20, 5, 5}},
        {{7, 8, 10, 3}, {0, 0, 240, 150}, 15, {0, 0, 30, 15}},
        {{241, 3, 1, 1}, {240, 0, 240, 144}, 2, {240, 2, 2, 2}},
        {{-5, -5, 8, 8}, {0, 0, 250, 250}, 125, {0, 0, 125, 125}},
        {{300, 0, 5, 5}, {0, 0, 240, 144}, 1, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const SRect r = qrvWidenToGranule(c.clip, c.canvas, c.granule);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
    }
}

TEST(ScreenBridge, HeadlessCopiesTheWidenedRectangleAtItsWindowPosition)
{
    plat::CHeadlessSurface window(100, 60);
    // Declared after the window, so it is destroyed first, while the surface whose raw pointer it
    // was given still exists.
    CLinearBitmapDC dc;
    dc.setSurface(&window);
    ASSERT_EQ(dc.resize(45, 30, false), nullptr);
    ASSERT_NE(dc.pixels, nullptr);
    pattern(dc);
    dc.scale = 1.5;
    dc.granule = 15;
    dc.x = 45;
    dc.y = 30;
    dc.w = 45;
    dc.h = 30;
    // The clip is in window coordinates. Relative to the canvas origin it spans x 7 to 11 and y 3
    // to 7, which both fall into the first granule of 15.
    dc.draw(&window, {52, 33, 4, 4}); // widened to (45, 30) .. (60, 45)
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
        {
            // Framebuffer rows follow each other without padding: 100 pixels of 4 bytes.
            const uint8_t* got = &window.framebuffer()[size_t(y * 100 + x) * 4];
            const bool inside = x >= 45 && x < 60 && y >= 30 && y < 45;
            // All four bytes are compared, so the pad byte has to be copied too; outside the
            // rectangle the framebuffer must still hold its initial zeros.
            if (inside)
                ASSERT_EQ(std::memcmp(got, dc.pixelAt(x - 45, y - 30), 4), 0) << x << "," << y;
            else
                ASSERT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << "," << y;
        }

    // Same size keeps the pixels; 0 x 0 empties the canvas and draw does nothing.
    const uint8_t before = dc.pixelAt(3, 3)[2];
    dc.resize(45, 30, true);
    EXPECT_EQ(dc.pixelAt(3, 3)[2], before);
    dc.resize(0, 0, false);
    EXPECT_EQ(dc.pixels, nullptr);
    // The counter is compared with its value from before the draw, because the earlier draw has
    // already raised it.
    const int copies = window.copies;
    dc.draw(&window, {45, 30, 10, 10});
    EXPECT_EQ(window.copies, copies);

    // Canvas copies recreate the platform bitmap through the virtual resize.
    CLinearBitmap plain;
    plain.resize(8, 4, true);
    dc.copyFrom(plain);
    EXPECT_EQ(dc.width, 8);
    EXPECT_NE(dc.bitmap(), nullptr);
}

namespace
{
// Gives each test its own mapped 64 x 48 window with a black background, on the connection shared
// by the suite. The check helpers are members so that they can use that window; an ASSERT inside
// them leaves just the helper, not the test that called it.
class X11Display : public ::testing::Test
{
protected:
    // One connection for the suite: a virtual server resets when its last client leaves, and a
    // connection attempt during that reset fails.
    static void SetUpTestSuite() { s_display = XOpenDisplay(nullptr); }
    static void TearDownTestSuite()
    {
        if (s_display != nullptr) XCloseDisplay(s_display);
        s_display = nullptr;
    }

    void SetUp() override
    {
        m_display = s_display;
        if (m_display == nullptr)
        {
            // With QRV_REQUIRE_X11 set, a missing display is a failure instead of a skip, so a run
            // that is meant to cover X11 cannot pass without having tested it.
            if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
            GTEST_SKIP() << "no X display (the CTest entry qrv_graphics_x11 runs these under Xvfb)";
        }
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, 64, 48, 0, 0, 0);
        // Selected before the window is mapped, otherwise the MapNotify awaited below would not be
        // delivered and the loop would block.
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent e;
        // Drawing to an unmapped window is lost and XGetImage fails on one, so the test body must
        // not start before the server reports the mapping.
        do
            XNextEvent(m_display, &e);
        while (e.type != MapNotify);
    }

    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped or failed, and then there is no window to
        // destroy.
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

    // Draws part of one canvas and compares the whole window, so that both wrong pixels inside the
    // clip and stray pixels outside it are caught. The flag asks for shared memory or for the
    // plain transfer.
    void checkPattern(bool shm)
    {
        std::string error;
        std::unique_ptr<plat::CSurface> surface = plat::createX11Surface(m_display, m_window, shm, error);
        ASSERT_NE(surface, nullptr) << error;
        CLinearBitmapDC dc;
        dc.setSurface(surface.get());
        ASSERT_EQ(dc.resize(40, 30, false), nullptr);
        int ignored;
        Bool pixmaps;
        const bool serverShm = XShmQueryVersion(m_display, &ignored, &ignored, &pixmaps);
        // Shared memory is expected when it was asked for and the server offers the extension; a
        // server without it must still pass through the other path.
        EXPECT_EQ(plat::x11BitmapUsesShm(*dc.bitmap()), shm && serverShm);
        pattern(dc);
        dc.x = 8;
        dc.y = 6;
        dc.w = 40;
        dc.h = 30;
        dc.granule = 1;
        dc.draw(surface.get(), {10, 8, 20, 15});
        XSync(m_display, False);

        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        XImage* image = XGetImage(m_display, m_window, 0, 0, 64, 48, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        // The trailing zero count of a mask is the bit position of its channel: 0xFF00 gives 8.
        auto shiftOf = [](unsigned long mask) { return __builtin_ctzl(mask); };
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
            {
                const unsigned long got = XGetPixel(image, x, y);
                unsigned long expected = 0;
                if (x >= 10 && x < 30 && y >= 8 && y < 23)
                {
                    // The canvas sits at (8, 6), so window pixel (10, 8), the first one inside the
                    // clip, shows canvas pixel (2, 2).
                    const uint8_t* p = dc.pixelAt(x - 8, y - 6);
                    expected = (unsigned long)p[0] << shiftOf(visual->red_mask) |
                               (unsigned long)p[1] << shiftOf(visual->green_mask) |
                               (unsigned long)p[2] << shiftOf(visual->blue_mask);
                }
                // Bits above the low 24 are left out of the comparison, as a visual may have no
                // colour there.
                ASSERT_EQ(got & 0xFFFFFFu, expected) << "shm " << shm << " at " << x << "," << y;
            }
        XDestroyImage(image);
    }

    /// Canvases in plain memory (the sector canvases of a window) shown one after the other through
    /// the surface's staging image: each part lands where it belongs, the first one smaller than the
    /// staging, the second larger than it (the staging grows), the third after the growth.
    void checkMemoryCanvases(bool shm)
    {
        std::string error;
        std::unique_ptr<plat::CSurface> surface = plat::createX11Surface(m_display, m_window, shm, error);
        ASSERT_NE(surface, nullptr) << error;
        struct SPart
        {
            SRect canvas; // position and size in the window
            SRect clip;
            uint8_t seed;
        };
        // The second canvas starts left of and above the window: its 300 x 160 pixels cover window
        // x 0 to 50 and y 0 to 40, and window pixel (0, 0) shows canvas pixel (250, 120).
        const SPart parts[] = {{{8, 6, 40, 30}, {10, 8, 20, 15}, 1},
                               {{-250, -120, 300, 160}, {-250, -120, 300, 160}, 2},
                               {{30, 20, 34, 28}, {31, 21, 33, 27}, 3}};
        // The window's black background everywhere before the first part.
        XClearWindow(m_display, m_window);
        // Kept across the parts, because what an earlier part drew must stay visible wherever a
        // later one does not cover it.
        std::vector<unsigned long> expected(64 * 48, 0);
        Visual* visual = DefaultVisual(m_display, DefaultScreen(m_display));
        auto shiftOf = [](unsigned long mask) { return __builtin_ctzl(mask); };
        for (const SPart& part : parts)
        {
            CLinearBitmapDC dc;
            // No surface is set on this canvas, so its bitmap lives in plain memory, which the
            // next check confirms.
            ASSERT_EQ(dc.resize(part.canvas.w, part.canvas.h, false), nullptr);
            ASSERT_FALSE(plat::x11BitmapUsesShm(*dc.bitmap()));
            for (int32_t y = 0; y < part.canvas.h; ++y)
                for (int32_t x = 0; x < part.canvas.w; ++x)
                {
                    uint8_t* p = dc.pixelAt(x, y);
                    // The seed makes the parts differ at equal positions, so pixels left in the
                    // staging image from an earlier part show up as errors.
                    p[0] = uint8_t(x * 7 + y * 3 + part.seed * 50);
                    p[1] = uint8_t(x * 5 + y * 11 + part.seed * 20);
                    p[2] = uint8_t(x * 13 + y * 2 + part.seed * 90);
                    p[3] = uint8_t(x + y + part.seed);
                }
            dc.x = part.canvas.x;
            dc.y = part.canvas.y;
            dc.w = part.canvas.w;
            dc.h = part.canvas.h;
            dc.granule = 1;
            dc.draw(surface.get(), part.clip);
            const SRect r = qrvWidenToGranule(part.clip, part.canvas, 1);
            // With granule 1 the widening merely clips to the canvas; the limits here cut the rest
            // to the window, since the second part starts at negative coordinates.
            for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, 48); ++y)
                for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, 64); ++x)
                {
                    const uint8_t* p = dc.pixelAt(x - part.canvas.x, y - part.canvas.y);
                    expected[size_t(y * 64 + x)] = (unsigned long)p[0] << shiftOf(visual->red_mask) |
                                                   (unsigned long)p[1] << shiftOf(visual->green_mask) |
                                                   (unsigned long)p[2] << shiftOf(visual->blue_mask);
                }
            XSync(m_display, False);
            XImage* image = XGetImage(m_display, m_window, 0, 0, 64, 48, AllPlanes, ZPixmap);
            ASSERT_NE(image, nullptr);
            int wrong = 0, firstX = -1, firstY = -1;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    if ((XGetPixel(image, x, y) & 0xFFFFFFu) != expected[size_t(y * 64 + x)] && wrong++ == 0)
                    {
                        firstX = x;
                        firstY = y;
                    }
            // Freed before the assertion, because a failing ASSERT returns from the function at
            // once.
            XDestroyImage(image);
            ASSERT_EQ(wrong, 0) << "shm " << shm << " part " << int(part.seed) << ", first at " << firstX
                                << "," << firstY;
        }
    }

    static inline Display* s_display = nullptr;
    Display* m_display = nullptr;
    Window m_window = 0;
};
} // namespace

namespace
{
// An Xlib error handler is a plain function without a user pointer, so the count has to be global.
// While it is installed it also replaces the default handler, which would end the process on the
// first error.
int g_handlerErrors = 0;
int countError(Display*, XErrorEvent*)
{
    ++g_handlerErrors;
    return 0;
}
} // namespace

// A request that failed before the surface was made, its error still on the way: the error reaches
// the handler in place, and neither the surface nor its shared-memory attach takes it as its own.
TEST_F(X11Display, AnEarlierRequestsErrorGoesToTheHandlerInPlace)
{
    int ignored;
    Bool pixmaps;
    const bool serverShm = XShmQueryVersion(m_display, &ignored, &ignored, &pixmaps);
    // A pixmap freed already: freeing it again fails.
    const Pixmap gone = XCreatePixmap(m_display, m_window, 1, 1, unsigned(DefaultDepth(m_display, 0)));
    XFreePixmap(m_display, gone);
    // Completes the valid create and free first, so that the count below starts with no request
    // outstanding.
    XSync(m_display, False);
    g_handlerErrors = 0;
    const XErrorHandler previous = XSetErrorHandler(countError);
    for (const bool shm : {true, false})
    {
        // The request has no reply, so its error is still on the way when the surface is created.
        // The second bad free does the same to the bitmap creation.
        XFreePixmap(m_display, gone);
        std::string error;
        std::unique_ptr<plat::CSurface> surface = plat::createX11Surface(m_display, m_window, shm, error);
        ASSERT_NE(surface, nullptr) << error;
        XFreePixmap(m_display, gone);
        std::unique_ptr<plat::CBitmap> bitmap = surface->createBitmap(40, 30, error);
        ASSERT_NE(bitmap, nullptr) << error;
        EXPECT_EQ(plat::x11BitmapUsesShm(*bitmap), shm && serverShm);
    }
    // Brings in the outstanding errors while the counting handler is still installed; two loop
    // passes with two bad frees each make the 4 expected below.
    XSync(m_display, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(g_handlerErrors, 4);
}

TEST_F(X11Display, PatternReadsBackExactlyWithSharedMemory)
{
    checkPattern(true);
}

TEST_F(X11Display, PatternReadsBackExactlyWithPutImage)
{
    checkPattern(false);
}

TEST_F(X11Display, MemoryCanvasesReadBackExactly)
{
    for (bool shm : {true, false})
        checkMemoryCanvases(shm);
}

TEST(ScreenBridge, SwapPutsEachChannelAtItsMask)
{
    struct Masks
    {
        uint32_t r, g, b;
    };
    // The last case has channels that do not start on a byte boundary: 0x1FE puts red at bit 1, so
    // a plain reordering of bytes would fail it.
    const Masks cases[] = {{0xFF0000, 0xFF00, 0xFF},
                           {0xFF, 0xFF00, 0xFF0000},
                           {0xFF000000, 0xFF0000, 0xFF00},
                           {0x1FE, 0x1FE00, 0x1FE0000}};
    // 37 is odd, so a conversion that works in blocks of pixels also has to get the remainder
    // right.
    std::vector<uint8_t> src(37 * 4), dst(37 * 4);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 29 + 3);
    for (const Masks& m : cases)
    {
        plat::swapPixels(src.data(), dst.data(), 37, m.r, m.g, m.b);
        for (int i = 0; i < 37; ++i)
        {
            const uint8_t* p = &src[size_t(i) * 4];
            // The fourth source byte must not appear in the result. The first pixel is 3, 32, 61,
            // which the first masks turn into 0x03203D.
            const uint32_t expected = uint32_t(p[0]) << __builtin_ctz(m.r) |
                                      uint32_t(p[1]) << __builtin_ctz(m.g) |
                                      uint32_t(p[2]) << __builtin_ctz(m.b);
            uint32_t got;
            std::memcpy(&got, &dst[size_t(i) * 4], 4);
            ASSERT_EQ(got, expected) << std::hex << m.r << " pixel " << i;
        }
    }
}
