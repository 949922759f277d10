// The window shared data and the input state it holds: global settings, the mouse and keyboard
// record, the key-focus holder, the frame clock, cursor counting and timer groups.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../Core/BridgeTestSupport.h"
#include "Platform/HeadlessWindow.h"
#include "Platform/PlatPointer.h"
#include "Platform/RunLoopClock.h"
#include "UI/CGlobalSettings.h"
#include "UI/CHIDInfo.h"
#include "UI/CKeyFocusHolder.h"
#include "UI/CUICreatorTable.h"
#include "UI/CUpdateTimer.h"
#include "UI/CUpdateTimerGroup.h"
#include "UI/CWindowSharedData.h"

namespace qrvtest
{
namespace
{

// The static initialiser runs the UI table registration once per process, on the first call; the
// comma expression only gives the flag a value. The bridge creators are asked for on each call, so
// that function has to bear being called repeatedly.
void registerSharedCreators()
{
    registerBridgeCreators();
    static const bool done = (qrvRegisterCreatorTable(qrvUICreatorTable), true);
    (void)done;
}

// GoogleTest builds a new fixture for each test, so every test starts with a settings object that
// no earlier test has changed.
class GlobalSettingsTest : public TreeTest
{
protected:
    void SetUp() override
    {
        // The base set-up and the registration come before add(), which needs the parent object
        // and a creator for the tag. The cast is unchecked and relies on that tag creating a
        // CGlobalSettings.
        TreeTest::SetUp();
        registerSharedCreators();
        settings = static_cast<CGlobalSettings*>(add(root, "global-settings", "ui:global-settings"));
    }
    // Sets an attribute from text, so the conversion to its type is tested along with the field it
    // feeds. The check is an EXPECT and not an ASSERT, so a returned error is still freed when the
    // check fails.
    void set(const char* name, const char* text)
    {
        CError* e = settings->setAttributeText(CString(name), CString(text), true);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
    }
    CGlobalSettings* settings = nullptr;
};

} // namespace

TEST_F(GlobalSettingsTest, FactorTable)
{
    struct Case
    {
        const char* text;
        double drag, wheel, shift;
    };
    // Each factor is a base times a ratio raised to the precision. For drag that is 0.05 * 0.02^p:
    // "0" gives 0.05, "1" gives 0.001 and "2" gives 0.00002, so values above 1 are not clamped.
    // For shift it is 1 / (1.5 * (10 / 1.5)^p), which is 0.1 at "1". Text that is no number counts
    // as precision 0.
    const Case cases[] = {
        {"0", 0.05, 0.2, 1.0 / 1.5},
        {"1", 0.001, 0.005, 0.1},
        {"2", 0.05 * 0.02 * 0.02, 0.2 * 0.025 * 0.025, 1.0 / (1.5 * (10 / 1.5) * (10 / 1.5))},
        {"0.5", 0.05 * std::sqrt(0.02), 0.2 * std::sqrt(0.025), 0.2581989},
        {"not a number", 0.05, 0.2, 1.0 / 1.5},
    };
    for (const Case& c : cases)
    {
        set("drag-precision", c.text);
        set("mouse-wheel-precision", c.text);
        set("shift-key-precision", c.text);
        // The tolerance scales with the expected value, because the factors run from about 0.67
        // down to 0.00002. One fixed tolerance wide enough for the largest would tell little about
        // the smallest.
        EXPECT_NEAR(settings->dragFactor, c.drag, c.drag * 1e-6) << c.text;
        EXPECT_NEAR(settings->wheelFactor, c.wheel, c.wheel * 1e-6) << c.text;
        EXPECT_NEAR(settings->shiftFactor, c.shift, c.shift * 1e-6) << c.text;
    }
    // The tree's defaults.
    EXPECT_NEAR(CGlobalSettings::dragFactorFor(0.8), 0.0021867, 1e-7);
    // Half a step of precision takes the square root of the ratio: 0.2 * sqrt(0.025) is about
    // 0.0316228.
    EXPECT_NEAR(CGlobalSettings::wheelFactorFor(0.5), 0.0316228, 1e-7);
    EXPECT_NEAR(CGlobalSettings::shiftFactorFor(0.5), 0.2581989, 1e-7);
    // NaN would otherwise pass through the power and spoil every later product, so it gets the
    // factor of precision 0, as unreadable text does in the table above.
    EXPECT_DOUBLE_EQ(CGlobalSettings::dragFactorFor(std::numeric_limits<double>::quiet_NaN()), 0.05);
}

TEST_F(GlobalSettingsTest, CreationDefaultsAndSwitches)
{
    EXPECT_TRUE(settings->isCurveDragAddsPoints);
    EXPECT_TRUE(settings->showKnobLabels);
    EXPECT_TRUE(settings->showVirtualKeyboard);
    EXPECT_FALSE(settings->isTabletMode);
    EXPECT_FALSE(settings->isMouseWheelOnLists);
    // The factors are not worked out from a default precision: without a precision attribute they
    // stay 0, not the 0.05 that precision "0" would give.
    EXPECT_EQ(settings->dragFactor, 0.0);
    EXPECT_EQ(settings->framesPerSecond, 0);

    set("tablet-mode", "true");
    set("frames-per-second", "40");
    set("show-knob-labels", "false");
    set("is-mouse-wheel-on-lists", "1");
    set("radial-knob-mode", "true");
    set("show-preset-selector", "true");
    set("show-virtual-keyboard", "0");
    set("is-curve-drag-adds-points", "false");
    // The values set above mix "true" with "1" and "false" with "0", so both spellings of a switch
    // are covered.
    EXPECT_TRUE(settings->isTabletMode);
    EXPECT_EQ(settings->framesPerSecond, 40);
    EXPECT_FALSE(settings->showKnobLabels);
    EXPECT_TRUE(settings->isMouseWheelOnLists);
    EXPECT_TRUE(settings->isRadialKnobMode);
    EXPECT_TRUE(settings->showPresetSelector);
    EXPECT_FALSE(settings->showVirtualKeyboard);
    EXPECT_FALSE(settings->isCurveDragAddsPoints);
}

// A description's values reach the fields when the object is made, not only on a later change;
// each value here differs from the field's creation default.
TEST_F(GlobalSettingsTest, TheDescriptionsValuesApplyAtCreation)
{
    // In the list below only the first entry spells out std::pair. It fixes the element type as a
    // pair of C strings, and the plain braced entries after it convert to that type.
    CAttrMap attributes;
    for (const auto& [name, text] : {std::pair{"drag-precision", "1"},
                                     {"mouse-wheel-precision", "1"},
                                     {"shift-key-precision", "1"},
                                     {"frames-per-second", "25"},
                                     {"is-curve-drag-adds-points", "false"},
                                     {"is-mouse-wheel-on-lists", "true"},
                                     {"radial-knob-mode", "true"},
                                     {"show-knob-labels", "false"},
                                     {"show-preset-selector", "true"},
                                     {"show-virtual-keyboard", "false"},
                                     {"tablet-mode", "true"}})
        qrvAttrSetFromText(*qrvAttrMapGet(attributes, name), CString(text));
    // Once as the tree's stored attributes, once as attributes given at creation.
    for (const bool stored : {true, false})
    {
        SCOPED_TRACE(stored ? "stored" : "given");
        CGlobalSettings* made = nullptr;
        // The same map goes in through one of two parameters while the other stays null, so each
        // pass shows that its own route alone is enough to fill the fields.
        CError* error =
            root->createChild(&made, CString("ui:global-settings"), CString(stored ? "stored" : "given"),
                              false, stored ? &attributes : nullptr, stored ? nullptr : &attributes);
        ASSERT_EQ(error, nullptr);
        ASSERT_NE(made, nullptr);
        // Precision "1" gives 0.05 * 0.02 = 0.001 here, 0.2 * 0.025 = 0.005 for the wheel and 0.1
        // for shift. None of them is the 0 of an object made without these attributes.
        EXPECT_NEAR(made->dragFactor, 0.001, 1e-12);
        EXPECT_NEAR(made->wheelFactor, 0.005, 1e-12);
        EXPECT_NEAR(made->shiftFactor, 0.1, 1e-12);
        EXPECT_EQ(made->framesPerSecond, 25);
        EXPECT_FALSE(made->isCurveDragAddsPoints);
        EXPECT_TRUE(made->isMouseWheelOnLists);
        EXPECT_TRUE(made->isRadialKnobMode);
        EXPECT_FALSE(made->showKnobLabels);
        EXPECT_TRUE(made->showPresetSelector);
        EXPECT_FALSE(made->showVirtualKeyboard);
        EXPECT_TRUE(made->isTabletMode);
    }
}

namespace
{

// Builds the argument map of an event. Names left out have no entry at all, which is how the tests
// below check what a missing argument does.
CAttrMap args(std::initializer_list<std::pair<const char*, CAttrValue>> values)
{
    CAttrMap map;
    for (const auto& [name, value] : values)
        qrvAttrStore(*qrvAttrMapGet(map, name), value);
    return map;
}

/// A drag as the record sees it: notes the position it was told about.
struct RecordingHandler : CHIDInfoUpdateHandler
{
    // The record and the log are held by reference, so both must outlive the handler; the test
    // declares them first.
    explicit RecordingHandler(CHIDInfo& record, std::vector<std::string>& log, std::string tag)
        : hid(record), calls(log), name(std::move(tag))
    {
    }
    void handleHIDInfoUpdate() override
    {
        // The casts drop fractions, so an entry reads like "a 40,50". The values are read at the
        // moment of the call, which shows what the record already held when the handler was told.
        calls.push_back(name + " " + std::to_string(int(hid.dragX)) + "," + std::to_string(int(hid.dragY)));
    }
    CHIDInfo& hid;
    std::vector<std::string>& calls;
    std::string name;
};

} // namespace

TEST(HIDInfo, MouseEventsSetPositionButtonsAndModifiers)
{
    CHIDInfo hid;
    hid.setFromMouseEvent(args({{"x", CAttrValue::ofDouble(12.5)},
                                {"y", CAttrValue::ofInt(7)},
                                {"is-button-l", CAttrValue::ofBool(true)},
                                {"is-ctrl", CAttrValue::ofInt(1)},
                                {"is-shift", CAttrValue::ofBool(true)}}),
                          false);
    // Numbers may come as double, int or bool: x is a double, y an int, and the int 1 for
    // "is-ctrl" counts as set. Without position-only, the drag position follows the pointer
    // position.
    EXPECT_EQ(hid.x, 12.5);
    EXPECT_EQ(hid.y, 7.0);
    EXPECT_EQ(hid.dragX, 12.5);
    EXPECT_EQ(hid.dragY, 7.0);
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.isButtonR, 0);
    EXPECT_EQ(hid.isCtrl, 1);
    EXPECT_EQ(hid.isShift, 1);
    EXPECT_EQ(hid.isAlt, 0);

