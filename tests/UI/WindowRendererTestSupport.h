/*
 * Drives whole windows through layout, creation and painting without a screen, and lets tests
 * check the outcome as text lines, counters and pixel values. SetUp puts the run loop, window
 * system and console in process-wide places before it makes the tree root, and TearDown takes them
 * away again after the tree is gone. A test calls load() with XML, then open() or openPainted(),
 * then changes a view and calls repaint(). Paint views write the events they receive to one shared
 * log, which SetUp empties, and keep their draw counts in themselves.
 */
#pragma once
// Compiled window descriptions (a root view with its renderer and timers) on the headless window
// system, a run loop on a manual clock, and a view that records what it draws.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CLog.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Other/CSectorMap.h"
#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/RunLoopClock.h"
#include "UI/CIntervalTimer.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowRenderer.h"
#include "UI/CWindowSharedData.h"
#include "TreeTestSupport.h"
#include "tools/treec/CTreeCompiler.h"
#include "ViewTestPalette.h"

namespace qrv::wintest
{

using qrvtest::firstLine;
using qrvtest::utf8;

/// What the recording views did, in order; several render threads may write at once.
struct SEventLog
{
    // Guards lines inside add(), count() and take(); code that reads lines directly bypasses it.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(std::move(line));
    }
    int count(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (const std::string& l : lines)
            n += l == line ? 1 : 0;
        return n;
    }
    // Swapping hands over the lines and leaves the log empty, so a second call returns just what
    // was added in between. count() leaves the log as it is.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

inline SEventLog& events()
{
    static SEventLog log;
    return log;
}

/// Tag "test:paint-view": fills its clip with its "tone" (grey level) and counts draws and
/// prepares; records the mouse, key and window events it receives with their main arguments.
class CPaintView : public CView
{
public:
    void draw(SSectorDrawContext& context) override
    {
        // The counters are atomic because sectors of one view may be drawn on several threads at
        // once.
        draws.fetch_add(1);
        // The cast widens the product to 64 bits. Areas add up per call, so two draws with a 64 x
        // 64 clip give 8192 even if they cover the same pixels.
        drawnPixels.fetch_add(int64_t(context.clip.w) * context.clip.h);
        // The conversion keeps the low eight bits: a tone of 256 paints as 0.
        const uint8_t tone = uint8_t(getAttrIntC("tone"));
        for (int32_t y = context.clip.y; y < context.clip.y + context.clip.h; ++y)
        {
            // The pointer already includes the clip's left edge, so x below counts from 0. The
            // fourth byte of each pixel keeps its value.
            uint8_t* row = context.target->pixelAt(context.clip.x, y);
            for (int32_t x = 0; x < context.clip.w; ++x)
            {
                row[x * 4 + 0] = tone;
                row[x * 4 + 1] = tone;
                row[x * 4 + 2] = tone;
            }
        }
    }
    double getOpaqueness() override { return getAttrDoubleC("opaqueness"); }
    bool prepareDraw() override
    {
        // Counted before the attribute is read, so a view with "skip-draw" still shows that it was
        // asked.
        prepares.fetch_add(1);
        return !getAttrBool("skip-draw");
    }

    // Builds one line from the event name, the view's full name and those listed arguments that
    // are present, such as "key-press ui.main keycode=" followed by the value's text.
    static CError* record(CObject* object, CAttrMap& arguments)
    {
        std::string line = utf8(qrvAttrGetString(*qrvAttrMapGet(arguments, "event-name")));
        if (line.empty()) line = "?";
        line += " " + utf8(object->getFullName());
        // This list fixes the order of the arguments in the line, whatever order the map holds
        // them in, so tests can compare whole strings.
        for (const char* name : {"keycode", "delta", "xbutton", "is-tab", "count"})
            if (CAttrValue* v = qrvAttrMapFind(arguments, name))
                line += " " + std::string(name) + "=" + utf8(qrvAttrGetString(*v));
        events().add(line);
        return nullptr;
    }
    // The name is a template argument because the handler table takes plain function pointers,
    // which carry no data of their own; each event thus gets its own function. It stores
    // "event-name" in the caller's map, which stays changed after the call.
    template <const char* Name> static CError* named(CObject* object, CAttrMap& arguments)
    {
        qrvAttrStore(*qrvAttrMapGet(arguments, "event-name"), CAttrValue::ofString(CString(Name)));
        return record(object, arguments);
    }
    template <const char* Name> static CError* plain(CObject* object)
    {
        events().add(std::string(Name) + " " + utf8(object->getFullName()));
        return nullptr;
    }
    static void classSetup(CClassRecord* record);

