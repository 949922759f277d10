// qrv_host BUNDLE --editor: the effect's editor in a top-level X11 window of the host's own, served by
// a poll loop as a Linux DAW serves it, optionally with a file playing in a loop on an audio thread and
// a screenshot of the window written as PNG. Only the VST3 interfaces reach the effect.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/HostProcessData.h"
#include "host/HostUnknown.h"
#include "host/cli/HostCli.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tools/png/QrvPng.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace qrv::hostcli
{

namespace
{

const char* const kEditorUsage =
    "usage: qrv_host BUNDLE --editor [--scale F] [--play IN.wav] [--screenshot OUT.png --after SECONDS]";

// The parser leaves screenshot and after either both set or both empty, so code that finds a
// screenshot path can count on a time as well.
struct SEditorOptions
{
    std::string bundle;
    double scale = 1.0;
    std::optional<std::string> play;
    std::optional<std::string> screenshot;
    std::optional<double> after;
};

// Apart from --editor, an option takes the next argument as its value, even one that itself begins
// with two dashes. An option given twice keeps its last value. Arguments without the leading
// dashes are collected and must come to exactly one, the bundle.
SEditorOptions parseEditorArguments(int argc, char** argv)
{
    SEditorOptions o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--editor") continue;
        if (arg.rfind("--", 0) != 0)
        {
            positional.push_back(arg);
            continue;
        }
        if (i + 1 >= argc) fail("option " + arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--scale")
        {
            const auto s = parseNumber<double>(value);
            // Written as a negated range test so that a NaN, which from_chars accepts as text, is
            // refused too: a comparison with NaN is false.
            if (!s || !(*s >= 0.5 && *s <= 4.0))
                fail("--scale wants a factor from 0.5 to 4, not '" + value + "'");
            o.scale = *s;
        }
        else if (arg == "--play")
            o.play = value;
        else if (arg == "--screenshot")
            o.screenshot = value;
        else if (arg == "--after")
        {
            const auto s = parseNumber<double>(value);
            if (!s || !(*s >= 0.0 && *s <= 3600.0))
                fail("--after wants seconds from 0 to 3600, not '" + value + "'");
            o.after = *s;
        }
        else
            fail("unknown option " + arg + " with --editor");
    }
    if (positional.size() != 1) fail(kEditorUsage);
    if (o.screenshot.has_value() != o.after.has_value()) fail("--screenshot and --after go together");
    o.bundle = positional[0];
    return o;
}

/// The host's side of the view: offers the context's run loop and resizes the host window when the
/// view asks. Main thread.
class CHostFrame : public IPlugFrame
{
public:
    explicit CHostFrame(qrv::host::CHostContext& context) : m_context(context) {}
    virtual ~CHostFrame() = default;

    // Until this is called m_window is 0, and resizeView hands sizes to the view without touching
    // X. runEditor calls it before attached(), so a view that asks for another size while
    // attaching gets its window resized.
    void setWindow(Display* display, Window window)
    {
        m_display = display;
        m_window = window;
    }

    // IPlugFrame and FUnknown resolve to this object, with a reference added for the caller. A
    // view on Linux asks its frame for the run loop, so that request goes to the context and its
    // answer is returned unchanged. Other interfaces give a null pointer and kNoInterface.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr) return kInvalidArgument;
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) return m_context.queryInterface(iid, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    QRV_HOST_REFCOUNT

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr || newSize->getWidth() <= 0 || newSize->getHeight() <= 0)
            return kInvalidArgument;
        if (m_window != 0)
        {
            // The X protocol carries window sizes in 16 bits, so larger requests are cut to 32767
            // first.
            const auto w = unsigned(std::min(newSize->getWidth(), 32767));
            const auto h = unsigned(std::min(newSize->getHeight(), 32767));
            // The hints go before the resize: a fixed window still has its minimum and maximum
            // pinned to the old size, and a window manager may hold it to them.
            fixSize(w, h, view->canResize() == kResultTrue);
            XResizeWindow(m_display, m_window, w, h);
            // Without the flush the requests could wait in Xlib's buffer while the view already
            // draws at the new size.
            XFlush(m_display);
        }
        view->onSize(newSize);
        return kResultTrue;
    }

    /// A view that cannot be resized gets a window of fixed size.
    void fixSize(unsigned width, unsigned height, bool resizable)
    {
        XSizeHints hints{};
        // For a size of 800 by 600 a fixed window gets 800x600 as both minimum and maximum. A
        // resizable one gets a minimum of 1x1, and its maximum, though filled in, has no effect
        // because PMaxSize is not flagged.
        hints.flags = PMinSize | (resizable ? 0 : PMaxSize);
        hints.min_width = hints.max_width = int(width);
        hints.min_height = hints.max_height = int(height);
        if (resizable) hints.min_width = hints.min_height = 1;
        XSetWMNormalHints(m_display, m_window, &hints);
    }

private:
    qrv::host::CHostContext& m_context;
    Display* m_display = nullptr;
    Window m_window = 0;
};