    // A move without "x" (or with a text that is no number) goes to 0; position-only keeps the rest.
    hid.setFromMouseEvent(args({{"y", CAttrValue::ofString(CString("abc"))}}), true);
    EXPECT_EQ(hid.x, 0.0);
    EXPECT_EQ(hid.dragX, 0.0);
    EXPECT_EQ(hid.y, 0.0);
    // This event carries no "is-button-l", yet the button stays pressed, because the position-only
    // flag leaves buttons and modifiers alone.
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.isCtrl, 1);

    // The three modifiers are replaced together: an event that names only "is-alt" clears ctrl and
    // shift, which were set until now.
    hid.setModifiersFromEvent(args({{"is-alt", CAttrValue::ofBool(true)}}));
    EXPECT_EQ(hid.isAlt, 1);
    EXPECT_EQ(hid.isCtrl, 0);
    EXPECT_EQ(hid.isShift, 0);
}

TEST(HIDInfo, SystemStateAndTheHostWheelKeepsPositions)
{
    plat::PointerState state;
    state.position = plat::Point{300, 200};
    state.buttonR = true;
    state.alt = true;
    state.control = true;
    // With no query function installed, the record reads the injected state. The old query is kept
    // and put back at the end, since it is shared by the whole process.
    plat::PointerQuery previous = plat::setPointerQuery(nullptr);
    plat::injectPointerState(state);

    CHIDInfo hid;
    hid.x = 10;
    hid.y = 20;
    hid.dragX = 11;
    hid.dragY = 21;
    // The first flag asks for the pointer position and the second for the drag position. Buttons
    // and modifiers are refreshed whatever the flags say.
    hid.updateFromSystem(false, false); // the host's wheel
    EXPECT_EQ(hid.x, 10);
    EXPECT_EQ(hid.y, 20);
    EXPECT_EQ(hid.dragX, 11);
    EXPECT_EQ(hid.dragY, 21);
    EXPECT_EQ(hid.isButtonR, 1);
    EXPECT_EQ(hid.isAlt, 1);
    EXPECT_EQ(hid.isCtrl, 1);

    // With only the first flag set, x jumps to 300 while dragX keeps its 11, so a running drag
    // does not lose its starting point.
    hid.updateFromSystem(true, false);
    EXPECT_EQ(hid.x, 300);
    EXPECT_EQ(hid.dragX, 11);
    hid.updateFromSystem(true, true);
    EXPECT_EQ(hid.dragX, 300);
    EXPECT_EQ(hid.dragY, 200);

    // The injected state is process-wide too, so it is reset to an empty one before the old query
    // returns.
    plat::injectPointerState(plat::PointerState{});
    plat::setPointerQuery(previous);
}

