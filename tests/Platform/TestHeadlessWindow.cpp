/*
 * Drives a headless window system by hand: a test injects input or invalidates a window, and a
 * recording listener keeps the events that come back. Paints wait in a run loop on a manual clock
 * and arrive when the test calls runUntilIdle(), while injected input has reached the listener by
 * the time the inject call returns. The recorder also draws on paint, so framebuffer bytes show
 * which part was repainted. Tests clear the recorded events between steps to look at new ones
 * alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/HeadlessRunLoop.h"
#include "Platform/HeadlessWindow.h"

using namespace qrv::plat;

namespace
{

// Keeps every event; a paint fills its rectangle with one colour, as a renderer's blit would.
struct Recorder : WindowListener
{
    std::vector<WindowEvent> events;
    PlatWindow* window = nullptr;
    uint8_t shade = 0x40;
    void onWindowEvent(const WindowEvent& e) override
    {
        events.push_back(e);
        // open() sets the window pointer after createWindow has returned, so a paint during
        // creation would be recorded but not drawn.
        if (e.name != "paint" || window == nullptr) return;
        // The event is in window units, the surface in device pixels. At scale 2 a dirty rectangle
        // at 10, 5 of 40 by 25 becomes 20, 10 of 80 by 50; the casts cut off fractions.
        const double p = window->pixelScale();
        const auto x = int32_t(e.getDouble("x") * p), y = int32_t(e.getDouble("y") * p);
        const auto w = int32_t(e.getDouble("width") * p), h = int32_t(e.getDouble("height") * p);
        std::string error;
        auto bitmap = window->surface().createBitmap(w, h, error);
        // A failed ASSERT leaves this listener, not the test that triggered the paint.
        ASSERT_TRUE(bitmap) << error;
        for (int32_t i = 0; i < w * h; ++i)
        {
            // Four bytes make a pixel. The tests read the first one, at (row * width + column) *
            // 4, to tell an old shade from a new one.
            bitmap->pixels()[i * 4] = shade;
            bitmap->pixels()[i * 4 + 1] = uint8_t(shade + 1);
            bitmap->pixels()[i * 4 + 2] = uint8_t(shade + 2);
        }
        // Copies the whole bitmap to the dirty rectangle's corner; pixels outside it keep the
        // shade of the earlier paint.
        window->surface().show(*bitmap, 0, 0, w, h, x, y);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.name);
        return out;
    }
};

class HeadlessWindowTest : public ::testing::Test
{
protected:
    // Creates a window that reports to the fixture's recorder and keeps it in owned. A second call
    // destroys the earlier window once the new one exists, unless the test has moved it out of
    // owned, and references to it then dangle.
    HeadlessWindow& open(WindowKind kind, Rect frame, double scale = 1.0, bool drops = false)
    {
        WindowParams params;
        params.kind = kind;
        params.parentId = kind == WindowKind::HostedChild ? 77 : 0;
        params.frame = frame;
        params.pixelScale = scale;
        params.acceptsDrops = drops;
        std::string error;
        owned = system.createWindow(params, recorder, error);
        EXPECT_TRUE(owned) << error;
        recorder.window = owned.get();
        return static_cast<HeadlessWindow&>(*owned);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // window goes while its listener, the window system and the loop still exist.
    ManualClock clock;
    HeadlessRunLoop loop{clock};
    HeadlessWindowSystem system{&loop};
    Recorder recorder;
    std::unique_ptr<PlatWindow> owned;
};

} // namespace

TEST_F(HeadlessWindowTest, InvalidationsOfOneTurnCoalesceIntoOnePaintOfTheirUnion)
{
    HeadlessWindow& w = open(WindowKind::Popup, Rect{100, 50, 200, 100}, 2.0);
    EXPECT_EQ(w.framebuffer().width(), 400);
    EXPECT_EQ(w.framebuffer().height(), 200);
    w.invalidate(Rect{0, 0, 10, 10});
    loop.runUntilIdle();
    EXPECT_TRUE(recorder.events.empty()) << "a hidden window does not paint";

    w.show();
    w.invalidate(Rect{10, 10, 20, 20});
    // This would reach to 250, 180 in a window of 200 by 100, so only 50 by 20 of it counts.
    w.invalidate(Rect{150, 80, 100, 100}); // cut to the window
    loop.runUntilIdle();
    // Three requests, from show() and two invalidate() calls, end in a single event.
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"paint"});
    // show() asked for the whole window, which the union covers.
    const WindowEvent& paint = recorder.events[0];
    EXPECT_EQ(paint.getDouble("x"), 0);
    EXPECT_EQ(paint.getDouble("width"), 200);
    EXPECT_EQ(paint.getDouble("height"), 100);
    // Row 199, column 399 is the last device pixel of the 400 by 200 buffer, so the paint reached
    // the far corner.
    EXPECT_EQ(w.framebuffer().framebuffer()[(199 * 400 + 399) * 4], 0x40);

    recorder.events.clear();
    recorder.shade = 0x90;
    w.invalidate(Rect{10, 10, 20, 20});
    w.invalidate(Rect{40, 5, 10, 10});
    // The union takes the smallest left and top and the largest right and bottom: x from 10 to 50
    // and y from 5 to 30, which is 40 by 25.
    EXPECT_EQ(w.pendingDirty(), (Rect{10, 5, 40, 25}));
    loop.runUntilIdle();
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].getDouble("x"), 10);
    EXPECT_EQ(recorder.events[0].getDouble("y"), 5);
    // Device pixels: only the dirty part changed.
    const auto& fb = w.framebuffer().framebuffer();
    // The dirty top, y 5, is device row 10, and x 10 is column 20. Row 10 therefore has the new
    // shade and row 9, just above, still the old one.
    EXPECT_EQ(fb[(10 * 400 + 20) * 4], 0x90);
    EXPECT_EQ(fb[(9 * 400 + 20) * 4], 0x40);
    // The request made while the window was hidden does not count.
    EXPECT_EQ(w.paintCount(), 2);
}

TEST_F(HeadlessWindowTest, ScaleAndSizeChangesReplaceTheFramebufferAndRepaint)
{
    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{30, 40, 100, 50});
    EXPECT_EQ(w.frame(), (Rect{0, 0, 100, 50})) << "a hosted child sits at 0, 0 of its parent";
    w.show();
    loop.runUntilIdle();
    recorder.events.clear();

    w.setPixelScale(0); // not a scale: stays 1
    EXPECT_TRUE(recorder.events.empty());
    w.setPixelScale(1.5);
    loop.runUntilIdle();
    // The size event precedes the paint, so a listener knows the new pixel size before it draws.
    // 100 by 50 at 1.5 gives 150 by 75.
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"update-pixel-size", "paint"}));
    EXPECT_EQ(w.framebuffer().width(), 150);
    EXPECT_EQ(w.framebuffer().height(), 75);

    recorder.events.clear();
    // The position 5, 5 is dropped for a hosted child and only the size is taken. A new size alone
    // brings a paint but no update-pixel-size; 120 at the kept scale of 1.5 is 180 pixels.
    w.setFrame(Rect{5, 5, 120, 50});
    EXPECT_EQ(w.frame(), (Rect{0, 0, 120, 50}));
    loop.runUntilIdle();
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"paint"});
    EXPECT_EQ(recorder.events[0].getDouble("width"), 120);
    EXPECT_EQ(w.framebuffer().width(), 180);
}

TEST_F(HeadlessWindowTest, WindowsThatCannotBeMadeReportWhy)
{
    std::string error;
    WindowParams hosted;
    hosted.kind = WindowKind::HostedChild;
    // parentId is left at its default here. The refusal comes back as a null pointer with a text
    // in error.
    EXPECT_FALSE(system.createWindow(hosted, recorder, error));
    EXPECT_FALSE(error.empty());
    WindowParams bad;
    bad.frame.width = -1;
    // error still holds the text of the first refusal, so the null result is all that is checked.
    EXPECT_FALSE(system.createWindow(bad, recorder, error));
}

TEST_F(HeadlessWindowTest, DestroyedWindowWithAPostedPaintPaintsNothing)
{
    HeadlessWindow& w = open(WindowKind::Other, Rect{0, 0, 10, 10});
    w.show();
    // The paint asked for by show() is still waiting in the loop when the window goes. Running it
    // afterwards must neither reach the listener nor use the dead window.
    owned.reset();
    EXPECT_TRUE(system.windows().empty());
    loop.runUntilIdle();
    EXPECT_TRUE(recorder.events.empty());
    (void)w;
}

// One injected button and the event expected from it. The values -1 and 0 for absent fields are
// the same defaults the test hands to getInt, so a missing field compares equal.
struct ButtonCase
{
    const char* what;
    int button;
    bool down;
    bool control;
    const char* name;
    int code;    // "button", or -1 when absent
    int xbutton; // or -1
    int delta;   // or 0
};

TEST_F(HeadlessWindowTest, ButtonsBecomeTheEditorsEvents)
{
    // Button numbers follow X11: 1 to 3 are left, middle and right, 4 and 5 the wheel, 8 and 9
    // back and forward. A wheel step has a delta but no button code. For the side buttons the two
    // codes run in opposite order: back has button 3 and xbutton 2, forward has 4 and 1.
    const ButtonCase cases[] = {
        {"left press", 1, true, false, "mouse-button", 76, -1, 0},
        {"left release", 1, false, false, "mouse-button", 76, -1, 0},
        {"control-left stays left", 1, true, true, "mouse-button", 76, -1, 0},
        {"middle", 2, true, false, "mouse-button", 2, -1, 0},
        {"right", 3, true, false, "mouse-button", 82, -1, 0},
        {"wheel up", 4, true, false, "mouse-wheel", -1, -1, 1},
        {"wheel down", 5, true, false, "mouse-wheel", -1, -1, -1},
        {"back", 8, true, false, "mouse-xbutton", 3, 2, 0},
        {"forward", 9, false, false, "mouse-xbutton", 4, 1, 0},
    };
    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{0, 0, 100, 100});
    for (const ButtonCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        recorder.events.clear();
        // The row's index in seconds, given in nanoseconds, keeps the rows too far apart to count
        // as repeated clicks.
        system.setNowNanos(int64_t(&c - cases) * 1'000'000'000);
        system.injectMouseButton(w, c.button, c.down, Point{12.5, 7}, false, c.control);
        ASSERT_EQ(recorder.events.size(), 1u);
        const WindowEvent& e = recorder.events[0];
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.getInt("button", -1), c.code);
        EXPECT_EQ(e.getInt("xbutton", -1), c.xbutton);
        EXPECT_EQ(e.getInt("delta", 0), c.delta);
        EXPECT_EQ(e.getInt("is-ctrl"), c.control ? 1 : 0);
        // Control with the left button is not turned into a right click, and the field is absent
        // rather than 0.
        EXPECT_EQ(e.find("is-right-click-simulated"), nullptr);
        EXPECT_EQ(e.getDouble("x"), 12.5);
        EXPECT_EQ(e.getDouble("y"), 7);
        // Wheel rows have no button code and are not held to a press state.
        if (c.code >= 0)
        {
            EXPECT_EQ(e.getInt("is-button-down", -1), c.down ? 1 : 0);
        }
    }
    // Wheel releases, horizontal wheel buttons and unknown buttons say nothing.
    recorder.events.clear();
    for (int button : {4, 5})
        system.injectMouseButton(w, button, false, Point{});
    for (int button : {6, 7, 10})
        system.injectMouseButton(w, button, true, Point{});
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(HeadlessWindowTest, ClicksAreCountedAndEvenCountsAreDoubleClicks)
{
    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{0, 0, 100, 100});
    // press times in ms, button, position x; expected "is-double-click" of each press
    struct Press
    {
        int64_t ms;
        int button;
        double x;
        int doubleClick;
    };
    // A press continues the count if it has the same button and comes near the previous click in
    // place and time; otherwise it counts as 1. The first row counts 1, 2, 3, 4, so the presses at
    // 200 and 600 are double clicks. Time runs from the previous click, not the first: 600 ms in
    // still counts, while a single gap of 500 ms does not.
    const Press presses[] = {
        {0, 1, 10, 0},    {200, 1, 11, 1},  {400, 1, 11, 0}, {600, 1, 10, 1}, // quadruple click
        {2000, 1, 10, 0}, {2100, 3, 10, 0},                                   // other button restarts
        {3000, 1, 10, 0}, {3100, 1, 30, 0},                                   // moved too far
        {4000, 1, 10, 0}, {4500, 1, 10, 0},                                   // too late
    };
    for (const Press& p : presses)
    {
        system.setNowNanos(p.ms * 1'000'000);
        recorder.events.clear();
        system.injectMouseButton(w, p.button, true, Point{p.x, 5});
        system.injectMouseButton(w, p.button, false, Point{p.x, 5});
        ASSERT_EQ(recorder.events.size(), 2u);
        EXPECT_EQ(recorder.events[0].getInt("is-double-click"), p.doubleClick) << p.ms;
        // A release repeats the flag of its press, so releases do not advance the count.
        EXPECT_EQ(recorder.events[1].getInt("is-double-click"), p.doubleClick) << "release " << p.ms;
    }
}

TEST_F(HeadlessWindowTest, HeldButtonsAndModifiersAreReportedOnMoves)
{
    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{0, 0, 100, 100});
    system.injectMouseButton(w, 1, true, Point{1, 1});
    EXPECT_EQ(recorder.events.back().getInt("is-button-l"), 1) << "the press counts its own button";
    system.injectMouseButton(w, 3, true, Point{1, 1});
    // The three flags are shift, control and alt, in that order.
    system.injectMouseMove(w, Point{3, 4}, true, false, true);
    // This reference lasts only until the next injected event, since push_back may move the
    // recorded events.
    const WindowEvent& move = recorder.events.back();
    EXPECT_EQ(move.name, "mouse-move");
    EXPECT_EQ(move.getInt("is-button-l"), 1);
    EXPECT_EQ(move.getInt("is-button-r"), 1);
    EXPECT_EQ(move.getInt("is-shift"), 1);
    EXPECT_EQ(move.getInt("is-alt"), 1);
    EXPECT_EQ(move.getInt("is-ctrl"), 0);
    // A release no longer counts its own button, while the right one is still held.
    system.injectMouseButton(w, 1, false, Point{3, 4});
    EXPECT_EQ(recorder.events.back().getInt("is-button-l"), 0);
    EXPECT_EQ(recorder.events.back().getInt("is-button-r"), 1);
    EXPECT_EQ(system.mousePosition(), (Point{3, 4}));
    system.injectMouseExit(w);
    EXPECT_EQ(recorder.events.back().name, "mouse-exit");
}

TEST_F(HeadlessWindowTest, KeysGoThroughTheKeyTableOrTheirFirstCharacter)
{
    struct KeyCase
    {
        uint32_t keysym;
        const char* text;
        int64_t code; // 0: no event
    };
    // The keysym is looked up first, so 0xff08 gives 0xE004 and not its text. Failing that, the
    // first UTF-8 character decides: C3 A9 is U+00E9. U+1F3B5 needs two UTF-16 units, and the
    // first is 0xD800 + (0xF3B5 >> 10) = 0xD83C. Two keysyms may share a code, as 0xff0d and
    // 0xff8d do.
    const KeyCase cases[] = {
        {0xff08, "\b", 0xE004},
        {0xff09, "\t", 0xE005},
        {0xfe20, "", 0xE005},
        {0xff0d, "\r", 0xE006},
        {0xff8d, "\r", 0xE006},
        {0xff1b, "\x1b", 0xE001},
        {0xffff, "", 0xE003},
        {0xff63, "", 0xE002},
        {0xff50, "", 0xE007},
        {0xff57, "", 0xE008},
        {0xff55, "", 0xE009},
        {0xff56, "", 0xE00A},
        {0xff51, "", 0xE00B},
        {0xff53, "", 0xE00C},
        {0xff52, "", 0xE00D},
        {0xff54, "", 0xE00E},
        {0x61, "a", 'a'},
        {0, "\xC3\xA9", 0xE9},
        {0, "\xF0\x9F\x8E\xB5", 0xD83C}, // first UTF-16 unit
        {0, "\xC3", 0},
        {0xffe1, "", 0}, // Shift alone, or broken text: nothing
    };
    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{0, 0, 100, 100});
    EXPECT_FALSE(system.injectKey(0x61, "a")) << "no focus and no window given";
    // The calls in the loop pass no window, so they rely on this focus.
    w.takeKeyFocus();
    for (const KeyCase& c : cases)
    {
        recorder.events.clear();
        const bool sent = system.injectKey(c.keysym, c.text, true, true, false);
        EXPECT_EQ(sent, c.code != 0) << std::hex << c.keysym;
        if (c.code == 0) continue;
        ASSERT_EQ(recorder.events.size(), 1u);
        EXPECT_EQ(recorder.events[0].name, "key-press");
        EXPECT_EQ(recorder.events[0].getInt("keycode"), c.code) << std::hex << c.keysym;
        EXPECT_EQ(recorder.events[0].getInt("is-shift"), 1);
        EXPECT_EQ(recorder.events[0].getInt("is-ctrl"), 1);
        EXPECT_EQ(recorder.events[0].getInt("is-alt"), 0);
    }
}

TEST_F(HeadlessWindowTest, KeysGoToTheFocusedWindow)
{
    HeadlessWindow& first = open(WindowKind::HostedChild, Rect{0, 0, 100, 100});
    // Moving the pointer keeps the first window alive beside the second; the reference first stays
    // good because the window itself does not move.
    auto firstOwned = std::move(owned);
    Recorder other;
    WindowParams params;
    params.kind = WindowKind::Popup;
    params.frame = Rect{0, 0, 10, 10};
    std::string error;
    // A separate listener shows which of the two windows a key reached.
    auto second = system.createWindow(params, other, error);
    ASSERT_TRUE(second);
    second->takeKeyFocus();
    EXPECT_TRUE(second->hasKeyFocus());
    EXPECT_FALSE(first.hasKeyFocus());
    // The focused window wins over the one passed in: first is given, but second gets the key.
    EXPECT_TRUE(system.injectKey(0x62, "b", false, false, false, &first));
    EXPECT_TRUE(recorder.events.empty());
    ASSERT_EQ(other.events.size(), 1u);
    // Destroying the focused window clears the focus and adds a null entry to focusChanges, after
    // the entry made by takeKeyFocus().
    second.reset();
    EXPECT_EQ(system.keyFocus(), nullptr);
    ASSERT_EQ(system.focusChanges.size(), 2u);
    EXPECT_EQ(system.focusChanges[1], nullptr);
}

TEST_F(HeadlessWindowTest, DropsReachOnlyWindowsThatAcceptThem)
{
    HeadlessWindow& w = open(WindowKind::Other, Rect{0, 0, 100, 100}, 1.0, true);
    // An empty list is refused even by a window that accepts drops.
    EXPECT_FALSE(system.injectDrop(w, {}, Point{}));
    ASSERT_TRUE(system.injectDrop(w, {"/tmp/a b.cpf", "/tmp/\xC3\xA9.cbf", "/x"}, Point{40, 50}));
    const WindowEvent& e = recorder.events.back();
    EXPECT_EQ(e.name, "drop-files");
    EXPECT_EQ(e.getInt("count"), 3);
    // Paths are stored under their index as text, 0 to count - 1, with spaces and UTF-8 bytes
    // unchanged.
    EXPECT_EQ(e.getText("0"), "/tmp/a b.cpf");
    EXPECT_EQ(e.getText("1"), "/tmp/\xC3\xA9.cbf");
    EXPECT_EQ(e.getText("2"), "/x");
    EXPECT_EQ(e.getDouble("x"), 40);

    // open() leaves drops off unless told otherwise. It also destroys the first window, so w must
    // not be used from here on.
    HeadlessWindow& closed = open(WindowKind::Other, Rect{0, 0, 100, 100});
    EXPECT_FALSE(system.injectDrop(closed, {"/a"}, Point{}));
}

TEST_F(HeadlessWindowTest, ScreensCursorWarpsAndHostClosesAreRecorded)
{
    // Each screen has its full area and the part left for windows: the first loses 30 units at the
    // top, the second 40 at the bottom. The second lies to the right and starts above y 0.
    system.setScreens({Screen{Rect{0, 0, 1000, 800}, Rect{0, 30, 1000, 770}},
                       Screen{Rect{1000, -200, 500, 400}, Rect{1000, -200, 500, 360}}});
    Rect r;
    // The last argument picks the full area when true and the usable part when false. The point is
    // on the second screen, which spans y -200 to 200.
    ASSERT_TRUE(system.monitorRect(Point{1200, 100}, r, false));
    EXPECT_EQ(r, (Rect{1000, -200, 500, 360}));
    ASSERT_TRUE(system.monitorRect(Point{1200, 100}, r, true));
    EXPECT_EQ(r, (Rect{1000, -200, 500, 400}));
    // 300 is below the second screen and 1200 is right of the first. A point on no screen fails
    // here, unlike the window rectangles below.
    EXPECT_FALSE(system.monitorRect(Point{1200, 300}, r, false));
    // A window's screen: the one holding most of it, else the nearest; never none.
    const struct
    {
        Rect window;
        Rect screen;
    } windows[] = {
        {Rect{900, 100, 400, 100}, Rect{1000, -200, 500, 360}},  // mostly on the second
        {Rect{100, -150, 300, 200}, Rect{0, 30, 1000, 770}},     // corner above both screens
        {Rect{1200, 300, 100, 100}, Rect{1000, -200, 500, 360}}, // below the second, off both
        {Rect{-900, 2000, 10, 10}, Rect{0, 30, 1000, 770}},
    };
    // In the first row 300 of the 400 units of width lie on the second screen. In the second row
    // the lowest 50 units overlap the first screen and nothing overlaps the other. The last two
    // rows touch neither, so distance decides.
    for (const auto& w : windows)
    {
        ASSERT_TRUE(system.monitorRectOf(w.window, r, false));
        EXPECT_EQ(r, w.screen) << w.window.x << "," << w.window.y;
    }
    EXPECT_EQ(system.mainScreenVisibleFrame(), (Rect{0, 30, 1000, 770}));

    system.hideCursor();
    system.hideCursor();
    system.showCursor();
    // Hides nest: two hides and one show leave 1, so the cursor would need one more show.
    EXPECT_EQ(system.cursorHideCount(), 1);
    EXPECT_EQ(system.cursorCalls, (std::vector<int>{1, 1, -1}));
    system.warpMouse(Point{5, 6});
    EXPECT_EQ(system.mousePosition(), (Point{5, 6}));
    ASSERT_EQ(system.warps.size(), 1u);

    HeadlessWindow& w = open(WindowKind::HostedChild, Rect{0, 0, 10, 10});
    // The host's close reaches the listener as an event; the window object stays in owned.
    w.destroyByHost();
    EXPECT_EQ(recorder.names(), std::vector<std::string>{"close-window"});
}

TEST_F(HeadlessWindowTest, ScriptedChoosersAndUrlsAreRecordedAndAnswered)
{
    std::string error;
    EXPECT_TRUE(system.openUrl("https://example.org/a%20b", error));
    // A text here makes openUrl fail with it, yet the refused address is still recorded, hence two
    // entries.
    system.urlError = "refused";
    EXPECT_FALSE(system.openUrl("x", error));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(system.urls.size(), 2u);

    std::vector<ChooserAnswer> answers;
    ChooserRequest request;
    request.mode = 1;
    // The returned handle keeps the chooser running, so it must be held until the answer is
    // wanted.
    auto first = system.startChooser(
        request, [&](ChooserAnswer a) { answers.push_back(a); }, error);
    auto second = system.startChooser(
        request, [&](ChooserAnswer a) { answers.push_back(a); }, error);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(system.runningChoosers(), 2);
    first.reset(); // ended before it answered: never answers
    EXPECT_EQ(system.runningChoosers(), 1);
    {
        // A chooser may outlive its window system.
        auto lone = std::make_unique<HeadlessWindowSystem>();
        auto orphan = lone->startChooser(
            request, [](ChooserAnswer) {}, error);
        // orphan is destroyed at the end of this block, after its window system, so its destructor
        // must cope with the system being gone.
        lone.reset();
    }
    ChooserAnswer answer;
    answer.cancelled = false;
    answer.paths = {"/a"};
    // With first ended, second takes this answer. No chooser waits after that, so the next call
    // returns false.
    EXPECT_TRUE(system.answerChooser(answer));
    EXPECT_FALSE(system.answerChooser(answer));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].paths, std::vector<std::string>{"/a"});
    // Requests stay recorded after their chooser has ended; the one made on lone went to that
    // system's own list.
    EXPECT_EQ(system.chooserRequests.size(), 2u);
}