/// Plays a file in a loop through the processor on a thread of its own at real-time pace; the
/// output goes nowhere. The thread allocates nothing once started.
class CPlayer
{
public:
    static constexpr int kBlock = 512;

    // Takes over the samples but only refers to the instance, which must outlive the player.
    CPlayer(CInstance& instance, SAudio audio) : m_instance(instance), m_audio(std::move(audio)) {}
    ~CPlayer() { stop(); }
    CPlayer(const CPlayer&) = delete;
    CPlayer& operator=(const CPlayer&) = delete;

    // Does all the preparation on the caller's thread and starts the new thread last, when m_data
    // and m_inChannels are ready for run(). Arrangements and setup have to be settled before
    // activation. If activate() throws there is no thread yet, and the instance's destructor
    // deactivates it.
    void start()
    {
        IAudioProcessor& processor = *m_instance.processor;
        SpeakerArrangement inArr = arrangementFor(m_audio.channels);
        SpeakerArrangement outArr = inArr;
        // The result is not checked because the effect may keep an arrangement of its own; the
        // channel counts are read back from the buses below. With a mono file and an effect that
        // stays stereo, in[0] is 2 and run() fills the second channel with silence.
        processor.setBusArrangements(&inArr, 1, &outArr, 1);
        std::vector<int> in, out;
        for (int32 i = 0, n = m_instance.component()->getBusCount(kAudio, kInput); i < n; ++i)
        {
            SpeakerArrangement a = 0;
            processor.getBusArrangement(kInput, i, a);
            in.push_back(channelsOf(a));
        }
        for (int32 i = 0, n = m_instance.component()->getBusCount(kAudio, kOutput); i < n; ++i)
        {
            SpeakerArrangement a = 0;
            processor.getBusArrangement(kOutput, i, a);
            out.push_back(channelsOf(a));
        }
        if (in.empty() || out.empty()) fail("the effect has no audio buses");
        if (processor.canProcessSampleSize(kSample32) != kResultTrue)
            fail("the effect does not process 32-bit samples");
        ProcessSetup setup{kRealtime, kSample32, kBlock, m_audio.rate};
        if (processor.setupProcessing(setup) != kResultOk) fail("the effect refuses the processing setup");
        m_data = std::make_unique<qrv::host::CHostProcessData>(false, in, out, kBlock);
        m_inChannels = in[0];
        m_instance.activate();
        m_thread = std::thread([this] { run(); });
    }

    // Joins before deactivating, so that process() is not running when the effect is switched off.
    // A second call, or one without a started thread, finds nothing to join and returns; the
    // destructor relies on that.
    void stop()
    {
        if (!m_thread.joinable()) return;
        m_stop = true;
        m_thread.join();
        m_instance.deactivate();
    }