TEST(HIDInfo, ProgramMoveReanchorsEveryDragFirst)
{
    CHIDInfo hid;
    std::vector<std::string> calls;
    RecordingHandler a(hid, calls, "a");
    RecordingHandler b(hid, calls, "b");
    hid.addUpdateHandler(&a);
    hid.addUpdateHandler(&b);
    hid.addUpdateHandler(&a); // never twice
    // Three adds leave two handlers. A second entry for the same handler would make it run twice
    // for each move.
    EXPECT_EQ(hid.updateHandlers.count(), 2);
    hid.setProgrammaticPosition(40, 50);
    // Handlers run in the order they were added, and the drag position already holds the new point
    // when they are called.
    EXPECT_EQ(calls, (std::vector<std::string>{"a 40,50", "b 40,50"}));
    EXPECT_EQ(hid.x, 40);
    EXPECT_EQ(hid.y, 50);
    hid.removeUpdateHandler(&a);
    calls.clear();
    hid.setProgrammaticPosition(1, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"b 1,2"}));
}

namespace
{

// The platform hook is a plain function that cannot capture anything from a test, so its record
// lives in a function-local static. It outlasts a test, which is why the test clears it before
// use.
std::vector<CWindowRenderer*>& focusedWindows()
{
    static std::vector<CWindowRenderer*> list;
    return list;
}

void recordFocus(CWindowRenderer* renderer)
{
    focusedWindows().push_back(renderer);
}

} // namespace