    std::atomic<int32_t> draws{0};
    std::atomic<int64_t> drawnPixels{0};
    std::atomic<int32_t> prepares{0};
};

// Named arrays, since a string literal cannot be a template argument. Being inline, each has one
// address in the whole program, so named<kMousePress> is the same function wherever it is used.
inline constexpr char kMousePress[] = "mouse-press";
inline constexpr char kMousePressR[] = "mouse-press-r";
inline constexpr char kMouseRelease[] = "mouse-release";
inline constexpr char kMouseReleaseR[] = "mouse-release-r";
inline constexpr char kMouseCancel[] = "mouse-cancel";
inline constexpr char kMouseMove[] = "mouse-move";
inline constexpr char kMouseWheel[] = "mouse-wheel";
inline constexpr char kXPress[] = "mouse-xbutton-press";
inline constexpr char kKeyPress[] = "key-press";
inline constexpr char kDropFiles[] = "drop-files";
inline constexpr char kAutoClick[] = "auto-click";
inline constexpr char kFocus[] = "focus";
inline constexpr char kBlur[] = "blur";
inline constexpr char kPopupClosed[] = "popup-closed";

inline void CPaintView::classSetup(CClassRecord* record)
{
    // Must come first: the assignments below then replace base handlers of the same name instead
    // of being overwritten by them.
    CView::classSetup(record);
    // Handlers that take arguments go in the second field with a 1 after them; the two plain
    // handlers at the end use the first field and a 0.
    auto add = [record](const char* name, EventHandlerArgs handler) {
        *qrvClassEventMapGet(record->eventHandlers, CString(name)) = SEventEntry{nullptr, handler, 1};
    };
    add(kMousePress, named<kMousePress>);
    add(kMousePressR, named<kMousePressR>);
    add(kMouseRelease, named<kMouseRelease>);
    add(kMouseReleaseR, named<kMouseReleaseR>);
    add(kMouseCancel, named<kMouseCancel>);
    add(kMouseMove, named<kMouseMove>);
    add(kMouseWheel, named<kMouseWheel>);
    add(kXPress, named<kXPress>);
    add(kKeyPress, named<kKeyPress>);
    add(kDropFiles, named<kDropFiles>);
    add(kAutoClick, named<kAutoClick>);
    add(kFocus, named<kFocus>);
    *qrvClassEventMapGet(record->eventHandlers, CString(kBlur)) = SEventEntry{plain<kBlur>, nullptr, 0};
    *qrvClassEventMapGet(record->eventHandlers, CString(kPopupClosed)) =
        SEventEntry{plain<kPopupClosed>, nullptr, 0};
}

inline void registerWindowCreators()
{
    // The initialiser of a local static runs once per process, so the fixture can call this before
    // each test without registering the tables again.
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        static const qrvCreatorEntry table[] = {
            {"test:paint-view", qrvCreateObject<CPaintView>, CPaintView::classSetup},
            {"test:window-palette", qrvCreateObject<qrvtest::CViewTestPalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        return true;
    }();
    (void)done;
}

/// The renderer element with its timers; extra attributes and children may be added.
inline std::string rendererXml(std::string_view attrs = "is-main-window=\"true\"",
                               std::string_view extra = "")
{
    // Passing attrs replaces the default, so a main window with further attributes has to repeat
    // is-main-window. The name "window-renderer" is the one that WindowTest::renderer() looks up.
    return "<ui:window-renderer name=\"window-renderer\" " + std::string(attrs) +
           "><ui:update-timer name=\"render-timer\" fps=\"40\" order-asc=\"1000\"/>"
           "<ui:interval-timer name=\"update-actual-pos-timer\" interval=\"0.3\"/>" +
           std::string(extra) + "</ui:window-renderer>";
}

/// Builds "<tree><ui:ui-event-bridge name=ui>shared data, windows</ui:ui-event-bridge></tree>" on a
/// headless window system with two screens and a run loop on a manual clock.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerWindowCreators();
        // The log outlives a test, so lines left by the previous one are dropped here.
        events().take();
        console = std::make_unique<CConsoleWindow>();
        qrvConsole = console.get();
        loop = std::make_unique<plat::HeadlessRunLoop>(clock);
        plat::attachRunLoop(loop.get());
        // The window system is given the loop's pointer, so the loop has to exist first and, in
        // TearDown, go last.
        system = std::make_unique<plat::HeadlessWindowSystem>(loop.get());
        // The screens lie side by side: the second starts at x = 1440, where the first ends. The
        // first one's second rectangle leaves out the top 25 rows (25 + 875 = 900).
        system->setScreens({plat::Screen{{0, 0, 1440, 900}, {0, 25, 1440, 875}},
                            plat::Screen{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}}});
        plat::installWindowSystem(system.get());
        root = new CObject();
        root->initAsRoot(qrvEventRegistryInit());
    }

    void TearDown() override
    {
        // The tree goes first, while the window system, loop and console that its windows and
        // timers may use are still in place. Each global pointer is then cleared before its object
        // is deleted.
        if (root != nullptr) root->destroy();
        root = nullptr;
        plat::installWindowSystem(nullptr);
        system.reset();
        plat::attachRunLoop(nullptr);
        loop.reset();
        qrvConsole = nullptr;
        // The override is static, so without this a count set by one test would carry over into
        // the next.
        CWindowRenderer::setProcessorCountOverride(0);
    }

    /// Loads windows (XML inside "ui" after the shared data); returns the build's first error or "".
    std::string load(std::string_view windowsXml, std::string_view rootAttrs = "",
                     std::string_view services = "")
    {
        // Keeps each compiled description until the process ends. A deque does not move its
        // elements when it grows, so references to earlier buffers stay valid.
        static std::deque<std::vector<uint8_t>> kept;
        std::vector<uint8_t>& bytes = kept.emplace_back();
        std::string xml = "<tree " + std::string(rootAttrs) +
                          "><ui:ui-event-bridge name=\"ui\">"
                          "<ui:window-shared-data name=\"window-shared-data\">" +
                          std::string(services) +
                          "</ui:window-shared-data><test:window-palette name=\"palette\"/>" +
                          std::string(windowsXml) + "</ui:ui-event-bridge></tree>";
        // EXPECT, as ASSERT needs a void function; after a compile error the test is marked failed
        // but loading still goes ahead.
        EXPECT_EQ(qrvtest::compileTree(xml, "window-test.xml", bytes), "");
        return firstLine(qrvtest::loadCompiled(root, bytes));
    }

    template <class T = CPaintView> T* view(const char* path)
    {
        // Paths are relative to "ui.", so "main" finds "ui.main". The result is null for an object
        // of another type; a view that is no CPaintView needs its class given, as in view<CView>.
        return dynamic_cast<T*>(root->findObject(CString((std::string("ui.") + path).c_str())));
    }
    CWindowRenderer* renderer(const char* rootName = "main")
    {
        return view<CWindowRenderer>((std::string(rootName) + ".window-renderer").c_str());
    }
    CWindowSharedData* shared() { return view<CWindowSharedData>("window-shared-data"); }

    /// Runs an event and returns its first error line ("" for none).
    std::string run(CObject* object, const char* event, CAttrMap* arguments = nullptr)
    {
        // Stands in when no arguments are given, because runEvent needs a map. Handlers may write
        // to the map, so a caller's own map can come back with more entries.
        CAttrMap empty;
        return firstLine(object->runEvent(CString(event), arguments != nullptr ? *arguments : empty));
    }
    /// Lays the window out and creates its native window.
    plat::HeadlessWindow* open(const char* rootName = "main")
    {
        CView* rootView = view<CView>(rootName);
        EXPECT_NE(rootView, nullptr);
        if (rootView == nullptr) return nullptr;
        // Layout precedes "content-ready", so the view areas are worked out before the native
        // window is made.
        EXPECT_EQ(firstLine(rootView->updateViewArea()), "");
        EXPECT_EQ(run(renderer(rootName), "content-ready"), "");
        // The static cast holds because SetUp installed the headless window system.
        return static_cast<plat::HeadlessWindow*>(renderer(rootName)->nativeWindow());
    }

    /// Invalidates a view and paints the one frame the next render tick asks for.
    /// open(), then the window's first paint; null when it did not open.
    plat::HeadlessWindow* openPainted(const char* rootName = "main")
    {
        plat::HeadlessWindow* window = open(rootName);
        if (window != nullptr)
        {
            // Uses up the paint that opening asked for, so that a later repaint() counts just the
            // frame caused by its own change.
            EXPECT_EQ(system->pumpPaint(), 1);
        }
        return window;
    }

    void repaint(CView* changed, const char* rootName = "main")
    {
        changed->invalidate();
        // Runs the timer's event directly, so the clock need not advance.
        EXPECT_EQ(run(renderer(rootName), "render-timer"), "");
        // Exactly one frame must be pending: 0 means the change asked for no paint, and more means
        // a paint was left over from before.
        EXPECT_EQ(system->pumpPaint(), 1);
    }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < console->lineCount(); ++i)
            out.push_back(utf8(console->line(i)));
        return out;
    }

    // Declared before the loop built on it, so it is destroyed after the loop.
    plat::ManualClock clock;
    std::unique_ptr<plat::HeadlessRunLoop> loop;
    std::unique_ptr<plat::HeadlessWindowSystem> system;
    std::unique_ptr<CConsoleWindow> console;
    CObject* root = nullptr;
};

inline CAttrMap args(std::initializer_list<std::pair<const char*, CAttrValue>> values)
{
    CAttrMap map;
    // The map starts empty, so the look-up creates the entry that the value is stored in. run()
    // takes a pointer, so callers keep the returned map in a variable.
    for (const auto& [name, value] : values)
        qrvAttrStore(*qrvAttrMapGet(map, name), value);
    return map;
}

/// The first byte of a pixel in the window's framebuffer.
inline uint8_t pixelAt(plat::HeadlessWindow* window, int x, int y)
{
    plat::CHeadlessSurface& surface = window->framebuffer();
    // Rows follow each other without gaps at four bytes a pixel: at width 100, pixel (3, 2) starts
    // at byte (2 * 100 + 3) * 4 = 812. Nothing checks the range, so x and y must lie inside the
    // framebuffer.
    return surface.framebuffer()[(size_t(y) * size_t(surface.width()) + size_t(x)) * 4];
}

} // namespace qrv::wintest
