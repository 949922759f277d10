// The X11 back end of platform bitmaps: XImages shown with XPutImage or MIT-SHM.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/PlatBitmap.h"
#include "Platform/PlatBlockCache.h"
#include "Platform/PlatPages.h"

namespace qrv::plat
{
namespace
{
// Xlib reports a refused request through the error handler; the trap records the errors of the
// requests made while it is set. Errors of earlier requests still in flight go to the handler that
// was in place, so no round trip is needed to drain them first.
std::mutex g_trapMutex;
bool g_trapped = false;
Display* g_trapDisplay = nullptr;
unsigned long g_trapFrom = 0;
XErrorHandler g_trapPrevious = nullptr;

int trapHandler(Display* display, XErrorEvent* event)
{
    if (display == g_trapDisplay && event->serial >= g_trapFrom)
    {
        g_trapped = true;
        return 0;
    }
    return g_trapPrevious != nullptr ? g_trapPrevious(display, event) : 0;
}

/// Runs the requests of `requests` under the trap; true when one of them failed. Reply-bearing
/// requests report their error before they return; others need a round trip (sync) to be sure.
template <typename F> bool trapped(Display* display, bool sync, F requests)
{
    const std::lock_guard<std::mutex> lock(g_trapMutex);
    g_trapped = false;
    g_trapDisplay = display;
    g_trapFrom = NextRequest(display);
    g_trapPrevious = XSetErrorHandler(trapHandler);
    requests();
    if (sync) XSync(display, False);
    XSetErrorHandler(g_trapPrevious);
    g_trapPrevious = nullptr;
    g_trapDisplay = nullptr;
    return g_trapped;
}

class CX11Bitmap : public CBitmap
{
public:
    CX11Bitmap(Display* display, XImage* image, XShmSegmentInfo* shm, bool swap, uint8_t* ownPixels) noexcept
        : m_display(display), m_image(image), m_shm(shm), m_swap(swap)
    {
        m_pixels = swap ? ownPixels : reinterpret_cast<uint8_t*>(image->data);
        m_width = image->width;
        m_height = image->height;
    }

    ~CX11Bitmap() override
    {
        if (m_shm != nullptr)
        {
            XShmDetach(m_display, m_shm);
            XSync(m_display, False);
            shmdt(m_shm->shmaddr);
            delete m_shm;
        }
        else
        {
            freeKeptBuffer(m_image->data, pixelBytes(m_width, m_height));
        }
        m_image->data = nullptr;
        XDestroyImage(m_image);
        if (m_swap) freeKeptBuffer(m_pixels, pixelBytes(m_width, m_height));
    }

    Display* m_display;
    XImage* m_image;
    XShmSegmentInfo* m_shm;
    bool m_swap;
};

class CX11Surface : public CSurface
{
public:
    CX11Surface(Display* display, Drawable drawable, Visual* visual, int depth, bool allowShm) noexcept
        : m_display(display), m_drawable(drawable), m_visual(visual), m_depth(depth), m_allowShm(allowShm),
          m_gc(XCreateGC(display, drawable, 0, nullptr))
    {
        m_swap = !(visual->red_mask == 0xFF && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF0000);
    }

    ~CX11Surface() override { XFreeGC(m_display, m_gc); }

    std::unique_ptr<CBitmap> createBitmap(int32_t width, int32_t height, std::string& error) override
    {
        uint8_t* own = nullptr;
        if (m_swap)
        {
            own = static_cast<uint8_t*>(allocKeptBuffer(pixelBytes(width, height)));
            if (own == nullptr)
            {
                error = "out of memory";
                return nullptr;
            }
        }
        // Asked on first use: a surface that only shows memory canvases never needs the extension.
        if (m_shm < 0) m_shm = m_allowShm && XShmQueryExtension(m_display) ? 1 : 0;
        if (m_shm > 0)
        {
            bool attachRefused = false;
            if (std::unique_ptr<CBitmap> b = createShared(width, height, own, error, attachRefused)) return b;
            if (!attachRefused)
            {
                freeKeptBuffer(own, pixelBytes(width, height));
                return nullptr;
            }
            error.clear();
        }
        return createPlain(width, height, own, error);
    }