TEST(KeyFocusHolder, SetAndClear)
{
    ASSERT_NE(qrvKeyFocusHolder, nullptr);
    SKeyFocusHolder holder;
    // These addresses are made up and point to no object. The holder and the hook may compare and
    // store them, but must not read through them.
    auto* w1 = reinterpret_cast<CWindowRenderer*>(0x1000);
    auto* w2 = reinterpret_cast<CWindowRenderer*>(0x2000);
    focusedWindows().clear();
    FocusPlatformHook previous = qrvSetFocusPlatformHook(recordFocus);

    qrvFocusSet(&holder, w1);
    qrvFocusSet(&holder, w1); // already the owner: the platform is not asked again
    EXPECT_EQ(qrvFocusOwner(&holder), w1);
    qrvFocusClear(&holder, w2); // another renderer keeps the owner
    EXPECT_EQ(qrvFocusOwner(&holder), w1);
    qrvFocusSet(&holder, w2);
    EXPECT_EQ(qrvFocusOwner(&holder), w2);
    qrvFocusClear(&holder, w2);
    EXPECT_EQ(qrvFocusOwner(&holder), nullptr);
    // Three sets and two clears reach the platform just twice: the repeated set is dropped, and
    // clearing only forgets the owner.
    EXPECT_EQ(focusedWindows(), (std::vector<CWindowRenderer*>{w1, w2}));

    qrvSetFocusPlatformHook(previous);
}

