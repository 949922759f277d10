// Input routing: scripted mouse, key, focus, drop and auto-click cases on the headless window system.
#include "WindowRendererTestSupport.h"

using namespace qrv;
using namespace qrv::wintest;

namespace
{

// a (0,0 100x100) with child c (0,0 50x50), b (200,0 100x100), btn intercepting (300,100 50x50),
// text focusable (0,150 100x40), off disabled (200,150 50x40).
const char* const kInputViews =
    "<test:paint-view name=\"bg\" placement=\"overlay\" width=\"400\" height=\"200\" "
    "is-click-through=\"true\"/>"
    "<test:paint-view name=\"a\" placement=\"overlay\" width=\"100\" height=\"100\" is-focusable=\"true\">"
    "  <test:paint-view name=\"c\" placement=\"overlay\" width=\"50\" height=\"50\"/></test:paint-view>"
    "<test:paint-view name=\"b\" placement=\"overlay\" outer-border=\"L200\" width=\"100\" height=\"100\"/>"
    "<test:paint-view name=\"btn\" placement=\"overlay\" outer-border=\"L300 T100\" width=\"50\" "
    "height=\"50\" is-intercepting=\"true\"/>"
    "<test:paint-view name=\"text\" placement=\"overlay\" outer-border=\"T150\" width=\"100\" height=\"40\" "
    "is-focusable=\"true\" is-drop-files-enabled=\"true\"/>"
    "<test:paint-view name=\"off\" placement=\"overlay\" outer-border=\"L200 T150\" width=\"50\" "
    "height=\"40\" is-disabled=\"true\"/>";

// One scripted input event. Tests write these as brace lists such as {'p', 1, 220, 10}, so the
// scripts below depend on the order of the fields.
struct Step
{
    char kind; // 'p' press, 'r' release, 'm' move, 'w' wheel
    // X11 numbering: 1 left, 2 middle, 3 right, 4 and 5 the wheel. A move ignores the value, so
    // the scripts pass 0 there.
    int button;
    double x, y; // window points
};

// Opens one main window holding kInputViews. A test either scripts input through play(), or runs a
// handler directly and then calls play({}) to collect what the views logged.
class InputTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // load() returns an error text, so "" means success. A failed ASSERT_ in SetUp makes
        // GoogleTest skip the test body, which is why the tests use window without checking it for
        // null.
        ASSERT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"200\" "
                       "window-alignment=\"center\">" +
                       rendererXml("is-main-window=\"true\" is-drop-files-enabled=\"true\"") + kInputViews +
                       "</ui:view>"),
                  "");
        window = open();
        ASSERT_NE(window, nullptr);
        system->pumpPaint();
        // Throws away what opening and the first paint logged, so a test's list starts with its
        // own input.
        events().take();
    }

    // Turns window points into the screen points the inject calls expect, by adding the frame's
    // origin. With the frame at (520, 363), at(220, 10) gives (740, 373).
    plat::Point at(double x, double y) const
    {
        const plat::Rect f = window->frame();
        return plat::Point{f.x + x, f.y + y};
    }

    /// Runs the steps and returns the events the views received, hover events left out.
    std::vector<std::string> play(std::initializer_list<Step> steps)
    {
        for (const Step& s : steps)
        {
            switch (s.kind)
            {
            case 'p':
                system->injectMouseButton(*window, s.button, true, at(s.x, s.y));
                break;
            case 'r':
                system->injectMouseButton(*window, s.button, false, at(s.x, s.y));
                break;
            case 'm':
                system->injectMouseMove(*window, at(s.x, s.y));
                break;
            // The wheel has no release step: one press of button 4 or 5 is a whole notch, and the
            // views see it as delta=1 or delta=-1.
            case 'w':
                system->injectMouseButton(*window, s.button, true, at(s.x, s.y));
                break;
            }
        }
        std::vector<std::string> out;
        for (const std::string& line : events().take())
            if (line.rfind("mouse-move", 0) != 0 || keepMoves) out.push_back(line);
        return out;
    }

    plat::HeadlessWindow* window = nullptr;
    // Set it before play() to keep the mouse-move lines, which are otherwise dropped so that
    // scripts with an 'm' step compare presses and releases alone.
    bool keepMoves = false;
};

using Lines = std::vector<std::string>;

} // namespace