    void show(CBitmap& bitmap, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) override
    {
        auto* b = dynamic_cast<CX11Bitmap*>(&bitmap);
        if (b == nullptr)
        {
            showForeign(bitmap, sx, sy, w, h, dx, dy);
            return;
        }
        const int32_t x0 = std::max(sx, 0), y0 = std::max(sy, 0);
        const int32_t x1 = std::min(sx + w, b->width()), y1 = std::min(sy + h, b->height());
        if (x1 <= x0 || y1 <= y0) return;
        dx += x0 - sx;
        dy += y0 - sy;
        if (b->m_swap)
        {
            const int32_t bpl = b->m_image->bytes_per_line;
            for (int32_t y = y0; y < y1; ++y)
                swapPixels(b->pixels() + (int64_t(y) * b->width() + x0) * 4,
                           reinterpret_cast<uint8_t*>(b->m_image->data) + int64_t(y) * bpl + int64_t(x0) * 4,
                           x1 - x0, uint32_t(m_visual->red_mask), uint32_t(m_visual->green_mask),
                           uint32_t(m_visual->blue_mask));
        }
        put(*b, x0, y0, x1 - x0, y1 - y0, dx, dy);
    }

private:
    /// An XImage in plain memory (sent with XPutImage); `own` is the swap buffer or null.
    std::unique_ptr<CBitmap> createPlain(int32_t width, int32_t height, uint8_t* own, std::string& error)
    {
        // Rows of exactly width x 4 bytes: the destructor knows the buffer's size from the image.
        void* data = allocKeptBuffer(pixelBytes(width, height));
        XImage* image = data == nullptr ? nullptr
                                        : XCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, 0,
                                                       static_cast<char*>(data), unsigned(width),
                                                       unsigned(height), 32, width * 4);
        if (image == nullptr || image->bits_per_pixel != 32)
        {
            if (image != nullptr)
            {
                image->data = nullptr;
                XDestroyImage(image);
            }
            freeKeptBuffer(data, pixelBytes(width, height));
            freeKeptBuffer(own, pixelBytes(width, height));
            error = "XCreateImage failed";
            return nullptr;
        }
        image->byte_order = LSBFirst;
        return std::make_unique<CX11Bitmap>(m_display, image, nullptr, m_swap, own);
    }

    /// Sends the image's rectangle, already in the visual's order, to (dx, dy).
    void put(CX11Bitmap& b, int32_t x, int32_t y, int32_t w, int32_t h, int32_t dx, int32_t dy)
    {
        if (b.m_shm != nullptr)
        {
            XShmPutImage(m_display, m_drawable, m_gc, b.m_image, x, y, dx, dy, unsigned(w), unsigned(h),
                         False);
            // The server reads the segment after the call returns; the next frame must not race it.
            XSync(m_display, False);
        }
        else
        {
            XPutImage(m_display, m_drawable, m_gc, b.m_image, x, y, dx, dy, unsigned(w), unsigned(h));
            XFlush(m_display);
        }
    }

    /// A bitmap this surface did not make (plain memory): its part goes through a staging image
    /// of our own, kept for the next one. The pixels go straight into the image, swapped on the
    /// way where the visual asks for it. The staging is plain memory sent with XPutImage: Xlib has
    /// copied it out when the call returns, so a paint of many sectors waits for no reply, and the
    /// first paint of a window makes no shared segment (an attach costs round trips).
    void showForeign(CBitmap& bitmap, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy)
    {
        const int32_t x0 = std::max(sx, 0), y0 = std::max(sy, 0);
        const int32_t x1 = std::min(sx + w, bitmap.width()), y1 = std::min(sy + h, bitmap.height());
        if (x1 <= x0 || y1 <= y0 || bitmap.pixels() == nullptr) return;
        const int32_t cw = x1 - x0, ch = y1 - y0;
        if (m_staging == nullptr || m_staging->width() < cw || m_staging->height() < ch)
        {
            std::string error;
            m_staging.reset();
            // Pixels are swapped straight into the image: the staging needs no buffer of its own.
            m_staging = createPlain(std::max(cw, 256), std::max(ch, 128), nullptr, error);
            if (m_staging == nullptr) return;
        }
        auto& staging = static_cast<CX11Bitmap&>(*m_staging);
        auto* image = reinterpret_cast<uint8_t*>(staging.m_image->data);
        const int64_t bpl = staging.m_image->bytes_per_line;
        for (int32_t y = 0; y < ch; ++y)
        {
            const uint8_t* from = bitmap.pixels() + (int64_t(y0 + y) * bitmap.width() + x0) * 4;
            if (staging.m_swap)
                swapPixels(from, image + y * bpl, cw, uint32_t(m_visual->red_mask),
                           uint32_t(m_visual->green_mask), uint32_t(m_visual->blue_mask));
            else
                std::memcpy(image + y * bpl, from, size_t(cw) * 4);
        }
        put(staging, 0, 0, cw, ch, dx + x0 - sx, dy + y0 - sy);
    }