TEST(WindowSharedDataClock, FrameTimeFollowsTheClockOnly)
{
    plat::ManualClock clock;
    // The clock counts nanoseconds and the frame time is in seconds: 2,500,000,000 ns becomes 2.5,
    // and a further 25,000,000 ns makes 2.525.
    clock.setNanos(2'500'000'000);
    const plat::RunLoopClock* previous = CWindowSharedData::setClock(&clock);
    CWindowSharedData data;
    EXPECT_EQ(data.frameTime, 0.0);
    data.updateFrameTime();
    EXPECT_DOUBLE_EQ(data.frameTime, 2.5);
    clock.advanceNanos(25'000'000);
    EXPECT_DOUBLE_EQ(data.frameTime, 2.5); // only an update moves it
    data.updateFrameTime();
    EXPECT_DOUBLE_EQ(data.frameTime, 2.525);
    // The clock is set for the whole class, so the old one has to return before the local clock
    // goes out of scope, or the class would keep a dangling pointer.
    CWindowSharedData::setClock(previous);
    data.updateFrameTime();
    // The restored clock's reading is not known here, so only its sign can be checked.
    EXPECT_GE(data.frameTime, 0.0);
}

namespace
{

// root
//   ui (event bridge)
//     window-shared-data
class SharedDataTest : public BridgeTest
{
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        registerSharedCreators();
        data = static_cast<CWindowSharedData*>(add(ui, "window-shared-data", "ui:window-shared-data"));
        plat::installWindowSystem(&system);
    }
    // The window system is a member of this fixture, so it is uninstalled here, before its
    // destructor runs. The platform layer would otherwise be left pointing at a dead object.
    void TearDown() override
    {
        plat::installWindowSystem(nullptr);
        BridgeTest::TearDown();
    }
    CWindowSharedData* data = nullptr;
    plat::HeadlessWindowSystem system;
};

} // namespace

TEST_F(SharedDataTest, CursorIsCountedAndHiddenOnce)
{
    LogCapture log;
    data->showCursor(false);
    data->showCursor(false);
    EXPECT_EQ(data->hidInfo.cursorHideCount, 2);
    EXPECT_EQ(data->hidInfo.isCursorHidden, 1);
    data->showCursor(true);
    EXPECT_EQ(data->hidInfo.isCursorHidden, 1); // two hides, one show: still hidden
    data->showCursor(true);
    EXPECT_EQ(data->hidInfo.isCursorHidden, 0);
    // Only the steps from 0 to 1 and from 1 back to 0 reach the platform: four calls on the shared
    // data make one hide (1) and one show (-1).
    EXPECT_EQ(system.cursorCalls, (std::vector<int>{1, -1}));
    EXPECT_TRUE(log.lines().empty());

    // A show without a hide: logged, the count goes below zero and the next hide only balances it.
    data->showCursor(true);
    EXPECT_EQ(data->hidInfo.cursorHideCount, -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "ERROR: Number of cursor hide/show calls mismatch // ui.window-shared-data");
    data->showCursor(false);
    EXPECT_EQ(data->hidInfo.cursorHideCount, 0);
    EXPECT_EQ(data->hidInfo.isCursorHidden, 0);
    EXPECT_EQ(system.cursorCalls.size(), 2u);
}

TEST_F(SharedDataTest, ForcedShowRevealsAHiddenCursor)
{
    LogCapture log;
    data->showCursorForced(); // nothing hidden: nothing to do
    EXPECT_TRUE(log.lines().empty());
    data->showCursor(false);
    data->showCursor(false);
    data->showCursorForced();
    // The forced show drops the whole count from 2 to 0 with a single platform call, where
    // ordinary shows would have to match each hide.
    EXPECT_EQ(data->hidInfo.cursorHideCount, 0);
    EXPECT_EQ(data->hidInfo.isCursorHidden, 0);
    EXPECT_EQ(system.cursorCalls, (std::vector<int>{1, -1}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Cursor is hidden in showCursorForced() // ui.window-shared-data"}));
}

TEST_F(SharedDataTest, TimersOfOneIntervalShareAGroup)
{
    auto* a = static_cast<CUpdateTimer*>(add(data, "a", "ui:update-timer"));
    auto* b = static_cast<CUpdateTimer*>(add(data, "b", "ui:update-timer"));
    auto* c = static_cast<CUpdateTimer*>(add(data, "c", "ui:update-timer"));
    for (CUpdateTimer* t : {a, b})
    {
        CError* e = t->setIntervalMs(25);
        EXPECT_EQ(e, nullptr);
        qrvFreeError(e);
    }
    CError* e = c->setIntervalMs(100);
    EXPECT_EQ(e, nullptr);
    qrvFreeError(e);
    // Three timers with the intervals 25, 25 and 100 ms need just two groups.
    ASSERT_EQ(data->timerGroups.groups().count(), 2);
    CUpdateTimerGroup* group = data->timerGroups.findGroup(25);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->timers().count(), 2);
    EXPECT_EQ(group->parent(), data);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the name may carry a suffix that keeps sibling groups apart.
    EXPECT_EQ(utf8(group->getFullName()).rfind("ui.window-shared-data.group-timer", 0), 0u);

    data->removeUpdateTimer(a);
    EXPECT_EQ(group->timers().count(), 1);
    // After this the group pointer must not be used again, so the check looks the group up by its
    // interval instead.
    data->removeUpdateTimer(b); // the last timer of 25 ms takes its group along
    EXPECT_EQ(data->timerGroups.findGroup(25), nullptr);
    EXPECT_EQ(data->timerGroups.groups().count(), 1);
}

} // namespace qrvtest

