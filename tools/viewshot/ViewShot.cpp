// Pictures of windows. A compiled description is opened like an editor window, on the headless
// back end or on X11 (--x11), painted by its renderer and written as a PNG; the scenes draw view
// trees the tool builds itself.
// Usage: qrv_viewshot [--x11] <description.bin> <picture.png>
//        qrv_viewshot --scene views|frames|palette|text|color-editor|selectors|knobs <folder>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CObject.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/PlatWindow.h"
#include "Platform/RunLoopClock.h"
#include "Platform/X11/X11WindowSystem.h"
#include "ShotSupport.h"
#include "UI/CView.h"
#include "UI/CWindowRenderer.h"
#include "tools/png/QrvPng.h"

using namespace qrv;

namespace
{

/// The first renderer of the tree in order: the window the description opens.
CWindowRenderer* findRenderer(CObject* object)
{
    // The object is tested before its children, and each child's branch is searched to the end
    // before the next child. With several renderers the outermost on the earliest branch wins;
    // null means there is none. The object itself must not be null.
    if (auto* r = dynamic_cast<CWindowRenderer*>(object)) return r;
    for (CObject* child : object->children())
        if (CWindowRenderer* r = findRenderer(child)) return r;
    return nullptr;
}

// Takes tightly packed rows of four bytes per pixel and writes three of them. The pixels are only
// borrowed, so the caller's buffer must last through the call.
bool writeRgbPadded(const char* path, const uint8_t* pixels, int32_t width, int32_t height)
{
    png::SPngImage image;
    image.pixels = pixels;
    image.width = width;
    image.height = height;
    image.channels = 3;
    image.pixelBytes = 4;
    // Bytes from one row to the next: a width of 100 gives 400, the padding bytes included.
    image.stride = size_t(width) * 4;
    if (!png::writeFile(path, image))
    {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    std::printf("%s\n", path);
    return true;
}

/// The window's pixels read back from the X server, as R,G,B,pad.
bool grabX11(Display* d, unsigned long window, int32_t width, int32_t height, std::vector<uint8_t>& out)
{
    // The rectangle must lie inside a window that is mapped and on screen, or the X server answers
    // with an error instead of an image.
    XImage* image = XGetImage(d, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    // The channel masks come from the default visual, so the result is right for windows that use
    // it.
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    // Shifts the masked bits down to bit 0. With mask 0xff0000 the shift is 16, so pixel 0x123456
    // gives 0x12. A zero mask is handled apart because __builtin_ctzl is undefined for zero.
    auto channel = [](unsigned long pixel, unsigned long mask)
    { return mask == 0 ? uint8_t(0) : uint8_t((pixel & mask) >> __builtin_ctzl(mask)); };
    // Sets the fourth byte of each pixel to 0; the loop writes just the other three.
    out.assign(size_t(width) * size_t(height) * 4, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &out[(size_t(y) * size_t(width) + size_t(x)) * 4];
            o[0] = channel(p, visual->red_mask);
            o[1] = channel(p, visual->green_mask);
            o[2] = channel(p, visual->blue_mask);
        }
    XDestroyImage(image);
    return true;
}

// Builds the run loop, the window system and the object tree in that order and takes them down in
// reverse. Once the window system is installed there is no early return, so failures also reach
// the teardown.
int shootDescription(const char* descriptionPath, const char* picturePath, bool onX11)
{
    std::ifstream file(descriptionPath, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "cannot read %s\n", descriptionPath);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. The bytes stay alive until after the tree is destroyed.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // The tags must be known before loadBytes meets them in the description.
    shots::registerShotCreators();

    // Declared before the loop that is given a reference to it, so it is destroyed after the loop.
    // The X11 run does not use it and lets its loop keep its own time.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop =
        onX11 ? std::make_unique<plat::HeadlessRunLoop>() : std::make_unique<plat::HeadlessRunLoop>(clock);
    plat::attachRunLoop(loop.get());
    std::unique_ptr<plat::HeadlessWindowSystem> headless;
    std::unique_ptr<plat::X11WindowSystem> x11;
    if (onX11)
    {
        std::string error;
        x11 = plat::X11WindowSystem::open(*loop, nullptr, error);
        if (!x11)
        {
            std::fprintf(stderr, "%s\n", error.c_str());
            // Only the run loop has been attached at this point, so it is all that has to be
            // undone.
            plat::attachRunLoop(nullptr);
            return 1;
        }
        plat::installWindowSystem(x11.get());
    }
    else
    {
        headless = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        headless->setScreens({plat::Screen{{0, 0, 3840, 2160}, {0, 0, 3840, 2160}}});
        plat::installWindowSystem(headless.get());
    }

    // Stays 1 unless a picture has been written, so each error branch below can simply print and
    // fall through.
    int result = 1;
    CObject* root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    // The search is skipped when loading fails. The view is then taken as the renderer's parent,
    // so a renderer that does not sit directly under a view counts as no window.
    CWindowRenderer* renderer = shots::loadBytes(root, bytes) ? findRenderer(root) : nullptr;
    auto* rootView = renderer != nullptr ? dynamic_cast<CView*>(renderer->parent()) : nullptr;
    if (rootView == nullptr)
        std::fprintf(stderr, "%s holds no window (a root view with its renderer)\n", descriptionPath);
    else
    {
        // The areas are laid out before the renderer is told that the content is ready, and the
        // window is asked for after that. Errors from both calls are logged and the run goes on.
        qrvLogAndFreeError(rootView->updateViewArea());
        qrvLogAndFreeError(renderer->runEvent(CString("content-ready")));
        plat::PlatWindow* window = renderer->nativeWindow();
        if (window == nullptr)
            std::fprintf(stderr, "the renderer opened no window\n");
        else if (headless)
        {
            // The timer event is sent by hand between two paints, so that what it changes is in
            // the framebuffer before it is read.
            headless->pumpPaint();
            qrvLogAndFreeError(renderer->runEvent(CString("render-timer")));
            headless->pumpPaint();
            auto& fb = static_cast<plat::HeadlessWindow*>(window)->framebuffer();
            result = writeRgbPadded(picturePath, fb.framebuffer().data(), fb.width(), fb.height()) ? 0 : 1;
        }
        else
        {
            window->show();
            // Serve the connection and the renderer's timers until the paints have settled.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
            // Alternates between the run loop and the X connection for 600 ms. The 5 ms sleep
            // keeps it from spinning and limits it to about 120 rounds.
            while (std::chrono::steady_clock::now() < end)
            {
                loop->runUntilIdle();
                x11->dispatch();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            auto* d = static_cast<Display*>(x11->display());
            // Flushes the requests and waits until the server has handled them, so the read below
            // comes after all drawing sent so far.
            XSync(d, False);
            const plat::Rect f = window->frame();
            // The frame is turned into device pixels by both scales and rounded. A width of 301 at
            // a product of 1.5 is 451.5, which becomes 452.
            const double p = window->pixelScale() * x11->scale();
            const auto w = int32_t(f.width * p + 0.5), h = int32_t(f.height * p + 0.5);
            std::vector<uint8_t> pixels;
            if (!grabX11(d, window->nativeId(), w, h, pixels))
                std::fprintf(stderr, "cannot read the window back\n");
            else
                result = writeRgbPadded(picturePath, pixels.data(), w, h) ? 0 : 1;
        }
    }
    // The tree is destroyed while its window system and run loop are still there, because its
    // renderer holds a window. The window system was opened on the loop, so it goes before the
    // loop does.
    root->destroy();
    plat::installWindowSystem(nullptr);
    x11.reset();
    headless.reset();
    plat::attachRunLoop(nullptr);
    return result;
}

// Returns 2, which sets a wrong call apart from the 1 of a picture that could not be made.
int usage()
{
    std::fprintf(
        stderr,
        "usage: qrv_viewshot [--x11] <description.bin> <picture.png>\n"
        "       qrv_viewshot --scene views|frames|palette|text|color-editor|selectors|knobs <folder>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // This form is tested first because it has four arguments, as the --x11 form does.
    if (argc == 4 && std::strcmp(argv[1], "--scene") == 0)
    {
        // The framework opens absolute paths only.
        char* resolved = realpath(argv[3], nullptr);
        if (resolved == nullptr)
        {
            std::fprintf(stderr, "no folder %s\n", argv[3]);
            return 2;
        }
        // With a null buffer realpath allocates the result, so it is copied and then freed. It
        // fails for a path that does not exist, so the folder must be there beforehand.
        const std::string folder = resolved;
        std::free(resolved);
        if (std::strcmp(argv[2], "views") == 0) return shots::viewScene(folder);
        if (std::strcmp(argv[2], "frames") == 0) return shots::frameScene(folder);
        if (std::strcmp(argv[2], "palette") == 0) return shots::paletteScene(folder);
        if (std::strcmp(argv[2], "text") == 0) return shots::textScene(folder);
        if (std::strcmp(argv[2], "color-editor") == 0) return shots::colorEditorScene(folder);
        if (std::strcmp(argv[2], "selectors") == 0) return shots::selectorScene(folder);
        if (std::strcmp(argv[2], "knobs") == 0) return shots::knobScene(folder);
        return usage();
    }
    const bool onX11 = argc == 4 && std::strcmp(argv[1], "--x11") == 0;
    // Three arguments mean the headless form, four only the --x11 one. Counting from the end finds
    // the paths in both: argv[1] and argv[2] for three, argv[2] and argv[3] for four.
    if (argc != 3 && !onX11) return usage();
    return shootDescription(argv[argc - 2], argv[argc - 1], onX11);
}