    // An exception that leaves a std::thread's function ends the program, so run() reports through
    // this flag and the editor loop turns it into a failure on the main thread.
    bool failed() const { return m_failed; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        const sf_count_t frames = m_audio.frames();
        const int copy = std::min(m_audio.channels, m_inChannels);
        // The time one block stands for: 512 frames at 48000 Hz are about 10.67 ms.
        const auto blockTime = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(kBlock) / m_audio.rate));
        ProcessContext context{};
        context.sampleRate = m_audio.rate;
        context.tempo = 120;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.state =
            ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        sf_count_t at = 0;
        auto next = Clock::now();
        // The flag is looked at once per block, so stop() may wait for one block's processing and
        // sleep.
        while (!m_stop)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                for (int c = 0; c < m_inChannels; ++c)
                    m_data->setSample(
                        false, 0, c, i,
                        c < copy && frames > 0 ? m_audio.samples[size_t(at * m_audio.channels + c)] : 0.0);
                // The position wraps frame by frame, so the loop point may fall inside a block
                // without a gap, and a file shorter than a block repeats within it. A file without
                // frames plays as silence.
                if (frames > 0) at = (at + 1) % frames;
            }
            if (m_instance.processor->process(m_data->prepare(kBlock, nullptr, &context)) != kResultOk)
            {
                m_failed = true;
                return;
            }
            // The project time keeps rising across the loop point, so the effect sees continuous
            // playback and no jump back.
            context.projectTimeSamples += kBlock;
            // The deadline advances from the previous deadline and not from the present, so late
            // wake-ups do not add up to drift. After a delay of up to a second, sleep_until
            // returns at once until the pace is regained.
            next += blockTime;
            const auto now = Clock::now();
            // A stall (a debugger, a loaded machine) restarts the pace instead of catching up in a burst.
            if (now - next > std::chrono::seconds(1)) next = now;
            std::this_thread::sleep_until(next);
        }
    }

    CInstance& m_instance;
    const SAudio m_audio;
    std::unique_ptr<qrv::host::CHostProcessData> m_data;
    int m_inChannels = 0;
    std::thread m_thread;
    // This flag and m_failed are each written by one thread and read by the other while both run,
    // hence atomic. Nothing clears m_stop again, so a player can be started only once.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
};

/// The view while the host holds it: attached views are removed, and the frame let go, before the
/// release.
class CHeldView
{
public:
    // Adopts the reference that createView returned; none is added.
    explicit CHeldView(IPlugView* view) : m_view(view) {}
    ~CHeldView() { close(); }
    CHeldView(const CHeldView&) = delete;
    CHeldView& operator=(const CHeldView&) = delete;

    IPlugView* get() const { return m_view.get(); }
    // To be called only after attached() has succeeded, since close() pairs it with removed().
    void setAttached() { m_attached = true; }
    // Safe to repeat: runEditor calls it on the normal way out and the destructor then finds
    // m_view empty. When fail() throws, the destructor does this work.
    void close()
    {
        if (!m_view) return;
        if (m_attached) m_view->removed();
        m_attached = false;
        m_view->setFrame(nullptr);
        m_view.reset();
    }

private:
    Ptr<IPlugView> m_view;
    bool m_attached = false;
};

// Closing the connection also destroys the windows created on it, which covers the host window
// when a failure skips XDestroyWindow.
struct SDisplayCloser
{
    void operator()(Display* d) const
    {
        if (d != nullptr) XCloseDisplay(d);
    }
};

// Xlib hands an error handler no pointer of the caller's, so the result has to travel through a
// global.
bool g_xFailed = false;

// Xlib ignores the returned value. Its default handler would exit the process without running the
// destructors that take down the view and the effect.
int recordXError(Display*, XErrorEvent*)
{
    g_xFailed = true;
    return 0;
}