// Runs every script on the same window. Each one releases what it pressed, because a button still
// held would make the next case's press a second button, which is ignored.
TEST_F(InputTest, PressReleaseCycles)
{
    struct Case
    {
        const char* what;
        // The list's backing array lives as long as the local cases table, since the braces
        // initialise this member directly. Filling it by assignment or through a constructor would
        // leave it pointing at dead steps.
        std::initializer_list<Step> steps;
        Lines expected;
    };
    // The points pick their views by geometry: (70, 70) lies in a but outside its child c, (10,
    // 10) lies in c, and (390, 10) is right of btn, where only the click-through bg remains.
    const Case cases[] = {
        {"click",
         {{'p', 1, 220, 10}, {'r', 1, 220, 10}},
         {"mouse-press ui.main.b", "mouse-release ui.main.b"}},
        {"release over a sibling cancels",
         {{'p', 1, 70, 70}, {'r', 1, 220, 10}},
         {"mouse-press ui.main.a", "mouse-cancel ui.main.a"}},
        {"release over a child is the pressed view's",
         {{'p', 1, 70, 70}, {'r', 1, 10, 10}},
         {"mouse-press ui.main.a", "mouse-cancel ui.main.a", "mouse-release ui.main.a"}},
        {"intercepting view keeps the mouse",
         {{'p', 1, 310, 110}, {'m', 0, 20, 20}, {'r', 1, 20, 20}},
         {"mouse-press ui.main.btn", "mouse-release ui.main.btn"}},
        {"right button",
         {{'p', 3, 220, 10}, {'r', 3, 220, 10}},
         {"mouse-press-r ui.main.b", "mouse-release-r ui.main.b"}},
        {"middle button counts as right",
         {{'p', 2, 220, 10}, {'r', 2, 220, 10}},
         {"mouse-press-r ui.main.b", "mouse-release-r ui.main.b"}},
        {"a second button while one is held does nothing",
         {{'p', 1, 220, 10}, {'p', 3, 220, 10}, {'r', 3, 220, 10}, {'r', 1, 220, 10}},
         {"mouse-press ui.main.b", "mouse-release ui.main.b"}},
        {"disabled view gets nothing", {{'p', 1, 210, 160}, {'r', 1, 210, 160}}, {}},
        {"empty space", {{'p', 1, 390, 10}, {'r', 1, 390, 10}}, {}},
    };
    for (const Case& c : cases)
    {
        // Pressing a focusable view also moves the key focus, which views log as well, so only the
        // mouse lines are compared.
        Lines mouse;
        for (const std::string& line : play(c.steps))
            if (line.rfind("mouse-", 0) == 0) mouse.push_back(line);
        EXPECT_EQ(mouse, c.expected) << c.what;
    }
}

// Repeats the intercepting script with moves kept: the pointer at (20, 20) is over c, yet the move
// goes to btn, which holds the mouse until the release.
TEST_F(InputTest, InterceptingViewReceivesMovesOutsideIt)
{
    keepMoves = true;
    const Lines got = play({{'p', 1, 310, 110}, {'m', 0, 20, 20}, {'r', 1, 20, 20}});
    EXPECT_EQ(got, (Lines{"mouse-press ui.main.btn", "mouse-move ui.main.btn", "mouse-release ui.main.btn"}));
}

TEST_F(InputTest, WheelGoesToTheViewUnderTheMouse)
{
    EXPECT_EQ(play({{'w', 4, 220, 10}, {'w', 5, 220, 10}}),
              (Lines{"mouse-wheel ui.main.b delta=1", "mouse-wheel ui.main.b delta=-1"}));
}

// The press arrives as 'R' with the simulated flag and its release as plain 'L'. The renderer has
// to remember how the press was delivered, or b would get a left release for a right press.
TEST_F(InputTest, SimulatedRightClickReleasesAsRight)
{
    const plat::Point p = at(220, 10);
    CAttrMap press = args({{"button", CAttrValue::ofInt('R')},
                           {"is-button-down", CAttrValue::ofInt(1)},
                           {"is-right-click-simulated", CAttrValue::ofInt(1)},
                           {"x", CAttrValue::ofDouble(p.x)},
                           {"y", CAttrValue::ofDouble(p.y)}});
    CAttrMap release = args({{"button", CAttrValue::ofInt('L')},
                             {"is-button-down", CAttrValue::ofInt(0)},
                             {"x", CAttrValue::ofDouble(p.x)},
                             {"y", CAttrValue::ofDouble(p.y)}});
    EXPECT_EQ(run(renderer(), "mouse-button", &press), "");
    EXPECT_EQ(run(renderer(), "mouse-button", &release), "");
    EXPECT_EQ(play({}), (Lines{"mouse-press-r ui.main.b", "mouse-release-r ui.main.b"}));
}