// Under Xvfb (the CTest entry qrv_ui_x11): the input state reads what XTest made of the pointer.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace qrvtest
{
namespace
{

// The pointer query takes no context argument, so the display it should ask has to be reachable
// from a global.
Display* gPointerDisplay = nullptr;

bool queryTestDisplay(plat::PointerState& out)
{
    return plat::queryX11Pointer(gPointerDisplay, out);
}

} // namespace

TEST(X11Pointer, UpdateFromSystemReadsXTestState)
{
    gPointerDisplay = XOpenDisplay(nullptr);
    if (gPointerDisplay == nullptr)
    {
        // With the variable set, a missing display is a failure and not a skip, so a run that is
        // meant to have X cannot pass without testing anything. Both macros leave the test at
        // once.
        if (std::getenv("QRV_REQUIRE_X11") != nullptr) FAIL() << "no X display";
        GTEST_SKIP() << "no X display (the CTest entry qrv_ui_x11 runs this under Xvfb)";
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(gPointerDisplay, &eventBase, &errorBase, &major, &minor));
    plat::PointerQuery previous = plat::setPointerQuery(queryTestDisplay);

    // Screen -1 stands for the screen the pointer is on. X button 1 is the left one and button 3
    // the right one. XSync waits until the server has handled the requests; without it the query
    // could still see the old state.
    XTestFakeMotionEvent(gPointerDisplay, -1, 123, 45, CurrentTime);
    XTestFakeButtonEvent(gPointerDisplay, 1, True, CurrentTime);
    XSync(gPointerDisplay, False);
    CHIDInfo hid;
    hid.updateFromSystem(true, true);
    EXPECT_EQ(hid.x, 123);
    EXPECT_EQ(hid.y, 45);
    EXPECT_EQ(hid.dragX, 123);
    EXPECT_EQ(hid.isButtonL, 1);
    EXPECT_EQ(hid.isButtonR, 0);

    XTestFakeButtonEvent(gPointerDisplay, 1, False, CurrentTime);
    XTestFakeButtonEvent(gPointerDisplay, 3, True, CurrentTime);
    XTestFakeMotionEvent(gPointerDisplay, -1, 7, 9, CurrentTime);
    XSync(gPointerDisplay, False);
    // No position is asked for, so x stays at 123 although the pointer has moved to 7, but the
    // change from the left to the right button is picked up.
    hid.updateFromSystem(false, false);
    EXPECT_EQ(hid.x, 123); // position not asked for
    EXPECT_EQ(hid.isButtonL, 0);
    EXPECT_EQ(hid.isButtonR, 1);
    // The server keeps a faked button pressed until it is released, so leaving it down would show
    // up in whatever reads this display next.
    XTestFakeButtonEvent(gPointerDisplay, 3, False, CurrentTime);
    XSync(gPointerDisplay, False);

    // The query reads the global display, so it is taken out before that display is closed.
    plat::setPointerQuery(previous);
    XCloseDisplay(gPointerDisplay);
    gPointerDisplay = nullptr;
}

} // namespace qrvtest