/// The window's pixels (its children included) as a PNG.
void writeScreenshot(Display* display, Window window, const std::string& path)
{
    XWindowAttributes attrs{};
    // Reading an unmapped window is an X error, so the state is checked first.
    if (XGetWindowAttributes(display, window, &attrs) == 0 || attrs.map_state != IsViewable)
        fail("the window is not shown, no screenshot");
    if (attrs.visual->c_class != TrueColor) fail("the screen is not true colour, no screenshot");
    // This sync delivers errors of earlier requests to the old handler, so the flag cleared next
    // speaks only for what follows. The sync after XGetImage collects late errors before the old
    // handler returns.
    XSync(display, False);
    g_xFailed = false;
    const XErrorHandler previous = XSetErrorHandler(recordXError);
    XImage* image =
        XGetImage(display, window, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (image == nullptr || g_xFailed)
    {
        if (image != nullptr) XDestroyImage(image);
        fail("cannot read the window (it must lie on the screen whole), no screenshot");
    }
    // Scales a colour field of any width to 0 to 255. With mask 0xF800 the shift is 11 and max is
    // 31, so a field value of 16 becomes 16 * 255 / 31 = 131; an 8-bit field comes out unchanged.
    auto channel = [](unsigned long pixel, unsigned long mask)
    {
        if (mask == 0) return uint8_t(0);
        const int shift = std::countr_zero(mask);
        const unsigned long max = mask >> shift;
        return uint8_t(((pixel & mask) >> shift) * 255 / max);
    };
    std::vector<uint8_t> rgb(size_t(image->width) * size_t(image->height) * 3);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            // Rows are packed without padding, three bytes a pixel: in an image 100 wide, x = 2, y
            // = 1 starts at (100 + 2) * 3 = 306.
            uint8_t* out = &rgb[(size_t(y) * size_t(image->width) + size_t(x)) * 3];
            out[0] = channel(p, image->red_mask);
            out[1] = channel(p, image->green_mask);
            out[2] = channel(p, image->blue_mask);
        }
    qrv::png::SPngImage png;
    png.pixels = rgb.data();
    png.width = image->width;
    png.height = image->height;
    png.channels = 3;
    png.pixelBytes = 3;
    png.stride = size_t(image->width) * 3;
    // The sizes are copied and png.pixels points into rgb, so the X image can go now; rgb must
    // live until the file is written.
    XDestroyImage(image);
    if (!qrv::png::writeFile(path.c_str(), png)) fail("cannot write " + path);
}

} // namespace