// The click at (20, 160) hits text, which spans y 150 to 190 and is focusable. The keys that
// follow carry no position, so they reach it through the focus alone.
TEST_F(InputTest, LeftPressMovesTheKeyFocusAndKeysReachIt)
{
    play({{'p', 1, 20, 160}, {'r', 1, 20, 160}});
    EXPECT_EQ(utf8(shared()->keyFocusName), "ui.main.text");
    events().take();
    struct Case
    {
        uint32_t keysym;
        const char* text;
        bool shift, control;
        const char* expected; // "" = nothing delivered
    };
    // The keycodes are the decimal form of the values in KeyTranslationTable: 57366 is 0xE016,
    // 57367 is 0xE017 and 57369 is 0xE019. An unmodified 'q' keeps its character code, 113.
    const Case cases[] = {
        {'c', "c", false, true, "key-press ui.main.text keycode=57366"},   // copy
        {'z', "z", true, true, "key-press ui.main.text keycode=57369"},    // redo
        {'b', "b", false, true, ""},                                       // unbound
        {'1', "1", false, true, ""},                                       // outside, not kept
        {0xFF51, "", false, true, "key-press ui.main.text keycode=57355"}, // word left
        {0xFF52, "", false, true, ""},                                     // Control+Up
        {0xFF63, "", true, false, "key-press ui.main.text keycode=57367"}, // Shift+Insert: paste
        {0xFF63, "", false, true, "key-press ui.main.text keycode=57366"}, // Control+Insert: copy
        {'q', "q", false, false, "key-press ui.main.text keycode=113"},
    };
    for (const Case& c : cases)
    {
        system->injectKey(c.keysym, c.text, c.shift, c.control);
        const Lines got = play({});
        const Lines expected = std::string(c.expected).empty() ? Lines{} : Lines{c.expected};
        EXPECT_EQ(got, expected) << c.keysym;
    }
}