    std::unique_ptr<CBitmap> createShared(int32_t width, int32_t height, uint8_t* own, std::string& error,
                                          bool& attachRefused)
    {
        auto* info = new XShmSegmentInfo{};
        XImage* image = XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, nullptr, info,
                                        unsigned(width), unsigned(height));
        if (image == nullptr || image->bits_per_pixel != 32 || image->byte_order != LSBFirst)
        {
            if (image != nullptr) XDestroyImage(image);
            delete info;
            error = "XShmCreateImage failed";
            return nullptr;
        }
        info->shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
        if (info->shmid < 0)
        {
            error = std::string("shmget failed: ") + std::strerror(errno);
            XDestroyImage(image);
            delete info;
            return nullptr;
        }
        info->shmaddr = image->data = static_cast<char*>(shmat(info->shmid, nullptr, 0));
        if (info->shmaddr == reinterpret_cast<char*>(-1))
        {
            error = std::string("shmat failed: ") + std::strerror(errno);
            shmctl(info->shmid, IPC_RMID, nullptr);
            image->data = nullptr;
            XDestroyImage(image);
            delete info;
            return nullptr;
        }
        info->readOnly = False;
        // Every show converts its rectangle into the segment; the first paint covers it all.
        plat::prefaultWritable(info->shmaddr, size_t(image->bytes_per_line) * size_t(height));
        Status ok = 0;
        const bool refused = trapped(m_display, true, [&] { ok = XShmAttach(m_display, info); }) || !ok;
        // Marked for removal now: the segment goes when both sides have detached.
        shmctl(info->shmid, IPC_RMID, nullptr);
        if (refused)
        {
            shmdt(info->shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            delete info;
            attachRefused = true;
            error = "XShmAttach refused";
            return nullptr;
        }
        if (!m_swap && image->bytes_per_line != width * 4)
        {
            // Canvas rows must be width x 4 bytes; without a swap buffer they are the image's rows.
            XShmDetach(m_display, info);
            XSync(m_display, False);
            shmdt(info->shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            delete info;
            attachRefused = true;
            return nullptr;
        }
        return std::make_unique<CX11Bitmap>(m_display, image, info, m_swap, own);
    }

    Display* m_display;
    Drawable m_drawable;
    Visual* m_visual;
    int m_depth;
    bool m_allowShm;
    /// Whether bitmaps try MIT-SHM: -1 until the first bitmap asks the server.
    int m_shm = -1;
    bool m_swap = false;
    GC m_gc;
    std::unique_ptr<CBitmap> m_staging;
};
} // namespace

std::unique_ptr<CSurface> createX11Surface(void* display, unsigned long drawable, bool allowShm,
                                           std::string& error)
{
    auto* dpy = static_cast<Display*>(display);
    if (dpy == nullptr)
    {
        error = "no such drawable";
        return nullptr;
    }
    // A window tells its visual and depth in one reply; only a pixmap needs the geometry query.
    XWindowAttributes attributes;
    Status isWindow = 0;
    trapped(dpy, false, [&] { isWindow = XGetWindowAttributes(dpy, drawable, &attributes); });
    Visual* visual = nullptr;
    unsigned depth = 0;
    if (isWindow)
    {
        visual = attributes.visual;
        depth = unsigned(attributes.depth);
    }
    else
    {
        Window root;
        int x, y;
        unsigned w, h, border;
        Status isDrawable = 0;
        trapped(dpy, false,
                [&] { isDrawable = XGetGeometry(dpy, drawable, &root, &x, &y, &w, &h, &border, &depth); });
        if (!isDrawable)
        {
            error = "no such drawable";
            return nullptr;
        }
        // Pixmaps have no visual of their own: the screen's visual of that depth serves.
        XVisualInfo want{};
        want.screen = DefaultScreen(dpy);
        want.depth = int(depth);
        want.c_class = TrueColor;
        int count = 0;
        XVisualInfo* infos =
            XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count);
        if (count > 0) visual = infos[0].visual;
        if (infos != nullptr) XFree(infos);
    }
    return createX11Surface(dpy, drawable, visual, int(depth), allowShm, error);
}

std::unique_ptr<CSurface> createX11Surface(void* display, unsigned long drawable, void* visualPointer,
                                           int depth, bool allowShm, std::string& error)
{
    auto* dpy = static_cast<Display*>(display);
    auto* visual = static_cast<Visual*>(visualPointer);
    if (dpy == nullptr || visual == nullptr || (depth != 24 && depth != 32))
    {
        error = "the drawable's visual is not 24- or 32-bit true colour";
        return nullptr;
    }
    return std::make_unique<CX11Surface>(dpy, drawable, visual, int(depth), allowShm);
}

bool x11BitmapUsesShm(const CBitmap& bitmap)
{
    const auto* b = dynamic_cast<const CX11Bitmap*>(&bitmap);
    return b != nullptr && b->m_shm != nullptr;
}

} // namespace qrv::plat