// Failures leave by exception, so the order of declarations is the order of teardown reversed:
// view, frame, player, instance, module, display. Moving one of them changes what is still alive
// when another is destroyed.
int runEditor(int argc, char** argv)
{
    const SEditorOptions o = parseEditorArguments(argc, argv);
    std::optional<SAudio> audio;
    // Read before the module is loaded, so an unreadable file fails without starting the effect.
    if (o.play) audio = readWav(*o.play);

    // The display outlives the module: the effect may still hold windows of its own connection
    // until it is unloaded.
    std::unique_ptr<Display, SDisplayCloser> display;
    qrv::host::CHostModule module;
    if (!module.open(modulePath(o.bundle))) fail("cannot load " + o.bundle + ": " + module.error());
    {
        CInstance instance;
        instance.create(module);
        std::optional<CPlayer> player;
        // The frame outlives the view, which is removed before either goes.
        CHostFrame frame(instance.context());
        CHeldView view(instance.controller->createView(ViewType::kEditor));
        if (view.get() == nullptr) fail("the effect has no editor");
        if (view.get()->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
            fail("the editor does not embed in X11 windows");

        display.reset(XOpenDisplay(nullptr));
        if (!display)
        {
            const char* name = std::getenv("DISPLAY");
            fail("cannot open the X display '" + std::string(name != nullptr ? name : "") + "'");
        }
        Display* d = display.get();
        const Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
        // The frame has to be set before attached(), when a view may already ask it for the run
        // loop.
        view.get()->setFrame(&frame);
        if (o.scale != 1.0)
        {
            // The scale is set before getSize, so the window is created for the size the view
            // reports after scaling. The interface is required only when a factor other than 1 is
            // asked for.
            auto scaling = query<IPlugViewContentScaleSupport>(view.get());
            if (!scaling || scaling->setContentScaleFactor(
                                IPlugViewContentScaleSupport::ScaleFactor(o.scale)) != kResultTrue)
                fail("the editor does not take the content scale " + std::to_string(o.scale));
        }
        ViewRect size;
        if (view.get()->getSize(&size) != kResultOk || size.getWidth() <= 0 || size.getHeight() <= 0)
            fail("the editor gives no size");

        const Window window =
            XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, unsigned(size.getWidth()),
                                unsigned(size.getHeight()), 0, 0, BlackPixel(d, DefaultScreen(d)));
        XSelectInput(d, window, StructureNotifyMask);
        Atom protocols[] = {wmDelete};
        // With this protocol registered, the close button arrives as a ClientMessage for the loop
        // to handle; without it a window manager would typically cut the connection.
        XSetWMProtocols(d, window, protocols, 1);
        XStoreName(d, window, "qrv_host editor");
        frame.setWindow(d, window);
        frame.fixSize(unsigned(size.getWidth()), unsigned(size.getHeight()),
                      view.get()->canResize() == kResultTrue);
        XMapWindow(d, window);
        // The effect may use a connection of its own, so the server must know the window before
        // its ID is handed over.
        XSync(d, False);

        if (view.get()->attached(reinterpret_cast<void*>(uintptr_t(window)), kPlatformTypeX11EmbedWindowID) !=
            kResultOk)
            fail("the editor does not attach to the window");
        view.setAttached();

        if (audio)
        {
            player.emplace(instance, std::move(*audio));
            player->start();
        }

        using Clock = std::chrono::steady_clock;
        // The seconds count from here, with the editor attached and any playback started.
        const auto shotAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(o.after.value_or(0)));
        bool open = true;
        bool windowGone = false;
        while (open)
        {
            // A turn waits 100 ms at most, less when the screenshot is due sooner. Rounding up
            // keeps the last fraction from becoming a string of zero waits: 0.4 ms left gives 1,
            // 250.3 ms gives 251 and is cut to 100, an overdue time gives 0.
            int wait = 100;
            if (o.screenshot)
                wait = int(std::clamp<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(shotAt - Clock::now()).count(), 0, wait));
            instance.context().runTurn(ConnectionNumber(d), wait);
            // Emptied completely each turn, because events that Xlib has already read into its
            // queue no longer make the socket readable.
            while (XPending(d) > 0)
            {
                XEvent e;
                XNextEvent(d, &e);
                if (e.xany.window != window) continue;
                if (e.type == ClientMessage && e.xclient.message_type == wmProtocols &&
                    Atom(e.xclient.data.l[0]) == wmDelete)
                    open = false;
                else if (e.type == DestroyNotify)
                {
                    open = false;
                    // Remembered so that the window is not destroyed a second time below, which
                    // would be a BadWindow error.
                    windowGone = true;
                }
                else if (e.type == ConfigureNotify && view.get()->canResize() == kResultTrue)
                {
                    ViewRect current;
                    view.get()->getSize(&current);
                    ViewRect wanted(0, 0, e.xconfigure.width, e.xconfigure.height);
                    // A resize that began in resizeView comes back as an event with the size the
                    // view already has; the comparison stops it from causing another onSize.
                    if (wanted.getWidth() != current.getWidth() || wanted.getHeight() != current.getHeight())
                    {
                        view.get()->checkSizeConstraint(&wanted);
                        view.get()->onSize(&wanted);
                    }
                }
            }
            if (player && player->failed()) fail("the effect fails to process a block");
            // Testing open keeps the screenshot from being tried on a window that this turn's
            // events have closed.
            if (o.screenshot && open && Clock::now() >= shotAt)
            {
                writeScreenshot(d, window, *o.screenshot);
                open = false;
            }
        }
        // The view goes while its window and the effect still exist. The player stops next, and
        // the window is destroyed after both.
        view.close();
        if (player) player->stop();
        if (!windowGone) XDestroyWindow(d, window);
        XSync(d, False);
    }
    // The instance ended with the block above, so its interfaces are released before the module is
    // closed.
    module.close();
    return 0;
}

} // namespace qrv::hostcli