// Calls the static translateKey() without any window input. Letters match in either case with
// Control, Shift turns the result for 'z' from 0xE018 into 0xE019, and a combination that has no
// translation gives 0.
TEST_F(InputTest, KeyTranslationTable)
{
    struct Case
    {
        int32_t code;
        bool ctrl, shift;
        int32_t result;
    };
    const Case cases[] = {
        {'a', true, false, 0xE014},    {'X', true, false, 0xE015}, {'y', true, false, 0xE019},
        {'z', true, true, 0xE019},     {'z', true, false, 0xE018}, {'[', true, false, 0},
        {0xE003, true, false, 0xE003}, {0xE00D, true, false, 0},   {0xE002, false, true, 0xE017},
        {0xE00F, false, false, 0},     {'k', false, false, 'k'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CWindowRenderer::translateKey(c.code, c.ctrl, c.shift), c.result) << c.code;
}

// Text gets the focus before the block, so the missing key-press comes from is-blocked and not
// from a lack of focus. The Shift state must still be recorded in the shared hidInfo.
TEST_F(InputTest, BlockedWindowKeepsModifiersButDeliversNothing)
{
    play({{'p', 1, 20, 160}, {'r', 1, 20, 160}});
    events().take();
    EXPECT_EQ(firstLine(renderer()->setAttributeText(CString("is-blocked"), CString("true"), true)), "");
    system->injectKey('q', "q", true, false);
    EXPECT_TRUE(play({}).empty());
    EXPECT_TRUE(shared()->hidInfo.isShift);
}

// b is not focusable, so asking for it takes the focus from text and leaves the name empty. The
// later request for a then logs a focus line with no blur before it, as nobody held the focus.
TEST_F(InputTest, ChangeKeyFocusToAViewThatCannotTakeItClearsTheFocus)
{
    play({{'p', 1, 20, 160}, {'r', 1, 20, 160}});
    events().take();
    CAttrMap a = args({{"key-focus-view", CAttrValue::ofString(CString("ui.main.b"))}});
    EXPECT_EQ(run(renderer(), "change-key-focus", &a), "");
    EXPECT_EQ(play({}), (Lines{"blur ui.main.text"}));
    EXPECT_TRUE(shared()->keyFocusName.isEmpty());
    CAttrMap tab = args(
        {{"key-focus-view", CAttrValue::ofString(CString("ui.main.a"))}, {"is-tab", CAttrValue::ofInt(1)}});
    EXPECT_EQ(run(renderer(), "change-key-focus", &tab), "");
    EXPECT_EQ(play({}), (Lines{"focus ui.main.a is-tab=1"}));
}

// Both drops are accepted by the window, whose renderer has drops enabled, but only text among the
// views takes files. Over b the call still returns true while no view hears of it.
TEST_F(InputTest, DropsGoToTheNearestViewThatTakesFiles)
{
    EXPECT_TRUE(system->injectDrop(*window, {"/tmp/a.wav", "/tmp/b.wav"}, at(20, 160)));
    EXPECT_EQ(play({}), (Lines{"drop-files ui.main.text count=2"}));
    EXPECT_TRUE(system->injectDrop(*window, {"/tmp/a.wav"}, at(220, 10)));
    EXPECT_TRUE(play({}).empty());
}

// The handler works from the position in hidInfo. On the 1440 point wide screen, x 1430 is 10 from
// the right edge and moves back by 1300 to 130, with y unchanged.
TEST_F(InputTest, WrapAroundMovesTheCursorAcrossTheScreen)
{
    shared()->hidInfo.x = 1440 - 10;
    shared()->hidInfo.y = 400;
    EXPECT_EQ(run(renderer(), "wrap-around-mouse-cursor"), "");
    EXPECT_DOUBLE_EQ(system->mousePosition().x, 1440 - 10 - 1300);
    EXPECT_DOUBLE_EQ(system->mousePosition().y, 400);
    // Away from the edges nothing moves.
    shared()->hidInfo.x = 700;
    shared()->hidInfo.y = 400;
    // A marker position unlike hidInfo.x: if the handler moved the cursor for x 700, the mouse
    // would no longer be at 1.
    system->setMousePosition(plat::Point{1, 1});
    EXPECT_EQ(run(renderer(), "wrap-around-mouse-cursor"), "");
    EXPECT_DOUBLE_EQ(system->mousePosition().x, 1);
}

// The timeout is an attribute of the root view and the clicks come from a timer under the
// renderer, so the tree from SetUp is replaced by one that has both.
TEST_F(InputTest, AutoClickArmsThenClicksEveryTimeout)
{
    if (root != nullptr) root->destroy();
    root = new CObject();
    root->initAsRoot(qrvEventRegistryInit());
    ASSERT_EQ(load("<ui:view name=\"main\" is-root-view=\"true\" width=\"400\" height=\"200\" "
                   "window-alignment=\"center\" auto-click-timeout=\"0.5\">" +
                   rendererXml("is-main-window=\"true\"",
                               "<ui:update-timer name=\"auto-click-timer\" fps=\"40\" order-asc=\"0\"/>") +
                   kInputViews + "</ui:view>"),
              "");
    // Must be set again before at() is used, because the earlier pointer belongs to the window of
    // the destroyed tree.
    window = open();
    ASSERT_NE(window, nullptr);
    const plat::Point p = at(220, 10);
    shared()->hidInfo.x = p.x;
    shared()->hidInfo.y = p.y;
    events().take();
    // Plays one timer tick at a chosen frame time and returns how many clicks b received in it.
    // The log is drained on every call, so counts don't add up across ticks.
    auto tickAt = [&](double seconds)
    {
        shared()->frameTime = seconds;
        // GoogleTest's ASSERT_ macros need a function returning void, and this lambda returns a
        // count, hence EXPECT_.
        EXPECT_EQ(run(renderer(), "auto-click-timer"), "");
        int clicks = 0;
        for (const std::string& line : events().take())
            clicks += line == "auto-click ui.main.b";
        return clicks;
    };
    // With a 0.5 second timeout armed at 10.0, 10.4 is too early and 10.5 clicks at exactly the
    // limit. The wait then restarts from 10.5, so 10.7 gives nothing and 11.0 clicks again.
    EXPECT_EQ(tickAt(10.0), 0); // arms
    EXPECT_EQ(tickAt(10.4), 0);
    EXPECT_EQ(tickAt(10.5), 1);
    EXPECT_EQ(tickAt(10.7), 0);
    EXPECT_EQ(tickAt(11.0), 1);
    EXPECT_EQ(run(renderer(), "reset-auto-click"), "");
    EXPECT_EQ(tickAt(11.2), 0);
}
